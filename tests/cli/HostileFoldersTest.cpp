// vorlo-convert on shared and hostile folders, as an administrator runs it:
// closed descriptors, planted links, permission bits, forging names,
// unreadable folders, long names, signals, failed writes of its own output,
// full disks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "CliSupport.h"

namespace vorlo {
namespace {

using namespace test;

// Runs vorlo-convert against folders and output channels that misbehave, and checks what it
// reports and what it leaves on disk. Lines splits captured text into records, Sets counts the
// sizes written for each base name, and NameSetOf lists the bare entries of a folder. A rule that
// several tests share is that a set of thumbnails is there with all three sizes or not at all.
// Tests that need another user, a mount or a special device skip themselves where the system does
// not offer it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsRoot() { return ::geteuid() == 0; }

// Every entry of a folder, links included.
std::set<std::string> NameSetOf(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The command run as an unprivileged user when the tests run as root (whose
// permission bits would not stop anything), else as it is.
std::string Unprivileged(const std::string& command) {
  if (!IsRoot()) return command;
  // setpriv changes the ids and then executes the words that follow, so the command must begin
  // with a program and not with a shell construct. Clearing the groups matters because root's
  // supplementary groups would otherwise survive the change of ids and might still grant access.
  return "setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
}

bool CanDropPrivileges() { return !IsRoot() || RunCommand("setpriv --version > /dev/null 2>&1") == 0; }

// Every file set of a folder is whole: base -> number of sizes written.
std::map<std::string, int> Sets(const fs::path& dir) {
  std::map<std::string, int> sets;
  // The cut is at the last dash because base names may contain dashes: a-1-small.bmp counts for
  // a-1. A whole set gives 3; a file without a dash is counted under its full name.
  for (const auto& [name, bytes] : Contents(dir)) ++sets[name.substr(0, name.rfind('-'))];
  return sets;
}

TEST(HostileFolders, AClosedStandardErrorCorruptsNoThumbnail) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  // GIF files with an unknown block where the trailer belongs each raise a
  // warning, among bitmaps.
  ASSERT_EQ(RunCommand("/usr/bin/convert -size 30x20 gradient:red-blue " + Quote(dir.File("g.gif"))), 0);
  std::vector<uint8_t> gif = ReadFile(dir.File("g.gif"));
  gif.back() = 0x42;
  for (int i = 0; i < 24; ++i) {
    // Starting at 10 keeps all numbers two digits long, so name order is number order. Of the 24
    // files 8 are GIFs (w10, w13 up to w31) and 16 are bitmaps, which gives the 72 thumbnails
    // expected below.
    const std::string n = std::to_string(10 + i);
    if (i % 3 == 0)
      WriteFile((in / ("w" + n + ".gif")).string(), gif);
    else
      MakeBmp((in / ("b" + n + ".bmp")).string(), 60 + i, 40, i);
  }
  const fs::path ref = dir.Path() / "ref", closed = dir.Path() / "closed";
  const RunResult normal = RunConvert(dir, "-j 2 -o " + Quote(ref.string()) + " " + Quote(in.string()));
  ASSERT_EQ(normal.Status, 0) << normal.Err;
  // The warnings come in list order, one line per file with both of its
  // warnings: an unknown block, then no trailer.
  std::vector<std::string> warned, expected;
  for (const std::string& line : Lines(normal.Err)) {
    ASSERT_EQ(line.rfind("warning: " + in.string() + "/", 0), 0u) << line;
    warned.push_back(line.substr(9 + in.string().size() + 1));
  }
  for (int i = 0; i < 24; i += 3)
    expected.push_back("w" + std::to_string(10 + i) + ".gif: Unknown GIF block type; Invalid Image trailer");
  EXPECT_EQ(warned, expected);

  // With descriptor 2 closed, the next file the program opens gets number 2, the lowest one free,
  // and a warning written to standard error could land inside a thumbnail. The redirection on the
  // command overrides the one RunShell puts around it.
  const RunResult r =
      RunShell(dir, kConvertBin + " -q -j 2 -o " + Quote(closed.string()) + " " + Quote(in.string()) + " 2>&-");
  EXPECT_EQ(r.Status, 0);
  const auto a = Contents(ref), b = Contents(closed);
  EXPECT_EQ(a.size(), 72u);
  EXPECT_TRUE(a == b) << "the thumbnails of a run whose standard error is closed are those of a normal run";
  // Standard output closed too.
  const RunResult both = RunShell(
      dir, kConvertBin + " -j 2 -o " + Quote((dir.Path() / "both").string()) + " " + Quote(in.string()) + " >&- 2>&-");
  EXPECT_EQ(both.Status, 0);
  EXPECT_TRUE(Contents(dir.Path() / "both") == a);
}

TEST(HostileFolders, APlantedOutputFolderLinkIsRefused) {
  if (!IsRoot()) GTEST_SKIP() << "a link of another user needs root";
  TempDir dir;
  const fs::path shared = dir.Path() / "shared", secret = dir.Path() / "secret";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  fs::create_directory(secret);
  ::chmod(secret.c_str(), 0700);
  WriteFile((secret / "report-small.bmp").string(), {'o', 'l', 'd'});
  MakeBmp((shared / "report.bmp").string(), 40, 30, 1);
  fs::create_directory_symlink(secret, shared / "ZuvizEzor");
  ASSERT_EQ(::lchown((shared / "ZuvizEzor").c_str(), 65534, 65534), 0);

  RunResult r = RunConvert(dir, Quote(shared.string()));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "Error Writing Image: " + (shared / "ZuvizEzor").string() +
                       ": Not following a symbolic link owned by another user\n");
  EXPECT_EQ(r.Out, "0 converted, 1 failed\n");
  EXPECT_EQ(NameSetOf(secret), (std::set<std::string>{"report-small.bmp"}));
  EXPECT_EQ(ReadFile((secret / "report-small.bmp").string()), (std::vector<uint8_t>{'o', 'l', 'd'}));

  // A link at a thumbnail's name in a real output folder: refused the same way.
  fs::remove(shared / "ZuvizEzor");
  fs::create_directory(shared / "ZuvizEzor");
  // Only the small name is occupied. The medium and large files could be written, so finding
  // report-small.bmp alone afterwards shows that the refusal of one size holds back the whole set.
  fs::create_symlink(secret / "report-small.bmp", shared / "ZuvizEzor" / "report-small.bmp");
  ASSERT_EQ(::lchown((shared / "ZuvizEzor" / "report-small.bmp").c_str(), 65534, 65534), 0);
  r = RunConvert(dir, Quote(shared.string()));
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Not following a symbolic link owned by another user"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile((secret / "report-small.bmp").string()), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(NameSetOf(shared / "ZuvizEzor"), (std::set<std::string>{"report-small.bmp"})) << "no half set";

  // The user named the output folder: a link is followed.
  fs::create_directory_symlink(dir.Path() / "target", shared / "named");
  fs::create_directory(dir.Path() / "target");
  r = RunConvert(dir, "-q -o " + Quote((shared / "named").string()) + " " + Quote(shared.string()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Contents(dir.Path() / "target").size(), 3u);
}

TEST(HostileFolders, AZuvizEzorThatIsNoFolderFailsItsFolderOnce) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  for (const char* n : {"a.bmp", "b.bmp"}) MakeBmp((in / n).string(), 20, 20, 3);
  WriteFile((in / "ZuvizEzor").string(), {1});
  const std::string report = dir.File("r.jsonl");
  const RunResult r = RunConvert(dir, "--report " + Quote(report) + " " + Quote(in.string()));
  EXPECT_EQ(r.Status, 1);
  // The folder's fault is printed once, but both of its sources count as failed and each gets its
  // own record in the report.
  EXPECT_EQ(r.Err, "Error Writing Image: " + (in / "ZuvizEzor").string() + ": Not a directory\n");
  EXPECT_EQ(r.Out, "0 converted, 2 failed\n");
  EXPECT_EQ(Lines(ReadText(report)).size(), 2u);
}

TEST(HostileFolders, ThumbnailsRevealNoMoreThanTheirSource) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  MakeBmp((in / "private.bmp").string(), 30, 20, 1);
  MakeBmp((in / "group.bmp").string(), 30, 20, 2);
  MakeBmp((in / "open.bmp").string(), 30, 20, 3);
  ::chmod((in / "private.bmp").c_str(), 0600);
  ::chmod((in / "group.bmp").c_str(), 0640);
  ::chmod((in / "open.bmp").c_str(), 0666);
  // Through a link into a folder only its owner may enter.
  const fs::path hidden = dir.Path() / "hidden";
  fs::create_directory(hidden);
  MakeBmp((hidden / "holiday.bmp").string(), 30, 20, 4);
  ::chmod((hidden / "holiday.bmp").c_str(), 0600);
  ::chmod(hidden.c_str(), 0700);
  fs::create_symlink(hidden / "holiday.bmp", in / "holiday.bmp");

