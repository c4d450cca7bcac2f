// The decompressors' targets (fuzz_decode_*): each decoder fed a few calls of
// packed input, with source chunks, target sizes and count parameters taken
// from the input.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "codecs/CCITTDecoder.h"
#include "codecs/LZ77Decoder.h"
#include "codecs/PCDDecoder.h"
#include "codecs/RLEDecoders.h"
#include "codecs/TIFFJPEGDecoder.h"
#include "codecs/TIFFLZWDecoder.h"
#include "codecs/ThunderDecoder.h"
#include "core/ImageProperties.h"
#include "core/Stream.h"
#include "fuzz/FuzzTargetParts.h"

namespace vorlo::fuzz {

namespace {

// Takes parameters from the front of the input; past its end every value is 0.
class TInput {
 public:
  TInput(const uint8_t* data, size_t size) : FData(data), FLeft(size) {}
  uint8_t Byte() {
    if (FLeft == 0) return 0;
    --FLeft;
    return *FData++;
  }
  uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
  uint32_t Long() { return uint32_t(Word()) | uint32_t(Word()) << 16; }
  size_t Left() const { return FLeft; }
  // The next `n` bytes (cut to what is left) in a buffer of exactly that size,
  // so that a read past them is seen by the address sanitizer.
  std::unique_ptr<uint8_t[]> Take(size_t& n) {
    n = std::min(n, FLeft);
    auto bytes = std::make_unique<uint8_t[]>(n);
    if (n) std::memcpy(bytes.get(), FData, n);
    FData += n;
    FLeft -= n;
    return bytes;
  }

  // A count parameter for a span of `spanSize` bytes: the size itself, a little
  // more or less, an arbitrary (maybe negative) value, or a small one.
  int32_t Count(size_t spanSize) {
    switch (Byte() & 3) {
      case 0:
        return int32_t(spanSize);
      case 1:
        return int32_t(spanSize) + int8_t(Byte());
      case 2:
        return int32_t(Long());
      default:
        return Byte();
    }
  }

