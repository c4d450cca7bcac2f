#include "formats/TIFFGraphic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <set>

#include "codecs/CCITTDecoder.h"
#include "codecs/Decoder.h"
#include "codecs/LZ77Decoder.h"
#include "codecs/RLEDecoders.h"
#include "codecs/TIFFJPEGDecoder.h"
#include "codecs/TIFFLZWDecoder.h"
#include "codecs/ThunderDecoder.h"
#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/JPEGImage.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TTIFFGraphic, TVevororEzGraphic)
VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TEPSGraphic, TTIFFGraphic)

namespace {

// The tags this reader reads, by their TIFF names.
enum TTag : uint32_t {
  tagImageWidth = 256,
  tagImageLength = 257,
  tagBitsPerSample = 258,
  tagCompression = 259,
  tagPhotometricInterpretation = 262,
  tagFillOrder = 266,
  tagStripOffsets = 273,
  tagSamplesPerPixel = 277,
  tagRowsPerStrip = 278,
  tagStripByteCounts = 279,
  tagXResolution = 282,
  tagYResolution = 283,
  tagPlanarConfiguration = 284,
  tagT4Options = 292,
  tagT6Options = 293,
  tagResolutionUnit = 296,
  tagPredictor = 317,
  tagColorMap = 320,
  tagTileWidth = 322,
  tagTileLength = 323,
  tagTileOffsets = 324,
  tagTileByteCounts = 325,
  tagExtraSamples = 338,
  tagSampleFormat = 339,
  tagJPEGTables = 347,
  tagJPEGInterchangeFormat = 513,
  tagJPEGInterchangeFormatLength = 514,
  tagYCbCrCoefficients = 529,
  tagYCbCrSubSampling = 530,
  // Pseudo tags above 65535: no file carries them, so they give their defaults.
  tagJpegColorMode = 65538,
  tagJpegTablesMode = 65539,
};

// Field types.
enum TFieldType : uint16_t {
  ftByte = 1,
  ftAscii = 2,
  ftShort = 3,
  ftLong = 4,
  ftRational = 5,
  ftSByte = 6,
  ftUndefined = 7,
  ftSShort = 8,
  ftSLong = 9,
  ftSRational = 10,
  ftFloat = 11,
  ftDouble = 12,
  ftIFD = 13,
  // BigTIFF's 64-bit integers and directory offsets.
  ftLong8 = 16,
  ftSLong8 = 17,
  ftIFD8 = 18,
};

// Bytes of one value of a type; 0 for types this reader has no rule for.
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case ftByte:
    case ftAscii:
    case ftSByte:
    case ftUndefined:
      return 1;
    case ftShort:
    case ftSShort:
      return 2;
    case ftLong:
    case ftSLong:
    case ftFloat:
    case ftIFD:
      return 4;
    case ftRational:
    case ftSRational:
    case ftDouble:
    case ftLong8:
    case ftSLong8:
    case ftIFD8:
      return 8;
    default:
      return 0;
  }
}

bool IsByteType(uint16_t t) { return t == ftByte || t == ftAscii || t == ftSByte || t == ftUndefined; }
bool IsShortType(uint16_t t) { return t == ftShort || t == ftSShort; }
bool IsLongType(uint16_t t) { return t == ftLong || t == ftSLong || t == ftIFD; }
bool IsLong8Type(uint16_t t) { return t == ftLong8 || t == ftSLong8 || t == ftIFD8; }

uint64_t U64(TByteCursor& c, bool bigEndian) {
  const uint64_t first = c.U32(bigEndian), second = c.U32(bigEndian);
  return bigEndian ? first << 32 | second : second << 32 | first;
}

// Classic TIFF: version 42, 4-byte offsets and counts, 12-byte entries after
// a 2-byte count. BigTIFF: version 43, 8-byte offsets and counts, 20-byte
// entries after an 8-byte count, and a 16-byte header.
constexpr size_t kHeaderSize = 8;
constexpr size_t kBigHeaderSize = 16;
constexpr size_t kEntrySize = 12;
constexpr size_t kBigEntrySize = 20;
constexpr uint16_t kClassicVersion = 42;
constexpr uint16_t kBigVersion = 43;
constexpr uint32_t kColorMapValues = 768;

// The bytes of each value reversed bit by bit (FillOrder 2).
void ReverseBits(std::span<uint8_t> bytes) {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
      unsigned r = 0;
      for (unsigned b = 0; b < 8; ++b)
        if (v & (1u << b)) r |= 0x80u >> b;
      t[v] = uint8_t(r);
    }
    return t;
  }();
  for (uint8_t& b : bytes) b = table[b];
}

// Undoes horizontal differencing over `n` pixels after the first of a row of
// `k` samples per pixel: 8-bit samples as bytes, 16-bit samples as values in
// the file's byte order.
void UndoDifferencing8(std::span<uint8_t> row, uint32_t k, uint32_t n) {
  switch (k) {
    case 1:
      return UndoPredictor1(row, n);
    case 3:
      return UndoPredictor3(row, n);
    case 4:
      return UndoPredictor4(row, n);
    default: {
      const uint64_t end = std::min<uint64_t>((uint64_t(n) + 1) * k, row.size());
      for (uint64_t i = k; i < end; ++i) row[i] = uint8_t(row[i] + row[i - k]);
    }
  }
}

void UndoDifferencing16(std::span<uint8_t> row, uint32_t k, uint32_t n, bool bigEndian) {
  const uint64_t values = row.size() / 2;
  const uint64_t end = std::min<uint64_t>((uint64_t(n) + 1) * k, values);
  uint8_t* p = row.data();
  for (uint64_t i = k; i < end; ++i) {
    uint8_t* v = p + 2 * i;
    const uint8_t* before = v - 2 * size_t(k);
    if (bigEndian) {
      const uint16_t sum = uint16_t(LoadBE16(v) + LoadBE16(before));
      v[0] = uint8_t(sum >> 8), v[1] = uint8_t(sum);
    } else {
      const uint16_t sum = uint16_t(LoadLE16(v) + LoadLE16(before));
      v[0] = uint8_t(sum), v[1] = uint8_t(sum >> 8);
    }
  }
}

// How stored samples are turned into the samples the colour manager reads.
enum TSampleForm : uint8_t {
  sfStored,  // as they are stored (no repacking)
  sfCopy,    // 8- or 16-bit samples copied as they are stored
  sfWiden,   // samples of other widths scaled to bytes (v * 255 / max)
  sfRaw,     // samples of other widths taken as they are (palette indices)
  sfFloat,   // 32-bit floating-point samples, 0.0 to 1.0 scaled to bytes
};

