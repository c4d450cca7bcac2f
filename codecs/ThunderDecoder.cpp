#include "codecs/ThunderDecoder.h"

#include <algorithm>

namespace vorlo {

namespace {

const int kTwoBitDeltas[4] = {0, 1, 0, -1};                  // index 2 is skipped
const int kThreeBitDeltas[8] = {0, 1, 2, 3, 0, -3, -2, -1};  // index 4 is skipped

// The pixels of one row; pixels past the row's width or the room in the target
// are dropped.
class TNibbleRow {
 public:
  TNibbleRow(uint8_t* row, size_t room, uint32_t width)
      : FRow(row), FRoomPixels(std::min<uint64_t>(uint64_t(room) * 2, width)), FWidth(width) {}
  bool Complete() const { return FPixels >= FWidth; }
  int Last() const { return FLast; }
  void Set(int value) {
    if (Complete()) return;
    FLast = value & 15;
    if (FPixels < FRoomPixels) {
      uint8_t& b = FRow[FPixels / 2];
      b = (FPixels & 1) ? uint8_t(b | FLast) : uint8_t(FLast << 4);
    }
    ++FPixels;
  }

 private:
  uint8_t* FRow;
  uint64_t FRoomPixels;
  uint32_t FWidth;
  uint64_t FPixels = 0;
  int FLast = 0;
};

}  // namespace

void TThunderDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                             int32_t unpackedSize) {
  if (FWidth == 0) return;
  const uint8_t* in = source.data();
  const uint8_t* const inEnd = in + BoundedCount(packedSize, source.size());
  const size_t limit = BoundedCount(unpackedSize, target.size());
  const size_t rowBytes = (size_t(FWidth) + 1) / 2;
  // Rows after the packed bytes ran out stay as they are.
  for (size_t rowStart = 0; rowStart < limit && in < inEnd; rowStart += rowBytes) {
    TNibbleRow row(target.data() + rowStart, std::min(rowBytes, limit - rowStart), FWidth);
    while (!row.Complete() && in < inEnd) {
      const uint8_t c = *in++;
      switch (c >> 6) {
        case 0:  // a run of the last value
          for (int n = c & 63; n > 0 && !row.Complete(); --n) row.Set(row.Last());
          break;
        case 1:  // three 2-bit deltas
          for (int shift = 4; shift >= 0; shift -= 2) {
            const int d = (c >> shift) & 3;
            if (d != 2) row.Set(row.Last() + kTwoBitDeltas[d]);
          }
          break;
        case 2:  // two 3-bit deltas
          for (int shift = 3; shift >= 0; shift -= 3) {
            const int d = (c >> shift) & 7;
            if (d != 4) row.Set(row.Last() + kThreeBitDeltas[d]);
          }
          break;
        default:  // a raw value
          row.Set(c & 15);
      }
    }
  }
}

}  // namespace vorlo
