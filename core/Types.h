// Small value types shared by every subsystem: rectangles, colours, palettes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorlo {

// A 32-bit pixel 0xAARRGGBB; in memory blue, green, red, alpha.
using TColor32 = uint32_t;

// A toolkit colour 0x00BBGGRR; negative values name a system colour (low byte).
using TColor = int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clMoneyGreen = 0xC0DCC0;
inline constexpr TColor clSkyBlue = 0xF0CAA6;
inline constexpr TColor clCream = 0xF0FBFF;
inline constexpr TColor clMedGray = 0xA4A0A0;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A rectangle; right and bottom are excluded.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline constexpr TRect MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return TRect{left, top, right, bottom};
}

// Intersection; an empty result is (0, 0, 0, 0).
inline TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) return TRect{};
  return r;
}

// One colour of a palette.
struct TPaletteEntry {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t Flags = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

// A palette of up to 256 entries.
using TPalette = std::vector<TPaletteEntry>;

inline constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return (TColor32(a) << 24) | (TColor32(r) << 16) | (TColor32(g) << 8) | TColor32(b);
}
inline constexpr uint8_t RedOf(TColor32 c) { return uint8_t(c >> 16); }
inline constexpr uint8_t GreenOf(TColor32 c) { return uint8_t(c >> 8); }
inline constexpr uint8_t BlueOf(TColor32 c) { return uint8_t(c); }
inline constexpr uint8_t AlphaOf(TColor32 c) { return uint8_t(c >> 24); }

// The toolkit's system colours (COLOR_* numbers 0..30) as 0x00BBGGRR, fixed
// values of a classic light desktop scheme.
TColor SystemColor(int index);

// Converts a toolkit colour (negative: system colour) to an opaque TColor32.
TColor32 ToColor32(TColor c);

// The toolkit colour (0x00BBGGRR) of a palette entry.
inline constexpr TColor ColorOf(const TPaletteEntry& e) {
  return TColor(e.Red) | (TColor(e.Green) << 8) | (TColor(e.Blue) << 16);
}

}  // namespace vorlo