// The sample `index` of a row (samples counted from the row's start) as a
// byte: 8-bit as it is, 16-bit its most significant byte, floating-point
// scaled (rounded, clamped, NaN as 0), other widths scaled or taken as they
// are.
uint8_t SampleByte(const uint8_t* row, uint64_t index, uint32_t bits, TSampleForm form, bool bigEndian) {
  if (form == sfFloat) {
    const uint8_t* p = row + index * 4;
    const uint32_t v = bigEndian ? LoadBE32(p) : LoadLE32(p);
    float f;
    std::memcpy(&f, &v, 4);
    if (!(f > 0)) return 0;
    return f >= 1 ? 255 : uint8_t(f * 255 + 0.5f);
  }
  if (bits == 8) return row[index];
  if (bits == 16) return row[index * 2 + (bigEndian ? 0 : 1)];
  uint32_t v = 0;
  const uint64_t bit = index * bits;
  for (uint32_t b = 0; b < bits; ++b) {
    const uint64_t at = bit + b;
    v = (v << 1) | ((row[at >> 3] >> (7 - (at & 7))) & 1u);
  }
  if (form == sfRaw) return uint8_t(v);
  const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bits) - 1;
  return uint8_t(uint64_t(v) * 255u / max);
}

// Takes the first `used` of every `stride` samples of `width` pixels of a
// stored row into `target`, as `form` says.
void RepackSamples(const uint8_t* row, uint8_t* target, uint32_t width, uint32_t stride, uint32_t used, uint32_t bits,
                   TSampleForm form, bool bigEndian) {
  if (form == sfCopy) {
    const size_t size = bits / 8, take = used * size, skip = stride * size;
    if (take == skip) {
      std::memcpy(target, row, size_t(width) * take);
      return;
    }
    for (uint32_t x = 0; x < width; ++x, row += skip, target += take) std::memcpy(target, row, take);
    return;
  }
  for (uint64_t x = 0; x < width; ++x)
    for (uint32_t k = 0; k < used; ++k) *target++ = SampleByte(row, x * stride + k, bits, form, bigEndian);
}

// Undoes the floating-point predictor over a row of `values` 32-bit values,
// `stride` to a pixel: the bytes are summed up `stride` apart, then hold the
// most significant byte of every value, then the next, and so on. The values
// come out most significant byte first.
void UndoFloatPredictor(std::span<uint8_t> row, uint64_t values, uint32_t stride, std::vector<uint8_t>& scratch) {
  const uint64_t bytes = std::min<uint64_t>(values * 4, row.size());
  values = bytes / 4;
  for (uint64_t i = stride; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - stride]);
  scratch.assign(row.begin(), row.begin() + ptrdiff_t(bytes));
  for (uint64_t v = 0; v < values; ++v)
    for (uint64_t b = 0; b < 4; ++b) row[v * 4 + b] = scratch[b * values + v];
}

// Copies `count` bits from the start of `source` to bit `at` of `target`
// (bits counted from the most significant bit of each byte).
void CopyBits(uint8_t* target, uint64_t at, const uint8_t* source, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i, ++at) {
    const bool set = (source[i >> 3] >> (7 - (i & 7))) & 1u;
    const uint8_t mask = uint8_t(0x80u >> (at & 7));
    if (set)
      target[at >> 3] |= mask;
    else
      target[at >> 3] &= uint8_t(~mask);
  }
}

uint64_t DivUp(uint64_t a, uint64_t b) { return b ? (a + b - 1) / b : 0; }

}  // namespace

// How the stored samples of the image are laid out, worked out once per load.
struct TTIFFGraphic::TLayout {
  bool Tiled = false;
  // Sample planes (PlanarConfiguration 2) or 1 for interleaved samples.
  uint32_t Planes = 1;
  // Bits of one pixel and samples of one pixel within a strip or tile.
  uint32_t ChunkBits = 0;
  uint32_t ChunkSamples = 0;
  // Tile size (strips: the image width, and no fixed number of rows).
  uint32_t ChunkWidth = 0;
  uint32_t ChunkRows = 0;
  // YCbCr samples stored in blocks of H x V luma samples and one Cb and Cr.
  bool Subsampled = false;
  uint32_t H = 1, V = 1;
  // Samples per pixel the colour conversion reads (extra samples after them
  // are dropped) and how stored samples become those.
  uint32_t Used = 0;
  TSampleForm Form = sfStored;
  // Floating-point samples (in the file's byte order, or most significant
  // byte first after the floating-point predictor).
  bool Float = false;
  bool FloatBigEndian = false;
  // The stored sample that holds the bitmap's alpha (CMYK with alpha), or -1.
  int32_t Alpha = -1;
  bool Predictor = false;
  bool FloatPredictor = false;
  bool ReverseBits = false;
  std::vector<uint64_t> Offsets;
  std::vector<uint64_t> ByteCounts;

  // Bytes of a stored row of `width` pixels (of a block row when subsampled).
  uint64_t RowBytes(uint64_t width) const {
    if (Subsampled) return DivUp(width, H) * (H * V + 2);
    return (width * ChunkBits + 7) / 8;
  }
  // Stored rows that hold `rows` image rows.
  uint64_t StoredRows(uint64_t rows) const { return Subsampled ? DivUp(rows, V) : rows; }
};

TTIFFGraphic::TTIFFGraphic() = default;
TTIFFGraphic::~TTIFFGraphic() = default;

// ---- Signature ---------------------------------------------------------------

bool TTIFFGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(kHeaderSize)) return false;
  uint8_t bytes[kBigHeaderSize];
  const int64_t got = stream.Read(bytes, kBigHeaderSize);
  stream.SetPosition(position);
  if (got < int64_t(kHeaderSize)) return false;
  const bool bigEndian = bytes[0] == 'M' && bytes[1] == 'M';
  if (!bigEndian && !(bytes[0] == 'I' && bytes[1] == 'I')) return false;
  TByteCursor c(bytes, size_t(got));
  c.Skip(2);
  const uint16_t number = c.U16(bigEndian);
  if (number == kClassicVersion) return int64_t(c.U32(bigEndian)) < stream.Size() - position;
  // BigTIFF: offsets of 8 bytes, a reserved 0, the first directory.
  if (number != kBigVersion || got < int64_t(kBigHeaderSize)) return false;
  const uint16_t offsetSize = c.U16(bigEndian), reserved = c.U16(bigEndian);
  const uint64_t firstDirectory = U64(c, bigEndian);
  return offsetSize == 8 && reserved == 0 && firstDirectory < uint64_t(stream.Size() - position);
}

// ---- The directory -----------------------------------------------------------

