#include "formats/PNGGraphic.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TPNGGraphic, TVevororEzGraphic)

namespace {

constexpr const char* kFormatName = "PNG";

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// A chunk type as a number, first letter most significant.
constexpr uint32_t Tag(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kIHDR = Tag("IHDR");
constexpr uint32_t kPLTE = Tag("PLTE");
constexpr uint32_t kIDAT = Tag("IDAT");
constexpr uint32_t kIEND = Tag("IEND");
constexpr uint32_t kgAMA = Tag("GAMA");
constexpr uint32_t kbKGD = Tag("BKGD");
constexpr uint32_t ktRNS = Tag("TRNS");
// Clears bit 5 of every letter: compares chunk types regardless of case.
constexpr uint32_t kCaseMask = 0xDFDFDFDFu;

inline uint32_t Scale16To8(uint32_t v) { return v * 255u / 65535u; }

// The colour of three 16-bit samples (red, green, blue) as bKGD and tRNS store
// them: 16-bit samples scaled to 8 bits, 8-bit samples taken from the low byte.
TColor RGBSamplesColor(TByteCursor& c, uint32_t bits) {
  const uint32_t r = c.U16BE(), g = c.U16BE(), b = c.U16BE();
  if (bits == 16) return TColor(Scale16To8(r)) | TColor(Scale16To8(g) << 8) | TColor(Scale16To8(b) << 16);
  return TColor(r & 255) | (TColor(g & 255) << 8) | (TColor(b & 255) << 16);
}

// A grey level as the index it has in the bitmap's grey ramp: 2-bit levels are
// spread to 4 bits, 16-bit levels scaled to 8.
uint32_t GreyIndex(uint32_t level, uint32_t bits) {
  if (bits == 16) return Scale16To8(level);
  level &= (1u << bits) - 1;
  return bits == 2 ? level * 15 / 3 : level;
}

// ---- Row filters -------------------------------------------------------------------
// `row` holds the n filtered bytes after the filter-type byte and is unfiltered
// in place; `prior` is the previous row, unfiltered (zeros for the first row);
// B is the distance to the corresponding byte of the pixel on the left.
//
// The filters that depend on the left pixel walk the row pixel by pixel and
// keep the left (and upper-left) pixel in registers: reading back the byte just
// stored would put a store-to-load round trip into every step of the chain.
// Before the first pixel, left and upper-left are 0, which is what the filters
// define for pixels without a left neighbour (Paeth then predicts the byte above).

// The Paeth predictor of left a, above b, upper left c: of a, b and c the one
// nearest to p = a + b - c, ties going to a, then b.
inline unsigned PaethPredictor(unsigned a, unsigned b, unsigned c) {
  const int toA = std::abs(int(b) - int(c));               // |p - a|
  const int toB = std::abs(int(a) - int(c));               // |p - b|
  const int toC = std::abs(int(a) + int(b) - 2 * int(c));  // |p - c|
  // Selections by masks, not branches: on photographs a branch would be a guess.
  const unsigned pickB = 0u - unsigned(toB < toA);
  const int nearest = toB < toA ? toB : toA;
  const unsigned ab = a ^ ((a ^ b) & pickB);
  const unsigned pickC = 0u - unsigned(toC < nearest);
  return ab ^ ((ab ^ c) & pickC);
}

template <size_t B>
void UnfilterRow(uint8_t filter, uint8_t* __restrict row, const uint8_t* __restrict prior, size_t n) {
  // Whole pixels; rows of 8 bits and more hold only whole pixels, rows below
  // 8 bits have B = 1.
  const size_t whole = n / B * B;
  unsigned a[B] = {}, c[B] = {};
  switch (filter) {
    case 1:  // Sub
      for (size_t i = 0; i < whole; i += B)
        for (size_t k = 0; k < B; ++k) row[i + k] = uint8_t(a[k] = uint8_t(row[i + k] + a[k]));
      break;
    case 2:  // Up
      for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prior[i]);
      break;
    case 3:  // Average
      for (size_t i = 0; i < whole; i += B)
        for (size_t k = 0; k < B; ++k) row[i + k] = uint8_t(a[k] = uint8_t(row[i + k] + ((a[k] + prior[i + k]) >> 1)));
      break;
    case 4:  // Paeth
      for (size_t i = 0; i < whole; i += B) {
        for (size_t k = 0; k < B; ++k) {
          const unsigned b = prior[i + k];
          row[i + k] = uint8_t(a[k] = uint8_t(row[i + k] + PaethPredictor(a[k], b, c[k])));
          c[k] = b;
        }
      }
      break;
    default:  // 0 (None) and unknown types leave the bytes as they are
      break;
  }
}

using TUnfilterProc = void (*)(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t n);

// The filter routine for a pixel stride (1, 2, 3, 4, 6 or 8 bytes).
TUnfilterProc UnfilterFor(uint32_t stride) {
  switch (stride) {
    case 1:
      return UnfilterRow<1>;
    case 2:
      return UnfilterRow<2>;
    case 3:
      return UnfilterRow<3>;
    case 4:
      return UnfilterRow<4>;
    case 6:
      return UnfilterRow<6>;
    default:
      return UnfilterRow<8>;
  }
}

// Adam7: first row, row step, first column, column step, and the colour
// manager's mask (bit 7 for column 0 of every group of eight).
struct TPass {
  uint32_t FirstRow, RowStep, FirstColumn, ColumnStep;
  uint8_t Mask;
};
constexpr TPass kPasses[7] = {
    {0, 8, 0, 8, 0x80}, {0, 8, 4, 8, 0x08}, {4, 8, 0, 4, 0x88}, {0, 4, 2, 4, 0x22},
    {2, 4, 0, 2, 0xAA}, {0, 2, 1, 2, 0x55}, {1, 2, 0, 1, 0xFF},
};

// Bytes of a row of `pixels` pixels with the filter byte: whole bytes of the
// packed samples times the row multiplier, plus one.
// The most bytes deflate makes of one compressed byte.
constexpr uint64_t kMaxDeflateGrowth = 1032;

inline uint64_t RowSize(uint64_t pixels, uint32_t bits, uint32_t multiplier) {
  return ((pixels * bits + 7) / 8) * multiplier + 1;
}

// The `i`-th field of `bits` bits (1, 2, 4 or 8), packed from the most
// significant bit.
inline uint32_t Field(const uint8_t* row, size_t i, uint32_t bits) {
  const size_t bit = i * bits;
  return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

// Runs `f` when the scope ends, on success and on failure.
template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : FF(std::move(f)) {}
  ~TScopeExit() { FF(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FF;
};

}  // namespace

TPNGGraphic::TPNGGraphic() = default;
TPNGGraphic::~TPNGGraphic() = default;

bool TPNGGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= 8) return false;
  uint8_t signature[8];
  const bool ok = stream.Read(signature, 8) == 8 && std::memcmp(signature, kSignature, 8) == 0;
  stream.SetPosition(position);
  return ok;
}

