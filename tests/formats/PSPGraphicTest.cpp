// The Paint Shop Pro reader, over files built in code (no tool at hand writes
// the format): layers, palettes, channel compressions, both block layouts, and
// damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PspBuilder.h"
#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "color/ColorManager.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/PSPGraphic.h"

namespace vorlo {
namespace {

using test::Bytes;
using test::TPsp;
using test::TPspChannel;
using test::TPspLayer;

using TLoaded = test::TLoaded<TPSPGraphic>;
using test::Load;

std::vector<TColor32> Pixels(const TBitmap& b) {
  std::vector<TColor32> out(size_t(b.Width()) * size_t(b.Height()));
  if (!out.empty()) b.CopyTo32(out.data(), b.Width());
  return out;
}

std::string LoadError(const Bytes& file) {
  try {
    TLoaded l;
    Load(l, file);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The raster layer type of each layout: version 3 calls it normal (0).
uint8_t RasterType(uint16_t major) { return major == 3 ? 0 : 1; }

// A 3x2 layer of red, green and blue channels: red = base + x, green = base +
// 10 * y, blue = 200 - base.
TPspLayer ColourLayer(uint16_t major, uint8_t base) {
  TPspLayer layer{.Type = RasterType(major)};
  Bytes red, green, blue;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      red.push_back(uint8_t(base + x));
      green.push_back(uint8_t(base + 10 * y));
      blue.push_back(uint8_t(200 - base));
    }
  layer.Channels = {{.Type = 1, .Plain = red}, {.Type = 2, .Plain = green}, {.Type = 3, .Plain = blue}};
  return layer;
}

std::vector<TColor32> ColourLayerPixels(uint8_t base) {
  std::vector<TColor32> out;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) out.push_back(Color32(uint8_t(base + x), uint8_t(base + 10 * y), uint8_t(200 - base)));
  return out;
}

TEST(PSPGraphic, LaterLayersCoverEarlierOnesInEveryLayoutAndCompression) {
  for (uint16_t major : {3, 4, 5, 7}) {
    for (uint16_t compression : {0, 1, 2}) {
      TPsp psp{.Major = major, .Width = 3, .Height = 2, .Compression = compression};
      psp.Layers = {ColourLayer(major, 20), ColourLayer(major, 90)};
      TLoaded l;
      Load(l, BuildPsp(psp));
      EXPECT_EQ(l.Image.Depth(), depth24);
      EXPECT_EQ(Pixels(l.Image), ColourLayerPixels(90)) << "version " << major << ", compression " << compression;
      EXPECT_EQ(l.Progress, (std::vector<int>{0, 50, 0, 50}));

      // A second layer of another type (a floating selection, a vector or an
      // adjustment layer) is skipped.
      psp.Layers[1].Type = uint8_t(RasterType(major) + (major == 3 ? 1 : 2));
      TLoaded skipped;
      Load(skipped, BuildPsp(psp));
      EXPECT_EQ(Pixels(skipped.Image), ColourLayerPixels(20)) << "version " << major << ", compression " << compression;
    }
  }
}

TEST(PSPGraphic, PaletteEntriesAreBlueGreenRed) {
  for (uint16_t major : {3, 5}) {
    Bytes palette;
    for (int i = 0; i < 300; ++i)
      palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i ^ 0x0F), 0xAA});
    TPsp psp{.Major = major, .Width = 4, .Height = 1, .BitDepth = 8, .Palette = palette};
    psp.Layers = {{.Type = RasterType(major), .Channels = {{.Type = 0, .Plain = {0, 1, 128, 255}}}}};
    TLoaded l;
    Load(l, BuildPsp(psp));
    EXPECT_EQ(l.Image.Depth(), depth8);
    ASSERT_EQ(l.Image.Palette().size(), 256u);
    EXPECT_EQ(l.Image.Palette()[1], (TPaletteEntry{0x0E, 254, 1, 0}));
    EXPECT_EQ(Pixels(l.Image), (std::vector<TColor32>{Color32(0x0F, 255, 0), Color32(0x0E, 254, 1),
                                                      Color32(128 ^ 0x0F, 127, 128), Color32(255 ^ 0x0F, 0, 255)}))
        << major;
  }
}

