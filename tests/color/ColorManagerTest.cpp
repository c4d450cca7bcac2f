#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "color/ColorManager.h"
#include "color/ColorTestSupport.h"
#include "core/Exceptions.h"

namespace vorlo {
namespace {

using namespace test;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EColorConversionError& e) {
    return e.what();
  }
  return "";
}

TEST(ColorManager, PropertiesRejectInvalidValuesAndKeepThePreviousOne) {
  struct Case {
    void (TColorManager::*Set)(uint8_t);
    uint8_t (TColorManager::*Get)() const;
    uint8_t Bad;
    const char* Message;
  };
  const Case cases[] = {
      {&TColorManager::SetSourceSampleBits, &TColorManager::SourceSampleBits, 0, SBadBitsPerSample},
      {&TColorManager::SetSourceSampleBits, &TColorManager::SourceSampleBits, 17, SBadBitsPerSample},
      {&TColorManager::SetTargetSampleBits, &TColorManager::TargetSampleBits, 0, SBadBitsPerSample},
      {&TColorManager::SetTargetSampleBits, &TColorManager::TargetSampleBits, 255, SBadBitsPerSample},
      {&TColorManager::SetSourceSampleCount, &TColorManager::SourceSampleCount, 0, SBadSampleCount},
      {&TColorManager::SetSourceSampleCount, &TColorManager::SourceSampleCount, 5, SBadSampleCount},
      {&TColorManager::SetTargetSampleCount, &TColorManager::TargetSampleCount, 0, SBadSampleCount},
      {&TColorManager::SetTargetSampleCount, &TColorManager::TargetSampleCount, 5, SBadSampleCount},
  };
  for (const Case& c : cases) {
    TColorManager m;
    (m.*c.Set)(2);
    EXPECT_EQ(ErrorOf([&] { (m.*c.Set)(c.Bad); }), c.Message) << int(c.Bad);
    EXPECT_EQ((m.*c.Get)(), 2);
  }
  TColorManager m;
  m.SetSourceSampleBits(12);  // any width from 1 to 16 is accepted
  EXPECT_EQ(m.SourceSampleBits(), 12);
}

TEST(ColorManager, ChangedIsSetOnlyByDifferingValues) {
  TColorManager m = Manager(schemeRGB, schemeBGR, 8, 8);
  EXPECT_TRUE(m.Changed());
  Bytes px{1, 2, 3};
  Convert(m, px, px, 1);
  EXPECT_FALSE(m.Changed());
  m.SetSourceSampleBits(8);
  m.SetTargetScheme(schemeBGR);
  EXPECT_FALSE(m.Changed());
  m.SetTargetScheme(schemeRGB);
  EXPECT_TRUE(m.Changed());
}

TEST(ColorManager, TargetFormatByCountAndBits) {
  struct Case {
    uint8_t Count, Bits;
    TPixelDepth Depth;
  };
  const Case cases[] = {
      {1, 1, depth1},   {1, 2, depth4},      {1, 4, depth4},      {1, 5, depthCustom}, {1, 7, depthCustom},
      {1, 8, depth8},   {1, 16, depth8},     {3, 1, depth15},     {3, 5, depth15},     {3, 6, depth24},
      {3, 8, depth24},  {3, 16, depth24},    {2, 8, depthCustom}, {4, 4, depthCustom}, {4, 8, depth32},
      {4, 16, depth32}, {2, 1, depthCustom},
  };
  for (const Case& c : cases) {
    TColorManager m;
    m.SetTargetSampleCount(c.Count);
    m.SetTargetSampleBits(c.Bits);
    EXPECT_EQ(m.TargetFormat(), c.Depth) << int(c.Count) << " x " << int(c.Bits);
  }
}

