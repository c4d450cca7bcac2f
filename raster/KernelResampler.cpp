#include "raster/KernelResampler.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "core/Bitmap.h"
#include "core/Exceptions.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORLO_BYTE_PAIRS 1
#endif

namespace vorlo {

namespace {

// Table building works in extended precision; F32 is the rounding to a float
// at each stored value.
using Ext = long double;
inline float F32(Ext x) { return static_cast<float>(x); }

// The integer nearest to v, ties to even; 0 for a value that is not a number.
int32_t NearestInt(Ext v) {
  if (!std::isfinite(v)) return 0;
  // A value a double holds exactly (the weights are products of two floats)
  // rounds the same in double precision, without the extended unit's slower
  // rounding call.
  const double d = double(v);
  v = Ext(d) == v ? Ext(std::nearbyint(d)) : std::nearbyint(v);
  if (v > Ext(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v < Ext(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

int32_t Clamp(int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, hi)); }

// Columns per block of the vertical pass: the block's sums stay in the first
// level cache while every source row of the cluster is added to them.
constexpr int32_t kColumnBlock = 512;

// sums[k] (+)= w0 * a[k] (+ w1 * b[k]) over the bytes of a run of pixels. The
// weights fit in 16 bits and the samples in 8, so each product fits in 32 bits
// and the loops vectorise with 16-bit multiplies; the sums wrap like 32-bit
// integers.
__attribute__((target_clones("avx2", "default"))) void RowsSet(uint32_t* __restrict sums, const uint8_t* __restrict a,
                                                               int16_t w0, size_t n) {
  for (size_t k = 0; k < n; ++k) sums[k] = uint32_t(int32_t(w0) * int32_t(int16_t(a[k])));
}

__attribute__((target_clones("avx2", "default"))) void RowsAdd1(uint32_t* __restrict sums, const uint8_t* __restrict a,
                                                                int16_t w0, size_t n) {
  for (size_t k = 0; k < n; ++k) sums[k] += uint32_t(int32_t(w0) * int32_t(int16_t(a[k])));
}

__attribute__((target_clones("avx2", "default"))) void RowsAdd2(uint32_t* __restrict sums, const uint8_t* __restrict a,
                                                                const uint8_t* __restrict b, int16_t w0, int16_t w1,
                                                                size_t n) {
  for (size_t k = 0; k < n; ++k)
    sums[k] += uint32_t(int32_t(w0) * int32_t(int16_t(a[k])) + int32_t(w1) * int32_t(int16_t(b[k])));
}

// The same with weights of any size.
void RowsAddWide(uint32_t* __restrict sums, const uint8_t* __restrict a, int32_t w0, size_t n) {
  for (size_t k = 0; k < n; ++k) sums[k] += uint32_t(w0) * uint32_t(a[k]);
}

#ifdef VORLO_BYTE_PAIRS
// A cluster's rows as pairs whose weights fit in signed bytes, in groups: a
// pair's samples times its two weights is one 16-bit lane of a byte
// multiply-add, and the weights of a group add up to at most 128 in magnitude,
// so 255 times that total bounds every partial sum of the group and 16 bits
// hold it exactly. Rows with larger weights are added in 32 bits on their own.
// The 32-bit sums are exact either way, so the order of the additions changes
// nothing.
struct TBytePairPlan {
  std::vector<const uint8_t*> A, B;
  std::vector<uint16_t> Weights;  // the two signed byte weights, A's in the low byte
  std::vector<size_t> GroupEnd;   // one past each group's last pair
  std::vector<const uint8_t*> Rest;
  std::vector<int32_t> RestWeights;

  void Build(const std::vector<const uint8_t*>& rows, const std::vector<int32_t>& weights) {
    A.clear(), B.clear(), Weights.clear(), GroupEnd.clear(), Rest.clear(), RestWeights.clear();
    int32_t budget = 0;
    const uint8_t* pending = nullptr;
    int32_t pendingWeight = 0;
    auto add = [&](const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb) {
      A.push_back(a);
      B.push_back(b);
      Weights.push_back(uint16_t(uint8_t(int8_t(wa)) | uint16_t(uint8_t(int8_t(wb))) << 8));
    };
    auto close = [&] {
      if (pending) add(pending, pending, pendingWeight, 0), pending = nullptr;
      if (A.size() > (GroupEnd.empty() ? 0 : GroupEnd.back())) GroupEnd.push_back(A.size());
      budget = 0;
    };
    for (size_t e = 0; e < rows.size(); ++e) {
      const int32_t w = weights[e], m = w < 0 ? -w : w;
      if (m == 0) continue;
      if (m > 127) {
        Rest.push_back(rows[e]);
        RestWeights.push_back(w);
        continue;
      }
      if (budget + m > 128) close();
      budget += m;
      if (pending)
        add(pending, rows[e], pendingWeight, w), pending = nullptr;
      else
        pending = rows[e], pendingWeight = w;
    }
    close();
  }
};

std::atomic<bool> gVectorPassAllowed{true};

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && gVectorPassAllowed.load(std::memory_order_relaxed);
}

// sums[k] += the group's pairs over bytes at .. at + n of their rows. acc holds
// n 16-bit lanes (32-byte aligned).
__attribute__((target("avx2"))) void PairGroupAdd(uint32_t* __restrict sums, const uint8_t* const* a,
                                                  const uint8_t* const* b, const uint16_t* w, size_t pairs, size_t at,
                                                  size_t n, int16_t* __restrict acc) {
  const size_t vec = n & ~size_t(31);
  __m256i* const v = reinterpret_cast<__m256i*>(acc);
  // Bytes k .. k + 31 of the two rows interleaved: lanes of the low half are
  // bytes 0-7 and 16-23, of the high half bytes 8-15 and 24-31.
  for (size_t p = 0; p < pairs; ++p) {
    const __m256i wv = _mm256_set1_epi16(int16_t(w[p]));
    const uint8_t* pa = a[p] + at;
    const uint8_t* pb = b[p] + at;
    for (size_t k = 0, i = 0; k < vec; k += 32, i += 2) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + k));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + k));
      const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), wv);
      const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), wv);
      if (p == 0) {
        _mm256_store_si256(v + i, lo);
        _mm256_store_si256(v + i + 1, hi);
      } else {
        _mm256_store_si256(v + i, _mm256_add_epi16(_mm256_load_si256(v + i), lo));
        _mm256_store_si256(v + i + 1, _mm256_add_epi16(_mm256_load_si256(v + i + 1), hi));
      }
    }
    for (size_t k = vec; k < n; ++k)
      sums[k] += uint32_t(int32_t(int8_t(w[p])) * pa[k] + int32_t(int8_t(w[p] >> 8)) * pb[k]);
  }
  if (pairs == 0) return;
  for (size_t k = 0, i = 0; k < vec; k += 32, i += 2) {
    const __m256i lo = _mm256_load_si256(v + i), hi = _mm256_load_si256(v + i + 1);
    __m256i* s = reinterpret_cast<__m256i*>(sums + k);
    const __m256i s0 = _mm256_loadu_si256(s), s1 = _mm256_loadu_si256(s + 1);
    const __m256i s2 = _mm256_loadu_si256(s + 2), s3 = _mm256_loadu_si256(s + 3);
    _mm256_storeu_si256(s, _mm256_add_epi32(s0, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(lo))));
    _mm256_storeu_si256(s + 1, _mm256_add_epi32(s1, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(hi))));
    _mm256_storeu_si256(s + 2, _mm256_add_epi32(s2, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(lo, 1))));
    _mm256_storeu_si256(s + 3, _mm256_add_epi32(s3, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(hi, 1))));
  }
}
#endif