// ---- Chunks ----------------------------------------------------------------------------

void TPNGGraphic::ReadChunkHeader() {
  uint8_t header[8];
  Stream->ReadBuffer(header, 8);
  TByteCursor c(header, 8);
  ChunkLength = c.U32BE();
  ChunkType = c.U32BE();
  ChunkCRC = uint32_t(crc32(0, header + 4, 4));
}

TByteCursor TPNGGraphic::ChunkCursor() const { return TByteCursor(ChunkData.get(), ChunkLength); }

uint8_t* TPNGGraphic::ChunkBuffer(size_t length) {
  if (length > FChunkCapacity) {
    ChunkData.reset();
    ChunkData = std::make_unique_for_overwrite<uint8_t[]>(length);
    FChunkCapacity = length;
  }
  return ChunkData.get();
}

void TPNGGraphic::ReadChunkData() {
  // A length the rest of the stream cannot hold fails as the exact read
  // would, before any memory is taken for it.
  if (uint64_t(ChunkLength) + 4 > uint64_t(Stream->Remaining())) throw EReadError();
  Stream->ReadBuffer(ChunkBuffer(ChunkLength), ChunkLength);
  // (zlib answers 0 for a null buffer, so an empty chunk keeps the CRC of its type.)
  if (ChunkLength > 0) ChunkCRC = uint32_t(crc32(ChunkCRC, ChunkData.get(), ChunkLength));
  if (ChunkCRC != Stream->ReadLongBE()) RaiseGraphicErrorFmt(SImageCRCError, {kFormatName});
}

