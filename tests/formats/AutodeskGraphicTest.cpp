// The Autodesk cel and picture reader: files built in code (no tool at hand
// writes the format).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/AutodeskGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Put16;
using test::Put32;
using test::Put8;

// Cel files are built in memory and run through the Autodesk reader, checking decoded pixels,
// palette, progress, errors, the format probe and the header-only read. A TCel holds the fields a
// test cares about, and Build turns it into file bytes, so each test names only what differs from
// a plain 8-bit uncompressed cel. Load decodes those bytes into a TLoaded, and RowsOf flattens the
// resulting bitmap for comparison with the pixels put in.
struct TCel {
  uint16_t Magic = 0x9119;
  uint16_t Width = 0, Height = 0;
  uint8_t Bits = 8, Compression = 0;
  // 256 entries of three bytes, red first; entry n starts at byte 3 * n. The tests store values
  // from 0 to 63.
  Bytes Palette = Bytes(768, 0);
  Bytes Pixels = {};
};

Bytes Build(const TCel& c) {
  Bytes b;
  Put16(b, c.Magic);
  Put16(b, c.Width);
  Put16(b, c.Height);
  Put16(b, 3);  // origin
  Put16(b, 4);
  Put8(b, c.Bits);
  Put8(b, c.Compression);
  Put32(b, uint32_t(c.Pixels.size()));
  // The fields above take 16 bytes; zeros fill the header up to 32. The palette then covers bytes
  // 32 to 799 and the pixels start at 800.
  b.resize(32, 0);
  b.insert(b.end(), c.Palette.begin(), c.Palette.end());
  b.insert(b.end(), c.Pixels.begin(), c.Pixels.end());
  return b;
}

using TLoaded = test::TLoaded<TAutodeskGraphic>;
using test::Load;

// Copies Width bytes from each row, which fits only 8-bit bitmaps, and goes through Row so that
// the result doesn't depend on how rows lie in memory.
Bytes RowsOf(const TBitmap& b) {
  Bytes out;
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Row(y), b.Row(y) + b.Width());
  return out;
}

