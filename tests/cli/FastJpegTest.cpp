// Fast JPEG decoding (vorlo-convert --fast): the fraction of the size a JPEG
// is decoded at for each fit, zoom, selection and orientation; what changing
// the settings afterwards decodes again; how close the thumbnails stay to the
// exact ones; and that without it every thumbnail is the one made before.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>

#include "CliSupport.h"
#include "convert/Converter.h"
#include "formats/Registration.h"
#include "raster/Bitmap32.h"

namespace vorlo {
namespace {

using namespace test;

const fs::path kFixtures = fs::path(VORLO_TEST_DATA) / "fast-jpeg";

// Writes an EXIF orientation into a copy of the JPEG, with exiftool.
bool Tag(const std::string& from, const std::string& to, int orientation) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return RunCommand("/usr/bin/exiftool -q -n -Orientation=" + std::to_string(orientation) + " -overwrite_original " +
                    Quote(to)) == 0;
}

// The pixels a view shows.
std::vector<TColor32> Shown(TImage32& view) {
  view.Paint();
  TBitmap32 client;
  view.CopyClientTo(client);
  const TBitmap32& c = client;
  return std::vector<TColor32>(c.Bits(), c.Bits() + size_t(c.Width()) * size_t(c.Height()));
}

// Mean difference per channel of two pictures of the same size.
double MeanDifference(const std::vector<TColor32>& a, const std::vector<TColor32>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += std::abs(RedOf(a[i]) - RedOf(b[i])) + std::abs(GreenOf(a[i]) - GreenOf(b[i])) +
           std::abs(BlueOf(a[i]) - BlueOf(b[i]));
  return sum / double(3 * a.size());
}

// A 2200x1000 JPEG and copies of it tagged with each EXIF orientation, made
// once for the tests of the suite.
class FastJpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
    if (RunCommand("/usr/bin/exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
    if (FFiles) return;
    FFiles = std::make_unique<TempDir>();
    const std::string plain = FFiles->File("wide.jpg");
    ASSERT_EQ(RunCommand("/usr/bin/convert -size 2200x1000 gradient:'#d04010'-'#1040c0' -swirl 160 -fill '#f0e040' "
                         "-draw 'circle 500,400 700,500' -quality 90 " +
                         plain),
              0);
    for (int o = 1; o <= 8; ++o) ASSERT_TRUE(Tag(plain, Oriented(o), o));
    // Sizes that no fraction divides, in the pixel kinds decoded through a
    // bitmap (grey levels, CMYK), turned.
    const std::string gray = FFiles->File("gray.jpg"), cmyk = FFiles->File("cmyk.jpg");
    ASSERT_EQ(RunCommand("/usr/bin/convert -size 1001x749 gradient:white-black -swirl 120 -colorspace Gray " + gray),
              0);
    ASSERT_EQ(RunCommand("/usr/bin/convert -size 803x611 gradient:yellow-navy -swirl 120 -colorspace CMYK " + cmyk), 0);
    ASSERT_TRUE(Tag(gray, FFiles->File("gray8.jpg"), 8));
    ASSERT_TRUE(Tag(cmyk, FFiles->File("cmyk3.jpg"), 3));
  }
  static void TearDownTestSuite() { FFiles.reset(); }
  static std::string Oriented(int orientation) { return FFiles->File("o" + std::to_string(orientation) + ".jpg"); }

  static inline std::unique_ptr<TempDir> FFiles;
  TFormatsScope FFormats;
  TempDir FDir;
};

TEST_F(FastJpeg, TheFractionFollowsFitZoomSelectionAndOrientation) {
  // The upright picture is 2200x1000 (orientations 1 to 4) or 1000x2200 (5
  // to 8); it is decoded at 1/d of that, the largest d (8, 4, 2) that keeps
  // twice the width and height of the largest selected view's fitted picture.
  struct Case {
    TScaleMode Fit;
    float Zoom;
    int Selection;
    int Wide, Tall;  // d for the wide and the tall upright picture
  } cases[] = {
      // Fitted at most 135x61 (wide), 46x101 (tall): 275x125 and 125x275 do.
      {smResize, 1.0f, kAllSizes, 8, 8},
      // 135x101 everywhere: 270x202 is needed; 550x250, then 500x1100.
      {smStretch, 1.0f, kAllSizes, 4, 2},
      // Only the small view, 66x49: 132x98 is needed.
      {smStretch, 1.0f, tsSmall, 8, 4},
      // The picture itself is fitted: never reduced.
      {smNormal, 1.0f, kAllSizes, 1, 1},
      // 220x100 at 10 %, 440x200 at 20 %, 1100x500 at 50 %, whichever way up.
      {smScale, 0.1f, kAllSizes, 4, 4},
      {smScale, 0.2f, tsLarge, 2, 2},
      {smScale, 0.5f, kAllSizes, 1, 1},
  };
  for (const Case& c : cases) {
    TConverterViews views;
    views.SetFastDecoding(true);
    views.SetScaleMode(c.Fit);
    views.SetScale(c.Zoom);
    for (int o = 1; o <= 8; ++o) {
      SCOPED_TRACE("fit " + std::to_string(c.Fit) + ", zoom " + std::to_string(c.Zoom) + ", selection " +
                   std::to_string(c.Selection) + ", orientation " + std::to_string(o));
      views.LoadIntoViews(Oriented(o), c.Selection);
      const bool tall = o >= 5;
      const int d = tall ? c.Tall : c.Wide;
      for (int size : SelectedSizes(c.Selection)) {
        const TImage32& view = views.View(size);
        EXPECT_EQ(view.Bitmap().Width(), (tall ? 1000 : 2200) / d);
        EXPECT_EQ(view.Bitmap().Height(), (tall ? 2200 : 1000) / d);
        // The zoom counts in the file's pixels.
        EXPECT_EQ(view.Scale(), c.Zoom * float(d));
      }
    }
  }
  // Kept as stored, orientation 6 is a wide picture again.
  TConverterViews views;
  views.SetFastDecoding(true);
  views.SetScaleMode(smStretch);
  views.SetAutoOrient(false);
  views.LoadIntoViews(Oriented(6), kAllSizes);
  EXPECT_EQ(views.View(tsLarge).Bitmap().Width(), 550);
}

TEST_F(FastJpeg, ChangedSettingsDecodeAgainAsAFreshLoadWould) {
  const std::string file = Oriented(6);
  auto fresh = [&](bool fast, TScaleMode fit, float zoom) {
    TConverterViews views;
    views.SetFastDecoding(fast);
    views.SetScaleMode(fit);
    views.SetScale(zoom);
    views.LoadIntoViews(file, kAllSizes);
    return Shown(views.View(tsLarge));
  };
  TConverterViews views;
  views.SetFastDecoding(true);
  views.LoadIntoViews(file, kAllSizes);
  EXPECT_EQ(views.View(tsMedium).Bitmap().Width(), 125);
  views.SetScaleMode(smNormal);
  EXPECT_EQ(views.View(tsMedium).Bitmap().Width(), 1000);
  EXPECT_EQ(Shown(views.View(tsLarge)), fresh(true, smNormal, 1.0f));
  views.SetScaleMode(smScale);
  views.SetScale(0.1f);
  EXPECT_EQ(views.View(tsSmall).Bitmap().Width(), 250);
  EXPECT_EQ(views.View(tsLarge).Scale(), 0.4f);
  EXPECT_EQ(Shown(views.View(tsLarge)), fresh(true, smScale, 0.1f));
  views.SetFastDecoding(false);
  EXPECT_EQ(views.View(tsSmall).Bitmap().Width(), 1000);
  EXPECT_EQ(views.View(tsLarge).Scale(), 0.1f);
  EXPECT_EQ(Shown(views.View(tsLarge)), fresh(false, smScale, 0.1f));
  // Other pictures are not touched; nothing is kept once the images go.
  views.SetFastDecoding(true);
  views.ReleaseImages();
  views.SetScaleMode(smResize);
  EXPECT_TRUE(views.View(tsLarge).Bitmap().Empty());
}

TEST_F(FastJpeg, ThumbnailsStayCloseToTheExactOnes) {
  // Same geometry, every fit: a wrong fraction, zoom or turn moves edges and
  // makes the mean difference many levels (about 100 for a zoom left
  // unadjusted); here it is below 0.25 levels per channel. The pictures the
  // views show, before the colour reduction.
  struct Case {
    TScaleMode Fit;
    float Zoom;
  } cases[] = {{smResize, 1.0f}, {smStretch, 1.0f}, {smScale, 0.1f}, {smScale, 0.3f}, {smNormal, 1.0f}};
  for (const Case& c : cases) {
    std::vector<TColor32> shown[2][3];
    for (int fast = 0; fast < 2; ++fast) {
      TConverterViews views;
      views.SetFastDecoding(fast);
      views.SetScaleMode(c.Fit);
      views.SetScale(c.Zoom);
      views.LoadIntoViews(Oriented(6), kAllSizes);
      for (int size = 0; size < 3; ++size) shown[fast][size] = Shown(views.View(size));
    }
    for (int size = 0; size < 3; ++size)
      EXPECT_LT(MeanDifference(shown[0][size], shown[1][size]), 1.0) << "fit " << c.Fit << ", zoom " << c.Zoom;
  }
}

TEST_F(FastJpeg, GreyAndCmykFilesOfAnySizeDecodeAtTheirFraction) {
  struct Case {
    const char* Name;
    int Width, Height;  // upright, at the fraction: sides rounded up
  } cases[] = {
      // Upright 749x1001, fitted 76x101: a quarter (188x251) keeps 152x202.
      {"gray8.jpg", 188, 251},
      // Turned 180 degrees, fitted 133x101: half the size (402x306) keeps 266x202.
      {"cmyk3.jpg", 402, 306},
  };
  for (const Case& c : cases) {
    std::vector<TColor32> shown[2];
    for (int fast = 0; fast < 2; ++fast) {
      TConverterViews views;
      views.SetFastDecoding(fast);
      views.LoadIntoViews(FFiles->File(c.Name), kAllSizes);
      if (fast) {
        EXPECT_EQ(views.View(tsLarge).Bitmap().Width(), c.Width) << c.Name;
        EXPECT_EQ(views.View(tsLarge).Bitmap().Height(), c.Height) << c.Name;
      }
      shown[fast] = Shown(views.View(tsLarge));
    }
    EXPECT_LT(MeanDifference(shown[0], shown[1]), 1.0) << c.Name;
  }
}

// CRC-32 of the small, medium and large thumbnails of each fixture, one after
// the other (the sizes that exist), for each set of options.
std::vector<uLong> Digests(const TempDir& dir, const std::string& options) {
  const fs::path out = dir.Path() / "out";
  fs::remove_all(out);
  EXPECT_EQ(
      RunConvert(dir, "-q -j 2 " + options + " -o " + Quote(out.string()) + " " + Quote(kFixtures.string())).Status, 0);
  std::vector<uLong> digests;
  for (const char* name : {"cmyk", "gray-progressive", "photo-420", "rgb-444"}) {
    uLong crc = crc32(0, nullptr, 0);
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) {
      const fs::path f = out / (std::string(name) + suffix);
      if (!fs::exists(f)) continue;
      const std::vector<uint8_t> bytes = ReadFile(f.string());
      crc = crc32(crc, bytes.data(), uInt(bytes.size()));
    }
    digests.push_back(crc);
  }
  return digests;
}

