#include "codecs/CCITTDecoder.h"

#include <algorithm>
#include <cstring>

namespace vorlo {

namespace {

// ITU-T T.4 code words, most significant bit first.
// Terminating codes for run lengths 0 to 63.
const char* const kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};

const char* const kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",         "0010",
    "00011",        "000101",       "000100",       "0000100",      "0000101",      "0000111",      "00000100",
    "00000111",     "000011000",    "0000010111",   "0000011000",   "0000001000",   "00001100111",  "00001101000",
    "00001101100",  "00000110111",  "00000101000",  "00000010111",  "00000011000",  "000011001010", "000011001011",
    "000011001100", "000011001101", "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
    "000011010011", "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111", "000001100100",
    "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111"};

// Make-up codes for 64, 128, ... 1728.
const char* const kWhiteMakeUp[27] = {"11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",
                                      "01100100",  "01100101",  "01101000",  "01100111",  "011001100", "011001101",
                                      "011010010", "011010011", "011010100", "011010101", "011010110", "011010111",
                                      "011011000", "011011001", "011011010", "011011011", "010011000", "010011001",
                                      "010011010", "011000",    "010011011"};

const char* const kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};

// Extended make-up codes for 1792, 1856, ... 2560, shared by both colours.
const char* const kExtendedMakeUp[13] = {"00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
                                         "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
                                         "000000011101", "000000011110", "000000011111"};

// End of line, and the sequences of eight or more zero bits that are no code:
// they end the row.
const char* const kEndOfLine = "000000000001";
const char* const kRowEnders[4] = {"000000001", "0000000001", "00000000001", "000000000000"};

void Insert(std::vector<TStateArray>& states, const char* code, int32_t value) {
  uint32_t index = 0;
  for (const char* c = code; *c; ++c) {
    const int bit = *c == '1';
    if (states[index].Next[bit] == 0) {
      states[index].Next[bit] = uint32_t(states.size());
      states.emplace_back();
    }
    index = states[index].Next[bit];
  }
  states[index].Value = value;
}

std::vector<TStateArray> BuildTree(const char* const* terminating, const char* const* makeUp) {
  std::vector<TStateArray> states(1);
  for (int i = 0; i < 64; ++i) Insert(states, terminating[i], i);
  for (int i = 0; i < 27; ++i) Insert(states, makeUp[i], 64 * (i + 1));
  for (int i = 0; i < 13; ++i) Insert(states, kExtendedMakeUp[i], 1792 + 64 * i);
  Insert(states, kEndOfLine, -1);
  for (const char* code : kRowEnders) Insert(states, code, -2);
  return states;
}

uint8_t ReverseBits(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Longest run one call reports; longer sums only come from damaged data and
// are cut at the row anyway.
constexpr int64_t kMaxRun = int64_t(1) << 30;

}  // namespace

TCCITTDecoder::TCCITTDecoder(uint32_t options, bool swapBits, bool wordAligned, uint32_t width)
    : FOptions(options),
      FSwapBits(swapBits),
      FWordAligned(wordAligned),
      FWidth(width),
      FWhiteStates(BuildTree(kWhiteTerminating, kWhiteMakeUp)),
      FBlackStates(BuildTree(kBlackTerminating, kBlackMakeUp)) {}

void TCCITTDecoder::Start(std::span<const uint8_t> source, std::span<uint8_t> target, int32_t packedSize,
                          int32_t unpackedSize) {
  FTargetSize = BoundedCount(unpackedSize, target.size());
  FTarget = target.data();
  if (FTargetSize > 0) std::memset(FTarget, 0, FTargetSize);
  FRowStart = FPos = 0;
  FBitsFree = 8;
  FMissing = FWidth;

  FPacked = source.first(BoundedCount(packedSize, source.size()));
  if (FSwapBits) {
    FSwapped.resize(FPacked.size());
    std::transform(FPacked.begin(), FPacked.end(), FSwapped.begin(), ReverseBits);
    FPacked = FSwapped;
  }
  FNextByte = 0;
  FBitsLeft = 0;
  FMask = 0;
  FIsWhite = true;
}

