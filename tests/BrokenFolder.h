// A folder of good image files beside damaged copies of them, for the
// end-to-end tests of a folder run: truncated, bit-flipped and empty copies, a
// file whose extension lies (read by the reader of what it is), a sub-folder
// with an image extension and files that cannot be read.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Bitmap.h"

namespace vorlo::test {

struct BrokenFolder {
  std::filesystem::path Dir;
  std::set<std::string> Good;  // base names whose thumbnails must be written
  std::set<std::string> Bad;   // file names that must be reported

  explicit BrokenFolder(const std::filesystem::path& dir) : Dir(dir) {
    std::filesystem::create_directories(Dir);
    TBitmap b;
    b.SetDepth(depth24);
    b.SetSize(48, 36);
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 48; ++x) {
        uint8_t* p = b.Row(y) + 3 * x;
        p[0] = uint8_t(5 * x), p[1] = uint8_t(7 * y), p[2] = uint8_t(x * y);
      }
    b.SaveBitmapFile(Path("good.bmp"));
    const std::vector<uint8_t> bmp = ReadFile(Path("good.bmp"));
    Good.insert("good");

    Write("bmp_truncated.bmp", std::vector<uint8_t>(bmp.begin(), bmp.begin() + long(bmp.size() / 2)), false);
    std::vector<uint8_t> flipped = bmp;
    flipped[0] ^= 0x01;  // "BM" no more
    Write("bmp_flipped.bmp", flipped, false);
    Write("empty.bmp", {}, false);
    // A bitmap posing as a GIF loads as what it is.
    Write("lying.gif", bmp, true);
    std::filesystem::create_directory(Path("folder.png"));
    Bad.insert("folder.png");

    if (RunCommand("/usr/bin/convert -version > /dev/null 2>&1") == 0) {
      RunCommand("/usr/bin/convert -seed 3 -size 160x120 plasma:fractal -quality 85 '" + Path("photo.jpg") + "'");
      RunCommand("/usr/bin/convert -size 40x30 gradient:green-yellow -colors 16 '" + Path("good2.gif") + "'");
      Good.insert("photo");
      Good.insert("good2");
      const std::vector<uint8_t> jpg = ReadFile(Path("photo.jpg")), gif = ReadFile(Path("good2.gif"));
      std::vector<uint8_t> jpgFlipped = jpg;
      jpgFlipped[1] ^= 0x08;  // no start-of-image marker
      Write("jpg_flipped.jpg", jpgFlipped, false);
      std::vector<uint8_t> gifFlipped = gif;
      gifFlipped[0] ^= 0x02;  // "GIF" no more, also four bytes on
      gifFlipped[4] ^= 0x02;
      Write("gif_flipped.gif", gifFlipped, false);
      // A JPEG cut in its scan still shows what it holds.
      Write("jpg_truncated.jpg", std::vector<uint8_t>(jpg.begin(), jpg.end() - long(jpg.size() / 5)), true);
      Write("empty.jpg", {}, false);
      Write("empty.gif", {}, false);
    }

    // Files nobody can read: without permission (only when not running as
    // root), a link to nowhere, and a named pipe.
    Write("locked.bmp", bmp, ::geteuid() == 0);
    ::chmod(Path("locked.bmp").c_str(), 0);
    std::filesystem::create_symlink(Path("nowhere.bmp"), Path("dangling.bmp"));
    Bad.insert("dangling.bmp");
    ::mkfifo(Path("pipe.bmp").c_str(), 0644);
    Bad.insert("pipe.bmp");
  }

  std::string Path(const std::string& name) const { return (Dir / name).string(); }

  // The entries that are no regular files (a command-line folder run leaves them out).
  static bool IsRegular(const std::string& name) {
    return name != "folder.png" && name != "dangling.bmp" && name != "pipe.bmp";
  }

  // The thumbnails that must be written.
  std::set<std::string> ExpectedOutputs() const {
    std::set<std::string> names;
    for (const std::string& base : Good)
      for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) names.insert(base + suffix);
    return names;
  }

 private:
  void Write(const std::string& name, const std::vector<uint8_t>& bytes, bool loads) {
    WriteFile(Path(name), bytes);
    if (loads)
      Good.insert(name.substr(0, name.rfind('.')));
    else
      Bad.insert(name);
  }
};

}  // namespace vorlo::test
