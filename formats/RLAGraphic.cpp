#include "formats/RLAGraphic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/RLEDecoders.h"
#include "core/ByteCursor.h"
#include "core/Picture.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_GRAPHIC_CLASS(TRLAGraphic, TVevororEzGraphic)

namespace {

constexpr const char* kFormatName = "RLA";

constexpr uint16_t kRevision = 0xFFFE;

// The text of a fixed-size field: up to its first NUL.
std::string Text(std::span<const uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), uint8_t(0));
  return std::string(field.begin(), end);
}

// The file header, big-endian, 740 bytes. Text fields the reader does not use
// are skipped.
struct TRLAHeader {
  int16_t WindowLeft = 0, WindowRight = 0, WindowBottom = 0, WindowTop = 0;  // not used
  int16_t ActiveLeft = 0, ActiveRight = 0, ActiveBottom = 0, ActiveTop = 0;
  int16_t FrameNumber = 0;  // not used
  int16_t StorageType = 0;  // not used
  int16_t NumChannels = 0;  // colour channels
  int16_t NumMatte = 0;     // matte channels
  int16_t NumAux = 0;       // not used
  uint16_t Revision = 0;
  std::string Gamma;  // a decimal number
  // Primaries and white point: not used.
  int32_t JobNumber = 0;  // not used
  // Name, description, program, machine, user, date, aspect: not used.
  std::string Chan;   // channel kind: "rgb", "xyz", ...
  int16_t Field = 0;  // not used
  // Time and filter: not used.
  int16_t ChanBits = 0;   // bits per channel
  int16_t MatteType = 0;  // not used
  int16_t MatteBits = 0;  // not used
  int16_t AuxType = 0;    // not used
  int16_t AuxBits = 0;    // not used
  // Auxiliary channel name and space: not used.
  int32_t Next = 0;  // not used

  static constexpr size_t kSize = 740;

  // Reads the fields from 740 bytes.
  explicit TRLAHeader(const uint8_t (&bytes)[kSize]) {
    TByteCursor c(bytes, kSize);
    WindowLeft = c.S16BE();
    WindowRight = c.S16BE();
    WindowBottom = c.S16BE();
    WindowTop = c.S16BE();
    ActiveLeft = c.S16BE();
    ActiveRight = c.S16BE();
    ActiveBottom = c.S16BE();
    ActiveTop = c.S16BE();
    FrameNumber = c.S16BE();
    StorageType = c.S16BE();
    NumChannels = c.S16BE();
    NumMatte = c.S16BE();
    NumAux = c.S16BE();
    Revision = c.U16BE();
    Gamma = Text(c.Bytes(16));
    c.Skip(4 * 24);  // red, green and blue primaries, white point
    JobNumber = c.S32BE();
    c.Skip(128 + 128 + 64 + 32 + 32 + 20 + 24 + 8);  // name, description, program, machine, user, date, aspect, ratio
    Chan = Text(c.Bytes(32));
    Field = c.S16BE();
    c.Skip(12 + 32);  // time, filter
    ChanBits = c.S16BE();
    MatteType = c.S16BE();
    MatteBits = c.S16BE();
    AuxType = c.S16BE();
    AuxBits = c.S16BE();
    c.Skip(32 + 36);  // auxiliary channel name, space
    Next = c.S32BE();
  }

  std::string Kind() const { return LowerCase(Chan); }
  int32_t Width() const { return int32_t(ActiveRight) - ActiveLeft + 1; }
  uint32_t Height() const { return uint32_t(std::abs(int32_t(ActiveBottom) - ActiveTop)) + 1; }
  // Rows are stored bottom row first when the window's bottom lies below its top.
  bool BottomUp() const { return ActiveBottom < ActiveTop; }
};

// The header's gamma text as a number, when it holds a positive finite one.
std::optional<float> ParseGamma(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || !(value > 0))
    return std::nullopt;
  return value;
}

// The gamma a display shows: the stored values of a file of gamma g are shown
// as stored^(g / 2.2).
constexpr float kDisplayGamma = 2.2f;

// Channels of other than 8 bits are stored in one byte per sample (up to 8
// bits) or two (9 to 16 bits); a record of two-byte samples holds the most
// significant bytes of the row first, then the least significant ones.
// Brings the `width` samples of such a record to 8 bits.
void NarrowChannel(const uint8_t* stored, uint8_t* target, uint32_t width, uint32_t bits) {
  const uint32_t max = (1u << bits) - 1;
  if (bits <= 8) {
    for (uint32_t x = 0; x < width; ++x) target[x] = uint8_t(std::min<uint32_t>(stored[x], max) * 255 / max);
  } else {
    const uint8_t* low = stored + width;
    for (uint32_t x = 0; x < width; ++x)
      target[x] = uint8_t(std::min<uint32_t>(uint32_t(stored[x]) << 8 | low[x], max) * 255 / max);
  }
}

}  // namespace

bool TRLAGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(TRLAHeader::kSize)) return false;
  uint8_t bytes[TRLAHeader::kSize];
  const bool complete = stream.Read(bytes, TRLAHeader::kSize) == int64_t(TRLAHeader::kSize);
  stream.SetPosition(position);
  if (!complete) return false;
  const TRLAHeader h(bytes);
  const std::string kind = h.Kind();
  return h.Revision == kRevision && (kind == "rgb" || kind == "xyz");
}

