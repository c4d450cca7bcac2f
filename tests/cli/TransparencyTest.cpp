// Pictures with alpha, in every format that stores it, shown on the chosen
// background colour: each must look exactly like the same picture composited
// onto that colour first (by Pillow, or by hand for premultiplied colours;
// see make-alpha-cases.py) and saved without alpha.
#include <gtest/gtest.h>

#include <sstream>

#include "CliSupport.h"
#include "TestSupport.h"

namespace vorlo {
namespace {

using test::Quote;

bool HaveTools() {
  return test::RunCommand("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") == 0 &&
         test::RunCommand("command -v tiffset > /dev/null 2>&1") == 0;
}

class Transparency : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "no Pillow or tiffset";
    ASSERT_EQ(
        test::RunCommand("/usr/bin/python3 " + Quote(std::string(VORLO_SOURCE_DIR) + "/tests/cli/make-alpha-cases.py") +
                         " " + Quote(Dir.Path().string())),
        0);
    std::istringstream list(test::ReadText(Dir.File("cases.txt")));
    for (std::string name; std::getline(list, name);) Cases.push_back(name);
  }
  test::TempDir Dir;
  std::vector<std::string> Cases;
};

TEST_F(Transparency, ThumbnailsAreThoseOfThePictureCompositedOntoTheBackground) {
  ASSERT_GE(Cases.size(), 14u);
  for (const std::string& name : Cases)
    for (const char* background : {"white", "navy"}) {
      SCOPED_TRACE(name + " on " + background);
      const std::string reference = name + "." + background + ".png";
      const std::string out = Dir.File(std::string("out-") + background);
      for (const std::string& file : {name, reference}) {
        const test::RunResult r = test::RunConvert(
            Dir, "-q --background " + std::string(background) + " -o " + Quote(out) + " " + Quote(Dir.File(file)));
        ASSERT_EQ(r.Status, 0) << r.Err;
      }
      const std::string base = name.substr(0, name.rfind('.'));
      const std::string referenceBase = reference.substr(0, reference.rfind('.'));
      for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) {
        const std::vector<uint8_t> made = test::ReadFile(out + "/" + base + suffix);
        ASSERT_FALSE(made.empty()) << suffix;
        EXPECT_TRUE(made == test::ReadFile(out + "/" + referenceBase + suffix)) << suffix;
      }
      // The full-size picture the thumbnails are made of, too.
      for (const std::string& file : {name, reference})
        ASSERT_EQ(test::RunConvert(Dir, "--decode --background " + std::string(background) + " " +
                                            Quote(Dir.File(file)) + " " + Quote(Dir.File(file + ".pam")))
                      .Status,
                  0);
      EXPECT_TRUE(test::ReadFile(Dir.File(name + ".pam")) == test::ReadFile(Dir.File(reference + ".pam")));
    }
}

// The previews for file managers keep the alpha, as straight alpha also where
// the file stores it premultiplied.
TEST_F(Transparency, PreviewsOfPremultipliedPicturesHaveStraightAlpha) {
  for (const char* name : {"associated.tif", "unassociated.tif"})
    ASSERT_EQ(test::RunConvert(Dir, "--thumbnail 64 " + Quote(Dir.File(name)) + " " +
                                        Quote(Dir.File(std::string(name) + ".pam.png")))
                  .Status,
              0);
  // Both 40x30 (never enlarged): the pixels as decoded.
  std::string out;
  ASSERT_EQ(test::RunCommand(
                "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                "a = list(Image.open(sys.argv[1]).getdata()); b = list(Image.open(sys.argv[2]).getdata()); "
                "print(len(a), max(max(abs(p - q) for p, q in zip(x[:3], y[:3])) for x, y in zip(a, b) "
                "if x[3] >= 64), all(x[3] == y[3] for x, y in zip(a, b)))\" " +
                    Quote(Dir.File("associated.tif.pam.png")) + " " + Quote(Dir.File("unassociated.tif.pam.png")),
                &out),
            0);
  // Premultiplying rounds colours to a step of 255 / alpha: at most 2 for alpha >= 64 once undone.
  EXPECT_EQ(out, "1200 2 True\n");
}

}  // namespace
}  // namespace vorlo
