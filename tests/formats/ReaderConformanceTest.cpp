// What every registered reader must do with any bytes, checked over each
// reader's fixtures: a probe leaves the stream where it was; files cut short
// and files with flipped bytes fail only with the product's exception classes
// and the reader's documented texts (or load partly), never anything else;
// a header announcing huge sizes is refused before pixel memory is taken.
//
// A reader joins by adding a row to Rows() below: its extension, its fixture
// files (tests/data/conformance/<file>, small files made for this test) or
// fixtures built in code, the messages it documents, and a way to make a
// header that announces absurd sizes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PspBuilder.h"
#include "TestSupport.h"
#include "color/ColorManager.h"
#include "core/Exceptions.h"
#include "core/Limits.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/FormatTable.h"
#include "formats/Registration.h"
#include "formats/VevororEzGraphic.h"
#include "raster/Bitmap32.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

struct TFixture {
  std::string Name;
  Bytes Data;
};

struct TConformanceRow {
  // The test's name for the row, and the extension its files load by.
  std::string Name;
  std::string Extension;
  // Fixture files in tests/data/conformance.
  std::vector<std::string> Files;
  // Fixtures built in code (for formats no tool at hand writes).
  std::function<std::vector<TFixture>()> Built;
  // The messages the reader documents, as the product writes them (%s stands
  // for any text, %d for a number), besides the texts every reader may raise
  // (see kCommonMessages).
  std::vector<std::string> Messages;
  // A file whose header announces sizes no bitmap may have.
  std::function<Bytes()> HugeHeader;
};

std::vector<TConformanceRow> Rows();

// Every reader may fail with these: a stream read that came up short, and a
// size beyond the limits.
const std::vector<std::string> kCommonMessages = {"Stream read error", "Can't allocate the DIB handle"};

// The reader base's messages for a format name.
std::vector<std::string> ReaderBaseMessages(const std::string& format) {
  std::vector<std::string> out;
  for (const char* m : {SInvalidImage, SInvalidColorFormat, SStreamReadError, SImageCRCError, SCompressionError,
                        SExtraCompressedData, SInvalidPalette})
    out.push_back(FormatMessage(m, {format}));
  out.push_back(FormatMessage(SUnsupportedFeature, {"%s", format}));
  return out;
}

