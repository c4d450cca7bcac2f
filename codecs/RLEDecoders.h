// The run-length decoders: Targa, PackBits, PCX, SGI, Dr. Halo CUT, Paint Shop
// Pro and Wavefront RLA. None of them raises: damaged data is decoded as far as
// it goes, runs and literals are cut at the end of the target, and a packet
// whose bytes are missing from the source ends decoding.
#pragma once

#include <cstdint>

#include "codecs/Decoder.h"

namespace vorlo {

// Targa packets of 1, 2, 3 or 4 byte pixels (colour depth 8, 15 or 16, 24,
// 32). `unpackedSize` is the number of pixels to produce (cut to the pixels
// that fit in the target); `packedSize` is not used. The source moves past the
// bytes consumed; the target stays.
//
// A packet that crosses the requested pixel count stops there and the rest of
// it carries over to the next call: a run keeps its pixel, a literal continues
// with the next bytes of the next call's source. The same holds for a literal
// whose pixels run past the end of the source. A run packet whose pixel is cut
// off by the end of the source is not consumed. Any other depth produces
// nothing and leaves the source where it was.
class TTargaRLEDecoder : public TDecoder {
 public:
  explicit TTargaRLEDecoder(uint32_t colorDepth) : FColorDepth(colorDepth) {}
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
  uint32_t ColorDepth() const { return FColorDepth; }
  // The pixels the last Unpack produced.
  uint32_t Produced() const { return FProduced; }

 private:
  uint32_t FColorDepth;
  uint32_t FProduced = 0;
  // What is left of a packet that did not fit the previous call.
  uint32_t FPendingCount = 0;
  bool FPendingRun = false;
  uint8_t FPendingPixel[4] = {};
};

// PackBits. `packedSize`: bytes available; `unpackedSize`: bytes to produce.
// Neither position moves.
class TPackbitsRLEDecoder : public TDecoder {
 public:
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
};

// PCX. `unpackedSize`: bytes to produce; `packedSize` is not used (the source
// span is the input). Neither position moves.
class TPCXRLEDecoder : public TDecoder {
 public:
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
};

// SGI rows of 8 or 16 bit samples; decoding stops at the end marker (a count of
// 0). Both sizes are not used: the spans are the row. 16-bit samples reach the
// target in the file's byte order (most significant byte first). Neither
// position moves.
class TSGIRLEDecoder : public TDecoder {
 public:
  explicit TSGIRLEDecoder(uint8_t sampleSize) : FSampleSize(sampleSize) {}
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
  uint8_t SampleSize() const { return FSampleSize; }

 private:
  uint8_t FSampleSize;
};

// Dr. Halo CUT lines: a 2-byte line length (skipped), packets, and a 0 byte
// that ends the line. Both sizes are not used. The source moves past the end
// marker, also when the line had more pixels than the target holds (the excess
// is dropped), so that the next call starts at the next line; the target stays.
class TCUTRLEDecoder : public TDecoder {
 public:
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
};

// Paint Shop Pro channels: a count byte of 1 to 128 is followed by that many
// literal bytes (0: none), one of 129 to 255 by a byte written count - 128
// times. `packedSize`: bytes available; `unpackedSize` is not used (the target
// span is the channel). Neither position moves.
class TPSPRLEDecoder : public TDecoder {
 public:
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
};

// Wavefront RLA channel rows. `packedSize`: bytes available; `unpackedSize` is
// not used (the target span is the row). Neither position moves.
class TRLADecoder : public TDecoder {
 public:
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
};

}  // namespace vorlo
