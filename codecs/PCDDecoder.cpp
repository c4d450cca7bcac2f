#include "codecs/PCDDecoder.h"

#include <array>
#include <memory>
#include <vector>

#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

namespace {

constexpr size_t kBlockSize = 2048;

// A 32-bit window over the bit stream, most significant bit first, refilled a
// byte at a time from 2048-byte blocks of the stream.
class TBitWindow {
 public:
  explicit TBitWindow(TStream& stream) : FStream(stream) {}
  uint32_t W = 0;

  void Shift(int n) {
    W = n >= 32 ? 0 : W << n;
    FBits -= n;
    while (FBits <= 24) {
      W |= uint32_t(NextByte()) << (24 - FBits);
      FBits += 8;
    }
  }
  bool AtRowMark() const { return (W & 0xFFFFFF00u) == 0xFFFFFE00u; }
  // Skips to the next row mark.
  void Resynchronise() {
    while ((W & 0xFFF000u) != 0xFFF000u) Shift(8);
    while (!AtRowMark()) Shift(1);
  }

 private:
  uint8_t NextByte() {
    if (FPos == kBlockSize) {
      FStream.ReadBuffer(FBlock.data(), kBlockSize);
      FPos = 0;
    }
    return FBlock[FPos++];
  }

  TStream& FStream;
  std::array<uint8_t, kBlockSize> FBlock{};
  size_t FPos = kBlockSize;
  int FBits = 32;
};

// A code table as a lookup on the top 16 bits of the window: the index of the
// first entry whose code matches, or -1.
struct TCodeTable {
  struct TEntry {
    int Length;
    int Value;
  };
  std::vector<TEntry> Entries;
  std::vector<int16_t> Lookup = std::vector<int16_t>(65536, -1);
};

// Reads one table; false when a code length is above 16.
bool ReadTable(TBitWindow& bits, TCodeTable& table) {
  bits.Shift(8);
  const int count = int(bits.W & 255) + 1;
  for (int i = 0; i < count; ++i) {
    bits.Shift(8);
    const int length = int(bits.W & 255) + 1;
    if (length > 16) return false;
    bits.Shift(16);
    const uint32_t code = bits.W & 0xFFFF;  // the code in the top `length` of 16 bits
    bits.Shift(8);
    const int value = int8_t(bits.W & 255);
    table.Entries.push_back({length, value});
    const uint32_t spare = 16 - uint32_t(length);
    if (code & ((1u << spare) - 1)) continue;  // bits below the code: it never matches
    for (uint32_t k = code, end = code + (1u << spare); k < end; ++k)
      if (table.Lookup[k] < 0) table.Lookup[k] = int16_t(i);
  }
  return true;
}

}  // namespace

void TPCDDecoder::UnpackPlanes(const TPCDPlanes& planes, int32_t rowLength, int32_t stopRow) {
  TBitWindow bits(FStream);
  const size_t length = rowLength > 0 ? size_t(rowLength) : 0;
  std::vector<std::unique_ptr<TCodeTable>> tables(length <= 1536 ? 1 : 3);
  for (auto& table : tables) {
    table = std::make_unique<TCodeTable>();
    if (!ReadTable(bits, *table)) return;
  }
  bits.Shift(16);
  bits.Shift(16);
  bits.Resynchronise();

  std::span<uint8_t> plane;
  uint64_t position = 0;
  const TCodeTable* table = nullptr;
  for (;;) {
    if (bits.AtRowMark()) {
      bits.Shift(16);
      const uint32_t row = (bits.W >> 9) & 8191;
      if (stopRow >= 0 && row == uint32_t(stopRow)) return;
      bits.Shift(8);
      const uint32_t kind = bits.W >> 30;
      bits.Shift(16);
      size_t tableIndex = 0;
      switch (kind) {
        case 0:
          plane = planes.Luma;
          position = uint64_t(row) * length;
          tableIndex = 0;
          break;
        case 2:
          plane = planes.FirstChroma;
          position = uint64_t(row / 2) * length;
          tableIndex = 1;
          break;
        case 3:
          plane = planes.SecondChroma;
          position = uint64_t(row / 2) * length;
          tableIndex = 2;
          break;
        default:
          throw EAbort();
      }
      table = tableIndex < tables.size() ? tables[tableIndex].get() : nullptr;
      continue;
    }
    const int index = table ? table->Lookup[bits.W >> 16] : -1;
    if (index < 0) {
      bits.Resynchronise();
      continue;
    }
    const TCodeTable::TEntry& entry = table->Entries[size_t(index)];
    if (position < plane.size()) {
      const int v = plane[position] + entry.Value;
      plane[position] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    ++position;
    bits.Shift(entry.Length);
  }
}

void TPCDDecoder::Unpack(std::span<const uint8_t>& /*source*/, std::span<uint8_t>& target, int32_t packedSize,
                         int32_t unpackedSize) {
  const size_t third = target.size() / 3;
  UnpackPlanes({target.first(third), target.subspan(third, third), target.subspan(2 * third, third)}, packedSize,
               unpackedSize);
}

}  // namespace vorlo
