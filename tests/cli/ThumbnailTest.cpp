// vorlo-convert --thumbnail: the input a file manager names, the preview's
// size, the Lanczos resampling over premultiplied pixels with its exact box
// pre-reduction, the PNG with or without alpha, and nothing written on failure.
// The installed thumbnailer entry and the pixels beside an independent
// resampler are checked by tests/install/check-thumbnailer.py.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "CliSupport.h"
#include "TestSupport.h"
#include "convert/Thumbnail.h"
#include "core/Bitmap.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/Registration.h"
#include "raster/Bitmap32.h"
#include "raster/KernelResampler.h"
#include "raster/Kernels.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
using test::Quote;

// The defaults stand for a failed read: no size, colour type -1 and no pixels. A test that
// compares them with what it expects then fails instead of reading stale values.
struct Png {
  uint32_t Width = 0, Height = 0;
  int ColorType = -1;
  std::vector<uint8_t> Rgba;
};

// The PNG read by libpng, as RGBA whatever it holds.
Png ReadPng(const std::string& path) {
  Png out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  // The format is set between the two libpng calls because it decides what the second one converts
  // to, and PNG_IMAGE_SIZE computes the buffer from it. A stride of 0 means tightly packed rows,
  // so pixel (x, y) starts at (y * Width + x) * 4.
  image.format = PNG_FORMAT_RGBA;
  out.Rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.Rgba.data(), 0, nullptr)) return Png{};
  out.Width = image.width;
  out.Height = image.height;
  const std::vector<uint8_t> bytes = test::ReadFile(path);
  // The colour type as stored, since the decoded pixels are RGBA in every case. It is byte 25: 8
  // of signature, 4 of chunk length, 4 of chunk name, 4 each of width and height, and 1 of bit
  // depth come before it.
  out.ColorType = bytes.size() > 25 ? bytes[25] : -1;
  return out;
}

// A 32-bit bitmap file whose fourth bytes are `alpha(x, y)`.
void MakeBmp32(const std::string& path, int w, int h, uint32_t (*pixel)(int x, int y)) {
  // The callback supplies the whole 32-bit pixel, alpha in the top byte and blue in the lowest,
  // not the fourth byte alone. It is a plain function pointer, so only lambdas without captures
  // can be passed.
  TBitmap b;
  b.SetDepth(depth32);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = pixel(x, y);
      std::memcpy(b.Row(y) + 4 * x, &c, 4);
    }
  b.SaveBitmapFile(path);
}

// Escapes are decoded once, so %25 ends as a single percent sign, and the %C3%A9 pair becomes the
// two UTF-8 bytes of one letter. A bare ? or # is refused while %3f and %23 are accepted as part
// of the name. An escaped zero byte is refused too, as it would end a C string early.
TEST(ThumbnailInput, PathsAndLocalFileUris) {
  const std::pair<const char*, const char*> good[] = {
      {"/home/u/a b.psp", "/home/u/a b.psp"},
      {"relative/x.cel", "relative/x.cel"},
      {"c:odd.png", "c:odd.png"},
      {"file:///home/u/My%20Pictures/%C3%A9t%C3%A9%25.psp", "/home/u/My Pictures/\xC3\xA9t\xC3\xA9%.psp"},
      {"file://localhost/tmp/a%23b%3f.cut", "/tmp/a#b?.cut"},
      {"FILE://LocalHost/tmp/x.rla", "/tmp/x.rla"},
      {"file:/tmp/y.rla", "/tmp/y.rla"},
  };
  for (const auto& [input, path] : good) EXPECT_EQ(LocalPathOfInput(input), path) << input;
  for (const char* bad :
       {"file://server/share/a.psp", "sftp://host/a.psp", "http://localhost/a.png", "file:///a%2", "file:///a%zz.png",
        "file:///a%00b", "file://localhost", "file:relative", "file:///a.png?x=1", "file:///a.png#top"})
    EXPECT_THROW(LocalPathOfInput(bad), std::invalid_argument) << bad;
}

