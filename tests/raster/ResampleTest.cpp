#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "RasterHelpers.h"
#include "core/Exceptions.h"
#include "raster/KernelResampler.h"
#include "raster/Kernels.h"
#include "raster/Resampler.h"
#include "raster/Transfer.h"

namespace vorlo {
namespace {

using test::PixelsOf;
using test::RandomSurface;
using test::ReferencePixel;

const char* const kConverterKernels[] = {"TBoxKernel", "TLinearKernel", "TSplineKernel", "TLanczosKernel",
                                         "TMitchellKernel"};

std::unique_ptr<TCustomKernel> Create(std::string_view name) { return FindKernelClass(name)(); }

TCluster C(std::initializer_list<TClusterEntry> e) { return TCluster(e); }

TEST(BuildContributions, LinearEnlargingTwoToFour) {
  // Centres -0.25, 0.25, 0.75, 1.25; positions -1 and 2 clamp to the edges.
  const TMappingTable t = BuildContributions(0, 4, 0, 4, 0, 2, TLinearKernel());
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], C({{0, 64}, {0, 192}}));
  EXPECT_EQ(t[1], C({{0, 192}, {1, 64}}));
  EXPECT_EQ(t[2], C({{0, 64}, {1, 192}}));
  EXPECT_EQ(t[3], C({{1, 192}, {1, 64}}));
  // Only the clipped part is built, with the same clusters.
  const TMappingTable part = BuildContributions(0, 4, 1, 3, 0, 2, TLinearKernel());
  ASSERT_EQ(part.size(), 2u);
  EXPECT_EQ(part[0], t[1]);
  EXPECT_EQ(part[1], t[2]);
}

// An axis whose size does not change is still filtered by the kernel.
TEST(BuildContributions, UnchangedAxis) {
  const struct {
    const char* kernel;
    TCluster middle;
  } cases[] = {
      {"TSplineKernel", C({{4, 43}, {5, 170}, {6, 43}})},    // centre weight 171 reduced to make 256
      {"TMitchellKernel", C({{4, 14}, {5, 228}, {6, 14}})},  //
      {"TBoxKernel", C({{5, 256}})},
      {"TLinearKernel", C({{5, 256}})},
      {"TLanczosKernel", C({{5, 256}})},
  };
  for (const auto& c : cases) {
    const TMappingTable t = BuildContributions(0, 10, 0, 10, 0, 10, *Create(c.kernel));
    ASSERT_EQ(t.size(), 10u);
    EXPECT_EQ(t[5], c.middle) << c.kernel;
  }
}

TEST(BuildContributions, SinglePixelSourceAndEmptyCases) {
  const TMappingTable t = BuildContributions(10, 40, 12, 20, 3, 4, TLanczosKernel());
  ASSERT_EQ(t.size(), 8u);
  for (const TCluster& c : t) EXPECT_EQ(c, C({{3, 256}}));
  EXPECT_TRUE(BuildContributions(0, 10, 0, 10, 5, 5, TBoxKernel()).empty());
  EXPECT_TRUE(BuildContributions(0, 10, 4, 4, 0, 5, TBoxKernel()).empty());
}

// Every kernel's clusters sum to exactly 256 and name only source pixels, for
// shrinking, enlarging, unchanged and clipped axes.
TEST(BuildContributions, EveryClusterOfEveryKernelSumsTo256) {
  const struct {
    int32_t dl, dh, cl, ch, sl, sh;
  } axes[] = {
      {0, 66, 0, 66, 0, 6000},  {0, 65, 0, 65, 0, 640},    {0, 3, 0, 3, 0, 7},       {0, 66, 0, 66, 0, 20},
      {0, 25, 0, 25, 0, 3},     {0, 10, 0, 10, 0, 10},     {0, 4, 0, 4, 0, 2},       {-648, 715, 0, 66, 0, 640},
      {14, 51, 20, 40, 0, 480}, {0, 101, 0, 101, 7, 4007}, {0, 135, 0, 135, 0, 136},
  };
  for (const TKernelClass& k : KernelClasses()) {
    auto kernel = k.Create();
    for (const auto& a : axes) {
      const TMappingTable t = BuildContributions(a.dl, a.dh, a.cl, a.ch, a.sl, a.sh, *kernel);
      ASSERT_EQ(t.size(), size_t(a.ch - a.cl));
      for (const TCluster& c : t) {
        ASSERT_FALSE(c.empty());
        int sum = 0;
        for (const TClusterEntry& e : c) {
          sum += e.Coefficient;
          ASSERT_GE(e.SourceIndex, a.sl);
          ASSERT_LT(e.SourceIndex, a.sh);
        }
        ASSERT_EQ(sum, 256) << k.Name << " " << a.sl << ".." << a.sh << " -> " << a.dl << ".." << a.dh;
      }
    }
  }
}

