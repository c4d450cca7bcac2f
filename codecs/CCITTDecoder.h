// Decoders for bilevel fax data: Group 3 rows with end-of-line codes, coded
// one-dimensionally (ITU-T T.4 modified Huffman) or, row by row, also against
// the row above (T.4 modified READ); modified Huffman rows without end-of-line
// codes; and Group 4 (ITU-T T.6), every row coded against the row above.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/Decoder.h"

namespace vorlo {

// One entry of a code tree: the successors for a 0 and a 1 bit (0 = none; entry
// 0 is the root) and, in a leaf, the code's value: a run length, -1 for the
// end-of-line code, -2 for the codes that end a row.
struct TStateArray {
  uint32_t Next[2] = {0, 0};
  int32_t Value = 0;
};

// The code trees, the bit reader and the run writer shared by both fax
// decoders. Both decode `unpackedSize` bytes of rows of `Width` 1-bit pixels
// (white 0, black 1, first pixel in the most significant bit, each row starting
// on a byte: (Width + 7) / 8 bytes per row) from `packedSize` packed bytes. The
// target is cleared first; neither position moves. Decoding never raises:
// - a run longer than the rest of the row completes the row and is cut there;
// - nothing is written past min(unpackedSize, target size) and nothing read past
//   min(packedSize, source size);
// - a row cut short (by an end-of-line code or damaged data) still takes its
//   whole place in the target: the next row starts at the next row's first
//   byte; a row with no pixel at all takes no place;
// - a bit sequence that is no code of the current colour consumes its bits and
//   ends the row, so damaged data always moves forward.
// With `SwapBits` (TIFF FillOrder 2) the packed bytes hold their first pixel in
// the least significant bit; they are reversed in a copy, the caller's buffer is
// left as it is.
class TCCITTDecoder : public TDecoder {
 public:
  uint32_t Options() const { return FOptions; }
  bool SwapBits() const { return FSwapBits; }
  bool WordAligned() const { return FWordAligned; }
  uint32_t Width() const { return FWidth; }

 protected:
  TCCITTDecoder(uint32_t options, bool swapBits, bool wordAligned, uint32_t width);

  // A run result besides lengths and the -1 / -2 values: no code of the tree.
  static constexpr int32_t kNoCode = -3;

  // Clears the target, prepares the packed bytes and resets reader and writer.
  void Start(std::span<const uint8_t> source, std::span<uint8_t> target, int32_t packedSize, int32_t unpackedSize);

  // Bit reader.
  bool BitsLeft() const { return FBitsLeft > 0 || FNextByte < FPacked.size(); }
  bool ReadBit();
  // Drops the unread bits of the current packed byte.
  void DropBits() { FBitsLeft = 0; }
  // Offset of the next packed byte to load.
  size_t PackedOffset() const { return FNextByte; }
  void SkipPackedByte() {
    if (FNextByte < FPacked.size()) ++FNextByte;
  }

  // Decodes one run of the current colour: the sum of its make-up codes and its
  // terminating code, or -1, -2 or kNoCode. When the packed data end inside a
  // code, the sum so far.
  int32_t DecodeRun();

  // Run writer.
  void WriteRun(uint32_t n);
  bool RowComplete() const { return FMissing == 0; }
  // The target still has room for a row.
  bool TargetLeft() const { return FRowStart < FTargetSize; }
  // Ends the row: the next row starts on the next row's first byte (unless this
  // row got no pixel), its first run is white.
  void EndRow();

  // Decodes the rows of two-dimensional coding into the target prepared by
  // Start: with `endOfLines`, Group 3 rows each after an end-of-line code and
  // its tag bit (1: the row is coded one-dimensionally, 0: against the row
  // above); without, Group 4 rows one after the other, the first against a
  // white row, until the target is full, the data end or an end-of-line code
  // (the end of the page) comes where a row should start.
  void DecodeTwoDimensional(bool endOfLines);

  bool FIsWhite = true;

 private:
  uint32_t FOptions;
  bool FSwapBits;
  bool FWordAligned;
  uint32_t FWidth;
  std::vector<TStateArray> FWhiteStates, FBlackStates;

  // The changing elements (the places where the colour changes) of the row
  // above and of the row being decoded, each followed by sentinels.
  std::vector<uint32_t> FReference, FCoding;

  // Bit reader state.
  std::span<const uint8_t> FPacked;
  std::vector<uint8_t> FSwapped;
  size_t FNextByte = 0;
  uint8_t FByte = 0;
  uint8_t FMask = 0;
  int FBitsLeft = 0;

  // Run writer state.
  uint8_t* FTarget = nullptr;
  size_t FTargetSize = 0;
  size_t FRowStart = 0;
  size_t FPos = 0;        // byte being written
  int FBitsFree = 8;      // bits still free in it
  uint32_t FMissing = 0;  // pixels still missing in the row
};

// Group 3 coding with end-of-line codes (TIFF compression 3): one-dimensional,
// or with bit 0 of the options (TIFF T4Options) set, rows coded either way as
// the tag bit after each end-of-line code says. The data must begin with an
// end-of-line code; data without one give no rows.
//
// Two-dimensional rows: pass, horizontal and vertical modes against the row
// above (after damage, the last row decoded as it stands). A row cut short by
// an end-of-line code, a bad code (uncompressed mode included) or the end of
// the data keeps what it decoded and is white from there on; the next row
// starts at the next end-of-line code. A run or a vertical mode beyond the
// row's end completes the row.
class TCCITTFax3Decoder : public TCCITTDecoder {
 public:
  TCCITTFax3Decoder(uint32_t options, bool swapBits, bool wordAligned, uint32_t width)
      : TCCITTDecoder(options, swapBits, wordAligned, width) {}
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
};

// Modified Huffman rows without end-of-line codes, each starting on a fresh
// packed byte, with `WordAligned` on an even offset (TIFF compression 2 and
// 32771).
class TCCITTMHDecoder : public TCCITTDecoder {
 public:
  TCCITTMHDecoder(uint32_t options, bool swapBits, bool wordAligned, uint32_t width)
      : TCCITTDecoder(options, swapBits, wordAligned, width) {}
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
};

// Group 4 (ITU-T T.6, TIFF compression 4): every row coded against the row
// above, the first row of each Unpack against a white row, no end-of-line
// codes between rows. Rows are decoded as the two-dimensional Group 3 rows
// above; as nothing marks where a row after damage starts, a bad code or the
// end of the data ends the row white and leaves the rows after it white.
class TCCITTFax4Decoder : public TCCITTDecoder {
 public:
  TCCITTFax4Decoder(uint32_t options, bool swapBits, bool wordAligned, uint32_t width)
      : TCCITTDecoder(options, swapBits, wordAligned, width) {}
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
};

}  // namespace vorlo
