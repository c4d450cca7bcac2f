/*
 * Holds the pixel memory of a decoded bitmap and converts it between depths, with true 32-bit
 * pixels as the meeting point: a depth change first expands the image through CopyRowsTo32, then
 * packs it into the new layout. Reallocate is the one place that sizes the buffer, and it keeps
 * the overlapping part of an existing image, so callers that want a blank buffer release the old
 * one and zero the size first. Depth, colour table, size and stride must agree at all times,
 * because the row loops derive their byte offsets from them without further checks.
 */
#include "core/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Palettes.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TBitmap, TGraphic)

namespace {

// A row of blue, green, red bytes as opaque 32-bit pixels (a compiler
// vectorises it with byte shuffles where AVX2 is there).
__attribute__((target_clones("avx2", "default"))) void Row24To32(TColor32* __restrict d, const uint8_t* __restrict s,
                                                                 int32_t width) {
  // The bytes lie in memory as blue, green, red, so byte 3x + 2 is red. The pointers are declared
  // not to overlap, so source and destination must be separate buffers.
  for (int32_t x = 0; x < width; ++x) d[x] = Color32(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
}

}  // namespace

// Storage size, not colour precision: depth15 counts as 16 because its pixels take two bytes with
// the top bit unused.
int BitsPerPixel(TPixelDepth depth) {
  switch (depth) {
    case depth1:
      return 1;
    case depth4:
      return 4;
    case depth8:
      return 8;
    case depth15:
    case depth16:
      return 16;
    case depth24:
      return 24;
    case depth32:
    case depthDevice:
      return 32;
    case depthCustom:
      break;
  }
  return 0;
}

namespace {

const TPalette& DefaultPalette(TPixelDepth depth) {
  static const TPalette none;
  switch (depth) {
    case depth1:
      return MonochromePalette();
    case depth4:
      return StandardPalette16();
    case depth8:
      return HalftonePalette();
    default:
      return none;
  }
}

bool IsPalettised(TPixelDepth depth) { return depth == depth1 || depth == depth4 || depth == depth8; }

// Copying the top bits into the freed low bits makes the range reach both ends: 31 gives 248 | 7 =
// 255, 0 stays 0, and 16 gives 128 | 4 = 132.
inline uint8_t Widen5(unsigned v) { return uint8_t((v << 3) | (v >> 2)); }
inline uint8_t Widen6(unsigned v) { return uint8_t((v << 2) | (v >> 4)); }

// Nearest palette entry by squared distance, lowest index among equals.
class TNearestEntry {
 public:
  // Keeps a reference, so the palette must outlive this object and stay unchanged while it is
  // used; the cache would otherwise return indices into the old table.
  explicit TNearestEntry(const TPalette& palette) : FPalette(palette) {}
  uint8_t operator()(TColor32 c) {
    // Alpha plays no part in the match; dropping it also lets pixels that differ only in alpha
    // share one cache entry.
    c &= 0xFFFFFF;
    auto it = FCache.find(c);
    if (it != FCache.end()) return it->second;
    // An empty palette leaves index 0 as the answer. With entries present the first one is taken
    // at once, as the largest distance, 3 x 255 x 255 = 195075, is far below the starting value.
    int best = 0;
    int bestDistance = INT32_MAX;
    for (size_t i = 0; i < FPalette.size(); ++i) {
      const int dr = int(FPalette[i].Red) - RedOf(c);
      const int dg = int(FPalette[i].Green) - GreenOf(c);
      const int db = int(FPalette[i].Blue) - BlueOf(c);
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) {
        bestDistance = d;
        best = int(i);
      }
    }
    FCache.emplace(c, uint8_t(best));
    return uint8_t(best);
  }

 private:
  const TPalette& FPalette;
  std::unordered_map<TColor32, uint8_t> FCache;
};

}  // namespace

