// The Photoshop reader: files built in code for each colour mode, the row
// table and the damaged cases, and files written by ImageMagick compared with
// Pillow's decode (ImageMagick's own decode where Pillow reads none).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "color/ColorManager.h"
#include "core/Exceptions.h"
#include "core/Limits.h"
#include "core/Stream.h"
#include "formats/PSDGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Put16BE;
using test::Put32BE;

struct TPsd {
  std::string Signature = "8BPS";
  uint16_t Version = 1;
  uint16_t Mode = 3;
  uint16_t Channels = 3;
  uint16_t Depth = 8;
  uint32_t Width = 0, Height = 0;
  Bytes ColorData = {}, Resources = {}, LayerInfo = {};
  uint16_t Compression = 0;
  // Each channel's rows, one after the other.
  std::vector<Bytes> Planes = {};
  // For PackBits: row lengths and packed rows to write instead of those made
  // from Planes.
  std::optional<std::vector<uint16_t>> RowLengths = {};
  std::optional<Bytes> Packed = {};
};

// One row as PackBits: runs of three or more as (1 - n, value), the rest as
// literals (n - 1, bytes); n at most 128.
Bytes PackRow(const Bytes& row) {
  Bytes out;
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out.insert(out.end(), {uint8_t(1 - int(run)), row[i]});
      i += run;
      continue;
    }
    size_t n = 0;
    while (i + n < row.size() && n < 128) {
      if (i + n + 2 < row.size() && row[i + n] == row[i + n + 1] && row[i + n] == row[i + n + 2]) break;
      ++n;
    }
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), row.begin() + ptrdiff_t(i), row.begin() + ptrdiff_t(i + n));
    i += n;
  }
  return out;
}

size_t RowBytesOf(const TPsd& t) { return (size_t(t.Width) * t.Depth + 7) / 8; }