TEST(FastJpegOff, EveryThumbnailIsTheOneMadeBefore) {
  // The fixtures: a 4:2:0 photo turned by its EXIF orientation (6), a
  // progressive greyscale file, an Adobe CMYK file, a 4:4:4 file. The digests
  // are those of vorlo-convert before fast decoding existed (the exact decode
  // at full size with the floating-point inverse DCT).
  struct Case {
    const char* Options;
    std::vector<uLong> Digests;  // cmyk, gray-progressive, photo-420, rgb-444
  } cases[] = {
      {"", {0x1521ec7f, 0x0af309f9, 0x2a465faa, 0xb3bd1c89}},
      {"--fit normal --kernel lanczos", {0x2ea6bfc3, 0x6b45bd4e, 0xb4e12771, 0x1978adc1}},
      {"--fit stretch --kernel linear --background Navy", {0xe8d0d5e1, 0xaef908e2, 0x55165b37, 0x29bfd7a5}},
      {"--fit scale --zoom 40 --kernel spline", {0x98bee5b2, 0x9110762c, 0xd76c37a5, 0x4b37dad7}},
      {"--fit scale --zoom 250 --kernel mitchell", {0xd86418c6, 0x984b371e, 0x08e90beb, 0x0b3d23a7}},
      {"--no-auto-orient --size large", {0x9ba0f732, 0xd11a37a4, 0xb5adcb9f, 0xdace9bce}},
  };
  TempDir dir;
  for (const Case& c : cases) EXPECT_EQ(Digests(dir, c.Options), c.Digests) << c.Options;
  // The digests see a fast decode: --fast changes every file's thumbnails.
  const std::vector<uLong> fast = Digests(dir, "--fast");
  for (size_t i = 0; i < fast.size(); ++i) EXPECT_NE(fast[i], cases[0].Digests[i]) << i;
}

