// The portable map reader: maps written in code for each variant, number and
// comment rule, sample scaling and damaged data, and maps written by netpbm,
// ImageMagick and Pillow compared with netpbm's own decode.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/PPMGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using TLoaded = test::TLoaded<TPPMGraphic>;
using test::Load;
using test::RowsOf;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A sample of 0..maximum as 0..255, rounded to the nearest.
uint8_t Scaled(uint32_t v, uint32_t maximum) { return uint8_t(std::lround(double(v) * 255.0 / maximum)); }

const std::string kInvalid = "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
const std::string kReadError = "Stream read error in PPM file.";

TEST(PPMGraphic, CommentsAndLineEnds) {
  // Two comment lines in a row after the magic: a red and a blue pixel.
  TLoaded ppm;
  Load(ppm, Text("P3\n# one\n# two\n2 1\n255\n255 0 0 0 0 255\n"));
  EXPECT_EQ(ppm.Image.Depth(), depth24);
  EXPECT_EQ(RowsOf(ppm.Image), (Bytes{0, 0, 255, 255, 0, 0}));
  // Comments between numbers, lines ended by CR LF or CR.
  for (const char* text : {"P2\r\n#c\r\n2 # width\r\n1\r\n255\r\n7 #x\r\n8\r\n", "P2\r2\r1#c5\r255\r7\r8\r"}) {
    TLoaded pgm;
    Load(pgm, Text(text));
    EXPECT_EQ(pgm.Image.Depth(), depth8);
    EXPECT_EQ(RowsOf(pgm.Image), (Bytes{7, 8})) << text;
  }
  // A binary map's pixels start right after the one byte that ends the maximum,
  // even when that byte is a line feed after a carriage return's place.
  TLoaded binary;
  Load(binary, Join(Text("P5\n# c\n3 1\n255\n"), {'\n', 13, 10}));
  EXPECT_EQ(RowsOf(binary.Image), (Bytes{'\n', 13, 10}));
}