// Whether `message` is `format` with %s replaced by any text and %d by a number.
bool MatchesFormat(std::string_view message, std::string_view format) {
  if (format.empty()) return message.empty();
  if (format.size() >= 2 && format[0] == '%' && format[1] == 's') {
    for (size_t n = 0; n <= message.size(); ++n)
      if (MatchesFormat(message.substr(n), format.substr(2))) return true;
    return false;
  }
  if (format.size() >= 2 && format[0] == '%' && format[1] == 'd') {
    size_t n = !message.empty() && message[0] == '-' ? 1 : 0;
    const size_t first = n;
    while (n < message.size() && message[n] >= '0' && message[n] <= '9') ++n;
    return n > first && MatchesFormat(message.substr(n), format.substr(2));
  }
  return !message.empty() && message[0] == format[0] && MatchesFormat(message.substr(1), format.substr(1));
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Fixture(const std::string& name) { return test::ReadFile(std::string(VORLO_TEST_DATA) + "/conformance/" + name); }

// The first position of `pattern` in `bytes` at or after `from`.
size_t Find(const Bytes& bytes, std::initializer_list<uint8_t> pattern, size_t from = 0) {
  auto it = std::search(bytes.begin() + ptrdiff_t(from), bytes.end(), pattern.begin(), pattern.end());
  if (it == bytes.end()) throw std::runtime_error("pattern not in fixture");
  return size_t(it - bytes.begin());
}

void SetLE16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void SetLE32(Bytes& b, size_t at, uint32_t v) { SetLE16(b, at, v & 0xFFFF), SetLE16(b, at + 2, v >> 16); }
void SetBE16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
void SetBE32(Bytes& b, size_t at, uint32_t v) { SetBE16(b, at, v >> 16), SetBE16(b, at + 2, v & 0xFFFF); }

// ---- Huge headers of the readers --------------------------------------------------

Bytes HugeTga() {
  Bytes b = Fixture("tga-rgba32-rle.tga");
  SetLE16(b, 12, 65535);
  SetLE16(b, 14, 65535);
  return b;
}

Bytes HugeBmp() {
  Bytes b = Fixture("bmp-rgb24.bmp");
  SetLE32(b, 18, 100000);
  SetLE32(b, 22, 100000);
  return b;
}

Bytes HugeIco() {
  Bytes b = Fixture("ico-32.ico");
  const uint32_t entry = uint32_t(b[18]) | uint32_t(b[19]) << 8 | uint32_t(b[20]) << 16 | uint32_t(b[21]) << 24;
  SetLE32(b, entry + 4, 60000);
  SetLE32(b, entry + 8, 120000);
  return b;
}

Bytes HugeJpeg() {
  Bytes b = Fixture("jpg-rgb.jpg");
  const size_t sof = Find(b, {0xFF, 0xC0});
  SetBE16(b, sof + 5, 65500);
  SetBE16(b, sof + 7, 65500);
  return b;
}

Bytes HugeGif() {
  Bytes b = Fixture("gif-pal.gif");
  SetLE16(b, 6, 65535);
  SetLE16(b, 8, 65535);
  const size_t descriptor = Find(b, {0x2C, 0, 0, 0, 0});
  SetLE16(b, descriptor + 5, 65535);
  SetLE16(b, descriptor + 7, 65535);
  return b;
}

Bytes HugePng() {
  Bytes b = Fixture("png-pal.png");
  SetBE32(b, 16, 0x7FFFFFFF);
  SetBE32(b, 20, 0x7FFFFFFF);
  SetBE32(b, 29, uint32_t(crc32(0, b.data() + 12, 17)));
  return b;
}

// Sets ImageWidth and ImageLength of the first directory of a TIFF fixture
// (at `start` in the bytes) to their largest values.
void HugeTiffAt(Bytes& b, size_t start) {
  const bool big = b[start] == 'M';
  auto get16 = [&](size_t at) { return big ? uint32_t(b[at] << 8 | b[at + 1]) : uint32_t(b[at] | b[at + 1] << 8); };
  auto get32 = [&](size_t at) { return big ? get16(at) << 16 | get16(at + 2) : get16(at) | get16(at + 2) << 16; };
  const size_t directory = start + get32(start + 4);
  for (uint32_t i = 0, n = get16(directory); i < n; ++i) {
    const size_t entry = directory + 2 + 12 * i;
    const uint32_t tag = get16(entry), type = get16(entry + 2);
    if (tag != 256 && tag != 257) continue;
    if (type == 3)
      big ? SetBE16(b, entry + 8, 65535) : SetLE16(b, entry + 8, 65535);
    else
      big ? SetBE32(b, entry + 8, 0x7FFFFFFF) : SetLE32(b, entry + 8, 0x7FFFFFFF);
  }
}

Bytes HugeTiff() {
  Bytes b = Fixture("tif-rgb-lzw-pred.tif");
  HugeTiffAt(b, 0);
  return b;
}

// An EPS file: the 30-byte header, some PostScript, then a TIFF preview.
Bytes EpsAround(const Bytes& tiff) {
  const char text[] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 12\n";
  Bytes b;
  b.reserve(30 + sizeof(text) + tiff.size());
  b.resize(30, 0);
  b.insert(b.end(), text, text + sizeof(text) - 1);
  const uint32_t at = uint32_t(b.size());
  b.insert(b.end(), tiff.begin(), tiff.end());
  b[0] = 0xC5, b[1] = 0xD0, b[2] = 0xD3, b[3] = 0xC6;
  SetLE32(b, 4, 30);
  SetLE32(b, 8, at - 30);
  SetLE32(b, 20, at);
  SetLE32(b, 24, uint32_t(tiff.size()));
  SetLE16(b, 28, 0xFFFF);
  return b;
}

std::vector<TFixture> EpsFixtures() {
  return {{"eps-rgb-lzw", EpsAround(Fixture("tif-rgb-lzw-pred.tif"))},
          {"eps-bw-g3", EpsAround(Fixture("tif-bw-g3.tif"))}};
}

Bytes HugeEps() {
  Bytes b = EpsAround(Fixture("tif-rgb-lzw-pred.tif"));
  HugeTiffAt(b, b[20] | b[21] << 8);
  return b;
}

// What the TIFF decompressors and the colour manager may say about a damaged file.
const std::vector<std::string> kTiffMessages = {
    "JPEG error #%d: %s", "Improper JPEG strip/tile size.", "Improper JPEG component count.",
    "Improper JPEG data precision.", "Improper JPEG sampling factors.", "Bogus JPEG tables field.",
    "Fractional JPEG scanline unsupported.", "LZ77 decompression error.", SBadBitsPerSample, SBadSampleCount,
    SIndexedMismatch, SNoConversion, SBadSubsampling, SVerticalSubsampling, "Invalid pixel format",
    // Old-style JPEG interchange streams, decoded as JPEG files are.
    "Cannot load image. JPEG images with %d colour components are not supported.",
    "Cannot load image. The JPEG image's size changed while decoding.",
    "Cannot load image. The JPEG image holds no data."};

Bytes HugePsd() {
  Bytes b = Fixture("psd-rgb-rle.psd");
  SetBE32(b, 14, 100000);
  SetBE32(b, 18, 100000);
  return b;
}

// Paint Shop Pro files, built in code: no tool at hand writes them.
std::vector<TFixture> PspFixtures() {
  using test::TPsp;
  using test::TPspLayer;
  auto plane = [](uint32_t width, uint32_t height, int seed) {
    Bytes b;
    for (uint32_t i = 0; i < width * height; ++i) b.push_back(uint8_t((i * 37 + uint32_t(seed) * 11) ^ (i >> 3)));
    return b;
  };
  auto colourLayer = [&](uint8_t type, uint32_t width, uint32_t height, int seed) {
    return TPspLayer{.Type = type,
                     .Channels = {{.Type = 1, .Plain = plane(width, height, seed)},
                                  {.Type = 2, .Plain = plane(width, height, seed + 1)},
                                  {.Type = 3, .Plain = plane(width, height, seed + 2)}}};
  };
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 0});
  std::vector<TFixture> out;
  // Version 3, raw, two layers.
  TPsp v3{.Major = 3, .Width = 13, .Height = 7, .Compression = 0};
  v3.Layers = {colourLayer(0, 13, 7, 1), colourLayer(0, 13, 7, 5)};
  out.push_back({"psp-v3-rgb-raw (built)", BuildPsp(v3)});
  // Version 5, run-length, palette.
  TPsp pal{.Major = 5, .Width = 11, .Height = 6, .Compression = 1, .BitDepth = 8, .Palette = palette};
  pal.Layers = {TPspLayer{.Type = 1, .Channels = {{.Type = 0, .Plain = plane(11, 6, 3)}}}};
  out.push_back({"psp-v5-pal-rle (built)", BuildPsp(pal)});
  // Version 7, zlib, a layer with a transparency mask channel.
  TPsp mask{.Major = 7, .Width = 9, .Height = 8, .Compression = 2};
  mask.Layers = {colourLayer(1, 9, 8, 7)};
  mask.Layers[0].Channels.push_back({.Type = 0, .Plain = plane(9, 8, 2), .BitmapType = 1});
  out.push_back({"psp-v7-rgb-mask-zlib (built)", BuildPsp(mask)});
  // Version 4, 4-bit grey, zlib.
  TPsp grey{.Major = 4, .Width = 10, .Height = 5, .Compression = 2, .BitDepth = 4, .Greyscale = true};
  grey.Layers = {TPspLayer{.Type = 1, .Channels = {{.Type = 0, .Plain = plane(6, 5, 9)}}}};
  out.push_back({"psp-v4-grey4-zlib (built)", BuildPsp(grey)});
  return out;
}

