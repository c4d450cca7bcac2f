#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "RasterHelpers.h"
#include "raster/Image32.h"
#include "raster/KernelResampler.h"

namespace vorlo {
namespace {

using test::ImportRandom;
using test::PixelsOf;

// A view set up like the converter's: kernel resampler, smResize, centred,
// white background.
struct TView {
  TImage32 view;
  int invalidations = 0;
  std::vector<TRect> direct;
  TView(int32_t w, int32_t h, const char* kernel = "TLanczosKernel") : view(w, h) {
    TKernelResampler& r = view.Bitmap().CreateResampler<TKernelResampler>();
    r.SetKernelClassName(kernel);
    r.SetKernelMode(kmTableNearest);
    r.SetTableSize(16);
    view.SetScaleMode(smResize);
    view.SetBitmapAlign(baCenter);
    view.SetColor(clWhite);
    view.OnInvalidate = [this] { ++invalidations; };
    view.OnDirectPaint = [this](const TRect& r) { direct.push_back(r); };
  }
  std::vector<TColor32> Client() const {
    TBitmap32 c;
    view.CopyClientTo(c);
    return PixelsOf(c);
  }
};

// What a view must show, built without the view: the background colour, and
// the image copied or resampled into `placed`.
std::vector<TColor32> Expected(int32_t vw, int32_t vh, TColor bg, const TBitmap32& image, const TRect& placed,
                               const TCustomKernel& kernel) {
  TBitmap32 e;
  e.SetDimensions(vw, vh);
  e.FillWith(ToColor32(bg));
  if (placed.Width() == image.Width() && placed.Height() == image.Height()) {
    const TRect clip = IntersectRect(placed, e.BoundsRect());
    for (int32_t y = clip.Top; y < clip.Bottom; ++y)
      for (int32_t x = clip.Left; x < clip.Right; ++x)
        e.ScanLine(y)[x] = image.ScanLine(y - placed.Top)[x - placed.Left];
  } else {
    ResampleRect(e, placed, e.BoundsRect(), image, image.BoundsRect(), kernel, dmOpaque, {});
  }
  return PixelsOf(e);
}

TEST(Image32, FittedSizeAndPlacedRect) {
  const struct {
    TScaleMode mode;
    float scale;
    TBitmapAlign align;
    int bw, bh;
    TPoint size;
    TRect placed;
  } cases[] = {
      // 66x49 view. 640x480: rx = 0.103125 >= ry = 0.1020833, width nearest(640 ry) = 65.
      {smResize, 1, baCenter, 640, 480, {65, 49}, {0, 0, 65, 49}},
      {smResize, 1, baCenter, 480, 640, {37, 49}, {14, 0, 51, 49}},
      {smResize, 1, baCenter, 20, 10, {66, 33}, {0, 8, 66, 41}},
      // 3 x f32(49/6) = 24.5000009...: the exact product rounds up.
      {smResize, 1, baCenter, 3, 6, {25, 49}, {20, 0, 45, 49}},
      // Exactly the view's proportions: rx = ry takes the first branch.
      {smResize, 1, baCenter, 132, 98, {66, 49}, {0, 0, 66, 49}},
      {smResize, 1, baTopLeft, 480, 640, {37, 49}, {0, 0, 37, 49}},
      {smStretch, 1, baCenter, 640, 480, {66, 49}, {0, 0, 66, 49}},
      // Larger than the view: centred with the extra pixel right and bottom.
      {smNormal, 1, baCenter, 100, 100, {100, 100}, {-17, -25, 83, 75}},
      {smNormal, 1, baCenter, 20, 10, {20, 10}, {23, 19, 43, 29}},
      {smScale, 2, baCenter, 20, 10, {40, 20}, {13, 14, 53, 34}},
      // 5 x f32(0.1) = 0.50000000745...: 1 pixel wide, not 0.
      {smScale, 0.1f, baCenter, 5, 15, {1, 2}, {32, 23, 33, 25}},
      {smScale, 0.1f, baCenter, 4, 4, {0, 0}, {33, 24, 33, 24}},
      {smScale, 2.13f, baCenter, 640, 480, {1363, 1022}, {-648, -486, 715, 536}},
      {smOptimal, 1, baCenter, 20, 10, {20, 10}, {23, 19, 43, 29}},
      {smOptimal, 1, baCenter, 640, 480, {65, 49}, {0, 0, 65, 49}},
      {smOptimalScaled, 2, baCenter, 20, 10, {40, 20}, {13, 14, 53, 34}},
      {smOptimalScaled, 4, baCenter, 20, 10, {66, 33}, {0, 8, 66, 41}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.bw) + "x" + std::to_string(c.bh));
    TImage32 view(66, 49);
    view.SetScaleMode(c.mode);
    view.SetScale(c.scale);
    view.SetBitmapAlign(c.align);
    view.Bitmap().SetDimensions(c.bw, c.bh);
    EXPECT_EQ(view.FittedSize(), c.size);
    EXPECT_EQ(view.PlacedRect(), c.placed);
  }
}

TEST(Image32, EmptyImageOrViewAndCustomOffsets) {
  TImage32 view(66, 49);
  EXPECT_EQ(view.FittedSize(), (TPoint{0, 0}));
  EXPECT_EQ(view.PlacedRect(), TRect{});
  view.Bitmap().SetDimensions(10, 10);
  view.SetBitmapAlign(baCustom);
  view.SetOffsetHorz(2.5f);  // ties go to the even integer
  view.SetOffsetVert(3.5f);
  EXPECT_EQ(view.PlacedRect(), (TRect{2, 4, 12, 14}));
  view.SetSize(0, 49);
  EXPECT_EQ(view.FittedSize(), (TPoint{0, 0}));
}

TEST(Image32, SettersAnnounceAsSpecified) {
  TView v(66, 49);
  v.invalidations = 0;
  v.view.SetScale(0.0005f);
  EXPECT_EQ(v.view.Scale(), 0.001f);
  EXPECT_EQ(v.invalidations, 1);
  v.view.SetScale(0.001f);  // the current value: nothing
  v.view.SetScale(0.0002f);
  EXPECT_EQ(v.invalidations, 1);
  v.view.SetScaleMode(smResize);
  EXPECT_EQ(v.invalidations, 1);
  v.view.SetBitmapAlign(baCenter);  // announced even when unchanged
  EXPECT_EQ(v.invalidations, 2);
  v.view.SetColor(clRed);
  EXPECT_EQ(v.invalidations, 3);
  // A change of the image's kernel counts as a change of the image.
  static_cast<TKernelResampler&>(v.view.Bitmap().Resampler()).SetKernelClassName("TMitchellKernel");
  EXPECT_EQ(v.invalidations, 4);
  EXPECT_FALSE(v.view.BufferValid());
  v.view.BeginUpdate();
  v.view.SetScaleMode(smStretch);
  EXPECT_EQ(v.invalidations, 4);
  v.view.EndUpdate();
}

TEST(Image32, EmptyImageShowsColour) {
  TView v(66, 49);
  v.view.Repaint();
  for (TColor32 p : v.Client()) ASSERT_EQ(p, 0xFFFFFFFFu);
  v.view.SetColor(clSkyBlue);
  v.view.Paint();
  for (TColor32 p : v.Client()) ASSERT_EQ(p, ToColor32(clSkyBlue));
}

// The client area after a full repaint: background wherever the placed image
// does not reach, the image resampled (or copied) inside.
TEST(Image32, ClientHoldsBackgroundAndResampledImage) {
  const struct {
    const char* kernel;
    TScaleMode mode;
    float scale;
    int vw, vh, bw, bh;
    TColor bg;
  } cases[] = {
      {"TLanczosKernel", smResize, 1, 66, 49, 640, 480, clWhite},
      {"TMitchellKernel", smResize, 1, 66, 49, 480, 640, clSkyBlue},
      {"TLinearKernel", smResize, 1, 66, 49, 20, 10, clBlack},
      {"TSplineKernel", smResize, 1, 135, 49, 300, 400, clMoneyGreen},
      {"TBoxKernel", smResize, 1, 135, 101, 3000, 2000, clWhite},
      {"TLanczosKernel", smScale, 2.13f, 66, 49, 640, 480, clWhite},
      {"TSplineKernel", smScale, 0.37f, 135, 101, 200, 100, clRed},
      {"TBoxKernel", smNormal, 1, 66, 49, 100, 100, clWhite},
      {"TBoxKernel", smNormal, 1, 66, 49, 20, 10, clWhite},
      {"TMitchellKernel", smStretch, 1, 135, 49, 40, 40, clWhite},
      {"TSplineKernel", smResize, 1, 66, 49, 66, 49, clWhite},  // the view's size: copied, not blurred
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kernel) + " " + std::to_string(c.bw) + "x" + std::to_string(c.bh));
    TView v(c.vw, c.vh, c.kernel);
    v.view.SetScaleMode(c.mode);
    v.view.SetScale(c.scale);
    v.view.SetColor(c.bg);
    ImportRandom(v.view.Bitmap(), c.bw, c.bh, 42);
    v.view.Paint();
    EXPECT_TRUE(v.view.BufferValid());
    const auto& kernel = static_cast<TKernelResampler&>(v.view.Bitmap().Resampler()).Kernel();
    EXPECT_EQ(v.Client(), Expected(c.vw, c.vh, c.bg, v.view.Bitmap(), v.view.PlacedRect(), kernel));
  }
}