void TPNGGraphic::TakeImageDataChunk() {
  const uint64_t held = uint64_t(Stream->Remaining());
  if (uint64_t(ChunkLength) + 4 <= held) {
    ReadChunkData();
    PendingBytes = ChunkLength;
  } else {
    PendingBytes = size_t(std::min<uint64_t>(ChunkLength, held));
    Stream->ReadBuffer(ChunkBuffer(PendingBytes), int64_t(PendingBytes));
    FDataCut = true;
  }
  ReadPos = 0;
  if (!FDataCut && Stream->Remaining() >= 8) {
    ReadChunkHeader();
  } else {
    FDataCut = true;
    ChunkType = 0;
  }
}

void TPNGGraphic::SkipChunk() { Stream->Seek(int64_t(ChunkLength) + 4, soCurrent); }

bool TPNGGraphic::ChunkIs(uint32_t type) const { return (ChunkType & kCaseMask) == type; }

bool TPNGGraphic::ChunkIsCritical() const { return (ChunkType & 0x20000000u) == 0; }

// ---- Header ------------------------------------------------------------------------------

bool TPNGGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  Stream = &stream;
  uint8_t signature[8];
  stream.ReadBuffer(signature, 8);
  if (std::memcmp(signature, kSignature, 8) != 0) return false;

  ReadChunkHeader();
  if (!ChunkIs(kIHDR)) return false;
  TImageProperties& p = ImageProperties;
  p.ImageFlags.Include(optBigEndian);
  ReadChunkData();
  // A header too short for its fields is no image this reader knows.
  if (ChunkLength < 13) return false;
  TByteCursor h = ChunkCursor();
  const uint32_t width = h.U32BE(), height = h.U32BE();
  if (width == 0 || height == 0) return false;
  p.Width = width;
  p.Height = height;
  p.SampleBits = h.U8();
  FColorType = h.U8();
  p.Codec = h.U8() == 0 ? codecLZ77 : codecUnknown;
  switch (FColorType) {
    case 0:
      p.Scheme = schemeGray, p.SampleCount = 1;
      break;
    case 2:
      p.Scheme = schemeRGB, p.SampleCount = 3;
      break;
    case 3:
      p.Scheme = schemeIndexed, p.SampleCount = 1;
      break;
    case 4:
      p.Scheme = schemeGrayAlpha, p.SampleCount = 1;
      break;
    case 6:
      p.Scheme = schemeRGBA, p.SampleCount = 4;
      break;
    default:
      p.Scheme = schemeUnknown, p.SampleCount = 1;
      break;
  }
  p.PixelBits = uint8_t(p.SampleCount * p.SampleBits);
  p.FilterMethod = h.U8();
  FInterlaceMethod = h.U8();
  p.IsInterlaced = FInterlaceMethod != 0;
  p.HasAlphaChannel = p.Scheme == schemeGrayAlpha || p.Scheme == schemeRGBA || p.Scheme == schemeBGRA;

  // Look ahead for the gamma, which comes before the image data (a file cut
  // short may end before it).
  for (;;) {
    if (stream.Remaining() < 8) return true;
    ReadChunkHeader();
    if (ChunkIs(kgAMA)) {
      ReadChunkData();
      if (ChunkLength >= 4) p.Gamma = float(double(ChunkCursor().U32BE()) / 100000.0);
      return true;
    }
    SkipChunk();
    if (ChunkIs(kIEND)) return true;
  }
}

// ---- Loading -------------------------------------------------------------------------------

void TPNGGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  Inflater.reset();
  Stream = &stream;
  // Every load starts from the colour manager's initial state (no gamma
  // table or target flags of an earlier image).
  ColorManager = TColorManager();
  FColorSetupDone = false;
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});

  stream.SetPosition(BasePosition + 8);
  ProgressRect = MakeRect(0, 0, int32_t(std::min<uint32_t>(ImageProperties.Width, INT32_MAX)), 1);
  ProgressStarting(SPreparing);

  PaletteHandle.reset();
  KeyColor.reset();
  FillColor = clWhite;
  FBackgroundIndex.reset();
  FKeyIndex.reset();
  FKeyRGB.reset();
  FRawKey.reset();
  FPaletteAlpha.clear();
  FAlpha.clear();
  ReadChunkHeader();  // IHDR
  ChunkData.reset();
  FChunkCapacity = 0;
  PendingBytes = 0;
  ReadPos = 0;
  FRowsFetched = 0;
  FDataEnded = FDataCut = false;
  ColorManager.SourceFlags = {convByteSwap};  // 16-bit samples are big-endian

  TScopeExit guard([this] {
    if (Inflater) {
      try {
        Inflater->EndUnpack();
      } catch (...) {
        // Already failing: the first error is the one reported.
      }
      Inflater.reset();
    }
    ReleaseBuffers();
    ProgressEnding();
  });

  ReadChunkData();
  if (ImageProperties.Codec != codecLZ77) RaiseGraphicErrorFmt(SUnsupportedFeature, {SCompressionScheme, kFormatName});
  Inflater = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, false);
  Inflater->BeginUnpack();

  bool decoded = false;
  for (;;) {
    ReadChunkHeader();
    if (ChunkIs(kIDAT)) {
      ProgressEnding();
      DecodeImage();
      decoded = true;
      // A file that ends in or right after its image data has nothing more.
      if (FDataCut) break;
      // The chunk after the image data falls through to the general case.
    } else if (ChunkIs(kPLTE)) {
      ReadPalette();
      continue;
    } else if (ChunkIs(kgAMA)) {
      ReadGamma();
      continue;
    } else if (ChunkIs(kbKGD)) {
      ReadBackground();
      continue;
    } else if (ChunkIs(ktRNS)) {
      ReadTransparency();
      continue;
    }
    SkipChunk();
    if (ChunkIs(kIEND)) break;
    if (ChunkIsCritical()) RaiseGraphicError(SUnknownCriticalChunk);
  }
  // A file that ends without any image data holds no picture.
  if (!decoded) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});

  Inflater->EndUnpack();
  Inflater.reset();
  if (CollectsAlpha()) ApplyAlpha();
}

void TPNGGraphic::ReleaseBuffers() {
  ChunkData.reset();
  FChunkCapacity = 0;
  ChunkLength = 0;
  PendingBytes = 0;
  ReadPos = 0;
  FRowA.Release();
  FRowB.Release();
}

// The colour manager, bitmap depth, filter distance and grey palette for the
// image's colour type and bit depth.
void TPNGGraphic::SetupColor() {
  const uint8_t bits = ImageProperties.SampleBits;
  auto accept = [&](std::initializer_list<uint8_t> allowed) {
    if (std::find(allowed.begin(), allowed.end(), bits) == allowed.end())
      RaiseGraphicErrorFmt(SInvalidColorFormat, {kFormatName});
  };
  TColorManager& m = ColorManager;
  auto describe = [&](ColorScheme source, ColorScheme target, uint8_t sourceCount, uint8_t targetCount,
                      uint8_t targetBits) {
    m.SetSourceScheme(source);
    m.SetTargetScheme(target);
    m.SetSourceSampleBits(bits);
    m.SetTargetSampleBits(targetBits);
    m.SetSourceSampleCount(sourceCount);
    m.SetTargetSampleCount(targetCount);
  };
  switch (FColorType) {
    case 0:
      accept({1, 2, 4, 8, 16});
      describe(schemeGray, schemeGray, 1, 1, bits == 2 ? 4 : bits == 16 ? 8 : bits);
      SetDepth(m.TargetFormat());
      PixelStride = (bits + 7) / 8;
      PaletteHandle = m.BuildGrayPalette(false);
      break;
    case 2:
      accept({8, 16});
      describe(schemeRGB, schemeBGR, 3, 3, 8);
      SetDepth(depth24);
      PixelStride = bits * 3 / 8;
      break;
    case 3:
      accept({1, 2, 4, 8});
      describe(schemeIndexed, schemeIndexed, 1, 1, bits == 2 ? 4 : bits);
      SetDepth(m.TargetFormat());
      PixelStride = 1;
      break;
    case 4:
      accept({8, 16});
      describe(schemeGrayAlpha, schemeIndexed, 1, 1, 8);
      SetDepth(depth8);
      PixelStride = bits * 2 / 8;
      PaletteHandle = m.BuildGrayPalette(false);
      break;
    case 6:
      accept({8, 16});
      describe(schemeRGBA, schemeBGRA, 4, 4, 8);
      SetDepth(depth32);
      PixelStride = bits * 4 / 8;
      break;
    default:
      RaiseGraphicErrorFmt(SInvalidColorFormat, {kFormatName});
  }
  FColorSetupDone = true;
}

