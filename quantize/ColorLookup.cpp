/*
 * Builds the fixed palettes and maps colours to palette indices, by search or by plain arithmetic.
 * The black-and-white, grey and cube lookups compute the index without reading a palette, so
 * whoever pairs one with a palette must supply entries in the same order. The fast lookup seeds
 * its cell cache in the constructor and goes on filling it in MatchColor, so its answers depend on
 * the order of the questions, and threads sharing one object would need a lock. The slow lookup
 * scans every entry on each call and keeps nothing between calls.
 */
#include "quantize/ColorLookup.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlo {

namespace {

// A component for unused search slots: its distance to any colour (at least
// 3 x 1745) exceeds every real distance (at most 765) and fits 16 bits.
constexpr int16_t kFarAway = 2000;

TPaletteEntry Entry(int r, int g, int b) { return TPaletteEntry{uint8_t(r), uint8_t(g), uint8_t(b), 0}; }

}  // namespace

const TPalette& GrayPalette4() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const TPalette p = {Entry(0, 0, 0), Entry(128, 128, 128), Entry(192, 192, 192), Entry(255, 255, 255)};
  return p;
}

const TPalette& GrayPalette256() {
  static const TPalette p = [] {
    TPalette t;
    for (int i = 0; i < 256; ++i) t.push_back(Entry(i, i, i));
    return t;
  }();
  return p;
}

const TPalette& NetscapePalette() {
  static const TPalette p = [] {
    TPalette t;
    // Red is the outermost loop, which puts (51 r, 51 g, 51 b) at index 36 r + 6 g + b.
    // TNetscapeColorLookup computes that index without looking here, so the two must change
    // together.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) t.push_back(Entry(51 * r, 51 * g, 51 * b));
    return t;
  }();
  return p;
}

// TFastColorLookup

TFastColorLookup::TFastColorLookup(const TPalette& palette) {
  // The limit is firm: the arrays have 256 slots, and a cache cell keeps the index in its low
  // byte, with the bit above it used as kSharedCell.
  FEntryCount = int32_t(std::min<size_t>(palette.size(), 256));
  for (int i = 0; i < 256; ++i) {
    FEntries[i] = i < FEntryCount ? palette[size_t(i)] : TPaletteEntry{};
    const bool used = i < FEntryCount;
    FReds[i] = used ? FEntries[i].Red : kFarAway;
    FGreens[i] = used ? FEntries[i].Green : kFarAway;
    FBlues[i] = used ? FEntries[i].Blue : kFarAway;
  }
  std::fill(std::begin(FCellCache), std::end(FCellCache), kEmptyCell);
  std::fill(std::begin(FNextInCell), std::end(FNextInCell), int16_t(-1));
  // Seed each entry's own cell; among entries sharing a cell the lowest index
  // stays, and each further colour of the cell joins the cell's chain.
  for (int i = 0; i < FEntryCount; ++i) {
    const TPaletteEntry& e = FEntries[i];
    uint16_t& cell = FCellCache[CellKey(e.Red, e.Green, e.Blue)];
    if (cell == kEmptyCell) {
      cell = uint16_t(i);
      continue;
    }
    // The low byte is the head of the chain, whether or not the cell is already marked shared. The
    // walk ends with `last` on the tail, so appending there keeps index order. With entries
    // (8,0,0), (9,0,0), (8,0,0), all in cell 1, entry 1 is linked behind entry 0 and the cell
    // becomes 0x100; entry 2 equals entry 0 and is skipped.
    int last = cell & 0xFF;
    bool known = false;
    for (int k = last; k >= 0 && !known; k = FNextInCell[k]) {
      known = FEntries[k].Red == e.Red && FEntries[k].Green == e.Green && FEntries[k].Blue == e.Blue;
      last = k;
    }
    if (known) continue;
    FNextInCell[last] = int16_t(i);
    cell |= kSharedCell;
  }
}

int TFastColorLookup::MatchInSharedCell(int first, uint8_t red, uint8_t green, uint8_t blue) const {
  for (int k = first; k >= 0; k = FNextInCell[k])
    if (FEntries[k].Red == red && FEntries[k].Green == green && FEntries[k].Blue == blue) return k;
  return first;
}

