// The Dr. Halo reader: images and palette files built in code, loaded from
// files as the converter loads them, and compared with ImageMagick's decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/CUTGraphic.h"
#include "formats/Registration.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Put16;
using test::Put8;

// A CUT file: each row encoded as runs of equal bytes (run packets) and
// literals, behind its 2-byte length, ending with a 0 byte.
Bytes BuildCut(uint16_t width, uint16_t height, const Bytes& pixels) {
  Bytes b;
  Put16(b, width);
  Put16(b, height);
  Put16(b, 0);
  for (uint32_t y = 0; y < height; ++y) {
    Bytes line;
    const uint8_t* row = pixels.data() + size_t(y) * width;
    for (uint32_t x = 0; x < width;) {
      uint32_t run = 1;
      while (x + run < width && row[x + run] == row[x] && run < 127) ++run;
      if (run >= 3) {
        Put8(line, 0x80 | run);
        Put8(line, row[x]);
        x += run;
      } else {
        uint32_t n = 0;
        while (x + n < width && n < 127 &&
               !(x + n + 2 < width && row[x + n] == row[x + n + 1] && row[x + n] == row[x + n + 2]))
          ++n;
        Put8(line, n);
        line.insert(line.end(), row + x, row + x + n);
        x += n;
      }
    }
    Put8(line, 0);
    Put16(b, uint32_t(line.size()));
    b.insert(b.end(), line.begin(), line.end());
  }
  return b;
}

// A valid picture of 1290 x 2049 starts with bytes a PCX header could start
// with (0A 05, 01 08: signature, version 5, run-length, 8 bits): the
// extension's reader takes it all the same.
TEST(CUTGraphic, StaysWithItsReaderWhenItsFirstBytesLookLikePCX) {
  TFormatsScope formats;
  const Bytes file = BuildCut(1290, 2049, Bytes(size_t(1290) * 2049, 7));
  TBorrowedMemoryStream stream(file.data(), file.size());
  TPicture picture;
  picture.LoadFromStream(stream, "cut");
  ASSERT_NE(dynamic_cast<TCUTGraphic*>(picture.Graphic()), nullptr) << picture.Graphic()->ClassType().Name;
  EXPECT_EQ(picture.Width(), 1290);
  EXPECT_EQ(picture.Height(), 2049);
}

// A palette file: a 40-byte header ("AH", highest index at 12, largest red,
// green and blue values at 14, 16 and 18), then entries of three 16-bit
// values; an entry that would start more than 506 bytes into a 512-byte block
// starts the next.
struct TLargest {
  uint16_t Red = 255, Green = 255, Blue = 255;
};
Bytes BuildPalette(const std::vector<TPaletteEntry>& entries, uint32_t highestIndex, bool pad = true,
                   TLargest largest = {}) {
  Bytes b = {'A', 'H'};
  Put16(b, 0xE3);  // version
  Put16(b, 0);     // size, filled in below
  Put8(b, 'A');    // file type
  Put8(b, 0);      // palette
  Put16(b, 0);     // board
  Put16(b, 0);     // graphics mode
  Put16(b, highestIndex);
  Put16(b, largest.Red);
  Put16(b, largest.Green);
  Put16(b, largest.Blue);
  const char id[20] = "Dr. Halo";
  b.insert(b.end(), id, id + 20);
  for (const TPaletteEntry& e : entries) {
    if (b.size() % 512 > 506) b.resize((b.size() / 512 + 1) * 512, 0);
    Put16(b, e.Red);
    Put16(b, e.Green);
    Put16(b, e.Blue);
  }
  if (pad) b.resize((b.size() + 511) / 512 * 512, 0);
  b[4] = uint8_t(b.size()), b[5] = uint8_t(b.size() >> 8);
  return b;
}

std::vector<TPaletteEntry> SomeColours(uint32_t n) {
  std::vector<TPaletteEntry> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back({uint8_t(255 - i), uint8_t(i * 7), uint8_t(i * 13 + 1), 0});
  return out;
}

Bytes RowsOf(const TBitmap& b) {
  Bytes out;
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Row(y), b.Row(y) + b.Width());
  return out;
}

// A 7 x 3 picture with runs and literals, highest index 15.
const Bytes kPixels = {1, 1, 1, 1, 2, 3, 4, 15, 15, 15, 15, 15, 15, 15, 0, 5, 0, 5, 9, 9, 9};

class CUTGraphicFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitializeFormats(); }
  static void TearDownTestSuite() { FinalizeFormats(); }

  // Loads the file through the picture loader, as the converter does.
  const TCUTGraphic& Load(const std::string& path) {
    FPicture.LoadFromFile(path);
    return dynamic_cast<const TCUTGraphic&>(*FPicture.Graphic());
  }

  test::TempDir Dir;

 private:
  TPicture FPicture;
};

TEST_F(CUTGraphicFiles, PaletteFileNextToTheImage) {
  const std::string cut = Dir.File("pic.cut");
  test::WriteFile(cut, BuildCut(7, 3, kPixels));
  // Highest index 15: 16 entries.
  test::WriteFile(Dir.File("pic.pal"), BuildPalette(SomeColours(16), 15));
  const TCUTGraphic& g = Load(cut);
  EXPECT_EQ(g.Depth(), depth8);
  EXPECT_EQ(g.Width(), 7);
  EXPECT_EQ(g.Height(), 3);
  EXPECT_EQ(RowsOf(g), kPixels);
  EXPECT_EQ(g.Palette(), SomeColours(16));
  EXPECT_EQ(g.PaletteFileName(), Dir.File("pic.pal"));
  EXPECT_EQ(g.ImageProperties.Codec, codecRLE);
  EXPECT_EQ(g.ImageProperties.Scheme, schemeIndexed);
}

TEST_F(CUTGraphicFiles, WithoutAPaletteFileTheImageShowsAsGreys) {
  const std::string cut = Dir.File("alone.cut");
  test::WriteFile(cut, BuildCut(7, 3, kPixels));
  test::WriteFile(Dir.File("other.pal"), BuildPalette(SomeColours(16), 15));
  const TCUTGraphic& g = Load(cut);
  EXPECT_EQ(RowsOf(g), kPixels);
  ASSERT_EQ(g.Palette().size(), 256u);
  for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(g.Palette()[i], (TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0}));
}

// The palette's extension written in another case is found too; the image's
// own extension may be in any case as well.
TEST_F(CUTGraphicFiles, PaletteExtensionInAnotherCase) {
  for (const char* pal : {"A.PAL", "A.Pal", "A.pAl"}) {
    std::filesystem::remove_all(Dir.Path());
    std::filesystem::create_directories(Dir.Path());
    test::WriteFile(Dir.File("A.CUT"), BuildCut(7, 3, kPixels));
    test::WriteFile(Dir.File(pal), BuildPalette(SomeColours(16), 15));
    // Another name's palette must not be taken.
    test::WriteFile(Dir.File("a.pal"), BuildPalette(SomeColours(3), 2));
    test::WriteFile(Dir.File("AB.PAL"), BuildPalette(SomeColours(3), 2));
    EXPECT_EQ(Load(Dir.File("A.CUT")).Palette(), SomeColours(16)) << pal;
  }
  // The exact name wins over other spellings.
  test::WriteFile(Dir.File("A.pal"), BuildPalette(SomeColours(5), 4));
  EXPECT_EQ(Load(Dir.File("A.CUT")).Palette(), SomeColours(5));
  EXPECT_EQ(FindCUTPaletteFile(Dir.File("none.pal")), "");
  EXPECT_EQ(FindCUTPaletteFile(""), "");
}

TEST_F(CUTGraphicFiles, PaletteBlocksAndEntryLimits) {
  const std::string cut = Dir.File("p.cut");
  test::WriteFile(cut, BuildCut(7, 3, kPixels));
  // 200 entries: entries 78 and 163 start the second and third blocks.
  const Bytes big = BuildPalette(SomeColours(200), 199);
  ASSERT_EQ(big.size(), 1536u);
  EXPECT_EQ(big[512], 255 - 78);
  test::WriteFile(Dir.File("p.pal"), big);
  EXPECT_EQ(Load(cut).Palette(), SomeColours(200));
  // 300 entries: the first 256 are used.
  test::WriteFile(Dir.File("p.pal"), BuildPalette(SomeColours(300), 299));
  const std::vector<TPaletteEntry> all = SomeColours(300);
  EXPECT_EQ(Load(cut).Palette(), std::vector<TPaletteEntry>(all.begin(), all.begin() + 256));
  // A file that ends right after its last entry is whole.
  test::WriteFile(Dir.File("p.pal"), BuildPalette(SomeColours(16), 15, false));
  EXPECT_EQ(Load(cut).Palette(), SomeColours(16));
}