// A layer of four channels (the colours and the transparency mask) gives a
// depth32 bitmap: the colours come from the red, green and blue channels, the
// alpha from the mask; where the mask is 0 nothing is drawn, and a picture
// with alpha is transparent where no layer drew.
TEST(PSPGraphic, FourChannelLayerGivesDepth32) {
  TPsp psp{.Width = 3, .Height = 2, .Compression = 1};
  psp.Layers = {ColourLayer(5, 40)};
  const Bytes mask = {255, 0, 128, 1, 255, 0};
  psp.Layers[0].Channels.push_back({.Type = 0, .Plain = mask, .BitmapType = 1});
  TLoaded l;
  Load(l, BuildPsp(psp));
  EXPECT_EQ(l.Image.Depth(), depth32);
  std::vector<TColor32> expected = ColourLayerPixels(40);
  for (size_t i = 0; i < expected.size(); ++i)
    expected[i] = mask[i] ? (expected[i] & 0x00FFFFFFu) | uint32_t(mask[i]) << 24 : 0;
  EXPECT_EQ(Pixels(l.Image), expected);
}

// The transparency mask (bitmap type 1, channel type 0) never takes the place
// of a colour channel, in grey, palette and RGB pictures: it weighs the
// layer's pixels over those of the layers below (grey levels and colours
// mix; a palette pixel replaces the one below from half weight up).
TEST(PSPGraphic, MasksNeverReplaceColourChannels) {
  const uint32_t w = 30, h = 20;
  Bytes mask(w * h), below(w * h), above(w * h);
  for (uint32_t i = 0; i < w * h; ++i) {
    mask[i] = uint8_t(i % 7 == 0 ? 0 : i % 7 == 1 ? 1 : 255);
    below[i] = uint8_t(i % 13);
    above[i] = uint8_t(100 + i % 50);
  }
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i), 0});
  for (bool grey : {true, false}) {
    for (uint16_t compression : {0, 1, 2}) {
      TPsp psp{.Width = w, .Height = h, .Compression = compression, .BitDepth = 8, .Greyscale = grey};
      if (!grey) psp.Palette = palette;
      psp.Layers = {{.Channels = {{.Type = 0, .Plain = below}}},
                    {.Channels = {{.Type = 0, .Plain = above}, {.Type = 0, .Plain = mask, .BitmapType = 1}}}};
      TLoaded l;
      Load(l, BuildPsp(psp));
      EXPECT_EQ(l.Image.Depth(), depth8);
      Bytes expected(w * h);
      for (uint32_t i = 0; i < w * h; ++i)
        expected[i] = mask[i] == 255          ? above[i]
                      : mask[i] == 0 || !grey ? below[i]
                                              : uint8_t(std::lround(below[i] + (above[i] - below[i]) / 255.0));
      EXPECT_EQ(test::RowsOf(l.Image), expected) << (grey ? "grey" : "palette") << " " << compression;
    }
  }
  // RGB: a second layer with a mask over an opaque one.
  TPsp rgb{.Width = 3, .Height = 2};
  rgb.Layers = {ColourLayer(5, 10), ColourLayer(5, 70)};
  const Bytes rgbMask = {0, 255, 9, 0, 0, 255};
  rgb.Layers[1].Channels.push_back({.Type = 0, .Plain = rgbMask, .BitmapType = 1});
  TLoaded l;
  Load(l, BuildPsp(rgb));
  EXPECT_EQ(l.Image.Depth(), depth32);
  const std::vector<TColor32> first = ColourLayerPixels(10), second = ColourLayerPixels(70);
  std::vector<TColor32> expected;
  auto mix = [](uint8_t below, uint8_t layer, uint8_t m) {
    return uint8_t(std::lround(below + (layer - below) * m / 255.0));
  };
  for (size_t i = 0; i < first.size(); ++i)
    expected.push_back(Color32(mix(RedOf(first[i]), RedOf(second[i]), rgbMask[i]),
                               mix(GreenOf(first[i]), GreenOf(second[i]), rgbMask[i]),
                               mix(BlueOf(first[i]), BlueOf(second[i]), rgbMask[i])));
  EXPECT_EQ(Pixels(l.Image), expected);
}