Bytes Build(const TPsd& t) {
  Bytes b(t.Signature.begin(), t.Signature.end());
  Put16BE(b, t.Version);
  b.insert(b.end(), 6, 0);
  Put16BE(b, t.Channels);
  Put32BE(b, t.Height);
  Put32BE(b, t.Width);
  Put16BE(b, t.Depth);
  Put16BE(b, t.Mode);
  for (const Bytes* section : {&t.ColorData, &t.Resources, &t.LayerInfo}) {
    Put32BE(b, uint32_t(section->size()));
    b.insert(b.end(), section->begin(), section->end());
  }
  Put16BE(b, t.Compression);
  if (t.Compression != 1) {
    for (const Bytes& plane : t.Planes) b.insert(b.end(), plane.begin(), plane.end());
    return b;
  }
  std::vector<uint16_t> lengths;
  Bytes packed;
  const size_t rowBytes = RowBytesOf(t);
  for (const Bytes& plane : t.Planes)
    for (size_t at = 0; at + rowBytes <= plane.size() && rowBytes > 0; at += rowBytes) {
      const Bytes row = PackRow(Bytes(plane.begin() + ptrdiff_t(at), plane.begin() + ptrdiff_t(at + rowBytes)));
      lengths.push_back(uint16_t(row.size()));
      packed.insert(packed.end(), row.begin(), row.end());
    }
  for (uint16_t n : t.RowLengths ? *t.RowLengths : lengths) Put16BE(b, n);
  const Bytes& data = t.Packed ? *t.Packed : packed;
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

using TLoaded = test::TLoaded<TPSDGraphic>;
using test::Load;

std::vector<TColor32> Pixels(const TBitmap& b) {
  std::vector<TColor32> out(size_t(b.Width()) * size_t(b.Height()));
  if (!out.empty()) b.CopyTo32(out.data(), b.Width());
  return out;
}

std::vector<TColor32> Greys(std::initializer_list<uint8_t> levels) {
  std::vector<TColor32> out;
  for (uint8_t v : levels) out.push_back(Color32(v, v, v));
  return out;
}

// What a load raises, or "" when it succeeds.
std::string LoadError(const Bytes& file) {
  try {
    TLoaded l;
    Load(l, file);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

struct TModeCase {
  const char* Name;
  TPsd File;
  TPixelDepth Depth;
  std::vector<TColor32> Expected;
};

std::vector<TModeCase> ModeCases() {
  Bytes indexedColors(770);
  for (int i = 0; i < 256; ++i) {
    indexedColors[size_t(i)] = uint8_t(i);
    indexedColors[size_t(256 + i)] = uint8_t(255 - i);
    indexedColors[size_t(512 + i)] = uint8_t(i ^ 0x55);
  }
  indexedColors[768] = indexedColors[769] = 0xEE;  // after the three planes: skipped
  return {
      // Bitmap mode: 1 bits are black, 0 bits white.
      {"bitmap",
       {.Mode = 0, .Channels = 1, .Depth = 1, .Width = 10, .Height = 1, .Planes = {{0b10100000, 0b01000000}}},
       depth1,
       {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
        0xFF000000}},
      {"grey",
       {.Mode = 1, .Channels = 1, .Width = 3, .Height = 1, .Planes = {{0, 128, 255}}},
       depth8,
       Greys({0, 128, 255})},
      // Duotone: the colour mode data (the inks) is skipped, the channel is grey.
      {"duotone",
       {.Mode = 8, .Channels = 1, .Width = 3, .Height = 1, .ColorData = Bytes(40, 7), .Planes = {{9, 99, 199}}},
       depth8,
       Greys({9, 99, 199})},
      // Indexed: the palette is three planes of 256 values.
      {"indexed",
       {.Mode = 2, .Channels = 1, .Width = 3, .Height = 1, .ColorData = indexedColors, .Planes = {{0, 1, 255}}},
       depth8,
       {Color32(0, 255, 0x55), Color32(1, 254, 0x54), Color32(255, 0, 0xAA)}},
      // CMYK stores ink inverted: planes of 0 are full ink (black), of 255 no
      // ink (white); cyan ink alone leaves green and blue.
      {"cmyk",
       {.Mode = 4,
        .Channels = 4,
        .Width = 3,
        .Height = 1,
        .Planes = {{0, 255, 0}, {0, 255, 255}, {0, 255, 255}, {0, 255, 255}}},
       depth24,
       {Color32(0, 0, 0), Color32(255, 255, 255), Color32(0, 255, 255)}},
      {"rgb",
       {.Mode = 3, .Channels = 3, .Width = 2, .Height = 2, .Planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}},
       depth24,
       {Color32(1, 5, 9), Color32(2, 6, 10), Color32(3, 7, 11), Color32(4, 8, 12)}},
      // Lab: L stored 0..255, a and b around 128; the fourth channel (alpha)
      // is not part of the rows.
      {"lab with alpha",
       {.Mode = 9, .Channels = 4, .Width = 2, .Height = 1, .Planes = {{255, 0}, {128, 128}, {128, 128}, {255, 255}}},
       depth24,
       {Color32(255, 255, 255), Color32(0, 0, 0)}},
      // Multichannel files of three channels are taken as RGB.
      {"multichannel",
       {.Mode = 7, .Channels = 3, .Width = 1, .Height = 1, .Planes = {{40}, {50}, {60}}},
       depth24,
       {Color32(40, 50, 60)}},
  };
}

TEST(PSDGraphic, ColorModesRawAndPackBits) {
  for (const TModeCase& c : ModeCases()) {
    for (uint16_t compression : {0, 1}) {
      TPsd file = c.File;
      file.Compression = compression;
      TLoaded l;
      Load(l, Build(file));
      EXPECT_EQ(l.Image.Depth(), c.Depth) << c.Name;
      EXPECT_EQ(Pixels(l.Image), c.Expected) << c.Name << " compression " << compression;
      EXPECT_EQ(l.Image.ImageProperties.Codec, compression ? codecPackBits : codecNone);
    }
  }
}

TEST(PSDGraphic, PackBitsRowsFollowTheTable) {
  // Row 1 has length 0: it contributes no bytes and stays 0; row 2 starts
  // where row 1 would have.
  TPsd t{.Mode = 1, .Channels = 1, .Width = 4, .Height = 3, .Compression = 1, .Planes = {Bytes(12)}};
  t.RowLengths = std::vector<uint16_t>{5, 0, 2};
  t.Packed = Bytes{3, 10, 20, 30, 40, 0xFD, 77};
  TLoaded l;
  Load(l, Build(t));
  EXPECT_EQ(Pixels(l.Image), Greys({10, 20, 30, 40, 0, 0, 0, 0, 77, 77, 77, 77}));
  EXPECT_EQ(l.Progress, (std::vector<int>{0, 33, 67}));

  // A row whose packed bytes ask for more than the row holds is cut at the
  // row's end; the next row starts at its own packed bytes.
  TPsd rgb{.Mode = 3, .Channels = 3, .Width = 2, .Height = 1, .Compression = 1, .Planes = {{}, {}, {}}};
  rgb.RowLengths = std::vector<uint16_t>{2, 3, 3};
  rgb.Packed = Bytes{0xF9, 5, 1, 6, 7, 1, 8, 9};
  TLoaded r;
  Load(r, Build(rgb));
  EXPECT_EQ(Pixels(r.Image), (std::vector<TColor32>{Color32(5, 6, 8), Color32(5, 7, 9)}));
}

TEST(PSDGraphic, SixteenBitSamplesAreNarrowed) {
  // v * 255 / 65535, truncated: 0x1234 -> 18, 0x8000 -> 127, 0xABCD -> 171, 0x00FF -> 0.
  const TPsd rgb{.Mode = 3,
                 .Channels = 3,
                 .Depth = 16,
                 .Width = 2,
                 .Height = 1,
                 .Planes = {{0x12, 0x34, 0xFF, 0xFF}, {0, 0, 0x80, 0}, {0xAB, 0xCD, 0, 0xFF}}};
  const std::vector<TColor32> expected = {Color32(18, 0, 171), Color32(255, 127, 0)};
  for (uint16_t compression : {0, 1}) {
    TPsd t = rgb;
    t.Compression = compression;
    // The file ends with its image data.
    TLoaded l;
    Load(l, Build(t));
    EXPECT_EQ(l.Image.Depth(), depth24);
    EXPECT_EQ(Pixels(l.Image), expected) << compression;
  }
  // One plane of 16-bit grey: narrowed into the 8-bit rows.
  for (uint16_t compression : {0, 1}) {
    TPsd grey{.Mode = 1,
              .Channels = 1,
              .Depth = 16,
              .Width = 3,
              .Height = 2,
              .Compression = compression,
              .Planes = {{0, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0, 0xFF}}};
    TLoaded l;
    Load(l, Build(grey));
    EXPECT_EQ(l.Image.Depth(), depth8);
    EXPECT_EQ(Pixels(l.Image), Greys({0, 127, 255, 255, 18, 0})) << compression;
  }
}

TEST(PSDGraphic, ChannelsBeyondTheColorMode) {
  // Five RGB channels: the first four are red, green, blue and, where the
  // layer count is stored negative (the document has transparency), alpha;
  // else a saved selection, which is no alpha. Photoshop draws the colours
  // of a transparent document onto white (none below 255 - alpha); colours
  // below that are straight.
  const Bytes transparency = {0, 0, 0, 2, 0xFF, 0xFF};  // layer info of 2 bytes: count -1
  const Bytes layers = {0, 0, 0, 2, 0, 1};              // count 1
  const struct {
    const Bytes* LayerInfo;
    uint8_t Red;  // of the second pixel
    uint8_t Alpha;
    TAlphaKind Kind;
  } cases[] = {{&transparency, 20, 128, akStraight},
               {&transparency, 126, 128, akMattedOnWhite},
               {&layers, 20, 255, akMattedOnWhite},
               {nullptr, 20, 255, akMattedOnWhite},
               {&transparency, 125, 128, akStraight}};
  for (const auto& c : cases)
    for (uint16_t compression : {0, 1}) {
      TPsd rgb{.Mode = 3,
               .Channels = 5,
               .Width = 2,
               .Height = 1,
               .LayerInfo = c.LayerInfo ? *c.LayerInfo : Bytes{},
               .Compression = compression,
               .Planes = {{10, c.Red}, {30, 140}, {50, 160}, {255, 128}, {1, 2}}};
      TLoaded l;
      Load(l, Build(rgb));
      EXPECT_EQ(l.Image.Depth(), depth32);
      EXPECT_EQ(Pixels(l.Image), (std::vector<TColor32>{Color32(10, 30, 50, 255), Color32(c.Red, 140, 160, c.Alpha)}));
      EXPECT_EQ(l.Image.AlphaKind(), c.Kind) << int(c.Red);
      EXPECT_EQ(l.Image.ImageProperties.ChannelCount, 5);
      EXPECT_EQ(l.Image.ImageProperties.SampleCount, 4);
    }
  // Grey with one or two more channels (alpha, spot colours) shows its grey
  // channel.
  for (uint16_t channels : {2, 3}) {
    TPsd grey{.Mode = 1,
              .Channels = channels,
              .Width = 2,
              .Height = 1,
              .Compression = 1,
              .Planes = {{11, 22}, {255, 0}, {1, 2}}};
    grey.Planes.resize(channels);
    TLoaded l;
    Load(l, Build(grey));
    EXPECT_EQ(l.Image.Depth(), depth8) << channels;
    EXPECT_EQ(Pixels(l.Image), Greys({11, 22})) << channels;
  }
}

TEST(PSDGraphic, Failures) {
  const std::string unsupported = "Cannot load image. The compression scheme is not supported for PSD or PDD files.";
  const std::string invalid = "Cannot load image. Invalid or unexpected PSD or PDD image format.";
  const TPsd grey{.Mode = 1, .Channels = 1, .Width = 4, .Height = 2, .Planes = {{1, 2, 3, 4, 5, 6, 7, 8}}};
  auto with = [&](auto change) {
    TPsd t = grey;
    change(t);
    return Build(t);
  };
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Message;
  };
  const TCase cases[] = {
      // Zip data (with and without prediction) is not shown as raw bytes; nor
      // are data of codes the format does not define.
      {"zip", with([](TPsd& t) { t.Compression = 2; }), unsupported},
      {"zip with prediction", with([](TPsd& t) { t.Compression = 3; }), unsupported},
      {"code 9", with([](TPsd& t) { t.Compression = 9; }), unsupported},
      {"signature", with([](TPsd& t) { t.Signature = "8BPX"; }), invalid},
      // The probe takes any letter case, the loader only "8BPS".
      {"lower-case signature", with([](TPsd& t) { t.Signature = "8bps"; }), invalid},
      // RGB rows need three planes.
      {"rgb of one channel", with([](TPsd& t) { t.Mode = 3; }), invalid},
      {"cmyk of three channels", with([](TPsd& t) { t.Mode = 4, t.Channels = 3; }), invalid},
      // Two channels of multichannel data have no bitmap depth.
      {"multichannel of two", with([](TPsd& t) { t.Mode = 7, t.Channels = 2; }), SInvalidPixelFormat},
      {"32-bit samples", with([](TPsd& t) { t.Depth = 32; }), SBadBitsPerSample},
      // Cut rows, a section running past the end, a row table whose packed
      // rows are not in the file.
      {"cut rows",
       [&] {
         Bytes b = Build(grey);
         b.pop_back();
         return b;
       }(),
       SReadError},
      {"section past the end",
       [&] {
         Bytes b = Build(grey);
         b[32] = 0x10;
         return b;
       }(),
       SReadError},
      {"row table past the end",
       [&] {
         TPsd t = grey;
         t.Compression = 1;
         t.RowLengths = std::vector<uint16_t>{60000, 60000};
         return Build(t);
       }(),
       SReadError},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(LoadError(c.File), c.Message) << c.Name;
  }
  // Zip data refused before anything is read of the pixels: the bitmap stays empty.
  TLoaded l;
  EXPECT_THROW(Load(l, with([](TPsd& t) { t.Compression = 2; })), EInvalidGraphic);
  EXPECT_TRUE(l.Image.Empty());
}

// A row table that announces more rows than any file holds is refused before
// memory is taken for it.
TEST(PSDGraphic, HugeRowTableIsNotAllocated) {
  TPsd t{.Mode = 1, .Channels = 56, .Width = 1, .Height = 1 << 20, .Compression = 1};
  TMemoryBudget budget(uint64_t(1) << 40);
  std::string error;
  {
    TMemoryLease lease(budget);
    error = LoadError(Build(t));
    EXPECT_LT(lease.Held(), uint64_t(16) << 20);
  }
  EXPECT_EQ(error, SReadError);
}

TEST(PSDGraphic, ProbeAndImageInfo) {
  const TPsd rgb{.Mode = 3, .Channels = 7, .Width = 5, .Height = 3, .Compression = 1};
  const Bytes file = Build(rgb);
  auto probe = [](Bytes b) {
    TBorrowedMemoryStream s(b.data(), b.size());
    const bool answer = TPSDGraphic::ProbeStream(s);
    EXPECT_EQ(s.Position(), 0);
    return answer;
  };
  EXPECT_TRUE(probe(file));
  Bytes lower = file;
  lower[1] = 'b', lower[2] = 'p', lower[3] = 's';
  EXPECT_TRUE(probe(lower));
  Bytes version2 = file;
  version2[5] = 2;
  EXPECT_FALSE(probe(version2));
  EXPECT_FALSE(probe(Bytes(file.begin(), file.begin() + 26)));
  EXPECT_TRUE(probe(Bytes(file.begin(), file.begin() + 27)));

  TPSDGraphic g;
  TBorrowedMemoryStream s(file.data(), file.size());
  ASSERT_TRUE(g.ReadImageInfo(s, 0));
  EXPECT_EQ(s.Position(), 26 + 12 + 2);
  const TImageProperties& p = g.ImageProperties;
  EXPECT_EQ(p.Width, 5u);
  EXPECT_EQ(p.Height, 3u);
  EXPECT_EQ(p.Scheme, schemeRGBA);
  EXPECT_EQ(p.ChannelCount, 7);
  EXPECT_EQ(p.SampleCount, 4);
  EXPECT_EQ(p.SampleBits, 8);
  EXPECT_EQ(p.PixelBits, 32);
  EXPECT_EQ(p.Codec, codecPackBits);
  EXPECT_TRUE(p.ImageFlags.Contains(optBigEndian));
  EXPECT_FALSE(p.ImageFlags.Contains(optMinIsWhite));
  EXPECT_EQ(p.Gamma, 1.0f);

  const Bytes bitmapFile = Build({.Mode = 0, .Channels = 1, .Depth = 1, .Width = 1, .Height = 1});
  TBorrowedMemoryStream bitmap(bitmapFile.data(), bitmapFile.size());
  TPSDGraphic b;
  ASSERT_TRUE(b.ReadImageInfo(bitmap, 0));
  EXPECT_EQ(b.ImageProperties.Scheme, schemeGray);
  EXPECT_TRUE(b.ImageProperties.ImageFlags.Contains(optMinIsWhite));
  EXPECT_EQ(b.ImageProperties.Codec, codecNone);

  TBorrowedMemoryStream other(lower.data(), lower.size());
  EXPECT_FALSE(TPSDGraphic().ReadImageInfo(other, 0));
}

// Unknown colour modes decode no pixels: the bitmap has the header's size.
TEST(PSDGraphic, UnknownModeKeepsTheSize) {
  TLoaded l;
  Load(l, Build({.Mode = 6, .Channels = 1, .Width = 3, .Height = 2, .Planes = {Bytes(6, 9)}}));
  EXPECT_EQ(l.Image.Width(), 3);
  EXPECT_EQ(l.Image.Height(), 2);
  EXPECT_EQ(l.Image.ImageProperties.Scheme, schemeUnknown);
}

// ---- Files ImageMagick writes ---------------------------------------------------

// Raw 8-bit RGBA bytes of a file as decoded by a Python snippet (Pillow) or
// ImageMagick.
bool Decode(const std::string& command, const std::string& out, Bytes& pixels) {
  if (test::RunCommand(command) != 0) return false;
  pixels = test::ReadFile(out);
  return true;
}

int WorstDifference(const std::vector<TColor32>& ours, const Bytes& rgba, bool compareAlpha) {
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const uint8_t* ref = &rgba[4 * i];
    worst = std::max({worst, std::abs(int(RedOf(ours[i])) - ref[0]), std::abs(int(GreenOf(ours[i])) - ref[1]),
                      std::abs(int(BlueOf(ours[i])) - ref[2])});
    if (compareAlpha) worst = std::max(worst, std::abs(int(AlphaOf(ours[i])) - ref[3]));
  }
  return worst;
}

