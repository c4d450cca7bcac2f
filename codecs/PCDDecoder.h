// The Huffman-coded residuals of Photo-CD images above the base resolution.
#pragma once

#include <cstdint>

#include "codecs/Decoder.h"

namespace vorlo {

class TStream;

// The three planes the residuals are added to. Every plane has rows of the same
// length; the chroma planes hold one row for every two luma rows.
struct TPCDPlanes {
  std::span<uint8_t> Luma;
  std::span<uint8_t> FirstChroma;
  std::span<uint8_t> SecondChroma;
};

// Reads the code tables and the row-marked residual data from the stream
// (2048-byte blocks; a short block raises EReadError) and adds each residual to
// its plane byte, clamped to 0..255. Rows and residuals that fall outside their
// plane are decoded but not applied. A row of plane 1 raises EAbort. A code
// length above 16 ends decoding at once with nothing applied. Data that match
// no code are skipped up to the next row mark; so are the rows of a chroma
// plane when the data have only the luma table.
class TPCDDecoder : public TDecoder {
 public:
  explicit TPCDDecoder(TStream& stream) : FStream(stream) {}

  // `rowLength`: bytes per row of every plane (the luma width); decoding stops
  // at the row mark of luma row `stopRow`.
  void UnpackPlanes(const TPCDPlanes& planes, int32_t rowLength, int32_t stopRow);

  // The interface form: `target` holds the three planes one after the other,
  // each a third of it; `packedSize` is the row length and `unpackedSize` the
  // stop row. The source is not used (the data come from the stream); neither
  // position moves.
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;

  TStream& Stream() const { return FStream; }

 private:
  TStream& FStream;
};

}  // namespace vorlo