// Each layer is drawn at its rectangle: the image rectangle places the layer
// on the canvas, the saved rectangle (relative to it) is the part whose rows
// the channels hold. What lies outside the canvas is not drawn.
TEST(PSPGraphic, LayersDrawAtTheirRectangles) {
  const uint32_t w = 6, h = 4;
  auto layer = [](uint32_t lw, uint32_t lh, uint8_t base) {
    TPspLayer l;
    Bytes red, green, blue;
    for (uint32_t y = 0; y < lh; ++y)
      for (uint32_t x = 0; x < lw; ++x) {
        red.push_back(uint8_t(base + x));
        green.push_back(uint8_t(base + 10 * y));
        blue.push_back(base);
      }
    l.Channels = {{.Type = 1, .Plain = red}, {.Type = 2, .Plain = green}, {.Type = 3, .Plain = blue}};
    return l;
  };
  struct TCase {
    const char* Name;
    test::TPspRect Image, Saved;
    int32_t Left, Top;  // where the stored part's first pixel lands
    uint32_t Width, Height;
  };
  const TCase cases[] = {
      {"inside", {3, 1, 5, 3}, {0, 0, 2, 2}, 3, 1, 2, 2},
      {"saved part within the layer", {1, 0, 6, 4}, {1, 1, 4, 3}, 2, 1, 3, 2},
      {"over the top left corner", {-1, -2, 2, 1}, {0, 0, 3, 3}, -1, -2, 3, 3},
      {"past the bottom right corner", {4, 2, 9, 9}, {0, 0, 5, 7}, 4, 2, 5, 7},
      {"empty", {2, 2, 2, 3}, {0, 0, 0, 1}, 2, 2, 0, 1},
  };
  for (uint16_t major : {3, 5}) {
    for (const TCase& c : cases) {
      TPsp psp{.Major = major, .Width = w, .Height = h, .Compression = 1};
      psp.Layers = {layer(w, h, 20), layer(c.Width, c.Height, 90)};
      for (TPspLayer& l : psp.Layers) l.Type = RasterType(major);
      psp.Layers[1].ImageRect = c.Image;
      psp.Layers[1].SavedRect = c.Saved;
      TLoaded l;
      Load(l, BuildPsp(psp));
      std::vector<TColor32> expected;
      for (int32_t y = 0; y < int32_t(h); ++y)
        for (int32_t x = 0; x < int32_t(w); ++x) {
          const int32_t sx = x - c.Left, sy = y - c.Top;
          const bool inLayer = sx >= 0 && sy >= 0 && sx < int32_t(c.Width) && sy < int32_t(c.Height);
          expected.push_back(inLayer ? Color32(uint8_t(90 + sx), uint8_t(90 + 10 * sy), 90)
                                     : Color32(uint8_t(20 + x), uint8_t(20 + 10 * y), 20));
        }
      EXPECT_EQ(Pixels(l.Image), expected) << c.Name << ", version " << major;
    }
  }
}

// Layers that claim far more pixels than the picture and carry little or no
// data (a 1 x 64 picture under layers of 16777216 x 64): each costs the part
// that is seen, and what its data does not reach is 0.
TEST(PSPGraphic, LayersFarLargerThanThePictureCostTheirSeenPart) {
  TPsp psp{.Major = 5, .Width = 1, .Height = 64, .Compression = 1};
  TPspLayer base;
  base.Channels = {
      {.Type = 1, .Plain = Bytes(64, 200)}, {.Type = 2, .Plain = Bytes(64, 100)}, {.Type = 3, .Plain = Bytes(64, 50)}};
  psp.Layers = {base};
  for (int i = 0; i < 10; ++i) {
    TPspLayer huge;
    huge.ImageRect = test::TPspRect{0, 0, 16777216, 64};
    psp.Layers.push_back(huge);
  }
  // The last one with a red channel whose one packet fills its first row only.
  psp.Layers.back().Channels = {{.Type = 1, .Stored = Bytes{0xFF, 0x7F}, .Uncompressed = 16777216u * 64}};
  TLoaded l;
  Load(l, BuildPsp(psp));
  ASSERT_EQ(l.Image.Width(), 1);
  const std::vector<TColor32> pixels = Pixels(l.Image);
  EXPECT_EQ(pixels[0], Color32(0x7F, 0, 0));
  EXPECT_EQ(pixels[1], Color32(0, 0, 0));
  EXPECT_EQ(pixels[63], Color32(0, 0, 0));
}

