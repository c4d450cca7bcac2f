// The decoded bitmap: depths, rows, conversion, 32-bit copy, and the Windows
// bitmap reader and writer.
#include <gtest/gtest.h>

#include <string>

#include "BmpBuilder.h"
#include "CountingStream.h"
#include "core/Bitmap.h"
#include "core/Exceptions.h"
#include "core/Palettes.h"
#include "core/Stream.h"

namespace vorlo {
namespace {

using test::BmpLayout;
using test::BuildBmp;

// Checks TBitmap in memory and as a BMP file against pixel values, sizes and messages worked out
// by hand. Pixels32 brings a bitmap of whatever depth to 0xAARRGGBB values, top row first, so that
// different depths can be compared alike. The file tests get their bytes from BuildBmp or from
// SaveBitmapBytes and read them with Load, while LoadError turns a failure into its message. Order
// matters in the setup: SetDepth before SetSize chooses the layout of new rows, and after it
// converts the pixels already there.
std::vector<TColor32> Pixels32(const TBitmap& b) {
  std::vector<TColor32> out(size_t(b.Width()) * size_t(b.Height()));
  b.CopyTo32(out.data(), b.Width());
  return out;
}

// The stream only borrows the bytes, and callers pass temporaries such as BuildBmp's result, so
// the returned bitmap must hold its own pixels and not point into the file.
std::unique_ptr<TBitmap> Load(const std::vector<uint8_t>& file) {
  auto b = std::make_unique<TBitmap>();
  TBorrowedMemoryStream s(file.data(), file.size());
  b->LoadBitmapStream(s);
  return b;
}

// Reduces an exception of whatever class to its text; the parentheses keep the success value apart
// from a real message.
std::string LoadError(const std::vector<uint8_t>& file) {
  try {
    Load(file);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(loaded)";
}

TEST(Bitmap, RowsArePaddedAndChecked) {
  TBitmap b;
  b.SetDepth(depth24);
  b.SetSize(5, 3);
  EXPECT_EQ(b.Stride(), 16);  // 15 bytes rounded up to 4
  // The distance is positive: row 0 is the top row and comes first in memory, although the files
  // written below start with the bottom row.
  EXPECT_EQ(b.Row(1) - b.Row(0), 16);
  // The two values just outside the valid rows 0 to 2.
  for (int y : {-1, 3}) {
    try {
      b.Row(y);
      FAIL() << "row " << y;
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Scan line index out of range");
    }
  }
  try {
    b.SetDepth(depthCustom);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Invalid pixel format");
  }
}

TEST(Bitmap, NewPalettisedImagesGetTheirDefaultPalettes) {
  TBitmap b;
  b.SetDepth(depth4);
  EXPECT_EQ(b.Palette(), StandardPalette16());
  // Changing the depth of an image without pixels must replace the 16-colour default, not keep or
  // extend it.
  b.SetDepth(depth8);
  EXPECT_EQ(b.Palette().size(), 256u);
  EXPECT_EQ(b.Palette(), HalftonePalette());
}

TEST(Bitmap, SetDepthConvertsExistingPixels) {
  TBitmap b;
  b.SetDepth(depth24);
  b.SetSize(3, 1);
  uint8_t* r = b.Row(0);
  const uint8_t bgr[9] = {0, 0, 255, 0, 255, 0, 255, 255, 255};  // red, green, white
  std::copy(bgr, bgr + 9, r);
  b.SetDepth(depth8);  // halftone palette holds pure red, green and white
  auto px = Pixels32(b);
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[1], 0xFF00FF00u);
  EXPECT_EQ(px[2], 0xFFFFFFFFu);
  // Goes through 16 bits on the way to 32, which full and empty components survive without loss.
  b.SetDepth(depth16);
  b.SetDepth(depth32);
  px = Pixels32(b);
  // The mask leaves the fourth byte out, since depth 32 passes on its own and this test does not
  // settle what the conversion stores there.
  EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[2] & 0xFFFFFF, 0xFFFFFFu);
  // Red differs from black in one component and from white in two. Green is not checked after this
  // step.
  b.SetDepth(depth1);
  px = Pixels32(b);
  EXPECT_EQ(px[0], 0xFF000000u);  // red is nearer black than white
  EXPECT_EQ(px[2], 0xFFFFFFFFu);
}

TEST(Bitmap, CopyTo32WidensFiveAndSixBitComponentsByReplication) {
  struct Case {
    TPixelDepth Depth;
    uint16_t Value;
    TColor32 Expected;
  } cases[] = {
      {depth15, 0x7FFF, 0xFFFFFFFF},                    // all ones
      {depth15, (1 << 10) | (2 << 5) | 3, 0xFF081018},  // 1 -> 8, 2 -> 16, 3 -> 24
      {depth15, (16 << 10), 0xFF840000},                // 10000 -> 10000100
      {depth16, 0xFFFF, 0xFFFFFFFF},                    //
      {depth16, (1 << 11) | (1 << 5) | 1, 0xFF080408},  // green 6 bits: 1 -> 4
      {depth16, (32 << 5), 0xFF008200},                 // 100000 -> 10000010
  };
  // Replication fills the low bits with the component's own high bits, so that the largest value
  // reaches 255: 31 becomes 31 << 3 | 31 >> 2 = 255, where a shift alone would stop at 248.
  // Likewise 16 becomes 128 | 4 = 0x84, and the 6-bit green 32 becomes 128 | 2 = 0x82.
  for (const Case& c : cases) {
    TBitmap b;
    b.SetDepth(c.Depth);
    b.SetSize(1, 1);
    // The pixel is stored low byte first.
    b.Row(0)[0] = uint8_t(c.Value);
    b.Row(0)[1] = uint8_t(c.Value >> 8);
    EXPECT_EQ(Pixels32(b)[0], c.Expected) << std::hex << c.Value;
  }
}

TEST(Bitmap, CopyTo32KeepsTheFourthByteOfDepth32AndMakesOtherDepthsOpaque) {
  TBitmap b;
  b.SetDepth(depth32);
  b.SetSize(1, 1);
  const uint8_t bgra[4] = {1, 2, 3, 4};
  std::copy(bgra, bgra + 4, b.Row(0));
  EXPECT_EQ(Pixels32(b)[0], 0x04030201u);
  TBitmap p;
  p.SetDepth(depth8);
  // The entry's fourth byte is 0 and must not be taken for alpha: the pixel still comes out as
  // 0xFF0A141E.
  p.SetPalette({{10, 20, 30, 0}});
  p.SetSize(2, 1);
  // Pixel 0 is not written and so relies on new rows being zero, which is index 0, the single
  // entry of the table.
  p.Row(0)[1] = 7;  // beyond the colour table: black
  EXPECT_EQ(Pixels32(p)[0], 0xFF0A141Eu);
  EXPECT_EQ(Pixels32(p)[1], 0xFF000000u);
}

TEST(Bitmap, CopyFromTakesSizeDepthPaletteAndPixels) {
  TBitmap a;
  a.SetDepth(depth8);
  a.SetPalette({{1, 2, 3, 0}, {4, 5, 6, 0}});
  a.SetSize(3, 2);
  a.Row(1)[2] = 1;
  TBitmap b;
  // Starts with another depth and size, so that what b had before must give way entirely.
  b.SetDepth(depth24);
  b.SetSize(10, 10);
  b.CopyFrom(a);
  EXPECT_EQ(b.Depth(), depth8);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.Palette(), a.Palette());
  EXPECT_EQ(b.Row(1)[2], 1);
}

