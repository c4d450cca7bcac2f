// The tree's layering: every folder of the product holds one kind of thing,
// and its files include headers only from their own folder and from folders
// below it, in this order:
//   core                 the foundation and the picture model
//   codecs, color        decompressors; colour conversion
//   raster, quantize     the 32-bit surface and resampling; colour reduction
//   formats              the readers, their base, the format table
//   convert              the conversion road both front ends share
//   app, cli             the window; vorlo-convert's command line
//   fuzz, bench          tools over all of them (never over a front end)
// Folders on one level do not include each other. Qt headers belong to app/
// alone. fuzz/ and bench/ keep their files in folders named after the folder
// they exercise, and those files include nothing above it; the test programs
// sit in tests/ under the same names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vorlo {
namespace {

namespace fs = std::filesystem;

struct TRoom {
  std::string Name;
  int Level;
  // Nothing outside the room may include its headers (the front ends).
  bool Closed = false;
};

const std::vector<TRoom> kRooms = {
    {"core", 0},    {"codecs", 1},    {"color", 1},     {"raster", 2}, {"quantize", 2}, {"formats", 3},
    {"convert", 4}, {"app", 5, true}, {"cli", 5, true}, {"fuzz", 6},   {"bench", 6},
};
// Folders of the tree that hold no product code, or only tests of it.
// (Build folders, build*, are skipped too.)
const std::set<std::string> kOtherFolders = {"tests", "data", "docs", "tools"};
// The tools whose files live in folders named after a product folder.
const std::set<std::string> kToolRooms = {"fuzz", "bench"};

const TRoom* FindRoom(const std::string& name) {
  for (const TRoom& room : kRooms)
    if (room.Name == name) return &room;
  return nullptr;
}

bool IsSource(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".h" || extension == ".cpp";
}

// "Q" and a capital (QWidget, QtWidgets/QWidget): a Qt header.
bool IsQtHeader(const std::string& header) {
  return header.size() > 1 && header[0] == 'Q' &&
         (std::isupper(static_cast<unsigned char>(header[1])) || header.rfind("Qt", 0) == 0);
}

// Whether a file of `own` may include a header of `target`: its own folder's
// always; else no front end's, and for the others a folder below `scope`
// (the file's own folder, or for a tool's file in a folder named after a
// product folder, that folder, which it may include too).
bool MayInclude(const TRoom& own, const TRoom& scope, const TRoom& target) {
  if (&target == &own) return true;
  return !target.Closed && (&target == &scope || target.Level < scope.Level);
}

// Every breach of the layering in the tree at `root`, one line each.
std::vector<std::string> LayeringBreaches(const fs::path& root) {
  std::vector<std::string> breaches;
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  for (const auto& top : fs::directory_iterator(root)) {
    if (!top.is_directory()) continue;
    const std::string folder = top.path().filename().string();
    if (folder.empty() || folder[0] == '.' || folder.rfind("build", 0) == 0 || kOtherFolders.count(folder)) continue;
    const TRoom* room = FindRoom(folder);
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      const fs::path relative = fs::relative(entry.path(), root);
      if (!room) {
        breaches.push_back(relative.string() + ": a folder that is not in the layering's list of folders");
        break;
      }
      // fuzz/formats/X.cpp exercises formats.
      const TRoom* scope = room;
      if (kToolRooms.count(room->Name) && std::distance(relative.begin(), relative.end()) > 2) {
        const std::string exercised = std::next(relative.begin())->string();
        scope = FindRoom(exercised);
        if (!scope || kToolRooms.count(exercised) || scope->Closed) {
          breaches.push_back(relative.string() + ": " + room->Name + "/" + exercised +
                             " is not named after a folder it may exercise");
          scope = room;
        }
      }
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        const std::string header = match[2];
        const std::string where = relative.string() + ":" + std::to_string(number) + ": " + line;
        if (match[1] == "<") {
          if (IsQtHeader(header) && room->Name != "app") breaches.push_back(where + " (Qt outside app/)");
          continue;
        }
        const size_t slash = header.find('/');
        if (slash == std::string::npos) {
          breaches.push_back(where + " (a header named without its folder)");
          continue;
        }
        const TRoom* target = FindRoom(header.substr(0, slash));
        if (!target) {
          breaches.push_back(where + " (no such folder)");
          continue;
        }
        if (!MayInclude(*room, *scope, *target)) breaches.push_back(where + " (a folder above this one)");
      }
    }
  }
  return breaches;
}