// Files of known pixels: run-length channels with a 128-byte literal and a
// count of 0, a hidden top layer, a half-opaque top layer over a white one,
// and a masked layer of 60% opacity over an opaque one.
TEST(PSPGraphic, LiteralCountsVisibilityAndOpacity) {
  const uint32_t w = 200, h = 3;
  auto plane = [&](uint32_t seed) {
    Bytes p(w * h);
    for (uint32_t i = 0; i < w * h; ++i) p[i] = uint8_t((i * 37 + seed * 11 + (i >> 3) * 5) % 251);
    return p;
  };
  auto layer = [&](const Bytes& r, const Bytes& g, const Bytes& b) {
    return TPspLayer{.Channels = {{.Type = 1, .Plain = r}, {.Type = 2, .Plain = g}, {.Type = 3, .Plain = b}}};
  };
  auto pixels = [&](const Bytes& r, const Bytes& g, const Bytes& b) {
    std::vector<TColor32> out;
    for (uint32_t i = 0; i < w * h; ++i) out.push_back(Color32(r[i], g[i], b[i]));
    return out;
  };
  auto mix = [](uint8_t below, uint8_t above, uint32_t weight) {
    return uint8_t(std::lround(below + (above - below) * double(weight) / (255.0 * 255.0)));
  };
  const Bytes red = plane(1), green = plane(2), blue = plane(3), white(w * h, 255);
  Bytes mask(w * h);
  for (uint32_t i = 0; i < w * h; ++i) mask[i] = uint8_t(i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : i * 7 % 256);

  struct TCase {
    const char* Name;
    TPsp File;
    std::vector<TColor32> Expected;
  };
  std::vector<TCase> cases;
  // Noisy rows: the writer stores 128-byte literals (count 128).
  {
    TPsp psp{.Width = w, .Height = h, .Compression = 1};
    psp.Layers = {layer(red, green, blue)};
    ASSERT_EQ(test::PspRunLength(red)[0], 128);
    cases.push_back({"128-byte literals", psp, pixels(red, green, blue)});
  }
  // A count of 0 is an empty literal; the packets around it still count.
  {
    TPsp psp{.Width = w, .Height = h, .Compression = 1};
    psp.Layers = {layer(red, green, blue)};
    Bytes stored = {0x00};
    test::PspAppend(stored, test::PspRunLength(red));
    psp.Layers[0].Channels[0].Stored = stored;
    cases.push_back({"count 0", psp, pixels(red, green, blue)});
  }
  // A hidden top layer is not drawn.
  {
    TPsp psp{.Width = w, .Height = h, .Compression = 2};
    psp.Layers = {layer(red, green, blue), layer(white, white, white)};
    psp.Layers[1].Visible = false;
    cases.push_back({"hidden top layer", psp, pixels(red, green, blue)});
  }
  // A 50% top layer over a white layer.
  {
    TPsp psp{.Width = w, .Height = h};
    psp.Layers = {layer(white, white, white), layer(red, green, blue)};
    psp.Layers[1].Opacity = 128;
    std::vector<TColor32> expected;
    for (uint32_t i = 0; i < w * h; ++i)
      expected.push_back(
          Color32(mix(255, red[i], 128 * 255), mix(255, green[i], 128 * 255), mix(255, blue[i], 128 * 255)));
    cases.push_back({"50% over white", psp, expected});
  }
  // A mask at 60% opacity over an opaque layer: weight opacity x mask.
  {
    TPsp psp{.Width = w, .Height = h, .Compression = 1};
    psp.Layers = {layer(white, green, blue), layer(red, blue, green)};
    psp.Layers[1].Opacity = 153;
    psp.Layers[1].Channels.push_back({.Type = 0, .Plain = mask, .BitmapType = 1});
    std::vector<TColor32> expected;
    for (uint32_t i = 0; i < w * h; ++i) {
      const uint32_t weight = 153u * mask[i];
      expected.push_back(
          Color32(mix(255, red[i], weight), mix(green[i], blue[i], weight), mix(blue[i], green[i], weight)));
    }
    cases.push_back({"mask over an opaque layer", psp, expected});
  }
  for (const TCase& c : cases) {
    TLoaded l;
    Load(l, BuildPsp(c.File));
    EXPECT_EQ(Pixels(l.Image), c.Expected) << c.Name;
  }
}