Bytes HugePsp() {
  test::TPsp psp{.Width = 100000, .Height = 100000, .Compression = 1};
  psp.Layers = {test::TPspLayer{.Channels = {{.Type = 1, .Plain = Bytes(16, 1)}}}};
  return BuildPsp(psp);
}

// ---- Fixtures built in code (formats no tool at hand writes, or whose files are
// too large to keep) ------------------------------------------------------------

std::vector<TFixture> BuiltCel() {
  Bytes b(32, 0);
  const uint8_t header[] = {0x19, 0x91, 16, 0, 8, 0, 0, 0, 0, 0, 8, 0, 128, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), b.begin());
  for (int i = 0; i < 768; ++i) b.push_back(uint8_t(i % 64));
  for (int i = 0; i < 128; ++i) b.push_back(uint8_t(i * 7));
  return {{"cel-16x8", b}};
}

Bytes HugeCel() {
  Bytes b = BuiltCel()[0].Data;
  SetLE16(b, 2, 65535);
  SetLE16(b, 4, 65535);
  return b;
}

// Rows of runs and literals behind their 2-byte lengths, each ending with 0.
std::vector<TFixture> BuiltCut() {
  Bytes b = {16, 0, 8, 0, 0, 0};
  for (int y = 0; y < 8; ++y) {
    const Bytes line = {0x85, uint8_t(y), 4, 1, 2, 3, uint8_t(y * 9), 0x87, 200, 0};
    b.push_back(uint8_t(line.size()));
    b.push_back(0);
    b.insert(b.end(), line.begin(), line.end());
  }
  return {{"cut-16x8", b}};
}

Bytes HugeCut() {
  Bytes b = BuiltCut()[0].Data;
  SetLE16(b, 0, 65535);
  SetLE16(b, 2, 65535);
  return b;
}