void TPNGGraphic::ReadPalette() {
  if (ChunkLength % 3 != 0) RaiseGraphicErrorFmt(SInvalidPalette, {kFormatName});
  ReadChunkData();
  if (FColorType != 3) return;
  SetupColor();
  PaletteHandle = ColorManager.BuildPalette(ChunkData.get(), paletteInterleaved8, ChunkLength / 3, false);
}

void TPNGGraphic::ReadGamma() {
  ReadChunkData();
  if (ChunkLength < 4) return;  // too short to hold a gamma
  const float gamma = float(double(ChunkCursor().U32BE()) / 100000.0);
  ColorManager.SetGammaCorrection(gamma, 2.2f);
  ColorManager.TargetFlags.Include(convApplyGamma);
  ImageProperties.ImageFlags.Include(optUseGamma);
}

void TPNGGraphic::ReadBackground() {
  ReadChunkData();
  TByteCursor d = ChunkCursor();
  const uint32_t bits = ImageProperties.SampleBits;
  switch (FColorType) {
    case 2:
    case 6:
      if (ChunkLength < 6) return;
      FillColor = RGBSamplesColor(d, bits);
      break;
    case 0:
    case 4:
      // A grey level: the fill is the colour the bitmap shows for it.
      if (ChunkLength >= 2 && bits >= 1 && bits <= 16) FBackgroundIndex = GreyIndex(d.U16BE(), bits);
      break;
    case 3:
      // A palette index: the fill is that palette entry.
      if (ChunkLength >= 1) FBackgroundIndex = d.U8();
      break;
    default:
      break;
  }
}

void TPNGGraphic::ReadTransparency() {
  ReadChunkData();
  TByteCursor d = ChunkCursor();
  const uint32_t bits = ImageProperties.SampleBits;
  switch (FColorType) {
    case 0: {
      if (ChunkLength < 2 || bits < 1 || bits > 16) return;
      const uint16_t key = d.U16BE();
      FKeyIndex = GreyIndex(key, bits);
      FRawKey = std::array<uint16_t, 3>{key, 0, 0};
      break;
    }
    case 2:
      if (ChunkLength < 6) return;
      FKeyRGB = RGBSamplesColor(d, bits);
      d.Seek(0);
      FRawKey = std::array<uint16_t, 3>{d.U16BE(), d.U16BE(), d.U16BE()};
      break;
    case 3: {
      // Palette alpha becomes the bitmap's alpha (see ApplyAlpha).
      const std::span<const uint8_t> alpha = d.Bytes(std::min<uint32_t>(ChunkLength, 256));
      FPaletteAlpha.assign(alpha.begin(), alpha.end());
      break;
    }
    default:
      break;
  }
}

