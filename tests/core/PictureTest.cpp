// Dispatch by extension, the format registry and the start-up table.
#include <gtest/gtest.h>

#include "BmpBuilder.h"
#include "core/Bitmap.h"
#include "core/Exceptions.h"
#include "core/FileFormatList.h"
#include "core/Metafile.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/FormatTable.h"
#include "formats/Icon.h"
#include "formats/JPEGImage.h"
#include "formats/Registration.h"

namespace vorlo {
namespace {

// Checks how a picture finds the class that reads a file, how format lists are filled and emptied,
// and the stream, file saving and message helpers. The Picture and FileFormatList tests work on a
// list of their own, while the Registration tests use the global one, where each start-up needs
// its matching shutdown. LoadError turns a load into one string to compare: the exception's text,
// or "(loaded)" if nothing was thrown. The small graphic classes ignore pixel data and set a
// distinctive size, so the result tells which of them ran.
std::string LoadError(TPicture& p, const std::string& path) {
  try {
    p.LoadFromFile(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(loaded)";
}

// A tiny graphic that records that it was created and loaded.
class TFakeGraphic : public TBitmap {
  VORLO_GRAPHIC_CLASS()
 public:
  void LoadFromStream(TStream&) override { SetSize(2, 2); }
};
VORLO_DEFINE_GRAPHIC_CLASS(TFakeGraphic, TBitmap)

class TOtherGraphic : public TBitmap {
  VORLO_GRAPHIC_CLASS()
 public:
  void LoadFromStream(TStream&) override { SetSize(3, 3); }
};
VORLO_DEFINE_GRAPHIC_CLASS(TOtherGraphic, TBitmap)

// Graphics whose files start with a signature, "S1" (not followed by "2")
// and "S12"; each refuses what it does not recognise.
class TSigned1 : public TBitmap {
  VORLO_GRAPHIC_CLASS()
 public:
  static bool ProbeStream(TStream& stream) {
    uint8_t b[3] = {};
    // The buffer starts zeroed, so a two-byte file "S1" leaves b[2] at 0 and is accepted. Peek
    // rather than Read keeps the position for the load or the next probe.
    return stream.Peek(b, 3) >= 2 && b[0] == 'S' && b[1] == '1' && b[2] != '2';
  }
  void LoadFromStream(TStream& stream) override {
    if (!ProbeStream(stream)) throw EInvalidGraphic("not mine 1");
    SetSize(1, 1);
  }
};
VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TSigned1, TBitmap)

class TSigned12 : public TBitmap {
  VORLO_GRAPHIC_CLASS()
 public:
  static bool ProbeStream(TStream& stream) {
    uint8_t b[3] = {};
    // All three bytes are required here, so no content satisfies both this probe and that of
    // TSigned1.
    return stream.Peek(b, 3) == 3 && b[0] == 'S' && b[1] == '1' && b[2] == '2';
  }
  void LoadFromStream(TStream& stream) override {
    if (!ProbeStream(stream)) throw EInvalidGraphic("not mine 12");
    SetSize(12, 1);
  }
};
VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TSigned12, TBitmap)

// The class of the extension reads what it recognises; what it does not is
// read by the first class of the list that recognises it; what nobody
// recognises goes to the extension's class, whose error stands.
TEST(Picture, ContentBeforeExtension) {
  test::TempDir dir;
  TPictureFormatList list;
  list.AddFileFormat("fak", "", TFakeGraphic::StaticClass());
  list.AddFileFormat("s1", "", TSigned1::StaticClass());
  list.AddFileFormat("s12", "", TSigned12::StaticClass());
  TPicture picture(list);
  // The file a.s1 holds "S12": TSigned1 declines it and the search of the list finds TSigned12. In
  // d.fak nobody knows 'x', so TFakeGraphic, which has no probe, loads it as the extension's
  // class. The empty f.s12 goes to TSigned12, which throws.
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Result;  // the class that read it, or the error
  } cases[] = {
      {"a.s1", {'S', '1', '2'}, "TSigned12"},  {"b.s12", {'S', '1', 'x'}, "TSigned1"},
      {"c.fak", {'S', '1', '2'}, "TSigned12"}, {"d.fak", {'x'}, "TFakeGraphic"},
      {"e.s1", {'x', 'y'}, "not mine 1"},      {"f.s12", {}, "not mine 12"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.Name);
    test::WriteFile(path, c.Bytes);
    std::string result;
    try {
      picture.LoadFromFile(path);
      result = picture.Graphic()->ClassType().Name;
    } catch (const EInvalidGraphic& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.Result) << c.Name;
    TMemoryStream stream(c.Bytes);
    // ReaderFor only chooses a class and loads nothing, so unrecognised bytes give the fallback
    // passed in, not an error: e.s1 yields TFakeGraphic here although loading it throws. The size
    // test comes first because f.s12 has no byte 0 to look at.
    EXPECT_EQ(picture.ReaderFor(stream, TFakeGraphic::StaticClass()).Name,
              c.Bytes.size() >= 2 && c.Bytes[0] == 'S' ? std::string_view(c.Result) : "TFakeGraphic")
        << c.Name;
    EXPECT_EQ(stream.Position(), 0) << "the probes leave the position";
  }
}

TEST(PictureExtension, TakesTheTextAfterTheLastDotOfTheName) {
  // A dot counts only in the last path component, so "archive.v2/image" has no extension, with
  // either kind of slash. A leading dot does count, as in "/x/.hidden", and the letter case is
  // kept.
  struct Case {
    const char* Path;
    const char* Extension;
  } cases[] = {{"PHOTO.TGA", "TGA"},     {"a.b.pcx", "pcx"}, {"archive.v2\\image", ""},
               {"archive.v2/image", ""}, {"c:image", ""},    {"name.", ""},
               {"/x/.hidden", "hidden"}, {"noext", ""},      {"dir.d/file.JpEg", "JpEg"}};
  for (const Case& c : cases) EXPECT_EQ(PictureExtension(c.Path), c.Extension) << c.Path;
}

TEST(Picture, DispatchIsCaseInsensitiveAndTheLatestRegistrationWins) {
  test::TempDir dir;
  TPictureFormatList list;
  list.AddFileFormat("FAK", "first", TFakeGraphic::StaticClass());
  TPicture picture(list);
  const std::string path = dir.File("x.fAk");
  test::WriteFile(path, {1});
  picture.LoadFromFile(path);
  EXPECT_EQ(picture.Graphic()->ClassType().Name, "TFakeGraphic");
  // The older entry is not replaced, only hidden: once TOtherGraphic is removed below, the same
  // file loads through TFakeGraphic again, seen by its width of 2.
  list.AddFileFormat("fak", "second", TOtherGraphic::StaticClass());
  picture.LoadFromFile(path);
  EXPECT_EQ(picture.Graphic()->ClassType().Name, "TOtherGraphic");
  list.RemoveGraphicClass(TOtherGraphic::StaticClass());
  picture.LoadFromFile(path);
  EXPECT_EQ(picture.Width(), 2);
  // Removing a base class removes the classes derived from it too.
  list.AddFileFormat("bmp", "", TBitmap::StaticClass());
  list.AddFileFormat("ico", "", TIcon::StaticClass());
  // TFakeGraphic derives from TBitmap, so its "FAK" entry goes together with "bmp", and only "ico"
  // remains of the three.
  list.RemoveGraphicClass(TBitmap::StaticClass());
  ASSERT_EQ(list.Entries().size(), 1u);
  EXPECT_EQ(list.Entries()[0].Extension, "ico");
  EXPECT_EQ(LoadError(picture, path), "Unknown picture file extension (.fAk)");
  EXPECT_EQ(picture.Width(), 2) << "a failed load keeps the previous graphic";
}

TEST(Picture, ErrorsNameTheExtensionAsWritten) {
  TPictureFormatList list;
  list.AddFileFormat("bmp", "", TBitmap::StaticClass());
  TPicture picture(list);
  // The dot belongs to the directory name, so the extension is empty and the brackets hold just a
  // dot. The file does not exist either, which shows that the extension is looked up before the
  // file is opened.
  EXPECT_EQ(LoadError(picture, "archive.v2\\image"), "Unknown picture file extension (.)");
  EXPECT_EQ(LoadError(picture, "x.PaL"), "Unknown picture file extension (.PaL)");
  std::string missing = LoadError(picture, "/nonexistent/a.bmp");
  EXPECT_NE(missing.find("Cannot open file \"/nonexistent/a.bmp\""), std::string::npos) << missing;
  test::TempDir dir;
  // A directory with a registered extension passes the lookup, so the refusal has to come from
  // opening or reading it.
  std::filesystem::create_directory(dir.Path() / "x.bmp");
  EXPECT_NE(LoadError(picture, dir.File("x.bmp")).find("Is a directory"), std::string::npos);
}

TEST(FileFormatList, RegistersAndHandsDescriptionsToTheLoader) {
  TPictureFormatList list;
  {
    // The registry lives in an inner block so that its destructor has run when the list is checked
    // after it.
    TFileFormatList r(list);
    // The second argument describes the class as a whole, the third this extension alone. An
    // extension's own text wins, as for "bbb"; "ccc" gives neither and gets "Common A", remembered
    // from this first call.
    r.RegisterFormat("aaa", "Common A", "", {kindRaster}, TFakeGraphic::StaticClass());
    r.RegisterFormat("bbb", "", "Own B", {kindRaster}, TFakeGraphic::StaticClass());
    r.RegisterFormat("ccc", "", "", {kindRaster}, TFakeGraphic::StaticClass());
    // Without an extension no entry is added: the class keeps a Count of 3, one for each of aaa,
    // bbb and ccc.
    r.RegisterFormat(std::nullopt, "x", "y", {kindRaster}, TFakeGraphic::StaticClass());
    ASSERT_EQ(r.ClassEntries().size(), 1u);
    EXPECT_EQ(r.ClassEntries()[0]->Count, 3);
    EXPECT_EQ(r.ExtensionEntries().size(), 3u);
    EXPECT_EQ(list.Find("aaa")->Description, "Common A");
    EXPECT_EQ(list.Find("bbb")->Description, "Own B");
    EXPECT_EQ(list.Find("ccc")->Description, "Common A");
    EXPECT_EQ(r.FindExtension("BBB"), 1);
    EXPECT_EQ(r.FindExtension(std::nullopt), -1);
    try {
      // Differs from "aaa" only in case, which is enough to be refused, even for another class.
      // The message repeats the spelling of the caller.
      r.RegisterFormat("AaA", "", "", {kindRaster}, TOtherGraphic::StaticClass());
      FAIL();
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Attempt to register AaA twice.");
    }
    EXPECT_EQ(r.ClassEntries().size(), 1u) << "a refused registration changes nothing";

    r.UnregisterFormat("bbb", TFakeGraphic::StaticClass());
    EXPECT_EQ(r.ClassEntries()[0]->Count, 2);
    // An extension that was never registered is ignored without an exception, and the Count stays
    // at 2.
    r.UnregisterFormat("zzz", TFakeGraphic::StaticClass());
    r.RegisterFormat("ddd", "", "", {kindRaster}, TOtherGraphic::StaticClass());
    // No extension means all that the class still has, here aaa and ccc. The "ddd" entry
    // registered just before belongs to another class and must survive.
    r.UnregisterFormat(std::nullopt, TFakeGraphic::StaticClass());
    EXPECT_EQ(r.ClassEntries().size(), 1u);
    EXPECT_EQ(r.ExtensionEntries().size(), 1u);
    EXPECT_EQ(list.Find("aaa"), nullptr);
    EXPECT_NE(list.Find("ddd"), nullptr);
  }
  // Destroying the registry removes its classes from the loader.
  EXPECT_EQ(list.Find("ddd"), nullptr);
}

TEST(Registration, StartUpTableInOrderWithItsDescriptions) {
  InitializeFormats();
  InitializeFormats();  // a second start-up does nothing
  TFileFormatList* r = FormatRegistry();
  ASSERT_NE(r, nullptr);
  // Order matters as well as content, because a later entry for an extension hides an earlier one
  // in the loader's list.
  const char* order[] = {"bmp", "ico", "wmf", "emf", "jfif", "jpg", "jpe", "jpeg", "rle", "dib", "win", "vst", "vda",
                         "tga", "icb", "tiff", "tif", "fax", "eps", "pcx", "pcc", "scr", "rpf", "rla", "sgi", "rgba",
                         "rgb", "bw", "psd", "pdd", "ppm", "pgm", "pbm", "pnm", "cel", "pic", "pcd", "cut", "psp",
                         "png",
                         // Beyond the original formats.
                         "webp", "heic", "heif", "avif", "jxl"};
  ASSERT_EQ(r->ExtensionEntries().size(), 45u);
  for (size_t i = 0; i < 45; ++i) EXPECT_EQ(r->ExtensionEntries()[i]->Extension, order[i]);
  const TPictureFormatList& list = PictureFormats();
  // The loader's four built-in entries, GIF, then the JPEG object's two, then
  // the table: 4 + 1 + 2 + 45.
  ASSERT_EQ(list.Entries().size(), 52u);
  const char* builtIn[][2] = {
      {"wmf", "Metafiles"}, {"emf", "Enhanced Metafiles"}, {"ico", "Icons"}, {"bmp", "Bitmaps"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Entries()[i].Extension, builtIn[i][0]);
    EXPECT_EQ(list.Entries()[i].Description, builtIn[i][1]);
  }
  EXPECT_EQ(list.Entries()[4].Extension, "gif");
  EXPECT_EQ(list.Entries()[4].Description, "GIF Image");
  EXPECT_EQ(list.Entries()[5].Description, "JPEG Image File");
  // Find returns the latest entry, so "emf" and "wmf" show the table's descriptions here, although
  // the built-in entries with other texts are still in the list. Descriptions are compared letter
  // by letter, spelling included.
  struct Case {
    const char* Ext;
    const char* Description;
    const char* Class;
  } cases[] = {{"emf", "Windows enhanced meta files", "TMetafile"},
               {"wmf", "Windows metafiles", "TMetafile"},
               {"jpg", "JPG images", "TJPEGImage"},
               {"vst", "Truevision images", "TTargaGraphic"},
               {"dib", "Device independant Windows bitmaps", "TBitmap"},
               {"pic", "Autodesk images", "TAutodeskGraphic"},
               {"fax", "GFI fax images", "TTIFFGraphic"},
               {"pnm", "Portable any map images", "TPPMGraphic"},
               {"png", "Portable network graphic images", "TPNGGraphic"},
               {"webp", "WebP images", "TWebPGraphic"},
               {"heic", "HEIC images", "THEIFGraphic"},
               {"heif", "HEIF images", "THEIFGraphic"},
               {"avif", "AVIF images", "TAVIFGraphic"},
               {"jxl", "JPEG XL images", "TJXLGraphic"}};
  for (const Case& c : cases) {
    const TFileFormat* f = list.Find(c.Ext);
    ASSERT_NE(f, nullptr) << c.Ext;
    EXPECT_EQ(f->Description, c.Description) << c.Ext;
    EXPECT_EQ(f->GraphicClass->Name, c.Class) << c.Ext;
  }
  // Start-ups are counted: the two calls at the top need two shutdowns, and only the second one
  // takes the registry down.
  FinalizeFormats();
  EXPECT_NE(FormatRegistry(), nullptr) << "one start-up is still active";
  FinalizeFormats();
  EXPECT_EQ(FormatRegistry(), nullptr);
  EXPECT_EQ(list.Entries().size(), 0u) << "shutdown removes every class, built-ins included";
  InitializeFormats();
  EXPECT_EQ(list.Entries().size(), 52u) << "a later start-up fills the list again, built-ins included";
  // Pairs with the start-up just above, so this test leaves no count behind for tests that run
  // later in the same process.
  FinalizeFormats();
}

TEST(Registration, AReaderThatDoesNotExistYetFailsWithAClearMessage) {
  TFormatsScope formats;
  TPicture picture;
  test::TempDir dir;
  // Any extension whose reader is still to be written (none once all are).
  std::string pending;
  // Takes the first registry row whose class has no Create function; once one is found, the
  // empty() test stops further rows from replacing it.
  for (const TFormatRow& row : FormatTable())
    if (pending.empty() && row.Kind == rowRegistry && !row.Class().Create) pending = row.Extension;
  if (!pending.empty()) {
    const std::string path = dir.File("x." + pending);
    test::WriteFile(path, {1, 2, 3});
    const TFileFormat* format = PictureFormats().Find(pending);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(LoadError(picture, path),
              "Cannot load image. No reader for " + format->Description + " (." + pending + ") exists yet.");
  }
  // The file is not written yet, so opening it fails first. Comparing rfind from position 0 with 0
  // tests that the message starts with this text.
  EXPECT_EQ(LoadError(picture, dir.File("y.wmf")).rfind("Cannot open file", 0), 0u);
  test::WriteFile(dir.File("y.wmf"), {1, 2, 3});
  // Now that the file exists, the load gets as far as the metafile class, which gives its own
  // refusal.
  EXPECT_EQ(LoadError(picture, dir.File("y.wmf")),
            "Cannot load image. Windows metafiles (wmf, emf) cannot be drawn on this system.");
}

TEST(Stream, ExactAndPlainReads) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  TBorrowedMemoryStream s(data, 5);
  uint8_t buf[8];
  // Read may return fewer bytes than asked, 5 of 8 and then 0 at the end, while ReadBuffer below
  // throws when it cannot deliver all: from position 3 only two of three bytes are left.
  EXPECT_EQ(s.Read(buf, 8), 5);
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(3);
  try {
    s.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  s.SetPosition(1);
  EXPECT_EQ(s.ReadWordLE(), 0x0302);
  EXPECT_EQ(s.ReadWordBE(), 0x0405);
  // The two words ended at position 5, and seeking past the end is allowed, so the position
  // becomes 2^40 + 5. Remaining then reports 0, not a negative number, and a seek to before the
  // start stops at 0.
  EXPECT_EQ(s.Seek(int64_t(1) << 40, soCurrent), (int64_t(1) << 40) + 5);
  EXPECT_EQ(s.Remaining(), 0);
  EXPECT_EQ(s.Seek(-100, soBeginning), 0);
}

TEST(Stream, SavedFilesReplaceTheOldOneWhole) {
  test::TempDir dir;
  const std::string path = dir.File("out.bin");
  SaveBytesToFile(path, std::vector<uint8_t>{1, 2, 3, 4});
  // Shorter than the first save on purpose: writing over the old file without cutting it would
  // leave 9, 2, 3, 4.
  SaveBytesToFile(path, std::vector<uint8_t>{9});
  EXPECT_EQ(test::ReadFile(path), std::vector<uint8_t>{9});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no temporary file left";
  EXPECT_THROW(SaveBytesToFile(dir.File("missing/out.bin"), std::vector<uint8_t>{1}), EFOpenError);
  TFileStream f(path);
  EXPECT_EQ(f.Size(), 1);
  EXPECT_EQ(f.ReadByte(), 9);
}

TEST(FormatMessage, SubstitutesInOrder) {
  EXPECT_EQ(FormatMessage("Cannot load image. %s not supported for %s files.", {"X", "Y"}),
            "Cannot load image. X not supported for Y files.");
  EXPECT_EQ(FormatMessage("JPEG error #%d", {"42"}), "JPEG error #42");
  // A doubled percent sign gives one, and a placeholder with no argument left becomes empty text,
  // so the space before it ends the result.
  EXPECT_EQ(FormatMessage("100%% %s", {}), "100% ");
}

}  // namespace
}  // namespace vorlo
