// Byte streams that every reader reads through. Positions and sizes are 64-bit.
// `Read` is the plain read (returns what it got); `ReadBuffer` is the exact read
// that raises EReadError ("Stream read error") when fewer bytes arrive.
#pragma once

#include <cstddef>
#include <cstdint>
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
  void WriteBuffer(const void* buffer, int64_t count);
  // Exact reads of single values.
  uint8_t ReadByte();
  uint16_t ReadWordLE();
  uint32_t ReadLongLE();
  uint16_t ReadWordBE();
  uint32_t ReadLongBE();
  // Reads everything from the position to the end.
  std::vector<uint8_t> ReadAll();

  // Contiguous bytes of the stream when it has them in memory (nullptr otherwise);
  // lets readers that need the whole file avoid a copy.
  virtual const uint8_t* Memory() const { return nullptr; }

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
  const uint8_t* Memory() const override { return FData; }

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
  const uint8_t* Memory() const override { return FBytes.data(); }
  std::vector<uint8_t>& Bytes() { return FBytes; }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
};

// A file opened for reading with writes by others denied (the file is mapped
// into memory; nothing else writes to it while it is read).
class TFileStream : public TStream {
 public:
  explicit TFileStream(const std::string& path);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return FSize; }
  const uint8_t* Memory() const override { return FData; }
  const std::string& FileName() const { return FPath; }

 private:
  std::string FPath;
  const uint8_t* FData = nullptr;
  int64_t FSize = 0;
  bool FMapped = false;
  std::vector<uint8_t> FCopy;  // used when the file cannot be mapped
};

// Writes `bytes` to `path`, replacing an existing file: the data goes to a
// temporary file in the same folder which is then renamed over the target, so a
// failed write never leaves a partial file nor destroys the old one.
// Raises EFOpenError or EWriteError on failure.
void SaveBytesToFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace vorlo