// One channel of a target pixel from its sum in units of 1/65536 of a channel
// step: limited to 0 .. 0xFF0000, then truncated. Every kernel needs the
// limit: a strong shrink corrects its rounded weights on the middle entry,
// which can go negative, and a sum can then leave the channel's range (a light
// line on that entry, dark around it, or the reverse). Every vertical pass
// (the vectorised ones included) leaves the same exact 32-bit column sums, so
// this one limit serves them all.
inline uint32_t Channel(uint32_t sum) {
  const int32_t v = int32_t(sum);
  if (v <= 0) return 0;
  if (v >= 0xFF0000) return 255;
  return uint32_t(v) >> 16;
}

// The column sums of one cluster over the rows of a 1-bit source whose bits
// stand for two pixels c0 and c1. Each channel's sum over the rows is
// W c0 + S (c1 - c0), W the cluster's total weight and S the weight of the rows
// whose bit is set in that column: in 32-bit arithmetic exactly the sum the
// pass over 32-bit pixels adds up. S is counted eight columns at a time, a
// byte of counts per column, for the rows of one weight at once. The rarer
// bit value is the one counted (a page is mostly paper), so that most source
// bytes count nothing and are passed 32 at a time.
class TBilevelColumnSums {
 public:
  TBilevelColumnSums(const TBitmap& rows, TColor32 c0, TColor32 c1) : FRows(rows), FColor0(c0), FColor1(c1) {
    for (int b = 0; b < 256; ++b) {
      uint8_t bits[8];
      for (int k = 0; k < 8; ++k) bits[k] = uint8_t((b >> (7 - k)) & 1);
      std::memcpy(&FSpread[b], bits, 8);
    }
    // Which value is rarer, judged on every eighth row.
    uint64_t set = 0, seen = 0;
    const size_t rowWords = size_t(rows.Width()) / 64;
    for (int32_t y = 0; y < rows.Height(); y += 8) {
      const uint8_t* row = rows.Row(y);
      for (size_t i = 0; i < rowWords; ++i) {
        uint64_t word;
        std::memcpy(&word, row + 8 * i, 8);
        set += uint64_t(std::popcount(word));
      }
      seen += rowWords * 64;
    }
    if (set > seen / 2) {
      FFlip = ~uint64_t(0);
      std::swap(FColor0, FColor1);
    }
  }

