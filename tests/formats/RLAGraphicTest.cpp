// The Wavefront RLA reader: files built in code for the header rules, row
// order, gamma, matte and channel widths, and ImageMagick's decode of files
// built the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "color/ColorManager.h"
#include "core/Exceptions.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/RLAGraphic.h"
#include "formats/Registration.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Put16BE;
using test::Put32BE;

// One channel of one row as stored: a 2-byte length, then runs (a count n
// from 0 to 127 and one byte written n + 1 times) and literals (a count -n and
// n bytes).
Bytes EncodeChannel(const Bytes& samples, bool literalsOnly) {
  Bytes packed;
  for (size_t x = 0; x < samples.size();) {
    size_t run = 1;
    while (!literalsOnly && x + run < samples.size() && samples[x + run] == samples[x] && run < 128) ++run;
    if (run >= 2) {
      packed.push_back(uint8_t(run - 1));
      packed.push_back(samples[x]);
      x += run;
    } else {
      size_t n = 1;
      while (x + n < samples.size() && n < 128 &&
             (literalsOnly || x + n + 1 >= samples.size() || samples[x + n] != samples[x + n + 1]))
        ++n;
      packed.push_back(uint8_t(-int(n)));
      packed.insert(packed.end(), samples.begin() + ptrdiff_t(x), samples.begin() + ptrdiff_t(x + n));
      x += n;
    }
  }
  Bytes out;
  Put16BE(out, uint32_t(packed.size()));
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

struct TRla {
  int16_t Left = 0, Right = 0, Bottom = 0, Top = 0;  // the active window
  int16_t Channels = 3, Matte = 0;
  uint16_t Revision = 0xFFFE;
  std::string Gamma = {}, Chan = "rgb";
  int16_t ChanBits = 8;
  bool LiteralsOnly = false;
  // Per stored row, per channel: the samples as stored (two-byte samples as
  // a plane of high bytes, then one of low bytes).
  std::vector<std::vector<Bytes>> Rows = {};
};

void PutText(Bytes& b, size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), b.begin() + ptrdiff_t(at));
}
void SetBE16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }

Bytes Build(const TRla& r) {
  Bytes b(740, 0);
  const int16_t window[8] = {r.Left, r.Right, r.Bottom, r.Top, r.Left, r.Right, r.Bottom, r.Top};
  for (size_t i = 0; i < 8; ++i) SetBE16(b, 2 * i, uint16_t(window[i]));
  SetBE16(b, 20, uint16_t(r.Channels));
  SetBE16(b, 22, uint16_t(r.Matte));
  SetBE16(b, 26, r.Revision);
  PutText(b, 28, r.Gamma);
  PutText(b, 400, "vorlo test");
  PutText(b, 580, r.Chan);
  SetBE16(b, 658, uint16_t(r.ChanBits));
  SetBE16(b, 662, uint16_t(r.ChanBits));
  // Offsets, then the rows in stored order.
  const size_t table = b.size();
  b.resize(table + 4 * r.Rows.size(), 0);
  for (size_t i = 0; i < r.Rows.size(); ++i) {
    const uint32_t offset = uint32_t(b.size());
    for (int k = 0; k < 4; ++k) b[table + 4 * i + size_t(k)] = uint8_t(offset >> (24 - 8 * k));
    for (const Bytes& channel : r.Rows[i]) {
      const Bytes packed = EncodeChannel(channel, r.LiteralsOnly);
      b.insert(b.end(), packed.begin(), packed.end());
    }
  }
  return b;
}

// A w x h picture: pixel (x, y) of channel k, stored bottom row first.
TRla Picture(int16_t w, int16_t h, int channels, uint8_t (*sample)(int x, int y, int k)) {
  TRla r{.Right = int16_t(w - 1), .Bottom = 0, .Top = int16_t(h - 1)};
  for (int i = 0; i < h; ++i) {
    const int y = h - 1 - i;
    std::vector<Bytes> row(size_t(channels), Bytes(size_t(w), 0));
    for (int k = 0; k < channels; ++k)
      for (int x = 0; x < w; ++x) row[size_t(k)][size_t(x)] = sample(x, y, k);
    r.Rows.push_back(row);
  }
  return r;
}

uint8_t Pattern(int x, int y, int k) { return uint8_t(k == 3 ? 255 - 10 * x : (x * 40 + y * 7 + k * 60) % 256); }

using TLoaded = test::TLoaded<TRLAGraphic>;
using test::Load;

