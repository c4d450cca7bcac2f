#include "formats/PCXGraphic.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <vector>

#include "codecs/RLEDecoders.h"
#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TPCXGraphic, TVevororEzGraphic)

namespace {

// The format's names in its messages: for a file that is not one, and for a
// plane layout the reader cannot show.
constexpr const char* kFormatName = "PCX or SCR";
constexpr const char* kColorFormatName = "PCX";

// The file header, little-endian.
struct TPCXHeader {
  uint8_t Manufacturer = 0;  // 10, or 205 for screen captures
  uint8_t Version = 0;       // 3: the standard 16 colours
  uint8_t Encoding = 0;      // 1: run-length encoded; anything else: stored
  uint8_t BitsPerPlane = 0;  // bits of one pixel within one plane
  uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  uint16_t HRes = 0, VRes = 0;
  uint8_t Palette[48] = {};  // 16 entries of red, green, blue
  uint8_t Reserved = 0;
  uint8_t Planes = 0;
  uint16_t BytesPerLine = 0;  // one row of one plane
  uint16_t PaletteInfo = 0;   // 2: grey

  static constexpr size_t kSize = 128;

  // Reads the fields from 128 bytes.
  explicit TPCXHeader(const uint8_t (&bytes)[kSize]) {
    TByteCursor c(bytes, kSize);
    Manufacturer = c.U8();
    Version = c.U8();
    Encoding = c.U8();
    BitsPerPlane = c.U8();
    XMin = c.U16LE();
    YMin = c.U16LE();
    XMax = c.U16LE();
    YMax = c.U16LE();
    HRes = c.U16LE();
    VRes = c.U16LE();
    c.Read(Palette, sizeof Palette);
    Reserved = c.U8();
    Planes = c.U8();
    BytesPerLine = c.U16LE();
    PaletteInfo = c.U16LE();
  }

  bool Known() const { return Manufacturer == 10 || Manufacturer == 205; }
  // A maximum below the minimum wraps to a size no image may have.
  uint32_t Width() const { return uint32_t(int32_t(XMax) - int32_t(XMin) + 1); }
  uint32_t Height() const { return uint32_t(int32_t(YMax) - int32_t(YMin) + 1); }
  // Bytes of one stored row: the lines of every plane, one after another.
  uint32_t LineStride() const { return uint32_t(Planes) * BytesPerLine; }
  // 16 colours (or 4 or 8) in one-bit planes: each plane gives one bit of a
  // pixel's index, plane 0 the lowest.
  bool BitPlanes() const { return BitsPerPlane == 1 && Planes >= 2 && Planes <= 4; }
  // Red, green, blue and alpha planes of 8 bits.
  bool AlphaPlanes() const { return Planes == 4 && BitsPerPlane == 8; }
  // The plane layouts the format defines.
  bool KnownLayout() const {
    return (Planes == 1 && (BitsPerPlane == 1 || BitsPerPlane == 2 || BitsPerPlane == 4 || BitsPerPlane == 8)) ||
           BitPlanes() || (Planes == 3 && BitsPerPlane == 8) || AlphaPlanes();
  }
};

// The 16 colours of version-3 files, in their index order.
constexpr TPaletteEntry kStandardColors[16] = {
    {0, 0, 0, 0},     {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},  {0, 0, 128, 0}, {128, 0, 128, 0},
    {0, 128, 128, 0}, {128, 128, 128, 0}, {192, 192, 192, 0}, {255, 0, 0, 0},    {0, 255, 0, 0}, {255, 255, 0, 0},
    {0, 0, 255, 0},   {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};

// The last 769 bytes of a 256-colour file: a marker byte, then 256 entries of
// red, green, blue.
constexpr int64_t kTrailerSize = 769;
constexpr uint8_t kTrailerMarker = 12;

// A plane byte's eight bits, one per nibble, in the order a 4-bit row stores
// its pixels: byte j of the word holds bit 7 - 2j in its high nibble and bit
// 6 - 2j in its low nibble.
constexpr std::array<uint32_t, 256> MakeNibbleSpread() {
  std::array<uint32_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b)
    for (uint32_t j = 0; j < 4; ++j) t[b] |= ((((b >> (7 - 2 * j)) & 1) << 4) | ((b >> (6 - 2 * j)) & 1)) << (8 * j);
  return t;
}
constexpr std::array<uint32_t, 256> kNibbleSpread = MakeNibbleSpread();

// Merges two to four 1-bit planes into a 4-bit row: a pixel takes its bit of
// plane k as bit k of its index (the missing planes' bits are 0); two pixels
// per byte, the first in the high nibble. Writes (width * 4 + 7) / 8 bytes and
// reads (width + 7) / 8 bytes of each plane.
void MergePlanes(const uint8_t* const planes[4], uint32_t planeCount, uint8_t* row, uint32_t width) {
  const uint32_t rowBytes = (width * 4 + 7) / 8;
  for (uint32_t i = 0, k = 0; i < rowBytes; i += 4, ++k) {
    uint32_t eight = 0;
    for (uint32_t p = 0; p < planeCount; ++p) eight |= kNibbleSpread[planes[p][k]] << p;
    const uint32_t n = std::min<uint32_t>(4, rowBytes - i);
    for (uint32_t j = 0; j < n; ++j) row[i + j] = uint8_t(eight >> (8 * j));
  }
}

// Whether a 16-entry palette holds nothing but black: no palette at all.
bool EmptyPalette(const uint8_t (&palette)[48]) {
  return std::all_of(std::begin(palette), std::end(palette), [](uint8_t v) { return v == 0; });
}

// The header's 16 entries as they stand (red, green, blue), for indices that
// the bit planes make.
TPalette HeaderPalette(const uint8_t (&palette)[48]) {
  TPalette entries(16);
  for (size_t i = 0; i < entries.size(); ++i)
    entries[i] = TPaletteEntry{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0};
  return entries;
}

// The run-length bytes of the pixel area read from the stream a piece at a
// time: a byte below 192 is itself, a byte from 192 up repeats the next byte
// (its low six bits) times. Runs may cross rows and planes, so a run cut at
// the end of one row goes on in the next.
class TPCXRunReader {
 public:
  TPCXRunReader(TStream& stream, int64_t available) : FStream(stream), FLeft(available) {}

