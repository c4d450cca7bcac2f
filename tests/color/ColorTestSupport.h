// Helpers shared by the colour manager tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "color/ColorManager.h"

namespace vorlo::test {

using Bytes = std::vector<uint8_t>;

// A manager described in one go: source and target scheme, bits and counts.
inline TColorManager Manager(ColorScheme source, ColorScheme target, uint8_t sourceBits, uint8_t targetBits,
                             uint8_t sourceCount = 3, uint8_t targetCount = 3) {
  TColorManager m;
  m.SetSourceScheme(source);
  m.SetTargetScheme(target);
  m.SetSourceSampleBits(sourceBits);
  m.SetTargetSampleBits(targetBits);
  m.SetSourceSampleCount(sourceCount);
  m.SetTargetSampleCount(targetCount);
  return m;
}

// Converts `count` pixels of interleaved `source` into `target` (which keeps
// its bytes where nothing is written) and returns the target.
inline Bytes Convert(TColorManager& m, const Bytes& source, Bytes target, uint32_t count, uint8_t mask = 0xFF) {
  m.ConvertScanline(source.data(), target.data(), count, mask);
  return target;
}

// The native-order 16-bit value at index i.
inline uint16_t Word(const Bytes& b, size_t i) {
  uint16_t v;
  std::memcpy(&v, b.data() + 2 * i, 2);
  return v;
}

}  // namespace vorlo::test
