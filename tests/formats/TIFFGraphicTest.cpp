// The TIFF and EPS readers: files built in code for the directory's rules and
// the strip, tile and plane layouts, and files written by libtiff's tiffcp
// compared with libtiff's own decode (tiff2rgba).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "codecs/ColorManager.h"
#include "codecs/Exceptions.h"
#include "codecs/Stream.h"
#include "formats/TIFFGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- A TIFF builder ------------------------------------------------------------

enum : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7, FLOAT = 11 };

struct TField {
  uint16_t Tag;
  uint16_t Type;
  // The values; RATIONAL values as numerator, denominator pairs.
  std::vector<uint32_t> Values;
};

struct TTiff {
  bool BigEndian = false;
  std::vector<TField> Fields;
  // Stored strips (or tiles); their offsets and counts are added as LONG
  // values of tags 273 and 279 (324 and 325 with Tiled).
  std::vector<Bytes> Strips;
  bool Tiled = false;
  // Entries written in descending tag order.
  bool Reversed = false;
};

uint32_t SizeOf(uint16_t type) {
  switch (type) {
    case SHORT:
      return 2;
    case LONG:
    case FLOAT:
      return 4;
    case RATIONAL:
      return 8;
    default:
      return 1;
  }
}

class TWriter {
 public:
  explicit TWriter(bool bigEndian) : FBig(bigEndian) {}
  Bytes B;
  void U8(uint32_t v) { B.push_back(uint8_t(v)); }
  void U16(uint32_t v) { FBig ? test::Put16BE(B, v) : test::Put16(B, v); }
  void U32(uint32_t v) { FBig ? test::Put32BE(B, v) : test::Put32(B, v); }
  void Value(uint16_t type, uint32_t v) {
    if (SizeOf(type) == 1)
      U8(v);
    else if (SizeOf(type) == 2)
      U16(v);
    else
      U32(v);
  }
  void Set32(size_t at, uint32_t v) {
    TWriter w(FBig);
    w.U32(v);
    std::copy(w.B.begin(), w.B.end(), B.begin() + ptrdiff_t(at));
  }

 private:
  bool FBig;
};

Bytes Build(const TTiff& t) {
  std::vector<TField> fields = t.Fields;
  fields.push_back({uint16_t(t.Tiled ? 324 : 273), LONG, std::vector<uint32_t>(t.Strips.size(), 0)});
  std::vector<uint32_t> counts;
  for (const Bytes& s : t.Strips) counts.push_back(uint32_t(s.size()));
  fields.push_back({uint16_t(t.Tiled ? 325 : 279), LONG, counts});
  std::sort(fields.begin(), fields.end(),
            [&](const TField& a, const TField& b) { return t.Reversed ? a.Tag > b.Tag : a.Tag < b.Tag; });

  TWriter w(t.BigEndian);
  w.U8(t.BigEndian ? 'M' : 'I');
  w.U8(t.BigEndian ? 'M' : 'I');
  w.U16(42);
  w.U32(8);
  w.U16(uint32_t(fields.size()));
  const size_t entries = w.B.size();
  w.B.resize(entries + fields.size() * 12 + 4);
  // Values that do not fit in place, then the strips.
  std::vector<size_t> valueAt(fields.size(), 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    const TField& f = fields[i];
    if (f.Values.size() * SizeOf(f.Type) / (f.Type == RATIONAL ? 2 : 1) <= 4) continue;
    if (w.B.size() % 2) w.U8(0);
    valueAt[i] = w.B.size();
    for (uint32_t v : f.Values) w.Value(f.Type == RATIONAL ? uint16_t(LONG) : f.Type, v);
  }
  std::vector<uint32_t> stripAt;
  for (const Bytes& s : t.Strips) {
    stripAt.push_back(uint32_t(w.B.size()));
    w.B.insert(w.B.end(), s.begin(), s.end());
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    TField f = fields[i];
    if (f.Tag == (t.Tiled ? 324 : 273)) {
      f.Values = stripAt;
      if (valueAt[i]) {
        for (size_t k = 0; k < stripAt.size(); ++k) w.Set32(valueAt[i] + 4 * k, stripAt[k]);
      }
    }
    TWriter e(t.BigEndian);
    e.U16(f.Tag);
    e.U16(f.Type);
    e.U32(uint32_t(f.Type == RATIONAL ? f.Values.size() / 2 : f.Values.size()));
    if (valueAt[i]) {
      e.U32(uint32_t(valueAt[i]));
    } else {
      for (uint32_t v : f.Values) e.Value(f.Type, v);
      e.B.resize(12, 0);
    }
    std::copy(e.B.begin(), e.B.end(), w.B.begin() + ptrdiff_t(entries + 12 * i));
  }
  return w.B;
}

// The fields of a plain image: size, samples, photometric, no compression.
std::vector<TField> Basic(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples, uint32_t photometric,
                          uint32_t rowsPerStrip = 0) {
  std::vector<TField> f = {
      {256, LONG, {width}}, {257, SHORT, {height}},      {258, SHORT, std::vector<uint32_t>(samples, bits)},
      {259, SHORT, {1}},    {262, SHORT, {photometric}}, {277, SHORT, {samples}}};
  if (rowsPerStrip) f.push_back({278, LONG, {rowsPerStrip}});
  return f;
}

std::vector<TField> With(std::vector<TField> fields, const std::vector<TField>& changes) {
  for (const TField& c : changes) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](const TField& f) { return f.Tag == c.Tag; });
    if (it != fields.end())
      *it = c;
    else
      fields.push_back(c);
  }
  return fields;
}