void TBitmap::ReleaseImage() {
  FBits.Release();
  FWidth = FHeight = FStride = 0;
}

void TBitmap::Reallocate(int64_t width, int64_t height, int bits) {
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) throw EOutOfResources(SOutOfResourcesDIB);
  CheckImageSize(uint64_t(width), uint64_t(height), uint32_t(bits));
  const int64_t stride = RowStride(width, bits);
  // The new buffer is complete before the old one is replaced, so a failed allocation leaves the
  // current image as it was. When one side is 0 no buffer is made, yet the other side is
  // remembered, which lets SetWidth and SetHeight build up a size in two calls.
  TPixelBuffer bits_;
  if (width > 0 && height > 0) {
    try {
      bits_ = TPixelBuffer(static_cast<size_t>(stride * height));
    } catch (const std::bad_alloc&) {
      throw EOutOfResources(SOutOfResourcesDIB);
    }
    if (!FBits.Empty()) {
      // Copying goes row by row because the two strides may differ. The copy is of raw bytes, so
      // it makes sense only while the bits per pixel stay the same; ConvertTo empties the image
      // first for that reason.
      const int64_t rows = std::min<int64_t>(height, FHeight);
      const int64_t bytes = std::min<int64_t>(stride, FStride);
      for (int64_t y = 0; y < rows; ++y)
        std::memcpy(bits_.Data() + y * stride, FBits.Data() + y * FStride, static_cast<size_t>(bytes));
    }
  }
  FBits = std::move(bits_);
  FWidth = static_cast<int32_t>(width);
  FHeight = static_cast<int32_t>(height);
  FStride = static_cast<int32_t>(stride);
}

void TBitmap::SetSize(int64_t width, int64_t height) {
  if (width == FWidth && height == FHeight) return;
  Reallocate(width, height, BitsPerPixel(FDepth));
}

void TBitmap::SetPalette(TPalette palette) {
  // Indices are at most 8 bits wide, so entries past 256 could not be reached.
  if (palette.size() > 256) palette.resize(256);
  FPalette = std::move(palette);
}

uint8_t* TBitmap::Row(int32_t y) {
  if (y < 0 || y >= FHeight || FBits.Empty()) throw EInvalidGraphic(SScanLine);
  return FBits.Data() + int64_t(y) * FStride;
}

const uint8_t* TBitmap::Row(int32_t y) const {
  if (y < 0 || y >= FHeight || FBits.Empty()) throw EInvalidGraphic(SScanLine);
  return FBits.Data() + int64_t(y) * FStride;
}

void TBitmap::SetDepth(TPixelDepth depth) {
  if (depth == depthCustom) throw EInvalidGraphic(SInvalidPixelFormat);
  if (depth == FDepth) return;
  // Without pixels there is nothing to convert, and a palettised depth gets its default table
  // here. A caller with its own table must therefore call SetPalette after SetDepth.
  if (FBits.Empty()) {
    FDepth = depth;
    FStride = static_cast<int32_t>(RowStride(FWidth, BitsPerPixel(depth)));
    if (IsPalettised(depth)) FPalette = DefaultPalette(depth);
    return;
  }
  ConvertTo(depth);
}

