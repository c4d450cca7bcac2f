// JPEG strips of TIFF files: whole and abbreviated strips, the strip checks and
// their messages, data that end early (warning, decoding goes on) and targets
// smaller or larger than the strip. The strips are made here with libjpeg's
// compressor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codecs/TIFFJPEGDecoder.h"
#include "core/Exceptions.h"

extern "C" {
#include <jpeglib.h>
}

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// An RGB image of w x h pixels: a smooth gradient, or one colour.
Bytes Gradient(int w, int h) {
  Bytes rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      rgb.push_back(uint8_t(40 + x * 8));
      rgb.push_back(uint8_t(30 + y * 8));
      rgb.push_back(uint8_t(200 - x * 4 - y * 4));
    }
  return rgb;
}

Bytes Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Bytes rgb;
  for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
  return rgb;
}

// Compresses JPEG data with libjpeg: stored as YCbCr (with the given sampling of
// the first component) or as RGB; or four inks, with or without an Adobe
// marker.
class TCompressor {
 public:
  enum TInks { inkNone, inkPlain, inkAdobe };
  TCompressor(int width, bool storeRGB, int hSampling, int vSampling, TInks inks = inkNone) {
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.image_width = JDIMENSION(width);
    c.image_height = 8;
    c.input_components = inks ? 4 : 3;
    c.in_color_space = inks ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    if (storeRGB) jpeg_set_colorspace(&c, JCS_RGB);
    if (inks) c.write_Adobe_marker = inks == inkAdobe;
    c.comp_info[0].h_samp_factor = hSampling;
    c.comp_info[0].v_samp_factor = vSampling;
    c.write_JFIF_header = FALSE;
  }
  ~TCompressor() { jpeg_destroy_compress(&c); }

  // The tables alone; images compressed afterwards leave them out.
  Bytes Tables() {
    Start();
    jpeg_write_tables(&c);
    return Take();
  }
  Bytes Image(const Bytes& rgb, int height, bool allTables = true) {
    c.image_height = JDIMENSION(height);
    Start();
    jpeg_start_compress(&c, allTables ? TRUE : FALSE);
    const size_t stride = size_t(c.image_width) * size_t(c.input_components);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<uint8_t*>(rgb.data() + c.next_scanline * stride);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return Take();
  }

