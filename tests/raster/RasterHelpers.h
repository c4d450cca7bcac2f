// Fixtures shared by the raster tests: random images and a plain reference
// for the kernel stretch.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/Bitmap.h"
#include "raster/Bitmap32.h"
#include "raster/KernelResampler.h"

namespace vorlo::test {

// Fills a surface of the given size with random pixels (alpha random too
// unless opaque).
inline void RandomSurface(TBitmap32& b, int32_t w, int32_t h, uint32_t seed, bool opaque = false) {
  b.SetDimensions(w, h);
  std::mt19937 rng(seed);
  TColor32* p = b.Bits();
  for (int64_t i = 0; i < int64_t(w) * h; ++i) p[i] = opaque ? (rng() | 0xFF000000u) : TColor32(rng());
}

// Imports a random opaque 24-bit decoded bitmap into `surface`, the way a
// loaded file arrives.
inline void ImportRandom(TBitmap32& surface, int32_t w, int32_t h, uint32_t seed) {
  TBitmap bmp;
  bmp.SetDepth(depth24);
  bmp.SetSize(w, h);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bmp.Row(y);
    for (int32_t x = 0; x < w * 3; ++x) row[x] = uint8_t(rng());
  }
  surface.ImportPicture(&bmp);
}

inline std::vector<TColor32> PixelsOf(const TBitmap32& b) {
  if (b.Empty()) return {};
  return std::vector<TColor32>(b.Bits(), b.Bits() + int64_t(b.Width()) * b.Height());
}

// One target pixel straight from the definition: the double sum over both
// clusters in 64-bit integers, reduced to 32 bits as the stretch's sums are,
// then limited to 0 .. 0xFF0000 and truncated to a channel.
inline TColor32 ReferencePixel(const TBitmap32& src, const TCluster& cx, const TCluster& cy) {
  int64_t acc[4] = {0, 0, 0, 0};
  for (const TClusterEntry& ex : cx)
    for (const TClusterEntry& ey : cy) {
      const TColor32 p = src.ScanLine(ey.SourceIndex)[ex.SourceIndex];
      for (int ch = 0; ch < 4; ++ch) acc[ch] += int64_t(ex.Coefficient) * ey.Coefficient * ((p >> (8 * ch)) & 0xFF);
    }
  TColor32 out = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const int32_t v = int32_t(uint32_t(uint64_t(acc[ch])));
    const uint32_t c = v <= 0 ? 0u : v >= 0xFF0000 ? 255u : uint32_t(v) >> 16;
    out |= c << (8 * ch);
  }
  return out;
}

}  // namespace vorlo::test
