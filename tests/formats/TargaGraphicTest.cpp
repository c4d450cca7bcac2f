// The Targa reader: files built in code for each header rule, colour map and
// row order, and files written by ImageMagick compared with its own decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "color/ColorManager.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/TargaGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Put16;
using test::Put8;

struct TTga {
  uint8_t ImageType = 2;
  uint8_t MapType = 0;
  uint16_t FirstEntry = 0;
  uint16_t MapLength = 0;
  uint8_t MapEntryBits = 0;
  uint16_t Width = 0, Height = 0;
  uint8_t Depth = 24;
  uint8_t Descriptor = 0;
  Bytes Id = {}, Map = {}, Data = {};
};

Bytes Build(const TTga& t) {
  Bytes b;
  Put8(b, uint32_t(t.Id.size()));
  Put8(b, t.MapType);
  Put8(b, t.ImageType);
  Put16(b, t.FirstEntry);
  Put16(b, t.MapLength);
  Put8(b, t.MapEntryBits);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, t.Width);
  Put16(b, t.Height);
  Put8(b, t.Depth);
  Put8(b, t.Descriptor);
  for (const Bytes* part : {&t.Id, &t.Map, &t.Data}) b.insert(b.end(), part->begin(), part->end());
  return b;
}

using TLoaded = test::TLoaded<TTargaGraphic>;
using test::Load;
using test::RowsOf;

// A 3x2 picture of 24-bit pixels, stored top row first.
const Bytes kTopRows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

TEST(TargaGraphic, BottomUpTopDownAndRunLengthGiveTheSameBitmap) {
  TTga top{.ImageType = 2, .Width = 3, .Height = 2, .Depth = 24, .Descriptor = 0x20, .Data = kTopRows};
  TTga bottom = top;
  bottom.Descriptor = 0;
  bottom.Data = Bytes(kTopRows.begin() + 9, kTopRows.end());
  bottom.Data.insert(bottom.Data.end(), kTopRows.begin(), kTopRows.begin() + 9);
  // Run-length: the first packet (a literal of 4) crosses from row 0 into row 1.
  TTga rle = top;
  rle.ImageType = 10;
  rle.Data = {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 13, 14, 15, 16, 17, 18};
  for (const TTga& t : {top, bottom, rle}) {
    TLoaded l;
    Load(l, Build(t));
    EXPECT_EQ(l.Image.Depth(), depth24);
    EXPECT_EQ(RowsOf(l.Image), kTopRows) << int(t.ImageType) << "/" << int(t.Descriptor);
    EXPECT_EQ(l.Image.ImageProperties.Codec, t.ImageType == 10 ? codecRLE : codecNone);
  }
}

TEST(TargaGraphic, ColorMaps) {
  // 15- and 16-bit entries: 0x7FFF is (248, 248, 248), bit 15 changes nothing.
  for (uint8_t bits : {15, 16}) {
    TTga t{.ImageType = 1,
           .MapType = 1,
           .MapLength = 3,
           .MapEntryBits = bits,
           .Width = 2,
           .Height = 1,
           .Depth = 8,
           .Map = {0xFF, 0x7F, 0xFF, 0xFF, 0x1F, 0x00},
           .Data = {2, 1}};
    TLoaded l;
    Load(l, Build(t));
    ASSERT_EQ(l.Image.Palette().size(), 3u);
    EXPECT_EQ(l.Image.Palette()[0], (TPaletteEntry{248, 248, 248, 0}));
    EXPECT_EQ(l.Image.Palette()[1], (TPaletteEntry{248, 248, 248, 0}));
    EXPECT_EQ(l.Image.Palette()[2], (TPaletteEntry{0, 0, 248, 0}));
    EXPECT_EQ(RowsOf(l.Image), (Bytes{2, 1}));
  }
  // 300 entries of 24 bits: 256 in the palette, pixels read after all 300.
  TTga big{.ImageType = 1, .MapType = 1, .MapLength = 300, .MapEntryBits = 24, .Width = 2, .Height = 1, .Depth = 8};
  for (int i = 0; i < 300; ++i) big.Map.insert(big.Map.end(), {uint8_t(i), uint8_t(i >> 8), 7});
  big.Data = {255, 9};
  TLoaded l;
  Load(l, Build(big));
  ASSERT_EQ(l.Image.Palette().size(), 256u);
  EXPECT_EQ(l.Image.Palette()[255], (TPaletteEntry{7, 0, 255, 0}));
  EXPECT_EQ(RowsOf(l.Image), (Bytes{255, 9}));
  // A 32-bit map in front of true-colour data is consumed and the pixels are right.
  TTga mapped{.ImageType = 2,
              .MapType = 1,
              .MapLength = 2,
              .MapEntryBits = 32,
              .Width = 3,
              .Height = 2,
              .Depth = 24,
              .Descriptor = 0x20,
              .Map = {1, 2, 3, 4, 5, 6, 7, 8},
              .Data = kTopRows};
  TLoaded m;
  Load(m, Build(mapped));
  EXPECT_EQ(RowsOf(m.Image), kTopRows);
}

