// Reduction of a 135x101 capture (the largest thumbnail) to 256 colours on the
// converter's road: octree palette of 256 colours, Floyd-Steinberg.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "core/Bitmap.h"
#include "quantize/ColorQuantizer.h"
#include "quantize/ColorReduction.h"
#include "quantize/DIB.h"

namespace {

using namespace vorlo;

// A photograph-like capture: smooth colour gradients with a little noise, in
// the 32-bit screen layout of the converter's capture bitmaps.
std::unique_ptr<TBitmap> MakeCapture(int width, int height) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetDepth(depthDevice);
  bitmap->SetSize(width, height);
  std::mt19937 random(12345);
  std::normal_distribution<double> noise(0.0, 6.0);
  auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap->Row(y);
    for (int x = 0; x < width; ++x) {
      const double r = 120 + 80 * std::sin(x * 0.05 + y * 0.02) + 30 * std::cos(y * 0.09) + noise(random);
      const double g = 100 + 60 * std::sin(y * 0.04) + 40 * std::cos((x + y) * 0.03) + noise(random);
      const double b = 90 + 70 * std::cos(x * 0.03 - y * 0.05) + 20 * std::sin(x * y * 0.0007) + noise(random);
      row[4 * x] = clamp(b);
      row[4 * x + 1] = clamp(g);
      row[4 * x + 2] = clamp(r);
      row[4 * x + 3] = 0;
    }
  }
  return bitmap;
}

// What the converter does per thumbnail: the capture (32-bit) is reduced, which
// also switches it to 24 bits. The capture is restored from a template each
// time (a 55 KB copy).
void BM_ReduceCapture(benchmark::State& state) {
  const auto capture = MakeCapture(135, 101);
  TBitmap source;
  for (auto _ : state) {
    source.Assign(*capture);
    auto result = ReduceBitmapColors(source, reduceQuantize, ditherFloydSteinberg, 8, nullptr);
    benchmark::DoNotOptimize(result->Bits());
  }
  state.SetItemsProcessed(state.iterations() * 135 * 101);
}
BENCHMARK(BM_ReduceCapture)->Unit(benchmark::kMicrosecond);

// The same with a source that is already 24-bit (no depth conversion).
void BM_ReduceDepth24(benchmark::State& state) {
  auto source = MakeCapture(135, 101);
  source->SetDepth(depth24);
  for (auto _ : state) {
    auto result = ReduceBitmapColors(*source, reduceQuantize, ditherFloydSteinberg, 8, nullptr);
    benchmark::DoNotOptimize(result->Bits());
  }
  state.SetItemsProcessed(state.iterations() * 135 * 101);
}
BENCHMARK(BM_ReduceDepth24)->Unit(benchmark::kMicrosecond);

// The octree palette alone.
void BM_OctreePalette(benchmark::State& state) {
  auto source = MakeCapture(135, 101);
  TDIBReader reader(*source, depth24);
  for (auto _ : state) {
    TPalette palette = BuildOctreePalette(reader, 256, 8, false);
    benchmark::DoNotOptimize(palette.data());
  }
  state.SetItemsProcessed(state.iterations() * 135 * 101);
}
BENCHMARK(BM_OctreePalette)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