 private:
  const uint8_t* FData;
  size_t FLeft;
};

// An exactly sized writable buffer.
struct TBuffer {
  explicit TBuffer(size_t n) : Size(n), Bytes(std::make_unique<uint8_t[]>(n)) {}
  size_t Size;
  std::unique_ptr<uint8_t[]> Bytes;
  std::span<uint8_t> Span() { return {Bytes.get(), Size}; }
};

// A span after Unpack lies inside the span before it and ends where it ended.
template <typename T>
void CheckSpan(std::span<T> before, std::span<T> after) {
  if (after.data() < before.data() || after.data() + after.size() != before.data() + before.size())
    Fail("a decoder moved a span outside its bounds");
}

// Feeds a decoder a few calls of packed input, each with its own source chunk,
// target size and count parameters.
void RunDecoder(TDecoder& decoder, TInput& in, size_t maxTarget = 1 << 16) {
  try {
    decoder.BeginUnpack();
    const int calls = 1 + in.Byte() % 4;
    for (int i = 0; i < calls; ++i) {
      size_t packed = in.Word();
      TBuffer target(std::min<size_t>(in.Word() | size_t(in.Byte() & 15) << 16, maxTarget));
      const int32_t packedSize = in.Count(packed);
      const int32_t unpackedSize = in.Count(target.Size);
      auto source = in.Take(packed);
      std::span<const uint8_t> s(source.get(), packed), sBefore = s;
      std::span<uint8_t> t = target.Span(), tBefore = t;
      decoder.Unpack(s, t, packedSize, unpackedSize);
      CheckSpan(sBefore, s);
      CheckSpan(tBefore, t);
    }
  } catch (const std::exception&) {
  }
  try {
    decoder.EndUnpack();
  } catch (const std::exception&) {
  }
}

void FuzzTarga(const uint8_t* data, size_t size) {
  TInput in(data, size);
  static const uint32_t depths[8] = {8, 15, 16, 24, 32, 0, 1, 33};
  TTargaRLEDecoder decoder(depths[in.Byte() & 7]);
  RunDecoder(decoder, in);
}

template <typename D>
void FuzzPlain(const uint8_t* data, size_t size) {
  TInput in(data, size);
  D decoder;
  RunDecoder(decoder, in);
}

void FuzzSGI(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint8_t b = in.Byte();
  TSGIRLEDecoder decoder(b & 1 ? 16 : b & 2 ? 8 : b);
  RunDecoder(decoder, in);
}

template <typename D>
void FuzzFax(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint32_t options = in.Long();
  const uint8_t flags = in.Byte();
  // Mostly ordinary widths, sometimes anything.
  const uint32_t width = flags & 4 ? in.Long() : in.Word() % 4096;
  D decoder(options, flags & 1, flags & 2, width);
  RunDecoder(decoder, in);
}

void FuzzLZ77(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint8_t b = in.Byte();
  TLZ77Decoder decoder(int32_t(b % 8) - 1, b & 8);
  RunDecoder(decoder, in);
}

void FuzzThunder(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint8_t b = in.Byte();
  TThunderDecoder decoder(b & 1 ? in.Long() : in.Word() % 2048);
  RunDecoder(decoder, in);
}

// The strip geometry comes from the input; the rest is the JPEG data of one
// or more strips (and the JPEG tables, when the flags ask for them).
void FuzzTIFFJPEG(const uint8_t* data, size_t size) {
  TInput in(data, size);
  TImageProperties p;
  p.Width = in.Word() % 1024;
  p.Height = in.Word() % 1024;
  const uint8_t flags = in.Byte();
  p.Scheme = (flags & 3) == 0 ? schemeYCbCr : (flags & 3) == 1 ? schemeRGB : schemeGray;
  p.PlanarMode = flags & 4 ? 2 : 1;
  p.SampleCount = p.Scheme == schemeGray ? 1 : 3;
  p.SampleBits = flags & 8 ? 12 : 8;
  p.RowsPerStrip = {uint32_t(in.Word())};
  const uint8_t sampling = in.Byte();
  p.YCbCrSubSampling = {uint8_t(sampling & 15), uint8_t(sampling >> 4)};
  p.CurrentRowIndex = in.Word() % 1024;
  p.RowBytes = flags & 16 ? in.Word() : p.Width * (p.PlanarMode == 1 ? p.SampleCount : 1);
  if (flags & 32) {
    size_t n = in.Word();
    auto tables = in.Take(n);
    p.JPEGTables.assign(tables.get(), tables.get() + n);
  }
  TTIFFJPEGDecoder decoder(p, [](const std::string&) {});
  RunDecoder(decoder, in, 1 << 21);
}

// The planes and the decoder's parameters come from the input, the rest is the
// stream the decoder reads.
void FuzzPCD(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint8_t flags = in.Byte();
  const int32_t rowLength = flags & 1 ? int32_t(in.Long()) : in.Word() % 4096;
  const int32_t stopRow = int16_t(in.Word());
  TBuffer luma(in.Word()), first(in.Word()), second(in.Word());
  size_t n = in.Left();
  auto bytes = in.Take(n);
  TBorrowedMemoryStream stream(bytes.get(), n);
  TPCDDecoder decoder(stream);
  try {
    if (flags & 2) {
      std::span<const uint8_t> source;
      std::span<uint8_t> target = luma.Span();
      decoder.Unpack(source, target, rowLength, stopRow);
    } else {
      decoder.UnpackPlanes({luma.Span(), first.Span(), second.Span()}, rowLength, stopRow);
    }
  } catch (const std::exception&) {
  }
}

const TFuzzTarget kTargets[] = {
    {"fuzz_decode_targa", FuzzTarga},
    {"fuzz_decode_packbits", FuzzPlain<TPackbitsRLEDecoder>},
    {"fuzz_decode_pcx", FuzzPlain<TPCXRLEDecoder>},
    {"fuzz_decode_sgi", FuzzSGI},
    {"fuzz_decode_cut", FuzzPlain<TCUTRLEDecoder>},
    {"fuzz_decode_psp", FuzzPlain<TPSPRLEDecoder>},
    {"fuzz_decode_rla", FuzzPlain<TRLADecoder>},
    {"fuzz_decode_fax3", FuzzFax<TCCITTFax3Decoder>},
    {"fuzz_decode_faxmh", FuzzFax<TCCITTMHDecoder>},
    {"fuzz_decode_fax4", FuzzFax<TCCITTFax4Decoder>},
    {"fuzz_decode_lz77", FuzzLZ77},
    {"fuzz_decode_tiffjpeg", FuzzTIFFJPEG},
    {"fuzz_decode_lzw", FuzzPlain<TTIFFLZWDecoder>},
    {"fuzz_decode_thunder", FuzzThunder},
    {"fuzz_decode_pcd", FuzzPCD},
};

}  // namespace

std::span<const TFuzzTarget> DecoderTargets() { return kTargets; }

}  // namespace vorlo::fuzz
