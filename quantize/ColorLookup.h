// Colour lookups: map a colour to a palette index and give back that entry's
// colour. The reduction and the GIF frames choose one by palette kind.
#pragma once

#include <cstdint>

#include "core/Types.h"

namespace vorlo {

class TColorLookup {
 public:
  virtual ~TColorLookup() = default;
  TColorLookup(const TColorLookup&) = delete;
  TColorLookup& operator=(const TColorLookup&) = delete;

  // Number of palette entries the lookup chooses from.
  int32_t EntryCount() const { return FEntryCount; }
  // Returns the palette index for (red, green, blue) and gives back the
  // entry's own red, green and blue.
  virtual int MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                         uint8_t& outBlue) = 0;

 protected:
  TColorLookup() = default;
  int32_t FEntryCount = 0;
};

// Nearest colour by the sum of the absolute component differences, cached per
// 5-5-5 colour cell. A colour the palette holds maps to itself (the lowest
// index holding it). Other colours take the cell's answer: the cache is seeded
// with the palette itself, lowest index first, and a cell keeps the first
// answer it got, so later colours of the same cell map to that index even when
// another entry is nearer.
class TFastColorLookup final : public TColorLookup {
 public:
  // Copies up to 256 entries of the palette.
  explicit TFastColorLookup(const TPalette& palette);
  int MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                 uint8_t& outBlue) override;

  static constexpr uint16_t kEmptyCell = 0xFFFF;
  static constexpr int CellKey(uint8_t red, uint8_t green, uint8_t blue) {
    return (blue >> 3) * 1024 + (green >> 3) * 32 + (red >> 3);
  }
  // The cached index of a cell, kEmptyCell when the cell has none yet.
  uint16_t CachedCell(int key) const {
    const uint16_t cell = FCellCache[key & 0x7FFF];
    return cell == kEmptyCell ? cell : cell & 0xFF;
  }
  // Whether the cell holds several colours of the palette.
  bool SharedCell(int key) const {
    const uint16_t cell = FCellCache[key & 0x7FFF];
    return cell != kEmptyCell && (cell & kSharedCell) != 0;
  }

 private:
  // Marks a cell's index when the cell holds several palette colours: only
  // such cells compare a colour with their palette colours.
  static constexpr uint16_t kSharedCell = 0x100;

  int SearchNearest(uint8_t red, uint8_t green, uint8_t blue) const;
  // The lowest index holding exactly this colour among the palette colours of
  // a shared cell, else the cell's index `first`.
  int MatchInSharedCell(int first, uint8_t red, uint8_t green, uint8_t blue) const;

  TPaletteEntry FEntries[256];
  // The palette colours of a shared cell as a chain in index order, from the
  // cell's index: the next entry of another colour in the same cell, -1 at the
  // end. A colour held by several entries is in the chain once, by its lowest.
  int16_t FNextInCell[256];
  // The components again, one array each, for the full search; the slots past
  // EntryCount hold a colour far outside the cube so that they never win.
  int16_t FReds[256];
  int16_t FGreens[256];
  int16_t FBlues[256];
  uint16_t FCellCache[32768];
};

// Nearest colour by squared distance over the whole palette (lowest index
// among equals); serves the fixed and custom palettes.
class TSlowColorLookup final : public TColorLookup {
 public:
  explicit TSlowColorLookup(const TPalette& palette);
  int MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                 uint8_t& outBlue) override;

 private:
  TPalette FEntries;
};

// Black (0) and white (1): white when 77 red + 150 green + 29 blue > 32512.
class TMonochromeLookup final : public TColorLookup {
 public:
  TMonochromeLookup();
  int MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                 uint8_t& outBlue) override;
};

// 256 greys, entry i = (i, i, i): index (77 red + 150 green + 29 blue) >> 8.
class TGrayScaleLookup final : public TColorLookup {
 public:
  TGrayScaleLookup();
  int MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                 uint8_t& outBlue) override;
};

// The 216-colour cube, entry 36 r + 6 g + b = (51 r, 51 g, 51 b): each
// component goes to level (value + 3) div 51.
class TNetscapeColorLookup final : public TColorLookup {
 public:
  TNetscapeColorLookup();
  int MatchColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                 uint8_t& outBlue) override;
};

// Fixed palettes of the reduction kinds.
const TPalette& GrayPalette4();     // 0, 128, 192, 255
const TPalette& GrayPalette256();   // entry i = (i, i, i)
const TPalette& NetscapePalette();  // the 216-colour cube

}  // namespace vorlo
