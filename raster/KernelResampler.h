// Kernel resampling: the separable stretch with integer weights in 1/256
// units, its contribution tables, and the resampler that owns a kernel.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "raster/Kernels.h"
#include "raster/Resampler.h"

namespace vorlo {

// One source pixel of a target pixel's sum along one axis.
struct TClusterEntry {
  int32_t SourceIndex = 0;
  int32_t Coefficient = 0;  // 1/256 units
  friend bool operator==(const TClusterEntry&, const TClusterEntry&) = default;
};
// The entries of one target pixel; they sum to 256.
using TCluster = std::vector<TClusterEntry>;
// One cluster per target pixel of an axis, in target order.
using TMappingTable = std::vector<TCluster>;

// The contribution table of one axis: target pixels [dl, dh), of which only
// [cl, ch) are computed, from source pixels [sl, sh).
TMappingTable BuildContributions(int32_t dl, int32_t dh, int32_t cl, int32_t ch, int32_t sl, int32_t sh,
                                 const TCustomKernel& kernel);

// Draws `srcRect` of `src` into `dstRect` of `dst` through `kernel`, computing
// only the pixels inside `dstClip`.
void ResampleRect(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                  const TRect& srcRect, const TCustomKernel& kernel, TDrawMode mode, const TPixelCombineEvent& combine);

// Whether ResampleRect's vertical pass may use the processor's byte
// multiply-adds (when it has them; on by default). Both passes give the same
// sums; switching it off lets the plain pass be compared with the fast one.
void AllowVectorVerticalPass(bool allow);

enum TKernelMode { kmDynamic, kmTableNearest, kmTableLinear };

// Weights pre-sampled for per-sample work: TableSize + 1 rows (sub-pixel
// phases 0, 1/TableSize, ..., 1) of 2r + 1 columns (pixel offsets -r..r, r the
// support radius rounded up), in 1/256 units; each row sums to 256.
struct TWeightTable {
  int32_t Radius = 0;
  int32_t Columns = 0;
  int32_t Rows = 0;
  std::vector<int32_t> Weights;  // Rows x Columns
  const int32_t* Row(int32_t phase) const { return Weights.data() + size_t(phase) * size_t(Columns); }
};

class TKernelResampler : public TBitmap32Resampler {
 public:
  // Starts with a box kernel.
  explicit TKernelResampler(TBitmap32& bitmap);

  std::string_view ClassName() const override { return "TKernelResampler"; }
  float Width() const override { return FKernel->SupportRadius(); }
  void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src, const TRect& srcRect,
                TDrawMode mode, const TPixelCombineEvent& combine) override;
  std::unique_ptr<TCustomResampler> Clone(TBitmap32& owner) const override;

  // The owned kernel. Null or the current kernel is ignored; otherwise the old
  // kernel is released and the change announced.
  TCustomKernel& Kernel() const { return *FKernel; }
  void SetKernel(std::unique_ptr<TCustomKernel> kernel);
  std::string_view KernelClassName() const { return FKernel->ClassName(); }
  // A different registered name replaces the kernel; other names are ignored.
  void SetKernelClassName(std::string_view name);
  TKernelMode KernelMode() const { return FKernelMode; }
  void SetKernelMode(TKernelMode v);
  int32_t TableSize() const { return FTableSize; }
  // Values below 2 become 2.
  void SetTableSize(int32_t v);

  // Per-sample work: PrepareSampling builds the weight table (in the table
  // modes), GetSampleFloat reads one sample at a source position (pixel
  // centres at integer coordinates), FinalizeSampling releases the table.
  void PrepareSampling();
  void FinalizeSampling();
  const TWeightTable* WeightTable() const { return FWeightTable.get(); }
  TColor32 GetSampleFloat(float x, float y) const;

 private:
  void KernelChanged();
  TColor32 SourcePixel(int32_t x, int32_t y) const;

  std::unique_ptr<TCustomKernel> FKernel;
  TKernelMode FKernelMode = kmDynamic;
  int32_t FTableSize = 32;
  std::unique_ptr<TWeightTable> FWeightTable;
};

}  // namespace vorlo
