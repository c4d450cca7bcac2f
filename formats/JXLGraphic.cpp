#include "formats/JXLGraphic.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>

#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TJXLGraphic, TVevororEzGraphic)

namespace {

constexpr const char* kFormatName = "JPEG XL";
// The warning of a picture whose data ends inside its pixels.
constexpr const char* SPrematureEnd = "Premature end of %s file.";

// The decoder is handed the stream this many bytes at a time (more when it
// asks again without having consumed what it holds).
constexpr size_t kChunkBytes = size_t(1) << 20;

// The two signatures: a bare codestream, and the container's first box.
constexpr uint8_t kCodestream[] = {0xFF, 0x0A};
constexpr uint8_t kContainer[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

}  // namespace

void TJXLGraphic::TDecoderDelete::operator()(JxlDecoderStruct* d) const { JxlDecoderDestroy(d); }
void TJXLGraphic::TRunnerDelete::operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }

TJXLGraphic::TJXLGraphic() = default;
TJXLGraphic::~TJXLGraphic() { ReleaseDecoder(); }

void TJXLGraphic::ReleaseDecoder() {
  FDecoder.reset();
  FRunner.reset();
  FSource = nullptr;
  std::vector<uint8_t>().swap(FInput);
  FInputSize = 0;
  FInputEnded = false;
}

bool TJXLGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  uint8_t bytes[sizeof kContainer] = {};
  const int64_t got = stream.Read(bytes, sizeof bytes);
  stream.SetPosition(position);
  if (got >= int64_t(sizeof kContainer) && std::memcmp(bytes, kContainer, sizeof kContainer) == 0) return true;
  // A codestream's size header follows its signature.
  return got >= 4 && std::memcmp(bytes, kCodestream, sizeof kCodestream) == 0;
}

int TJXLGraphic::NextEvent() {
  JxlDecoder* d = FDecoder.get();
  for (;;) {
    const JxlDecoderStatus status = FInputSize ? JxlDecoderProcessInput(d) : JXL_DEC_NEED_MORE_INPUT;
    if (status != JXL_DEC_NEED_MORE_INPUT || FInputEnded) return status;
    // Keep what the decoder has not consumed, then add the next chunk.
    const size_t unused = std::min(JxlDecoderReleaseInput(d), FInputSize);
    if (unused) std::memmove(FInput.data(), FInput.data() + (FInputSize - unused), unused);
    const size_t chunk = std::max(kChunkBytes, unused);
    CheckPixelBytes(uint64_t(unused) + chunk);
    if (FInput.size() < unused + chunk) FInput.resize(unused + chunk);
    const int64_t got = FSource->Read(FInput.data() + unused, int64_t(chunk));
    FInputSize = unused + size_t(std::max<int64_t>(got, 0));
    if (FInputSize) JxlDecoderSetInput(d, FInput.data(), FInputSize);
    if (got <= 0) {
      FInputEnded = true;
      JxlDecoderCloseInput(d);
    }
  }
}

bool TJXLGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  ReleaseDecoder();
  FDecoder.reset(JxlDecoderCreate(nullptr));
  FRunner.reset(JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
  if (!FDecoder || !FRunner) throw EOutOfResources(SOutOfResourcesDIB);
  JxlDecoder* d = FDecoder.get();
  if (JxlDecoderSetParallelRunner(d, JxlThreadParallelRunner, FRunner.get()) != JXL_DEC_SUCCESS ||
      JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
    throw EOutOfResources(SOutOfResourcesDIB);
  FSource = &stream;
  if (NextEvent() != JXL_DEC_BASIC_INFO) return false;
  JxlBasicInfo info;
  if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS || info.xsize == 0 || info.ysize == 0) return false;
  // Orientations 5 to 8 turn the picture a quarter.
  const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
  TImageProperties& p = ImageProperties;
  p.Width = turned ? info.ysize : info.xsize;
  p.Height = turned ? info.xsize : info.ysize;
  p.HasAlphaChannel = info.alpha_bits > 0;
  p.Scheme = p.HasAlphaChannel ? schemeRGBA : info.num_color_channels == 1 ? schemeGray : schemeRGB;
  p.SampleBits = uint8_t(std::min<uint32_t>(info.bits_per_sample, 255));
  p.SampleCount = uint8_t(std::min<uint32_t>(info.num_color_channels + (p.HasAlphaChannel ? 1 : 0), 255));
  p.PixelBits = uint8_t(std::min(p.SampleBits * p.SampleCount, 255));
  return true;
}

void TJXLGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  struct TRelease {
    TJXLGraphic& Self;
    ~TRelease() { Self.ReleaseDecoder(); }
  } release{*this};
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  const TImageProperties& p = ImageProperties;
  const bool alpha = p.HasAlphaChannel;
  const TPixelDepth depth = alpha ? depth32 : depth24;
  const uint32_t channels = alpha ? 4 : 3;
  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 1);
  ProgressStarting(SPreparing);
  CheckImageLimits(depth);
  // libjxl holds the frame in planes of 32-bit floats while it decodes.
  ChargePixelMemory(uint64_t(p.Width) * p.Height * channels * 4);
  SetDepth(depth);
  SetWidth(p.Width);
  SetHeight(p.Height);

  JxlDecoder* d = FDecoder.get();
  // Rows padded to 4 bytes, as the bitmap's are.
  const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 4};
  bool bufferSet = false, complete = false;
  while (!complete) {
    const int status = NextEvent();
    if (status == JXL_DEC_FULL_IMAGE) {
      complete = true;
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t size = 0;
      if (JxlDecoderImageOutBufferSize(d, &format, &size) != JXL_DEC_SUCCESS ||
          size != size_t(Stride()) * size_t(Height()) ||
          JxlDecoderSetImageOutBuffer(d, &format, Bits(), size) != JXL_DEC_SUCCESS)
        RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
      bufferSet = true;
    } else if (status == JXL_DEC_NEED_MORE_INPUT) {
      // The data ended inside the frame: what libjxl can show of it.
      if (!bufferSet || JxlDecoderFlushImage(d) != JXL_DEC_SUCCESS) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
      Warning(FormatMessage(SPrematureEnd, {kFormatName}));
      break;
    } else if (status == JXL_DEC_ERROR) {
      RaiseGraphicErrorFmt(SCompressionError, {kFormatName});
    } else if (status == JXL_DEC_SUCCESS) {
      // No frame at all.
      RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
    }
    // JXL_DEC_FRAME: the frame's header; decoding goes on.
  }

  // libjxl gives red, green, blue (and alpha); the bitmap holds blue first.
  ProgressEnding();
  ProgressStarting(STransfering);
  const int32_t height = Height();
  const uint32_t width = p.Width;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = Row(y);
    for (uint32_t x = 0; x < width; ++x, row += channels) std::swap(row[0], row[2]);
    ProgressRow(uint64_t(y) + 1, uint64_t(height));
  }
  ProgressEnding();
}

}  // namespace vorlo