  // Fills line[0, n) with the next bytes of the area; when the packed bytes
  // end first, the rest of the line keeps what it holds and Ended() turns true.
  void Fill(uint8_t* line, size_t n) {
    size_t at = 0;
    while (at < n) {
      if (FRun > 0) {
        const size_t k = std::min<size_t>(FRun, n - at);
        std::fill_n(line + at, k, FValue);
        at += k;
        FRun -= unsigned(k);
        continue;
      }
      uint8_t c;
      if (!Next(c)) {
        FEnded = true;
        return;
      }
      if (c < 192) {
        line[at++] = c;
      } else {
        // A run without its value byte ends the area.
        if (!Next(FValue)) {
          FEnded = true;
          return;
        }
        FRun = c & 63u;
      }
    }
  }
  bool Ended() const { return FEnded; }
  // Whether the byte after the runs read so far is `value` (false when the
  // area ends there). Nothing is consumed.
  bool FollowedBy(uint8_t value) {
    uint8_t c;
    if (FRun > 0 || !Next(c)) return false;
    --FAt;
    return c == value;
  }

 private:
  bool Next(uint8_t& c) {
    if (FAt == FSize) {
      if (FLeft == 0) return false;
      FSize = size_t(std::min<int64_t>(FLeft, int64_t(FBuffer.size())));
      FStream.ReadBuffer(FBuffer.data(), int64_t(FSize));
      FLeft -= int64_t(FSize);
      FAt = 0;
    }
    c = FBuffer[FAt++];
    return true;
  }

  TStream& FStream;
  int64_t FLeft;
  std::vector<uint8_t> FBuffer = std::vector<uint8_t>(size_t(1) << 16);
  size_t FAt = 0, FSize = 0;
  unsigned FRun = 0;
  uint8_t FValue = 0;
  bool FEnded = false;
};

}  // namespace

bool TPCXGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(TPCXHeader::kSize)) return false;
  uint8_t bytes[TPCXHeader::kSize];
  const bool complete = stream.Read(bytes, TPCXHeader::kSize) == int64_t(TPCXHeader::kSize);
  stream.SetPosition(position);
  if (!complete) return false;
  const TPCXHeader h(bytes);
  const bool knownVersion = h.Version == 0 || h.Version == 2 || h.Version == 3 || h.Version == 5;
  // Three bytes alone are too weak a signature for files whose own format has
  // none (a Dr. Halo picture 522 pixels wide starts with 10, 2): the pixel
  // layout and the window must make sense too.
  const uint8_t bits = h.BitsPerPlane;
  const bool layout = (bits == 1 || bits == 2 || bits == 4 || bits == 8) && h.Planes >= 1 && h.Planes <= 4;
  return (h.Manufacturer == 10 || h.Manufacturer == 12) && knownVersion && h.Encoding <= 1 && layout &&
         h.XMax >= h.XMin && h.YMax >= h.YMin;
}

