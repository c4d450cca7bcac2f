// The Photo-CD reader: image packs built in code for the rotation codes, the
// chroma upsampling and the header rules, and packs ImageMagick writes
// compared with its own decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/PCDGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;
using TPlane = std::function<uint8_t(int x, int y)>;

constexpr size_t kSector = 2048;
constexpr size_t kBase = 96 * kSector;

// An image pack: the signature in the second sector, the rotation code, and
// the base image in groups of two luma rows and one row of each chroma plane.
Bytes BuildPack(uint8_t rotation, const TPlane& luma, const TPlane& c1, const TPlane& c2) {
  Bytes b(kBase, 0);
  std::memcpy(b.data() + kSector, "PCD_IPI", 7);
  b[3586] = rotation;
  for (int r = 0; r < 512; r += 2) {
    for (int y = r; y < r + 2; ++y)
      for (int x = 0; x < 768; ++x) b.push_back(luma(x, y));
    for (int x = 0; x < 384; ++x) b.push_back(c1(x, r / 2));
    for (int x = 0; x < 384; ++x) b.push_back(c2(x, r / 2));
  }
  return b;
}

uint8_t Luma(int x, int y) { return uint8_t((x * 3 + y * 5) % 251); }
uint8_t NeutralC1(int, int) { return 156; }
uint8_t NeutralC2(int, int) { return 137; }

struct TLoaded {
  TPCDGraphic Image;
  std::vector<std::pair<TProgressStage, std::string>> Stages;
};