TEST(PSPGraphic, ResolutionPerCentimetreIsPerInch) {
  struct TCase {
    double Resolution;
    uint8_t Metric;
    float Expected;
  };
  for (const TCase& c : {TCase{100, 2, 254}, TCase{300, 1, 300}, TCase{72, 0, 72}}) {
    TPsp psp{.Width = 1, .Height = 1, .Resolution = c.Resolution, .Metric = c.Metric};
    const Bytes file = BuildPsp(psp);
    TBorrowedMemoryStream s(file.data(), file.size());
    TPSPGraphic g;
    ASSERT_TRUE(g.ReadImageInfo(s, 0));
    EXPECT_FLOAT_EQ(g.ImageProperties.ResolutionX, c.Expected);
    EXPECT_FLOAT_EQ(g.ImageProperties.ResolutionY, c.Expected);
  }
}

TEST(PSPGraphic, ABlockWithoutTheMarkerEndsLoading) {
  for (char marker : {'~', 'x'}) {
    TPsp psp{.Width = 3, .Height = 2};
    psp.Layers = {ColourLayer(5, 10)};
    TPsp later = psp;
    later.Layers = {ColourLayer(5, 60)};
    psp.Trailer = test::PspBlock(5, test::kPspLayerStartBlock, test::PspLayerBlock(later, later.Layers[0]), marker);
    TLoaded l;
    Load(l, BuildPsp(psp));
    EXPECT_EQ(Pixels(l.Image), ColourLayerPixels(marker == '~' ? 60 : 10)) << marker;
  }
}

TEST(PSPGraphic, ChannelsOfUnknownTypesAreSkippedByTheirLength) {
  for (uint16_t major : {3, 5}) {
    for (uint16_t compression : {0, 1, 2}) {
      TPsp psp{.Major = major, .Width = 3, .Height = 2, .Compression = compression};
      psp.Layers = {ColourLayer(major, 30)};
      auto& channels = psp.Layers[0].Channels;
      channels.insert(channels.begin() + 1, TPspChannel{.Type = 9, .Plain = Bytes(23, 0xEE)});
      TLoaded l;
      Load(l, BuildPsp(psp));
      EXPECT_EQ(Pixels(l.Image), ColourLayerPixels(30)) << major << "/" << compression;
    }
  }
}

TEST(PSPGraphic, SmallDepthsAndGrey) {
  // 4-bit rows take width / 2 + 1 bytes: 6 for a width of 10.
  Bytes palette;
  for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {uint8_t(16 * i), 0, uint8_t(i), 0});
  TPsp four{.Width = 10, .Height = 2, .BitDepth = 4, .Palette = palette};
  four.Layers = {{.Channels = {{.Type = 0,
                                .Plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xA0,  //
                                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x50}}}}};
  TLoaded l4;
  Load(l4, BuildPsp(four));
  EXPECT_EQ(l4.Image.Depth(), depth4);
  std::vector<TColor32> expected;
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6})
    expected.push_back(Color32(uint8_t(i), 0, uint8_t(16 * i)));
  EXPECT_EQ(Pixels(l4.Image), expected);

  // 1-bit rows: (width + 7) / 8 bytes.
  TPsp one{.Width = 10, .Height = 1, .BitDepth = 1, .Palette = Bytes{0, 0, 0, 0, 255, 255, 255, 0}};
  one.Layers = {{.Channels = {{.Type = 0, .Plain = {0b10110000, 0b01000000}}}}};
  TLoaded l1;
  Load(l1, BuildPsp(one));
  EXPECT_EQ(l1.Image.Depth(), depth1);
  const TColor32 k = Color32(0, 0, 0), w = Color32(255, 255, 255);
  EXPECT_EQ(Pixels(l1.Image), (std::vector<TColor32>{w, k, w, w, k, k, k, k, k, w}));

  // Grey without a palette block shows grey levels; a palette block, when
  // there is one, gives the colours.
  TPsp grey{.Width = 3, .Height = 1, .BitDepth = 8, .Greyscale = true};
  grey.Layers = {{.Channels = {{.Type = 0, .Plain = {0, 77, 255}}}}};
  TLoaded g;
  Load(g, BuildPsp(grey));
  EXPECT_EQ(g.Image.ImageProperties.Scheme, schemeGray);
  EXPECT_EQ(Pixels(g.Image), (std::vector<TColor32>{Color32(0, 0, 0), Color32(77, 77, 77), Color32(255, 255, 255)}));
  grey.Palette = Bytes(256 * 4, 9);
  TLoaded gp;
  Load(gp, BuildPsp(grey));
  EXPECT_EQ(Pixels(gp.Image), std::vector<TColor32>(3, Color32(9, 9, 9)));
}

