#include "color/ColorSpaces.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/Exceptions.h"

namespace vorlo {

namespace rows {

void NoConversionRow(const TColorManager&, std::span<const void* const>, uint8_t*, uint32_t, uint8_t) {}

}  // namespace rows

namespace {

using namespace rows;

// Writes one target sample: a byte, or for 16-bit targets the byte widened to
// a native-order 16-bit value (v * 257).
template <bool Out16>
inline void PutSample(uint8_t* d, int k, uint8_t v) {
  if constexpr (Out16)
    Store16(d + 2 * k, uint16_t(v * 257u));
  else
    d[k] = v;
}

// Writes red, green and blue in the target's order.
template <bool BGR, bool Out16>
inline void PutColor(uint8_t* d, uint8_t r, uint8_t g, uint8_t b) {
  PutSample<Out16>(d, 0, BGR ? b : r);
  PutSample<Out16>(d, 1, g);
  PutSample<Out16>(d, 2, BGR ? r : b);
}

template <bool Out16, bool DstAlpha>
inline constexpr size_t kTargetStep = (DstAlpha ? 4 : 3) * (Out16 ? 2 : 1);

inline long double RoundHalfEven(long double v) { return std::nearbyint(v); }

// One in the fixed-point units of the Photo YCC tables.
constexpr int32_t kPhotoYccOne = 1 << 16;

// A chroma table value: rounded, ties to even. Coefficients come from files, so
// a zero green weight (infinite factors) or NaN must not overflow: values are
// kept within +-2^20, far beyond what any pixel needs before its clamp.
inline int32_t TableValue(long double v) {
  if (std::isnan(v)) return 0;
  constexpr long double kLimit = 1 << 20;
  return int32_t(RoundHalfEven(std::clamp(v, -kLimit, kLimit)));
}

// ---- CMYK -----------------------------------------------------------------

template <bool Wide>
inline uint8_t CmykValue(uint32_t x, uint32_t k) {
  if constexpr (Wide) {
    const uint32_t p = x * k / 65535u;
    const uint32_t q = (x - p + k) & 0xFFFFu;
    return ClampByte(255 - int32_t(q * 255u / 65535u));
  } else {
    return ClampByte(255 - int32_t(x - x * k / 255u + k));
  }
}

template <bool Wide, bool Swap, bool Out16, bool BGR, bool DstAlpha>
void CmykRow(const TColorManager&, std::span<const void* const> sources, uint8_t* target, uint32_t count,
             uint8_t mask) {
  auto body = [&](auto cursor) {
    ForEachPixel<kTargetStep<Out16, DstAlpha>>(target, count, mask, [&](uint8_t* d) {
      const uint32_t c = cursor.Get(0), m = cursor.Get(1), y = cursor.Get(2), k = cursor.Get(3);
      cursor.Next();
      PutColor<BGR, Out16>(d, CmykValue<Wide>(c, k), CmykValue<Wide>(m, k), CmykValue<Wide>(y, k));
    });
  };
  // Exactly four sources are four planes; otherwise the first one holds
  // interleaved C, M, Y, K.
  if (sources.size() == 4)
    body(TPlanar<Wide, Swap, 4>(sources));
  else if (!sources.empty())
    body(TInterleaved<Wide, Swap, 4>{static_cast<const uint8_t*>(sources[0])});
}

// ---- CIE L*a*b* -------------------------------------------------------------

struct TLabReading {
  bool ByteRange;
  bool ChromaOffset;

