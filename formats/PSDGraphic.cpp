#include "formats/PSDGraphic.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/RLEDecoders.h"
#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/PixelBuffer.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TPSDGraphic, TVevororEzGraphic)

namespace {

constexpr const char* kFormatName = "PSD or PDD";

// Colour modes of the header.
enum TPSDColorMode : uint16_t {
  cmBitmap = 0,
  cmGrayscale = 1,
  cmIndexed = 2,
  cmRGB = 3,
  cmCMYK = 4,
  cmMultichannel = 7,
  cmDuotone = 8,
  cmLab = 9,
};

// Compression codes of the image data.
enum TPSDCompression : uint16_t { ctRaw = 0, ctPackBits = 1, ctZip = 2, ctZipPrediction = 3 };

// The file header, big-endian.
struct TPSDHeader {
  uint8_t Signature[4] = {};  // "8BPS"
  uint16_t Version = 0;       // 1
  uint16_t Channels = 0;
  uint32_t Rows = 0;
  uint32_t Columns = 0;
  uint16_t Depth = 0;  // bits per channel sample: 1, 8 or 16
  uint16_t Mode = 0;   // TPSDColorMode

  static constexpr size_t kSize = 26;

  // Reads the fields from 26 bytes.
  explicit TPSDHeader(const uint8_t (&bytes)[kSize]) {
    TByteCursor c(bytes, kSize);
    c.Read(Signature, sizeof Signature);
    Version = c.U16BE();
    c.Skip(6);  // reserved
    Channels = c.U16BE();
    Rows = c.U32BE();
    Columns = c.U32BE();
    Depth = c.U16BE();
    Mode = c.U16BE();
  }
};

ColorScheme SchemeOf(uint16_t mode, uint16_t channels) {
  switch (mode) {
    case cmBitmap:
    case cmGrayscale:
    case cmDuotone:
      return schemeGray;
    case cmIndexed:
      return schemeIndexed;
    case cmRGB:
    case cmMultichannel:
      return channels == 3 ? schemeRGB : schemeRGBA;
    case cmCMYK:
      return schemeCMYK;
    case cmLab:
      return schemeCIELab;
    default:
      return schemeUnknown;
  }
}

CodecKind CodecOf(uint16_t compression) {
  switch (compression) {
    case ctRaw:
      return codecNone;
    case ctPackBits:
      return codecPackBits;
    case ctZip:
    case ctZipPrediction:
      return codecLZ77;
    default:
      return codecUnknown;
  }
}

// The planes a row of the scheme is made of: the one plane of grey and indexed
// images; red, green, blue (and alpha); cyan, magenta, yellow, black; L, a, b.
// 0 for schemes whose pixels are not decoded.
uint32_t PlanesOf(ColorScheme scheme) {
  switch (scheme) {
    case schemeIndexed:
    case schemeGray:
      return 1;
    case schemeRGB:
    case schemeCIELab:
      return 3;
    case schemeRGBA:
    case schemeCMYK:
      return 4;
    default:
      return 0;
  }
}

// Raises the stream's read error when fewer than `count` bytes remain, before
// anything is allocated for data the file cannot hold.
void RequireBytes(const TStream& stream, uint64_t count) {
  if (count > uint64_t(stream.Remaining())) throw EReadError();
}

// The sum of `count` 16-bit big-endian row lengths of the table from entry `first`.
uint64_t PackedBytes(std::span<const uint8_t> rowTable, uint64_t first, uint64_t count) {
  uint64_t sum = 0;
  for (const uint8_t *p = rowTable.data() + 2 * first, *end = p + 2 * count; p < end; p += 2) sum += LoadBE16(p);
  return sum;
}

}  // namespace

bool TPSDGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(TPSDHeader::kSize)) return false;
  uint8_t bytes[TPSDHeader::kSize];
  const bool complete = stream.Read(bytes, TPSDHeader::kSize) == int64_t(TPSDHeader::kSize);
  stream.SetPosition(position);
  if (!complete) return false;
  const TPSDHeader h(bytes);
  static constexpr char kSignature[] = "8BPS";
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t c = h.Signature[i];
    if ((c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c) != kSignature[i]) return false;
  }
  return h.Version == 1;
}