TEST(Bitmap, TransparentColorDefaultsToTheBottomLeftPixel) {
  TBitmap b;
  b.SetDepth(depth4);
  b.SetSize(3, 2);
  b.Row(1)[0] = 0x9C;  // bottom row: pixel 0 has index 9 (red), pixel 1 index 12
  EXPECT_EQ(b.TransparentColor(), clRed);
  // A colour set by hand takes the place of the one read from the corner pixel.
  b.SetTransparentColor(clLime);
  EXPECT_EQ(b.TransparentColor(), clLime);
  TBitmap mono;
  mono.SetDepth(depth1);
  mono.SetSize(1, 1);
  EXPECT_EQ(mono.TransparentColor(), clWhite);
}

TEST(Bitmap, AbsurdSizesFailWithoutAllocating) {
  TBitmap b;
  b.SetDepth(depth24);
  // The height is still 0, so this step must pass; the next one asks for 300000 bytes a row times
  // 100000 rows.
  b.SetWidth(100000);
  try {
    b.SetHeight(100000);  // 30 GB
    FAIL();
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Can't allocate the DIB handle");
  }
}

// The converter's outputs: an 8-bit bitmap written exactly as a version 3 BMP.
TEST(BitmapFile, Depth8FileHasTheExactLayout) {
  struct Case {
    int W, H;
    // File header, info header and colour table take 14 + 40 + 1024 = 1078 bytes, and the padded
    // rows follow: a width of 66 gives a stride of 68, and 1078 + 68 * 49 = 4410.
    size_t FileSize;
  } cases[] = {{66, 49, 4410}, {135, 49, 7742}, {135, 101, 14814}};
  for (const Case& c : cases) {
    TBitmap b;
    b.SetDepth(depth8);
    TPalette palette(256);
    // Three different ramps, so that swapped red, green and blue bytes in the saved table would
    // show.
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = TPaletteEntry{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    b.SetPalette(palette);
    b.SetSize(c.W, c.H);
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) b.Row(y)[x] = uint8_t(x + 3 * y);
    const std::vector<uint8_t> f = b.SaveBitmapBytes();
    ASSERT_EQ(f.size(), c.FileSize);
    // The top byte is made unsigned before the shift, because a value of 128 or more shifted by 24
    // would not fit an int.
    auto le32 = [&](size_t at) {
      return uint32_t(f[at]) | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
    };
    auto le16 = [&](size_t at) { return uint32_t(f[at]) | f[at + 1] << 8; };
    const uint32_t stride = (uint32_t(c.W) + 3) & ~3u;
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(le32(2), c.FileSize);
    EXPECT_EQ(le32(6), 0u);
    // The pixels start right after the headers and the full table of 256 four-byte entries.
    EXPECT_EQ(le32(10), 1078u);
    EXPECT_EQ(le32(14), 40u);
    EXPECT_EQ(le32(18), uint32_t(c.W));
    EXPECT_EQ(le32(22), uint32_t(c.H));
    EXPECT_EQ(le16(26), 1u);
    EXPECT_EQ(le16(28), 8u);
    EXPECT_EQ(le32(30), 0u);
    // The image size counts the row padding: 68 * 49 = 3332 for the first case, not 66 * 49.
    EXPECT_EQ(le32(34), stride * uint32_t(c.H));
    EXPECT_EQ(le32(38), 0u);
    EXPECT_EQ(le32(42), 0u);
    EXPECT_EQ(le32(46), 256u);
    EXPECT_EQ(le32(50), 256u);
    for (int i : {0, 77, 255}) {
      // The file stores an entry as blue, green, red and a zero, the reverse of the order in which
      // TPaletteEntry is filled above.
      EXPECT_EQ(f[54 + 4 * i], palette[size_t(i)].Blue);
      EXPECT_EQ(f[54 + 4 * i + 1], palette[size_t(i)].Green);
      EXPECT_EQ(f[54 + 4 * i + 2], palette[size_t(i)].Red);
      EXPECT_EQ(f[54 + 4 * i + 3], 0);
    }
    // Bottom row first, zero padding.
    for (int y = 0; y < c.H; ++y) {
      // Row y of the bitmap is row H - 1 - y of the file: with 49 rows, the top row lies 48
      // strides into the pixels.
      const uint8_t* row = f.data() + 1078 + size_t(c.H - 1 - y) * stride;
      for (int x = 0; x < c.W; ++x) ASSERT_EQ(row[x], uint8_t(x + 3 * y));
      for (uint32_t x = uint32_t(c.W); x < stride; ++x) ASSERT_EQ(row[x], 0);
    }
  }
}

