// Writing thumbnails into an output folder: unnamed or hidden temporaries,
// writers killed at the worst moment, protected files, symbolic links and
// permission bits.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "convert/OutputFolder.h"
#include "core/Exceptions.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

// Writes small files through TOutputFolder and then looks at the file system itself to see what is
// left there. A write takes two steps: Stage prepares the contents and Publish gives them their
// name; a staged file that is dropped leaves nothing behind, and Withdraw removes a published one.
// The fixture's tests run twice, with unnamed temporaries and with hidden names, because SetUp
// hands the test parameter to the folder. One test forks a child that is killed at its rename, and
// the parent then waits for the folder to hold just the old file.
std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string Text(const fs::path& file) {
  const auto bytes = test::ReadFile(file.string());
  return std::string(bytes.begin(), bytes.end());
}

// A view, not a copy. A literal passed in becomes a temporary string that dies at the end of the
// full expression, so the view lasts for the Stage call and is dead by the time Publish runs.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Runs both steps, so a refusal by either comes back as its message; an empty string means the
// file was written. Exceptions other than EWriteError pass through and fail the test.
std::string WriteError(const TOutputFolder& out, const std::string& name) {
  try {
    TOutputFolder::TStagedFile file = out.Stage(name, Bytes("new"), 0644);
    out.Publish(file);
  } catch (const EWriteError& e) {
    return e.what();
  }
  return "";
}

#ifdef __NR_rename
constexpr unsigned kRenameCall = __NR_rename;
#else
// The filter below tests this number anyway, so its first comparison becomes a harmless repeat and
// the jump distances stay right.
constexpr unsigned kRenameCall = __NR_renameat2;  // no rename call of its own
#endif

// From now on, the calling process is killed (SIGKILL) when it renames
// anything: where a write has made its hidden name and not yet renamed it.
bool KillAtRename() {
  // A trapped call raises SIGSYS, and the handler answers with SIGKILL, which cannot be caught: no
  // destructor or other clean-up of the writer gets to run.
  struct sigaction kill {};
  kill.sa_handler = [](int) { ::kill(::getpid(), SIGKILL); };
  ::sigaction(SIGSYS, &kill, nullptr);
  // Loads the system call number and compares it with the rename calls. A match skips 3, 2 or 1
  // instructions, which in each case lands on the trap at the end; no match falls through to the
  // allow before it. Adding or removing an instruction means counting these distances again.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRenameCall, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  const sock_fprog program{sizeof filter / sizeof filter[0], filter};
  // The first call has to succeed before the second, since an unprivileged process may install a
  // filter only after giving up new privileges. The filter cannot be taken off again, so this must
  // run in a forked child and not in the test process.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The parameter is true for unnamed temporaries and false for hidden names.
class OutputFolder : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Out = TOutputFolder::Open((Dir.Path() / "out").string(), true);
    Out->SetUnnamedTemporaries(GetParam());
    // The mask belongs to the whole process, so it is fixed here to make the permission checks
    // independent of the caller's, and put back in TearDown. 022 takes nothing away from 0640 or
    // 0600.
    OldMask = ::umask(022);
  }
  void TearDown() override { ::umask(OldMask); }
  // Declared before Out and so destroyed after it: the folder object is gone before the directory
  // it works in is given up.
  test::TempDir Dir;
  std::unique_ptr<TOutputFolder> Out;
  mode_t OldMask = 0;
  fs::path OutPath() const { return Dir.Path() / "out"; }
};

