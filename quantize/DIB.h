// Row access to a decoded bitmap for the colour reduction and the GIF frames:
// a reader that hands out the bitmap's own rows at a chosen depth, and a writer
// that collects rows in a raster of its own and commits it into the bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Bitmap.h"
#include "core/Types.h"

namespace vorlo {

class TDIB {
 public:
  TDIB(TBitmap& bitmap, TPixelDepth depth) : FBoundBitmap(bitmap), FDepth(depth) {}
  virtual ~TDIB() = default;
  TDIB(const TDIB&) = delete;
  TDIB& operator=(const TDIB&) = delete;

  // Address of row y's pixels, row 0 at the top.
  virtual uint8_t* RowAddress(int32_t y) = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;

  TBitmap& BoundBitmap() const { return FBoundBitmap; }
  TPixelDepth Depth() const { return FDepth; }

 protected:
  TBitmap& FBoundBitmap;  // borrowed
  TPixelDepth FDepth;
};

// Switches the bitmap to `depth` in place (its pixels are converted) and then
// hands out the bitmap's own rows; at depth24 each pixel is blue, green, red.
class TDIBReader : public TDIB {
 public:
  TDIBReader(TBitmap& bitmap, TPixelDepth depth);
  uint8_t* RowAddress(int32_t y) override { return FBoundBitmap.Row(y); }
  int32_t Width() const override { return FBoundBitmap.Width(); }
  int32_t Height() const override { return FBoundBitmap.Height(); }
};

// Builds a depth8 or depth24 image of the given size row by row. The raster is
// made on the first row request; committing (explicitly or on destruction)
// replaces the bound bitmap's image with it: the depth, the size, for depth8 a
// 256-entry colour table holding the palette's entries followed by black, and
// the rows. The bitmap's transparency settings are reset as by loading a file.
class TDIBWriter : public TDIB {
 public:
  // The palette is borrowed until the raster is made (first RowAddress); it may
  // be null (the colour table is then all black). Raises GIFException with
  // "Unsupported PixelFormat" for depths other than depth8 and depth24, and with
  // "Invalid image dimensions" for a width or height that is not positive.
  TDIBWriter(TBitmap& bitmap, TPixelDepth depth, int32_t width, int32_t height, const TPalette* palette);
  // Commits a raster that was not committed yet; a failure is lost here, so
  // callers that need to see it call CommitToBitmap themselves.
  ~TDIBWriter() override;

  // Start of row y of the raster (made on the first call). Raises GIFException
  // "Image has no DIB" once the raster has been committed, EInvalidGraphic
  // "Scan line index out of range" for a row outside the image, and
  // GIFException "Failed to allocate memory for GIF DIB" when the raster cannot
  // be allocated.
  uint8_t* RowAddress(int32_t y) override;
  int32_t Width() const override { return FImageWidth; }
  int32_t Height() const override { return FImageHeight; }

  // Hands the raster to the bound bitmap and releases it; nothing happens when
  // no raster exists.
  void CommitToBitmap();

 private:
  void EnsureRaster();

  TPalette FColorTable;              // the header's colour table (256 entries for depth8)
  std::vector<uint8_t> FPixelBlock;  // the rows, top row first
  int64_t FRowStride = 0;
  const TPalette* FSourcePalette;  // borrowed
  int32_t FImageHeight;
  int32_t FImageWidth;
  bool FHasRaster = false;
  bool FCommitted = false;
};

// Messages of the writer.
inline constexpr const char* SUnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* SInvalidImageDimensions = "Invalid image dimensions";
inline constexpr const char* SImageHasNoDIB = "Image has no DIB";
inline constexpr const char* SOutOfMemoryDIB = "Failed to allocate memory for GIF DIB";

}  // namespace vorlo