bool TCCITTDecoder::ReadBit() {
  if (FBitsLeft == 0) {
    if (FNextByte >= FPacked.size()) return false;
    FByte = FPacked[FNextByte++];
    FBitsLeft = 8;
    FMask = 128;
  }
  const bool bit = (FByte & FMask) != 0;
  FMask >>= 1;
  --FBitsLeft;
  return bit;
}

int32_t TCCITTDecoder::DecodeRun() {
  const std::vector<TStateArray>& states = FIsWhite ? FWhiteStates : FBlackStates;
  int64_t sum = 0;
  for (;;) {
    // One code: walk from the root until a leaf.
    uint32_t index = 0;
    do {
      if (!BitsLeft()) return int32_t(sum);
      index = states[index].Next[ReadBit()];
      if (index == 0) return kNoCode;
    } while (states[index].Next[0] != 0 || states[index].Next[1] != 0);
    const int32_t value = states[index].Value;
    if (value < 0) return value;
    sum = std::min(sum + value, kMaxRun);
    if (value < 64) return int32_t(sum);
  }
}

void TCCITTDecoder::WriteRun(uint32_t n) {
  n = std::min(n, FMissing);
  FMissing -= n;
  const bool black = !FIsWhite;
  while (n > 0) {
    if (FBitsFree == 8 && n >= 8) {
      const size_t bytes = n / 8;
      if (black && FPos < FTargetSize) std::memset(FTarget + FPos, 0xFF, std::min(bytes, FTargetSize - FPos));
      FPos += bytes;
      n -= uint32_t(bytes * 8);
      continue;
    }
    const int take = int(std::min<uint32_t>(n, uint32_t(FBitsFree)));
    if (black && FPos < FTargetSize) {
      // Bits FBitsFree - 1 down to FBitsFree - take (bit 7 is the first pixel).
      const unsigned bits = (0xFFu >> (8 - FBitsFree)) & ~(0xFFu >> (8 - FBitsFree + take));
      FTarget[FPos] = uint8_t(FTarget[FPos] | bits);
    }
    FBitsFree -= take;
    n -= uint32_t(take);
    if (FBitsFree == 0) {
      ++FPos;
      FBitsFree = 8;
    }
  }
}

void TCCITTDecoder::EndRow() {
  if (FMissing < FWidth) {
    FRowStart += (size_t(FWidth) + 7) / 8;
    FPos = FRowStart;
    FBitsFree = 8;
  }
  FMissing = FWidth;
  FIsWhite = false;  // the alternation starts the next row with white
}

void TCCITTFax3Decoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                               int32_t unpackedSize) {
  Start(source, target, packedSize, unpackedSize);
  int endOfLines = 0;
  while (BitsLeft() && TargetLeft()) {
    if (endOfLines == 0) {
      // Synchronise on an end-of-line code: eleven zero bits, then the next 1.
      int zeros = 0;
      while (zeros < 11 && BitsLeft()) zeros = ReadBit() ? 0 : zeros + 1;
      while (BitsLeft() && !ReadBit()) {
      }
    }
    endOfLines = 0;
    FIsWhite = true;
    while (BitsLeft()) {
      const int32_t run = DecodeRun();
      if (run >= 0) {
        WriteRun(uint32_t(run));
        if (RowComplete()) break;
        FIsWhite = !FIsWhite;
      } else {
        if (run == -1) ++endOfLines;
        break;  // end of line, a row ender, or no code at all
      }
    }
    EndRow();
  }
}

void TCCITTMHDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                             int32_t unpackedSize) {
  Start(source, target, packedSize, unpackedSize);
  while (BitsLeft() && TargetLeft()) {
    const int32_t run = DecodeRun();
    if (run > 0) WriteRun(uint32_t(run));
    if ((run > 0 && RowComplete()) || run == kNoCode) {
      EndRow();
      // Each row starts on a fresh packed byte (an even one when word aligned).
      DropBits();
      if (WordAligned() && (PackedOffset() & 1)) SkipPackedByte();
    }
    FIsWhite = !FIsWhite;
  }
}

}  // namespace vorlo
