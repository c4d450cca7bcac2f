// Builds Windows bitmap file images for the tests, field by field.
#pragma once

#include <cstdint>
#include <vector>

#include "TestSupport.h"
#include "core/Types.h"

namespace vorlo::test {

struct BmpLayout {
  uint32_t HeaderSize = 40;  // 12, 40, 52, 56, 108 or 124
  int32_t Width = 0;
  int32_t Height = 0;  // negative: top-down
  uint16_t Bits = 8;
  uint32_t Compression = 0;
  uint32_t ColorsUsed = 0;
  std::vector<TPaletteEntry> Palette;
  uint32_t Masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (bit fields)
  bool MasksAfterHeader = false;     // 40-byte header with BI_BITFIELDS
  uint32_t Gap = 0;                  // bytes between the tables and the pixels
  std::vector<uint8_t> Pixels;       // exactly as stored in the file
};

inline std::vector<uint8_t> BuildBmp(const BmpLayout& s) {
  std::vector<uint8_t> body;
  Put32(body, s.HeaderSize);
  if (s.HeaderSize == 12) {
    Put16(body, uint32_t(s.Width));
    Put16(body, uint32_t(s.Height));
    Put16(body, 1);
    Put16(body, s.Bits);
  } else {
    Put32(body, uint32_t(s.Width));
    Put32(body, uint32_t(s.Height));
    Put16(body, 1);
    Put16(body, s.Bits);
    Put32(body, s.Compression);
    Put32(body, uint32_t(s.Pixels.size()));
    Put32(body, 2835);
    Put32(body, 2835);
    Put32(body, s.ColorsUsed);
    Put32(body, 0);
    if (s.HeaderSize >= 52)
      for (int i = 0; i < 3; ++i) Put32(body, s.Masks[i]);
    if (s.HeaderSize >= 56) Put32(body, s.Masks[3]);
    while (body.size() < s.HeaderSize) body.push_back(0);
    if (s.MasksAfterHeader)
      for (int i = 0; i < 3; ++i) Put32(body, s.Masks[i]);
  }
  for (const TPaletteEntry& e : s.Palette) {
    body.push_back(e.Blue);
    body.push_back(e.Green);
    body.push_back(e.Red);
    if (s.HeaderSize != 12) body.push_back(0);
  }
  body.insert(body.end(), s.Gap, 0xEE);
  const uint32_t offset = 14 + uint32_t(body.size());
  std::vector<uint8_t> file = {'B', 'M'};
  Put32(file, offset + uint32_t(s.Pixels.size()));
  Put32(file, 0);
  Put32(file, offset);
  file.insert(file.end(), body.begin(), body.end());
  file.insert(file.end(), s.Pixels.begin(), s.Pixels.end());
  return file;
}

}  // namespace vorlo::test
