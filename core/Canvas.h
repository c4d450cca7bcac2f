// A minimal drawing surface over 32-bit pixels (rows top first, contiguous):
// what graphics need to draw themselves into a rectangle.
#pragma once

#include <cstdint>

#include "core/Types.h"

namespace vorlo {

class TBitmap;
class TGraphic;

class TCanvas {
 public:
  // Borrows `pixels`: `height` rows of `width` pixels, `stride` pixels apart.
  TCanvas(TColor32* pixels, int32_t width, int32_t height, int32_t stride);
  TCanvas(TColor32* pixels, int32_t width, int32_t height) : TCanvas(pixels, width, height, width) {}

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  TColor32* Row(int32_t y) { return FPixels + int64_t(y) * FStride; }

  // Drawing is limited to the clip rectangle (the whole canvas by default).
  TRect ClipRect() const { return FClip; }
  void SetClipRect(const TRect& r);

  void FillRect(const TRect& r, TColor32 color);
  // Lets the graphic draw itself into `r`.
  void StretchDraw(const TRect& r, TGraphic& graphic);
  // Copies the bitmap scaled to `r` (nearest pixel). With a `mask` (a depth1
  // bitmap of the bitmap's size), canvas pixels whose mask bit is set are kept.
  void StretchDrawBitmap(const TRect& r, const TBitmap& bitmap, const TBitmap* mask);

  // Number of drawing operations that changed pixels (lets callers see that a
  // draw happened).
  int ChangeCount() const { return FChanges; }
  void Changed() { ++FChanges; }

 private:
  TColor32* FPixels;
  int32_t FWidth, FHeight, FStride;
  TRect FClip;
  int FChanges = 0;
};

}  // namespace vorlo
