// vorlo-convert over a folder of today's photo and web formats (WebP, HEIC,
// HEIF, AVIF, JPEG XL), written by their libraries' own encoders.
#include <gtest/gtest.h>

#include <set>

#include "CliSupport.h"
#include "convert/Converter.h"

namespace vorlo {
namespace {

using namespace test;

// Encodes one generated picture into five formats with external tools, then checks both ways a
// folder is handled: the listing function called directly, and the converter run as a program. The
// test is skipped when a tool is absent. Only names and counts are compared, not pixels.
TEST(PhotoFormats, AFolderRunListsAndConvertsAllFive) {
  for (const char* tool : {"cwebp", "heif-enc", "avifenc", "cjxl"})
    if (RunCommand(std::string("command -v ") + tool + " > /dev/null 2>&1") != 0) GTEST_SKIP() << "no " << tool;
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  // The source PNG lies beside the input folder, not in it; inside, it would be listed as a sixth
  // file.
  const std::string src = dir.File("src.png");
  ASSERT_EQ(RunCommand("/usr/bin/convert -seed 3 -size 80x60 plasma:fractal -depth 8 " + src), 0);
  const std::string q = " > /dev/null 2>&1";
  ASSERT_EQ(RunCommand("cwebp -quiet " + src + " -o " + Quote((in / "a.webp").string()) + q), 0);
  ASSERT_EQ(RunCommand("heif-enc " + src + " -o " + Quote((in / "b.heic").string()) + q), 0);
  // The upper-case extension checks that letter case does not matter when the folder is listed.
  ASSERT_EQ(RunCommand("heif-enc " + src + " -o " + Quote((in / "c.HEIF").string()) + q), 0);
  ASSERT_EQ(RunCommand("avifenc " + src + " " + Quote((in / "d.avif").string()) + q), 0);
  ASSERT_EQ(RunCommand("cjxl " + src + " " + Quote((in / "e.jxl").string()) + q), 0);

  EXPECT_EQ(ListConvertibleFiles(in.string(), true),
            (std::vector<std::string>{"a.webp", "b.heic", "c.HEIF", "d.avif", "e.jxl"}));
  const RunResult r = RunConvert(dir, "-j 2 " + Quote(in.string()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "5 converted, 0 failed\n");
  // A set makes the comparison independent of order, while an extra or a lacking thumbnail still
  // shows.
  std::set<std::string> names;
  for (const auto& [name, bytes] : Contents(in / "ZuvizEzor")) names.insert(name);
  const std::vector<std::string> expected = ThumbnailNames({"a", "b", "c", "d", "e"});
  EXPECT_EQ(names, std::set<std::string>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace vorlo