void TBitmap::ConvertTo(TPixelDepth depth) {
  const int32_t w = FWidth, h = FHeight;
  std::vector<TColor32> rgba(size_t(w) * size_t(h));
  // Must run before the depth, palette and buffer change below, since decoding depends on all
  // three.
  CopyTo32(rgba.data(), w);
  const bool fromPalette = IsPalettised(FDepth);
  TPalette oldPalette = FPalette;
  // With the buffer gone, Reallocate copies no old bytes, and the new rows start as zeros, which
  // the |= packing of the 1-bit and 4-bit cases needs.
  FBits.Release();
  FWidth = FHeight = 0;
  FDepth = depth;
  if (IsPalettised(depth)) {
    // Keep the colour table when the new depth can index all of it.
    const size_t capacity = size_t(1) << BitsPerPixel(depth);
    // A 16-entry table survives depth4 to depth8, where 256 indices exist, but a 200-entry table
    // does not survive depth8 to depth4, which can index only 16.
    if (!(fromPalette && !oldPalette.empty() && oldPalette.size() <= capacity)) FPalette = DefaultPalette(depth);
  }
  Reallocate(w, h, BitsPerPixel(depth));
  TNearestEntry nearest(FPalette);
  for (int32_t y = 0; y < h; ++y) {
    const TColor32* s = rgba.data() + size_t(y) * size_t(w);
    uint8_t* d = FBits.Data() + int64_t(y) * FStride;
    switch (depth) {
      case depth1:
        for (int32_t x = 0; x < w; ++x)
          if (nearest(s[x])) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
      case depth4:
        // Even x fills the high half of the byte, odd x the low half.
        for (int32_t x = 0; x < w; ++x) d[x >> 1] |= uint8_t(nearest(s[x]) << ((x & 1) ? 0 : 4));
        break;
      case depth8:
        for (int32_t x = 0; x < w; ++x) d[x] = nearest(s[x]);
        break;
      case depth15:
        for (int32_t x = 0; x < w; ++x) {
          // The low three bits of each component are dropped, so red 255, green 128, blue 0
          // becomes 0x7C00 | 0x200 = 0x7E00, stored low byte first.
          const uint16_t v = uint16_t(((RedOf(s[x]) >> 3) << 10) | ((GreenOf(s[x]) >> 3) << 5) | (BlueOf(s[x]) >> 3));
          d[2 * x] = uint8_t(v);
          d[2 * x + 1] = uint8_t(v >> 8);
        }
        break;
      case depth16:
        for (int32_t x = 0; x < w; ++x) {
          const uint16_t v = uint16_t(((RedOf(s[x]) >> 3) << 11) | ((GreenOf(s[x]) >> 2) << 5) | (BlueOf(s[x]) >> 3));
          d[2 * x] = uint8_t(v);
          d[2 * x + 1] = uint8_t(v >> 8);
        }
        break;
      case depth24:
        for (int32_t x = 0; x < w; ++x) {
          d[3 * x] = BlueOf(s[x]);
          d[3 * x + 1] = GreenOf(s[x]);
          d[3 * x + 2] = RedOf(s[x]);
        }
        break;
      case depth32:
      case depthDevice:
        std::memcpy(d, s, size_t(w) * 4);
        break;
      case depthCustom:
        break;
    }
  }
}

void TBitmap::Assign(const TBitmap& source) {
  // Assigning to itself would release the very pixels about to be copied.
  if (&source == this) return;
  FBits.Release();
  FWidth = FHeight = 0;
  FDepth = source.FDepth;
  FPalette = source.FPalette;
  FTransparent = source.FTransparent;
  FTransparentColor = source.FTransparentColor;
  FAlphaKind = source.FAlphaKind;
  Reallocate(source.FWidth, source.FHeight, BitsPerPixel(FDepth));
  // Equal size and depth give equal strides, so one block copy covers all rows, padding included.
  if (!FBits.Empty()) std::memcpy(FBits.Data(), source.FBits.Data(), FBits.Size());
}

