#include "codecs/CCITTDecoder.h"

#include <algorithm>
#include <array>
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

// ---- Two-dimensional coding ------------------------------------------------------

namespace {

// A code found by looking up the next bits: its value (a run length, -1 for
// the end-of-line code) and its length in bits; length 0 for no code.
struct TCode {
  int16_t Value = 0;
  uint8_t Length = 0;
};

constexpr int kWhiteBits = 12;  // the longest white code (end of line included)
constexpr int kBlackBits = 13;  // the longest black code
constexpr int kModeBits = 7;    // the longest mode code but the end of line

// The codes of two-dimensional rows. Vertical modes carry the offset of a1
// from b1 (-3 to 3).
enum TModeKind : uint8_t { mkNone, mkPass, mkHorizontal, mkVertical, mkZeros };

struct TMode {
  TModeKind Kind = mkNone;
  int8_t Offset = 0;
  uint8_t Length = 0;
};

// Every code of `length` bits whose first bits are `code` maps to `entry`.
template <typename T, size_t N>
void Spread(std::array<T, N>& table, int tableBits, const char* code, T entry) {
  const int length = int(std::strlen(code));
  uint32_t bits = 0;
  for (const char* c = code; *c; ++c) bits = bits << 1 | uint32_t(*c == '1');
  const uint32_t first = bits << (tableBits - length), count = uint32_t(1) << (tableBits - length);
  for (uint32_t i = 0; i < count; ++i) table[first + i] = entry;
}

struct TCodeTables {
  std::array<TCode, size_t(1) << kWhiteBits> White;
  std::array<TCode, size_t(1) << kBlackBits> Black;
  std::array<TMode, size_t(1) << kModeBits> Modes;

  TCodeTables() {
    auto fill = [](auto& table, int bits, const char* const* terminating, const char* const* makeUp) {
      auto code = [](const char* c, int value) { return TCode{int16_t(value), uint8_t(std::strlen(c))}; };
      for (int i = 0; i < 64; ++i) Spread(table, bits, terminating[i], code(terminating[i], i));
      for (int i = 0; i < 27; ++i) Spread(table, bits, makeUp[i], code(makeUp[i], 64 * (i + 1)));
      for (int i = 0; i < 13; ++i) Spread(table, bits, kExtendedMakeUp[i], code(kExtendedMakeUp[i], 1792 + 64 * i));
      Spread(table, bits, kEndOfLine, code(kEndOfLine, -1));
    };
    fill(White, kWhiteBits, kWhiteTerminating, kWhiteMakeUp);
    fill(Black, kBlackBits, kBlackTerminating, kBlackMakeUp);
    Spread(Modes, kModeBits, "1", TMode{mkVertical, 0, 1});
    Spread(Modes, kModeBits, "011", TMode{mkVertical, 1, 3});
    Spread(Modes, kModeBits, "000011", TMode{mkVertical, 2, 6});
    Spread(Modes, kModeBits, "0000011", TMode{mkVertical, 3, 7});
    Spread(Modes, kModeBits, "010", TMode{mkVertical, -1, 3});
    Spread(Modes, kModeBits, "000010", TMode{mkVertical, -2, 6});
    Spread(Modes, kModeBits, "0000010", TMode{mkVertical, -3, 7});
    Spread(Modes, kModeBits, "001", TMode{mkHorizontal, 0, 3});
    Spread(Modes, kModeBits, "0001", TMode{mkPass, 0, 4});
    // Seven zero bits: an end-of-line code, or no code. The extension codes
    // (0000001, uncompressed mode among them) are not decoded.
    Spread(Modes, kModeBits, "0000000", TMode{mkZeros, 0, 0});
  }
};

const TCodeTables& CodeTables() {
  static const TCodeTables tables;
  return tables;
}

// Reads bits from the first bit of the first byte on, 64 at a time. Past the
// data it delivers zero bits and counts them, so that a code read into them
// shows as Exhausted.
class TBitSource {
 public:
  explicit TBitSource(std::span<const uint8_t> bytes) : FNext(bytes.data()), FEnd(bytes.data() + bytes.size()) {}

  // At least 57 bits held, where the data have them.
  void Refill() {
    if (FCount > 56) return;
    if (FEnd - FNext >= 8) {
      // The bits beyond FCount are always the next bits of the data (or
      // zeros), so loading them again changes nothing.
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word = word << 8 | FNext[i];
      FBits |= word >> FCount;
      FNext += (63 - FCount) >> 3;
      FCount |= 56;
      return;
    }
    while (FCount <= 56 && FNext < FEnd) {
      FBits |= uint64_t(*FNext++) << (56 - FCount);
      FCount += 8;
    }
  }
  uint32_t Peek(int bits) const { return uint32_t(FBits >> (64 - bits)); }
  void Drop(int bits) {
    FBits <<= bits;
    FCount -= bits;
  }
  bool ReadBit() {
    Refill();
    const bool bit = FBits >> 63;
    Drop(1);
    return bit;
  }
  // No bit of the data is left.
  bool Empty() const { return FCount <= 0 && FNext == FEnd; }
  // Bits past the end of the data were consumed.
  bool Exhausted() const { return FCount < 0; }