// Shrinking by a large factor with the box: the source pixels within half a
// target pixel of the centre, each weighing nearest(256 x scale), the middle
// one corrected so that the cluster sums to 256 (here it goes negative).
TEST(BuildContributions, BoxShrinkingTakesThePixelsUnderTheTargetPixel) {
  const int sw = 6000, dw = 66;
  const TMappingTable t = BuildContributions(0, dw, 0, dw, 0, sw, TBoxKernel());
  const double step = double(sw) / dw;
  const int weight = int(std::nearbyint(256.0 * dw / sw));
  ASSERT_EQ(weight, 3);
  for (int i = 0; i < dw; ++i) {
    const double centre = (i + 0.5) * step - 0.5;
    const int first = int(std::ceil(centre - step / 2)), last = int(std::floor(centre + step / 2));
    const int count = last - first + 1;
    const TCluster& c = t[size_t(i)];
    ASSERT_EQ(int(c.size()), count) << i;
    const size_t middle = (c.size() - 1) / 2;
    for (size_t e = 0; e < c.size(); ++e) {
      EXPECT_EQ(c[e].SourceIndex, first + int(e));
      EXPECT_EQ(c[e].Coefficient, e == middle ? weight - (weight * count - 256) : weight);
    }
  }
  EXPECT_EQ(t[0][45].Coefficient, -14);  // 91 entries of 3 make 273
}

TEST(ResampleRect, LinearEnlargingARow) {
  TBitmap32 src, dst;
  src.SetDimensions(2, 1);
  src.ScanLine(0)[0] = 0xFF000000u;
  src.ScanLine(0)[1] = 0xFFFFFFFFu;
  dst.SetDimensions(4, 1);
  ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), TLinearKernel(), dmOpaque, {});
  // 63.75 and 191.25 are truncated.
  EXPECT_EQ(PixelsOf(dst), (std::vector<TColor32>{0xFF000000u, 0xFF3F3F3Fu, 0xFFBFBFBFu, 0xFFFFFFFFu}));
}

TEST(ResampleRect, UniformImagesStayUniformUnderEveryKernel) {
  const struct {
    int sw, sh, dw, dh;
  } sizes[] = {{640, 480, 65, 49}, {20, 10, 66, 33}, {300, 7, 45, 60}, {1, 40, 30, 20}, {10, 10, 10, 9}};
  const TColor32 colour = 0x8C3A7FD1u;
  for (const TKernelClass& k : KernelClasses()) {
    auto kernel = k.Create();
    for (const auto& s : sizes) {
      TBitmap32 src, dst;
      src.SetDimensions(s.sw, s.sh);
      src.FillWith(colour);
      dst.SetDimensions(s.dw, s.dh);
      ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), *kernel, dmOpaque, {});
      for (TColor32 p : PixelsOf(dst)) ASSERT_EQ(p, colour) << k.Name << " " << s.sw << "x" << s.sh;
    }
  }
}

