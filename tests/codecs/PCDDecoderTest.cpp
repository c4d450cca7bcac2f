// Photo-CD residuals: tables, row marks, plane addressing, clamping, and rows
// or residuals outside the planes.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/PCDDecoder.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes bit fields most significant bit first.
class TBitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (FCount % 8 == 0) FBytes.push_back(0);
      if ((value >> i) & 1) FBytes.back() |= uint8_t(0x80 >> (FCount % 8));
      ++FCount;
    }
  }
  // A table of (code length, code bits, value) entries.
  struct TEntry {
    int Length;
    uint32_t Code;
    int Value;
  };
  void Table(const std::vector<TEntry>& entries) {
    Put(uint32_t(entries.size() - 1), 8);
    for (const TEntry& e : entries) {
      Put(uint32_t(e.Length - 1), 8);
      Put(e.Code << (16 - e.Length), 16);
      Put(uint32_t(e.Value) & 255, 8);
    }
  }
  // A row mark: 23 one bits and a 0, the plane (2 bits), the row (13 bits), a spare bit.
  void Row(uint32_t plane, uint32_t row) {
    Put(0xFFFFFE, 24);
    Put(plane, 2);
    Put(row, 13);
    Put(0, 1);
  }
  // The stream, padded to whole 2048-byte blocks with room for the look-ahead.
  Bytes Blocks() const {
    Bytes b = FBytes;
    b.resize((b.size() + 8 + 2047) / 2048 * 2048, 0);
    return b;
  }

 private:
  Bytes FBytes;
  int FCount = 0;
};

const std::vector<TBitWriter::TEntry> kTable = {{2, 0b00, 3}, {2, 0b01, -5}, {3, 0b100, 0}, {3, 0b101, 1}};

TEST(PCDDecoder, ResidualsRowMarksAndClamping) {
  TBitWriter w;
  w.Table(kTable);
  w.Row(0, 0);
  w.Put(0b00, 2);  // +3 on 254 gives 255
  w.Put(0b01, 2);  // -5 on 2 gives 0
  w.Put(0b101, 3);
  w.Put(0b100, 3);
  w.Row(2, 0);  // a chroma row, but there is only the luma table: skipped
  w.Put(0b0000, 4);
  w.Row(0, 2);  // the last row: six residuals, four fit in the plane
  for (int i = 0; i < 6; ++i) w.Put(0b101, 3);
  w.Row(0, 7);  // outside the plane
  w.Put(0b0000, 4);
  w.Row(0, 1);
  w.Put(0b00, 2);
  w.Put(0b110101, 6);  // no code: skipped up to the next row mark
  w.Row(0, 9);         // the stop row
  w.Row(0, 0);         // never reached
  w.Put(0b00, 2);

  TMemoryStream stream(w.Blocks());
  Bytes luma = {254, 2, 100, 100, 50, 60, 70, 80, 10, 20, 30, 40};
  Bytes first(12, 128), second(12, 128);
  TPCDDecoder decoder(stream);
  decoder.UnpackPlanes({luma, first, second}, 4, 9);
  EXPECT_EQ(luma, (Bytes{255, 0, 101, 100, 53, 60, 70, 80, 11, 21, 31, 41}));
  EXPECT_EQ(first, Bytes(12, 128));
  EXPECT_EQ(second, Bytes(12, 128));
}

TEST(PCDDecoder, ThreeTablesAddressTheChromaPlanesByHalfRows) {
  TBitWriter w;
  w.Table({{1, 0, 1}});
  w.Table({{1, 0, 2}});
  w.Table({{1, 0, 3}});
  w.Row(0, 1);
  w.Put(0b00, 2);
  w.Row(2, 1);  // first chroma, row 0
  w.Put(0b0, 1);
  w.Row(3, 0);  // second chroma, row 0
  w.Put(0b0, 1);
  w.Row(0, 5);

  // The interface form: three planes of two 1600-byte rows, one after the other.
  const size_t length = 1600, plane = 2 * length;
  TMemoryStream stream(w.Blocks());
  Bytes planes(3 * plane, 10);
  std::span<const uint8_t> src;
  std::span<uint8_t> dst(planes);
  TPCDDecoder decoder(stream);
  decoder.Unpack(src, dst, int32_t(length), 5);
  Bytes expected(3 * plane, 10);
  expected[length] = expected[length + 1] = 11;
  expected[plane] = 12;
  expected[2 * plane] = 13;
  EXPECT_EQ(planes, expected);
  EXPECT_EQ(dst.data(), planes.data());
}

TEST(PCDDecoder, CodeLengthAbove16EndsAtOnce) {
  TBitWriter w;
  w.Put(0, 8);   // one entry
  w.Put(16, 8);  // length 17
  w.Put(0, 16);
  w.Put(5, 8);
  w.Row(0, 0);
  w.Put(0, 8);
  TMemoryStream stream(w.Blocks());
  Bytes luma(8, 7), first(8, 7), second(8, 7);
  TPCDDecoder decoder(stream);
  decoder.UnpackPlanes({luma, first, second}, 4, 1);
  EXPECT_EQ(luma, Bytes(8, 7));
}

TEST(PCDDecoder, PlaneOneAborts) {
  TBitWriter w;
  w.Table(kTable);
  w.Row(1, 0);
  TMemoryStream stream(w.Blocks());
  Bytes luma(8), first(8), second(8);
  TPCDDecoder decoder(stream);
  EXPECT_THROW(decoder.UnpackPlanes({luma, first, second}, 4, 3), EAbort);
}

// Data without the stop row end with the stream's read error; what was decoded
// up to there stays inside the planes.
TEST(PCDDecoder, TruncatedDataRaisesTheReadError) {
  TBitWriter w;
  w.Table(kTable);
  w.Row(0, 1);
  for (int i = 0; i < 40; ++i) w.Put(0b101, 3);  // far more residuals than the row has
  TMemoryStream stream(w.Blocks());
  Bytes luma(8, 0), first(4, 0), second(4, 0);
  TPCDDecoder decoder(stream);
  EXPECT_THROW(decoder.UnpackPlanes({luma, first, second}, 4, 3), EReadError);
  EXPECT_EQ(luma, (Bytes{0, 0, 0, 0, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace vorlo