TEST(AutodeskGraphic, PaletteTimesFourAndRowsTopFirst) {
  TCel c{.Width = 3, .Height = 3, .Pixels = {0, 1, 2, 3, 4, 5, 255, 254, 253}};
  // Entry 0 stays black, entry 1 is (63, 63, 63), entry 2 (1, 32, 63), entry 255 (10, 20, 30).
  for (int i = 3; i < 6; ++i) c.Palette[size_t(i)] = 63;
  c.Palette[6] = 1, c.Palette[7] = 32, c.Palette[8] = 63;
  // Byte 765 is 3 * 255, the last entry. Its red of 10 must come out as 10 * 4 = 40.
  c.Palette[765] = 10, c.Palette[766] = 20, c.Palette[767] = 30;
  TLoaded l;
  Load(l, Build(c));
  EXPECT_EQ(l.Image.Depth(), depth8);
  EXPECT_EQ(l.Image.Width(), 3);
  EXPECT_EQ(l.Image.Height(), 3);
  EXPECT_EQ(RowsOf(l.Image), c.Pixels);
  ASSERT_EQ(l.Image.Palette().size(), 256u);
  EXPECT_EQ(l.Image.Palette()[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(l.Image.Palette()[1], (TPaletteEntry{252, 252, 252, 0}));
  EXPECT_EQ(l.Image.Palette()[2], (TPaletteEntry{4, 128, 252, 0}));
  EXPECT_EQ(l.Image.Palette()[255], (TPaletteEntry{40, 80, 120, 0}));
  // Progress rounded to the nearest percent: rows 0, 1, 2 of 3.
  EXPECT_EQ(l.Progress, (std::vector<int>{0, 33, 67}));
  const TImageProperties& p = l.Image.ImageProperties;
  EXPECT_EQ(p.Scheme, schemeIndexed);
  EXPECT_EQ(p.SampleBits, 8);
  EXPECT_EQ(p.SampleCount, 1);
  EXPECT_EQ(p.PixelBits, 8);
  EXPECT_EQ(p.Codec, codecNone);
}

TEST(AutodeskGraphic, WrongMagicIsRefusedAndShortFilesLoadWhatTheyHold) {
  // Caught by hand because the message text is checked too, not just the exception type.
  try {
    TLoaded l;
    Load(l, Build({.Magic = 0x9120, .Width = 2, .Height = 2, .Pixels = {1, 2, 3, 4}}));
    ADD_FAILURE() << "a wrong magic loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected Autodesk image format.");
  }
  // The pixels end inside the second row: the rest stays 0.
  Bytes file = Build({.Width = 4, .Height = 3, .Pixels = {1, 2, 3, 4, 5, 6}});
  TLoaded l;
  Load(l, file);
  EXPECT_EQ(RowsOf(l.Image), (Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));
  // A file that ends in the palette, or right after it, or in its header, or
  // after the magic: no picture.
  for (size_t size : {size_t(32 + 768), size_t(32 + 6), size_t(20), size_t(2)}) {
    // The sizes must go downwards: each resize cuts the same buffer further, whereas growing it
    // would append zeros. At 800 bytes the palette is complete but no pixel follows, and that is
    // still refused.
    file.resize(size);
    TLoaded p;
    EXPECT_THROW(Load(p, file), EInvalidGraphic) << size;
  }
}

TEST(AutodeskGraphic, ProbeAndImageInfo) {
  const Bytes good = Build({.Width = 2, .Height = 1, .Pixels = {1, 2}});
  struct TCase {
    const char* Name;
    Bytes File;
    bool Expected;
  };
  // Each refused case changes one thing in the good file. The last two set the limit: one byte
  // beyond the header is enough for the probe, though a file ending inside its palette doesn't
  // load.
  const TCase cases[] = {
      {"cel", good, true},
      {"16 bits per pixel", Build({.Width = 2, .Height = 1, .Bits = 16, .Pixels = {1, 2}}), false},
      {"compressed", Build({.Width = 2, .Height = 1, .Compression = 1, .Pixels = {1, 2}}), false},
      {"other magic", Build({.Magic = 0x9118, .Width = 2, .Height = 1, .Pixels = {1, 2}}), false},
      {"only 32 bytes", Bytes(good.begin(), good.begin() + 32), false},
      {"33 bytes", Bytes(good.begin(), good.begin() + 33), true},
  };
  for (const TCase& c : cases) {
    TBorrowedMemoryStream s(c.File.data(), c.File.size());
    s.SetPosition(0);
    EXPECT_EQ(TAutodeskGraphic::ProbeStream(s), c.Expected) << c.Name;
    EXPECT_EQ(s.Position(), 0) << c.Name;
  }
  TAutodeskGraphic a;
  const Bytes wide = Build({.Width = 300, .Height = 200});
  TBorrowedMemoryStream s(wide.data(), wide.size());
  EXPECT_TRUE(a.ReadImageInfo(s, 0));
  // Only the header is consumed; this file has no pixels at all and still gives its size.
  EXPECT_EQ(s.Position(), 32);
  EXPECT_EQ(a.ImageProperties.Width, 300u);
  EXPECT_EQ(a.ImageProperties.Height, 200u);
  EXPECT_EQ(a.ImageProperties.Gamma, 1.0f);
  const Bytes other = Build({.Magic = 0x1991, .Width = 300, .Height = 200});
  TBorrowedMemoryStream o(other.data(), other.size());
  EXPECT_FALSE(a.ReadImageInfo(o, 0));
  // The same object held a width of 300 from the successful read, so this shows that a refused
  // header clears the old properties.
  EXPECT_EQ(a.ImageProperties.Width, 0u);
}

}  // namespace
}  // namespace vorlo