// Palette files too short for their header or their entries, and files of
// another kind (a paint program's text palette beside the picture), are not
// used: the picture loads and shows as greys.
TEST_F(CUTGraphicFiles, UnusablePaletteFilesGiveGreys) {
  const std::string cut = Dir.File("p.cut");
  test::WriteFile(cut, BuildCut(7, 3, kPixels));
  std::vector<Bytes> unusable;
  for (size_t size : {size_t(0), size_t(13), size_t(39), size_t(135)}) {
    Bytes pal = BuildPalette(SomeColours(16), 15, false);
    EXPECT_EQ(pal.size(), 136u);
    pal.resize(size);
    unusable.push_back(pal);
  }
  // 100 entries whose second block is missing.
  Bytes twoBlocks = BuildPalette(SomeColours(100), 99);
  twoBlocks.resize(512);
  unusable.push_back(twoBlocks);
  const std::string text = "JASC-PAL\r\n0100\r\n16\r\n0 0 0\r\n128 0 0\r\n0 128 0\r\n";
  unusable.push_back(Bytes(text.begin(), text.end()));
  Bytes other = BuildPalette(SomeColours(16), 15);
  other[0] = 'R', other[1] = 'I';
  unusable.push_back(other);
  for (const Bytes& pal : unusable) {
    test::WriteFile(Dir.File("p.pal"), pal);
    TPicture picture;
    picture.LoadFromFile(cut);
    const auto& g = dynamic_cast<const TCUTGraphic&>(*picture.Graphic());
    EXPECT_EQ(RowsOf(g), kPixels);
    ASSERT_EQ(g.Palette().size(), 256u) << pal.size();
    EXPECT_EQ(g.Palette()[200], (TPaletteEntry{200, 200, 200, 0})) << pal.size();
  }
  // A header of 40 bytes and no entry needed beyond it: a one-entry palette.
  Bytes one = BuildPalette(SomeColours(1), 0, false);
  test::WriteFile(Dir.File("p.pal"), one);
  EXPECT_EQ(Load(cut).Palette(), SomeColours(1));
}

// The header's largest values: each entry is scaled by 255 / largest
// (truncated, as ImageMagick does) when that lies between 1 and 254, and kept
// as it is for 0 and from 255 up.
TEST_F(CUTGraphicFiles, LargestValuesScaleTheEntries) {
  const std::string cut = Dir.File("s.cut");
  test::WriteFile(cut, BuildCut(7, 3, kPixels));
  const std::vector<TPaletteEntry> stored = {{0, 0, 0, 0}, {63, 63, 63, 0}, {21, 32, 1, 0}, {62, 15, 7, 0}};
  auto scaled = [](uint8_t v, uint32_t largest) {
    return uint8_t(largest == 0 || largest >= 255 ? v : std::min(255u, v * 255u / largest));
  };
  for (const TLargest& largest :
       {TLargest{63, 63, 63}, TLargest{63, 15, 255}, TLargest{0, 300, 1}, TLargest{254, 255, 100}}) {
    test::WriteFile(Dir.File("s.pal"), BuildPalette(stored, 3, true, largest));
    std::vector<TPaletteEntry> expected;
    for (const TPaletteEntry& e : stored)
      expected.push_back({scaled(e.Red, largest.Red), scaled(e.Green, largest.Green), scaled(e.Blue, largest.Blue), 0});
    EXPECT_EQ(Load(cut).Palette(), expected) << largest.Red << "," << largest.Green << "," << largest.Blue;
  }
}

// From a stream: the palette file of the last file load (none at first).
TEST(CUTGraphic, StreamsUseThePaletteOfTheLastFileLoad) {
  test::TempDir dir;
  const Bytes file = BuildCut(7, 3, kPixels);
  test::WriteFile(dir.File("s.cut"), file);
  test::WriteFile(dir.File("s.pal"), BuildPalette(SomeColours(16), 15));
  TCUTGraphic g;
  TBorrowedMemoryStream first(file.data(), file.size());
  g.LoadFromStream(first);
  EXPECT_EQ(g.Palette()[15], (TPaletteEntry{15, 15, 15, 0}));
  g.LoadFromFile(dir.File("s.cut"));
  EXPECT_EQ(g.Palette(), SomeColours(16));
  TBorrowedMemoryStream again(file.data(), file.size());
  g.LoadFromStream(again);
  EXPECT_EQ(g.Palette(), SomeColours(16));
  EXPECT_EQ(RowsOf(g), kPixels);
}

