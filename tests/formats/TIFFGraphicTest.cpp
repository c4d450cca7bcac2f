// The TIFF and EPS readers: files built in code for the directory's rules and
// the strip, tile and plane layouts, and files written by libtiff's tiffcp
// compared with libtiff's own decode (tiff2rgba).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "color/ColorManager.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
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

// The value field of the entry for `tag` in the first directory of a
// little-endian file built above, as a number (the values' offset when they
// do not fit into it).
size_t FieldOf(const Bytes& file, uint16_t tag) {
  for (size_t at = 10; at + 12 <= file.size(); at += 12)
    if (file[at] == (tag & 0xFF) && file[at + 1] == tag >> 8)
      return size_t(file[at + 8]) | size_t(file[at + 9]) << 8 | size_t(file[at + 10]) << 16 |
             size_t(file[at + 11]) << 24;
  ADD_FAILURE() << "no tag " << tag;
  return 0;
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
  wrongNumber[2] = 44;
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
  // A strip list shorter than the rows, or a strip beyond the end of the
  // file: the rows of the missing strips stay black.
  Bytes cut = Build({.Fields = Basic(2, 5, 8, 1, 1, 2), .Strips = {{1, 2, 3, 4}}});
  TLoaded c;
  Load(c, cut);
  EXPECT_EQ(RowsOf(c.Image), (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
  Bytes half = Build({.Fields = Basic(2, 2, 8, 1, 1, 1), .Strips = {{1, 2}, {3, 4}}});
  const size_t second = FieldOf(half, 273) + 4;
  half[second + 3] = 0x7F;
  TLoaded h;
  Load(h, half);
  EXPECT_EQ(RowsOf(h.Image), (Bytes{1, 2, 0, 0}));
}

// Image data that cannot be found make the load fail instead of giving a
// blank picture: no strip offsets, every strip beyond the end of the file or
// of no bytes.
TEST(TIFFGraphic, NoImageDataIsAnInvalidImage) {
  const std::string invalid = "Cannot load image. Invalid or unexpected TIF/TIFF image format.";
  EXPECT_EQ(LoadError(Build({.Fields = Basic(2, 1, 8, 1, 1), .Strips = {}})), invalid);
  Bytes far = Build({.Fields = Basic(2, 1, 8, 1, 1), .Strips = {{1, 2}}});
  const size_t entry = 10 + 5 * 12;  // StripOffsets, its one value in place
  ASSERT_EQ(far[entry], 273 & 0xFF);
  far[entry + 8] = 0xF0;
  EXPECT_EQ(LoadError(far), invalid);
  EXPECT_EQ(LoadError(Build({.Fields = With(Basic(2, 2, 8, 1, 1, 1), {{259, SHORT, {32773}}}), .Strips = {{}, {}}})),
            invalid);
  // Tiles without any tile or strip offsets.
  EXPECT_EQ(LoadError(Build({.Fields = With(Basic(4, 2, 8, 1, 1), {{322, SHORT, {16}}, {323, SHORT, {16}}}),
                             .Strips = {},
                             .Tiled = true})),
            invalid);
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
  // RGB becomes blue, green, red; RGBA keeps its alpha where ExtraSamples
  // says it is alpha: associated (premultiplied) or unassociated (straight).
  TLoaded rgb;
  Load(rgb, Build({.Fields = Basic(2, 1, 8, 3, 2), .Strips = {{1, 2, 3, 4, 5, 6}}}));
  EXPECT_EQ(rgb.Image.Depth(), depth24);
  EXPECT_EQ(RowsOf(rgb.Image), (Bytes{3, 2, 1, 6, 5, 4}));
  const struct {
    std::vector<uint32_t> Extra;
    TPixelDepth Depth;
    Bytes Row;
    TAlphaKind Kind;
  } alphas[] = {{{1}, depth32, {3, 2, 1, 4}, akPremultiplied},
                {{2}, depth32, {3, 2, 1, 4}, akStraight},
                {{0}, depth24, {3, 2, 1}, akStraight},  // unspecified data: dropped
                {{}, depth24, {3, 2, 1}, akStraight}};
  for (const auto& a : alphas) {
    TLoaded rgba;
    Load(rgba,
         Build({.Fields = a.Extra.empty() ? Basic(1, 1, 8, 4, 2) : With(Basic(1, 1, 8, 4, 2), {{338, SHORT, a.Extra}}),
                .Strips = {{1, 2, 3, 4}}}));
    EXPECT_EQ(rgba.Image.Depth(), a.Depth) << a.Extra.size();
    EXPECT_EQ(RowsOf(rgba.Image), a.Row);
    EXPECT_EQ(rgba.Image.AlphaKind(), a.Kind);
  }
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
  // Tiles whose places are recorded in StripOffsets and StripByteCounts.
  TLoaded s;
  Load(s, Build({.Fields = fields, .Strips = tiles}));
  EXPECT_EQ(RowsOf(s.Image), RowsOf(l.Image));
  // Fewer places than tiles (a huge picture of tiny tiles with one place
  // would be walked tile by tile): refused before any tile is decoded.
  const std::vector<Bytes> three(tiles.begin(), tiles.begin() + 3);
  EXPECT_EQ(LoadError(Build({.Fields = fields, .Strips = three, .Tiled = true})),
            "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
  EXPECT_EQ(LoadError(Build({.Fields = With(Basic(16384, 16384, 8, 1, 1), {{322, SHORT, {1}}, {323, SHORT, {1}}}),
                             .Strips = {{7}},
                             .Tiled = true})),
            "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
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
  // FillOrder 2 reverses the stored bytes before the decompressor reads them.
  Bytes reversed = Deflate(raw);
  for (uint8_t& b : reversed) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    b = r;
  }
  TLoaded rz;
  Load(rz, Build({.Fields = With(Basic(3, 1, 8, 3, 2), {{259, SHORT, {8}}, {266, SHORT, {2}}}), .Strips = {reversed}}));
  EXPECT_EQ(RgbOf(rz.Image), raw);
  // No Compression tag: not compressed.
  std::vector<TField> plain = Basic(3, 1, 8, 3, 2);
  plain.erase(std::find_if(plain.begin(), plain.end(), [](const TField& f) { return f.Tag == 259; }));
  TLoaded none;
  Load(none, Build({.Fields = plain, .Strips = {raw}}));
  EXPECT_EQ(none.Image.ImageProperties.Codec, codecNone);
  EXPECT_EQ(RgbOf(none.Image), raw);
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
  for (uint32_t c : {6u, 0u, 9u, 34676u})
    EXPECT_EQ(LoadError(Build({.Fields = With(base, {{259, SHORT, {c}}}), .Strips = {{1, 2}}})), compression) << c;
  // Fax data in uncompressed mode (bit 1 of T4Options and T6Options).
  for (const auto& [c, tag] : {std::pair{3u, 292}, {4u, 293}})
    EXPECT_EQ(LoadError(Build({.Fields = With(Basic(8, 1, 1, 1, 0), {{259, SHORT, {c}}, {uint16_t(tag), LONG, {2}}}),
                               .Strips = {{0, 1}}})),
              compression)
        << c;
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

// Samples after the ones the photometric interpretation reads: dropped, but
// for the alpha of CMYK pictures, which the bitmap keeps.
TEST(TIFFGraphic, ExtraSamples) {
  // CMYK and an alpha (associated, unassociated) or another extra sample.
  const Bytes cmyka = {0, 0, 0, 0, 128, 255, 255, 255, 0, 255, 0, 255, 0, 0, 7};
  for (uint32_t extra : {1u, 2u}) {
    TLoaded a;
    Load(a, Build({.Fields = With(Basic(3, 1, 8, 5, 5), {{338, SHORT, {extra}}}), .Strips = {cmyka}}));
    EXPECT_EQ(a.Image.Depth(), depth32) << extra;
    EXPECT_EQ(RowsOf(a.Image), (Bytes{255, 255, 255, 128, 0, 0, 0, 255, 255, 0, 255, 7})) << extra;
  }
  TLoaded other;
  Load(other, Build({.Fields = With(Basic(3, 1, 8, 5, 5), {{338, SHORT, {0}}}), .Strips = {cmyka}}));
  EXPECT_EQ(other.Image.Depth(), depth24);
  EXPECT_EQ(RgbOf(other.Image), (Bytes{255, 255, 255, 0, 0, 0, 255, 0, 255}));
  // 16-bit inks and alpha, big-endian: the alpha's high byte.
  TLoaded wide;
  Load(wide, Build({.BigEndian = true,
                    .Fields = With(Basic(1, 1, 16, 5, 5), {{338, SHORT, {2}}}),
                    .Strips = {{0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0x40, 0x01}}}));
  EXPECT_EQ(RowsOf(wide.Image), (Bytes{255, 0, 255, 0x40}));
  // CMYK planes and an alpha plane.
  TLoaded planes;
  Load(planes, Build({.Fields = With(Basic(2, 1, 8, 5, 5), {{338, SHORT, {2}}, {284, SHORT, {2}}}),
                      .Strips = {{0, 255}, {0, 0}, {0, 0}, {0, 0}, {9, 200}}}));
  EXPECT_EQ(RowsOf(planes.Image), (Bytes{255, 255, 255, 9, 255, 255, 0, 200}));
  // Grey with two extra samples and no ExtraSamples tag; grey with an
  // unspecified extra sample; a palette picture with one.
  TLoaded grey;
  Load(grey, Build({.Fields = Basic(2, 1, 8, 3, 1), .Strips = {{10, 1, 2, 20, 3, 4}}}));
  EXPECT_EQ(RowsOf(grey.Image), (Bytes{10, 20}));
  TLoaded grey16;
  Load(grey16, Build({.BigEndian = true,
                      .Fields = With(Basic(2, 1, 16, 2, 1), {{338, SHORT, {0}}}),
                      .Strips = {{0x80, 0x00, 0xFF, 0xFF, 0x10, 0x00, 0, 0}}}));
  EXPECT_EQ(RowsOf(grey16.Image), (Bytes{127, 15}));
  std::vector<uint32_t> map(768);
  for (uint32_t i = 0; i < 256; ++i) map[i] = i * 257;
  TLoaded palette;
  Load(palette, Build({.Fields = With(Basic(3, 1, 8, 2, 3), {{338, SHORT, {0}}, {320, SHORT, map}}),
                       .Strips = {{7, 99, 9, 99, 200, 99}}}));
  EXPECT_EQ(RowsOf(palette.Image), (Bytes{7, 9, 200}));
  // 4-bit indices, each followed by a 4-bit alpha.
  std::vector<uint32_t> map16(48);
  for (uint32_t i = 0; i < 16; ++i) map16[i] = i * 0x1111;
  TLoaded packed;
  Load(packed, Build({.Fields = With(Basic(3, 1, 4, 2, 3), {{338, SHORT, {2}}, {320, SHORT, map16}}),
                      .Strips = {{0x1F, 0x2F, 0xEF}}}));
  ASSERT_GE(packed.Image.Palette().size(), 16u);
  const Bytes rgb = RgbOf(packed.Image);
  EXPECT_EQ((Bytes{rgb[0], rgb[3], rgb[6]}), (Bytes{0x11, 0x22, 0xEE}));
}

// 32-bit floating-point samples: 0.0 to 1.0 become 0 to 255 (rounded,
// clamped, NaN 0), in either byte order, chunky or planar, with or without
// the floating-point predictor.
TEST(TIFFGraphic, FloatingPointSamples) {
  auto floats = [](const std::vector<float>& values, bool big) {
    Bytes out;
    for (float f : values) {
      uint32_t v;
      std::memcpy(&v, &f, 4);
      big ? test::Put32BE(out, v) : test::Put32(out, v);
    }
    return out;
  };
  const std::vector<float> grey = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, std::nanf(""), 0.25f, 1.0f / 255};
  for (bool big : {false, true}) {
    TLoaded g;
    Load(g, Build({.BigEndian = big,
                   .Fields = With(Basic(8, 1, 32, 1, 1), {{339, SHORT, {3}}}),
                   .Strips = {floats(grey, big)}}));
    EXPECT_EQ(g.Image.Depth(), depth8);
    EXPECT_EQ(RowsOf(g.Image), (Bytes{0, 128, 255, 255, 0, 0, 64, 1})) << big;
    // RGB in planes.
    TLoaded rgb;
    Load(rgb, Build({.BigEndian = big,
                     .Fields = With(Basic(2, 1, 32, 3, 2), {{339, SHORT, {3, 3, 3}}, {284, SHORT, {2}}}),
                     .Strips = {floats({1, 0}, big), floats({0.5f, 0}, big), floats({0, 1}, big)}}));
    EXPECT_EQ(RgbOf(rgb.Image), (Bytes{255, 128, 0, 0, 0, 255})) << big;
  }
  // The floating-point predictor with deflate: the bytes of each row's values
  // most significant first in planes, then differences of bytes a pixel apart.
  const std::vector<float> row = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};  // 2 RGB pixels
  Bytes planes(row.size() * 4);
  for (size_t v = 0; v < row.size(); ++v) {
    uint32_t bits;
    std::memcpy(&bits, &row[v], 4);
    for (size_t b = 0; b < 4; ++b) planes[b * row.size() + v] = uint8_t(bits >> (24 - 8 * b));
  }
  for (size_t i = planes.size() - 1; i >= 3; --i) planes[i] = uint8_t(planes[i] - planes[i - 3]);
  TLoaded p;
  Load(p, Build({.Fields = With(Basic(2, 1, 32, 3, 2), {{339, SHORT, {3, 3, 3}}, {259, SHORT, {8}}, {317, SHORT, {3}}}),
                 .Strips = {Deflate(planes)}}));
  EXPECT_EQ(RgbOf(p.Image), (Bytes{26, 51, 77, 102, 128, 153}));
  // Other floating-point widths and signed samples keep the refusal.
  const std::string refused = "Cannot load image. The sample format is not supported for TIF/TIFF files.";
  EXPECT_EQ(LoadError(Build({.Fields = With(Basic(2, 1, 16, 1, 1), {{339, SHORT, {3}}}), .Strips = {Bytes(4)}})),
            refused);
  EXPECT_EQ(LoadError(Build({.Fields = With(Basic(2, 1, 32, 1, 1), {{339, SHORT, {2}}}), .Strips = {Bytes(8)}})),
            refused);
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
      {"rgb", "-type TrueColor",
       "none packbits lzw lzw2 zip tiles planar planartiles strips jpeg jpegrgb lzwfill zipfill big bigtiles", 0},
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
      {"cmyk", "-colorspace CMYK", "lzw2 planar jpeg", 1},
      {"bilevel", "-monochrome -depth 1", "none g3 fax fillorder lzwtiles g4 g32d bigg4", 0},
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
      {"lzwfill", "-c lzw:2 -f lsb2msb"},
      {"zipfill", "-c zip -f lsb2msb -r 9"},
      {"g4", "-c g4 -r 10"},
      {"g32d", "-c g3:2d:fill -f lsb2msb"},
      // BigTIFF.
      {"big", "-8 -c lzw:2"},
      {"bigtiles", "-8 -c zip -t -w 16 -l 16"},
      {"bigg4", "-8 -c g4 -r 20"},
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
  EXPECT_EQ(compared, 44);
}

// ---- Fax pages against libtiff --------------------------------------------------------

// A deterministic generator for the pages below.
struct TRandom {
  uint32_t State;
  uint32_t Next() {
    State = State * 1664525u + 1013904223u;
    return State >> 8;
  }
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

// A bilevel page, one byte per pixel (1 black): rows of noise, rows that move
// the edges of the row above by up to 3 pixels and drop or add black runs
// (vertical and pass modes), rows of random runs (some longer than the
// longest code with `longRuns`), blank and black rows.
std::vector<Bytes> RandomPage(uint32_t width, uint32_t height, bool longRuns, uint32_t seed) {
  TRandom r{seed};
  std::vector<Bytes> rows;
  Bytes row(width, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t kind = r.Below(longRuns ? 4 : 10);
    if (longRuns || kind == 0) {
      // Runs of alternating colours.
      uint32_t x = 0;
      uint8_t colour = uint8_t(r.Below(2));
      while (x < width) {
        const uint32_t most = longRuns && r.Below(3) == 0 ? width : 40;
        const uint32_t n = std::min(width - x, 1 + r.Below(most));
        std::fill_n(row.begin() + x, n, colour);
        x += n;
        colour ^= 1;
      }
    } else if (kind == 1) {
      for (uint8_t& p : row) p = uint8_t(r.Below(2));
    } else if (kind == 2) {
      std::fill(row.begin(), row.end(), uint8_t(r.Below(2)));
    } else {
      // The black runs of the row above, moved, some dropped, some added.
      Bytes next(width, 0);
      for (uint32_t x = 0; x < width;) {
        if (!row[x]) {
          if (r.Below(200) == 0) {
            const uint32_t n = std::min(width - x, 1 + r.Below(12));
            std::fill_n(next.begin() + x, n, 1);
          }
          ++x;
          continue;
        }
        uint32_t end = x;
        while (end < width && row[end]) ++end;
        if (r.Below(12) != 0) {
          const int64_t from = std::clamp<int64_t>(int64_t(x) + int64_t(r.Below(7)) - 3, 0, width);
          const int64_t to = std::clamp<int64_t>(int64_t(end) + int64_t(r.Below(7)) - 3, from, width);
          std::fill(next.begin() + from, next.begin() + to, 1);
        }
        x = end;
      }
      row = next;
    }
    rows.push_back(row);
  }
  return rows;
}

// The page's rows packed 8 pixels a byte, first pixel in the most significant bit.
Bytes Packed(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& row : rows) {
    const size_t start = out.size();
    out.resize(start + (row.size() + 7) / 8, 0);
    for (size_t x = 0; x < row.size(); ++x)
      if (row[x]) out[start + x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  return out;
}

// The rows with the bits after each row's last pixel cleared.
Bytes WithoutPadding(Bytes rows, uint32_t width) {
  const size_t rowBytes = (width + 7) / 8;
  if (width % 8)
    for (size_t at = rowBytes - 1; at < rows.size(); at += rowBytes) rows[at] &= uint8_t(0xFF00 >> (width % 8));
  return rows;
}

int WorstDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Uncompressed YCbCr in blocks of 4 x 4, 4 x 2, 2 x 2 and 2 x 1 on a picture
// whose sides are no multiple of the block, in strips of two block rows and in
// one strip, so that blocks are cut by the right edge, the bottom edge and
// both: every pixel takes the luma and the chroma of its own block (the
// samples are known, converted here with the luma weights 0.299, 0.587,
// 0.114), as libtiff decodes the blocks that no edge cuts. (libtiff's RGBA
// decode takes the chroma of some 4 x 4 and 4 x 2 blocks cut by an edge from
// the wrong place; its 2 x 2 and 2 x 1 blocks agree everywhere.)
TEST(TIFFGraphic, YCbCrBlocksAtTheEdges) {
  const bool libtiff = Have("which tiff2rgba") && Have("/usr/bin/convert -version");
  test::TempDir dir;
  const uint32_t width = 73, height = 43;
  auto clamp = [](double x) { return uint8_t(std::clamp(std::lround(x), 0L, 255L)); };
  for (const auto& [h, v] : {std::pair{4u, 4u}, {4u, 2u}, {2u, 2u}, {2u, 1u}}) {
    for (uint32_t rowsPerStrip : {2 * v, height}) {
      const uint32_t across = (width + h - 1) / h;
      std::vector<Bytes> strips;
      Bytes known(size_t(width) * height * 3);
      TRandom random{h * 10 + v};
      for (uint32_t y0 = 0; y0 < height; y0 += rowsPerStrip) {
        const uint32_t blockRows = (std::min(rowsPerStrip, height - y0) + v - 1) / v;
        Bytes strip;
        for (uint32_t b = 0; b < blockRows * across; ++b) {
          const size_t block = strip.size();
          for (uint32_t i = 0; i < h * v; ++i) strip.push_back(uint8_t(40 + random.Below(180)));
          const int cb = int(64 + random.Below(128)), cr = int(64 + random.Below(128));
          strip.insert(strip.end(), {uint8_t(cb), uint8_t(cr)});
          for (uint32_t j = 0; j < v; ++j)
            for (uint32_t i = 0; i < h; ++i) {
              const uint32_t x = b % across * h + i, y = y0 + b / across * v + j;
              if (x >= width || y >= height) continue;
              const double luma = strip[block + j * h + i];
              uint8_t* k = known.data() + (size_t(y) * width + x) * 3;
              k[0] = clamp(luma + 1.402 * (cr - 128));
              k[1] = clamp(luma - 0.344136 * (cb - 128) - 0.714136 * (cr - 128));
              k[2] = clamp(luma + 1.772 * (cb - 128));
            }
        }
        strips.push_back(strip);
      }
      const std::string what =
          std::to_string(h) + "x" + std::to_string(v) + " in strips of " + std::to_string(rowsPerStrip);
      const Bytes file = Build(
          {.Fields = With(Basic(width, height, 8, 3, 6, rowsPerStrip), {{530, SHORT, {h, v}}}), .Strips = strips});
      TLoaded l;
      Load(l, file);
      const Bytes rgb = RgbOf(l.Image);
      EXPECT_LE(WorstDifference(rgb, known), 1) << what;
      if (!libtiff) continue;
      const std::string tif = dir.File("ycc.tif");
      test::WriteFile(tif, file);
      Bytes theirs;
      ASSERT_TRUE(LibtiffPixels(dir, tif, theirs)) << what;
      ASSERT_EQ(theirs.size(), rgb.size());
      int worst = 0;
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          const bool cut = x >= width / h * h || y >= height / v * v;
          if (cut && h * v > 4) continue;
          for (size_t c = 0; c < 3; ++c) {
            const size_t i = (size_t(y) * width + x) * 3 + c;
            worst = std::max(worst, std::abs(int(rgb[i]) - int(theirs[i])));
          }
        }
      EXPECT_LE(worst, 2) << what << ": libtiff";
    }
  }
}

// ImageMagick's decode of a JPEG file as red, green, blue bytes.
bool MagickPixels(const test::TempDir& dir, const std::string& file, Bytes& rgb) {
  const std::string raw = dir.File("magick-decode.raw");
  if (test::RunCommand("/usr/bin/convert " + file + " -colorspace sRGB -depth 8 rgb:" + raw) != 0) return false;
  rgb = test::ReadFile(raw);
  return true;
}

// JPEG strips as writers make them: the last strip coded at the full strip
// height, and YCbCr data sampled 4:4:4 or 4:2:0 without a YCbCrSubSampling
// tag; CMYK strips, their inks stored inverted under an Adobe marker.
TEST(TIFFGraphic, JPEGStripsAsWritersMakeThem) {
  if (!Have("/usr/bin/convert -version")) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  const std::string src = dir.File("src.png");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 3 -size 24x16 plasma:fractal -depth 8 " + src), 0);
  for (const char* sampling : {"1x1", "2x2"}) {
    // 24 x 12 pixels in strips of 8 rows: the second strip holds rows 8 to 15
    // of the source, of which the picture needs four.
    Bytes expected;
    std::vector<Bytes> strips;
    for (int top : {0, 8}) {
      const std::string jpg = dir.File("strip" + std::to_string(top) + ".jpg");
      ASSERT_EQ(test::RunCommand("/usr/bin/convert " + src + " -crop 24x8+0+" + std::to_string(top) +
                                 " +repage -sampling-factor " + sampling + " -quality 95 " + jpg),
                0);
      strips.push_back(test::ReadFile(jpg));
      Bytes rows;
      ASSERT_TRUE(MagickPixels(dir, jpg, rows));
      expected.insert(expected.end(), rows.begin(), rows.begin() + (top ? 24 * 4 * 3 : 24 * 8 * 3));
    }
    TLoaded l;
    Load(l, Build({.Fields = With(Basic(24, 12, 8, 3, 6, 8), {{259, SHORT, {7}}}), .Strips = strips}));
    EXPECT_LE(WorstDifference(RgbOf(l.Image), expected), 3) << sampling;
  }
  // CMYK: ImageMagick writes inverted inks with an Adobe marker.
  const std::string cmyk = dir.File("cmyk.jpg");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert " + src + " -colorspace CMYK -quality 95 " + cmyk), 0);
  const Bytes jpeg = test::ReadFile(cmyk);
  const std::string adobe = "Adobe";
  ASSERT_NE(std::search(jpeg.begin(), jpeg.end(), adobe.begin(), adobe.end()), jpeg.end());
  Bytes expected;
  ASSERT_TRUE(MagickPixels(dir, cmyk, expected));
  TLoaded c;
  Load(c, Build({.Fields = With(Basic(24, 16, 8, 4, 5), {{259, SHORT, {7}}}), .Strips = {jpeg}}));
  EXPECT_LE(WorstDifference(RgbOf(c.Image), expected), 3);
}

// A picture the converter's 32-bit surface could not hold is refused before
// anything is decoded, even where its own bitmap would fit: a blank Group 4
// page of 65535 x 131072 (1 GiB of 1-bit rows, 34 GiB as a surface).
TEST(TIFFGraphic, PicturesTheSurfaceCannotHoldAreRefusedBeforeDecoding) {
  Bytes blank(131072 / 8, 0xFF);  // every row coded as "same as the row above"
  EXPECT_EQ(LoadError(Build({.Fields = With(Basic(65535, 1, 1, 1, 0), {{257, LONG, {131072}}, {259, SHORT, {4}}}),
                             .Strips = {blank}})),
            "Can't allocate the DIB handle");
  EXPECT_EQ(LoadError(Build({.Fields = With(Basic(16384, 16385, 1, 1, 0), {{259, SHORT, {4}}}), .Strips = {blank}})),
            "Can't allocate the DIB handle");
}

// JPEG strips with fewer samples than the photometric interpretation needs
// (grey JPEG data called RGB, RGB data called CMYK, two planes of RGB or
// YCbCr) are refused before anything is decoded: the colour conversion would
// read past the decompressor's rows.
TEST(TIFFGraphic, JPEGDataWithTooFewSamplesIsRefused) {
  if (!Have("/usr/bin/convert -version")) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  const std::string grey = dir.File("grey.jpg"), colour = dir.File("colour.jpg");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 8x8 gradient: -colorspace Gray " + grey), 0);
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 8x8 gradient:red-blue " + colour), 0);
  const Bytes g = test::ReadFile(grey), c = test::ReadFile(colour);
  const struct {
    const char* Name;
    uint32_t Samples, Photometric, Planar;
    std::vector<Bytes> Strips;
  } cases[] = {
      {"RGB, 1 sample", 1, 2, 1, {g}},
      {"RGB, 2 samples", 2, 2, 1, {g}},
      {"CMYK, 3 samples", 3, 5, 1, {c}},
      {"planar RGB, 2 samples", 2, 2, 2, {g, g}},
      {"planar YCbCr, 2 samples", 2, 6, 2, {g, g}},
  };
  for (const auto& k : cases) {
    const Bytes file =
        Build({.Fields = With(Basic(8, 8, 8, k.Samples, k.Photometric), {{259, SHORT, {7}}, {284, SHORT, {k.Planar}}}),
               .Strips = k.Strips});
    EXPECT_EQ(LoadError(file), SBadSampleCount) << k.Name;
  }
}

// Old-style JPEG whose JPEGInterchangeFormat points at a whole JPEG stream:
// decoded as that JPEG file; without a whole stream, refused.
TEST(TIFFGraphic, OldStyleJPEGInterchangeFormat) {
  if (!Have("/usr/bin/convert -version")) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  const std::string jpg = dir.File("a.jpg");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 4 -size 20x14 plasma:fractal -quality 92 " + jpg), 0);
  const Bytes jpeg = test::ReadFile(jpg);
  Bytes expected;
  ASSERT_TRUE(MagickPixels(dir, jpg, expected));
  auto build = [&](const Bytes& stream, std::optional<uint32_t> length) {
    // The stream stands where the builder puts the strip; the tag is set to it.
    std::vector<TField> fields = With(Basic(20, 14, 8, 3, 6), {{259, SHORT, {6}}, {513, LONG, {1}}});
    if (length) fields = With(fields, {{514, LONG, {*length}}});
    Bytes file = Build({.Fields = fields, .Strips = {stream}});
    const size_t entry = [&] {
      for (size_t at = 10;; at += 12)
        if (file[at] == (513 & 0xFF) && file[at + 1] == 513 >> 8) return at;
    }();
    const uint32_t offset = uint32_t(FieldOf(file, 273));
    for (int i = 0; i < 4; ++i) file[entry + 8 + size_t(i)] = uint8_t(offset >> (8 * i));
    return file;
  };
  TLoaded l;
  Load(l, build(jpeg, uint32_t(jpeg.size())));
  EXPECT_EQ(l.Image.Width(), 20);
  EXPECT_EQ(l.Image.Height(), 14);
  EXPECT_LE(WorstDifference(RgbOf(l.Image), expected), 3);
  // No length tag: the strip that starts at the stream gives its length.
  TLoaded n;
  Load(n, build(jpeg, std::nullopt));
  EXPECT_EQ(RgbOf(n.Image), RgbOf(l.Image));
  const std::string refused = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";
  EXPECT_EQ(LoadError(build(jpeg, uint32_t(jpeg.size() - 2))), refused);
  EXPECT_EQ(LoadError(build(jpeg, uint32_t(jpeg.size() + 100))), refused);
  EXPECT_EQ(LoadError(build(Bytes(jpeg.begin(), jpeg.end() - 2), std::nullopt)), refused);
}

// Random pages of the widths of fax lines and scans (A4 at 200 and 300 dpi,
// a wide scan) and narrow ones, and pages of long runs, written uncompressed,
// copied by tiffcp to Group 4 and to two-dimensional Group 3 (in strips, with
// fill bits, with FillOrder 2), decode to the pixels written, as libtiff
// decodes them (tiffcp's uncompressed copy of each).
TEST(TIFFGraphic, FaxPagesAgreeWithLibtiff) {
  if (!Have("which tiffcp") || !Have("which tiffinfo")) GTEST_SKIP() << "no libtiff tools";
  test::TempDir dir;
  struct TPage {
    uint32_t Width, Height;
    bool LongRuns;
  };
  const TPage pages[] = {{1, 90, false},    {7, 90, false},    {8, 90, false},   {1728, 60, false},
                         {2480, 50, false}, {5000, 40, false}, {5000, 40, true}, {1728, 60, true}};
  const std::vector<std::pair<std::string, std::string>> variants = {{"-c g4", "CCITT Group 4"},
                                                                     {"-c g4 -r 7 -f lsb2msb", "CCITT Group 4"},
                                                                     {"-c g3:2d", "CCITT Group 3"},
                                                                     {"-c g3:2d:fill -r 9", "CCITT Group 3"},
                                                                     {"-c g3:2d -f lsb2msb", "CCITT Group 3"}};
  int compared = 0;
  for (const TPage& page : pages) {
    const std::vector<Bytes> rows = RandomPage(page.Width, page.Height, page.LongRuns, page.Width + page.LongRuns);
    const Bytes pixels = Packed(rows);
    const std::string name = std::to_string(page.Width) + (page.LongRuns ? "-long" : "");
    const std::string plain = dir.File(name + ".tif");
    test::WriteFile(plain, Build({.Fields = Basic(page.Width, page.Height, 1, 1, 0), .Strips = {pixels}}));
    for (size_t v = 0; v < variants.size(); ++v) {
      const std::string what = name + " " + variants[v].first;
      const std::string fax = dir.File(name + "-" + std::to_string(v) + ".tif");
      const std::string back = dir.File(name + "-" + std::to_string(v) + "-back.tif");
      ASSERT_EQ(test::RunCommand("tiffcp " + variants[v].first + " " + plain + " " + fax), 0) << what;
      std::string info;
      test::RunCommand("tiffinfo " + fax + " 2>&1", &info);
      ASSERT_NE(info.find(variants[v].second), std::string::npos) << what << "\n" << info;
      if (variants[v].first.find("2d") != std::string::npos) {
        ASSERT_NE(info.find("2-d encoding"), std::string::npos) << what;
      }
      ASSERT_EQ(test::RunCommand("tiffcp -c none " + fax + " " + back), 0) << what;
      TLoaded ours, theirs;
      try {
        Load(ours, test::ReadFile(fax));
        Load(theirs, test::ReadFile(back));
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
        continue;
      }
      // (libtiff leaves bits after the last pixel of a row as they come.)
      EXPECT_EQ(WithoutPadding(RowsOf(theirs.Image), page.Width), pixels) << what << ": libtiff's decode";
      const Bytes got = RowsOf(ours.Image);
      EXPECT_EQ(got, pixels) << what;
      if (got != pixels) {
        const size_t rowBytes = (page.Width + 7) / 8;
        for (size_t y = 0; y < page.Height; ++y)
          if (!std::equal(got.begin() + y * rowBytes, got.begin() + (y + 1) * rowBytes,
                          pixels.begin() + y * rowBytes)) {
            ADD_FAILURE() << what << ": first wrong row " << y;
            break;
          }
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 40);
}

}  // namespace
}  // namespace vorlo
