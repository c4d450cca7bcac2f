/*
 * Drives one zlib inflate stream through the decoder interface. BeginUnpack starts it, Unpack
 * feeds it bounded spans and moves them on, and EndUnpack releases it; FStarted records whether
 * zlib holds state that must be freed.
 */
#include "codecs/LZ77Decoder.h"

#define ZLIB_CONST
#include <zlib.h>

namespace vorlo {

namespace {
const char* const SLZ77Error = "LZ77 decompression error.";
}

TLZ77Decoder::TLZ77Decoder(int32_t flushMode, bool autoReset)
    : FStream(std::make_unique<z_stream>()), FFlushKind(flushMode), FResetPerCall(autoReset) {}

TLZ77Decoder::~TLZ77Decoder() {
  if (FStarted) inflateEnd(FStream.get());
}

void TLZ77Decoder::BeginUnpack() {
  if (FStarted) {
    // A repeated start frees the earlier inflate state first, since clearing the struct would lose
    // it.
    inflateEnd(FStream.get());
    FStarted = false;
  }
  *FStream = z_stream{};
  if (inflateInit(FStream.get()) < 0) RaiseCompressionError(SLZ77Error);
  FStarted = true;
}

void TLZ77Decoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                          int32_t unpackedSize) {
  z_stream& z = *FStream;
  z.next_in = source.data();
  z.avail_in = uInt(BoundedCount(packedSize, source.size()));
  // A stream that was never started answers every call with an error.
  if (FResetPerCall) FLastResult = FStarted ? inflateReset(&z) : Z_STREAM_ERROR;
  if (FLastResult != Z_OK) return;
  z.next_out = target.data();
  z.avail_out = uInt(BoundedCount(unpackedSize, target.size()));
  FLastResult = FStarted ? inflate(&z, FFlushKind) : Z_STREAM_ERROR;
  // inflate moved next_in and next_out, so the differences are the bytes used: 40 consumed of 100
  // leaves a span of 60.
  source = source.subspan(size_t(z.next_in - source.data()));
  target = target.subspan(size_t(z.next_out - target.data()));
}

void TLZ77Decoder::EndUnpack() {
  if (!FStarted) return;
  // Cleared before the call that may raise, so the destructor does not end the stream twice.
  FStarted = false;
  if (inflateEnd(FStream.get()) < 0) RaiseCompressionError(SLZ77Error);
}

uint32_t TLZ77Decoder::InputLeft() const { return FStream->avail_in; }

uint8_t* TLZ77Decoder::OutputPosition() const { return FStream->next_out; }

}  // namespace vorlo
