// A small PNG writer for the tests: raw rows in, chunks with CRCs out, rows
// filtered with a chosen filter per row, Adam7 interlacing, zlib compression.
// Deliberately plain so that it can be checked by eye.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace vorlo::test {

using Bytes = std::vector<uint8_t>;

inline void AppendBE32(Bytes& v, uint32_t x) {
  v.push_back(uint8_t(x >> 24));
  v.push_back(uint8_t(x >> 16));
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}

// One chunk: length, type, data, CRC-32 of type and data (`crcDelta` is added
// to the CRC to damage it).
inline Bytes Chunk(const std::string& type, const Bytes& data, uint32_t crcDelta = 0) {
  Bytes out;
  AppendBE32(out, uint32_t(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
  AppendBE32(out, uint32_t(crc) + crcDelta);
  return out;
}

inline Bytes IhdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace = 0,
                      uint8_t compression = 0) {
  Bytes d;
  AppendBE32(d, width);
  AppendBE32(d, height);
  d.insert(d.end(), {depth, colorType, compression, 0, interlace});
  return d;
}

inline Bytes Be32Data(uint32_t v) {
  Bytes d;
  AppendBE32(d, v);
  return d;
}

inline Bytes Be16Data(std::initializer_list<uint32_t> values) {
  Bytes d;
  for (uint32_t v : values) d.insert(d.end(), {uint8_t(v >> 8), uint8_t(v)});
  return d;
}

inline Bytes Deflate(const Bytes& plain, int level = 6) {
  uLongf size = compressBound(uLong(plain.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, plain.data(), uLong(plain.size()), level) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

// Signature followed by the given chunks.
inline Bytes PngFile(const std::vector<Bytes>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// An image as PNG stores it before filtering: rows of packed samples,
// big-endian for 16 bits.
struct TRawImage {
  uint32_t Width = 0, Height = 0;
  uint8_t Depth = 8, ColorType = 0;
  std::vector<Bytes> Rows;

  unsigned Channels() const {
    switch (ColorType) {
      case 2:
        return 3;
      case 4:
        return 2;
      case 6:
        return 4;
      default:
        return 1;
    }
  }
  unsigned PixelBits() const { return Channels() * Depth; }
  size_t RowBytes(uint32_t pixels) const { return (size_t(pixels) * PixelBits() + 7) / 8; }

  // Pixel x of row y as its PixelBits() bits, first sample most significant.
  uint64_t Pixel(uint32_t x, uint32_t y) const {
    const unsigned bits = PixelBits();
    const Bytes& row = Rows[y];
    if (bits < 8) return (row[x * bits / 8] >> (8 - bits - (x * bits % 8))) & ((1u << bits) - 1);
    uint64_t v = 0;
    for (unsigned k = 0; k < bits / 8; ++k) v = (v << 8) | row[x * (bits / 8) + k];
    return v;
  }
  static void PutPixel(Bytes& row, uint32_t x, unsigned bits, uint64_t v) {
    if (bits < 8) {
      v &= (1u << bits) - 1;
      row[x * bits / 8] |= uint8_t(v << (8 - bits - (x * bits % 8)));
      return;
    }
    for (unsigned k = bits / 8; k-- > 0; v >>= 8) row[x * (bits / 8) + k] = uint8_t(v);
  }
};

// Filters one row: `row` unfiltered, `prior` the unfiltered row above (zeros
// for the first row of an image or pass), `bpp` the filter distance.
inline Bytes FilterRow(uint8_t filter, const Bytes& row, const Bytes& prior, size_t bpp) {
  Bytes out(row.size() + 1);
  out[0] = filter;
  for (size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
    int predictor = 0;
    switch (filter) {
      case 1:
        predictor = a;
        break;
      case 2:
        predictor = b;
        break;
      case 3:
        predictor = (a + b) / 2;
        break;
      case 4: {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        break;
      }
      default:
        break;  // 0, and unknown types stored as they are
    }
    out[i + 1] = uint8_t(row[i] - predictor);
  }
  return out;
}

// The filtered scanlines of the image (what IDAT data inflates to).
// `filterFor(pass, row)` chooses each row's filter (pass 0 when not
// interlaced, 1..7 for Adam7).
inline Bytes Scanlines(const TRawImage& image, bool interlaced,
                       const std::function<uint8_t(int pass, uint32_t row)>& filterFor) {
  const size_t bpp = std::max<size_t>(1, image.PixelBits() / 8);
  Bytes out;
  auto emit = [&](int pass, const std::vector<Bytes>& rows) {
    Bytes prior(rows.empty() ? 0 : rows[0].size(), 0);
    for (uint32_t r = 0; r < rows.size(); ++r) {
      const Bytes f = FilterRow(filterFor(pass, r), rows[r], prior, bpp);
      out.insert(out.end(), f.begin(), f.end());
      prior = rows[r];
    }
  };
  if (!interlaced) {
    emit(0, image.Rows);
    return out;
  }
  static const int kPass[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                  {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
  for (int p = 0; p < 7; ++p) {
    const uint32_t y0 = kPass[p][0], dy = kPass[p][1], x0 = kPass[p][2], dx = kPass[p][3];
    if (image.Width <= x0 || image.Height <= y0) continue;  // empty passes store nothing
    const uint32_t w = (image.Width - x0 + dx - 1) / dx;
    std::vector<Bytes> rows;
    for (uint32_t y = y0; y < image.Height; y += dy) {
      Bytes row(image.RowBytes(w), 0);
      for (uint32_t i = 0; i < w; ++i) TRawImage::PutPixel(row, i, image.PixelBits(), image.Pixel(x0 + i * dx, y));
      rows.push_back(std::move(row));
    }
    emit(p + 1, rows);
  }
  return out;
}

// A complete file: IHDR, the `before` chunks, the image data in one IDAT (or
// in pieces of `split` bytes), IEND.
inline Bytes SimplePng(const TRawImage& image, const std::vector<Bytes>& before = {}, bool interlaced = false,
                       uint8_t filter = 0, size_t split = 0) {
  std::vector<Bytes> chunks = {
      Chunk("IHDR", IhdrData(image.Width, image.Height, image.Depth, image.ColorType, interlaced ? 1 : 0))};
  chunks.insert(chunks.end(), before.begin(), before.end());
  const Bytes z = Deflate(Scanlines(image, interlaced, [&](int, uint32_t) { return filter; }));
  if (split == 0) {
    chunks.push_back(Chunk("IDAT", z));
  } else {
    for (size_t i = 0; i < z.size(); i += split)
      chunks.push_back(Chunk("IDAT", Bytes(z.begin() + long(i), z.begin() + long(std::min(z.size(), i + split)))));
  }
  chunks.push_back(Chunk("IEND", {}));
  return PngFile(chunks);
}

// An image whose pixel values come from `value(x, y)` (PixelBits() bits each).
inline TRawImage MakeImage(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                           const std::function<uint64_t(uint32_t x, uint32_t y)>& value) {
  TRawImage image{width, height, depth, colorType, {}};
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row(image.RowBytes(width), 0);
    for (uint32_t x = 0; x < width; ++x) TRawImage::PutPixel(row, x, image.PixelBits(), value(x, y));
    image.Rows.push_back(std::move(row));
  }
  return image;
}

}  // namespace vorlo::test
