#include <gtest/gtest.h>

#include <functional>

#include "QuantizeFixtures.h"
#include "core/Exceptions.h"
#include "quantize/ColorLookup.h"
#include "quantize/DitherEngine.h"

namespace vorlo {
namespace {

using test::Rgb;

// Gives back the asked colour minus the error chosen for that call (same on
// every channel) and records what it was asked.
class ScriptedLookup : public TColorLookup {
 public:
  explicit ScriptedLookup(std::function<int(size_t call)> errorOf) : FErrorOf(std::move(errorOf)) { FEntryCount = 256; }
  int MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                 uint8_t& outBlue) override {
    const int e = FErrorOf(Inputs.size());
    Inputs.push_back(Rgb{red, green, blue});
    outRed = uint8_t(red - e);
    outGreen = uint8_t(green - e);
    outBlue = uint8_t(blue - e);
    return int(Inputs.size() - 1) & 0xFF;
  }
  std::vector<Rgb> Inputs;

 private:
  std::function<int(size_t)> FErrorOf;
};

using Factory = std::function<std::unique_ptr<TDitherEngine>(int32_t, TColorLookup&)>;

template <typename T>
Factory Make() {
  return [](int32_t width, TColorLookup& lookup) { return std::make_unique<T>(width, lookup); };
}

// Runs the reduction loop over `rows` rows of a flat colour and returns the
// columns in the order they were visited.
std::vector<int> Visit(TDitherEngine& engine, int width, int rows, Rgb colour) {
  std::vector<int> columns;
  uint8_t r, g, b;
  for (int y = 0; y < rows; ++y) {
    for (int x = engine.CurrentColumn(); x >= 0 && x < width; x = engine.CurrentColumn()) {
      columns.push_back(x);
      engine.DitherPixel(colour.R, colour.G, colour.B, r, g, b);
    }
    engine.AdvanceRow();
  }
  return columns;
}

TEST(DitherEngine, RowsAreVisitedInSerpentineOrder) {
  const Factory factories[] = {Make<TDitherEngine>(),   Make<TFloydSteinbergDitherer>(), Make<TStuckiDitherer>(),
                               Make<TSierraDitherer>(), Make<TJaJuNiDitherer>(),         Make<TSteveArcheDitherer>(),
                               Make<TBurkesDitherer>()};
  for (const Factory& make : factories) {
    ScriptedLookup lookup([](size_t) { return 0; });
    auto engine = make(3, lookup);
    EXPECT_EQ(engine->ScanStep(), 1);
    EXPECT_EQ(Visit(*engine, 3, 3, Rgb{9, 9, 9}), (std::vector<int>{0, 1, 2, 2, 1, 0, 0, 1, 2}));
    EXPECT_EQ(engine->ScanStep(), -1);
    EXPECT_EQ(engine->CurrentColumn(), 2);

    // A single column is visited once per row, in both directions.
    ScriptedLookup one([](size_t) { return 0; });
    auto narrow = make(1, one);
    std::vector<int> steps;
    for (int y = 0; y < 4; ++y) {
      steps.push_back(narrow->ScanStep());
      EXPECT_EQ(Visit(*narrow, 1, 1, Rgb{9, 9, 9}), std::vector<int>{0});
    }
    EXPECT_EQ(steps, (std::vector<int>{1, -1, 1, -1}));
  }
}

TEST(DitherEngine, PixelsOutsideTheRowAreRefused) {
  ScriptedLookup lookup([](size_t) { return 0; });
  TFloydSteinbergDitherer engine(2, lookup);
  uint8_t r, g, b;
  engine.DitherPixel(1, 1, 1, r, g, b);
  engine.DitherPixel(1, 1, 1, r, g, b);
  EXPECT_THROW(engine.DitherPixel(1, 1, 1, r, g, b), EInvalidGraphic);
}

// Width 2: row 0 gives errors a (column 0) and b (column 1); row 1 runs from
// the right, its first pixel (column 1) has no error, and column 0 then reads
// the entry holding a + 5b, with no carry.
TEST(FloydSteinberg, RoundingOfTheGatheredError) {
  struct Case {
    int A, B, Component, Expected;
  };
  const Case cases[] = {
      {1, -5, 100, 99},   // -24 + 8 = -16 -> -1
      {1, -2, 100, 100},  // -9 + 8 = -1 -> 0 (toward zero)
      {3, 1, 100, 101},   // 8 + 8 = 16 -> 1
      {5, 31, 250, 255},  // 160 + 8 = 168 -> 10: 260 clamps to 255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    const int errors[] = {c.A, c.B, 0, 0};
    ScriptedLookup lookup([&](size_t call) { return errors[call]; });
    TFloydSteinbergDitherer engine(2, lookup);
    Visit(engine, 2, 2, Rgb{uint8_t(c.Component), uint8_t(c.Component), uint8_t(c.Component)});
    ASSERT_EQ(lookup.Inputs.size(), 4u);
    EXPECT_EQ(lookup.Inputs[3], (Rgb{uint8_t(c.Expected), uint8_t(c.Expected), uint8_t(c.Expected)}));
  }
}

TEST(FloydSteinberg, ErrorOfAClampedValueIsTakenFrom255) {
  // As above with a gathered 160 on 250: asked 255, given back 245.
  const int errors[] = {5, 31, 0, 10};
  ScriptedLookup lookup([&](size_t call) { return errors[call]; });
  TFloydSteinbergDitherer engine(2, lookup);
  Visit(engine, 2, 1, Rgb{250, 250, 250});
  uint8_t r, g, b;
  engine.DitherPixel(250, 250, 250, r, g, b);
  engine.DitherPixel(250, 250, 250, r, g, b);
  EXPECT_EQ(lookup.Inputs[3].R, 255);
  EXPECT_EQ(r, 245);
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_EQ(engine.Channel(channel).Carry, 70);        // 7 x 10
    EXPECT_EQ(engine.Channel(channel).ErrorRow[2], 30);  // 3 x 10
    EXPECT_EQ(engine.Channel(channel).BelowBehind, 50);  // 5 x 10
  }
}

