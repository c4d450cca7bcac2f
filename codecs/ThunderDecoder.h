// Thunderscan 4-bit grey data (TIFF compression 32809).
#pragma once

#include <cstdint>

#include "codecs/Decoder.h"

namespace vorlo {

// Decodes rows of `Width` 4-bit pixels, two per byte with the first in the high
// nibble, each row in (Width + 1) / 2 bytes of the target, until
// `unpackedSize` bytes (cut to the target) are passed. `packedSize` is the
// number of packed bytes (cut to the source). A row ends after `Width` pixels or
// when the packed bytes run out; runs and deltas past `Width` are dropped, and
// so is whatever does not fit in the target. Neither position moves.
class TThunderDecoder : public TDecoder {
 public:
  explicit TThunderDecoder(uint32_t width) : FWidth(width) {}
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
  uint32_t Width() const { return FWidth; }

 private:
  uint32_t FWidth;
};

}  // namespace vorlo