TEST(Layering, EveryFolderIncludesOnlyItselfAndTheFoldersBelowIt) {
  const fs::path root(VORLO_SOURCE_DIR);
  for (const TRoom& room : kRooms) EXPECT_TRUE(fs::is_directory(root / room.Name)) << room.Name << "/ is missing";
  for (const std::string& breach : LayeringBreaches(root)) ADD_FAILURE() << breach;
}

TEST(Layering, TestProgramsMirrorTheFolders) {
  const fs::path tests = fs::path(VORLO_SOURCE_DIR) / "tests";
  for (const auto& entry : fs::directory_iterator(tests)) {
    if (!entry.is_directory()) continue;
    bool sources = false;
    for (const auto& file : fs::recursive_directory_iterator(entry.path()))
      sources = sources || (file.is_regular_file() && IsSource(file.path()));
    const std::string name = entry.path().filename().string();
    if (sources) {
      EXPECT_TRUE(FindRoom(name) && name != "bench") << "tests/" << name << " names no folder";
    }
  }
}

// The check itself, on small trees holding one breach each (and one without).
class LayeringCheck : public ::testing::Test {
 protected:
  // An empty folder of each kind.
  void Reset() {
    fs::remove_all(FRoot);
    for (const TRoom& room : kRooms) fs::create_directories(FRoot / room.Name);
  }
  void TearDown() override { fs::remove_all(FRoot); }
  void Write(const std::string& path, const std::string& text) {
    fs::create_directories((FRoot / path).parent_path());
    std::ofstream(FRoot / path) << text;
  }
  const fs::path FRoot = fs::temp_directory_path() / ("vorlo-layering-" + std::to_string(::getpid()));
};

TEST_F(LayeringCheck, FindsEachKindOfBreach) {
  struct TCase {
    const char* File;
    const char* Text;
    bool Breach;
  };
  const TCase cases[] = {
      {"formats/A.cpp", "#include \"core/Bitmap.h\"\n#include \"codecs/Decoder.h\"\n#include <vector>\n", false},
      {"core/A.cpp", "#include \"formats/TargaGraphic.h\"\n", true},
      {"raster/A.h", "  #  include \"convert/Converter.h\"\n", true},
      {"codecs/A.cpp", "#include \"color/ColorManager.h\"\n", true},
      {"quantize/A.cpp", "#include \"raster/Bitmap32.h\"\n", true},
      {"convert/A.cpp", "#include <QString>\n", true},
      {"cli/A.cpp", "#include <QtCore/QFile>\n", true},
      {"app/A.cpp", "#include <QWidget>\n#include \"convert/Converter.h\"\n", false},
      {"cli/A.cpp", "#include \"app/Form1.h\"\n", true},
      {"fuzz/A.cpp", "#include \"convert/Thumbnail.h\"\n", false},
      {"fuzz/A.cpp", "#include \"cli/Options.h\"\n", true},
      {"fuzz/codecs/A.cpp", "#include \"codecs/RLEDecoders.h\"\n#include \"fuzz/FuzzTargets.h\"\n", false},
      {"fuzz/codecs/A.cpp", "#include \"formats/Registration.h\"\n", true},
      {"bench/app/A.cpp", "#include \"core/Types.h\"\n", true},
      {"formats/A.cpp", "#include \"Helper.h\"\n", true},
      {"gif/A.cpp", "#include \"core/Types.h\"\n", true},
  };
  for (const TCase& c : cases) {
    Reset();
    Write(c.File, c.Text);
    const std::vector<std::string> breaches = LayeringBreaches(FRoot);
    EXPECT_EQ(!breaches.empty(), c.Breach)
        << c.File << ": " << c.Text << (breaches.empty() ? std::string() : breaches.front());
  }
}

}  // namespace
}  // namespace vorlo