// The stretch against the definition computed pixel by pixel, for each
// converter kernel, on random images with random alpha. The target is
// pre-filled: pixels outside the clip must keep that fill.
TEST(ResampleRect, MatchesThePixelByPixelDefinition) {
  const struct {
    const char* what;
    int sw, sh;
    TRect dstRect, clip;
    int dw, dh;
  } cases[] = {
      {"shrink", 640, 480, {0, 0, 65, 49}, {0, 0, 66, 49}, 66, 49},
      {"enlarge", 20, 10, {0, 8, 66, 41}, {0, 0, 66, 49}, 66, 49},
      // A 640x480 image at zoom 2.13 centred in a 66x49 view: only the middle
      // of the enlarged image is computed.
      {"zoomed and clipped", 640, 480, {-648, -486, 715, 536}, {0, 0, 66, 49}, 66, 49},
      {"mixed, partial clip", 300, 7, {0, 0, 45, 60}, {5, 5, 40, 50}, 45, 60},
      {"single column", 1, 50, {2, 3, 32, 23}, {0, 0, 40, 40}, 40, 40},
      {"wide source", 2000, 30, {0, 0, 135, 101}, {0, 0, 135, 101}, 135, 101},
      // A 30-fold shrink, as a photograph's thumbnail: clusters of many rows
      // with small weights, rows whose length is no multiple of 32 bytes.
      {"strong shrink", 1203, 901, {0, 0, 40, 30}, {0, 0, 41, 30}, 41, 30},
  };
  const TColor32 sentinel = 0x12345678u;
  // Both vertical passes: the byte multiply-adds (where the processor has
  // them) and the plain one.
  for (const bool vector : {true, false})
    for (const char* name : kConverterKernels) {
      auto kernel = Create(name);
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name) + " " + c.what + (vector ? "" : ", plain vertical pass"));
        TBitmap32 src, dst;
        RandomSurface(src, c.sw, c.sh, 11);
        dst.SetDimensions(c.dw, c.dh);
        dst.FillWith(sentinel);
        AllowVectorVerticalPass(vector);
        ResampleRect(dst, c.dstRect, c.clip, src, src.BoundsRect(), *kernel, dmOpaque, {});
        AllowVectorVerticalPass(true);
        const TRect clip = IntersectRect(IntersectRect(c.clip, dst.BoundsRect()), c.dstRect);
        const TMappingTable mx =
            BuildContributions(c.dstRect.Left, c.dstRect.Right, clip.Left, clip.Right, 0, c.sw, *kernel);
        const TMappingTable my =
            BuildContributions(c.dstRect.Top, c.dstRect.Bottom, clip.Top, clip.Bottom, 0, c.sh, *kernel);
        for (int y = 0; y < c.dh; ++y)
          for (int x = 0; x < c.dw; ++x) {
            const bool inside = x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom;
            const TColor32 expected =
                inside ? ReferencePixel(src, mx[size_t(x - clip.Left)], my[size_t(y - clip.Top)]) : sentinel;
            ASSERT_EQ(dst.ScanLine(y)[x], expected) << x << "," << y;
          }
      }
    }
}

// With Lanczos, a middle cluster can name a source column left of the first
// cluster's first entry (the kernel's zero crossings drop entries). Such a
// column must get its own vertical sum, not a read outside the row of sums.
TEST(ResampleRect, MiddleClusterReachingPastTheEndClusters) {
  TLanczosKernel lanczos;
  const TMappingTable t = BuildContributions(-648, 715, 0, 66, 0, 640, lanczos);
  int lo = t.front().front().SourceIndex, smallest = lo;
  for (const TCluster& c : t)
    for (const TClusterEntry& e : c) smallest = std::min(smallest, e.SourceIndex);
  ASSERT_LT(smallest, lo);  // the case arises here

  TBitmap32 src, dst;
  RandomSurface(src, 640, 480, 3, true);
  dst.SetDimensions(66, 49);
  ResampleRect(dst, TRect{-648, -486, 715, 536}, dst.BoundsRect(), src, src.BoundsRect(), lanczos, dmOpaque, {});
  const TMappingTable ty = BuildContributions(-486, 536, 0, 49, 0, 480, lanczos);
  int checked = 0;
  for (int x = 0; x < 66; ++x) {
    bool reaches = false;
    for (const TClusterEntry& e : t[size_t(x)]) reaches = reaches || e.SourceIndex == smallest;
    if (!reaches) continue;
    ++checked;
    for (int y = 0; y < 49; ++y) ASSERT_EQ(dst.ScanLine(y)[x], ReferencePixel(src, t[size_t(x)], ty[size_t(y)]));
  }
  EXPECT_GT(checked, 0);
}