// RGB, RGB with matte and grey, rows stored bottom first, channels as
// literals and runs.
Bytes BuildRla(int16_t width, int16_t height, int channels, bool matte) {
  Bytes b(740, 0);
  SetBE16(b, 10, uint32_t(width - 1));
  SetBE16(b, 14, uint32_t(height - 1));
  SetBE16(b, 20, uint32_t(matte ? channels - 1 : channels));
  SetBE16(b, 22, matte ? 1 : 0);
  SetBE16(b, 26, 0xFFFE);
  std::memcpy(b.data() + 28, "2.2", 3);
  std::memcpy(b.data() + 580, "rgb", 3);
  SetBE16(b, 658, 8);
  const size_t table = b.size();
  b.resize(table + 4 * size_t(height), 0);
  for (int i = 0; i < height; ++i) {
    SetBE32(b, table + 4 * size_t(i), uint32_t(b.size()));
    for (int k = 0; k < channels; ++k) {
      Bytes packed = {uint8_t(-width)};
      for (int x = 0; x < width; ++x) packed.push_back(uint8_t(x * 20 + i * 3 + k * 50));
      if (k == 1) packed = {uint8_t(width - 1), uint8_t(i * 30)};
      b.push_back(uint8_t(packed.size() >> 8));
      b.push_back(uint8_t(packed.size()));
      b.insert(b.end(), packed.begin(), packed.end());
    }
  }
  return b;
}

std::vector<TFixture> BuiltRla() {
  return {{"rla-rgb-12x6", BuildRla(12, 6, 3, false)},
          {"rla-matte-5x4", BuildRla(5, 4, 4, true)},
          {"rla-grey-7x5", BuildRla(7, 5, 1, false)}};
}

Bytes HugeRla() {
  Bytes b = BuiltRla()[0].Data;
  SetBE16(b, 8, 0x8000);
  SetBE16(b, 10, 0x7FFF);
  SetBE16(b, 12, 0x8000);
  SetBE16(b, 14, 0x7FFF);
  return b;
}

// An image pack with a quarter turn: the description, then the base image at
// sector 96 in groups of two luma rows and one row of each chroma plane.
std::vector<TFixture> BuiltPcd() {
  Bytes b(96 * 2048, 0);
  std::memcpy(b.data() + 2048, "PCD_IPI", 7);
  b[3586] = 1;
  for (int r = 0; r < 512; r += 2) {
    for (int x = 0; x < 2 * 768; ++x) b.push_back(uint8_t(x / 3 + r));
    for (int x = 0; x < 2 * 384; ++x) b.push_back(uint8_t(120 + (x + r) % 60));
  }
  return {{"pcd-base", b}};
}

Bytes HugePcx() {
  Bytes b = Fixture("pcx-pal8-rle.pcx");
  SetLE32(b, 4, 0);  // X and Y minimum
  SetLE16(b, 8, 65535);
  SetLE16(b, 10, 65535);
  return b;
}

Bytes HugeSgi() {
  Bytes b = Fixture("sgi-rgb-rle.sgi");
  SetBE16(b, 6, 65535);
  SetBE16(b, 8, 65535);
  return b;
}

Bytes HugePnm() {
  const std::string header = "P6\n# huge\n999999 999999\n255\n";
  Bytes b(header.begin(), header.end());
  b.resize(b.size() + 300, 0x80);
  return b;
}

// An animation whose canvas (24-bit sizes less one, after the VP8X flags) is
// as large as the format allows.
Bytes HugeWebP() {
  Bytes b = Fixture("webp-anim.webp");
  const size_t vp8x = Find(b, {'V', 'P', '8', 'X'});
  for (size_t i = vp8x + 12; i < vp8x + 18; ++i) b[i] = 0xFF;
  return b;
}

// A picture whose image spatial extents properties (the coded image's, and
// those of the grid or the picture it is cropped to) announce 30000 x 30000.
Bytes HugeHeif(const std::string& file) {
  Bytes b = Fixture(file);
  const char tag[] = "ispe";
  for (auto it = b.begin(); (it = std::search(it, b.end(), tag, tag + 4)) != b.end(); it += 4) {
    SetBE32(b, size_t(it - b.begin()) + 8, 30000);
    SetBE32(b, size_t(it - b.begin()) + 12, 30000);
  }
  return b;
}

// A bare codestream whose size header gives both sides 2^30 pixels, then
// default image metadata: the bits are written least significant first.
Bytes HugeJxl() {
  Bytes b = {0xFF, 0x0A};
  uint32_t bits = 0, count = 0;
  auto put = [&](uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      bits |= ((value >> i) & 1) << count;
      if (++count == 8) b.push_back(uint8_t(bits)), bits = 0, count = 0;
    }
  };
  put(0, 1);  // not a multiple of 8
  put(3, 2);  // height: 30 bits, plus one
  put(0x3FFFFFFF, 30);
  put(0, 3);  // no ratio: the width follows
  put(3, 2);
  put(0x3FFFFFFF, 30);
  put(1, 1);  // all image metadata default
  put(0, 8);
  b.push_back(uint8_t(bits));
  b.resize(b.size() + 64, 0);
  return b;
}

