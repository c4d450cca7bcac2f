#include <gtest/gtest.h>

#include "QuantizeFixtures.h"
#include "codecs/Palettes.h"
#include "quantize/ColorLookup.h"

namespace vorlo {
namespace {

struct Match {
  int Index;
  test::Rgb Colour;
};

Match Ask(TColorLookup& lookup, int r, int g, int b) {
  Match m;
  m.Index = lookup.MatchColor(uint8_t(r), uint8_t(g), uint8_t(b), m.Colour.R, m.Colour.G, m.Colour.B);
  return m;
}

// The converter's palette shape: some colours, then black up to 256 entries.
TPalette WithBlackFillers(TPalette colours) {
  colours.resize(256, TPaletteEntry{});
  return colours;
}

TEST(FastColorLookup, PaletteColoursMapToThemselvesAndShareACellWithTheLowerIndex) {
  TFastColorLookup lookup(WithBlackFillers({{200, 10, 10, 0}, {201, 10, 10, 0}, {30, 60, 90, 0}, {255, 255, 255, 0}}));
  EXPECT_EQ(lookup.EntryCount(), 256);
  EXPECT_EQ(Ask(lookup, 200, 10, 10).Index, 0);
  const Match other = Ask(lookup, 201, 10, 10);  // same 5-5-5 cell, seeded with index 0
  EXPECT_EQ(other.Index, 0);
  EXPECT_EQ(other.Colour, (test::Rgb{200, 10, 10}));
  EXPECT_EQ(Ask(lookup, 30, 60, 90).Index, 2);
  EXPECT_EQ(Ask(lookup, 255, 255, 255).Index, 3);
  // Black is seeded by the first filler.
  EXPECT_EQ(Ask(lookup, 0, 0, 0).Index, 4);
  EXPECT_EQ(Ask(lookup, 7, 7, 7).Index, 4);
}

TEST(FastColorLookup, BlackFillersTakePartInTheNearestSearch) {
  // (60, 60, 60) is 180 from black and 195 from the nearest real colour.
  TFastColorLookup lookup(WithBlackFillers({{125, 125, 125, 0}, {250, 250, 250, 0}}));
  const Match m = Ask(lookup, 60, 60, 60);
  EXPECT_EQ(m.Index, 2);
  EXPECT_EQ(m.Colour, (test::Rgb{0, 0, 0}));
  // Without the fillers the grey would be chosen.
  TFastColorLookup shortLookup({{125, 125, 125, 0}, {250, 250, 250, 0}});
  EXPECT_EQ(shortLookup.EntryCount(), 2);
  EXPECT_EQ(Ask(shortLookup, 60, 60, 60).Index, 0);
}

TEST(FastColorLookup, NearestBySumOfDifferencesLowestIndexAmongEquals) {
  const TPalette palette = {{100, 0, 0, 0}, {0, 100, 0, 0}, {0, 0, 100, 0}, {50, 50, 50, 0}, {50, 50, 50, 0}};
  // Against a brute-force search with a per-cell memo.
  test::RefCellLookup reference(palette);
  TFastColorLookup lookup(palette);
  std::mt19937 random(3);
  for (int i = 0; i < 20000; ++i) {
    const int r = int(random() % 256), g = int(random() % 256), b = int(random() % 256);
    ASSERT_EQ(Ask(lookup, r, g, b).Index, reference.Match(r, g, b)) << r << "," << g << "," << b;
  }
}

TEST(FastColorLookup, TiesGoToTheLowestIndex) {
  // (100, 100, 100) is 100 away from each of the three entries.
  TFastColorLookup lookup({{200, 100, 100, 0}, {100, 0, 100, 0}, {100, 100, 0, 0}});
  EXPECT_EQ(Ask(lookup, 100, 100, 100).Index, 0);
  TFastColorLookup reversed({{100, 100, 0, 0}, {100, 0, 100, 0}, {200, 100, 100, 0}});
  EXPECT_EQ(Ask(reversed, 100, 100, 100).Index, 0);
}

TEST(FastColorLookup, TheFirstColourAskedFixesTheCell) {
  // (40, 40, 40) and (47, 47, 47) share a cell; the first is as near to entry
  // 0 as to entry 1 (60 each, so entry 0), the second nearer to entry 1 (39
  // against 81), but the cell keeps the first answer.
  TFastColorLookup lookup({{20, 20, 20, 0}, {60, 60, 60, 0}});
  EXPECT_EQ(Ask(lookup, 40, 40, 40).Index, 0);
  EXPECT_EQ(Ask(lookup, 47, 47, 47).Index, 0);
  TFastColorLookup fresh({{20, 20, 20, 0}, {60, 60, 60, 0}});
  EXPECT_EQ(Ask(fresh, 47, 47, 47).Index, 1);
  EXPECT_EQ(Ask(fresh, 40, 40, 40).Index, 1);
}

TEST(SlowColorLookup, NearestBySquaredDistance) {
  TSlowColorLookup lookup(SystemPalette20());
  EXPECT_EQ(lookup.EntryCount(), 20);
  EXPECT_EQ(Ask(lookup, 250, 5, 5).Index, 13);  // red
  EXPECT_EQ(Ask(lookup, 0, 0, 0).Index, 0);
  EXPECT_EQ(Ask(lookup, 190, 190, 190).Index, 7);  // silver
  const Match m = Ask(lookup, 254, 254, 254);
  EXPECT_EQ(m.Index, 19);
  EXPECT_EQ(m.Colour, (test::Rgb{255, 255, 255}));
}

TEST(FixedLookups, MonochromeGreyAndCube) {
  TMonochromeLookup mono;
  EXPECT_EQ(mono.EntryCount(), 2);
  // 77 + 150 + 29 = 256: grey 127 gives exactly 32512 (black), 128 white.
  EXPECT_EQ(Ask(mono, 127, 127, 127).Index, 0);
  EXPECT_EQ(Ask(mono, 128, 128, 128).Index, 1);
  EXPECT_EQ(Ask(mono, 128, 128, 128).Colour, (test::Rgb{255, 255, 255}));
  EXPECT_EQ(Ask(mono, 0, 216, 3).Index, 0);  // 32400 + 87
  EXPECT_EQ(Ask(mono, 0, 216, 4).Index, 1);  // 32400 + 116
  TGrayScaleLookup gray;
  EXPECT_EQ(gray.EntryCount(), 256);
  EXPECT_EQ(Ask(gray, 255, 255, 255).Index, 255);
  EXPECT_EQ(Ask(gray, 100, 50, 25).Index, (7700 + 7500 + 725) >> 8);
  EXPECT_EQ(Ask(gray, 100, 50, 25).Colour, (test::Rgb{62, 62, 62}));
  TNetscapeColorLookup cube;
  EXPECT_EQ(cube.EntryCount(), 216);
  // Levels (value + 3) div 51: 47 -> 0, 48 -> 1, 255 -> 5.
  EXPECT_EQ(Ask(cube, 47, 48, 255).Index, 0 * 36 + 1 * 6 + 5);
  EXPECT_EQ(Ask(cube, 47, 48, 255).Colour, (test::Rgb{0, 51, 255}));
  EXPECT_EQ(Ask(cube, 255, 0, 0).Index, 180);
  const TPalette& palette = NetscapePalette();
  ASSERT_EQ(palette.size(), 216u);
  EXPECT_EQ(palette[36 * 2 + 6 * 3 + 4], (TPaletteEntry{102, 153, 204, 0}));
}

}  // namespace
}  // namespace vorlo
