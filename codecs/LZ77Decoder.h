// zlib streams (deflate data with the zlib header), for PNG, Paint Shop Pro and
// deflate-compressed TIFF strips.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/Decoder.h"

struct z_stream_s;

namespace vorlo {

// A thin layer over zlib's inflate. `packedSize` is the number of input bytes
// and `unpackedSize` the room for output (both cut to their spans). Both
// positions move past what inflate consumed and produced.
//
// Without automatic reset one zlib stream spans all calls: once it has ended or
// failed (any result but 0), later calls decode nothing and leave the positions
// as they are. With automatic reset every call decodes an independent stream.
// Errors during Unpack are not raised; LastResult tells them.
class TLZ77Decoder : public TDecoder {
 public:
  // `flushMode` is a zlib flush value (1 partial flush, 4 finish).
  TLZ77Decoder(int32_t flushMode, bool autoReset);
  ~TLZ77Decoder() override;
  TLZ77Decoder(const TLZ77Decoder&) = delete;
  TLZ77Decoder& operator=(const TLZ77Decoder&) = delete;

  // Starts the zlib stream (32 KB window, zlib header expected); raises
  // EGraphicCompression "LZ77 decompression error." when zlib refuses.
  void BeginUnpack() override;
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
  // Ends the zlib stream; raises "LZ77 decompression error." when zlib reports
  // an error. Does nothing when the stream was never started or already ended.
  void EndUnpack() override;

  // Input bytes of the last Unpack that were not consumed.
  uint32_t InputLeft() const;
  // The address after the last byte written.
  uint8_t* OutputPosition() const;
  // The last zlib result (0 at creation; 1 once the stream has ended).
  int32_t LastResult() const { return FLastResult; }
  int32_t FlushKind() const { return FFlushKind; }
  bool ResetPerCall() const { return FResetPerCall; }

 private:
  std::unique_ptr<z_stream_s> FStream;
  int32_t FFlushKind;
  bool FResetPerCall;
  int32_t FLastResult = 0;
  bool FStarted = false;
};

}  // namespace vorlo