  // Counts the cluster's rows for the columns lo .. lo + columns - 1: Set()[k]
  // is then S of column lo + k; returns W.
  uint32_t Sum(const TCluster& cluster, int32_t lo, size_t columns) {
    const size_t firstByte = size_t(lo) >> 3;
    const size_t bytes = ((size_t(lo) + columns - 1) >> 3) - firstByte + 1;
    const uint8_t flipByte = uint8_t(FFlip);
    FEntries.assign(cluster.begin(), cluster.end());
    std::sort(FEntries.begin(), FEntries.end(),
              [](const TClusterEntry& a, const TClusterEntry& b) { return a.Coefficient < b.Coefficient; });
    FSet.assign(columns, 0u);
    uint32_t total = 0;
    for (size_t e = 0; e < FEntries.size();) {
      // Up to 255 rows of one weight: their counts fit in a byte.
      const int32_t w = FEntries[e].Coefficient;
      size_t end = e;
      while (end < FEntries.size() && end - e < 255 && FEntries[end].Coefficient == w) ++end;
      FCounts.assign(bytes, 0u);
      bool any = false;
      for (size_t r = e; r < end; ++r) {
        const uint8_t* row = FRows.Row(FEntries[r].SourceIndex) + firstByte;
        size_t i = 0;
        for (; i + 32 <= bytes; i += 32) {
          uint64_t word[4];
          std::memcpy(word, row + i, 32);
          if (((word[0] ^ FFlip) | (word[1] ^ FFlip) | (word[2] ^ FFlip) | (word[3] ^ FFlip)) == 0) continue;
          any = true;
          for (size_t j = i; j < i + 32; ++j) FCounts[j] += FSpread[uint8_t(row[j] ^ flipByte)];
        }
        for (; i < bytes; ++i) FCounts[i] += FSpread[uint8_t(row[i] ^ flipByte)], any = true;
      }
      if (any) {
        const uint8_t* count = reinterpret_cast<const uint8_t*>(FCounts.data()) + (size_t(lo) & 7);
        for (size_t k = 0; k < columns; ++k) FSet[k] += uint32_t(w) * count[k];
      }
      total += uint32_t(w) * uint32_t(end - e);
      e = end;
    }
    return total;
  }
  const uint32_t* Set() const { return FSet.data(); }

