/*
 * Stretches a source rectangle into a target rectangle by nearest pixel, by bilinear weighting or,
 * when shrinking, by block averages. The nearest and averaging loops compute one colour per
 * clipped target pixel and pass it to CombinePixel, which applies the draw mode; the bilinear path
 * hands the whole job to ResampleRect. A registry creates resamplers by class name.
 */
#include "raster/Resampler.h"

#include <vector>

#include "raster/KernelResampler.h"

namespace vorlo {

namespace {

// Straight-alpha "over" of f onto b, f's alpha scaled by the master alpha.
TColor32 Blend(TColor32 f, TColor32 b, uint32_t master) {
  // Rounded to nearest: alpha 128 under master alpha 128 gives (16384 + 127) / 255 = 64.
  const uint32_t a = (AlphaOf(f) * master + 127) / 255;
  if (a == 0) return b;
  // Reached only when both alphas are 255, so f can be stored unchanged.
  if (a == 255) return f;
  auto mix = [&](int shift) {
    const uint32_t fc = (f >> shift) & 255, bc = (b >> shift) & 255;
    return ((fc * a + bc * (255 - a) + 127) / 255) << shift;
  };
  const uint32_t ba = AlphaOf(b);
  // An opaque target stays opaque: a = 64 over ba = 255 gives 64 + 191 = 255.
  const uint32_t outA = a + (ba * (255 - a) + 127) / 255;
  return (outA << 24) | mix(16) | mix(8) | mix(0);
}

template <typename T>
std::unique_ptr<TCustomResampler> Make(TBitmap32& owner) {
  return std::make_unique<T>(owner);
}

}  // namespace

void CombinePixel(TColor32 source, TColor32& target, const TBitmap32& sourceBitmap, TDrawMode mode,
                  const TPixelCombineEvent& combine) {
  switch (mode) {
    case dmOpaque:
      target = source;
      break;
    case dmBlend:
      target = Blend(source, target, sourceBitmap.MasterAlpha());
      break;
    case dmCustom:
      if (combine)
        combine(source, target, sourceBitmap.MasterAlpha());
      else
        target = source;
      break;
    case dmTransparent:
      // Compares all 32 bits, so a pixel that differs from the outer colour in alpha alone is
      // still drawn.
      if (source != sourceBitmap.OuterColor()) target = source;
      break;
  }
}

// Doubled coordinates keep the pixel centre i + 1/2 an integer: the source index is (2i + 1) * sw
// / (2 * dw), taken in 64 bits because the product can exceed 32. Shrinking 4 columns to 2 picks
// columns 1 and 3, and the last index stays below sw. dstClip must lie inside dst and srcRect
// inside src, as TransferRect ensures; neither is checked here.
void TNearestResampler::Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                                 const TRect& srcRect, TDrawMode mode, const TPixelCombineEvent& combine) {
  const TRect c = IntersectRect(dstClip, dstRect);
  if (c.IsEmpty() || srcRect.IsEmpty()) return;
  const int64_t dw = dstRect.Width(), dh = dstRect.Height(), sw = srcRect.Width(), sh = srcRect.Height();
  // The column mapping is the same for every row, so it is worked out once.
  std::vector<int32_t> columns(size_t(c.Width()));
  for (int32_t x = c.Left; x < c.Right; ++x)
    columns[size_t(x - c.Left)] = srcRect.Left + int32_t(((int64_t(x - dstRect.Left) * 2 + 1) * sw) / (2 * dw));
  for (int32_t y = c.Top; y < c.Bottom; ++y) {
    const int32_t sy = srcRect.Top + int32_t(((int64_t(y - dstRect.Top) * 2 + 1) * sh) / (2 * dh));
    const TColor32* s = src.ScanLine(sy);
    TColor32* d = dst.ScanLine(y);
    for (int32_t x = c.Left; x < c.Right; ++x) CombinePixel(s[columns[size_t(x - c.Left)]], d[x], src, mode, combine);
  }
}

std::unique_ptr<TCustomResampler> TNearestResampler::Clone(TBitmap32& owner) const {
  auto r = std::make_unique<TNearestResampler>(owner);
  // Written straight to the field, so the new owner gets no change announcement.
  r->FPixelAccessMode = FPixelAccessMode;
  return r;
}

