#include "formats/PSPGraphic.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/LZ77Decoder.h"
#include "codecs/RLEDecoders.h"
#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TPSPGraphic, TVevororEzGraphic)

namespace {

constexpr const char* kFormatName = "PSP";

// Block identifiers the reader acts on.
enum TPSPBlockId : uint16_t { biColorPalette = 2, biLayerStart = 3, biLayer = 4 };

// Compression of the channels, from the general image attributes.
enum TPSPCompression : uint16_t { pcNone = 0, pcRLE = 1, pcLZ77 = 2, pcJPEG = 3 };

// The file header, little-endian like everything in the file.
struct TPSPFileHeader {
  uint8_t Signature[32] = {};  // "Paint Shop Pro Image File" and more
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;

  static constexpr size_t kSize = 36;

  explicit TPSPFileHeader(const uint8_t (&bytes)[kSize]) {
    TByteCursor c(bytes, kSize);
    c.Read(Signature, sizeof Signature);
    MajorVersion = c.U16LE();
    MinorVersion = c.U16LE();
  }

  // The signature's first 25 characters in any letter case, and a major
  // version this reader knows.
  bool Valid() const {
    static constexpr char kSignature[] = "paint shop pro image file";
    for (size_t i = 0; i + 1 < sizeof kSignature; ++i) {
      const uint8_t c = Signature[i];
      if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != kSignature[i]) return false;
    }
    return MajorVersion >= 3;
  }
};

// A block header: version 3 has an initial-data length the later versions
// dropped. The total length counts the block's contents after the header.
struct TPSPBlockHeader {
  uint8_t Marker[4] = {};  // the first byte is "~"
  uint16_t Id = 0;
  uint32_t InitialLength = 0;  // version 3 only; not used
  uint32_t TotalLength = 0;

  TPSPBlockHeader(TStream& stream, uint16_t version) {
    uint8_t bytes[14];
    const size_t size = version == 3 ? 14 : 10;
    stream.ReadBuffer(bytes, int64_t(size));
    TByteCursor c(bytes, size);
    c.Read(Marker, sizeof Marker);
    Id = c.U16LE();
    if (version == 3) InitialLength = c.U32LE();
    TotalLength = c.U32LE();
  }
};

// The general image attributes.
struct TPSPImageAttributes {
  uint32_t Width = 0;
  uint32_t Height = 0;
  double Resolution = 0;
  uint8_t ResolutionMetric = 0;  // 2: per centimetre
  uint16_t Compression = 0;      // TPSPCompression
  uint16_t BitDepth = 0;         // 1, 4, 8 or 24
  uint16_t PlaneCount = 0;       // not used
  uint32_t ColorCount = 0;       // not used
  uint8_t GreyscaleFlag = 0;     // non-zero: a grey image
  // Then the total image size, the active layer, the layer count and the
  // content flags, not used.

  static constexpr size_t kSize = 42;

  explicit TPSPImageAttributes(const uint8_t (&bytes)[kSize]) {
    TByteCursor c(bytes, kSize);
    Width = c.U32LE();
    Height = c.U32LE();
    const uint64_t low = c.U32LE();
    Resolution = std::bit_cast<double>(low | uint64_t(c.U32LE()) << 32);
    ResolutionMetric = c.U8();
    Compression = c.U16LE();
    BitDepth = c.U16LE();
    PlaneCount = c.U16LE();
    ColorCount = c.U32LE();
    GreyscaleFlag = c.U8();
  }
};

// Bytes of the layer information record; its first byte is the layer type.
constexpr size_t kLayerInfoSize = 115;
// Bytes of the layer name in version 3.
constexpr int64_t kLayerNameSize = 256;

// Bitmap types of a layer's channels: the picture, and the transparency mask
// that is the layer's alpha. The others (a user mask, a selection, an alpha
// mask, a thumbnail) are not drawn.
enum TPSPBitmapType : uint16_t { btImage = 0, btTransparencyMask = 1 };