  // The target pixel whose channels' sums are weight c0 + set (c1 - c0) (the
  // horizontal pass over W and S: weight is the pixel's horizontal weights
  // times W, set its weights over S).
  TColor32 Pixel(uint32_t weight, uint32_t set) const {
    TColor32 pixel = 0;
    for (int channel = 0; channel < 4; ++channel) {
      const uint32_t v0 = (FColor0 >> (8 * channel)) & 0xFF, v1 = (FColor1 >> (8 * channel)) & 0xFF;
      pixel |= Channel(weight * v0 + set * (v1 - v0)) << (8 * channel);
    }
    return pixel;
  }

 private:
  const TBitmap& FRows;
  TColor32 FColor0, FColor1;  // the pixels of the uncounted and of the counted bit value
  uint64_t FFlip = 0;         // all ones when the clear bits are the ones counted
  uint64_t FSpread[256];      // a byte's eight bits as eight bytes of 0 or 1, leftmost first
  std::vector<TClusterEntry> FEntries;
  std::vector<uint64_t> FCounts;
  std::vector<uint32_t> FSet;
};

}  // namespace

TMappingTable BuildContributions(int32_t dl, int32_t dh, int32_t cl, int32_t ch, int32_t sl, int32_t sh,
                                 const TCustomKernel& kernel) {
  const int64_t sw = int64_t(sh) - sl, dw = int64_t(dh) - dl, cw = int64_t(ch) - cl;
  if (sw <= 0 || cw <= 0) return {};
  TMappingTable table(static_cast<size_t>(cw));
  if (sw == 1) {
    for (TCluster& cluster : table) cluster.assign(1, TClusterEntry{sl, 256});
    return table;
  }
  const float scale = F32(Ext(dw) / Ext(sw));
  const float r = kernel.SupportRadius();
  const float inv = F32(1.0L / scale);
  const bool shrinking = scale < 1.0f;
  // Shrinking widens the scanned range to the kernel stretched over the source.
  const float range = shrinking ? F32(Ext(r) * inv) : r;
  for (int64_t i = 0; i < cw; ++i) {
    TCluster& cluster = table[size_t(i)];
    // Target pixel centre projected into the source, at source pixel centres.
    const float centre = F32((Ext(i + cl - dl) + 0.5L) * inv + sl - 0.5L);
    const Ext first = std::floor(Ext(centre) - range), last = std::ceil(Ext(centre) + range);
    if (std::isfinite(first) && std::isfinite(last)) {
      for (int64_t j = int64_t(first); j <= int64_t(last); ++j) {
        const Ext v = shrinking ? Ext(kernel.Evaluate(F32((Ext(centre) - j) * scale))) * 256 * scale
                                : Ext(kernel.Evaluate(F32(Ext(centre) - j))) * 256;
        const int32_t w = NearestInt(v);
        // Positions outside the source reuse the edge pixel with their weight.
        if (w != 0) cluster.push_back(TClusterEntry{Clamp(j, sl, sh - 1), w});
      }
    }
    if (cluster.empty()) {
      // The kernel gave no weight here: take the pixel under the centre.
      cluster.push_back(TClusterEntry{Clamp(int64_t(std::floor(centre)), sl, sh - 1), 256});
      continue;
    }
    int64_t sum = 0;
    for (const TClusterEntry& e : cluster) sum += e.Coefficient;
    if (sum != 256) cluster[(cluster.size() - 1) / 2].Coefficient -= int32_t(sum - 256);
  }
  return table;
}

void AllowVectorVerticalPass(bool allow) {
#ifdef VORLO_BYTE_PAIRS
  gVectorPassAllowed.store(allow, std::memory_order_relaxed);
#else
  (void)allow;
#endif
}

