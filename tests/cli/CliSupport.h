// Running vorlo-convert from the command-line tests: image files to convert,
// the program started as a shell command or as a child process of its own,
// and the files it leaves in a folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Bitmap.h"

extern char** environ;

namespace vorlo::test {

namespace fs = std::filesystem;
inline const std::string kConvertBin = VORLO_CONVERT_BIN;

inline std::string Quote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A 24-bit bitmap whose pixels depend on `seed`.
inline void MakeBmp(const std::string& path, int w, int h, int seed) {
  TBitmap b;
  b.SetDepth(depth24);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.Row(y) + 3 * x;
      p[0] = uint8_t(x * 7 + seed), p[1] = uint8_t(y * 5 + 3 * seed), p[2] = uint8_t((x ^ y) * 3 + seed);
    }
  b.SaveBitmapFile(path);
}

// "f<number>.bmp", the names the folder tests give their sources.
inline std::string NumberedName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "f%d.bmp", number);
  return name;
}

inline bool HaveImageMagick() { return RunCommand("/usr/bin/convert -version > /dev/null 2>&1") == 0; }

// The files of a folder by name (not its sub-folders).
inline std::map<std::string, std::vector<uint8_t>> Contents(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path().string());
  return files;
}

// Every file below a folder by relative path (symbolic links not followed).
inline std::map<std::string, std::vector<uint8_t>> Tree(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink())
      files[fs::relative(e.path(), dir).string()] = ReadFile(e.path().string());
  return files;
}

// The names of the thumbnails of these bases, all three sizes.
inline std::vector<std::string> ThumbnailNames(const std::vector<std::string>& bases) {
  std::vector<std::string> names;
  for (const std::string& base : bases)
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) names.push_back(base + suffix);
  return names;
}

struct RunResult {
  int Status;
  std::string Out, Err;
};

// Runs a shell command, its standard error kept apart.
inline RunResult RunShell(const TempDir& dir, const std::string& command) {
  RunResult r;
  const std::string err = dir.File("stderr.txt");
  r.Status = RunCommand("{ " + command + " ; } 2>" + Quote(err), &r.Out);
  const auto bytes = ReadFile(err);
  r.Err.assign(bytes.begin(), bytes.end());
  fs::remove(err);
  return r;
}

// Runs vorlo-convert with `args` (shell words) in the current folder.
inline RunResult RunConvert(const TempDir& dir, const std::string& args) {
  return RunShell(dir, kConvertBin + " " + args);
}

inline std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// vorlo-convert as a child process of the test, standard output and error
// going to files.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& out, const std::string& err,
        const std::string& cwd = "") {
    std::vector<std::string> all = {kConvertBin};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&FPid, kConvertBin.c_str(), &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (FPid > 0 && !FDone) {
      ::kill(FPid, SIGKILL);
      Wait();
    }
  }
  pid_t Pid() const { return FPid; }
  // The exit status, or 256 + the signal that ended it.
  int Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FDone = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
  }

 private:
  pid_t FPid = -1;
  bool FDone = false;
};

}  // namespace vorlo::test
