// vorlo-convert's conversion mode, run as a separate program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "CliSupport.h"

namespace vorlo {
namespace {

using namespace test;

// Each test prepares its sources in a fresh temporary directory, runs vorlo-convert through
// Convert, and checks the exit status, the printed text and the files left behind. Without -o the
// thumbnails go to ZuvizEzor inside the source folder, with it to the folder named there. Status 0
// means that nothing failed, 1 that some source failed, and 2 that the command line was refused.
// The last test takes both its sources and its expected outputs from BrokenFolder.
RunResult Convert(const TempDir& dir, const std::string& args) { return RunConvert(dir, args); }

// Four sources convert: a.dib would clash with a.bmp over the base name a, so its set is named
// a-1. The broken bad.bmp makes the status 1, while d.rle and z.txt are passed over without a
// message or a count.
TEST(Convert, FolderRunNamesReportsAndCounts) {
  test::TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  // Name order: a.bmp, a.dib, b.bmp, bad.bmp, c.bmp, d.rle, sub.bmp (a folder), z.txt.
  MakeBmp((in / "a.bmp").string(), 40, 30, 1);
  MakeBmp((in / "a.dib").string(), 30, 40, 2);
  MakeBmp((in / "b.bmp").string(), 200, 20, 3);
  test::WriteFile((in / "bad.bmp").string(), {'B', 'M', 1});
  MakeBmp((in / "c.bmp").string(), 10, 10, 4);
  MakeBmp((in / "d.rle").string(), 10, 10, 4);  // not an extension a folder run converts
  fs::create_directory(in / "sub.bmp");
  test::WriteFile((in / "z.txt").string(), {1});
  const RunResult r = Convert(dir, "-q -j 1 " + Quote(in.string()));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "") << "quiet: no closing line";
  // The sub-folder with an image extension is no file: a warning, counted as skipped.
  EXPECT_EQ(r.Err, "Error Loading Image: " + (in / "bad.bmp").string() + ": Bitmap image is not valid\n" +
                       "Warning: " + (in / "sub.bmp").string() + ": Is a directory\n");
  std::set<std::string> names;
  for (const auto& [name, bytes] : Contents(in / "ZuvizEzor")) {
    names.insert(name);
    // None of the base names contains small or medium, so searching the whole name is enough and
    // large is what remains. The sizes do not depend on the source: a large thumbnail is 135x101
    // with one byte a pixel, its rows padded to 136, so 136 * 101 + 1078 bytes of headers and
    // palette make 14814.
    const size_t expected = name.find("small") != std::string::npos    ? 4410
                            : name.find("medium") != std::string::npos ? 7742
                                                                       : 14814;
    EXPECT_EQ(bytes.size(), expected) << name;
  }
  std::set<std::string> expected;
  for (const char* base : {"a", "a-1", "b", "c"})
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) expected.insert(std::string(base) + suffix);
  EXPECT_EQ(names, expected);

  // ZuvizEzor now stands in the source folder, and the counts show that it is neither converted
  // nor reported as skipped; the one skipped entry is still sub.bmp.
  const RunResult loud = Convert(dir, "-j 2 " + Quote(in.string()));
  EXPECT_EQ(loud.Out, "4 converted, 1 failed, 1 skipped\n");
}

TEST(Convert, ParallelRunsWriteTheSameBytes) {
  test::TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  // Same-named files next to each other exercise the naming and overwrite order.
  for (int i = 0; i < 12; ++i) MakeBmp((in / ("img" + std::to_string(i / 2) + (i % 2 ? ".dib" : ".bmp"))).string(), 50 + 13 * i, 40 + 7 * i, i);
  for (const std::string& options : {std::string(""), std::string("--kernel lanczos --fit scale --zoom 250 --background Navy"),
                                     std::string("--size medium --fit stretch --background '#336699'")}) {
    fs::remove_all(dir.Path() / "j1");
    fs::remove_all(dir.Path() / "j2");
    ASSERT_EQ(Convert(dir, "-q -j 1 -o " + Quote((dir.Path() / "j1").string()) + " " + options + " " + Quote(in.string())).Status, 0);
    ASSERT_EQ(Convert(dir, "-q -j 2 -o " + Quote((dir.Path() / "j2").string()) + " " + options + " " + Quote(in.string())).Status, 0);
    const auto one = Contents(dir.Path() / "j1"), two = Contents(dir.Path() / "j2");
    // Contents gives an empty map for a missing folder, so without this check two runs that wrote
    // nothing would compare equal.
    EXPECT_FALSE(one.empty());
    EXPECT_TRUE(one == two) << options;
  }
}

// A budget far below one file's pixel memory makes every worker wait for the
// others; the run still finishes with the bytes of a single worker.
TEST(Convert, MemoryLimitKeepsTheOutputAndRefusesBadSizes) {
  test::TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  for (int i = 0; i < 6; ++i) MakeBmp((in / ("m" + std::to_string(i) + ".bmp")).string(), 300 + 50 * i, 200, i);
  ASSERT_EQ(Convert(dir, "-q -j 1 -o " + Quote((dir.Path() / "j1").string()) + " " + Quote(in.string())).Status, 0);
  ASSERT_EQ(Convert(dir, "-q -j 3 --memory-limit 1K -o " + Quote((dir.Path() / "j3").string()) + " " +
                             Quote(in.string())).Status, 0);
  const auto one = Contents(dir.Path() / "j1"), three = Contents(dir.Path() / "j3");
  EXPECT_EQ(one.size(), 18u);
  EXPECT_TRUE(one == three);
  // In turn zero, an unknown suffix, a negative number, a suffix without a number and nothing at
  // all. The single quotes are needed for the last: they pass it as an empty argument, where a
  // bare option would take the folder's name as its value.
  for (const char* bad : {"0", "12X", "-5M", "M", ""}) {
    const RunResult r = Convert(dir, std::string("--memory-limit '") + bad + "' " + Quote(in.string()));
    EXPECT_EQ(r.Status, 2) << bad;
    EXPECT_NE(r.Err.find("--memory-limit"), std::string::npos) << bad;
  }
}