TEST(PPMGraphic, Bitmaps) {
  // Ten pixels a row: two bytes, the second with pixels 9 and 10 in bits 7 and 6.
  TLoaded text;
  Load(text, Text("P1\n10 2\n1 0 0 0 0 0 0 0 1 1\n0 1 0 1 0 1 0 1 0 1\n"));
  EXPECT_EQ(text.Image.Depth(), depth1);
  EXPECT_EQ(RowsOf(text.Image), (Bytes{0x80, 0xC0, 0x55, 0x40}));
  // 1 is black: entry 0 white, entry 1 black.
  ASSERT_EQ(text.Image.Palette().size(), 2u);
  EXPECT_EQ(text.Image.Palette()[0], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(text.Image.Palette()[1], (TPaletteEntry{0, 0, 0, 0}));
  // Digits written without separators are a pixel each, as netpbm writes them.
  TLoaded packed;
  Load(packed, Text("P1\n4 2\n0101\n1#c\n1 00"));
  EXPECT_EQ(RowsOf(packed.Image), (Bytes{0x50, 0xC0}));
  // Binary rows are copied.
  TLoaded binary;
  Load(binary, Join(Text("P4\n10 2\n"), {0xAB, 0xC0, 0x12, 0x40}));
  EXPECT_EQ(RowsOf(binary.Image), (Bytes{0xAB, 0xC0, 0x12, 0x40}));
  EXPECT_EQ(binary.Progress, (std::vector<int>{0, 50}));
}

// Every grey and pixel map sample is scaled by the map's maximum; above 255,
// binary samples take two bytes, most significant first.
TEST(PPMGraphic, SamplesScaledByTheMaximum) {
  struct TCase {
    const char* Name;
    Bytes File;
    Bytes Expected;
  };
  const TCase cases[] = {
      {"P5 maximum 255", Join(Text("P5\n3 1\n255\n"), {0, 128, 255}), {0, 128, 255}},
      {"P5 maximum 1023",
       Join(Text("P5\n3 1\n1023\n"), {0x03, 0xFF, 0x01, 0xFF, 0x00, 0x02}),
       {255, Scaled(511, 1023), Scaled(2, 1023)}},
      {"P5 maximum 3", Join(Text("P5\n4 1\n3\n"), {0, 1, 2, 3}), {0, 85, 170, 255}},
      {"P2 sample 300 of 255", Text("P2\n2 1\n255\n300 254\n"), {255, 254}},
      {"P2 sample 300 of 1000", Text("P2\n2 1\n1000\n300 1000\n"), {77, 255}},
      {"P6 maximum 15", Join(Text("P6\n1 1\n15\n"), {15, 1, 8}), {Scaled(8, 15), 17, 255}},
      {"P6 maximum 65535",
       Join(Text("P6\n1 1\n65535\n"), {0xFF, 0xFF, 0x12, 0x34, 0x00, 0x80}),
       {Scaled(0x80, 65535), Scaled(0x1234, 65535), 255}},
      {"P3 maximum 65535", Text("P3 1 1 65535 65535 4660 128"), {Scaled(128, 65535), Scaled(4660, 65535), 255}},
      {"P5 sample above the maximum", Join(Text("P5\n2 1\n100\n"), {200, 50}), {255, Scaled(50, 100)}},
  };
  for (const TCase& c : cases) {
    TLoaded l;
    Load(l, c.File);
    EXPECT_EQ(RowsOf(l.Image), c.Expected) << c.Name;
  }
  TLoaded grey;
  Load(grey, cases[1].File);
  EXPECT_EQ(grey.Image.Depth(), depth8);
  ASSERT_EQ(grey.Image.Palette().size(), 256u);
  EXPECT_EQ(grey.Image.Palette()[200], (TPaletteEntry{200, 200, 200, 0}));
  EXPECT_EQ(grey.Image.ImageProperties.SampleBits, 16);
}

TEST(PPMGraphic, HeaderOnTheMagicLine) {
  TLoaded l;
  Load(l, Join(Text("P6 2 1 255\n"), {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(l.Image.Width(), 2);
  EXPECT_EQ(l.Image.Height(), 1);
  EXPECT_EQ(RowsOf(l.Image), (Bytes{3, 2, 1, 6, 5, 4}));
}

// Numbers run to the end of the data; the last needs nothing after it.
TEST(PPMGraphic, DataEndingRightAfterTheLastNumber) {
  TLoaded pgm;
  Load(pgm, Text("P2\n2 1\n255\n7 8"));
  EXPECT_EQ(RowsOf(pgm.Image), (Bytes{7, 8}));
  TLoaded pbm;
  Load(pbm, Text("P1 2 1 10"));
  EXPECT_EQ(RowsOf(pbm.Image), (Bytes{0x80}));
}

// Text maps longer than the read buffer, numbers and comments falling across
// its refills.
TEST(PPMGraphic, TextAcrossBufferRefills) {
  const int width = 61, height = 37;
  std::string text = "P2\n# a grey map\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes expected;
  for (int y = 0; y < height; ++y) {
    text += "# row " + std::to_string(y) + "\n";
    for (int x = 0; x < width; ++x) {
      const int v = (x * 7 + y * 13) % 256;
      text += std::to_string(v) + (x % 9 == 8 ? "\n" : "  ");
      expected.push_back(uint8_t(v));
    }
  }
  ASSERT_GT(text.size(), 2u * 4096);
  TLoaded l;
  Load(l, Text(text));
  EXPECT_EQ(RowsOf(l.Image), expected);
}

TEST(PPMGraphic, Failures) {
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Message;
  };
  const TCase cases[] = {
      {"no P", Text("Q6\n1 1\n255\n\1\2\3"), kInvalid},
      {"no digit", Text("Px\n1 1\n255\n\1\2\3"), kInvalid},
      {"P7", Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\1"), kInvalid},
      {"P0", Text("P0\n1 1\n"), kInvalid},
      {"maximum 0", Text("P2\n1 1\n0\n0\n"), kInvalid},
      {"maximum 65536", Join(Text("P5\n1 1\n65536\n"), {0, 0}), kInvalid},
      {"empty", {}, kReadError},
      {"header cut", Text("P6\n12"), kReadError},
      {"binary cut", Join(Text("P5\n4 4\n255\n"), {1, 2, 3, 4, 5}), kReadError},
      {"text cut", Text("P3\n2 1\n255\n1 2 3 4 "), kReadError},
      {"bitmap cut", Join(Text("P4\n8 2\n"), {1}), kReadError},
  };
  for (const TCase& c : cases) {
    TLoaded l;
    EXPECT_EQ(MessageOf([&] { Load(l, c.File); }), c.Message) << c.Name;
  }
  // Absurd sizes are refused before pixel memory is taken.
  TLoaded huge;
  EXPECT_EQ(MessageOf([&] { Load(huge, Text("P6\n99999999 99999999\n255\n")); }), "Can't allocate the DIB handle");
}

TEST(PPMGraphic, ProbeAndImageInfo) {
  const std::pair<std::string, bool> cases[] = {
      {"P6\n1 1\n255\n\1\2\3", true},  {"P1\n1 1\n1\n\n\n\n", true},    {"P7\n1 1\n255\n\1\2\3", false},
      {"P0\n1 1\n255\n\1\2\3", false}, {"Q6\n1 1\n255\n\1\2\3", false}, {"P6\n1 1\n255", false},
  };
  for (const auto& [text, expected] : cases) {
    const Bytes file = Text(text);
    TBorrowedMemoryStream s(file.data(), file.size());
    EXPECT_EQ(TPPMGraphic::ProbeStream(s), expected) << text;
    EXPECT_EQ(s.Position(), 0);
  }
  TPPMGraphic ppm;
  const Bytes file = Text("P6\n7 5\n1023\n");
  TBorrowedMemoryStream s(file.data(), file.size());
  EXPECT_TRUE(ppm.ReadImageInfo(s, 0));
  const TImageProperties& p = ppm.ImageProperties;
  EXPECT_EQ(p.Width, 7u);
  EXPECT_EQ(p.Height, 5u);
  EXPECT_EQ(p.Scheme, schemeRGB);
  EXPECT_EQ(p.SampleCount, 3);
  EXPECT_EQ(p.SampleBits, 16);
  EXPECT_EQ(p.PixelBits, 48);
  EXPECT_EQ(p.Codec, codecNone);
  const Bytes pbm = Text("P4 9 3 ");
  TBorrowedMemoryStream b(pbm.data(), pbm.size());
  EXPECT_TRUE(ppm.ReadImageInfo(b, 0));
  EXPECT_EQ(ppm.ImageProperties.Scheme, schemeIndexed);
  EXPECT_EQ(ppm.ImageProperties.SampleBits, 1);
  EXPECT_EQ(ppm.ImageProperties.PixelBits, 1);
}

// Maps that netpbm, ImageMagick and Pillow write, against netpbm's decode of
// the same files (scaled to 8 bits by pamdepth, which rounds as the format
// defines).
TEST(PPMGraphic, AgreesWithNetpbm) {
  if (test::RunCommand("pamdepth -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no netpbm";
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  const bool pillow = test::RunCommand("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") == 0;
  test::TempDir dir;
  const std::string src = dir.File("src.ppm"), src16 = dir.File("src16.ppm");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 6 -size 43x19 plasma:fractal -depth 8 ppm:" + src), 0);
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 6 -size 43x19 plasma:fractal -depth 16 ppm:" + src16), 0);
  const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); ";
  struct TCase {
    const char* Name;
    std::string Command;  // writes the file %o
    bool NeedsPillow;
  };
  const TCase cases[] = {
      {"p6", "cp " + src + " %o", false},
      {"p3", "pnmtoplainpnm " + src + " > %o", false},
      {"p5", "ppmtopgm " + src + " > %o", false},
      {"p2", "ppmtopgm " + src + " | pnmtoplainpnm > %o", false},
      {"p4", "ppmtopgm " + src + " | pamditherbw | pamtopnm > %o", false},
      {"p1", "ppmtopgm " + src + " | pamditherbw | pamtopnm | pnmtoplainpnm > %o", false},
      {"p6-15", "pamdepth 15 " + src + " > %o", false},
      {"p6-1000", "pamdepth 1000 " + src16 + " > %o", false},
      {"p6-65535", "cp " + src16 + " %o", false},
      {"p3-4095", "pamdepth 4095 " + src16 + " | pnmtoplainpnm > %o", false},
      {"p5-65535", "/usr/bin/convert " + src16 + " -colorspace Gray -depth 16 pgm:%o", false},
      {"p2-100", "ppmtopgm " + src + " | pamdepth 100 | pnmtoplainpnm > %o", false},
      {"pil-p6", pil + "im.save(sys.argv[2], 'PPM')\" " + src + " %o", true},
      {"pil-p5", pil + "im.convert('L').save(sys.argv[2], 'PPM')\" " + src + " %o", true},
      {"pil-p4", pil + "im.convert('1').save(sys.argv[2], 'PPM')\" " + src + " %o", true},
  };
  for (const TCase& c : cases) {
    if (c.NeedsPillow && !pillow) continue;
    const std::string map = dir.File(std::string(c.Name) + ".pnm"), out = dir.File(std::string(c.Name) + ".out");
    std::string command = c.Command;
    command.replace(command.find("%o"), 2, map);
    ASSERT_EQ(test::RunCommand("(" + command + ") 2> /dev/null"), 0) << c.Name;
    ASSERT_EQ(test::RunCommand("(pamdepth 255 " + map + " | ppmtoppm > " + out + ") 2> /dev/null"), 0) << c.Name;
    const Bytes expected = test::ReadFile(out);
    TLoaded l;
    Load(l, test::ReadFile(map));
    ASSERT_EQ(l.Image.Width(), 43) << c.Name;
    ASSERT_EQ(l.Image.Height(), 19) << c.Name;
    std::vector<TColor32> pixels(43 * 19);
    l.Image.CopyTo32(pixels.data(), 43);
    ASSERT_GE(expected.size(), pixels.size() * 3) << c.Name;
    const size_t start = expected.size() - pixels.size() * 3;  // after the netpbm header
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
      worst = std::max({worst, std::abs(int(RedOf(pixels[i])) - expected[start + 3 * i]),
                        std::abs(int(GreenOf(pixels[i])) - expected[start + 3 * i + 1]),
                        std::abs(int(BlueOf(pixels[i])) - expected[start + 3 * i + 2])});
    EXPECT_EQ(worst, 0) << c.Name;
  }
}

}  // namespace
}  // namespace vorlo
