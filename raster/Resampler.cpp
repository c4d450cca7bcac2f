#include "raster/Resampler.h"

#include <vector>

namespace vorlo {

namespace {

// Straight-alpha "over" of f onto b, f's alpha scaled by the master alpha.
TColor32 Blend(TColor32 f, TColor32 b, uint32_t master) {
  const uint32_t a = (AlphaOf(f) * master + 127) / 255;
  if (a == 0) return b;
  if (a == 255) return f;
  auto mix = [&](int shift) {
    const uint32_t fc = (f >> shift) & 255, bc = (b >> shift) & 255;
    return ((fc * a + bc * (255 - a) + 127) / 255) << shift;
  };
  const uint32_t ba = AlphaOf(b);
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
    case dmOpaque: target = source; break;
    case dmBlend: target = Blend(source, target, sourceBitmap.MasterAlpha()); break;
    case dmCustom:
      if (combine)
        combine(source, target, sourceBitmap.MasterAlpha());
      else
        target = source;
      break;
    case dmTransparent:
      if (source != sourceBitmap.OuterColor()) target = source;
      break;
  }
}

void TNearestResampler::Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                                 const TRect& srcRect, TDrawMode mode, const TPixelCombineEvent& combine) {
  const TRect c = IntersectRect(dstClip, dstRect);
  if (c.IsEmpty() || srcRect.IsEmpty()) return;
  const int64_t dw = dstRect.Width(), dh = dstRect.Height(), sw = srcRect.Width(), sh = srcRect.Height();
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
  r->FPixelAccessMode = FPixelAccessMode;
  return r;
}

const std::vector<TResamplerClass>& ResamplerClasses() {
  static const std::vector<TResamplerClass> classes = {
      {"TNearestResampler", &Make<TNearestResampler>},
  };
  return classes;
}

TResamplerFactory FindResamplerClass(std::string_view name) {
  for (const TResamplerClass& c : ResamplerClasses())
    if (c.Name == name) return c.Create;
  return nullptr;
}

}  // namespace vorlo