bool TPSDGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  uint8_t bytes[TPSDHeader::kSize];
  stream.ReadBuffer(bytes, TPSDHeader::kSize);
  const TPSDHeader h(bytes);
  if (std::memcmp(h.Signature, "8BPS", 4) != 0) return false;
  TImageProperties& p = ImageProperties;
  p.ImageFlags = {optBigEndian};
  if (h.Mode == cmBitmap) p.ImageFlags.Include(optMinIsWhite);
  p.Width = h.Columns;
  p.Height = h.Rows;
  p.SampleBits = uint8_t(h.Depth);
  p.ChannelCount = uint8_t(h.Channels);
  p.SampleCount = uint8_t(std::min<uint16_t>(h.Channels, 4));
  p.PixelBits = uint8_t(p.SampleCount * p.SampleBits);
  p.Scheme = SchemeOf(h.Mode, h.Channels);
  // The colour mode data, the image resources and the layer and mask
  // information, each after its length.
  for (int section = 0; section < 3; ++section) stream.Seek(stream.ReadLongBE(), soCurrent);
  p.Codec = CodecOf(stream.ReadWordBE());
  return true;
}

void TPSDGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  const TImageProperties& p = ImageProperties;
  // Zip-compressed data (with or without prediction) has no decoder here, and
  // codes the format does not define are no raw data either.
  if (p.Codec != codecNone && p.Codec != codecPackBits)
    RaiseGraphicErrorFmt(SUnsupportedFeature, {SCompressionScheme, kFormatName});

  stream.SetPosition(BasePosition);
  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 1);
  ProgressStarting(SPreparing);
  uint8_t header[TPSDHeader::kSize];
  stream.ReadBuffer(header, TPSDHeader::kSize);

  // Grey and indexed images are their first plane, whatever channels follow
  // it; the planes of the other schemes are combined into rows. Samples wider
  // than a byte are narrowed to 8 bits.
  const bool onePlane = p.Scheme == schemeIndexed || p.Scheme == schemeGray;
  const uint8_t samples = onePlane ? 1 : p.SampleCount;
  ColorManager = TColorManager();
  ColorManager.SourceFlags = {convByteSwap};
  ColorManager.SetSourceSampleBits(p.SampleBits);
  ColorManager.SetTargetSampleBits(p.SampleBits > 8 ? 8 : p.SampleBits);
  ColorManager.SetSourceSampleCount(samples);
  ColorManager.SetTargetSampleCount(samples);
  ColorManager.SetSourceScheme(p.Scheme);
  switch (p.Scheme) {
    case schemeIndexed:
    case schemeGray:
      ColorManager.SetTargetScheme(p.Scheme);
      break;
    case schemeRGB:
      ColorManager.SetTargetScheme(schemeBGR);
      break;
    case schemeRGBA:
      ColorManager.SetTargetScheme(schemeBGRA);
      break;
    case schemeCMYK:
      ColorManager.SetTargetScheme(schemeBGR);
      ColorManager.SetTargetSampleCount(3);
      break;
    case schemeCIELab:
      // L stored 0..255 (0..65535), a and b with an offset of half the range.
      // The rows are made of the three planes L, a, b only.
      ColorManager.SetTargetScheme(schemeBGR);
      ColorManager.SetTargetSampleCount(3);
      ColorManager.SourceFlags.Include(convLabByteRange);
      ColorManager.SourceFlags.Include(convLabChromaOffset);
      break;
    default:
      break;
  }
  const TPixelDepth depth = ColorManager.TargetFormat();
  SetDepth(depth);
  // A colour mode with fewer channels than its rows are made of.
  const uint32_t planes = PlanesOf(p.Scheme);
  if (p.ChannelCount < planes) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  CheckImageLimits(depth);
  SetWidth(p.Width);
  SetHeight(p.Height);

  const uint32_t modeDataLength = stream.ReadLongBE();
  if (p.Scheme == schemeIndexed) {
    // 256 red values, then 256 green, then 256 blue; anything after them is
    // skipped.
    uint8_t colors[768];
    const uint32_t used = std::min<uint32_t>(modeDataLength, sizeof colors);
    stream.ReadBuffer(colors, used);
    stream.Seek(modeDataLength - used, soCurrent);
    const uint32_t n = used / 3;
    const void* const sources[3] = {colors, colors + n, colors + 2 * n};
    SetPalette(ColorManager.BuildPalette(std::span<const void* const>(sources), palettePlanar8, n, false));
  } else {
    stream.Seek(modeDataLength, soCurrent);
    if (p.Scheme == schemeGray) SetPalette(ColorManager.BuildGrayPalette(p.ImageFlags.Contains(optMinIsWhite)));
  }
  stream.Seek(stream.ReadLongBE(), soCurrent);  // image resources
  // The layer and mask information, then the compression code. Where the
  // document has transparency, its layer count is stored negative and the
  // merged image's first extra channel is that transparency; any other extra
  // channel is a saved selection, no alpha.
  const int64_t layerSection = stream.ReadLongBE();
  const int64_t layerSectionStart = stream.Position();
  bool transparency = false;
  if (layerSection >= 6 && stream.ReadLongBE() >= 2) transparency = int16_t(stream.ReadWordBE()) < 0;
  stream.SetPosition(layerSectionStart + layerSection + 2);

  // PackBits: one 16-bit packed length for every row of every channel.
  std::vector<uint8_t> rowTable;
  if (p.Codec == codecPackBits) {
    const uint64_t tableBytes = uint64_t(p.Height) * p.ChannelCount * 2;
    RequireBytes(stream, tableBytes);
    rowTable.resize(size_t(tableBytes));
    stream.ReadBuffer(rowTable.data(), int64_t(tableBytes));
  }
  ProgressEnding();

  try {
    if (onePlane)
      ReadOnePlane(stream, rowTable);
    else if (planes > 0)
      ReadPlanes(stream, rowTable, planes);
  } catch (...) {
    ProgressEnding();
    throw;
  }
  ProgressEnding();
  if (Depth() != depth32) return;
  // Photoshop stores the merged image of a transparent document drawn onto
  // white (every colour at least 255 - alpha, white where alpha is 0); other
  // writers store the colours straight.
  bool matted = true;
  for (int32_t y = 0; y < Height(); ++y) {
    uint8_t* row = Row(y);
    for (int32_t x = 0; x < Width(); ++x) {
      uint8_t* p = row + 4 * size_t(x);
      if (!transparency) p[3] = 255;
      // A level of rounding allowed.
      if (std::min({p[0], p[1], p[2]}) + 1 < 255 - p[3]) matted = false;
    }
  }
  SetAlphaKind(matted ? akMattedOnWhite : akStraight);
}