bool TTIFFGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  Stream = &stream;
  FDirectory.clear();
  FYCbCrCoefficients = {0.299f, 0.587f, 0.114f};
  TImageProperties& p = ImageProperties;

  // The header: byte order, 42 (or 43 for BigTIFF), the first directory.
  // Anything but "MM" is read as little-endian.
  stream.SetPosition(BasePosition);
  uint8_t header[kBigHeaderSize];
  stream.ReadBuffer(header, kHeaderSize);
  const bool bigEndian = header[0] == 'M' && header[1] == 'M';
  if (bigEndian) p.ImageFlags.Include(optBigEndian);
  TByteCursor h(header, kHeaderSize);
  h.Skip(2);
  p.FormatVersion = h.U16(bigEndian);
  FBig = p.FormatVersion == kBigVersion;
  uint64_t offset = 0;
  if (FBig) {
    stream.ReadBuffer(header + kHeaderSize, kBigHeaderSize - kHeaderSize);
    if (h.U16(bigEndian) != 8 || h.U16(bigEndian) != 0) return false;
    TByteCursor rest(header + kHeaderSize, kBigHeaderSize - kHeaderSize);
    offset = U64(rest, bigEndian);
  } else {
    offset = h.U32(bigEndian);
  }
  p.FirstDirectory = uint32_t(offset);
  if (p.FormatVersion != kClassicVersion && !FBig) return false;

  // Walk to the wanted directory. A next-directory offset that leads back to
  // a directory already passed ends the walk: that directory is missing.
  const size_t countSize = FBig ? 8 : 2, entrySize = FBig ? kBigEntrySize : kEntrySize, offsetSize = FBig ? 8 : 4;
  uint8_t word[8];
  auto readCount = [&](uint64_t at) -> uint64_t {
    SeekTo(at);
    stream.ReadBuffer(word, int64_t(countSize));
    TByteCursor c(word, countSize);
    return FBig ? U64(c, bigEndian) : c.U16(bigEndian);
  };
  uint64_t count = readCount(offset);
  std::set<uint64_t> passed{offset};
  while (imageIndex > 0) {
    --imageIndex;
    // Entries the file cannot hold fail as the exact read would.
    if (count > uint64_t(stream.Size()) / entrySize) throw EReadError();
    stream.Seek(int64_t(count * entrySize), soCurrent);
    stream.ReadBuffer(word, int64_t(offsetSize));
    TByteCursor c(word, offsetSize);
    offset = FBig ? U64(c, bigEndian) : c.U32(bigEndian);
    if (offset == 0 || !passed.insert(offset).second) return false;
    count = readCount(offset);
  }

  // The entries, sorted by tag. The sort is stable, so of a tag stored twice
  // the lookups find the entry that comes first in the file.
  if (count > uint64_t(stream.Size()) / entrySize) throw EReadError();
  std::vector<uint8_t> bytes(size_t(count) * entrySize);
  stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  TByteCursor c(bytes);
  FDirectory.resize(size_t(count));
  for (TEntry& e : FDirectory) {
    e.Tag = c.U16(bigEndian);
    e.Type = c.U16(bigEndian);
    e.Count = FBig ? U64(c, bigEndian) : c.U32(bigEndian);
    c.Read(e.Field, offsetSize);
  }
  std::stable_sort(FDirectory.begin(), FDirectory.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });

  p.Width = SingleInteger(tagImageWidth, 0);
  p.Height = SingleInteger(tagImageLength, 0);
  if (p.Width == 0 || p.Height == 0) return false;

  p.RowsPerStrip = IntegerList(tagRowsPerStrip);
  if (p.RowsPerStrip.empty() || p.RowsPerStrip[0] == 0xFFFFFFFFu) p.RowsPerStrip = {p.Height};
  p.SampleCount = uint8_t(SingleInteger(tagSamplesPerPixel, 1));
  const std::vector<uint32_t> bits = IntegerList(tagBitsPerSample);
  p.SampleBits = bits.empty() ? 1 : uint8_t(bits[0]);
  p.TileWidth = SingleInteger(tagTileWidth, 0);
  p.TileLength = SingleInteger(tagTileLength, 0);
  if (p.TileWidth != 0 && p.TileLength != 0) p.ImageFlags.Include(optTiled);
  const uint32_t photometric = SingleInteger(tagPhotometricInterpretation, 0);
  const std::vector<uint32_t> extra = IntegerList(tagExtraSamples);
  p.HasAlphaChannel = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](uint32_t v) { return v <= 2; });
  // Without the tag the data are not compressed.
  const uint32_t compression = SingleInteger(tagCompression, 1) & 0xFFFF;
  if (photometric == 6) {
    p.YCbCrSubSampling = ByteList(tagYCbCrSubSampling);
    if (p.YCbCrSubSampling.empty()) p.YCbCrSubSampling = {2, 2};
    const std::vector<double> coefficients = NumberList(tagYCbCrCoefficients);
    if (!coefficients.empty()) FYCbCrCoefficients.assign(coefficients.begin(), coefficients.end());
  }
  p.JpegOutputMode = SingleInteger(tagJpegColorMode, 0);
  p.JpegTablesUse = SingleInteger(tagJpegTablesMode, 3);
  p.PlanarMode = SingleInteger(tagPlanarConfiguration, 0);
  p.ResolutionX = float(SingleNumber(tagXResolution, 0));
  p.ResolutionY = float(SingleNumber(tagYResolution, 0));
  if (SingleInteger(tagResolutionUnit, 2) == 3) {
    p.ResolutionX = float(p.ResolutionX * 2.54);
    p.ResolutionY = float(p.ResolutionY * 2.54);
  }
  p.Predictor = SingleInteger(tagPredictor, 0);
  if (SingleInteger(tagFillOrder, 1) == 2) p.ImageFlags.Include(optReversed);

  switch (photometric) {
    case 0:
      p.Scheme = schemeGray;
      p.ImageFlags.Include(optMinIsWhite);
      break;
    case 1:
      p.Scheme = schemeGray;
      break;
    case 2:
      p.Scheme = p.SampleCount < 4 ? schemeRGB : schemeRGBA;
      break;
    case 3:
      p.Scheme = schemeIndexed;
      break;
    case 5:
      p.Scheme = schemeCMYK;
      break;
    case 6:
      p.Scheme = schemeYCbCr;
      break;
    case 8:
      p.Scheme = schemeCIELab;
      break;
    default:
      p.Scheme = schemeUnknown;
      break;
  }
  switch (compression) {
    case 1:
      p.Codec = codecNone;
      break;
    case 2:
      p.Codec = codecFaxRLE;
      break;
    case 3:
      p.Codec = codecFax3;
      break;
    case 4:
      p.Codec = codecFax4;
      break;
    case 5:
      p.Codec = codecLZW;
      break;
    case 6:
      p.Codec = codecOldJPEG;
      break;
    case 7:
      p.Codec = codecJPEG;
      break;
    case 8:
    case 32946:
      p.Codec = codecLZ77;
      break;
    case 32766:
      p.Codec = codecNeXT;
      break;
    case 32771:
      p.Codec = codecFaxRLEW;
      break;
    case 32773:
      p.Codec = codecPackBits;
      break;
    case 32809:
      p.Codec = codecThunderscan;
      break;
    case 32895:
      p.Codec = codecIT8CTPAD;
      break;
    case 32896:
      p.Codec = codecIT8LW;
      break;
    case 32897:
      p.Codec = codecIT8MP;
      break;
    case 32898:
      p.Codec = codecIT8BL;
      break;
    case 32908:
      p.Codec = codecPixarFilm;
      break;
    case 32909:
      p.Codec = codecPixarLog;
      break;
    case 32947:
      p.Codec = codecDCS;
      break;
    case 34661:
      p.Codec = codecJBIG;
      break;
    default:
      p.Codec = codecUnknown;
      break;
  }
  p.PixelBits = uint8_t(p.SampleBits * p.SampleCount);
  return true;
}

// ---- Value rules ---------------------------------------------------------------

