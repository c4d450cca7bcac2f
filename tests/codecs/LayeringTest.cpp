// The decoding framework sits at the bottom of the tree: the picture loader
// learns the readers from the registry filled at start-up, so no file of
// codecs/ includes anything from the folders built on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorlo {
namespace {

TEST(Layering, CodecsIncludesOnlyItsOwnHeaders) {
  const std::filesystem::path folder = std::filesystem::path(VORLO_SOURCE_DIR) / "codecs";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cpp") continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      // #include "folder/name.h": the folder must be codecs.
      const size_t quote = line.find('"');
      if (line.find("#include") == std::string::npos || quote == std::string::npos) continue;
      const size_t slash = line.find('/', quote);
      if (slash == std::string::npos) continue;
      EXPECT_EQ(line.substr(quote + 1, slash - quote - 1), "codecs")
          << entry.path().filename().string() << ":" << number << ": " << line;
    }
  }
  EXPECT_GT(files, 20) << "the folder was found";
}

}  // namespace
}  // namespace vorlo