// The layer information record, as far as the reader uses it. Rectangles are
// left, top, right, bottom, right and bottom exclusive.
struct TPSPLayerInfo {
  uint8_t Type = 0;           // version 3: 0 normal; later: 0 undefined, 1 raster, 2 and up others
  int32_t ImageRect[4] = {};  // the layer on the canvas
  int32_t SavedRect[4] = {};  // the part the file stores, relative to the image rectangle
  uint8_t Opacity = 0;        // 0 to 255
  uint8_t BlendMode = 0;      // not used: every layer is drawn with normal blending
  uint8_t Flags = 0;          // bit 0: visible (version 3: a visibility byte)
  // Transparency protection, link group, mask rectangles, mask flags and blend
  // ranges: not used.

  explicit TPSPLayerInfo(const uint8_t (&bytes)[kLayerInfoSize]) {
    TByteCursor c(bytes, kLayerInfoSize);
    Type = c.U8();
    for (int32_t& v : ImageRect) v = c.S32LE();
    for (int32_t& v : SavedRect) v = c.S32LE();
    Opacity = c.U8();
    BlendMode = c.U8();
    Flags = c.U8();
  }

  bool Visible() const { return Flags & 1; }
};

// The stream holds no more blocks.
bool AtEnd(const TStream& stream) { return stream.Position() >= stream.Size(); }

// Raises the stream's read error when fewer than `count` bytes remain, before
// anything is allocated for data the file cannot hold.
void RequireBytes(const TStream& stream, uint64_t count) {
  if (count > uint64_t(stream.Remaining())) throw EReadError();
}

// A layer pixel's full weight: opacity 255 times mask 255.
constexpr uint32_t kFullWeight = 255 * 255;
// The most bytes one packed byte becomes: a 2-byte run packet gives up to 127,
// deflate at most 1032.
constexpr uint64_t kMaxRunLengthGrowth = 64;
constexpr uint64_t kMaxDeflateGrowth = 1032;

// A length for a decoder's count parameter (the spans bound it anyway).
int32_t Count(uint64_t length) { return int32_t(std::min<uint64_t>(length, INT32_MAX)); }

}  // namespace

bool TPSPGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(TPSPFileHeader::kSize)) return false;
  uint8_t bytes[TPSPFileHeader::kSize];
  const bool complete = stream.Read(bytes, TPSPFileHeader::kSize) == int64_t(TPSPFileHeader::kSize);
  stream.SetPosition(position);
  return complete && TPSPFileHeader(bytes).Valid();
}

bool TPSPGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  return ReadHeaderBlock(stream) != 0;
}

uint16_t TPSPGraphic::ReadHeaderBlock(TStream& stream) {
  uint8_t header[TPSPFileHeader::kSize];
  stream.ReadBuffer(header, TPSPFileHeader::kSize);
  const TPSPFileHeader h(header);
  if (!h.Valid()) return 0;
  const uint16_t version = h.MajorVersion;
  // The first block holds the general image attributes, whatever its
  // identifier says.
  const TPSPBlockHeader block(stream, version);
  const int64_t blockEnd = stream.Position() + int64_t(block.TotalLength);
  if (version > 3) stream.ReadLongLE();  // chunk length
  uint8_t bytes[TPSPImageAttributes::kSize];
  stream.ReadBuffer(bytes, TPSPImageAttributes::kSize);
  const TPSPImageAttributes a(bytes);
  stream.SetPosition(blockEnd);

  TImageProperties& p = ImageProperties;
  p.FormatVersion = version;
  p.Width = a.Width;
  p.Height = a.Height;
  if (a.BitDepth == 24) {
    p.SampleBits = 8;
    p.SampleCount = 3;
    p.Scheme = schemeRGB;
  } else {
    p.SampleBits = uint8_t(a.BitDepth);
    p.SampleCount = 1;
    p.Scheme = a.GreyscaleFlag ? schemeGray : schemeIndexed;
  }
  p.PixelBits = uint8_t(p.SampleBits * p.SampleCount);
  switch (a.Compression) {
    case pcNone:
      p.Codec = codecNone;
      break;
    case pcRLE:
      p.Codec = codecRLE;
      break;
    case pcLZ77:
      p.Codec = codecLZ77;
      break;
    case pcJPEG:
      p.Codec = codecJPEG;
      break;
    default:
      p.Codec = codecUnknown;
      break;
  }
  const double resolution = a.ResolutionMetric == 2 ? a.Resolution * 2.54 : a.Resolution;
  p.ResolutionX = p.ResolutionY = float(resolution);
  return version;
}

void TPSPGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  TImageProperties& p = ImageProperties;

  stream.SetPosition(BasePosition);
  for (TPixelBuffer& channel : FChannels) channel.Release();
  FMask.Release();
  FDrawn = false;
  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 1);
  ProgressStarting(SPreparing);
  const uint16_t version = ReadHeaderBlock(stream);

  ColorManager = TColorManager();
  ColorManager.SourceFlags = {};
  ColorManager.SetSourceSampleBits(p.SampleBits);
  ColorManager.SetTargetSampleBits(p.SampleBits);
  ColorManager.SetSourceSampleCount(p.SampleCount);
  ColorManager.SetTargetSampleCount(p.SampleCount);
  ColorManager.SetSourceScheme(p.Scheme);
  ColorManager.SetTargetScheme(p.Scheme == schemeRGB ? schemeBGR : p.Scheme);
  const TPixelDepth depth = ColorManager.TargetFormat();
  SetDepth(depth);
  // Grey levels until a palette block says otherwise.
  if (p.Scheme == schemeGray) SetPalette(ColorManager.BuildGrayPalette(false));

  if (p.SampleBits != 1 && p.SampleBits != 4 && p.SampleBits != 8)
    RaiseGraphicErrorFmt(SInvalidColorFormat, {kFormatName});
  p.RowBytes = ChannelRowBytes(p.Width, p.SampleBits);
  CheckImageLimits(depth);
  SetWidth(p.Width);
  SetHeight(p.Height);
  ProgressEnding();

  int layers = 0;
  try {
    while (!AtEnd(stream)) {
      const TPSPBlockHeader block(stream, version);
      if (block.Marker[0] != '~') break;
      const int64_t blockEnd = stream.Position() + int64_t(block.TotalLength);
      if (block.Id == biColorPalette) {
        // Blue, green, red and an unused byte per entry; entries after the
        // first 256 are skipped.
        if (version > 3) stream.ReadLongLE();  // chunk length
        const uint32_t used = std::min<uint32_t>(stream.ReadLongLE(), 256);
        uint8_t entries[256 * 4];
        stream.ReadBuffer(entries, int64_t(used) * 4);
        SetPalette(ColorManager.BuildPalette(entries, paletteInterleaved8Quad, used, true));
      } else if (block.Id == biLayerStart) {
        layers += ReadLayers(stream, version);
      }
      stream.SetPosition(blockEnd);
    }
  } catch (...) {
    for (TPixelBuffer& channel : FChannels) channel.Release();
    FMask.Release();
    throw;
  }
  for (TPixelBuffer& channel : FChannels) channel.Release();
  FMask.Release();
  // A file without a raster layer holds no picture.
  if (layers == 0 && !Empty()) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
}