// A strong box shrink corrects its rounded weights on the middle entry, which
// can go negative: 6000 -> 66 gives the middle entry of the first cluster
// weight -14, and a sum over that cluster can leave the channel's range. Every
// kernel limits it: a lone full-intensity pixel there on a transparent black
// row (-14 x 256 x 255) is 0, not 0xF2 as bits 16 to 23 would say; a lone
// transparent black pixel on a white row (270 x 256 x 255) is white, not 0x0C.
TEST(ResampleRect, SumsOutsideAChannelAreLimited) {
  const TMappingTable mx = BuildContributions(0, 66, 0, 66, 0, 6000, TBoxKernel());
  ASSERT_EQ(mx[0][45], (TClusterEntry{45, -14}));
  TBitmap32 src, dst;
  src.SetDimensions(6000, 1);
  dst.SetDimensions(66, 1);
  src.FillWith(0);
  src.ScanLine(0)[45] = 0xFFFFFFFFu;
  ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), TBoxKernel(), dmOpaque, {});
  EXPECT_EQ(dst.ScanLine(0)[0], 0u);
  src.FillWith(0xFFFFFFFFu);
  src.ScanLine(0)[45] = 0;
  ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), TBoxKernel(), dmOpaque, {});
  EXPECT_EQ(dst.ScanLine(0)[0], 0xFFFFFFFFu);
  // Kernels that overshoot by themselves are limited the same way: Lanczos on a
  // hard edge.
  src.SetDimensions(8, 1);
  for (int x = 0; x < 8; ++x) src.ScanLine(0)[x] = x < 4 ? 0xFF000000u : 0xFFFFFFFFu;
  dst.SetDimensions(16, 1);
  TLanczosKernel lanczos;
  ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), lanczos, dmOpaque, {});
  const TMappingTable t = BuildContributions(0, 16, 0, 16, 0, 8, lanczos);
  const TMappingTable one = BuildContributions(0, 1, 0, 1, 0, 1, lanczos);
  int clampedLow = 0, clampedHigh = 0;
  for (int x = 0; x < 16; ++x) {
    int64_t sum = 0;
    for (const TClusterEntry& e : t[size_t(x)]) sum += int64_t(e.Coefficient) * 256 * (e.SourceIndex < 4 ? 0 : 255);
    clampedLow += sum < 0;
    clampedHigh += sum > 0xFF0000;
    EXPECT_EQ(dst.ScanLine(0)[x], ReferencePixel(src, t[size_t(x)], one[0]));
  }
  EXPECT_GT(clampedLow, 0);
  EXPECT_GT(clampedHigh, 0);
}

