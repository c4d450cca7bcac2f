// vorlo-convert, run as a separate program, against files that other programs
// change while they are read, files padded far beyond their image, and files
// that report a size of 0 but never end: the run goes on, and memory follows
// the image, not the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "convert/BatchConverter.h"
#include "core/Bitmap.h"
#include "core/Picture.h"
#include "formats/PngBuilder.h"
#include "formats/Registration.h"

extern char** environ;

namespace vorlo {
namespace {

namespace fs = std::filesystem;
const std::string kBin = VORLO_CONVERT_BIN;

struct TRun {
  bool Signalled = false;
  int Signal = 0;
  int Status = -1;
  long PeakKiB = 0;  // largest resident set of vorlo-convert, when measured
  std::string Err;
};

// GNU time reports the peak memory of the program it runs. (A program started
// straight from this test would count this test's own memory in its peak:
// the kernel records the memory a new process starts with.)
const char* const kTime = "/usr/bin/time";
bool HaveTime() { return test::RunCommand(std::string(kTime) + " -f %M true 2>/dev/null") == 0; }

// Starts vorlo-convert with `args`, standard error into a file of `dir`; with
// `measured`, under GNU time, which writes the peak into another file there.
pid_t Start(const test::TempDir& dir, const std::vector<std::string>& args, bool measured = false) {
  std::vector<std::string> all;
  if (measured) all = {kTime, "-f", "%M", "-o", dir.File("peak.txt")};
  all.push_back(kBin);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string err = dir.File("stderr.txt");
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A process group of its own, so that a program that does not end is ended
  // together with GNU time.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the program (ending it after a minute) and collects its end.
TRun Finish(const test::TempDir& dir, pid_t pid, bool measured = false) {
  TRun r;
  if (pid < 0) return r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) ::kill(-pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.Signalled = WIFSIGNALED(status);
  r.Signal = r.Signalled ? WTERMSIG(status) : 0;
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto err = test::ReadFile(dir.File("stderr.txt"));
  r.Err.assign(err.begin(), err.end());
  if (measured) {
    const auto peak = test::ReadFile(dir.File("peak.txt"));
    r.PeakKiB = std::atol(std::string(peak.begin(), peak.end()).c_str());
  }
  return r;
}

TRun Measure(const test::TempDir& dir, const std::vector<std::string>& args) {
  return Finish(dir, Start(dir, args, true), true);
}

bool HaveImageMagick() { return test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") == 0; }

// An RGB PNG of width x height whose image data is stored, not compressed, in
// chunks of 64 KiB: a large file that takes a while to read.
test::Bytes LargePng(uint32_t width, uint32_t height) {
  test::Bytes raw;
  raw.reserve(size_t(height) * (1 + 3 * size_t(width)));
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) raw.insert(raw.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
  }
  const test::Bytes data = test::Deflate(raw, 0);
  std::vector<test::Bytes> chunks = {test::Chunk("IHDR", test::IhdrData(width, height, 8, 2))};
  for (size_t at = 0; at < data.size(); at += 65536)
    chunks.push_back(test::Chunk(
        "IDAT", test::Bytes(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 65536)))));
  chunks.push_back(test::Chunk("IEND", {}));
  return test::PngFile(chunks);
}

void MakeBmp(const std::string& path, int w, int h) {
  TBitmap b;
  b.SetDepth(depth24);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Row(y)[3 * x] = uint8_t(x * 9 + y);
  b.SaveBitmapFile(path);
}

TEST(RobustRead, AFileTruncatedWhileTheRunReadsItFailsAloneAndTheOthersConvert) {
  test::TempDir dir;
  const test::Bytes large = LargePng(3000, 2000);
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  // The large file comes first in name order; the others are converted beside it.
  const std::string victim = (in / "a-large.png").string();
  const std::vector<std::string> others = {"b", "c", "d"};
  for (const std::string& name : others) MakeBmp((in / (name + ".bmp")).string(), 40, 30);
  for (int delayMs : {20, 60, 120, 250, 500}) {
    SCOPED_TRACE(testing::Message() << "truncated after " << delayMs << " ms");
    test::WriteFile(victim, large);
    fs::remove_all(in / "ZuvizEzor");
    const pid_t pid = Start(dir, {"-q", "-j", "2", in.string()});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ASSERT_EQ(::truncate(victim.c_str(), 100 * 1024), 0);
    const TRun r = Finish(dir, pid);
    ASSERT_FALSE(r.Signalled) << "ended by signal " << r.Signal << "\n" << r.Err;
    // The large file fails (or was read before it was cut); every other converts.
    EXPECT_TRUE(r.Status == 0 || r.Status == 1) << r.Status;
    if (r.Status == 1) {
      EXPECT_EQ(r.Err.rfind("Error Loading Image: " + victim + ": ", 0), 0u) << r.Err;
    }
    for (const std::string& name : others)
      for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"})
        EXPECT_TRUE(fs::exists(in / "ZuvizEzor" / (name + suffix))) << name << suffix;
  }
}

// Small images of several formats, each padded with 1 GiB of zeros (a sparse
// file: no disk is used), convert and describe themselves with the memory of
// the image alone.
TEST(RobustRead, PaddingAfterTheImageCostsNoMemory) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  if (!HaveTime()) GTEST_SKIP() << "no GNU time";
  test::TempDir dir;
  std::vector<std::string> files;
  for (const char* name : {"p.jpg", "p.gif", "p.ico", "p.png"}) {
    const std::string path = dir.File(name);
    ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 116x110 plasma:fractal -seed 3 " + path), 0) << name;
    files.push_back(path);
  }
  MakeBmp(dir.File("p.bmp"), 116, 110);
  files.push_back(dir.File("p.bmp"));
  constexpr uintmax_t kPadding = uintmax_t(1) << 30;
  const fs::path out = dir.Path() / "out";
  fs::create_directory(out);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const TRun plain = Measure(dir, {"-q", "-j", "1", "-o", out.string(), path});
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    const uintmax_t size = fs::file_size(path);
    fs::resize_file(path, size + kPadding);
    const TRun padded = Measure(dir, {"-q", "-j", "1", "-o", out.string(), path});
    EXPECT_EQ(padded.Status, 0) << padded.Err;
    const TRun info = Measure(dir, {"--info", path});
    EXPECT_EQ(info.Status, 0) << info.Err;
    // A few MB of difference at most: the allocator's whims, not the file.
    EXPECT_LT(padded.PeakKiB, plain.PeakKiB + 8 * 1024) << plain.PeakKiB << " KiB unpadded";
    EXPECT_LT(info.PeakKiB, plain.PeakKiB + 8 * 1024) << plain.PeakKiB << " KiB unpadded";
    fs::resize_file(path, size);
  }
}

