// The one format table against what is built from it: the registry's rows,
// the picture loader's entries, and the folder listing's own extension list.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "TestSupport.h"
#include "convert/Converter.h"
#include "core/Exceptions.h"
#include "core/FileFormatList.h"
#include "core/Picture.h"
#include "formats/FormatTable.h"
#include "formats/Registration.h"
#include "formats/VevororEzGraphic.h"
#include "raster/Bitmap32.h"

namespace vorlo {
namespace {

TEST(FormatTable, RegistryHoldsTheTableRowsInOrder) {
  TFormatsScope formats;
  const TFileFormatList& registry = *FormatRegistry();
  std::vector<std::string> rows;
  for (const TFormatRow& row : FormatTable())
    if (row.Kind == rowRegistry) rows.push_back(row.Extension);
  // The original 39, then pnm, then webp, heic, heif, avif and jxl.
  ASSERT_EQ(rows.size(), 45u);
  ASSERT_EQ(registry.ExtensionEntries().size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(registry.ExtensionEntries()[i]->Extension, rows[i]);
  // Every extension of the table dispatches to its row's class.
  for (const TFormatRow& row : FormatTable()) {
    const TFileFormat* f = PictureFormats().Find(LowerCase(row.Extension));
    ASSERT_NE(f, nullptr) << row.Extension;
    EXPECT_EQ(f->GraphicClass, &row.Class()) << row.Extension;
  }
}

TEST(FormatTable, LoaderStartsWithItsBuiltInRows) {
  EXPECT_TRUE(PictureFormats().Entries().empty()) << "nothing is registered before the start-up";
  TFormatsScope formats;
  const std::vector<TFileFormat>& list = PictureFormats().Entries();
  ASSERT_GE(list.size(), 4u);
  const char* expected[][2] = {
      {"wmf", "Metafiles"}, {"emf", "Enhanced Metafiles"}, {"ico", "Icons"}, {"bmp", "Bitmaps"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].Extension, expected[i][0]);
    EXPECT_EQ(list[i].Description, expected[i][1]);
  }
}

// The folder listing keeps its own extensions (the original 34, then ".pnm"
// and those of the formats added since): all but ".pal" are registered, and
// the registered extensions it lacks are exactly those that load only when
// opened one at a time.
TEST(FormatTable, FolderListingAgreesWithTheTable) {
  std::set<std::string> table;
  for (const TFormatRow& row : FormatTable()) table.insert(LowerCase(row.Extension));
  std::set<std::string> listed;
  for (const char* e : ConvertibleExtensions) listed.insert(std::string(e).substr(1));
  ASSERT_EQ(listed.size(), 40u);
  EXPECT_TRUE(listed.count("pnm"));
  std::set<std::string> unregistered, unlisted;
  for (const std::string& e : listed)
    if (!table.count(e)) unregistered.insert(e);
  for (const std::string& e : table)
    if (!listed.count(e)) unlisted.insert(e);
  EXPECT_EQ(unregistered, (std::set<std::string>{"pal"}));
  EXPECT_EQ(unlisted, (std::set<std::string>{"wmf", "emf", "jfif", "jpe", "rle", "fax", "eps"}));
}

TEST(FormatTable, ReadableExtensionsLeavePendingReadersOut) {
  const std::vector<std::string> readable = ReadableExtensions();
  for (const char* e : {"bmp", "ico", "gif", "jpg", "jpeg", "png", "rle", "dib"})
    EXPECT_NE(std::find(readable.begin(), readable.end(), e), readable.end()) << e;
  for (const std::string& e : readable) EXPECT_NE(ClassOfExtension(e)->Create, nullptr) << e;
  EXPECT_EQ(ExtensionsOf(*ClassOfExtension("bmp")), (std::vector<std::string>{"bmp", "rle", "dib"}));
  EXPECT_EQ(ClassOfExtension("xyz"), nullptr);
}

std::vector<uint8_t> Fixture(const std::string& name) {
  return test::ReadFile(std::string(VORLO_TEST_DATA) + "/conformance/" + name);
}

// The class that read the file and its pixels as the converter imports them;
// or the error.
struct TLoadResult {
  std::string Class;
  std::vector<TColor32> Pixels;
  std::string Error;
};

TLoadResult LoadAsConverter(const std::string& path) {
  TLoadResult r;
  try {
    TPicture picture;
    picture.LoadFromFile(path);
    r.Class = picture.Graphic()->ClassType().Name;
    TBitmap32 surface;
    surface.ImportPicture(picture);
    const TBitmap32& s = surface;
    r.Pixels.assign(s.Bits(), s.Bits() + size_t(s.Width()) * size_t(s.Height()));
  } catch (const std::exception& e) {
    r.Error = e.what();
  }
  return r;
}

// A file whose extension's reader does not recognise it is read by the
// reader that does, with the same result as under its own extension.
TEST(FormatTable, FilesLoadAsWhatTheyAreUnderAnyExtension) {
  TFormatsScope formats;
  test::TempDir dir;
  const struct {
    const char* File;
    const char* Class;
  } files[] = {{"png-pal.png", "TPNGGraphic"},
               {"jpg-rgb.jpg", "TJPEGImage"},
               {"gif-pal.gif", "TGIFImage"},
               {"bmp-rgb24.bmp", "TBitmap"},
               {"ico-32.ico", "TIcon"},
               {"tif-rgb-lzw-pred.tif", "TTIFFGraphic"},
               {"psd-rgba.psd", "TPSDGraphic"},
               {"sgi-rgb-rle.sgi", "TSGIGraphic"},
               {"pcx-pal8-rle.pcx", "TPCXGraphic"},
               {"pnm-p1.pbm", "TPPMGraphic"},
               {"pnm-p3.ppm", "TPPMGraphic"},
               {"pnm-p5-1023.pgm", "TPPMGraphic"},
               {"webp-lossy.webp", "TWebPGraphic"},
               {"heic-rgb.heic", "THEIFGraphic"},
               {"avif-alpha.avif", "TAVIFGraphic"},
               {"jxl-lossy.jxl", "TJXLGraphic"}};
  for (const auto& f : files) {
    const std::vector<uint8_t> bytes = Fixture(f.File);
    const std::string own = dir.File(f.File);
    test::WriteFile(own, bytes);
    const TLoadResult expected = LoadAsConverter(own);
    ASSERT_EQ(expected.Error, "") << f.File;
    EXPECT_EQ(expected.Class, f.Class) << f.File;
    ASSERT_FALSE(expected.Pixels.empty()) << f.File;
    for (const char* extension :
         {"png", "jpg", "gif", "pbm", "tga", "pcx", "bmp", "tif", "pnm", "PBM", "webp", "heic"}) {
      const std::string renamed = dir.File(std::string("renamed.") + extension);
      test::WriteFile(renamed, bytes);
      const TLoadResult r = LoadAsConverter(renamed);
      EXPECT_EQ(r.Error, "") << f.File << " as ." << extension;
      EXPECT_EQ(r.Class, f.Class) << f.File << " as ." << extension;
      EXPECT_TRUE(r.Pixels == expected.Pixels) << f.File << " as ." << extension;
    }
  }
}

// Only a file that its extension's reader does not recognise goes elsewhere:
// a damaged file of the right kind keeps its reader's message, and a file
// that nobody recognises gets the message of its extension's reader.
TEST(FormatTable, DamagedAndUnknownFilesKeepTheirExtensionsMessage) {
  TFormatsScope formats;
  test::TempDir dir;
  std::vector<uint8_t> png = Fixture("png-pal.png");
  const auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1);
  ASSERT_NE(idat, png.end());
  idat[6] ^= 0x55;  // a byte of the image data: the chunk's CRC fails
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
  const std::string pngCrc = FormatMessage(SImageCRCError, {"PNG"});
  const struct {
    const char* Name;
    const std::vector<uint8_t>& Bytes;
    std::string Error;
  } cases[] = {
      {"damaged.png", png, pngCrc},
      {"damaged.pbm", png, pngCrc},
      {"text.png", text, FormatMessage(SInvalidImage, {"PNG"})},
      {"text.pbm", text, FormatMessage(SInvalidImage, {"PBM, PGM or PPM"})},
      {"text.gif", text, "Invalid GIF signature"},
      {"text.bmp", text, "Bitmap image is not valid"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.Name);
    test::WriteFile(path, c.Bytes);
    EXPECT_EQ(LoadAsConverter(path).Error, c.Error) << c.Name;
  }
}

}  // namespace
}  // namespace vorlo
