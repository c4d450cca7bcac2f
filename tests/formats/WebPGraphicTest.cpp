// The WebP reader: files written by cwebp and gif2webp, against dwebp's decode
// of the same files and the animation's first frame; files cut short; the
// signature probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibraryToolSupport.h"
#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/WebPGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the tests that need the command-line tools. Googletest builds a new object for each
// test, so each one gets its own directory and its own source pictures.
class WebPGraphicTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without the tools
    // reports skipped tests, not failures.
    if (!test::HavePrograms("cwebp dwebp gif2webp /usr/bin/convert")) GTEST_SKIP() << "no WebP tools";
    ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 11 -size 61x37 plasma:fractal -depth 8 " + Src()), 0);
    // Alpha rises along the diagonal from 0 at the top left to (60 + 36) / 98, about 0.98, at the
    // bottom right, so the picture has many partly transparent pixels.
    ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 12 -size 61x37 plasma:fractal -alpha set -channel A "
                               "-fx '(i+j)/(w+h)' +channel -depth 8 " +
                               SrcAlpha()),
              0);
  }
  std::string Src() const { return Dir.File("src.png"); }
  std::string SrcAlpha() const { return Dir.File("src-alpha.png"); }
  test::TempDir Dir;
};

TEST_F(WebPGraphicTools, AgreesWithDwebp) {
  struct TCase {
    const char* Name;
    std::string Source;
    const char* Options;
    TPixelDepth Depth;
  };
  const TCase cases[] = {{"lossy", Src(), "-q 75", depth24},
                         {"lossless", Src(), "-lossless", depth24},
                         {"lossy-alpha", SrcAlpha(), "-q 75", depth32},
                         {"lossless-alpha", SrcAlpha(), "-lossless -exact", depth32}};
  for (const TCase& c : cases) {
    const std::string webp = Dir.File(std::string(c.Name) + ".webp"), ref = Dir.File(std::string(c.Name) + ".pam");
    ASSERT_EQ(test::RunCommand("cwebp -quiet " + std::string(c.Options) + " " + c.Source + " -o " + webp), 0);
    // The reference is decoded from the same WebP file, so what the lossy encoder threw away does
    // not count as a difference. PAM is used because it can carry alpha.
    ASSERT_EQ(test::RunCommand("dwebp -quiet " + webp + " -pam -o " + ref), 0);
    TWebPGraphic image;
    test::LoadFile(image, webp);
    EXPECT_EQ(image.Depth(), c.Depth) << c.Name;
    EXPECT_EQ(image.ImageProperties.HasAlphaChannel, c.Depth == depth32) << c.Name;
    const int worst = test::WorstDifference(test::RgbaOf(image), test::ReadRgba(ref));
    // A negative result would pass the upper bound below, so it is ruled out separately.
    EXPECT_GE(worst, 0) << c.Name;
    EXPECT_LE(worst, 2) << c.Name;
  }
}

// An animation shows its first frame (gif2webp writes the GIF's frames).
TEST_F(WebPGraphicTools, AnAnimationShowsItsFirstFrame) {
  const std::string gif = Dir.File("anim.gif"), webp = Dir.File("anim.webp"), first = Dir.File("first.png");
  // The second frame is the negative of the first, so showing the wrong frame gives a large
  // difference.
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -delay 10 " + Src() + " -colors 64 \\( " + Src() +
                             " -negate -colors 64 \\) -loop 0 " + gif),
            0);
  ASSERT_EQ(test::RunCommand("gif2webp -quiet " + gif + " -o " + webp), 0);
  // The reference comes from the GIF, after its reduction to 64 colours. gif2webp encodes
  // losslessly by default, which is why the test can ask for a difference of 0. The quotes keep
  // the shell from reading [0] as a pattern.
  ASSERT_EQ(test::RunCommand("/usr/bin/convert '" + gif + "[0]' " + first), 0);
  TWebPGraphic image;
  test::LoadFile(image, webp);
  EXPECT_EQ(image.Width(), 61);
  EXPECT_EQ(image.Height(), 37);
  EXPECT_EQ(test::WorstDifference(test::RgbaOf(image), test::ReadRgba(first)), 0);
}