const std::vector<std::string> kGifMessages = {"Circular decoder table entry",
                                               "Color table is empty",
                                               "Decoder bit buffer under-run",
                                               "Image exceeds Logical Screen size",
                                               "Invalid GIF data",
                                               "Invalid GIF signature",
                                               "Invalid Image trailer",
                                               "Invalid color index",
                                               "Invalid extension introducer",
                                               "No global or local color table defined",
                                               "Unknown GIF block type",
                                               "Unknown extension type",
                                               "Unsupported Application Extension block size",
                                               "Premature end of data"};

std::vector<TConformanceRow> Rows() {
  return {
      {"BMP",
       "bmp",
       {"bmp-pal4.bmp", "bmp-pal8.bmp", "bmp-rgb24.bmp", "bmp-rle8.bmp"},
       nullptr,
       {"Bitmap image is not valid", "Bitmap compression %d is not supported"},
       HugeBmp},
      {"ICO", "ico", {"ico-32.ico"}, nullptr, Join({"Icon image is not valid"}, ReaderBaseMessages("PNG")), HugeIco},
      {"JPEG",
       "jpg",
       {"jpg-rgb.jpg", "jpg-gray-progressive.jpg"},
       nullptr,
       {"JPEG error #%d: %s", "Cannot load image. JPEG images with %d colour components are not supported.",
        "Cannot load image. The JPEG image's size changed while decoding.",
        "Cannot load image. The JPEG image holds no data."},
       HugeJpeg},
      {"GIF", "gif", {"gif-pal.gif"}, nullptr, kGifMessages, HugeGif},
      {"PNG",
       "png",
       {"png-pal.png", "png-rgba-adam7.png", "png-gray16.png"},
       nullptr,
       Join(ReaderBaseMessages("PNG"), {SUnknownCriticalChunk}),
       HugePng},
      {"Targa",
       "tga",
       {"tga-rgb24.tga", "tga-rgba32-rle.tga", "tga-pal-rle.tga", "tga-gray.tga"},
       nullptr,
       {SBadSampleCount, FormatMessage(SInvalidImage, {"TGA"})},
       HugeTga},
      {"TIFF",
       "tif",
       {"tif-rgb-lzw-pred.tif", "tif-pal-packbits-tiles.tif", "tif-bw-g3.tif", "tif-rgb-zip-planar.tif",
        "tif-ycbcr-jpeg.tif", "tif-grey-none-mm.tif", "tif-bw-g4.tif", "tif-bw-g3-2d.tif", "tif-big-zip-tiles.tif"},
       nullptr,
       Join(ReaderBaseMessages("TIF/TIFF"), kTiffMessages),
       HugeTiff},
      {"EPS",
       "eps",
       {},
       EpsFixtures,
       Join(Join(ReaderBaseMessages("TIF/TIFF"), ReaderBaseMessages("EPS")), kTiffMessages),
       HugeEps},
      {"Photoshop",
       "psd",
       {"psd-rgb-rle.psd", "psd-pal.psd", "psd-cmyk-raw.psd", "psd-gray16.psd", "psd-bitmap.psd", "psd-rgba.psd"},
       nullptr,
       Join(ReaderBaseMessages("PSD or PDD"), {SInvalidPixelFormat, SBadBitsPerSample, SBadSampleCount}),
       HugePsd},
      {"PaintShopPro",
       "psp",
       {},
       PspFixtures,
       Join(ReaderBaseMessages("PSP"),
            {SInvalidPixelFormat, SBadBitsPerSample, SIndexedMismatch, "LZ77 decompression error."}),
       HugePsp},
      {"Autodesk", "cel", {}, BuiltCel, ReaderBaseMessages("Autodesk"), HugeCel},
      {"CUT", "cut", {}, BuiltCut, {FormatMessage(SInvalidImage, {"CUT"})}, HugeCut},
      {"RLA",
       "rla",
       {},
       BuiltRla,
       Join(ReaderBaseMessages("RLA"), {SBadBitsPerSample, SBadSampleCount, SNoConversion, SInvalidPixelFormat}),
       HugeRla},
      {"PCD", "pcd", {}, BuiltPcd, ReaderBaseMessages("PCD"), nullptr},
      {"PCX",
       "pcx",
       {"pcx-pal8-rle.pcx", "pcx-planes4-rle.pcx", "pcx-rgb24-rle.pcx", "pcx-mono-rle.pcx", "pcx-planes2-rle.pcx",
        "pcx-planes3-rle.pcx"},
       nullptr,
       {FormatMessage(SInvalidImage, {"PCX or SCR"}), FormatMessage(SInvalidColorFormat, {"PCX"}), SBadBitsPerSample,
        SBadSampleCount},
       HugePcx},
      {"SGI",
       "sgi",
       {"sgi-rgb-rle.sgi", "sgi-gray-rle.bw", "sgi-rgb16.sgi", "sgi-rgba.rgba"},
       nullptr,
       {FormatMessage(SInvalidImage, {"sgi, bw or rgb(a)"}), SBadBitsPerSample, SBadSampleCount},
       HugeSgi},
      {"PNM",
       "ppm",
       {"pnm-p1.pbm", "pnm-p2.pgm", "pnm-p3.ppm", "pnm-p4.pbm", "pnm-p5-1023.pgm", "pnm-p6.ppm"},
       nullptr,
       {FormatMessage(SInvalidImage, {"PBM, PGM or PPM"}), FormatMessage(SStreamReadError, {"PPM"})},
       HugePnm},
      {"WebP",
       "webp",
       {"webp-lossy.webp", "webp-lossless-alpha.webp", "webp-anim.webp"},
       nullptr,
       ReaderBaseMessages("WebP"),
       HugeWebP},
      {"HEIF",
       "heic",
       {"heic-rgb.heic"},
       nullptr,
       ReaderBaseMessages("HEIF"),
       [] { return HugeHeif("heic-rgb.heic"); }},
      {"AVIF",
       "avif",
       {"avif-alpha.avif", "avif-10bit.avif"},
       nullptr,
       ReaderBaseMessages("AVIF"),
       [] { return HugeHeif("avif-alpha.avif"); }},
      {"JXL",
       "jxl",
       {"jxl-lossy.jxl", "jxl-lossless-alpha.jxl", "jxl-anim.jxl"},
       nullptr,
       ReaderBaseMessages("JPEG XL"),
       HugeJxl},
  };
}