int TPSPGraphic::ReadLayers(TStream& stream, uint16_t version) {
  int layers = 0;
  while (!AtEnd(stream)) {
    const TPSPBlockHeader layer(stream, version);
    if (layer.Id != biLayer) return layers;
    ProgressStarting(SLoadingData);
    const int64_t layerEnd = stream.Position() + int64_t(layer.TotalLength);

    // The layer information record, after the layer's name.
    uint8_t bytes[kLayerInfoSize];
    if (version > 3) {
      const int64_t chunkStart = stream.Position();
      const uint32_t chunkLength = stream.ReadLongLE();
      stream.Seek(stream.ReadWordLE(), soCurrent);
      stream.ReadBuffer(bytes, kLayerInfoSize);
      stream.SetPosition(chunkStart + chunkLength);
    } else {
      stream.Seek(kLayerNameSize, soCurrent);
      stream.ReadBuffer(bytes, kLayerInfoSize);
    }
    const TPSPLayerInfo info(bytes);
    // Raster layers only: version 3 calls them normal layers (0); later
    // versions have undefined (0) and raster (1) layers before floating
    // selections, vector and adjustment layers. A layer the user switched off
    // is not drawn either.
    if ((version > 3 ? info.Type >= 2 : info.Type != 0) || !info.Visible()) {
      stream.SetPosition(layerEnd);
      continue;
    }

    // The bitmap information: how many bitmaps and channels follow.
    uint16_t channelCount;
    if (version > 3) {
      const int64_t chunkStart = stream.Position();
      const uint32_t chunkLength = stream.ReadLongLE();
      stream.ReadWordLE();  // bitmap count
      channelCount = stream.ReadWordLE();
      stream.SetPosition(chunkStart + chunkLength);
    } else {
      stream.ReadWordLE();  // bitmap count
      channelCount = stream.ReadWordLE();
    }
    if (channelCount > 3 && Depth() != depth32) {
      ColorManager.SetTargetScheme(schemeBGRA);
      SetDepth(depth32);
      // A picture with alpha is transparent where no layer has drawn.
      if (!FDrawn && !Empty()) std::memset(Bits(), 0, size_t(Stride()) * size_t(Height()));
    }

    // The stored part of the layer: its size and its place on the canvas.
    TLayerArea area;
    area.Width = int64_t(info.SavedRect[2]) - info.SavedRect[0];
    area.Height = int64_t(info.SavedRect[3]) - info.SavedRect[1];
    area.Left = int64_t(info.ImageRect[0]) + info.SavedRect[0];
    area.Top = int64_t(info.ImageRect[1]) + info.SavedRect[1];
    area.Opacity = info.Opacity;
    if (area.Width <= 0 || area.Height <= 0) area.Width = area.Height = 0;
    area.RowBytes = ChannelRowBytes(uint32_t(area.Width), ImageProperties.SampleBits);
    CheckImageSize(uint64_t(area.Width), uint64_t(area.Height), ImageProperties.SampleBits);

    // The channels this layer gives; those it does not give are 0.
    for (TPixelBuffer& channel : FChannels) channel.Release();
    FMask.Release();
    FMaskGiven = false;
    for (uint32_t i = 0; i < channelCount; ++i)
      if (!ReadChannel(stream, version, area)) break;

    ProgressEnding();
    ProgressStarting(STransfering);
    DrawLayer(area);
    ++layers;
    ProgressEnding();
    stream.SetPosition(layerEnd);
  }
  return layers;
}

uint32_t TPSPGraphic::ChannelRowBytes(uint32_t width, uint8_t sampleBits) {
  switch (sampleBits) {
    case 1:
      return (width + 7) / 8;
    case 4:
      return width / 2 + 1;
    default:
      return width;
  }
}