const TTIFFGraphic::TEntry* TTIFFGraphic::Find(uint32_t tag) const {
  auto it = std::lower_bound(FDirectory.begin(), FDirectory.end(), tag,
                             [](const TEntry& e, uint32_t t) { return e.Tag < t; });
  return it != FDirectory.end() && it->Tag == tag ? &*it : nullptr;
}

// The value field as a 32-bit number: the offset when the values do not fit
// into it, else the values in place, the first in the lowest bits.
uint32_t TTIFFGraphic::FieldLong(const TEntry& e) const {
  TByteCursor c(e.Field, 8);
  const uint64_t size = ValueSize(e);
  if (size == 0 || size > FieldSize() || IsLongType(e.Type) || IsLong8Type(e.Type) || e.Type == ftFloat)
    return c.U32(BigEndian());
  if (IsShortType(e.Type)) {
    const uint32_t first = c.U16(BigEndian());
    return first | uint32_t(c.U16(BigEndian())) << 16;
  }
  return c.U32LE();
}

uint64_t TTIFFGraphic::ValueSize(const TEntry& e) const {
  // Counts no file can hold: more than the stream's bytes.
  const uint64_t limit = uint64_t(std::max<int64_t>(Stream ? Stream->Size() : 0, 0)) + 8;
  return std::min(e.Count, limit) * TypeSize(e.Type);
}

uint64_t TTIFFGraphic::FieldOffset(const TEntry& e) const {
  TByteCursor c(e.Field, 8);
  if (!FBig) return c.U32(BigEndian());
  return U64(c, BigEndian());
}

void TTIFFGraphic::SeekTo(uint64_t offset) const {
  // Offsets beyond the stream stand at its end, where every read comes up short.
  const uint64_t room = uint64_t(std::max<int64_t>(Stream->Size() - BasePosition, 0));
  Stream->SetPosition(BasePosition + int64_t(std::min(offset, room)));
}

std::vector<uint8_t> TTIFFGraphic::ValueBytes(const TEntry& e) const {
  const uint64_t size = ValueSize(e);
  if (size <= FieldSize()) return std::vector<uint8_t>(e.Field, e.Field + size);
  const uint64_t offset = FieldOffset(e);
  // Values the stream cannot hold fail as the exact read would, before
  // anything is allocated for them.
  const uint64_t room = uint64_t(std::max<int64_t>(Stream->Size() - BasePosition, 0));
  if (offset > room || size > room - offset) throw EReadError();
  std::vector<uint8_t> bytes(size);
  SeekTo(offset);
  Stream->ReadBuffer(bytes.data(), int64_t(size));
  return bytes;
}

uint32_t TTIFFGraphic::SingleInteger(uint32_t tag, uint32_t fallback) const {
  const TEntry* e = Find(tag);
  if (!e) return fallback;
  if (e->Count != 1) return FieldLong(*e);
  TByteCursor c(e->Field, 8);
  if (e->Type == ftByte) return c.U8();
  if (IsShortType(e->Type)) return c.U16(BigEndian());
  if (e->Type == ftLong || e->Type == ftSLong) return c.U32(BigEndian());
  // 64-bit integers keep their low 32 bits.
  if (e->Type == ftLong8 || e->Type == ftSLong8) return uint32_t(U64(c, BigEndian()));
  return fallback;
}

uint64_t TTIFFGraphic::IntegerWithCount(uint32_t tag, uint32_t fallback, uint32_t& count) const {
  const TEntry* e = Find(tag);
  count = e ? uint32_t(std::min<uint64_t>(e->Count, UINT32_MAX)) : 0;
  if (e && FBig && e->Count > 1) return FieldOffset(*e);
  return SingleInteger(tag, fallback);
}

namespace {

// Reads the values of one entry from their bytes, in the file's byte order.
struct TValueReader {
  TByteCursor C;
  uint16_t Type;
  bool BigEndian;

  uint64_t Integer() {
    if (IsByteType(Type)) return C.U8();
    if (IsShortType(Type)) return C.U16(BigEndian);
    if (IsLong8Type(Type)) return U64(C, BigEndian);
    return C.U32(BigEndian);
  }
  double Number() {
    switch (Type) {
      case ftSByte:
        return C.S8();
      case ftSShort:
        return int16_t(C.U16(BigEndian));
      case ftSLong:
        return int32_t(C.U32(BigEndian));
      case ftRational:
      case ftSRational: {
        const uint32_t numerator = C.U32(BigEndian), denominator = C.U32(BigEndian);
        return denominator ? double(numerator) / denominator : 0.0;
      }
      case ftFloat: {
        const uint32_t v = C.U32(BigEndian);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
      }
      case ftDouble: {
        const uint64_t high = C.U32(BigEndian), low = C.U32(BigEndian);
        const uint64_t v = BigEndian ? high << 32 | low : low << 32 | high;
        double d;
        std::memcpy(&d, &v, 8);
        return d;
      }
      default:
        return double(Integer());
    }
  }
};

}  // namespace

double TTIFFGraphic::SingleNumber(uint32_t tag, double fallback) const {
  const TEntry* e = Find(tag);
  if (!e || e->Count != 1 || TypeSize(e->Type) == 0) return fallback;
  const std::vector<uint8_t> bytes = ValueBytes(*e);
  return TValueReader{TByteCursor(bytes), e->Type, BigEndian()}.Number();
}

std::vector<uint64_t> TTIFFGraphic::IntegerList64(uint32_t tag) const {
  const TEntry* e = Find(tag);
  if (!e || e->Count == 0 ||
      !(IsByteType(e->Type) || IsShortType(e->Type) || IsLongType(e->Type) || IsLong8Type(e->Type)))
    return {};
  const std::vector<uint8_t> bytes = ValueBytes(*e);
  TValueReader r{TByteCursor(bytes), e->Type, BigEndian()};
  std::vector<uint64_t> values(bytes.size() / TypeSize(e->Type));
  for (uint64_t& v : values) v = r.Integer();
  return values;
}

std::vector<uint32_t> TTIFFGraphic::IntegerList(uint32_t tag) const {
  const std::vector<uint64_t> values = IntegerList64(tag);
  // 64-bit integers keep their low 32 bits.
  return std::vector<uint32_t>(values.begin(), values.end());
}

std::vector<uint8_t> TTIFFGraphic::ByteList(uint32_t tag) const {
  const TEntry* e = Find(tag);
  if (e && e->Count != 0 && IsByteType(e->Type)) return ValueBytes(*e);
  const std::vector<uint32_t> values = IntegerList(tag);
  return std::vector<uint8_t>(values.begin(), values.end());
}

std::vector<double> TTIFFGraphic::NumberList(uint32_t tag) const {
  const TEntry* e = Find(tag);
  if (!e || e->Count == 0 || TypeSize(e->Type) == 0) return {};
  const std::vector<uint8_t> bytes = ValueBytes(*e);
  TValueReader r{TByteCursor(bytes), e->Type, BigEndian()};
  std::vector<double> values(bytes.size() / TypeSize(e->Type));
  for (double& v : values) v = r.Number();
  return values;
}

// ---- Loading ---------------------------------------------------------------------

void TTIFFGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  // From here on the stage is ended and the decompressor ended and released,
  // whether decoding succeeds or fails.
  try {
    DecodeImage();
  } catch (...) {
    ProgressEnding();
    if (FDecoder) {
      try {
        FDecoder->EndUnpack();
      } catch (...) {
      }
    }
    FDecoder.reset();
    FLayout.reset();
    Stream = nullptr;
    throw;
  }
  ProgressEnding();
  std::unique_ptr<TDecoder> decoder = std::move(FDecoder);
  FLayout.reset();
  FPacked = {};
  Stream = nullptr;
  if (decoder) decoder->EndUnpack();
}

void TTIFFGraphic::DecodeImage() {
  TImageProperties& p = ImageProperties;
  FLayout = std::make_unique<TLayout>();
  TLayout& l = *FLayout;
  l.Tiled = p.ImageFlags.Contains(optTiled);

  ProgressRect = MakeRect(0, 0, 0, 1);
  ProgressStarting(SPreparing);
  if (p.Codec == codecOldJPEG) return DecodeInterchangeJPEG();
  l.Offsets = IntegerList64(l.Tiled ? tagTileOffsets : tagStripOffsets);
  l.ByteCounts = IntegerList64(l.Tiled ? tagTileByteCounts : tagStripByteCounts);
  // Some writers record the places of tiles in the strip tags.
  if (l.Tiled && l.Offsets.empty()) {
    l.Offsets = IntegerList64(tagStripOffsets);
    l.ByteCounts = IntegerList64(tagStripByteCounts);
  }

  // 32-bit floating-point samples are read; signed, complex and other
  // floating-point samples are not shown as if they were unsigned integers.
  for (uint32_t format : IntegerList(tagSampleFormat)) {
    if (format == 3 && p.SampleBits == 32 && p.Codec != codecJPEG && p.Codec != codecOldJPEG)
      l.Float = true;
    else if (format == 2 || format == 3 || format == 5 || format == 6)
      RaiseGraphicErrorFmt(SUnsupportedFeature, {SSampleFormat, kFormatName});
  }

  SetUpColorManager();
  // Every tile of every plane needs its place: a picture of more tiles than
  // the file places (a billion 1x1 tiles with one offset) would cost work
  // far beyond its data.
  if (l.Tiled && l.Offsets.size() / l.Planes < DivUp(p.Width, p.TileWidth) * DivUp(p.Height, p.TileLength))
    RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});
  ReadPalette();
  p.RowBytes = uint32_t((uint64_t(p.PixelBits) * p.Width + 7) / 8);

  FDecoder = MakeDecoder();
  if (FDecoder) FDecoder->BeginUnpack();
  // Image data that cannot be found would give a blank picture: no place at
  // all, or every place outside the file or of no bytes.
  const int64_t size = Stream->Size();
  bool found = false;
  for (size_t i = 0; i < l.Offsets.size() && !found; ++i)
    found = l.Offsets[i] < uint64_t(std::max<int64_t>(size - BasePosition, 0)) &&
            (i >= l.ByteCounts.size() || l.ByteCounts[i] > 0);
  if (!found) RaiseGraphicErrorFmt(SInvalidImage, {kFormatName});

  ProgressEnding();
  ProgressStarting(STransfering);
  DecodeRows();
}

// Old-style JPEG: the picture is the complete JPEG stream (start of image to
// end of image) that JPEGInterchangeFormat and its length point at, decoded
// as a JPEG file is. Without the length, a single strip that starts at the
// same place gives it (some scanners write no length tag). Files without a
// whole stream are refused.
void TTIFFGraphic::DecodeInterchangeJPEG() {
  const TImageProperties& p = ImageProperties;
  const TEntry* start = Find(tagJPEGInterchangeFormat);
  const uint64_t at = start && start->Count == 1 ? SingleInteger(tagJPEGInterchangeFormat, 0) : 0;
  uint64_t length = SingleInteger(tagJPEGInterchangeFormatLength, 0);
  if (!Find(tagJPEGInterchangeFormatLength)) {
    const std::vector<uint64_t> offsets = IntegerList64(tagStripOffsets);
    const std::vector<uint64_t> counts = IntegerList64(tagStripByteCounts);
    if (offsets.size() == 1 && counts.size() == 1 && offsets[0] == at) length = counts[0];
  }
  const uint64_t room = uint64_t(std::max<int64_t>(Stream->Size() - BasePosition, 0));
  if (at == 0 || length < 4 || at > room || length > room - at)
    RaiseGraphicErrorFmt(SUnsupportedFeature, {SCompressionScheme, kFormatName});
  std::vector<uint8_t> bytes(length);
  SeekTo(at);
  Stream->ReadBuffer(bytes.data(), int64_t(length));
  if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[length - 2] != 0xFF || bytes[length - 1] != 0xD9)
    RaiseGraphicErrorFmt(SUnsupportedFeature, {SCompressionScheme, kFormatName});
  CheckImageLimits(depth24);
  TMemoryStream jpegStream(std::move(bytes));
  TJPEGImage jpeg;
  jpeg.SetAutoOrient(false);
  jpeg.LoadFromStream(jpegStream);
  ProgressEnding();
  ProgressStarting(STransfering);
  TBitmap::Assign(jpeg.Bitmap());
  ProgressRect.Right = int32_t(p.Width);
  ProgressRow(1, 1);
}