  // The umask is fixed so that the expected modes hold wherever the tests run: a thumbnail gets
  // the source's mode less the umask, so 0666 becomes 0644 and 0640 stays as it is. For
  // holiday.bmp the mode of the file behind the link counts, not that of the link.
  const RunResult r = RunShell(dir, "umask 022 && " + kConvertBin + " -q " + Quote(in.string()));
  ASSERT_EQ(r.Status, 0) << r.Err;
  struct Case {
    const char* Base;
    fs::perms Mode;
  } cases[] = {{"private", fs::perms(0600)},
               {"group", fs::perms(0640)},
               {"open", fs::perms(0644)},
               {"holiday", fs::perms(0600)}};
  for (const Case& c : cases)
    for (const std::string& name : ThumbnailNames({c.Base}))
      EXPECT_EQ(fs::status(in / "ZuvizEzor" / name).permissions(), c.Mode) << name;
}

TEST(HostileFolders, NamesCannotForgeLinesNorReachTheTerminalRaw) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  // Printed raw, this name would produce a line of its own that looks like the closing count, and
  // the next one would move the cursor up and erase the line there. In the second, \x9b is the
  // one-byte form of the start of an escape sequence, and neither it nor \xff is valid UTF-8
  // there.
  const std::string forging = "broken\n3 converted, 0 failed\nz.bmp";
  const std::string erasing = "e\x1b[1A\x1b[2Kx\r\x9b\xff.bmp";
  WriteFile((in / forging).string(), {'B', 'M', 1});
  WriteFile((in / erasing).string(), {'B', 'M', 1});
  MakeBmp((in / "tab\there.bmp").string(), 20, 20, 1);

