#include "formats/AutodeskGraphic.h"

#include "core/ByteCursor.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TAutodeskGraphic, TVevororEzGraphic)

namespace {

constexpr const char* kFormatName = "Autodesk";

constexpr uint16_t kMagic = 0x9119;

// The file header, little-endian.
struct TAutodeskHeader {
  uint16_t Magic = 0;
  uint16_t Width = 0, Height = 0;
  uint16_t XOrigin = 0, YOrigin = 0;  // not used
  uint8_t BitsPerPixel = 0;
  uint8_t Compression = 0;
  uint32_t ImageSize = 0;  // not used
  // 16 reserved bytes follow.

  static constexpr size_t kSize = 32;

  // Reads the fields from 32 bytes.
  explicit TAutodeskHeader(const uint8_t (&bytes)[kSize]) {
    TByteCursor c(bytes, kSize);
    Magic = c.U16LE();
    Width = c.U16LE();
    Height = c.U16LE();
    XOrigin = c.U16LE();
    YOrigin = c.U16LE();
    BitsPerPixel = c.U8();
    Compression = c.U8();
    ImageSize = c.U32LE();
  }
};

// The palette: 256 entries of red, green and blue, each 0..63.
constexpr uint32_t kPaletteEntries = 256;
constexpr size_t kPaletteBytes = kPaletteEntries * 3;

}  // namespace

bool TAutodeskGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(TAutodeskHeader::kSize)) return false;
  uint8_t bytes[TAutodeskHeader::kSize] = {};
  stream.Read(bytes, 2);
  stream.Read(bytes + 2, TAutodeskHeader::kSize - 2);
  stream.SetPosition(position);
  const TAutodeskHeader h(bytes);
  return h.Magic == kMagic && h.BitsPerPixel == 8 && h.Compression == 0;
}

bool TAutodeskGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  uint8_t bytes[TAutodeskHeader::kSize] = {};
  stream.Read(bytes, 2);
  if (TAutodeskHeader(bytes).Magic != kMagic) return false;
  // A header cut short is no picture's header.
  if (stream.Read(bytes + 2, TAutodeskHeader::kSize - 2) != int64_t(TAutodeskHeader::kSize - 2)) return false;
  const TAutodeskHeader h(bytes);
  TImageProperties& p = ImageProperties;
  p.Width = h.Width;
  p.Height = h.Height;
  p.Scheme = schemeIndexed;
  p.SampleBits = 8;
  p.SampleCount = 1;
  p.PixelBits = 8;
  p.Codec = codecNone;
  return true;
}

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  const TImageProperties& p = ImageProperties;

  stream.SetPosition(BasePosition);
  ProgressRect = MakeRect(0, 0, Width(), 1);
  ProgressStarting(STransfering);

  // The header once more, then the palette, with plain reads: what is missing
  // reads as zeros.
  uint8_t header[TAutodeskHeader::kSize];
  stream.Read(header, TAutodeskHeader::kSize);
  uint8_t colors[kPaletteBytes] = {};
  stream.Read(colors, kPaletteBytes);
  // 6-bit components to 8 bits: 63 becomes 252.
  TPalette palette(kPaletteEntries);
  TByteCursor c(colors, kPaletteBytes);
  for (TPaletteEntry& e : palette) {
    e.Red = uint8_t(c.U8() << 2);
    e.Green = uint8_t(c.U8() << 2);
    e.Blue = uint8_t(c.U8() << 2);
  }

  SetDepth(depth8);
  SetPalette(std::move(palette));
  CheckImageLimits(depth8);
  SetWidth(p.Width);
  SetHeight(p.Height);

  // An image without pixels (width or height 0) reads no rows; a file that
  // ends where its pixels begin holds no picture.
  const int32_t height = Empty() ? 0 : Height();
  if (height > 0) RequirePixelData(stream, kFormatName);
  for (int32_t y = 0; y < height; ++y) {
    // Rows the file does not hold (it was cut short) stay 0.
    if (stream.Read(Row(y), p.Width) < int64_t(p.Width)) DataEndsEarly(kFormatName);
    ProgressRow(uint64_t(y), uint64_t(height), true);
  }
  ProgressEnding();
}

}  // namespace vorlo