void TTIFFGraphic::SetUpColorManager() {
  const TImageProperties& p = ImageProperties;
  TLayout& l = *FLayout;
  const bool jpeg = p.Codec == codecJPEG || p.Codec == codecOldJPEG;
  l.Planes = p.PlanarMode == 2 && p.SampleCount > 1 ? p.SampleCount : 1;

  ColorManager = TColorManager();
  ColorManager.SourceFlags = BigEndian() ? TConversionFlags{convByteSwap} : TConversionFlags{};
  // Checks the sample description as stored before anything is derived from
  // it (floating-point samples were checked when their format was read).
  if (!l.Float) ColorManager.SetSourceSampleBits(p.SampleBits);
  if (p.SampleCount == 0) throw EColorConversionError(SBadSampleCount);

  // The JPEG decompressor delivers colour samples blue, green, red; grey
  // samples stay grey, inks stay inks.
  ColorScheme source = jpeg && p.SampleCount >= 3 && p.Scheme != schemeCMYK ? schemeBGR : p.Scheme;
  // The first extra sample is alpha when ExtraSamples says so: 1 associated
  // (premultiplied), 2 unassociated (straight); anything else (0 is
  // unspecified data) is dropped.
  const std::vector<uint32_t> extra = IntegerList(tagExtraSamples);
  const bool alpha = !extra.empty() && (extra[0] == 1 || extra[0] == 2);
  SetAlphaKind(alpha && extra[0] == 1 ? akPremultiplied : akStraight);
  if (source == schemeRGBA && !alpha) source = schemeRGB;
  ColorScheme target;
  switch (source) {
    case schemeIndexed:
      target = schemeIndexed;
      break;
    case schemeGray:
      target = schemeGray;
      break;
    case schemeRGB:
    case schemeBGR:
      target = schemeBGR;
      break;
    case schemeRGBA:
      target = schemeBGRA;
      break;
    case schemeCMY:
    case schemeCMYK:
    case schemeCIELab:
    case schemeYCbCr:
      target = schemeBGR;
      break;
    default:
      target = source;
      break;
  }
  // The samples each row routine reads per pixel must be there.
  uint32_t needed = 1;
  switch (source) {
    case schemeRGB:
    case schemeBGR:
    case schemeCIELab:
    case schemeYCbCr:
      needed = 3;
      break;
    case schemeRGBA:
    case schemeCMYK:
      needed = 4;
      break;
    default:
      break;
  }
  // JPEG data too: the decompressor's rows hold only the samples the file has.
  if (p.SampleCount < needed) throw EColorConversionError(SBadSampleCount);
  l.ChunkSamples = l.Planes > 1 ? 1 : p.SampleCount;
  l.ChunkBits = l.Planes > 1 ? p.SampleBits : uint32_t(p.SampleBits) * p.SampleCount;
  // Samples after the ones the scheme reads (alpha of grey and palette
  // pictures, other extra samples) are dropped; an associated or unassociated
  // alpha after three colours or four inks becomes the bitmap's alpha.
  l.Used = jpeg ? std::min<uint32_t>(p.SampleCount, 4) : needed;
  if (!jpeg && source == schemeCMYK && p.SampleCount > 4 && alpha) {
    l.Alpha = 4;
    target = schemeBGRA;
  }

  // YCbCr samples in blocks (other than from the JPEG decompressor) are
  // spread to one chroma pair per pixel before they are converted.
  const std::vector<uint8_t>& sub = p.YCbCrSubSampling;
  if (source == schemeYCbCr && l.Planes == 1 && p.SampleBits == 8 && sub.size() >= 2 && (sub[0] > 1 || sub[1] > 1)) {
    l.Subsampled = true;
    l.H = std::clamp<uint32_t>(sub[0], 1, 4);
    l.V = std::clamp<uint32_t>(sub[1], 1, 4);
  }
  // Rows are repacked before they are converted where the colour routines
  // have no rule for the stored samples: extra samples, colour samples other
  // than 8 or 16 bits, grey levels of odd widths, floating-point samples.
  const uint32_t bits = p.SampleBits;
  const bool paletted = source == schemeIndexed || source == schemeGray;
  const bool routineWidth = bits == 8 || bits == 16 || (paletted && (bits == 1 || bits == 2 || bits == 4)) ||
                            (source == schemeIndexed && bits < 8);
  if (jpeg || l.Subsampled)
    l.Form = sfStored;
  else if (l.Float)
    l.Form = sfFloat;
  else if (!routineWidth)
    l.Form = sfWiden;
  else if (l.ChunkSamples > l.Used)
    l.Form = bits == 8 || bits == 16 ? sfCopy : source == schemeIndexed ? sfRaw : sfWiden;
  l.Predictor = p.Codec != codecNone && p.Predictor == 2 && !l.Subsampled && !l.Float;
  l.FloatPredictor = l.Float && p.Predictor == 3;
  l.FloatBigEndian = l.FloatPredictor || BigEndian();
  // FillOrder 2: the bits of every stored byte are reversed before anything
  // else reads them; JPEG data are byte streams that know no fill order.
  l.ReverseBits = p.ImageFlags.Contains(optReversed) && !jpeg;
  const uint8_t sourceBits = l.Form == sfStored || l.Form == sfCopy ? p.SampleBits : 8;
  ColorManager.SetSourceSampleBits(sourceBits);
  ColorManager.SetSourceSampleCount(uint8_t(l.Used));
  // 16-bit samples are shown with 8 bits; 2-bit indices and grey levels as 4-bit
  // ones, which is what a bitmap holds.
  ColorManager.SetTargetSampleBits(sourceBits == 16 ? 8 : sourceBits == 2 ? 4 : sourceBits);
  ColorManager.SetSourceScheme(source);
  ColorManager.SetTargetScheme(target);
  switch (target) {
    case schemeIndexed:
    case schemeGray:
      ColorManager.SetTargetSampleCount(1);
      break;
    case schemeBGR:
      ColorManager.SetTargetSampleCount(3);
      break;
    case schemeBGRA:
      ColorManager.SetTargetSampleCount(4);
      break;
    default:
      ColorManager.SetTargetSampleCount(p.SampleCount);
      break;
  }
  if (source == schemeCIELab) ColorManager.SourceFlags.Include(convLabByteRange);

  const TPixelDepth depth = ColorManager.TargetFormat();
  SetDepth(depth);
  CheckImageLimits(depth);
  SetWidth(p.Width);
  SetHeight(p.Height);
  ProgressRect.Right = int32_t(p.Width);
}

void TTIFFGraphic::ReadPalette() {
  const TImageProperties& p = ImageProperties;
  switch (ColorManager.TargetScheme()) {
    case schemeIndexed: {
      uint32_t count = 0;
      const uint64_t offset = IntegerWithCount(tagColorMap, 0, count);
      if (count == 0) break;
      // Three planes of 16-bit values, red, green, blue; at most 256 entries.
      const uint32_t n = std::min(count, kColorMapValues);
      uint8_t map[kColorMapValues * 2];
      SeekTo(offset);
      Stream->ReadBuffer(map, int64_t(n) * 2);
      const void* const planes[3] = {map, map + size_t(n / 3) * 2, map + size_t(2 * n / 3) * 2};
      SetPalette(ColorManager.BuildPalette(std::span<const void* const>(planes), palettePlanar16, n / 3, false));
      break;
    }
    case schemeGray:
      SetPalette(ColorManager.BuildGrayPalette(p.ImageFlags.Contains(optMinIsWhite)));
      break;
    default:
      if (ColorManager.SourceScheme() == schemeYCbCr) {
        const std::vector<uint8_t>& sub = p.YCbCrSubSampling;
        ColorManager.SetYCbCrConfig(std::span<const float>(FYCbCrCoefficients.data(), FYCbCrCoefficients.size()),
                                    sub.size() > 0 ? sub[0] : 2, sub.size() > 1 ? sub[1] : 2);
      }
      break;
  }
}

std::unique_ptr<TDecoder> TTIFFGraphic::MakeDecoder() {
  const TImageProperties& p = ImageProperties;
  // Fax and Thunderscan rows are as wide as a strip or a tile. The bits of
  // FillOrder 2 data are reversed before the fax decoders see them.
  const uint32_t width = FLayout->Tiled ? p.TileWidth : p.Width;
  const uint32_t t4Options = SingleInteger(tagT4Options, 0);
  const uint32_t t6Options = SingleInteger(tagT6Options, 0);
  // Bit 1 of both options: uncompressed mode, which is not decoded.
  switch (p.Codec) {
    case codecNone:
      return nullptr;
    case codecPackBits:
      return std::make_unique<TPackbitsRLEDecoder>();
    case codecFax3:
      if (t4Options & 2) break;
      return std::make_unique<TCCITTFax3Decoder>(t4Options, false, false, width);
    case codecFax4:
      if (t6Options & 2) break;
      return std::make_unique<TCCITTFax4Decoder>(t6Options, false, false, width);
    case codecFaxRLE:
    case codecFaxRLEW:
      return std::make_unique<TCCITTMHDecoder>(t4Options, false, p.Codec == codecFaxRLEW, width);
    case codecLZ77:
      return std::make_unique<TLZ77Decoder>(1, true);
    case codecLZW:
      return std::make_unique<TTIFFLZWDecoder>();
    case codecJPEG: {
      ImageProperties.JPEGTables = ByteList(tagJPEGTables);
      FChunkProperties = ImageProperties;
      auto decoder = std::make_unique<TTIFFJPEGDecoder>(FChunkProperties, OnWarning);
      // Without the YCbCrSubSampling tag the JPEG data say how they are sampled.
      if (!Find(tagYCbCrSubSampling)) {
        FChunkProperties.YCbCrSubSampling.clear();
        decoder->SetSamplingFromDataWhenAbsent(true);
      }
      return decoder;
    }
    case codecThunderscan:
      return std::make_unique<TThunderDecoder>(width);
    default:
      break;
  }
  RaiseGraphicErrorFmt(SUnsupportedFeature, {SCompressionScheme, kFormatName});
}