TEST(ColorManager, ConversionsWithoutARoutineFailAtTheFirstRow) {
  struct Case {
    ColorScheme Source, Target;
    uint8_t SourceBits, TargetBits;
    const char* Message;
  };
  const Case cases[] = {
      {schemeCMY, schemeBGR, 8, 8, SNoConversion},
      {schemeUnknown, schemeBGR, 8, 8, SNoConversion},
      {schemeRGB, schemeCMYK, 8, 8, SNoConversion},
      {schemeCMYK, schemeCIELab, 8, 8, SNoConversion},
      {schemeGray, schemeGray, 16, 4, SNoConversion},
      {schemeGrayAlpha, schemeIndexed, 4, 8, SNoConversion},
      {schemeGrayAlpha, schemeGrayAlpha, 8, 8, SIndexedMismatch},
      {schemeIndexed, schemeBGR, 8, 8, SIndexedMismatch},
      {schemeRGB, schemeIndexed, 8, 8, SIndexedMismatch},
      {schemeGray, schemeRGB, 8, 8, SIndexedMismatch},
  };
  for (const Case& c : cases) {
    TColorManager m = Manager(c.Source, c.Target, c.SourceBits, c.TargetBits);  // setting alone never fails
    Bytes row(16);
    EXPECT_EQ(ErrorOf([&] { Convert(m, row, row, 1); }), c.Message) << c.Source << " -> " << c.Target;
    // Still failing on the next row.
    EXPECT_EQ(ErrorOf([&] { Convert(m, row, row, 1); }), c.Message);
  }
}

TEST(ColorManager, PackedIndicesAreRescaled) {
  struct Case {
    ColorScheme Scheme;
    uint8_t S, T;
    Bytes Source;
    uint32_t Count;
    Bytes Expected;
  };
  const Case cases[] = {
      // 1-bit: 0 -> 0, 1 -> 255.
      {schemeGray, 1, 8, {0b10110000}, 4, {255, 0, 255, 255}},
      // 4-bit 5 -> 5 * 255 / 15 = 85.
      {schemeIndexed, 4, 8, {0x5F}, 2, {85, 255}},
      // 2-bit 0..3 -> 4-bit 0, 5, 10, 15.
      {schemeIndexed, 2, 4, {0b00011011}, 4, {0x05, 0xAF}},
      // 8-bit down to 1 bit: 255 -> 1, 254 -> 0 (truncated).
      {schemeGray, 8, 1, {255, 254, 0, 255, 255, 255, 255, 255, 0}, 9, {0b10011111, 0b00000000}},
      // Plain 8-bit copy.
      {schemeGray, 8, 8, {7, 8, 9}, 3, {7, 8, 9}},
  };
  for (const Case& c : cases) {
    TColorManager m = Manager(c.Scheme, c.Scheme, c.S, c.T, 1, 1);
    EXPECT_EQ(Convert(m, c.Source, Bytes(c.Expected.size()), c.Count), c.Expected) << int(c.S) << "->" << int(c.T);
  }
}

TEST(ColorManager, PackedCopyHonoursTheMask) {
  TColorManager m = Manager(schemeIndexed, schemeIndexed, 1, 1, 1, 1);
  // Mask 255: a byte copy of (count + 7) / 8 bytes, nothing beyond.
  EXPECT_EQ(Convert(m, {0xA5, 0x3C, 0x77}, {0, 0, 0xEE}, 12), (Bytes{0xA5, 0x3C, 0xEE}));

  // Mask 170 selects pixels 0, 2, 4, 6 and again 8 after the rotation; they
  // take the source bits 0, 1, 0, 1, 1 in turn, the others keep their bits.
  //   target before: 1111 1111  0100 0000
  //   after:         0111 0111  1100 0000
  EXPECT_EQ(Convert(m, {0b01011000}, {0xFF, 0x40}, 10, 170), (Bytes{0x77, 0xC0}));

  // The same selection while widening to 8 bits leaves skipped bytes alone.
  TColorManager w = Manager(schemeIndexed, schemeIndexed, 1, 8, 1, 1);
  EXPECT_EQ(Convert(w, {0b10000000}, Bytes(4, 9), 4, 0b01010101), (Bytes{9, 255, 9, 0}));
}