// bKGD and tRNS values become colours of this bitmap: a grey level or palette
// index takes its palette entry (gamma included), a key colour of an RGB image
// goes through the gamma table as its pixels do.
void TPNGGraphic::ResolveColors() {
  const TPalette& palette = Palette();
  if (FBackgroundIndex && *FBackgroundIndex < palette.size()) FillColor = ColorOf(palette[*FBackgroundIndex]);
  if (FKeyIndex && *FKeyIndex < palette.size()) KeyColor = ColorOf(palette[*FKeyIndex]);
  if (FKeyRGB) {
    TColor c = *FKeyRGB;
    if (ColorManager.TargetFlags.Contains(convApplyGamma)) {
      const uint8_t* g = ColorManager.GammaTable();
      c = TColor(g[c & 255]) | (TColor(g[(c >> 8) & 255]) << 8) | (TColor(g[(c >> 16) & 255]) << 16);
    }
    KeyColor = c;
  }
}

// Fills rows first..last-1 with FillColor: palettised depths with the nearest
// palette entry, depth32 opaque.
void TPNGGraphic::FillRows(int32_t first, int32_t last) {
  if (first >= last || !Bits()) return;
  const TPixelDepth depth = Depth();
  const uint8_t red = uint8_t(FillColor), green = uint8_t(FillColor >> 8), blue = uint8_t(FillColor >> 16);
  const size_t stride = size_t(Stride());
  uint8_t pattern[12];
  size_t period = 1;
  if (depth == depth24) {
    for (int i = 0; i < 4; ++i) pattern[3 * i] = blue, pattern[3 * i + 1] = green, pattern[3 * i + 2] = red;
    period = 12;
  } else if (depth == depth32) {
    pattern[0] = blue, pattern[1] = green, pattern[2] = red, pattern[3] = 255;
    period = 4;
  } else {
    const TPalette& palette = Palette();
    uint32_t best = 0, bestDistance = UINT32_MAX;
    for (size_t i = 0; i < palette.size() && i < (size_t(1) << BitsPerPixel(depth)); ++i) {
      const int dr = int(palette[i].Red) - red, dg = int(palette[i].Green) - green, db = int(palette[i].Blue) - blue;
      const uint32_t distance = uint32_t(dr * dr + dg * dg + db * db);
      if (distance < bestDistance) bestDistance = distance, best = uint32_t(i);
    }
    pattern[0] = depth == depth8 ? uint8_t(best) : depth == depth4 ? uint8_t(best * 0x11) : uint8_t(best ? 0xFF : 0);
  }
  for (int32_t y = first; y < last; ++y) {
    uint8_t* row = Row(y);
    if (period == 1) {
      std::memset(row, pattern[0], stride);
    } else {
      for (size_t x = 0; x < stride; x += period) std::memcpy(row + x, pattern, std::min(period, stride - x));
    }
  }
}

// ---- Image data -------------------------------------------------------------------------------

void TPNGGraphic::DecodeImage() {
  ProgressStarting(STransfering);
  if (!FColorSetupDone) SetupColor();
  const uint32_t bits = ImageProperties.SampleBits;
  const uint32_t multiplier = bits == 16 ? PixelStride / 2 : PixelStride;
  if (PaletteHandle) SetPalette(*PaletteHandle);
  CheckImageLimits(Depth());
  // Deflate makes at most 1032 bytes of one: a file whose remaining bytes
  // could not fill the picture's rows even so holds no picture of that size
  // (a header naming 16384 x 16384 on a few bytes) and gets no memory for it.
  const uint64_t filtered =
      uint64_t(ImageProperties.Height) * (1 + RowSize(ImageProperties.Width, bits, multiplier));
  if (uint64_t(Stream->Remaining()) * kMaxDeflateGrowth < filtered) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  SetWidth(ImageProperties.Width);
  SetHeight(ImageProperties.Height);
  ResolveColors();
  if (KeyColor) {
    SetTransparentColor(*KeyColor);
    SetTransparent(true);
  }

  const bool wantAlpha = (FColorType == 4 || ((FColorType == 0 || FColorType == 2) && FRawKey) ||
                          (FColorType == 3 && !FPaletteAlpha.empty()));
  if (wantAlpha) FAlpha.assign(size_t(Width()) * size_t(Height()), 255);

  // Two zeroed row buffers, current and prior. A row holds at most a few
  // times the bitmap's row, which the bitmap has already bounded.
  const uint64_t rowBytes = RowSize(uint32_t(Width()), bits, multiplier);
  CheckPixelBytes(rowBytes);
  try {
    FRowA = TPixelBuffer(size_t(rowBytes));
    FRowB = TPixelBuffer(size_t(rowBytes));
  } catch (const std::bad_alloc&) {
    throw EOutOfResources(SOutOfResourcesDIB);
  }

  if (FInterlaceMethod == 1) {
    // Passes write scattered pixels: everything starts as fill.
    FillRows(0, Height());
    DecodeInterlaced(multiplier);
  } else {
    // Decoded rows overwrite every byte of their pixels; only the rows the
    // data does not reach are filled, also when decoding fails.
    FRowsDone = 0;
    TScopeExit fill([this] { FillRows(FRowsDone, Height()); });
    DecodeRows(rowBytes);
  }

  // A picture whose image data ended early (a file cut short) is shown as far
  // as it goes, with a warning; one without a single complete row is none.
  if (FDataEnded) {
    if (FRowsFetched == 0) throw EReadError();
    DataEndsEarly(kFormatName);
  }
  // Image data beyond what the image needs is read (CRC tested) and passed over.
  while (ChunkIs(kIDAT)) TakeImageDataChunk();
  FRowA.Release();
  FRowB.Release();
}

