/*
 * Implements byte streams over memory, over a part of another stream and over files, plus a
 * function that saves bytes to a file. The typed readers of the base class go through ReadBuffer,
 * which turns a short Read into EReadError, so a concrete stream supplies just the raw operations.
 * Positions may lie past the end, where a read returns 0. File reads go through a buffer and use
 * explicit offsets, never the descriptor's own position.
 */
#include "core/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/Exceptions.h"

namespace vorlo {

namespace {

int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position : size;
  // Saturate instead of overflowing on hostile offsets.
  int64_t target;
  // From base 10, an offset of -50 gives -40, which becomes 0 below; an offset of INT64_MAX
  // overflows and stays at INT64_MAX.
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
  return std::max<int64_t>(target, 0);
}

int64_t CopyOut(const uint8_t* data, int64_t size, int64_t& position, void* buffer, int64_t count) {
  // The test against size comes first because a seek may have gone past the end, which would make
  // the subtraction below negative.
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

// The default for streams that cannot be written: they need not override it.
int64_t TStream::Write(const void*, int64_t) { throw EWriteError("Stream write error"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A count of 0 succeeds without calling Read. After a short read the bytes that did arrive may
  // already be in the buffer, so its content is not to be used when this throws.
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError();
}

int64_t TStream::Peek(void* buffer, int64_t count) {
  const int64_t position = Position();
  const int64_t got = count > 0 ? Read(buffer, count) : 0;
  SetPosition(position);
  return got;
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
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TStream::ReadLongLE() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  // Widened before shifting: as an int, a top byte of 0x80 or more would be shifted into the sign
  // bit. The bytes 78 56 34 12 (hex) give 0x12345678.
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
  // Cut down to what Read delivered, so a short read gives a shorter vector and not one with
  // trailing zeros.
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
  // Grows but never shrinks, so overwriting the middle keeps the tail. When a seek went past the
  // end, the resize fills the gap with zeros.
  if (end > FBytes.size()) FBytes.resize(end);
  std::memcpy(FBytes.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FPosition = SeekTarget(FPosition, Size(), offset, origin);
}

TSubStream::TSubStream(TStream& parent, int64_t offset, int64_t size)
    : FParent(parent), FOffset(std::max<int64_t>(offset, 0)) {
  // The part is cut to what the parent has: offset 90 and size 50 in a parent of 100 bytes give
  // 10, and an offset past the end gives an empty stream.
  const int64_t available = parent.Size() > FOffset ? parent.Size() - FOffset : 0;
  FSize = std::clamp<int64_t>(size, 0, available);
}

int64_t TSubStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  // Set before each read because the parent's position is shared: other users, such as a second
  // part of the same parent, may have moved it. It is not put back afterwards.
  FParent.SetPosition(FOffset + FPosition);
  const int64_t n = FParent.Read(buffer, std::min(count, FSize - FPosition));
  FPosition += n;
  return n;
}

int64_t TSubStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FPosition = SeekTarget(FPosition, FSize, offset, origin);
}

TFileStream::TFileStream(const std::string& path) : FPath(path) {
  // Opened without blocking, so that a named pipe cannot hold the reader up.
  FHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (FHandle < 0) throw EFOpenError(OpenErrorText(path, errno));
  struct stat st {};
  // Failures are collected first and thrown in one place after the handle is closed, since the
  // destructor does not run for an object whose constructor throws.
  std::string failure;
  if (::fstat(FHandle, &st) != 0)
    failure = OpenErrorText(path, errno);
  else if (S_ISDIR(st.st_mode))
    failure = OpenErrorText(path, EISDIR);
  else if (!S_ISREG(st.st_mode))
    // Pipes and devices (an endless /dev/zero, a pipe nobody writes to) are no
    // image files.
    failure = "Cannot open file \"" + path + "\". Not a regular file";
  if (!failure.empty()) {
    ::close(FHandle);
    throw EFOpenError(failure);
  }
  // Reads and seeks go by this size from the time of opening, so bytes appended later are not
  // seen.
  FSize = std::max<int64_t>(st.st_size, 0);
}

TFileStream::TFileStream(const TFileStream& other, int handle)
    : FPath(other.FPath), FHandle(handle), FSize(other.FSize) {
  FPosition = other.FPosition;
}

TFileStream::~TFileStream() { ::close(FHandle); }

std::unique_ptr<TStream> TFileStream::Duplicate() const {
  // The duplicated handle shares its file offset with the original, which does no harm because
  // ReadAt uses pread. The copy starts at the same FPosition and then moves on its own.
  const int handle = ::fcntl(FHandle, F_DUPFD_CLOEXEC, 0);
  if (handle < 0) throw EFOpenError(OpenErrorText(FPath, errno));
  return std::unique_ptr<TStream>(new TFileStream(*this, handle));
}

int64_t TFileStream::ReadAt(int64_t offset, uint8_t* target, int64_t count) const {
  int64_t done = 0;
  while (done < count) {
    // pread may deliver less than asked, so the loop goes on until the count is reached; a short
    // result from this method means the file ended.
    const ssize_t n = ::pread(FHandle, target + done, size_t(count - done), off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError();
    }
    if (n == 0) break;  // the file ends here now
    done += n;
  }
  return done;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  count = std::min(count, FSize - FPosition);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t bufferEnd = FBufferStart + FBufferLength;
    // Serves what the buffer holds around the current position, also after a seek back into it,
    // then goes round again for the rest.
    if (FPosition >= FBufferStart && FPosition < bufferEnd) {
      const int64_t n = std::min(count - done, bufferEnd - FPosition);
      std::memcpy(out + done, FBuffer.get() + (FPosition - FBufferStart), size_t(n));
      done += n;
      FPosition += n;
      continue;
    }
    // Tests what is still wanted, not the original count, so a large read first drains the buffer
    // and then fetches the remainder directly.
    if (count - done >= kBufferSize) {
      // Large reads skip the buffer; what does not arrive is past the file's end.
      const int64_t n = ReadAt(FPosition, out + done, count - done);
      done += n;
      FPosition += n;
      break;
    }
    if (!FBuffer) FBuffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(kBufferSize));
    FBufferLength = 0;  // holds nothing while it is refilled, also when that fails
    FBufferStart = FPosition;
    FBufferLength = ReadAt(FPosition, FBuffer.get(), std::min(kBufferSize, FSize - FPosition));
    // The file has become shorter than FSize; without this exit the loop would never end.
    if (FBufferLength == 0) break;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FPosition = SeekTarget(FPosition, FSize, offset, origin);
}

// Writes a temporary file beside the target and renames it over the target at the end, so that a
// failed write leaves an existing file as it was.
void SaveBytesToFile(const std::string& path, std::span<const uint8_t> bytes) {
  static std::atomic<unsigned> counter{0};
  // The process id keeps processes apart and the atomic counter keeps threads apart; O_EXCL below
  // makes a leftover file of the same name an error instead of overwriting it.
  const std::string temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved at once, because close and unlink may change errno before the message is built.
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  // The result of close counts too, as some file systems report a failed write only there; the
  // rename is then skipped and the target stays untouched.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(error));
  }
}

}  // namespace vorlo
