// The one format table against what is built from it: the registry's rows,
// the picture loader's entries, and the folder listing's own extension list.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/Converter.h"
#include "codecs/FileFormatList.h"
#include "codecs/Picture.h"
#include "formats/FormatTable.h"
#include "formats/Registration.h"

namespace vorlo {
namespace {

TEST(FormatTable, RegistryHoldsTheTableRowsInOrder) {
  TFormatsScope formats;
  const TFileFormatList& registry = *FormatRegistry();
  std::vector<std::string> rows;
  for (const TFormatRow& row : FormatTable())
    if (row.Kind == rowRegistry) rows.push_back(row.Extension);
  // The original 39, then webp, heic, heif, avif and jxl.
  ASSERT_EQ(rows.size(), 44u);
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
  TPictureFormatList list;
  ASSERT_EQ(list.Entries().size(), 4u);
  const char* expected[][2] = {{"wmf", "Metafiles"}, {"emf", "Enhanced Metafiles"}, {"ico", "Icons"}, {"bmp", "Bitmaps"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Entries()[i].Extension, expected[i][0]);
    EXPECT_EQ(list.Entries()[i].Description, expected[i][1]);
  }
}

// The folder listing keeps its own extensions (the original 34, then those of
// the formats added since): all but ".pal" are registered, and the registered
// extensions it lacks are exactly those that load only when opened one at a
// time.
TEST(FormatTable, FolderListingAgreesWithTheTable) {
  std::set<std::string> table;
  for (const TFormatRow& row : FormatTable()) table.insert(LowerCase(row.Extension));
  std::set<std::string> listed;
  for (const char* e : ConvertibleExtensions) listed.insert(std::string(e).substr(1));
  ASSERT_EQ(listed.size(), 39u);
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

}  // namespace
}  // namespace vorlo