using TLoaded = test::TLoaded<TTIFFGraphic>;
using test::Load;
using test::RowsOf;

// The bitmap as red, green, blue bytes.
Bytes RgbOf(const TBitmap& b) {
  std::vector<TColor32> pixels(size_t(b.Width()) * size_t(b.Height()));
  b.CopyTo32(pixels.data(), b.Width());
  Bytes out;
  for (TColor32 c : pixels) out.insert(out.end(), {RedOf(c), GreenOf(c), BlueOf(c)});
  return out;
}

std::string LoadError(const Bytes& file) {
  try {
    TLoaded l;
    Load(l, file);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// ---- The directory and its values ------------------------------------------------

TEST(TIFFGraphic, ImageInfoInBothByteOrders) {
  for (bool big : {false, true}) {
    TTiff t{.BigEndian = big,
            .Fields = With(Basic(4, 2, 8, 3, 6), {{530, SHORT, {2, 1}},
                                                  {282, RATIONAL, {72, 1}},
                                                  {283, RATIONAL, {300, 2}},
                                                  {296, SHORT, {3}},
                                                  {266, SHORT, {2}},
                                                  {338, SHORT, {2}},
                                                  {317, SHORT, {2}},
                                                  {284, SHORT, {1}},
                                                  {529, RATIONAL, {1, 4, 1, 2, 1, 4}}}),
            .Strips = {Bytes(24, 0)}};
    const Bytes file = Build(t);
    TTIFFGraphic g;
    TBorrowedMemoryStream s(file.data(), file.size());
    ASSERT_TRUE(g.ReadImageInfo(s, 0)) << big;
    const TImageProperties& p = g.ImageProperties;
    EXPECT_EQ(p.FormatVersion, 42u);
    EXPECT_EQ(p.FirstDirectory, 8u);
    EXPECT_EQ(p.ImageFlags.Contains(optBigEndian), big);
    EXPECT_EQ(p.Width, 4u);
    EXPECT_EQ(p.Height, 2u);
    EXPECT_EQ(p.Scheme, schemeYCbCr);
    EXPECT_EQ(p.SampleCount, 3);
    EXPECT_EQ(p.SampleBits, 8);
    EXPECT_EQ(p.PixelBits, 24);
    EXPECT_EQ(p.YCbCrSubSampling, (std::vector<uint8_t>{2, 1})) << big;
    EXPECT_FLOAT_EQ(p.ResolutionX, 182.88f);
    EXPECT_FLOAT_EQ(p.ResolutionY, 381.0f);
    EXPECT_TRUE(p.ImageFlags.Contains(optReversed));
    EXPECT_FALSE(p.ImageFlags.Contains(optMinIsWhite));
    EXPECT_TRUE(p.HasAlphaChannel);
    EXPECT_EQ(p.Predictor, 2u);
    EXPECT_EQ(p.PlanarMode, 1u);
    EXPECT_EQ(p.Codec, codecNone);
    EXPECT_EQ(p.RowsPerStrip, (std::vector<uint32_t>{2}));  // missing: the height
    EXPECT_EQ(p.JpegTablesUse, 3u);
    EXPECT_EQ(g.YCbCrCoefficients(), (std::vector<float>{0.25f, 0.5f, 0.25f}));
  }
}

struct TInfoCase {
  const char* Name;
  std::vector<TField> Changes;
  // What to check.
  std::function<void(const TImageProperties&)> Check;
};

TEST(TIFFGraphic, ValueRules) {
  const std::vector<TInfoCase> cases = {
      {"rows per strip all ones",
       {{278, LONG, {0xFFFFFFFF}}},
       [](const TImageProperties& p) { EXPECT_EQ(p.RowsPerStrip, (std::vector<uint32_t>{3})); }},
      {"three samples", {}, [](const TImageProperties& p) { EXPECT_EQ(p.Scheme, schemeRGB); }},
      {"four samples",
       {{277, SHORT, {4}}, {258, SHORT, {8, 8, 8, 8}}},
       [](const TImageProperties& p) { EXPECT_EQ(p.Scheme, schemeRGBA); }},
      {"extra samples 3", {{338, SHORT, {3}}}, [](const TImageProperties& p) { EXPECT_FALSE(p.HasAlphaChannel); }},
      {"extra samples 2", {{338, SHORT, {2}}}, [](const TImageProperties& p) { EXPECT_TRUE(p.HasAlphaChannel); }},
      {"min is white",
       {{262, SHORT, {0}}},
       [](const TImageProperties& p) {
         EXPECT_EQ(p.Scheme, schemeGray);
         EXPECT_TRUE(p.ImageFlags.Contains(optMinIsWhite));
       }},
      {"byte width", {{256, BYTE, {9}}}, [](const TImageProperties& p) { EXPECT_EQ(p.Width, 9u); }},
      {"compression's high bits",
       {{259, LONG, {0x10005}}},
       [](const TImageProperties& p) { EXPECT_EQ(p.Codec, codecLZW); }},
      {"old deflate", {{259, SHORT, {32946}}}, [](const TImageProperties& p) { EXPECT_EQ(p.Codec, codecLZ77); }},
      {"unknown compression", {{259, SHORT, {9}}}, [](const TImageProperties& p) { EXPECT_EQ(p.Codec, codecUnknown); }},
      {"tiles",
       {{322, SHORT, {16}}, {323, SHORT, {16}}},
       [](const TImageProperties& p) { EXPECT_TRUE(p.ImageFlags.Contains(optTiled)); }},
      {"tile width only",
       {{322, SHORT, {16}}},
       [](const TImageProperties& p) { EXPECT_FALSE(p.ImageFlags.Contains(optTiled)); }},
      {"rational as a float",
       {{282, FLOAT, {0x42C80000}}},  // 100.0
       [](const TImageProperties& p) { EXPECT_FLOAT_EQ(p.ResolutionX, 100.0f); }},
      {"rational over zero",
       {{282, RATIONAL, {72, 0}}},
       [](const TImageProperties& p) { EXPECT_EQ(p.ResolutionX, 0.0f); }},
      {"short as an integer list of floats",
       {{278, FLOAT, {0x3F800000}}},
       [](const TImageProperties& p) { EXPECT_EQ(p.RowsPerStrip, (std::vector<uint32_t>{3})); }},
      {"default subsampling",
       {{262, SHORT, {6}}},
       [](const TImageProperties& p) {
         EXPECT_EQ(p.YCbCrSubSampling, (std::vector<uint8_t>{2, 2}));
       }},
      {"no subsampling outside YCbCr",
       {{530, SHORT, {2, 1}}},
       [](const TImageProperties& p) { EXPECT_TRUE(p.YCbCrSubSampling.empty()); }},
  };
  for (const TInfoCase& c : cases) {
    for (bool big : {false, true}) {
      const Bytes file = Build({.BigEndian = big, .Fields = With(Basic(2, 3, 8, 3, 2), c.Changes), .Strips = {}});
      TTIFFGraphic g;
      TBorrowedMemoryStream s(file.data(), file.size());
      ASSERT_TRUE(g.ReadImageInfo(s, 0)) << c.Name;
      SCOPED_TRACE(std::string(c.Name) + (big ? " big-endian" : ""));
      c.Check(g.ImageProperties);
    }
  }
}

// A tag stored twice: the entry that comes first in the file counts.
TEST(TIFFGraphic, DuplicateTagsTakeTheFirstEntry) {
  TTiff t{.Fields = Basic(2, 1, 8, 1, 1), .Strips = {{10, 20}}};
  Bytes file = Build(t);
  // Turn the SamplesPerPixel entry (277, the 7th) into a second ImageWidth of 7.
  const size_t entry = 10 + 6 * 12;
  ASSERT_EQ(file[entry], 277 & 0xFF);
  file[entry] = 0, file[entry + 1] = 1;
  file[entry + 8] = 7;
  TTIFFGraphic g;
  TBorrowedMemoryStream s(file.data(), file.size());
  ASSERT_TRUE(g.ReadImageInfo(s, 0));
  EXPECT_EQ(g.ImageProperties.Width, 2u);
}

TEST(TIFFGraphic, UnsortedDirectoryReadsLikeASortedOne) {
  const std::vector<TField> fields = With(Basic(3, 2, 8, 1, 3, 1), {{320, SHORT, {}}});
  std::vector<uint32_t> map;
  for (int plane = 0; plane < 3; ++plane)
    for (int i = 0; i < 256; ++i) map.push_back(uint32_t(i * 257 * (plane + 1) / 3));
  TTiff sorted{.BigEndian = true, .Fields = With(fields, {{320, SHORT, map}}), .Strips = {{0, 1, 2}, {3, 255, 7}}};
  TTiff reversed = sorted;
  reversed.Reversed = true;
  TLoaded a, b;
  Load(a, Build(sorted));
  Load(b, Build(reversed));
  EXPECT_NE(Build(sorted), Build(reversed));
  EXPECT_EQ(RowsOf(a.Image), (Bytes{0, 1, 2, 3, 255, 7}));
  EXPECT_EQ(RowsOf(b.Image), RowsOf(a.Image));
  EXPECT_EQ(b.Image.Palette(), a.Image.Palette());
  EXPECT_EQ(a.Image.Palette()[255], (TPaletteEntry{85, 170, 255, 0}));
  EXPECT_EQ(b.Image.ImageProperties, a.Image.ImageProperties);
}

TEST(TIFFGraphic, ProbeAndSignatures) {
  const Bytes good = Build({.Fields = Basic(1, 1, 8, 1, 1), .Strips = {{0}}});
  const Bytes big = Build({.BigEndian = true, .Fields = Basic(1, 1, 8, 1, 1), .Strips = {{0}}});
  Bytes wrongNumber = good;
  wrongNumber[2] = 43;
  Bytes farDirectory = good;
  farDirectory[4] = uint8_t(good.size());
  Bytes mixed = good;
  mixed[0] = 'M';
  for (const auto& [file, expected] :
       std::vector<std::pair<Bytes, bool>>{{good, true},
                                           {big, true},
                                           {wrongNumber, false},
                                           {farDirectory, false},
                                           {mixed, false},
                                           {Bytes(good.begin(), good.begin() + 8), false}}) {
    TBorrowedMemoryStream s(file.data(), file.size());
    EXPECT_EQ(TTIFFGraphic::ProbeStream(s), expected);
    EXPECT_EQ(s.Position(), 0);
  }
  // Not 42, or no width: the invalid-image message.
  EXPECT_EQ(LoadError(wrongNumber), "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
  const Bytes noWidth = Build({.Fields = With(Basic(1, 1, 8, 1, 1), {{256, LONG, {0}}}), .Strips = {{0}}});
  EXPECT_EQ(LoadError(noWidth), "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
  // Any mark but "MM" reads as little-endian.
  Bytes odd = good;
  odd[0] = 'X', odd[1] = 'Y';
  EXPECT_EQ(LoadError(odd), "");
}

// The second directory of a file whose next-directory offset points back at
// the first: missing, and found so at once.
TEST(TIFFGraphic, DirectoryLoopsEnd) {
  Bytes file = Build({.Fields = Basic(1, 1, 8, 1, 1), .Strips = {{0}}});
  const size_t next = 10 + 8 * 12;
  file[next] = 8;
  TTIFFGraphic g;
  TBorrowedMemoryStream s(file.data(), file.size());
  EXPECT_FALSE(g.ReadImageInfo(s, 1));
  EXPECT_FALSE(g.ReadImageInfo(s, 0xFFFFFFFF));
  EXPECT_TRUE(g.ReadImageInfo(s, 0));
  file[next] = 0;
  TBorrowedMemoryStream s2(file.data(), file.size());
  EXPECT_FALSE(g.ReadImageInfo(s2, 1));
}

// ---- Pixels ------------------------------------------------------------------------

TEST(TIFFGraphic, StripsRowsPerStripAndProgress) {
  // One RowsPerStrip value over three strips, the last announcing more rows
  // than remain: decoding stops at the image height.
  const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  TTiff t{.Fields = Basic(2, 5, 8, 1, 1, 2), .Strips = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 99, 99}}};
  TLoaded l;
  Load(l, Build(t));
  EXPECT_EQ(l.Image.Depth(), depth8);
  EXPECT_EQ(RowsOf(l.Image), rows);
  EXPECT_EQ(l.Progress, (std::vector<int>{20, 40, 60, 80, 100}));
  EXPECT_EQ(l.Image.ImageProperties.StripTotal, 3u);
  EXPECT_EQ(l.Image.ImageProperties.CurrentRowIndex, 5u);
  // Missing RowsPerStrip: one strip of the whole height.
  TLoaded one;
  Load(one, Build({.Fields = Basic(2, 5, 8, 1, 1), .Strips = {rows}}));
  EXPECT_EQ(RowsOf(one.Image), rows);
  // A strip list shorter than the rows: the rows of the missing strips stay
  // black; a strip offset beyond the end of the file reads nothing.
  Bytes cut = Build({.Fields = Basic(2, 5, 8, 1, 1, 2), .Strips = {{1, 2, 3, 4}}});
  TLoaded c;
  Load(c, cut);
  EXPECT_EQ(RowsOf(c.Image), (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
  Bytes far = Build({.Fields = Basic(2, 1, 8, 1, 1), .Strips = {{1, 2}}});
  const size_t entry = 10 + 5 * 12;  // StripOffsets, its one value in place
  ASSERT_EQ(far[entry], 273 & 0xFF);
  far[entry + 8] = 0xF0;
  TLoaded f;
  Load(f, far);
  EXPECT_EQ(RowsOf(f.Image), (Bytes{0, 0}));
}

TEST(TIFFGraphic, GreyLevelsAndPalettes) {
  // 16-bit big-endian grey: 8-bit grey with 256 levels.
  TLoaded g16;
  Load(g16,
       Build({.BigEndian = true, .Fields = Basic(3, 1, 16, 1, 1), .Strips = {{0xFF, 0xFF, 0x80, 0x00, 0x01, 0x00}}}));
  EXPECT_EQ(g16.Image.Depth(), depth8);
  EXPECT_EQ(g16.Image.Palette().size(), 256u);
  EXPECT_EQ(RowsOf(g16.Image), (Bytes{255, 127, 0}));
  // WhiteIsZero bilevel: 0 bits are white.
  TLoaded w;
  Load(w, Build({.Fields = Basic(8, 1, 1, 1, 0), .Strips = {{0x0F}}}));
  EXPECT_EQ(w.Image.Depth(), depth1);
  EXPECT_EQ(RgbOf(w.Image),
            (Bytes{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // 4-bit palette of 48 values: three planes of 16.
  std::vector<uint32_t> map;
  for (int plane = 0; plane < 3; ++plane)
    for (int i = 0; i < 16; ++i) map.push_back(plane == 0 ? i * 4369 : plane == 1 ? 0xFFFF - i * 4369 : 0x8080);
  TLoaded p4;
  Load(p4, Build({.Fields = With(Basic(4, 1, 4, 1, 3), {{320, SHORT, map}}), .Strips = {{0x01, 0xEF}}}));
  EXPECT_EQ(p4.Image.Depth(), depth4);
  ASSERT_EQ(p4.Image.Palette().size(), 16u);
  EXPECT_EQ(p4.Image.Palette()[0], (TPaletteEntry{0, 255, 128, 0}));
  EXPECT_EQ(p4.Image.Palette()[15], (TPaletteEntry{255, 0, 128, 0}));
  EXPECT_EQ(RowsOf(p4.Image), (Bytes{0x01, 0xEF}));
  // 2-bit grey: shown with 4-bit levels 0, 5, 10, 15 of a 16-level ramp.
  TLoaded g2;
  Load(g2, Build({.Fields = Basic(4, 1, 2, 1, 1), .Strips = {{0x1B}}}));
  EXPECT_EQ(g2.Image.Depth(), depth4);
  EXPECT_EQ(RgbOf(g2.Image), (Bytes{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
  // 12-bit grey, packed: widened to bytes.
  TLoaded g12;
  Load(g12, Build({.Fields = Basic(2, 1, 12, 1, 1), .Strips = {{0xFF, 0xF8, 0x00}}}));
  EXPECT_EQ(RowsOf(g12.Image), (Bytes{255, 127}));
  // Grey with alpha: the alpha samples are skipped.
  TLoaded ga;
  Load(ga, Build({.Fields = With(Basic(2, 1, 8, 2, 1), {{338, SHORT, {2}}}), .Strips = {{10, 255, 20, 0}}}));
  EXPECT_EQ(RowsOf(ga.Image), (Bytes{10, 20}));
  // A palette image with alpha: indices kept, alpha skipped.
  TLoaded pa;
  Load(pa,
       Build({.Fields = With(Basic(2, 1, 8, 2, 3), {{338, SHORT, {1}}, {320, SHORT, std::vector<uint32_t>(768, 0)}}),
              .Strips = {{7, 255, 9, 0}}}));
  EXPECT_EQ(RowsOf(pa.Image), (Bytes{7, 9}));
}

TEST(TIFFGraphic, ColourSchemes) {
  // RGB becomes blue, green, red; RGBA keeps its alpha.
  TLoaded rgb;
  Load(rgb, Build({.Fields = Basic(2, 1, 8, 3, 2), .Strips = {{1, 2, 3, 4, 5, 6}}}));
  EXPECT_EQ(rgb.Image.Depth(), depth24);
  EXPECT_EQ(RowsOf(rgb.Image), (Bytes{3, 2, 1, 6, 5, 4}));
  TLoaded rgba;
  Load(rgba, Build({.Fields = Basic(1, 1, 8, 4, 2), .Strips = {{1, 2, 3, 4}}}));
  EXPECT_EQ(rgba.Image.Depth(), depth32);
  EXPECT_EQ(RowsOf(rgba.Image), (Bytes{3, 2, 1, 4}));
  // 16-bit RGB of either byte order.
  for (bool big : {false, true}) {
    const Bytes strip = big ? Bytes{0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00} : Bytes{0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00};
    TLoaded w;
    Load(w, Build({.BigEndian = big, .Fields = Basic(1, 1, 16, 3, 2), .Strips = {strip}}));
    EXPECT_EQ(RowsOf(w.Image), (Bytes{0, 127, 255})) << big;
  }
  // CMYK: a blue-green-red bitmap.
  TLoaded cmyk;
  Load(cmyk, Build({.Fields = Basic(3, 1, 8, 4, 5), .Strips = {{0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0}}}));
  EXPECT_EQ(cmyk.Image.Depth(), depth24);
  EXPECT_EQ(RgbOf(cmyk.Image), (Bytes{255, 255, 255, 0, 0, 0, 255, 0, 255}));
  // YCbCr without subsampling: mid grey.
  TLoaded ycc;
  Load(ycc, Build({.Fields = With(Basic(1, 1, 8, 3, 6), {{530, SHORT, {1, 1}}}), .Strips = {{128, 128, 128}}}));
  EXPECT_EQ(RgbOf(ycc.Image), (Bytes{128, 128, 128}));
  // CIE L*a*b*: L 255 (100) with a = b = 0 is white.
  TLoaded lab;
  Load(lab, Build({.Fields = Basic(1, 1, 8, 3, 8), .Strips = {{255, 0, 0}}}));
  EXPECT_EQ(RgbOf(lab.Image), (Bytes{255, 255, 255}));
  // 1-bit RGB: each sample widened to 0 or 255.
  TLoaded rgb1;
  Load(rgb1, Build({.Fields = Basic(2, 1, 1, 3, 2), .Strips = {{0b10101100}}}));
  EXPECT_EQ(RgbOf(rgb1.Image), (Bytes{255, 0, 255, 0, 255, 255}));
}

// YCbCr in blocks of 2 x 1 and 2 x 2 luma samples with one chroma pair each:
// every pixel of a block gets its block's chroma.
TEST(TIFFGraphic, SubsampledYCbCr) {
  // 3 x 2 pixels in 2 x 1 blocks: two blocks per row (the second one half
  // outside the image). Chroma (128, 128) keeps the luma as grey; Cr 255 adds red.
  TLoaded l;
  Load(l, Build({.Fields = With(Basic(3, 2, 8, 3, 6), {{530, SHORT, {2, 1}}}),
                 .Strips = {{10, 20, 128, 128, 30, 0, 128, 128, 40, 50, 128, 128, 60, 0, 128, 128}}}));
  const Bytes rgb = RgbOf(l.Image);
  EXPECT_EQ(rgb, (Bytes{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40, 50, 50, 50, 60, 60, 60}));
  TLoaded red;
  Load(red, Build({.Fields = With(Basic(2, 2, 8, 3, 6), {{530, SHORT, {2, 2}}}),
                   .Strips = {{100, 100, 100, 100, 128, 255}}}));
  const Bytes r = RgbOf(red.Image);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r[3 * i], 255);
    EXPECT_EQ(r[3 * i + 1], r[1]);
    EXPECT_LT(r[3 * i + 1], 100);
  }
}

// Tiles are decoded tile by tile, the tiles at the right and bottom edges
// clipped to the image.
TEST(TIFFGraphic, TiledImages) {
  // A 5 x 3 grey image in 4 x 2 tiles: 2 x 2 tiles.
  const uint8_t image[3][5] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
  std::vector<Bytes> tiles;
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 2; ++tx) {
      Bytes tile;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
          const int iy = ty * 2 + y, ix = tx * 4 + x;
          tile.push_back(iy < 3 && ix < 5 ? image[iy][ix] : 0xEE);
        }
      tiles.push_back(tile);
    }
  const std::vector<TField> fields = With(Basic(5, 3, 8, 1, 1), {{322, SHORT, {4}}, {323, SHORT, {2}}});
  TLoaded l;
  Load(l, Build({.Fields = fields, .Strips = tiles, .Tiled = true}));
  EXPECT_EQ(RowsOf(l.Image), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(l.Progress, (std::vector<int>{33, 67, 100}));
  // The same with PackBits tiles and predictor 2 (a literal of 8 bytes each).
  std::vector<Bytes> packed;
  for (const Bytes& t : tiles) {
    Bytes d = t;
    for (int y = 0; y < 2; ++y)
      for (int x = 3; x > 0; --x) d[size_t(y * 4 + x)] = uint8_t(d[size_t(y * 4 + x)] - d[size_t(y * 4 + x - 1)]);
    Bytes p = {7};
    p.insert(p.end(), d.begin(), d.end());
    packed.push_back(p);
  }
  TLoaded c;
  Load(c, Build({.Fields = With(fields, {{259, SHORT, {32773}}, {317, SHORT, {2}}}), .Strips = packed, .Tiled = true}));
  EXPECT_EQ(RowsOf(c.Image), RowsOf(l.Image));
  // 1-bit tiles 3 pixels wide: tiles that do not end on a byte.
  const std::vector<Bytes> bits = {{0b10100000}, {0b01000000}};  // 1 row each: 101, 01(0)
  TLoaded b;
  Load(b, Build({.Fields = With(Basic(5, 1, 1, 1, 1), {{322, SHORT, {3}}, {323, SHORT, {1}}}),
                 .Strips = bits,
                 .Tiled = true}));
  EXPECT_EQ(RowsOf(b.Image), (Bytes{0b10101000}));
}

// One plane per sample: each plane's strips, passed to the colour manager as
// separate sources.
TEST(TIFFGraphic, PlanarImages) {
  // 2 x 2 RGB, one row per strip: red strips, then green, then blue.
  const std::vector<Bytes> strips = {{1, 2}, {3, 4}, {10, 20}, {30, 40}, {100, 110}, {120, 130}};
  TLoaded l;
  Load(l, Build({.Fields = With(Basic(2, 2, 8, 3, 2, 1), {{284, SHORT, {2}}}), .Strips = strips}));
  EXPECT_EQ(RgbOf(l.Image), (Bytes{1, 10, 100, 2, 20, 110, 3, 30, 120, 4, 40, 130}));
  // CMYK planes, deflate with predictor 2 in every plane.
  std::vector<Bytes> cmyk;
  for (uint8_t v : {0, 255, 0, 0}) cmyk.push_back(Deflate({v, 0}));
  TLoaded c;
  Load(c, Build({.Fields = With(Basic(2, 1, 8, 4, 5), {{284, SHORT, {2}}, {259, SHORT, {8}}, {317, SHORT, {2}}}),
                 .Strips = cmyk}));
  EXPECT_EQ(RgbOf(c.Image), (Bytes{255, 0, 255, 255, 0, 255}));
  // Tiled planes: a 3 x 1 grey-with-alpha image in 2 x 1 tiles, the alpha plane ignored.
  TLoaded t;
  Load(t, Build({.Fields = With(Basic(3, 1, 8, 2, 1),
                                {{284, SHORT, {2}}, {322, SHORT, {2}}, {323, SHORT, {1}}, {338, SHORT, {2}}}),
                 .Strips = {{5, 6}, {7, 0}, {255, 255}, {255, 0}},
                 .Tiled = true}));
  EXPECT_EQ(RowsOf(t.Image), (Bytes{5, 6, 7}));
}

TEST(TIFFGraphic, PredictorAndCompressions) {
  // Predictor 2 with deflate, 3 samples of 8 bits.
  const Bytes raw = {10, 20, 30, 11, 21, 31, 255, 0, 1};
  Bytes diff = raw;
  for (size_t i = 8; i >= 3; --i) diff[i] = uint8_t(raw[i] - raw[i - 3]);
  TLoaded z;
  Load(z, Build({.Fields = With(Basic(3, 1, 8, 3, 2), {{259, SHORT, {8}}, {317, SHORT, {2}}}),
                 .Strips = {Deflate(diff)}}));
  EXPECT_EQ(RgbOf(z.Image), raw);
  // Without compression the predictor is not undone.
  TLoaded n;
  Load(n, Build({.Fields = With(Basic(3, 1, 8, 3, 2), {{317, SHORT, {2}}}), .Strips = {diff}}));
  EXPECT_EQ(RgbOf(n.Image), diff);
  // 16-bit grey with predictor 2, differences of whole values in the file's order.
  for (bool big : {false, true}) {
    const Bytes values = big ? Bytes{0x10, 0x00, 0x00, 0xFF, 0xF0, 0x01} : Bytes{0x00, 0x10, 0xFF, 0x00, 0x01, 0xF0};
    TLoaded w;
    Load(w, Build({.BigEndian = big,
                   .Fields = With(Basic(3, 1, 16, 1, 1), {{259, SHORT, {8}}, {317, SHORT, {2}}}),
                   .Strips = {Deflate(values)}}));
    // 0x1000, 0x10FF, 0x0100 (wrapped) scaled to 8 bits.
    EXPECT_EQ(RowsOf(w.Image), (Bytes{15, 16, 0})) << big;
  }
  // Grey with alpha, 2 samples per pixel.
  TLoaded ga;
  Load(ga, Build({.Fields = With(Basic(3, 1, 8, 2, 1), {{259, SHORT, {8}}, {317, SHORT, {2}}, {338, SHORT, {2}}}),
                  .Strips = {Deflate({50, 255, 10, 0, 10, 0})}}));
  EXPECT_EQ(RowsOf(ga.Image), (Bytes{50, 60, 70}));
  // PackBits and FillOrder 2 on uncompressed bits.
  TLoaded pb;
  Load(pb,
       Build({.Fields = With(Basic(4, 2, 8, 1, 1), {{259, SHORT, {32773}}}), .Strips = {{0xFD, 9, 3, 1, 2, 3, 4}}}));
  EXPECT_EQ(RowsOf(pb.Image), (Bytes{9, 9, 9, 9, 1, 2, 3, 4}));
  TLoaded rev;
  Load(rev, Build({.Fields = With(Basic(8, 1, 1, 1, 1), {{266, SHORT, {2}}}), .Strips = {{0x01}}}));
  EXPECT_EQ(RowsOf(rev.Image), (Bytes{0x80}));
  // Modified Huffman: white 2, black 3, white 3 (0111 10 1000).
  TLoaded mh;
  Load(mh, Build({.Fields = With(Basic(8, 1, 1, 1, 0), {{259, SHORT, {2}}}), .Strips = {{0x7A, 0x00}}}));
  EXPECT_EQ(RgbOf(mh.Image)[6], 0);
  EXPECT_EQ(RgbOf(mh.Image)[0], 255);
}

TEST(TIFFGraphic, RefusedFiles) {
  const std::string compression = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";
  const std::string sampleFormat = "Cannot load image. The sample format is not supported for TIF/TIFF files.";
  const std::vector<TField> base = Basic(2, 1, 8, 1, 1);
  for (uint32_t c : {4u, 6u, 0u, 9u, 34676u})
    EXPECT_EQ(LoadError(Build({.Fields = With(base, {{259, SHORT, {c}}}), .Strips = {{1, 2}}})), compression) << c;
  // Group 3 with two-dimensional coding.
  EXPECT_EQ(LoadError(Build(
                {.Fields = With(Basic(8, 1, 1, 1, 0), {{259, SHORT, {3}}, {292, LONG, {1}}}), .Strips = {{0, 1}}})),
            compression);
  for (uint32_t f : {2u, 3u, 6u})
    EXPECT_EQ(LoadError(Build({.Fields = With(base, {{339, SHORT, {f}}}), .Strips = {{1, 2}}})), sampleFormat) << f;
  EXPECT_EQ(LoadError(Build({.Fields = With(base, {{339, SHORT, {1}}}), .Strips = {{1, 2}}})), "");
  // Too few samples for the photometric interpretation.
  EXPECT_EQ(LoadError(Build({.Fields = Basic(2, 1, 8, 1, 2), .Strips = {{1, 2}}})), SBadSampleCount);
  EXPECT_EQ(LoadError(Build({.Fields = Basic(2, 1, 8, 3, 5), .Strips = {Bytes(6, 0)}})), SBadSampleCount);
  // A colour map beyond the end of the file, and a strip list the file cannot hold.
  Bytes map =
      Build({.Fields = With(Basic(2, 1, 8, 1, 3), {{320, SHORT, std::vector<uint32_t>(768, 0)}}), .Strips = {{1, 2}}});
  map.resize(map.size() - 1000);
  EXPECT_EQ(LoadError(map), "Stream read error");
  Bytes counts = Build({.Fields = base, .Strips = {{1, 2}, {3, 4}, {5, 6}}});
  const size_t entry = 10 + 5 * 12;  // StripOffsets
  ASSERT_EQ(counts[entry], 273 & 0xFF);
  counts[entry + 7] = 0x40;  // 0x40000003 offsets
  EXPECT_EQ(LoadError(counts), "Stream read error");
}

TEST(TIFFGraphic, EPSPreviewAtByte1000) {
  const Bytes tiff = Build({.Fields = Basic(3, 1, 8, 3, 2), .Strips = {{1, 2, 3, 4, 5, 6, 7, 8, 9}}});
  Bytes eps(1000, ' ');
  TWriter h(false);
  h.B = {0xC5, 0xD0, 0xD3, 0xC6};
  for (uint32_t v : {30u, 10u, 0u, 0u, 1000u, uint32_t(tiff.size())}) h.U32(v);
  h.U16(0xFFFF);
  std::copy(h.B.begin(), h.B.end(), eps.begin());
  eps.insert(eps.end(), tiff.begin(), tiff.end());
  {
    TBorrowedMemoryStream s(eps.data(), eps.size());
    EXPECT_TRUE(TEPSGraphic::ProbeStream(s));
    EXPECT_EQ(s.Position(), 0);
    EXPECT_FALSE(TTIFFGraphic::ProbeStream(s));
  }
  TEPSGraphic g;
  TBorrowedMemoryStream s(eps.data(), eps.size());
  g.LoadFromStream(s);
  EXPECT_EQ(RgbOf(g), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Without the magic: the EPS message; a preview beyond the end: a read error.
  Bytes plain = eps;
  plain[0] = '%';
  TBorrowedMemoryStream p(plain.data(), plain.size());
  EXPECT_FALSE(TEPSGraphic::ProbeStream(p));
  try {
    TEPSGraphic e;
    e.LoadFromStream(p);
    ADD_FAILURE() << "loaded without the magic";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected EPS image format.");
  }
  Bytes beyond(eps.begin(), eps.begin() + 1000);
  TBorrowedMemoryStream b(beyond.data(), beyond.size());
  TEPSGraphic e;
  EXPECT_THROW(e.LoadFromStream(b), EReadError);
}

// ---- Files libtiff writes, against libtiff's own decode ------------------------------

bool Have(const std::string& command) { return test::RunCommand(command + " > /dev/null 2>&1") == 0; }

// Decodes `tif` with libtiff's tiff2rgba into red, green, blue bytes (read from
// its uncompressed RGBA result by ImageMagick).
bool LibtiffPixels(const test::TempDir& dir, const std::string& tif, Bytes& rgb) {
  const std::string rgba = dir.File("libtiff-decode.tif"), raw = dir.File("libtiff-decode.raw");
  if (test::RunCommand("tiff2rgba -c none " + tif + " " + rgba + " 2>/dev/null") != 0) return false;
  if (test::RunCommand("/usr/bin/convert " + rgba + " -alpha off -depth 8 rgb:" + raw) != 0) return false;
  rgb = test::ReadFile(raw);
  return true;
}

// Each source image (written uncompressed by ImageMagick) is copied by tiffcp
// with each option set and must decode to the pixels libtiff decodes from the
// source; JPEG copies are compared with libtiff's decode of the copy itself.
TEST(TIFFGraphic, AgreesWithLibtiff) {
  if (!Have("which tiffcp") || !Have("which tiff2rgba")) GTEST_SKIP() << "no libtiff tools";
  if (!Have("/usr/bin/convert -version")) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  const std::string src = dir.File("src.png");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 5 -size 45x37 plasma:fractal -depth 8 " + src), 0);
  struct TSource {
    const char* Name;
    const char* Convert;
    // The option sets of the list below that it is copied with.
    const char* Variants;
    int Tolerance;
  };
  const TSource sources[] = {
      {"rgb", "-type TrueColor", "none packbits lzw lzw2 zip tiles planar planartiles strips jpeg jpegrgb", 0},
      {"rgba", "-alpha on -type TrueColorAlpha", "lzw2 tiles planar", 0},
      {"grey", "-colorspace Gray -type Grayscale", "lzw2 zip2 tiles strips jpeg", 0},
      // libtiff rounds 16-bit samples to 8 bits, this reader truncates them.
      {"grey16", "-colorspace Gray -type Grayscale -depth 16", "none lzw2 tiles", 1},
      {"rgb16", "-type TrueColor -depth 16", "zip2 tiles", 1},
      // 16-bit colour map values are scaled to 8 bits by v * 255 / 65535 here,
      // libtiff scales them its own way.
      {"palette", "-colors 40 -type Palette", "packbits lzw tiles", 1},
      {"palette4", "-colors 12 -type Palette -depth 4", "none lzw", 1},
      // libtiff's CMYK conversion rounds differently by a level.
      {"cmyk", "-colorspace CMYK", "lzw2 planar", 1},
      {"bilevel", "-monochrome -depth 1", "none g3 fax fillorder lzwtiles", 0},
  };
  const std::map<std::string, std::string> options = {
      {"none", "-c none"},
      {"packbits", "-c packbits"},
      {"lzw", "-c lzw"},
      {"lzw2", "-c lzw:2"},
      {"zip", "-c zip"},
      {"zip2", "-c zip:2"},
      {"tiles", "-c lzw:2 -t -w 16 -l 32"},
      {"planar", "-c lzw -p separate"},
      {"planartiles", "-c zip:2 -p separate -t -w 32 -l 16"},
      {"strips", "-c packbits -r 5"},
      {"jpeg", "-c jpeg:95 -r 16"},
      {"jpegrgb", "-c jpeg:95:r -r 8"},
      {"g3", "-c g3"},
      {"fax", "-c g3 -f lsb2msb -r 7"},
      {"fillorder", "-c none -f lsb2msb"},
      {"lzwtiles", "-c lzw -t -w 16 -l 16"},
  };
  int compared = 0;
  for (const TSource& s : sources) {
    const std::string base = dir.File(std::string(s.Name) + ".tif");
    ASSERT_EQ(test::RunCommand("/usr/bin/convert " + src + " " + s.Convert + " -compress None " + base), 0) << s.Name;
    Bytes sourcePixels;
    ASSERT_TRUE(LibtiffPixels(dir, base, sourcePixels)) << s.Name;
    std::istringstream list(s.Variants);
    for (std::string variant; list >> variant;) {
      const std::string name = std::string(s.Name) + "-" + variant;
      const std::string tif = dir.File(name + ".tif");
      ASSERT_EQ(test::RunCommand("tiffcp " + options.at(variant) + " " + base + " " + tif + " 2>/dev/null"), 0) << name;
      Bytes expected = sourcePixels;
      int tolerance = s.Tolerance;
      if (variant.rfind("jpeg", 0) == 0) {
        ASSERT_TRUE(LibtiffPixels(dir, tif, expected)) << name;
        tolerance = 2;
      }
      TLoaded l;
      try {
        Load(l, test::ReadFile(tif));
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << ": " << e.what();
        continue;
      }
      ASSERT_EQ(l.Image.Width(), 45) << name;
      ASSERT_EQ(l.Image.Height(), 37) << name;
      const Bytes rgb = RgbOf(l.Image);
      ASSERT_EQ(rgb.size(), expected.size()) << name;
      int worst = 0;
      for (size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(int(rgb[i]) - int(expected[i])));
      EXPECT_LE(worst, tolerance) << name;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 36);
}

}  // namespace
}  // namespace vorlo