  // L* on its 0..100 scale. 8-bit: the sample, or sample / 2.55 when stored
  // 0..255. 16-bit: the same with 8 more bits, 0..65535 spanning 0..100 when
  // stored in the full range, else sample / 256.
  template <bool Wide>
  double L(uint32_t v) const {
    if constexpr (Wide) return ByteRange ? v / 655.35 : v / 256.0;
    return ByteRange ? v / 2.55 : double(v);
  }
  // a* and b*: the unsigned sample minus 128 (offset form) or the signed
  // sample; 16-bit samples are the same numbers with 8 fraction bits.
  template <bool Wide>
  double Chroma(uint32_t v) const {
    if constexpr (Wide) return ChromaOffset ? v / 256.0 - 128.0 : int16_t(uint16_t(v)) / 256.0;
    return ChromaOffset ? double(int32_t(v) - 128) : double(int8_t(uint8_t(v)));
  }
};

// The sRGB transfer curve, from linear light to a byte, rounded: the byte is
// the number of the 255 linear values at which the curve crosses k + 0.5
// (k = 0 ... 254) that lie at or below the value.
class TSrgbEncoder {
 public:
  TSrgbEncoder() {
    for (size_t k = 0; k < FThresholds.size(); ++k) {
      const double v = (double(k) + 0.5) / 255.0;
      FThresholds[k] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
  }
  uint8_t operator()(double linear) const {
    if (!(linear > 0)) return 0;  // also catches NaN
    return uint8_t(std::upper_bound(FThresholds.begin(), FThresholds.end(), linear) - FThresholds.begin());
  }

 private:
  std::array<double, 255> FThresholds;
};

// CIE L*a*b* to sRGB bytes: L*a*b* to XYZ relative to the D65 white, the sRGB
// primaries' matrix, then the sRGB transfer curve, rounded and clamped.
inline void LabToRgb(double L, double a, double b, uint8_t& red, uint8_t& green, uint8_t& blue) {
  static const TSrgbEncoder encode;
  constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;
  constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
  // The inverse of the companding function f: a cube above epsilon, a line below.
  auto inverse = [](double f) {
    const double cube = f * f * f;
    return cube > kEpsilon ? cube : (116.0 * f - 16.0) / kKappa;
  };
  const double fy = (L + 16.0) / 116.0;
  const double X = kWhiteX * inverse(fy + a / 500.0);
  const double Y = L > kKappa * kEpsilon ? fy * fy * fy : L / kKappa;
  const double Z = kWhiteZ * inverse(fy - b / 200.0);
  red = encode(3.2406 * X - 1.5372 * Y - 0.4986 * Z);
  green = encode(-0.9689 * X + 1.8758 * Y + 0.0415 * Z);
  blue = encode(0.0557 * X - 0.2040 * Y + 1.0570 * Z);
}

template <bool Wide, bool Swap, bool Out16, bool BGR, bool DstAlpha>
void LabRow(const TColorManager& m, std::span<const void* const> sources, uint8_t* target, uint32_t count,
            uint8_t mask) {
  const TLabReading read{m.SourceFlags.Contains(convLabByteRange), m.SourceFlags.Contains(convLabChromaOffset)};
  WithSources<Wide, Swap, 3, 3>(sources, [&](auto cursor) {
    ForEachPixel<kTargetStep<Out16, DstAlpha>>(target, count, mask, [&](uint8_t* d) {
      uint8_t r, g, b;
      LabToRgb(read.L<Wide>(cursor.Get(0)), read.Chroma<Wide>(cursor.Get(1)), read.Chroma<Wide>(cursor.Get(2)), r, g,
               b);
      cursor.Next();
      PutColor<BGR, Out16>(d, r, g, b);
    });
  });
}

// ---- YCbCr and Photo YCC ----------------------------------------------------

template <bool Wide, bool Swap, bool Out16, bool BGR, bool DstAlpha>
void YccRow(const TColorManager& m, std::span<const void* const> sources, uint8_t* target, uint32_t count,
            uint8_t mask) {
  const int32_t* crToRed = m.CrToRedTable();
  const int32_t* cbToBlue = m.CbToBlueTable();
  const int32_t* crToGreen = m.CrToGreenTable();
  const int32_t* cbToGreen = m.CbToGreenTable();
  auto to8 = [](uint32_t v) -> uint32_t { return Wide ? Scale16To8(v) : v; };
  WithSources<Wide, Swap, 3, 3>(sources, [&](auto cursor) {
    ForEachPixel<kTargetStep<Out16, DstAlpha>>(target, count, mask, [&](uint8_t* d) {
      const int32_t y = int32_t(to8(cursor.Get(0)));
      const uint32_t cb = to8(cursor.Get(1)), cr = to8(cursor.Get(2));
      cursor.Next();
      PutColor<BGR, Out16>(d, ClampByte(y + crToRed[cr]), ClampByte(y + cbToGreen[cb] + crToGreen[cr]),
                           ClampByte(y + cbToBlue[cb]));
    });
  });
}

// Photo YCC: the tables hold each chroma term in 1/65536 units, so that
// green's two terms are rounded once, together with the luma.
template <bool Wide, bool Swap, bool Out16, bool BGR, bool DstAlpha>
void PhotoYccRow(const TColorManager& m, std::span<const void* const> sources, uint8_t* target, uint32_t count,
                 uint8_t mask) {
  const int32_t* crToRed = m.CrToRedTable();
  const int32_t* cbToBlue = m.CbToBlueTable();
  const int32_t* crToGreen = m.CrToGreenTable();
  const int32_t* cbToGreen = m.CbToGreenTable();
  auto to8 = [](uint32_t v) -> uint32_t { return Wide ? Scale16To8(v) : v; };
  auto value = [](int32_t y, int32_t terms) { return ClampByte((y * kPhotoYccOne + terms + kPhotoYccOne / 2) >> 16); };
  WithSources<Wide, Swap, 3, 3>(sources, [&](auto cursor) {
    ForEachPixel<kTargetStep<Out16, DstAlpha>>(target, count, mask, [&](uint8_t* d) {
      const int32_t y = int32_t(to8(cursor.Get(0)));
      const uint32_t c1 = to8(cursor.Get(1)), c2 = to8(cursor.Get(2));
      cursor.Next();
      PutColor<BGR, Out16>(d, value(y, crToRed[c2]), value(y, cbToGreen[c1] + crToGreen[c2]), value(y, cbToBlue[c1]));
    });
  });
}

bool IsRgbFamily(ColorScheme s) { return s == schemeRGB || s == schemeRGBA; }
bool IsBgrFamily(ColorScheme s) { return s == schemeBGR || s == schemeBGRA; }

}  // namespace

TRowRoutine SelectColorSpaceRoutine(ColorScheme sourceScheme, ColorScheme targetScheme, uint8_t sourceBits,
                                    uint8_t targetBits, TConversionFlags sourceFlags) {
  if (!IsRgbFamily(targetScheme) && !IsBgrFamily(targetScheme)) return nullptr;
  if (sourceScheme != schemeCMYK && sourceScheme != schemeCIELab && sourceScheme != schemeYCbCr &&
      sourceScheme != schemePhotoYCC)
    return nullptr;
  if ((sourceBits != 8 && sourceBits != 16) || (targetBits != 8 && targetBits != 16)) return NoConversionRow;
  const bool wide = sourceBits == 16;
  const bool swap = wide && sourceFlags.Contains(convByteSwap);
  const bool out16 = targetBits == 16;
  const bool bgr = IsBgrFamily(targetScheme);
  const bool alpha = targetScheme == schemeRGBA || targetScheme == schemeBGRA;
  auto pick = [&]<bool Wide, bool Swap, bool Out16, bool BGR, bool DstAlpha>() -> TRowRoutine {
    if constexpr (Swap && !Wide) {
      return nullptr;  // never asked for: swapping only concerns 16-bit samples
    } else {
      switch (sourceScheme) {
        case schemeCMYK:
          return CmykRow<Wide, Swap, Out16, BGR, DstAlpha>;
        case schemeCIELab:
          return LabRow<Wide, Swap, Out16, BGR, DstAlpha>;
        case schemePhotoYCC:
          return PhotoYccRow<Wide, Swap, Out16, BGR, DstAlpha>;
        default:
          return YccRow<Wide, Swap, Out16, BGR, DstAlpha>;
      }
    }
  };
  return Pick(pick, wide, swap, out16, bgr, alpha);
}

void BuildChromaTables(const float coefficients[3], int32_t crToRed[256], int32_t cbToBlue[256], int32_t crToGreen[256],
                       int32_t cbToGreen[256]) {
  const long double kr = coefficients[0], kg = coefficients[1], kb = coefficients[2];
  const long double f1 = 2 - 2 * kr;
  const long double f2 = kr * f1 / kg;
  const long double f3 = 2 - 2 * kb;
  const long double f4 = kb * f3 / kg;
  for (int i = 0; i < 256; ++i) {
    const long double cb = i - 128, cr = i - 128;
    crToRed[i] = TableValue(f1 * cr);
    cbToBlue[i] = TableValue(f3 * cb);
    crToGreen[i] = -TableValue(f2 * cr);
    cbToGreen[i] = -TableValue(f4 * cb);
  }
}

void BuildPhotoYccTables(int32_t c2ToRed[256], int32_t c1ToBlue[256], int32_t c2ToGreen[256], int32_t c1ToGreen[256]) {
  for (int i = 0; i < 256; ++i) {
    const long double c1 = (i - 156) * (long double)kPhotoYccOne, c2 = (i - 137) * (long double)kPhotoYccOne;
    c2ToRed[i] = int32_t(std::lround(1.3409L * c2));
    c1ToBlue[i] = int32_t(std::lround(1.6327L * c1));
    c2ToGreen[i] = -int32_t(std::lround(0.6825L * c2));
    c1ToGreen[i] = -int32_t(std::lround(0.3168L * c1));
  }
}

}  // namespace vorlo
