// The raster surface: size changes, fills, notifications and the import rules.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Bitmap.h"
#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/Icon.h"
#include "formats/Registration.h"
#include "raster/Bitmap32.h"
#include "raster/KernelResampler.h"
#include "raster/Resampler.h"

namespace vorlo {
namespace {

struct Recorder {
  int Changes = 0;
  int Resizes = 0;
  std::vector<TRect> Areas;
  void Attach(TBitmap32& b) {
    b.OnChange = [this](TBitmap32&) { ++Changes; };
    b.OnResize = [this](TBitmap32&) { ++Resizes; };
    b.OnAreaChanged = [this](TBitmap32&, const TRect& r, uint32_t kind) {
      EXPECT_EQ(kind, AREAINFO_RECT);
      Areas.push_back(r);
    };
  }
};

TEST(Bitmap32, SetDimensions) {
  TBitmap32 b;
  Recorder rec;
  rec.Attach(b);
  EXPECT_TRUE(b.Empty());
  EXPECT_TRUE(b.SetDimensions(3, 2));
  EXPECT_EQ(rec.Changes, 1);
  EXPECT_EQ(rec.Resizes, 1);
  EXPECT_EQ(rec.Areas.back(), (TRect{0, 0, 3, 2}));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.Bits()[i], 0u) << "new pixels are zero";
  b.FillWith(0xFF123456);
  // The current size: nothing happens, pixels stay.
  EXPECT_FALSE(b.SetDimensions(3, 2));
  EXPECT_EQ(rec.Changes, 2);
  EXPECT_EQ(b.Bits()[5], 0xFF123456u);
  // A new size never keeps pixels.
  EXPECT_TRUE(b.SetDimensions(2, 3));
  EXPECT_EQ(b.Bits()[5], 0u);
  // Width 5, height 0: an empty surface that keeps the width.
  EXPECT_TRUE(b.SetDimensions(5, 0));
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_TRUE(b.Empty());
  EXPECT_TRUE(b.SetDimensions(-4, -1));
  EXPECT_EQ(b.Width(), 0);
  const int before = rec.Changes;
  b.FillWith(0xFFFFFFFF);
  EXPECT_EQ(rec.Changes, before) << "filling an empty surface notifies nobody";
  try {
    b.SetDimensions(60000, 60000);
    FAIL();
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Can't allocate the DIB handle");
  }
  EXPECT_TRUE(b.Empty());
}

TEST(Bitmap32, UpdateDepthHoldsNotificationsBack) {
  TBitmap32 b;
  Recorder rec;
  b.SetDimensions(2, 2);
  rec.Attach(b);
  b.BeginUpdate();
  b.FillWith(1);
  b.ForceOpaque();
  EXPECT_EQ(rec.Changes, 0);
  b.EndUpdate();
  b.Changed();
  EXPECT_EQ(rec.Changes, 1);
}

TEST(Bitmap32, ToColor32) {
  EXPECT_EQ(ToColor32(clWhite), 0xFFFFFFFFu);
  EXPECT_EQ(ToColor32(0x00332211), 0xFF112233u);
  EXPECT_EQ(ToColor32(clRed), 0xFFFF0000u);
  // A system colour: the window background (number 5) of the scheme is white.
  EXPECT_EQ(ToColor32(int32_t(0xFF000005)), 0xFFFFFFFFu);
  EXPECT_EQ(ToColor32(int32_t(0x80000008)), 0xFF000000u);
}

TEST(Bitmap32, DecodedBitmapImport) {
  TBitmap32 s;
  Recorder rec;
  rec.Attach(s);
  TBitmap p;
  p.SetDepth(depth8);
  p.SetPalette({{10, 20, 30, 0}, {0, 255, 0, 0}});
  p.SetSize(2, 1);
  p.Row(0)[1] = 1;
  s.ImportPicture(&p);
  EXPECT_EQ(rec.Changes, 1) << "one notification per import";
  EXPECT_EQ(s.Bits()[0], 0xFF0A141Eu);
  // Transparent bitmap: every pixel of the pure green colour gets alpha 0.
  p.SetTransparentColor(clLime);
  p.SetTransparent(true);
  s.ImportPicture(&p);
  EXPECT_EQ(s.Bits()[0], 0xFF0A141Eu);
  EXPECT_EQ(s.Bits()[1], 0x0000FF00u);
  // 32-bit keeps its alpha.
  TBitmap a;
  a.SetDepth(depth32);
  a.SetSize(1, 1);
  a.Row(0)[0] = 1, a.Row(0)[1] = 2, a.Row(0)[2] = 3, a.Row(0)[3] = 4;
  s.ImportPicture(&a);
  EXPECT_EQ(s.Bits()[0], 0x04030201u);
  s.ImportPicture(static_cast<const TGraphic*>(nullptr));
  EXPECT_TRUE(s.Empty());
}

// A graphic that paints only its left half, like a GIF with transparent pixels.
class THalfPainter : public TGraphic {
  VORLO_GRAPHIC_CLASS()
 public:
  void LoadFromStream(TStream&) override {}
  int32_t Width() const override { return 4; }
  int32_t Height() const override { return 2; }
  void Draw(TCanvas& canvas, const TRect& r) override {
    canvas.FillRect(TRect{r.Left, r.Top, r.Left + 2, r.Bottom}, 0x00112233);
  }
};
VORLO_DEFINE_GRAPHIC_CLASS(THalfPainter, TGraphic)

TEST(Bitmap32, GraphicsThatDrawThemselvesStartFromClearedPixels) {
  THalfPainter g;
  for (int32_t w : {4, 7}) {  // same size as the graphic, and another size
    TBitmap32 s;
    s.SetDimensions(w, 2);
    s.FillWith(0xFFABCDEF);  // what a previous image or a background fill left
    s.ImportPicture(&g);
    ASSERT_EQ(s.Width(), 4);
    for (int y = 0; y < 2; ++y) {
      EXPECT_EQ(s.ScanLine(y)[0], 0xFF112233u);
      EXPECT_EQ(s.ScanLine(y)[3], 0xFF000000u) << "unpainted pixels are opaque black, width " << w;
    }
  }
}

TEST(Bitmap32, GraphicsThatDrawThemselvesCanBeDrawnOnABackdrop) {
  TPictureFormatList formats;
  formats.AddFileFormat("half", "Half painter", THalfPainter::StaticClass());
  TPicture picture(formats);
  TMemoryStream empty;
  picture.LoadFromStream(empty, "half");
  for (int32_t w : {4, 7}) {  // same size as the graphic, and another size
    TBitmap32 s;
    s.SetDimensions(w, 2);
    s.FillWith(0xFFABCDEF);
    s.ImportPicture(picture, 0xFF336699u);
    ASSERT_EQ(s.Width(), 4);
    for (int y = 0; y < 2; ++y) {
      EXPECT_EQ(s.ScanLine(y)[0], 0xFF112233u);
      EXPECT_EQ(s.ScanLine(y)[3], 0xFF336699u) << "unpainted pixels show the backdrop, width " << w;
    }
  }
}

TEST(Bitmap32, IconImportUsesTwoBackgrounds) {
  // An 8-bit 2x1 icon: pixel 0 opaque red, pixel 1 masked.
  std::vector<uint8_t> f;
  test::Put16(f, 0), test::Put16(f, 1), test::Put16(f, 1);
  f.insert(f.end(), {2, 1, 0, 0});
  test::Put16(f, 1), test::Put16(f, 8), test::Put32(f, 40 + 8 + 4 + 4), test::Put32(f, 22);
  test::Put32(f, 40), test::Put32(f, 2), test::Put32(f, 2), test::Put16(f, 1), test::Put16(f, 8);
  for (int i = 0; i < 4; ++i) test::Put32(f, 0);
  test::Put32(f, 2);  // colours used
  test::Put32(f, 0);
  f.insert(f.end(), {0, 0, 255, 0, 0, 0, 0, 0});  // red, black
  f.insert(f.end(), {0, 1, 0, 0});                // colour row
  f.insert(f.end(), {0x40, 0, 0, 0});             // mask row: pixel 1 transparent
  test::TempDir dir;
  test::WriteFile(dir.File("i.ico"), f);
  TFormatsScope formats;
  TBitmap32 s;
  s.LoadImageFile(dir.File("i.ico"));
  ASSERT_EQ(s.Width(), 2);
  EXPECT_EQ(s.Bits()[0], 0xFFFF0000u);
  EXPECT_EQ(s.Bits()[1], 0x00FFFFFFu) << "transparent pixels are white with alpha 0";
  // On an opaque backdrop (as the views show it) they show the backdrop.
  TPicture picture;
  picture.LoadFromFile(dir.File("i.ico"));
  EXPECT_TRUE(s.ImportPicture(picture, 0xFF000080u));
  EXPECT_EQ(s.Bits()[0], 0xFFFF0000u);
  EXPECT_EQ(s.Bits()[1], 0xFF000080u);
}

TEST(Bitmap32, FailedLoadLeavesTheSurfaceUntouched) {
  TFormatsScope formats;
  TBitmap32 s;
  s.SetDimensions(2, 2);
  s.FillWith(0xFF010203);
  Recorder rec;
  rec.Attach(s);
  test::TempDir dir;
  test::WriteFile(dir.File("bad.bmp"), {'B', 'M', 1, 2});
  EXPECT_THROW(s.LoadImageFile(dir.File("bad.bmp")), EInvalidGraphic);
  EXPECT_THROW(s.LoadImageFile(dir.File("x.nope")), EInvalidGraphic);
  EXPECT_EQ(s.Width(), 2);
  EXPECT_EQ(s.Bits()[3], 0xFF010203u);
  EXPECT_EQ(rec.Changes, 0);
}

TEST(Bitmap32, AssignSharesPixelsUntilOneSideWrites) {
  TBitmap32 a, b;
  a.SetDimensions(2, 1);
  a.FillWith(0xFF00FF00);
  b.Assign(a);
  const TBitmap32& cb = b;
  const TBitmap32& ca = a;
  EXPECT_EQ(cb.Bits(), ca.Bits());
  b.FillWith(0xFFFF0000);
  EXPECT_NE(cb.Bits(), ca.Bits());
  EXPECT_EQ(ca.Bits()[0], 0xFF00FF00u);
  EXPECT_EQ(cb.Bits()[0], 0xFFFF0000u);
  EXPECT_EQ(b.ResamplerClassName(), "TNearestResampler");
}

TEST(Bitmap32, SameSizeDrawIsACopyAndClipsToTheTarget) {
  TBitmap32 src, dst;
  src.SetDimensions(2, 2);
  for (int i = 0; i < 4; ++i) src.Bits()[i] = 0x11000000u * uint32_t(i + 1);
  dst.SetDimensions(3, 3);
  Recorder rec;
  rec.Attach(dst);
  src.DrawInto(dst, TRect{2, 2, 4, 4});
  EXPECT_EQ(dst.ScanLine(2)[2], 0x11000000u);
  EXPECT_EQ(dst.ScanLine(1)[1], 0u);
  ASSERT_EQ(rec.Areas.size(), 1u);
  EXPECT_EQ(rec.Areas[0], (TRect{2, 2, 4, 4}));
}

}  // namespace
}  // namespace vorlo

