// The PNG reader on files built in code: header and probing, every colour
// setup, filters and interlacing, the ancillary chunks, damaged files, and the
// hooks into the picture loader and the icon reader.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "PngBuilder.h"
#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/Icon.h"
#include "formats/PNGGraphic.h"
#include "formats/Registration.h"
#include "raster/Bitmap32.h"

namespace vorlo {
namespace {

using test::Be16Data;
using test::Be32Data;
using test::Bytes;
using test::Chunk;
using test::Deflate;
using test::IhdrData;
using test::MakeImage;
using test::PngFile;
using test::Scanlines;
using test::SimplePng;
using test::TRawImage;

// Loads the file through a stream that borrows the caller's bytes, so the stream and its position
// end with this call and the returned graphic must already hold its pixels. Exceptions from the
// reader pass through; LoadError depends on that.
std::unique_ptr<TPNGGraphic> Decode(const Bytes& file) {
  auto png = std::make_unique<TPNGGraphic>();
  TBorrowedMemoryStream stream(file.data(), file.size());
  png->LoadFromStream(stream);
  return png;
}

// Converts a bitmap of whatever depth to 32-bit colours, row by row without padding, so that pixel
// (x, y) lies at y * width + x. The tests can then compare images of different depths, with alpha
// included in the comparison.
std::vector<TColor32> Pixels(const TBitmap& bitmap) {
  std::vector<TColor32> out(size_t(bitmap.Width()) * size_t(bitmap.Height()));
  bitmap.CopyTo32(out.data(), bitmap.Width());
  return out;
}

// The message of the exception that loading `file` raises ("" if none).
std::string LoadError(const Bytes& file) {
  // The decoded image is dropped; just the outcome counts. Because "" stands for success, a test
  // that expects a file to load compares with "", and an exception not derived from std::exception
  // would escape to the test framework.
  try {
    Decode(file);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The casts keep the low eight bits, so callers must scale their samples to 0..255 first.
constexpr TColor32 Grey(unsigned v) { return Color32(uint8_t(v), uint8_t(v), uint8_t(v)); }

// A small 8-bit RGB image with distinct values everywhere.
TRawImage Rgb8(uint32_t w, uint32_t h) {
  // Red goes into bits 16 to 23, green into 8 to 15 and blue into 0 to 7. Pixel (1, 0) gives 37, 5
  // and 29, or 0x25051D. Pixel (0, 0) is black, which the icon test with an RGB key relies on.
  return MakeImage(w, h, 8, 2, [](uint32_t x, uint32_t y) {
    return (uint64_t((x * 37 + y * 11) & 255) << 16) | (uint64_t((x * 5 + y * 71) & 255) << 8) | ((x ^ y) * 29 & 255);
  });
}

// The colour of RGB pixel (x, y) of Rgb8 as 32-bit.
TColor32 Rgb8Color(uint32_t x, uint32_t y) {
  // Narrowing to uint8_t does what the "& 255" in Rgb8 does, so both give the same channels. The
  // two formulas must be changed together, or the tests that compare with Rgb8Colors fail.
  return Color32(uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 71), uint8_t((x ^ y) * 29));
}

// Rows come first, in the order Pixels returns them. A pixel's colour doesn't depend on the
// image's height, so a smaller h gives the leading rows of a taller image; the tests of truncated
// data use this to build their expected pixels.
std::vector<TColor32> Rgb8Colors(uint32_t w, uint32_t h) {
  std::vector<TColor32> v;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) v.push_back(Rgb8Color(x, y));
  return v;
}

// ---- Probing and header --------------------------------------------------------------------

TEST(PNGGraphic, ProbeNeedsTheSignatureAndMoreThanEightBytes) {
  // The whole file serves as the positive case; the two negative ones below are derived from its
  // bytes.
  const Bytes file = SimplePng(Rgb8(2, 2));
  TBorrowedMemoryStream stream(file.data(), file.size());
  stream.SetPosition(0);
  EXPECT_TRUE(TPNGGraphic::ProbeStream(stream));
  // Probing must put the stream back where it was, so that another reader, or the load itself, can
  // start from the same place.
  EXPECT_EQ(stream.Position(), 0);

  // A bare signature matches in its eight bytes but leaves nothing to read after them, and is
  // refused.
  const Bytes signatureOnly(file.begin(), file.begin() + 8);
  TBorrowedMemoryStream shortStream(signatureOnly.data(), signatureOnly.size());
  EXPECT_FALSE(TPNGGraphic::ProbeStream(shortStream));

  // Byte 1 is the 'P' of the signature. Changing its case alone must be enough to refuse the file,
  // and the position must be restored after a refusal as well.
  Bytes other = file;
  other[1] = 'p';
  TBorrowedMemoryStream otherStream(other.data(), other.size());
  EXPECT_FALSE(TPNGGraphic::ProbeStream(otherStream));
  EXPECT_EQ(otherStream.Position(), 0);
}

TEST(PNGGraphic, ReadImageInfoFillsThePropertiesAndLooksAheadForGamma) {
  // 16-bit RGB, interlaced; gAMA after an unrelated ancillary chunk.
  const TRawImage image = MakeImage(3, 5, 16, 2, [](uint32_t x, uint32_t y) { return uint64_t(x * 1000 + y); });
  // The tEXt chunk stands before gAMA, so the search for the gamma has to step over a chunk it has
  // no use for.
  const Bytes file = SimplePng(image, {Chunk("tEXt", {'a', 0, 'b'}), Chunk("gAMA", Be32Data(45455))}, true);
  TPNGGraphic png;
  TBorrowedMemoryStream stream(file.data(), file.size());
  ASSERT_TRUE(png.ReadImageInfo(stream, 0));
  const TImageProperties& p = png.ImageProperties;
  EXPECT_EQ(p.Width, 3u);
  EXPECT_EQ(p.Height, 5u);
  EXPECT_EQ(p.Codec, codecLZ77);
  EXPECT_EQ(p.SampleBits, 16);
  EXPECT_EQ(p.Scheme, schemeRGB);
  EXPECT_EQ(p.SampleCount, 3);
  // Three samples of 16 bits each.
  EXPECT_EQ(p.PixelBits, 48);
  EXPECT_TRUE(p.IsInterlaced);
  EXPECT_FALSE(p.HasAlphaChannel);
  EXPECT_TRUE(p.ImageFlags.Contains(optBigEndian));
  // Reading the information reports the gamma value without setting the flag, whereas a full load
  // sets it, as GammaGoesThroughTheColourManager checks.
  EXPECT_FALSE(p.ImageFlags.Contains(optUseGamma));
  // The chunk stores the gamma times 100000, so 45455 reads as 0.45455.
  EXPECT_FLOAT_EQ(p.Gamma, 0.45455f);

  // Grey with alpha counts one sample; no gAMA leaves the gamma at 1.0.
  const Bytes ga = SimplePng(MakeImage(1, 1, 8, 4, [](uint32_t, uint32_t) { return 0x1234; }));
  // The same graphic is used again on purpose: the gamma of 1.0 expected below shows that the
  // 0.45455 from the first file doesn't linger.
  TBorrowedMemoryStream gaStream(ga.data(), ga.size());
  ASSERT_TRUE(png.ReadImageInfo(gaStream, 0));
  EXPECT_EQ(png.ImageProperties.Scheme, schemeGrayAlpha);
  EXPECT_EQ(png.ImageProperties.SampleCount, 1);
  // One sample of 8 bits: the alpha isn't counted here, and HasAlphaChannel reports it instead.
  EXPECT_EQ(png.ImageProperties.PixelBits, 8);
  EXPECT_TRUE(png.ImageProperties.HasAlphaChannel);
  EXPECT_FLOAT_EQ(png.ImageProperties.Gamma, 1.0f);

  // An unknown colour type is still described; a compression method other
  // than 0 is an unknown codec.
  const Bytes odd = PngFile({Chunk("IHDR", IhdrData(1, 1, 8, 5, 0, 1)), Chunk("IEND", {})});
  TBorrowedMemoryStream oddStream(odd.data(), odd.size());
  // Describing a file is more lenient than loading it. The load refuses invalid colour types and
  // compression method 1, as DamagedFilesFailWithTheirMessages shows.
  ASSERT_TRUE(png.ReadImageInfo(oddStream, 0));
  EXPECT_EQ(png.ImageProperties.Scheme, schemeUnknown);
  EXPECT_EQ(png.ImageProperties.Codec, codecUnknown);
}

// ---- Colour setups ---------------------------------------------------------------------------

TEST(PNGGraphic, TwoBitGreyShowsFourLevels) {
  // The samples 0 to 3 are spread over the full range by the factor 255 / 3 = 85, so sample 2 must
  // come out as 170. The pixels are stored at four bits each.
  const Bytes file = SimplePng(MakeImage(4, 1, 2, 0, [](uint32_t x, uint32_t) { return x; }));
  auto png = Decode(file);
  EXPECT_EQ(png->Depth(), depth4);
  EXPECT_EQ(Pixels(*png), (std::vector<TColor32>{Grey(0), Grey(85), Grey(170), Grey(255)}));
}

TEST(PNGGraphic, EveryColourTypeGetsItsDepth) {
  struct Case {
    uint8_t colorType, bits;
    TPixelDepth depth;
  };
  // The fifteen pairs of colour type and bit depth that PNG allows. Two-bit samples widen to a
  // 4-bit bitmap, 16-bit samples shrink to eight bits, and both types with alpha end at 32 bits.
  const Case cases[] = {
      {0, 1, depth1},  {0, 2, depth4},   {0, 4, depth4},   {0, 8, depth8},  {0, 16, depth8},
      {2, 8, depth24}, {2, 16, depth24}, {3, 1, depth1},   {3, 2, depth4},  {3, 4, depth4},
      {3, 8, depth8},  {4, 8, depth32},  {4, 16, depth32}, {6, 8, depth32}, {6, 16, depth32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour type " << int(c.colorType) << ", " << int(c.bits) << " bits");
    // The samples are 0 or 1, so that the two-entry palette below covers the indices of the
    // palette images.
    const TRawImage image = MakeImage(3, 2, c.bits, c.colorType, [](uint32_t x, uint32_t) { return x & 1; });
    std::vector<Bytes> before;
    // Colour type 3 has no colours without a PLTE chunk; the other types get none here.
    if (c.colorType == 3) before.push_back(Chunk("PLTE", {1, 2, 3, 4, 5, 6}));
    auto png = Decode(SimplePng(image, before));
    EXPECT_EQ(png->Depth(), c.depth);
    EXPECT_EQ(png->Width(), 3);
    EXPECT_EQ(png->Height(), 2);
  }
}

TEST(PNGGraphic, SixteenBitSamplesAreTruncatedToEightBits) {
  // RGBA 16: the colour manager takes v * 255 / 65535 (no rounding).
  const TRawImage image = MakeImage(
      2, 1, 16, 6, [](uint32_t x, uint32_t) { return x == 0 ? 0x0101'0102'FFFF'8080ull : 0xFEFF'0000'7F80'00FFull; });
  // The 64-bit samples hold red, green, blue and alpha from the top down, 16 bits each. The last
  // alpha, 0x00FF, scales to about 0.99, so rounding would give 1 where truncation gives 0.
  auto png = Decode(SimplePng(image));
  ASSERT_EQ(png->Depth(), depth32);
  // 0x0101 -> 1, 0x0102 -> 1, 0xFFFF -> 255, 0x8080 -> 128; 0xFEFF -> 254, 0x7F80 -> 127, 0x00FF -> 0.
  EXPECT_EQ(Pixels(*png), (std::vector<TColor32>{Color32(1, 1, 255, 128), Color32(254, 0, 127, 0)}));
}

TEST(PNGGraphic, GreyWithAlphaKeepsItsAlpha) {
  // Grey is the high byte and alpha the low one: 0xC8FF is an opaque 0xC8, 0x4000 a fully
  // transparent 0x40. The mask in the expected value clears the alpha byte and keeps the grey, so
  // a transparent pixel must not lose its colour.
  const TRawImage image = MakeImage(2, 1, 8, 4, [](uint32_t x, uint32_t) { return x ? 0x4000 : 0xC8FF; });
  auto png = Decode(SimplePng(image));
  EXPECT_EQ(Pixels(*png), (std::vector<TColor32>{Grey(0xC8), Grey(0x40) & 0x00FFFFFFu}));
}

TEST(PNGGraphic, PaletteAlphaBecomesTheBitmapsAlpha) {
  // The indices run 3, 2, 1, 0, so the expected colours are the palette entries in reverse.
  const TRawImage image = MakeImage(4, 1, 2, 3, [](uint32_t x, uint32_t) { return 3 - x; });
  const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  auto plain = Decode(SimplePng(image, {Chunk("PLTE", plte)}));
  EXPECT_EQ(Pixels(*plain), (std::vector<TColor32>{Color32(100, 110, 120), Color32(70, 80, 90), Color32(40, 50, 60),
                                                   Color32(10, 20, 30)}));
  // Entries past the alpha table stay opaque.
  auto withAlpha = Decode(SimplePng(image, {Chunk("PLTE", plte), Chunk("tRNS", {0, 128})}));
  // Alpha doesn't fit in a palette bitmap, so the tRNS chunk turns a 2-bit image, otherwise loaded
  // at depth4, into 32-bit pixels. Its two bytes belong to entries 0 and 1, which are the last two
  // pixels.
  EXPECT_EQ(withAlpha->Depth(), depth32);
  EXPECT_EQ(Pixels(*withAlpha), (std::vector<TColor32>{Color32(100, 110, 120), Color32(70, 80, 90),
                                                       Color32(40, 50, 60, 128), Color32(10, 20, 30, 0)}));
  // The transparency lives in the pixels' alpha; the bitmap's own flag stays off.
  EXPECT_FALSE(withAlpha->Transparent());
}

// ---- Gamma ----------------------------------------------------------------------------------

// round((i / 255) ^ (1 / (g * 2.2)) * 255)
uint8_t GammaValue(unsigned i, double g) { return uint8_t(std::lround(std::pow(i / 255.0, 1.0 / (g * 2.2)) * 255.0)); }

TEST(PNGGraphic, GammaGoesThroughTheColourManager) {
  // The three channels carry the same sample, so the result is grey and one table value per pixel
  // is enough for the comparison.
  const TRawImage image = MakeImage(4, 1, 16, 2, [](uint32_t x, uint32_t) {
    const uint64_t v = x * 0x3F00 + 0x50;  // 16-bit samples 0x0050, 0x3F50, 0x7E50, 0xBD50
    return (v << 32) | (v << 16) | v;
  });
  // The values lie near, above and well above the neutral 1 / 2.2, giving exponents of about 1,
  // 0.45 and 0.18.
  for (uint32_t g : {45455u, 100000u, 250000u}) {
    SCOPED_TRACE(g);
    auto png = Decode(SimplePng(image, {Chunk("gAMA", Be32Data(g))}));
    // Set by the load when a gAMA chunk was read.
    EXPECT_TRUE(png->ImageProperties.ImageFlags.Contains(optUseGamma));
    const std::vector<TColor32> pixels = Pixels(*png);
    for (uint32_t x = 0; x < 4; ++x) {
      // The sample is cut to eight bits before the gamma table is applied, which makes the order
      // part of the expected value: 0x7E50 scales to 125.8, becomes 125, and only then goes
      // through the curve.
      const unsigned v8 = (x * 0x3F00 + 0x50) * 255 / 65535;
      EXPECT_EQ(pixels[x], Grey(GammaValue(v8, g / 100000.0))) << x;
    }
  }
  // 0.45455 against a display gamma of 2.2 is (nearly) the identity.
  auto neutral = Decode(SimplePng(image, {Chunk("gAMA", Be32Data(45455))}));
  // The exponent is 1 / (0.45455 * 2.2), about 0.99999, so the second pixel keeps its truncated
  // value of 63.
  EXPECT_EQ(Pixels(*neutral)[1], Grey(0x3F50 * 255 / 65535));
}

TEST(PNGGraphic, GammaAppliesToPaletteAndGreyRamps) {
  const double g = 1.0;
  // Four-bit grey expands by 17, so 15 becomes 255, which the curve leaves alone, and 5 becomes
  // 85, which a gamma of 1.0 lifts to 155. The correction therefore has to follow the expansion.
  auto grey = Decode(SimplePng(MakeImage(2, 1, 4, 0, [](uint32_t x, uint32_t) { return x ? 5 : 15; }),
                               {Chunk("gAMA", Be32Data(100000))}));
  EXPECT_EQ(Pixels(*grey), (std::vector<TColor32>{Grey(255), Grey(GammaValue(85, g))}));
  // An indexed image is corrected through its palette entries, not its indices: index 0 shows (10,
  // 100, 200) with each channel passed through the curve.
  auto indexed = Decode(SimplePng(MakeImage(1, 1, 8, 3, [](uint32_t, uint32_t) { return 0; }),
                                  {Chunk("gAMA", Be32Data(100000)), Chunk("PLTE", {10, 100, 200})}));
  EXPECT_EQ(Pixels(*indexed)[0], Color32(GammaValue(10, g), GammaValue(100, g), GammaValue(200, g)));
}

// ---- Filters and interlacing -------------------------------------------------------------

TEST(PNGGraphic, EveryFilterTypeDecodes) {
  // The filters work on bytes at a distance of one whole pixel. Four-bit grey has less than a byte
  // per pixel, and its distance is rounded up to 1.
  struct Case {
    uint8_t bits, colorType;
  };
  // Filter distances 1, 2, 3, 4, 6 and 8 bytes.
  for (const Case c : {Case{4, 0}, Case{16, 0}, Case{8, 2}, Case{8, 6}, Case{16, 2}, Case{16, 6}}) {
    // Nine pixels of four bits take 36 bits, so those rows end in a half-used byte. Four rows give
    // the filters that look upward both a first row, whose prior row counts as zeros, and later
    // ones.
    const TRawImage image = MakeImage(9, 4, c.bits, c.colorType,
                                      [](uint32_t x, uint32_t y) { return (x * 0x9E3779B97F4A7C15ull) ^ (y * 977); });
    // Filter type 0 stores the bytes as they are and serves as the reference. This proves
    // agreement between the filters but not the absolute values, which the Rgb8 check at the end
    // covers.
    auto expected = Decode(SimplePng(image, {}, false, 0));
    // Types 1 to 4 are Sub, Up, Average and Paeth.
    for (uint8_t filter = 1; filter <= 4; ++filter) {
      SCOPED_TRACE(testing::Message() << int(c.bits) << " bits, type " << int(c.colorType) << ", filter "
                                      << int(filter));
      EXPECT_EQ(Pixels(*Decode(SimplePng(image, {}, false, filter))), Pixels(*expected));
    }
  }
  // The raw samples themselves, for one case.
  auto rgb = Decode(SimplePng(Rgb8(5, 3), {}, false, 4));
  EXPECT_EQ(Pixels(*rgb), Rgb8Colors(5, 3));
}

TEST(PNGGraphic, PaethTiesGoToLeftThenAbove) {
  // Grey 8-bit, 2 x 2. Row 0 (no filter): 10 15. Row 1 with Paeth: the first
  // byte predicts from above (10) and decodes to 0; for the second pixel
  // a = 0 (left), b = 15 (above), c = 10 (upper left): p = 5, |p-a| = 5,
  // |p-b| = 10, |p-c| = 5: a tie of a and c that goes to a.
  Bytes data = {0, 10, 15, 4, uint8_t(0 - 10), 7};
  // Row 1 starts with 246, which plus 10 wraps to 0 modulo 256. The second pixel is 7 + 0 = 7; a
  // tie decided for the upper left would give 17.
  auto png = Decode(PngFile({Chunk("IHDR", IhdrData(2, 2, 8, 0)), Chunk("IDAT", Deflate(data)), Chunk("IEND", {})}));
  EXPECT_EQ(Pixels(*png), (std::vector<TColor32>{Grey(10), Grey(15), Grey(0), Grey(7)}));
  // Row 0: 10 0, row 1 starts with 15: a = 15, b = 0, c = 10: p = 5,
  // |p-a| = 10, |p-b| = 5, |p-c| = 5: a tie of b and c that goes to b.
  data = {0, 10, 0, 4, 5, 7};
  // Here 5 + 10 gives the 15 on the left, and the last pixel is 7 + 0 = 7 from above. Choosing the
  // upper left would again show 17, so the two cases together fix the order left, above, upper
  // left.
  png = Decode(PngFile({Chunk("IHDR", IhdrData(2, 2, 8, 0)), Chunk("IDAT", Deflate(data)), Chunk("IEND", {})}));
  EXPECT_EQ(Pixels(*png), (std::vector<TColor32>{Grey(10), Grey(0), Grey(15), Grey(7)}));
}

TEST(PNGGraphic, UnknownFilterTypeLeavesTheRowAsStored) {
  const Bytes data = {0, 1, 2, 3, 5, 9, 8, 7};  // row 1 has filter type 5
  // The row is neither rejected nor altered: 9, 8, 7 appear as they stand in the data, and no
  // error is raised.
  auto png = Decode(PngFile({Chunk("IHDR", IhdrData(3, 2, 8, 0)), Chunk("IDAT", Deflate(data)), Chunk("IEND", {})}));
  EXPECT_EQ(Pixels(*png), (std::vector<TColor32>{Grey(1), Grey(2), Grey(3), Grey(9), Grey(8), Grey(7)}));
}

TEST(PNGGraphic, InterlacedImagesMatchTheirRows) {
  // Sizes and formats are chosen so that passes differ in which rows and columns they hold. The 13
  // x 1 image, for one, has pixels in passes 1, 2, 4 and 6 with 2, 2, 3 and 6 columns.
  struct Case {
    uint32_t w, h;
    uint8_t bits, colorType;
  };
  // Odd sizes, including one pixel wide (passes 2, 4 and 6 store nothing)
  // and one row high; every row filtered with Up so that each pass must
  // start from a zero prior row.
  const Case cases[] = {{1, 9, 8, 2}, {1, 1, 8, 0}, {13, 1, 1, 0}, {11, 10, 2, 0}, {9, 9, 16, 6}, {17, 5, 4, 3}};
  for (const Case& c : cases) {
    // Up and Paeth both read the prior row, so a row left over from the previous pass would spoil
    // the first row of the next.
    for (uint8_t filter : {2, 4}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << int(c.bits) << " bits, type " << int(c.colorType)
                                      << ", filter " << int(filter));
      const TRawImage image =
          MakeImage(c.w, c.h, c.bits, c.colorType, [](uint32_t x, uint32_t y) { return (x * 7919 + y * 104729) * 31; });
      std::vector<Bytes> before;
      if (c.colorType == 3) {
        Bytes plte;
        // Sixteen entries cover the whole range of a 4-bit index, whatever the sample function
        // yields.
        for (int i = 0; i < 16; ++i) plte.insert(plte.end(), {uint8_t(i * 16), uint8_t(255 - i), uint8_t(i * 3)});
        before = {Chunk("PLTE", plte)};
      }
      // The same samples without interlacing or filtering are the reference. The image contents
      // don't matter, as long as both files are built from the same one.
      auto straight = Decode(SimplePng(image, before, false, 0));
      auto interlaced = Decode(SimplePng(image, before, true, filter));
      EXPECT_EQ(Pixels(*interlaced), Pixels(*straight));
    }
  }
}

TEST(PNGGraphic, OnePixelWideInterlacedStoresOnlyFourPasses) {
  // Hand-made data: a 1 x 8 grey image stores passes 1, 3, 5, 7 with 1, 1, 2
  // and 4 rows (rows 0; 4; 2, 6; 1, 3, 5, 7), no filtering.
  const Bytes data = {0, 100, 0, 104, 0, 102, 0, 106, 0, 101, 0, 103, 0, 105, 0, 107};
  // The data are pairs of a filter byte and a grey value, and the value is 100 plus the row it
  // belongs to. If an empty pass took even a filter byte, the pairs after it would shift and the
  // rows would come out wrong.
  auto png = Decode(PngFile({Chunk("IHDR", IhdrData(1, 8, 8, 0, 1)), Chunk("IDAT", Deflate(data)), Chunk("IEND", {})}));
  std::vector<TColor32> expected;
  for (unsigned v = 100; v < 108; ++v) expected.push_back(Grey(v));
  EXPECT_EQ(Pixels(*png), expected);
}

// ---- IDAT chunks and the zlib stream ------------------------------------------------------------

TEST(PNGGraphic, SplitAndEmptyIdatChunksDecodeAsOne) {
  const TRawImage image = Rgb8(7, 6);
  // The filter cycles through types 0 to 4 by row, so a byte lost at a chunk border would show in
  // the rows that follow.
  const Bytes z = Deflate(Scanlines(image, false, [](int, uint32_t r) { return uint8_t(r % 5); }));
  // The image data opens with an empty IDAT, which must not be taken for the end of the data.
  std::vector<Bytes> chunks = {Chunk("IHDR", IhdrData(7, 6, 8, 2)), Chunk("IDAT", {})};
  // The zlib stream is cut into pieces of three bytes, so that its header, blocks and checksum
  // fall across chunks, with an empty chunk after each piece. The last piece may be shorter.
  for (size_t i = 0; i < z.size(); i += 3) {
    chunks.push_back(Chunk("IDAT", Bytes(z.begin() + long(i), z.begin() + long(std::min(z.size(), i + 3)))));
    chunks.push_back(Chunk("IDAT", {}));
  }
  chunks.push_back(Chunk("IEND", {}));
  EXPECT_EQ(Pixels(*Decode(PngFile(chunks))), Rgb8Colors(7, 6));
  // Lower-case letters still name the chunk.
  chunks[2] = Chunk("idat", Bytes(z.begin(), z.begin() + 3));
  EXPECT_EQ(Pixels(*Decode(PngFile(chunks))), Rgb8Colors(7, 6));
}

TEST(PNGGraphic, ImageDataThatRunsOutLeavesTheFill) {
  // Only the first two of four rows are in the data; IEND follows.
  const TRawImage image = Rgb8(3, 4);
  // A row takes one filter byte and 3 * 3 colour bytes, so two rows are 20 bytes.
  Bytes lines = Scanlines(image, false, [](int, uint32_t) { return uint8_t(0); });
  lines.resize(2 * 10);
  z_stream zs{};
  deflateInit(&zs, 6);
  Bytes z(256);
  zs.next_in = lines.data();
  zs.avail_in = uInt(lines.size());
  zs.next_out = z.data();
  zs.avail_out = uInt(z.size());
  // A sync flush writes out everything compressed so far up to a byte boundary, but no final block
  // and no checksum. The two rows can be decoded in full, and the decoder then runs out of input
  // instead of meeting the end of the stream.
  ASSERT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);  // a stream that never ends
  // Trims the buffer to the bytes deflate produced; leftover zeros would otherwise be read as more
  // compressed data.
  z.resize(z.size() - zs.avail_out);
  deflateEnd(&zs);