  const RunResult r = RunConvert(dir, Quote(in.string()));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "1 converted, 2 failed\n");
  const std::string prefix = "Error Loading Image: " + in.string() + "/";
  EXPECT_EQ(Lines(r.Err),
            (std::vector<std::string>{prefix + "broken\\n3 converted, 0 failed\\nz.bmp: Bitmap image is not valid",
                                      prefix + "e\\x1b[1A\\x1b[2Kx\\r\\x9b\\xff.bmp: Bitmap image is not valid"}));

  // --info: one tab-separated record a line.
  std::string out;
  RunCommand(kConvertBin + " --info " + Quote((in / "tab\there.bmp").string()) + " " + Quote((in / forging).string()) +
                 " 2>/dev/null",
             &out);
  EXPECT_EQ(out, in.string() + "/tab\\there.bmp\tTBitmap\t20x20\tdepth24\n");

  // The report is JSON: controls and bytes that are not UTF-8 escaped, and
  // such a name's exact bytes in base64 beside it.
  const RunResult json = RunConvert(dir, "--report - " + Quote(in.string()));
  EXPECT_NE(json.Out.find("broken\\n3 converted, 0 failed\\nz.bmp\""), std::string::npos) << json.Out;
  EXPECT_NE(json.Out.find("e\\u001b[1A\\u001b[2Kx\\r\\u009b\\u00ff.bmp\",\"source_bytes\":"), std::string::npos)
      << json.Out;
  // One record for each source; the closing line is not mixed into a report on standard output.
  EXPECT_EQ(Lines(json.Out).size(), 3u);
}