// A link with an image's extension to one of the kernel's files, whose size
// reads as 0 although reading it never ends: an empty file for every reader.
TEST(RobustRead, AFileOfSizeZeroIsEmptyEvenWhenItNeverEnds) {
  const std::string endless = "/proc/self/pagemap";
  if (!fs::is_regular_file(endless)) GTEST_SKIP() << "no " << endless;
  if (!HaveTime()) GTEST_SKIP() << "no GNU time";
  test::TempDir dir;
  MakeBmp(dir.File("small.bmp"), 4, 4);
  const TRun baseline = Measure(dir, {"--info", dir.File("small.bmp")});
  ASSERT_EQ(baseline.Status, 0) << baseline.Err;
  for (const char* name : {"e.jpg", "e.png", "e.gif", "e.bmp", "e.ico", "e.tga"}) {
    SCOPED_TRACE(name);
    const std::string link = dir.File(name);
    fs::create_symlink(endless, link);
    const TRun r = Measure(dir, {"--info", link});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.rfind("Error Loading Image: " + link + ": ", 0), 0u) << r.Err;
    EXPECT_LT(r.PeakKiB, baseline.PeakKiB + 8 * 1024) << baseline.PeakKiB << " KiB for a small file";
  }
}

// A picture whose pixels cannot be had: drawing it fails for want of memory.
class TStarvedGraphic : public TGraphic {
 public:
  static const TGraphicClass& StaticClass() {
    static const TGraphicClass info{"TStarvedGraphic", &TGraphic::StaticClass(),
                                    []() -> std::unique_ptr<TGraphic> { return std::make_unique<TStarvedGraphic>(); }};
    return info;
  }
  const TGraphicClass& ClassType() const override { return StaticClass(); }
  void LoadFromStream(TStream&) override {}
  int32_t Width() const override { return 5000; }
  int32_t Height() const override { return 4000; }
  void Draw(TCanvas&, const TRect&) override { throw std::bad_alloc(); }
};

TEST(RobustRead, AFileWhoseMemoryCannotBeHadFailsWithTheProductsMessageAndTheRunGoesOn) {
  TFormatsScope formats;
  PictureFormats().AddFileFormat("starved", "", TStarvedGraphic::StaticClass());
  struct TRemove {
    ~TRemove() { PictureFormats().RemoveGraphicClass(TStarvedGraphic::StaticClass()); }
  } remove;
  test::TempDir dir;
  const std::string starved = dir.File("a.starved");
  test::WriteFile(starved, {1});
  MakeBmp(dir.File("b.bmp"), 20, 10);
  TBatchSettings settings;
  settings.Jobs = 2;
  settings.Output = dir.File("out");
  settings.Quiet = true;
  TBatchConverter converter(settings);
  converter.Add(starved, 0);
  converter.Add(dir.File("b.bmp"), 1);
  FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  const TBatchCounts counts = converter.Run(errors, false);
  std::rewind(errors);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, errors)) text += buffer;
  std::fclose(errors);
  EXPECT_EQ(counts.Converted, 1);
  EXPECT_EQ(counts.Failed, 1);
  EXPECT_EQ(text, "Error Loading Image: " + starved + ": Can't allocate the DIB handle\n");
  EXPECT_TRUE(fs::exists(dir.File("out/b-large.bmp")));
}

}  // namespace
}  // namespace vorlo