bool TPSPGraphic::ReadChannel(TStream& stream, uint16_t version, const TLayerArea& area) {
  if (AtEnd(stream)) return false;
  const TPSPBlockHeader block(stream, version);
  const int64_t channelEnd = stream.Position() + int64_t(block.TotalLength);
  if (version > 3) stream.ReadLongLE();  // chunk length
  uint8_t bytes[12];
  stream.ReadBuffer(bytes, sizeof bytes);
  TByteCursor c(bytes, sizeof bytes);
  const uint32_t compressedLength = c.U32LE();
  const uint32_t uncompressedLength = c.U32LE();
  const uint16_t bitmapType = c.U16LE();
  const uint16_t channelType = c.U16LE();

  // The picture's channels by their type, and the transparency mask (one byte
  // per pixel): never one in place of the other.
  TPixelBuffer* buffer = nullptr;
  uint64_t size = 0;
  if (bitmapType == btImage && channelType < ctChannelTypes) {
    buffer = &FChannels[channelType];
    size = uint64_t(area.Height) * area.RowBytes;
  } else if (bitmapType == btTransparencyMask) {
    buffer = &FMask;
    FMaskGiven = true;
    size = uint64_t(area.Height) * uint64_t(area.Width);
  }
  if (buffer) {
    const TImageProperties& p = ImageProperties;
    if (p.Codec != codecNone && p.Codec != codecRLE && p.Codec != codecLZ77)
      RaiseGraphicErrorFmt(SUnsupportedFeature, {SCompressionScheme, kFormatName});
    // The buffer holds the layer's rows as far as the channel's data can fill
    // them (a layer may claim far more pixels than its data holds): raw data
    // byte for byte, run-length packets and deflate at most their largest
    // growth. What the channel does not fill reads as 0 (see DrawLayer).
    const uint64_t growth = p.Codec == codecNone ? 1 : p.Codec == codecRLE ? kMaxRunLengthGrowth : kMaxDeflateGrowth;
    const size_t wanted = size_t(std::min<uint64_t>({uncompressedLength, size, uint64_t(compressedLength) * growth}));
    *buffer = TPixelBuffer(wanted);
    if (p.Codec == codecNone) {
      const size_t stored = std::min<size_t>(compressedLength, wanted);
      if (stored) stream.ReadBuffer(buffer->Data(), int64_t(stored));
    } else {
      RequireBytes(stream, compressedLength);
      std::vector<uint8_t> packed(compressedLength);
      stream.ReadBuffer(packed.data(), int64_t(compressedLength));
      std::span<const uint8_t> source(packed);
      std::span<uint8_t> target(buffer->Data(), wanted);
      if (p.Codec == codecRLE) {
        TPSPRLEDecoder decoder;
        decoder.Unpack(source, target, Count(compressedLength), Count(uncompressedLength));
      } else {
        TLZ77Decoder decoder(Z_FINISH, false);
        decoder.BeginUnpack();
        decoder.Unpack(source, target, Count(compressedLength), Count(uncompressedLength));
        decoder.EndUnpack();
      }
    }
  }
  // Every channel ends where its block says, also one of a type not known.
  stream.SetPosition(channelEnd);
  return true;
}

namespace {

// A pixel index of 1, 4 or 8 bits in a packed row, the first pixel in the
// high bits.
uint8_t GetIndex(const uint8_t* row, int64_t x, uint32_t bits) {
  if (bits == 8) return row[x];
  const uint32_t perByte = 8 / bits, shift = 8 - bits * (1 + uint32_t(x % perByte));
  return uint8_t((row[x / perByte] >> shift) & ((1u << bits) - 1));
}

void SetIndex(uint8_t* row, int64_t x, uint32_t bits, uint8_t value) {
  if (bits == 8) {
    row[x] = value;
    return;
  }
  const uint32_t perByte = 8 / bits, shift = 8 - bits * (1 + uint32_t(x % perByte));
  const uint8_t mask = uint8_t(((1u << bits) - 1) << shift);
  row[x / perByte] = uint8_t((row[x / perByte] & ~mask) | ((value << shift) & mask));
}

// below + (layer - below) x weight / 255^2, rounded.
uint8_t Blend(uint8_t below, uint8_t layer, uint32_t weight) {
  return uint8_t((layer * weight + below * (kFullWeight - weight) + kFullWeight / 2) / kFullWeight);
}

}  // namespace