TEST(CUTGraphic, NamesProbeAndDamagedRows) {
  EXPECT_EQ(CUTPaletteFileName("/a/b.cut"), "/a/b.pal");
  EXPECT_EQ(CUTPaletteFileName("/a/b.c.CUT"), "/a/b.c.pal");
  EXPECT_EQ(CUTPaletteFileName("/a.d/b"), "/a.d/b.pal");
  const Bytes file = BuildCut(7, 3, kPixels);
  TBorrowedMemoryStream s(file.data(), file.size());
  EXPECT_FALSE(TCUTGraphic::ProbeStream(s));
  TCUTGraphic info;
  EXPECT_TRUE(info.ReadImageInfo(s, 0));
  EXPECT_EQ(info.Depth(), depth8);
  EXPECT_EQ(info.ImageProperties.Width, 7u);
  EXPECT_EQ(info.ImageProperties.Height, 3u);
  EXPECT_EQ(s.Position(), 4);

  // Rows the data do not reach stay 0; a line longer than the row is cut and
  // the next line still starts after its end marker.
  Bytes damaged = {3, 0, 3, 0, 0, 0};
  for (const Bytes& line : {Bytes{0x85, 7, 2, 1, 2, 0}, Bytes{0x82, 4, 0}}) {
    Put16(damaged, uint32_t(line.size()));
    damaged.insert(damaged.end(), line.begin(), line.end());
  }
  TCUTGraphic g;
  TBorrowedMemoryStream d(damaged.data(), damaged.size());
  g.LoadFromStream(d);
  EXPECT_EQ(RowsOf(g), (Bytes{7, 7, 7, 4, 4, 0, 0, 0, 0}));
  // Width and height cut short: "Stream read error".
  const Bytes cut = {3, 0, 3};
  TBorrowedMemoryStream c(cut.data(), cut.size());
  EXPECT_THROW(g.LoadFromStream(c), EReadError);
}

// ImageMagick reads CUT files with their palette files; its decode is compared
// with ours, with a palette of 0..255 values, one of 0..63 values (whose header
// says 63 is the largest), and without a palette file.
TEST(CUTGraphic, AgreesWithImageMagick) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  TFormatsScope formats;
  test::TempDir dir;
  const uint16_t w = 37, h = 23;
  Bytes pixels;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) pixels.push_back(uint8_t(x < 10 ? 2 * y : (x * 7 + y * 3) % 64));
  const std::vector<TPaletteEntry> colours = SomeColours(64);
  std::vector<TPaletteEntry> sixBit;
  for (const TPaletteEntry& e : colours)
    sixBit.push_back({uint8_t(e.Red % 64), uint8_t(e.Green / 4), uint8_t(e.Blue % 64), 0});
  for (const std::string name : {"colour", "six-bit", "grey"}) {
    const std::string cut = dir.File(name + ".cut"), ppm = dir.File(name + ".ppm");
    test::WriteFile(cut, BuildCut(w, h, pixels));
    if (name == "colour") test::WriteFile(dir.File(name + ".pal"), BuildPalette(colours, 63));
    if (name == "six-bit") test::WriteFile(dir.File(name + ".pal"), BuildPalette(sixBit, 63, true, {63, 63, 63}));
    ASSERT_EQ(test::RunCommand("/usr/bin/convert " + cut + " -depth 8 " + ppm + " 2> /dev/null"), 0) << name;
    const Bytes expected = test::ReadFile(ppm);
    TPicture picture;
    picture.LoadFromFile(cut);
    const auto& g = dynamic_cast<const TCUTGraphic&>(*picture.Graphic());
    ASSERT_EQ(g.Width(), w);
    ASSERT_EQ(g.Height(), h);
    std::vector<TColor32> out(size_t(w) * h);
    g.CopyTo32(out.data(), w);
    const size_t start = expected.size() - out.size() * 3;
    int worst = 0;
    for (size_t i = 0; i < out.size(); ++i)
      worst = std::max({worst, std::abs(int(RedOf(out[i])) - expected[start + 3 * i]),
                        std::abs(int(GreenOf(out[i])) - expected[start + 3 * i + 1]),
                        std::abs(int(BlueOf(out[i])) - expected[start + 3 * i + 2])});
    EXPECT_EQ(worst, 0) << name;
  }
}

}  // namespace
}  // namespace vorlo
