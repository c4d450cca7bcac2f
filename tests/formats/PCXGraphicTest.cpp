// The PCX reader: files built in code for each plane layout, palette rule and
// damaged pixel area, and files written by ImageMagick and netpbm compared
// with Pillow's or ImageMagick's decode of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "color/ColorManager.h"
#include "core/Exceptions.h"
#include "core/Palettes.h"
#include "core/Stream.h"
#include "formats/PCXGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Put16;
using test::Put8;

struct TPcx {
  uint8_t Manufacturer = 10;
  uint8_t Version = 5;
  uint8_t Encoding = 0;
  uint8_t Bits = 8;
  uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  Bytes HeaderPalette = {};
  uint8_t Planes = 1;
  uint16_t BytesPerLine = 0;
  uint16_t PaletteInfo = 1;
  Bytes Data = {};
};

Bytes Build(const TPcx& t) {
  Bytes b;
  for (uint32_t v : {t.Manufacturer, t.Version, t.Encoding, t.Bits}) Put8(b, v);
  for (uint32_t v : {t.XMin, t.YMin, t.XMax, t.YMax}) Put16(b, v);
  Put16(b, 72);
  Put16(b, 96);
  Bytes palette = t.HeaderPalette;
  palette.resize(48);
  b.insert(b.end(), palette.begin(), palette.end());
  Put8(b, 0);
  Put8(b, t.Planes);
  Put16(b, t.BytesPerLine);
  Put16(b, t.PaletteInfo);
  b.resize(128);
  b.insert(b.end(), t.Data.begin(), t.Data.end());
  return b;
}

using TLoaded = test::TLoaded<TPCXGraphic>;
using test::Load;
using test::RowsOf;

// The rows' pixel bytes (without the padding to 4 bytes).
std::vector<TColor32> PixelsOf(const TBitmap& b) {
  std::vector<TColor32> pixels(size_t(b.Width()) * size_t(b.Height()));
  b.CopyTo32(pixels.data(), b.Width());
  return pixels;
}

// 256-colour pixel data followed by the palette trailer (marker 12, then 256
// grey entries).
Bytes WithTrailer(Bytes data) {
  data.push_back(12);
  for (int i = 0; i < 768; ++i) data.push_back(uint8_t(i / 3));
  return data;
}

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TPalette Grey(int levels) {
  TPalette p;
  for (int k = 0; k < levels; ++k) {
    const uint8_t v = uint8_t(k * (255 / (levels - 1)));
    p.push_back({v, v, v, 0});
  }
  return p;
}

// One-bit planes (two, three or four): a pixel takes bit 7 of plane k's byte
// as bit k of its index; two pixels per bitmap byte, the first in the high
// nibble.
TEST(PCXGraphic, BitPlanesMergeIntoNibbles) {
  // The first bytes of planes 0 to 3 are 0x80, 0, 0, 0x80: the first pixel is 9.
  TLoaded first;
  Load(first, Build({.Bits = 1, .XMax = 7, .Planes = 4, .BytesPerLine = 1, .Data = {0x80, 0x00, 0x00, 0x80}}));
  EXPECT_EQ(first.Image.Depth(), depth4);
  EXPECT_EQ(RowsOf(first.Image), (Bytes{0x90, 0, 0, 0}));
  // Eleven pixels of two rows, each plane two bytes long: every pixel against
  // its bits taken one by one.
  const Bytes planes = {0xA5, 0x40, 0x3C, 0xE0, 0xFF, 0x20, 0x0F, 0xC0,   // row 0: planes 0-3
                        0x12, 0x80, 0x34, 0x00, 0x56, 0x60, 0x78, 0xA0};  // row 1
  for (uint8_t count : {2, 3, 4}) {
    Bytes data;
    for (int y = 0; y < 2; ++y) data.insert(data.end(), planes.begin() + y * 8, planes.begin() + y * 8 + count * 2);
    TLoaded l;
    Load(l, Build({.Bits = 1, .XMax = 10, .YMax = 1, .Planes = count, .BytesPerLine = 2, .Data = data}));
    ASSERT_EQ(l.Image.Width(), 11);
    EXPECT_EQ(l.Image.Depth(), depth4);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 11; ++x) {
        int expected = 0;
        for (int p = 0; p < count; ++p) expected |= ((planes[size_t(y * 8 + p * 2 + x / 8)] >> (7 - x % 8)) & 1) << p;
        const uint8_t byte = l.Image.Row(y)[x / 2];
        EXPECT_EQ(x % 2 ? byte & 15 : byte >> 4, expected) << int(count) << " planes, " << x << "," << y;
      }
  }
}