// Decodes strip or tile `index` into `target`, rows of `rowBytes` bytes of
// `width` pixels. A strip or tile the file does not have leaves zeros.
void TTIFFGraphic::DecodeChunk(uint32_t index, std::span<uint8_t> target, uint32_t rowBytes, uint32_t width) {
  const TLayout& l = *FLayout;
  std::fill(target.begin(), target.end(), uint8_t(0));
  if (index >= l.Offsets.size()) return;
  SeekTo(l.Offsets[index]);
  const int64_t available = std::max<int64_t>(0, Stream->Size() - Stream->Position());
  // Stored bytes beyond the end of the file: it was cut short.
  if (index < l.ByteCounts.size() && int64_t(l.ByteCounts[index]) > available) DataEndsEarly(kFormatName);
  if (!FDecoder) {
    const int64_t got = Stream->Read(target.data(), int64_t(target.size()));
    if (l.ReverseBits) ReverseBits(target.first(size_t(got)));
  } else {
    // The stored bytes, as many as the file has of them; without a count, the
    // rest of the file.
    const int64_t stored = index < l.ByteCounts.size() ? l.ByteCounts[index] : available;
    const int64_t n = std::min<int64_t>({stored, available, std::numeric_limits<int32_t>::max()});
    FPacked.resize(size_t(n));
    const int64_t got = Stream->Read(FPacked.data(), n);
    // A strip or tile without stored bytes has nothing to decode.
    if (got <= 0) return;
    std::span<uint8_t> packed(FPacked.data(), size_t(got));
    if (l.ReverseBits) ReverseBits(packed);
    std::span<const uint8_t> source = packed;
    std::span<uint8_t> unpacked = target;
    FDecoder->Unpack(source, unpacked, int32_t(got), int32_t(target.size()));
  }
  if (l.Predictor && rowBytes > 0 && width > 0) {
    const bool wide = ImageProperties.SampleBits == 16;
    for (size_t r = 0; r + rowBytes <= target.size(); r += rowBytes) {
      std::span<uint8_t> row = target.subspan(r, rowBytes);
      if (wide)
        UndoDifferencing16(row, l.ChunkSamples, width - 1, BigEndian());
      else
        UndoDifferencing8(row, l.ChunkSamples, width - 1);
    }
  }
  if (l.FloatPredictor && rowBytes > 0)
    for (size_t r = 0; r + rowBytes <= target.size(); r += rowBytes)
      UndoFloatPredictor(target.subspan(r, rowBytes), uint64_t(width) * l.ChunkSamples, l.ChunkSamples, FScratch);
}

