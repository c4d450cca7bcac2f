// The SGI reader: files built in code for both storages, sample sizes and
// channel counts, row tables in any order and damaged tables, and files written
// by ImageMagick, netpbm and Pillow compared with another decoder's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "color/ColorManager.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/SGIGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Put16BE;
using test::Put32BE;
using test::Put8;

struct TSgi {
  uint16_t Magic = 474;
  uint8_t Storage = 0;
  uint8_t BPC = 1;
  uint16_t Dimension = 3;
  uint16_t X = 0, Y = 0, Z = 1;
};

Bytes Header(const TSgi& t) {
  Bytes b;
  Put16BE(b, t.Magic);
  Put8(b, t.Storage);
  Put8(b, t.BPC);
  Put16BE(b, t.Dimension);
  Put16BE(b, t.X);
  Put16BE(b, t.Y);
  Put16BE(b, t.Z);
  Put32BE(b, 0);
  Put32BE(b, 255);
  b.resize(512);
  return b;
}

// Channel rows one after another: channel 0's rows (bottom row first), then
// channel 1's, ...
Bytes Verbatim(const TSgi& t, const Bytes& rows) {
  Bytes b = Header(t);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// Packed rows, indexed [channel][stored row], laid out in the order given by
// `order` (pairs of channel and row); the tables find each of them.
Bytes RunLength(TSgi t, const std::vector<std::vector<Bytes>>& packed, const std::vector<std::pair<int, int>>& order) {
  t.Storage = 1;
  Bytes b = Header(t);
  const size_t entries = size_t(t.Y) * t.Z;
  std::vector<uint32_t> starts(entries), lengths(entries);
  Bytes data;
  uint32_t at = uint32_t(512 + 8 * entries);
  for (const auto& [c, y] : order) {
    const Bytes& row = packed[size_t(c)][size_t(y)];
    starts[size_t(y + c * t.Y)] = at + uint32_t(data.size());
    lengths[size_t(y + c * t.Y)] = uint32_t(row.size());
    data.insert(data.end(), row.begin(), row.end());
  }
  for (uint32_t v : starts) Put32BE(b, v);
  for (uint32_t v : lengths) Put32BE(b, v);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Every (channel, row) in file order, or in the reverse of it.
std::vector<std::pair<int, int>> Order(int channels, int rows, bool reversed) {
  std::vector<std::pair<int, int>> out;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < rows; ++y) out.push_back({c, y});
  if (reversed) std::reverse(out.begin(), out.end());
  return out;
}

// 8-bit samples as one literal packet and the end marker.
Bytes Literal8(const Bytes& samples) {
  Bytes b = {uint8_t(0x80 | samples.size())};
  b.insert(b.end(), samples.begin(), samples.end());
  b.push_back(0);
  return b;
}

using TLoaded = test::TLoaded<TSGIGraphic>;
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

// A 16-bit sample as the colour manager narrows it.
uint8_t Narrow(uint32_t v) { return uint8_t(v * 255 / 65535); }

// Channel rows of a 3x2 RGB picture; stored row 0 is the bitmap's bottom row.
const std::vector<std::vector<Bytes>> kRgbRows = {
    {{1, 2, 3}, {4, 5, 6}},        // red: stored rows 0, 1
    {{11, 12, 13}, {14, 15, 16}},  // green
    {{21, 22, 23}, {24, 25, 26}},  // blue
};
// The bitmap: top row (stored row 1) first, blue, green, red per pixel.
const Bytes kRgbBitmap = {24, 14, 4, 25, 15, 5, 26, 16, 6, 21, 11, 1, 22, 12, 2, 23, 13, 3};

TEST(SGIGraphic, VerbatimAndRunLengthInAnyOrderGiveTheSameBitmap) {
  const TSgi t{.X = 3, .Y = 2, .Z = 3};
  Bytes rows;
  for (const auto& channel : kRgbRows)
    for (const Bytes& row : channel) rows.insert(rows.end(), row.begin(), row.end());
  std::vector<std::vector<Bytes>> packed(3);
  for (int c = 0; c < 3; ++c)
    for (const Bytes& row : kRgbRows[size_t(c)]) packed[size_t(c)].push_back(Literal8(row));
  // A run packet too: red's stored row 1 as 4 (once), then 5 6.
  packed[0][1] = {0x01, 4, 0x82, 5, 6, 0};
  for (const Bytes& file :
       {Verbatim(t, rows), RunLength(t, packed, Order(3, 2, false)), RunLength(t, packed, Order(3, 2, true))}) {
    TLoaded l;
    Load(l, file);
    EXPECT_EQ(l.Image.Depth(), depth24);
    EXPECT_EQ(RowsOf(l.Image), kRgbBitmap) << int(file[2]);
  }
}

TEST(SGIGraphic, SixteenBitChannels) {
  // Uncompressed: channel rows are 2 x width bytes apart, samples big-endian.
  const Bytes red = {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00};
  const Bytes green = {0x00, 0x00, 0x01, 0x01, 0xFE, 0xFF, 0x7F, 0xFF};
  const Bytes blue = {0xAB, 0xCD, 0x01, 0x00, 0xFF, 0xFE, 0x00, 0xFF};
  Bytes rows = red;
  rows.insert(rows.end(), green.begin(), green.end());
  rows.insert(rows.end(), blue.begin(), blue.end());
  auto sample = [](const Bytes& plane, int i) {
    return Narrow(uint32_t(plane[size_t(2 * i)] << 8 | plane[size_t(2 * i + 1)]));
  };
  Bytes expected;
  for (int i : {2, 3, 0, 1}) expected.insert(expected.end(), {sample(blue, i), sample(green, i), sample(red, i)});
  TLoaded l;
  Load(l, Verbatim({.BPC = 2, .X = 2, .Y = 2, .Z = 3}, rows));
  EXPECT_EQ(l.Image.Depth(), depth24);
  EXPECT_EQ(RowsOf(l.Image), expected);
  EXPECT_EQ(l.Image.ImageProperties.SampleBits, 16);

  // Run-length: 16-bit packet headers, a literal and a run.
  auto packed = [](const Bytes& plane) {
    Bytes b(14, 0);
    b[1] = 0x83;
    std::copy(plane.begin(), plane.begin() + 6, b.begin() + 2);
    b[9] = 0x01, b[10] = plane[6], b[11] = plane[7];
    return b;
  };
  // Two rows each: the same row twice.
  const std::vector<std::vector<Bytes>> rowsRle = {
      {packed(red), packed(red)}, {packed(green), packed(green)}, {packed(blue), packed(blue)}};
  TLoaded rle;
  Load(rle, RunLength({.BPC = 2, .X = 4, .Y = 2, .Z = 3}, rowsRle, Order(3, 2, false)));
  Bytes row;
  for (int i = 0; i < 4; ++i) row.insert(row.end(), {sample(blue, i), sample(green, i), sample(red, i)});
  Bytes both = row;
  both.insert(both.end(), row.begin(), row.end());
  EXPECT_EQ(RowsOf(rle.Image), both);

  // One channel of 16 bits is narrowed to 8 bits the same way.
  TLoaded grey;
  Load(grey, Verbatim({.BPC = 2, .Dimension = 2, .X = 4, .Y = 1, .Z = 1}, red));
  EXPECT_EQ(grey.Image.Depth(), depth8);
  EXPECT_EQ(RowsOf(grey.Image), (Bytes{sample(red, 0), sample(red, 1), sample(red, 2), sample(red, 3)}));
}

TEST(SGIGraphic, OneTwoAndFourChannels) {
  // One channel: a 256-level grey palette, rows stored unchanged, the first
  // stored row at the bottom; progress by rows.
  TLoaded grey;
  Load(grey, Verbatim({.Dimension = 2, .X = 2, .Y = 4, .Z = 1}, {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(grey.Image.Depth(), depth8);
  EXPECT_EQ(RowsOf(grey.Image), (Bytes{7, 8, 5, 6, 3, 4, 1, 2}));
  ASSERT_EQ(grey.Image.Palette().size(), 256u);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(grey.Image.Palette()[size_t(i)], (TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0}));
  EXPECT_EQ(grey.Progress, (std::vector<int>{0, 25, 50, 75}));
  // Grey with alpha: the grey channel.
  TLoaded greyAlpha;
  Load(greyAlpha, Verbatim({.X = 2, .Y = 2, .Z = 2}, {1, 2, 3, 4, 200, 201, 202, 203}));
  EXPECT_EQ(greyAlpha.Image.Depth(), depth8);
  EXPECT_EQ(RowsOf(greyAlpha.Image), (Bytes{3, 4, 1, 2}));
  // Four channels: the fourth is alpha.
  TLoaded rgba;
  Load(rgba, Verbatim({.X = 2, .Y = 1, .Z = 4}, {1, 2, 11, 12, 21, 22, 31, 32}));
  EXPECT_EQ(rgba.Image.Depth(), depth32);
  EXPECT_EQ(RowsOf(rgba.Image), (Bytes{21, 11, 1, 31, 22, 12, 2, 32}));
  EXPECT_EQ(rgba.Image.ImageProperties.Scheme, schemeRGBA);
}

TEST(SGIGraphic, Failures) {
  TLoaded l;
  EXPECT_EQ(MessageOf([&] { Load(l, Verbatim({.Magic = 475, .X = 1, .Y = 1}, {0})); }),
            "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.");
  Bytes cut = Verbatim({.X = 1, .Y = 1}, {});
  cut.resize(300);
  EXPECT_THROW(Load(l, cut), EReadError);
  EXPECT_EQ(MessageOf([&] { Load(l, Verbatim({.X = 1, .Y = 1, .Z = 5}, Bytes(5, 0))); }), SBadSampleCount);
  EXPECT_EQ(MessageOf([&] { Load(l, Verbatim({.X = 1, .Y = 1, .Z = 0}, Bytes(5, 0))); }), SBadSampleCount);
  EXPECT_EQ(MessageOf([&] { Load(l, Verbatim({.BPC = 3, .X = 1, .Y = 1}, Bytes(5, 0))); }), SBadBitsPerSample);
  EXPECT_EQ(MessageOf([&] { Load(l, Verbatim({.BPC = 0, .X = 1, .Y = 1}, Bytes(5, 0))); }), SBadBitsPerSample);
}

// Damaged files load as far as they go, never reading or writing outside a
// buffer: tables pointing outside the file, lengths beyond it, runs longer
// than a row, and data cut short.
TEST(SGIGraphic, DamagedData) {
  const TSgi t{.X = 3, .Y = 2, .Z = 1};
  std::vector<std::vector<Bytes>> packed = {{{0x7F, 9, 0}, {0x85, 1, 2, 3, 4, 5, 0}}};  // a run of 127, a literal of 5
  TLoaded runs;
  Load(runs, RunLength(t, packed, Order(1, 2, false)));
  EXPECT_EQ(RowsOf(runs.Image), (Bytes{1, 2, 3, 9, 9, 9}));

  Bytes file = RunLength(t, packed, Order(1, 2, false));
  // Row 0 starts far beyond the end; row 1 claims 4 GB.
  file[512 + 0] = 0x7F;
  for (int i = 0; i < 4; ++i) file[size_t(512 + 12 + i)] = 0xFF;
  TLoaded outside;
  Load(outside, file);
  EXPECT_EQ(RowsOf(outside.Image), (Bytes{1, 2, 3, 0, 0, 0}));

  // Tables cut short, no rows after them: no picture.
  Bytes tables = Header({.Storage = 1, .X = 3, .Y = 2, .Z = 3});
  tables.resize(tables.size() + 10, 0);
  TLoaded cut;
  EXPECT_THROW(Load(cut, tables), EInvalidGraphic);

  // Verbatim data cut short: what is missing stays as initialised.
  TLoaded shortGrey;
  Load(shortGrey, Verbatim({.X = 3, .Y = 2, .Z = 1}, {1, 2, 3, 4}));
  EXPECT_EQ(RowsOf(shortGrey.Image), (Bytes{4, 0, 0, 1, 2, 3}));
}

TEST(SGIGraphic, ProbeAndImageInfo) {
  const Bytes good = Verbatim({.X = 1, .Y = 1}, {7});
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const std::pair<Bytes, bool> cases[] = {
      {good, true},
      {with(3, 2), true},
      {with(3, 3), false},
      {with(5, 0), false},
      {with(5, 4), false},
      {with(1, 0xDB), false},
      {Bytes(good.begin(), good.begin() + 512), false},
  };
  for (const auto& [file, expected] : cases) {
    TBorrowedMemoryStream s(file.data(), file.size());
    EXPECT_EQ(TSGIGraphic::ProbeStream(s), expected);
    EXPECT_EQ(s.Position(), 0);
  }
  TSGIGraphic sgi;
  const Bytes rgb = RunLength({.BPC = 2, .X = 7, .Y = 5, .Z = 3}, std::vector<std::vector<Bytes>>(3), {});
  TBorrowedMemoryStream s(rgb.data(), rgb.size());
  EXPECT_TRUE(sgi.ReadImageInfo(s, 0));
  const TImageProperties& p = sgi.ImageProperties;
  EXPECT_EQ(p.Width, 7u);
  EXPECT_EQ(p.Height, 5u);
  EXPECT_EQ(p.Scheme, schemeRGB);
  EXPECT_EQ(p.SampleCount, 3);
  EXPECT_EQ(p.SampleBits, 16);
  EXPECT_EQ(p.PixelBits, 48);
  EXPECT_EQ(p.Codec, codecRLE);
  EXPECT_TRUE(p.ImageFlags.Contains(optBigEndian));
  EXPECT_EQ(p.Gamma, 1.0f);
}

// Files that ImageMagick, netpbm and Pillow write, against Pillow's decode
// (ImageMagick's for 16-bit samples, which Pillow cuts to their high byte
// while this reader scales them).
TEST(SGIGraphic, AgreesWithOtherDecoders) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  if (test::RunCommand("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no Pillow";
  const bool netpbm = test::RunCommand("pnmtosgi -version > /dev/null 2>&1") == 0;
  test::TempDir dir;
  const std::string src = dir.File("src.png"), src16 = dir.File("src16.png"), ppm = dir.File("src.ppm");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 4 -size 39x22 plasma:fractal -depth 8 " + src), 0);
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 4 -size 39x22 plasma:fractal -depth 16 " + src16), 0);
  ASSERT_EQ(test::RunCommand("/usr/bin/convert " + src + " " + ppm), 0);
  const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); ";
  struct TCase {
    const char* Name;
    std::string Command;  // writes the file %o
    bool ByImageMagick;
    bool NeedsNetpbm;
  };
  const TCase cases[] = {
      {"im-rgb-rle", "/usr/bin/convert " + src + " -compress RLE sgi:%o", false, false},
      {"im-rgba-rle", "/usr/bin/convert " + src + " -alpha set -channel A -fx 'j/h' +channel -compress RLE sgi:%o",
       false, false},
      {"im-gray-rle", "/usr/bin/convert " + src + " -colorspace Gray -compress RLE sgi:%o", false, false},
      {"im-rgb16", "/usr/bin/convert " + src16 + " -compress None sgi:%o", true, false},
      {"im-gray16", "/usr/bin/convert " + src16 + " -colorspace Gray -compress None sgi:%o", true, false},
      {"pil-rgb", pil + "im.convert('RGB').save(sys.argv[2], 'SGI')\" " + src + " %o", false, false},
      {"pil-l", pil + "im.convert('L').save(sys.argv[2], 'SGI')\" " + src + " %o", false, false},
      {"pnm-gray-rle", "ppmtopgm " + ppm + " | pnmtosgi -rle > %o", false, true},
      {"pnm-rgb-verbatim", "pnmtosgi -verbatim " + ppm + " > %o", false, true},
  };
  for (const TCase& c : cases) {
    if (c.NeedsNetpbm && !netpbm) continue;
    const std::string sgi = dir.File(std::string(c.Name) + ".sgi"), out = dir.File(std::string(c.Name) + ".rgba");
    std::string command = c.Command;
    command.replace(command.find("%o"), 2, sgi);
    ASSERT_EQ(test::RunCommand("(" + command + ") 2> /dev/null"), 0) << c.Name;
    const std::string decode =
        c.ByImageMagick ? "/usr/bin/convert sgi:" + sgi + " -depth 8 rgba:" + out
                        : pil + "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\" " + sgi + " " + out;
    ASSERT_EQ(test::RunCommand(decode), 0) << c.Name;
    const Bytes expected = test::ReadFile(out);
    TLoaded l;
    Load(l, test::ReadFile(sgi));
    ASSERT_EQ(l.Image.Width(), 39) << c.Name;
    ASSERT_EQ(l.Image.Height(), 22) << c.Name;
    std::vector<TColor32> pixels(39 * 22);
    l.Image.CopyTo32(pixels.data(), 39);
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