// Shrinks a page through every converter kernel and checks each target pixel
// against the definition with sums in 64 bits that cannot wrap, and against the
// range [lowest, highest] that the page's content allows for the colour
// channels. Counts in `outside` the target pixels of the box kernel whose sum
// leaves a channel's range (the ones that used to wrap).
void ShrinkPage(const TBitmap32& src, int32_t dw, int32_t dh, uint32_t lowest, uint32_t highest, int& outside) {
  outside = 0;
  for (const char* name : kConverterKernels) {
    SCOPED_TRACE(name);
    auto kernel = Create(name);
    TBitmap32 dst;
    dst.SetDimensions(dw, dh);
    ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), *kernel, dmOpaque, {});
    const TMappingTable mx = BuildContributions(0, dw, 0, dw, 0, src.Width(), *kernel);
    const TMappingTable my = BuildContributions(0, dh, 0, dh, 0, src.Height(), *kernel);
    std::vector<int64_t> columns(size_t(src.Width()) * 4);
    for (int32_t y = 0; y < dh; ++y) {
      std::fill(columns.begin(), columns.end(), 0);
      for (const TClusterEntry& ey : my[size_t(y)])
        for (int32_t c = 0; c < src.Width(); ++c)
          for (int ch = 0; ch < 4; ++ch)
            columns[size_t(c) * 4 + size_t(ch)] +=
                int64_t(ey.Coefficient) * ((src.ScanLine(ey.SourceIndex)[c] >> (8 * ch)) & 0xFF);
      for (int32_t x = 0; x < dw; ++x) {
        int64_t sum[4] = {0, 0, 0, 0};
        for (const TClusterEntry& ex : mx[size_t(x)])
          for (int ch = 0; ch < 4; ++ch) sum[ch] += ex.Coefficient * columns[size_t(ex.SourceIndex) * 4 + size_t(ch)];
        TColor32 expected = 0;
        bool out = false;
        for (int ch = 0; ch < 4; ++ch) {
          out = out || sum[ch] < 0 || sum[ch] > 0xFF0000;
          expected |= TColor32(std::clamp<int64_t>(sum[ch], 0, 0xFF0000) >> 16) << (8 * ch);
        }
        const TColor32 got = dst.ScanLine(y)[x];
        ASSERT_EQ(got, expected) << x << "," << y;
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_GE((got >> (8 * ch)) & 0xFF, lowest) << x << "," << y;
          ASSERT_LE((got >> (8 * ch)) & 0xFF, highest) << x << "," << y;
        }
        ASSERT_EQ(got >> 24, 0xFFu);
        if (std::string_view(name) == "TBoxKernel") outside += out;
      }
    }
  }
}

// A screenshot of a table: a white page with one-pixel grey (200, 200, 200)
// lines every 64 columns and every 20 rows (none on the edge, whose pixel the
// kernels reuse for positions outside the page), 1920x1080, in the small view
// (66x37); its first 320 columns make the first 11 of the thumbnail at the same
// scale. Each target pixel covers about 29 x 29 source pixels of which at most
// one row and one column are grey, so the true result is a light page, nowhere
// darker than 240. The grey row on a negative middle weight once turned a
// whole row of the thumbnail black.
TEST(ResampleRect, ScreenshotOfATableStaysLight) {
  TBitmap32 src;
  src.SetDimensions(320, 1080);
  for (int32_t y = 0; y < 1080; ++y)
    for (int32_t x = 0; x < 320; ++x) src.ScanLine(y)[x] = (x % 64 == 32 || y % 20 == 12) ? 0xFFC8C8C8u : 0xFFFFFFFFu;
  int outside = 0;
  ShrinkPage(src, 11, 37, 240, 255, outside);
  EXPECT_GT(outside, 0);  // the case arises here
}

// A black page with one-pixel white lines every 97 columns (the first at
// column 97, none on the edge), 6000 columns wide, shrunk to the 135 columns
// of the large view (a strip of 45 rows to one: the columns are uniform, so
// the rows' scale does not matter). A line covers one column in about 44, so
// the page stays near black, under a tenth of white even where the rounding
// correction favours a line. Lines on a negative middle weight once gave three
// white columns.
TEST(ResampleRect, DarkPageWithLightLinesStaysDark) {
  TBitmap32 src;
  src.SetDimensions(6000, 45);
  for (int32_t y = 0; y < 45; ++y)
    for (int32_t x = 0; x < 6000; ++x) src.ScanLine(y)[x] = x > 0 && x % 97 == 0 ? 0xFFFFFFFFu : 0xFF000000u;
  int outside = 0;
  ShrinkPage(src, 135, 1, 0, 24, outside);
  EXPECT_EQ(outside, 3);
}

// Weights beyond 16 bits (a cubic with an extreme coefficient) take the wide
// path, with the same 32-bit sums.
TEST(ResampleRect, LargeWeightsMatchTheDefinition) {
  TCubicKernel cubic;
  cubic.SetCoeff(-1000.0f);
  TBitmap32 src, dst;
  RandomSurface(src, 9, 7, 5);
  dst.SetDimensions(40, 30);
  ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), cubic, dmOpaque, {});
  const TMappingTable mx = BuildContributions(0, 40, 0, 40, 0, 9, cubic);
  const TMappingTable my = BuildContributions(0, 30, 0, 30, 0, 7, cubic);
  bool wide = false;
  for (const TCluster& c : my)
    for (const TClusterEntry& e : c) wide = wide || std::abs(e.Coefficient) > 32767;
  ASSERT_TRUE(wide);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(dst.ScanLine(y)[x], ReferencePixel(src, mx[size_t(x)], my[size_t(y)]));
}