// The shorter side is rounded to nearest and never drops below 1. For 1001x1000 in 128 it is 1000
// * 128 / 1001 = 127.9, giving 128; for 333x100 in 100 it is 30.03, giving 30; for 10000x10 in 256
// it is 0.256, raised to 1.
TEST(ThumbnailFit, LongerSideTakesTheSizeNeverEnlarged) {
  struct Case {
    TPoint Image;
    int32_t Size;
    TPoint Fit;
  };
  const Case cases[] = {{{4000, 3000}, 256, {256, 192}}, {{3000, 4000}, 256, {192, 256}},
                        {{100, 50}, 256, {100, 50}},     {{256, 10}, 256, {256, 10}},
                        {{10000, 10}, 256, {256, 1}},    {{333, 100}, 100, {100, 30}},
                        {{1001, 1000}, 128, {128, 128}}, {{3, 2}, 1, {1, 1}}};
  for (const Case& c : cases) {
    const TPoint fit = ThumbnailFitSize(c.Image, c.Size);
    EXPECT_EQ(fit, c.Fit) << c.Image.X << "x" << c.Image.Y << " in " << c.Size;
  }
}

// Each fixture's first bytes name a reader of its own format (Targa has no
// signature and is known by its extension only).
TEST(ThumbnailInput, FirstBytesNameTheFormatsReader) {
  TFormatsScope formats;
  int sniffed = 0;
  for (const auto& entry : fs::directory_iterator(std::string(VORLO_TEST_DATA) + "/conformance")) {
    const std::string path = entry.path().string();
    const std::string own = LowerCase(PictureExtension(path));
    const std::vector<uint8_t> bytes = test::ReadFile(path);
    const std::string guess = SniffedExtension(bytes);
    if (own == "tga") {
      EXPECT_EQ(guess, "") << path;
      continue;
    }
    ASSERT_NE(guess, "") << path;
    // The reader classes are compared rather than the extensions, because several extensions may
    // lead to one reader and the guess need not be the one the fixture carries.
    EXPECT_EQ(PictureFormats().Find(guess)->GraphicClass, PictureFormats().Find(own)->GraphicClass) << path;
    ++sniffed;
  }
  // Without a lower bound the loop would also pass on a directory that holds few fixtures or none.
  EXPECT_GE(sniffed, 40);
  EXPECT_EQ(SniffedExtension(std::vector<uint8_t>{}), "");
  EXPECT_EQ(SniffedExtension(std::vector<uint8_t>{'P', '7'}), "");
}

TEST(ThumbnailAlpha, OnlyPartlyTransparentPicturesKeepIt) {
  // Builds a surface one row high. The unique_ptr is a temporary in the calls below, but it lives
  // until the end of the full expression, so the reference passed to HasUsefulAlpha stays valid
  // during the call.
  const auto surface = [](std::initializer_list<TColor32> pixels) {
    auto s = std::make_unique<TBitmap32>();
    s->SetDimensions(int32_t(pixels.size()), 1);
    std::copy(pixels.begin(), pixels.end(), s->Bits());
    return s;
  };
  // Alpha that is 255 throughout or 0 throughout carries no information and is dropped. A mix of
  // the two counts as useful, and so does a single value in between, such as 0x80.
  EXPECT_FALSE(HasUsefulAlpha(*surface({0xFF102030u, 0xFFFFFFFFu})));
  EXPECT_FALSE(HasUsefulAlpha(*surface({0x00102030u, 0x00FFFFFFu})));  // a fourth byte left 0
  EXPECT_TRUE(HasUsefulAlpha(*surface({0x00102030u, 0xFFFFFFFFu})));
  EXPECT_TRUE(HasUsefulAlpha(*surface({0x80102030u})));
}

// White opaque pixels beside transparent black ones: premultiplied resampling
// keeps every visible pixel white (no dark fringe), and the alpha falls off
// across the edge.
TEST(ThumbnailResample, TransparentPixelsLendNoColour) {
  TBitmap32 source;
  source.SetDimensions(90, 60);
  // The edge at column 45 falls exactly between target columns 14 and 15, as the reduction is 3 to
  // 1. Averaging 3x3 blocks would therefore give only alpha 0 or 255; the partial values expected
  // below come from a kernel that reaches past its own block.
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 90; ++x) source.ScanLine(y)[x] = x < 45 ? 0xFFFFFFFFu : 0x00000000u;
  TBitmap32 target;
  ResampleForThumbnail(source, TPoint{30, 20}, true, target);
  ASSERT_EQ(target.Width(), 30);
  ASSERT_EQ(target.Height(), 20);
  bool partial = false;
  for (int32_t x = 0; x < 30; ++x) {
    const TColor32 c = target.ScanLine(10)[x];
    // The colour of a fully transparent pixel is not visible, so it is not checked. For the
    // others, mixing without premultiplying would pull white towards black, to about 128 where
    // both sides weigh the same; the 5 levels allowed leave room only for rounding.
    if (AlphaOf(c) == 0) continue;
    partial = partial || AlphaOf(c) < 255;
    EXPECT_GE(RedOf(c), 250) << x;
    EXPECT_GE(GreenOf(c), 250) << x;
    EXPECT_GE(BlueOf(c), 250) << x;
  }
  EXPECT_TRUE(partial);
  EXPECT_EQ(AlphaOf(target.ScanLine(10)[0]), 255);
  EXPECT_EQ(AlphaOf(target.ScanLine(10)[29]), 0);
}

