/*
 * Holds a fixed table of system colours and turns toolkit colours, plain or naming a table entry,
 * into opaque pixels.
 */
#include "core/Types.h"

namespace vorlo {

TColor SystemColor(int index) {
  // COLOR_SCROLLBAR .. COLOR_MENUBAR of a classic light scheme.
  static constexpr TColor kColors[31] = {
      0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
      0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
      0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
      0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};
  if (index < 0 || index > 30) return 0;
  return kColors[index];
}

TColor32 ToColor32(TColor c) {
  uint32_t v = static_cast<uint32_t>(c);
  // The mask gives an index of 0 to 255; those above 30 come back as black.
  if (c < 0) v = static_cast<uint32_t>(SystemColor(static_cast<int>(v & 0xFF)));
  // 0x00BBGGRR -> swap bytes -> 0xRRGGBB00 -> >> 8 -> 0x00RRGGBB
  v = __builtin_bswap32(v) >> 8;
  // clRed, 0x0000FF, ends as 0xFFFF0000.
  return 0xFF000000u | v;
}

}  // namespace vorlo