TEST(BitmapFile, EveryDepthSurvivesARoundTrip) {
  for (TPixelDepth d : {depth1, depth4, depth8, depth15, depth16, depth24, depth32}) {
    TBitmap b;
    b.SetDepth(d);
    // Seven pixels leave a part byte at 1 and 4 bits, and an incomplete group of four bytes at 8
    // to 24 bits, so the row ends are put to the test too.
    b.SetSize(7, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < b.Stride(); ++x) b.Row(y)[x] = uint8_t(37 * x + 11 * y + 5);
    auto back = Load(b.SaveBitmapBytes());
    // Depths 15 and 16 both take two bytes a pixel, so the file must carry something that tells
    // them apart.
    EXPECT_EQ(back->Depth(), d);
    // The fill above ran over the padding as well; comparing pixels and not raw rows keeps those
    // bytes out of it.
    EXPECT_EQ(Pixels32(*back), Pixels32(b)) << d;
  }
}

TEST(BitmapFile, ReadsEveryHeaderAndBitCount) {
  const std::vector<TPaletteEntry> pal = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {9, 9, 9, 0}};
  struct Case {
    const char* Name;
    BmpLayout Layout;
    std::vector<TColor32> Expected;  // top row first
  };
  std::vector<Case> cases;
  {
    BmpLayout s;  // 1 bit, bottom-up, 2 rows of 3 pixels
    s.Width = 3, s.Height = 2, s.Bits = 1, s.Palette = {pal[0], pal[1]};
    s.Pixels = {0b01000000, 0, 0, 0, 0b10100000, 0, 0, 0};  // bottom row: 0 1 0; top row: 1 0 1
    cases.push_back({"1-bit", s, {0xFF00FF00, 0xFFFF0000, 0xFF00FF00, 0xFFFF0000, 0xFF00FF00, 0xFFFF0000}});
  }
  {
    BmpLayout s;  // 4 bit, top-down
    // A negative height means that the first row in the file is the top one.
    s.Width = 3, s.Height = -1, s.Bits = 4, s.Palette = pal;
    // The high half of a byte is the left pixel: indexes 2, 1 and 3, and the last half byte is
    // unused.
    s.Pixels = {0x21, 0x30, 0, 0};
    cases.push_back({"4-bit top-down", s, {0xFF0000FF, 0xFF00FF00, 0xFF090909}});
  }
  {
    BmpLayout s;  // 8 bit, OS/2 core header with three-byte entries
    s.HeaderSize = 12, s.Width = 2, s.Height = 1, s.Bits = 8, s.Palette = pal;
    s.Pixels = {3, 2, 0, 0};
    cases.push_back({"core 8-bit", s, {0xFF090909, 0xFF0000FF}});
  }
  {
    BmpLayout s;  // 8 bit, colour table shorter than 256, with a gap before the pixels
    // With a gap, the pixels are not where the colour table ends, so their place must come from
    // the offset in the file header. Index 1 is the second of the two entries given here, the grey
    // one.
    s.Width = 1, s.Height = 1, s.Bits = 8, s.ColorsUsed = 2, s.Palette = {pal[2], pal[3]}, s.Gap = 10;
    s.Pixels = {1, 0, 0, 0};
    cases.push_back({"short table and gap", s, {0xFF090909}});
  }
  {
    BmpLayout s;  // 16 bit without bit fields: 5-5-5
    // The bytes read as 0x7C00, the five red bits of 5-5-5; taken as 5-6-5 they would give some
    // green as well.
    s.Width = 1, s.Height = 1, s.Bits = 16, s.Pixels = {0x00, 0x7C, 0, 0};
    cases.push_back({"16-bit 555", s, {0xFFFF0000}});
  }
  {
    BmpLayout s;  // 16 bit 5-6-5 bit fields after a 40-byte header
    s.Width = 1, s.Height = 1, s.Bits = 16, s.Compression = 3, s.MasksAfterHeader = true;
    s.Masks[0] = 0xF800, s.Masks[1] = 0x7E0, s.Masks[2] = 0x1F;
    s.Pixels = {0xE0, 0x07, 0, 0};
    cases.push_back({"16-bit 565", s, {0xFF00FF00}});
  }
  {
    BmpLayout s;  // 16 bit 4-4-4-4 with alpha in a 56-byte header
    s.HeaderSize = 56, s.Width = 1, s.Height = 1, s.Bits = 16, s.Compression = 3;
    s.Masks[0] = 0x0F00, s.Masks[1] = 0x00F0, s.Masks[2] = 0x000F, s.Masks[3] = 0xF000;
    // The bytes read as 0x8A5F. Four bits widen by repeating themselves, so A becomes 0xAA and the
    // alpha 8 becomes 0x88.
    s.Pixels = {0x5F, 0x8A, 0, 0};  // a=8 r=A g=5 b=F
    cases.push_back({"16-bit 4444", s, {0x88AA55FF}});
  }
  {
    BmpLayout s;  // 24 bit, rows padded
    s.Width = 2, s.Height = 2, s.Bits = 24;
    // Six bytes of pixels and two of padding a row. The first row in the file is the bottom one,
    // so 7, 8, 9 comes first in the expected values.
    s.Pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    cases.push_back({"24-bit", s, {0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504}});
  }
  {
    BmpLayout s;  // 32 bit without bit fields: the fourth byte is kept
    // Here the fourth byte is 0 and comes out as 0, while the bit field case without an alpha mask
    // below gives 0xFF for the same byte.
    s.Width = 1, s.Height = 1, s.Bits = 32, s.Pixels = {1, 2, 3, 0};
    cases.push_back({"32-bit", s, {0x00030201}});
  }
  {
    BmpLayout s;  // 32 bit bit fields, red in the low byte, in a 108-byte header
    s.HeaderSize = 108, s.Width = 1, s.Height = 1, s.Bits = 32, s.Compression = 3;
    s.Masks[0] = 0xFF, s.Masks[1] = 0xFF00, s.Masks[2] = 0xFF0000;
    s.Pixels = {1, 2, 3, 0};
    cases.push_back({"32-bit xbgr", s, {0xFF010203}});
  }
  {
    BmpLayout s;  // 124-byte header, 24 bit
    s.HeaderSize = 124, s.Width = 1, s.Height = 1, s.Bits = 24, s.Pixels = {1, 2, 3, 0};
    cases.push_back({"v5 24-bit", s, {0xFF030201}});
  }
  {
    BmpLayout s;  // 52-byte header with colour masks only: the fourth byte is unused, no alpha
    s.HeaderSize = 52, s.Width = 1, s.Height = 1, s.Bits = 32, s.Compression = 3;
    s.Masks[0] = 0xFF0000, s.Masks[1] = 0xFF00, s.Masks[2] = 0xFF;
    s.Pixels = {1, 2, 3, 4};
    cases.push_back({"52-byte", s, {0xFF030201}});
  }
  {
    BmpLayout s;  // 56-byte header with an alpha mask
    s.HeaderSize = 56, s.Width = 1, s.Height = 1, s.Bits = 32, s.Compression = 3;
    s.Masks[0] = 0xFF0000, s.Masks[1] = 0xFF00, s.Masks[2] = 0xFF, s.Masks[3] = 0xFF000000;
    s.Pixels = {1, 2, 3, 4};
    cases.push_back({"56-byte", s, {0x04030201}});
  }
  for (const Case& c : cases) {
    auto b = Load(BuildBmp(c.Layout));
    EXPECT_EQ(Pixels32(*b), c.Expected) << c.Name;
  }
}

