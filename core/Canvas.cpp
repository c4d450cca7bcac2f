/*
 * Paints solid rectangles and scaled bitmaps into 32-bit pixels that the canvas borrows. Both
 * kinds of drawing first cut their target to the clip rectangle, which SetClipRect keeps within
 * the canvas, so the row pointers they use stay inside the pixel block. A draw that ends up empty
 * returns before Changed() and leaves the change count alone.
 */
#include "core/Canvas.h"

#include <vector>

#include "core/Bitmap.h"

namespace vorlo {

TCanvas::TCanvas(TColor32* pixels, int32_t width, int32_t height, int32_t stride)
    : FPixels(pixels), FWidth(width), FHeight(height), FStride(stride), FClip{0, 0, width, height} {}

void TCanvas::SetClipRect(const TRect& r) { FClip = IntersectRect(r, TRect{0, 0, FWidth, FHeight}); }

void TCanvas::FillRect(const TRect& r, TColor32 color) {
  const TRect c = IntersectRect(r, FClip);
  if (c.IsEmpty()) return;
  for (int32_t y = c.Top; y < c.Bottom; ++y) {
    TColor32* row = Row(y);
    for (int32_t x = c.Left; x < c.Right; ++x) row[x] = color;
  }
  Changed();
}

void TCanvas::StretchDraw(const TRect& r, TGraphic& graphic) { graphic.Draw(*this, r); }

void TCanvas::StretchDrawBitmap(const TRect& r, const TBitmap& bitmap, const TBitmap* mask) {
  const int32_t bw = bitmap.Width(), bh = bitmap.Height();
  if (bw <= 0 || bh <= 0 || r.IsEmpty()) return;
  const TRect c = IntersectRect(r, FClip);
  if (c.IsEmpty()) return;
  const int64_t rw = r.Width(), rh = r.Height();
  const bool useMask = mask && mask->Depth() == depth1 && mask->Width() == bw && mask->Height() == bh;
  // A mask needs a test per pixel and a clipped target needs only part of the bitmap, so either
  // one rules out the block copy.
  if (!useMask && c == r && rw == bw && rh == bh) {
    // Unscaled and unclipped: one block copy.
    bitmap.CopyTo32(Row(r.Top) + r.Left, FStride);
    Changed();
    return;
  }
  // Source column of each target column: the pixel whose span holds the target
  // pixel's centre.
  std::vector<int32_t> sx(size_t(c.Width()));
  // Offsets count from r.Left, not from the clip, so clipping doesn't shift the picture. With bw 2
  // and rw 4, offsets 0 to 3 give columns 0, 0, 1, 1.
  for (int32_t x = c.Left; x < c.Right; ++x)
    sx[size_t(x - c.Left)] = int32_t(((int64_t(x - r.Left) * 2 + 1) * bw) / (2 * rw));
  // One decoded source row at a time.
  std::vector<TColor32> line(static_cast<size_t>(bw));
  int32_t decoded = -1;
  TBitmap oneRow;
  for (int32_t y = c.Top; y < c.Bottom; ++y) {
    const int32_t sy = int32_t(((int64_t(y - r.Top) * 2 + 1) * bh) / (2 * rh));
    // sy never falls as y grows, so remembering one decoded row is enough: when enlarging, target
    // rows that share a source row reuse it.
    if (sy != decoded) {
      // Decode row sy into 32-bit pixels.
      if (oneRow.Width() == 0) {
        oneRow.SetDepth(bitmap.Depth() == depthCustom ? depth32 : bitmap.Depth());
        oneRow.SetPalette(bitmap.Palette());
        oneRow.SetSize(bw, 1);
      }
      std::copy(bitmap.Row(sy), bitmap.Row(sy) + bitmap.Stride(), oneRow.Row(0));
      oneRow.CopyTo32(line.data(), bw);
      decoded = sy;
    }
    const uint8_t* maskRow = useMask ? mask->Row(sy) : nullptr;
    TColor32* d = Row(y);
    for (int32_t x = c.Left; x < c.Right; ++x) {
      const int32_t s = sx[size_t(x - c.Left)];
      // Mask bits run from the highest down: for s = 10 this tests bit 5 of byte 1.
      if (maskRow && ((maskRow[s >> 3] >> (7 - (s & 7))) & 1)) continue;
      d[x] = line[size_t(s)];
    }
  }
  Changed();
}

}  // namespace vorlo