// ---- The checks -----------------------------------------------------------------------

bool IsProductException(const std::exception& e) {
  return dynamic_cast<const EInvalidGraphic*>(&e) || dynamic_cast<const EGraphicCompression*>(&e) ||
         dynamic_cast<const EColorConversionError*>(&e) || dynamic_cast<const EJPEG*>(&e) ||
         dynamic_cast<const EBitmapException*>(&e) || dynamic_cast<const ESrcInvalidException*>(&e) ||
         dynamic_cast<const EOutOfResources*>(&e) || dynamic_cast<const EReadError*>(&e) ||
         dynamic_cast<const EFOpenError*>(&e);
}

class ReaderConformance : public ::testing::TestWithParam<TConformanceRow> {
 protected:
  static void SetUpTestSuite() { InitializeFormats(); }
  static void TearDownTestSuite() { FinalizeFormats(); }

  std::vector<TFixture> Fixtures() const {
    const TConformanceRow& row = GetParam();
    std::vector<TFixture> out;
    for (const std::string& f : row.Files) out.push_back({f, Fixture(f)});
    if (row.Built)
      for (TFixture& f : row.Built()) out.push_back(std::move(f));
    return out;
  }

  // Loads the bytes as the converter does (picture, then a surface). Answers
  // "" on success, else the message; fails the test for any exception that is
  // not the product's or whose text the reader does not document (the reader
  // of the row's extension, or the one that recognised damaged bytes as its
  // own).
  std::string Load(const Bytes& bytes, const std::string& what) const {
    const TConformanceRow& row = GetParam();
    TBorrowedMemoryStream stream(bytes.data(), bytes.size());
    TPicture picture;
    picture.OnWarning = [](const std::string&) {};
    std::vector<std::string> messages = row.Messages;
    const TGraphicClass& reader = picture.ReaderFor(stream, *ClassOfExtension(row.Extension));
    if (&reader != ClassOfExtension(row.Extension))
      for (const TConformanceRow& other : Rows())
        if (ClassOfExtension(other.Extension) == &reader) messages = Join(messages, other.Messages);
    try {
      picture.LoadFromStream(stream, row.Extension);
      TBitmap32 surface;
      surface.ImportPicture(picture);
      return "";
    } catch (const std::exception& e) {
      EXPECT_TRUE(IsProductException(e)) << what << ": " << typeid(e).name() << ": " << e.what();
      bool documented = false;
      for (const std::string& m : Join(kCommonMessages, messages))
        if (MatchesFormat(e.what(), m)) documented = true;
      EXPECT_TRUE(documented) << what << ": undocumented message \"" << e.what() << "\"";
      return e.what()[0] ? e.what() : "(empty message)";
    }
  }
};

