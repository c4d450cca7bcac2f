// The HEIF and AVIF readers: files written by heif-enc and avifenc, against
// heif-convert's and avifdec's decode of the same files; pictures stored with
// a quarter-turn property come out upright; the brand probes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibraryToolSupport.h"
#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/HEIFGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

uint64_t GetBE(const Bytes& b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | b.at(at + i);
  return v;
}
void SetBE(Bytes& b, size_t at, size_t n, uint64_t v) {
  for (size_t i = n; i-- > 0; v >>= 8) b.at(at + i) = uint8_t(v);
}

// The child boxes of a box's payload from `from` to `to`, by type: offsets.
size_t FindBox(const Bytes& b, size_t from, size_t to, const char* type) {
  for (size_t at = from; at + 8 <= to; at += GetBE(b, at, 4))
    if (std::equal(type, type + 4, b.begin() + ptrdiff_t(at) + 4)) return at;
  throw std::runtime_error(std::string("no box ") + type);
}

// Adds a rotation property (irot, `angle` quarter turns anticlockwise) to the
// primary item of a HEIF file written by heif-enc: the property at the end of
// ipco, its association in ipma, the sizes of the boxes around them, and the
// data offsets of iloc moved by what the metadata box grew.
Bytes AddRotation(Bytes b, uint8_t angle) {
  const size_t meta = FindBox(b, 0, b.size(), "meta"), metaEnd = meta + GetBE(b, meta, 4);
  const size_t pitm = FindBox(b, meta + 12, metaEnd, "pitm");
  const uint32_t primary = uint32_t(GetBE(b, pitm + 12, b[pitm + 8] == 0 ? 2 : 4));
  const size_t iprp = FindBox(b, meta + 12, metaEnd, "iprp"), iprpEnd = iprp + GetBE(b, iprp, 4);
  const size_t ipco = FindBox(b, iprp + 8, iprpEnd, "ipco"), ipma = FindBox(b, iprp + 8, iprpEnd, "ipma");
  if (ipma < ipco) throw std::runtime_error("ipma before ipco");
  uint32_t properties = 0;
  for (size_t at = ipco + 8; at < ipco + GetBE(b, ipco, 4); at += GetBE(b, at, 4)) ++properties;
  // The primary item's entry in ipma: one more association, essential.
  const uint8_t version = b[ipma + 8];
  const bool wide = b[ipma + 11] & 1;
  size_t at = ipma + 16;
  for (uint32_t n = uint32_t(GetBE(b, ipma + 12, 4)); n > 0; --n) {
    const uint32_t item = uint32_t(GetBE(b, at, version < 1 ? 2 : 4));
    at += version < 1 ? 2 : 4;
    const size_t count = b[at];
    if (item == primary) {
      ++b[at];
      const size_t end = at + 1 + count * (wide ? 2 : 1);
      const Bytes link = wide ? Bytes{uint8_t(0x80 | (properties + 1) >> 8), uint8_t(properties + 1)}
                              : Bytes{uint8_t(0x80 | (properties + 1))};
      b.insert(b.begin() + ptrdiff_t(end), link.begin(), link.end());
      const size_t grown = link.size() + 9;
      SetBE(b, ipma, 4, GetBE(b, ipma, 4) + link.size());
      const Bytes irot = {0, 0, 0, 9, 'i', 'r', 'o', 't', angle};
      b.insert(b.begin() + ptrdiff_t(ipco + GetBE(b, ipco, 4)), irot.begin(), irot.end());
      SetBE(b, ipco, 4, GetBE(b, ipco, 4) + 9);
      SetBE(b, iprp, 4, GetBE(b, iprp, 4) + grown);
      SetBE(b, meta, 4, GetBE(b, meta, 4) + grown);
      // Item data lies after the metadata box, in the file (construction 0).
      const size_t iloc = FindBox(b, meta + 12, meta + GetBE(b, meta, 4), "iloc");
      const uint8_t v = b[iloc + 8];
      const size_t offsetSize = b[iloc + 12] >> 4, lengthSize = b[iloc + 12] & 15, baseSize = b[iloc + 13] >> 4;
      const size_t indexSize = v == 1 || v == 2 ? b[iloc + 13] & 15 : 0;
      size_t p = iloc + 14;
      const uint32_t items = uint32_t(GetBE(b, p, v < 2 ? 2 : 4));
      p += v < 2 ? 2 : 4;
      for (uint32_t i = 0; i < items; ++i) {
        p += v < 2 ? 2 : 4;
        const bool inFile = !(v == 1 || v == 2) || (GetBE(b, p, 2) & 15) == 0;
        if (v == 1 || v == 2) p += 2;
        p += 2;  // data reference index
        const size_t base = p;
        if (inFile && baseSize) SetBE(b, base, baseSize, GetBE(b, base, baseSize) + grown);
        p += baseSize;
        const size_t extents = GetBE(b, p, 2);
        p += 2;
        for (size_t e = 0; e < extents; ++e) {
          p += indexSize;
          if (inFile && !baseSize) SetBE(b, p, offsetSize, GetBE(b, p, offsetSize) + grown);
          p += offsetSize + lengthSize;
        }
      }
      return b;
    }
    at += 1 + count * (wide ? 2 : 1);
  }
  throw std::runtime_error("primary item has no properties");
}

class HEIFGraphicTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HavePrograms("heif-enc heif-convert avifenc avifdec /usr/bin/convert")) GTEST_SKIP() << "no tools";
    ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 11 -size 64x40 plasma:fractal -depth 8 " + Src()), 0);
    ASSERT_EQ(test::RunCommand("/usr/bin/convert " + Src() + " -depth 16 " + Src16()), 0);
    ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 12 -size 64x40 plasma:fractal -alpha set -channel A "
                               "-fx '(i+j)/(w+h)' +channel -depth 8 " +
                               SrcAlpha()),
              0);
  }
  std::string Src() const { return Dir.File("src.png"); }
  std::string Src16() const { return Dir.File("src16.png"); }
  std::string SrcAlpha() const { return Dir.File("src-alpha.png"); }
  test::TempDir Dir;
};

TEST_F(HEIFGraphicTools, AgreesWithHeifConvertAndAvifdec) {
  struct TCase {
    const char* Name;
    std::string Encode, Decode;  // %s: the file
    TPixelDepth Depth;
    bool Avif;
  };
  const TCase cases[] = {
      {"heic", "heif-enc -q 85 " + Src() + " -o %s", "heif-convert %s %s.png", depth24, false},
      {"heic-10bit", "heif-enc -b 10 -q 85 " + Src16() + " -o %s", "heif-convert %s %s.png", depth24, false},
      {"avif", "avifenc " + Src() + " %s", "avifdec %s %s.png", depth24, true},
      {"avif-10bit", "avifenc -d 10 " + Src16() + " %s", "avifdec -d 8 %s %s.png", depth24, true},
      {"avif-12bit", "avifenc -d 12 " + Src16() + " %s", "avifdec -d 8 %s %s.png", depth24, true},
      {"avif-alpha", "avifenc " + SrcAlpha() + " %s", "avifdec %s %s.png", depth32, true},
  };
  auto fill = [](std::string command, const std::string& file) {
    for (size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, file);
    return command + " > /dev/null 2>&1";
  };
  for (const TCase& c : cases) {
    const std::string file = Dir.File(std::string(c.Name) + (c.Avif ? ".avif" : ".heic"));
    ASSERT_EQ(test::RunCommand(fill(c.Encode, file)), 0) << c.Name;
    ASSERT_EQ(test::RunCommand(fill(c.Decode, file)), 0) << c.Name;
    std::unique_ptr<THEIFGraphic> image = c.Avif ? std::make_unique<TAVIFGraphic>() : std::make_unique<THEIFGraphic>();
    test::LoadFile(*image, file);
    EXPECT_EQ(image->Depth(), c.Depth) << c.Name;
    const int worst = test::WorstDifference(test::RgbaOf(*image), test::ReadRgba(file + ".png"));
    EXPECT_GE(worst, 0) << c.Name;
    EXPECT_LE(worst, 2) << c.Name;
  }
}

// A quarter turn stored as a property: the picture comes out turned, exactly
// as the same picture stored without it and turned afterwards.
TEST_F(HEIFGraphicTools, RotatedPicturesComeOutUpright) {
  const std::string heic = Dir.File("plain.heic"), turnedHeic = Dir.File("turned.heic");
  const std::string avif = Dir.File("plain.avif"), turnedAvif = Dir.File("turned.avif");
  ASSERT_EQ(test::RunCommand("heif-enc -q 85 " + Src() + " -o " + heic + " > /dev/null 2>&1"), 0);
  test::WriteFile(turnedHeic, AddRotation(test::ReadFile(heic), 1));
  ASSERT_EQ(test::RunCommand("avifenc " + Src() + " " + avif + " > /dev/null 2>&1"), 0);
  ASSERT_EQ(test::RunCommand("avifenc --irot 1 " + Src() + " " + turnedAvif + " > /dev/null 2>&1"), 0);
  for (const auto& [plain, turned] : {std::pair{heic, turnedHeic}, std::pair{avif, turnedAvif}}) {
    THEIFGraphic a, b;
    test::LoadFile(a, plain);
    test::LoadFile(b, turned);
    EXPECT_EQ(b.Width(), 40) << turned;
    EXPECT_EQ(b.Height(), 64) << turned;
    EXPECT_EQ(test::WorstDifference(test::RgbaOf(b), test::TurnedLeft(test::RgbaOf(a))), 0) << turned;
  }
  // heif-convert turns it the same way.
  ASSERT_EQ(test::RunCommand("heif-convert " + turnedHeic + " " + turnedHeic + ".png > /dev/null 2>&1"), 0);
  THEIFGraphic b;
  test::LoadFile(b, turnedHeic);
  EXPECT_LE(test::WorstDifference(test::RgbaOf(b), test::ReadRgba(turnedHeic + ".png")), 2);
}