TEST_P(OutputFolder, StagedFilesAppearOnlyWhenPublished) {
  // Close to the usual Linux limit of 255 bytes for a name: a temporary name made by adding five
  // or more bytes to this one could not be created.
  const std::string longName = std::string(240, 'n') + "-medium.bmp";  // 251 bytes
  TOutputFolder::TStagedFile a = Out->Stage("a.bmp", Bytes("first"), 0640);
  TOutputFolder::TStagedFile b = Out->Stage(longName, Bytes("second"), 0600);
  { TOutputFolder::TStagedFile dropped = Out->Stage("c.bmp", Bytes("never"), 0644); }
  // Hidden names may already be visible at this point, so the check holds for unnamed temporaries
  // alone.
  if (GetParam()) {
    EXPECT_TRUE(Entries(OutPath()).empty()) << "nothing shows before the names are given";
  }
  Out->Publish(a);
  Out->Publish(b);
  // Comparing the whole set also shows that the dropped c.bmp and any temporary name are gone.
  EXPECT_EQ(Entries(OutPath()), (std::set<std::string>{"a.bmp", longName}));
  EXPECT_EQ(Text(OutPath() / "a.bmp"), "first");
  EXPECT_EQ(Text(OutPath() / longName), "second");
  EXPECT_EQ(fs::status(OutPath() / "a.bmp").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(OutPath() / longName).permissions(), fs::perms(0600));
  EXPECT_EQ(Out->PathOf("a.bmp"), (OutPath() / "a.bmp").string());

  // Replacing, and taking a published file back.
  TOutputFolder::TStagedFile again = Out->Stage("a.bmp", Bytes("third"), 0644);
  Out->Publish(again);
  EXPECT_EQ(Text(OutPath() / "a.bmp"), "third");
  // Taking the file back removes the name; the contents it replaced do not return.
  Out->Withdraw(again);
  EXPECT_EQ(Entries(OutPath()), (std::set<std::string>{longName}));
}

TEST_P(OutputFolder, ProtectedFilesStayAndOwnLinksAreWrittenThrough) {
  test::WriteFile((OutPath() / "kept.bmp").string(), {'o', 'l', 'd'});
  ::chmod((OutPath() / "kept.bmp").c_str(), 0444);
  // A rename asks for write permission on the folder, not on the file it replaces, so it would not
  // by itself protect a read-only file.
  EXPECT_EQ(WriteError(*Out, "kept.bmp"), "Permission denied");
  EXPECT_EQ(Text(OutPath() / "kept.bmp"), "old");
  fs::create_directory(OutPath() / "folder.bmp");
  EXPECT_EQ(WriteError(*Out, "folder.bmp"), "Is a directory");

  fs::create_directory(Dir.Path() / "elsewhere");
  // The relative target counts from the folder that holds the link. It does not exist yet, so
  // writing through link2.bmp and link.bmp has to create it at the end of the chain.
  fs::create_symlink("../elsewhere/target.bmp", OutPath() / "link.bmp");
  fs::create_symlink("link.bmp", OutPath() / "link2.bmp");
  EXPECT_EQ(WriteError(*Out, "link2.bmp"), "");
  EXPECT_TRUE(fs::is_symlink(OutPath() / "link.bmp"));
  EXPECT_TRUE(fs::is_symlink(OutPath() / "link2.bmp"));
  EXPECT_EQ(Text(Dir.Path() / "elsewhere" / "target.bmp"), "new");
  // Neither folder may keep a temporary, and the links must not have been replaced by files.
  EXPECT_EQ(Entries(OutPath()), (std::set<std::string>{"kept.bmp", "folder.bmp", "link.bmp", "link2.bmp"}));
  EXPECT_EQ(Entries(Dir.Path() / "elsewhere"), (std::set<std::string>{"target.bmp"}));
  // A link to itself must end in an error, not in an endless walk.
  fs::create_symlink("loop.bmp", OutPath() / "loop.bmp");
  EXPECT_EQ(WriteError(*Out, "loop.bmp"), std::strerror(ELOOP));
}

TEST_P(OutputFolder, OtherUsersLinksAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  fs::create_directory(Dir.Path() / "secret");
  fs::create_symlink(Dir.Path() / "secret" / "x.bmp", OutPath() / "x.bmp");
  // lchown changes the link itself and not what it points to. As the test runs as root, a nonzero
  // user id makes it another user's link.
  ASSERT_EQ(::lchown((OutPath() / "x.bmp").c_str(), 65534, 65534), 0);
  EXPECT_EQ(WriteError(*Out, "x.bmp"), "Not following a symbolic link owned by another user");
  EXPECT_TRUE(Entries(Dir.Path() / "secret").empty());
  EXPECT_FALSE(Out->HasFileNewerThan("x.bmp", timespec{}));

  fs::create_directory_symlink(Dir.Path() / "secret", OutPath() / "sub");
  ASSERT_EQ(::lchown((OutPath() / "sub").c_str(), 65534, 65534), 0);
  try {
    Out->Sub("sub", true);
    ADD_FAILURE() << "another user's link was followed";
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(), "Not following a symbolic link owned by another user");
  }
}