TEST(BitmapFile, RunLengthEncodedRowsWithDeltaAndEndCodes) {
  const std::vector<TPaletteEntry> pal = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
  // K is index 0. The stream never names it in the 8-bit case below, so a K there is a pixel that
  // was skipped and kept its initial value.
  const TColor32 K = 0xFF000000, R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF;
  {
    BmpLayout s;  // 8-bit, 4x3, bottom-up
    s.Width = 4, s.Height = 3, s.Bits = 8, s.Compression = 1, s.Palette = pal;
    // The stream fills the rows from the bottom up, while the expected values start at the top: K
    // G G G is the last row written, with the delta skipping one pixel and the run of 9 cut to the
    // 3 that are left.
    s.Pixels = {3, 1, 0, 0,        // bottom row: R R R, end of line
                0, 3, 2, 3, 1, 0,  // absolute run G B R (padded to a word)
                0, 0,              // end of line
                0, 2, 1, 0,        // delta: one to the right
                9, 2,              // a run longer than the row is cut
                0, 1};             // end of bitmap
    auto b = Load(BuildBmp(s));
    EXPECT_EQ(Pixels32(*b), (std::vector<TColor32>{K, G, G, G, G, B, R, K, R, R, R, K}));
  }
  {
    BmpLayout s;  // 4-bit, 6x1
    s.Width = 6, s.Height = 1, s.Bits = 4, s.Compression = 2, s.Palette = pal;
    // A 4-bit run alternates the two halves of its byte: 3 pixels of 0x12 give 1, 2, 1. The
    // absolute run takes 3 half bytes from two bytes, which already end on a word, so no padding
    // byte follows.
    s.Pixels = {3, 0x12, 0, 3, 0x30, 0x10, 0, 1};  // run R G R, then absolute B K R
    auto b = Load(BuildBmp(s));
    EXPECT_EQ(Pixels32(*b), (std::vector<TColor32>{R, G, R, B, K, R}));
  }
}

