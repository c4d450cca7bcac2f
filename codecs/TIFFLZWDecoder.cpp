#include "codecs/TIFFLZWDecoder.h"

#include <algorithm>
#include <cstring>

namespace vorlo {

namespace {

// Codes of `width` bits from a byte span, in either bit order.
template <bool LeastFirst>
class TCodeReader {
 public:
  TCodeReader(const uint8_t* data, size_t size) : FData(data), FEnd(data + size) {}

  // The next code, or false when the bytes end before it does.
  bool Next(unsigned width, uint32_t& code) {
    while (FCount < width) {
      if (FData == FEnd) return false;
      if constexpr (LeastFirst)
        FBits |= uint32_t(*FData++) << FCount;
      else
        FBits = (FBits << 8) | *FData++;
      FCount += 8;
    }
    const uint32_t mask = (uint32_t(1) << width) - 1;
    if constexpr (LeastFirst) {
      code = FBits & mask;
      FBits >>= width;
    } else {
      code = (FBits >> (FCount - width)) & mask;
    }
    FCount -= width;
    return true;
  }

 private:
  const uint8_t* FData;
  const uint8_t* FEnd;
  uint32_t FBits = 0;
  unsigned FCount = 0;
};

}  // namespace

void TTIFFLZWDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                             int32_t unpackedSize) {
  const size_t inSize = BoundedCount(packedSize, source.size());
  const size_t outSize = BoundedCount(unpackedSize, target.size());
  FWritten = 0;
  FOldStyle = inSize >= 2 && source[0] == 0 && (source[1] & 1);
  if (FOldStyle)
    Decode<true>(source.data(), inSize, target.data(), outSize);
  else
    Decode<false>(source.data(), inSize, target.data(), outSize);
}

template <bool OldStyle>
void TTIFFLZWDecoder::Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  TCodeReader<OldStyle> codes(in, inSize);
  // The usual order widens the codes one entry before the table reaches the
  // next power of two, the old one when it does.
  constexpr uint32_t kEarly = OldStyle ? 0 : 1;
  unsigned width = 9;
  uint32_t next = kFirstFree;
  uint32_t previous = kTableSize;  // none
  // Every string of the table has been written out whole already: an entry
  // is its place in the output and its length. A new entry is the previous
  // code's string and the first byte of the current one, which follows it.
  size_t previousStart = 0, previousLength = 0;
  size_t pos = 0;
  uint32_t code;
  while (pos < outSize && codes.Next(width, code)) {
    if (code == kEndCode) break;
    if (code == kClearCode) {
      width = 9;
      next = kFirstFree;
      previous = kTableSize;
      continue;
    }
    if (previous == kTableSize) {
      // After a clear only a single byte can come.
      if (code > 255) break;
      previousStart = pos;
      previousLength = 1;
      out[pos++] = uint8_t(code);
      previous = code;
      continue;
    }
    if (code > next || (code == next && next >= kTableSize)) break;
    if (next < kTableSize) {
      FStart[next] = previousStart;
      FLength[next] = uint16_t(previousLength + 1);
      ++next;
      if (next + kEarly >= (uint32_t(1) << width) && width < 12) ++width;
    }
    const size_t start = pos;
    if (code < 256) {
      out[pos++] = uint8_t(code);
      previousLength = 1;
    } else {
      // The string copied from its earlier place; a string longer than the
      // room left is cut. The entry just made (a code naming itself) overlaps
      // its copy by its last byte, which the forward copy writes first.
      const size_t length = FLength[code];
      const size_t n = std::min(length, outSize - pos);
      const uint8_t* from = out + FStart[code];
      if (from + n <= out + pos) {
        std::memcpy(out + pos, from, n);
      } else {
        for (size_t k = 0; k < n; ++k) out[pos + k] = from[k];
      }
      pos += n;
      previousLength = length;
    }
    previousStart = start;
    previous = code;
  }
  FWritten = pos;
}

}  // namespace vorlo