std::vector<TColor32> PixelsOf(const TBitmap& b) {
  std::vector<TColor32> out(size_t(b.Width()) * size_t(b.Height()));
  b.CopyTo32(out.data(), b.Width());
  return out;
}

std::string LoadError(const Bytes& file) {
  try {
    TLoaded l;
    Load(l, file);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(loaded)";
}

// Bottom 0, top 99: 100 rows, the first stored row at the bottom; bottom 99,
// top 0: the first stored row at the top.
TEST(RLAGraphic, RowOrderFollowsTheActiveWindow) {
  TRla up = Picture(3, 100, 3, Pattern);
  TLoaded l;
  Load(l, Build(up));
  ASSERT_EQ(l.Image.Width(), 3);
  ASSERT_EQ(l.Image.Height(), 100);
  EXPECT_EQ(l.Image.Depth(), depth24);
  EXPECT_TRUE(l.Image.ImageProperties.IsBottomUp);
  std::vector<TColor32> pixels = PixelsOf(l.Image);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 3; ++x)
      ASSERT_EQ(pixels[size_t(y * 3 + x)], Color32(Pattern(x, y, 0), Pattern(x, y, 1), Pattern(x, y, 2)))
          << x << "," << y;
  // The first stored row is the picture's bottom row.
  EXPECT_EQ(Bytes(l.Image.Row(99), l.Image.Row(99) + 3),
            (Bytes{Pattern(0, 99, 2), Pattern(0, 99, 1), Pattern(0, 99, 0)}));
  EXPECT_EQ(l.Progress.size(), 100u);
  EXPECT_EQ(l.Progress[1], 1);
  EXPECT_EQ(l.Progress[99], 99);

  TRla down = up;
  down.Bottom = 99;
  down.Top = 0;
  TLoaded d;
  Load(d, Build(down));
  EXPECT_FALSE(d.Image.ImageProperties.IsBottomUp);
  pixels = PixelsOf(d.Image);
  for (int y = 0; y < 100; ++y)
    ASSERT_EQ(pixels[size_t(y * 3)], Color32(Pattern(0, 99 - y, 0), Pattern(0, 99 - y, 1), Pattern(0, 99 - y, 2)));
  // A window away from 0: only its extent counts.
  TRla moved = Picture(4, 2, 3, Pattern);
  moved.Left = -7, moved.Right = -4, moved.Bottom = 1000, moved.Top = 1001;
  TLoaded m;
  Load(m, Build(moved));
  EXPECT_EQ(m.Image.Width(), 4);
  EXPECT_EQ(m.Image.Height(), 2);
}

// A file without the revision mark whose full window starts at x = 474 (its
// first bytes then look like an SGI header): the extension's reader takes it.
TEST(RLAGraphic, StaysWithItsReaderWhenItsFirstBytesLookLikeSGI) {
  TRla r = Picture(5, 4, 3, Pattern);
  r.Revision = 0;
  Bytes file = Build(r);
  // Full window: left 474, right 1, bottom 2 (SGI: magic, storage 0, 1 byte a sample, 2 dimensions).
  const Bytes sgiLike = {0x01, 0xDA, 0x00, 0x01, 0x00, 0x02};
  std::copy(sgiLike.begin(), sgiLike.end(), file.begin());
  TFormatsScope formats;
  TBorrowedMemoryStream stream(file.data(), file.size());
  TPicture picture;
  picture.LoadFromStream(stream, "rla");
  ASSERT_NE(dynamic_cast<TRLAGraphic*>(picture.Graphic()), nullptr) << picture.Graphic()->ClassType().Name;
  EXPECT_EQ(picture.Width(), 5);
  EXPECT_EQ(picture.Height(), 4);
}

TEST(RLAGraphic, MatteChannelGivesAlpha) {
  TRla r = Picture(5, 4, 4, Pattern);
  r.Matte = 1;
  TLoaded l;
  Load(l, Build(r));
  EXPECT_EQ(l.Image.Depth(), depth32);
  EXPECT_EQ(l.Image.ImageProperties.Scheme, schemeRGBA);
  EXPECT_EQ(l.Image.ImageProperties.SampleCount, 4);
  EXPECT_EQ(l.Image.ImageProperties.PixelBits, 32);
  EXPECT_EQ(l.Image.AlphaKind(), akPremultiplied) << "renderers store colours multiplied by the matte";
  const std::vector<TColor32> pixels = PixelsOf(l.Image);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(pixels[size_t(y * 5 + x)],
                Color32(Pattern(x, y, 0), Pattern(x, y, 1), Pattern(x, y, 2), Pattern(x, y, 3)));
}

