// zlib streams: whole and split input, automatic reset, the ended stream that
// stays ended, and damaged or overlong data that must stay inside the buffers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "codecs/LZ77Decoder.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// The low byte of i * 7 repeats every 256 bytes; XOR with i >> 3 stretches that to 2048, so output
// shifted by 256 no longer matches. Byte 10 is 70 ^ 1 = 71. A byte depends only on its index, so a
// shorter result can be compared with the start of a longer one.
Bytes Plain(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7) ^ (i >> 3));
  return b;
}

Bytes Deflate(const Bytes& plain) {
  uLongf size = compressBound(uLong(plain.size()));
  // Sized for the worst case first; compress() then sets size to the real length. Without the
  // resize below, packed would carry slack after the stream and the checks that src ends up empty
  // would fail.
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, plain.data(), uLong(plain.size())), Z_OK);
  out.resize(size);
  return out;
}

TEST(LZ77Decoder, OneStreamAcrossCallsThenNothingAfterItsEnd) {
  const Bytes plain = Plain(3000);
  const Bytes packed = Deflate(plain);
  TLZ77Decoder decoder(Z_PARTIAL_FLUSH, false);
  decoder.BeginUnpack();
  Bytes out(plain.size());
  std::span<uint8_t> dst(out);
  // Input in slices of 100 bytes, output in rows of 250, as a PNG reader feeds it.
  std::span<const uint8_t> rest(packed);
  // LastResult() has to be Z_OK right after BeginUnpack(), or the loop never runs. No call follows
  // once dst is full, so the call that fills it must also reach the end of the stream for the
  // check below.
  while (decoder.LastResult() == Z_OK && !dst.empty()) {
    std::span<const uint8_t> src = rest.first(std::min<size_t>(100, rest.size()));
    const uint8_t* before = src.data();
    decoder.Unpack(src, dst, int32_t(src.size()), int32_t(std::min<size_t>(250, dst.size())));
    EXPECT_EQ(decoder.OutputPosition(), dst.data());
    EXPECT_EQ(decoder.InputLeft(), src.size());
    // Unpack advances src past what it consumed, and rest moves by just that much: if 60 of 100
    // bytes were taken, the next slice starts at byte 60 and offers the other 40 again.
    rest = rest.subspan(size_t(src.data() - before));
  }
  EXPECT_EQ(decoder.LastResult(), Z_STREAM_END);
  EXPECT_EQ(out, plain);

  // A second call after the end writes nothing and moves nothing.
  Bytes more = packed;
  // 0xEE marks bytes that were never written.
  Bytes target(10, 0xEE);
  std::span<const uint8_t> src(more);
  std::span<uint8_t> dst2(target);
  decoder.Unpack(src, dst2, int32_t(more.size()), 10);
  EXPECT_EQ(src.data(), more.data());
  EXPECT_EQ(dst2.data(), target.data());
  EXPECT_EQ(target, Bytes(10, 0xEE));
  EXPECT_EQ(decoder.InputLeft(), more.size());
  EXPECT_EQ(decoder.LastResult(), Z_STREAM_END);
  decoder.EndUnpack();
}

TEST(LZ77Decoder, AutomaticResetDecodesIndependentStreams) {
  TLZ77Decoder decoder(Z_PARTIAL_FLUSH, true);
  decoder.BeginUnpack();
  // There is no BeginUnpack() between the two streams, so the second decodes only if the decoder
  // resets itself after the first one's end.
  for (size_t n : {500u, 700u}) {
    const Bytes plain = Plain(n);
    const Bytes packed = Deflate(plain);
    Bytes out(n);
    std::span<const uint8_t> src(packed);
    std::span<uint8_t> dst(out);
    decoder.Unpack(src, dst, int32_t(packed.size()), int32_t(n));
    EXPECT_EQ(decoder.LastResult(), Z_STREAM_END);
    EXPECT_EQ(out, plain);
    EXPECT_TRUE(src.empty());
    EXPECT_TRUE(dst.empty());
  }
  decoder.EndUnpack();
}

