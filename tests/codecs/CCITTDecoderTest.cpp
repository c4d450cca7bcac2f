// Fax decoders: the worked examples, FillOrder 2, word alignment, damaged data,
// and Group 3 data written by an independent encoder (ImageMagick's raw fax
// writer) when it is installed; two-dimensional rows (Group 3 with tag bits and
// Group 4) coded by hand, mode by mode. Pages written by libtiff are compared
// in the TIFF reader's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "codecs/CCITTDecoder.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs a string of '0' and '1' (blanks ignored) into bytes, first bit in the
// most significant bit, the last byte padded with zeros.
Bytes Bits(const std::string& bits) {
  Bytes out;
  int n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

template <class D>
Bytes Decode(Bytes packed, size_t targetSize, uint32_t width, bool swapBits = false, bool wordAligned = false,
             uint32_t options = 0) {
  D decoder(options, swapBits, wordAligned, width);
  Bytes target(targetSize, 0xEE);
  std::span<const uint8_t> src(packed);
  std::span<uint8_t> dst(target);
  decoder.BeginUnpack();
  decoder.Unpack(src, dst, int32_t(packed.size()), int32_t(targetSize));
  decoder.EndUnpack();
  EXPECT_EQ(src.data(), packed.data());
  EXPECT_EQ(dst.data(), target.data());
  return target;
}

const char* const kEOL = "000000000001";

TEST(CCITTMHDecoder, WorkedExamples) {
  // White 2, black 3, white 3.
  EXPECT_EQ(Decode<TCCITTMHDecoder>(Bits("0111 10 1000"), 1, 8), Bytes{0x38});
  // White 0, black 16.
  EXPECT_EQ(Decode<TCCITTMHDecoder>(Bits("00110101 0000010111"), 2, 16), (Bytes{0xFF, 0xFF}));
  // Make-up plus terminating codes: white 64 + 2, black 64 + 0, white 3 (width
  // 133): pixels 66 to 129 are black.
  Bytes expected(17, 0xFF);
  expected[0] = expected[1] = expected[2] = expected[3] = expected[4] = expected[5] = expected[6] = expected[7] = 0;
  expected[8] = 0x3F;
  expected[16] = 0xC0;
  EXPECT_EQ(Decode<TCCITTMHDecoder>(Bits("11011 0111 0000001111 0000110111 1000"), 17, 133), expected);
}

TEST(CCITTMHDecoder, RowsStartOnFreshBytesAndWordAlignment) {
  // Row 1: white 8 (one byte); row 2: white 2, black 3, white 3.
  EXPECT_EQ(Decode<TCCITTMHDecoder>(Bits("10011000 0111 1010 00000000"), 2, 8), (Bytes{0x00, 0x38}));
  // Word aligned: the byte after the first row (odd offset 1) is skipped.
  EXPECT_EQ(Decode<TCCITTMHDecoder>(Bits("10011000 11111111 0111 1010 00000000"), 2, 8, false, true),
            (Bytes{0x00, 0x38}));
}

TEST(CCITTMHDecoder, FillOrder2ReversesBitsInACopy) {
  Bytes packed = Bits("00110101 0000010111");
  Bytes reversed;
  for (uint8_t b : packed) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    reversed.push_back(r);
  }
  const Bytes caller = reversed;
  EXPECT_EQ(Decode<TCCITTMHDecoder>(reversed, 2, 16, true), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(reversed, caller) << "the caller's packed bytes are not changed";
}

TEST(CCITTMHDecoder, RunLongerThanTheRowIsCutAtTheRow) {
  // Width 8: white 2, then black 16: the row completes, the next row stays white.
  EXPECT_EQ(Decode<TCCITTMHDecoder>(Bits("0111 0000010111"), 2, 8), (Bytes{0x3F, 0x00}));
  // Width 12 in 2-byte rows: the bits past the width stay clear.
  EXPECT_EQ(Decode<TCCITTMHDecoder>(Bits("0111 0000010111"), 2, 12), (Bytes{0x3F, 0xF0}));
}

TEST(CCITTFax3Decoder, RowsBetweenEndOfLineCodes) {
  // EOL, row (white 2, black 3, white 3), EOL, row (white 8), EOL, row (white 0, black 8).
  const Bytes packed = Bits(std::string(kEOL) + "0111 10 1000" + kEOL + "10011" + kEOL + "00110101 000101" + kEOL);
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(packed, 3, 8), (Bytes{0x38, 0x00, 0xFF}));
}

TEST(CCITTFax3Decoder, DataWithoutEndOfLineGivesNoRows) {
  // The same codes that give 38 as modified Huffman data.
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(Bits("0111 10 1000"), 2, 8), (Bytes{0x00, 0x00}));
}

TEST(CCITTFax3Decoder, ShortRowKeepsItsPlace) {
  // Row 1 ends after white 2, black 3 with an end of line; row 2 is white 0,
  // black 8. Row 2 still lands in the second row.
  const Bytes packed = Bits(std::string(kEOL) + "0111 10" + kEOL + "00110101 000101" + kEOL);
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(packed, 2, 8), (Bytes{0x38, 0xFF}));
}