// The gamma text records the gamma the stored values carry: a file of gamma
// g shows stored^(g / 2.2). Gamma 2.2 (the usual one) and a field without a
// number show the stored values; 1.0 (linear data) and 1.8 are brightened.
TEST(RLAGraphic, GammaFromTheHeaderText) {
  struct TCase {
    const char* Text;
    float Gamma;      // the property: 1.0 when the text holds no gamma
    double Exponent;  // the curve the stored values pass; 1 for none
  };
  const TCase cases[] = {
      {"", 1.0f, 1},
      {"1.0", 1.0f, 1 / 2.2},
      {"2.2", 2.2f, 1},
      {" 2.2000000477 ", 2.2f, 1},
      {"x2", 1.0f, 1},
      {"1.8", 1.8f, 1.8 / 2.2},
      {"-1", 1.0f, 1},
      {"0", 1.0f, 1},
      {"2.5", 2.5f, 2.5 / 2.2},
  };
  for (const TCase& c : cases) {
    TRla r = Picture(16, 1, 3, [](int x, int, int k) { return uint8_t(x * 17 + k); });
    r.Gamma = c.Text;
    TLoaded l;
    Load(l, Build(r));
    const bool applied = c.Exponent != 1;
    EXPECT_FLOAT_EQ(l.Image.ImageProperties.Gamma, c.Gamma) << c.Text;
    EXPECT_EQ(l.Image.ImageProperties.ImageFlags.Contains(optUseGamma), applied) << c.Text;
    const std::vector<TColor32> pixels = PixelsOf(l.Image);
    for (int x = 0; x < 16; ++x) {
      const int v = x * 17;
      EXPECT_NEAR(RedOf(pixels[size_t(x)]), int(std::lround(std::pow(v / 255.0, c.Exponent) * 255)), applied ? 1 : 0)
          << c.Text << " " << x;
    }
  }
}

// One colour channel is a grey picture, of 8 or 16 bits like the colour
// channels, with the file's gamma; a matte beside it is read past.
TEST(RLAGraphic, OneChannelIsGrey) {
  for (int16_t bits : {8, 16}) {
    for (int16_t matte : {0, 1}) {
      TRla r{.Right = 3, .Bottom = 0, .Top = 1, .Channels = 1, .Matte = matte, .ChanBits = bits};
      // Stored bottom row first: row 1 of the picture, then row 0.
      const uint8_t levels[2][4] = {{0, 60, 128, 255}, {10, 20, 30, 40}};
      for (int y : {1, 0}) {
        Bytes grey;
        for (uint8_t v : levels[y]) grey.push_back(v);
        if (bits == 16) grey.insert(grey.end(), levels[y], levels[y] + 4);  // low bytes: v * 257
        std::vector<Bytes> row = {grey};
        if (matte) row.push_back(Bytes(grey.size(), 0x55));
        r.Rows.push_back(row);
      }
      TLoaded l;
      Load(l, Build(r));
      EXPECT_EQ(l.Image.ImageProperties.Scheme, schemeGray);
      EXPECT_EQ(l.Image.Depth(), depth8);
      std::vector<TColor32> expected;
      for (const auto& row : levels)
        for (uint8_t v : row) expected.push_back(Color32(v, v, v));
      EXPECT_EQ(PixelsOf(l.Image), expected) << bits << " bits, matte " << matte;

      r.Gamma = "1.0";
      TLoaded g;
      Load(g, Build(r));
      EXPECT_EQ(RedOf(PixelsOf(g.Image)[1]), std::lround(std::pow(60 / 255.0, 1 / 2.2) * 255));
    }
  }
}

