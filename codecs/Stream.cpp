/*
 * Implements byte streams over borrowed memory, owned memory and regular files, and the
 * replacement of a file as a whole. The three streams share one helper that works out a seek
 * position and one that copies bytes out and advances the position, so they behave alike at both
 * ends. The typed reads all go through the exact read and raise when bytes are missing. A file
 * stream has its contents mapped or copied by the time its constructor returns, and keeps no
 * descriptor open.
 */
#include "codecs/Stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "codecs/Exceptions.h"

namespace vorlo {

namespace {

int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position : size;
  // Saturate instead of overflowing on hostile offsets.
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
  // Only the start is a limit: from position 10, an offset of -25 gives 0, while a position past
  // the end is kept and later reads there return 0.
  return std::max<int64_t>(target, 0);
}

int64_t CopyOut(const uint8_t* data, int64_t size, int64_t& position, void* buffer, int64_t count) {
  // This test also keeps the null data pointer of an empty stream away from memcpy.
  if (count <= 0 || position >= size) return 0;
  const int64_t n = std::min(count, size - position);
  std::memcpy(buffer, data + position, static_cast<size_t>(n));
  position += n;
  return n;
}

std::string OpenErrorText(const std::string& path, int error) {
  return "Cannot open file \"" + path + "\". " + std::strerror(error);
}

}  // namespace

int64_t TStream::Write(const void*, int64_t) { throw EWriteError("Stream write error"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // Read is called just once, so an implementation that returns fewer bytes than asked, even
  // before its end, makes this raise.
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

uint8_t TStream::ReadByte() {
  uint8_t b;
  ReadBuffer(&b, 1);
  return b;
}

uint16_t TStream::ReadWordLE() {
  uint8_t b[2];
  ReadBuffer(b, 2);
  // Built from single bytes, so the host's byte order does not matter: 34 12 gives 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TStream::ReadLongLE() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  // Each byte is widened first, since 128 or more shifted by 24 as an int would reach the sign
  // bit.
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint16_t TStream::ReadWordBE() {
  uint8_t b[2];
  ReadBuffer(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t TStream::ReadLongBE() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

std::vector<uint8_t> TStream::ReadAll() {
  std::vector<uint8_t> bytes(static_cast<size_t>(Remaining()));
  // A short read shortens the result and does not raise.
  if (!bytes.empty()) bytes.resize(static_cast<size_t>(Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  return bytes;
}

int64_t TBorrowedMemoryStream::Read(void* buffer, int64_t count) {
  return CopyOut(FData, FSize, FPosition, buffer, count);
}

int64_t TBorrowedMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FPosition = SeekTarget(FPosition, FSize, offset, origin);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  return CopyOut(FBytes.data(), Size(), FPosition, buffer, count);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const size_t end = static_cast<size_t>(FPosition + count);
  // Seeking past the end leaves a gap that resize fills with zeros: 2 bytes written at position 6
  // of a 4-byte stream make it 8 long, with bytes 4 and 5 zero.
  if (end > FBytes.size()) FBytes.resize(end);
  std::memcpy(FBytes.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FPosition = SeekTarget(FPosition, Size(), offset, origin);
}

TFileStream::TFileStream(const std::string& path) : FPath(path) {
  // Opened without blocking, so that a named pipe cannot hold the reader up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EFOpenError(OpenErrorText(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    throw EFOpenError(OpenErrorText(path, error));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(OpenErrorText(path, EISDIR));
  }
  // Pipes and devices (an endless /dev/zero, a pipe nobody writes to) are no
  // image files.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFOpenError("Cannot open file \"" + path + "\". Not a regular file");
  }
  // A mapping of length zero would fail, so files of reported size 0 take the read loop. Some,
  // such as those under /proc on Linux, still yield bytes there.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      FData = static_cast<const uint8_t*>(map);
      FSize = st.st_size;
      FMapped = true;
      ::madvise(map, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
    }
  }
  if (!FMapped) {
    // Files that cannot be mapped are read whole.
    uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        throw EFOpenError(OpenErrorText(path, error));
      }
      if (n == 0) break;
      FCopy.insert(FCopy.end(), chunk, chunk + n);
    }
    // Taken only after the last insert, which could have moved the bytes; FCopy must not change
    // from here on.
    FData = FCopy.data();
    FSize = static_cast<int64_t>(FCopy.size());
  }
  ::close(fd);
}

TFileStream::~TFileStream() {
  // FSize must still be the length that was mapped; a copied file is freed by FCopy itself.
  if (FMapped) ::munmap(const_cast<uint8_t*>(FData), static_cast<size_t>(FSize));
}

int64_t TFileStream::Read(void* buffer, int64_t count) { return CopyOut(FData, FSize, FPosition, buffer, count); }

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FPosition = SeekTarget(FPosition, FSize, offset, origin);
}

void SaveBytesToFile(const std::string& path, std::span<const uint8_t> bytes) {
  static std::atomic<unsigned> counter{0};
  // The process id and the atomic counter keep parallel saves apart, and O_EXCL makes the open
  // fail if the name already exists.
  const std::string temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(error));
    }
    // A write may take only part of the data; the loop goes on from there.
    done += static_cast<size_t>(n);
  }
  // Close is checked before the rename because some file systems report a failed write only then.
  // If it fails, the rename is not tried and the old file stays.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(error));
  }
}

}  // namespace vorlo