TEST(TransferRect, SameSizeIsCopiedWhateverTheKernel) {
  TBitmap32 src, dst;
  RandomSurface(src, 30, 20, 9);
  src.CreateResampler<TKernelResampler>().SetKernelClassName("TSplineKernel");
  dst.SetDimensions(50, 40);
  dst.FillWith(0);
  src.DrawInto(dst, TRect{10, 5, 40, 25});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(dst.ScanLine(y + 5)[x + 10], src.ScanLine(y)[x]);
  EXPECT_EQ(dst.ScanLine(4)[10], 0u);
}

TEST(TransferRect, ErrorTexts) {
  TBitmap32 a, b;
  a.SetDimensions(4, 4);
  b.SetDimensions(4, 4);
  auto message = [](auto f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] {
              TransferRect(&b, b.BoundsRect(), b.BoundsRect(), nullptr, a.BoundsRect(), nullptr, dmOpaque, {});
            }),
            "Source bitmap is nil");
  EXPECT_EQ(message([&] {
              TransferRect(nullptr, b.BoundsRect(), b.BoundsRect(), &a, a.BoundsRect(), nullptr, dmOpaque, {});
            }),
            "Destination bitmap is nil");
  EXPECT_THROW(TransferRect(&b, TRect{0, 0, 2, 2}, b.BoundsRect(), &a, TRect{0, 0, 5, 4}, &a.Resampler(), dmOpaque, {}),
               ESrcInvalidException);
  EXPECT_EQ(message([&] {
              TransferRect(&b, TRect{0, 0, 2, 2}, b.BoundsRect(), &a, TRect{1, 1, 5, 4}, &a.Resampler(), dmOpaque, {});
            }),
            "Source rectangle is invalid");
}

TEST(KernelResampler, SettingsAndTheirAnnouncements) {
  TBitmap32 surface;
  surface.SetDimensions(4, 4);
  int changes = 0;
  surface.OnChange = [&](TBitmap32&) { ++changes; };
  TKernelResampler& r = surface.CreateResampler<TKernelResampler>();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(surface.ResamplerClassName(), "TKernelResampler");
  EXPECT_EQ(r.KernelClassName(), "TBoxKernel");
  EXPECT_EQ(r.KernelMode(), kmDynamic);
  EXPECT_EQ(r.TableSize(), 32);

  r.SetKernel(nullptr);
  EXPECT_EQ(changes, 1);
  r.SetKernelClassName("TBoxKernel");
  r.SetKernelClassName("TNoSuchKernel");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(r.KernelClassName(), "TBoxKernel");
  r.SetKernelClassName("TLanczosKernel");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(r.Width(), 3.0f);
  // A change of the kernel's own settings reaches the surface too.
  static_cast<TLanczosKernel&>(r.Kernel()).SetWidth(2.0f);
  EXPECT_EQ(changes, 3);
  r.SetKernel(std::make_unique<TMitchellKernel>());
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(r.KernelClassName(), "TMitchellKernel");

  r.SetKernelMode(kmDynamic);
  EXPECT_EQ(changes, 4);
  r.SetKernelMode(kmTableNearest);
  EXPECT_EQ(changes, 5);
  r.SetTableSize(32);
  EXPECT_EQ(changes, 5);
  r.SetTableSize(16);
  EXPECT_EQ(changes, 6);
  r.SetTableSize(-3);
  EXPECT_EQ(r.TableSize(), 2);
  EXPECT_EQ(changes, 7);

  // Copying the surface copies the resampler with its kernel and settings.
  TBitmap32 copy;
  copy.Assign(surface);
  auto& rc = static_cast<TKernelResampler&>(copy.Resampler());
  EXPECT_EQ(rc.KernelClassName(), "TMitchellKernel");
  EXPECT_EQ(rc.KernelMode(), kmTableNearest);
  EXPECT_EQ(rc.TableSize(), 2);
  int copyChanges = 0;
  copy.OnChange = [&](TBitmap32&) { ++copyChanges; };
  rc.SetKernelClassName("TSplineKernel");
  EXPECT_EQ(copyChanges, 1);
  EXPECT_EQ(changes, 7);
}