  struct Case {
    std::vector<Bytes> before;
    TColor32 fill;
  };
  // Rows the data don't reach are white, or take the bKGD colour if the file has one. That chunk
  // stores 16-bit values even for 8-bit images.
  const Case cases[] = {
      {{}, Color32(255, 255, 255)},
      {{Chunk("bKGD", Be16Data({10, 20, 30}))}, Color32(10, 20, 30)},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> chunks = {Chunk("IHDR", IhdrData(3, 4, 8, 2))};
    chunks.insert(chunks.end(), c.before.begin(), c.before.end());
    chunks.push_back(Chunk("IDAT", z));
    chunks.push_back(Chunk("IEND", {}));
    const std::vector<TColor32> pixels = Pixels(*Decode(PngFile(chunks)));
    // Two decoded rows of three pixels, then six pixels of fill.
    std::vector<TColor32> expected = Rgb8Colors(3, 2);
    expected.resize(12, c.fill);
    EXPECT_EQ(pixels, expected);
  }
}

TEST(PNGGraphic, BackgroundOfEachColourTypeFillsMissingRows) {
  // One row of two stored (a zlib stream cut after the first row); the
  // second row shows the bKGD fill.
  auto cutAfterFirstRow = [](const TRawImage& image) {
    Bytes lines = Scanlines(image, false, [](int, uint32_t) { return uint8_t(0); });
    lines.resize(lines.size() / 2);
    z_stream zs{};
    deflateInit(&zs, 6);
    // The extra 64 bytes leave room for the zlib header and block overhead, which can exceed the
    // savings on such short input.
    Bytes z(lines.size() + 64);
    zs.next_in = lines.data();
    zs.avail_in = uInt(lines.size());
    zs.next_out = z.data();
    zs.avail_out = uInt(z.size());
    deflate(&zs, Z_SYNC_FLUSH);
    z.resize(z.size() - zs.avail_out);
    deflateEnd(&zs);
    return z;
  };
  struct Case {
    const char* name;
    uint8_t bits, colorType;
    std::vector<Bytes> chunks;
    TColor32 fill;
  };
  // The background is given in the image's own sample range and goes through the same conversion
  // as pixels: 2 of 3 in 2-bit grey becomes 170, and 0x8000 scales to 127.5 and is cut to 127. For
  // a palette image it is a single index, here 2 for the third entry.
  const Case cases[] = {
      {"RGB 16", 16, 2, {Chunk("bKGD", Be16Data({0xFFFF, 0x8000, 0x0101}))}, Color32(255, 127, 1)},
      {"RGBA 8", 8, 6, {Chunk("bKGD", Be16Data({1, 2, 3}))}, Color32(1, 2, 3, 255)},
      {"grey 8", 8, 0, {Chunk("bKGD", Be16Data({77}))}, Grey(77)},
      {"grey 2", 2, 0, {Chunk("bKGD", Be16Data({2}))}, Grey(170)},
      {"grey 16", 16, 0, {Chunk("bKGD", Be16Data({0x8000}))}, Grey(127)},
      {"grey alpha", 8, 4, {Chunk("bKGD", Be16Data({200}))}, Grey(200)},
      {"palette", 4, 3, {Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}), Chunk("bKGD", {2})}, Color32(7, 8, 9)},
      {"grey 8 without bKGD", 8, 0, {}, Grey(255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero samples make the stored row black, or palette entry 0, both different from the fills in
    // the table.
    const TRawImage image = MakeImage(4, 2, c.bits, c.colorType, [](uint32_t, uint32_t) { return 0; });
    std::vector<Bytes> chunks = {Chunk("IHDR", IhdrData(4, 2, c.bits, c.colorType))};
    chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
    chunks.push_back(Chunk("IDAT", cutAfterFirstRow(image)));
    chunks.push_back(Chunk("IEND", {}));
    const std::vector<TColor32> pixels = Pixels(*Decode(PngFile(chunks)));
    // Pixels 4 to 7 are the second row, the one missing from the data.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixels[4 + x], c.fill) << x;
    // Guards against an image that is nothing but fill: the first row must really have been
    // decoded.
    EXPECT_NE(pixels[0], c.fill);
  }
}

// ---- Transparency ----------------------------------------------------------------------------

TEST(PNGGraphic, KeyColoursBecomeAlpha) {
  // In each case the second pixel matches the key and the first doesn't. The key is compared in
  // the file's own sample range, so the 4-bit case uses 3 and not its expanded value of 51; the
  // 8-bit RGB pair differs by one in blue, which must be enough to stay opaque.
  struct Case {
    const char* name;
    TRawImage image;
    Bytes trns;
  };
  const Case cases[] = {
      {"grey 8", MakeImage(2, 1, 8, 0, [](uint32_t x, uint32_t) { return x ? 40 : 90; }), Be16Data({40})},
      {"grey 1", MakeImage(2, 1, 1, 0, [](uint32_t x, uint32_t) { return x; }), Be16Data({1})},
      {"grey 4", MakeImage(2, 1, 4, 0, [](uint32_t x, uint32_t) { return x ? 3 : 4; }), Be16Data({3})},
      {"RGB 8", MakeImage(2, 1, 8, 2, [](uint32_t x, uint32_t) { return x ? 0x102030 : 0x102031; }),
       Be16Data({0x10, 0x20, 0x30})},
      {"RGB 16", MakeImage(2, 1, 16, 2, [](uint32_t x, uint32_t) { return x ? 0xFFFF'0000'8000ull : 0; }),
       Be16Data({0xFFFF, 0, 0x8000})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = Decode(SimplePng(c.image, {Chunk("tRNS", c.trns)}));
    // Even the 1-bit image becomes 32-bit, as the key is turned into alpha while loading.
    EXPECT_EQ(png->Depth(), depth32);
    EXPECT_FALSE(png->Transparent());
    // Importing the picture into a surface has to carry the alpha along, not just the colours.
    TBitmap32 surface;
    surface.ImportPicture(png.get());
    EXPECT_EQ(AlphaOf(surface.ScanLine(0)[0]), 255);
    EXPECT_EQ(AlphaOf(surface.ScanLine(0)[1]), 0);
  }
}

TEST(PNGGraphic, RgbKeyColourIsMatchedBeforeTheGamma) {
  // Two colours that the gamma table makes one: only the stored key is transparent.
  const TRawImage image = MakeImage(2, 1, 8, 2, [](uint32_t x, uint32_t) { return x ? 0x405060 : 0x405061; });
  // With a gamma of 1.0, both 0x60 and 0x61 map to 164, so after the table the two pixels have the
  // same colour. Matching the key at that point would make both transparent.
  auto png = Decode(SimplePng(image, {Chunk("gAMA", Be32Data(100000)), Chunk("tRNS", Be16Data({0x40, 0x50, 0x60}))}));
  const std::vector<TColor32> pixels = Pixels(*png);
  // The matched pixel keeps its corrected colour and loses just its alpha.
  EXPECT_EQ(pixels[1], Color32(GammaValue(0x40, 1.0), GammaValue(0x50, 1.0), GammaValue(0x60, 1.0), 0));
  EXPECT_EQ(AlphaOf(pixels[0]), 255);
}

// ---- Ancillary and unknown chunks, CRCs -------------------------------------------------------

TEST(PNGGraphic, CrcIsCheckedOnEveryChunkThatIsRead) {
  const TRawImage image = MakeImage(2, 2, 8, 3, [](uint32_t x, uint32_t) { return x; });
  const Bytes plte = {1, 2, 3, 4, 5, 6};
  // The flag tells whether the reader uses the chunk's contents. A damaged CRC stops the load only
  // for those; skipped chunks pass without a check.
  struct Case {
    std::string type;
    Bytes data;
    bool read;
  };
  const Case cases[] = {
      {"PLTE", plte, true},     {"gAMA", Be32Data(45455), true}, {"bKGD", {1}, true},
      {"tRNS", {0, 255}, true}, {"tEXt", {'k', 0, 'v'}, false},  {"zzZz", {1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<Bytes> before;
    // The image is indexed and needs a palette, ahead of the bKGD and tRNS chunks that refer to
    // it. In the PLTE case the damaged chunk takes its place.
    if (c.type != "PLTE") before.push_back(Chunk("PLTE", plte));
    // The third argument spoils the chunk's CRC and leaves its data alone.
    before.push_back(Chunk(c.type, c.data, 1));
    const std::string error = LoadError(SimplePng(image, before));
    EXPECT_EQ(error, c.read ? "Cannot load image. CRC error found in PNG file." : "");
  }
  // Image data and the header are tested too.
  Bytes file = SimplePng(image, {Chunk("PLTE", plte)});
  Bytes badIhdr = file;
  // Past the 8 signature bytes, 8 of length and type and 13 of data, this is the last of the four
  // CRC bytes.
  badIhdr[8 + 8 + 13 + 3] ^= 1;
  EXPECT_EQ(LoadError(badIhdr), "Cannot load image. CRC error found in PNG file.");
  Bytes badIdat = file;
  // The closing IEND chunk takes the last 12 bytes, with no data of its own.
  badIdat[badIdat.size() - 12 - 1] ^= 1;  // last CRC byte of IDAT
  EXPECT_EQ(LoadError(badIdat), "Cannot load image. CRC error found in PNG file.");
}

TEST(PNGGraphic, UnknownChunksByTheirCriticalBit) {
  const TRawImage image = Rgb8(2, 2);
  // The case of a chunk type's first letter decides: lower case marks an ancillary chunk that a
  // reader may skip, upper case one it must understand. The two calls differ in the case of the
  // type alone.
  EXPECT_EQ(LoadError(SimplePng(image, {Chunk("vpAg", {1, 2, 3})})), "");
  EXPECT_EQ(LoadError(SimplePng(image, {Chunk("VPAG", {1, 2, 3})})),
            "Cannot load PNG image. Unexpected but critical chunk detected.");
  // After the image data, too.
  Bytes file = SimplePng(image);
  const Bytes iend = Chunk("IEND", {});
  // Cuts off IEND so that the unknown critical chunk can go between the image data and the end.
  // The reader has to go on examining chunks after the picture is complete.
  file.resize(file.size() - iend.size());
  const Bytes critical = Chunk("XXXX", {});
  file.insert(file.end(), critical.begin(), critical.end());
  file.insert(file.end(), iend.begin(), iend.end());
  EXPECT_EQ(LoadError(file), "Cannot load PNG image. Unexpected but critical chunk detected.");
}

// ---- Damaged files -----------------------------------------------------------------------------

TEST(PNGGraphic, DamagedFilesFailWithTheirMessages) {
  const TRawImage image = Rgb8(4, 4);
  const Bytes good = SimplePng(image);
  const Bytes z = Deflate(Scanlines(image, false, [](int, uint32_t) { return uint8_t(1); }));
  const Bytes ihdr = Chunk("IHDR", IhdrData(4, 4, 8, 2));
  const Bytes iend = Chunk("IEND", {});
  const std::string invalid = "Cannot load image. Invalid or unexpected PNG image format.";
  const std::string colorFormat = "Invalid color format in PNG file.";

  // The zlib stream itself is intact, with three stray bytes behind its checksum in the same
  // chunk.
  Bytes garbageAfterStream = z;
  garbageAfterStream.insert(garbageAfterStream.end(), {1, 2, 3});
  // Four rows of 1 + 12 bytes make 52; this stream holds 47 zeros and ends properly. That is an
  // error, unlike a stream that merely stops, which leaves the missing rows in the fill colour.
  Bytes shortStream = Deflate(Bytes(Scanlines(image, false, [](int, uint32_t) { return uint8_t(0); }).size() - 5, 0));
  Bytes corrupt = z;
  // Byte 2 is the first after the two-byte zlib header, and its bits 1 and 2 hold the block type.
  corrupt[2] |= 0x06;  // block type 3, which does not exist
  Bytes cut = good;
  // Signature, IHDR and the IDAT chunk's length and type take 41 bytes, leaving four bytes of
  // data. With no complete row to show, the load fails instead of warning.
  cut.resize(8 + 25 + 8 + 4);  // inside the IDAT, before a complete row

  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  // The last two cases both announce more image data than the file has. The first holds a valid
  // zlib header and fails as a read error; the second holds two bytes that are no such header and
  // fails as a compression error, so the bytes present are inflated before the end of the file is
  // reported.
  const Case cases[] = {
      {"signature", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x0A, 0x0A, 0, 0, 0, 0}, invalid},
      {"no IHDR first", PngFile({Chunk("IDAT", z), ihdr, iend}), invalid},
      {"zero width", PngFile({Chunk("IHDR", IhdrData(0, 4, 8, 2)), Chunk("IDAT", z), iend}), invalid},
      {"short IHDR", PngFile({Chunk("IHDR", Bytes(12, 1)), Chunk("IDAT", z), iend}), invalid},
      {"empty IHDR", PngFile({Chunk("IHDR", {}), Chunk("IDAT", z), iend}), invalid},
      {"colour type 1", PngFile({Chunk("IHDR", IhdrData(4, 4, 8, 1)), Chunk("IDAT", z), iend}), colorFormat},
      {"colour type 7", PngFile({Chunk("IHDR", IhdrData(4, 4, 8, 7)), Chunk("IDAT", z), iend}), colorFormat},
      {"grey 3 bits", PngFile({Chunk("IHDR", IhdrData(4, 4, 3, 0)), Chunk("IDAT", z), iend}), colorFormat},
      {"RGB 4 bits", PngFile({Chunk("IHDR", IhdrData(4, 4, 4, 2)), Chunk("IDAT", z), iend}), colorFormat},
      {"palette 16 bits", PngFile({Chunk("IHDR", IhdrData(4, 4, 16, 3)), Chunk("PLTE", {1, 2, 3}), iend}), colorFormat},
      {"grey alpha 4 bits", PngFile({Chunk("IHDR", IhdrData(4, 4, 4, 4)), Chunk("IDAT", z), iend}), colorFormat},
      {"compression 1", PngFile({Chunk("IHDR", IhdrData(4, 4, 8, 2, 0, 1)), Chunk("IDAT", z), iend}),
       "Cannot load image. The compression scheme is not supported for PNG files."},
      {"palette length", PngFile({ihdr, Chunk("PLTE", {1, 2, 3, 4}), Chunk("IDAT", z), iend}),
       "Cannot load image. Palette in PNG file is invalid."},
      {"data after the stream", PngFile({ihdr, Chunk("IDAT", garbageAfterStream), iend}),
       "Cannot load image. Extra compressed data found in PNG file."},
      {"stream ends early", PngFile({ihdr, Chunk("IDAT", shortStream), iend}),
       "Cannot load image. Extra compressed data found in PNG file."},
      {"corrupt deflate", PngFile({ihdr, Chunk("IDAT", corrupt), iend}),
       "Cannot load image. Compression error found in PNG file."},
      {"no image data", PngFile({ihdr, Chunk("tEXt", {'a', 0, 'b'}), iend}),
       "Cannot load image. Invalid or unexpected PNG image format."},
      {"file cut inside IDAT", cut, "Stream read error"},
      {"file cut before IDAT", Bytes(good.begin(), good.begin() + 8 + 25 + 4), "Stream read error"},
      {"chunk longer than the file", PngFile({ihdr, Bytes{0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0x78, 0x9C}}),
       "Stream read error"},
      {"image data longer than the file",
       PngFile({ihdr, Chunk("gAMA", Be32Data(45455)), Bytes{0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 1, 2}}),
       "Cannot load image. Compression error found in PNG file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError(c.file), c.message);
  }
  // The control: the undamaged file that the cut one was made from loads without an error.
  EXPECT_EQ(LoadError(good), "");
}

// A file cut inside its image data shows the rows it holds, the rest in the
// fill, and says so; one that ends right after complete image data (no IEND)
// is whole.
TEST(PNGGraphic, FilesCutShortLoadAsFarAsTheyGoWithAWarning) {
  const std::string warning = "Image data ends early in PNG file; the picture is incomplete.";
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "rows");
    const TRawImage image = Rgb8(8, 10);
    // Stored (level 0) deflate blocks: the file's bytes are the rows' bytes.
    const Bytes z = Deflate(Scanlines(image, interlaced, [](int, uint32_t) { return uint8_t(0); }), 0);
    // No IEND is written, so the uncut file already ends right after its image data.
    const Bytes whole = PngFile({Chunk("IHDR", IhdrData(8, 10, 8, 2, interlaced ? 1 : 0)), Chunk("IDAT", z)});
    const size_t dataStart = 8 + 25 + 8;
    // A row is 25 bytes. The second cut keeps the zlib header (2), the stored block's header (5),
    // four rows and 10 bytes of the fifth. The third drops the chunk's CRC and 30 more bytes: 4 of
    // zlib checksum and 26 of rows, which is all of row 9 and one byte of row 8, leaving eight.
    // These row counts hold for the file without interlacing.
    struct Case {
      size_t Size;
      int RowsKept;  // -1: the file is whole
    } cases[] = {{whole.size(), -1}, {dataStart + 2 + 5 + 4 * 25 + 10, 4}, {whole.size() - 4 - 30, 8}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "cut at " << c.Size);
      TPNGGraphic png;
      std::vector<std::string> warnings;
      // Has to be set before the load, as the warning is raised during it.
      png.OnWarning = [&](const std::string& m) { warnings.push_back(m); };
      const Bytes file(whole.begin(), whole.begin() + ptrdiff_t(c.Size));
      TBorrowedMemoryStream stream(file.data(), file.size());
      png.LoadFromStream(stream);
      const std::vector<TColor32> pixels = Pixels(png);
      if (c.RowsKept < 0) {
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(pixels, Rgb8Colors(8, 10));
        continue;
      }
      // Exactly one warning, however many rows or passes are missing.
      EXPECT_EQ(warnings, std::vector<std::string>{warning});
      if (interlaced) continue;  // the passes reached show, scattered
      std::vector<TColor32> expected = Rgb8Colors(8, size_t(c.RowsKept));
      // The row that was cut in the middle isn't shown in part: it stays white like the ones after
      // it.
      expected.resize(80, Color32(255, 255, 255));
      EXPECT_EQ(pixels, expected);
    }
  }
}

TEST(PNGGraphic, HugeSizesFailWithoutTakingTheMemory) {
  const Bytes z = Deflate(Bytes(100, 0));
  // At 8 bytes a pixel, the first size needs almost 2^65 bytes, more than a 64-bit product holds.
  // 0xFFFFFFFF becomes -1 as a signed 32-bit number, and the others exceed what a 32-bit byte
  // count can express.
  for (auto [w, h] :
       {std::pair<uint32_t, uint32_t>{0x7FFFFFFF, 0x7FFFFFFF}, {0xFFFFFFFF, 1}, {65535, 65535}, {1, 0x7FFFFFFF}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Bytes file = PngFile({Chunk("IHDR", IhdrData(w, h, 16, 6)), Chunk("IDAT", z), Chunk("IEND", {})});
    // This is the message of the size limit, not the format message that the next test expects for
    // a picture its data can't fill, so the limit has to be applied first.
    EXPECT_EQ(LoadError(file), "Can't allocate the DIB handle");
  }
}

// A header naming a picture its file's bytes could not fill even at
// deflate's best ratio (1032 to 1) is refused before the picture's memory is
// taken; one the bytes could fill loads as far as they go.
TEST(PNGGraphic, PicturesTheDataCannotFillAreRefused) {
  const Bytes z = Deflate(Bytes(100, 0));
  // The rows need 16384 * (1 + 3 * 16384) bytes, about 805 million, and so some 780,000 compressed
  // bytes at the best ratio. The file has nowhere near that many.
  const Bytes huge = PngFile({Chunk("IHDR", IhdrData(16384, 16384, 8, 2)), Chunk("IDAT", z), Chunk("IEND", {})});
  EXPECT_EQ(LoadError(huge), "Cannot load image. Invalid or unexpected PNG image format.");
  // Three rows of 1 + 99 bytes need 300, which a single compressed byte could cover at 1032 to 1.
  // The stream holds just 100 of them, so the test doesn't ask for a clean load, merely that this
  // particular refusal isn't the outcome.
  const Bytes fillable = PngFile({Chunk("IHDR", IhdrData(33, 3, 8, 2)), Chunk("IDAT", z), Chunk("IEND", {})});
  EXPECT_EQ(LoadError(fillable).find("Invalid or unexpected"), std::string::npos);
}

TEST(PNGGraphic, PublicCorpusDamagedFiles) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"png/pngsuite_xc9n2c08.png", "Invalid color format in PNG file."},
      {"png/pngsuite_xcsn0g01.png", "Cannot load image. CRC error found in PNG file."},
      {"png/pngsuite_xlfn0g04.png", "Cannot load image. Invalid or unexpected PNG image format."},
      {"png/pngsuite_xs7n0g01.png", "Cannot load image. Invalid or unexpected PNG image format."},
  };
  for (const Case& c : cases) {
    const std::string path = test::CorpusFile(c.file);
    // An empty path means the corpus file isn't there. The skip leaves the test at once, so the
    // cases after it aren't run either.
    if (path.empty()) GTEST_SKIP() << "corpus absent";
    EXPECT_EQ(LoadError(test::ReadFile(path)), c.message) << c.file;
  }
}

