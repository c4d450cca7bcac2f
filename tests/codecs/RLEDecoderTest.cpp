// The run-length decoders: worked examples, and damaged input that must stay
// inside the buffers. Source and target are exactly sized vectors, so the
// sanitizer build reports any access past them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "codecs/RLEDecoders.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kUntouched = 0xEE;

struct TRleCase {
  const char* Name;
  std::function<std::unique_ptr<TDecoder>()> Make;
  Bytes Input;
  int32_t PackedSize;
  int32_t UnpackedSize;
  Bytes Expected;   // the whole target afterwards; kUntouched where nothing was written
  size_t Advanced;  // how far the source moved
};

template <class T, class... A>
std::function<std::unique_ptr<TDecoder>()> Make(A... args) {
  return [=] { return std::make_unique<T>(args...); };
}

void PrintTo(const TRleCase& c, std::ostream* os) { *os << c.Name; }

class RleDecoder : public testing::TestWithParam<TRleCase> {};

TEST_P(RleDecoder, DecodesWithinBuffers) {
  const TRleCase& c = GetParam();
  auto decoder = c.Make();
  Bytes input = c.Input;
  Bytes target(c.Expected.size(), kUntouched);
  std::span<const uint8_t> src(input);
  std::span<uint8_t> dst(target);
  decoder->BeginUnpack();
  decoder->Unpack(src, dst, c.PackedSize, c.UnpackedSize);
  decoder->EndUnpack();
  EXPECT_EQ(target, c.Expected);
  EXPECT_EQ(src.data(), input.data() + c.Advanced);
  EXPECT_EQ(src.size(), input.size() - c.Advanced);
  EXPECT_EQ(dst.data(), target.data()) << "no run-length decoder moves the target";
  EXPECT_EQ(dst.size(), target.size());
}

const uint8_t E = kUntouched;