TEST_F(FastJpeg, ParallelRunsWriteTheSameBytesAndOtherFormatsAreUnaffected) {
  const fs::path in = FDir.Path() / "in";
  fs::create_directory(in);
  for (int o : {1, 3, 6, 8}) fs::copy_file(Oriented(o), in / ("o" + std::to_string(o) + ".jpg"));
  for (const auto& e : fs::directory_iterator(kFixtures)) fs::copy_file(e.path(), in / e.path().filename());
  MakeBmp((in / "plain.bmp").string(), 900, 700, 5);
  for (const std::string& options :
       {std::string("--fast"), std::string("--fast --fit scale --zoom 20 --kernel lanczos"),
        std::string("--fast --fit stretch --size small")}) {
    const fs::path j1 = FDir.Path() / "j1", j2 = FDir.Path() / "j2";
    fs::remove_all(j1);
    fs::remove_all(j2);
    ASSERT_EQ(RunConvert(FDir, "-q -j 1 " + options + " -o " + Quote(j1.string()) + " " + Quote(in.string())).Status,
              0);
    ASSERT_EQ(RunConvert(FDir, "-q -j 2 " + options + " -o " + Quote(j2.string()) + " " + Quote(in.string())).Status,
              0);
    const auto one = Contents(j1), two = Contents(j2);
    EXPECT_GE(one.size(), 9u);
    EXPECT_TRUE(one == two) << options;
  }
  const fs::path exact = FDir.Path() / "exact", fast = FDir.Path() / "fast";
  const std::string bmp = Quote((in / "plain.bmp").string());
  ASSERT_EQ(RunConvert(FDir, "-q -o " + Quote(exact.string()) + " " + bmp).Status, 0);
  ASSERT_EQ(RunConvert(FDir, "-q --fast -o " + Quote(fast.string()) + " " + bmp).Status, 0);
  EXPECT_EQ(Contents(exact), Contents(fast));
}

}  // namespace
}  // namespace vorlo
