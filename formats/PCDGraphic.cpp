#include "formats/PCDGraphic.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ByteCursor.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TPCDGraphic, TVevororEzGraphic)

namespace {

constexpr const char* kFormatName = "PCD";
constexpr const char* kOverviewPacks = "Overview packs";

// A pack is a sequence of 2048-byte sectors; offsets count from its start.
constexpr int64_t kSector = 2048;
// The part of the pack that describes it: the first three sectors.
constexpr size_t kInfoSize = 3 * kSector;
constexpr char kOverviewSignature[] = "PCD_OPA";  // at 0, overview packs
constexpr size_t kImageCountOffset = 10;          // big-endian, overview packs
constexpr char kImageSignature[] = "PCD";         // at 2048, image packs
constexpr size_t kImageSignatureOffset = kSector;
constexpr size_t kRotationOffset = 3586;  // low two bits

// The base image: 768 x 512 luma samples and two chroma planes of 384 x 256,
// stored in groups of two luma rows followed by one row of each chroma plane.
constexpr int64_t kBaseImageOffset = 96 * kSector;
constexpr uint32_t kBaseWidth = 768, kBaseHeight = 512;
constexpr uint32_t kChromaWidth = kBaseWidth / 2, kChromaHeight = kBaseHeight / 2;

// Rotation codes: 0 none, 1 and 3 a quarter turn, 2 a half turn (not applied).
bool QuarterTurn(uint8_t rotation) { return rotation == 1 || rotation == 3; }

struct TPackSignatures {
  bool Overview = false;
  bool Image = false;
};

TPackSignatures Signatures(std::span<const uint8_t> bytes) {
  TPackSignatures s;
  const size_t overviewLength = sizeof(kOverviewSignature) - 1, imageLength = sizeof(kImageSignature) - 1;
  s.Overview = bytes.size() >= overviewLength && std::memcmp(bytes.data(), kOverviewSignature, overviewLength) == 0;
  s.Image = bytes.size() >= kImageSignatureOffset + imageLength &&
            std::memcmp(bytes.data() + kImageSignatureOffset, kImageSignature, imageLength) == 0;
  return s;
}

}  // namespace

bool TPCDGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(kInfoSize)) return false;
  uint8_t bytes[kImageSignatureOffset + sizeof(kImageSignature) - 1];
  const int64_t got = stream.Read(bytes, sizeof(bytes));
  stream.SetPosition(position);
  const TPackSignatures s = Signatures(std::span<const uint8_t>(bytes, size_t(got)));
  return s.Overview || s.Image;
}

bool TPCDGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  std::vector<uint8_t> bytes(kInfoSize);
  stream.ReadBuffer(bytes.data(), int64_t(kInfoSize));
  const TPackSignatures s = Signatures(bytes);
  if (!s.Overview && !s.Image) return false;

  TByteCursor c(bytes);
  TImageProperties& p = ImageProperties;
  p.IsOverview = s.Overview;
  p.RotateFlag = c.At(kRotationOffset, 1).U8() & 3;
  p.SubImageCount = c.At(kImageCountOffset, 2).U16BE();
  // Resolution levels 0 to 5: 192 x 128 doubled per level (2 is the base).
  const uint32_t level = p.IsOverview ? 0 : std::min<uint32_t>(imageIndex, 5);
  p.Width = 192u << level;
  p.Height = 128u << level;
  if (QuarterTurn(p.RotateFlag)) std::swap(p.Width, p.Height);
  p.Scheme = schemePhotoYCC;
  p.SampleBits = 8;
  p.SampleCount = 3;
  p.PixelBits = 24;
  p.Codec = level <= 2 ? codecNone : codecPCDHuffman;
  return true;
}

void TPCDGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  if (!ReadImageInfo(stream, 2)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  // An overview pack holds thumbnails of other sizes, not a base image.
  if (ImageProperties.IsOverview) RaiseGraphicErrorFmt(SUnsupportedFeature, {kOverviewPacks, kFormatName});
  TImageProperties& p = ImageProperties;
  const uint8_t rotation = p.RotateFlag;

  stream.SetPosition(BasePosition);
  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 1);
  ProgressStarting(SPreparing);
  // The stored geometry, before the turn.
  p.Width = kBaseWidth;
  p.Height = kBaseHeight;

  // Three planes of the full size: the chroma planes are read at half size
  // with the full row stride and doubled in place.
  const size_t planeSize = size_t(kBaseWidth) * kBaseHeight;
  std::vector<uint8_t> luma(planeSize), chroma1(planeSize), chroma2(planeSize);
  stream.Seek(kBaseImageOffset, soCurrent);

  ColorManager = TColorManager();
  ColorManager.SetSourceScheme(schemePhotoYCC);
  ColorManager.SetSourceSampleBits(8);
  ColorManager.SetSourceSampleCount(3);
  ColorManager.SetTargetScheme(schemeBGR);
  ColorManager.SetTargetSampleBits(8);
  ColorManager.SetTargetSampleCount(3);
  // Chroma sampled 2 x 2; Photo YCC's conversion has factors of its own (the
  // luma weights serve YCbCr only).
  ColorManager.SetYCbCrConfig({0.2125f, 0.7154f, 0.0721f}, 2, 2);
  const TPixelDepth depth = ColorManager.TargetFormat();
  SetDepth(depth);
  ProgressEnding();

  ProgressStarting(SLoadingData);
  for (uint32_t r = 0; r < kBaseHeight; r += 2) {
    if (OnProgress) Progress(psRunning, int((r * 100 + kBaseHeight / 2) / kBaseHeight), false, ProgressRect, {});
    stream.ReadBuffer(luma.data() + size_t(r) * kBaseWidth, 2 * kBaseWidth);
    stream.ReadBuffer(chroma1.data() + size_t(r / 2) * kBaseWidth, kChromaWidth);
    stream.ReadBuffer(chroma2.data() + size_t(r / 2) * kBaseWidth, kChromaWidth);
  }
  ProgressEnding();

  ProgressStarting(SUpsampling);
  if (OnProgress) Progress(psRunning, 80, false, ProgressRect, {});
  Upsample2x(kChromaWidth, kChromaHeight, kBaseWidth, chroma1);
  if (OnProgress) Progress(psRunning, 100, false, ProgressRect, {});
  Upsample2x(kChromaWidth, kChromaHeight, kBaseWidth, chroma2);
  ProgressEnding();

  ProgressStarting(STransfering);
  const bool quarterTurn = QuarterTurn(rotation);
  const uint32_t width = quarterTurn ? kBaseHeight : kBaseWidth, height = quarterTurn ? kBaseWidth : kBaseHeight;
  ProgressRect = MakeRect(0, 0, int32_t(width), 1);
  CheckImageLimits(depth);
  SetWidth(width);
  SetHeight(height);

  // A turned image converts each stored row into a row of pixels first and
  // then copies it into a column of the bitmap: code 1 makes the stored top
  // row the left column, read upwards; code 3 the right column, read downwards.
  constexpr uint32_t kPixelBytes = 3;
  std::vector<uint8_t> converted(quarterTurn ? size_t(kBaseWidth) * kPixelBytes : 0);
  const size_t stride = size_t(Stride());
  for (uint32_t y = 0; y < kBaseHeight; ++y) {
    const size_t at = size_t(y) * kBaseWidth;
    const void* const planes[3] = {luma.data() + at, chroma1.data() + at, chroma2.data() + at};
    if (!quarterTurn) {
      ColorManager.ConvertScanline(planes, Row(int32_t(y)), kBaseWidth);
    } else {
      ColorManager.ConvertScanline(planes, converted.data(), kBaseWidth);
      uint8_t* column = Row(0) + size_t(rotation == 1 ? y : kBaseHeight - 1 - y) * kPixelBytes;
      const uint8_t* pixel = converted.data();
      for (uint32_t x = 0; x < kBaseWidth; ++x, pixel += kPixelBytes) {
        const size_t row = rotation == 1 ? kBaseWidth - 1 - x : x;
        std::memcpy(column + row * stride, pixel, kPixelBytes);
      }
    }
    ProgressRow(y, kBaseHeight);
  }
  ProgressEnding();
}

}  // namespace vorlo