 private:
  const uint8_t* FNext;
  const uint8_t* FEnd;
  uint64_t FBits = 0;
  int FCount = 0;  // bits of the data in FBits, from its top
};

// How a row ended.
enum TRowEnd { reComplete, reEndOfLine, reBadCode, reDataEnd };

constexpr int32_t kEndOfLineRun = -1;
constexpr int32_t kNoRun = -3;

// One run of the colour: its make-up codes and terminating code. The length,
// kEndOfLineRun or kNoRun.
int32_t ReadRun(TBitSource& in, const TCodeTables& tables, bool black) {
  int32_t sum = 0;
  for (;;) {
    in.Refill();
    const TCode code = black ? tables.Black[in.Peek(kBlackBits)] : tables.White[in.Peek(kWhiteBits)];
    if (code.Length == 0) return kNoRun;
    in.Drop(code.Length);
    if (code.Value < 0) return code.Value;
    sum = std::min<int32_t>(sum + code.Value, int32_t(kMaxRun));
    if (code.Value < 64) return sum;
  }
}

// The changing elements of the row being decoded: room for Capacity of them,
// one more to end the row and the sentinels after them.
struct TRow {
  uint32_t* Changes;
  size_t Capacity;
  size_t Count = 0;
  // A code was decoded: the row takes its place.
  bool Started = false;

  bool Push(int64_t at) {
    if (Count >= Capacity) return false;
    Changes[Count++] = uint32_t(at);
    return true;
  }
};

// The row ends at `a0`, white from there on: a black run still open ends
// there (and goes, when it has no pixel).
TRowEnd EndRowAt(TRow& row, int64_t a0, TRowEnd end) {
  if (row.Count & 1) {
    const uint32_t at = uint32_t(std::max<int64_t>(a0, 0));
    if (row.Changes[row.Count - 1] >= at)
      --row.Count;
    else
      row.Changes[row.Count++] = at;
  }
  return end;
}

// A one-dimensional row: runs of alternating colours, white first.
TRowEnd DecodeRow1D(TBitSource& in, const TCodeTables& tables, TRow& row, uint32_t width) {
  int64_t x = 0;
  bool black = false;
  for (;;) {
    const int32_t run = ReadRun(in, tables, black);
    if (in.Exhausted()) return EndRowAt(row, x, reDataEnd);
    if (run == kEndOfLineRun) return EndRowAt(row, x, reEndOfLine);
    if (run < 0) return EndRowAt(row, x, reBadCode);
    row.Started = true;
    x = std::min<int64_t>(x + run, width);
    if (!row.Push(x)) return EndRowAt(row, x, reBadCode);
    black = !black;
    if (x >= width) return reComplete;
  }
}

// A row coded against `reference`: the changing elements of the row above
// followed by at least three sentinels of `width`. a0 starts before the first
// pixel (-1) as white; b1 is the first changing element of the reference right
// of a0 whose colour is the opposite of a0's, which is the one at an even index
// when a0 is white, at an odd index when it is black.
TRowEnd DecodeRow2D(TBitSource& in, const TCodeTables& tables, const uint32_t* reference, TRow& row, uint32_t width) {
  int64_t a0 = -1;
  bool black = false;
  size_t b = 0;  // index of b1 in the reference
  for (;;) {
    while (int64_t(reference[b]) <= a0) b += 2;
    in.Refill();
    const TMode mode = tables.Modes[in.Peek(kModeBits)];
    switch (mode.Kind) {
      case mkVertical: {
        const int64_t a1 = int64_t(reference[b]) + mode.Offset;
        if (a1 < std::max<int64_t>(a0, 0)) return EndRowAt(row, a0, reBadCode);
        in.Drop(mode.Length);
        a0 = std::min<int64_t>(a1, width);
        if (!row.Push(a0)) return EndRowAt(row, a0, reBadCode);
        black = !black;
        // b1 of the other colour lies at most one place back.
        b = b > 0 ? b - 1 : 1;
        break;
      }
      case mkHorizontal: {
        in.Drop(mode.Length);
        const int32_t first = ReadRun(in, tables, black);
        const int32_t second = first < 0 ? kNoRun : ReadRun(in, tables, !black);
        if (first == kEndOfLineRun || second == kEndOfLineRun) return EndRowAt(row, a0, reEndOfLine);
        if (first < 0 || second < 0) return EndRowAt(row, a0, in.Exhausted() ? reDataEnd : reBadCode);
        const int64_t a1 = std::min<int64_t>(std::max<int64_t>(a0, 0) + first, width);
        const int64_t a2 = std::min<int64_t>(a1 + second, width);
        if (!row.Push(a1) || !row.Push(a2)) return EndRowAt(row, a0, reBadCode);
        a0 = a2;
        break;
      }
      case mkPass:
        in.Drop(mode.Length);
        // The colour of a0 runs on to b2, below which it changes back.
        a0 = reference[b + 1];
        b += 2;
        break;
      case mkZeros:
        if (in.Peek(12) == 1) {
          in.Drop(12);
          return EndRowAt(row, a0, in.Exhausted() ? reDataEnd : reEndOfLine);
        }
        return EndRowAt(row, a0, in.Exhausted() ? reDataEnd : reBadCode);
      default:
        return EndRowAt(row, a0, in.Exhausted() ? reDataEnd : reBadCode);
    }
    if (in.Exhausted()) return EndRowAt(row, a0, reDataEnd);
    row.Started = true;
    if (a0 >= width) return reComplete;
  }
}

// Sets the pixels from `from` to before `to` in a cleared row of `bits`
// pixels (first pixel in the most significant bit).
void FillBlack(uint8_t* row, uint64_t bits, uint64_t from, uint64_t to) {
  to = std::min(to, bits);
  if (from >= to) return;
  const uint64_t first = from >> 3, last = to >> 3;
  const unsigned head = 0xFFu >> (from & 7), tail = 0xFFu & ~(0xFFu >> (to & 7));
  if (first == last) {
    row[first] = uint8_t(row[first] | (head & tail));
    return;
  }
  row[first] = uint8_t(row[first] | head);
  if (last - first > 1) std::memset(row + first + 1, 0xFF, size_t(last - first - 1));
  if (tail) row[last] = uint8_t(row[last] | tail);
}

}  // namespace