void TPSDGraphic::ReadOnePlane(TStream& stream, std::span<const uint8_t> rowTable) {
  const TImageProperties& p = ImageProperties;
  ProgressStarting(STransfering);
  const size_t rowBytes = (size_t(p.Width) * p.SampleBits + 7) / 8;
  // Samples wider than a byte go through a row buffer and the colour manager,
  // which narrows them to the bitmap's 8 bits; other rows are stored as the
  // bitmap holds them.
  const bool narrow = p.SampleBits > 8;
  std::vector<uint8_t> wide(narrow ? rowBytes : 0);
  const int32_t height = Empty() ? 0 : Height();
  auto target = [&](int32_t y) { return narrow ? wide.data() : Row(y); };
  auto finish = [&](int32_t y) {
    if (narrow) ColorManager.ConvertScanline(wide.data(), Row(y), p.Width);
    ProgressRow(uint64_t(y), uint64_t(height), true);
  };
  if (p.Codec != codecPackBits) {
    for (int32_t y = 0; y < height; ++y) {
      stream.ReadBuffer(target(y), int64_t(rowBytes));
      finish(y);
    }
    return;
  }
  // Channel 0's rows: the first Height entries of the table.
  const uint64_t total = PackedBytes(rowTable, 0, p.Height);
  RequireBytes(stream, total);
  std::vector<uint8_t> packed(static_cast<size_t>(total));
  stream.ReadBuffer(packed.data(), int64_t(total));
  TPackbitsRLEDecoder decoder;
  size_t at = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t length = LoadBE16(rowTable.data() + 2 * size_t(y));
    std::span<const uint8_t> source(packed.data() + at, length);
    std::span<uint8_t> row(target(y), rowBytes);
    decoder.Unpack(source, row, length, int32_t(rowBytes));
    at += length;
    finish(y);
  }
}

