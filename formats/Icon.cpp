#include "formats/Icon.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/Bitmap.h"
#include "core/ByteCursor.h"
#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TIcon, TGraphic)

namespace {

constexpr const char* SInvalidIcon = "Icon image is not valid";

std::atomic<TIcon::TPngEntryDecoder> GPngDecoder{nullptr};

// Data that ends inside a field the icon needs makes it not valid.
constexpr TTruncation kTruncated = TTruncation::Graphic(SInvalidIcon);

bool IsPng(const uint8_t* p, size_t n) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return n >= 8 && std::memcmp(p, sig, 8) == 0;
}

// Bytes of an entry's start that are read to describe it.
constexpr size_t kHeadBytes = 40;

struct TCandidate {
  int64_t Offset = 0, Size = 0;  // where the entry's bytes are, from the file's start
  uint8_t Head[kHeadBytes] = {};
  size_t HeadSize = 0;  // min(Size, kHeadBytes)
  int64_t Width = 0, Height = 0;
  int Bits = 0;
  bool Png = false;

  TByteCursor HeadCursor() const { return TByteCursor(Head, HeadSize, kTruncated); }
};

// Reads the size and depth of one entry from its own header.
bool Describe(TCandidate& c) {
  TByteCursor e = c.HeadCursor();
  if (IsPng(c.Head, c.HeadSize)) {
    if (c.Size < 24) return false;
    c.Png = true;
    e.Seek(16);  // IHDR's width and height
    c.Width = e.U32BE();
    c.Height = e.U32BE();
    c.Bits = 32;
    return GPngDecoder.load() != nullptr;
  }
  if (c.Size < 16) return false;
  const uint32_t headerSize = e.U32LE();
  if (headerSize == 12) {
    c.Width = e.U16LE();
    c.Height = e.U16LE() / 2;
    e.Skip(2);  // planes
    c.Bits = e.U16LE();
  } else if (headerSize >= 40 && c.Size >= 40) {
    c.Width = e.S32LE();
    c.Height = e.S32LE() / 2;
    e.Skip(2);  // planes
    c.Bits = e.U16LE();
  } else {
    return false;
  }
  return c.Width > 0 && c.Height > 0;
}

// The icon keeps its pixels as 32-bit colours plus a mask byte each; a
// surface could not hold more than the bitmap limit of them either.
void CheckColorsSize(int64_t w, int64_t h) { ReserveImageMemory(uint64_t(w), uint64_t(h), 32); }

// Reads up to `count` bytes and gives a cursor over what arrived: the icon's
// fields past the end of the data make it not valid.
TByteCursor ReadFields(TStream& stream, uint8_t* buffer, size_t count) {
  return TByteCursor(buffer, size_t(stream.Read(buffer, int64_t(count))), kTruncated);
}

// A bitmap entry read as a bitmap file: a file header and the entry's first
// bytes (with the height of the colour part) from memory, the rest of the
// entry from the file.
class TEntryBitmapStream : public TStream {
 public:
  TEntryBitmapStream(std::vector<uint8_t> head, TStream& file, int64_t offset, int64_t size)
      : FHead(std::move(head)), FRest(file, offset, size) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t done = 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const int64_t headSize = int64_t(FHead.size());
    if (count > 0 && FPosition < headSize) {
      done = std::min(count, headSize - FPosition);
      std::memcpy(out, FHead.data() + FPosition, size_t(done));
      FPosition += done;
    }
    if (done < count && FPosition >= headSize) {
      FRest.SetPosition(FPosition - headSize);
      const int64_t n = FRest.Read(out + done, count - done);
      done += n;
      FPosition += n;
    }
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
    return FPosition = std::max<int64_t>(target, 0);
  }
  int64_t Size() const override { return int64_t(FHead.size()) + FRest.Size(); }

 private:
  std::vector<uint8_t> FHead;
  TSubStream FRest;
};

}  // namespace

void TIcon::SetPngEntryDecoder(TPngEntryDecoder decoder) { GPngDecoder.store(decoder); }

