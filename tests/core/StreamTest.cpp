// File streams read through a bounded buffer of their own: random access as
// before, files that change while they are read, empty and endless files,
// duplicates and windows of streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {
namespace {

// Bytes that differ from their neighbours, so that a read from the wrong
// place shows.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t x = 12345;
  for (uint8_t& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

constexpr int64_t kChunk = TFileStream::kBufferSize;

TEST(FileStream, ReadsGiveTheFileBytesWhereverTheyStart) {
  test::TempDir dir;
  const std::string path = dir.File("f.bin");
  const int64_t size = 5 * kChunk + 123;
  const std::vector<uint8_t> bytes = Pattern(size_t(size));
  test::WriteFile(path, bytes);
  TFileStream f(path);
  ASSERT_EQ(f.Size(), size);
  struct Case {
    int64_t At, Count;
  };
  // Small reads inside and across the buffer, large reads that bypass it,
  // backward seeks into data read before, reads that meet the end.
  const Case cases[] = {{0, 1},
                        {1, 10},
                        {kChunk - 3, 7},
                        {5, 2},
                        {kChunk, kChunk},
                        {kChunk / 2, 2 * kChunk + 1},
                        {3 * kChunk - 1, 1},
                        {2, 3},
                        {size - 5, 5},
                        {size - 5, 50},
                        {size - 2 * kChunk, 3 * kChunk},
                        {size, 4},
                        {size + 100, 4}};
  std::vector<uint8_t> got(size_t(4 * kChunk));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.At << " +" << c.Count);
    EXPECT_EQ(f.Seek(c.At, soBeginning), c.At);
    const int64_t expected = std::max<int64_t>(0, std::min(c.Count, size - c.At));
    ASSERT_EQ(f.Read(got.data(), c.Count), expected);
    EXPECT_EQ(f.Position(), c.At + expected);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected, bytes.begin() + std::min(c.At, size)));
  }
  // The word reads go through the same buffer.
  f.SetPosition(kChunk - 1);
  EXPECT_EQ(f.ReadWordLE(), bytes[size_t(kChunk - 1)] | (bytes[size_t(kChunk)] << 8));
  f.Seek(-2, soEnd);
  EXPECT_EQ(f.ReadWordBE(), (bytes[size_t(size - 2)] << 8) | bytes[size_t(size - 1)]);
  EXPECT_THROW(f.ReadByte(), EReadError);
}

TEST(FileStream, AFileThatBecomesShorterWhileOpenEndsWithAReadErrorNotASignal) {
  test::TempDir dir;
  const std::string path = dir.File("shrinks.bin");
  const std::vector<uint8_t> bytes = Pattern(size_t(8 * kChunk));
  test::WriteFile(path, bytes);
  TFileStream f(path);
  uint8_t small[16];
  f.ReadBuffer(small, sizeof small);
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  EXPECT_EQ(f.Size(), 8 * kChunk) << "the size is the size at opening";

  // Exact reads past the new end fail with the stream's error, buffered or not.
  f.SetPosition(3 * kChunk);
  EXPECT_THROW(f.ReadBuffer(small, sizeof small), EReadError);
  f.SetPosition(2 * kChunk);
  std::vector<uint8_t> big(size_t(2 * kChunk));
  EXPECT_THROW(f.ReadBuffer(big.data(), int64_t(big.size())), EReadError);
  // Plain reads return what is still there.
  f.SetPosition(3 * kChunk);
  EXPECT_EQ(f.Read(small, sizeof small), 0);
  f.SetPosition(kChunk + 990);
  EXPECT_EQ(f.Read(small, sizeof small), 0);
  // Gone altogether.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  f.SetPosition(5 * kChunk);
  EXPECT_EQ(f.Read(big.data(), int64_t(big.size())), 0);
  EXPECT_THROW(f.ReadLongLE(), EReadError);
}

