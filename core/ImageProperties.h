// What a reader learns from a file's header, before it decodes any pixel.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vorlo {

// Colour scheme of stored samples, in the order the name gives (RGB: red
// first, BGR: blue first, alpha last).
enum ColorScheme : uint8_t {
  // Value zero, so a properties object that has not been filled in says unknown here and for the
  // codec.
  schemeUnknown,
  schemeIndexed,
  schemeGray,
  schemeGrayAlpha,
  schemeRGB,
  schemeRGBA,
  schemeBGR,
  schemeBGRA,
  schemeCMY,
  schemeCMYK,
  schemeCIELab,
  schemeYCbCr,
  schemePhotoYCC
};

// Compression of the pixel data.
enum CodecKind : uint8_t {
  codecUnknown,
  codecNone,
  codecRLE,
  codecPackBits,
  codecLZW,
  codecFax3,
  codecFaxRLE,
  codecFax4,
  codecFaxRLEW,
  codecLZ77,
  codecJPEG,
  codecOldJPEG,
  codecThunderscan,
  codecNeXT,
  codecIT8CTPAD,
  codecIT8LW,
  codecIT8MP,
  codecIT8BL,
  codecPixarFilm,
  codecPixarLog,
  codecDCS,
  codecJBIG,
  codecPCDHuffman
};

// Image flags, by bit.
enum TImageFlag : uint8_t { optTiled, optBigEndian, optMinIsWhite, optReversed, optUseGamma };

// A set of image flags.
class TImageFlags {
 public:
  constexpr TImageFlags() = default;
  // Goes through Include one flag at a time, so order and duplicates in the list do not matter:
  // {optTiled, optMinIsWhite} sets bits 0 and 2 and gives 5.
  constexpr TImageFlags(std::initializer_list<TImageFlag> flags) {
    for (TImageFlag f : flags) Include(f);
  }
  constexpr bool Contains(TImageFlag f) const { return (FBits >> f) & 1; }
  // The enumerator is a bit position, not a mask. The cast back to a byte drops what is shifted
  // past bit 7, so a flag with the value 8 or more would be lost silently.
  constexpr void Include(TImageFlag f) { FBits = uint8_t(FBits | (1u << f)); }
  // Clearing a flag that is not set changes nothing.
  constexpr void Exclude(TImageFlag f) { FBits = uint8_t(FBits & ~(1u << f)); }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TImageFlags, TImageFlags) = default;

 private:
  uint8_t FBits = 0;
};

// Numbers start at zero and vectors empty, so a default object means that nothing has been read
// yet.
struct TImageProperties {
  uint32_t FormatVersion = 0;
  TImageFlags ImageFlags;
  uint32_t Width = 0;
  uint32_t Height = 0;
  ColorScheme Scheme = schemeUnknown;
  uint8_t SampleBits = 0;
  uint8_t SampleCount = 0;
  uint8_t PixelBits = 0;
  CodecKind Codec = codecUnknown;
  float Gamma = 0;
  float ResolutionX = 0;
  float ResolutionY = 0;
  bool IsInterlaced = false;
  bool HasAlphaChannel = false;
  uint32_t FirstDirectory = 0;
  uint32_t PlanarMode = 0;
  uint32_t CurrentRowIndex = 0;
  uint32_t TileWidth = 0;
  uint32_t TileLength = 0;
  uint32_t RowBytes = 0;
  std::vector<uint32_t> RowsPerStrip;
  std::vector<uint8_t> YCbCrSubSampling;
  std::vector<uint8_t> JPEGTables;
  uint32_t JpegOutputMode = 0;
  uint32_t JpegTablesUse = 0;
  uint32_t StripIndex = 0;
  uint32_t StripTotal = 0;
  uint32_t Predictor = 0;
  bool IsOverview = false;
  uint8_t RotateFlag = 0;
  uint16_t SubImageCount = 0;
  bool IsBottomUp = false;
  uint8_t ChannelCount = 0;
  uint8_t FilterMethod = 0;

  // Compares member by member, the vectors by content, and takes in new members by itself. A NaN
  // in Gamma or a resolution makes an object unequal even to its own copy.
  friend bool operator==(const TImageProperties&, const TImageProperties&) = default;
};

}  // namespace vorlo