TEST(LZ77Decoder, FinishModeInOneCall) {
  const Bytes plain = Plain(4096);
  const Bytes packed = Deflate(plain);
  // With Z_FINISH zlib expects to complete the stream in a single call, so all input and room for
  // the whole output are passed at once.
  TLZ77Decoder decoder(Z_FINISH, false);
  decoder.BeginUnpack();
  Bytes out(plain.size());
  std::span<const uint8_t> src(packed);
  std::span<uint8_t> dst(out);
  decoder.Unpack(src, dst, int32_t(packed.size()), int32_t(out.size()));
  EXPECT_EQ(decoder.LastResult(), Z_STREAM_END);
  EXPECT_EQ(out, plain);
  decoder.EndUnpack();
}

// A cut stream gives what it holds; an output count larger than the target
// stops at the target; damaged data stops decoding for good.
TEST(LZ77Decoder, TruncatedOverlongAndDamagedData) {
  const Bytes plain = Plain(5000);
  const Bytes packed = Deflate(plain);
  {
    const Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
    TLZ77Decoder decoder(Z_PARTIAL_FLUSH, false);
    decoder.BeginUnpack();
    Bytes out(plain.size());
    std::span<const uint8_t> src(cut);
    std::span<uint8_t> dst(out);
    decoder.Unpack(src, dst, int32_t(packed.size()), int32_t(out.size()));  // packed size claims more than there is
    EXPECT_TRUE(src.empty());
    // Unpack shrinks dst from the front, so the size it lost is the number of bytes written.
    const size_t produced = out.size() - dst.size();
    EXPECT_GT(produced, 0u);
    EXPECT_LT(produced, plain.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(produced), plain.begin()));
    decoder.EndUnpack();
  }
  {
    TLZ77Decoder decoder(Z_PARTIAL_FLUSH, false);
    decoder.BeginUnpack();
    Bytes out(100);
    std::span<const uint8_t> src(packed);
    std::span<uint8_t> dst(out);
    decoder.Unpack(src, dst, int32_t(packed.size()), 100000);
    EXPECT_TRUE(dst.empty());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
    // 4900 of the 5000 bytes are still to come, so a full target is neither an error nor the end.
    EXPECT_EQ(decoder.LastResult(), Z_OK);
    decoder.EndUnpack();
  }
  {
    Bytes damaged = packed;
    damaged[0] = 0x12;  // not a zlib header
    TLZ77Decoder decoder(Z_PARTIAL_FLUSH, false);
    decoder.BeginUnpack();
    Bytes out(100, 0xEE);
    std::span<const uint8_t> src(damaged);
    std::span<uint8_t> dst(out);
    decoder.Unpack(src, dst, int32_t(damaged.size()), 100);
    EXPECT_EQ(decoder.LastResult(), Z_DATA_ERROR);
    // Intact data given to the same decoder must be refused too: the source does not move and out
    // keeps its filler.
    std::span<const uint8_t> again(packed);
    decoder.Unpack(again, dst, int32_t(packed.size()), 100);
    EXPECT_EQ(again.data(), packed.data());
    EXPECT_EQ(out, Bytes(100, 0xEE));
    decoder.EndUnpack();
  }
}

TEST(LZ77Decoder, UnstartedStreamDecodesNothing) {
  const Bytes packed = Deflate(Plain(10));
  // BeginUnpack() is left out on purpose. Both settings are tried because automatic reset must not
  // start a stream by itself, and EndUnpack() has to cope with one that was never begun.
  for (bool reset : {false, true}) {
    TLZ77Decoder decoder(Z_PARTIAL_FLUSH, reset);
    Bytes out(10, 0xEE);
    std::span<const uint8_t> src(packed);
    std::span<uint8_t> dst(out);
    decoder.Unpack(src, dst, int32_t(packed.size()), 10);
    EXPECT_NE(decoder.LastResult(), Z_OK);
    EXPECT_EQ(out, Bytes(10, 0xEE));
    EXPECT_NO_THROW(decoder.EndUnpack());
  }
}

}  // namespace
}  // namespace vorlo