// A file cut inside the picture keeps the rows decoded, with a warning; one
// cut before any row fails with the format's message.
TEST_F(WebPGraphicTools, CutFilesKeepTheirRowsOrFail) {
  const std::string tall = Dir.File("tall.png"), webp = Dir.File("tall.webp");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 4 -size 64x256 plasma:fractal -depth 8 " + tall), 0);
  ASSERT_EQ(test::RunCommand("cwebp -quiet -q 90 " + tall + " -o " + webp), 0);
  const Bytes file = test::ReadFile(webp);
  TWebPGraphic whole;
  test::LoadBytes(whole, file);
  const test::TRgba expected = test::RgbaOf(whole);

  std::vector<std::string> warnings;
  TWebPGraphic cut;
  // Only 60% of the bytes are passed, yet the bitmap must still have the full 64 x 256 size, since
  // the dimensions stand at the front of the file.
  test::LoadBytes(cut, Bytes(file.begin(), file.begin() + ptrdiff_t(file.size() * 6 / 10)), &warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{"Premature end of WebP file."});
  ASSERT_EQ(cut.Width(), 64);
  ASSERT_EQ(cut.Height(), 256);
  // The first 64 rows are surely done, and as the whole file has them.
  const test::TRgba got = test::RgbaOf(cut);
  // 64 rows of 64 pixels with 4 bytes each, 16384 bytes. Later rows are not compared, because how
  // far the decoder gets depends on the data.
  EXPECT_TRUE(std::equal(got.Pixels.begin(), got.Pixels.begin() + 64 * 64 * 4, expected.Pixels.begin()));

  // 11 bytes end inside the 12-byte RIFF header. 30 bytes hold that, the 8-byte chunk header and
  // the 10-byte VP8 frame header, so the size is known but there is no picture data. 60 bytes add
  // too little for a row.
  for (size_t size : {size_t(11), size_t(30), size_t(60)}) {
    TWebPGraphic header;
    try {
      test::LoadBytes(header, Bytes(file.begin(), file.begin() + ptrdiff_t(size)));
      ADD_FAILURE() << "cut at " << size << " loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected WebP image format.") << size;
    }
  }
}

TEST(WebPGraphic, ProbeKnowsTheRiffFormAndItsFirstChunk) {
  auto file = [](const char* form, const char* chunk) {
    // The size field says 100 although the file is padded to 40 bytes, so the probe must accept a
    // stream shorter than the header claims.
    Bytes b = {'R', 'I', 'F', 'F', 100, 0, 0, 0};
    b.insert(b.end(), form, form + 4);
    b.insert(b.end(), chunk, chunk + 4);
    b.resize(40, 0);
    return b;
  };
  Bytes cut = file("WEBP", "VP8 ");
  // Both names are complete in 16 bytes, but the chunk's size field is gone, and the probe is
  // expected to refuse it.
  cut.resize(16);
  struct TCase {
    Bytes File;
    bool Expected;
  };
  // ALPH is a real WebP chunk but not one that opens a file, so the RIFF form alone is not enough
  // for a match.
  const TCase cases[] = {{file("WEBP", "VP8 "), true},  {file("WEBP", "VP8L"), true},  {file("WEBP", "VP8X"), true},
                         {file("WAVE", "fmt "), false}, {file("WEBP", "ALPH"), false}, {cut, false}};
  for (const TCase& c : cases) {
    TBorrowedMemoryStream s(c.File.data(), c.File.size());
    EXPECT_EQ(TWebPGraphic::ProbeStream(s), c.Expected);
    EXPECT_EQ(s.Position(), 0);
  }
}

}  // namespace
}  // namespace vorlo
