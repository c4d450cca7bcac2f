// LZW-compressed TIFF strips and tiles (TIFF compression 5).
#pragma once

#include <cstdint>

#include "codecs/Decoder.h"

namespace vorlo {

// Decodes one strip or tile per Unpack: `source` (cut to `packedSize`) holds
// the strip's codes, `target` receives up to `unpackedSize` bytes (cut to the
// target). Neither position moves. Each call starts a fresh code table.
//
// Codes start 9 bits wide and grow to 12; code 256 clears the table and 257
// ends the data. Two bit orders exist: the usual one packs codes from the most
// significant bit of each byte and widens the codes one entry early; the old
// one, written by very early encoders, packs them from the least significant
// bit and widens them when the table is full. A strip in the old order is
// recognised by its first two bytes (the clear code stored least significant
// bit first: 00, then a byte with bit 0 set).
//
// Damaged data never raise: decoding stops at the first code that cannot be
// (a code beyond the table, or a string code without a previous one), or when
// the packed bytes run out; the bytes produced so far stay in the target and
// the rest of it is left as it was. Horizontal differencing is the reader's.
class TTIFFLZWDecoder : public TDecoder {
 public:
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;

  // Bytes written by the last Unpack.
  size_t BytesWritten() const { return FWritten; }
  // Whether the last Unpack met the old bit order.
  bool OldStyle() const { return FOldStyle; }

 private:
  static constexpr uint32_t kClearCode = 256;
  static constexpr uint32_t kEndCode = 257;
  static constexpr uint32_t kFirstFree = 258;
  static constexpr uint32_t kTableSize = 4096;

  template <bool OldStyle>
  void Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

  // The table: where each entry's string starts in the output, and its length.
  size_t FStart[kTableSize];
  uint16_t FLength[kTableSize];
  size_t FWritten = 0;
  bool FOldStyle = false;
};

}  // namespace vorlo
