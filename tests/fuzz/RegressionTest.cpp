// Replays the inputs the fuzzers once found faults with (fuzz/regressions/
// <target>/) through the same code as their fuzz target, so that the mends
// stay in place without running the fuzzers. A fault shows as a crash or, in
// the sanitizer build, as a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fuzz/FuzzTargets.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = VORLO_FUZZ_REGRESSIONS;

std::vector<fs::path> Sorted(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(FuzzRegressions, EveryFolderNamesATargetAndHoldsFiles) {
  ASSERT_TRUE(fs::is_directory(kRegressions)) << kRegressions;
  for (const fs::path& folder : Sorted(kRegressions)) {
    SCOPED_TRACE(folder.string());
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_NE(fuzz::FindFuzzTarget(folder.filename().string()), nullptr);
    EXPECT_FALSE(Sorted(folder).empty());
  }
}

TEST(FuzzRegressions, EveryInputReplaysThroughItsTarget) {
  size_t replayed = 0;
  for (const fs::path& folder : Sorted(kRegressions)) {
    const fuzz::TFuzzTarget* target = fuzz::FindFuzzTarget(folder.filename().string());
    if (!target) continue;
    for (const fs::path& file : Sorted(folder)) {
      SCOPED_TRACE(file.string());
      const std::vector<uint8_t> bytes = test::ReadFile(file.string());
      target->Run(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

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
