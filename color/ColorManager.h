// Converts rows of samples, as a reader decoded them, into the pixel layout of
// a decoded bitmap; builds palettes and gray ramps and applies gamma.
//
// A reader describes its samples (scheme, bits and count, byte order) and the
// layout it wants, reads TargetFormat() to give the bitmap its depth, builds a
// palette when the depth needs one, and then passes every row through
// ConvertScanline(). The row routine and its value functions (gamma or not,
// byte swap or not) are chosen once, when the description changes, never per
// sample; rows are converted in place into the caller's memory.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "core/Bitmap.h"
#include "core/ImageProperties.h"
#include "core/Types.h"

namespace vorlo {

// Conversion flags, by bit.
enum TConversionFlag : uint8_t {
  convAlpha,            // the scheme carries alpha (recomputed from the schemes)
  convApplyGamma,       // target: pass 8-bit colour samples through the gamma table
  convByteSwap,         // source: 16-bit samples are stored most significant byte first
  convLabByteRange,     // source: L* is stored 0..255 instead of 0..100
  convLabChromaOffset,  // source: a* and b* are stored with an offset of 128
};

// A set of conversion flags.
class TConversionFlags {
 public:
  constexpr TConversionFlags() = default;
  constexpr TConversionFlags(std::initializer_list<TConversionFlag> flags) {
    for (TConversionFlag f : flags) Include(f);
  }
  constexpr bool Contains(TConversionFlag f) const { return (FBits >> f) & 1; }
  constexpr void Include(TConversionFlag f) { FBits = uint8_t(FBits | (1u << f)); }
  constexpr void Exclude(TConversionFlag f) { FBits = uint8_t(FBits & ~(1u << f)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint8_t Bits() const { return FBits; }
  friend constexpr bool operator==(TConversionFlags, TConversionFlags) = default;

 private:
  uint8_t FBits = 0;
};

// How raw palette data is laid out.
enum RawPaletteLayout : uint8_t {
  paletteInterleaved8,       // three bytes per entry
  paletteInterleaved8Quad,   // four bytes per entry, the fourth ignored
  palettePlanar8,            // three byte arrays: red, green, blue
  palettePlanar8Quad,        // the same
  paletteInterleaved16,      // three 16-bit values per entry
  paletteInterleaved16Quad,  // four 16-bit values per entry, the fourth ignored
  palettePlanar16,           // three arrays of 16-bit values: red, green, blue
  palettePlanar16Quad,       // the same
};

// Error texts of the colour manager.
inline constexpr const char* SBadBitsPerSample = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
inline constexpr const char* SBadSampleCount = "Sample count per pixel does not correspond to the given color scheme.";
inline constexpr const char* SIndexedMismatch =
    "Conversion between indexed and non-indexed pixel formats is not supported.";
inline constexpr const char* SNoConversion = "Color conversion failed. Could not find a proper method.";
inline constexpr const char* SBadSubsampling = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
inline constexpr const char* SVerticalSubsampling =
    "Vertical subsampling value must be <= horizontal subsampling value.";

class TColorManager;

// Element types of a single sample buffer. Pointers are excluded so that an
// array of plane pointers reaches the overloads that take a list of sources.
template <class T>
concept SampleData = !std::is_pointer_v<T>;

// A row routine: converts `count` target pixels from `sources` (one pointer:
// interleaved samples; several: one plane per sample) into `target`, pixels
// selected by the rotating `mask`.
using TRowRoutine = void (*)(const TColorManager& manager, std::span<const void* const> sources, uint8_t* target,
                             uint32_t count, uint8_t mask);

class TColorManager {
 public:
  TColorManager();

  // Sample description. Each setter marks the conversion for a new choice when
  // the value differs; a rejected value raises EColorConversionError and is
  // not stored.
  uint8_t SourceSampleBits() const { return FSourceBPS; }
  void SetSourceSampleBits(uint8_t bits);
  uint8_t TargetSampleBits() const { return FTargetBPS; }
  void SetTargetSampleBits(uint8_t bits);
  uint8_t SourceSampleCount() const { return FSourceSPP; }
  void SetSourceSampleCount(uint8_t count);
  uint8_t TargetSampleCount() const { return FTargetSPP; }
  void SetTargetSampleCount(uint8_t count);
  ColorScheme SourceScheme() const { return FSourceScheme; }
  void SetSourceScheme(ColorScheme scheme);
  ColorScheme TargetScheme() const { return FTargetScheme; }
  void SetTargetScheme(ColorScheme scheme);

  // Written directly by the readers. convAlpha is recomputed from the schemes
  // whenever a conversion is chosen.
  TConversionFlags SourceFlags;
  TConversionFlags TargetFlags;

  // The bitmap depth that holds the target layout (depthCustom when none does).
  TPixelDepth TargetFormat() const;

  // Converts one row of `count` target pixels. One source pointer means
  // interleaved samples; several mean one plane per sample, in the scheme's
  // order. Bit 7 of `mask` belongs to the first pixel and the bit rotates right
  // by one per pixel; a pixel whose bit is clear keeps its target value and
  // consumes no source pixel. The caller's buffers must hold the row.
  // Raises EColorConversionError when no conversion fits the description.
  void ConvertScanline(std::span<const void* const> sources, void* target, uint32_t count, uint8_t mask = 0xFF);
  // One source of interleaved samples.
  template <SampleData T>
  void ConvertScanline(const T* source, void* target, uint32_t count, uint8_t mask = 0xFF) {
    const void* const sources[1] = {source};
    ConvertScanline(std::span<const void* const>(sources), target, count, mask);
  }

  // A palette of min(count, 256) entries from raw palette data, re-spread to
  // the target's index range when source and target sample bits differ.
  // Planar layouts need three pointers (red, green, blue); with fewer the
  // palette is empty. `blueFirst` orders the interleaved layouts.
  TPalette BuildPalette(std::span<const void* const> sources, RawPaletteLayout layout, uint32_t count,
                        bool blueFirst) const;
  template <SampleData T>
  TPalette BuildPalette(const T* source, RawPaletteLayout layout, uint32_t count, bool blueFirst) const {
    const void* const sources[1] = {source};
    return BuildPalette(std::span<const void* const>(sources), layout, count, blueFirst);
  }
  // A gray ramp covering the target's index range.
  TPalette BuildGrayPalette(bool minimumIsWhite) const;

  // Builds the gamma table for the current sample bits. Values not above 0
  // select the defaults (main 1.0, display 2.2).
  void SetGammaCorrection(float mainGamma, float displayGamma);
  float MainGamma() const { return FMainGamma; }
  float DisplayGamma() const { return FDisplayGamma; }
  const uint8_t* GammaTable() const { return FGammaTable; }

  // Stores up to three luma coefficients (red, green, blue), then validates
  // and stores the chroma subsampling (1, 2 or 4; vertical <= horizontal).
  void SetYCbCrConfig(std::span<const float> coefficients, uint8_t horizontal, uint8_t vertical);
  void SetYCbCrConfig(std::initializer_list<float> coefficients, uint8_t horizontal, uint8_t vertical) {
    SetYCbCrConfig(std::span<const float>(coefficients.begin(), coefficients.size()), horizontal, vertical);
  }
  const float* YCbCrCoefficients() const { return FYCbCrCoefficients; }
  uint8_t HorizontalSubsampling() const { return FHSubsampling; }
  uint8_t VerticalSubsampling() const { return FVSubsampling; }

  // True when the conversion must be chosen again before the next row.
  bool Changed() const { return FChanged; }

  // Lookup tables of the YCbCr and Photo YCC conversions (built when such a
  // conversion is chosen; Photo YCC's in 1/65536 units, indexed by C2 for red
  // and by C1 for blue) and the index re-scaling table of the packed index
  // routines (built when those are chosen).
  const int32_t* CrToRedTable() const { return FCrToRed; }
  const int32_t* CbToBlueTable() const { return FCbToBlue; }
  const int32_t* CrToGreenTable() const { return FCrToGreen; }
  const int32_t* CbToGreenTable() const { return FCbToGreen; }
  const uint8_t* IndexMap() const { return FIndexMap; }

 private:
  void SelectConversion();
  void BuildYCbCrTables();
  void BuildIndexMap();

  bool FChanged = true;
  uint8_t FSourceBPS = 8;
  uint8_t FTargetBPS = 8;
  uint8_t FSourceSPP = 3;
  uint8_t FTargetSPP = 3;
  float FMainGamma = 1.0f;
  float FDisplayGamma = 2.2f;
  uint8_t FGammaTable[256] = {};
  float FYCbCrCoefficients[3] = {0.299f, 0.587f, 0.114f};
  uint8_t FHSubsampling = 1;
  uint8_t FVSubsampling = 1;
  int32_t FCrToRed[256] = {};
  int32_t FCbToBlue[256] = {};
  int32_t FCrToGreen[256] = {};
  int32_t FCbToGreen[256] = {};
  uint8_t FIndexMap[256] = {};
  ColorScheme FSourceScheme = schemeRGB;
  ColorScheme FTargetScheme = schemeBGR;
  TRowRoutine FRowConversion = nullptr;
  // The flags the routine was chosen for: a reader that writes the flags after
  // the first row gets a new choice, as if the flags were read per row.
  TConversionFlags FChosenSourceFlags;
  TConversionFlags FChosenTargetFlags;
};

}  // namespace vorlo
