// Byte streams that every reader reads through. Positions and sizes are 64-bit.
// `Read` is the plain read (returns what it got); `ReadBuffer` is the exact read
// that raises EReadError ("Stream read error") when fewer bytes arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vorlo {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Plain read: copies up to `count` bytes and returns how many it copied.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Plain write; streams that cannot be written raise EWriteError.
  virtual int64_t Write(const void* buffer, int64_t count);
  // Moves the position (clamped to 0 at the start; may go past the end) and returns it.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() const = 0;

  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  int64_t Remaining() const { return Size() > FPosition ? Size() - FPosition : 0; }

  // Exact read: raises EReadError unless all `count` bytes arrive.
  void ReadBuffer(void* buffer, int64_t count);
  // Plain read that leaves the position where it was (for signature tests).
  int64_t Peek(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Exact reads of single values.
  uint8_t ReadByte();
  uint16_t ReadWordLE();
  uint32_t ReadLongLE();
  uint16_t ReadWordBE();
  uint32_t ReadLongBE();
  // Reads everything from the position to the end. Readers do not use it on
  // files: a file's size says nothing about what its image needs.
  std::vector<uint8_t> ReadAll();

  // A second stream over the same bytes, at the same position, that reads on
  // its own and stays usable after this one is gone; nullptr when this stream
  // cannot give one (its bytes belong to somebody else). Lets a graphic that
  // decodes later read its data then instead of keeping a copy of it.
  virtual std::unique_ptr<TStream> Duplicate() const { return nullptr; }

 protected:
  int64_t FPosition = 0;
};

// A read-only stream over bytes owned by somebody else.
class TBorrowedMemoryStream : public TStream {
 public:
  TBorrowedMemoryStream(const void* data, size_t size)
      : FData(static_cast<const uint8_t*>(data)), FSize(static_cast<int64_t>(size)) {}
  explicit TBorrowedMemoryStream(std::span<const uint8_t> bytes)
      : TBorrowedMemoryStream(bytes.data(), bytes.size()) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return FSize; }

 protected:
  const uint8_t* FData;
  int64_t FSize;
};

// A growable stream that owns its bytes.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return static_cast<int64_t>(FBytes.size()); }
  std::vector<uint8_t>& Bytes() { return FBytes; }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
};

// A read-only window of another stream: `size` bytes from `offset` on (fewer
// when the other stream ends sooner). Positions count from the window's start
// and nothing outside it is read. The other stream is borrowed; its position
// moves as this one reads.
class TSubStream : public TStream {
 public:
  TSubStream(TStream& parent, int64_t offset, int64_t size);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return FSize; }

 private:
  TStream& FParent;
  int64_t FOffset;
  int64_t FSize;
};

// A file opened for reading. Reads go to the file itself (pread) through a
// buffer of a fixed size, so whatever other programs do to the file meanwhile
// cannot fault the reader: a file that became shorter ends early, as any
// truncated file does (a plain read returns less, an exact read raises "Stream
// read error"). The size is the file's size when it was opened; bytes written
// past it later are not read. A regular file whose size is 0 is empty, also
// one of the kernel's files that report 0 and never end. Pipes, devices and
// folders are refused when opening.
class TFileStream : public TStream {
 public:
  explicit TFileStream(const std::string& path);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Raises EReadError when the system reports a read failure.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return FSize; }
  // The same open file, with a position and buffer of its own.
  std::unique_ptr<TStream> Duplicate() const override;
  const std::string& FileName() const { return FPath; }

  // Bytes read ahead at a time; reads of at least this many go straight to
  // the caller's buffer.
  static constexpr int64_t kBufferSize = 64 * 1024;

 private:
  TFileStream(const TFileStream& other, int handle);
  // Reads up to `count` bytes at `offset` (fewer only where the file ends).
  int64_t ReadAt(int64_t offset, uint8_t* target, int64_t count) const;

  std::string FPath;
  int FHandle = -1;
  int64_t FSize = 0;
  std::unique_ptr<uint8_t[]> FBuffer;  // made on the first buffered read
  int64_t FBufferStart = 0;
  int64_t FBufferLength = 0;
};

// Writes `bytes` to `path`, replacing an existing file: the data goes to a
// temporary file in the same folder which is then renamed over the target, so a
// failed write never leaves a partial file nor destroys the old one.
// Raises EFOpenError or EWriteError on failure.
void SaveBytesToFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace vorlo
