// Icons (entry choice, masks, alpha) and JPEG files over libjpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "TestSupport.h"
#include "core/Bitmap.h"
#include "core/Canvas.h"
#include "core/CountingStream.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/Icon.h"
#include "formats/JPEGImage.h"

namespace vorlo {
namespace {

using test::Put16;
using test::Put32;

// One icon entry: a bitmap of doubled height with colour rows then mask rows.
struct IconEntry {
  // EntryBytes writes colour values for 8 and 32 bits; another depth leaves its colour rows zero.
  // W and H must fit the single bytes IconFile stores them in.
  int W, H, Bits;
  std::vector<TPaletteEntry> Palette;
  // Needs W * H values, since EntryBytes indexes it without a check.
  std::vector<uint32_t> Colors;  // palette index or 0xAARRGGBB, top row first
  // May be empty, which makes every pixel opaque; otherwise it needs W * H values too.
  std::vector<int> Mask;         // 1 = transparent, top row first
};

std::vector<uint8_t> EntryBytes(const IconEntry& e) {
  std::vector<uint8_t> d;
  Put32(d, 40);
  Put32(d, uint32_t(e.W));
  Put32(d, uint32_t(e.H * 2));
  Put16(d, 1);
  Put16(d, uint32_t(e.Bits));
  // Compression (0, plain rows), image size and the two resolutions.
  for (int i = 0; i < 4; ++i) Put32(d, 0);
  Put32(d, uint32_t(e.Palette.size()));  // colours used
  Put32(d, 0);
  for (const TPaletteEntry& p : e.Palette) d.insert(d.end(), {p.Blue, p.Green, p.Red, 0});
  // Colour rows are padded to whole 32-bit words: 3 pixels at 8 bits give (24 + 31) / 32 = 1 word,
  // 4 bytes; at 32 bits they give 12.
  const int stride = ((e.W * e.Bits + 31) / 32) * 4;
  // Rows are stored bottom first, while Colors and Mask start at the top, so y runs downwards here
  // and in the mask loop.
  for (int y = e.H - 1; y >= 0; --y) {
    std::vector<uint8_t> row(size_t(stride), 0);
    for (int x = 0; x < e.W; ++x) {
      const uint32_t c = e.Colors[size_t(y * e.W + x)];
      if (e.Bits == 8) row[size_t(x)] = uint8_t(c);
      if (e.Bits == 32) {
        // Little-endian order puts blue first and alpha last: 0xFF102030 becomes 30 20 10 FF.
        row[size_t(4 * x)] = uint8_t(c);
        row[size_t(4 * x + 1)] = uint8_t(c >> 8);
        row[size_t(4 * x + 2)] = uint8_t(c >> 16);
        row[size_t(4 * x + 3)] = uint8_t(c >> 24);
      }
    }
    d.insert(d.end(), row.begin(), row.end());
  }
  // The mask has one bit per pixel whatever Bits is, again padded to 4 bytes, and its rows are
  // written even when Mask is empty.
  const int maskStride = ((e.W + 31) / 32) * 4;
  for (int y = e.H - 1; y >= 0; --y) {
    std::vector<uint8_t> row(size_t(maskStride), 0);
    // The leftmost pixel takes the highest bit: x = 0 sets 0x80, x = 2 sets 0x20.
    for (int x = 0; x < e.W; ++x)
      if (!e.Mask.empty() && e.Mask[size_t(y * e.W + x)]) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    d.insert(d.end(), row.begin(), row.end());
  }
  return d;
}

// Builds each image before its directory record, because the record holds the image's length and
// offset; the images then follow the directory in the same order.
std::vector<uint8_t> IconFile(const std::vector<IconEntry>& entries) {
  std::vector<uint8_t> f;
  Put16(f, 0);
  Put16(f, 1);
  Put16(f, uint32_t(entries.size()));
  std::vector<std::vector<uint8_t>> blobs;
  // The images start after the 6-byte header and one 16-byte record per entry: at 54 for three
  // entries.
  uint32_t offset = 6 + 16 * uint32_t(entries.size());
  for (const IconEntry& e : entries) {
    blobs.push_back(EntryBytes(e));
    f.insert(f.end(), {uint8_t(e.W), uint8_t(e.H), 0, 0});
    Put16(f, 1);
    Put16(f, uint32_t(e.Bits));
    Put32(f, uint32_t(blobs.back().size()));
    Put32(f, offset);
    offset += uint32_t(blobs.back().size());
  }
  for (const auto& b : blobs) f.insert(f.end(), b.begin(), b.end());
  return f;
}

// The icon must be loaded first, as its chosen entry sizes the buffer. The canvas draws straight
// into px, so pixels the icon leaves alone keep the background.
std::vector<TColor32> DrawOver(TIcon& icon, TColor32 background) {
  std::vector<TColor32> px(size_t(icon.Width() * icon.Height()), background);
  TCanvas canvas(px.data(), icon.Width(), icon.Height());
  icon.Draw(canvas, TRect{0, 0, icon.Width(), icon.Height()});
  return px;
}

TEST(Icon, ChoosesTheLargestEntryThenTheMostBits) {
  // The small entry comes first and the 8-bit one precedes the 32-bit one of equal size, so taking
  // the first entry, or the first of the largest, would fail.
  IconEntry small{2, 2, 8, {{1, 2, 3, 0}}, {0, 0, 0, 0}, {}};
  IconEntry big8{3, 3, 8, {{9, 9, 9, 0}}, std::vector<uint32_t>(9, 0), {}};
  IconEntry big32{3, 3, 32, {}, std::vector<uint32_t>(9, 0xFF102030), {}};
  TIcon icon;
  const auto file = IconFile({small, big8, big32});
  TBorrowedMemoryStream s(file.data(), file.size());
  icon.LoadFromStream(s);
  EXPECT_EQ(icon.Width(), 3);
  EXPECT_EQ(icon.BitCount(), 32);
  // The 8-bit entry would have given 0xFF090909 here.
  EXPECT_EQ(DrawOver(icon, 0xFF000000)[0], 0xFF102030u);
}

TEST(Icon, MaskedPixelsShowTheBackgroundAndAlphaBlends) {
  {
    // Pixel 1 is masked but its palette colour is black, so ignoring the mask would show
    // 0xFF000000.
    IconEntry e{2, 1, 8, {{200, 0, 0, 0}, {0, 0, 0, 0}}, {0, 1}, {0, 1}};
    TIcon icon;
    const auto file = IconFile({e});
    TBorrowedMemoryStream s(file.data(), file.size());
    icon.LoadFromStream(s);
    EXPECT_EQ(DrawOver(icon, 0xFFFFFFFF), (std::vector<TColor32>{0xFFC80000, 0xFFFFFFFF}));
    // A second background shows that the masked pixel really comes from the canvas and is not a
    // fixed white.
    EXPECT_EQ(DrawOver(icon, 0xFFFF0000), (std::vector<TColor32>{0xFFC80000, 0xFFFF0000}));
  }
  {
    IconEntry e{3, 1, 32, {}, {0xFF00FF00, 0x00123456, 0x80FF0000}, {0, 1, 0}};
    TIcon icon;
    const auto file = IconFile({e});
    TBorrowedMemoryStream s(file.data(), file.size());
    icon.LoadFromStream(s);
    ASSERT_TRUE(icon.HasAlpha());
    // Half-transparent red over white: (255*128 + 255*127 + 127) / 255 = 255 red,
    // green and blue (0*128 + 255*127 + 127) / 255 = 127.
    EXPECT_EQ(DrawOver(icon, 0xFFFFFFFF), (std::vector<TColor32>{0xFF00FF00, 0xFFFFFFFF, 0xFFFF7F7F}));
  }
}

TEST(Icon, DamagedFilesFailCleanly) {
  IconEntry e{2, 2, 8, {{1, 2, 3, 0}}, {0, 0, 0, 0}, {}};
  const auto file = IconFile({e});
  // The whole file has 82 bytes. The cuts leave nothing, part of the 6-byte header, a directory
  // one byte short of its 22, and 18 or 38 bytes of the 40-byte bitmap header.
  for (size_t cut : {size_t(0), size_t(5), size_t(21), size_t(40), size_t(60)}) {
    TIcon icon;
    TBorrowedMemoryStream s(file.data(), cut);
    EXPECT_THROW(icon.LoadFromStream(s), EInvalidGraphic) << cut;
  }
}

TEST(Icon, ReadsTheDirectoryAndTheChosenEntryOnly) {
  IconEntry small{2, 2, 8, {{0, 0, 0, 0}, {1, 2, 3, 0}}, {0, 1, 1, 0}, {1, 0, 0, 1}};
  IconEntry big{3, 3, 32, {}, std::vector<uint32_t>(9, 0xFF102030), {}};
  // The big entry goes first, so its end (38 + 88 = 126) lies before the end of the file (190) and
  // the two bounds below differ.
  std::vector<uint8_t> file = IconFile({big, small});
  const int64_t image = int64_t(file.size());
  const int64_t bigEnd = 6 + 2 * 16 + int64_t(EntryBytes(big).size());
  // Filler after the last entry makes any reading past the images visible in Furthest().
  file.resize(file.size() + 100000, 0x22);
  test::CountingStream s(file);
  TIcon icon;
  icon.LoadFromStream(s);
  EXPECT_EQ(icon.Width(), 3);
  EXPECT_EQ(icon.Colors()[4], 0xFF102030u);
  EXPECT_LE(s.Furthest(), image) << "nothing after the entries";
  EXPECT_GE(s.Furthest(), bigEnd) << "the big entry's mask rows";
  // The small entry, chosen when it is the only one, keeps its mask from the file.
  const std::vector<uint8_t> one = IconFile({small});
  TBorrowedMemoryStream ss(one.data(), one.size());
  // Loading into the same object again must replace the 3x3 icon: DrawOver now yields four pixels,
  // the masked diagonal showing white.
  icon.LoadFromStream(ss);
  EXPECT_EQ(DrawOver(icon, 0xFFFFFFFF), (std::vector<TColor32>{0xFFFFFFFF, 0xFF010203, 0xFF010203, 0xFFFFFFFF}));
}

class Jpeg : public ::testing::Test {
 protected:
  // Skipping in SetUp also keeps the test body from running, so no test here meets a missing
  // convert.
  void SetUp() override {
    if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  }
  // GoogleTest builds a new fixture for each test, so every test writes into its own TempDir
  // object.
  test::TempDir FDir;