void ResampleRect(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                  const TRect& srcRect, const TCustomKernel& kernel, TDrawMode mode,
                  const TPixelCombineEvent& combine) {
  if (mode == dmCustom && !combine) mode = dmOpaque;
  if (mode == dmBlend && src.MasterAlpha() == 0) return;
  if (src.Empty() || dst.Empty() || srcRect.IsEmpty()) return;
  if (srcRect.Left < 0 || srcRect.Top < 0 || srcRect.Right > src.Width() || srcRect.Bottom > src.Height())
    throw ESrcInvalidException("Source rectangle is invalid");
  const TRect clip = IntersectRect(IntersectRect(dstClip, dst.BoundsRect()), dstRect);
  if (clip.IsEmpty()) return;

  const TMappingTable mapX =
      BuildContributions(dstRect.Left, dstRect.Right, clip.Left, clip.Right, srcRect.Left, srcRect.Right, kernel);
  const TMappingTable mapY =
      BuildContributions(dstRect.Top, dstRect.Bottom, clip.Top, clip.Bottom, srcRect.Top, srcRect.Bottom, kernel);
  if (mapX.empty() || mapY.empty()) return;

  // The result is a function of the source pixels and the two tables alone:
  // views that draw the same image at the same fitted size (small and medium
  // do for most photographs) reuse the last result of this thread.
  struct TLastResult {
    uint64_t Content = 0;
    TMappingTable X, Y;
    std::vector<TColor32> Pixels;
  };
  thread_local TLastResult last;
  const uint64_t content = src.ContentId();
  const int32_t cw = clip.Width();
  if (mode == dmOpaque && content != 0 && last.Content == content && last.X == mapX && last.Y == mapY) {
    for (int32_t y = clip.Top; y < clip.Bottom; ++y)
      std::copy_n(last.Pixels.data() + size_t(y - clip.Top) * size_t(cw), cw, dst.ScanLine(y) + clip.Left);
    return;
  }

  // The row of sums spans every source column that any cluster names: with
  // kernels that have zeros inside their support, a middle cluster can reach
  // further than the first and last ones.
  int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
  for (const TCluster& c : mapX)
    for (const TClusterEntry& e : c) lo = std::min(lo, e.SourceIndex), hi = std::max(hi, e.SourceIndex);
  const size_t columns = size_t(hi - lo + 1);

  // The horizontal clusters flattened: offsets into the row of sums and weights.
  std::vector<uint32_t> xStart(mapX.size() + 1);
  std::vector<uint32_t> xOffset;
  std::vector<uint32_t> xWeight;
  for (size_t i = 0; i < mapX.size(); ++i) {
    xStart[i] = uint32_t(xOffset.size());
    for (const TClusterEntry& e : mapX[i]) {
      xOffset.push_back(uint32_t(e.SourceIndex - lo) * 4);
      xWeight.push_back(uint32_t(e.Coefficient));
    }
  }
  xStart[mapX.size()] = uint32_t(xOffset.size());

  std::vector<uint32_t> sums(columns * 4);
  std::vector<const uint8_t*> rows;
  std::vector<int32_t> weights;
#ifdef VORLO_BYTE_PAIRS
  TBytePairPlan plan;
  // The 16-bit partial sums of a block, 32-byte aligned.
  struct alignas(32) TLanes {
    int16_t Lane[kColumnBlock * 4];
  };
  const auto lanes = std::make_unique<TLanes>();
  const std::span<int16_t> acc(lanes->Lane);
#endif
  // A 1-bit source is read as its rows, never expanded.
  const TBitmap32::TBilevelRows bilevel = src.BilevelRows();
  std::unique_ptr<TBilevelColumnSums> bilevelSums;
  if (bilevel.Rows) bilevelSums = std::make_unique<TBilevelColumnSums>(*bilevel.Rows, bilevel.Color0, bilevel.Color1);
  for (int32_t y = clip.Top; y < clip.Bottom; ++y) {
    // Vertical pass: the weighted sum of the cluster's source rows, per column
    // and channel (blue, green, red, alpha).
    const TCluster& cy = mapY[size_t(y - clip.Top)];
    TColor32* target = dst.ScanLine(y);
    const auto put = [&](int32_t x, TColor32 pixel) {
      if (mode == dmOpaque)
        target[x] = pixel;
      else
        CombinePixel(pixel, target[x], src, mode, combine);
    };
    if (bilevelSums) {
      // Both passes over W and S of each column instead of four channels.
      const uint32_t total = bilevelSums->Sum(cy, lo, columns);
      const uint32_t* set = bilevelSums->Set();
      for (int32_t x = clip.Left; x < clip.Right; ++x) {
        const size_t i = size_t(x - clip.Left);
        uint32_t weight = 0, sum = 0;
        for (uint32_t e = xStart[i]; e < xStart[i + 1]; ++e) {
          weight += xWeight[e];
          sum += xWeight[e] * set[xOffset[e] / 4];
        }
        put(x, bilevelSums->Pixel(weight * total, sum));
      }
      continue;
    }
    bool summed = false;
    rows.clear();
    weights.clear();
    bool narrow = true;
    for (const TClusterEntry& e : cy) {
      rows.push_back(reinterpret_cast<const uint8_t*>(src.ScanLine(e.SourceIndex) + lo));
      weights.push_back(e.Coefficient);
      narrow = narrow && e.Coefficient >= INT16_MIN && e.Coefficient <= INT16_MAX;
    }
#ifdef VORLO_BYTE_PAIRS
    if (HasAvx2()) {
      plan.Build(rows, weights);
      for (size_t c0 = 0; c0 < columns; c0 += kColumnBlock) {
        const size_t n = std::min<size_t>(kColumnBlock, columns - c0) * 4;
        uint32_t* block = sums.data() + c0 * 4;
        const size_t at = c0 * 4;
        std::fill(block, block + n, 0u);
        for (size_t g = 0, first = 0; g < plan.GroupEnd.size(); first = plan.GroupEnd[g++])
          PairGroupAdd(block, plan.A.data() + first, plan.B.data() + first, plan.Weights.data() + first,
                       plan.GroupEnd[g] - first, at, n, acc.data());
        for (size_t e = 0; e < plan.Rest.size(); ++e) {
          const int32_t w = plan.RestWeights[e];
          if (w >= INT16_MIN && w <= INT16_MAX)
            RowsAdd1(block, plan.Rest[e] + at, int16_t(w), n);
          else
            RowsAddWide(block, plan.Rest[e] + at, w, n);
        }
      }
      summed = true;
    }
#endif
    for (size_t c0 = 0; c0 < columns && !summed; c0 += kColumnBlock) {
      const size_t n = std::min<size_t>(kColumnBlock, columns - c0) * 4;
      uint32_t* block = sums.data() + c0 * 4;
      const size_t at = c0 * 4;
      if (narrow) {
        RowsSet(block, rows[0] + at, int16_t(weights[0]), n);
        size_t e = 1;
        for (; e + 1 < rows.size(); e += 2)
          RowsAdd2(block, rows[e] + at, rows[e + 1] + at, int16_t(weights[e]), int16_t(weights[e + 1]), n);
        if (e < rows.size()) RowsAdd1(block, rows[e] + at, int16_t(weights[e]), n);
      } else {
        std::fill(block, block + n, 0u);
        for (size_t e = 0; e < rows.size(); ++e) RowsAddWide(block, rows[e] + at, weights[e], n);
      }
    }

    // Horizontal pass: each target pixel's cluster over the row of sums, in
    // units of 1/65536 of a channel step.
    const uint32_t* s = sums.data();
    for (int32_t x = clip.Left; x < clip.Right; ++x) {
      const size_t i = size_t(x - clip.Left);
      uint32_t b = 0, g = 0, r = 0, a = 0;
      for (uint32_t e = xStart[i]; e < xStart[i + 1]; ++e) {
        const uint32_t* q = s + xOffset[e];
        const uint32_t w = xWeight[e];
        b += w * q[0];
        g += w * q[1];
        r += w * q[2];
        a += w * q[3];
      }
      put(x, (Channel(a) << 24) | (Channel(r) << 16) | (Channel(g) << 8) | Channel(b));
    }
  }
  if (mode == dmOpaque && content != 0) {
    last.Content = content;
    last.X = mapX;
    last.Y = mapY;
    last.Pixels.resize(size_t(cw) * size_t(clip.Height()));
    for (int32_t y = clip.Top; y < clip.Bottom; ++y)
      std::copy_n(dst.ScanLine(y) + clip.Left, cw, last.Pixels.data() + size_t(y - clip.Top) * size_t(cw));
  }
}