TEST(PSPGraphic, DamagedChannelsStayInTheirBuffers) {
  for (uint16_t compression : {0, 1, 2}) {
    TPsp psp{.Width = 3, .Height = 2, .Compression = compression};
    psp.Layers = {ColourLayer(5, 50)};
    auto& channels = psp.Layers[0].Channels;
    // Red: more data than the channel holds (cut at its end); green: an
    // uncompressed length of 4 (the rest stays 0); blue: announced 1000.
    const Bytes longRed = {50, 51, 52, 50, 51, 52, 99, 99, 99, 99, 99, 99, 99, 99};
    channels[0].Stored = test::PspStore(longRed, compression);
    channels[0].Uncompressed = uint32_t(longRed.size());
    channels[1].Uncompressed = 4;
    if (compression == 0) channels[1].Stored = Bytes{50, 50, 50, 60, 77, 77};
    channels[2].Uncompressed = 1000;
    TLoaded l;
    Load(l, BuildPsp(psp));
    std::vector<TColor32> expected = ColourLayerPixels(50);
    expected[4] = Color32(51, 0, 150);
    expected[5] = Color32(52, 0, 150);
    EXPECT_EQ(Pixels(l.Image), expected) << compression;
  }
  // Run-length packets that run past the channel are cut at its end.
  TPsp rle{.Width = 3, .Height = 2, .Compression = 1};
  rle.Layers = {ColourLayer(5, 50)};
  rle.Layers[0].Channels[0].Stored = Bytes{255, 7, 255, 8};
  TLoaded r;
  Load(r, BuildPsp(rle));
  std::vector<TColor32> expected = ColourLayerPixels(50);
  for (TColor32& c : expected) c = Color32(7, GreenOf(c), BlueOf(c));
  EXPECT_EQ(Pixels(r.Image), expected);
}