TEST(PCXGraphic, Palettes) {
  Bytes header;  // 16 entries (3k, 3k + 1, 3k + 2)
  for (int i = 0; i < 48; ++i) header.push_back(uint8_t(i));
  Bytes trailer = {12};
  for (int i = 0; i < 768; ++i) trailer.push_back(uint8_t(255 - i % 256));
  const Bytes pixels8 = {0, 1, 2, 3, 4, 5};
  Bytes withTrailer = pixels8;
  withTrailer.insert(withTrailer.end(), trailer.begin(), trailer.end());
  Bytes noMarker = withTrailer;
  noMarker[pixels8.size()] = 11;

  TPalette fromTrailer;
  for (int i = 0; i < 256; ++i)
    fromTrailer.push_back({trailer[size_t(1 + 3 * i)], trailer[size_t(2 + 3 * i)], trailer[size_t(3 + 3 * i)], 0});
  TPalette fromHeader;
  for (int i = 0; i < 16; ++i) fromHeader.push_back({uint8_t(3 * i), uint8_t(3 * i + 1), uint8_t(3 * i + 2), 0});
  const TPalette standard = {{0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
                             {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0}, {128, 128, 128, 0},
                             {192, 192, 192, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},   {255, 255, 0, 0},
                             {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};
  struct TCase {
    const char* Name;
    TPcx File;
    TPalette Expected;
  };
  const TCase cases[] = {
      // 256 colours: the palette is the last 768 bytes, red first; the pixel
      // area ends before the marker.
      {"trailer", {.XMax = 2, .YMax = 1, .HeaderPalette = header, .BytesPerLine = 3, .Data = withTrailer}, fromTrailer},
      // No marker 769 bytes before the end: no trailer, grey levels.
      {"no marker", {.XMax = 2, .YMax = 1, .BytesPerLine = 3, .Data = noMarker}, Grey(256)},
      {"no marker, grey", {.XMax = 2, .YMax = 1, .BytesPerLine = 3, .PaletteInfo = 2, .Data = noMarker}, Grey(256)},
      // Black and white whatever the version says.
      {"mono", {.Bits = 1, .XMax = 7, .HeaderPalette = header, .BytesPerLine = 1, .Data = {0x55}}, Grey(2)},
      {"mono v3", {.Version = 3, .Bits = 1, .XMax = 7, .BytesPerLine = 1, .Data = {0x55}}, Grey(2)},
      // 16 colours: the header's palette, the standard colours in version 3,
      // or grey.
      {"16", {.Bits = 4, .XMax = 1, .HeaderPalette = header, .BytesPerLine = 2, .Data = {0x12, 0}}, fromHeader},
      {"16 v3",
       {.Version = 3, .Bits = 4, .XMax = 1, .HeaderPalette = header, .BytesPerLine = 2, .Data = {0x12, 0}},
       standard},
      {"16 planes, grey",
       {.Bits = 1, .XMax = 7, .Planes = 4, .BytesPerLine = 1, .PaletteInfo = 2, .Data = {1, 2, 3, 4}},
       Grey(16)},
      {"16 planes",
       {.Bits = 1, .XMax = 7, .HeaderPalette = header, .Planes = 4, .BytesPerLine = 1, .Data = {1, 2, 3, 4}},
       fromHeader},
      {"8 in 3 planes",
       {.Bits = 1, .XMax = 7, .HeaderPalette = header, .Planes = 3, .BytesPerLine = 1, .Data = {1, 2, 3}},
       fromHeader},
      {"4 in 2 planes",
       {.Bits = 1, .XMax = 7, .HeaderPalette = header, .Planes = 2, .BytesPerLine = 1, .Data = {1, 2}},
       fromHeader},
      // 16 colours whose header palette is all black: the standard colours.
      {"16, empty header", {.Bits = 4, .XMax = 1, .BytesPerLine = 2, .Data = {0x12, 0}}, standard},
      {"16 planes, empty header",
       {.Bits = 1, .XMax = 7, .Planes = 4, .BytesPerLine = 1, .Data = {1, 2, 3, 4}},
       standard},
  };
  for (const TCase& c : cases) {
    TLoaded l;
    Load(l, Build(c.File));
    EXPECT_EQ(l.Image.Palette(), c.Expected) << c.Name;
  }
  TLoaded l;
  Load(l, Build(cases[0].File));
  EXPECT_EQ(RowsOf(l.Image), pixels8);
}

// The pixel area of an 8-bit file runs to the end of the file unless the
// palette trailer's marker stands 769 bytes before the end: rows in those
// last bytes are pixels, not a palette.
TEST(PCXGraphic, PixelsWhereNoTrailerIs) {
  Bytes pixels(30 * 30);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 % 251);
  ASSERT_NE(pixels[pixels.size() - 769], 12);
  TLoaded l;
  Load(l, Build({.XMax = 29, .YMax = 29, .BytesPerLine = 30, .PaletteInfo = 2, .Data = pixels}));
  EXPECT_EQ(RowsOf(l.Image), pixels);
  EXPECT_EQ(l.Image.Palette(), Grey(256));
  // The same pixels with a trailer: the area ends before it.
  TLoaded t;
  Load(t, Build({.XMax = 29, .YMax = 29, .BytesPerLine = 30, .Data = WithTrailer(pixels)}));
  EXPECT_EQ(RowsOf(t.Image), pixels);
  EXPECT_EQ(t.Image.Palette(), Grey(256));
}

// Four colours (one plane of 2 bits) show the first four header entries.
TEST(PCXGraphic, FourColoursShowTheFirstHeaderEntries) {
  const Bytes header = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 1, 1, 1};
  TLoaded l;
  Load(l, Build({.Bits = 2, .XMax = 3, .HeaderPalette = header, .BytesPerLine = 2, .Data = {0x1B, 0}}));  // 0 1 2 3
  EXPECT_EQ(l.Image.Depth(), depth4);
  const std::vector<TColor32> pixels = PixelsOf(l.Image);
  ASSERT_EQ(pixels.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(pixels[size_t(i)], Color32(header[size_t(3 * i)], header[size_t(3 * i + 1)], header[size_t(3 * i + 2)]))
        << i;
}

TEST(PCXGraphic, ColourPlanes) {
  // Three 8-bit planes of two pixels in lines of 3 bytes (one of padding).
  TLoaded rgb;
  Load(rgb, Build({.XMax = 1, .Planes = 3, .BytesPerLine = 3, .Data = {10, 11, 0, 20, 21, 0, 30, 31, 0}}));
  EXPECT_EQ(rgb.Image.Depth(), depth24);
  EXPECT_EQ(RowsOf(rgb.Image), (Bytes{30, 20, 10, 31, 21, 11}));
  // Four 8-bit planes: red, green, blue and alpha.
  TLoaded rgba;
  Load(rgba, Build({.XMax = 1, .Planes = 4, .BytesPerLine = 2, .Data = {10, 11, 20, 21, 30, 31, 128, 255}}));
  EXPECT_EQ(rgba.Image.Depth(), depth32);
  EXPECT_EQ(RowsOf(rgba.Image), (Bytes{30, 20, 10, 128, 31, 21, 11, 255}));
}

TEST(PCXGraphic, RunsCrossRowsAndPlanes) {
  // Width 3 in lines of 4 bytes: the first run fills row 0 and the first byte
  // of row 1.
  TLoaded l;
  Load(l, Build({.Encoding = 1, .XMax = 2, .YMax = 1, .BytesPerLine = 4, .Data = WithTrailer({0xC5, 7, 0xC3, 9})}));
  EXPECT_EQ(l.Image.ImageProperties.Codec, codecRLE);
  EXPECT_EQ(RowsOf(l.Image), (Bytes{7, 7, 7, 7, 9, 9}));
  // A run across the red and green planes of a row.
  TLoaded planes;
  Load(planes, Build({.Encoding = 1, .XMax = 1, .Planes = 3, .BytesPerLine = 2, .Data = {0xC3, 50, 60, 0xC2, 70}}));
  EXPECT_EQ(RowsOf(planes.Image), (Bytes{70, 50, 50, 70, 60, 50}));
}

TEST(PCXGraphic, SizeProgressAndProperties) {
  // X minimum 10 and maximum 19 give a width of 10.
  TLoaded l;
  Load(l, Build({.XMin = 10, .YMin = 5, .XMax = 19, .YMax = 8, .BytesPerLine = 10, .Data = Bytes(40, 3)}));
  EXPECT_EQ(l.Image.Width(), 10);
  EXPECT_EQ(l.Image.Height(), 4);
  EXPECT_EQ(l.Progress, (std::vector<int>{0, 25, 50, 75}));
  const TImageProperties& p = l.Image.ImageProperties;
  EXPECT_EQ(p.Scheme, schemeIndexed);
  EXPECT_EQ(p.SampleCount, 1);
  EXPECT_EQ(p.SampleBits, 8);
  EXPECT_EQ(p.PixelBits, 8);
  EXPECT_EQ(p.Codec, codecNone);
  EXPECT_EQ(p.ResolutionX, 72.0f);
  EXPECT_EQ(p.ResolutionY, 96.0f);
  // Screen captures (manufacturer 205) load like any PCX file.
  TLoaded scr;
  Load(scr, Build({.Manufacturer = 205, .XMax = 1, .BytesPerLine = 2, .Data = WithTrailer({4, 5})}));
  EXPECT_EQ(RowsOf(scr.Image), (Bytes{4, 5}));
}

TEST(PCXGraphic, Failures) {
  // Not a PCX file: refused, never an empty image.
  for (uint8_t manufacturer : {0, 11, 12}) {
    TLoaded l;
    EXPECT_EQ(MessageOf([&] { Load(l, Build({.Manufacturer = manufacturer, .XMax = 1, .BytesPerLine = 2})); }),
              "Cannot load image. Invalid or unexpected PCX or SCR image format.");
    EXPECT_THROW(Load(l, Build({.Manufacturer = manufacturer})), EInvalidGraphic);
  }
  // Layouts without a bitmap of theirs: those for which a depth exists but
  // whose rows would be written in another layout, and more than four 1-bit
  // planes (which the colour manager refuses first). Two and three 1-bit planes
  // hold 4 and 8 colours: BitPlanesMergeIntoNibbles.
  struct TLayout {
    uint8_t Planes, Bits;
    const char* Message;
  };
  const char* invalid = "Invalid color format in PCX file.";
  for (const TLayout& layout : {TLayout{5, 1, SBadSampleCount}, TLayout{1, 16, invalid}, TLayout{6, 1, SBadSampleCount},
                                TLayout{3, 4, invalid}, TLayout{2, 8, invalid}}) {
    TLoaded l;
    EXPECT_EQ(MessageOf([&] {
                Load(l, Build({.Bits = layout.Bits,
                               .XMax = 3,
                               .Planes = layout.Planes,
                               .BytesPerLine = 8,
                               .Data = Bytes(64, 0xFF)}));
              }),
              layout.Message)
        << int(layout.Planes) << "x" << int(layout.Bits);
    EXPECT_TRUE(l.Image.Empty());
  }
  // Sample sizes the colour manager refuses.
  TLoaded zero;
  EXPECT_EQ(MessageOf([&] { Load(zero, Build({.Bits = 0, .XMax = 3, .BytesPerLine = 4})); }), SBadBitsPerSample);
  // A header cut short.
  TLoaded cut;
  Bytes header = Build({.XMax = 3, .BytesPerLine = 4});
  header.resize(100);
  EXPECT_THROW(Load(cut, header), EReadError);
}

// Pixel areas shorter than the image: the rows the file holds are shown, the
// others stay as the bitmap was initialised.
TEST(PCXGraphic, ShortPixelAreas) {
  TLoaded stored;
  Load(stored, Build({.Bits = 4, .XMax = 3, .YMax = 2, .BytesPerLine = 2, .Data = {0x12, 0x34, 0x56}}));
  EXPECT_EQ(RowsOf(stored.Image), (Bytes{0x12, 0x34, 0x56, 0, 0, 0}));
  TLoaded packed;
  Load(packed, Build({.Encoding = 1, .XMax = 1, .YMax = 2, .Planes = 3, .BytesPerLine = 2, .Data = {0xC4, 9}}));
  EXPECT_EQ(RowsOf(packed.Image), (Bytes{0, 9, 9, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Plane lines shorter than the image is wide: nothing is read outside the
  // pixel area (the rows show what the lines hold, then zeros).
  TLoaded narrow;
  Load(narrow, Build({.Bits = 1, .XMax = 63, .YMax = 1, .Planes = 4, .BytesPerLine = 1, .Data = Bytes(8, 0xFF)}));
  EXPECT_EQ(narrow.Image.Width(), 64);
  EXPECT_EQ(narrow.Image.Row(1)[0], 0xFF);
  TLoaded rgbNarrow;
  Load(rgbNarrow, Build({.XMax = 9, .Planes = 3, .BytesPerLine = 1, .Data = {1, 2, 3}}));
  EXPECT_EQ(Bytes(rgbNarrow.Image.Row(0), rgbNarrow.Image.Row(0) + 6), (Bytes{3, 2, 1, 0, 3, 2}));
  // A 256-colour file shorter than a trailer has none: its bytes are pixels,
  // shown as grey levels.
  TLoaded tiny;
  Load(tiny, Build({.XMax = 1, .BytesPerLine = 2, .Data = {12, 1, 2}}));
  EXPECT_EQ(RowsOf(tiny.Image), (Bytes{12, 1}));
  EXPECT_EQ(tiny.Image.Palette(), Grey(256));
}

TEST(PCXGraphic, ProbeAndImageInfo) {
  const Bytes good = Build({.XMax = 1, .BytesPerLine = 2, .Data = {1, 2}});
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const std::pair<Bytes, bool> cases[] = {
      {good, true},
      {with(0, 12), true},
      {with(0, 205), false},
      {with(1, 4), false},
      {with(1, 3), true},
      {with(2, 2), false},
      // The layout and the window must make sense: a file of another kind
      // can start with the first three bytes.
      {with(3, 3), false},
      {with(3, 8), true},
      {with(65, 0), false},
      {with(65, 5), false},
      {with(65, 4), true},
      {with(8, 0), true},   // XMax 0 = XMin: one pixel wide
      {with(4, 2), false},  // XMin 2 beyond XMax 1
      {Bytes(good.begin(), good.begin() + 128), false},
  };
  for (const auto& [file, expected] : cases) {
    TBorrowedMemoryStream s(file.data(), file.size());
    EXPECT_EQ(TPCXGraphic::ProbeStream(s), expected);
    EXPECT_EQ(s.Position(), 0);
  }
  TPCXGraphic pcx;
  const Bytes planes = Build({.Encoding = 1, .XMin = 3, .XMax = 7, .YMax = 2, .Planes = 3, .BytesPerLine = 6});
  TBorrowedMemoryStream s(planes.data(), planes.size());
  EXPECT_TRUE(pcx.ReadImageInfo(s, 0));
  const TImageProperties& p = pcx.ImageProperties;
  EXPECT_EQ(p.Width, 5u);
  EXPECT_EQ(p.Height, 3u);
  EXPECT_EQ(p.Scheme, schemeRGB);
  EXPECT_EQ(p.SampleCount, 3);
  EXPECT_EQ(p.PixelBits, 24);
  EXPECT_EQ(p.Codec, codecRLE);
  EXPECT_EQ(p.Gamma, 1.0f);
  const Bytes other = with(0, 11);
  TBorrowedMemoryStream o(other.data(), other.size());
  EXPECT_FALSE(pcx.ReadImageInfo(o, 0));
  EXPECT_EQ(pcx.ImageProperties.Width, 0u);
}

// Files written by ImageMagick and netpbm, against Pillow's decode, or
// ImageMagick's or netpbm's where Pillow reads no such layout.
TEST(PCXGraphic, AgreesWithOtherDecoders) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  if (test::RunCommand("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no Pillow";
  const bool netpbm = test::RunCommand("ppmtopcx -version > /dev/null 2>&1") == 0;
  test::TempDir dir;
  const std::string src = dir.File("src.png"), ppm = dir.File("src.ppm");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 3 -size 45x21 plasma:fractal -depth 8 " + src), 0);
  ASSERT_EQ(test::RunCommand("/usr/bin/convert " + src + " " + ppm), 0);
  // An 8-bit grey file without the palette trailer (palette info 2), written
  // here: every byte below 192 stands for itself, the others are runs of one.
  TPcx grey{.Encoding = 1, .XMax = 44, .YMax = 20, .BytesPerLine = 46, .PaletteInfo = 2};
  for (int i = 0; i < 46 * 21; ++i) {
    const uint8_t v = uint8_t(i * 5 % 256 == 12 ? 13 : i * 5 % 256);  // no trailer marker anywhere
    if (v >= 192) grey.Data.push_back(0xC1);
    grey.Data.push_back(v);
  }
  test::WriteFile(dir.File("grey.src"), Build(grey));
  enum TOracle { orPillow, orImageMagick, orNetpbm };
  struct TCase {
    const char* Name;
    std::string Command;  // writes the file %o
    TOracle Oracle;
    bool NeedsNetpbm;
  };
  const TCase cases[] = {
      {"rgb", "/usr/bin/convert " + src + " %o", orPillow, false},
      {"pal8", "/usr/bin/convert " + src + " -colors 77 -type Palette %o", orPillow, false},
      {"pal2", "/usr/bin/convert " + src + " -colors 2 -type Palette %o", orPillow, false},
      {"rgba", "/usr/bin/convert " + src + " -alpha set -channel A -fx 'i/w' +channel %o", orImageMagick, false},
      {"grey without trailer", "cp " + dir.File("grey.src") + " %o", orPillow, false},
      {"mono", "ppmtopgm " + ppm + " | pamditherbw | pamtopnm | ppmtopcx > %o", orPillow, true},
      {"planes4", "pnmquant 16 " + ppm + " | ppmtopcx -planes 4 > %o", orPillow, true},
      {"planes3", "pnmquant 8 " + ppm + " | ppmtopcx -planes 3 > %o", orNetpbm, true},
      {"planes2", "pnmquant 4 " + ppm + " | ppmtopcx -planes 2 > %o", orPillow, true},
      {"planes2 netpbm", "pnmquant 4 " + ppm + " | ppmtopcx -planes 2 > %o", orNetpbm, true},
      {"packed4", "pnmquant 16 " + ppm + " | ppmtopcx -packed > %o", orImageMagick, true},
      {"packed2", "pnmquant 4 " + ppm + " | ppmtopcx -packed > %o", orImageMagick, true},
  };
  for (const TCase& c : cases) {
    if (c.NeedsNetpbm && !netpbm) continue;
    const std::string pcx = dir.File(std::string(c.Name) + ".pcx"), out = dir.File(std::string(c.Name) + ".rgba");
    std::string command = c.Command;
    command.replace(command.find("%o"), 2, "'" + pcx + "'");
    ASSERT_EQ(test::RunCommand("(" + command + ") 2> /dev/null"), 0) << c.Name;
    std::string decode;
    switch (c.Oracle) {
      case orPillow:
        decode =
            "/usr/bin/python3 -c \"import sys; from PIL import Image; "
            "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
            pcx + "' '" + out + "'";
        break;
      case orImageMagick:
        decode = "/usr/bin/convert '" + pcx + "' -depth 8 'rgba:" + out + "'";
        break;
      case orNetpbm:
        decode = "pcxtoppm '" + pcx + "' | /usr/bin/convert ppm:- -depth 8 'rgba:" + out + "'";
        break;
    }
    ASSERT_EQ(test::RunCommand(decode), 0) << c.Name;
    const Bytes expected = test::ReadFile(out);
    TLoaded l;
    Load(l, test::ReadFile(pcx));
    ASSERT_EQ(l.Image.Width(), 45) << c.Name;
    ASSERT_EQ(l.Image.Height(), 21) << c.Name;
    const std::vector<TColor32> pixels = PixelsOf(l.Image);
    ASSERT_EQ(expected.size(), pixels.size() * 4) << c.Name;
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
      worst = std::max({worst, std::abs(int(RedOf(pixels[i])) - expected[4 * i]),
                        std::abs(int(GreenOf(pixels[i])) - expected[4 * i + 1]),
                        std::abs(int(BlueOf(pixels[i])) - expected[4 * i + 2]),
                        std::abs(int(AlphaOf(pixels[i])) - expected[4 * i + 3])});
    EXPECT_EQ(worst, 0) << c.Name;
  }
}

}  // namespace
}  // namespace vorlo