TEST_P(ReaderConformance, FixturesLoad) {
  for (const TFixture& f : Fixtures()) {
    EXPECT_EQ(Load(f.Data, f.Name), "") << f.Name;
    TBorrowedMemoryStream stream(f.Data.data(), f.Data.size());
    TPicture picture;
    picture.LoadFromStream(stream, GetParam().Extension);
    EXPECT_GT(picture.Width(), 0) << f.Name;
    EXPECT_GT(picture.Height(), 0) << f.Name;
  }
}

// A probe leaves the position where it was, for whole files, cut ones and
// foreign data. What it answers is each reader's own test's business (some
// formats' header tests refuse files their readers load), except for the
// signatures the picture loader recognises files by: those know every whole
// fixture of their format.
TEST_P(ReaderConformance, ProbesLeaveThePosition) {
  const TGraphicClass* c = ClassOfExtension(GetParam().Extension);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->Create, nullptr);
  std::unique_ptr<TGraphic> graphic = c->Create();
  auto* reader = dynamic_cast<TVevororEzGraphic*>(graphic.get());
  std::function<bool(TStream&)> probe = c->Probe;
  if (reader) probe = [reader](TStream& s) { return reader->ClassProbeStream(s); };
  if (!probe) GTEST_SKIP() << "no probe";
  for (const TFixture& f : Fixtures()) {
    Bytes shifted = {'x', 'y', 'z'};
    shifted.insert(shifted.end(), f.Data.begin(), f.Data.end());
    TBorrowedMemoryStream stream(shifted.data(), shifted.size());
    stream.SetPosition(3);
    const bool known = probe(stream);
    if (c->Probe) {
      EXPECT_TRUE(known) << f.Name << ": the signature is not recognised";
    }
    EXPECT_EQ(stream.Position(), 3) << f.Name;
    for (size_t cut : {size_t(0), size_t(1), size_t(4), size_t(12), f.Data.size() / 2}) {
      TBorrowedMemoryStream partial(shifted.data(), 3 + std::min(cut, f.Data.size()));
      partial.SetPosition(3);
      probe(partial);
      EXPECT_EQ(partial.Position(), 3) << f.Name << " cut at " << cut;
    }
  }
  const Bytes foreign(64, 0x5A);
  TBorrowedMemoryStream stream(foreign.data(), foreign.size());
  stream.SetPosition(7);
  EXPECT_FALSE(probe(stream));
  EXPECT_EQ(stream.Position(), 7);
}

// Cut at each of the first 64 bytes, then at every n-th byte.
TEST_P(ReaderConformance, CutFilesFailCleanly) {
  for (const TFixture& f : Fixtures()) {
    const size_t step = std::max<size_t>(1, f.Data.size() / 48);
    for (size_t cut = 0; cut < f.Data.size(); cut += cut < 64 ? 1 : step) {
      const Bytes part(f.Data.begin(), f.Data.begin() + ptrdiff_t(cut));
      Load(part, f.Name + " cut at " + std::to_string(cut));
      if (HasFailure()) return;
    }
  }
}

// A file cut in half fails, or loads what it holds and says so with a warning:
// no partial picture passes for a whole one.
TEST_P(ReaderConformance, CutFilesThatLoadWarn) {
  for (const TFixture& f : Fixtures()) {
    const Bytes part(f.Data.begin(), f.Data.begin() + ptrdiff_t(f.Data.size() / 2));
    TBorrowedMemoryStream stream(part.data(), part.size());
    TPicture picture;
    std::vector<std::string> warnings;
    picture.OnWarning = [&](const std::string& m) { warnings.push_back(m); };
    bool loaded = false;
    try {
      picture.LoadFromStream(stream, GetParam().Extension);
      TBitmap32 surface;
      surface.ImportPicture(picture);
      loaded = true;
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(!loaded || !warnings.empty()) << f.Name << " cut in half loaded without a warning";
  }
}

// Bytes flipped at fixed seeds: one to eight bytes each, anywhere.
TEST_P(ReaderConformance, FlippedBytesFailCleanly) {
  for (const TFixture& f : Fixtures()) {
    for (uint32_t seed = 1; seed <= 64; ++seed) {
      std::mt19937 random(seed);
      Bytes damaged = f.Data;
      const int flips = 1 + int(random() % 8);
      for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] ^= uint8_t(1 + random() % 255);
      Load(damaged, f.Name + " flipped with seed " + std::to_string(seed));
      if (HasFailure()) return;
    }
  }
}