TEST(PSPGraphic, Failures) {
  const std::string unsupported = "Cannot load image. The compression scheme is not supported for PSP files.";
  const std::string invalid = "Cannot load image. Invalid or unexpected PSP image format.";
  auto file = [](auto change) {
    TPsp psp{.Width = 3, .Height = 2};
    psp.Layers = {ColourLayer(5, 10)};
    change(psp);
    return BuildPsp(psp);
  };
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Message;
  };
  const TCase cases[] = {
      {"jpeg", file([](TPsp& p) { p.Compression = 3; }), unsupported},
      {"compression 7", file([](TPsp& p) { p.Compression = 7; }), unsupported},
      {"signature", file([](TPsp& p) { p.Signature = "Paint Shop Pro Image Fil_"; }), invalid},
      {"version 2", file([](TPsp& p) { p.Major = 2; }), invalid},
      {"16 bits", file([](TPsp& p) { p.BitDepth = 16; }), "Invalid color format in PSP file."},
      {"2 bits", file([](TPsp& p) { p.BitDepth = 2; }), "Invalid color format in PSP file."},
      {"32 bits", file([](TPsp& p) { p.BitDepth = 32; }), SBadBitsPerSample},
      // An indexed image has no 32-bit layout for a layer of four channels.
      {"indexed with four channels", file([](TPsp& p) {
         p.BitDepth = 8;
         p.Layers[0].Channels.push_back({.Type = 0, .Plain = Bytes(6, 1)});
       }),
       SIndexedMismatch},
      // Channel data past the end of the file.
      {"channel past the end", file([](TPsp& p) {
         p.Compression = 2;
         p.Trailer = {};
         p.Layers[0].Channels[2].Stored = Bytes(5000, 0);
       }),
       SReadError},
  };
  for (const TCase& c : cases) {
    Bytes bytes = c.File;
    if (std::string(c.Name) == "channel past the end") bytes.resize(bytes.size() - 10);
    EXPECT_EQ(LoadError(bytes), c.Message) << c.Name;
  }
  // A JPEG file whose layers are all skipped is refused for holding no
  // raster layer, not for its compression: only channels are refused for it.
  EXPECT_EQ(LoadError(file([](TPsp& p) {
              p.Compression = 3;
              p.Layers[0].Type = 3;
            })),
            "Cannot load image. Invalid or unexpected PSP image format.");
  // Cut inside a channel's header, and inside raw channel data.
  const Bytes whole = file([](TPsp&) {});
  for (size_t cut : {whole.size() - 3, whole.size() - 6 - 10}) {
    EXPECT_EQ(LoadError(Bytes(whole.begin(), whole.begin() + ptrdiff_t(cut))), SReadError) << cut;
  }
}

TEST(PSPGraphic, ProbeAndImageInfo) {
  TPsp psp{.Major = 4, .Width = 7, .Height = 5, .Compression = 2, .BitDepth = 8, .Greyscale = true};
  const Bytes file = BuildPsp(psp);
  auto probe = [](const Bytes& b) {
    TBorrowedMemoryStream s(b.data(), b.size());
    const bool answer = TPSPGraphic::ProbeStream(s);
    EXPECT_EQ(s.Position(), 0);
    return answer;
  };
  EXPECT_TRUE(probe(file));
  TPsp upper = psp;
  upper.Signature = "PAINT SHOP PRO IMAGE FILEx";
  EXPECT_TRUE(probe(BuildPsp(upper)));
  TPsp old = psp;
  old.Major = 2;
  EXPECT_FALSE(probe(BuildPsp(old)));
  EXPECT_FALSE(probe(Bytes(file.begin(), file.begin() + 36)));
  EXPECT_TRUE(probe(Bytes(file.begin(), file.begin() + 37)));

  TPSPGraphic g;
  TBorrowedMemoryStream s(file.data(), file.size());
  ASSERT_TRUE(g.ReadImageInfo(s, 0));
  // At the end of the attributes block: header, block header, chunk.
  EXPECT_EQ(s.Position(), 36 + 10 + 4 + 42);
  const TImageProperties& p = g.ImageProperties;
  EXPECT_EQ(p.FormatVersion, 4u);
  EXPECT_EQ(p.Width, 7u);
  EXPECT_EQ(p.Height, 5u);
  EXPECT_EQ(p.Scheme, schemeGray);
  EXPECT_EQ(p.SampleBits, 8);
  EXPECT_EQ(p.SampleCount, 1);
  EXPECT_EQ(p.PixelBits, 8);
  EXPECT_EQ(p.Codec, codecLZ77);

  struct TCodec {
    uint16_t Compression;
    CodecKind Codec;
  };
  for (const TCodec& c : {TCodec{0, codecNone}, TCodec{1, codecRLE}, TCodec{3, codecJPEG}, TCodec{4, codecUnknown}}) {
    TPsp v3{.Major = 3, .Width = 2, .Height = 2, .Compression = c.Compression};
    const Bytes b = BuildPsp(v3);
    TBorrowedMemoryStream bs(b.data(), b.size());
    TPSPGraphic r;
    ASSERT_TRUE(r.ReadImageInfo(bs, 0));
    EXPECT_EQ(r.ImageProperties.Codec, c.Codec);
    EXPECT_EQ(r.ImageProperties.Scheme, schemeRGB);
    EXPECT_EQ(r.ImageProperties.PixelBits, 24);
    EXPECT_EQ(bs.Position(), 36 + 14 + 42);
  }
}

}  // namespace
}  // namespace vorlo