TEST(BitmapFile, DamagedFilesFailCleanly) {
  BmpLayout good;
  // Four pixels of three bytes make 12 bytes a row without padding, and four rows make 48.
  good.Width = 4, good.Height = 4, good.Bits = 24, good.Pixels.assign(48, 7);
  const std::vector<uint8_t> file = BuildBmp(good);
  // The undamaged file must load, or the failures below would prove nothing about the damage.
  EXPECT_EQ(LoadError(file), "(loaded)");
  // Takes away the last row of 12 bytes and one byte more. The next cut, at 20 bytes, ends inside
  // the info header.
  EXPECT_EQ(LoadError(std::vector<uint8_t>(file.begin(), file.end() - 13)), "Bitmap image is not valid");
  EXPECT_EQ(LoadError(std::vector<uint8_t>(file.begin(), file.begin() + 20)), "Bitmap image is not valid");
  EXPECT_EQ(LoadError({}), "Bitmap image is not valid");
  std::vector<uint8_t> notBm = file;
  notBm[0] = 'X';
  EXPECT_EQ(LoadError(notBm), "Bitmap image is not valid");
  BmpLayout bad = good;
  bad.Bits = 7;
  EXPECT_EQ(LoadError(BuildBmp(bad)), "Bitmap image is not valid");
  bad = good;
  bad.Compression = 1;  // run-length 8 with 24 bits
  EXPECT_EQ(LoadError(BuildBmp(bad)), "Bitmap image is not valid");
  bad = good;
  // Reported with its number, unlike the mismatch above, where a known compression does not go
  // with the bit count.
  bad.Compression = 4;
  EXPECT_EQ(LoadError(BuildBmp(bad)), "Bitmap compression 4 is not supported");
  bad = good;
  bad.Width = 0;
  EXPECT_EQ(LoadError(BuildBmp(bad)), "Bitmap image is not valid");
  bad = good;
  // 9 million bytes a row times 2 million rows is 18 TB, far beyond 32 bits, so the size must not
  // wrap round to something small. The refusal to allocate comes before the complaint that the
  // data is too short.
  bad.Width = 3000000, bad.Height = 2000000;  // announces terabytes
  EXPECT_EQ(LoadError(BuildBmp(bad)), "Can't allocate the DIB handle");
  BmpLayout rle;  // absolute run reaching past the data
  rle.Width = 4, rle.Height = 1, rle.Bits = 8, rle.Compression = 1, rle.Palette.resize(2);
  // Announces 40 literal indexes with two bytes left in the file.
  rle.Pixels = {0, 40, 1, 1};
  EXPECT_EQ(LoadError(BuildBmp(rle)), "Bitmap image is not valid");
}

