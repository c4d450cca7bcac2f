#include "formats/CUTGraphic.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "codecs/RLEDecoders.h"
#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Picture.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_GRAPHIC_CLASS(TCUTGraphic, TVevororEzGraphic)

namespace {

// The image header, little-endian: width, height and a reserved word.
constexpr int64_t kHeaderSize = 6;

// The format's name in warnings.
constexpr const char* kFormatName = "CUT";

// The palette file is read in blocks of 512 bytes. The first block starts
// with "AH" and holds the highest palette index at 12, the largest red, green
// and blue values at 14, 16 and 18, and the first entry at 40; an entry
// (three 16-bit values, red, green, blue, of which the low byte counts) that
// would start more than 506 bytes into a block starts the next block instead.
constexpr char kPaletteSignature[] = "AH";
constexpr size_t kPaletteBlock = 512;
constexpr size_t kMaxIndexOffset = 12;
constexpr size_t kFirstEntryOffset = 40;
constexpr size_t kLastEntryStart = 506;
// Only 256 entries can be used: a file with more gives its first 256.
constexpr uint32_t kMaxEntries = 256;

// Scales a palette value to 0..255 (value x 255 / largest, truncated) when
// the largest value the file gives lies between 1 and 254 (a palette of 0..63,
// say); a largest value of 0 or from 255 up leaves the values as they are.
uint8_t ScaleEntry(uint8_t value, uint32_t largest) {
  if (largest == 0 || largest >= 255) return value;
  return uint8_t(std::min<uint32_t>(255, value * 255u / largest));
}

// The palette of the file at `path`, or nothing when the file is no palette
// file of this kind (it does not start with "AH") or is too short for its
// header and entries: the picture then shows as greys.
std::optional<TPalette> ReadPaletteFile(const std::string& path) {
  TFileStream file(path);
  uint8_t block[kPaletteBlock];
  auto nextBlock = [&] { return TByteCursor(block, size_t(file.Read(block, kPaletteBlock))); };
  try {
    TByteCursor c = nextBlock();
    if (c.Size() < kFirstEntryOffset || std::memcmp(block, kPaletteSignature, 2) != 0) return std::nullopt;
    c.Seek(kMaxIndexOffset);
    const uint32_t entries = std::min<uint32_t>(uint32_t(c.U16LE()) + 1, kMaxEntries);
    const uint32_t maxRed = c.U16LE(), maxGreen = c.U16LE(), maxBlue = c.U16LE();
    c.Seek(kFirstEntryOffset);
    TPalette palette(entries);
    for (TPaletteEntry& e : palette) {
      if (c.Position() > kLastEntryStart) c = nextBlock();
      e.Red = ScaleEntry(uint8_t(c.U16LE()), maxRed);
      e.Green = ScaleEntry(uint8_t(c.U16LE()), maxGreen);
      e.Blue = ScaleEntry(uint8_t(c.U16LE()), maxBlue);
    }
    return palette;
  } catch (const EReadError&) {
    return std::nullopt;  // entries cut short
  }
}

TPalette GreyRamp() {
  TPalette palette(256);
  for (uint32_t i = 0; i < 256; ++i) palette[i] = TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  return palette;
}

}  // namespace

std::string CUTPaletteFileName(const std::string& fileName) {
  for (size_t i = fileName.size(); i-- > 0;) {
    const char c = fileName[i];
    if (c == '.') return fileName.substr(0, i) + ".pal";
    if (c == '/' || c == '\\' || c == ':') break;
  }
  return fileName + ".pal";
}

std::string FindCUTPaletteFile(const std::string& paletteFileName) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (paletteFileName.empty()) return std::string();
  if (fs::is_regular_file(paletteFileName, error)) return paletteFileName;

  // Another case of the extension: same folder, same name before the last ".".
  const size_t slash = paletteFileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : paletteFileName.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? paletteFileName : paletteFileName.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return std::string();
  const std::string stem = name.substr(0, dot + 1), extension = LowerCase(name.substr(dot + 1));
  std::string found;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string candidate = it->path().filename().string();
    if (candidate.size() != name.size() || candidate.compare(0, stem.size(), stem) != 0 ||
        LowerCase(candidate.substr(stem.size())) != extension)
      continue;
    std::error_code kindError;
    if (!it->is_regular_file(kindError)) continue;
    // Several spellings: the same choice every time.
    if (found.empty() || candidate < found) found = candidate;
  }
  if (found.empty()) return std::string();
  return slash == std::string::npos ? found : paletteFileName.substr(0, slash + 1) + found;
}

bool TCUTGraphic::ProbeStream(TStream& /*stream*/) { return false; }

bool TCUTGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  SetDepth(depth8);
  TImageProperties& p = ImageProperties;
  p.Width = stream.ReadWordLE();
  p.Height = stream.ReadWordLE();
  p.Scheme = schemeIndexed;
  p.SampleBits = 8;
  p.SampleCount = 1;
  p.PixelBits = 8;
  p.Codec = codecRLE;
  return true;
}

bool TCUTGraphic::ReadsHeaderOf(TStream& stream) {
  const int64_t position = stream.Position();
  uint8_t bytes[8];
  const bool complete = stream.Read(bytes, sizeof bytes) == int64_t(sizeof bytes);
  bool reads = false;
  try {
    if (complete) {
      TByteCursor c(bytes, sizeof bytes);
      const uint16_t width = c.U16LE(), height = c.U16LE(), reserved = c.U16LE(), rowBytes = c.U16LE();
      uint8_t last = 1;
      if (width > 0 && height > 0 && reserved == 0 && rowBytes > 0) {
        stream.Seek(rowBytes - 1, soCurrent);
        reads = stream.Read(&last, 1) == 1 && last == 0;
      }
    }
  } catch (const std::exception&) {
  }
  stream.SetPosition(position);
  return reads;
}

void TCUTGraphic::LoadFromFile(const std::string& path) {
  FPaletteFileName = CUTPaletteFileName(path);
  TVevororEzGraphic::LoadFromFile(path);
}

void TCUTGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  ReadImageInfo(stream, 0);
  const TImageProperties& p = ImageProperties;
  stream.SetPosition(BasePosition + kHeaderSize);

  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 0);
  ProgressStarting(STransfering);

  SetDepth(depth8);
  CheckImageLimits(depth8);
  SetWidth(p.Width);
  SetHeight(p.Height);
  const std::string paletteFile = FindCUTPaletteFile(FPaletteFileName);
  const std::optional<TPalette> palette =
      paletteFile.empty() ? std::optional<TPalette>() : ReadPaletteFile(paletteFile);
  SetPalette(palette ? *palette : GreyRamp());

  // The rows: all the rest of the stream, one line after the other; the
  // decoder moves through it line by line. Lines the data do not reach stay 0.
  if (!Empty()) RequirePixelData(stream, kFormatName);
  std::vector<uint8_t> packed(size_t(stream.Remaining()));
  stream.ReadBuffer(packed.data(), int64_t(packed.size()));
  std::span<const uint8_t> source(packed);
  TCUTRLEDecoder decoder;
  decoder.BeginUnpack();
  const int32_t height = Empty() ? 0 : Height();
  for (int32_t y = 0; y < height; ++y) {
    if (source.empty()) DataEndsEarly(kFormatName);
    std::span<uint8_t> row(Row(y), p.Width);
    decoder.Unpack(source, row, 0, int32_t(p.Width));
    ProgressRow(uint64_t(y), uint64_t(height), true);
  }
  decoder.EndUnpack();
  ProgressEnding();
}

}  // namespace vorlo
