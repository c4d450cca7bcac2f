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

#include "TestSupport.h"
#include "codecs/Exceptions.h"
#include "codecs/ColorManager.h"
#include "codecs/Limits.h"
#include "codecs/Picture.h"
#include "codecs/Stream.h"
#include "codecs/VevororEzGraphic.h"
#include "formats/FormatTable.h"
#include "formats/Registration.h"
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

const std::vector<std::string> kGifMessages = {
    "Circular decoder table entry", "Color table is empty", "Decoder bit buffer under-run",
    "Image exceeds Logical Screen size", "Invalid GIF data", "Invalid GIF signature", "Invalid Image trailer",
    "Invalid color index", "Invalid extension introducer", "No global or local color table defined",
    "Unknown GIF block type", "Unknown extension type", "Unsupported Application Extension block size",
    "Premature end of data"};

std::vector<TConformanceRow> Rows() {
  return {
      {"BMP", "bmp", {"bmp-pal4.bmp", "bmp-pal8.bmp", "bmp-rgb24.bmp", "bmp-rle8.bmp"}, nullptr,
       {"Bitmap image is not valid", "Bitmap compression %d is not supported"}, HugeBmp},
      {"ICO", "ico", {"ico-32.ico"}, nullptr, Join({"Icon image is not valid"}, ReaderBaseMessages("PNG")), HugeIco},
      {"JPEG", "jpg", {"jpg-rgb.jpg", "jpg-gray-progressive.jpg"}, nullptr,
       {"JPEG error #%d", "Cannot load image. JPEG images with %d colour components are not supported.",
        "Cannot load image. The JPEG image's size changed while decoding."},
       HugeJpeg},
      {"GIF", "gif", {"gif-pal.gif"}, nullptr, kGifMessages, HugeGif},
      {"PNG", "png", {"png-pal.png", "png-rgba-adam7.png", "png-gray16.png"}, nullptr,
       Join(ReaderBaseMessages("PNG"), {SUnknownCriticalChunk}),
       HugePng},
      {"Targa", "tga", {"tga-rgb24.tga", "tga-rgba32-rle.tga", "tga-pal-rle.tga", "tga-gray.tga"}, nullptr,
       {SBadSampleCount}, HugeTga},
      {"PCX", "pcx", {"pcx-pal8-rle.pcx", "pcx-planes4-rle.pcx", "pcx-rgb24-rle.pcx", "pcx-mono-rle.pcx"}, nullptr,
       {FormatMessage(SInvalidImage, {"PCX or SCR"}), FormatMessage(SInvalidColorFormat, {"PCX"}), SBadBitsPerSample,
        SBadSampleCount},
       HugePcx},
      {"SGI", "sgi", {"sgi-rgb-rle.sgi", "sgi-gray-rle.bw", "sgi-rgb16.sgi", "sgi-rgba.rgba"}, nullptr,
       {FormatMessage(SInvalidImage, {"sgi, bw or rgb(a)"}), SBadBitsPerSample, SBadSampleCount}, HugeSgi},
      {"PNM", "ppm", {"pnm-p1.pbm", "pnm-p2.pgm", "pnm-p3.ppm", "pnm-p4.pbm", "pnm-p5-1023.pgm", "pnm-p6.ppm"}, nullptr,
       {FormatMessage(SInvalidImage, {"PBM, PGM or PPM"}), FormatMessage(SStreamReadError, {"PPM"})}, HugePnm},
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
  // not the product's or whose text the reader does not document.
  std::string Load(const Bytes& bytes, const std::string& what) const {
    const TConformanceRow& row = GetParam();
    TBorrowedMemoryStream stream(bytes.data(), bytes.size());
    TPicture picture;
    picture.OnWarning = [](const std::string&) {};
    try {
      picture.LoadFromStream(stream, row.Extension);
      TBitmap32 surface;
      surface.ImportPicture(picture);
      return "";
    } catch (const std::exception& e) {
      EXPECT_TRUE(IsProductException(e)) << what << ": " << typeid(e).name() << ": " << e.what();
      bool documented = false;
      for (const std::string& m : Join(kCommonMessages, row.Messages))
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
// foreign data (what it answers is each reader's own test's business: some
// formats' signature tests refuse files their readers load).
TEST_P(ReaderConformance, ProbesLeaveThePosition) {
  const TGraphicClass* c = ClassOfExtension(GetParam().Extension);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->Create, nullptr);
  std::unique_ptr<TGraphic> graphic = c->Create();
  auto* reader = dynamic_cast<TVevororEzGraphic*>(graphic.get());
  if (!reader) GTEST_SKIP() << "not a reader of its own (no probe)";
  for (const TFixture& f : Fixtures()) {
    Bytes shifted = {'x', 'y', 'z'};
    shifted.insert(shifted.end(), f.Data.begin(), f.Data.end());
    TBorrowedMemoryStream stream(shifted.data(), shifted.size());
    stream.SetPosition(3);
    reader->ClassProbeStream(stream);
    EXPECT_EQ(stream.Position(), 3) << f.Name;
    for (size_t cut : {size_t(0), size_t(1), size_t(4), size_t(12), f.Data.size() / 2}) {
      TBorrowedMemoryStream partial(shifted.data(), 3 + std::min(cut, f.Data.size()));
      partial.SetPosition(3);
      reader->ClassProbeStream(partial);
      EXPECT_EQ(partial.Position(), 3) << f.Name << " cut at " << cut;
    }
  }
  const Bytes foreign(64, 0x5A);
  TBorrowedMemoryStream stream(foreign.data(), foreign.size());
  stream.SetPosition(7);
  EXPECT_FALSE(reader->ClassProbeStream(stream));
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