TEST(BitmapFile, ReadsThePixelsItNeedsAndNothingAfterThem) {
  const std::vector<TPaletteEntry> pal = {{0, 0, 0, 0}, {255, 0, 0, 0}};
  BmpLayout raw;
  // 15 bytes of pixels and one of padding a row: 16 * 3 = 48.
  raw.Width = 5, raw.Height = 3, raw.Bits = 24, raw.Pixels.assign(48, 0x40);
  BmpLayout masks;
  masks.Width = 2, masks.Height = 2, masks.Bits = 16, masks.Compression = 3, masks.MasksAfterHeader = true;
  // Four bits a colour match neither 5-5-5 nor 5-6-5, so these pixels cannot be taken over as they
  // are.
  masks.Masks[0] = 0xF000, masks.Masks[1] = 0x0F00, masks.Masks[2] = 0x00F0;
  masks.Pixels.assign(8, 0xFF);
  BmpLayout rle;
  rle.Width = 4, rle.Height = 2, rle.Bits = 8, rle.Compression = 1, rle.Palette = pal;
  // Two full rows of four pixels, then the end code, after which the reader must stop.
  rle.Pixels = {4, 1, 0, 0, 4, 1, 0, 1};
  for (const BmpLayout* layout : {&raw, &masks, &rle}) {
    std::vector<uint8_t> file = BuildBmp(*layout);
    // Taken before the file is made longer, so it marks where the image really ends.
    const int64_t image = int64_t(file.size());
    file.resize(file.size() + 4096, 0x11);  // what follows the image is never read
    test::CountingStream s(file);
    TBitmap b;
    b.LoadBitmapStream(s);
    EXPECT_EQ(b.Width(), layout->Width);
    // The last row's padding need not be read.
    EXPECT_LE(s.Furthest(), image);
    // Row padding is at most 3 bytes, which is all that may be left unread; for the 24-bit image
    // it is one. The lower bound also shows that the pixels were really read from the stream.
    EXPECT_GE(s.Furthest(), image - 3);
  }
}

}  // namespace
}  // namespace vorlo
