#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "QuantizeFixtures.h"
#include "core/Palettes.h"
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

// Colours of the palette map to themselves, also where two share a 5-5-5
// cell; the cell itself is seeded with the lower index, which other colours
// of the cell take.
TEST(FastColorLookup, PaletteColoursMapToThemselvesAndShareACellWithTheLowerIndex) {
  TFastColorLookup lookup(WithBlackFillers({{200, 10, 10, 0}, {201, 10, 10, 0}, {30, 60, 90, 0}, {255, 255, 255, 0}}));
  EXPECT_EQ(lookup.EntryCount(), 256);
  EXPECT_EQ(Ask(lookup, 200, 10, 10).Index, 0);
  const Match other = Ask(lookup, 201, 10, 10);  // same 5-5-5 cell as index 0
  EXPECT_EQ(other.Index, 1);
  EXPECT_EQ(other.Colour, (test::Rgb{201, 10, 10}));
  const Match between = Ask(lookup, 202, 10, 10);  // not in the palette: the cell's index
  EXPECT_EQ(between.Index, 0);
  EXPECT_EQ(between.Colour, (test::Rgb{200, 10, 10}));
  EXPECT_EQ(Ask(lookup, 201, 10, 10).Index, 1);
  EXPECT_EQ(lookup.CachedCell(TFastColorLookup::CellKey(201, 10, 10)), 0);
  EXPECT_TRUE(lookup.SharedCell(TFastColorLookup::CellKey(201, 10, 10)));
  EXPECT_EQ(Ask(lookup, 30, 60, 90).Index, 2);
  EXPECT_FALSE(lookup.SharedCell(TFastColorLookup::CellKey(30, 60, 90)));
  EXPECT_EQ(Ask(lookup, 255, 255, 255).Index, 3);
  // Black is seeded by the first filler; the other fillers repeat it and do
  // not make the cell shared.
  EXPECT_EQ(Ask(lookup, 0, 0, 0).Index, 4);
  EXPECT_EQ(Ask(lookup, 7, 7, 7).Index, 4);
  EXPECT_FALSE(lookup.SharedCell(TFastColorLookup::CellKey(0, 0, 0)));
}

// A colour the palette holds is written as itself whatever shares its cell and
// whatever was asked before: the lowest index holding exactly that colour.
TEST(FastColorLookup, ExactColoursBeforeTheCell) {
  const struct {
    const char* what;
    TPalette palette;
    std::vector<std::array<int, 3>> asked;  // asked in this order
    std::vector<int> expected;
  } cases[] = {
      {"white after its cell's lower grey",
       {{248, 248, 248, 0}, {255, 255, 255, 0}},
       {{255, 255, 255}, {248, 248, 248}},
       {1, 0}},
      {"tinted whites",
       {{255, 248, 248, 0}, {248, 255, 255, 0}, {255, 255, 255, 0}, {250, 250, 250, 0}},
       {{255, 255, 255}, {250, 250, 250}, {255, 248, 248}, {248, 255, 255}, {252, 252, 252}},
       {2, 3, 0, 1, 0}},
      {"background green beside a nearer green", {{3, 251, 0, 0}, {0, 255, 0, 0}}, {{0, 255, 0}, {1, 253, 0}}, {1, 0}},
      {"repeated colour: its lowest index",
       {{9, 9, 9, 0}, {10, 10, 10, 0}, {12, 12, 12, 0}, {10, 10, 10, 0}, {12, 12, 12, 0}},
       {{12, 12, 12}, {10, 10, 10}, {9, 9, 9}, {11, 11, 11}},
       {2, 1, 0, 0}},
      // Other colours of a shared cell take the cell's index, also when asked
      // first; colours of a cell without palette colours take the nearest.
      {"other colours keep the cell rules",
       {{16, 16, 16, 0}, {20, 20, 20, 0}, {100, 100, 100, 0}},
       {{23, 23, 23}, {20, 20, 20}, {16, 16, 16}, {70, 70, 70}, {71, 71, 71}, {100, 100, 100}},
       {0, 1, 0, 2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFastColorLookup lookup(c.palette);
    for (size_t i = 0; i < c.asked.size(); ++i) {
      const auto [r, g, b] = c.asked[i];
      const Match m = Ask(lookup, r, g, b);
      EXPECT_EQ(m.Index, c.expected[i]) << r << "," << g << "," << b;
      const TPaletteEntry& e = c.palette[size_t(c.expected[i])];
      EXPECT_EQ(m.Colour, (test::Rgb{e.Red, e.Green, e.Blue}));
    }
  }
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
  const TPalette palette = {{100, 0, 0, 0},  {0, 100, 0, 0},  {0, 0, 100, 0},
                            {50, 50, 50, 0}, {50, 50, 50, 0}, {53, 49, 50, 0}};
  // Against a brute-force search with a per-cell memo; every eighth colour
  // asked is one of the palette's.
  test::RefCellLookup reference(palette);
  TFastColorLookup lookup(palette);
  std::mt19937 random(3);
  for (int i = 0; i < 20000; ++i) {
    int r = int(random() % 256), g = int(random() % 256), b = int(random() % 256);
    if (i % 8 == 0) {
      const TPaletteEntry& e = palette[random() % palette.size()];
      r = e.Red, g = e.Green, b = e.Blue;
    }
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
