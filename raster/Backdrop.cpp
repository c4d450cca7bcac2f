#include "raster/Backdrop.h"

#include <algorithm>

namespace vorlo {

namespace {

// v / 255 rounded to nearest, for v >= 0 (never halfway: 255 is odd).
inline uint32_t Div255(uint32_t v) { return (v + 127) / 255; }

}  // namespace

void DrawOnBackdrop(TColor32* pixels, size_t count, TColor32 backdrop, TAlphaKind kind) {
  const int32_t b[3] = {int32_t(backdrop & 0xFF), int32_t((backdrop >> 8) & 0xFF), int32_t((backdrop >> 16) & 0xFF)};
  // The colour the stored one already holds where alpha is missing: none,
  // or white for a matted image.
  const int32_t matte = kind == akMattedOnWhite ? 255 : 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = pixels[i];
    const int32_t a = int32_t(c >> 24);
    if (a == 255) continue;
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
      const int32_t v = int32_t((c >> (8 * k)) & 0xFF);
      // 255 x the result.
      const int32_t scaled = (kind == akStraight ? v * a : v * 255) + (b[k] - matte) * (255 - a);
      out |= std::min<uint32_t>(Div255(uint32_t(std::max(scaled, 0))), 255) << (8 * k);
    }
    pixels[i] = out;
  }
}

void MakeStraightAlpha(TColor32* pixels, size_t count, TAlphaKind kind) {
  if (kind == akStraight) return;
  const int32_t matte = kind == akMattedOnWhite ? 255 : 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = pixels[i];
    const int32_t a = int32_t(c >> 24);
    if (a == 255) continue;
    if (a == 0) {
      pixels[i] = 0;
      continue;
    }
    uint32_t out = uint32_t(a) << 24;
    for (int k = 0; k < 3; ++k) {
      // The straight colour s with s x a + matte x (255 - a) = stored x 255.
      const int32_t v = int32_t((c >> (8 * k)) & 0xFF);
      const int32_t scaled = std::max(v * 255 - matte * (255 - a), 0);
      out |= std::min<uint32_t>((uint32_t(scaled) + uint32_t(a) / 2) / uint32_t(a), 255) << (8 * k);
    }
    pixels[i] = out;
  }
}

}  // namespace vorlo