TEST(HostileFolders, WhatCannotBeListedOrMadeIsReportedWithItsReason) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "no setpriv";
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const fs::path unsearchable = dir.Path() / "unsearchable", unreadable = dir.Path() / "unreadable",
                 readOnly = dir.Path() / "readonly";
  for (const fs::path& p : {unsearchable, unreadable, readOnly}) {
    fs::create_directory(p);
    MakeBmp((p / "a.bmp").string(), 20, 20, 1);
    MakeBmp((p / "b.bmp").string(), 20, 20, 2);
  }
  ::chmod(unsearchable.c_str(), 0644);
  ::chmod(unreadable.c_str(), 0311);
  ::chmod(readOnly.c_str(), 0555);
  // Mode 0644 on a folder allows listing its names but not reaching the files; 0311 allows
  // entering but not listing. Both count as one failure, the folder itself. Under 0555 both
  // sources can be read and only ZuvizEzor cannot be made, so two failures share one message.
  struct Case {
    std::string Args;
    std::string Err;
    std::string Out;
  } cases[] = {
      {Quote(unsearchable.string()), "Error Loading Image: " + unsearchable.string() + ": Permission denied\n",
       "0 converted, 1 failed\n"},
      {Quote(unreadable.string()), "Error Loading Image: " + unreadable.string() + ": Permission denied\n",
       "0 converted, 1 failed\n"},
      {Quote(readOnly.string()), "Error Writing Image: " + readOnly.string() + "/ZuvizEzor: Permission denied\n",
       "0 converted, 2 failed\n"},
      {Quote((dir.Path() / "photos").string()),
       "Error Loading Image: " + (dir.Path() / "photos").string() + ": No such file or directory\n",
       "0 converted, 1 failed\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunShell(dir, Unprivileged(kConvertBin + " " + c.Args));
    EXPECT_EQ(r.Status, 1) << c.Args;
    EXPECT_EQ(r.Err, c.Err) << c.Args;
    EXPECT_EQ(r.Out, c.Out) << c.Args;
  }
  ::chmod(unsearchable.c_str(), 0755);
  ::chmod(unreadable.c_str(), 0755);
}

TEST(HostileFolders, LongBaseNamesAreLimitedByTheirOwnLengthOnly) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  // 244 bytes make "-medium.bmp" names of 255 bytes, the longest there is.
  MakeBmp(dir.File("s.bmp"), 20, 20, 1);
  const std::vector<uint8_t> bmp = ReadFile(dir.File("s.bmp"));
  for (size_t length : {233, 240, 244}) WriteFile((in / (std::string(length, 'n') + ".bmp")).string(), bmp);
  // "-medium.bmp" has 11 characters and the other two suffixes have 10. With 245 letters the small
  // and large names still fit in 255 bytes and only the medium one does not, so this case would
  // leave two files behind if a set were not written as a whole.
  WriteFile((in / (std::string(245, 'o') + ".bmp")).string(), bmp);  // too long for "-medium.bmp"
  const RunResult r = RunConvert(dir, Quote(in.string()));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "3 converted, 1 failed\n");
  EXPECT_NE(r.Err.find("-medium.bmp: File name too long\n"), std::string::npos) << r.Err;
  const auto sets = Sets(in / "ZuvizEzor");
  EXPECT_EQ(sets.size(), 3u) << "the too long one left no half set";
  for (const auto& [base, count] : sets) EXPECT_EQ(count, 3) << base.size();
}

TEST(HostileFolders, SignalsAtAnyMomentLeaveNoTemporaryFile) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  for (int i = 0; i < 16; ++i) MakeBmp((in / NumberedName(100 + i)).string(), 640, 480, i);
  std::mt19937 random(7);
  for (int run = 0; run < 8; ++run) {
    fs::remove_all(in / "ZuvizEzor");
    Child child({"-q", "-j", "2", in.string()}, dir.File("out.txt"), dir.File("err.txt"));
    ASSERT_GT(child.Pid(), 0);
    // Waits at most 2000 * 5 ms, about ten seconds, for the output folder, so that the signal
    // comes once the work has begun; the further delay of 0 to 599 ms moves it about within the
    // run.
    for (int wait = 0; wait < 2000 && !fs::exists(in / "ZuvizEzor"); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 600));
    ::kill(child.Pid(), SIGTERM);
    const int status = child.Wait();
    // 143 is 128 + 15, an exit by the program itself after SIGTERM. Dying from the signal without
    // handling it would come out of Wait as 256 + 15 = 271 and fail. 0 means that the run
    // completed in spite of the signal or before it.
    EXPECT_TRUE(status == 143 || status == 0) << status;
    for (const auto& e : fs::directory_iterator(in / "ZuvizEzor")) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name[0], '.') << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".bmp") << name;
    }
    for (const auto& [base, count] : Sets(in / "ZuvizEzor")) EXPECT_EQ(count, 3) << base;
  }
}

