// Building blocks of the colour manager's row routines, and the routines that
// turn CMYK, CIE L*a*b*, YCbCr and Photo YCC samples into RGB or BGR bytes.
// Used by color/ColorManager.cpp; readers use TColorManager, not this file.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "color/ColorManager.h"

namespace vorlo::rows {

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

inline uint16_t Swap16(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }

// 16-bit sample to 8 bits: v * 255 / 65535, truncated.
inline uint8_t Scale16To8(uint32_t v) { return uint8_t(v * 255u / 65535u); }

inline uint8_t ClampByte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Reads samples of 8 bits (Wide false) or 16 bits (Wide true, swapped when
// Swap) as unsigned values.
template <bool Wide, bool Swap>
inline uint32_t ReadSample(const uint8_t* p) {
  if constexpr (Wide) {
    const uint16_t v = Load16(p);
    return Swap ? Swap16(v) : v;
  } else {
    return *p;
  }
}

// Interleaved source pixels of `Stride` samples.
template <bool Wide, bool Swap, int Stride>
struct TInterleaved {
  static constexpr int kBytes = Wide ? 2 : 1;
  const uint8_t* P;
  uint32_t Get(int k) const { return ReadSample<Wide, Swap>(P + k * kBytes); }
  void Next() { P += Stride * kBytes; }
};

// One plane per sample, `N` planes.
template <bool Wide, bool Swap, int N>
struct TPlanar {
  static constexpr int kBytes = Wide ? 2 : 1;
  const uint8_t* P[N];
  explicit TPlanar(std::span<const void* const> sources) {
    for (int k = 0; k < N; ++k) P[k] = static_cast<const uint8_t*>(sources[k]);
  }
  uint32_t Get(int k) const { return ReadSample<Wide, Swap>(P[k]); }
  void Next() {
    for (int k = 0; k < N; ++k) P[k] += kBytes;
  }
};

// Runs `convert(target pixel)` for every target pixel whose mask bit is set.
// Bit 7 belongs to the first pixel; the bit rotates right by one per pixel.
template <size_t Step, class F>
inline void ForEachPixel(uint8_t* target, uint32_t count, uint8_t mask, F&& convert) {
  if (mask == 0xFF) {
    for (uint32_t i = 0; i < count; ++i, target += Step) convert(target);
  } else {
    unsigned bit = 0x80;
    for (uint32_t i = 0; i < count; ++i, target += Step) {
      if (mask & bit) convert(target);
      bit = bit == 1 ? 0x80 : bit >> 1;
    }
  }
}

// Runs `body(cursor)` with an interleaved cursor of `Stride` samples when there
// is one source, else with a planar cursor of `Planes` planes when there are at
// least that many sources; with too few planes nothing is converted.
template <bool Wide, bool Swap, int Stride, int Planes, class F>
inline void WithSources(std::span<const void* const> sources, F&& body) {
  if (sources.size() == 1) {
    body(TInterleaved<Wide, Swap, Stride>{static_cast<const uint8_t*>(sources[0])});
  } else if (sources.size() >= size_t(Planes)) {
    body(TPlanar<Wide, Swap, Planes>(sources));
  }
}

// Turns runtime booleans into template arguments: `f.template operator()<...>()`
// is called with the booleans in the order given.
template <bool... Bs, class F>
inline TRowRoutine Pick(F&& f) {
  return f.template operator()<Bs...>();
}
template <bool... Bs, class F, class... Rest>
inline TRowRoutine Pick(F&& f, bool b, Rest... rest) {
  return b ? Pick<Bs..., true>(f, rest...) : Pick<Bs..., false>(f, rest...);
}

// A routine for bit widths a family does not handle: writes nothing.
void NoConversionRow(const TColorManager&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t);

}  // namespace vorlo::rows

namespace vorlo {

// The row routine for a CMYK, CIE L*a*b*, YCbCr or Photo YCC source into the
// given target scheme, or nullptr when the pair has no routine. Sources of
// other than 8 or 16 bits get a routine that writes nothing.
TRowRoutine SelectColorSpaceRoutine(ColorScheme sourceScheme, ColorScheme targetScheme, uint8_t sourceBits,
                                    uint8_t targetBits, TConversionFlags sourceFlags);

// The four chroma lookup tables of YCbCr for the given luma coefficients
// (red, green, blue), chroma centred at 128.
void BuildChromaTables(const float coefficients[3], int32_t crToRed[256], int32_t cbToBlue[256], int32_t crToGreen[256],
                       int32_t cbToGreen[256]);

// Photo YCC's own tables, indexed by the 8-bit chroma samples C1 (centred at
// 156) and C2 (centred at 137), in 1/65536 units: red = Y + 1.3409 (C2 - 137),
// green = Y - 0.3168 (C1 - 156) - 0.6825 (C2 - 137), blue = Y + 1.6327 (C1 - 156),
// each rounded once and clamped.
void BuildPhotoYccTables(int32_t c2ToRed[256], int32_t c1ToBlue[256], int32_t c2ToGreen[256], int32_t c1ToGreen[256]);

}  // namespace vorlo
