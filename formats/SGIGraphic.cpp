#include "formats/SGIGraphic.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TSGIGraphic, TVevororEzGraphic)

namespace {

// The format's name in its messages.
constexpr const char* kFormatName = "sgi, bw or rgb(a)";

// The file header, big-endian.
struct TSGIHeader {
  uint16_t Magic = 0;      // 474
  uint8_t Storage = 0;     // 1: run-length encoded; anything else: verbatim
  uint8_t BPC = 0;         // bytes per channel sample: 1 or 2
  uint16_t Dimension = 0;  // 1, 2 or 3
  uint16_t XSize = 0, YSize = 0;
  uint16_t ZSize = 0;  // channels, in the low byte

  static constexpr size_t kSize = 512;
  static constexpr uint16_t kMagic = 474;

  // Reads the fields from 512 bytes; the rest (sample range, name, colour map
  // kind) is not used.
  explicit TSGIHeader(const uint8_t (&bytes)[kSize]) {
    TByteCursor c(bytes, kSize);
    Magic = c.U16BE();
    Storage = c.U8();
    BPC = c.U8();
    Dimension = c.U16BE();
    XSize = c.U16BE();
    YSize = c.U16BE();
    ZSize = c.U16BE();
  }

  bool RunLength() const { return Storage == 1; }
  uint8_t Channels() const { return uint8_t(ZSize & 0xFF); }
};

}  // namespace

bool TSGIGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(TSGIHeader::kSize)) return false;
  uint8_t bytes[TSGIHeader::kSize];
  const bool complete = stream.Read(bytes, TSGIHeader::kSize) == int64_t(TSGIHeader::kSize);
  stream.SetPosition(position);
  if (!complete) return false;
  const TSGIHeader h(bytes);
  return h.Magic == TSGIHeader::kMagic && (h.BPC == 1 || h.BPC == 2) && h.Dimension >= 1 && h.Dimension <= 3;
}

bool TSGIGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  uint8_t bytes[TSGIHeader::kSize];
  stream.ReadBuffer(bytes, TSGIHeader::kSize);
  const TSGIHeader h(bytes);
  if (h.Magic != TSGIHeader::kMagic) return false;
  TImageProperties& p = ImageProperties;
  p.ImageFlags = {optBigEndian};
  p.SampleBits = uint8_t(h.BPC * 8);
  p.Width = h.XSize;
  p.Height = h.YSize;
  p.SampleCount = h.Channels();
  p.Scheme = p.SampleCount == 3 ? schemeRGB : p.SampleCount == 4 ? schemeRGBA : schemeIndexed;
  p.PixelBits = uint8_t(p.SampleBits * p.SampleCount);
  p.Codec = h.RunLength() ? codecRLE : codecNone;
  return true;
}

void TSGIGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  Stream = &stream;
  BasePosition = stream.Position();
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  const TImageProperties& p = ImageProperties;

  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 1);
  ProgressStarting(SPreparing);

  stream.SetPosition(BasePosition);
  uint8_t bytes[TSGIHeader::kSize];
  stream.ReadBuffer(bytes, TSGIHeader::kSize);

  // Samples are big-endian. Grey with alpha shows its grey channel; 16-bit
  // grey is narrowed to 8 bits on its way into the bitmap.
  ColorManager = TColorManager();
  ColorManager.SourceFlags = {convByteSwap};
  const uint8_t channels = p.SampleCount == 2 ? 1 : p.SampleCount;
  ColorManager.SetSourceSampleBits(p.SampleBits);
  ColorManager.SetTargetSampleBits(8);
  ColorManager.SetSourceSampleCount(channels);
  ColorManager.SetTargetSampleCount(channels);
  ColorManager.SetSourceScheme(p.Scheme);
  ColorManager.SetTargetScheme(p.Scheme == schemeRGB ? schemeBGR : p.Scheme == schemeRGBA ? schemeBGRA : schemeIndexed);
  const TPixelDepth depth = ColorManager.TargetFormat();
  SetDepth(depth);
  CheckImageLimits(depth);
  SampleBytes = p.SampleBits / 8;

  if (p.Codec == codecRLE) {
    // Where each channel row starts (from the image's start) and how many
    // bytes it takes; entries the file does not hold stay 0.
    const size_t entries = size_t(p.Height) * p.SampleCount;
    RowStarts.assign(entries, 0);
    RowLengths.assign(entries, 0);
    std::vector<uint8_t> table(entries * 4);
    for (std::vector<uint32_t>* column : {&RowStarts, &RowLengths}) {
      const size_t got = size_t(stream.Read(table.data(), int64_t(table.size())));
      if (got < table.size()) DataEndsEarly(kFormatName);
      for (size_t i = 0; i < got / 4; ++i) (*column)[i] = LoadBE32(&table[4 * i]);
    }
    Decoder = std::make_unique<TSGIRLEDecoder>(p.SampleBits);
    // The most one channel row's packets can take: a run or a one-value
    // literal per sample, a last literal of up to 127 values running past the
    // row, and the end marker.
    Packed.resize((size_t(p.Width) * 2 + 129) * SampleBytes);
  }

  SetWidth(p.Width);
  SetHeight(p.Height);
  // A file that ends where its rows (or their tables) end holds no picture.
  if (!Empty()) RequirePixelData(stream, kFormatName);

  ProgressEnding();
  ProgressStarting(STransfering);

  // On every way out of the rows: the end of progress is reported and what
  // the row reads kept is released.
  struct TRowsGuard {
    TSGIGraphic& Graphic;
    ~TRowsGuard() {
      Graphic.Decoder.reset();
      Graphic.RowStarts = {};
      Graphic.RowLengths = {};
      Graphic.Packed = {};
      try {
        Graphic.ProgressEnding();
      } catch (...) {
      }
    }
  } guard{*this};

  const uint32_t width = p.Width;
  const int32_t height = Empty() ? 0 : Height();
  const size_t channelRow = size_t(width) * SampleBytes;
  if (p.Scheme == schemeRGB || p.Scheme == schemeRGBA) {
    // One buffer per channel, kept for the whole image (a row the file does
    // not hold leaves the previous row's samples).
    const uint32_t count = p.SampleCount;
    std::vector<uint8_t> buffers(channelRow * count);
    const void* sources[4] = {};
    for (uint32_t c = 0; c < count; ++c) sources[c] = buffers.data() + c * channelRow;
    for (int32_t y = 0; y < height; ++y) {
      for (uint32_t c = 0; c < count; ++c)
        ReadChannelRow(c, uint32_t(y), std::span<uint8_t>(buffers.data() + c * channelRow, channelRow));
      ColorManager.ConvertScanline(std::span<const void* const>(sources, count), Row(height - 1 - y), width);
      ProgressRow(uint64_t(y), uint64_t(height), true);
    }
  } else {
    SetPalette(ColorManager.BuildGrayPalette(false));
    std::vector<uint8_t> wide(SampleBytes == 2 ? channelRow : 0);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = Row(height - 1 - y);
      if (SampleBytes == 1) {
        ReadChannelRow(0, uint32_t(y), std::span<uint8_t>(row, width));
      } else {
        ReadChannelRow(0, uint32_t(y), wide);
        ColorManager.ConvertScanline(wide.data(), row, width);
      }
      ProgressRow(uint64_t(y), uint64_t(height), true);
    }
  }
}

void TSGIGraphic::ReadChannelRow(uint32_t channel, uint32_t row, std::span<uint8_t> target) {
  const uint64_t height = ImageProperties.Height;
  if (Decoder) {
    const size_t index = size_t(row + channel * height);
    Stream->SetPosition(BasePosition + RowStarts[index]);
    const size_t wanted = std::min<size_t>(size_t(RowLengths[index]) * SampleBytes, Packed.size());
    const int64_t got = Stream->Read(Packed.data(), int64_t(wanted));
    if (got < int64_t(wanted)) DataEndsEarly(kFormatName);
    std::span<const uint8_t> source(Packed.data(), size_t(got));
    Decoder->Unpack(source, target, int32_t(got), int32_t(ImageProperties.Width));
  } else {
    Stream->SetPosition(BasePosition + int64_t(TSGIHeader::kSize) +
                        int64_t(channel * height + row) * int64_t(target.size()));
    if (Stream->Read(target.data(), int64_t(target.size())) < int64_t(target.size())) DataEndsEarly(kFormatName);
  }
}

}  // namespace vorlo