// Channels of 16, 10 and 4 bits are narrowed to 8 bits.
TEST(RLAGraphic, WiderAndNarrowerChannels) {
  const uint16_t values16[4] = {0, 0x1234, 0x8000, 0xFFFF};
  TRla r{.Right = 3, .Bottom = 0, .Top = 0, .ChanBits = 16};
  std::vector<Bytes> row(3);
  for (int k = 0; k < 3; ++k) {
    for (uint16_t v : values16) row[size_t(k)].push_back(uint8_t(v >> 8));
    for (uint16_t v : values16) row[size_t(k)].push_back(uint8_t(v));
  }
  r.Rows = {row};
  TLoaded l;
  Load(l, Build(r));
  EXPECT_EQ(l.Image.Depth(), depth24);
  EXPECT_EQ(l.Image.ImageProperties.SampleBits, 16);
  std::vector<TColor32> pixels = PixelsOf(l.Image);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(RedOf(pixels[size_t(x)]), values16[x] * 255 / 65535) << x;

  r.ChanBits = 10;
  const uint16_t values10[4] = {0, 511, 1023, 1100};  // the last is out of range
  for (int k = 0; k < 3; ++k) {
    row[size_t(k)].clear();
    for (uint16_t v : values10) row[size_t(k)].push_back(uint8_t(v >> 8));
    for (uint16_t v : values10) row[size_t(k)].push_back(uint8_t(v));
  }
  r.Rows = {row};
  TLoaded t;
  Load(t, Build(r));
  pixels = PixelsOf(t.Image);
  EXPECT_EQ(RedOf(pixels[0]), 0);
  EXPECT_EQ(RedOf(pixels[1]), 511 * 255 / 1023);
  EXPECT_EQ(RedOf(pixels[2]), 255);
  EXPECT_EQ(RedOf(pixels[3]), 255);

  r.ChanBits = 4;
  r.Rows = {{Bytes{0, 5, 15, 200}, Bytes{1, 1, 1, 1}, Bytes{0, 0, 0, 0}}};
  TLoaded f;
  Load(f, Build(r));
  pixels = PixelsOf(f.Image);
  EXPECT_EQ(RedOf(pixels[1]), 85);
  EXPECT_EQ(RedOf(pixels[2]), 255);
  EXPECT_EQ(RedOf(pixels[3]), 255);
  EXPECT_EQ(GreenOf(pixels[0]), 17);
}

TEST(RLAGraphic, RefusedData) {
  const std::string invalid = "Cannot load image. Invalid or unexpected RLA image format.";
  TRla xyz = Picture(2, 2, 3, Pattern);
  xyz.Chan = "XYZ";
  EXPECT_EQ(LoadError(Build(xyz)), invalid);
  // Neither the revision mark nor the kind "rgb": no RLA image.
  TRla foreign = Picture(2, 2, 3, Pattern);
  foreign.Revision = 0;
  foreign.Chan = "";
  EXPECT_EQ(LoadError(Build(foreign)), invalid);
  EXPECT_EQ(LoadError(Bytes(2000, 0)), invalid);
  // Without the revision mark, "rgb" data still load.
  foreign.Chan = "RGB";
  EXPECT_EQ(LoadError(Build(foreign)), "(loaded)");
  // A window whose right edge lies left of its left edge.
  TRla empty = Picture(2, 2, 3, Pattern);
  empty.Right = -1;
  EXPECT_EQ(LoadError(Build(empty)), invalid);
  // Another kind: the colour manager has no conversion for it.
  TRla other = Picture(2, 2, 3, Pattern);
  other.Chan = "cmy";
  EXPECT_EQ(LoadError(Build(other)), SNoConversion);
  // Two colour channels: the rows do not hold red, green and blue.
  TRla two = Picture(2, 2, 2, Pattern);
  two.Channels = 2;
  EXPECT_EQ(LoadError(Build(two)), "Invalid color format in RLA file.");
  // One colour channel is grey (OneChannelIsGrey).
  TRla grey = Picture(2, 2, 1, Pattern);
  grey.Channels = 1;
  EXPECT_EQ(LoadError(Build(grey)), "(loaded)");
  // Channels of 32 bits.
  TRla wide = Picture(2, 2, 3, Pattern);
  wide.ChanBits = 32;
  EXPECT_EQ(LoadError(Build(wide)), SBadBitsPerSample);
}

TEST(RLAGraphic, DamagedRows) {
  const TRla r = Picture(6, 3, 3, Pattern);
  const Bytes good = Build(r);
  // Header, offset table or a channel cut short.
  for (size_t size : {size_t(100), size_t(745), good.size() - 1})
    EXPECT_EQ(LoadError(Bytes(good.begin(), good.begin() + ptrdiff_t(size))), "Stream read error") << size;
  // An offset past the end of the file.
  Bytes far = good;
  far[740] = 0x7F;
  EXPECT_EQ(LoadError(far), "Stream read error");
  // A packed record that unpacks to more than the row: cut at the row's end.
  TRla wide = r;
  wide.Rows[0][0] = Bytes(40, 9);
  TLoaded l;
  Load(l, Build(wide));
  const std::vector<TColor32> pixels = PixelsOf(l.Image);
  EXPECT_EQ(RedOf(pixels[2 * 6 + 5]), 9);
  EXPECT_EQ(GreenOf(pixels[2 * 6 + 5]), Pattern(5, 2, 1));
}