  // A JPEG made by ImageMagick from a generated picture.
  std::string Make(const std::string& name, const std::string& options) {
    // The options follow the picture's own arguments, so they act on the finished gradient.
    const std::string path = FDir.File(name);
    EXPECT_EQ(test::RunCommand("/usr/bin/convert -size 48x32 gradient:red-blue -swirl 90 " + options + " " + path), 0);
    return path;
  }
  std::unique_ptr<TJPEGImage> Load(const std::string& path) {
    auto j = std::make_unique<TJPEGImage>();
    j->LoadFromFile(path);
    return j;
  }
};

TEST_F(Jpeg, ColourDecodesToDepth24LikeAnIndependentFloatDecoder) {
  const std::string path = Make("c.jpg", "-quality 85");
  auto j = Load(path);
  EXPECT_EQ(j->Width(), 48);
  EXPECT_FALSE(j->Grayscale());
  const TBitmap& b = j->Bitmap();
  ASSERT_EQ(b.Depth(), depth24);
  // ImageMagick decodes through libjpeg too; with the float IDCT the colours agree closely.
  const std::string ppm = FDir.File("c.ppm");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -define jpeg:dct-method=float " + path + " " + ppm), 0);
  const auto ref = test::ReadFile(ppm);
  // The PPM header's length is whatever precedes the 4608 bytes of pixels, which saves parsing it.
  const size_t header = ref.size() - 48 * 32 * 3;
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x)
      for (int c = 0; c < 3; ++c) {
        // Bitmap rows hold blue first and the PPM red first, hence 2 - c: red (c = 0) is read from
        // offset 2.
        const int ours = b.Row(y)[3 * x + (2 - c)];
        const int theirs = ref[header + size_t((y * 48 + x) * 3 + c)];
        worst = std::max(worst, std::abs(ours - theirs));
      }
  EXPECT_LE(worst, 2);
}

TEST_F(Jpeg, GreyDecodesToDepth8WithAtMost236Levels) {
  auto j = Load(Make("g.jpg", "-colorspace gray -quality 90"));
  EXPECT_TRUE(j->Grayscale());
  const TBitmap& b = j->Bitmap();
  ASSERT_EQ(b.Depth(), depth8);
  EXPECT_LE(b.Palette().size(), 236u);
  // The lower bound rules out a much coarser grey palette that would still pass the limit above.
  EXPECT_GT(b.Palette().size(), 200u);
  for (const TPaletteEntry& e : b.Palette()) {
    EXPECT_EQ(e.Red, e.Green);
    EXPECT_EQ(e.Green, e.Blue);
  }
}

TEST_F(Jpeg, CmykDecodesToTheRightColours) {
  const std::string path = Make("k.jpg", "-colorspace cmyk -quality 95");
  auto j = Load(path);
  const TBitmap& b = j->Bitmap();
  ASSERT_EQ(b.Depth(), depth24);
  const std::string ppm = FDir.File("k.ppm");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert " + path + " -colorspace srgb " + ppm), 0);
  const auto ref = test::ReadFile(ppm);
  const size_t header = ref.size() - 48 * 32 * 3;
  double total = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x)
      for (int c = 0; c < 3; ++c) total += std::abs(b.Row(y)[3 * x + (2 - c)] - ref[header + size_t((y * 48 + x) * 3 + c)]);
  // The mean over 4608 samples is tested, not the worst one, so a few pixels may differ more while
  // swapped or inverted channels would still show.
  EXPECT_LT(total / (48 * 32 * 3), 3.0);
}