TKernelResampler::TKernelResampler(TBitmap32& bitmap) : TBitmap32Resampler(bitmap) {
  FKernel = std::make_unique<TBoxKernel>();
  FKernel->OnChange = [this] { KernelChanged(); };
}

void TKernelResampler::Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                                const TRect& srcRect, TDrawMode mode, const TPixelCombineEvent& combine) {
  ResampleRect(dst, dstRect, dstClip, src, srcRect, *FKernel, mode, combine);
}

std::unique_ptr<TCustomResampler> TKernelResampler::Clone(TBitmap32& owner) const {
  auto r = std::make_unique<TKernelResampler>(owner);
  r->FKernel = FKernel->Clone();
  TKernelResampler* raw = r.get();
  r->FKernel->OnChange = [raw] { raw->KernelChanged(); };
  r->FKernelMode = FKernelMode;
  r->FTableSize = FTableSize;
  r->FPixelAccessMode = FPixelAccessMode;
  return r;
}

void TKernelResampler::KernelChanged() { Changed(); }

void TKernelResampler::SetKernel(std::unique_ptr<TCustomKernel> kernel) {
  if (!kernel || kernel.get() == FKernel.get()) return;
  FKernel.reset();
  FKernel = std::move(kernel);
  FKernel->OnChange = [this] { KernelChanged(); };
  Changed();
}

