/*
 * Builds fixed colour tables, each a function-local static that is made once on the first call,
 * also when threads race for it, and then handed out by const reference. The halftone table takes
 * its two ends from the system table, so a change there shows in both.
 */
#include "core/Palettes.h"

namespace vorlo {

namespace {
TPaletteEntry E(int r, int g, int b) { return TPaletteEntry{uint8_t(r), uint8_t(g), uint8_t(b), 0}; }
}  // namespace

const TPalette& StandardPalette16() {
  static const TPalette p = {E(0, 0, 0),       E(128, 0, 0),   E(0, 128, 0),   E(128, 128, 0),
                             E(0, 0, 128),     E(128, 0, 128), E(0, 128, 128), E(192, 192, 192),
                             E(128, 128, 128), E(255, 0, 0),   E(0, 255, 0),   E(255, 255, 0),
                             E(0, 0, 255),     E(255, 0, 255), E(0, 255, 255), E(255, 255, 255)};
  return p;
}

const TPalette& SystemPalette20() {
  static const TPalette p = {
      E(0, 0, 0),       E(128, 0, 0),     E(0, 128, 0),   E(128, 128, 0), E(0, 0, 128),
      E(128, 0, 128),   E(0, 128, 128),   E(192, 192, 192), E(192, 220, 192), E(166, 202, 240),
      E(255, 251, 240), E(160, 160, 164), E(128, 128, 128), E(255, 0, 0),   E(0, 255, 0),
      E(255, 255, 0),   E(0, 0, 255),     E(255, 0, 255), E(0, 255, 255), E(255, 255, 255)};
  return p;
}

const TPalette& HalftonePalette() {
  // The ten first system colours, a 6x6x6 colour cube, a 20-step grey ramp,
  // then the ten last system colours.
  static const TPalette p = [] {
    TPalette t;
    const TPalette& sys = SystemPalette20();
    t.insert(t.end(), sys.begin(), sys.begin() + 10);
    // Blue runs fastest, so a cube colour sits at 10 + 36r + 6g + b: r=1, g=2, b=3 is entry 61,
    // the colour (51, 102, 153).
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) t.push_back(E(51 * r, 51 * g, 51 * b));
    // Runs from 12 to 242, leaving out black and white, which the cube already has. The total is
    // 10 + 216 + 20 + 10 = 256 entries.
    for (int i = 1; i <= 20; ++i) t.push_back(E(i * 255 / 21, i * 255 / 21, i * 255 / 21));
    t.insert(t.end(), sys.begin() + 10, sys.end());
    return t;
  }();
  return p;
}

const TPalette& MonochromePalette() {
  static const TPalette p = {E(0, 0, 0), E(255, 255, 255)};
  return p;
}

}  // namespace vorlo
