// JPEG images over libjpeg. Loading reads the header and keeps a handle on the
// file (a copy of the bytes only for data that is in memory anyway); the
// pixels are decoded on the first draw or copy, libjpeg reading the file a
// chunk at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/Graphic.h"

namespace vorlo {

class TBitmap;
class TStream;

class TJPEGImage : public TGraphic {
  VORLO_GRAPHIC_CLASS()

 public:
  TJPEGImage();
  ~TJPEGImage() override;

  void LoadFromStream(TStream& stream) override;
  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  bool Grayscale() const { return FGrayscale; }
  bool ProgressiveEncoding() const { return FProgressive; }

  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool PaintsEveryPixel() const override { return true; }

  // The decoded image (decoding it now if that has not happened): depth8 with a
  // palette of at most 236 grey levels for greyscale files, else depth24.
  const TBitmap& Bitmap();

  // Bits per pixel of the screen, read once at start-up; a screen of 8 bits or
  // fewer makes colour files decode to 236 quantized colours too.
  static int ScreenBitsPerPixel() { return 32; }

 private:
  void Decode();
  // Decodes a colour image straight into a canvas of the image's size; false
  // when the file is not a three-component one.
  bool DecodeInto(TCanvas& canvas);

  std::unique_ptr<TStream> FSource;  // the data, from FStart on
  int64_t FStart = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  bool FGrayscale = false;
  bool FProgressive = false;
  std::unique_ptr<TBitmap> FBitmap;
};

}  // namespace vorlo