void Load(TLoaded& out, const Bytes& file) {
  out.Image.OnProgress = [&](TGraphic&, TProgressStage stage, int, bool, const TRect&, const std::string& m) {
    if (stage == psStarting) out.Stages.push_back({stage, m});
  };
  TBorrowedMemoryStream stream(file.data(), file.size());
  out.Image.LoadFromStream(stream);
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

// Neutral chroma gives grey equal to the luma, so every pixel shows where its
// stored sample went: code 0 and 2 keep the stored rows, code 1 makes the
// stored top row the left column read upwards, code 3 the right column read
// downwards.
TEST(PCDGraphic, RotationCodes) {
  struct TCase {
    uint8_t Code;
    int Width, Height;
    std::function<std::pair<int, int>(int x, int y)> Stored;  // bitmap (x, y) -> stored (x, y)
  };
  const TCase cases[] = {
      {0, 768, 512,
       [](int x, int y) {
         return std::pair{x, y};
       }},
      {1, 512, 768,
       [](int x, int y) {
         return std::pair{767 - y, x};
       }},
      {2, 768, 512,
       [](int x, int y) {
         return std::pair{x, y};
       }},
      {3, 512, 768,
       [](int x, int y) {
         return std::pair{y, 511 - x};
       }},
      {0xFE, 768, 512,
       [](int x, int y) {
         return std::pair{x, y};
       }},  // only the low two bits count
  };
  for (const TCase& c : cases) {
    TLoaded l;
    Load(l, BuildPack(c.Code, Luma, NeutralC1, NeutralC2));
    ASSERT_EQ(l.Image.Width(), c.Width) << int(c.Code);
    ASSERT_EQ(l.Image.Height(), c.Height) << int(c.Code);
    EXPECT_EQ(l.Image.Depth(), depth24);
    std::vector<TColor32> pixels(size_t(c.Width) * size_t(c.Height));
    l.Image.CopyTo32(pixels.data(), c.Width);
    int wrong = 0;
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) {
        const auto [sx, sy] = c.Stored(x, y);
        const uint8_t v = Luma(sx, sy);
        if (pixels[size_t(y) * size_t(c.Width) + size_t(x)] != Color32(v, v, v)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << int(c.Code);
    // The properties keep the stored geometry.
    EXPECT_EQ(l.Image.ImageProperties.Width, 768u);
    EXPECT_EQ(l.Image.ImageProperties.Height, 512u);
    EXPECT_EQ(l.Image.ImageProperties.RotateFlag, c.Code & 3);
  }
}

// Constant chroma stays constant through the upsampling, and the first chroma
// plane (C1) drives blue, the second (C2) red, with Photo YCC's own factors
// and the chroma centres 156 and 137.
TEST(PCDGraphic, ConstantChromaAndTheConversion) {
  TLoaded l;
  Load(l, BuildPack(
              0, [](int, int) { return 128; }, [](int, int) { return 180; }, [](int, int) { return 100; }));
  const double c1 = 180 - 156, c2 = 100 - 137;
  const int red = int(std::lround(128 + 1.3409 * c2));
  const int green = int(std::lround(128 - 0.3168 * c1 - 0.6825 * c2));
  const int blue = int(std::lround(128 + 1.6327 * c1));
  const TColor32 expected = Color32(uint8_t(red), uint8_t(green), uint8_t(blue));
  std::vector<TColor32> pixels(768 * 512);
  l.Image.CopyTo32(pixels.data(), 768);
  int other = 0;
  for (TColor32 p : pixels) other += p != expected;
  EXPECT_EQ(other, 0) << std::hex << pixels[0] << " " << expected;
  // Progress stages in order.
  const std::vector<std::pair<TProgressStage, std::string>> stages = {{psStarting, "Preparing..."},
                                                                      {psStarting, "Loading data..."},
                                                                      {psStarting, "Upsampling..."},
                                                                      {psStarting, "Transfering..."}};
  EXPECT_EQ(l.Stages, stages);
}

// Chroma samples between the stored ones are interpolated: a plane whose
// columns alternate 100 and 200 gives 150 in between (blue varies, the rest
// is grey 128 where the samples are neutral).
TEST(PCDGraphic, ChromaIsInterpolated) {
  TLoaded l;
  Load(l, BuildPack(
              0, [](int, int) { return 128; }, [](int x, int) { return x % 2 ? 200 : 100; }, NeutralC2));
  auto blueOf = [&](int c1) { return std::clamp(int(std::lround(128 + 1.6327 * (c1 - 156))), 0, 255); };
  const uint8_t* row = l.Image.Row(10);
  EXPECT_EQ(row[0], blueOf(100));
  EXPECT_EQ(row[3], blueOf(150));
  EXPECT_EQ(row[6], blueOf(200));
  EXPECT_EQ(row[9], blueOf(150));
}

TEST(PCDGraphic, ImageInfoByIndex) {
  Bytes pack = BuildPack(0, Luma, NeutralC1, NeutralC2);
  struct TCase {
    uint32_t Index;
    uint32_t Width, Height;
    CodecKind Codec;
  };
  const TCase cases[] = {{0, 192, 128, codecNone},         {1, 384, 256, codecNone},
                         {2, 768, 512, codecNone},         {3, 1536, 1024, codecPCDHuffman},
                         {5, 6144, 4096, codecPCDHuffman}, {9, 6144, 4096, codecPCDHuffman}};
  for (const TCase& c : cases) {
    TPCDGraphic g;
    TBorrowedMemoryStream s(pack.data(), pack.size());
    ASSERT_TRUE(g.ReadImageInfo(s, c.Index));
    EXPECT_EQ(s.Position(), 6144);
    const TImageProperties& p = g.ImageProperties;
    EXPECT_EQ(p.Width, c.Width) << c.Index;
    EXPECT_EQ(p.Height, c.Height) << c.Index;
    EXPECT_EQ(p.Codec, c.Codec) << c.Index;
    EXPECT_EQ(p.Scheme, schemePhotoYCC);
    EXPECT_EQ(p.SampleBits, 8);
    EXPECT_EQ(p.SampleCount, 3);
    EXPECT_EQ(p.PixelBits, 24);
    EXPECT_FALSE(p.IsOverview);
  }
  // A quarter turn exchanges the sides.
  pack[3586] = 3;
  TPCDGraphic g;
  TBorrowedMemoryStream s(pack.data(), pack.size());
  ASSERT_TRUE(g.ReadImageInfo(s, 0));
  EXPECT_EQ(g.ImageProperties.Width, 128u);
  EXPECT_EQ(g.ImageProperties.Height, 192u);
  // An overview pack is level 0 whatever the index, with its image count.
  Bytes overview(3 * kSector, 0);
  std::memcpy(overview.data(), "PCD_OPA", 7);
  overview[10] = 1, overview[11] = 2;
  TBorrowedMemoryStream o(overview.data(), overview.size());
  ASSERT_TRUE(g.ReadImageInfo(o, 4));
  EXPECT_TRUE(g.ImageProperties.IsOverview);
  EXPECT_EQ(g.ImageProperties.SubImageCount, 0x102);
  EXPECT_EQ(g.ImageProperties.Width, 192u);
  EXPECT_EQ(g.ImageProperties.Codec, codecNone);
}

TEST(PCDGraphic, RefusedAndShortPacks) {
  const Bytes pack = BuildPack(0, Luma, NeutralC1, NeutralC2);
  // No signature: "pcd" in another case is none.
  Bytes none = pack;
  std::memcpy(none.data() + kSector, "pcd", 3);
  EXPECT_EQ(LoadError(none), "Cannot load image. Invalid or unexpected PCD image format.");
  // Overview packs hold thumbnails, not a base image.
  Bytes overview = pack;
  std::memcpy(overview.data(), "PCD_OPA", 7);
  EXPECT_EQ(LoadError(overview), "Cannot load image. Overview packs not supported for PCD files.");
  // Cut in the description, before the base image, inside it, one byte short.
  for (size_t size : {size_t(6143), size_t(6144), kBase + 1000, pack.size() - 1})
    EXPECT_EQ(LoadError(Bytes(pack.begin(), pack.begin() + ptrdiff_t(size))), "Stream read error") << size;
}

TEST(PCDGraphic, Probe) {
  Bytes pack(6145, 0);
  std::memcpy(pack.data() + kSector, "PCD", 3);
  Bytes overview(6145, 0);
  std::memcpy(overview.data(), "PCD_OPA", 7);
  Bytes lower = pack;
  lower[kSector] = 'p';
  for (const auto& [bytes, expected] : std::vector<std::pair<Bytes, bool>>{
           {pack, true}, {overview, true}, {lower, false}, {Bytes(pack.begin(), pack.end() - 1), false}}) {
    TBorrowedMemoryStream s(bytes.data(), bytes.size());
    EXPECT_EQ(TPCDGraphic::ProbeStream(s), expected);
    EXPECT_EQ(s.Position(), 0);
  }
}

// ImageMagick writes Photo-CD packs; its decode of the same pack agrees with
// ours within a level (rounding and the chroma interpolation), on every pixel.
TEST(PCDGraphic, AgreesWithImageMagick) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  const std::string pcd = dir.File("a.pcd"), ppm = dir.File("a.ppm");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 5 -size 768x512 plasma:fractal -blur 0x3 " + pcd), 0);
  ASSERT_EQ(test::RunCommand("/usr/bin/convert 'PCD:" + pcd + "[3]' -depth 8 " + ppm), 0);
  const Bytes expected = test::ReadFile(ppm);
  TLoaded l;
  Load(l, test::ReadFile(pcd));
  ASSERT_EQ(l.Image.Width(), 768);
  ASSERT_EQ(l.Image.Height(), 512);
  std::vector<TColor32> pixels(768 * 512);
  l.Image.CopyTo32(pixels.data(), 768);
  const size_t start = expected.size() - pixels.size() * 3;
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t* e = expected.data() + start + 3 * i;
    const int d = std::max(
        {std::abs(RedOf(pixels[i]) - e[0]), std::abs(GreenOf(pixels[i]) - e[1]), std::abs(BlueOf(pixels[i]) - e[2])});
    worst = std::max(worst, d);
    sum += d;
  }
  EXPECT_LE(worst, 1);
  EXPECT_LT(sum / double(pixels.size()), 0.6);
}

}  // namespace
}  // namespace vorlo