TEST_P(OutputFolder, SubFoldersAreMadeAndOwnLinksFollowed) {
  std::unique_ptr<TOutputFolder> sub = Out->Sub("made", true);
  EXPECT_TRUE(fs::is_directory(OutPath() / "made"));
  EXPECT_EQ(sub->Path(), (OutPath() / "made").string());
  fs::create_directory(Dir.Path() / "real");
  fs::create_directory_symlink(Dir.Path() / "real", OutPath() / "mine");
  std::unique_ptr<TOutputFolder> mine = Out->Sub("mine", true);
  TOutputFolder::TStagedFile f = mine->Stage("t.bmp", Bytes("x"), 0644);
  mine->Publish(f);
  EXPECT_TRUE(fs::exists(Dir.Path() / "real" / "t.bmp"));
  test::WriteFile((OutPath() / "plain").string(), {1});
  try {
    Out->Sub("plain", true);
    ADD_FAILURE() << "a file taken for a folder";
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(), std::strerror(ENOTDIR));
  }
  try {
    // Just the last folder of a path is created: here its parent is missing too, so opening fails.
    TOutputFolder::Open((Dir.Path() / "missing" / "deeper").string(), true);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(), std::strerror(ENOENT));
  }
}

TEST_P(OutputFolder, AWriterKilledBeforeItsRenameLeavesNoTemporary) {
  // Made, then replaced: this process uses hidden names in both layouts and
  // so has a helper of its own, which the child below, forked with a copy of
  // it, must not count on.
  for (int i = 0; i < 2; ++i) {
    TOutputFolder::TStagedFile file = Out->Stage("a.bmp", Bytes("old"), 0644);
    Out->Publish(file);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Exit code 2 is kept for a system that refuses the filter, which the parent turns into a
    // skip. _exit runs no destructors, so the child's copies of Dir and Out do not clean up what
    // the parent still uses.
    if (!KillAtRename()) ::_exit(2);
    try {
      // Unnamed files: killed between linking a's hidden name and renaming it
      // over a.bmp. Hidden names: killed with those of a and b made.
      TOutputFolder::TStagedFile a = Out->Stage("a.bmp", Bytes("new"), 0644);
      TOutputFolder::TStagedFile b = Out->Stage("b.bmp", Bytes("new"), 0644);
      Out->Publish(a);
      // Reached only if publishing a went through without the kill; the child then exits normally
      // and the parent's signal check fails.
      Out->Publish(b);
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no system call filter";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at the rename: " << status;
  // The temporaries go as soon as the helper sees the writer gone.
  const std::set<std::string> expected = {"a.bmp"};
  // Waits at most 1000 times 10 ms, about ten seconds. The clean-up is done by another process, so
  // the end of waitpid does not mean that it has happened.
  for (int wait = 0; wait < 1000 && Entries(OutPath()) != expected; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Entries(OutPath()), expected);
  // The kill came before the rename, so the old contents must be whole.
  EXPECT_EQ(Text(OutPath() / "a.bmp"), "old");
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFolder, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Hidden"; });

TEST(OutputFolderFile, WritesOneFileIntoTheNamedFolder) {
  test::TempDir dir;
  WriteOutputFile(dir.File("one.bmp"), Bytes("1"));
  EXPECT_EQ(Text(dir.Path() / "one.bmp"), "1");
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"one.bmp"}));
  // The one-call form does not create a missing folder.
  EXPECT_THROW(WriteOutputFile(dir.File("missing/one.bmp"), Bytes("1")), EFOpenError);
}

}  // namespace
}  // namespace vorlo