TEST(Image32, FullModeRepaintsAtTheNextPaint) {
  TView v(66, 49);
  ImportRandom(v.view.Bitmap(), 640, 480, 1);
  v.view.Paint();
  const auto before = v.Client();
  v.invalidations = 0;
  v.view.Bitmap().FillWith(0xFF000000u);
  EXPECT_GE(v.invalidations, 1);
  EXPECT_FALSE(v.view.BufferValid());
  EXPECT_TRUE(v.direct.empty());
  EXPECT_EQ(v.Client(), before);  // the screen changes when the window paints
  v.view.Paint();
  const auto after = v.Client();
  EXPECT_EQ(after[0], 0xFF000000u);
  EXPECT_EQ(after[65], 0xFFFFFFFFu);  // the column right of the image
}

// In rmDirect a change of the image repaints before the changing call returns,
// only where the image changed: the area widened by the kernel's radius
// (truncated) plus 1, mapped with the 16.16 scale, truncated.
TEST(Image32, DirectModeRepaintsTheChangedAreaAtOnce) {
  TView v(66, 49, "TBoxKernel");
  ImportRandom(v.view.Bitmap(), 20, 10, 2);  // drawn at (0, 8)-(66, 41)
  v.view.Paint();
  const auto before = v.Client();
  v.view.SetRepaintMode(rmDirect);
  v.direct.clear();
  // Change the image without announcing it, then announce one pixel: scale
  // round(66 x 65536 / 20) = 216269 on both axes; the area (5,5)-(6,6) widened
  // by 2 is (3,3)-(8,8), i.e. x 9..26 and y 9+8..26+8.
  v.view.Bitmap().BeginUpdate();
  v.view.Bitmap().FillWith(0xFF00FF00u);
  v.view.Bitmap().EndUpdate();
  v.view.Bitmap().Changed(TRect{5, 5, 6, 6});
  ASSERT_EQ(v.direct.size(), 1u);
  EXPECT_EQ(v.direct[0], (TRect{9, 17, 26, 34}));
  EXPECT_TRUE(v.view.BufferValid());
  const auto after = v.Client();
  for (int y = 0; y < 49; ++y)
    for (int x = 0; x < 66; ++x) {
      const bool inside = x >= 9 && x < 26 && y >= 17 && y < 34;
      ASSERT_EQ(after[size_t(y * 66 + x)], inside ? 0xFF00FF00u : before[size_t(y * 66 + x)]) << x << "," << y;
    }
}

