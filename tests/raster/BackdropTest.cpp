// Pictures with alpha drawn onto the background colour: the arithmetic of
// each alpha kind, and where the surface's import applies it.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Bitmap.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/Registration.h"
#include "raster/Backdrop.h"
#include "raster/Bitmap32.h"

namespace vorlo {
namespace {

constexpr TColor32 kNavy = 0xFF000080u;

TEST(Backdrop, EachAlphaKindDrawnOntoTheBackdrop) {
  struct TCase {
    TColor32 Pixel;
    TAlphaKind Kind;
    TColor32 Backdrop;
    TColor32 Expected;
  } cases[] = {
      // Straight: backdrop + (colour - backdrop) x alpha / 255, rounded.
      {Color32(200, 100, 50, 128), akStraight, kNavy, Color32(100, 50, 89)},
      {Color32(200, 100, 50, 0), akStraight, kNavy, kNavy},
      {Color32(200, 100, 50, 255), akStraight, kNavy, Color32(200, 100, 50)},
      {Color32(1, 2, 3, 1), akStraight, 0xFFFFFFFFu, Color32(254, 254, 254)},
      // Premultiplied: colour + backdrop x (255 - alpha) / 255; colours
      // above their alpha are clipped.
      {Color32(100, 50, 25, 128), akPremultiplied, kNavy, Color32(100, 50, 89)},
      {Color32(0, 0, 0, 0), akPremultiplied, kNavy, kNavy},
      {Color32(255, 255, 255, 0), akPremultiplied, 0xFFFFFFFFu, 0xFFFFFFFFu},
      // Matted on white: the white taken out, the backdrop put in; on white
      // the stored colours stay.
      {Color32(255, 255, 255, 0), akMattedOnWhite, kNavy, kNavy},
      {Color32(228, 178, 153, 128), akMattedOnWhite, 0xFFFFFFFFu, Color32(228, 178, 153)},
      {Color32(228, 178, 153, 128), akMattedOnWhite, kNavy, Color32(101, 51, 90)},
      {Color32(10, 10, 10, 128), akMattedOnWhite, kNavy, Color32(0, 0, 0)},  // darker than white allows
  };
  for (const TCase& c : cases) {
    TColor32 p = c.Pixel;
    DrawOnBackdrop(&p, 1, c.Backdrop, c.Kind);
    EXPECT_EQ(p, c.Expected) << std::hex << c.Pixel << " kind " << c.Kind;
  }
}

TEST(Backdrop, StraightAlphaFromEachKind) {
  struct TCase {
    TColor32 Pixel;
    TAlphaKind Kind;
    TColor32 Expected;
  } cases[] = {
      {Color32(100, 50, 25, 128), akPremultiplied, Color32(199, 100, 50, 128)},
      {Color32(200, 50, 25, 128), akPremultiplied, Color32(255, 100, 50, 128)},  // clipped
      {Color32(9, 9, 9, 0), akPremultiplied, 0},
      {Color32(228, 178, 153, 128), akMattedOnWhite, Color32(201, 102, 52, 128)},
      {Color32(1, 2, 3, 4), akStraight, Color32(1, 2, 3, 4)},
      {Color32(1, 2, 3, 255), akPremultiplied, Color32(1, 2, 3, 255)},
  };
  for (const TCase& c : cases) {
    TColor32 p = c.Pixel;
    MakeStraightAlpha(&p, 1, c.Kind);
    EXPECT_EQ(p, c.Expected) << std::hex << c.Pixel << " kind " << c.Kind;
  }
}

// A 2x1 32-bit bitmap file (no masks) with these two pixels.
std::vector<uint8_t> Bmp32(TColor32 left, TColor32 right) {
  std::vector<uint8_t> f = {'B', 'M'};
  test::Put32(f, 14 + 40 + 8), test::Put32(f, 0), test::Put32(f, 54);
  test::Put32(f, 40), test::Put32(f, 2), test::Put32(f, 1), test::Put16(f, 1), test::Put16(f, 32);
  for (int i = 0; i < 6; ++i) test::Put32(f, 0);
  test::Put32(f, left), test::Put32(f, right);
  return f;
}

TEST(Backdrop, TheImportDrawsUsefulAlphaOntoAnOpaqueBackdropOnly) {
  TFormatsScope formats;
  struct TCase {
    const char* Name;
    TColor32 Left, Right;
    TColor32 Backdrop;
    bool Shows;
    TColor32 ExpectedLeft, ExpectedRight;
  } cases[] = {
      {"useful alpha", Color32(200, 100, 50, 128), Color32(1, 2, 3, 255), kNavy, true, Color32(100, 50, 89),
       Color32(1, 2, 3)},
      {"alpha kept without a backdrop", Color32(200, 100, 50, 128), Color32(1, 2, 3, 255), 0, false,
       Color32(200, 100, 50, 128), Color32(1, 2, 3, 255)},
      // A fourth byte 0 everywhere is no alpha: the pixels stay as they are.
      {"fourth byte 0", Color32(200, 100, 50, 0), Color32(1, 2, 3, 0), kNavy, false, Color32(200, 100, 50, 0),
       Color32(1, 2, 3, 0)},
      {"opaque", Color32(200, 100, 50), Color32(1, 2, 3), kNavy, false, Color32(200, 100, 50), Color32(1, 2, 3)},
  };
  for (const TCase& c : cases) {
    const std::vector<uint8_t> bytes = Bmp32(c.Left, c.Right);
    TBorrowedMemoryStream stream(bytes.data(), bytes.size());
    TPicture picture;
    picture.LoadFromStream(stream, "bmp");
    for (bool take : {false, true}) {
      TBitmap32 s;
      EXPECT_EQ(take ? s.TakePicture(picture, c.Backdrop) : s.ImportPicture(picture, c.Backdrop), c.Shows) << c.Name;
      ASSERT_EQ(s.Width(), 2) << c.Name;
      EXPECT_EQ(s.Bits()[0], c.ExpectedLeft) << c.Name;
      EXPECT_EQ(s.Bits()[1], c.ExpectedRight) << c.Name;
    }
  }
}

}  // namespace
}  // namespace vorlo