TEST(CCITTFax3Decoder, FillOrder2) {
  Bytes packed = Bits(std::string(kEOL) + "0111 10 1000" + kEOL);
  for (uint8_t& b : packed) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    b = r;
  }
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(packed, 1, 8, true), Bytes{0x38});
}

// Cut data decode the rows that are complete and leave the rest white; data
// with more rows than the target holds stop at its end.
TEST(CCITTDecoders, TruncatedAndOverlongData) {
  std::string rows;
  for (int i = 0; i < 4; ++i) rows += std::string(kEOL) + "00110101 0000010111";  // 16 black pixels
  const Bytes packed = Bits(rows + kEOL);
  const Bytes cut(packed.begin(), packed.begin() + 8);  // 64 bits: the first two rows and a bit of the third
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(cut, 8, 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(packed, 3, 16), (Bytes{0xFF, 0xFF, 0xFF}));

  Bytes mh;
  for (int i = 0; i < 4; ++i) {
    const Bytes row = Bits("00110101 0000010111");
    mh.insert(mh.end(), row.begin(), row.end());
  }
  const Bytes mhCut(mh.begin(), mh.begin() + 4);  // one row and a byte of the next
  EXPECT_EQ(Decode<TCCITTMHDecoder>(mhCut, 6, 16), (Bytes{0xFF, 0xFF, 0, 0, 0, 0}));
  EXPECT_EQ(Decode<TCCITTMHDecoder>(mh, 3, 16), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST(CCITTDecoders, RandomDataStaysInsideBuffersAndEnds) {
  uint32_t seed = 777;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  for (int round = 0; round < 200; ++round) {
    Bytes packed(size_t(next() % 48));
    for (auto& b : packed) b = next() & next();  // many zero bits, as in fax data
    const uint32_t width = next() % 40;
    const size_t targetSize = next() % 16;
    Decode<TCCITTFax3Decoder>(packed, targetSize, width, round & 1);
    Decode<TCCITTMHDecoder>(packed, targetSize, width, round & 1, round & 2);
    Decode<TCCITTFax3Decoder>(packed, targetSize, width, round & 1, false, 1);
    Decode<TCCITTFax4Decoder>(packed, targetSize, width, round & 1);
  }
}

// Group 3 data from ImageMagick's raw fax writer (with runs that need the
// make-up and extended make-up codes of both colours) decode to the bitmap it
// was made from.
TEST(CCITTFax3Decoder, MatchesAnIndependentEncoder) {
  if (!std::filesystem::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  // Runs of each row, white first; the row is filled up with the next colour.
  const std::vector<std::vector<uint32_t>> rows = {
      {2560, 40},
      {0, 2560, 40},
      {2496, 104},
      {0, 2559, 1},
      {1792, 808},
      {0, 1856, 744},
      {1920, 680},
      {0, 1984, 616},
      {2048, 2, 2112},
      {0, 2176, 2, 2240},
      {2304, 3, 2368},
      {0, 2432, 168},
      {1728, 872},
      {0, 1727, 1},
      {1, 1, 2, 5, 63, 64, 65, 127, 1000, 1, 64, 0, 128, 192, 256, 320, 384, 448},
      {0, 512, 576, 640, 704, 768},
      {832, 896, 960},
      {0, 1024, 1088},
      {1152, 1216},
      {0, 1280, 1344},
      {1408, 1472},
      {0, 1536, 1600},
      {1664, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}};
  const uint32_t width = 2600, height = uint32_t(rows.size());
  const size_t stride = (width + 7) / 8;
  Bytes bitmap(stride * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t x = 0;
    bool black = false;
    auto paint = [&](uint32_t n) {
      for (uint32_t i = 0; i < n && x < width; ++i, ++x)
        if (black) bitmap[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
      black = !black;
    };
    for (uint32_t n : rows[y]) paint(n);
    paint(width - x);
  }
  test::TempDir dir;
  Bytes pbm;
  const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  pbm.insert(pbm.end(), header.begin(), header.end());
  pbm.insert(pbm.end(), bitmap.begin(), bitmap.end());
  test::WriteFile(dir.File("in.pbm"), pbm);
  ASSERT_EQ(test::RunCommand("/usr/bin/convert " + dir.File("in.pbm") + " fax:" + dir.File("out.g3")), 0);
  const Bytes packed = test::ReadFile(dir.File("out.g3"));
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(packed, bitmap.size(), width), bitmap);
}

// ---- Two-dimensional rows -----------------------------------------------------------

// Six rows of width 8 coded against the row above, each mode at least once:
//   00111000  horizontal (white 2, black 3), then V0 at the end
//   00111000  V0 three times
//   00011100  VR1, VR1, V0
//   01110000  VL2, VL2 (b1 of the black a0 lies one place back), V0
//   00000000  pass (a0 jumps to b2 = 4), V0
//   00000111  VL3 against the end, V0: the row ends black
const std::vector<std::string> kRows2D = {"001 0111 10 1",   "1 1 1",  "011 011 1",
                                          "000010 000010 1", "0001 1", "0000010 1"};
const Bytes kPixels2D = {0x38, 0x38, 0x1C, 0x70, 0x00, 0x07};

Bytes Reversed(Bytes bytes) {
  for (uint8_t& b : bytes) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    b = r;
  }
  return bytes;
}

TEST(CCITTFax4Decoder, EveryModeCodedByHand) {
  std::string bits;
  for (const std::string& row : kRows2D) bits += row;
  const Bytes packed = Bits(bits + kEOL + kEOL);  // end of the page
  EXPECT_EQ(Decode<TCCITTFax4Decoder>(packed, 6, 8), kPixels2D);
  // FillOrder 2, and the rows after the end of the page stay white.
  Bytes more = kPixels2D;
  more.resize(8, 0);
  EXPECT_EQ(Decode<TCCITTFax4Decoder>(Reversed(packed), 8, 8, true), more);
  // Rows of 12 pixels in 2-byte rows: white 2, black 3, then V0 at the end
  // (b1 is the row's end); then the row above again (V0 three times).
  EXPECT_EQ(Decode<TCCITTFax4Decoder>(Bits("001 0111 10 1  1 1 1"), 4, 12), (Bytes{0x38, 0x00, 0x38, 0x00}));
}

TEST(CCITTFax3Decoder, TwoDimensionalRowsAfterTagBits) {
  // The first row one-dimensional (tag 1), the others against the row above
  // (tag 0), each after an end-of-line code; fill bits before one of them.
  std::string bits = std::string(kEOL) + "1" + "0111 10 1000";
  for (size_t i = 1; i < kRows2D.size(); ++i) bits += (i == 3 ? "0000000" : "") + std::string(kEOL) + "0" + kRows2D[i];
  bits += std::string(kEOL) + "1" + kEOL + "1";  // the end of the page: rows without pixels take no place
  const Bytes packed = Bits(bits);
  Bytes expected = kPixels2D;
  expected.push_back(0);
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(packed, 7, 8, false, false, 1), expected);
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(Reversed(packed), 6, 8, true, false, 1), kPixels2D);
  // The same data without the option: tag bits are taken for codes.
  EXPECT_NE(Decode<TCCITTFax3Decoder>(packed, 6, 8), kPixels2D);
}