TEST(KernelResampler, ResamplerRegistry) {
  const auto& classes = ResamplerClasses();
  ASSERT_EQ(classes.size(), 4u);
  const char* names[] = {"TNearestResampler", "TLinearResampler", "TDraftResampler", "TKernelResampler"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(classes[i].Name, names[i]);
  TBitmap32 surface;
  for (const char* name : names) {
    surface.SetResamplerClassName(name);
    EXPECT_EQ(surface.ResamplerClassName(), name);
  }
}

TEST(KernelResampler, WeightTableShapeAndSamples) {
  TBitmap32 surface;
  surface.SetDimensions(9, 9);
  surface.FillWith(0xFF204080u);
  TKernelResampler& r = surface.CreateResampler<TKernelResampler>();
  r.SetKernelClassName("TLanczosKernel");
  r.PrepareSampling();
  EXPECT_EQ(r.WeightTable(), nullptr);  // kmDynamic evaluates the kernel directly
  EXPECT_EQ(r.GetSampleFloat(4.3f, 3.7f), 0xFF204080u);

  r.SetKernelMode(kmTableNearest);
  r.SetTableSize(16);
  r.PrepareSampling();
  const TWeightTable* table = r.WeightTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Columns, 7);  // 2 x 3 + 1
  EXPECT_EQ(table->Rows, 17);
  for (int32_t phase = 0; phase < table->Rows; ++phase) {
    int sum = 0;
    for (int32_t k = 0; k < table->Columns; ++k) sum += table->Row(phase)[k];
    EXPECT_EQ(sum, 256);
  }
  EXPECT_EQ(table->Row(0)[3], 256);  // phase 0 is the pixel itself
  EXPECT_EQ(r.GetSampleFloat(4.3f, 3.7f), 0xFF204080u);
  r.SetKernelMode(kmTableLinear);
  EXPECT_EQ(r.GetSampleFloat(4.1f, 4.9f), 0xFF204080u);
  // Near the edge, pamSafe takes the outer colour for pixels outside.
  surface.SetOuterColor(0);
  EXPECT_NE(r.GetSampleFloat(0.5f, 4.0f), 0xFF204080u);
  r.SetPixelAccessMode(pamWrap);
  EXPECT_EQ(r.GetSampleFloat(0.5f, 4.0f), 0xFF204080u);
  r.FinalizeSampling();
  EXPECT_EQ(r.WeightTable(), nullptr);
}

TEST(OtherResamplers, LinearAndDraft) {
  TBitmap32 src, dst;
  src.SetDimensions(4, 2);
  const TColor32 row[4] = {0xFF000000u, 0xFF080808u, 0xFF101010u, 0xFF202020u};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.ScanLine(y)[x] = row[x];
  // Draft shrinking averages whole 2x2 blocks (rounded).
  src.CreateResampler<TDraftResampler>();
  dst.SetDimensions(2, 1);
  src.DrawInto(dst, dst.BoundsRect());
  EXPECT_EQ(PixelsOf(dst), (std::vector<TColor32>{0xFF040404u, 0xFF181818u}));
  // Linear enlarging of a uniform image stays uniform.
  src.CreateResampler<TLinearResampler>();
  src.FillWith(0xFF336699u);
  dst.SetDimensions(9, 5);
  src.DrawInto(dst, dst.BoundsRect());
  for (TColor32 p : PixelsOf(dst)) EXPECT_EQ(p, 0xFF336699u);
}

}  // namespace
}  // namespace vorlo