void TBitmap::CopyRowsTo32(int32_t first, int32_t count, TColor32* dst, int32_t dstStride) const {
  if (FBits.Empty()) return;
  first = std::clamp(first, 0, FHeight);
  // Rows past the bottom are cut off: with height 10, first 8 and count 5 only rows 8 and 9 are
  // written. A negative first becomes 0 without shortening the count.
  const int32_t last = first + std::clamp(count, 0, FHeight - first);
  TColor32 lut[256];
  // All 256 slots are filled, so a pixel index beyond the colour table finds opaque black instead
  // of reading past the palette.
  if (IsPalettised(FDepth))
    for (size_t i = 0; i < 256; ++i) lut[i] = PaletteColor32(i);
  // 1-bit rows: the eight pixels of each byte value, looked up at once.
  std::unique_ptr<TColor32[]> octets;
  if (FDepth == depth1) {
    octets = std::make_unique<TColor32[]>(256 * 8);
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) octets[size_t(b) * 8 + size_t(k)] = lut[(b >> (7 - k)) & 1];
  }
  for (int32_t y = first; y < last; ++y) {
    const uint8_t* s = FBits.Data() + int64_t(y) * FStride;
    TColor32* d = dst + int64_t(y - first) * dstStride;
    switch (FDepth) {
      case depth1: {
        // Whole bytes go through the octet table, the rest bit by bit: a width of 13 is one octet
        // and five single pixels. Nothing beyond the width is written, so dst rows may be packed
        // tightly.
        const int32_t bytes = FWidth / 8;
        for (int32_t i = 0; i < bytes; ++i)
          std::memcpy(d + size_t(i) * 8, &octets[size_t(s[i]) * 8], 8 * sizeof(TColor32));
        for (int32_t x = bytes * 8; x < FWidth; ++x) d[x] = lut[(s[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      }
      case depth4:
        for (int32_t x = 0; x < FWidth; ++x) d[x] = lut[(x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4)];
        break;
      case depth8:
        for (int32_t x = 0; x < FWidth; ++x) d[x] = lut[s[x]];
        break;
      case depth15:
        for (int32_t x = 0; x < FWidth; ++x) {
          const unsigned v = unsigned(s[2 * x]) | (unsigned(s[2 * x + 1]) << 8);
          d[x] = Color32(Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
        }
        break;
      case depth16:
        for (int32_t x = 0; x < FWidth; ++x) {
          const unsigned v = unsigned(s[2 * x]) | (unsigned(s[2 * x + 1]) << 8);
          d[x] = Color32(Widen5((v >> 11) & 31), Widen6((v >> 5) & 63), Widen5(v & 31));
        }
        break;
      case depth24:
        Row24To32(d, s, FWidth);
        break;
      case depth32:
        std::memcpy(d, s, size_t(FWidth) * 4);
        break;
      case depthDevice:
        // The fourth byte is ignored here and replaced by 255, unlike depth32, where it is carried
        // over as alpha.
        for (int32_t x = 0; x < FWidth; ++x) d[x] = Color32(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
        break;
      case depthCustom:
        break;
    }
  }
}

TColor TBitmap::TransparentColor() const {
  if (FTransparentColor != clDefault) return FTransparentColor;
  if (FDepth == depth1) return clWhite;
  if (FBits.Empty() || FDepth == depthCustom) return clDefault;
  // The colour of the bottom-left pixel: decode the bottom row's first pixel
  // through a one-pixel bitmap of the same depth and palette.
  TBitmap one;
  one.FDepth = FDepth;
  one.FPalette = FPalette;
  one.Reallocate(1, 1, BitsPerPixel(FDepth));
  // Copies just the bytes holding the first pixel; the division gives 0 for depth4, hence the
  // minimum of 1. Rows are stored top first, so the bottom one is FHeight - 1.
  std::memcpy(one.FBits.Data(), FBits.Data() + int64_t(FHeight - 1) * FStride,
              size_t(std::max(1, BitsPerPixel(FDepth) / 8)));
  // Clears the neighbouring pixel, which shares the byte with the one wanted.
  if (FDepth == depth4) one.FBits.Data()[0] &= 0xF0;
  TColor32 c;
  one.CopyTo32(&c, 1);
  return ColorOf(TPaletteEntry{RedOf(c), GreenOf(c), BlueOf(c), 0});
}

void TBitmap::SetTransparentColor(TColor color) { FTransparentColor = color; }

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) { canvas.StretchDrawBitmap(rect, *this, nullptr); }

}  // namespace vorlo