TEST(PSDGraphic, AgreesWithPillowAndImageMagick) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  if (test::RunCommand("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no Pillow";
  test::TempDir dir;
  const std::string src = dir.File("src.png");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 11 -size 37x23 plasma:fractal -depth 8 " + src), 0);
  enum TOracle { orPillow, orImageMagick, orPillowCmyk };
  struct TCase {
    const char* Name;
    const char* Options;
    TOracle Oracle;
    TPixelDepth Depth;
  };
  // Pillow reads no 16-bit nor grey-with-alpha files, and shows bitmap mode
  // inverted; ImageMagick reads no indexed files and blends the merged RGBA
  // image; CMYK is compared with the ink values Pillow reads, put through the
  // conversion's own formula.
  const TCase cases[] = {
      {"rgb", "-compress None", orPillow, depth24},
      {"rgb-rle", "-compress RLE", orPillow, depth24},
      {"grey", "-colorspace Gray", orPillow, depth8},
      {"grey-raw", "-colorspace Gray -compress None", orPillow, depth8},
      {"pal", "-colors 50 -type Palette", orPillow, depth8},
      {"rgba", "-alpha set -channel A -fx 'i/w' +channel", orPillow, depth32},
      {"cmyk", "-colorspace CMYK", orPillowCmyk, depth24},
      {"cmyk-raw", "-colorspace CMYK -compress None", orPillowCmyk, depth24},
      {"rgb16", "-depth 16", orImageMagick, depth24},
      {"grey16", "-colorspace Gray -depth 16", orImageMagick, depth8},
      {"grey-alpha", "-colorspace Gray -alpha set", orImageMagick, depth8},
      {"bitmap", "-monochrome -depth 1", orImageMagick, depth1},
  };
  for (const TCase& c : cases) {
    const std::string psd = dir.File(std::string(c.Name) + ".psd"), raw = dir.File(std::string(c.Name) + ".rgba");
    ASSERT_EQ(test::RunCommand("/usr/bin/convert " + src + " " + c.Options + " " + psd), 0) << c.Name;
    Bytes expected;
    switch (c.Oracle) {
      case orPillow:
        ASSERT_TRUE(
            Decode("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                   "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
                       psd + " " + raw,
                   raw, expected))
            << c.Name;
        break;
      case orImageMagick:
        ASSERT_TRUE(Decode("/usr/bin/convert '" + psd + "[0]' -depth 8 rgba:" + raw, raw, expected)) << c.Name;
        break;
      case orPillowCmyk: {
        Bytes ink;
        ASSERT_TRUE(
            Decode("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                   "im = Image.open(sys.argv[1]); assert im.mode == 'CMYK'; "
                   "open(sys.argv[2], 'wb').write(im.tobytes())\" " +
                       psd + " " + raw,
                   raw, ink))
            << c.Name;
        // Ink amounts (255 full ink) to colours: 255 - (X - X * K / 255 + K).
        for (size_t i = 0; i + 4 <= ink.size(); i += 4) {
          const int k = ink[i + 3];
          for (int j = 0; j < 3; ++j)
            expected.push_back(uint8_t(std::clamp(255 - (ink[i + j] - ink[i + j] * k / 255 + k), 0, 255)));
          expected.push_back(255);
        }
        break;
      }
    }
    TLoaded l;
    Load(l, test::ReadFile(psd));
    ASSERT_EQ(l.Image.Width(), 37) << c.Name;
    ASSERT_EQ(l.Image.Height(), 23) << c.Name;
    EXPECT_EQ(l.Image.Depth(), c.Depth) << c.Name;
    const std::vector<TColor32> pixels = Pixels(l.Image);
    ASSERT_EQ(expected.size(), pixels.size() * 4) << c.Name;
    EXPECT_EQ(WorstDifference(pixels, expected, c.Oracle == orPillow), 0) << c.Name;
  }
}

}  // namespace
}  // namespace vorlo