void TLinearResampler::Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                                const TRect& srcRect, TDrawMode mode, const TPixelCombineEvent& combine) {
  // One kernel serves all calls; it has no settings that could differ between them.
  static const TLinearKernel kernel;
  ResampleRect(dst, dstRect, dstClip, src, srcRect, kernel, mode, combine);
}

std::unique_ptr<TCustomResampler> TLinearResampler::Clone(TBitmap32& owner) const {
  auto r = std::make_unique<TLinearResampler>(owner);
  r->FPixelAccessMode = FPixelAccessMode;
  return r;
}

void TDraftResampler::Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                               const TRect& srcRect, TDrawMode mode, const TPixelCombineEvent& combine) {
  const int64_t dw = dstRect.Width(), dh = dstRect.Height(), sw = srcRect.Width(), sh = srcRect.Height();
  // Enlarging on even one axis sends both to the bilinear path. Past this point each block spans
  // at least one source pixel per axis, so the division by n below is never by zero.
  if (dw > sw || dh > sh) {
    TLinearResampler::Resample(dst, dstRect, dstClip, src, srcRect, mode, combine);
    return;
  }
  const TRect c = IntersectRect(IntersectRect(dstClip, dst.BoundsRect()), dstRect);
  if (c.IsEmpty() || srcRect.IsEmpty() || dw <= 0 || dh <= 0) return;
  if (srcRect.Left < 0 || srcRect.Top < 0 || srcRect.Right > src.Width() || srcRect.Bottom > src.Height()) return;
  // Target pixel x averages source columns [x * sw / dw, (x + 1) * sw / dw).
  auto first = [](int64_t i, int64_t s, int64_t d) { return int32_t(i * s / d); };
  for (int32_t y = c.Top; y < c.Bottom; ++y) {
    const int64_t iy = y - dstRect.Top;
    // Edges are rounded down and one block's end is the next one's start, so no source row is
    // skipped or counted twice: shrinking 5 rows to 2 gives [0, 2) and [2, 5).
    const int32_t y0 = srcRect.Top + first(iy, sh, dh), y1 = srcRect.Top + first(iy + 1, sh, dh);
    TColor32* d = dst.ScanLine(y);
    for (int32_t x = c.Left; x < c.Right; ++x) {
      const int64_t ix = x - dstRect.Left;
      const int32_t x0 = srcRect.Left + first(ix, sw, dw), x1 = srcRect.Left + first(ix + 1, sw, dw);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int32_t sy = y0; sy < y1; ++sy) {
        const TColor32* row = src.ScanLine(sy);
        for (int32_t sx = x0; sx < x1; ++sx)
          for (int ch = 0; ch < 4; ++ch) sum[ch] += (row[sx] >> (8 * ch)) & 0xFFu;
      }
      const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      TColor32 pixel = 0;
      // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3. Alpha is
      // averaged like the colours and does not weight them.
      for (int ch = 0; ch < 4; ++ch) pixel |= TColor32((sum[ch] + n / 2) / n) << (8 * ch);
      CombinePixel(pixel, d[x], src, mode, combine);
    }
  }
}

std::unique_ptr<TCustomResampler> TDraftResampler::Clone(TBitmap32& owner) const {
  auto r = std::make_unique<TDraftResampler>(owner);
  r->FPixelAccessMode = FPixelAccessMode;
  return r;
}

const std::vector<TResamplerClass>& ResamplerClasses() {
  static const std::vector<TResamplerClass> classes = {
      {"TNearestResampler", &Make<TNearestResampler>},
      {"TLinearResampler", &Make<TLinearResampler>},
      {"TDraftResampler", &Make<TDraftResampler>},
      {"TKernelResampler", &Make<TKernelResampler>},
  };
  return classes;
}

// The match is exact, including case.
TResamplerFactory FindResamplerClass(std::string_view name) {
  for (const TResamplerClass& c : ResamplerClasses())
    if (c.Name == name) return c.Create;
  return nullptr;
}

}  // namespace vorlo
