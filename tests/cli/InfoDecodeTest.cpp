// vorlo-convert --info and --decode, run as a separate program.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "core/Bitmap.h"

namespace vorlo {
namespace {

// Runs the built converter through a shell and checks exit status, printed text and decoded pixels
// against exact values. The inputs are a tiny bitmap of known colours, short byte strings and
// stored sample images, written into a temporary folder that belongs to one test, so the tests
// share no files. Three exit codes are told apart: 0 when the work is done, 1 when a file could
// not be read and 2 when the command line is wrong.
const std::string kBin = VORLO_CONVERT_BIN;

// Single quotes keep spaces and most special characters from the shell; the text must not hold a
// single quote itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A 3x2 24-bit bitmap with known colours.
std::string MakeBmp(const test::TempDir& dir, const std::string& name) {
  TBitmap b;
  b.SetDepth(depth24);
  b.SetSize(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // The three channels take separate ranges (0 to 20, 100 to 101, 200 to 202), so a swapped
      // channel, row or column changes a value the decode test compares.
      b.Row(y)[3 * x] = uint8_t(10 * x);        // blue
      b.Row(y)[3 * x + 1] = uint8_t(100 + y);   // green
      b.Row(y)[3 * x + 2] = uint8_t(200 + x);   // red
    }
  const std::string path = dir.File(name);
  b.SaveBitmapFile(path);
  return path;
}

TEST(Cli, InfoPrintsOneLinePerFileAndReportsFailures) {
  test::TempDir dir;
  const std::string good = MakeBmp(dir, "a.BMP");
  const std::string bad = dir.File("b.xyz");
  test::WriteFile(bad, {1});
  std::string out;
  // Standard error goes to a file of its own, so the listing and the error text can each be
  // compared whole. The unreadable file makes the status 1 although the good one is still printed.
  const int status = test::RunCommand(kBin + " --info " + Quote(good) + " " + Quote(bad) + " 2>" + Quote(dir.File("err")), &out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, good + "\tTBitmap\t3x2\tdepth24\n");
  const auto err = test::ReadFile(dir.File("err"));
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "Error Loading Image: " + bad + ": Unknown picture file extension (.xyz)\n");
  EXPECT_EQ(test::RunCommand(kBin + " --info " + Quote(good) + " >/dev/null"), 0);
}

TEST(Cli, DecodeWritesThePixelsAsPam) {
  test::TempDir dir;
  const std::string bmp = MakeBmp(dir, "a.bmp");
  const std::string pam = dir.File("a.pam");
  ASSERT_EQ(test::RunCommand(kBin + " --decode " + Quote(bmp) + " " + Quote(pam)), 0);
  const auto bytes = test::ReadFile(pam);
  const std::string header = "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // The 3x2 picture takes 24 bytes at four a pixel. The test stops here if the size differs, which
  // keeps the pointer reads below inside the buffer.
  ASSERT_EQ(bytes.size(), header.size() + 3 * 2 * 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(header.size())), header);
  const uint8_t* p = bytes.data() + header.size();
  // PAM holds red, green, blue, alpha while the bitmap rows hold blue first, so the order is
  // reversed here. Pixel (2,1) must read 202, 101, 20, 255.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x, p += 4) {
      EXPECT_EQ(p[0], 200 + x);
      EXPECT_EQ(p[1], 100 + y);
      EXPECT_EQ(p[2], 10 * x);
      EXPECT_EQ(p[3], 255);
    }
}

TEST(Cli, UsageErrorsExitWithTwo) {
  for (const char* args : {"", "--decode onlyone", "--bogus", "--info", "--decode --background nocolour a.gif o.pam",
                           "--decode --fit normal a.gif o.pam"})
    EXPECT_EQ(test::RunCommand(kBin + " " + args + " 2>/dev/null"), 2) << args;
  std::string out;
  EXPECT_EQ(test::RunCommand(kBin + " --help", &out), 0);
  EXPECT_NE(out.find("--decode"), std::string::npos);
  test::TempDir dir;
  // A well-formed command whose input is missing is a failed file, so the status is 1 and not 2.
  EXPECT_EQ(test::RunCommand(kBin + " --decode " + Quote(dir.File("missing.bmp")) + " " + Quote(dir.File("o.pam")) +
                             " 2>/dev/null"),
            1);
}

std::string Fixture(const std::string& name) { return std::string(VORLO_TEST_DATA) + "/conformance/" + name; }

// A file under another format's extension loads as what it is, and --info
// names the class that read it; one that no reader knows keeps the message
// of its extension's reader, libjpeg's own words included.
TEST(Cli, InfoNamesTheReaderThatReadTheFile) {
  test::TempDir dir;
  const std::string png = dir.File("photo.pbm"), text = dir.File("notes.jpg");
  test::WriteFile(png, test::ReadFile(Fixture("png-pal.png")));
  test::WriteFile(text, {'h', 'e', 'l', 'l', 'o', '\n'});
  std::string out;
  EXPECT_EQ(test::RunCommand(kBin + " --info " + Quote(png) + " " + Quote(text) + " 2>" + Quote(dir.File("err")), &out),
            1);
  // 13 is the tab, the 11 letters of TPNGGraphic and the second tab; the size and depth that
  // follow are not compared.
  EXPECT_EQ(out.substr(0, png.size() + 13), png + "\tTPNGGraphic\t");
  const auto err = test::ReadFile(dir.File("err"));
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "Error Loading Image: " + text + ": JPEG error #53: Not a JPEG file: starts with 0x68 0x65\n");
}

// .pnm is read by the portable-map reader, and a folder run lists it.
TEST(Cli, PnmFilesLoadAndFolderRunsListThem) {
  test::TempDir dir;
  const std::string in = dir.File("in");
  std::filesystem::create_directory(in);
  const char* fixtures[] = {"pnm-p1.pbm", "pnm-p2.pgm", "pnm-p3.ppm", "pnm-p4.pbm", "pnm-p5-1023.pgm", "pnm-p6.ppm"};
  std::string args;
  for (int i = 0; i < 6; ++i) {
    const std::string path = in + "/p" + std::to_string(i + 1) + ".PNM";
    test::WriteFile(path, test::ReadFile(Fixture(fixtures[i])));
    args += " " + Quote(path);
  }
  std::string out;
  EXPECT_EQ(test::RunCommand(kBin + " --info" + args, &out), 0);
  size_t lines = 0;
  // Counts the lines by the class name between tabs, which must appear once for each of the six
  // files.
  for (size_t at = out.find("\tTPPMGraphic\t"); at != std::string::npos; at = out.find("\tTPPMGraphic\t", at + 1))
    ++lines;
  EXPECT_EQ(lines, 6u) << out;
  EXPECT_EQ(test::RunCommand(kBin + " -q " + Quote(in)), 0);
  // Six inputs with three thumbnails each give 18 entries, so a .PNM file left out of the folder
  // listing would lower the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(in + "/ZuvizEzor"), {}), 18);
}

}  // namespace
}  // namespace vorlo