namespace vorlo {
namespace {

// A stretch result reused for the same pixels and tables must never outlive a
// change of the pixels, whichever way they change.
TEST(Bitmap32, ReusedStretchResultsFollowEveryChangeOfThePixels) {
  TBitmap32 src;
  src.SetDimensions(40, 30);
  src.CreateResampler<TKernelResampler>();
  src.FillWith(0xFF102030);
  TBitmap32 dst;
  dst.SetDimensions(10, 8);
  auto draw = [&] {
    src.DrawInto(dst, TRect{0, 0, 10, 8});
    return dst.ScanLine(3)[4];
  };
  EXPECT_EQ(draw(), 0xFF102030u);
  src.FillWith(0xFF405060);
  EXPECT_EQ(draw(), 0xFF405060u);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) src.ScanLine(y)[x] = 0xFF0000FF;
  EXPECT_EQ(draw(), 0xFF0000FFu);
  // A surface sharing the pixels draws the same; after its own change it differs.
  TBitmap32 other;
  other.CreateResampler<TKernelResampler>();
  other.ImportPixelsOf(src);
  other.DrawInto(dst, TRect{0, 0, 10, 8});
  EXPECT_EQ(dst.ScanLine(3)[4], 0xFF0000FFu);
  other.FillWith(0xFF00FF00);
  other.DrawInto(dst, TRect{0, 0, 10, 8});
  EXPECT_EQ(dst.ScanLine(3)[4], 0xFF00FF00u);
  EXPECT_EQ(draw(), 0xFF0000FFu);
}

}  // namespace
}  // namespace vorlo