void TPNGGraphic::DecodeRows(uint64_t rowBytes) {
  const TUnfilterProc unfilter = UnfilterFor(PixelStride);
  const uint32_t width = uint32_t(Width());
  const int32_t height = Height();
  uint8_t* current = FRowA.Data();
  uint8_t* prior = FRowB.Data();
  const size_t n = size_t(rowBytes);
  for (int32_t y = 0; y < height; ++y) {
    if (Fetch(current, n) == TFetch::DataEnded) return;
    unfilter(current[0], current + 1, prior + 1, n - 1);
    ColorManager.ConvertScanline(current + 1, Row(y), width, 0xFF);
    if (CollectsAlpha()) CollectAlpha(current + 1, uint32_t(y), 0, 1, width);
    FRowsDone = y + 1;
    std::swap(current, prior);
    if (OnProgress) {
      Progress(psRunning, int((uint64_t(y) * 100 + uint64_t(height) / 2) / uint64_t(height)), true, ProgressRect,
               std::string());
    }
    ++ProgressRect.Top;
    ++ProgressRect.Bottom;
  }
}

void TPNGGraphic::DecodeInterlaced(uint32_t multiplier) {
  const TUnfilterProc unfilter = UnfilterFor(PixelStride);
  const uint32_t bits = ImageProperties.SampleBits;
  const uint32_t width = uint32_t(Width()), height = uint32_t(Height());
  uint8_t* current = FRowA.Data();
  uint8_t* prior = FRowB.Data();
  for (int pass = 0; pass < 7; ++pass) {
    const TPass& p = kPasses[pass];
    if (width <= p.FirstColumn) continue;
    const uint32_t passWidth = (width + p.ColumnStep - 1 - p.FirstColumn) / p.ColumnStep;
    const size_t n = size_t(RowSize(passWidth, bits, multiplier));
    // Every pass starts against a zero prior row.
    std::memset(prior, 0, n);
    for (uint32_t y = p.FirstRow; y < height; y += p.RowStep) {
      if (Fetch(current, n) == TFetch::DataEnded) return;
      unfilter(current[0], current + 1, prior + 1, n - 1);
      ColorManager.ConvertScanline(current + 1, Row(int32_t(y)), width, p.Mask);
      if (CollectsAlpha()) CollectAlpha(current + 1, y, p.FirstColumn, p.ColumnStep, passWidth);
      std::swap(current, prior);
      if (pass == 6) {
        if (OnProgress)
          Progress(psRunning, int(uint64_t(y + p.RowStep) * 100 / height), true, ProgressRect, std::string());
        ++ProgressRect.Top;
        ++ProgressRect.Bottom;
      }
    }
  }
}