// A picture many times the preview's size is averaged down by whole blocks
// first: the result stays within a few levels of the Lanczos kernel over the
// whole picture, also when the blocks do not divide the sides.
TEST(ThumbnailResample, BoxPreReductionStaysCloseToLanczosAlone) {
  // The first size shrinks to 64x48, 18.75 source pixels to one on both axes. The second gives
  // 64x46, and as 1213 and 877 are primes, no block of several pixels divides either side, so
  // partial blocks at the borders are exercised.
  for (const TPoint size : {TPoint{1200, 900}, TPoint{1213, 877}}) {
    TBitmap32 source;
    source.SetDimensions(size.X, size.Y);
    for (int32_t y = 0; y < size.Y; ++y)
      for (int32_t x = 0; x < size.X; ++x) {
        const double fx = double(x) / size.X, fy = double(y) / size.Y;
        const auto level = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        // Red rises across, blue rises down and green waves along both axes. An error in x, in y
        // or in the channel order thus shows up, while the slow changes keep the loss from
        // averaging small.
        source.ScanLine(y)[x] =
            0xFF000000u | level(fx) << 16 | level(0.5 + 0.5 * std::sin(9 * fx + 5 * fy)) << 8 | level(fy * fy);
      }
    const TPoint fit = ThumbnailFitSize(size, 64);
    TBitmap32 direct;
    direct.SetDimensions(fit.X, fit.Y);
    const TLanczosKernel lanczos;
    // The reference: one pass of the kernel from the full source to the target size, with no block
    // averaging before it.
    ResampleRect(direct, direct.BoundsRect(), direct.BoundsRect(), source, source.BoundsRect(), lanczos, dmOpaque,
                 nullptr);
    TBitmap32 target;
    ResampleForThumbnail(source, fit, false, target);
    ASSERT_EQ(target.Width(), fit.X);
    ASSERT_EQ(target.Height(), fit.Y);
    int worst = 0;
    for (int32_t y = 0; y < fit.Y; ++y)
      for (int32_t x = 0; x < fit.X; ++x)
        for (int shift = 0; shift < 24; shift += 8)
          worst = std::max(worst, std::abs(int((target.ScanLine(y)[x] >> shift) & 0xFF) -
                                           int((direct.ScanLine(y)[x] >> shift) & 0xFF)));
    EXPECT_LE(worst, 4) << size.X << "x" << size.Y;
  }
}

// GoogleTest builds a new fixture for each test, so tests do not share a directory. The size is
// pasted into the command line unquoted, unlike the paths, so an empty size adds no text there.
class ThumbnailCommand : public ::testing::Test {
 protected:
  test::RunResult Thumbnail(const std::string& size, const std::string& input, const std::string& output) {
    return test::RunConvert(FDir, "--thumbnail " + size + " " + Quote(input) + " " + Quote(output));
  }
  test::TempDir FDir;
};

TEST_F(ThumbnailCommand, WritesAnRgbPngOfTheFittedSize) {
  const std::string bmp = FDir.File("wide.bmp");
  test::MakeBmp(bmp, 80, 30, 3);
  const std::string png = FDir.File("wide.png");
  const test::RunResult r = Thumbnail("32", bmp, png);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const Png p = ReadPng(png);
  EXPECT_EQ(p.Width, 32u);
  // 30 * 32 / 80 = 12.
  EXPECT_EQ(p.Height, 12u);
  EXPECT_EQ(p.ColorType, PNG_COLOR_TYPE_RGB);
  // A picture smaller than the size keeps its own, pixel for pixel.
  ASSERT_EQ(Thumbnail("256", "file://" + bmp, png).Status, 0);
  const Png same = ReadPng(png);
  ASSERT_EQ(same.Width, 80u);
  ASSERT_EQ(same.Height, 30u);
  TBitmap original;
  original.LoadFromFile(bmp);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) {
      const uint8_t* o = original.Row(y) + 3 * x;
      const uint8_t* t = same.Rgba.data() + (size_t(y) * 80 + size_t(x)) * 4;
      // Bitmap rows hold three bytes per pixel in the order blue, green, red, and the PNG was read
      // as red, green, blue, alpha, hence the reversed indices.
      ASSERT_EQ((std::array<int, 3>{t[0], t[1], t[2]}), (std::array<int, 3>{o[2], o[1], o[0]})) << x << "," << y;
    }
}