bool TRLAGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  uint8_t bytes[TRLAHeader::kSize];
  stream.ReadBuffer(bytes, TRLAHeader::kSize);
  const TRLAHeader h(bytes);
  const std::string kind = h.Kind();
  // Data without the revision mark or the colour kind are no RLA image; an
  // image without a column is not one either.
  if ((h.Revision != kRevision && kind != "rgb") || kind == "xyz" || h.Width() < 1) return false;

  TImageProperties& p = ImageProperties;
  p.ImageFlags.Include(optBigEndian);
  p.SampleCount = uint8_t(uint8_t(h.NumChannels) + (h.NumMatte == 1 ? 1 : 0));
  p.SampleBits = uint8_t(h.ChanBits);
  p.PixelBits = uint8_t(p.SampleCount * p.SampleBits);
  // One colour channel is a grey picture (a matte beside it is not shown).
  if (kind == "rgb") p.Scheme = h.NumChannels == 1 ? schemeGray : h.NumMatte > 0 ? schemeRGBA : schemeRGB;
  const std::optional<float> gamma = ParseGamma(h.Gamma);
  FGammaRecorded = gamma.has_value();
  p.Gamma = gamma.value_or(1.0f);
  p.Codec = codecRLE;
  p.Width = uint32_t(h.Width());
  p.Height = h.Height();
  p.IsBottomUp = h.BottomUp();
  return true;
}

void TRLAGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  TImageProperties& p = ImageProperties;

  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 1);
  ProgressStarting(STransfering);

  ColorManager = TColorManager();
  const bool grey = p.Scheme == schemeGray;
  const bool matte = p.Scheme == schemeRGBA;
  // The channels each row gives and converts: the grey one; red, green and
  // blue; and the matte for images with alpha. The pixels must have as many
  // samples.
  const uint32_t channels = grey ? 1 : matte ? 4 : 3;
  ColorManager.SetSourceSampleCount(grey ? 1 : p.SampleCount);
  ColorManager.SetTargetSampleCount(grey ? 1 : p.SampleCount);
  ColorManager.SetSourceSampleBits(p.SampleBits);
  ColorManager.SetTargetSampleBits(std::min<uint8_t>(p.SampleBits, 8));
  ColorManager.SetSourceScheme(p.Scheme);
  ColorManager.SetTargetScheme(grey ? schemeGray : matte ? schemeBGRA : schemeBGR);
  // Renderers store colours multiplied by the matte.
  SetAlphaKind(akPremultiplied);
  if ((p.Scheme == schemeRGB && p.SampleCount != 3) || (matte && p.SampleCount != 4))
    RaiseGraphicErrorFmt(SInvalidColorFormat, {kFormatName});
  // Channels of other than 8 bits are brought to 8 bits before conversion.
  const uint32_t sampleBits = p.SampleBits, sampleBytes = (sampleBits + 7) / 8;
  ColorManager.SetSourceSampleBits(8);
  ColorManager.SetTargetSampleBits(8);
  const TPixelDepth depth = ColorManager.TargetFormat();

  // The gamma field records the gamma the stored values already carry (their
  // encoding exponent is 1 / gamma): a display of gamma 2.2 shows them as
  // stored^(gamma / 2.2). A file of gamma 2.2, or one whose field holds no
  // gamma, shows its stored values.
  if (FGammaRecorded && std::fabs(p.Gamma / kDisplayGamma - 1.0f) > 1e-6f) {
    ColorManager.SetGammaCorrection(1.0f / p.Gamma, kDisplayGamma);
    ColorManager.TargetFlags.Include(convApplyGamma);
    p.ImageFlags.Include(optUseGamma);
  }

  CheckImageLimits(depth);
  SetDepth(depth);
  if (grey) SetPalette(ColorManager.BuildGrayPalette(false));
  SetWidth(p.Width);
  SetHeight(p.Height);

  // The row offset table follows the header, one big-endian offset per
  // stored row, counted from the start of the image.
  const uint32_t width = p.Width, height = p.Height;
  std::vector<uint8_t> table(size_t(height) * 4);
  stream.ReadBuffer(table.data(), int64_t(table.size()));
  TByteCursor offsets(table);

  // One buffer per channel, a record as stored (16-bit lengths bound it) and,
  // for channels of other than 8 bits, the samples before they are narrowed.
  std::vector<uint8_t> channelRows(size_t(width) * channels);
  std::vector<uint8_t> packed(0xFFFF);
  std::vector<uint8_t> stored(sampleBits == 8 ? 0 : size_t(width) * sampleBytes);
  const void* planes[4];
  for (uint32_t k = 0; k < channels; ++k) planes[k] = channelRows.data() + size_t(k) * width;

  TRLADecoder decoder;
  decoder.BeginUnpack();
  for (uint32_t i = 0; i < height; ++i) {
    stream.SetPosition(BasePosition + offsets.U32BE());
    for (uint32_t k = 0; k < channels; ++k) {
      const uint16_t length = stream.ReadWordBE();
      stream.ReadBuffer(packed.data(), length);
      uint8_t* channel = channelRows.data() + size_t(k) * width;
      std::span<const uint8_t> source(packed.data(), length);
      std::span<uint8_t> target = stored.empty() ? std::span<uint8_t>(channel, width) : std::span<uint8_t>(stored);
      decoder.Unpack(source, target, length, int32_t(target.size()));
      if (!stored.empty()) NarrowChannel(stored.data(), channel, width, sampleBits);
    }
    const int32_t y = int32_t(p.IsBottomUp ? height - 1 - i : i);
    ColorManager.ConvertScanline(std::span<const void* const>(planes, channels), Row(y), width);
    ProgressRow(i, height, true);
  }
  decoder.EndUnpack();
  ProgressEnding();
}

}  // namespace vorlo