// ---- Progress, picture loader, icons -------------------------------------------------------

TEST(PNGGraphic, ProgressRunsFromPreparingToEnding) {
  const Bytes file = SimplePng(Rgb8(3, 4));
  TPNGGraphic png;
  std::vector<std::string> log;
  std::vector<int> percents;
  // Percentages and stage messages are collected apart, so the test fixes the order within each
  // list but not how the two interleave.
  png.OnProgress = [&](TGraphic&, TProgressStage stage, int percent, bool, const TRect&, const std::string& msg) {
    if (stage == psRunning)
      percents.push_back(percent);
    else
      log.push_back((stage == psStarting ? "start " : "end ") + msg);
  };
  TBorrowedMemoryStream stream(file.data(), file.size());
  png.LoadFromStream(stream);
  EXPECT_EQ(log, (std::vector<std::string>{"start Preparing...", "end ", "start Transfering...", "end "}));
  // Four rows, reported as row * 100 / 4 before the step to the next; 100 itself is never sent.
  EXPECT_EQ(percents, (std::vector<int>{0, 25, 50, 75}));
}

TEST(PNGGraphic, PictureLoaderUsesTheReaderForPng) {
  TFormatsScope formats;
  test::TempDir dir;
  // The upper-case extension must not keep the loader from finding the reader.
  const std::string path = dir.File("IMAGE.PNG");
  test::WriteFile(path, SimplePng(Rgb8(3, 2)));
  TPicture picture;
  picture.LoadFromFile(path);
  ASSERT_NE(picture.Graphic(), nullptr);
  // Compares the addresses of the class objects, so a class derived from the reader wouldn't pass.
  EXPECT_EQ(&picture.Graphic()->ClassType(), &TPNGGraphic::StaticClass());
  EXPECT_EQ(Pixels(dynamic_cast<TBitmap&>(*picture.Graphic())), Rgb8Colors(3, 2));
}

