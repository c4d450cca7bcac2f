/*
 * Checks the two classes that stand between a bitmap and raw raster rows. The reader converts the
 * bitmap itself to the requested depth and hands out that bitmap's own rows, so addresses are
 * compared as well as pixels. The writer gathers rows apart from the bitmap and delivers them on
 * an explicit commit or, without one, when it is destroyed; the inner scopes therefore end the
 * writer before the bitmap is examined. Results at depth8 are measured against a BMP image
 * assembled by hand and loaded through the bitmap's stream loader.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "QuantizeFixtures.h"
#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "quantize/DIB.h"

namespace vorlo {
namespace {

using test::MakeBitmap;
using test::Rgb;

// Fits a byte for the sizes used: the far corner (8, 3) of the 9 by 4 image gives (83, 191, 24).
// Red differs for each pixel while y stays below 10, so a shifted row or column shows.
Rgb Sample(int x, int y) { return Rgb{uint8_t(10 * x + y), uint8_t(200 - 3 * y), uint8_t(x * y)}; }

TEST(DIBReader, SwitchesTheBitmapToDepth24InPlaceAndHandsOutItsRows) {
  for (TPixelDepth depth : {depthDevice, depth32, depth24}) {
    // MakeBitmap writes four bytes per pixel for depthDevice, so the depth32 case starts from a
    // filled depthDevice bitmap and is converted afterwards.
    auto bitmap = MakeBitmap(9, 4, Sample, depth == depth24 ? depth24 : depthDevice);
    if (depth == depth32) bitmap->SetDepth(depth32);
    TDIBReader reader(*bitmap, depth24);
    EXPECT_EQ(bitmap->Depth(), depth24);
    EXPECT_EQ(reader.Width(), 9);
    EXPECT_EQ(reader.Height(), 4);
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(reader.RowAddress(y), bitmap->Row(y));
      for (int x = 0; x < 9; ++x) {
        const uint8_t* p = reader.RowAddress(y) + 3 * x;
        // Bytes lie in blue, green, red order, hence the reversed indices.
        EXPECT_EQ((Rgb{p[2], p[1], p[0]}), Sample(x, y));
      }
    }
  }
}

TEST(DIBReader, PalettisedSourceBecomesItsColours) {
  TBitmap bitmap;
  bitmap.SetDepth(depth8);
  bitmap.SetPalette({{1, 2, 3, 0}, {250, 128, 7, 0}});
  bitmap.SetSize(3, 1);
  // Index 1 comes first, so pixels taken in palette order instead of through the indices would
  // fail.
  bitmap.Row(0)[0] = 1;
  bitmap.Row(0)[1] = 0;
  bitmap.Row(0)[2] = 1;
  TDIBReader reader(bitmap, depth24);
  EXPECT_EQ(bitmap.Depth(), depth24);
  EXPECT_EQ(test::Pixel24(bitmap, 0, 0), (Rgb{250, 128, 7}));
  EXPECT_EQ(test::Pixel24(bitmap, 1, 0), (Rgb{1, 2, 3}));
}

TEST(DIBWriter, RefusesOtherDepthsAndEmptySizes) {
  struct Case {
    TPixelDepth Depth;
    int32_t Width, Height;
    const char* Message;
  };
  // The depth is judged before the size: depth4 with 0 by 0 breaks both rules and must report the
  // pixel format.
  const Case cases[] = {
      {depth32, 5, 5, "Unsupported PixelFormat"},     {depth1, 5, 5, "Unsupported PixelFormat"},
      {depthDevice, 5, 5, "Unsupported PixelFormat"}, {depth4, 0, 0, "Unsupported PixelFormat"},
      {depth8, 0, 5, "Invalid image dimensions"},     {depth8, 5, 0, "Invalid image dimensions"},
      {depth24, 0, 0, "Invalid image dimensions"},    {depth8, -3, 5, "Invalid image dimensions"},
      {depth8, 3, -5, "Invalid image dimensions"},
  };
  for (const Case& c : cases) {
    TBitmap bitmap;
    try {
      TDIBWriter writer(bitmap, c.Depth, c.Width, c.Height, nullptr);
      ADD_FAILURE() << "no error for " << c.Width << "x" << c.Height;
    } catch (const GIFException& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

TEST(DIBWriter, RowErrors) {
  TBitmap bitmap;
  TPalette palette(3);
  {
    TDIBWriter writer(bitmap, depth8, 4, 3, &palette);
    // With height 3 the valid rows are 0 to 2, so 3 is the first row past the end.
    for (int32_t y : {-1, 3, 1000}) {
      try {
        writer.RowAddress(y);
        ADD_FAILURE() << "row " << y;
      } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Scan line index out of range");
      }
    }
    EXPECT_NE(writer.RowAddress(2), nullptr);
    // Row requests end with the commit: row 0, in range before it, now raises an error.
    writer.CommitToBitmap();
    try {
      writer.RowAddress(0);
      ADD_FAILURE() << "row after commit";
    } catch (const GIFException& e) {
      EXPECT_STREQ(e.what(), "Image has no DIB");
    }
  }
  // A raster the bitmap could never hold.
  TDIBWriter huge(bitmap, depth24, 100000, 100000, nullptr);
  // The constructor stands outside the try, so it must accept the size; the error has to come from
  // the first row request. The pixels alone would need 100000 x 100000 x 3 = 30,000,000,000 bytes.
  try {
    huge.RowAddress(0);
    ADD_FAILURE() << "huge raster";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Failed to allocate memory for GIF DIB");
  }
}

// The BMP file image that the writer's raster stands for: file header, 40-byte
// raster header with a positive height, 256 colour entries (the palette's,
// then zeros), rows bottom first padded to 4 bytes.
std::vector<uint8_t> DescribedBmp(int width, int height, const TPalette& palette, const std::vector<uint8_t>& rows) {
  using test::Put16;
  using test::Put32;
  // Rounds the row up to whole 32-bit words: width 7 gives (56 + 31) / 32 = 2 words, or 8 bytes,
  // one of them padding.
  const int stride = (width * 8 + 31) / 32 * 4;
  std::vector<uint8_t> header, bytes;
  Put32(header, 40);
  Put32(header, uint32_t(width));
  Put32(header, uint32_t(height));
  Put16(header, 1);
  Put16(header, 8);
  for (int i = 0; i < 4; ++i) Put32(header, 0);  // compression, image size, resolutions
  Put32(header, 256);
  Put32(header, uint32_t(palette.size()));
  for (int i = 0; i < 256; ++i) {
    const TPaletteEntry e = size_t(i) < palette.size() ? palette[size_t(i)] : TPaletteEntry{};
    header.insert(header.end(), {e.Blue, e.Green, e.Red, 0});
  }
  const uint32_t pixels = uint32_t(stride * height);
  bytes.insert(bytes.end(), {'B', 'M'});
  // Counts the 14-byte file header too. For 7 by 3 the pixels start at 14 + 40 + 1024 = 1078 and
  // the file is 1078 + 24 = 1102 bytes long.
  Put32(bytes, uint32_t(14 + header.size() + pixels));
  Put32(bytes, 0);
  Put32(bytes, uint32_t(14 + header.size()));
  bytes.insert(bytes.end(), header.begin(), header.end());
  for (int y = height - 1; y >= 0; --y) {
    bytes.insert(bytes.end(), rows.begin() + y * width, rows.begin() + (y + 1) * width);
    bytes.insert(bytes.end(), size_t(stride - width), 0);
  }
  return bytes;
}

TEST(DIBWriter, CommitGivesWhatLoadingTheDescribedBmpGives) {
  const TPalette palette = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {17, 34, 51, 0}, {200, 100, 50, 0}};
  const int width = 7, height = 3;
  std::vector<uint8_t> rows(size_t(width * height));
  // The 21 values are all different, and many exceed the five supplied colours, so the indices
  // must survive even where the palette is only zero filling.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i * 37) % 251);

  // The bound bitmap held another image with transparency set.
  auto bitmap = MakeBitmap(2, 2, Sample, depth24);
  bitmap->SetTransparent(true);
  bitmap->SetTransparentColor(clRed);
  {
    TDIBWriter writer(*bitmap, depth8, width, height, &palette);
    // Rows are addressed from the top here, although the described BMP stores them from the
    // bottom. Only the width is copied, leaving out the padding.
    for (int y = 0; y < height; ++y) std::memcpy(writer.RowAddress(y), rows.data() + y * width, size_t(width));
    EXPECT_EQ(bitmap->Width(), 2);  // nothing happens before the commit
  }

  TBitmap expected;
  TMemoryStream stream(DescribedBmp(width, height, palette, rows));
  expected.LoadBitmapStream(stream);

  EXPECT_EQ(bitmap->Depth(), depth8);
  EXPECT_EQ(bitmap->Width(), width);
  EXPECT_EQ(bitmap->Height(), height);
  // Stops the test on a short palette, since entries 4 and 5, the last supplied and the first
  // filled with zeros, are indexed below.
  ASSERT_EQ(bitmap->Palette().size(), 256u);
  EXPECT_EQ(bitmap->Palette(), expected.Palette());
  EXPECT_EQ(bitmap->Palette()[4], (TPaletteEntry{200, 100, 50, 0}));
  EXPECT_EQ(bitmap->Palette()[5], (TPaletteEntry{0, 0, 0, 0}));
  for (int y = 0; y < height; ++y) {
    EXPECT_EQ(std::memcmp(bitmap->Row(y), expected.Row(y), size_t(width)), 0) << y;
    // Checking against the input as well catches an error that the loader and the commit might
    // share.
    EXPECT_EQ(std::memcmp(bitmap->Row(y), rows.data() + y * width, size_t(width)), 0) << y;
  }
  // The old image's transparency must end up as a fresh load would leave it.
  EXPECT_EQ(bitmap->Transparent(), expected.Transparent());
  EXPECT_EQ(bitmap->TransparentColor(), expected.TransparentColor());
}

TEST(DIBWriter, Depth24RasterAndUntouchedBitmapWithoutRows) {
  TBitmap bitmap;
  {
    // No commit is called: the end of the scope has to deliver the rows.
    TDIBWriter writer(bitmap, depth24, 3, 2, nullptr);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        uint8_t* p = writer.RowAddress(y) + 3 * x;
        const Rgb c = Sample(x, y);
        p[0] = c.B, p[1] = c.G, p[2] = c.R;
      }
  }
  EXPECT_EQ(bitmap.Depth(), depth24);
  EXPECT_TRUE(bitmap.Palette().empty());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(test::Pixel24(bitmap, x, y), Sample(x, y));

  auto untouched = MakeBitmap(2, 2, Sample, depth24);
  { TDIBWriter writer(*untouched, depth8, 5, 5, nullptr); }
  // No row was requested, so destroying the writer must leave depth and size alone.
  EXPECT_EQ(untouched->Depth(), depth24);
  EXPECT_EQ(untouched->Width(), 2);
}

}  // namespace
}  // namespace vorlo