TEST(RLAGraphic, ProbeAndImageInfo) {
  TRla r = Picture(7, 5, 4, Pattern);
  r.Matte = 1;
  r.Gamma = "2.2";
  const Bytes file = Build(r);
  TRla xyz = r;
  xyz.Chan = "Xyz";
  TRla old = r;
  old.Revision = 0;
  TRla other = r;
  other.Chan = "rgba";
  for (const auto& [bytes, expected] :
       std::vector<std::pair<Bytes, bool>>{{file, true},
                                           {Build(xyz), true},
                                           {Build(old), false},
                                           {Build(other), false},
                                           {Bytes(file.begin(), file.begin() + 740), false},
                                           {Bytes(file.begin(), file.begin() + 741), true}}) {
    TBorrowedMemoryStream s(bytes.data(), bytes.size());
    EXPECT_EQ(TRLAGraphic::ProbeStream(s), expected);
    EXPECT_EQ(s.Position(), 0);
  }
  TRLAGraphic g;
  TBorrowedMemoryStream s(file.data(), file.size());
  EXPECT_TRUE(g.ReadImageInfo(s, 0));
  EXPECT_EQ(s.Position(), 740);
  const TImageProperties& p = g.ImageProperties;
  EXPECT_EQ(p.Width, 7u);
  EXPECT_EQ(p.Height, 5u);
  EXPECT_TRUE(p.IsBottomUp);
  EXPECT_EQ(p.Scheme, schemeRGBA);
  EXPECT_EQ(p.SampleCount, 4);
  EXPECT_EQ(p.SampleBits, 8);
  EXPECT_EQ(p.PixelBits, 32);
  EXPECT_EQ(p.Codec, codecRLE);
  EXPECT_TRUE(p.ImageFlags.Contains(optBigEndian));
  EXPECT_FLOAT_EQ(p.Gamma, 2.2f);
  const Bytes x = Build(xyz);
  TBorrowedMemoryStream xs(x.data(), x.size());
  EXPECT_FALSE(g.ReadImageInfo(xs, 0));
}

// A file another program wrote, against the corpus's reference decode (made
// by an independent reader). ImageMagick's own RLA reader (6.9.11) refuses
// files of more than one row, so it serves only to read the reference PNG.
// The file's gamma text reads 2.2, the gamma its values carry: they are shown
// as stored, as the reference shows them; with the text changed to 1.0 (linear
// values) they pass the curve v^(1 / 2.2).
TEST(RLAGraphic, AgreesWithTheCorpusReference) {
  const std::string file = test::CorpusFile("rla/gen_oiio_rgb8.rla");
  if (file.empty()) GTEST_SKIP() << "no corpus";
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  const std::string ppm = dir.File("ref.ppm");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert " + file + ".ref.png -depth 8 -alpha off " + ppm), 0);
  const Bytes expected = test::ReadFile(ppm);
  Bytes rla = test::ReadFile(file);
  ASSERT_EQ(std::string(rla.begin() + 28, rla.begin() + 31), "2.2");
  for (bool linear : {false, true}) {
    if (linear) {
      std::fill(rla.begin() + 28, rla.begin() + 44, 0);
      PutText(rla, 28, "1.0");
    }
    TLoaded l;
    Load(l, rla);
    ASSERT_EQ(l.Image.Width(), 128);
    ASSERT_EQ(l.Image.Height(), 128);
    EXPECT_EQ(l.Image.ImageProperties.ImageFlags.Contains(optUseGamma), linear);
    const std::vector<TColor32> pixels = PixelsOf(l.Image);
    const size_t start = expected.size() - pixels.size() * 3;
    auto curve = [&](uint8_t v) { return linear ? int(std::lround(std::pow(v / 255.0, 1.0 / 2.2) * 255)) : int(v); };
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint8_t* e = expected.data() + start + i * 3;
      worst = std::max({worst, std::abs(RedOf(pixels[i]) - curve(e[0])), std::abs(GreenOf(pixels[i]) - curve(e[1])),
                        std::abs(BlueOf(pixels[i]) - curve(e[2]))});
    }
    EXPECT_EQ(worst, 0) << (linear ? "gamma 1.0" : "gamma 2.2");
  }
}

}  // namespace
}  // namespace vorlo