TEST_F(ThumbnailCommand, AlphaMakesAnRgbaPngAndAnUnusedFourthByteDoesNot) {
  const std::string translucent = FDir.File("translucent.bmp"), unused = FDir.File("unused.bmp");
  MakeBmp32(translucent, 40, 40, [](int x, int) { return x < 20 ? 0xFF3060C0u : 0x00000000u; });
  // The largest component is 39 * 6 = 234, which fits in a byte, so red never carries into the
  // fourth byte and that byte is 0 in every pixel.
  MakeBmp32(unused, 40, 40, [](int x, int y) { return uint32_t(x * 6 << 16 | y * 6); });
  const std::string png = FDir.File("out.png");
  ASSERT_EQ(Thumbnail("20", translucent, png).Status, 0);
  const Png a = ReadPng(png);
  EXPECT_EQ(a.ColorType, PNG_COLOR_TYPE_RGB_ALPHA);
  ASSERT_EQ(a.Width, 20u);
  EXPECT_EQ(a.Rgba[3], 255);
  // The last pixel of the first row. The edge lies at preview column 10, so columns 0 and 19 are
  // far enough away to be purely opaque and purely transparent.
  EXPECT_EQ(a.Rgba[19 * 4 + 3], 0);
  ASSERT_EQ(Thumbnail("20", unused, png).Status, 0);
  const Png b = ReadPng(png);
  EXPECT_EQ(b.ColorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(b.Rgba[3], 255);
}

// A GIF's transparent pixels stay transparent in the preview.
TEST_F(ThumbnailCommand, AGifsTransparentPixelsAreTransparent) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  const std::string gif = FDir.File("half.gif"), png = FDir.File("half.png");
  ASSERT_EQ(
      test::RunCommand("/usr/bin/convert -size 40x20 xc:none -fill red -draw 'rectangle 0,0 19,19' " + Quote(gif)), 0);
  ASSERT_EQ(Thumbnail("20", gif, png).Status, 0);
  const Png p = ReadPng(png);
  ASSERT_EQ(p.ColorType, PNG_COLOR_TYPE_RGB_ALPHA);
  ASSERT_EQ(p.Width, 20u);
  // Row 5 of a preview 10 rows high. The red square covers source columns 0 to 19, which become
  // preview columns 0 to 9, so the first pixel is solid red and the last is clear.
  const uint8_t* left = p.Rgba.data() + 5 * 20 * 4;
  EXPECT_EQ((std::array<int, 4>{left[0], left[1], left[2], left[3]}), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(left[19 * 4 + 3], 0);
}

// A GIF whose frame is far smaller than its logical screen (one frame, and
// the first of an animation): the preview is that of the whole screen drawn,
// transparent outside the frame, pixel for pixel the preview of the same
// picture as a PNG, while only the frame is drawn.
TEST_F(ThumbnailCommand, AGifFrameFarSmallerThanItsScreenIsDrawnAlone) {
  if (test::RunCommand("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no Pillow";
  // Pillow writes 100x80 GIFs, which are then patched: bytes 6 to 9 become a 5000x4000 screen, and
  // the four bytes after the first comma, which opens the image descriptor, move the frame to
  // (300, 200). The search starts at 13, past the header and screen descriptor. No palette
  // component is 44, the comma's code, so it cannot stop in the colour table; keep that true when
  // changing the palette. The PNG gets the same frame pasted on a clear canvas, with index 3
  // transparent in both.
  ASSERT_EQ(
      test::RunCommand("/usr/bin/python3 -c \"import struct, sys; from PIL import Image\n"
                       "pal = [i for c in range(16) for i in (c * 16, 255 - c * 16, c * 77 % 256)]\n"
                       "a, b = Image.new('P', (100, 80)), Image.new('P', (100, 80))\n"
                       "for im in (a, b): im.putpalette(pal)\n"
                       "for y in range(80):\n"
                       "  for x in range(100): a.putpixel((x, y), (x // 7 + y // 5) % 16); "
                       "b.putpixel((x, y), x % 16)\n"
                       "for name, more in (('one', []), ('two', [b])):\n"
                       "  a.save(sys.argv[1] + name + '.gif', save_all=True, append_images=more, transparency=3)\n"
                       "  d = bytearray(open(sys.argv[1] + name + '.gif', 'rb').read())\n"
                       "  d[6:10] = struct.pack('<HH', 5000, 4000)\n"
                       "  i = d.index(b',', 13)\n"
                       "  d[i + 1:i + 5] = struct.pack('<HH', 300, 200)\n"
                       "  open(sys.argv[1] + name + '.gif', 'wb').write(bytes(d))\n"
                       "a.info['transparency'] = 3\n"
                       "screen = Image.new('RGBA', (5000, 4000), (0, 0, 0, 0))\n"
                       "screen.paste(a.convert('RGBA'), (300, 200))\n"
                       "screen.save(sys.argv[1] + 'screen.png')\" " +
                       FDir.File("")),
      0);
  // The expected preview comes from the same command, so an exact comparison is possible and any
  // difference lies in how the GIF was read. At 256 pixels for 5000, the frame covers only about
  // 5x4 pixels, starting near (15, 10).
  ASSERT_EQ(Thumbnail("256", FDir.File("screen.png"), FDir.File("expected.png")).Status, 0);
  const Png expected = ReadPng(FDir.File("expected.png"));
  ASSERT_EQ(expected.ColorType, PNG_COLOR_TYPE_RGB_ALPHA);
  for (const char* name : {"one.gif", "two.gif"}) {
    const test::RunResult r = Thumbnail("256", FDir.File(name), FDir.File("out.png"));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const Png p = ReadPng(FDir.File("out.png"));
    EXPECT_EQ(p.ColorType, PNG_COLOR_TYPE_RGB_ALPHA) << name;
    EXPECT_EQ(p.Width, expected.Width) << name;
    EXPECT_TRUE(p.Rgba == expected.Rgba) << name;
  }
}

// A file whose extension no reader takes, or names another format, is read by
// its first bytes.
TEST_F(ThumbnailCommand, AFileIsReadByItsSignatureWhenItsExtensionMisleads) {
  const std::string bmp = FDir.File("picture.bmp");
  test::MakeBmp(bmp, 20, 10, 1);
  // In turn: no extension at all, one that no reader takes, and one that belongs to a different
  // format than the content.
  for (const char* name : {"no-extension", "picture.dat", "picture.png"}) {
    fs::copy_file(bmp, FDir.File(name));
    const test::RunResult r = Thumbnail("10", FDir.File(name), FDir.File("out.png"));
    EXPECT_EQ(r.Status, 0) << name << ": " << r.Err;
    EXPECT_EQ(ReadPng(FDir.File("out.png")).Width, 10u) << name;
  }
}

TEST_F(ThumbnailCommand, AFailureWritesNothingAndKeepsAnOldOutput) {
  const std::string damaged = FDir.File("damaged.png");
  // A valid signature and the start of a header chunk that announces 13 bytes but has only 2. The
  // file is thus recognised as a PNG and fails while being read.
  test::WriteFile(damaged, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1, 2});
  const std::string unknown = FDir.File("unknown.xyz");
  test::WriteFile(unknown, {1, 2, 3});
  // The output has a directory to itself, so listing it shows everything the command left there,
  // including a temporary file under another name, without the inputs getting in the way.
  const std::string output = FDir.Path() / "out" / "thumb.png";
  fs::create_directory(FDir.Path() / "out");
  struct Case {
    std::string Input, Message;
  };
  const Case cases[] = {{damaged, "Error Loading Image: " + damaged + ": "},
                        {unknown, "Error Loading Image: " + unknown + ": Unknown picture file extension (.xyz)"},
                        {FDir.File("missing.bmp"), "Error Loading Image: " + FDir.File("missing.bmp") + ": "},
                        {"file://elsewhere/x.bmp", "vorlo-convert: file://elsewhere/x.bmp: the URI names another host"},
                        {"file:///x%4.bmp", "vorlo-convert: file:///x%4.bmp: the URI has a malformed escape"}};
  for (const Case& c : cases) {
    const test::RunResult r = Thumbnail("64", c.Input, output);
    EXPECT_EQ(r.Status, 1) << c.Input;
    // Only the start of the message is compared. Where the expected text ends in a colon and a
    // space, the reason that follows is left open.
    EXPECT_EQ(r.Err.rfind(c.Message, 0), 0u) << r.Err;
    EXPECT_TRUE(test::Contents(FDir.Path() / "out").empty()) << c.Input;
  }
  // The earlier cases ran with no output present; this one has an old file in place. Comparing the
  // whole directory checks both that its bytes are unchanged and that nothing was added beside it.
  test::WriteFile(output, {'o', 'l', 'd'});
  EXPECT_EQ(Thumbnail("64", damaged, output).Status, 1);
  EXPECT_EQ(test::Contents(FDir.Path() / "out"),
            (std::map<std::string, std::vector<uint8_t>>{{"thumb.png", {'o', 'l', 'd'}}}));
  // Usage errors: a size out of range, arguments missing.
  const std::string bmp = FDir.File("a.bmp");
  test::MakeBmp(bmp, 4, 4, 0);
  // Status 2 marks a wrong command line, apart from the 1 for an input that could not be
  // converted. The bitmap is a valid one, so the size alone is at fault.
  for (const char* size : {"0", "-5", "12x", "16385", ""}) EXPECT_EQ(Thumbnail(size, bmp, output).Status, 2) << size;
  EXPECT_EQ(test::RunConvert(FDir, "--thumbnail 64 " + Quote(bmp)).Status, 2);
}

// The preview is upright as the JPEG's EXIF orientation says (unless
// --no-auto-orient), and a large JPEG decoded at a fraction of its size gives
// nearly the preview of its exact decode.
TEST_F(ThumbnailCommand, JpegsAreUprightAndLargeOnesDecodedReduced) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  if (test::RunCommand("/usr/bin/exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
  const std::string jpeg = FDir.File("photo.jpg");
  ASSERT_EQ(
      test::RunCommand("/usr/bin/convert -size 1600x1000 plasma:fractal -seed 4 -blur 0x3 -quality 95 " + Quote(jpeg)),
      0);
  const std::string png = FDir.File("photo.png"), exact = FDir.File("exact.bmp");
  ASSERT_EQ(Thumbnail("100", jpeg, png).Status, 0);
  const Png fast = ReadPng(png);
  ASSERT_EQ(fast.Width, 100u);
  // 1000 * 100 / 1600 = 62.5, rounded up.
  ASSERT_EQ(fast.Height, 63u);
  // The exact decode, as a bitmap file, through the same resampling.
  ASSERT_EQ(test::RunCommand("/usr/bin/convert " + Quote(jpeg) + " -type TrueColor BMP3:" + Quote(exact)), 0);
  ASSERT_EQ(Thumbnail("100", exact, FDir.File("exact.png")).Status, 0);
  const Png reference = ReadPng(FDir.File("exact.png"));
  // The loop below indexes both buffers by one counter, so unequal sizes must stop the test here.
  ASSERT_EQ(reference.Rgba.size(), fast.Rgba.size());
  double total = 0;
  for (size_t i = 0; i < fast.Rgba.size(); ++i) total += std::abs(int(fast.Rgba[i]) - int(reference.Rgba[i]));
  // The mean runs over alpha too. With alpha equal in both pictures, 1.5 over four channels allows
  // the three colour channels to differ by 2 levels on average.
  EXPECT_LT(total / double(fast.Rgba.size()), 1.5);

  // Orientation 6 asks for a quarter turn when shown. Only the tag changes and the stored pixels
  // stay 1600x1000, so the upright preview swaps its sides to 63x100, and with --no-auto-orient
  // the width is 100 again.
  ASSERT_EQ(test::RunCommand("/usr/bin/exiftool -q -n -Orientation=6 -overwrite_original " + Quote(jpeg)), 0);
  ASSERT_EQ(Thumbnail("100", jpeg, png).Status, 0);
  EXPECT_EQ(ReadPng(png).Width, 63u);
  EXPECT_EQ(ReadPng(png).Height, 100u);
  ASSERT_EQ(test::RunConvert(FDir, "--no-auto-orient --thumbnail 100 " + Quote(jpeg) + " " + Quote(png)).Status, 0);
  EXPECT_EQ(ReadPng(png).Width, 100u);
}

}  // namespace
}  // namespace vorlo
