#include "formats/PPMGraphic.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TPPMGraphic, TVevororEzGraphic)

namespace {

// The format's names in its messages: for a file that is not a portable map,
// and for data that ends too early.
constexpr const char* kFormatName = "PBM, PGM or PPM";
constexpr const char* kReadErrorName = "PPM";

// The largest maximum sample value a map may give.
constexpr uint32_t kLargestMaximum = 65535;

constexpr bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The variants: 1 and 4 bitmaps, 2 and 5 grey maps, 3 and 6 pixel maps; 1 to 3
// are text, 4 to 6 binary.
constexpr bool IsBitmap(int variant) { return variant == 1 || variant == 4; }
constexpr bool IsPixelMap(int variant) { return variant == 3 || variant == 6; }

// Samples of 0..maximum as 0..255, rounded to the nearest: a table over every
// value a sample of the file's size can hold, those above the maximum shown
// as 255.
std::vector<uint8_t> ScaleTable(uint32_t maximum) {
  std::vector<uint8_t> table(maximum > 255 ? 65536 : 256, 255);
  for (uint32_t v = 0; v <= maximum; ++v) table[v] = uint8_t((v * 255 + maximum / 2) / maximum);
  return table;
}

}  // namespace

bool TPPMGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= 10) return false;
  uint8_t bytes[10];
  const bool complete = stream.Read(bytes, 10) == 10;
  stream.SetPosition(position);
  return complete && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6';
}

bool TPPMGraphic::Refill() {
  if (Stream->Position() >= Stream->Size()) return false;
  const int64_t got = Stream->Read(Buffer, int64_t(kBufferSize));
  if (got <= 0) return false;
  BufferIndex = 0;
  BufferCount = size_t(got);
  return true;
}

bool TPPMGraphic::TryNextByte(uint8_t& byte) {
  if (BufferIndex == BufferCount && !Refill()) return false;
  byte = Buffer[BufferIndex++];
  return true;
}

uint8_t TPPMGraphic::NextByte() {
  uint8_t byte;
  if (!TryNextByte(byte)) RaiseGraphicErrorFmt(SStreamReadError, {kReadErrorName});
  return byte;
}

void TPPMGraphic::ReadBytes(uint8_t* target, size_t count) {
  while (count > 0) {
    if (BufferIndex == BufferCount && !Refill()) RaiseGraphicErrorFmt(SStreamReadError, {kReadErrorName});
    const size_t n = std::min(count, BufferCount - BufferIndex);
    std::memcpy(target, Buffer + BufferIndex, n);
    BufferIndex += n;
    target += n;
    count -= n;
  }
}

void TPPMGraphic::SkipComment() {
  uint8_t c;
  while (TryNextByte(c) && c != '\n' && c != '\r') {
  }
}

uint32_t TPPMGraphic::ReadNumber() {
  uint8_t c = NextByte();
  while (!IsDigit(c)) {
    if (c == '#') SkipComment();
    c = NextByte();
  }
  uint64_t value = c - '0';
  // The data may end right after the last number.
  while (TryNextByte(c) && IsDigit(c)) value = std::min<uint64_t>(value * 10 + (c - '0'), UINT32_MAX);
  // A comment may follow a number directly.
  if (c == '#') SkipComment();
  return uint32_t(value);
}

uint8_t TPPMGraphic::ReadBit() {
  uint8_t c = NextByte();
  while (!IsDigit(c)) {
    if (c == '#') SkipComment();
    c = NextByte();
  }
  return (c - '0') & 1;
}

int TPPMGraphic::ReadMagic() {
  if (NextByte() != 'P') return -1;
  const uint8_t digit = NextByte();
  return IsDigit(digit) ? digit - '0' : -1;
}

bool TPPMGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  Stream = &stream;
  EmptyBuffer();
  const int variant = ReadMagic();
  if (variant < 1 || variant > 6) return false;
  TImageProperties& p = ImageProperties;
  p.Width = ReadNumber();
  p.Height = ReadNumber();
  const uint32_t maximum = IsBitmap(variant) ? 1 : ReadNumber();
  if (maximum == 0 || maximum > kLargestMaximum) return false;
  p.Codec = codecNone;
  p.SampleCount = IsPixelMap(variant) ? 3 : 1;
  p.SampleBits = IsBitmap(variant) ? 1 : maximum > 255 ? 16 : 8;
  p.PixelBits = uint8_t(p.SampleCount * p.SampleBits);
  p.Scheme = IsPixelMap(variant) ? schemeRGB : schemeIndexed;
  return true;
}

void TPPMGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  Stream = &stream;
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  const TImageProperties& p = ImageProperties;

  stream.SetPosition(BasePosition);
  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 1);
  ProgressStarting(STransfering);
  // The header once more, now for the pixels that follow it.
  EmptyBuffer();
  const int variant = ReadMagic();
  const uint32_t width = ReadNumber();
  const uint32_t height = ReadNumber();
  const uint32_t maximum = IsBitmap(variant) ? 1 : ReadNumber();

  ColorManager = TColorManager();
  ColorManager.SetTargetSampleCount(1);
  ColorManager.SetTargetSampleBits(IsBitmap(variant) ? 1 : 8);
  const TPixelDepth depth = IsBitmap(variant) ? depth1 : IsPixelMap(variant) ? depth24 : depth8;
  SetDepth(depth);
  // Bitmaps show 1 as black, grey maps 0 as black.
  if (!IsPixelMap(variant)) SetPalette(ColorManager.BuildGrayPalette(IsBitmap(variant)));
  CheckImageLimits(depth);
  SetWidth(width);
  SetHeight(height);

  const int32_t rows = Empty() ? 0 : Height();
  const bool wide = maximum > 255;
  const std::vector<uint8_t> scale = IsBitmap(variant) ? std::vector<uint8_t>() : ScaleTable(maximum);
  // A text sample as 0..255.
  auto sample = [&](uint32_t v) { return v < scale.size() ? scale[v] : uint8_t(255); };
  // One row of binary samples, as the file stores them.
  std::vector<uint8_t> stored(variant >= 5 ? size_t(width) * (variant == 6 ? 3 : 1) * (wide ? 2 : 1) : 0);
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = Row(y);
    switch (variant) {
      case 1: {
        // Eight pixels per byte, the first in bit 7; a last partial byte is
        // filled from bit 7 down.
        uint32_t bits = 0;
        for (uint32_t x = 0; x < width; ++x) {
          bits = bits << 1 | ReadBit();
          if (x % 8 == 7) row[x / 8] = uint8_t(bits), bits = 0;
        }
        if (width % 8) row[width / 8] = uint8_t(bits << (8 - width % 8));
        break;
      }
      case 2:
        for (uint32_t x = 0; x < width; ++x) row[x] = sample(ReadNumber());
        break;
      case 3:
        for (uint32_t x = 0; x < width; ++x) {
          row[3 * x + 2] = sample(ReadNumber());
          row[3 * x + 1] = sample(ReadNumber());
          row[3 * x] = sample(ReadNumber());
        }
        break;
      case 4:
        ReadBytes(row, (size_t(width) + 7) / 8);
        break;
      case 5:
        if (!wide && maximum == 255) {
          ReadBytes(row, width);
        } else {
          ReadBytes(stored.data(), stored.size());
          if (wide)
            for (uint32_t x = 0; x < width; ++x) row[x] = scale[LoadBE16(&stored[2 * size_t(x)])];
          else
            for (uint32_t x = 0; x < width; ++x) row[x] = scale[stored[x]];
        }
        break;
      case 6:
        // Red, green, blue in the file; blue, green, red in the bitmap.
        ReadBytes(stored.data(), stored.size());
        if (wide) {
          for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* s = &stored[6 * size_t(x)];
            row[3 * x] = scale[LoadBE16(s + 4)];
            row[3 * x + 1] = scale[LoadBE16(s + 2)];
            row[3 * x + 2] = scale[LoadBE16(s)];
          }
        } else {
          for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* s = &stored[3 * size_t(x)];
            row[3 * x] = scale[s[2]];
            row[3 * x + 1] = scale[s[1]];
            row[3 * x + 2] = scale[s[0]];
          }
        }
        break;
    }
    ProgressRow(uint64_t(y), uint64_t(rows), true);
  }
  ProgressEnding();
}

}  // namespace vorlo
