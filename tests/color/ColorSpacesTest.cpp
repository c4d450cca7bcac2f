// CMYK, CIE L*a*b*, YCbCr and Photo YCC rows through the colour manager.
#include <gtest/gtest.h>

#include "color/ColorManager.h"
#include "color/ColorTestSupport.h"

namespace vorlo {
namespace {

using namespace test;

struct Case {
  Bytes Source;    // one interleaved pixel
  Bytes Expected;  // red, green, blue
  TConversionFlags Flags = {};
};

// Converts each case's pixel into RGB and checks it; also into BGR.
void Check(ColorScheme scheme, uint8_t bits, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    TColorManager rgb = Manager(scheme, schemeRGB, bits, 8);
    rgb.SourceFlags = c.Flags;
    EXPECT_EQ(Convert(rgb, c.Source, Bytes(3), 1), c.Expected) << int(c.Source[0]) << "," << int(c.Source[1]);
    TColorManager bgr = Manager(scheme, schemeBGR, bits, 8);
    bgr.SourceFlags = c.Flags;
    EXPECT_EQ(Convert(bgr, c.Source, Bytes(3), 1), (Bytes{c.Expected[2], c.Expected[1], c.Expected[0]}));
  }
}

TEST(ColorSpaces, Cmyk8) {
  Check(schemeCMYK, 8,
        {
            {{0, 0, 0, 0}, {255, 255, 255}},     // no ink: white
            {{255, 255, 255, 0}, {0, 0, 0}},     // full C, M, Y: black
            {{10, 200, 30, 255}, {0, 0, 0}},     // full K: black whatever C, M, Y
            {{255, 0, 0, 0}, {0, 255, 255}},     // cyan
            {{128, 0, 0, 128}, {63, 127, 127}},  // 255 - (128 - 128*128/255 + 128), 255 - 128
        });
}

TEST(ColorSpaces, Cmyk16HonoursByteSwap) {
  // C = 0x8000: 255 - 32768 * 255 / 65535 = 128. Read little-endian the same
  // bytes are 0x0080 and give 255.
  const Bytes px{0x80, 0x00, 0, 0, 0, 0, 0, 0};
  Check(schemeCMYK, 16, {{px, {128, 255, 255}, {convByteSwap}}, {px, {255, 255, 255}}});
  Check(schemeCMYK, 16, {{{0xFF, 0xFF, 0, 0, 0, 0, 0x00, 0x00}, {0, 255, 255}}});
  // K at full strength (stored big-endian) gives black.
  Check(schemeCMYK, 16, {{{0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {0, 0, 0}, {convByteSwap}}});
}

TEST(ColorSpaces, CmykPlanesAndAlphaTarget) {
  TColorManager m = Manager(schemeCMYK, schemeBGRA, 8, 8);
  const Bytes c{0, 255}, mg{0, 0}, y{0, 0}, k{0, 0};
  const void* planes[4] = {c.data(), mg.data(), y.data(), k.data()};
  Bytes out(8, 0xEE);
  m.ConvertScanline(planes, out.data(), 2);
  EXPECT_EQ(out, (Bytes{255, 255, 255, 0xEE, 255, 255, 0, 0xEE}));
}

TEST(ColorSpaces, Lab) {
  // Expected values worked out apart from the code: L*a*b* to XYZ relative to
  // the D65 white (0.95047, 1, 1.08883), the sRGB matrix, the sRGB transfer
  // curve, times 255, rounded.
  Check(schemeCIELab, 8,
        {
            {{100, 0, 0}, {255, 255, 255}},  // the white itself
            {{0, 0, 0}, {0, 0, 0}},
            {{50, 0, 0}, {119, 119, 119}},  // Y = (66/116)^3 = 0.18419, 0.46636 after the curve
            {{50, 50, 0}, {194, 79, 121}},
            {{5, 0, 0}, {17, 17, 17}},       // below L 8 Y is linear: 5 / 903.3
            {{60, 216, 30}, {82, 161, 90}},  // a = -40 as a signed byte
            {{255, 128, 128}, {255, 255, 255}, {convLabByteRange, convLabChromaOffset}},
            {{128, 178, 128}, {194, 79, 121}, {convLabByteRange, convLabChromaOffset}},  // L 50.2, a 50
        });
}

TEST(ColorSpaces, Lab16) {
  // 16-bit samples mean the 8-bit numbers with 8 more bits: L spans 0..65535
  // in the byte-range form, a and b carry 8 fraction bits; big-endian here.
  Check(schemeCIELab, 16,
        {
            {{0xFF, 0xFF, 0x80, 0x00, 0x80, 0x00},
             {255, 255, 255},
             {convByteSwap, convLabByteRange, convLabChromaOffset}},
            {{0x32, 0x00, 0x32, 0x00, 0x00, 0x00}, {194, 79, 121}, {convByteSwap}},  // L 50, a 50, b 0
            {{0x32, 0x00, 0xD8, 0x00, 0x00, 0x00}, {0, 136, 118}, {convByteSwap}},   // L 50, a -40: red clamps
        });
}

TEST(ColorSpaces, YCbCrAndPhotoYcc) {
  Check(schemeYCbCr, 8,
        {
            {{128, 128, 128}, {128, 128, 128}},
            {{90, 128, 128}, {90, 90, 90}},
            // Cr 200: red + round(1.402 * 72) = 101; green + 23 - 51; blue 100 - 120 clamps.
            {{100, 60, 200}, {201, 72, 0}},
        });
  // Photo YCC: red = Y + 1.3409 (C2 - 137), green = Y - 0.3168 (C1 - 156) -
  // 0.6825 (C2 - 137), blue = Y + 1.6327 (C1 - 156), each rounded once.
  Check(schemePhotoYCC, 8,
        {
            {{90, 156, 137}, {90, 90, 90}},
            {{200, 156, 137}, {200, 200, 200}},
            {{100, 200, 80}, {24, 125, 172}},    // 23.5687, 124.9633, 171.8388
            {{50, 10, 250}, {202, 19, 0}},       // 201.5217, 19.1303, blue clamps
            {{240, 250, 250}, {255, 133, 255}},  // red and blue clamp
            {{100, 158, 138}, {101, 99, 103}},   // green 98.6839: its two terms rounded together
        });
  // 16-bit samples are scaled to 8 bits (big-endian here).
  Check(schemeYCbCr, 16, {{{0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, {128, 128, 128}, {convByteSwap}}});
}

TEST(ColorSpaces, ChromaTablesRoundHalfToEven) {
  // kr = 0.25, kg = 0.5, kb = 0.25: f1 = f3 = 1.5, f2 = f4 = 0.75, all exact.
  TColorManager m = Manager(schemeYCbCr, schemeRGB, 8, 8);
  m.SetYCbCrConfig({0.25f, 0.5f, 0.25f}, 1, 1);
  Bytes px{100, 128, 128};
  Convert(m, px, Bytes(3), 1);             // the tables are built when the conversion is chosen
  EXPECT_EQ(m.CrToRedTable()[129], 2);     // 1.5
  EXPECT_EQ(m.CrToRedTable()[131], 4);     // 4.5
  EXPECT_EQ(m.CrToRedTable()[125], -4);    // -4.5
  EXPECT_EQ(m.CbToBlueTable()[127], -2);   // -1.5
  EXPECT_EQ(m.CrToGreenTable()[130], -2);  // -round(1.5)
  EXPECT_EQ(m.CbToGreenTable()[126], 2);   // -round(-1.5)
  EXPECT_EQ(m.CbToGreenTable()[128], 0);

  // Photo YCC's own tables centre its chroma at 156 (C1, blue) and 137 (C2, red).
  TColorManager p = Manager(schemePhotoYCC, schemeRGB, 8, 8);
  Convert(p, px, Bytes(3), 1);
  EXPECT_EQ(p.CbToBlueTable()[156], 0);
  EXPECT_EQ(p.CrToRedTable()[137], 0);
  EXPECT_NE(p.CrToRedTable()[128], 0);
}

TEST(ColorSpaces, AlphaTargetsAndMasks) {
  for (ColorScheme scheme : {schemeCMYK, schemeCIELab, schemeYCbCr, schemePhotoYCC}) {
    TColorManager m = Manager(scheme, schemeBGRA, 8, 8);
    const Bytes row(2 * 4, 0);
    Bytes out(8, 0xEE);
    m.ConvertScanline(row.data(), out.data(), 2, 0x80);  // only the first pixel
    EXPECT_EQ(out[3], 0xEE) << scheme;
    EXPECT_EQ(Bytes(out.begin() + 4, out.end()), Bytes(4, 0xEE)) << scheme;
    EXPECT_NE(Bytes(out.begin(), out.begin() + 3), Bytes(3, 0xEE)) << scheme;
  }
  // Widths other than 8 or 16 bits write nothing.
  TColorManager odd = Manager(schemeCMYK, schemeBGR, 4, 8);
  EXPECT_EQ(Convert(odd, Bytes(4), Bytes(3, 0xEE), 1), Bytes(3, 0xEE));
}

}  // namespace
}  // namespace vorlo