bool TIcon::ProbeStream(TStream& stream) {
  uint8_t bytes[6 + 16];
  if (stream.Peek(bytes, sizeof bytes) != int64_t(sizeof bytes)) return false;
  TByteCursor c(bytes, sizeof bytes);
  const uint16_t reserved = c.U16LE(), type = c.U16LE(), count = c.U16LE();
  if (reserved != 0 || (type != 1 && type != 2) || count == 0) return false;
  c.Skip(8);  // width, height, colours, reserved, planes, bits
  const uint32_t size = c.U32LE(), offset = c.U32LE();
  return size > 0 && offset >= 6 + 16 * uint32_t(count);
}

void TIcon::LoadFromStream(TStream& stream) {
  // The file is read where its directory points: the header, the directory,
  // the start of each entry, then the chosen entry.
  const int64_t base = stream.Position();
  const int64_t n = stream.Remaining();
  uint8_t header[6];
  TByteCursor file = ReadFields(stream, header, sizeof header);
  const uint16_t reserved = file.U16LE(), type = file.U16LE();
  if (reserved != 0 || (type != 1 && type != 2)) throw EInvalidGraphic(SInvalidIcon);
  const unsigned count = file.U16LE();
  if (count == 0) throw EInvalidGraphic(SInvalidIcon);
  std::vector<uint8_t> directoryBytes(size_t(count) * 16);
  TByteCursor directory = ReadFields(stream, directoryBytes.data(), directoryBytes.size());
  if (directory.Size() != directoryBytes.size()) throw EInvalidGraphic(SInvalidIcon);

  TCandidate best;
  bool found = false;
  for (unsigned i = 0; i < count; ++i) {
    directory.Skip(8);  // width, height, colours, reserved, planes, bits
    const uint32_t size = directory.U32LE(), offset = directory.U32LE();
    if (offset >= n) continue;
    TCandidate c;
    c.Offset = offset;
    c.Size = std::min<int64_t>(size, n - offset);
    stream.SetPosition(base + offset);
    c.HeadSize = size_t(stream.Read(c.Head, std::min<int64_t>(c.Size, int64_t(kHeadBytes))));
    // A file that became shorter meanwhile ends the entry where it ends.
    if (c.HeadSize < kHeadBytes) c.Size = int64_t(c.HeadSize);
    if (!Describe(c)) continue;
    // Sizes up to 2^32 - 1 each (a PNG entry's): their product needs 64 unsigned bits.
    const uint64_t area = uint64_t(c.Width) * uint64_t(c.Height);
    const uint64_t bestArea = uint64_t(best.Width) * uint64_t(best.Height);
    if (!found || area > bestArea || (area == bestArea && c.Bits > best.Bits)) best = c, found = true;
  }
  if (!found) throw EInvalidGraphic(SInvalidIcon);

  std::vector<uint32_t> colors;
  std::vector<uint8_t> mask;
  int64_t w = best.Width, h = best.Height;
  bool hasAlpha = false;
  TSubStream entry(stream, base + best.Offset, best.Size);
  if (best.Png) {
    std::unique_ptr<TBitmap> image = GPngDecoder.load()(entry);
    w = image->Width();
    h = image->Height();
    CheckColorsSize(w, h);
    colors.resize(size_t(w * h));
    image->CopyTo32(colors.data(), int32_t(w));
    mask.assign(colors.size(), 0);
    hasAlpha = image->Depth() == depth32;
  } else {
    // The entry is a bitmap of doubled height: the colour rows, then the AND
    // mask rows. The colour part is read as a bitmap file whose header says
    // the colour part's height.
    TByteCursor d = best.HeadCursor();
    const uint32_t headerSize = d.U32LE();
    const bool core = headerSize == 12;
    const uint32_t compression = core ? 0 : d.At(16, 4).U32LE();
    const uint32_t used = core ? 0 : d.At(32, 4).U32LE();
    size_t tableEntries = 0;
    if (best.Bits <= 8) tableEntries = used ? std::min<size_t>(used, size_t(1) << best.Bits) : size_t(1) << best.Bits;
    size_t colorStart = headerSize + tableEntries * (core ? 3 : 4);
    if (!core && compression == 3 && headerSize == 40) colorStart += 12;
    if (colorStart > size_t(best.Size) || w > 1 << 16 || h > 1 << 16) throw EInvalidGraphic(SInvalidIcon);

    // The file header and the entry's first 12 bytes (header size, width,
    // height) come from memory; the rest of the entry is read from the file.
    constexpr size_t kPatched = 12;
    std::vector<uint8_t> head(14 + kPatched, 0);
    head[0] = 'B';
    head[1] = 'M';
    const uint32_t off = uint32_t(14 + colorStart);
    std::memcpy(head.data() + 10, &off, 4);
    std::memcpy(head.data() + 14, best.Head, kPatched);
    if (core) {
      const uint16_t hh = uint16_t(h);
      std::memcpy(head.data() + 14 + 6, &hh, 2);
    } else {
      const int32_t hh = int32_t(h);
      std::memcpy(head.data() + 14 + 8, &hh, 4);
    }
    CheckColorsSize(w, h);
    TBitmap image;
    TEntryBitmapStream bmpStream(std::move(head), stream, base + best.Offset + int64_t(kPatched),
                                 best.Size - int64_t(kPatched));
    try {
      image.LoadBitmapStream(bmpStream);
    } catch (const EInvalidGraphic&) {
      throw EInvalidGraphic(SInvalidIcon);
    }
    colors.resize(size_t(w * h));
    image.CopyTo32(colors.data(), int32_t(w));
    if (best.Bits == 32)
      for (uint32_t c : colors)
        if (c >> 24) hasAlpha = true;
    if (!hasAlpha)
      for (uint32_t& c : colors) c |= 0xFF000000u;

    // AND mask, bottom row first; missing mask rows leave pixels opaque.
    mask.assign(colors.size(), 0);
    const size_t maskStart = colorStart + size_t(RowStride(w, best.Bits)) * size_t(h);
    const size_t maskStride = size_t(RowStride(w, 1));
    std::vector<uint8_t> row(maskStride);
    for (int64_t fileRow = 0; fileRow < h; ++fileRow) {
      const size_t at = maskStart + size_t(fileRow) * maskStride;
      if (at + maskStride > size_t(best.Size)) break;
      entry.SetPosition(int64_t(at));
      if (entry.Read(row.data(), int64_t(maskStride)) != int64_t(maskStride)) break;
      uint8_t* out = mask.data() + size_t(h - 1 - fileRow) * size_t(w);
      for (int64_t x = 0; x < w; ++x) out[x] = (row[size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    }
  }
  stream.SetPosition(base + n);
  FWidth = int32_t(w);
  FHeight = int32_t(h);
  FBits = best.Bits;
  FHasAlpha = hasAlpha;
  FColors = std::move(colors);
  FMask = std::move(mask);
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) {
  if (FWidth <= 0 || FHeight <= 0 || rect.IsEmpty()) return;
  const TRect c = IntersectRect(rect, canvas.ClipRect());
  const int64_t rw = rect.Width(), rh = rect.Height();
  for (int32_t y = c.Top; y < c.Bottom; ++y) {
    const int64_t sy = ((int64_t(y - rect.Top) * 2 + 1) * FHeight) / (2 * rh);
    TColor32* d = canvas.Row(y);
    for (int32_t x = c.Left; x < c.Right; ++x) {
      const int64_t sx = ((int64_t(x - rect.Left) * 2 + 1) * FWidth) / (2 * rw);
      const size_t i = size_t(sy * FWidth + sx);
      const uint32_t s = FColors[i];
      if (FHasAlpha) {
        const uint32_t a = s >> 24, dst = d[x];
        auto mix = [&](int shift) {
          const uint32_t sc = (s >> shift) & 255, dc = (dst >> shift) & 255;
          return ((sc * a + dc * (255 - a) + 127) / 255) << shift;
        };
        d[x] = 0xFF000000u | mix(16) | mix(8) | mix(0);
      } else {
        d[x] = 0xFF000000u | (((FMask[i] ? d[x] : 0) ^ s) & 0xFFFFFF);
      }
    }
  }
  canvas.Changed();
}

}  // namespace vorlo