TEST_F(HEIFGraphicTools, CutFilesFailWithTheFormatsMessage) {
  const std::string heic = Dir.File("a.heic");
  ASSERT_EQ(test::RunCommand("heif-enc -q 85 " + Src() + " -o " + heic + " > /dev/null 2>&1"), 0);
  const Bytes file = test::ReadFile(heic);
  for (size_t size : {size_t(20), file.size() / 3, file.size() - 10}) {
    THEIFGraphic image;
    try {
      test::LoadBytes(image, Bytes(file.begin(), file.begin() + ptrdiff_t(size)));
      ADD_FAILURE() << "cut at " << size << " loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_TRUE(std::string(e.what()) == "Cannot load image. Invalid or unexpected HEIF image format." ||
                  std::string(e.what()) == "Cannot load image. Compression error found in HEIF file.")
          << e.what();
    }
  }
}

// A side beyond 16384 only where the file's data could fill the picture (a
// few bytes may name a grid of a thousand copies of one tile): a flat colour
// of 20000x400 in a kilobyte is refused, a textured 20000x16 is read.
TEST_F(HEIFGraphicTools, HugeSidesNeedTheDataToFillThem) {
  const std::string flat = Dir.File("flat.avif"), textured = Dir.File("textured.avif");
  // (ImageMagick's policy refuses such widths; Pillow makes the sources.)
  if (test::RunCommand("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no Pillow";
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                             "Image.new('RGB', (20000, 400), (51, 102, 153)).save(sys.argv[1]); "
                             "Image.effect_noise((20000, 16), 64).convert('RGB').save(sys.argv[2])\" " +
                             Dir.File("flat.png") + " " + Dir.File("t.png")),
            0);
  for (const auto& [source, target] : {std::pair{Dir.File("flat.png"), flat}, {Dir.File("t.png"), textured}})
    ASSERT_EQ(test::RunCommand("avifenc -s 10 " + source + " " + target + " > /dev/null 2>&1"), 0);
  ASSERT_LT(test::ReadFile(flat).size(), 20000u * 400 / 1024);
  TAVIFGraphic image;
  try {
    test::LoadFile(image, flat);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected AVIF image format.");
  }
  TAVIFGraphic wide;
  test::LoadFile(wide, textured);
  EXPECT_EQ(wide.Width(), 20000);
}

// The file type box decides: HEIF brands for the one, AVIF brands for the
// other, a generic major brand letting the compatible brands speak.
TEST(HEIFGraphic, ProbesTellHeifFromAvif) {
  auto ftyp = [](std::vector<const char*> brands) {
    Bytes b;
    test::Put32BE(b, uint32_t(8 + 4 * (brands.size() + 1)));
    b.insert(b.end(), {'f', 't', 'y', 'p'});
    for (size_t i = 0; i < brands.size(); ++i) {
      b.insert(b.end(), brands[i], brands[i] + 4);
      if (i == 0) test::Put32BE(b, 0);  // minor version
    }
    b.resize(b.size() + 16, 0);
    return b;
  };
  struct TCase {
    Bytes File;
    bool Heif, Avif;
  };
  const TCase cases[] = {{ftyp({"heic", "mif1", "heic"}), true, false},
                         {ftyp({"mif1", "mif1", "heic"}), true, false},
                         {ftyp({"avif", "avif", "mif1"}), false, true},
                         {ftyp({"mif1", "avif", "mif1", "miaf"}), false, true},
                         {ftyp({"isom", "isom", "mp41"}), false, false},
                         {Bytes{0, 0, 0, 24, 'm', 'o', 'o', 'v', 'h', 'e', 'i', 'c'}, false, false}};
  for (const TCase& c : cases) {
    TBorrowedMemoryStream s(c.File.data(), c.File.size());
    EXPECT_EQ(THEIFGraphic::ProbeStream(s), c.Heif);
    EXPECT_EQ(TAVIFGraphic::ProbeStream(s), c.Avif);
    EXPECT_EQ(s.Position(), 0);
  }
}

}  // namespace
}  // namespace vorlo