namespace vorlo {
namespace {

// A 1-bit picture is resampled from its rows, without its 32-bit pixels: the
// result must be the one its expanded pixels give, for every kernel, shrinking
// and enlarging, sub-rectangles that start inside a byte, clipped targets, two
// colours, a palette with one entry and a transparent colour.
TEST(ResampleRect, OneBitRowsGiveWhatTheirExpandedPixelsGive) {
  const struct {
    int32_t sw, sh;
    TRect srcRect, dstRect, clip;
    TDrawMode mode;
  } cases[] = {
      {333, 77, {0, 0, 333, 77}, {0, 0, 35, 9}, {0, 0, 35, 9}, dmOpaque},
      {333, 77, {3, 5, 301, 70}, {2, 1, 60, 30}, {10, 4, 50, 20}, dmOpaque},
      {9, 1900, {0, 0, 9, 1900}, {0, 0, 5, 40}, {0, 0, 5, 40}, dmOpaque},
      {70, 3, {1, 0, 69, 3}, {0, 0, 200, 11}, {0, 0, 200, 11}, dmOpaque},
      {1, 1, {0, 0, 1, 1}, {0, 0, 7, 3}, {0, 0, 7, 3}, dmOpaque},
      {2000, 600, {0, 0, 2000, 600}, {0, 0, 66, 20}, {0, 0, 66, 20}, dmBlend},
  };
  const struct {
    TPalette palette;
    bool transparent;
  } colourings[] = {
      {{{0, 0, 0, 0}, {255, 255, 255, 0}}, false},
      {{{200, 30, 90, 0}, {10, 250, 40, 0}}, true},  // bit 1's colour transparent
      {{{40, 80, 120, 0}}, false},                   // index 1 has no entry: black
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    for (const auto& colouring : colourings) {
      TBitmap bits;
      bits.SetDepth(depth1);
      bits.SetPalette(colouring.palette);
      bits.SetSize(c.sw, c.sh);
      for (int32_t y = 0; y < c.sh; ++y)
        for (int32_t i = 0; i < bits.Stride(); ++i) bits.Row(y)[i] = uint8_t(rng() & rng());
      bits.SetTransparentColor(TColor(10 | (250 << 8) | (40 << 16)));
      bits.SetTransparent(colouring.transparent);
      // The same picture as 8-bit indices, which import as pixels at once.
      TBitmap indices;
      indices.SetDepth(depth8);
      indices.SetPalette(colouring.palette);
      indices.SetSize(c.sw, c.sh);
      for (int32_t y = 0; y < c.sh; ++y)
        for (int32_t x = 0; x < c.sw; ++x) indices.Row(y)[x] = (bits.Row(y)[x >> 3] >> (7 - (x & 7))) & 1;
      indices.SetTransparentColor(bits.TransparentColor());
      indices.SetTransparent(colouring.transparent);
      TBitmap32 rows, pixels;
      rows.ImportPicture(&bits);
      pixels.ImportPicture(&indices);
      ASSERT_TRUE(rows.BilevelRows().Rows);
      ASSERT_FALSE(pixels.BilevelRows().Rows);
      for (const TKernelClass& k : KernelClasses()) {
        auto kernel = k.Create();
        TBitmap32 fromRows, fromPixels;
        for (TBitmap32* d : {&fromRows, &fromPixels}) {
          d->SetDimensions(c.dstRect.Right + 3, c.dstRect.Bottom + 2);
          d->FillWith(0x80402010u);
        }
        ResampleRect(fromRows, c.dstRect, c.clip, rows, c.srcRect, *kernel, c.mode, {});
        ResampleRect(fromPixels, c.dstRect, c.clip, pixels, c.srcRect, *kernel, c.mode, {});
        ASSERT_EQ(PixelsOf(fromRows), PixelsOf(fromPixels)) << k.Name << " " << c.sw << "x" << c.sh;
      }
      EXPECT_TRUE(rows.BilevelRows().Rows) << "resampling reads the rows as they are";
      EXPECT_EQ(PixelsOf(rows), PixelsOf(pixels)) << "reading the pixels expands the rows";
      EXPECT_FALSE(rows.BilevelRows().Rows);
    }
  }
}

}  // namespace
}  // namespace vorlo