// An icon file with one PNG entry.
Bytes IconWithPng(const Bytes& png, uint8_t size) {
  // Builds the 6-byte directory header (0, type 1 for icons, one entry), then the 16-byte entry
  // and the PNG file. The entry's size byte is used for width and height alike, whatever the PNG's
  // own header says.
  Bytes ico;
  test::Put16(ico, 0);
  test::Put16(ico, 1);
  test::Put16(ico, 1);
  ico.insert(ico.end(), {size, size, 0, 0});
  test::Put16(ico, 1);
  test::Put16(ico, 32);
  test::Put32(ico, uint32_t(png.size()));
  // The offset of the image: 6 + 16 bytes come before it. It must change if another entry is
  // added.
  test::Put32(ico, 22);
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

TEST(PNGGraphic, IconEntriesKeepTheirAlpha) {
  TFormatsScope formats;
  // The images reach their alpha by different routes: stored samples, a palette table or a key
  // colour. 0x8000 is cut to 127, the third palette entry lies past the tRNS table and stays
  // opaque, and in the last case the key is black, the colour of pixel (0, 0) in Rgb8.
  struct Case {
    const char* name;
    Bytes png;
    std::vector<uint8_t> alpha;
  };
  const Case cases[] = {
      {"RGBA",
       SimplePng(MakeImage(2, 1, 8, 6, [](uint32_t x, uint32_t) { return x ? 0x10203040 : 0x506070FF; })),
       {0xFF, 0x40}},
      {"grey alpha 16",
       SimplePng(MakeImage(2, 1, 16, 4, [](uint32_t x, uint32_t) { return x ? 0x1111'8000 : 0; })),
       {0, 127}},
      {"palette alpha",
       SimplePng(MakeImage(3, 1, 2, 3, [](uint32_t x, uint32_t) { return x; }),
                 {Chunk("PLTE", {1, 1, 1, 2, 2, 2, 3, 3, 3}), Chunk("tRNS", {0, 99})}),
       {0, 99, 255}},
      {"grey key, interlaced",
       SimplePng(MakeImage(3, 1, 4, 0, [](uint32_t x, uint32_t) { return x + 6; }), {Chunk("tRNS", Be16Data({7}))},
                 true),
       {255, 0, 255}},
      {"RGB key", SimplePng(Rgb8(2, 1), {Chunk("tRNS", Be16Data({0, 0, 0}))}), {0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry claims a square, while the PNGs are one row high. The size check below therefore
    // shows that the PNG's own dimensions count: 2 colours, not 4.
    const Bytes ico = IconWithPng(c.png, uint8_t(c.alpha.size()));
    TIcon icon;
    TBorrowedMemoryStream stream(ico.data(), ico.size());
    icon.LoadFromStream(stream);
    ASSERT_EQ(icon.Colors().size(), c.alpha.size());
    EXPECT_TRUE(icon.HasAlpha());
    for (size_t i = 0; i < c.alpha.size(); ++i) EXPECT_EQ(AlphaOf(icon.Colors()[i]), c.alpha[i]) << i;
  }
  // The colours stay as decoded (straight alpha).
  const Bytes ico = IconWithPng(cases[0].png, 2);
  TIcon icon;
  TBorrowedMemoryStream stream(ico.data(), ico.size());
  icon.LoadFromStream(stream);
  // Multiplied by its alpha, the red of 0x10 would have become 4.
  EXPECT_EQ(icon.Colors()[1], Color32(0x10, 0x20, 0x30, 0x40));
}

// The entries' sizes are compared by area: a PNG entry announcing 2^32 - 1 x
// 2^32 - 1 pixels must not overflow the product, and is refused by the limits.
TEST(PNGGraphic, IconEntryOfTheLargestSizeIsRefused) {
  TFormatsScope formats;
  const Bytes png = PngFile(
      {Chunk("IHDR", IhdrData(0xFFFFFFFF, 0xFFFFFFFF, 8, 6)), Chunk("IDAT", Deflate(Bytes(100))), Chunk("IEND", {})});
  // A size byte of 0 stands for 256 in an icon directory, so the entry itself looks ordinary and
  // the huge size is found in the PNG header alone.
  const Bytes ico = IconWithPng(png, 0);
  TIcon icon;
  TBorrowedMemoryStream stream(ico.data(), ico.size());
  // Written out as try and catch because both the exception's type and its text matter. An
  // exception of another type isn't caught here and fails the test.
  try {
    icon.LoadFromStream(stream);
    FAIL() << "loaded";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), SOutOfResourcesDIB);
  }
}

}  // namespace
}  // namespace vorlo