TEST(HostileFolders, AFailedWriteOfItsOwnOutputIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  MakeBmp(dir.File("a.bmp"), 20, 20, 1);
  const std::string out = Quote(dir.File("out"));
  // Writes to /dev/full fail as on a full disk. Even when the image converts, text that cannot be
  // printed makes the status 1; with -q there is nothing to write and the status stays 0. out is
  // already quoted and goes in as it is.
  struct Case {
    std::string Args;
    int Status;
  } cases[] = {
      {"-o " + out + " " + Quote(dir.File("a.bmp")) + " >/dev/full", 1},
      {"--report - -o " + out + " " + Quote(dir.File("a.bmp")) + " >/dev/full", 1},
      {"-o " + out + " " + Quote(dir.File("a.bmp")) + " 2>/dev/full --report /dev/full", 1},
      {"--info " + Quote(dir.File("a.bmp")) + " >/dev/full", 1},
      {"--help >/dev/full", 1},
      {"-q -o " + out + " " + Quote(dir.File("a.bmp")) + " >/dev/full", 0},  // nothing to print
      {"-o " + out + " " + Quote(dir.File("missing.bmp")) + " >/dev/full", 1},
  };
  for (const Case& c : cases) {
    const RunResult r = RunShell(dir, kConvertBin + " " + c.Args);
    EXPECT_EQ(r.Status, c.Status) << c.Args << "\n" << r.Err;
  }
  // A closed pipe.
  std::string status;
  // PIPESTATUS belongs to bash, hence the explicit shell, and Quote keeps the outer shell from
  // expanding it. It gives the converter's own status instead of that of true. Expected is an
  // ordinary 1, where death by SIGPIPE would show as 141.
  RunCommand("bash -c " + Quote(kConvertBin + " -o " + out + " " + Quote(dir.File("a.bmp")) +
                                " 2>/dev/null | true; echo ${PIPESTATUS[0]}"),
             &status);
  EXPECT_EQ(status, "1\n");
}

TEST(HostileFolders, AFullFileSystemLeavesNoHalfSet) {
  // A mount namespace needs root, and a root that is a mount point (a chroot's
  // is not).
  if (!IsRoot() || RunCommand("unshare -m true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
  TempDir dir;
  // The mount exists only inside the new namespace and is gone when its shell ends, so the results
  // are copied out before that. In the command, s keeps the converter's status across the cp.
  const fs::path in = dir.Path() / "in", mnt = dir.Path() / "mnt", copy = dir.Path() / "copy";
  fs::create_directory(in);
  fs::create_directory(mnt);
  fs::create_directory(copy);
  for (int i = 0; i < 4; ++i) MakeBmp((in / NumberedName(i)).string(), 50, 40, i);
  // 12 pages of 4 KiB: one set takes 8 of them.
  const RunResult r =
      RunShell(dir, "unshare -m sh -c " +
                        Quote("mount -t tmpfs -o size=48k tmpfs " + Quote(mnt.string()) + " || exit 77; " +
                              kConvertBin + " -j 1 -o " + Quote(mnt.string()) + " " + Quote(in.string()) +
                              "; s=$?; cp -a " + Quote(mnt.string()) + "/. " + Quote(copy.string()) + "; exit $s"));
  if (r.Status == 77) GTEST_SKIP() << "tmpfs cannot be mounted here";
  EXPECT_EQ(r.Status, 1) << r.Err;
  // In pages the three sizes take 2 + 2 + 4 (4410, 7742 and 14814 bytes). After f0 four pages are
  // free, too few for the eight of another set, and with one worker f0 is the first to be written.
  EXPECT_EQ(r.Out, "1 converted, 3 failed\n");
  EXPECT_NE(r.Err.find("No space left on device"), std::string::npos) << r.Err;
  const auto sets = Sets(copy);
  EXPECT_EQ(sets, (std::map<std::string, int>{{"f0", 3}}));
  // Copying "/." takes hidden entries along, so a temporary file left on the full disk would show
  // up here.
  for (const auto& e : fs::directory_iterator(copy)) EXPECT_NE(e.path().filename().string()[0], '.');
}

}  // namespace
}  // namespace vorlo