// A folder run: the views are in rmDirect; for each file the surface is filled
// with the background colour, then the file is loaded. Each capture must show
// the background plus the new image only.
TEST(Image32, FolderRunShowsOnlyTheNewImage) {
  const TColor bg = clSkyBlue;
  TView v(66, 49);
  v.view.SetColor(bg);
  ImportRandom(v.view.Bitmap(), 640, 480, 5);  // shown at (0,0)-(65,49)
  v.view.Paint();
  v.view.SetRepaintMode(rmDirect);
  const struct { int w, h; } files[] = {{480, 640}, {20, 10}, {640, 480}, {640, 480}, {3, 6}, {1000, 100}};
  uint32_t seed = 100;
  for (const auto& f : files) {
    SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
    v.direct.clear();
    v.view.Bitmap().FillWith(ToColor32(bg));
    ImportRandom(v.view.Bitmap(), f.w, f.h, ++seed);
    EXPECT_FALSE(v.direct.empty());
    // A fresh view that paints everything shows the same.
    TView fresh(66, 49);
    fresh.view.SetColor(bg);
    ImportRandom(fresh.view.Bitmap(), f.w, f.h, seed);
    fresh.view.Paint();
    EXPECT_EQ(v.Client(), fresh.Client());
  }
}

// A 4224x3168 image fits the 66x49 view as 65x49; the rounded 16.16 scale
// (6656 x 4224 / 65536 is 64.06) would map the image's right edge, even widened
// by the kernel margin, to column 64, leaving the image's last column as it was.
// The whole drawn image must be repainted.
TEST(Image32, DirectModeRepaintsTheWholeDrawnImage) {
  TView v(66, 49, "TBoxKernel");
  v.view.Bitmap().SetDimensions(4224, 3168);
  v.view.Bitmap().FillWith(0xFFFF0000u);
  v.view.Paint();
  ASSERT_EQ(v.view.PlacedRect(), (TRect{0, 0, 65, 49}));
  ASSERT_EQ(v.view.ClientPixel(64, 0), 0xFFFF0000u);
  v.view.SetRepaintMode(rmDirect);
  v.direct.clear();
  // The next file of a folder run, of the same size: fill, then load.
  v.view.Bitmap().FillWith(0xFFFFFFFFu);
  v.view.Bitmap().BeginUpdate();
  v.view.Bitmap().FillWith(0xFF00FF00u);
  v.view.Bitmap().EndUpdate();
  v.view.Bitmap().Changed();
  ASSERT_EQ(v.direct.size(), 2u);
  EXPECT_EQ(v.direct[1], (TRect{0, 0, 65, 49}));
  for (int y = 0; y < 49; ++y) {
    for (int x = 0; x < 65; ++x) ASSERT_EQ(v.view.ClientPixel(x, y), 0xFF00FF00u) << x << "," << y;
    ASSERT_EQ(v.view.ClientPixel(65, y), 0xFFFFFFFFu);
  }
}