TEST_F(Jpeg, DamagedDataFailsWithTheLibraryCodeOrDecodesWhatItHas) {
  const std::string path = Make("t.jpg", "-quality 85");
  auto bytes = test::ReadFile(path);
  // Cut in the middle of the scan: the missing end is supplied and decoding finishes.
  size_t scan = 0;
  // FF DA is the start-of-scan marker. Inside scan data an FF byte is followed by a stuffed zero,
  // so the data cannot imitate it; the last match is kept.
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) scan = i;
  ASSERT_GT(scan, 0u);
  // Halfway from the marker to the end leaves the headers whole: a scan at 600 in a file of 2000
  // bytes is cut at 1300.
  const size_t cut = scan + (bytes.size() - scan) / 2;
  test::WriteFile(FDir.File("cut.jpg"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
  EXPECT_EQ(Load(FDir.File("cut.jpg"))->Bitmap().Width(), 48);
  // Not a JPEG at all.
  test::WriteFile(FDir.File("bad.jpg"), {0x00, 0x11, 0x22, 0x33});
  try {
    Load(FDir.File("bad.jpg"));
    FAIL();
  } catch (const EJPEG& e) {
    // rfind with position 0 tests for a prefix, so the error number itself is left open.
    EXPECT_EQ(std::string(e.what()).rfind("JPEG error #", 0), 0u) << e.what();
  }
}

TEST_F(Jpeg, LibjpegReadsTheFileInChunksUpToTheImagesEnd) {
  std::vector<uint8_t> bytes = test::ReadFile(Make("p.jpg", "-quality 85"));
  const int64_t image = int64_t(bytes.size());
  // With 4 MiB of zeros behind the image, reading the whole stream would break both bounds below.
  bytes.resize(bytes.size() + 4 * 1024 * 1024, 0);
  test::CountingStream s(bytes);
  TJPEGImage j;
  j.LoadFromStream(s);
  EXPECT_EQ(j.Width(), 48);
  EXPECT_LE(s.Furthest(), 64 * 1024) << "the header";
  // Bitmap() does the decoding, so the furthest position is checked again after it.
  EXPECT_EQ(j.Bitmap().Height(), 32);
  EXPECT_LE(s.Furthest(), image + 64 * 1024) << "one chunk past the end of the image at most";
}

TEST_F(Jpeg, DataInMemoryElsewhereIsCopiedAndTheFileIsReadWhenDecoding) {
  const std::string path = Make("m.jpg", "-quality 85");
  const std::vector<uint8_t> bytes = test::ReadFile(path);
  TJPEGImage fromMemory;
  {
    // This stream is destroyed before Bitmap() is called, so decoding must not need it; the bytes
    // themselves live on.
    TBorrowedMemoryStream s(bytes.data(), bytes.size());
    fromMemory.LoadFromStream(s);
  }
  TJPEGImage fromFile;
  fromFile.LoadFromFile(path);
  const TBitmap& a = fromMemory.Bitmap();
  const TBitmap& b = fromFile.Bitmap();
  ASSERT_EQ(a.Height(), b.Height());
  // Compares the 48 * 3 = 144 pixel bytes of each row and leaves out any padding.
  for (int32_t y = 0; y < a.Height(); ++y) EXPECT_EQ(std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * 3), 0) << y;
  // A file that lost its scan between the header read and the decode decodes
  // what is left, as a cut file does.
  size_t scan = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) scan = i;
  ASSERT_GT(scan, 0u);
  TJPEGImage shrinking;
  // The order matters: the header is read from the whole file, the file is then shortened on disk,
  // and the first Bitmap() call comes last.
  shrinking.LoadFromFile(path);
  ASSERT_EQ(::truncate(path.c_str(), off_t(scan + (bytes.size() - scan) / 2)), 0);
  EXPECT_EQ(shrinking.Bitmap().Width(), 48);
}

}  // namespace
}  // namespace vorlo
