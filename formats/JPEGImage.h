// JPEG images over libjpeg. Loading reads the header and keeps a handle on the
// file (a copy of the bytes only for data that is in memory anyway); the
// pixels are decoded on the first draw or copy, libjpeg reading the file a
// chunk at a time, and turned upright as the file's EXIF orientation says.
// Exactly by default (full size, floating-point inverse DCT); fast on request,
// at a half, a quarter or an eighth of the size, as libjpeg can decode for a
// fraction of the cost.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Graphic.h"

namespace vorlo {

class TBitmap;
class TStream;
struct TJpegErrorManager;

class TJPEGImage : public TGraphic {
  VORLO_GRAPHIC_CLASS()

 public:
  TJPEGImage();
  ~TJPEGImage() override;

  // Does the stream, at its position, start with a JPEG start-of-image marker
  // followed by another marker? The position stays.
  static bool ProbeStream(TStream& stream);

  void LoadFromStream(TStream& stream) override;
  // The size of the picture as it is shown: upright when it is turned, and
  // reduced when it is decoded fast at a reduced size.
  int32_t Width() const override { return ScaledSide(AppliedOrientation() >= 5 ? FHeight : FWidth, FDenominator); }
  int32_t Height() const override { return ScaledSide(AppliedOrientation() >= 5 ? FWidth : FHeight, FDenominator); }
  // The same at full size.
  int32_t FullWidth() const { return AppliedOrientation() >= 5 ? FHeight : FWidth; }
  int32_t FullHeight() const { return AppliedOrientation() >= 5 ? FWidth : FHeight; }
  bool Grayscale() const { return FGrayscale; }
  bool ProgressiveEncoding() const { return FProgressive; }

  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool PaintsEveryPixel() const override { return true; }

  // The EXIF Orientation tag of the file (APP1 "Exif", tag 0x0112): 1 to 8 as
  // the tag counts them, 1 when the file has none or a damaged one.
  int Orientation() const { return FOrientation; }
  // Whether the picture is turned and mirrored upright as its orientation says
  // (the default), or shown as stored. Changing it drops a decoded image.
  bool AutoOrient() const { return FAutoOrient; }
  void SetAutoOrient(bool value) override;

  // How the pixels are decoded: 0 (the default) exactly, at full size with the
  // floating-point inverse DCT; 1, 2, 4 or 8 fast, at that fraction of the
  // size with libjpeg's integer inverse DCT (other values count as the next
  // of these below them). Changing it drops a decoded image.
  int FastDenominator() const { return FDenominator; }
  void SetFastDenominator(int denominator);
  // A side of `side` pixels decoded at 1/denominator of the size, as libjpeg
  // rounds it (up); 0 stands for 1.
  static int32_t ScaledSide(int32_t side, int denominator) {
    return denominator > 1 ? int32_t((int64_t(side) + denominator - 1) / denominator) : side;
  }
  // The largest of 8, 4, 2 at which a picture of `size` pixels still has at
  // least `least` pixels both ways, else 1.
  static int LargestDenominatorKeeping(TPoint size, TPoint least);

  // The decoded image (decoding it now if that has not happened), upright
  // unless AutoOrient is off: depth8 with a palette of at most 236 grey levels
  // for greyscale files, else depth24.
  const TBitmap& Bitmap();
  // Drops the decoded image, if any (the next draw decodes the file again).
  void ReleaseDecoded() { FBitmap.reset(); }

  // Bits per pixel of the screen, read once at start-up; a screen of 8 bits or
  // fewer makes colour files decode to 236 quantized colours too.
  static int ScreenBitsPerPixel() { return 32; }

 private:
  // The orientation the decoded pixels get: the file's, or 1.
  int AppliedOrientation() const { return FAutoOrient ? FOrientation : 1; }
  void Decode();
  // Decodes a colour image straight into a canvas of the image's size; false
  // when the file is not a three-component one.
  bool DecodeInto(TCanvas& canvas);
  // Passes libjpeg's first warning of a decode on, if it gave one.
  void ReportDecodeWarning(const TJpegErrorManager& error);

  std::unique_ptr<TStream> FSource;  // the data, from FStart on
  int64_t FStart = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  bool FGrayscale = false;
  bool FProgressive = false;
  int FOrientation = 1;
  bool FAutoOrient = true;
  int FDenominator = 0;
  std::unique_ptr<TBitmap> FBitmap;
};

}  // namespace vorlo
