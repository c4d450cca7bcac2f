// Thunderscan rows: the worked examples, deltas, and data that run past the row,
// the input or the target.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/ThunderDecoder.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

struct TThunderCase {
  const char* Name;
  uint32_t Width;
  Bytes Packed;
  int32_t UnpackedSize;
  Bytes Expected;  // the whole target; EE where nothing was written
};

void PrintTo(const TThunderCase& c, std::ostream* os) { *os << c.Name; }

class ThunderDecoder : public testing::TestWithParam<TThunderCase> {};

TEST_P(ThunderDecoder, Decodes) {
  const TThunderCase& c = GetParam();
  TThunderDecoder decoder(c.Width);
  Bytes packed = c.Packed;
  Bytes target(c.Expected.size(), 0xEE);
  std::span<const uint8_t> src(packed);
  std::span<uint8_t> dst(target);
  decoder.Unpack(src, dst, int32_t(packed.size()), c.UnpackedSize);
  EXPECT_EQ(target, c.Expected);
  EXPECT_EQ(src.data(), packed.data());
  EXPECT_EQ(dst.data(), target.data());
}

INSTANTIATE_TEST_SUITE_P(All, ThunderDecoder,
                         testing::Values(
                             // Raw 5, then 2-bit deltas 0, 0, +1.
                             TThunderCase{"RawThenTwoBitDeltas", 4, {0xC5, 0x41}, 2, {0x55, 0x56}},
                             // Raw 7, then a run of 3.
                             TThunderCase{"RunCompletesTheRow", 4, {0xC7, 0x03}, 2, {0x77, 0x77}},
                             // Raw 7, then a run of 2: three pixels, the last byte keeps its high nibble.
                             TThunderCase{"OddRun", 4, {0xC7, 0x02}, 2, {0x77, 0x70}},
                             // Raw 5, 3-bit deltas +1, -1, then 2-bit deltas skip, skip, -1.
                             TThunderCase{"ThreeBitDeltas", 4, {0xC5, 0x8F, 0x6B}, 2, {0x56, 0x54}},
                             // Each row starts again from 0 on a fresh byte (odd width: 2 bytes a row).
                             TThunderCase{"Rows", 3, {0xC1, 0x02, 0x45, 0x00}, 4, {0x11, 0x10, 0x01, 0x20}},
                             // Width 0 decodes nothing.
                             TThunderCase{"NoWidth", 0, {0xC1, 0x02}, 2, {0xEE, 0xEE}},
                             // Input that ends inside a row: the rest stays as it was.
                             TThunderCase{"Truncated", 8, {0xC9, 0x01}, 4, {0x99, 0xEE, 0xEE, 0xEE}},
                             // A run past the end of the row is cut there; the next row starts fresh.
                             TThunderCase{"RunPastTheRow", 4, {0xC3, 0x3F, 0xC2}, 4, {0x33, 0x33, 0x20, 0xEE}},
                             // Deltas past the end of the row are dropped.
                             TThunderCase{"DeltasPastTheRow", 3, {0xC1, 0x44, 0xC9}, 4, {0x11, 0x20, 0x90, 0xEE}},
                             // More asked for than the target holds: the second row gets one byte.
                             TThunderCase{"OverlongTarget", 4, {0xC1, 0x03, 0xC2, 0x3F}, 1000, {0x11, 0x11, 0x22}}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vorlo
