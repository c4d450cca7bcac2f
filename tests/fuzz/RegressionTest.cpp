// Replays the inputs the fuzzers once found faults with (fuzz/regressions/
// <target>/) and each target's minimised corpus (fuzz/corpus/<target>/)
// through the same code as their fuzz target, so that the mends stay in place
// and the paths the fuzzers reached stay sound without running the fuzzers. A
// fault shows as a crash or, in the sanitizer build, as a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "formats/FormatTable.h"
#include "fuzz/FuzzTargets.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = VORLO_FUZZ_REGRESSIONS;
const fs::path kCorpus = VORLO_FUZZ_CORPUS;

std::vector<fs::path> Sorted(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

void ExpectFoldersNameTargetsAndHoldFiles(const fs::path& root) {
  ASSERT_TRUE(fs::is_directory(root)) << root;
  for (const fs::path& folder : Sorted(root)) {
    SCOPED_TRACE(folder.string());
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_NE(fuzz::FindFuzzTarget(folder.filename().string()), nullptr);
    EXPECT_FALSE(Sorted(folder).empty());
  }
}

// Runs every file of every target's folder under `root`; returns how many.
size_t ReplayFolders(const fs::path& root) {
  size_t replayed = 0;
  for (const fs::path& folder : Sorted(root)) {
    const fuzz::TFuzzTarget* target = fuzz::FindFuzzTarget(folder.filename().string());
    if (!target) continue;
    for (const fs::path& file : Sorted(folder)) {
      SCOPED_TRACE(file.string());
      const std::vector<uint8_t> bytes = test::ReadFile(file.string());
      target->Run(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  return replayed;
}

TEST(FuzzRegressions, EveryFolderNamesATargetAndHoldsFiles) { ExpectFoldersNameTargetsAndHoldFiles(kRegressions); }

TEST(FuzzRegressions, EveryInputReplaysThroughItsTarget) { EXPECT_GT(ReplayFolders(kRegressions), 0u); }

// fuzz/run.sh writes each seed behind the byte its target reads to choose the
// extension, from the target's own list: the list must name readable
// extensions, several of them.
TEST(FuzzTargets, SelectorsListReadableExtensions) {
  size_t selecting = 0;
  for (const fuzz::TFuzzTarget& target : fuzz::FuzzTargets()) {
    if (!target.Selector) continue;
    SCOPED_TRACE(target.Name);
    const std::vector<std::string> extensions = target.Selector();
    if (extensions.empty()) continue;
    ++selecting;
    EXPECT_GT(extensions.size(), 1u);
    for (const std::string& e : extensions) EXPECT_NE(ClassOfExtension(e), nullptr) << e;
  }
  const fuzz::TFuzzTarget* tif = fuzz::FindFuzzTarget("fuzz_load_tif");
  ASSERT_NE(tif, nullptr);
  ASSERT_TRUE(tif->Selector);
  const std::vector<std::string> tifExtensions = tif->Selector();
  EXPECT_NE(std::find(tifExtensions.begin(), tifExtensions.end(), "eps"), tifExtensions.end());
  const fuzz::TFuzzTarget* thumbnail = fuzz::FindFuzzTarget("fuzz_thumbnail");
  ASSERT_NE(thumbnail, nullptr);
  ASSERT_TRUE(thumbnail->Selector);
  EXPECT_EQ(thumbnail->Selector(), ReadableExtensions());
  EXPECT_GE(selecting, 10u);
}

TEST(FuzzCorpus, EveryFolderNamesATargetAndHoldsFiles) { ExpectFoldersNameTargetsAndHoldFiles(kCorpus); }

// Every target has a corpus, so that CI's short fuzz run starts from inputs
// that reach deep into each reader and decoder.
TEST(FuzzCorpus, EveryTargetHasOne) {
  for (const fuzz::TFuzzTarget& target : fuzz::FuzzTargets())
    EXPECT_TRUE(fs::is_directory(kCorpus / target.Name)) << target.Name;
}

TEST(FuzzCorpus, EveryInputReplaysThroughItsTarget) { EXPECT_GT(ReplayFolders(kCorpus), 0u); }

TEST(FuzzRegressions, EveryTargetAcceptsEmptyAndTinyInputs) {
  // The parameter readers of the decoder targets must cope with inputs that
  // end anywhere.
  for (const fuzz::TFuzzTarget& target : fuzz::FuzzTargets()) {
    SCOPED_TRACE(target.Name);
    for (size_t n = 0; n < 24; ++n) {
      const std::vector<uint8_t> bytes(n, uint8_t(0x5A + n));
      target.Run(bytes.data(), bytes.size());
    }
  }
}

}  // namespace
}  // namespace vorlo
