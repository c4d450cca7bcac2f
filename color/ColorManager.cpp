/*
 * Converts rows of pixels from one sample width, sample order and colour scheme to another, and
 * builds the matching colour and gray palettes and the gamma table. The setters store widths,
 * counts and schemes and mark a change; the next ConvertScanline then runs SelectConversion, which
 * picks one row routine and prepares the tables it reads, and later rows call that routine
 * directly until a setting or flag differs. Row routines take their widths and tables from the
 * manager passed to them, while byte swapping, alpha and gamma are mostly compiled in as template
 * arguments. Palettes are built separately, from the same widths and flags.
 */
#include "color/ColorManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "color/ColorSpaces.h"
#include "core/Exceptions.h"

namespace vorlo {

namespace {

using namespace rows;

bool IsAlphaScheme(ColorScheme s) { return s == schemeGrayAlpha || s == schemeRGBA || s == schemeBGRA; }
bool IsRgbOrder(ColorScheme s) { return s == schemeRGB || s == schemeRGBA; }
bool IsBgrOrder(ColorScheme s) { return s == schemeBGR || s == schemeBGRA; }

// Largest value of `bits` bits, 15 for 4 bits. The shift is done in 32 bits, so `bits` must stay
// below 32; the width setters allow at most 16.
inline uint32_t MaxValue(unsigned bits) { return (uint32_t(1) << bits) - 1; }

// ---- Packed indices ----------------------------------------------------------
// Fields of 1 to 8 bits, packed from the most significant bit of each byte;
// a byte holds 8 / bits fields.

// Reads consecutive fields of `Bits` bits from a byte row.
struct TFieldReader {
  // P moves on as soon as the last field of a byte has been taken, so after a full row it may
  // point one past the data. That is harmless because the byte is fetched at the start of Next,
  // not ahead of time.
  const uint8_t* P;
  unsigned Bits;
  // `bits` must be 1 to 8: 0 would divide by zero and 9 would give no field per byte. With 3 bits
  // a byte holds two fields and its two lowest bits go unused.
  unsigned PerByte;
  unsigned Index = 0;
  TFieldReader(const uint8_t* p, unsigned bits) : P(p), Bits(bits), PerByte(8 / bits) {}
  uint32_t Next() {
    // With 2-bit fields the shifts run 6, 4, 2, 0, so the byte 0x1B yields 0, 1, 2, 3.
    const uint32_t v = (*P >> (8 - Bits * (Index + 1))) & MaxValue(Bits);
    if (++Index == PerByte) {
      Index = 0;
      ++P;
    }
    return v;
  }
};

// Writes fields of `Bits` bits by read-modify-write, keeping the other bits of
// each byte; Skip() moves on without touching the field.
struct TFieldWriter {
  uint8_t* P;
  unsigned Bits;
  unsigned PerByte;
  unsigned Index = 0;
  TFieldWriter(uint8_t* p, unsigned bits) : P(p), Bits(bits), PerByte(8 / bits) {}
  // Bits of `v` above the field width are masked off, so an oversized value cannot spill into the
  // neighbouring field. With 4 bits and Index 1 the shift is 0 and the mask 0x0F, which leaves the
  // high nibble as it was.
  void Put(uint32_t v) {
    const unsigned shift = 8 - Bits * (Index + 1);
    const unsigned fieldMask = MaxValue(Bits) << shift;
    *P = uint8_t((*P & ~fieldMask) | ((v << shift) & fieldMask));
    Skip();
  }
  // Also the closing step of Put, so written and skipped fields advance the position in the same
  // way.
  void Skip() {
    if (++Index == PerByte) {
      Index = 0;
      ++P;
    }
  }
};

// Runs `convert()` for pixels whose mask bit is set and `skip()` for the others.
template <class C, class S>
inline void ForEachField(uint32_t count, uint8_t mask, C&& convert, S&& skip) {
  // A full mask needs no bit test per pixel.
  if (mask == 0xFF) {
    for (uint32_t i = 0; i < count; ++i) convert();
    return;
  }
  // The highest mask bit stands for the first pixel and the pattern repeats every eight pixels.
  // With mask 0xAA, pixels 0, 2, 4, 6, 8 and so on are converted.
  unsigned bit = 0x80;
  for (uint32_t i = 0; i < count; ++i) {
    if (mask & bit)
      convert();
    else
      skip();
    bit = bit == 1 ? 0x80 : bit >> 1;
  }
}

// Converts indices or gray values when neither side is 16 bits wide, reading new values from the
// map that SelectConversion had BuildIndexMap fill. Widths outside 1 to 8 or an empty source list
// leave the target untouched.
void PackedIndexRow(const TColorManager& m, std::span<const void* const> sources, uint8_t* target, uint32_t count,
                    uint8_t mask) {
  const unsigned s = m.SourceSampleBits(), t = m.TargetSampleBits();
  if (s < 1 || s > 8 || t < 1 || t > 8 || sources.empty()) return;
  const uint8_t* source = static_cast<const uint8_t*>(sources[0]);
  if (s == t && mask == 0xFF) {
    std::memcpy(target, source, (uint64_t(count) * s + 7) / 8);
    return;
  }
  const uint8_t* map = m.IndexMap();
  // Whole bytes need no field arithmetic. The source pointer moves inside the callback, so it
  // advances for converted pixels alone.
  if (s == 8 && t == 8) {
    ForEachPixel<1>(target, count, mask, [&](uint8_t* d) { *d = map[*source++]; });
    return;
  }
  TFieldReader in(source, s);
  TFieldWriter out(target, t);
  // Skipped pixels advance the writer but not the reader: the source holds just the pixels the
  // mask selects, closely packed. With mask 0xAA the source fields 0, 1, 2, 3 land in target
  // pixels 0, 2, 4, 6.
  ForEachField(
      count, mask, [&] { out.Put(map[in.Next()]); }, [&] { out.Skip(); });
}

// ---- 16-bit indices ------------------------------------------------------------
// 16-bit targets hold native-order values.

template <bool Swap>
void CopyIndex16Row(const TColorManager&, std::span<const void* const> sources, uint8_t* target, uint32_t count,
                    uint8_t mask) {
  if (sources.empty()) return;
  const uint8_t* s = static_cast<const uint8_t*>(sources[0]);
  // A plain copy is right only when the byte order stays and no pixel is masked out; otherwise
  // each value goes through ReadSample and Store16.
  if (!Swap && mask == 0xFF) {
    std::memcpy(target, s, uint64_t(count) * 2);
    return;
  }
  ForEachPixel<2>(target, count, mask, [&](uint8_t* d) {
    Store16(d, uint16_t(ReadSample<true, Swap>(s)));
    s += 2;
  });
}

// 16-bit indices to T bits: v * (2^T - 1) / 65535. One byte per pixel for
// T = 8, packed fields below 8 bits, native 16-bit values above.
template <bool Swap>
void ReduceIndex16Row(const TColorManager& m, std::span<const void* const> sources, uint8_t* target, uint32_t count,
                      uint8_t mask) {
  const unsigned t = m.TargetSampleBits();
  // With t at most 15 the product in `next` peaks at 65535 * 32767 = 2147385345, which fits 32
  // bits.
  if (sources.empty() || t < 1 || t > 15) return;
  const uint8_t* s = static_cast<const uint8_t*>(sources[0]);
  const uint32_t tmax = MaxValue(t);
  // Reads one value and steps the source, so it must run once per converted pixel and not for
  // skipped ones. The division rounds down: for T = 8, 65535 gives 255, 65534 gives 254 and 32768
  // gives 127.
  auto next = [&] {
    const uint32_t v = ReadSample<true, Swap>(s);
    s += 2;
    return v * tmax / 65535u;
  };
  if (t == 8) {
    ForEachPixel<1>(target, count, mask, [&](uint8_t* d) { *d = uint8_t(next()); });
  } else if (t > 8) {
    ForEachPixel<2>(target, count, mask, [&](uint8_t* d) { Store16(d, uint16_t(next())); });
  } else {
    TFieldWriter out(target, t);
    ForEachField(
        count, mask, [&] { out.Put(next()); }, [&] { out.Skip(); });
  }
}

// Indices of S < 16 bits to native 16-bit values: v * 65535 / (2^S - 1).
// Sources up to 8 bits are packed fields, wider ones 16-bit values.
template <bool Swap>
void WidenIndexRow(const TColorManager& m, std::span<const void* const> sources, uint8_t* target, uint32_t count,
                   uint8_t mask) {
  const unsigned s = m.SourceSampleBits();
  if (sources.empty() || s < 1 || s > 15) return;
  const uint8_t* source = static_cast<const uint8_t*>(sources[0]);
  // Both ends of the range are kept: for 4 bits, 15 becomes 65535, 7 becomes 7 * 4369 = 30583 and
  // 0 stays 0.
  const uint32_t smax = MaxValue(s);
  if (s <= 8) {
    TFieldReader in(source, s);
    ForEachPixel<2>(target, count, mask, [&](uint8_t* d) { Store16(d, uint16_t(in.Next() * 65535u / smax)); });
  } else {
    ForEachPixel<2>(target, count, mask, [&](uint8_t* d) {
      // Masking drops stray bits above the declared width; without it the scaled value could pass
      // 65535 and be cut by the 16-bit store.
      const uint32_t v = ReadSample<true, Swap>(source) & smax;
      source += 2;
      Store16(d, uint16_t(v * 65535u / smax));
    });
  }
}

// ---- Gray 8/16 ---------------------------------------------------------------------
// One target sample per pixel; a source alpha sample is skipped; no gamma.

template <bool SrcWide, bool DstWide, bool Swap, bool SrcAlpha>
void GrayRow(const TColorManager&, std::span<const void* const> sources, uint8_t* target, uint32_t count,
             uint8_t mask) {
  if (sources.empty()) return;
  const uint8_t* s = static_cast<const uint8_t*>(sources[0]);
  // The formats are identical here, so an unmasked row is copied whole. A masked one still has to
  // go pixel by pixel, as the target's skipped pixels must survive.
  if constexpr (SrcWide == DstWide && !Swap && !SrcAlpha) {
    if (mask == 0xFF) {
      std::memcpy(target, s, uint64_t(count) * (DstWide ? 2 : 1));
      return;
    }
  }
  TInterleaved<SrcWide, Swap, SrcAlpha ? 2 : 1> in{s};
  ForEachPixel<DstWide ? 2 : 1>(target, count, mask, [&](uint8_t* d) {
    // Multiplying by 257 repeats the byte in both halves, so 0xAB becomes 0xABAB and 255 reaches
    // exactly 65535.
    const uint32_t v = in.Get(0);
    in.Next();
    if constexpr (DstWide)
      Store16(d, uint16_t(SrcWide ? v : v * 257u));
    else
      *d = uint8_t(SrcWide ? Scale16To8(v) : v);
  });
}

// ---- RGB and BGR -------------------------------------------------------------------

// Turns one source sample into a target sample. 8-bit targets: 16-bit sources
// are swapped when asked and scaled to 8 bits, then the gamma table applies
// when asked. 16-bit targets hold native-order values: 8-bit sources are
// expanded (v * 257), 16-bit ones swapped when asked; no gamma.
template <bool SrcWide, bool DstWide, bool Gamma>
struct TSampleValue {
  // Read only when Gamma is set and the target is 8 bits wide, so it may be null otherwise.
  const uint8_t* Table;
  uint32_t operator()(uint32_t v) const {
    if constexpr (DstWide) {
      return SrcWide ? v : v * 257u;
    } else {
      const uint32_t b = SrcWide ? Scale16To8(v) : v;
      if constexpr (Gamma) return Table[b];
      return b;
    }
  }
};

template <bool DstWide>
inline void PutValue(uint8_t* d, int k, uint32_t v) {
  if constexpr (DstWide)
    Store16(d + 2 * k, uint16_t(v));
  else
    d[k] = uint8_t(v);
}

// Red and blue trade places in a row of 8-bit samples. Each pixel is read
// before it is written, so a row may be converted onto itself (the vectorised
// form serves rows that do not overlap).
__attribute__((target_clones("avx2", "default"))) void SwapRedBlue8(uint8_t* d, const uint8_t* s, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x) {
    const uint8_t c0 = s[3 * x], c1 = s[3 * x + 1], c2 = s[3 * x + 2];
    d[3 * x] = c2;
    d[3 * x + 1] = c1;
    d[3 * x + 2] = c0;
  }
}

template <bool SrcWide, bool DstWide, bool Swap, bool Gamma, bool Reverse, bool SrcAlpha, bool DstAlpha>
void RgbRow(const TColorManager& m, std::span<const void* const> sources, uint8_t* target, uint32_t count,
            uint8_t mask) {
  // Three 8-bit samples with red and blue exchanged and nothing else to do. The shortcut needs a
  // single interleaved source and a full mask; planes and masked rows take the general path below.
  if constexpr (!SrcWide && !DstWide && !Gamma && Reverse && !SrcAlpha && !DstAlpha) {
    if (mask == 0xFF && sources.size() == 1) {
      SwapRedBlue8(target, static_cast<const uint8_t*>(sources[0]), count);
      return;
    }
  }
  // The step counts the target's alpha sample even when the source has none. That sample is then
  // stepped over and keeps its old value, so a caller who wants opaque pixels must fill it.
  constexpr size_t kStep = (DstAlpha ? 4 : 3) * (DstWide ? 2 : 1);
  constexpr int kSamples = SrcAlpha ? 4 : 3;
  const TSampleValue<SrcWide, DstWide, Gamma> color{m.GammaTable()};
  // Alpha is scaled in width like a colour but never gamma corrected, which is why no table is
  // needed.
  const TSampleValue<SrcWide, DstWide, false> alpha{nullptr};
  WithSources<SrcWide, Swap, kSamples, kSamples>(sources, [&](auto in) {
    ForEachPixel<kStep>(target, count, mask, [&](uint8_t* d) {
      // All samples are read before any is written, so a row may be
      // converted onto itself.
      const uint32_t c0 = color(in.Get(0)), c1 = color(in.Get(1)), c2 = color(in.Get(2));
      // Stays 0 and unused unless both sides carry alpha; the alpha of a source without a
      // counterpart in the target is dropped.
      uint32_t a = 0;
      if constexpr (SrcAlpha && DstAlpha) a = alpha(in.Get(3));
      in.Next();
      PutValue<DstWide>(d, 0, Reverse ? c2 : c0);
      PutValue<DstWide>(d, 1, c1);
      PutValue<DstWide>(d, 2, Reverse ? c0 : c2);
      if constexpr (SrcAlpha && DstAlpha) PutValue<DstWide>(d, 3, a);
    });
  });
}

// ---- Palettes ----------------------------------------------------------------------

template <bool Wide, bool Swap, bool Gamma>
struct TPaletteValue {
  const uint8_t* Table;
  uint8_t operator()(const uint8_t* p) const {
    const uint32_t b = Wide ? Scale16To8(ReadSample<true, Swap>(p)) : *p;
    return Gamma ? Table[b] : uint8_t(b);
  }
};

// Fills `palette` from interleaved entries of `step` samples (colour order by
// blueFirst) or from three planes.
template <bool Wide, bool Swap, bool Gamma>
void FillPalette(TPalette& palette, std::span<const void* const> sources, bool planar, int step, bool blueFirst,
                 const uint8_t* table) {
  const TPaletteValue<Wide, Swap, Gamma> value{table};
  constexpr int kBytes = Wide ? 2 : 1;
  if (planar) {
    const uint8_t* r = static_cast<const uint8_t*>(sources[0]);
    const uint8_t* g = static_cast<const uint8_t*>(sources[1]);
    const uint8_t* b = static_cast<const uint8_t*>(sources[2]);
    // The size of `palette` decides how many entries are read, so each source must hold at least
    // that many.
    for (size_t i = 0; i < palette.size(); ++i) {
      const size_t o = i * kBytes;
      palette[i] = TPaletteEntry{value(r + o), value(g + o), value(b + o), 0};
    }
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(sources[0]);
  // The step covers a fourth sample when there is one, though only three are read: 16-bit entries
  // of four samples lie 8 bytes apart.
  for (size_t i = 0; i < palette.size(); ++i, p += step * kBytes) {
    const uint8_t first = value(p), green = value(p + kBytes), last = value(p + 2 * kBytes);
    palette[i] = blueFirst ? TPaletteEntry{last, green, first, 0} : TPaletteEntry{first, green, last, 0};
  }
}

}  // namespace

// ---- Properties --------------------------------------------------------------------

TColorManager::TColorManager() { SetGammaCorrection(FMainGamma, FDisplayGamma); }

namespace {
// Accepts 1 to 16 bits. Rejecting 0 also protects the divisions by the largest sample value, which
// would be 0.
void CheckBits(uint8_t bits) {
  if (bits == 0 || bits > 16) throw EColorConversionError(SBadBitsPerSample);
}
void CheckCount(uint8_t count) {
  if (count == 0 || count > 4) throw EColorConversionError(SBadSampleCount);
}
// Raises the change mark only when the value really differs, so setting the same value before
// every row does not cause a new selection. It never clears the mark; SelectConversion does.
template <class T>
void Store(T& field, T value, bool& changed) {
  if (field != value) {
    field = value;
    changed = true;
  }
}
}  // namespace

// The check comes before the store, so a refused value throws and leaves the former setting in
// place. The other width and count setters work the same way.
void TColorManager::SetSourceSampleBits(uint8_t bits) {
  CheckBits(bits);
  Store(FSourceBPS, bits, FChanged);
}

void TColorManager::SetTargetSampleBits(uint8_t bits) {
  CheckBits(bits);
  Store(FTargetBPS, bits, FChanged);
}

void TColorManager::SetSourceSampleCount(uint8_t count) {
  CheckCount(count);
  Store(FSourceSPP, count, FChanged);
}

void TColorManager::SetTargetSampleCount(uint8_t count) {
  CheckCount(count);
  Store(FTargetSPP, count, FChanged);
}

void TColorManager::SetSourceScheme(ColorScheme scheme) { Store(FSourceScheme, scheme, FChanged); }

void TColorManager::SetTargetScheme(ColorScheme scheme) { Store(FTargetScheme, scheme, FChanged); }

// Derived from the target's width and sample count alone, not its scheme. With one sample, 2 to 4
// bits give depth4, 5 to 7 give depthCustom, and 8 to 16 give depth8.
TPixelDepth TColorManager::TargetFormat() const {
  const unsigned bits = FTargetBPS;
  switch (FTargetSPP) {
    case 1:
      if (bits == 1) return depth1;
      if (bits <= 4) return depth4;
      if (bits >= 8) return depth8;
      return depthCustom;
    case 3:
      return bits <= 5 ? depth15 : depth24;
    case 4:
      return bits >= 8 ? depth32 : depthCustom;
    default:
      return depthCustom;
  }
}

// ---- Choosing the conversion ----------------------------------------------------

void TColorManager::BuildIndexMap() {
  if (FSourceBPS > 8 || FTargetBPS > 8) return;
  const uint32_t smax = MaxValue(FSourceBPS), tmax = MaxValue(FTargetBPS);
  // The mask lets all 256 entries be filled whatever the source width, the pattern repeating past
  // smax.
  for (uint32_t v = 0; v < 256; ++v) FIndexMap[v] = uint8_t((v & smax) * tmax / smax);
}

void TColorManager::BuildYCbCrTables() {
  if (FSourceScheme == schemePhotoYCC)
    BuildPhotoYccTables(FCrToRed, FCbToBlue, FCrToGreen, FCbToGreen);
  else
    BuildChromaTables(FYCbCrCoefficients, FCrToRed, FCbToBlue, FCrToGreen, FCbToGreen);
}

// Picks the row routine for the current settings. A pairing without a routine leaves the pointer
// null, which ConvertScanline turns into an error. If the scheme check throws, the change mark
// stays set and the next row tries again.
void TColorManager::SelectConversion() {
  FRowConversion = nullptr;
  const bool sourcePaletted =
      FSourceScheme == schemeIndexed || FSourceScheme == schemeGray || FSourceScheme == schemeGrayAlpha;
  const bool targetPaletted = FTargetScheme == schemeIndexed || FTargetScheme == schemeGray;
  // Indexed and gray data convert only among themselves, so gray to RGB or RGB to gray is refused
  // here. Gray with alpha counts as such a source but not as such a target.
  if (sourcePaletted != targetPaletted) throw EColorConversionError(SIndexedMismatch);

  // The alpha flags follow the schemes, overriding what the caller put there. This must precede
  // the choice, since SelectColorSpaceRoutine is handed SourceFlags.
  if (IsAlphaScheme(FSourceScheme))
    SourceFlags.Include(convAlpha);
  else
    SourceFlags.Exclude(convAlpha);
  if (IsAlphaScheme(FTargetScheme))
    TargetFlags.Include(convAlpha);
  else
    TargetFlags.Exclude(convAlpha);

  const unsigned s = FSourceBPS, t = FTargetBPS;
  const bool swap = SourceFlags.Contains(convByteSwap);
  const bool targetColor = IsRgbOrder(FTargetScheme) || IsBgrOrder(FTargetScheme);
  // Choosing the packed routine and building its map go together, so the map always fits the
  // widths the routine was chosen for.
  auto packed = [&] {
    BuildIndexMap();
    return PackedIndexRow;
  };

  switch (FSourceScheme) {
    case schemeIndexed:
      if (s == 16 && t == 16)
        FRowConversion = swap ? CopyIndex16Row<true> : CopyIndex16Row<false>;
      else if (s == 16)
        FRowConversion = swap ? ReduceIndex16Row<true> : ReduceIndex16Row<false>;
      else if (t == 16)
        FRowConversion = swap ? WidenIndexRow<true> : WidenIndexRow<false>;
      else
        FRowConversion = packed();
      break;
    case schemeGray:
    case schemeGrayAlpha: {
      const bool alpha = FSourceScheme == schemeGrayAlpha;
      // Plain gray below 16 bits on both sides is rescaled like indices. What remains has a 16-bit
      // side or alpha; a narrow partner, such as 16 to 4 bits, matches neither branch and ends as
      // a missing conversion.
      if (!alpha && s != 16 && t != 16) {
        FRowConversion = packed();
      } else if ((!alpha && s >= 8 && t >= 8) || (alpha && (s == 8 || s == 16) && (t == 8 || t == 16))) {
        // Reached by plain gray pairs such as 10 to 16 bits. The routine stored here is not null,
        // so ConvertScanline calls it instead of raising an error.
        if ((s != 8 && s != 16) || (t != 8 && t != 16)) {
          FRowConversion = NoConversionRow;  // widths the gray routine does not handle
        } else {
          // Maps the run-time conditions to template arguments, so the values listed after the
          // lambda must keep the order of its template parameters.
          FRowConversion = Pick(
              [&]<bool SrcWide, bool DstWide, bool Swap, bool SrcAlpha>() -> TRowRoutine {
                // Swapping 8-bit samples has no meaning. The `swap && s == 16` argument never asks
                // for it, and returning null avoids instantiating the routine.
                if constexpr (Swap && !SrcWide)
                  return nullptr;
                else
                  return GrayRow<SrcWide, DstWide, Swap, SrcAlpha>;
              },
              s == 16, t == 16, swap && s == 16, alpha);
        }
      }
      break;
    }
    case schemeRGB:
    case schemeRGBA:
    case schemeBGR:
    case schemeBGRA:
      // A target that is neither RGB nor BGR leaves the pointer null.
      if (!targetColor) break;
      if ((s != 8 && s != 16) || (t != 8 && t != 16)) {
        FRowConversion = NoConversionRow;  // widths the colour routines do not handle
        break;
      }
      FRowConversion = Pick(
          [&]<bool SrcWide, bool DstWide, bool Swap, bool Gamma, bool Reverse, bool SrcAlpha, bool DstAlpha>()
              -> TRowRoutine {
            // Neither combination is requested by the arguments below: swapping is tied to 16-bit
            // sources and gamma to 8-bit targets.
            if constexpr ((Swap && !SrcWide) || (Gamma && DstWide))
              return nullptr;
            else
              return RgbRow<SrcWide, DstWide, Swap, Gamma, Reverse, SrcAlpha, DstAlpha>;
          },
          s == 16, t == 16, swap && s == 16, t == 8 && TargetFlags.Contains(convApplyGamma),
          IsRgbOrder(FSourceScheme) != IsRgbOrder(FTargetScheme), IsAlphaScheme(FSourceScheme),
          IsAlphaScheme(FTargetScheme));
      break;
    case schemeCMYK:
    case schemeCIELab:
    case schemeYCbCr:
    case schemePhotoYCC:
      FRowConversion = SelectColorSpaceRoutine(FSourceScheme, FTargetScheme, FSourceBPS, FTargetBPS, SourceFlags);
      // The chroma tables are built only when a routine was found that will use them.
      if (FRowConversion && (FSourceScheme == schemeYCbCr || FSourceScheme == schemePhotoYCC)) BuildYCbCrTables();
      break;
    default:
      break;
  }

  // Recorded after the alpha flags were adjusted; an earlier copy would differ from the live flags
  // and could force a new selection on every row.
  FChosenSourceFlags = SourceFlags;
  FChosenTargetFlags = TargetFlags;
  FChanged = false;
}

void TColorManager::ConvertScanline(std::span<const void* const> sources, void* target, uint32_t count, uint8_t mask) {
  // The setters raise FChanged, but flags may be altered directly, so they are compared with the
  // copies taken at the last selection.
  if (FChanged || SourceFlags != FChosenSourceFlags || TargetFlags != FChosenTargetFlags) SelectConversion();
  if (!FRowConversion) throw EColorConversionError(SNoConversion);
  FRowConversion(*this, sources, static_cast<uint8_t*>(target), count, mask);
}

// ---- Palettes and gamma -------------------------------------------------------------

TPalette TColorManager::BuildPalette(std::span<const void* const> sources, RawPaletteLayout layout, uint32_t count,
                                     bool blueFirst) const {
  // Relies on the enumeration listing the 16-bit layouts from paletteInterleaved16 onwards, after
  // the 8-bit ones.
  const bool wide = layout >= paletteInterleaved16;
  const bool planar = layout == palettePlanar8 || layout == palettePlanar8Quad || layout == palettePlanar16 ||
                      layout == palettePlanar16Quad;
  const bool quad = layout == paletteInterleaved8Quad || layout == paletteInterleaved16Quad;
  // Planar layouts need three sources, the others one; with fewer the result is an empty palette,
  // not an exception.
  if (sources.size() < (planar ? 3u : 1u)) return {};

  // At most 256 entries are taken, however many the caller announces.
  TPalette palette(std::min<uint32_t>(count, 256));
  const bool gamma = TargetFlags.Contains(convApplyGamma);
  const bool swap = wide && SourceFlags.Contains(convByteSwap);
  const int step = quad ? 4 : 3;
  auto fill = [&]<bool Wide, bool Swap, bool Gamma>() {
    FillPalette<Wide, Swap, Gamma>(palette, sources, planar, step, blueFirst, FGammaTable);
  };
  // The run-time flags choose a compiled variant. Swapping appears only under `wide`, as single
  // bytes have no order.
  if (wide) {
    if (swap)
      gamma ? fill.operator()<true, true, true>() : fill.operator()<true, true, false>();
    else
      gamma ? fill.operator()<true, false, true>() : fill.operator()<true, false, false>();
  } else {
    gamma ? fill.operator()<false, false, true>() : fill.operator()<false, false, false>();
  }

  // Re-spread the entries over the target's index range, the way the packed
  // index routine re-scales the indices: entry i takes old entry
  // i * smax / tmax. Entries beyond the given palette are black.
  if (FTargetBPS <= 8 && FSourceBPS != FTargetBPS) {
    // From 4 to 8 bits, index 5 is re-scaled to 5 * 255 / 15 = 85, and entry 85 takes old entry 85
    // * 15 / 255 = 5, so the pixel keeps its colour. From 8 to 4 bits, entry 1 takes old entry 17.
    const uint32_t smax = MaxValue(FSourceBPS), tmax = MaxValue(FTargetBPS);
    TPalette spread(tmax + 1);
    for (uint32_t i = 0; i <= tmax; ++i) {
      const uint32_t from = i * smax / tmax;
      if (from < palette.size()) spread[i] = palette[from];
    }
    palette = std::move(spread);
  }
  return palette;
}

TPalette TColorManager::BuildGrayPalette(bool minimumIsWhite) const {
  // One entry per possible pixel value, capped at 256. Two bits in one sample give 4 entries with
  // a step of 85, hence levels 0, 85, 170 and 255.
  const unsigned n = 1u << std::min(unsigned(FTargetBPS) * FTargetSPP, 8u);
  const unsigned step = 255 / (n - 1);
  const bool gamma = TargetFlags.Contains(convApplyGamma);
  TPalette palette(n);
  for (unsigned k = 0; k < n; ++k) {
    // With minimumIsWhite the ramp runs backwards, so entry 0 gets the highest level.
    const unsigned level = step * (minimumIsWhite ? n - 1 - k : k);
    const uint8_t v = gamma ? FGammaTable[level] : uint8_t(level);
    palette[k] = TPaletteEntry{v, v, v, 0};
  }
  return palette;
}

// Fills the table for 8-bit results with (i / smax) ^ (1 / (main * display)), scaled to tmax. The
// sample widths are read at the time of the call, so they should be set first.
void TColorManager::SetGammaCorrection(float mainGamma, float displayGamma) {
  // Zero, negative and NaN values fail the comparison and fall back to the defaults, which keeps
  // the division below away from zero gammas.
  FMainGamma = mainGamma > 0 ? mainGamma : 1.0f;
  FDisplayGamma = displayGamma > 0 ? displayGamma : 2.2f;
  // Kept as a 32-bit float; tiny gammas give an infinite exponent rather than
  // an out-of-range conversion.
  const long double wideExponent = 1.0L / ((long double)FMainGamma * FDisplayGamma);
  const float exponent =
      wideExponent > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity() : float(wideExponent);
  uint32_t smax = FSourceBPS >= 8 ? 255 : MaxValue(FTargetBPS);
  const uint32_t tmax = FTargetBPS >= 8 ? 255 : MaxValue(FTargetBPS);
  // The table has 256 entries; wider ranges (a source below 8 bits with a
  // target above 8) stop at its end.
  smax = std::min<uint32_t>(smax, 255);
  for (uint32_t i = 0; i <= smax; ++i) {
    // With gammas 1.0 and 2.2 and 8-bit samples the exponent is about 0.4545, and entry 128
    // becomes 186. An infinite exponent gives 0 everywhere except the last entry, where 1 to any
    // power stays 1.
    const long double v = std::pow((long double)i / smax, (long double)exponent) * tmax;
    FGammaTable[i] = uint8_t(std::clamp<long double>(std::nearbyint(v), 0, 255));
  }
}

void TColorManager::SetYCbCrConfig(std::span<const float> coefficients, uint8_t horizontal, uint8_t vertical) {
  // Fewer than three coefficients replace just the leading ones, an empty span keeps the present
  // set, and extra values are ignored.
  for (size_t i = 0; i < coefficients.size() && i < 3; ++i) FYCbCrCoefficients[i] = coefficients[i];
  auto valid = [](uint8_t v) { return v == 1 || v == 2 || v == 4; };
  if (!valid(horizontal) || !valid(vertical)) throw EColorConversionError(SBadSubsampling);
  // Vertical subsampling may not exceed horizontal: 2 x 1, 2 x 2 and 4 x 2 pass, while 1 x 2 is
  // refused. Both factors are stored only after both checks, so a refused pair leaves the old
  // factors.
  if (vertical > horizontal) throw EColorConversionError(SVerticalSubsampling);
  FHSubsampling = horizontal;
  FVSubsampling = vertical;
}

}  // namespace vorlo