bool TPCXGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  uint8_t bytes[TPCXHeader::kSize];
  stream.ReadBuffer(bytes, TPCXHeader::kSize);
  const TPCXHeader h(bytes);
  if (!h.Known()) return false;
  TImageProperties& p = ImageProperties;
  p.Width = h.Width();
  p.Height = h.Height();
  p.SampleCount = h.Planes;
  p.SampleBits = h.BitsPerPlane;
  p.PixelBits = uint8_t(h.Planes * h.BitsPerPlane);
  p.Scheme = p.PixelBits <= 8 ? schemeIndexed : h.AlphaPlanes() ? schemeRGBA : schemeRGB;
  p.HasAlphaChannel = h.AlphaPlanes();
  p.Codec = h.Encoding == 1 ? codecRLE : codecNone;
  p.ResolutionX = float(h.HRes);
  p.ResolutionY = float(h.VRes);
  return true;
}

void TPCXGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  // A file of another kind is refused rather than shown as an empty image.
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  const TImageProperties& p = ImageProperties;

  stream.SetPosition(BasePosition);
  ProgressRect = MakeRect(0, 0, Width(), 1);
  ProgressStarting(SPreparing);

  // The header once more, with a plain read: a short one leaves zeros.
  uint8_t bytes[TPCXHeader::kSize] = {};
  stream.Read(bytes, TPCXHeader::kSize);
  const TPCXHeader h(bytes);
  int64_t available = std::max<int64_t>(0, stream.Size() - stream.Position());

  ColorManager = TColorManager();
  ColorManager.SetSourceScheme(p.Scheme);
  ColorManager.SetSourceSampleBits(p.SampleBits);
  ColorManager.SetSourceSampleCount(p.SampleCount);
  ColorManager.SetTargetScheme(p.Scheme == schemeIndexed ? schemeIndexed
                               : p.Scheme == schemeRGBA  ? schemeBGRA
                                                         : schemeBGR);
  // Two-bit pixels are widened to four (0-3 becoming 0, 5, 10, 15).
  ColorManager.SetTargetSampleBits(p.PixelBits == 2 ? 4 : p.SampleBits);
  ColorManager.SetTargetSampleCount(p.SampleCount);
  // One-bit planes are merged into 4-bit rows here.
  TPixelDepth depth = h.BitPlanes() ? depth4 : ColorManager.TargetFormat();
  // Only the layouts the format defines are built: the colour manager names a
  // depth for some others, whose rows it would write in another layout.
  if (depth == depthCustom || !h.KnownLayout()) RaiseGraphicErrorFmt(SInvalidColorFormat, {kColorFormatName});
  SetDepth(depth);

  // A 256-colour file may end with its palette, which is no pixel data: it is
  // there when the byte 769 bytes before the end (after the header) is the
  // marker. Without it the pixel area runs to the end of the file.
  bool trailer = false;
  if (depth == depth8 && stream.Size() - kTrailerSize >= stream.Position()) {
    const int64_t position = stream.Position();
    uint8_t marker = 0;
    stream.SetPosition(stream.Size() - kTrailerSize);
    trailer = stream.Read(&marker, 1) == 1 && marker == kTrailerMarker;
    stream.SetPosition(position);
  }
  if (trailer) available -= kTrailerSize;

  if (depth == depth24 || depth == depth32) {
    // True colour: no palette.
  } else if (h.Version == 3 && depth != depth1) {
    SetPalette(TPalette(std::begin(kStandardColors), std::end(kStandardColors)));
  } else if (depth == depth1) {
    SetPalette(ColorManager.BuildGrayPalette(false));
  } else if (depth == depth4 && h.PaletteInfo == 2) {
    SetPalette(ColorManager.BuildGrayPalette(false));
  } else if (depth == depth4 && (h.BitPlanes() || p.PixelBits == 4) && EmptyPalette(h.Palette)) {
    // 16 colours whose header holds no palette: the standard colours.
    SetPalette(TPalette(std::begin(kStandardColors), std::end(kStandardColors)));
  } else if (h.BitPlanes()) {
    SetPalette(HeaderPalette(h.Palette));
  } else if (depth == depth4) {
    SetPalette(ColorManager.BuildPalette(h.Palette, paletteInterleaved8, 16, false));
  } else if (depth == depth8 && trailer) {
    const int64_t position = stream.Position();
    uint8_t entries[kTrailerSize - 1] = {};
    stream.SetPosition(stream.Size() - kTrailerSize + 1);
    stream.Read(entries, sizeof entries);
    SetPalette(ColorManager.BuildPalette(entries, paletteInterleaved8, 256, false));
    stream.SetPosition(position);
  } else if (depth == depth8) {
    // Without the trailer there is no palette: grey levels.
    SetPalette(ColorManager.BuildGrayPalette(false));
  }

  CheckImageLimits(depth);
  SetWidth(p.Width);
  SetHeight(p.Height);

  // The pixel area, whole. Its rows are `stride` bytes apart; a plane's line
  // of a row is `bytesPerLine` long. The buffer also holds the bytes a row's
  // conversion reads past the last stored row when a plane's line is shorter
  // than the image is wide. What the file does not hold stays zero, which
  // every layout shows as the bitmap's initial contents.
  const uint32_t stride = h.LineStride();
  const uint32_t bytesPerLine = h.BytesPerLine;
  const uint32_t width = p.Width;
  const int32_t height = Empty() ? 0 : Height();
  // A file that ends where its pixel area begins holds no picture.
  if (height > 0 && available == 0) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  CheckImageSize(stride, uint32_t(height), 8);
  uint64_t rowReach;  // bytes a row's conversion reads from the row's start
  if (h.BitPlanes())
    rowReach = uint64_t(h.Planes - 1) * bytesPerLine + (uint64_t(width) + 7) / 8;
  else if (h.Planes > 1)
    rowReach = uint64_t(h.Planes - 1) * bytesPerLine + width;
  else
    rowReach = (uint64_t(width) * h.BitsPerPlane + 7) / 8;
  const size_t areaBytes = size_t(stride) * size_t(height);
  auto convertRow = [&](const uint8_t* line, int32_t y) {
    uint8_t* row = Row(y);
    if (h.BitPlanes()) {
      const uint8_t* planes[4] = {};
      for (uint32_t k = 0; k < h.Planes; ++k) planes[k] = line + k * bytesPerLine;
      MergePlanes(planes, h.Planes, row, width);
    } else if (h.Planes > 1) {
      // Red, green, blue (and alpha) planes.
      const void* planes[4] = {};
      for (uint32_t k = 0; k < h.Planes; ++k) planes[k] = line + k * bytesPerLine;
      ColorManager.ConvertScanline(std::span<const void* const>(planes, h.Planes), row, width);
    } else {
      ColorManager.ConvertScanline(line, row, width);
    }
  };

  if (rowReach <= stride) {
    // Each row's conversion reads its own bytes only: the area is read and
    // converted a row at a time. What the file does not hold is zero.
    std::vector<uint8_t> line(stride);
    TPCXRunReader runs(stream, available);
    ProgressEnding();
    ProgressStarting(STransfering);
    for (int32_t y = 0; y < height; ++y) {
      std::fill(line.begin(), line.end(), uint8_t(0));
      if (p.Codec == codecRLE) {
        runs.Fill(line.data(), stride);
        if (runs.Ended()) DataEndsEarly(kFormatName);
      } else {
        const int64_t n = std::min<int64_t>(available, stride);
        if (n < int64_t(stride)) DataEndsEarly(kFormatName);
        stream.ReadBuffer(line.data(), n);
        available -= n;
      }
      convertRow(line.data(), y);
      ProgressRow(uint64_t(y), uint64_t(height), true);
    }
    // A 256-colour file cut inside its palette: the pixels are whole, their
    // colours lost (they show as grey levels).
    if (p.Codec == codecRLE && depth == depth8 && !trailer && runs.FollowedBy(kTrailerMarker))
      DataEndsEarly(kFormatName);
    ProgressEnding();
    return;
  }

  std::vector<uint8_t> image(areaBytes + size_t(rowReach > stride ? rowReach - stride : 0));
  if (p.Codec == codecRLE) {
    // Runs may cross rows and planes: the area is expanded in one piece.
    std::vector<uint8_t> packed(static_cast<size_t>(available));
    stream.ReadBuffer(packed.data(), available);
    TPCXRLEDecoder decoder;
    std::span<const uint8_t> source(packed);
    std::span<uint8_t> target(image.data(), areaBytes);
    decoder.Unpack(source, target, int32_t(std::min<int64_t>(available, INT32_MAX)), int32_t(areaBytes));
  } else {
    stream.ReadBuffer(image.data(), std::min<int64_t>(available, int64_t(areaBytes)));
  }

  ProgressEnding();
  ProgressStarting(STransfering);
  for (int32_t y = 0; y < height; ++y) {
    convertRow(image.data() + size_t(y) * stride, y);
    ProgressRow(uint64_t(y), uint64_t(height), true);
  }
  ProgressEnding();
}

}  // namespace vorlo