TEST(ColorManager, SixteenBitIndices) {
  // Copy, big-endian source.
  TColorManager copy = Manager(schemeIndexed, schemeIndexed, 16, 16, 1, 1);
  copy.SourceFlags = {convByteSwap};
  Bytes out = Convert(copy, {0x12, 0x34, 0xAB, 0xCD}, Bytes(4), 2);
  EXPECT_EQ(Word(out, 0), 0x1234);
  EXPECT_EQ(Word(out, 1), 0xABCD);

  // Reduce to 8 bits: v * 255 / 65535.
  TColorManager reduce = Manager(schemeIndexed, schemeIndexed, 16, 8, 1, 1);
  reduce.SourceFlags = {convByteSwap};
  EXPECT_EQ(Convert(reduce, {0xFF, 0xFF, 0x80, 0x80, 0x01, 0x00}, Bytes(3), 3), (Bytes{255, 128, 0}));

  // Reduce to 4 bits: 0xFFFF -> 15, 0x8888 -> 8, packed two per byte.
  TColorManager reduce4 = Manager(schemeIndexed, schemeIndexed, 16, 4, 1, 1);
  EXPECT_EQ(Convert(reduce4, {0xFF, 0xFF, 0x88, 0x88}, Bytes(1), 2), (Bytes{0xF8}));

  // Widen 4 bits to 16: 5 -> 5 * 65535 / 15.
  TColorManager widen = Manager(schemeIndexed, schemeIndexed, 4, 16, 1, 1);
  out = Convert(widen, {0x5F}, Bytes(4), 2);
  EXPECT_EQ(Word(out, 0), 0x5555);
  EXPECT_EQ(Word(out, 1), 0xFFFF);
}

TEST(ColorManager, GrayEightAndSixteenBits) {
  // Gray with alpha into an index: the alpha sample is skipped.
  TColorManager ga = Manager(schemeGrayAlpha, schemeIndexed, 8, 8, 2, 1);
  EXPECT_EQ(Convert(ga, {10, 99, 20, 99, 30, 99}, Bytes(3), 3), (Bytes{10, 20, 30}));

  // 16 -> 8, big-endian: 0xFF00 -> 254 (read little-endian it would be 0).
  TColorManager g16 = Manager(schemeGray, schemeGray, 16, 8, 1, 1);
  g16.SourceFlags = {convByteSwap};
  EXPECT_EQ(Convert(g16, {0xFF, 0x00, 0x80, 0x80}, Bytes(2), 2), (Bytes{254, 128}));

  // 16-bit gray with alpha, masked: the second pixel keeps its byte.
  TColorManager ga16 = Manager(schemeGrayAlpha, schemeGray, 16, 8, 2, 1);
  ga16.SourceFlags = {convByteSwap};
  EXPECT_EQ(Convert(ga16, {0xFF, 0xFF, 0, 0, 0x80, 0x80, 0, 0}, Bytes(2, 7), 2, 0x80), (Bytes{255, 7}));

  // 8 -> 16 expands by 257; 16 -> 16 swaps into native order.
  TColorManager up = Manager(schemeGray, schemeGray, 8, 16, 1, 1);
  EXPECT_EQ(Word(Convert(up, {0x12}, Bytes(2), 1), 0), 0x1212);
  TColorManager same = Manager(schemeGray, schemeGray, 16, 16, 1, 1);
  same.SourceFlags = {convByteSwap};
  EXPECT_EQ(Word(Convert(same, {0x12, 0x34}, Bytes(2), 1), 0), 0x1234);
}