// A colour map whose first entry index is not 0: pixel value v shows entry
// v - first; values outside the map show black. Against netpbm's decode of
// the same files (Pillow shows values past the map as greys).
TEST(TargaGraphic, ColourMapsThatStartLate) {
  const bool netpbm = test::RunCommand("tgatoppm -version > /dev/null 2>&1") == 0;
  test::TempDir dir;
  struct TCase {
    uint16_t First, Length;
    uint8_t EntryBits, ImageType;
  };
  for (const TCase& c :
       {TCase{5, 10, 24, 1}, TCase{5, 10, 24, 9}, TCase{250, 10, 32, 1}, TCase{1, 254, 16, 1}, TCase{300, 4, 24, 1}}) {
    TTga t{.ImageType = c.ImageType,
           .MapType = 1,
           .FirstEntry = c.First,
           .MapLength = c.Length,
           .MapEntryBits = c.EntryBits,
           .Width = 16,
           .Height = 16,
           .Depth = 8,
           .Descriptor = 0x20};
    std::vector<TColor32> expected;
    for (uint32_t i = 0; i < c.Length; ++i) {
      const uint8_t b = uint8_t(i * 20), g = uint8_t(100 + i), r = uint8_t(200 - i);
      if (c.EntryBits == 16) {
        const uint32_t word = uint32_t(r >> 3) << 10 | uint32_t(g >> 3) << 5 | (b >> 3);
        Put16(t.Map, word);
      } else {
        t.Map.insert(t.Map.end(), {b, g, r});
        if (c.EntryBits == 32) t.Map.push_back(0xFF);
      }
    }
    for (uint32_t v = 0; v < 256; ++v) {
      t.Data.push_back(uint8_t(v));
      if (v < c.First || v - c.First >= c.Length) {
        expected.push_back(Color32(0, 0, 0));
      } else {
        const uint32_t i = v - c.First;
        const uint8_t b = uint8_t(i * 20), g = uint8_t(100 + i), r = uint8_t(200 - i);
        expected.push_back(c.EntryBits == 16 ? Color32(uint8_t(r & 0xF8), uint8_t(g & 0xF8), uint8_t(b & 0xF8))
                                             : Color32(r, g, b));
      }
    }
    if (c.ImageType == 9) {
      // Run-length: literal packets of 16 pixels.
      Bytes packed;
      for (size_t at = 0; at < t.Data.size(); at += 16) {
        packed.push_back(15);
        packed.insert(packed.end(), t.Data.begin() + ptrdiff_t(at), t.Data.begin() + ptrdiff_t(at + 16));
      }
      t.Data = packed;
    }
    const Bytes file = Build(t);
    TLoaded l;
    Load(l, file);
    std::vector<TColor32> pixels(256);
    l.Image.CopyTo32(pixels.data(), 16);
    EXPECT_EQ(pixels, expected) << c.First << "+" << c.Length;
    if (!netpbm || c.EntryBits == 16) continue;  // netpbm widens 5-bit entries otherwise
    const std::string tga = dir.File("late.tga"), ppm = dir.File("late.ppm");
    test::WriteFile(tga, file);
    ASSERT_EQ(test::RunCommand("tgatoppm " + tga + " > " + ppm + " 2> /dev/null"), 0);
    const Bytes netpbmPixels = test::ReadFile(ppm);
    ASSERT_GE(netpbmPixels.size(), 256u * 3);
    const uint8_t* n = netpbmPixels.data() + netpbmPixels.size() - 256 * 3;
    for (size_t i = 0; i < 256; ++i)
      EXPECT_EQ(pixels[i], Color32(n[3 * i], n[3 * i + 1], n[3 * i + 2])) << c.First << "+" << c.Length << " " << i;
  }
}

