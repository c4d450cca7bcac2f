/*
 * Checks the reduction of a bitmap to depth 8, both its palette and the index written for each
 * pixel. Most tests build a source from a pixel function, reduce it, and compare the result with
 * colours worked out by hand or with simple reference models: an octree for the palette, then a
 * cell lookup and a Floyd-Steinberg pass for the indices. Quantizing also turns the source itself
 * to depth 24, so the tests reduce first and read the expected pixels back from the source
 * afterwards. The remaining tests cover fixed, custom and reserved palettes, undithered output,
 * and inputs that give an empty bitmap or an exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "QuantizeFixtures.h"
#include "core/Exceptions.h"
#include "core/Palettes.h"
#include "quantize/ColorLookup.h"
#include "quantize/ColorReduction.h"

namespace vorlo {
namespace {

using test::MakeBitmap;
using test::Rgb;

// The source is taken by non-const reference because the reduction changes its depth in place. The
// 8 is the bit count, which allows up to 256 colours; the null is the custom palette, which
// quantizing does not need.
std::unique_ptr<TBitmap> ConverterReduce(TBitmap& source) {
  return ReduceBitmapColors(source, reduceQuantize, ditherFloydSteinberg, 8, nullptr);
}

Rgb ColourOf(const TPaletteEntry& e) { return Rgb{e.Red, e.Green, e.Blue}; }

uint8_t IndexAt(const TBitmap& b, int x, int y) { return b.Row(y)[x]; }

// Entries past the given colours stay default, which is black. There must be no more colours than
// `size`, since the loop writes without a bounds check.
TPalette BlackFilled(const std::vector<Rgb>& colours, size_t size = 256) {
  TPalette p(size);
  for (size_t i = 0; i < colours.size(); ++i) p[i] = TPaletteEntry{colours[i].R, colours[i].G, colours[i].B, 0};
  return p;
}

TEST(ReduceBitmapColors, FlatColourIsEntryZeroAndEveryPixelIndexZero) {
  auto source = MakeBitmap(135, 101, [](int, int) { return Rgb{200, 100, 50}; });
  auto result = ConverterReduce(*source);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Depth(), depth8);
  EXPECT_EQ(result->Width(), 135);
  EXPECT_EQ(result->Height(), 101);
  EXPECT_EQ(result->Palette(), BlackFilled({{200, 100, 50}}));
  for (int y = 0; y < 101; ++y)
    for (int x = 0; x < 135; ++x) ASSERT_EQ(IndexAt(*result, x, y), 0) << x << "," << y;
  EXPECT_EQ(source->Depth(), depth24);
}

TEST(ReduceBitmapColors, ColoursInDistinctCellsMapExactly) {
  // 256 colours, each in its own 5-5-5 cell (one of them in the black cell).
  std::mt19937 random(5);
  // Starting from cell 0 guarantees a colour in the cell of pure black, and the set keeps the
  // cells distinct. A cell number packs five bits per channel: 1057 is 1, 1, 1, so its colour has
  // all three channels between 8 and 15.
  std::set<int> cells = {0};
  while (cells.size() < 256) cells.insert(int(random() % 32768));
  std::vector<Rgb> colours;
  for (int cell : cells)
    colours.push_back(Rgb{uint8_t(((cell >> 10) & 31) * 8 + random() % 8),
                          uint8_t(((cell >> 5) & 31) * 8 + random() % 8), uint8_t((cell & 31) * 8 + random() % 8)});
  std::vector<Rgb> layout = colours;
  // Shuffling shows that the palette order comes from the octree and not from the order of the
  // pixels. The 640 pixels run through the 256 colours two and a half times, so no colour is left
  // out.
  std::shuffle(layout.begin(), layout.end(), random);
  auto source = MakeBitmap(32, 20, [&](int x, int y) { return layout[size_t(y * 32 + x) % layout.size()]; });
  auto result = ConverterReduce(*source);

  std::vector<Rgb> ordered = colours;
  std::sort(ordered.begin(), ordered.end(),
            [](Rgb a, Rgb b) { return test::InterleavedKey(a) < test::InterleavedKey(b); });
  EXPECT_EQ(result->Palette(), BlackFilled(ordered));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(ColourOf(result->Palette()[IndexAt(*result, x, y)]), test::Pixel24(*source, x, y)) << x << "," << y;

  // Fewer colours: the rest of the palette is black.
  auto few = MakeBitmap(5, 3, [&](int x, int y) { return colours[size_t(y * 5 + x) % 7]; });
  auto reduced = ConverterReduce(*few);
  for (size_t i = 7; i < 256; ++i) EXPECT_EQ(reduced->Palette()[i], TPaletteEntry{}) << i;
  // The first of the seven colours comes from cell 0, which the black fillers share, so its pixels
  // must still come back as that colour and not as a filler.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(ColourOf(reduced->Palette()[IndexAt(*reduced, x, y)]), test::Pixel24(*few, x, y));
}

TEST(ReduceBitmapColors, TwoColoursOfOneCellKeepTheirOwnIndices) {
  std::mt19937 random(9);
  auto source = MakeBitmap(40, 30, [&](int, int) { return random() % 2 ? Rgb{200, 10, 10} : Rgb{201, 10, 10}; });
  auto result = ConverterReduce(*source);
  EXPECT_EQ(result->Palette(), BlackFilled({{200, 10, 10}, {201, 10, 10}}));
  // Both colours are in the palette, so each pixel is written as itself and
  // no error is diffused, although they share a 5-5-5 cell.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // The expected colour is read from the bitmap, because calling the pixel function again
      // would draw new random numbers.
      const Rgb c = test::Pixel24(*source, x, y);
      ASSERT_EQ(IndexAt(*result, x, y), c.R == 200 ? 0 : 1) << x << "," << y;
    }
  test::RefCellLookup lookup(result->Palette());
  const std::vector<uint8_t> expected = test::RefFloydSteinberg(*source, lookup);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(IndexAt(*result, x, y), expected[size_t(y * 40 + x)]) << x << "," << y;
}

// Thumbnails of at most 256 colours: the palette holds each colour, and every
// pixel is written as its own colour, also where colours share a 5-5-5 cell
// (white with an off-white, neighbouring greys of a ramp, a background beside
// near colours).
TEST(ReduceBitmapColors, ColoursThePaletteHoldsAreWrittenAsThemselves) {
  const struct {
    const char* what;
    int width, height;
    std::function<Rgb(int, int)> pixel;
    // Number of distinct colours the pixel function yields over the whole image; it must not
    // exceed 256, or the palette could not hold them all.
    size_t colours;
  } cases[] = {
      {"white page with one off-white pixel", 135, 101,
       [](int x, int y) {
         return x == 70 && y == 50 ? Rgb{248, 248, 248} : Rgb{255, 255, 255};
       },
       2},
      {"66-grey ramp", 132, 49,
       [](int x, int) {
         // x / 2 runs from 0 to 65, giving 0, 3, 7, 11 and so on up to 255. The steps are 3 or 4,
         // less than the 8 values a cell spans, so neighbours such as 0, 3 and 7 share one.
         const uint8_t v = uint8_t((x / 2) * 255 / 65);
         return Rgb{v, v, v};
       },
       66},
      // A chart of greens on a flat #00FF00 background, some of them in the
      // background's cell and lower in the palette's order.
      {"flat background around a chart", 135, 101,
       [](int x, int y) {
         if (y < 20 || y >= 81 || x < 10 || x >= 125) return Rgb{0, 255, 0};
         // Inside the frame red takes all values 0 to 7 and green all values 240 to 255, hence 8 *
         // 16 = 128 colours. The background is one of them: x = 64, y = 60 gives red 0 and green
         // 240 + 15 = 255.
         return Rgb{uint8_t((x / 8) % 8), uint8_t(240 + (y / 4) % 16), 0};
       },
       128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = MakeBitmap(c.width, c.height, c.pixel);
    std::set<Rgb> distinct;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) distinct.insert(c.pixel(x, y));
    ASSERT_EQ(distinct.size(), c.colours);
    auto result = ConverterReduce(*source);
    const TPalette& palette = result->Palette();
    std::set<Rgb> held;
    for (const TPaletteEntry& e : palette) held.insert(ColourOf(e));
    // Checked before the pixels, so that a colour lost by the quantizer is told apart from one
    // mapped to the wrong index.
    for (const Rgb& colour : distinct) ASSERT_TRUE(held.count(colour)) << int(colour.R) << "," << int(colour.G);
    // Some colour shares its 5-5-5 cell with another (the case that the cell
    // alone answers wrongly).
    std::set<int> cells;
    bool shared = false;
    // `insert` reports false in `second` when the cell was already there, which means two distinct
    // colours fall into it.
    for (const Rgb& colour : distinct)
      shared |= !cells.insert(TFastColorLookup::CellKey(colour.R, colour.G, colour.B)).second;
    EXPECT_TRUE(shared);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(ColourOf(palette[IndexAt(*result, x, y)]), c.pixel(x, y)) << x << "," << y;
  }
}

TEST(ReduceBitmapColors, ConverterRoadMatchesTheReferenceModels) {
  struct Case {
    int Width, Height;
    uint32_t Seed;
    double Noise;
    // Defaults to false, so the cases that list four values run on the plain scene.
    bool Shadows = false;
  };
  // The images one pixel wide or high leave the dithering without side neighbours or without a
  // next row to pass its error to.
  const Case cases[] = {{135, 101, 1, 8}, {135, 49, 2, 20}, {66, 49, 3, 3},          {1, 101, 4, 10},
                        {135, 1, 5, 10},  {13, 7, 6, 40},   {135, 101, 2, 10, true}, {135, 101, 4, 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Seed);
    auto source = MakeBitmap(c.Width, c.Height, test::PhotoLike(c.Seed, c.Noise));
    if (c.Shadows) {
      // Blocks of the scene darkened to a tenth: dark values near black, and
      // with fewer than 256 leaves the black fillers decide some matches.
      auto scene = test::PhotoLike(c.Seed, c.Noise);
      source = MakeBitmap(c.Width, c.Height, [&](int x, int y) {
        const Rgb p = scene(x, y);
        // Alternate 20 by 20 blocks are darkened, like a chessboard; their channels end at 255 /
        // 10 = 25 at most.
        return (x / 20 + y / 20) % 2 ? Rgb{uint8_t(p.R / 10), uint8_t(p.G / 10), uint8_t(p.B / 10)} : p;
      });
    }
    auto result = ConverterReduce(*source);
    ASSERT_EQ(source->Depth(), depth24);

    // Pixels must enter the reference in the order the quantizer scans them, rows top first and
    // left to right, because the order in which colours arrive decides which nodes are folded.
    test::RefOctree octree(256);
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) octree.Add(test::Pixel24(*source, x, y));
    const TPalette palette = BlackFilled(octree.Colors());
    ASSERT_EQ(result->Palette(), palette);

    // The lookup starts fresh and gets the padded palette: a cell keeps the first answer found for
    // it, and the black fillers compete in the nearest search, so either difference could change
    // indices.
    test::RefCellLookup lookup(palette);
    const std::vector<uint8_t> expected = test::RefFloydSteinberg(*source, lookup);
    for (int y = 0; y < c.Height; ++y)
      ASSERT_EQ(std::vector<uint8_t>(result->Row(y), result->Row(y) + c.Width),
                std::vector<uint8_t>(expected.begin() + y * c.Width, expected.begin() + (y + 1) * c.Width))
          << "row " << y;

    // A second call gives a new, equal bitmap.
    auto again = ConverterReduce(*source);
    // Both bitmaps are still alive here, so different addresses mean different objects. The second
    // call starts from a source already at depth 24 and must still give the same bytes.
    EXPECT_NE(again.get(), result.get());
    EXPECT_EQ(again->SaveBitmapBytes(), result->SaveBitmapBytes());
  }
}

TEST(ReduceBitmapColors, SourceIsLeftAtDepth24) {
  for (TPixelDepth depth : {depth1, depth4, depth8, depth15, depth16, depth24, depth32, depthDevice}) {
    auto source = MakeBitmap(9, 6, test::PhotoLike(3));
    source->SetDepth(depth);
    auto result = ConverterReduce(*source);
    EXPECT_EQ(source->Depth(), depth24) << depth;
    EXPECT_EQ(result->Depth(), depth8);
  }
}

// The conversion to depth 24 comes before the failure, so the source is changed even though the
// call throws.
TEST(ReduceBitmapColors, SourceWithoutPixelsFailsAtTheWriter) {
  for (auto [width, height] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
    TBitmap source;
    source.SetSize(width, height);
    try {
      ConverterReduce(source);
      ADD_FAILURE() << width << "x" << height;
    } catch (const GIFException& e) {
      EXPECT_STREQ(e.what(), "Invalid image dimensions");
    }
    EXPECT_EQ(source.Depth(), depth24);
  }
}

TEST(ReduceBitmapColors, UnknownKindOrModeAndEmptyPaletteGiveAnEmptyBitmap) {
  auto source = MakeBitmap(4, 4, test::PhotoLike(1));
  // A value outside the known kinds gives a bitmap of width 0 rather than null or an exception,
  // and the source is still converted.
  auto unknownKind = ReduceBitmapColors(*source, TColorReduction(10), ditherFloydSteinberg, 8, nullptr);
  EXPECT_EQ(unknownKind->Width(), 0);
  EXPECT_EQ(source->Depth(), depth24);
  auto unknownMode = ReduceBitmapColors(*source, reduceQuantize, TDitherMode(7), 8, nullptr);
  EXPECT_EQ(unknownMode->Width(), 0);
  auto noPalette = ReduceBitmapColors(*source, reduceCustom, ditherNone, 8, nullptr);
  EXPECT_EQ(noPalette->Width(), 0);
  // A palette without entries is treated like a null one.
  const TPalette empty;
  EXPECT_EQ(ReduceBitmapColors(*source, reduceCustom, ditherNone, 8, &empty)->Height(), 0);
}

TEST(ReduceBitmapColors, NoReductionCopiesAtDepth24) {
  auto source = MakeBitmap(5, 4, test::PhotoLike(2));
  auto result = ReduceBitmapColors(*source, reduceNone, ditherFloydSteinberg, 8, nullptr);
  // Unlike the quantizing calls, a plain copy leaves the source at its own depth, so the expected
  // pixels are read below from four-byte pixels in the order blue, green, red.
  EXPECT_EQ(source->Depth(), depthDevice);
  EXPECT_EQ(result->Depth(), depth24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t* p = source->Row(y) + 4 * x;
      EXPECT_EQ(test::Pixel24(*result, x, y), (Rgb{p[2], p[1], p[0]}));
    }
}

// Without dithering each pixel takes the lookup's answer for its own colour.
TEST(ReduceBitmapColors, FixedPalettesWithoutDithering) {
  struct Case {
    const char* Name;
    TColorReduction Kind;
    const TPalette* Palette;
    std::function<int(Rgb)> Index;
  };
  const TPalette custom = {{0, 0, 0, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}, {40, 90, 200, 0}};
  auto nearest = [](const TPalette& p) {
    // The lambda keeps a reference to the palette, which must therefore outlive the cases;
    // `custom` is declared before them for this.
    return [&p](Rgb c) {
      int best = 0, bestDistance = INT32_MAX;
      for (size_t i = 0; i < p.size(); ++i) {
        const int dr = p[i].Red - c.R, dg = p[i].Green - c.G, db = p[i].Blue - c.B;
        // The strict comparison keeps the lowest index among equally near entries. The largest
        // distance, 3 * 255 * 255 = 195075, fits easily in an int.
        if (dr * dr + dg * dg + db * db < bestDistance) bestDistance = dr * dr + dg * dg + db * db, best = int(i);
      }
      return best;
    };
  };
  const Case cases[] = {
      {"system", reduceSystem20, &SystemPalette20(), nearest(SystemPalette20())},
      {"halftone", reduceHalftone, &HalftonePalette(), nearest(HalftonePalette())},
      {"gray4", reduceGray4, &GrayPalette4(), nearest(GrayPalette4())},
      {"black and white", reduceBlackWhite, &MonochromePalette(),
       [](Rgb c) { return 77 * c.R + 150 * c.G + 29 * c.B > 32512 ? 1 : 0; }},
      {"gray256", reduceGray256, &GrayPalette256(), [](Rgb c) { return (77 * c.R + 150 * c.G + 29 * c.B) >> 8; }},
      {"cube", reduceCube216, &NetscapePalette(),
       [](Rgb c) { return 36 * ((c.R + 3) / 51) + 6 * ((c.G + 3) / 51) + (c.B + 3) / 51; }},
      {"custom", reduceCustom, &custom, nearest(custom)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = MakeBitmap(30, 20, test::PhotoLike(8, 40));
    // The custom palette is passed for all kinds, so the palette check below also shows that the
    // fixed kinds ignore it.
    auto result = ReduceBitmapColors(*source, c.Kind, ditherNone, 8, &custom);
    ASSERT_EQ(result->Depth(), depth8);
    EXPECT_EQ(result->Palette(), [&] {
      TPalette p = *c.Palette;
      p.resize(256);
      return p;
    }());
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(IndexAt(*result, x, y), c.Index(test::Pixel24(*source, x, y)));
  }
}

TEST(ReduceBitmapColors, SmallerOctreePalettesAndReservedSystemColours) {
  auto source = MakeBitmap(60, 40, test::PhotoLike(4, 12));
  // Four bits limit the octree to 16 colours, yet the palette still has 256 entries. The indices
  // must stay below 16, so dark pixels may not take the black fillers from 16 on.
  auto sixteen = ReduceBitmapColors(*source, reduceQuantize, ditherFloydSteinberg, 4, nullptr);
  test::RefOctree octree16(16);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) octree16.Add(test::Pixel24(*source, x, y));
  EXPECT_EQ(sixteen->Palette(), BlackFilled(octree16.Colors()));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_LT(IndexAt(*sixteen, x, y), 16);

  // 100 distinct colours between the ten first and ten last system colours.
  std::vector<Rgb> colours;
  for (int i = 0; i < 100; ++i) colours.push_back(Rgb{uint8_t(2 * i + 1), uint8_t(250 - 2 * i), 77});
  auto few = MakeBitmap(10, 10, [&](int x, int y) { return colours[size_t(y * 10 + x)]; });
  auto reserved = ReduceBitmapColors(*few, reduceQuantizeReserve20, ditherNone, 8, nullptr);
  const TPalette& p = reserved->Palette();
  ASSERT_EQ(p.size(), 256u);
  const TPalette& system = SystemPalette20();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(p[size_t(i)], system[size_t(i)]);
    // The last ten system colours go to the top, 246 to 255, which leaves 236 places from 10 to
    // 245 for the image's own colours. The 100 used here fill 10 to 109.
    EXPECT_EQ(p[size_t(246 + i)], system[size_t(10 + i)]);
  }
  // Sorting in place is possible because `few` has already been filled; its pixel function refers
  // to this vector and must not be called after this point.
  std::sort(colours.begin(), colours.end(),
            [](Rgb a, Rgb b) { return test::InterleavedKey(a) < test::InterleavedKey(b); });
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(ColourOf(p[10 + i]), colours[i]) << i;
  for (size_t i = 110; i < 246; ++i) EXPECT_EQ(p[i], TPaletteEntry{}) << i;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(ColourOf(p[IndexAt(*reserved, x, y)]), test::Pixel24(*few, x, y));
}

}  // namespace
}  // namespace vorlo