void TKernelResampler::SetKernelClassName(std::string_view name) {
  if (name == KernelClassName()) return;
  if (TKernelFactory factory = FindKernelClass(name)) SetKernel(factory());
}

void TKernelResampler::SetKernelMode(TKernelMode v) {
  if (v != FKernelMode) FKernelMode = v, Changed();
}

void TKernelResampler::SetTableSize(int32_t v) {
  v = std::max(v, 2);
  if (v != FTableSize) FTableSize = v, Changed();
}

void TKernelResampler::PrepareSampling() {
  FWeightTable.reset();
  if (FKernelMode == kmDynamic) return;
  auto table = std::make_unique<TWeightTable>();
  const float radius = FKernel->SupportRadius();
  table->Radius = std::isfinite(radius) ? std::clamp(int32_t(std::ceil(radius)), 0, 64) : 0;
  table->Columns = 2 * table->Radius + 1;
  table->Rows = FTableSize + 1;
  table->Weights.resize(size_t(table->Rows) * size_t(table->Columns));
  for (int32_t phase = 0; phase < table->Rows; ++phase) {
    // Sample at fraction f past pixel 0; column k holds pixel k - Radius.
    const Ext f = Ext(phase) / FTableSize;
    int32_t* row = table->Weights.data() + size_t(phase) * size_t(table->Columns);
    int64_t sum = 0;
    for (int32_t k = 0; k < table->Columns; ++k) {
      row[k] = NearestInt(Ext(FKernel->Evaluate(F32(f - (k - table->Radius)))) * 256);
      sum += row[k];
    }
    // The pixel nearest to the sample takes the rounding difference.
    const int32_t nearest = table->Radius + (f > 0.5L && table->Radius > 0 ? 1 : 0);
    row[nearest] -= int32_t(sum - 256);
  }
  FWeightTable = std::move(table);
}