TEST(TargaGraphic, DepthsProgressAndEmptyImages) {
  // 16-bit pixels: depth15, row bytes as stored.
  TTga w16{.ImageType = 2, .Width = 2, .Height = 4, .Depth = 16, .Descriptor = 0x20};
  for (int i = 0; i < 16; ++i) w16.Data.push_back(uint8_t(i * 13));
  TLoaded l;
  Load(l, Build(w16));
  EXPECT_EQ(l.Image.Depth(), depth15);
  EXPECT_EQ(RowsOf(l.Image), w16.Data);
  EXPECT_EQ(l.Progress, (std::vector<int>{0, 25, 50, 75}));
  EXPECT_EQ(l.Image.ImageProperties.SampleBits, 5);
  EXPECT_EQ(l.Image.ImageProperties.PixelBits, 15);
  // Grey of width 0: an empty bitmap and no row reports.
  TLoaded empty;
  Load(empty, Build({.ImageType = 3, .Width = 0, .Height = 5, .Depth = 8}));
  EXPECT_TRUE(empty.Image.Empty());
  EXPECT_TRUE(empty.Progress.empty());
  // Type 0: the header's size, rows not filled.
  TLoaded none;
  Load(none, Build({.ImageType = 0, .Width = 4, .Height = 3, .Depth = 8}));
  EXPECT_EQ(none.Image.Width(), 4);
  EXPECT_EQ(none.Image.Height(), 3);
  EXPECT_EQ(RowsOf(none.Image), Bytes(12, 0));
}

