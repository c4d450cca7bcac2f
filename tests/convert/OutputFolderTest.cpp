// Writing thumbnails into an output folder: unnamed or hidden temporaries,
// protected files, symbolic links and permission bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "TestSupport.h"
#include "convert/OutputFolder.h"
#include "core/Exceptions.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string Text(const fs::path& file) {
  const auto bytes = test::ReadFile(file.string());
  return std::string(bytes.begin(), bytes.end());
}

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string WriteError(const TOutputFolder& out, const std::string& name) {
  try {
    TOutputFolder::TStagedFile file = out.Stage(name, Bytes("new"), 0644);
    out.Publish(file);
  } catch (const EWriteError& e) {
    return e.what();
  }
  return "";
}

class OutputFolder : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Out = TOutputFolder::Open((Dir.Path() / "out").string(), true);
    Out->SetUnnamedTemporaries(GetParam());
    OldMask = ::umask(022);
  }
  void TearDown() override { ::umask(OldMask); }
  test::TempDir Dir;
  std::unique_ptr<TOutputFolder> Out;
  mode_t OldMask = 0;
  fs::path OutPath() const { return Dir.Path() / "out"; }
};

TEST_P(OutputFolder, StagedFilesAppearOnlyWhenPublished) {
  const std::string longName = std::string(240, 'n') + "-medium.bmp";  // 251 bytes
  TOutputFolder::TStagedFile a = Out->Stage("a.bmp", Bytes("first"), 0640);
  TOutputFolder::TStagedFile b = Out->Stage(longName, Bytes("second"), 0600);
  { TOutputFolder::TStagedFile dropped = Out->Stage("c.bmp", Bytes("never"), 0644); }
  if (GetParam()) {
    EXPECT_TRUE(Entries(OutPath()).empty()) << "nothing shows before the names are given";
  }
  Out->Publish(a);
  Out->Publish(b);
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
  Out->Withdraw(again);
  EXPECT_EQ(Entries(OutPath()), (std::set<std::string>{longName}));
}

TEST_P(OutputFolder, ProtectedFilesStayAndOwnLinksAreWrittenThrough) {
  test::WriteFile((OutPath() / "kept.bmp").string(), {'o', 'l', 'd'});
  ::chmod((OutPath() / "kept.bmp").c_str(), 0444);
  EXPECT_EQ(WriteError(*Out, "kept.bmp"), "Permission denied");
  EXPECT_EQ(Text(OutPath() / "kept.bmp"), "old");
  fs::create_directory(OutPath() / "folder.bmp");
  EXPECT_EQ(WriteError(*Out, "folder.bmp"), "Is a directory");

  fs::create_directory(Dir.Path() / "elsewhere");
  fs::create_symlink("../elsewhere/target.bmp", OutPath() / "link.bmp");
  fs::create_symlink("link.bmp", OutPath() / "link2.bmp");
  EXPECT_EQ(WriteError(*Out, "link2.bmp"), "");
  EXPECT_TRUE(fs::is_symlink(OutPath() / "link.bmp"));
  EXPECT_TRUE(fs::is_symlink(OutPath() / "link2.bmp"));
  EXPECT_EQ(Text(Dir.Path() / "elsewhere" / "target.bmp"), "new");
  EXPECT_EQ(Entries(OutPath()), (std::set<std::string>{"kept.bmp", "folder.bmp", "link.bmp", "link2.bmp"}));
  EXPECT_EQ(Entries(Dir.Path() / "elsewhere"), (std::set<std::string>{"target.bmp"}));
  fs::create_symlink("loop.bmp", OutPath() / "loop.bmp");
  EXPECT_EQ(WriteError(*Out, "loop.bmp"), std::strerror(ELOOP));
}

TEST_P(OutputFolder, OtherUsersLinksAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  fs::create_directory(Dir.Path() / "secret");
  fs::create_symlink(Dir.Path() / "secret" / "x.bmp", OutPath() / "x.bmp");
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
    TOutputFolder::Open((Dir.Path() / "missing" / "deeper").string(), true);
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(), std::strerror(ENOENT));
  }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFolder, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Hidden"; });

TEST(OutputFolderFile, WritesOneFileIntoTheNamedFolder) {
  test::TempDir dir;
  WriteOutputFile(dir.File("one.bmp"), Bytes("1"));
  EXPECT_EQ(Text(dir.Path() / "one.bmp"), "1");
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"one.bmp"}));
  EXPECT_THROW(WriteOutputFile(dir.File("missing/one.bmp"), Bytes("1")), EFOpenError);
}

}  // namespace
}  // namespace vorlo
