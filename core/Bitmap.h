// The decoded bitmap that every reader fills and the outputs are made of.
// Rows are addressed top row first, each padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/Graphic.h"
#include "core/Limits.h"
#include "core/PixelBuffer.h"
#include "core/Types.h"

namespace vorlo {

enum TPixelDepth { depth1, depth4, depth8, depth15, depth16, depth24, depth32, depthDevice, depthCustom };

// How a depth32 image's colours relate to its alpha: straight (the colour as
// it is, alpha apart), premultiplied (colour x alpha / 255, as renderers and
// associated alpha store it), or already drawn onto white (colour x alpha +
// white x (1 - alpha), a matted merged image).
enum TAlphaKind { akStraight, akPremultiplied, akMattedOnWhite };

// Bits per pixel of a depth (the device is a 32-bit true-colour screen here).
int BitsPerPixel(TPixelDepth depth);
// Bytes of one row of `width` pixels at `bits` per pixel, padded to 4 bytes.
inline int64_t RowStride(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

class TBitmap : public TGraphic {
  VORLO_GRAPHIC_CLASS()

 public:
  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;

  // Does the stream, at its position, hold a Windows bitmap file ("BM" and a
  // raster header size the reader knows)? The position stays.
  static bool ProbeStream(TStream& stream);
  TBitmap& operator=(const TBitmap&) = delete;

  // Drops the image: no pixels, size 0 x 0 (depth and colour table stay).
  void ReleaseImage();

  TPixelDepth Depth() const { return FDepth; }
  // Converts the current image to `depth`. A new depth1 image gets black and
  // white, depth4 the standard 16 colours, depth8 the halftone palette.
  void SetDepth(TPixelDepth depth);

  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  // Resize keeping depth, colour table and the overlapping pixels; new pixels
  // are zero. Raises EOutOfResources for absurd sizes.
  void SetWidth(int64_t width) { SetSize(width, FHeight); }
  void SetHeight(int64_t height) { SetSize(FWidth, height); }
  void SetSize(int64_t width, int64_t height);

  // The colour table (up to 256 entries).
  const TPalette& Palette() const { return FPalette; }
  // Takes the palette's entries into the colour table (at most 256).
  void SetPalette(TPalette palette);

  int32_t Stride() const { return FStride; }
  // Address of row y (0 is the top); raises "Scan line index out of range".
  uint8_t* Row(int32_t y);
  const uint8_t* Row(int32_t y) const;
  // Start of the pixel memory (row 0), rows `Stride` bytes apart; nullptr when empty.
  uint8_t* Bits() { return FBits.Data(); }
  const uint8_t* Bits() const { return FBits.Data(); }

  // Takes over the other bitmap's size, depth, colour table, pixels and
  // transparency settings. Readers extend it to copy their own records.
  virtual void Assign(const TBitmap& source);
  void CopyFrom(const TBitmap& source) { Assign(source); }

  // Copies the whole image into 32-bit pixels (rows `dstStride` pixels apart).
  // Palette indices become their colours (missing entries black), 5- and 6-bit
  // components are widened by bit replication, depth32 keeps its fourth byte as
  // alpha, every other depth gives alpha 255.
  void CopyTo32(TColor32* dst, int32_t dstStride) const { CopyRowsTo32(0, FHeight, dst, dstStride); }
  // The same for the `count` rows from `first` on (within the image), the
  // first of them into dst.
  void CopyRowsTo32(int32_t first, int32_t count, TColor32* dst, int32_t dstStride) const;
  // The 32-bit pixel a palette index becomes in those copies.
  TColor32 PaletteColor32(size_t index) const {
    if (index >= FPalette.size()) return 0xFF000000u;
    return Color32(FPalette[index].Red, FPalette[index].Green, FPalette[index].Blue);
  }

  // The transparent colour: the fixed colour when one was set, else white for
  // a depth1 image, else the colour of the bottom-left pixel.
  TColor TransparentColor() const;
  void SetTransparentColor(TColor color);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value) { FTransparent = value; }

  // What the fourth byte of depth32 pixels means for their colours.
  TAlphaKind AlphaKind() const { return FAlphaKind; }
  void SetAlphaKind(TAlphaKind kind) { FAlphaKind = kind; }

  // Reads a Windows bitmap file image (file header, raster header, colour
  // table, pixels; run-length variants included) at the file's own depth.
  void LoadBitmapStream(TStream& stream);
  void LoadFromStream(TStream& stream) override { LoadBitmapStream(stream); }
  // The image as a Windows bitmap file (version 3 header, uncompressed).
  std::vector<uint8_t> SaveBitmapBytes() const;
  // Writes SaveBitmapBytes() to `path`, replacing an existing file.
  void SaveBitmapFile(const std::string& path) const;

  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool PaintsEveryPixel() const override { return true; }

 private:
  void Reallocate(int64_t width, int64_t height, int bits);
  void ConvertTo(TPixelDepth depth);

  TPixelDepth FDepth = depthDevice;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FStride = 0;
  TPalette FPalette;
  TPixelBuffer FBits;
  bool FTransparent = false;
  TColor FTransparentColor = clDefault;
  TAlphaKind FAlphaKind = akStraight;
};

}  // namespace vorlo
