// A checked cursor over bytes in memory: every read of a file's fields goes
// through it, so no reader can read past the bytes it was given, whatever the
// file says. A read past the end raises the truncation error the reader chose
// when it made the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vorlo {

// Values in a given byte order at an address, for loops over rows whose size
// is already bounded (samples of a decoded row, pixels of a checked buffer).
// Fields of a file are read through TByteCursor instead.
inline uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t LoadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// What a reader reports when its data ends too early: the stream's "Stream
// read error", or an EInvalidGraphic with a message (a format with at most one
// %s, and its argument). Trivially copyable, so cursors stay cheap.
struct TTruncation {
  enum TKind : uint8_t { tkReadError, tkGraphicError };
  TKind Kind = tkReadError;
  const char* Format = nullptr;
  const char* Argument = nullptr;

  // "Stream read error" (EReadError).
  static constexpr TTruncation ReadError() { return {}; }
  // EInvalidGraphic with `format`, its %s replaced by `argument`.
  static constexpr TTruncation Graphic(const char* format, const char* argument = nullptr) {
    return {tkGraphicError, format, argument};
  }
  [[noreturn]] void Raise() const;
};

class TByteCursor {
 public:
  TByteCursor() = default;
  explicit TByteCursor(std::span<const uint8_t> bytes, TTruncation truncation = TTruncation::ReadError())
      : FData(bytes.data()), FSize(bytes.size()), FTruncation(truncation) {}
  TByteCursor(const void* data, size_t size, TTruncation truncation = TTruncation::ReadError())
      : FData(static_cast<const uint8_t*>(data)), FSize(size), FTruncation(truncation) {}

  size_t Position() const { return FPos; }
  size_t Size() const { return FSize; }
  size_t Remaining() const { return FSize - FPos; }
  bool AtEnd() const { return FPos == FSize; }
  // Whether `count` more bytes are there (never raises).
  bool Has(size_t count) const { return count <= FSize - FPos; }
  const TTruncation& Truncation() const { return FTruncation; }
  [[noreturn]] void Truncated() const { FTruncation.Raise(); }

  // Moves to an absolute position (the end included).
  void Seek(size_t position) {
    if (position > FSize) Truncated();
    FPos = position;
  }
  void Skip(size_t count) {
    Need(count);
    FPos += count;
  }

  uint8_t U8() {
    Need(1);
    return FData[FPos++];
  }
  int8_t S8() { return int8_t(U8()); }
  uint16_t U16LE() { return LoadLE16(Take(2)); }
  uint16_t U16BE() { return LoadBE16(Take(2)); }
  uint32_t U32LE() { return LoadLE32(Take(4)); }
  uint32_t U32BE() { return LoadBE32(Take(4)); }
  int16_t S16LE() { return int16_t(U16LE()); }
  int16_t S16BE() { return int16_t(U16BE()); }
  int32_t S32LE() { return int32_t(U32LE()); }
  int32_t S32BE() { return int32_t(U32BE()); }
  // 16- or 32-bit values in the byte order given.
  uint16_t U16(bool bigEndian) { return bigEndian ? U16BE() : U16LE(); }
  uint32_t U32(bool bigEndian) { return bigEndian ? U32BE() : U32LE(); }

  // The next `count` bytes, and the cursor moves past them.
  std::span<const uint8_t> Bytes(size_t count) { return {Take(count), count}; }
  void Read(void* target, size_t count) {
    if (count) std::memcpy(target, Take(count), count);
  }
  // The next `count` bytes as a cursor of their own (same truncation error);
  // this cursor moves past them.
  TByteCursor Sub(size_t count) { return TByteCursor(Take(count), count, FTruncation); }
  // `count` bytes from the absolute `offset`, as a cursor; this one stays.
  TByteCursor At(size_t offset, size_t count) const {
    if (offset > FSize || count > FSize - offset) Truncated();
    return TByteCursor(FData + offset, count, FTruncation);
  }
  // Everything from the position to the end (the cursor stays).
  std::span<const uint8_t> Rest() const { return {FData + FPos, FSize - FPos}; }
  std::span<const uint8_t> All() const { return {FData, FSize}; }

 private:
  void Need(size_t count) const {
    if (count > FSize - FPos) Truncated();
  }
  const uint8_t* Take(size_t count) {
    Need(count);
    const uint8_t* p = FData + FPos;
    FPos += count;
    return p;
  }

  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FPos = 0;
  TTruncation FTruncation;
};

}  // namespace vorlo