TEST(Convert, SingleFilesOptionsAndErrors) {
  test::TempDir dir;
  MakeBmp(dir.File("photo.x.bmp"), 64, 64, 9);
  const std::string out = (dir.Path() / "out").string();
  RunResult r = Convert(dir, "-q --size small -o " + Quote(out) + " " + Quote(dir.File("photo.x.bmp")));
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Contents(out).size(), 1u);
  EXPECT_TRUE(fs::exists(fs::path(out) / "photo.x-small.bmp"));
  // A background colour changes what shows around the image.
  Convert(dir, "-q --size small --fit normal -o " + Quote(out + "2") + " " + Quote(dir.File("photo.x.bmp")));
  Convert(dir, "-q --size small --fit normal --background red -o " + Quote(out + "3") + " " + Quote(dir.File("photo.x.bmp")));
  EXPECT_NE(test::ReadFile(out + "2/photo.x-small.bmp"), test::ReadFile(out + "3/photo.x-small.bmp"));

  // The final -o swallows the image name that follows as its folder, which leaves no source to
  // convert. The other entries are values outside the accepted range or set, and an unknown
  // option.
  for (const char* bad : {"--zoom 5", "--zoom 1001", "--kernel cubic", "--size huge", "--fit wide", "--background Mauve",
                          "--jobs 0", "--bogus", "-o"})
    EXPECT_EQ(Convert(dir, std::string(bad) + " " + Quote(dir.File("photo.x.bmp"))).Status, 2) << bad;
  EXPECT_EQ(Convert(dir, "").Status, 2);

  r = Convert(dir, "-q " + Quote(dir.File("missing.bmp")));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "Error Loading Image: " + dir.File("missing.bmp") + ": No such file or directory\n");

  // An output folder that cannot be written: the failure is reported, nothing half-written stays.
  test::WriteFile(dir.File("blocker"), {1});
  r = Convert(dir, "-q -o " + Quote(dir.File("blocker") + "/sub") + " " + Quote(dir.File("photo.x.bmp")));
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Error Writing Image: "), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace vorlo

#include "BrokenFolder.h"

namespace vorlo {
namespace {

TEST(Convert, AFolderOfBrokenFilesReportsEachOnceAndConvertsTheRest) {
  test::TempDir dir;
  const test::BrokenFolder folder(dir.Path() / "in");
  const RunResult r = Convert(dir, "-j 2 " + Quote(folder.Dir.string()));
  EXPECT_EQ(r.Status, 1);
  std::set<std::string> outputs;
  for (const auto& e : fs::directory_iterator(folder.Dir / "ZuvizEzor")) outputs.insert(e.path().filename().string());
  EXPECT_EQ(outputs, folder.ExpectedOutputs());
  // One line per bad regular file, naming it, with the reason.
  std::multiset<std::string> reported;
  // Each match is followed by name, colon, space and reason, so the text up to the next ": " is
  // the name. Moving at past the prefix first makes the search go forward and end. The multiset
  // keeps repeats, so a file reported twice fails the comparison.
  size_t at = 0;
  const std::string prefix = "Error Loading Image: " + folder.Dir.string() + "/";
  while ((at = r.Err.find(prefix, at)) != std::string::npos) {
    at += prefix.size();
    const size_t colon = r.Err.find(": ", at);
    ASSERT_NE(colon, std::string::npos);
    reported.insert(r.Err.substr(at, colon - at));
    EXPECT_NE(r.Err[colon + 2], '\n') << "a message of its own";
  }
  std::multiset<std::string> expected;
  for (const std::string& name : folder.Bad)
    if (test::BrokenFolder::IsRegular(name)) expected.insert(name);
  EXPECT_EQ(reported, expected) << r.Err;
  // The entries that are no regular files are each one warning, and skipped.
  size_t irregular = 0;
  for (const std::string& name : folder.Bad) {
    if (test::BrokenFolder::IsRegular(name)) continue;
    ++irregular;
    const std::string warning = "Warning: " + folder.Dir.string() + "/" + name + ": ";
    const size_t first = r.Err.find(warning);
    EXPECT_NE(first, std::string::npos) << name;
    // If the first search failed, first is npos and first + 1 wraps to 0; the search then starts
    // over, finds nothing again, and only the check above fails.
    EXPECT_EQ(r.Err.find(warning, first + 1), std::string::npos) << name;
  }
  // The JPEG cut in its scan converts, and says so.
  const bool cutJpeg = folder.Good.count("jpg_truncated") > 0;
  if (cutJpeg) {
    EXPECT_NE(r.Err.find("warning: " + folder.Dir.string() + "/jpg_truncated.jpg: Premature end of JPEG file\n"),
              std::string::npos)
        << r.Err;
  }
  // The truncated JPEG counts among the converted files, and it is the only one whose warning
  // appears in the total. Irregular entries count as skipped, not as failed.
  EXPECT_EQ(r.Out, std::to_string(folder.Good.size()) + " converted" + (cutJpeg ? " (1 with warnings)" : "") + ", " +
                       std::to_string(expected.size()) + " failed, " + std::to_string(irregular) + " skipped\n");
}

}  // namespace
}  // namespace vorlo