TEST(ColorManager, RgbAndBgrOrderAndAlpha) {
  struct Case {
    ColorScheme Source, Target;
    Bytes Row;
    uint32_t Count;
    Bytes Expected;  // the target starts filled with 0xEE
  };
  const Case cases[] = {
      {schemeRGB, schemeBGR, {1, 2, 3, 4, 5, 6}, 2, {3, 2, 1, 6, 5, 4}},
      {schemeBGR, schemeBGR, {1, 2, 3}, 1, {1, 2, 3}},
      {schemeBGR, schemeRGB, {1, 2, 3}, 1, {3, 2, 1}},
      {schemeRGB, schemeRGB, {1, 2, 3}, 1, {1, 2, 3}},
      // Alpha on both sides is copied; colours reversed.
      {schemeRGBA, schemeBGRA, {10, 20, 30, 40}, 1, {30, 20, 10, 40}},
      // Alpha only in the target: the fourth byte is left as it was.
      {schemeRGB, schemeBGRA, {1, 2, 3, 4, 5, 6}, 2, {3, 2, 1, 0xEE, 6, 5, 4, 0xEE}},
      // Alpha only in the source: skipped, three bytes per pixel.
      {schemeRGBA, schemeBGR, {1, 2, 3, 9, 4, 5, 6, 9}, 2, {3, 2, 1, 6, 5, 4}},
      {schemeBGRA, schemeBGRA, {1, 2, 3, 4}, 1, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    TColorManager m = Manager(c.Source, c.Target, 8, 8);
    EXPECT_EQ(Convert(m, c.Row, Bytes(c.Expected.size(), 0xEE), c.Count), c.Expected) << c.Source << " -> " << c.Target;
  }
}

TEST(ColorManager, RgbPlanesMaskAndInPlace) {
  TColorManager m = Manager(schemeRGB, schemeBGR, 8, 8);
  const Bytes r{1, 4}, g{2, 5}, b{3, 6};
  const void* planes[3] = {r.data(), g.data(), b.data()};
  Bytes out(6);
  m.ConvertScanline(planes, out.data(), 2);
  EXPECT_EQ(out, (Bytes{3, 2, 1, 6, 5, 4}));

  // Mask 0x40: only the second pixel is written, from the first source pixel.
  Bytes masked(6, 0xEE);
  m.ConvertScanline(planes, masked.data(), 2, 0x40);
  EXPECT_EQ(masked, (Bytes{0xEE, 0xEE, 0xEE, 3, 2, 1}));

  // Converting a row onto itself.
  Bytes row{1, 2, 3, 4, 5, 6};
  m.ConvertScanline(row.data(), row.data(), 2);
  EXPECT_EQ(row, (Bytes{3, 2, 1, 6, 5, 4}));

  // Too few planes for the scheme: nothing is written.
  const void* two[2] = {r.data(), g.data()};
  Bytes untouched(6, 0xEE);
  m.ConvertScanline(two, untouched.data(), 2);
  EXPECT_EQ(untouched, Bytes(6, 0xEE));
}

TEST(ColorManager, SixteenBitRgbIsSwappedAndScaled) {
  TColorManager m = Manager(schemeRGBA, schemeBGRA, 16, 8, 4, 4);
  const Bytes row{0xFF, 0x00, 0x80, 0x80, 0xFF, 0xFF, 0x80, 0x80};
  EXPECT_EQ(Convert(m, row, Bytes(4), 1), (Bytes{255, 128, 0, 128}));  // read little-endian
  m.SourceFlags = {convByteSwap};  // a flag written after the first row still counts
  EXPECT_EQ(Convert(m, row, Bytes(4), 1), (Bytes{255, 128, 254, 128}));

  // 16-bit target: native-order values, 8-bit samples expanded by 257.
  TColorManager wide = Manager(schemeRGB, schemeBGR, 8, 16);
  const Bytes out = Convert(wide, {1, 2, 3}, Bytes(6), 1);
  EXPECT_EQ(Word(out, 0), 3 * 257);
  EXPECT_EQ(Word(out, 1), 2 * 257);
  EXPECT_EQ(Word(out, 2), 1 * 257);

  // Other widths write nothing.
  TColorManager odd = Manager(schemeRGB, schemeBGR, 12, 8);
  EXPECT_EQ(Convert(odd, Bytes(6, 1), Bytes(3, 0xEE), 1), Bytes(3, 0xEE));
}

TEST(ColorManager, GammaAppliesToColourButNotToAlpha) {
  TColorManager m = Manager(schemeRGBA, schemeBGRA, 8, 8, 4, 4);
  m.SetGammaCorrection(0.5f, 1.0f);  // exponent 2: round((i / 255)^2 * 255)
  m.TargetFlags = {convApplyGamma};
  EXPECT_EQ(Convert(m, {16, 128, 200, 128}, Bytes(4), 1), (Bytes{157, 64, 1, 128}));
}

TEST(ColorManager, GammaTable) {
  TColorManager m;  // built at creation with main 1.0 and display 2.2
  for (int i : {0, 1, 16, 64, 128, 200, 255}) {
    const double expected = std::round(std::pow(i / 255.0, double(1.0f / 2.2f)) * 255);
    EXPECT_EQ(m.GammaTable()[i], expected) << i;
  }
  // Extreme gammas stay well defined: an infinite exponent keeps only white.
  m.SetGammaCorrection(1e-38f, 1e-38f);
  EXPECT_EQ((Bytes{m.GammaTable()[0], m.GammaTable()[254], m.GammaTable()[255]}), (Bytes{0, 0, 255}));
  m.SetGammaCorrection(-1, 0);  // not above 0: the defaults
  EXPECT_EQ(m.MainGamma(), 1.0f);
  EXPECT_EQ(m.DisplayGamma(), 2.2f);

  // Narrow samples: the table covers the target range only.
  TColorManager narrow = Manager(schemeGray, schemeGray, 2, 2, 1, 1);
  narrow.SetGammaCorrection(0.5f, 1.0f);
  EXPECT_EQ((Bytes{narrow.GammaTable(), narrow.GammaTable() + 4}), (Bytes{0, 0, 1, 3}));  // round(3 (i/3)^2)

  // A source below 8 bits with a 16-bit target stays inside the 256 entries.
  TColorManager wide = Manager(schemeIndexed, schemeIndexed, 1, 16, 1, 1);
  wide.SetGammaCorrection(1.0f, 1.0f);
  EXPECT_EQ(wide.GammaTable()[255], 255);
}

TEST(ColorManager, BuildPaletteLayouts) {
  TColorManager m = Manager(schemeIndexed, schemeIndexed, 8, 8, 1, 1);
  const TPaletteEntry a{1, 2, 3, 0}, b{4, 5, 6, 0};
  EXPECT_EQ(m.BuildPalette(Bytes{1, 2, 3, 4, 5, 6}.data(), paletteInterleaved8, 2, false), (TPalette{a, b}));
  EXPECT_EQ(m.BuildPalette(Bytes{3, 2, 1, 6, 5, 4}.data(), paletteInterleaved8, 2, true), (TPalette{a, b}));
  EXPECT_EQ(m.BuildPalette(Bytes{3, 2, 1, 0, 6, 5, 4, 0}.data(), paletteInterleaved8Quad, 2, true), (TPalette{a, b}));

  const Bytes red{1, 4}, green{2, 5}, blue{3, 6};
  const void* planes[3] = {red.data(), green.data(), blue.data()};
  EXPECT_EQ(m.BuildPalette(planes, palettePlanar8, 2, true), (TPalette{a, b}));  // blue-first ignored
  EXPECT_EQ(m.BuildPalette(planes, palettePlanar8Quad, 2, false), (TPalette{a, b}));
  EXPECT_TRUE(m.BuildPalette(planes[0], palettePlanar8, 2, false).empty());  // planes need three pointers

  // 16-bit planes, big-endian (the colour map of big-endian TIFF files).
  m.SourceFlags = {convByteSwap};
  const Bytes r16{0xFF, 0xFF, 0x80, 0x80}, g16{0xFF, 0x00, 0, 0}, b16{0, 0, 0x01, 0x00};
  const void* planes16[3] = {r16.data(), g16.data(), b16.data()};
  EXPECT_EQ(m.BuildPalette(planes16, palettePlanar16, 2, false), (TPalette{{255, 254, 0, 0}, {128, 0, 0, 0}}));
  // Interleaved 16-bit entries follow the blue-first order like the 8-bit ones.
  const Bytes i16{0x80, 0x80, 0, 0, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(m.BuildPalette(i16.data(), paletteInterleaved16Quad, 1, true), (TPalette{{255, 0, 128, 0}}));
  EXPECT_EQ(m.BuildPalette(i16.data(), paletteInterleaved16, 1, false), (TPalette{{128, 0, 255, 0}}));

  // At most 256 entries.
  const Bytes big(300 * 3, 7);
  EXPECT_EQ(m.BuildPalette(big.data(), paletteInterleaved8, 300, false).size(), 256u);

  // Gamma applies to the entries.
  m.SetGammaCorrection(0.5f, 1.0f);
  m.TargetFlags = {convApplyGamma};
  EXPECT_EQ(m.BuildPalette(Bytes{16, 128, 200}.data(), paletteInterleaved8, 1, false), (TPalette{{1, 64, 157, 0}}));
}

TEST(ColorManager, PaletteIsRespreadToTheTargetRange) {
  TColorManager m = Manager(schemeIndexed, schemeIndexed, 2, 4, 1, 1);
  const Bytes raw{0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30};
  const TPalette p = m.BuildPalette(raw.data(), paletteInterleaved8, 4, false);
  ASSERT_EQ(p.size(), 16u);
  // Entry i is old entry i * 3 / 15; the scaled indices 0, 5, 10, 15 of the
  // packed routine find the old entries 0..3.
  EXPECT_EQ(p[15], (TPaletteEntry{30, 30, 30, 0}));
  EXPECT_EQ(p[5], (TPaletteEntry{10, 10, 10, 0}));
  EXPECT_EQ(p[10], (TPaletteEntry{20, 20, 20, 0}));
  EXPECT_EQ(p[4], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(p[9], (TPaletteEntry{10, 10, 10, 0}));

  // Narrowing 16-bit indices to 8 bits addresses entries i * 257; those beyond
  // the given palette come out black.
  TColorManager n = Manager(schemeIndexed, schemeIndexed, 16, 8, 1, 1);
  const TPalette q = n.BuildPalette(Bytes(6, 200).data(), paletteInterleaved8, 2, false);
  ASSERT_EQ(q.size(), 256u);
  EXPECT_EQ(q[0], (TPaletteEntry{200, 200, 200, 0}));
  EXPECT_EQ(q[1], (TPaletteEntry{}));
}

TEST(ColorManager, GrayPalettes) {
  struct Case {
    uint8_t Bits, Count;
    bool MinWhite;
    size_t Size;
    uint8_t First, Second, Last;
  };
  const Case cases[] = {
      {1, 1, false, 2, 0, 255, 255}, {1, 1, true, 2, 255, 0, 0},    {4, 1, false, 16, 0, 17, 255},
      {4, 1, true, 16, 255, 238, 0}, {8, 1, false, 256, 0, 1, 255}, {8, 3, false, 256, 0, 1, 255},
      {2, 1, false, 4, 0, 85, 255},
  };
  for (const Case& c : cases) {
    TColorManager m;
    m.SetTargetSampleBits(c.Bits);
    m.SetTargetSampleCount(c.Count);
    const TPalette p = m.BuildGrayPalette(c.MinWhite);
    ASSERT_EQ(p.size(), c.Size);
    EXPECT_EQ(p[0], (TPaletteEntry{c.First, c.First, c.First, 0}));
    EXPECT_EQ(p[1], (TPaletteEntry{c.Second, c.Second, c.Second, 0}));
    EXPECT_EQ(p.back(), (TPaletteEntry{c.Last, c.Last, c.Last, 0}));
  }
}

TEST(ColorManager, YCbCrConfig) {
  TColorManager m;
  m.SetYCbCrConfig({0.2125f, 0.7154f}, 2, 1);
  EXPECT_EQ(m.YCbCrCoefficients()[0], 0.2125f);
  EXPECT_EQ(m.YCbCrCoefficients()[1], 0.7154f);
  EXPECT_EQ(m.YCbCrCoefficients()[2], 0.114f);  // not given: kept
  EXPECT_EQ(m.HorizontalSubsampling(), 2);
  EXPECT_EQ(m.VerticalSubsampling(), 1);

  EXPECT_EQ(ErrorOf([&] { m.SetYCbCrConfig({0.3f, 0.6f, 0.1f}, 3, 1); }), SBadSubsampling);
  EXPECT_EQ(ErrorOf([&] { m.SetYCbCrConfig({0.3f}, 4, 0); }), SBadSubsampling);
  EXPECT_EQ(ErrorOf([&] { m.SetYCbCrConfig({0.3f}, 2, 4); }), SVerticalSubsampling);
  // The coefficients were stored before the check; the subsampling was not.
  EXPECT_EQ(m.YCbCrCoefficients()[0], 0.3f);
  EXPECT_EQ(m.YCbCrCoefficients()[2], 0.1f);
  EXPECT_EQ(m.HorizontalSubsampling(), 2);
  EXPECT_EQ(m.VerticalSubsampling(), 1);
}

}  // namespace
}  // namespace vorlo
