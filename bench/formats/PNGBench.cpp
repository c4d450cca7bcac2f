// Decoding a 4000 x 3000 PNG (RGB and RGBA, 8 bits) with TPNGGraphic, and the
// same bytes with libpng for comparison. The files are made here: smooth
// gradients with noise, each row filtered with the filter that minimises the
// sum of absolute differences (the usual encoder heuristic), zlib level 6,
// image data in IDAT chunks of 8 KiB. That heuristic picks Average for almost
// every row of these images; the RGBPaeth pair decodes the RGB image with
// every row Paeth-filtered, the filter photographs often get.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "formats/PNGGraphic.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 4000, kHeight = 3000;

void PutBE32(Bytes& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void PutChunk(Bytes& file, const char* type, const uint8_t* data, size_t size) {
  PutBE32(file, uint32_t(size));
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data, data + size);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (size > 0) crc = crc32(crc, data, uInt(size));
  PutBE32(file, uint32_t(crc));
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters a row with each type (or only with `only`) and keeps the one with
// the smallest sum of absolute (signed) byte values.
void FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, int only, Bytes& out) {
  Bytes best, candidate(n + 1);
  uint64_t bestSum = UINT64_MAX;
  for (uint8_t f = 0; f <= 4; ++f) {
    if (only >= 0 && f != only) continue;
    candidate[0] = f;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
      const int predictor = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : Paeth(a, b, c);
      const uint8_t v = uint8_t(row[i] - predictor);
      candidate[i + 1] = v;
      sum += v < 128 ? v : 256 - v;
    }
    if (sum < bestSum) bestSum = sum, best = candidate;
  }
  out.insert(out.end(), best.begin(), best.end());
}

// A photo-like test image: gradients in each channel plus noise, and for RGBA
// an alpha ramp with some structure.
Bytes MakePng(unsigned channels, int onlyFilter = -1) {
  const size_t stride = size_t(kWidth) * channels;
  Bytes rows(stride * kHeight);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint8_t* r = rows.data() + y * stride;
    for (uint32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 29) - 4;
      const int base[4] = {int(x * 255 / kWidth), int(y * 255 / kHeight), int((x + y) * 255 / (kWidth + kHeight)),
                           int(128 + 127 * ((x / 64 + y / 64) % 2))};
      for (unsigned k = 0; k < channels; ++k) r[x * channels + k] = uint8_t(std::clamp(base[k] + noise, 0, 255));
    }
  }
  Bytes filtered;
  filtered.reserve((stride + 1) * kHeight);
  const Bytes zero(stride, 0);
  for (uint32_t y = 0; y < kHeight; ++y)
    FilterRow(rows.data() + y * stride, y ? rows.data() + (y - 1) * stride : zero.data(), stride, channels, onlyFilter,
              filtered);

  uLongf size = compressBound(uLong(filtered.size()));
  Bytes z(size);
  compress2(z.data(), &size, filtered.data(), uLong(filtered.size()), 6);
  z.resize(size);

  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBE32(ihdr, kWidth);
  PutBE32(ihdr, kHeight);
  ihdr.insert(ihdr.end(), {8, uint8_t(channels == 4 ? 6 : 2), 0, 0, 0});
  PutChunk(file, "IHDR", ihdr.data(), ihdr.size());
  for (size_t i = 0; i < z.size(); i += 8192)
    PutChunk(file, "IDAT", z.data() + i, std::min<size_t>(8192, z.size() - i));
  PutChunk(file, "IEND", nullptr, 0);
  return file;
}

const Bytes& RgbFile() {
  static const Bytes file = MakePng(3);
  return file;
}
const Bytes& RgbPaethFile() {
  static const Bytes file = MakePng(3, 4);
  return file;
}
const Bytes& RgbaFile() {
  static const Bytes file = MakePng(4);
  return file;
}

void DecodeVorlo(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    vorlo::TPNGGraphic png;
    vorlo::TBorrowedMemoryStream stream(file.data(), file.size());
    png.LoadFromStream(stream);
    benchmark::DoNotOptimize(png.Bits());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
  state.counters["file_MB"] = double(file.size()) / 1e6;
}

struct TSource {
  const Bytes* Data;
  size_t Position;
};

void ReadSource(png_structp png, png_bytep out, png_size_t size) {
  auto* s = static_cast<TSource*>(png_get_io_ptr(png));
  if (s->Position + size > s->Data->size()) png_error(png, "short file");
  std::memcpy(out, s->Data->data() + s->Position, size);
  s->Position += size;
}

// libpng into freshly allocated rows, in the file's own sample order.
bool DecodeWithLibpng(const Bytes& file) {
  TSource source{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::unique_ptr<uint8_t[]> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, ReadSource);
  png_read_info(png, info);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info), height = png_get_image_height(png, info);
  pixels = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * height);
  for (size_t y = 0; y < height; ++y) rows.push_back(pixels.get() + y * rowBytes);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  benchmark::DoNotOptimize(pixels.get());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void DecodeLibpng(benchmark::State& state, const Bytes& file) {
  for (auto _ : state)
    if (!DecodeWithLibpng(file)) state.SkipWithError("libpng failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_VorloRGB(benchmark::State& state) { DecodeVorlo(state, RgbFile()); }
void BM_LibpngRGB(benchmark::State& state) { DecodeLibpng(state, RgbFile()); }
void BM_VorloRGBPaeth(benchmark::State& state) { DecodeVorlo(state, RgbPaethFile()); }
void BM_LibpngRGBPaeth(benchmark::State& state) { DecodeLibpng(state, RgbPaethFile()); }
void BM_VorloRGBA(benchmark::State& state) { DecodeVorlo(state, RgbaFile()); }
void BM_LibpngRGBA(benchmark::State& state) { DecodeLibpng(state, RgbaFile()); }

BENCHMARK(BM_VorloRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngRGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorloRGBPaeth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngRGBPaeth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorloRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngRGBA)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
