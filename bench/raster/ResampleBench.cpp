// The thumbnail stretch: a 6000x4000 image drawn into each of the three view
// sizes with each of the five kernels under smResize, and a 20x10 image
// enlarged into them. Each iteration is one full repaint of the view (bands and
// resampled image); the counter SrcMP/s is source megapixels per second.
// The source is marked as changed before each iteration (an unchanged source
// drawn again at the same size only copies the last result).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "raster/Image32.h"
#include "raster/KernelResampler.h"

namespace {

using namespace vorlo;

const char* const kKernels[] = {"TBoxKernel", "TLinearKernel", "TSplineKernel", "TLanczosKernel", "TMitchellKernel"};
const struct { int32_t w, h; } kViews[] = {{66, 49}, {135, 49}, {135, 101}};

// An opaque photo-like source: smooth gradients with noise.
const TBitmap32& Source(int32_t w, int32_t h) {
  static TBitmap32 large, small;
  TBitmap32& b = w > 100 ? large : small;
  if (b.Width() != w || b.Height() != h) {
    b.SetDimensions(w, h);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < h; ++y) {
      TColor32* row = b.ScanLine(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t n = rng() & 0x1F;
        row[x] = Color32(uint8_t(x * 255 / w ^ n), uint8_t(y * 255 / h + n), uint8_t((x + y) * 127 / (w + h) + n));
      }
    }
  }
  return b;
}

void Stretch(benchmark::State& state, int32_t sw, int32_t sh) {
  const char* kernel = kKernels[state.range(0)];
  const auto view = kViews[state.range(1)];
  TImage32 image(view.w, view.h);
  image.Bitmap().Assign(Source(sw, sh));  // shares the pixels
  TKernelResampler& r = image.Bitmap().CreateResampler<TKernelResampler>();
  r.SetKernelClassName(kernel);
  r.SetKernelMode(kmTableNearest);
  r.SetTableSize(16);
  image.SetScaleMode(smResize);
  image.SetBitmapAlign(baCenter);
  image.Bitmap().Bits();  // the view's own copy of the pixels, so that marking them below copies nothing
  for (auto _ : state) {
    image.Bitmap().Bits();  // new content: the stretch runs in full
    image.Repaint();
    benchmark::DoNotOptimize(image.Buffer().ScanLine(0));
  }
  const TPoint size = image.FittedSize();
  state.SetLabel(std::string(kernel + 1) + " -> " + std::to_string(size.X) + "x" + std::to_string(size.Y) + " in " +
                 std::to_string(view.w) + "x" + std::to_string(view.h));
  state.counters["SrcMP/s"] =
      benchmark::Counter(double(sw) * sh * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["DstMP/s"] =
      benchmark::Counter(double(size.X) * size.Y * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The bare stretch of the whole 6000x4000 image to exactly 135x101 (aspect
// ignored), without the view around it.
void BM_ResampleRect6000x4000To135x101(benchmark::State& state) {
  const char* name = kKernels[state.range(0)];
  const std::unique_ptr<TCustomKernel> kernel = FindKernelClass(name)();
  TBitmap32 src;
  src.Assign(Source(6000, 4000));
  src.Bits();  // an own copy of the pixels, so that marking them below copies nothing
  TBitmap32 dst;
  dst.SetDimensions(135, 101);
  for (auto _ : state) {
    src.Bits();  // new content: the stretch runs in full
    ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), *kernel, dmOpaque, {});
    benchmark::DoNotOptimize(dst.ScanLine(0));
  }
  state.SetLabel(name + 1);
  state.counters["SrcMP/s"] = benchmark::Counter(24.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Downsample6000x4000(benchmark::State& state) { Stretch(state, 6000, 4000); }
void BM_Enlarge20x10(benchmark::State& state) { Stretch(state, 20, 10); }

BENCHMARK(BM_ResampleRect6000x4000To135x101)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Downsample6000x4000)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enlarge20x10)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