// A literal of 128 bytes (count 128) followed by a run of two (count 130).
Bytes Literal128() {
  Bytes b = {0x80};
  for (int i = 0; i < 128; ++i) b.push_back(uint8_t(i * 3));
  b.insert(b.end(), {0x82, 0x44});
  return b;
}
Bytes Literal128Output() {
  Bytes b;
  for (int i = 0; i < 128; ++i) b.push_back(uint8_t(i * 3));
  b.insert(b.end(), {0x44, 0x44});
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, RleDecoder,
    testing::Values(
        TRleCase{"PackBits",
                 Make<TPackbitsRLEDecoder>(),
                 {0xFE, 0xAA, 0x02, 0x01, 0x02, 0x03},
                 6,
                 6,
                 {0xAA, 0xAA, 0xAA, 0x01, 0x02, 0x03},
                 0},
        TRleCase{"PackBitsNoOpHeader", Make<TPackbitsRLEDecoder>(), {0x80, 0x00, 0x41}, 3, 1, {0x41}, 0},
        TRleCase{"PCX", Make<TPCXRLEDecoder>(), {0xC3, 0x07}, 0, 3, {0x07, 0x07, 0x07}, 0},
        TRleCase{"PCXEmptyRun", Make<TPCXRLEDecoder>(), {0xC0, 0x99, 0x05, 0x06}, 0, 2, {0x05, 0x06}, 0},
        TRleCase{"SGI8",
                 Make<TSGIRLEDecoder>(uint8_t(8)),
                 {0x83, 0x01, 0x02, 0x03, 0x02, 0x09, 0x00},
                 0,
                 5,
                 {0x01, 0x02, 0x03, 0x09, 0x09},
                 0},
        // 16-bit samples keep the stored (big-endian) byte order.
        TRleCase{"SGI16",
                 Make<TSGIRLEDecoder>(uint8_t(16)),
                 {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x00, 0x02, 0xAB, 0xCD, 0x00, 0x00},
                 0,
                 4,
                 {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0xAB, 0xCD},
                 0},
        TRleCase{"CUT",
                 Make<TCUTRLEDecoder>(),
                 {0x07, 0x00, 0x82, 0x05, 0x02, 0x0A, 0x0B, 0x00, 0x99},
                 0,
                 4,
                 {0x05, 0x05, 0x0A, 0x0B},
                 8},
        TRleCase{
            "RLA", Make<TRLADecoder>(), {0xFE, 0x01, 0x02, 0x01, 0x07, 0x03, 0x09}, 5, 4, {0x01, 0x02, 0x07, 0x07}, 0},
        TRleCase{
            "PSP", Make<TPSPRLEDecoder>(), {0x83, 0x07, 0x02, 0x0A, 0x0B}, 5, 5, {0x07, 0x07, 0x07, 0x0A, 0x0B}, 0},
        // Counts up to 128 are literals (0 an empty one), 129 a run of one.
        TRleCase{"PSPLiteral128", Make<TPSPRLEDecoder>(), Literal128(), 131, 130, Literal128Output(), 0},
        TRleCase{"PSPEmptyLiteral", Make<TPSPRLEDecoder>(), {0x00, 0x01, 0x05, 0x81, 0x09}, 5, 2, {0x05, 0x09}, 0},
        TRleCase{"Targa24Run",
                 Make<TTargaRLEDecoder>(24u),
                 {0x81, 0x10, 0x20, 0x30, 0x99},
                 0,
                 2,
                 {0x10, 0x20, 0x30, 0x10, 0x20, 0x30},
                 4},
        TRleCase{"Targa16Literal",
                 Make<TTargaRLEDecoder>(16u),
                 {0x01, 0x11, 0x22, 0x33, 0x44, 0x80, 0x55, 0x66},
                 0,
                 3,
                 {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
                 8},
        TRleCase{"TargaOtherDepth", Make<TTargaRLEDecoder>(12u), {0x81, 0x10, 0x20}, 0, 2, {E, E, E, E}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// Input that ends inside a packet: decoding stops at the end of the source.
INSTANTIATE_TEST_SUITE_P(
    Truncated, RleDecoder,
    testing::Values(
        TRleCase{"PackBitsLiteral", Make<TPackbitsRLEDecoder>(), {0x05, 0x01, 0x02}, 3, 6, {0x01, 0x02, E, E, E, E}, 0},
        // The packed size claims more than the source holds.
        TRleCase{"PackBitsRunValueMissing",
                 Make<TPackbitsRLEDecoder>(),
                 {0x00, 0x07, 0xFD},
                 100,
                 6,
                 {0x07, E, E, E, E, E},
                 0},
        TRleCase{"PCXRunValueMissing", Make<TPCXRLEDecoder>(), {0x01, 0xC5}, 0, 4, {0x01, E, E, E}, 0},
        TRleCase{"SGI8Literal", Make<TSGIRLEDecoder>(uint8_t(8)), {0x85, 0x01, 0x02}, 0, 5, {0x01, 0x02, E, E, E}, 0},
        TRleCase{"SGI16HalfValue",
                 Make<TSGIRLEDecoder>(uint8_t(16)),
                 {0x00, 0x82, 0x12, 0x34, 0x56},
                 0,
                 2,
                 {0x12, 0x34, E, E},
                 0},
        TRleCase{"CUTNoEndMarker", Make<TCUTRLEDecoder>(), {0x05, 0x00, 0x04, 0x0A}, 0, 4, {0x0A, E, E, E}, 4},
        TRleCase{"CUTLengthOnly", Make<TCUTRLEDecoder>(), {0x05}, 0, 2, {E, E}, 1},
        TRleCase{"PSPLiteral", Make<TPSPRLEDecoder>(), {0x04, 0x01, 0x02, 0x03}, 3, 4, {0x01, 0x02, E, E}, 0},
        TRleCase{"RLARunValueMissing", Make<TRLADecoder>(), {0xFF, 0x01, 0x05}, 3, 4, {0x01, E, E, E}, 0},
        // A run header without its pixel is left for the next call.
        TRleCase{"TargaRunPixelMissing",
                 Make<TTargaRLEDecoder>(24u),
                 {0x00, 0x01, 0x02, 0x03, 0x81, 0x10, 0x20},
                 0,
                 3,
                 {0x01, 0x02, 0x03, E, E, E, E, E, E},
                 4},
        // A literal cut by the end of the source takes the pixels that are there.
        TRleCase{"TargaLiteral",
                 Make<TTargaRLEDecoder>(16u),
                 {0x03, 0x11, 0x22, 0x33},
                 0,
                 4,
                 {0x11, 0x22, E, E, E, E, E, E},
                 3}),
    [](const auto& info) { return std::string(info.param.Name); });

// Counts that ask for more than the target holds: runs and literals are cut at
// its end.
INSTANTIATE_TEST_SUITE_P(
    Overlong, RleDecoder,
    testing::Values(
        TRleCase{"PackBitsRun", Make<TPackbitsRLEDecoder>(), {0x81, 0x55}, 2, 1000, {0x55, 0x55, 0x55}, 0},
        TRleCase{"PackBitsLiteral", Make<TPackbitsRLEDecoder>(), {0x7F, 1, 2, 3, 4, 5}, 6, 1000, {1, 2, 3}, 0},
        TRleCase{"PCX", Make<TPCXRLEDecoder>(), {0xFF, 0x42}, 0, 1000, {0x42, 0x42}, 0},
        TRleCase{"SGI8", Make<TSGIRLEDecoder>(uint8_t(8)), {0x7F, 0x42, 0x84, 1, 2, 3, 4, 0x00}, 0, 2, {0x42, 0x42}, 0},
        TRleCase{"SGI16Run",
                 Make<TSGIRLEDecoder>(uint8_t(16)),
                 {0x00, 0x7F, 0xAB, 0xCD, 0x00, 0x00},
                 0,
                 1,
                 {0xAB, 0xCD, E},
                 0},
        TRleCase{"CUTSkipsToEndMarker",
                 Make<TCUTRLEDecoder>(),
                 {0x09, 0x00, 0xFF, 0x42, 0x03, 1, 2, 3, 0x00, 0x77},
                 0,
                 2,
                 {0x42, 0x42},
                 9},
        TRleCase{"PSPRun", Make<TPSPRLEDecoder>(), {0xFF, 0x42, 0x7F, 1}, 4, 2, {0x42, 0x42}, 0},
        TRleCase{"RLARun", Make<TRLADecoder>(), {0x7F, 0x42, 0x80, 1}, 4, 2, {0x42, 0x42}, 0},
        TRleCase{"RLALiteral", Make<TRLADecoder>(), {0x80, 1, 2, 3, 4}, 5, 2, {1, 2}, 0},
        // More pixels asked for than the target holds.
        TRleCase{"TargaRun", Make<TTargaRLEDecoder>(32u), {0xFF, 1, 2, 3, 4}, 0, 1000, {1, 2, 3, 4, 1, 2, 3, 4}, 5},
        // Negative counts produce nothing.
        TRleCase{"NegativeCounts", Make<TPackbitsRLEDecoder>(), {0x00, 0x01}, -1, -1, {E}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// A Targa packet that crosses the requested pixel count carries its rest over
// to the next call, as when a packet runs across the end of a row.
TEST(TargaRLEDecoder, PacketRestCarriesOverToTheNextCall) {
  TTargaRLEDecoder decoder(8);
  const Bytes data = {0x84, 0x07, 0x02, 0x01, 0x02, 0x03, 0x00, 0x04};
  std::span<const uint8_t> src(data);
  const Bytes expected[] = {{0x07, 0x07, 0x07}, {0x07, 0x07, 0x01}, {0x02, 0x03, 0x04}};
  const size_t consumed[] = {2, 2, 4};
  for (int row = 0; row < 3; ++row) {
    Bytes target(3, kUntouched);
    std::span<uint8_t> dst(target);
    const uint8_t* before = src.data();
    decoder.Unpack(src, dst, 0, 3);
    EXPECT_EQ(target, expected[row]) << "row " << row;
    EXPECT_EQ(size_t(src.data() - before), consumed[row]) << "row " << row;
  }
  EXPECT_TRUE(src.empty());
}

// A CUT image's lines are decoded one after the other from one buffer.
TEST(CUTRLEDecoder, SourceAdvancesAcrossLines) {
  const Bytes data = {0x04, 0x00, 0x82, 0x01, 0x00, 0x05, 0x00, 0x02, 0x0A, 0x0B, 0x00};
  TCUTRLEDecoder decoder;
  std::span<const uint8_t> src(data);
  Bytes row1(2), row2(2);
  std::span<uint8_t> dst1(row1), dst2(row2);
  decoder.Unpack(src, dst1, 0, 2);
  decoder.Unpack(src, dst2, 0, 2);
  EXPECT_EQ(row1, (Bytes{0x01, 0x01}));
  EXPECT_EQ(row2, (Bytes{0x0A, 0x0B}));
  EXPECT_TRUE(src.empty());
}

// Random bytes through every decoder: nothing is read or written outside the
// buffers (the sanitizer build checks), and every call ends.
TEST(RleDecoders, RandomInputStaysInsideBuffers) {
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  for (int round = 0; round < 300; ++round) {
    Bytes input(size_t(next() % 64));
    for (auto& b : input) b = next();
    const size_t targetSize = next() % 40;
    std::unique_ptr<TDecoder> decoders[] = {std::make_unique<TTargaRLEDecoder>(24u),
                                            std::make_unique<TTargaRLEDecoder>(16u),
                                            std::make_unique<TPackbitsRLEDecoder>(),
                                            std::make_unique<TPCXRLEDecoder>(),
                                            std::make_unique<TSGIRLEDecoder>(uint8_t(8)),
                                            std::make_unique<TSGIRLEDecoder>(uint8_t(16)),
                                            std::make_unique<TCUTRLEDecoder>(),
                                            std::make_unique<TPSPRLEDecoder>(),
                                            std::make_unique<TRLADecoder>()};
    for (auto& decoder : decoders) {
      Bytes target(targetSize);
      std::span<const uint8_t> src(input);
      std::span<uint8_t> dst(target);
      decoder->Unpack(src, dst, int32_t(input.size()) + 50, 1000);
      ASSERT_LE(src.size(), input.size());
    }
  }
}

}  // namespace
}  // namespace vorlo