 private:
  void Start() {
    buffer = nullptr;
    size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
  }
  Bytes Take() {
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    buffer = nullptr;
    return out;
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

TImageProperties StripProperties(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint8_t hs, uint8_t vs) {
  TImageProperties p;
  p.Width = width;
  p.Height = height;
  p.Scheme = schemeYCbCr;
  p.SampleBits = 8;
  p.SampleCount = 3;
  p.PixelBits = 24;
  p.PlanarMode = 1;
  p.Codec = codecJPEG;
  p.RowsPerStrip = {rowsPerStrip};
  p.YCbCrSubSampling = {hs, vs};
  p.RowBytes = width * 3;
  return p;
}

// Decodes one strip into an exactly sized target of `targetRows` rows.
Bytes DecodeStrip(TTIFFJPEGDecoder& decoder, const TImageProperties& p, const Bytes& strip, size_t targetRows,
                  int32_t unpackedRows) {
  Bytes target(targetRows * p.RowBytes, 0xEE);
  std::span<const uint8_t> src(strip);
  std::span<uint8_t> dst(target);
  decoder.Unpack(src, dst, int32_t(strip.size()), unpackedRows * int32_t(p.RowBytes));
  EXPECT_EQ(src.data(), strip.data());
  EXPECT_EQ(dst.data(), target.data());
  return target;
}

// Compares BGR output with RGB input, pixel by pixel, within `tolerance`.
void ExpectBGRNear(const Bytes& bgr, const Bytes& rgb, int tolerance) {
  ASSERT_EQ(bgr.size(), rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3)
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(bgr[i + size_t(k)], rgb[i + 2 - size_t(k)], tolerance) << "byte " << i + size_t(k);
}

TEST(TIFFJPEGDecoder, WholeStripComesOutBlueGreenRed) {
  const Bytes rgb = Solid(16, 16, 200, 100, 50);
  TCompressor compressor(16, false, 2, 2);
  const Bytes strip = compressor.Image(rgb, 16);
  TImageProperties p = StripProperties(16, 16, 16, 2, 2);
  TTIFFJPEGDecoder decoder(p);
  decoder.BeginUnpack();
  ExpectBGRNear(DecodeStrip(decoder, p, strip, 16, 16), rgb, 2);
  decoder.EndUnpack();
}

TEST(TIFFJPEGDecoder, AbbreviatedStripsShareTheTables) {
  const Bytes rgb = Gradient(16, 16);
  TCompressor compressor(16, false, 1, 1);
  TImageProperties p = StripProperties(16, 16, 8, 1, 1);
  p.JPEGTables = compressor.Tables();
  const Bytes strips[2] = {compressor.Image(Bytes(rgb.begin(), rgb.begin() + 16 * 8 * 3), 8, false),
                           compressor.Image(Bytes(rgb.begin() + 16 * 8 * 3, rgb.end()), 8, false)};
  // Abbreviated strips have no tables of their own.
  for (const Bytes& strip : strips)
    ASSERT_EQ(std::search(strip.begin(), strip.end(), p.JPEGTables.begin() + 2, p.JPEGTables.begin() + 6), strip.end());
  TTIFFJPEGDecoder decoder(p);
  decoder.BeginUnpack();
  Bytes image;
  for (const Bytes& strip : strips) {
    const Bytes rows = DecodeStrip(decoder, p, strip, 8, 8);
    image.insert(image.end(), rows.begin(), rows.end());
    p.CurrentRowIndex += 8;
  }
  decoder.EndUnpack();
  ExpectBGRNear(image, rgb, 8);
}

TEST(TIFFJPEGDecoder, RGBStoredStripsAreNotConverted) {
  const Bytes rgb = Gradient(16, 8);
  TCompressor compressor(16, true, 1, 1);
  const Bytes strip = compressor.Image(rgb, 8);
  TImageProperties p = StripProperties(16, 8, 8, 1, 1);
  p.Scheme = schemeRGB;
  p.YCbCrSubSampling.clear();
  TTIFFJPEGDecoder decoder(p);
  decoder.BeginUnpack();
  ExpectBGRNear(DecodeStrip(decoder, p, strip, 8, 8), rgb, 4);
  decoder.EndUnpack();
}

struct TCheckCase {
  const char* Name;
  std::function<void(TImageProperties&)> Change;
  int32_t UnpackedRows;
  const char* Message;
};

void PrintTo(const TCheckCase& c, std::ostream* os) { *os << c.Name; }

class TIFFJPEGChecks : public testing::TestWithParam<TCheckCase> {};

TEST_P(TIFFJPEGChecks, RaiseTheirMessage) {
  const TCheckCase& c = GetParam();
  TCompressor compressor(16, false, 2, 2);
  const Bytes strip = compressor.Image(Solid(16, 16, 10, 20, 30), 16);
  TImageProperties p = StripProperties(16, 16, 16, 2, 2);
  c.Change(p);
  TTIFFJPEGDecoder decoder(p);
  decoder.BeginUnpack();
  Bytes target(16 * 48);
  std::span<const uint8_t> src(strip);
  std::span<uint8_t> dst(target);
  try {
    decoder.Unpack(src, dst, int32_t(strip.size()), c.UnpackedRows * 48);
    FAIL() << "no error";
  } catch (const EGraphicCompression& e) {
    EXPECT_STREQ(e.what(), c.Message);
  }
  decoder.EndUnpack();
}

INSTANTIATE_TEST_SUITE_P(
    All, TIFFJPEGChecks,
    testing::Values(
        TCheckCase{"Width", [](TImageProperties& p) { p.Width = 15; }, 16, "Improper JPEG strip/tile size."},
        TCheckCase{"HeightLeft", [](TImageProperties& p) { p.CurrentRowIndex = 4, p.RowsPerStrip = {12}; }, 12,
                   "Improper JPEG strip/tile size."},
        TCheckCase{"TallerThanAStrip", [](TImageProperties& p) { p.RowsPerStrip = {8}; }, 8,
                   "Improper JPEG strip/tile size."},
        TCheckCase{"Components", [](TImageProperties& p) { p.SampleCount = 1; }, 16, "Improper JPEG component count."},
        TCheckCase{"PlanarComponents", [](TImageProperties& p) { p.PlanarMode = 2; }, 16,
                   "Improper JPEG component count."},
        TCheckCase{"Precision", [](TImageProperties& p) { p.SampleBits = 12; }, 16, "Improper JPEG data precision."},
        TCheckCase{"Sampling",
                   [](TImageProperties& p) {
                     p.YCbCrSubSampling = {1, 1};
                   },
                   16, "Improper JPEG sampling factors."},
        TCheckCase{"NoSamplingGiven", [](TImageProperties& p) { p.YCbCrSubSampling.clear(); }, 16,
                   "Improper JPEG sampling factors."},
        TCheckCase{"FractionalRows", [](TImageProperties& p) { p.RowBytes = 47; }, 16,
                   "Fractional JPEG scanline unsupported."}),
    [](const auto& info) { return std::string(info.param.Name); });

// Writers code the last strip at the full strip height too: its rows below
// the picture's end are left unread, and the next strip decodes as usual.
TEST(TIFFJPEGDecoder, LastStripAtTheFullStripHeight) {
  const Bytes rgb = Gradient(16, 8);
  TCompressor compressor(16, false, 1, 1);
  const Bytes strip = compressor.Image(rgb, 8);
  TImageProperties p = StripProperties(16, 12, 8, 1, 1);
  p.CurrentRowIndex = 8;
  TTIFFJPEGDecoder decoder(p);
  decoder.BeginUnpack();
  ExpectBGRNear(DecodeStrip(decoder, p, strip, 4, 4), Bytes(rgb.begin(), rgb.begin() + 16 * 4 * 3), 4);
  p.CurrentRowIndex = 0;
  ExpectBGRNear(DecodeStrip(decoder, p, strip, 8, 8), rgb, 4);
  decoder.EndUnpack();
}

// Without the YCbCrSubSampling tag the data's own sampling is taken, when the
// reader asks for that.
TEST(TIFFJPEGDecoder, SamplingFromTheData) {
  const Bytes rgb = Gradient(16, 16);
  for (const auto& [h, v] : {std::pair{1, 1}, {2, 1}, {2, 2}}) {
    TCompressor compressor(16, false, h, v);
    const Bytes strip = compressor.Image(rgb, 16);
    TImageProperties p = StripProperties(16, 16, 16, 1, 1);
    p.YCbCrSubSampling.clear();
    TTIFFJPEGDecoder decoder(p);
    decoder.SetSamplingFromDataWhenAbsent(true);
    decoder.BeginUnpack();
    ExpectBGRNear(DecodeStrip(decoder, p, strip, 16, 16), rgb, 12);
    decoder.EndUnpack();
  }
}

// Four components of a separated picture come out as inks; an Adobe marker
// means they are stored inverted.
TEST(TIFFJPEGDecoder, InksPlainAndAdobeInverted) {
  Bytes inks;
  for (int i = 0; i < 16 * 8; ++i) inks.insert(inks.end(), {uint8_t(i * 2), uint8_t(255 - i), 0, uint8_t(i % 16 * 16)});
  Bytes inverted = inks;
  for (uint8_t& b : inverted) b = uint8_t(255 - b);
  for (TCompressor::TInks kind : {TCompressor::inkPlain, TCompressor::inkAdobe}) {
    TCompressor compressor(16, false, 1, 1, kind);
    const Bytes strip = compressor.Image(kind == TCompressor::inkAdobe ? inverted : inks, 8);
    TImageProperties p = StripProperties(16, 8, 8, 1, 1);
    p.Scheme = schemeCMYK;
    p.SampleCount = 4;
    p.PixelBits = 32;
    p.RowBytes = 16 * 4;
    p.YCbCrSubSampling.clear();
    TTIFFJPEGDecoder decoder(p);
    decoder.BeginUnpack();
    const Bytes got = DecodeStrip(decoder, p, strip, 8, 8);
    decoder.EndUnpack();
    ASSERT_EQ(got.size(), inks.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], inks[i], 3) << kind << " byte " << i;
  }
}

TEST(TIFFJPEGDecoder, TablesThatHoldAnImageAreBogus) {
  TCompressor compressor(16, false, 1, 1);
  TImageProperties p = StripProperties(16, 8, 8, 1, 1);
  p.JPEGTables = compressor.Image(Gradient(16, 8), 8);
  TTIFFJPEGDecoder decoder(p);
  try {
    decoder.BeginUnpack();
    FAIL() << "no error";
  } catch (const EGraphicCompression& e) {
    EXPECT_STREQ(e.what(), "Bogus JPEG tables field.");
  }
  decoder.EndUnpack();
}

TEST(TIFFJPEGDecoder, LibjpegErrorsAreNumbered) {
  TImageProperties p = StripProperties(16, 8, 8, 1, 1);
  TTIFFJPEGDecoder decoder(p);
  decoder.BeginUnpack();
  const Bytes garbage = {0x12, 0x34, 0x56, 0x78};
  try {
    DecodeStrip(decoder, p, garbage, 8, 8);
    FAIL() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(std::string(e.what()).rfind("JPEG error #", 0), 0u) << e.what();
  }
  // The decoder stays usable for the next strip.
  TCompressor compressor(16, false, 1, 1);
  const Bytes rgb = Gradient(16, 8);
  ExpectBGRNear(DecodeStrip(decoder, p, compressor.Image(rgb, 8), 8, 8), rgb, 8);
}

// A strip cut short: the notice goes to the warning handler (or the thread's
// handler when the decoder has none), an end-of-image marker completes the
// data and every row is still delivered.
TEST(TIFFJPEGDecoder, TruncatedStripWarnsAndGoesOn) {
  const Bytes rgb = Gradient(16, 16);
  TCompressor compressor(16, false, 1, 1);
  const Bytes whole = compressor.Image(rgb, 16);
  // Cut in the middle of the entropy-coded data that follow the SOS marker.
  const uint8_t sos[2] = {0xFF, 0xDA};
  const auto scan = std::search(whole.begin(), whole.end(), sos, sos + 2);
  ASSERT_NE(scan, whole.end());
  const Bytes cut(whole.begin(), scan + (whole.end() - scan) / 2);
  TImageProperties p = StripProperties(16, 16, 16, 1, 1);

  std::vector<std::string> own, thread;
  TWarningScope scope([&](const std::string& m) { thread.push_back(m); });
  {
    TTIFFJPEGDecoder decoder(p, [&](const std::string& m) { own.push_back(m); });
    decoder.BeginUnpack();
    const Bytes rows = DecodeStrip(decoder, p, cut, 16, 16);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 0xEE), 0) << "every row is written";
    ExpectBGRNear(Bytes(rows.begin(), rows.begin() + 48 * 4), Bytes(rgb.begin(), rgb.begin() + 48 * 4), 8);
  }
  EXPECT_EQ(own, std::vector<std::string>{"JPEG decompression error. Unexpected end of input."});
  EXPECT_TRUE(thread.empty());
  {
    TTIFFJPEGDecoder decoder(p);
    decoder.BeginUnpack();
    DecodeStrip(decoder, p, cut, 16, 16);
  }
  EXPECT_EQ(thread, std::vector<std::string>{"JPEG decompression error. Unexpected end of input."});
}