// Inflates `count` bytes into `target`, taking IDAT chunks as the decoder
// needs them. Answers DataEnded, with the row incomplete, when the image data
// runs out before the row is complete.
TPNGGraphic::TFetch TPNGGraphic::Fetch(uint8_t* target, size_t count) {
  std::span<uint8_t> out(target, count);
  while (!out.empty()) {
    while (PendingBytes == 0) {
      if (!ChunkIs(kIDAT)) {
        FDataEnded = true;
        return TFetch::DataEnded;
      }
      TakeImageDataChunk();
    }
    std::span<const uint8_t> in(ChunkData.get() + ReadPos, PendingBytes);
    const size_t wanted = out.size();
    constexpr size_t kMaxCall = size_t(INT32_MAX);
    Inflater->Unpack(in, out, int32_t(std::min(PendingBytes, kMaxCall)), int32_t(std::min(wanted, kMaxCall)));
    const size_t consumed = PendingBytes - in.size();
    ReadPos += consumed;
    PendingBytes -= consumed;
    const int32_t result = Inflater->LastResult();
    if (result == Z_STREAM_END) {
      if (!out.empty() || PendingBytes > 0) RaiseGraphicErrorFmt(SExtraCompressedData, {kFormatName});
      break;
    }
    // zlib makes progress on every call that has input and room; a call that
    // does neither would loop forever.
    if (result != Z_OK || (consumed == 0 && out.size() == wanted))
      RaiseGraphicErrorFmt(SCompressionError, {kFormatName});
  }
  ++FRowsFetched;
  return TFetch::Complete;
}

// ---- Straight alpha ----------------------------------------------------------------------------

void TPNGGraphic::CollectAlpha(const uint8_t* row, uint32_t y, uint32_t firstColumn, uint32_t columnStep,
                               uint32_t count) {
  const uint32_t bits = ImageProperties.SampleBits;
  uint8_t* alpha = FAlpha.data() + size_t(y) * size_t(Width()) + firstColumn;
  const size_t step = columnStep;
  switch (FColorType) {
    case 4:
      if (bits == 16) {
        for (uint32_t i = 0; i < count; ++i) alpha[i * step] = uint8_t(Scale16To8(LoadBE16(row + 4 * size_t(i) + 2)));
      } else {
        for (uint32_t i = 0; i < count; ++i) alpha[i * step] = row[2 * size_t(i) + 1];
      }
      break;
    case 0: {
      const uint32_t key = (*FRawKey)[0];
      if (bits == 16) {
        for (uint32_t i = 0; i < count; ++i) alpha[i * step] = LoadBE16(row + 2 * size_t(i)) == key ? 0 : 255;
      } else {
        for (uint32_t i = 0; i < count; ++i) alpha[i * step] = Field(row, i, bits) == key ? 0 : 255;
      }
      break;
    }
    case 2: {
      const std::array<uint16_t, 3>& key = *FRawKey;
      if (bits == 16) {
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t* p = row + 6 * size_t(i);
          alpha[i * step] = LoadBE16(p) == key[0] && LoadBE16(p + 2) == key[1] && LoadBE16(p + 4) == key[2] ? 0 : 255;
        }
      } else {
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t* p = row + 3 * size_t(i);
          alpha[i * step] = p[0] == key[0] && p[1] == key[1] && p[2] == key[2] ? 0 : 255;
        }
      }
      break;
    }
    case 3:
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = Field(row, i, bits);
        alpha[i * step] = index < FPaletteAlpha.size() ? FPaletteAlpha[index] : 255;
      }
      break;
    default:
      break;
  }
}

void TPNGGraphic::ApplyAlpha() {
  SetDepth(depth32);
  SetTransparent(false);
  const size_t width = size_t(Width());
  for (int32_t y = 0; y < Height(); ++y) {
    uint8_t* row = Row(y);
    const uint8_t* alpha = FAlpha.data() + size_t(y) * width;
    for (size_t x = 0; x < width; ++x) row[4 * x + 3] = alpha[x];
  }
  FAlpha.clear();
  FAlpha.shrink_to_fit();
}

std::unique_ptr<TBitmap> DecodePngIconEntry(TStream& entry) {
  auto image = std::make_unique<TPNGGraphic>();
  image->LoadFromStream(entry);
  return image;
}

}  // namespace vorlo