void TTIFFGraphic::DecodeRows() {
  TImageProperties& p = ImageProperties;
  const TLayout& l = *FLayout;
  const uint32_t width = p.Width, height = p.Height;
  const bool jpeg = p.Codec == codecJPEG;

  // Strips span the image's width; tiles are laid in rows of `across`, and
  // the band of one row of tiles is as wide as its tiles together.
  const uint64_t across = l.Tiled ? DivUp(width, p.TileWidth) : 1;
  const uint64_t down = l.Tiled ? DivUp(height, p.TileLength) : 0;
  const uint64_t bandWidth = l.Tiled ? across * p.TileWidth : width;
  uint64_t bandRows = height;
  if (l.Tiled) {
    bandRows = p.TileLength;
  } else {
    const uint32_t most = *std::max_element(p.RowsPerStrip.begin(), p.RowsPerStrip.end());
    bandRows = std::min<uint64_t>(std::max<uint32_t>(most, 1), height);
  }
  const uint64_t tileRowBytes = l.Tiled ? l.RowBytes(p.TileWidth) : 0;
  const uint64_t bandRowBytes = l.Tiled && l.Subsampled ? across * tileRowBytes : l.RowBytes(bandWidth);
  CheckImageSize(bandWidth, bandRows, std::max<uint32_t>(l.ChunkBits, 1));
  const uint64_t planeBytes = l.StoredRows(bandRows) * bandRowBytes;
  CheckPixelBytes(planeBytes * l.Planes);
  std::vector<uint8_t> band(planeBytes * l.Planes);
  std::vector<uint8_t> tile;
  if (l.Tiled) {
    CheckImageSize(p.TileWidth, p.TileLength, std::max<uint32_t>(l.ChunkBits, 1));
    tile.resize(l.StoredRows(p.TileLength) * tileRowBytes);
  }
  // Rows of repacked samples, one per plane; the rows of one block row of
  // subsampled YCbCr spread to whole pixels.
  const uint32_t repackedSamples = l.Planes > 1 ? 1 : l.Used;
  const uint64_t repackedBytes =
      l.Form == sfStored ? 0 : uint64_t(width) * repackedSamples * (l.Form == sfCopy ? p.SampleBits / 8 : 1);
  std::vector<uint8_t> repacked(repackedBytes * l.Planes);
  std::vector<uint8_t> spread(l.Subsampled ? uint64_t(width) * 3 * l.V : 0);

  // The planes each row passes to the colour manager.
  uint32_t sourcePlanes = 1;
  if (l.Planes > 1) {
    switch (ColorManager.SourceScheme()) {
      case schemeRGB:
      case schemeCIELab:
      case schemeYCbCr:
        sourcePlanes = 3;
        break;
      case schemeRGBA:
      case schemeCMYK:
        sourcePlanes = 4;
        break;
      default:
        break;
    }
  }
  const void* sources[4] = {};

  p.CurrentRowIndex = 0;
  p.StripIndex = 0;
  p.StripTotal = uint32_t(l.Offsets.size());
  const uint64_t bands = l.Tiled ? down : (l.Planes > 1 ? l.Offsets.size() / l.Planes : l.Offsets.size());
  const uint64_t perPlane = l.Tiled ? across * down : bands;
  uint32_t y = 0;
  for (uint64_t b = 0; b < bands && y < height; ++b) {
    p.StripIndex = uint32_t(b);
    const uint32_t nominal =
        l.Tiled ? p.TileLength : p.RowsPerStrip[std::min<size_t>(size_t(b), p.RowsPerStrip.size() - 1)];
    const uint32_t rows = std::min(nominal, height - y);
    if (rows == 0) continue;
    const uint64_t storedRows = l.StoredRows(rows);
    for (uint32_t plane = 0; plane < l.Planes; ++plane) {
      uint8_t* planeBase = band.data() + plane * planeBytes;
      if (!l.Tiled) {
        if (jpeg) {
          FChunkProperties.Width = width;
          FChunkProperties.Height = y + rows;
          FChunkProperties.CurrentRowIndex = y;
          // The last strip may be coded at the full strip height.
          FChunkProperties.RowsPerStrip = {std::max(nominal, rows)};
          FChunkProperties.RowBytes = uint32_t(bandRowBytes);
          FChunkProperties.PlanarMode = l.Planes > 1 ? 2 : 1;
        }
        DecodeChunk(uint32_t(std::min<uint64_t>(plane * perPlane + b, UINT32_MAX)),
                    std::span<uint8_t>(planeBase, storedRows * bandRowBytes), uint32_t(bandRowBytes), width);
        continue;
      }
      for (uint64_t tx = 0; tx < across; ++tx) {
        if (jpeg) {
          FChunkProperties.Width = p.TileWidth;
          FChunkProperties.Height = p.TileLength;
          FChunkProperties.CurrentRowIndex = 0;
          FChunkProperties.RowsPerStrip = {p.TileLength};
          FChunkProperties.RowBytes = uint32_t(tileRowBytes);
          FChunkProperties.PlanarMode = l.Planes > 1 ? 2 : 1;
        }
        DecodeChunk(uint32_t(std::min<uint64_t>(plane * perPlane + b * across + tx, UINT32_MAX)), tile,
                    uint32_t(tileRowBytes), p.TileWidth);
        // The tile's rows into the band, at the tile's column.
        const uint64_t tileBits = uint64_t(p.TileWidth) * l.ChunkBits;
        for (uint64_t r = 0; r < storedRows; ++r) {
          const uint8_t* from = tile.data() + r * tileRowBytes;
          uint8_t* to = planeBase + r * bandRowBytes;
          if (l.Subsampled)
            std::memcpy(to + tx * tileRowBytes, from, tileRowBytes);
          else if (tileBits % 8 == 0)
            std::memcpy(to + tx * tileBits / 8, from, tileBits / 8);
          else
            CopyBits(to, tx * tileBits, from, tileBits);
        }
      }
    }

    // The band's rows through the colour manager.
    if (l.Subsampled) {
      const uint32_t H = l.H, V = l.V;
      const uint64_t blocks = DivUp(width, H);
      for (uint64_t k = 0; k < storedRows; ++k) {
        const uint8_t* block = band.data() + k * bandRowBytes;
        for (uint64_t bx = 0; bx < blocks; ++bx, block += H * V + 2) {
          const uint8_t cb = block[H * V], cr = block[H * V + 1];
          for (uint32_t j = 0; j < V; ++j)
            for (uint32_t i = 0; i < H && bx * H + i < width; ++i) {
              uint8_t* d = spread.data() + (uint64_t(j) * width + bx * H + i) * 3;
              d[0] = block[j * H + i], d[1] = cb, d[2] = cr;
            }
        }
        for (uint32_t j = 0; j < V && y < height && uint64_t(j) < uint64_t(rows) - k * V; ++j) {
          ColorManager.ConvertScanline(spread.data() + uint64_t(j) * width * 3, Row(int32_t(y)), width);
          ++y;
          p.CurrentRowIndex = y;
          ProgressRow(y, height, true);
        }
      }
      continue;
    }
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t plane = 0; plane < sourcePlanes; ++plane) {
        const uint8_t* row = band.data() + plane * planeBytes + uint64_t(r) * bandRowBytes;
        if (l.Form != sfStored) {
          uint8_t* w = repacked.data() + plane * repackedBytes;
          RepackSamples(row, w, width, l.ChunkSamples, repackedSamples, p.SampleBits, l.Form, l.FloatBigEndian);
          row = w;
        }
        sources[plane] = row;
      }
      uint8_t* target = Row(int32_t(y));
      ColorManager.ConvertScanline(std::span<const void* const>(sources, sourcePlanes), target, width);
      if (l.Alpha >= 0) {
        // The alpha sample of each pixel, or of the alpha plane.
        const bool planar = l.Planes > 1;
        const uint8_t* row = band.data() + (planar ? uint64_t(l.Alpha) * planeBytes : 0) + uint64_t(r) * bandRowBytes;
        const TSampleForm form = l.Float ? sfFloat : sfWiden;
        for (uint64_t x = 0; x < width; ++x)
          target[x * 4 + 3] = SampleByte(row, planar ? x : x * l.ChunkSamples + uint32_t(l.Alpha), p.SampleBits, form,
                                         l.FloatBigEndian);
      }
      ++y;
      p.CurrentRowIndex = y;
      ProgressRow(y, height, true);
    }
  }
}

// ---- EPS -------------------------------------------------------------------------

namespace {

constexpr size_t kEPSHeaderSize = 30;
constexpr uint32_t kEPSMagic = 0xC6D3D0C5;  // C5 D0 D3 C6

struct TEPSHeader {
  uint32_t Magic = 0;
  uint32_t PostScriptOffset = 0, PostScriptLength = 0;
  uint32_t MetafileOffset = 0, MetafileLength = 0;
  uint32_t TIFFOffset = 0, TIFFLength = 0;
  uint16_t Checksum = 0;

  explicit TEPSHeader(const uint8_t (&bytes)[kEPSHeaderSize]) {
    TByteCursor c(bytes, kEPSHeaderSize);
    Magic = c.U32LE();
    PostScriptOffset = c.U32LE();
    PostScriptLength = c.U32LE();
    MetafileOffset = c.U32LE();
    MetafileLength = c.U32LE();
    TIFFOffset = c.U32LE();
    TIFFLength = c.U32LE();
    Checksum = c.U16LE();
  }
};

}  // namespace

bool TEPSGraphic::ProbeStream(TStream& stream) {
  const int64_t position = stream.Position();
  if (stream.Size() - position <= int64_t(kEPSHeaderSize)) return false;
  uint8_t bytes[kEPSHeaderSize];
  const bool complete = stream.Read(bytes, kEPSHeaderSize) == int64_t(kEPSHeaderSize);
  stream.SetPosition(position);
  if (!complete) return false;
  const TEPSHeader h(bytes);
  return h.Magic == kEPSMagic && position + int64_t(kEPSHeaderSize) < int64_t(h.TIFFOffset) &&
         int32_t(h.TIFFLength) > 0;
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
  uint8_t bytes[kEPSHeaderSize];
  stream.ReadBuffer(bytes, kEPSHeaderSize);
  const TEPSHeader h(bytes);
  if (h.Magic != kEPSMagic) RaiseGraphicErrorFmt(SInvalidImage, {"EPS"});
  // The TIFF offset counts from the start of the header.
  stream.Seek(int64_t(h.TIFFOffset) - int64_t(kEPSHeaderSize), soCurrent);
  TTIFFGraphic::LoadFromStream(stream);
}

}  // namespace vorlo