TEST(FileStream, BytesWrittenAfterOpeningAreNotRead) {
  test::TempDir dir;
  const std::string path = dir.File("grows.bin");
  test::WriteFile(path, {1, 2, 3});
  TFileStream f(path);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "more bytes";
  }
  uint8_t b[16];
  EXPECT_EQ(f.Read(b, sizeof b), 3);
  EXPECT_EQ(f.Size(), 3);
}

TEST(FileStream, ARegularFileOfSizeZeroIsEmptyEvenWhenItNeverEnds) {
  test::TempDir dir;
  const std::string empty = dir.File("empty.jpg");
  test::WriteFile(empty, {});
  uint8_t b[8];
  {
    TFileStream f(empty);
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(f.Read(b, sizeof b), 0);
    EXPECT_THROW(f.ReadByte(), EReadError);
  }
  // The kernel's files report a size of 0 and yet give bytes without end.
  const std::string endless = "/proc/self/pagemap";
  if (!std::filesystem::is_regular_file(endless)) GTEST_SKIP() << "no " << endless;
  std::filesystem::create_symlink(endless, dir.File("endless.png"));
  TFileStream f(dir.File("endless.png"));
  EXPECT_EQ(f.Size(), 0);
  EXPECT_EQ(f.Read(b, sizeof b), 0);
  EXPECT_EQ(f.ReadAll().size(), 0u);
}

TEST(FileStream, PipesDevicesAndFoldersAreRefused) {
  test::TempDir dir;
  const std::string fifo = dir.File("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.Path().string()}) {
    SCOPED_TRACE(path);
    try {
      TFileStream f(path);
      FAIL() << "opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + path + "\".", 0), 0u) << e.what();
    }
  }
}

TEST(FileStream, ADuplicateReadsOnItsOwnAndOutlivesTheOriginal) {
  test::TempDir dir;
  const std::string path = dir.File("d.bin");
  const std::vector<uint8_t> bytes = Pattern(size_t(3 * kChunk));
  test::WriteFile(path, bytes);
  std::unique_ptr<TStream> copy;
  {
    TFileStream f(path);
    f.SetPosition(kChunk + 7);
    copy = f.Duplicate();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Position(), kChunk + 7);
    EXPECT_EQ(copy->Size(), f.Size());
    f.SetPosition(0);
    EXPECT_EQ(f.ReadByte(), bytes[0]);
  }
  std::filesystem::remove(path);  // still readable through the open file
  EXPECT_EQ(copy->ReadByte(), bytes[size_t(kChunk + 7)]);
  copy->Seek(-1, soEnd);
  EXPECT_EQ(copy->ReadByte(), bytes.back());
  // Streams over bytes that belong to somebody else give none.
  TBorrowedMemoryStream borrowed(bytes.data(), bytes.size());
  EXPECT_EQ(borrowed.Duplicate(), nullptr);
}

TEST(SubStream, ReadsOnlyItsWindow) {
  const std::vector<uint8_t> bytes = Pattern(100);
  TBorrowedMemoryStream parent(bytes.data(), bytes.size());
  TSubStream window(parent, 10, 20);
  EXPECT_EQ(window.Size(), 20);
  uint8_t b[64];
  EXPECT_EQ(window.Read(b, 64), 20);
  EXPECT_EQ(std::memcmp(b, bytes.data() + 10, 20), 0);
  EXPECT_EQ(window.Read(b, 1), 0);
  window.SetPosition(19);
  EXPECT_EQ(window.ReadByte(), bytes[29]);
  EXPECT_THROW(window.ReadByte(), EReadError);
  // A window reaching past the other stream's end ends with it.
  TSubStream tail(parent, 90, 50);
  EXPECT_EQ(tail.Size(), 10);
  TSubStream outside(parent, 200, 5);
  EXPECT_EQ(outside.Size(), 0);
  EXPECT_EQ(outside.Read(b, 5), 0);
}

}  // namespace
}  // namespace vorlo
