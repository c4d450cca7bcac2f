#include "formats/PSPGraphic.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/ByteCursor.h"
#include "codecs/Exceptions.h"
#include "codecs/LZ77Decoder.h"
#include "codecs/RLEDecoders.h"
#include "codecs/Stream.h"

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

// The stream holds no more blocks.
bool AtEnd(const TStream& stream) { return stream.Position() >= stream.Size(); }

// Raises the stream's read error when fewer than `count` bytes remain, before
// anything is allocated for data the file cannot hold.
void RequireBytes(const TStream& stream, uint64_t count) {
  if (count > uint64_t(stream.Remaining())) throw EReadError();
}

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

  switch (p.SampleBits) {
    case 1:
      p.RowBytes = (p.Width + 7) / 8;
      break;
    case 4:
      p.RowBytes = p.Width / 2 + 1;
      break;
    case 8:
      p.RowBytes = p.Width;
      break;
    default:
      RaiseGraphicErrorFmt(SInvalidColorFormat, {kFormatName});
  }
  CheckImageLimits(depth);
  SetWidth(p.Width);
  SetHeight(p.Height);
  ProgressEnding();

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
        ReadLayers(stream, version);
      }
      stream.SetPosition(blockEnd);
    }
  } catch (...) {
    for (TPixelBuffer& channel : FChannels) channel.Release();
    throw;
  }
  for (TPixelBuffer& channel : FChannels) channel.Release();
}

void TPSPGraphic::ReadLayers(TStream& stream, uint16_t version) {
  while (!AtEnd(stream)) {
    const TPSPBlockHeader layer(stream, version);
    if (layer.Id != biLayer) return;
    ProgressStarting(SLoadingData);
    const int64_t layerEnd = stream.Position() + int64_t(layer.TotalLength);

    // The layer information record, after the layer's name.
    uint8_t info[kLayerInfoSize];
    if (version > 3) {
      const int64_t chunkStart = stream.Position();
      const uint32_t chunkLength = stream.ReadLongLE();
      stream.Seek(stream.ReadWordLE(), soCurrent);
      stream.ReadBuffer(info, kLayerInfoSize);
      stream.SetPosition(chunkStart + chunkLength);
    } else {
      stream.Seek(kLayerNameSize, soCurrent);
      stream.ReadBuffer(info, kLayerInfoSize);
    }
    // Raster layers only: version 3 calls them normal layers (0); later
    // versions have undefined (0) and raster (1) layers before floating
    // selections, vector and adjustment layers.
    const uint8_t layerType = info[0];
    if (version > 3 ? layerType >= 2 : layerType != 0) {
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
    if (channelCount > 3) {
      ColorManager.SetTargetScheme(schemeBGRA);
      SetDepth(depth32);
    }
    for (uint32_t i = 0; i < channelCount; ++i)
      if (!ReadChannel(stream, version)) break;

    ProgressEnding();
    ProgressStarting(STransfering);
    DrawLayer();
    ProgressEnding();
    stream.SetPosition(layerEnd);
  }
}

bool TPSPGraphic::ReadChannel(TStream& stream, uint16_t version) {
  if (AtEnd(stream)) return false;
  const TPSPBlockHeader block(stream, version);
  const int64_t channelEnd = stream.Position() + int64_t(block.TotalLength);
  if (version > 3) stream.ReadLongLE();  // chunk length
  uint8_t bytes[12];
  stream.ReadBuffer(bytes, sizeof bytes);
  TByteCursor c(bytes, sizeof bytes);
  const uint32_t compressedLength = c.U32LE();
  const uint32_t uncompressedLength = c.U32LE();
  c.U16LE();  // bitmap type
  const uint16_t channelType = c.U16LE();

  if (channelType < ctChannelTypes) {
    const TImageProperties& p = ImageProperties;
    if (p.Codec != codecNone && p.Codec != codecRLE && p.Codec != codecLZ77)
      RaiseGraphicErrorFmt(SUnsupportedFeature, {SCompressionScheme, kFormatName});
    // The channel's buffer holds the rows the drawing reads; what the
    // channel does not fill stays 0.
    TPixelBuffer& buffer = FChannels[channelType];
    const uint64_t size = uint64_t(p.Height) * p.RowBytes;
    if (buffer.Size() == size) {
      if (size) std::memset(buffer.Data(), 0, size_t(size));
    } else {
      buffer.Release();
      buffer = TPixelBuffer(size_t(size));
    }
    const size_t wanted = size_t(std::min<uint64_t>(uncompressedLength, size));
    if (p.Codec == codecNone) {
      const size_t stored = std::min<size_t>(compressedLength, wanted);
      if (stored) stream.ReadBuffer(buffer.Data(), int64_t(stored));
    } else {
      RequireBytes(stream, compressedLength);
      std::vector<uint8_t> packed(compressedLength);
      stream.ReadBuffer(packed.data(), int64_t(compressedLength));
      std::span<const uint8_t> source(packed);
      std::span<uint8_t> target(buffer.Data(), wanted);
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

void TPSPGraphic::DrawLayer() {
  const TImageProperties& p = ImageProperties;
  const bool onePlane = ColorManager.TargetScheme() == schemeIndexed || ColorManager.TargetScheme() == schemeGray;
  // Channels the layers have not given yet are 0.
  const uint64_t size = uint64_t(p.Height) * p.RowBytes;
  static constexpr TChannelType kOnePlane[] = {ctComposite}, kColors[] = {ctRed, ctGreen, ctBlue};
  for (TChannelType c : onePlane ? std::span<const TChannelType>(kOnePlane) : std::span<const TChannelType>(kColors))
    if (FChannels[c].Size() != size) FChannels[c] = TPixelBuffer(size_t(size));

  const int32_t height = Empty() ? 0 : Height();
  for (int32_t y = 0; y < height; ++y) {
    const size_t offset = size_t(y) * p.RowBytes;
    if (onePlane) {
      ColorManager.ConvertScanline(FChannels[ctComposite].Data() + offset, Row(y), p.Width);
    } else {
      // The colour bytes only: the red, green and blue channels.
      const void* const sources[3] = {FChannels[ctRed].Data() + offset, FChannels[ctGreen].Data() + offset,
                                      FChannels[ctBlue].Data() + offset};
      ColorManager.ConvertScanline(std::span<const void* const>(sources), Row(y), p.Width);
    }
    ProgressRow(uint64_t(y), uint64_t(height), true);
  }
}

}  // namespace vorlo