void TCCITTDecoder::DecodeTwoDimensional(bool endOfLines) {
  if (FWidth == 0) return;
  const TCodeTables& tables = CodeTables();
  const size_t rowBytes = (size_t(FWidth) + 7) / 8;
  // Every changing element but the first of a row takes at least a bit of the
  // data, and a row has at most one per pixel and one at its end.
  const size_t capacity = size_t(std::min<uint64_t>(uint64_t(FWidth) + 1, uint64_t(FPacked.size()) * 8 + 2));
  constexpr size_t kSentinels = 4;
  if (FReference.size() < capacity + 1 + kSentinels) {
    FReference.resize(capacity + 1 + kSentinels);
    FCoding.resize(capacity + 1 + kSentinels);
  }
  // The row above the first: white.
  std::fill_n(FReference.begin(), kSentinels, FWidth);

  TBitSource in(FPacked);
  bool endOfLineRead = false;
  size_t rowStart = 0;
  while (rowStart < FTargetSize && !in.Empty()) {
    TRow row{FCoding.data(), capacity};
    TRowEnd end;
    if (endOfLines) {
      if (!endOfLineRead) {
        // Eleven zero bits, then up to the next 1 bit.
        int zeros = 0;
        while (zeros < 11 && !in.Empty()) zeros = in.ReadBit() ? 0 : zeros + 1;
        while (!in.Empty() && !in.ReadBit()) {
        }
        if (in.Empty()) break;
      }
      const bool oneDimensional = in.ReadBit();
      end = oneDimensional ? DecodeRow1D(in, tables, row, FWidth)
                           : DecodeRow2D(in, tables, FReference.data(), row, FWidth);
      endOfLineRead = end == reEndOfLine;
    } else {
      end = DecodeRow2D(in, tables, FReference.data(), row, FWidth);
    }
    if (row.Started) {
      // Black from each even changing element to the next (the last one, if
      // the row ends black, to the row's end).
      uint8_t* target = FTarget + rowStart;
      const uint64_t bits = uint64_t(std::min(rowBytes, FTargetSize - rowStart)) * 8;
      for (size_t i = 0; i < row.Count; i += 2)
        FillBlack(target, bits, row.Changes[i], i + 1 < row.Count ? row.Changes[i + 1] : FWidth);
      rowStart += rowBytes;
      std::fill_n(FCoding.begin() + ptrdiff_t(row.Count), kSentinels, FWidth);
      std::swap(FReference, FCoding);
    }
    if (end == reDataEnd || (!endOfLines && end != reComplete)) break;
  }
}

void TCCITTFax3Decoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                               int32_t unpackedSize) {
  Start(source, target, packedSize, unpackedSize);
  if (Options() & 1) return DecodeTwoDimensional(true);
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

void TCCITTFax4Decoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                               int32_t unpackedSize) {
  Start(source, target, packedSize, unpackedSize);
  DecodeTwoDimensional(false);
}

}  // namespace vorlo
