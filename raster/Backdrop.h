// Pictures with alpha shown on a background colour: the pixel arithmetic the
// surface's import and the previews share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Bitmap.h"
#include "core/Types.h"

namespace vorlo {

// The alpha bytes seen over some pixels. They are useful when some pixel is
// not opaque and not every pixel is fully transparent: a fourth byte that a
// file leaves 0 everywhere (32-bit BMPs and Targas often do) is no alpha.
struct TAlphaUse {
  uint32_t All = 0xFF;  // the bits every alpha has
  uint32_t Any = 0;     // the bits some alpha has
  void Add(const TColor32* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t a = pixels[i] >> 24;
      All &= a;
      Any |= a;
    }
  }
  bool Useful() const { return All != 0xFF && Any != 0; }
};

// Draws each pixel onto the opaque colour `backdrop`; every pixel comes out
// opaque. Per channel, rounded to nearest:
//   straight:        backdrop + (colour - backdrop) x alpha / 255
//   premultiplied:   colour + backdrop x (255 - alpha) / 255
//   matted on white: colour + (backdrop - 255) x (255 - alpha) / 255
// (each clipped to 0..255 where a file's colours exceed what alpha allows).
void DrawOnBackdrop(TColor32* pixels, size_t count, TColor32 backdrop, TAlphaKind kind);

// Turns premultiplied or white-matted pixels into straight ones (colour 0
// where alpha is 0); straight pixels stay.
void MakeStraightAlpha(TColor32* pixels, size_t count, TAlphaKind kind);

}  // namespace vorlo