namespace vorlo {
namespace {

// A 1-bit import keeps its rows until the pixels are read; surfaces sharing
// the pixels share the rows, and every way of reading or writing the pixels
// sees the picture.
TEST(Bitmap32, OneBitImportsExpandOnceWhenTheirPixelsAreRead) {
  TBitmap bits;
  bits.SetDepth(depth1);
  bits.SetPalette({{255, 0, 0, 0}, {0, 0, 255, 0}});
  bits.SetSize(10, 2);
  bits.Row(0)[0] = 0xA0;  // pixels 0 and 2 of the top row set
  bits.Row(1)[1] = 0x40;  // pixel 9 of the bottom row
  const TColor32 red = 0xFFFF0000u, blue = 0xFF0000FFu;
  auto expect = [&](const TBitmap32& s, const char* when) {
    ASSERT_EQ(s.Width(), 10) << when;
    EXPECT_EQ(s.ScanLine(0)[0], blue) << when;
    EXPECT_EQ(s.ScanLine(0)[1], red) << when;
    EXPECT_EQ(s.ScanLine(0)[2], blue) << when;
    EXPECT_EQ(s.ScanLine(1)[8], red) << when;
    EXPECT_EQ(s.ScanLine(1)[9], blue) << when;
  };
  TBitmap32 a, b, c;
  a.ImportPicture(&bits);
  bits.Row(0)[0] = 0;  // the surface holds its own copy of the rows
  b.ImportPixelsOf(a);
  c.ImportPixelsOf(a);
  ASSERT_TRUE(a.BilevelRows().Rows);
  EXPECT_EQ(a.BilevelRows().Color1, blue);
  // Read through one surface: all three see the pixels, expanded once.
  expect(b, "read first");
  EXPECT_FALSE(a.BilevelRows().Rows);
  EXPECT_FALSE(c.BilevelRows().Rows);
  expect(a, "shared");
  // A write to one surface leaves the others as they were.
  c.Bits()[0] = 0;
  expect(a, "after another surface's write");
  // A surface that overwrites every pixel takes none of the rows with it.
  a.ImportPicture(&bits);
  b.ImportPixelsOf(a);
  b.FillWith(0xFF00FF00u);
  EXPECT_TRUE(a.BilevelRows().Rows);
  EXPECT_EQ(b.ScanLine(1)[9], 0xFF00FF00u);
  EXPECT_EQ(a.ScanLine(0)[0], red) << "the new rows: the top-left pixel is now clear";
  EXPECT_EQ(a.ScanLine(1)[9], blue);
  // Another import of the same size into the surface replaces the old rows.
  bits.Row(1)[1] = 0;
  a.ImportPicture(&bits);
  EXPECT_EQ(a.ScanLine(1)[9], red);
  EXPECT_EQ(b.ScanLine(1)[9], 0xFF00FF00u);
}

// The converter's import takes a 1-bit bitmap out of its picture and copies
// any other; both show the same pixels as the plain import.
TEST(Bitmap32, TakingAPictureTakesOnlyOneBitBitmaps) {
  TFormatsScope formats;
  test::TempDir dir;
  test::WriteFile(dir.File("a.pbm"), {'P', '4', ' ', '1', '0', ' ', '2', '\n', 0xA0, 0x00, 0x00, 0x40});
  test::WriteFile(dir.File("b.pgm"), {'P', '5', ' ', '2', ' ', '1', ' ', '2', '5', '5', '\n', 7, 200});
  for (const char* name : {"a.pbm", "b.pgm"}) {
    TPicture picture;
    picture.LoadFromFile(dir.File(name));
    TBitmap32 imported, taken;
    imported.ImportPicture(picture, 0);
    taken.TakePicture(picture, 0);
    const bool oneBit = std::string(name) == "a.pbm";
    EXPECT_EQ(picture.Graphic() == nullptr, oneBit) << name;
    EXPECT_EQ(bool(taken.BilevelRows().Rows), oneBit) << name;
    ASSERT_EQ(taken.Width(), imported.Width());
    const TBitmap32& t = taken;
    const TBitmap32& i = imported;
    EXPECT_TRUE(std::equal(t.Bits(), t.Bits() + t.Width() * t.Height(), i.Bits())) << name;
  }
}

}  // namespace
}  // namespace vorlo
