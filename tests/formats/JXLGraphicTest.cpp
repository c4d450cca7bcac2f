// The JPEG XL reader: files written by cjxl, against djxl's decode of the same
// files; a JPEG's EXIF orientation carried into the file and applied; an
// animation's first frame; files cut short; the signature probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibraryToolSupport.h"
#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/JXLGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

class JXLGraphicTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HavePrograms("cjxl djxl exiftool /usr/bin/convert")) GTEST_SKIP() << "no JPEG XL tools";
    ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 11 -size 61x37 plasma:fractal -depth 8 " + Src()), 0);
    ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 12 -size 61x37 plasma:fractal -alpha set -channel A "
                               "-fx '(i+j)/(w+h)' +channel -depth 8 " +
                               SrcAlpha()),
              0);
  }
  std::string Src() const { return Dir.File("src.png"); }
  std::string SrcAlpha() const { return Dir.File("src-alpha.png"); }
  // Encodes with cjxl and decodes with djxl (to `file`.png).
  void Encode(const std::string& source, const std::string& options, const std::string& file) const {
    ASSERT_EQ(test::RunCommand("cjxl " + options + " " + source + " " + file + " > /dev/null 2>&1"), 0) << file;
    ASSERT_EQ(test::RunCommand("djxl " + file + " " + file + ".png > /dev/null 2>&1"), 0) << file;
  }
  test::TempDir Dir;
};

TEST_F(JXLGraphicTools, AgreesWithDjxl) {
  struct TCase {
    const char* Name;
    std::string Source;
    const char* Options;
    TPixelDepth Depth;
  };
  const TCase cases[] = {{"lossy", Src(), "-d 1", depth24},
                         {"lossless", Src(), "-d 0", depth24},
                         {"lossy-alpha", SrcAlpha(), "-d 1", depth32},
                         {"lossless-alpha", SrcAlpha(), "-d 0", depth32}};
  for (const TCase& c : cases) {
    const std::string file = Dir.File(std::string(c.Name) + ".jxl");
    Encode(c.Source, c.Options, file);
    TJXLGraphic image;
    test::LoadFile(image, file);
    EXPECT_EQ(image.Depth(), c.Depth) << c.Name;
    const int worst = test::WorstDifference(test::RgbaOf(image), test::ReadRgba(file + ".png"));
    EXPECT_GE(worst, 0) << c.Name;
    EXPECT_LE(worst, 2) << c.Name;
  }
}

// cjxl keeps a JPEG's EXIF orientation (here a quarter turn) as the file's
// orientation; the picture comes out turned, as djxl shows it.
TEST_F(JXLGraphicTools, TheOrientationIsApplied) {
  const std::string jpeg = Dir.File("turned.jpg"), file = Dir.File("turned.jxl");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert " + Src() + " -quality 95 " + jpeg), 0);
  ASSERT_EQ(test::RunCommand("exiftool -q -overwrite_original -n -Orientation=6 " + jpeg), 0);
  Encode(jpeg, "", file);
  TJXLGraphic image;
  test::LoadFile(image, file);
  EXPECT_EQ(image.Width(), 37);
  EXPECT_EQ(image.Height(), 61);
  EXPECT_LE(test::WorstDifference(test::RgbaOf(image), test::ReadRgba(file + ".png")), 2);
}

TEST_F(JXLGraphicTools, AnAnimationShowsItsFirstFrame) {
  const std::string gif = Dir.File("anim.gif"), file = Dir.File("anim.jxl"), first = Dir.File("first.png");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -delay 10 " + Src() + " -colors 64 \\( " + Src() +
                             " -negate -colors 64 \\) -loop 0 " + gif),
            0);
  ASSERT_EQ(test::RunCommand("cjxl -d 0 " + gif + " " + file + " > /dev/null 2>&1"), 0);
  ASSERT_EQ(test::RunCommand("/usr/bin/convert '" + gif + "[0]' " + first), 0);
  TJXLGraphic image;
  test::LoadFile(image, file);
  EXPECT_EQ(test::WorstDifference(test::RgbaOf(image), test::ReadRgba(first)), 0);
}

// A file cut inside the frame shows what libjxl can of it, with a warning, or
// fails with the format's message; one cut inside the header fails.
TEST_F(JXLGraphicTools, CutFilesKeepWhatDecodedOrFail) {
  const std::string tall = Dir.File("tall.png"), file = Dir.File("tall.jxl");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 4 -size 300x700 plasma:fractal -depth 8 " + tall), 0);
  Encode(tall, "-d 1 -p", file);
  const Bytes bytes = test::ReadFile(file);
  for (size_t size : {size_t(1), size_t(5), bytes.size() / 2, bytes.size() * 9 / 10}) {
    std::vector<std::string> warnings;
    TJXLGraphic image;
    try {
      test::LoadBytes(image, Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(size)), &warnings);
      EXPECT_GT(size, 5u);
      EXPECT_EQ(warnings, std::vector<std::string>{"Premature end of JPEG XL file."}) << size;
      EXPECT_EQ(image.Width(), 300);
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected JPEG XL image format.") << size;
    }
  }
  // A progressive file cut at half shows its coarser passes.
  TJXLGraphic half;
  std::vector<std::string> warnings;
  test::LoadBytes(half, Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() / 2)), &warnings);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(JXLGraphic, ProbeKnowsBothSignatures) {
  struct TCase {
    Bytes File;
    bool Expected;
  };
  const TCase cases[] = {{{0xFF, 0x0A, 0xFA, 0x1F, 0, 0}, true},
                         {{0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0}, true},
                         {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, false},
                         {{0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A}, false},
                         {{0xFF, 0x0A}, false}};
  for (const TCase& c : cases) {
    TBorrowedMemoryStream s(c.File.data(), c.File.size());
    EXPECT_EQ(TJXLGraphic::ProbeStream(s), c.Expected);
    EXPECT_EQ(s.Position(), 0);
  }
}

}  // namespace
}  // namespace vorlo
