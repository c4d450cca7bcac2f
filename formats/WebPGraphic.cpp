#include "formats/WebPGraphic.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TWebPGraphic, TVevororEzGraphic)

namespace {

constexpr const char* kFormatName = "WebP";
// The warning of a picture whose data ends inside its pixels.
constexpr const char* SPrematureEnd = "Premature end of %s file.";

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// The RIFF header, and the header of the first chunk after it.
struct TWebPHeader {
  uint32_t Riff = 0;      // "RIFF"
  uint32_t RiffSize = 0;  // bytes after this field: the file is RiffSize + 8 bytes long
  uint32_t Form = 0;      // "WEBP"
  uint32_t FirstChunk = 0;

  static constexpr size_t kSize = 12;
  static constexpr size_t kProbeSize = 16;

  explicit TWebPHeader(TByteCursor c) {
    Riff = c.U32BE();
    RiffSize = c.U32LE();
    Form = c.U32BE();
    if (c.Has(4)) FirstChunk = c.U32BE();
  }
  bool IsWebP() const { return Riff == FourCC("RIFF") && Form == FourCC("WEBP"); }
};

struct TDemuxDelete {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct TIDecoderDelete {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};
// Releases an iterator's hold on the demuxer's frame.
struct TFrame {
  WebPIterator It{};
  ~TFrame() { WebPDemuxReleaseIterator(&It); }
};

[[noreturn]] void RaiseStatus(VP8StatusCode status) {
  if (status == VP8_STATUS_OUT_OF_MEMORY) throw EOutOfResources(SOutOfResourcesDIB);
  if (status == VP8_STATUS_BITSTREAM_ERROR) TVevororEzGraphic::RaiseGraphicErrorFmt(SCompressionError, {kFormatName});
  TVevororEzGraphic::RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
}

}  // namespace

bool TWebPGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Remaining() < 20) return false;
  uint8_t bytes[TWebPHeader::kProbeSize];
  const bool complete = stream.Read(bytes, sizeof bytes) == int64_t(sizeof bytes);
  stream.SetPosition(position);
  if (!complete) return false;
  const TWebPHeader h(TByteCursor(bytes, sizeof bytes));
  return h.IsWebP() &&
         (h.FirstChunk == FourCC("VP8 ") || h.FirstChunk == FourCC("VP8L") || h.FirstChunk == FourCC("VP8X"));
}

bool TWebPGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  uint8_t bytes[TWebPHeader::kSize];
  if (stream.Read(bytes, sizeof bytes) != int64_t(sizeof bytes)) return false;
  const TWebPHeader h(TByteCursor(bytes, sizeof bytes));
  if (!h.IsWebP()) return false;
  // The file's bytes as far as the RIFF size reaches, or the stream goes.
  const uint64_t rest = std::min<uint64_t>(uint64_t(h.RiffSize) - 4, uint64_t(stream.Remaining()));
  CheckPixelBytes(rest);
  FData.assign(bytes, bytes + sizeof bytes);
  FData.resize(sizeof bytes + size_t(rest));
  FData.resize(sizeof bytes + size_t(stream.Read(FData.data() + sizeof bytes, int64_t(rest))));

  WebPBitstreamFeatures features;
  if (WebPGetFeatures(FData.data(), FData.size(), &features) != VP8_STATUS_OK) return false;
  TImageProperties& p = ImageProperties;
  p.Width = uint32_t(features.width);
  p.Height = uint32_t(features.height);
  p.HasAlphaChannel = features.has_alpha;
  p.Scheme = features.has_alpha ? schemeRGBA : schemeRGB;
  p.SampleBits = 8;
  p.SampleCount = features.has_alpha ? 4 : 3;
  p.PixelBits = uint8_t(p.SampleBits * p.SampleCount);
  // 1 lossy, 2 lossless, 0 mixed (an animation).
  p.FormatVersion = uint32_t(features.format);
  return true;
}

void TWebPGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  // The file's bytes are only needed while loading.
  struct TRelease {
    std::vector<uint8_t>& Data;
    ~TRelease() { std::vector<uint8_t>().swap(Data); }
  } release{FData};
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});

  // The first frame, also of a still picture (its only one); a file cut
  // short still gives the frame whose data begins in it.
  const WebPData data{FData.data(), FData.size()};
  WebPDemuxState state;
  std::unique_ptr<WebPDemuxer, TDemuxDelete> demux(WebPDemuxPartial(&data, &state));
  if (!demux || state == WEBP_DEMUX_PARSE_ERROR) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  TFrame frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame.It)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  const WebPIterator& it = frame.It;
  const uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (width == 0 || height == 0 || it.x_offset < 0 || it.y_offset < 0 || it.width <= 0 || it.height <= 0 ||
      uint64_t(it.x_offset) + uint64_t(it.width) > width || uint64_t(it.y_offset) + uint64_t(it.height) > height)
    RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  ImageProperties.Width = width;
  ImageProperties.Height = height;

  // A frame with alpha, or one that leaves part of the canvas transparent,
  // keeps its alpha.
  const bool covers =
      it.x_offset == 0 && it.y_offset == 0 && uint32_t(it.width) == width && uint32_t(it.height) == height;
  const bool alpha = it.has_alpha || !covers;
  const TPixelDepth depth = alpha ? depth32 : depth24;
  const uint32_t pixelBytes = alpha ? 4 : 3;
  ProgressRect = MakeRect(0, 0, int32_t(width), 1);
  ProgressStarting(SPreparing);
  CheckImageLimits(depth);
  SetDepth(depth);
  SetWidth(width);
  SetHeight(height);

  // libwebp writes the frame straight into the bitmap's rows.
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = Row(it.y_offset) + size_t(it.x_offset) * pixelBytes;
  config.output.u.RGBA.stride = Stride();
  config.output.u.RGBA.size = size_t(Stride()) * size_t(it.height - 1) + size_t(it.width) * pixelBytes;
  std::unique_ptr<WebPIDecoder, TIDecoderDelete> decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) throw EOutOfResources(SOutOfResourcesDIB);
  const VP8StatusCode status = WebPIUpdate(decoder.get(), it.fragment.bytes, it.fragment.size);
  if (status == VP8_STATUS_SUSPENDED) {
    // The data ends inside the frame: keep the rows libwebp finished.
    int rows = 0;
    if (!WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr) || rows <= 0)
      RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
    Warning(FormatMessage(SPrematureEnd, {kFormatName}));
  } else if (status != VP8_STATUS_OK) {
    RaiseStatus(status);
  }
  ProgressRow(uint64_t(height), uint64_t(height));
  ProgressEnding();
}

}  // namespace vorlo