int TFastColorLookup::SearchNearest(uint8_t red, uint8_t green, uint8_t blue) const {
  // All 256 slots are measured (unused ones are far away) on 16-bit lanes; the
  // answer is the first entry at the smallest distance, i.e. the lowest index
  // among equals, as a search that takes only strictly smaller distances gives.
#if defined(__SSE2__)
  const __m128i r = _mm_set1_epi16(red), g = _mm_set1_epi16(green), b = _mm_set1_epi16(blue);
  const __m128i zero = _mm_setzero_si128();
  __m128i distance[32];
  __m128i best = _mm_set1_epi16(INT16_MAX);
  for (int k = 0; k < 32; ++k) {
    __m128i dr = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(FReds + 8 * k)), r);
    __m128i dg = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(FGreens + 8 * k)), g);
    __m128i db = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(FBlues + 8 * k)), b);
    // SSE2 has no 16-bit absolute value, so the larger of x and -x is taken. Differences lie
    // between -255 and 2000, and three of them add up to 6000 at most, well inside a signed lane.
    dr = _mm_max_epi16(dr, _mm_sub_epi16(zero, dr));
    dg = _mm_max_epi16(dg, _mm_sub_epi16(zero, dg));
    db = _mm_max_epi16(db, _mm_sub_epi16(zero, db));
    distance[k] = _mm_add_epi16(_mm_add_epi16(dr, dg), db);
    best = _mm_min_epi16(best, distance[k]);
  }
  // Spread the smallest lane over all lanes.
  best = _mm_min_epi16(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = _mm_min_epi16(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
  best = _mm_min_epi16(
      best, _mm_shufflelo_epi16(_mm_shufflehi_epi16(best, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
  for (int k = 0; k < 32; ++k) {
    // The byte mask holds two bits per 16-bit lane, hence the halving. If lane 3 of block 2 is the
    // first match, the lowest set bit is 6 and the result is 8 * 2 + 3 = 19.
    const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(distance[k], best)));
    if (mask) return 8 * k + std::countr_zero(mask) / 2;
  }
  return 0;
#else
  const int32_t r = red, g = green, b = blue;
  // Larger than any distance, so the first entry is always taken; with an empty palette the answer
  // stays 0.
  int best = 0, bestDistance = 0x30000;
  for (int32_t i = 0; i < FEntryCount; ++i) {
    const int d = std::abs(FReds[i] - r) + std::abs(FGreens[i] - g) + std::abs(FBlues[i] - b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
#endif
}

int TFastColorLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                 uint8_t& outBlue) {
  // A reference, so that an answer stored below stays in the cache.
  uint16_t& cell = FCellCache[CellKey(red, green, blue)];
  int index;
  if (cell < kSharedCell) {
    // A cell with one palette colour, or one that answered a question: the
    // colour is that entry's own or not in the palette at all.
    index = cell;
  } else if (cell == kEmptyCell) {
    // This test must come before the shared case, because kEmptyCell also has the kSharedCell bit
    // set.
    index = SearchNearest(red, green, blue);
    // Stored without the shared mark, so the whole cell now gets this index. With a palette of
    // black and (20,0,0), asking for (9,0,0) first stores index 0 (distance 9 against 11), and
    // (15,0,0) then gets 0 too, though entry 1 is nearer.
    cell = uint16_t(index);
  } else {
    index = MatchInSharedCell(cell & 0xFF, red, green, blue);
  }
  const TPaletteEntry& e = FEntries[index];
  outRed = e.Red;
  outGreen = e.Green;
  outBlue = e.Blue;
  return index;
}

// TSlowColorLookup

TSlowColorLookup::TSlowColorLookup(const TPalette& palette)
    : FEntries(palette.begin(), palette.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(palette.size()), 256)) {
  FEntryCount = int32_t(FEntries.size());
}

int TSlowColorLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                 uint8_t& outBlue) {
  uint32_t best = UINT32_MAX;
  for (int32_t i = 0; i < FEntryCount; ++i) {
    const TPaletteEntry& e = FEntries[size_t(i)];
    const int32_t dr = int32_t(e.Red) - red, dg = int32_t(e.Green) - green, db = int32_t(e.Blue) - blue;
    const uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
    // Distance and index are packed into one number, so a plain minimum also settles ties:
    // distance 100 at entries 3 and 7 gives 25603 and 25607, and entry 3 wins. The largest
    // distance, 195075, still fits after the shift.
    best = std::min(best, (d << 8) | uint32_t(i));
  }
  // Without entries `best` is still UINT32_MAX, whose low byte would give index 255.
  const int index = FEntryCount > 0 ? int(best & 0xFF) : 0;
  const TPaletteEntry e = FEntryCount > 0 ? FEntries[size_t(index)] : TPaletteEntry{};
  outRed = e.Red;
  outGreen = e.Green;
  outBlue = e.Blue;
  return index;
}

// TMonochromeLookup

TMonochromeLookup::TMonochromeLookup() { FEntryCount = 2; }

int TMonochromeLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                  uint8_t& outBlue) {
  // The weights add up to 256, so a grey v yields 256 v and the threshold is 127 * 256: grey 127
  // turns black, grey 128 white.
  const int index = 77 * red + 150 * green + 29 * blue > 32512 ? 1 : 0;
  outRed = outGreen = outBlue = index ? 255 : 0;
  return index;
}

// TGrayScaleLookup

TGrayScaleLookup::TGrayScaleLookup() { FEntryCount = 256; }

int TGrayScaleLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                 uint8_t& outBlue) {
  // With weights totalling 256 a grey maps to itself, and white gives 65280 >> 8 = 255, so the
  // index never leaves the table. Pure red gives 19635 >> 8 = 76.
  const int index = (77 * red + 150 * green + 29 * blue) >> 8;
  outRed = outGreen = outBlue = uint8_t(index);
  return index;
}

// TNetscapeColorLookup

TNetscapeColorLookup::TNetscapeColorLookup() { FEntryCount = 216; }

int TNetscapeColorLookup::MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                     uint8_t& outBlue) {
  // Level k starts at 51 k - 3: 47 goes to level 0, 48 to level 1, and 252 to 255 reach level 5,
  // the highest possible.
  const int r = (red + 3) / 51, g = (green + 3) / 51, b = (blue + 3) / 51;
  outRed = uint8_t(51 * r);
  outGreen = uint8_t(51 * g);
  outBlue = uint8_t(51 * b);
  return 36 * r + 6 * g + b;
}

}  // namespace vorlo