// Without the fill, a smaller new image leaves the old one visible around it:
// rmDirect repaints only the new image's area.
TEST(Image32, DirectModeLeavesTheRestOfTheView) {
  TView v(66, 49);
  ImportRandom(v.view.Bitmap(), 640, 480, 5);
  v.view.Paint();
  const auto old = v.Client();
  v.view.SetRepaintMode(rmDirect);
  ImportRandom(v.view.Bitmap(), 480, 640, 6);  // drawn at x 14..50
  const auto now = v.Client();
  for (int y = 0; y < 49; ++y) {
    EXPECT_EQ(now[size_t(y * 66 + 5)], old[size_t(y * 66 + 5)]);
    EXPECT_EQ(now[size_t(y * 66 + 60)], old[size_t(y * 66 + 60)]);
  }
  // Back in rmFull the next paint shows the whole view anew.
  v.view.SetRepaintMode(rmFull);
  v.view.Paint();
  EXPECT_EQ(v.Client(), Expected(66, 49, clWhite, v.view.Bitmap(), TRect{14, 0, 51, 49},
                                 static_cast<TKernelResampler&>(v.view.Bitmap().Resampler()).Kernel()));
}

// Whole screenshots of a table (a white page with one-pixel grey (200, 200,
// 200) lines every 64 columns and every 20 rows) in the three views as the
// converter sets them up (box kernel, white): each thumbnail pixel covers at
// least 14 x 14 source pixels of which at most one row and one column are grey,
// so every view shows a light page, nowhere darker than 240, and no black rows.
TEST(Image32, ScreenshotsOfATableStayLightInEveryView) {
  const struct { int32_t w, h; } screens[] = {{1920, 1080}, {2560, 1440}};
  const struct { int32_t w, h; } views[] = {{66, 49}, {135, 49}, {135, 101}};
  for (const auto& s : screens) {
    TBitmap32 page;
    page.SetDimensions(s.w, s.h);
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x)
        page.ScanLine(y)[x] = (x % 64 == 32 || y % 20 == 12) ? 0xFFC8C8C8u : 0xFFFFFFFFu;
    for (const auto& vs : views) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " in " + std::to_string(vs.w) + "x" +
                   std::to_string(vs.h));
      TView v(vs.w, vs.h, "TBoxKernel");
      v.view.Bitmap().ImportPixelsOf(page);
      v.view.Paint();
      int darkest = 255;
      const std::vector<TColor32> client = v.Client();
      for (TColor32 p : client)
        for (int ch = 0; ch < 3; ++ch) darkest = std::min(darkest, int((p >> (8 * ch)) & 0xFF));
      EXPECT_GE(darkest, 240);
    }
  }
}

TEST(Image32, BufferKeepsAMarginOfUpTo40Pixels) {
  const struct {
    int w, h, bw, bh;
  } steps[] = {{66, 49, 106, 89}, {70, 49, 106, 89}, {60, 49, 60, 89}, {135, 101, 175, 141}, {0, 0, 1, 1}};
  TImage32 view(0, 0);
  EXPECT_EQ(view.Buffer().Width(), 1);
  EXPECT_EQ(view.Buffer().Height(), 1);
  for (const auto& s : steps) {
    view.SetSize(s.w, s.h);
    EXPECT_EQ(view.Buffer().Width(), s.bw) << s.w;
    EXPECT_EQ(view.Buffer().Height(), s.bh) << s.h;
  }
}

}  // namespace
}  // namespace vorlo