void TKernelResampler::FinalizeSampling() { FWeightTable.reset(); }

TColor32 TKernelResampler::SourcePixel(int32_t x, int32_t y) const {
  const TBitmap32& b = *Bitmap();
  const int32_t w = b.Width(), h = b.Height();
  if (x < 0 || y < 0 || x >= w || y >= h) {
    if (FPixelAccessMode != pamWrap) return b.OuterColor();
    auto wrap = [&](int32_t v, int32_t n) {
      switch (b.WrapMode()) {
        case wmClamp:
          return std::clamp(v, 0, n - 1);
        case wmRepeat:
          return ((v % n) + n) % n;
        case wmMirror: {
          const int32_t m = ((v % (2 * n)) + 2 * n) % (2 * n);
          return m < n ? m : 2 * n - 1 - m;
        }
      }
      return std::clamp(v, 0, n - 1);
    };
    x = wrap(x, w);
    y = wrap(y, h);
  }
  return b.ScanLine(y)[x];
}

TColor32 TKernelResampler::GetSampleFloat(float x, float y) const {
  const TBitmap32* bitmap = Bitmap();
  if (!bitmap || bitmap->Empty() || !std::isfinite(x) || !std::isfinite(y)) return bitmap ? bitmap->OuterColor() : 0;
  const TWeightTable* table = FKernelMode == kmDynamic ? nullptr : FWeightTable.get();
  const int32_t radius = table ? table->Radius : std::clamp(int32_t(std::ceil(FKernel->SupportRadius())), 0, 64);
  const int32_t columns = 2 * radius + 1;
  // Weights of pixels n - radius .. n + radius for a sample at n + f.
  auto weightsAt = [&](float pos, std::vector<float>& out) {
    const Ext n = std::floor(Ext(pos));
    const Ext f = Ext(pos) - n;
    out.assign(size_t(columns), 0.0f);
    if (!table) {
      for (int32_t k = 0; k < columns; ++k) out[size_t(k)] = FKernel->Evaluate(F32(f - (k - radius))) * 256.0f;
    } else if (FKernelMode == kmTableNearest) {
      const int32_t* row = table->Row(NearestInt(f * FTableSize));
      for (int32_t k = 0; k < columns; ++k) out[size_t(k)] = float(row[k]);
    } else {
      const Ext p = f * FTableSize;
      const int32_t p0 = std::min(int32_t(p), FTableSize - 1);
      const float t = F32(p - p0);
      const int32_t *r0 = table->Row(p0), *r1 = table->Row(p0 + 1);
      for (int32_t k = 0; k < columns; ++k) out[size_t(k)] = float(r0[k]) + (float(r1[k]) - float(r0[k])) * t;
    }
    return int32_t(n);
  };
  std::vector<float> wx, wy;
  const int32_t nx = weightsAt(x, wx), ny = weightsAt(y, wy);
  float acc[4] = {0, 0, 0, 0};
  for (int32_t j = 0; j < columns; ++j) {
    if (wy[size_t(j)] == 0.0f) continue;
    for (int32_t i = 0; i < columns; ++i) {
      const float w = wx[size_t(i)] * wy[size_t(j)];
      if (w == 0.0f) continue;
      const TColor32 c = SourcePixel(nx - radius + i, ny - radius + j);
      for (int ch = 0; ch < 4; ++ch) acc[ch] += w * float((c >> (8 * ch)) & 0xFFu);
    }
  }
  // Normalised by the weights' total, so that uniform areas stay uniform.
  float total = 0;
  for (int32_t j = 0; j < columns; ++j)
    for (int32_t i = 0; i < columns; ++i) total += wx[size_t(i)] * wy[size_t(j)];
  if (total == 0.0f) return bitmap->OuterColor();
  TColor32 result = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const float v = std::clamp(std::nearbyint(acc[ch] / total), 0.0f, 255.0f);
    result |= TColor32(v) << (8 * ch);
  }
  return result;
}

}  // namespace vorlo
