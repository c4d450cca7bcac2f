// The decompressor interface shared by every decoder the readers use.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vorlo {

// Raises EGraphicCompression with `message`.
[[noreturn]] void RaiseCompressionError(const std::string& message);

// A decompressor. A reader creates one for an image, calls BeginUnpack once,
// Unpack for each row or strip, and EndUnpack once after the last Unpack (also
// when decoding failed).
//
// Unpack gets the packed bytes as `source` and the place for the unpacked bytes
// as `target`. The two spans are hard bounds: no decoder reads outside `source`
// or writes outside `target`, whatever the data asks for. Decoders that move
// the caller's positions advance the spans (the start moves forward and the
// length shrinks by the same amount); the others leave them as they are.
// `packedSize` and `unpackedSize` keep the meaning each decoder gives them (byte
// counts, a pixel count, a row number); where a decoder treats one as a count,
// the matching span bounds it as well, and a negative count counts as 0.
class TDecoder {
 public:
  virtual ~TDecoder() = default;

  virtual void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                      int32_t unpackedSize) = 0;
  virtual void EndUnpack() {}
  virtual void BeginUnpack() {}

  // Nothing in this system encodes: packing stores nothing.
  virtual void Pack(std::span<const uint8_t> /*source*/, std::span<uint8_t> /*target*/, uint32_t& storedBytes) {
    storedBytes = 0;
  }
  virtual void BeginPack() {}
  virtual void EndPack() {}
};

// The number of bytes a count allows inside a span: the count, cut to the span's
// size; negative counts allow nothing.
inline size_t BoundedCount(int64_t count, size_t spanSize) {
  if (count <= 0) return 0;
  return uint64_t(count) < spanSize ? size_t(count) : spanSize;
}

}  // namespace vorlo