// The last strip announces more rows than remain: reading stops with the
// JPEG's rows and the rest of the target stays as it was. A target smaller
// than the strip gets what fits, and libjpeg's too-little-data error follows.
TEST(TIFFJPEGDecoder, TargetsLargerAndSmallerThanTheStrip) {
  const Bytes rgb = Gradient(16, 12);
  TCompressor compressor(16, false, 1, 1);
  const Bytes strip = compressor.Image(rgb, 12);
  TImageProperties p = StripProperties(16, 12, 16, 1, 1);
  TTIFFJPEGDecoder decoder(p);
  decoder.BeginUnpack();
  const Bytes rows = DecodeStrip(decoder, p, strip, 16, 16);
  ExpectBGRNear(Bytes(rows.begin(), rows.begin() + 12 * 48), rgb, 8);
  EXPECT_EQ(Bytes(rows.begin() + 12 * 48, rows.end()), Bytes(4 * 48, 0xEE));

  Bytes small;
  EXPECT_THROW(small = DecodeStrip(decoder, p, strip, 5, 16), EInvalidGraphic);
}

}  // namespace
}  // namespace vorlo

namespace vorlo {
namespace {

// Damaged strips (bytes changed at random, cut at random) either decode or
// raise one of the decoder's errors; nothing is written outside the target.
TEST(TIFFJPEGDecoder, DamagedStripsStayInsideTheTarget) {
  TCompressor compressor(16, false, 2, 2);
  const Bytes whole = compressor.Image(Gradient(16, 16), 16);
  TImageProperties p = StripProperties(16, 16, 16, 2, 2);
  TTIFFJPEGDecoder decoder(p, [](const std::string&) {});
  decoder.BeginUnpack();
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 300; ++round) {
    Bytes strip = whole;
    for (int k = 0; k < 1 + round % 4; ++k) strip[next() % strip.size()] = uint8_t(next());
    if (round % 3 == 0) strip.resize(next() % strip.size());
    try {
      DecodeStrip(decoder, p, strip, 16, 16);
    } catch (const EInvalidGraphic&) {
    } catch (const EGraphicCompression&) {
    }
  }
  decoder.EndUnpack();
}

// Grey strips (one component) come out as one grey byte per pixel.
TEST(TIFFJPEGDecoder, GreyStripsStayGrey) {
  const int w = 16, h = 8;
  Bytes grey;
  for (int i = 0; i < w * h; ++i) grey.push_back(uint8_t(20 + i));
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = grey.data() + c.next_scanline * w;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  const Bytes strip(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&c);

  TImageProperties p;
  p.Width = w;
  p.Height = h;
  p.Scheme = schemeGray;
  p.SampleBits = 8;
  p.SampleCount = 1;
  p.PlanarMode = 1;
  p.RowsPerStrip = {uint32_t(h)};
  p.RowBytes = w;
  TTIFFJPEGDecoder decoder(p);
  decoder.BeginUnpack();
  Bytes out(w * h + 5, 0xEE);
  std::span<const uint8_t> source(strip);
  std::span<uint8_t> target(out);
  decoder.Unpack(source, target, int32_t(strip.size()), w * h);
  decoder.EndUnpack();
  for (int i = 0; i < w * h; ++i) EXPECT_NEAR(out[size_t(i)], grey[size_t(i)], 2) << i;
  EXPECT_EQ(Bytes(out.end() - 5, out.end()), Bytes(5, 0xEE));
}

}  // namespace
}  // namespace vorlo
