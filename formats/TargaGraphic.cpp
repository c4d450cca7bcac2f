#include "formats/TargaGraphic.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/RLEDecoders.h"
#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_GRAPHIC_CLASS(TTargaGraphic, TVevororEzGraphic)

namespace {

// The format's name in warnings.
constexpr const char* kFormatName = "TGA";

// The file header, little-endian.
struct TTargaHeader {
  uint8_t IDLength = 0;      // bytes of image ID after the header
  uint8_t ColorMapType = 0;  // 1: a colour map follows the image ID
  uint8_t ImageType = 0;     // 0 none; 1 mapped, 2 true colour, 3 grey; 9, 10, 11 the same run-length encoded
  uint16_t FirstEntry = 0;   // the pixel value of the map's first entry
  uint16_t MapLength = 0;
  uint8_t MapEntrySize = 0;  // bits: 15, 16, 24 or 32
  uint16_t XOrigin = 0, YOrigin = 0;
  uint16_t Width = 0, Height = 0;
  uint8_t PixelDepth = 0;  // bits: 8, 15, 16, 24 or 32
  uint8_t Descriptor = 0;  // bit 5: the first stored row is the top row; bit 4: rows run right to left

  static constexpr size_t kSize = 18;

  // Reads the fields from 18 bytes.
  explicit TTargaHeader(const uint8_t (&bytes)[kSize]) {
    TByteCursor c(bytes, kSize);
    IDLength = c.U8();
    ColorMapType = c.U8();
    ImageType = c.U8();
    FirstEntry = c.U16LE();
    MapLength = c.U16LE();
    MapEntrySize = c.U8();
    XOrigin = c.U16LE();
    YOrigin = c.U16LE();
    Width = c.U16LE();
    Height = c.U16LE();
    PixelDepth = c.U8();
    Descriptor = c.U8();
  }

  bool TopDown() const { return Descriptor & 0x20; }
  bool RightToLeft() const { return Descriptor & 0x10; }
  bool RunLength() const { return ImageType >= 9 && ImageType <= 11; }
  bool Grey() const { return ImageType == 3 || ImageType == 11; }
  // 16-bit grey pixels: a grey byte, then an alpha byte.
  bool GreyAlpha() const { return Grey() && PixelDepth == 16; }
};

// Bytes of a pixel or map entry of `bits` bits: 15 and 16 take 2.
constexpr uint32_t BytesOf(uint32_t bits) { return (bits + 7) / 8; }

bool KnownDepth(uint8_t bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Reverses the order of the `count` pixels of `bytes` bytes each in a row.
void MirrorRow(uint8_t* row, uint32_t count, uint32_t bytes) {
  for (uint32_t a = 0, b = count; a + 1 < b; ++a, --b)
    std::swap_ranges(row + size_t(a) * bytes, row + size_t(a + 1) * bytes, row + size_t(b - 1) * bytes);
}

// A 15-bit word (blue in bits 0-4, then green, then red; bit 15 ignored) as a
// palette entry, each 5-bit component times 8.
TPaletteEntry Entry15(uint16_t word) {
  return TPaletteEntry{uint8_t(((word >> 10) & 31) << 3), uint8_t(((word >> 5) & 31) << 3), uint8_t((word & 31) << 3),
                       0};
}

}  // namespace

bool TTargaGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(TTargaHeader::kSize)) return false;
  uint8_t bytes[TTargaHeader::kSize];
  const bool complete = stream.Read(bytes, TTargaHeader::kSize) == int64_t(TTargaHeader::kSize);
  stream.SetPosition(position);
  if (!complete) return false;
  const TTargaHeader h(bytes);
  const bool knownType = h.ImageType <= 3 || h.RunLength();
  const bool knownMap = h.MapEntrySize == 15 || h.MapEntrySize == 16 || h.MapEntrySize == 24 || h.MapEntrySize == 32;
  return knownType && h.ColorMapType <= 1 && knownMap && KnownDepth(h.PixelDepth);
}

bool TTargaGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  uint8_t bytes[TTargaHeader::kSize];
  stream.ReadBuffer(bytes, TTargaHeader::kSize);
  const TTargaHeader h(bytes);
  TImageProperties& p = ImageProperties;
  p.Width = h.Width;
  p.Height = h.Height;
  p.SampleBits = (h.PixelDepth == 15 || h.PixelDepth == 16) && !h.GreyAlpha() ? 5 : 8;
  switch (h.GreyAlpha() ? 0 : h.PixelDepth) {
    case 0:
      p.Scheme = schemeGrayAlpha;
      p.SampleCount = 2;
      break;
    case 8:
      p.Scheme = h.Grey() ? schemeGray : schemeIndexed;
      p.SampleCount = 1;
      break;
    case 15:
    case 16:
    case 24:
      p.Scheme = schemeRGB;
      p.SampleCount = 3;
      break;
    case 32:
      p.Scheme = schemeRGBA;
      p.SampleCount = 4;
      break;
    default:
      p.Scheme = schemeUnknown;
      p.SampleCount = 0;
      break;
  }
  p.PixelBits = uint8_t(p.SampleCount * p.SampleBits);
  p.Codec = h.RunLength() ? codecRLE : codecNone;
  return true;
}

void TTargaGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  if (!ReadImageInfo(stream, 0)) return;
  const TImageProperties& p = ImageProperties;

  stream.SetPosition(BasePosition);
  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 1);
  ProgressStarting(SPreparing);

  // The header once more, with a plain read: a short one leaves zeros.
  uint8_t bytes[TTargaHeader::kSize] = {};
  stream.Read(bytes, TTargaHeader::kSize);
  const TTargaHeader h(bytes);
  stream.Seek(h.IDLength, soCurrent);

  ColorManager = TColorManager();
  if (h.GreyAlpha()) {
    // Grey with alpha is the one layout that is converted, to grey levels
    // (the alpha is dropped, as for the other readers' grey with alpha).
    ColorManager.SetSourceSampleCount(1);
    ColorManager.SetTargetSampleCount(1);
    ColorManager.SetSourceScheme(schemeGrayAlpha);
    ColorManager.SetTargetScheme(schemeIndexed);
  } else {
    ColorManager.SetSourceSampleCount(p.SampleCount);
    ColorManager.SetTargetSampleCount(p.SampleCount);
    ColorManager.SetSourceScheme(p.Scheme);
    ColorManager.SourceFlags = {};
    ColorManager.SetTargetScheme(schemeBGR);
  }
  ColorManager.SetSourceSampleBits(p.SampleBits);
  ColorManager.SetTargetSampleBits(p.SampleBits);
  const TPixelDepth depth = ColorManager.TargetFormat();
  SetDepth(depth);

  if (h.Grey()) {
    SetPalette(ColorManager.BuildGrayPalette(false));
  } else if (h.ColorMapType == 1) {
    // The whole map is consumed. A pixel value v shows map entry v - first
    // entry index: the palette holds black up to the first entry index, then
    // the map, up to 256 entries; values outside the map show black. It is
    // installed in front of true-colour data too.
    const uint32_t entryBytes = BytesOf(h.MapEntrySize);
    std::vector<uint8_t> map(size_t(h.MapLength) * entryBytes);
    stream.ReadBuffer(map.data(), int64_t(map.size()));
    const uint32_t first = std::min<uint32_t>(h.FirstEntry, 256);
    const uint32_t entries = std::min<uint32_t>(h.MapLength, 256 - first);
    TPalette palette;
    if (entryBytes == 2) {
      TByteCursor c(map);
      palette.resize(entries);
      for (TPaletteEntry& e : palette) e = Entry15(c.U16LE());
    } else if (entryBytes == 3 || entryBytes == 4) {
      palette = ColorManager.BuildPalette(map.data(), entryBytes == 3 ? paletteInterleaved8 : paletteInterleaved8Quad,
                                          entries, true);
    }
    if (entryBytes >= 2 && entryBytes <= 4) {
      palette.insert(palette.begin(), first, TPaletteEntry{0, 0, 0, 0});
      SetPalette(std::move(palette));
    }
  }

  CheckImageLimits(depth);
  SetWidth(p.Width);
  SetHeight(p.Height);
  const uint32_t rowBytes = p.Width * BytesOf(h.PixelDepth);
  ImageProperties.RowBytes = rowBytes;

  ProgressEnding();
  ProgressStarting(STransfering);
  // An image without pixels (width or height 0) reads no rows.
  const int32_t height = Empty() ? 0 : Height();
  const uint32_t width = p.Width;
  // Rows are read straight into the bitmap, but for grey with alpha, which
  // goes through a row buffer and the colour manager.
  std::vector<uint8_t> converted(h.GreyAlpha() ? rowBytes : 0);
  auto rowTarget = [&](int32_t r) { return h.GreyAlpha() ? converted.data() : Row(h.TopDown() ? r : height - 1 - r); };
  auto finishRow = [&](int32_t r) {
    uint8_t* row = Row(h.TopDown() ? r : height - 1 - r);
    if (h.GreyAlpha()) ColorManager.ConvertScanline(converted.data(), row, width);
    if (h.RightToLeft()) MirrorRow(row, width, uint32_t(BitsPerPixel(depth) / 8));
    ProgressRow(uint64_t(r), uint64_t(height), true);
  };
  // A file that ends where its pixels begin holds no picture.
  const bool pixels = (h.ImageType >= 1 && h.ImageType <= 3) || h.RunLength();
  if (pixels && height > 0 && rowBytes > 0) RequirePixelData(stream, kFormatName);
  if (h.ImageType >= 1 && h.ImageType <= 3) {
    for (int32_t r = 0; r < height; ++r) {
      stream.ReadBuffer(rowTarget(r), rowBytes);
      finishRow(r);
    }
  } else if (h.RunLength()) {
    // Each row gets up to two rows' worth of packed bytes; the stream then
    // goes back to the first byte the decoder did not use. A packet that
    // crosses the row's end carries over to the next row.
    TTargaRLEDecoder decoder(h.PixelDepth);
    const size_t window = size_t(rowBytes) * 2;
    std::vector<uint8_t> packed(window);
    for (int32_t r = 0; r < height; ++r) {
      const int64_t got = stream.Read(packed.data(), int64_t(window));
      std::span<const uint8_t> source(packed.data(), size_t(got));
      std::span<uint8_t> row(rowTarget(r), rowBytes);
      decoder.Unpack(source, row, int32_t(window), int32_t(width));
      // Packets the file does not hold: it was cut short.
      if (decoder.Produced() < uint32_t(width)) DataEndsEarly(kFormatName);
      stream.Seek(int64_t(size_t(got) - source.size()) - got, soCurrent);
      finishRow(r);
    }
  }
  ProgressEnding();
}

}  // namespace vorlo