TEST(TargaGraphic, Failures) {
  // An unknown pixel depth is refused by the colour manager before any pixel.
  try {
    TLoaded l;
    Load(l, Build({.ImageType = 2, .Width = 2, .Height = 2, .Depth = 12, .Data = Bytes(8, 1)}));
    ADD_FAILURE() << "12-bit pixels loaded";
  } catch (const EColorConversionError& e) {
    EXPECT_STREQ(e.what(), SBadSampleCount);
  }
  // An uncompressed row cut short: "Stream read error", the bitmap sized and
  // the rows read so far filled (bottom-up: the bottom row first).
  TTga cut{
      .ImageType = 2, .Width = 3, .Height = 2, .Depth = 24, .Data = Bytes(kTopRows.begin(), kTopRows.begin() + 12)};
  TLoaded l;
  EXPECT_THROW(Load(l, Build(cut)), EReadError);
  EXPECT_EQ(l.Image.Height(), 2);
  EXPECT_EQ(Bytes(l.Image.Row(1), l.Image.Row(1) + 9), Bytes(kTopRows.begin(), kTopRows.begin() + 9));
  // Run-length data cut short decodes what is there and leaves the rest.
  TTga rle{.ImageType = 10, .Width = 3, .Height = 2, .Depth = 24, .Descriptor = 0x20, .Data = {0x82, 9, 8, 7}};
  TLoaded r;
  Load(r, Build(rle));
  EXPECT_EQ(RowsOf(r.Image), (Bytes{9, 8, 7, 9, 8, 7, 9, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Files that run right to left are mirrored; 16-bit grey files hold grey and
// alpha, and show their grey levels.
TEST(TargaGraphic, RightToLeftAndGreyWithAlpha) {
  TTga mirrored{.ImageType = 2, .Width = 3, .Height = 2, .Depth = 24, .Descriptor = 0x30};
  for (int row = 0; row < 2; ++row)
    for (int x = 2; x >= 0; --x)
      mirrored.Data.insert(mirrored.Data.end(), kTopRows.begin() + row * 9 + x * 3,
                           kTopRows.begin() + row * 9 + x * 3 + 3);
  TLoaded m;
  Load(m, Build(mirrored));
  EXPECT_EQ(RowsOf(m.Image), kTopRows);

  TTga grey{.ImageType = 11, .Width = 3, .Height = 1, .Depth = 16, .Descriptor = 0x20, .Data = {0x82, 77, 255}};
  TLoaded g;
  Load(g, Build(grey));
  EXPECT_EQ(g.Image.Depth(), depth8);
  EXPECT_EQ(RowsOf(g.Image), (Bytes{77, 77, 77}));
  EXPECT_EQ(g.Image.Palette()[77], (TPaletteEntry{77, 77, 77, 0}));
  EXPECT_EQ(g.Image.ImageProperties.Scheme, schemeGrayAlpha);
}

TEST(TargaGraphic, ProbeAndImageInfo) {
  const Bytes mapped = Build({.ImageType = 9,
                              .MapType = 1,
                              .MapLength = 1,
                              .MapEntryBits = 24,
                              .Width = 5,
                              .Height = 7,
                              .Depth = 8,
                              .Map = {1, 2, 3},
                              .Data = {0}});
  const Bytes noMap = Build({.ImageType = 2, .Width = 5, .Height = 7, .Depth = 24, .Data = Bytes(105, 0)});
  const Bytes badType = Build({.ImageType = 4, .MapEntryBits = 24, .Width = 1, .Height = 1, .Depth = 8, .Data = {0}});
  const Bytes header = Bytes(mapped.begin(), mapped.begin() + 18);
  for (const auto& [file, expected] :
       std::vector<std::pair<Bytes, bool>>{{mapped, true}, {noMap, false}, {badType, false}, {header, false}}) {
    TBorrowedMemoryStream s(file.data(), file.size());
    EXPECT_EQ(TTargaGraphic::ProbeStream(s), expected);
    EXPECT_EQ(s.Position(), 0);
  }
  TTargaGraphic t;
  TBorrowedMemoryStream s(mapped.data(), mapped.size());
  EXPECT_TRUE(t.ReadImageInfo(s, 0));
  EXPECT_EQ(s.Position(), 18);
  const TImageProperties& p = t.ImageProperties;
  EXPECT_EQ(p.Width, 5u);
  EXPECT_EQ(p.Height, 7u);
  EXPECT_EQ(p.Scheme, schemeIndexed);
  EXPECT_EQ(p.SampleCount, 1);
  EXPECT_EQ(p.Codec, codecRLE);
  EXPECT_EQ(p.Gamma, 1.0f);
}

// Files ImageMagick writes, against Pillow's decode of the same files (an
// independent reader that honours the row order the header gives; ImageMagick's
// own reader does not).
TEST(TargaGraphic, AgreesWithPillow) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  if (test::RunCommand("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no Pillow";
  test::TempDir dir;
  const std::string src = dir.File("src.png");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 11 -size 37x23 plasma:fractal -depth 8 " + src), 0);
  struct TCase {
    const char* Name;
    const char* Options;
  };
  const TCase cases[] = {{"rgb", ""},
                         {"rgb-rle", "-compress RLE"},
                         {"grey", "-colorspace Gray"},
                         {"grey-rle", "-colorspace Gray -compress RLE"},
                         {"pal", "-colors 50 -type Palette"},
                         {"pal-rle", "-colors 50 -type Palette -compress RLE"}};
  for (const TCase& c : cases) {
    const std::string tga = dir.File(std::string(c.Name) + ".tga"), ppm = dir.File(std::string(c.Name) + ".ppm");
    ASSERT_EQ(test::RunCommand("/usr/bin/convert " + src + " " + c.Options + " " + tga), 0) << c.Name;
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                               "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" " +
                               tga + " " + ppm),
              0)
        << c.Name;
    const Bytes expected = test::ReadFile(ppm);
    const Bytes file = test::ReadFile(tga);
    TLoaded l;
    Load(l, file);
    ASSERT_EQ(l.Image.Width(), 37);
    ASSERT_EQ(l.Image.Height(), 23);
    std::vector<TColor32> pixels(37 * 23);
    l.Image.CopyTo32(pixels.data(), 37);
    const size_t start = expected.size() - pixels.size() * 3;  // after the netpbm header
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      worst = std::max({worst, std::abs(int(RedOf(pixels[i])) - expected[start + 3 * i]),
                        std::abs(int(GreenOf(pixels[i])) - expected[start + 3 * i + 1]),
                        std::abs(int(BlueOf(pixels[i])) - expected[start + 3 * i + 2])});
    }
    EXPECT_EQ(worst, 0) << c.Name;
  }
}

}  // namespace
}  // namespace vorlo
