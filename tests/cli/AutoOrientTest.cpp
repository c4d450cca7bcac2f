// vorlo-convert shows a JPEG upright as its EXIF orientation says, in every
// mode, unless --no-auto-orient keeps the picture as stored.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "core/Bitmap.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
// Runs the built converter through the shell and judges it by its exit code, its printed text and
// the files it writes. The fixture draws a small JPEG, the tests write an orientation tag into a
// copy, and the converter then runs with and without the switch. Pixels come back as a PAM dump,
// thumbnails as BMP files compared byte for byte. ImageMagick and exiftool must be installed, or
// the tests are skipped.
const std::string kBin = VORLO_CONVERT_BIN;

// Single quotes keep the shell from splitting or expanding a path; the text must not contain one
// itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Four bytes per pixel without row padding: channel c of pixel (x, y) is at (y * Width + x) * 4 +
// c.
struct Pam {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
};

// Each call overwrites the same out.pam, but the pixels are returned in memory, so earlier results
// stay valid.
Pam Decode(const test::TempDir& dir, const std::string& path, const std::string& options = "") {
  const std::string out = dir.File("out.pam");
  EXPECT_EQ(test::RunCommand(kBin + " " + options + " --decode " + Quote(path) + " " + Quote(out)), 0);
  const auto bytes = test::ReadFile(out);
  Pam p;
  const std::string text(bytes.begin(), bytes.end());
  const size_t end = text.find("ENDHDR\n");
  std::sscanf(text.c_str(), "P7\nWIDTH %d\nHEIGHT %d", &p.Width, &p.Height);
  // "ENDHDR\n" is 7 characters long, so the pixels begin at end + 7.
  p.Rgba.assign(bytes.begin() + long(end + 7), bytes.end());
  return p;
}

std::string Info(const std::string& path, const std::string& options = "") {
  std::string out;
  test::RunCommand(kBin + " " + options + " --info " + Quote(path), &out);
  return out;
}

// Writes an EXIF orientation into a copy of the JPEG, with exiftool.
bool Tag(const std::string& from, const std::string& to, int orientation) {
  // Tagging a copy leaves the source without a tag, which later comparisons depend on.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return test::RunCommand("/usr/bin/exiftool -q -n -Orientation=" + std::to_string(orientation) +
                          " -overwrite_original " + Quote(to)) == 0;
}

class AutoOrient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
    if (test::RunCommand("/usr/bin/exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
    FPlain = FDir.File("plain.jpg");
    // Unequal sides make a quarter turn visible in the size alone: 60x40 becomes 40x60.
    ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 60x40 gradient:red-blue -swirl 120 -quality 90 " + FPlain), 0);
  }
  test::TempDir FDir;
  std::string FPlain;
};

TEST_F(AutoOrient, InfoAndDecodeShowTheUprightPicture) {
  const std::string tagged = FDir.File("six.jpg");
  ASSERT_TRUE(Tag(FPlain, tagged, 6));
  EXPECT_EQ(Info(tagged), tagged + "\tTJPEGImage\t40x60\tdepth24\n");
  EXPECT_EQ(Info(tagged, "--no-auto-orient"), tagged + "\tTJPEGImage\t60x40\tdepth24\n");
  const Pam upright = Decode(FDir, tagged);
  const Pam stored = Decode(FDir, tagged, "--no-auto-orient");
  // The sizes must hold before the loop below, which indexes both buffers with fixed dimensions.
  ASSERT_EQ(upright.Width, 40);
  ASSERT_EQ(upright.Height, 60);
  ASSERT_EQ(stored.Width, 60);
  ASSERT_EQ(stored.Height, 40);
  // Turned 90 degrees clockwise: the stored row 0 is the right-hand column.
  int wrong = 0;
  // Stored (sx, sy) lands in upright column 39 - sy, row sx. Stored (0, 0) goes to (39, 0), the
  // top right corner, and stored (59, 39) to (0, 59), the bottom left.
  for (int sy = 0; sy < 40; ++sy)
    for (int sx = 0; sx < 60; ++sx)
      for (int c = 0; c < 4; ++c)
        wrong += stored.Rgba[size_t((sy * 60 + sx) * 4 + c)] != upright.Rgba[size_t((sx * 40 + (39 - sy)) * 4 + c)];
  EXPECT_EQ(wrong, 0);
  // The option may stand anywhere, also after the files.
  std::string out;
  EXPECT_EQ(test::RunCommand(kBin + " --info " + Quote(tagged) + " --no-auto-orient", &out), 0);
  EXPECT_EQ(out, tagged + "\tTJPEGImage\t60x40\tdepth24\n");
}

TEST_F(AutoOrient, ThumbnailsAreMadeOfTheUprightPictureAndFilesWithoutATagDoNotChange) {
  const std::string tagged = FDir.File("eight.jpg");
  ASSERT_TRUE(Tag(FPlain, tagged, 8));
  // The same upright pixels as a bitmap file: its thumbnails are the ones the
  // tagged JPEG must give.
  const Pam upright = Decode(FDir, tagged);
  ASSERT_EQ(upright.Width, 40);
  TBitmap b;
  b.SetDepth(depth24);
  b.SetSize(upright.Width, upright.Height);
  // The bitmap row holds blue first and the dump red first, hence 2 - c: byte 0 takes dump byte 2.
  // Alpha is dropped.
  for (int y = 0; y < upright.Height; ++y)
    for (int x = 0; x < upright.Width; ++x)
      for (int c = 0; c < 3; ++c) b.Row(y)[3 * x + c] = upright.Rgba[size_t((y * upright.Width + x) * 4 + (2 - c))];
  const std::string bmp = FDir.File("upright.bmp");
  b.SaveBitmapFile(bmp);

  auto thumbnails = [&](const std::string& file, const std::string& options) {
    // A random folder name keeps runs on the same input with different options apart.
    const fs::path out = FDir.Path() / ("out-" + std::to_string(std::rand()));
    EXPECT_EQ(test::RunCommand(kBin + " -q " + options + " -o " + Quote(out.string()) + " " + Quote(file)), 0);
    std::vector<std::vector<uint8_t>> files;
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"})
      files.push_back(test::ReadFile((out / (fs::path(file).stem().string() + suffix)).string()));
    return files;
  };
  // The two -j values differ on purpose: they must not change the files.
  EXPECT_EQ(thumbnails(tagged, "-j 2"), thumbnails(bmp, "-j 1"));
  // Shows that the tag matters at all; otherwise the other comparisons would prove little.
  EXPECT_NE(thumbnails(tagged, "--no-auto-orient"), thumbnails(tagged, ""));
  // Tagging changes only metadata, so with the switch the copy must match the untagged source.
  EXPECT_EQ(thumbnails(tagged, "--no-auto-orient"), thumbnails(FPlain, ""));
  EXPECT_EQ(thumbnails(FPlain, "--no-auto-orient"), thumbnails(FPlain, ""));
}

}  // namespace
}  // namespace vorlo