TEST(FloydSteinberg, AZeroErrorLeavesTheEntryAsItWas) {
  // One column: row 0 leaves 3 x 6 = 18 in entry 0; rows 2 and 4 read it, and
  // row 2's zero error does not overwrite it.
  ScriptedLookup lookup([](size_t call) { return call == 0 ? 6 : 0; });
  TFloydSteinbergDitherer engine(1, lookup);
  Visit(engine, 1, 5, Rgb{100, 100, 100});
  std::vector<int> reds;
  for (const Rgb& c : lookup.Inputs) reds.push_back(c.R);
  EXPECT_EQ(reds, (std::vector<int>{100, 100, 101, 100, 101}));
}

TEST(FloydSteinberg, MatchesTheReferenceModel) {
  std::mt19937 random(11);
  const int sizes[][2] = {{1, 1}, {1, 9}, {2, 7}, {3, 3}, {17, 5}, {66, 49}, {135, 20}};
  for (int round = 0; round < 40; ++round) {
    const int* size = sizes[round % 7];
    const int width = size[0], height = size[1];
    // A palette of 1 to 256 colours, some of them sharing cells, and an image
    // that mixes palette colours (no error) with others.
    TPalette palette(1 + random() % 256);
    for (auto& e : palette) {
      e = TPaletteEntry{uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
      if (random() % 4 == 0) e = palette[random() % palette.size()], e.Red ^= uint8_t(random() % 8);
    }
    auto image = test::MakeBitmap(
        width, height,
        [&](int, int) {
          if (random() % 3 == 0) {
            const TPaletteEntry& e = palette[random() % palette.size()];
            return Rgb{e.Red, e.Green, e.Blue};
          }
          return Rgb{uint8_t(random()), uint8_t(random()), uint8_t(random())};
        },
        depth24);

    TFastColorLookup lookup(palette);
    TFloydSteinbergDitherer engine(width, lookup);
    std::vector<uint8_t> indices(size_t(width * height));
    uint8_t r, g, b;
    for (int y = 0; y < height; ++y) {
      for (int x = engine.CurrentColumn(); x >= 0 && x < width; x = engine.CurrentColumn()) {
        const Rgb c = test::Pixel24(*image, x, y);
        indices[size_t(y * width + x)] = uint8_t(engine.DitherPixel(c.R, c.G, c.B, r, g, b));
      }
      engine.AdvanceRow();
    }
    test::RefCellLookup reference(palette);
    ASSERT_EQ(indices, test::RefFloydSteinberg(*image, reference)) << "round " << round;
  }
}

// One error at column 3 of row 0 (all other pixels pass unchanged) shows the
// kernel: each later pixel is asked its colour plus its share of the error.
TEST(WideKernels, SpreadOneErrorByTheirTextbookWeights) {
  struct Case {
    const char* Name;
    Factory Make;
    int Error;
    std::vector<std::vector<int>> Shares;  // rows 0..3, columns 0..6
  };
  const Case cases[] = {
      {"Stucki",
       Make<TStuckiDitherer>(),
       84,
       {{0, 0, 0, 0, 16, 8, 0}, {0, 4, 8, 16, 8, 4, 0}, {0, 2, 4, 8, 4, 2, 0}, {0, 0, 0, 0, 0, 0, 0}}},
      {"Sierra",
       Make<TSierraDitherer>(),
       64,
       {{0, 0, 0, 0, 10, 6, 0}, {0, 4, 8, 10, 8, 4, 0}, {0, 0, 4, 6, 4, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}},
      {"Jarvis-Judice-Ninke",
       Make<TJaJuNiDitherer>(),
       96,
       {{0, 0, 0, 0, 14, 10, 0}, {0, 6, 10, 14, 10, 6, 0}, {0, 2, 6, 10, 6, 2, 0}, {0, 0, 0, 0, 0, 0, 0}}},
      {"Stevenson-Arce",
       Make<TSteveArcheDitherer>(),
       200,
       {{0, 0, 0, 0, 0, 32, 0}, {12, 0, 26, 0, 30, 0, 16}, {0, 12, 0, 26, 0, 12, 0}, {5, 0, 12, 0, 12, 0, 5}}},
      {"Burkes",
       Make<TBurkesDitherer>(),
       64,
       {{0, 0, 0, 0, 16, 8, 0}, {0, 4, 8, 16, 8, 4, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int width = 7;
    ScriptedLookup lookup([&](size_t call) { return call == 3 ? c.Error : 0; });
    auto engine = c.Make(width, lookup);
    const std::vector<int> order = Visit(*engine, width, 4, Rgb{220, 220, 220});
    std::vector<std::vector<int>> shares(4, std::vector<int>(width));
    for (size_t i = 0; i < order.size(); ++i) {
      const int y = int(i) / width;
      if (i != 3) shares[size_t(y)][size_t(order[i])] = lookup.Inputs[i].G - 220;
    }
    EXPECT_EQ(shares, c.Shares);
  }
}

// Grey 100 reduced to black and white keeps its brightness on average.
TEST(Ditherers, KeepTheAverageBrightness) {
  const std::pair<const char*, Factory> engines[] = {{"Floyd-Steinberg", Make<TFloydSteinbergDitherer>()},
                                                     {"Stucki", Make<TStuckiDitherer>()},
                                                     {"Sierra", Make<TSierraDitherer>()},
                                                     {"Jarvis-Judice-Ninke", Make<TJaJuNiDitherer>()},
                                                     {"Stevenson-Arce", Make<TSteveArcheDitherer>()},
                                                     {"Burkes", Make<TBurkesDitherer>()}};
  const int width = 64, height = 64;
  for (const auto& [name, make] : engines) {
    SCOPED_TRACE(name);
    TMonochromeLookup lookup;
    auto engine = make(width, lookup);
    int white = 0;
    uint8_t r, g, b;
    for (int y = 0; y < height; ++y) {
      for (int x = engine->CurrentColumn(); x >= 0 && x < width; x = engine->CurrentColumn())
        white += engine->DitherPixel(100, 100, 100, r, g, b);
      engine->AdvanceRow();
    }
    EXPECT_NEAR(255.0 * white / (width * height), 100.0, 2.0);
  }
  TMonochromeLookup lookup;
  TDitherEngine plain(width, lookup);
  uint8_t r, g, b;
  EXPECT_EQ(plain.DitherPixel(100, 100, 100, r, g, b), 0);
}

}  // namespace
}  // namespace vorlo