// A file that ends where its pixel data begin holds no picture: the load
// fails instead of giving a blank one. A file that ends partway keeps the
// rows it reaches (those readers load the half file).
TEST(ReaderConformanceRows, FilesEndingWherePixelsBeginFail) {
  struct TCase {
    std::string Extension;
    TFixture File;
    size_t PixelStart;
    bool HalfLoads;
  };
  auto built = [](std::vector<TFixture> fixtures) { return fixtures.at(0); };
  const std::vector<TCase> cases = {
      {"tga", {"tga-rgba32-rle.tga", Fixture("tga-rgba32-rle.tga")}, 18, true},
      {"tga", {"tga-pal-rle.tga", Fixture("tga-pal-rle.tga")}, 18 + 120, true},
      {"pcx", {"pcx-rgb24-rle.pcx", Fixture("pcx-rgb24-rle.pcx")}, 128, true},
      {"pcx", {"pcx-pal8-rle.pcx", Fixture("pcx-pal8-rle.pcx")}, 128, true},
      {"sgi", {"sgi-rgb-rle.sgi", Fixture("sgi-rgb-rle.sgi")}, 512, true},
      {"sgi", {"sgi-rgba.rgba", Fixture("sgi-rgba.rgba")}, 512, true},
      {"cel", built(BuiltCel()), 32 + 768, true},
      {"cut", built(BuiltCut()), 6, true},
      {"psp", built(PspFixtures()), 92, false},
      {"jpg", {"jpg-rgb.jpg", Fixture("jpg-rgb.jpg")}, 331, true},
      {"jpg", {"jpg-gray-progressive.jpg", Fixture("jpg-gray-progressive.jpg")}, 137, true},
      {"gif", {"gif-pal.gif", Fixture("gif-pal.gif")}, 13 + 192, false},
  };
  InitializeFormats();
  for (const TCase& c : cases) {
    auto load = [&](size_t size) {
      const Bytes part(c.File.Data.begin(), c.File.Data.begin() + ptrdiff_t(size));
      TBorrowedMemoryStream stream(part.data(), part.size());
      TPicture picture;
      picture.OnWarning = [](const std::string&) {};
      try {
        picture.LoadFromStream(stream, c.Extension);
        TBitmap32 surface;
        surface.ImportPicture(picture);
        return std::string();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    ASSERT_LT(c.PixelStart, c.File.Data.size()) << c.File.Name;
    EXPECT_NE(load(c.PixelStart), "") << c.File.Name;
    if (c.HalfLoads) {
      EXPECT_EQ(load((c.PixelStart + c.File.Data.size()) / 2), "") << c.File.Name;
    }
  }
  FinalizeFormats();
}

// Sizes no bitmap may have are refused from the header: the load fails and
// hardly any pixel memory was taken for it.
TEST_P(ReaderConformance, HugeHeaderIsRefusedBeforeAllocating) {
  if (!GetParam().HugeHeader) GTEST_SKIP();
  const Bytes huge = GetParam().HugeHeader();
  TMemoryBudget budget(uint64_t(1) << 50);
  std::string error;
  {
    TMemoryLease lease(budget);
    error = Load(huge, "huge header");
    EXPECT_LT(lease.Held(), uint64_t(16) << 20);
  }
  EXPECT_NE(error, "");
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderConformance, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<TConformanceRow>& info) { return info.param.Name; });

// The documented texts match only what they document.
TEST(ReaderConformanceRows, MessagesMatchTheirFormatsOnly) {
  EXPECT_TRUE(MatchesFormat("JPEG error #42", "JPEG error #%d"));
  EXPECT_TRUE(MatchesFormat("Bitmap compression -3 is not supported", "Bitmap compression %d is not supported"));
  EXPECT_FALSE(MatchesFormat("JPEG error #", "JPEG error #%d"));
  EXPECT_FALSE(MatchesFormat("JPEG error #4x", "JPEG error #%d"));
  EXPECT_TRUE(MatchesFormat("Cannot load image. The sample format is not supported for TIF/TIFF files.",
                            FormatMessage(SUnsupportedFeature, {"%s", "TIF/TIFF"})));
  EXPECT_FALSE(MatchesFormat("Cannot load image. X not supported for PNG files.",
                             FormatMessage(SUnsupportedFeature, {"%s", "TIF/TIFF"})));
  EXPECT_FALSE(MatchesFormat("Stream read error!", "Stream read error"));
}

// Every reader on this system has a row.
TEST(ReaderConformanceRows, EveryReadableClassHasARow) {
  std::vector<const TGraphicClass*> covered;
  for (const TConformanceRow& row : Rows()) covered.push_back(ClassOfExtension(row.Extension));
  for (const std::string& extension : ReadableExtensions()) {
    const TGraphicClass* c = ClassOfExtension(extension);
    if (c->Name == "TMetafile") continue;  // no renderer on this system: every load fails the same way
    EXPECT_NE(std::find(covered.begin(), covered.end(), c), covered.end()) << "no conformance row for ." << extension;
  }
}

}  // namespace
}  // namespace vorlo