void TPSPGraphic::DrawLayer(const TLayerArea& area) {
  const bool onePlane = ColorManager.TargetScheme() == schemeIndexed || ColorManager.TargetScheme() == schemeGray;
  // The canvas columns the layer covers. Only they are converted: the work
  // is the part of the layer that is seen, whatever size the layer claims.
  const int64_t left = std::max<int64_t>(area.Left, 0), right = std::min<int64_t>(area.Left + area.Width, Width());
  const uint32_t bits = uint32_t(BitsPerPixel(Depth()));
  const uint32_t sampleBits = ImageProperties.SampleBits;
  // The stored row from the byte that holds the first seen pixel: `skip`
  // pixels of that byte come before it.
  const int64_t first = std::max<int64_t>(left - area.Left, 0);
  const uint64_t firstByte = uint64_t(first) * (onePlane ? sampleBits : 8) / 8;
  const int64_t skip = onePlane ? first - int64_t(firstByte * 8 / sampleBits) : 0;
  const int64_t seen = std::max<int64_t>(right - left, 0) + skip;
  const uint64_t seenBytes = onePlane ? (uint64_t(seen) * sampleBits + 7) / 8 : uint64_t(seen);
  // What a channel's data did not reach (or a channel not given) is 0.
  std::vector<uint8_t> partial[ctChannelTypes];
  auto channelRow = [&](TChannelType c, int64_t sy) -> const uint8_t* {
    const uint64_t at = uint64_t(sy) * area.RowBytes + firstByte, size = FChannels[c].Size();
    if (at + seenBytes <= size) return FChannels[c].Data() + at;
    partial[c].assign(size_t(seenBytes), 0);
    if (at < size) std::memcpy(partial[c].data(), FChannels[c].Data() + at, size_t(size - at));
    return partial[c].data();
  };
  std::vector<uint8_t> layerRow(size_t(RowStride(seen, int(bits))));
  const uint32_t pixelBytes = bits / 8;
  // Grey levels mix; palette indices cannot, so a palette picture's pixel
  // replaces the one below where its weight is at least half.
  const bool mixLevels = ImageProperties.Scheme == schemeGray && bits == 8;

  const int32_t height = Empty() ? 0 : Height();
  for (int32_t y = 0; y < height; ++y) {
    const int64_t sy = int64_t(y) - area.Top;
    if (sy >= 0 && sy < area.Height && left < right) {
      if (onePlane) {
        ColorManager.ConvertScanline(channelRow(ctComposite, sy), layerRow.data(), uint32_t(seen));
      } else {
        // The colour bytes only: the red, green and blue channels.
        const void* const sources[3] = {channelRow(ctRed, sy), channelRow(ctGreen, sy), channelRow(ctBlue, sy)};
        ColorManager.ConvertScanline(std::span<const void* const>(sources), layerRow.data(), uint32_t(seen));
      }
      // The mask's bytes for the seen pixels (those its data did not reach
      // are 0: transparent), or none.
      const uint64_t maskAt = uint64_t(sy) * uint64_t(area.Width) + uint64_t(first);
      auto maskOf = [&](int64_t x) -> uint32_t {
        if (!FMaskGiven) return 255;
        const uint64_t at = maskAt + uint64_t(x - left);
        return at < FMask.Size() ? FMask.Data()[at] : 0;
      };
      uint8_t* row = Row(y);
      for (int64_t x = left; x < right; ++x) {
        const int64_t sx = x - left + skip;  // in layerRow
        // Normal blending: the layer's pixel weighs opacity x mask (its mask
        // value, 255 without a mask).
        const uint32_t weight = uint32_t(area.Opacity) * maskOf(x);
        if (weight == 0) continue;
        if (onePlane) {
          const uint8_t index = GetIndex(layerRow.data(), sx, bits);
          if (mixLevels)
            row[x] = Blend(row[x], index, weight);
          else if (weight * 2 >= kFullWeight)
            SetIndex(row, x, bits, index);
          continue;
        }
        const uint8_t* s = layerRow.data() + size_t(sx) * pixelBytes;
        uint8_t* d = row + size_t(x) * pixelBytes;
        if (pixelBytes == 4) {
          // Straight alpha: the weight is the layer pixel's alpha, laid over
          // the alpha below; over an opaque pixel this comes to Blend().
          const uint64_t below = d[3], rest = kFullWeight - weight;
          const uint64_t total = uint64_t(weight) * 255 + below * rest;  // alpha x 255^2
          for (int k = 0; k < 3; ++k)
            d[k] = uint8_t((s[k] * uint64_t(weight) * 255 + d[k] * below * rest + total / 2) / total);
          d[3] = uint8_t((total + kFullWeight / 2) / kFullWeight);
        } else {
          for (uint32_t k = 0; k < pixelBytes; ++k) d[k] = Blend(d[k], s[k], weight);
        }
      }
      FDrawn = true;
    }
    ProgressRow(uint64_t(y), uint64_t(height), true);
  }
}

}  // namespace vorlo