// A bad code (an extension code, as uncompressed mode starts with) keeps what
// the row decoded and ends it white. Group 3 goes on at the next end-of-line
// code, against the row as it was decoded; Group 4 cannot find the next row
// and leaves the rest white.
TEST(CCITTTwoDimensional, BadCodesEndTheRowWhite) {
  const std::string bad = "0000001111";
  const std::string g4 = kRows2D[0] + kRows2D[1] + "011 011" + bad + kRows2D[3];
  EXPECT_EQ(Decode<TCCITTFax4Decoder>(Bits(g4), 6, 8), (Bytes{0x38, 0x38, 0x1C, 0, 0, 0}));
  // Row 3 loses its end (a0 stops at 3 in black: white from 3 on); row 4 is
  // coded against the decoded row 3 (no changing element): VL3 of its end
  // gives 5, V0 the end: 00000111.
  const std::string g3 = std::string(kEOL) + "1" + "0111 10 1000" + kEOL + "0" + kRows2D[1] + kEOL + "0" + "011" + bad +
                         "1111" + kEOL + "0" + "0000010 1";
  EXPECT_EQ(Decode<TCCITTFax3Decoder>(Bits(g3), 5, 8, false, false, 1), (Bytes{0x38, 0x38, 0x00, 0x07, 0}));
  // A vertical mode left of a0 is a bad code too: row 2 (against 00110000)
  // takes V0 (black from 2), then VL3 of b1 = 4 would end the run at 1.
  EXPECT_EQ(Decode<TCCITTFax4Decoder>(Bits("001 0111 11 1  1 0000010"), 2, 8), (Bytes{0x30, 0x00}));
  // Data that end inside a row keep the row's decoded part.
  EXPECT_EQ(Decode<TCCITTFax4Decoder>(Bits("001 0111 10"), 2, 8), (Bytes{0x38, 0x00}));
}

// Runs and vertical modes beyond the row's end complete the row; nothing is
// written past the target or the row.
TEST(CCITTTwoDimensional, OverlongRowsStopAtTheirEnd) {
  // Horizontal: white 2, black 16 in a row of 8 completes the row.
  EXPECT_EQ(Decode<TCCITTFax4Decoder>(Bits("001 0111 0000010111"), 2, 8), (Bytes{0x3F, 0x00}));
  // Rows of 4 pixels in one byte each: black 3 from 2 is cut at the row's end;
  // VR3 of the row's end completes a white row, then V0 another.
  EXPECT_EQ(Decode<TCCITTFax4Decoder>(Bits("001 0111 10"), 1, 4), (Bytes{0x30}));
  EXPECT_EQ(Decode<TCCITTFax4Decoder>(Bits("0000011 1 001 0111 10"), 3, 4), (Bytes{0x00, 0x00, 0x30}));
}

}  // namespace
}  // namespace vorlo