void TPSDGraphic::ReadPlanes(TStream& stream, std::span<const uint8_t> rowTable, uint32_t planes) {
  const TImageProperties& p = ImageProperties;
  ProgressStarting(SLoadingData);
  const uint64_t planeRow = uint64_t(p.Width) * (p.SampleBits / 8);
  const uint64_t planeSize = planeRow * p.Height;
  // Only the planes the rows are made of are kept; the bytes of the others
  // must be in the file all the same.
  CheckPixelBytes(planeSize * planes);
  if (p.SampleBits == 8 && ((p.Scheme == schemeRGB && planes == 3 && Depth() == depth24) ||
                            (p.Scheme == schemeRGBA && planes == 4 && Depth() == depth32))) {
    // Byte samples of red, green, blue (and alpha) go into their places in
    // the bitmap's rows (blue, green, red, alpha) straight from each plane
    // row: no copy of the planes.
    ScatterPlanes(stream, rowTable, planes);
    return;
  }
  TPixelBuffer data(size_t(planeSize * planes));
  if (p.Codec == codecPackBits) {
    RequireBytes(stream, PackedBytes(rowTable, 0, rowTable.size() / 2));
    const uint64_t used = PackedBytes(rowTable, 0, uint64_t(planes) * p.Height);
    std::vector<uint8_t> packed(static_cast<size_t>(used));
    stream.ReadBuffer(packed.data(), int64_t(used));
    // Row by row, each row from the packed bytes the table gives it.
    TPackbitsRLEDecoder decoder;
    size_t at = 0;
    uint8_t* row = data.Data();
    for (uint64_t i = 0, rows = uint64_t(planes) * p.Height; i < rows && planeRow > 0; ++i, row += planeRow) {
      const uint16_t length = LoadBE16(rowTable.data() + 2 * i);
      std::span<const uint8_t> source(packed.data() + at, length);
      std::span<uint8_t> target(row, size_t(planeRow));
      decoder.Unpack(source, target, length, int32_t(planeRow));
      at += length;
    }
  } else {
    RequireBytes(stream, planeSize * p.ChannelCount);
    stream.ReadBuffer(data.Data(), int64_t(planeSize * planes));
  }
  ProgressEnding();

  ProgressStarting(STransfering);
  if (p.Scheme == schemeCMYK) {
    // The file stores ink inverted: 0 is full ink.
    uint8_t* bytes = data.Data();
    for (size_t i = 0, n = data.Size(); i < n; ++i) bytes[i] = uint8_t(255 - bytes[i]);
  }
  const int32_t height = Empty() ? 0 : Height();
  const void* sources[4] = {};
  for (int32_t y = 0; y < height; ++y) {
    for (uint32_t c = 0; c < planes; ++c) sources[c] = data.Data() + c * planeSize + uint64_t(y) * planeRow;
    ColorManager.ConvertScanline(std::span<const void* const>(sources, planes), Row(y), p.Width);
    ProgressRow(uint64_t(y), uint64_t(height), true);
  }
}

void TPSDGraphic::ScatterPlanes(TStream& stream, std::span<const uint8_t> rowTable, uint32_t planes) {
  const TImageProperties& p = ImageProperties;
  const size_t width = p.Width;
  if (p.Codec == codecPackBits)
    RequireBytes(stream, PackedBytes(rowTable, 0, rowTable.size() / 2));
  else
    RequireBytes(stream, uint64_t(width) * p.Height * p.ChannelCount);
  const int32_t height = Empty() ? 0 : Height();
  // A row's bytes that the packed data leave out are zero.
  std::vector<uint8_t> line(width);
  std::vector<uint8_t> packed;
  TPackbitsRLEDecoder decoder;
  for (uint32_t c = 0; c < planes; ++c) {
    // Red, green and blue trade places; alpha keeps its own.
    const size_t offset = c < 3 ? 2 - c : c;
    for (uint32_t y = 0; y < p.Height; ++y) {
      if (p.Codec == codecPackBits) {
        const uint16_t length = LoadBE16(rowTable.data() + 2 * (size_t(c) * p.Height + y));
        if (packed.size() < length) packed.resize(length);
        stream.ReadBuffer(packed.data(), length);
        std::fill(line.begin(), line.end(), uint8_t(0));
        std::span<const uint8_t> source(packed.data(), length);
        std::span<uint8_t> target(line);
        decoder.Unpack(source, target, length, int32_t(width));
      } else {
        stream.ReadBuffer(line.data(), int64_t(width));
      }
      if (int32_t(y) >= height) continue;
      uint8_t* row = Row(int32_t(y)) + offset;
      for (size_t x = 0; x < width; ++x) row[planes * x] = line[x];
    }
  }
  ProgressEnding();
  ProgressStarting(STransfering);
  for (int32_t y = 0; y < height; ++y) ProgressRow(uint64_t(y), uint64_t(height), true);
}

}  // namespace vorlo
