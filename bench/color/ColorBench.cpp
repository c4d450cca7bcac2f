// Row conversions of the colour manager on a 4000-pixel row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "color/ColorManager.h"

namespace {

using vorlo::TColorManager;

constexpr uint32_t kPixels = 4000;

// Fixed bytes, so that runs compare. As 37 is odd, all 256 values come up before the sequence
// repeats: 11, 48, 85, and so on, wrapping at 256.
std::vector<uint8_t> Pattern(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = uint8_t(i * 37 + 11);
  return v;
}

// Sets the manager up once, outside the timed loop, so only the row conversion is measured.
// `sourceBits` has to be a multiple of 8, since the row size is worked out in whole bytes per
// sample.
void Run(benchmark::State& state, vorlo::ColorScheme source, uint8_t sourceSamples, uint8_t sourceBits = 8,
         vorlo::TConversionFlags flags = {}) {
  TColorManager m;
  m.SetSourceScheme(source);
  m.SetTargetScheme(vorlo::schemeBGR);
  m.SetSourceSampleBits(sourceBits);
  m.SetSourceSampleCount(sourceSamples);
  m.SourceFlags = flags;
  // Three 16-bit samples make 4000 * 3 * 2 = 24000 bytes, four 8-bit ones 16000.
  const std::vector<uint8_t> row = Pattern(size_t(kPixels) * sourceSamples * (sourceBits / 8));
  std::vector<uint8_t> target(kPixels * 3);
  for (auto _ : state) {
    m.ConvertScanline(row.data(), target.data(), kPixels);
    // Together these two keep the compiler from dropping the writes to a row nobody reads.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
  // Counts source bytes, so schemes of different sample size compare better by items, which are
  // pixels.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row.size()));
}

void BM_RgbToBgr8(benchmark::State& state) { Run(state, vorlo::schemeRGB, 3); }
void BM_CmykToBgr8(benchmark::State& state) { Run(state, vorlo::schemeCMYK, 4); }
void BM_RgbToBgr16Swapped(benchmark::State& state) { Run(state, vorlo::schemeRGB, 3, 16, {vorlo::convByteSwap}); }
void BM_LabToBgr8(benchmark::State& state) { Run(state, vorlo::schemeCIELab, 3); }
void BM_YCbCrToBgr8(benchmark::State& state) { Run(state, vorlo::schemeYCbCr, 3); }

BENCHMARK(BM_RgbToBgr8);
BENCHMARK(BM_CmykToBgr8);
BENCHMARK(BM_RgbToBgr16Swapped);
BENCHMARK(BM_LabToBgr8);
BENCHMARK(BM_YCbCrToBgr8);

}  // namespace

BENCHMARK_MAIN();
