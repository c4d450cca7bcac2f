// The converter window's handlers, driven on Qt's offscreen platform with the
// dialogs answered by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMouseEvent>
#include <deque>
#include <filesystem>
#include <set>

#include "BrokenFolder.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "codecs/Bitmap.h"
#include "raster/KernelResampler.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

class FakeDialogs : public TDialogs {
 public:
  std::deque<std::optional<std::string>> OpenAnswers, SaveAnswers, FolderAnswers;
  std::vector<std::string> Messages, Errors, Warnings, FolderPrompts, FolderStarts;
  int SaveAsked = 0, Busy = 0, Restored = 0, Paints = 0;

  std::optional<std::string> OpenFile() override { return Pop(OpenAnswers); }
  std::optional<std::string> SaveFile() override {
    ++SaveAsked;
    return Pop(SaveAnswers);
  }
  bool BrowseFolder(const std::string& prompt, std::string& folder) override {
    FolderPrompts.push_back(prompt);
    FolderStarts.push_back(folder);
    const auto answer = Pop(FolderAnswers);
    if (!answer) return false;
    folder = *answer;
    return true;
  }
  std::optional<TColor> ChooseColor(TColor) override { return std::nullopt; }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void ShowWarning(const std::string& text) override { Warnings.push_back(text); }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  void SetBusyCursor() override { ++Busy; }
  void RestoreCursor() override { ++Restored; }
  void ProcessPaintEvents() override { ++Paints; }

 private:
  static std::optional<std::string> Pop(std::deque<std::optional<std::string>>& q) {
    if (q.empty()) return std::nullopt;
    auto v = q.front();
    q.pop_front();
    return v;
  }
};

// A 24-bit bitmap file of the given size and colour.
void MakeBmp(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  TBitmap bmp;
  bmp.SetDepth(depth24);
  bmp.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = bmp.Row(y) + 3 * x;
      p[0] = uint8_t(b + x), p[1] = uint8_t(g + y), p[2] = r;
    }
  bmp.SaveBitmapFile(path);
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class Form1 : public ::testing::Test {
 protected:
  FakeDialogs Dialogs;
  std::unique_ptr<TForm1> Form = std::make_unique<TForm1>(&Dialogs);
  test::TempDir Dir;

  std::string KernelOf(int size) {
    return std::string(dynamic_cast<TKernelResampler&>(Form->Views().View(size).Bitmap().Resampler()).KernelClassName());
  }
  // Sets up an opened folder whose list holds `entries` in this order.
  void OpenFolderWithList(const std::vector<std::string>& entries) {
    Form->SourceDirectory = Dir.Path().string();
    Form->txtDirectory->setText(QString::fromStdString(Form->SourceDirectory));
    Form->cmbDirList->setEnabled(true);
    for (const std::string& e : entries) Form->cmbDirList->addItem(QString::fromStdString(e));
  }
};

TEST_F(Form1, StartUpState) {
  EXPECT_EQ(Form->windowTitle().toStdString(), "Vorlo Image Converter v1.2.1");
  EXPECT_FALSE(Form->sbScale->isEnabled());
  EXPECT_EQ(Form->sbScale->value(), 100);
  EXPECT_EQ(Form->rgResampler->ItemIndex(), 3);
  EXPECT_EQ(Form->rgResampler->Item(3)->text().toStdString(), "TLanczos*");
  EXPECT_EQ(Form->rgFit->ItemIndex(), 3);
  EXPECT_EQ(Form->rgSize->ItemIndex(), 3);
  EXPECT_EQ(Form->cbBGColor->currentText().toStdString(), "White");
  EXPECT_EQ(Form->cbBGColor->itemText(0).toStdString(), "Custom...");
  EXPECT_EQ(Form->cbBGColor->count(), 21);
  EXPECT_FALSE(Form->cmbDirList->isEnabled());
  EXPECT_EQ(Form->cmbDirList->count(), 0);
  EXPECT_TRUE(Form->txtFile->text().isEmpty());
  EXPECT_EQ(Form->txtFile->toolTip().toStdString(), "File to Convert");
  EXPECT_EQ(Form->btnConvDir->toolTip().toStdString(), "Convert All Files in Selected Directory");
  EXPECT_EQ(Form->size(), QSize(393, 347));
  EXPECT_EQ(Form->LargeImg->geometry(), QRect(242, 120, 135, 101));
  EXPECT_EQ(Form->MediumImg->geometry(), QRect(95, 120, 135, 49));
  EXPECT_EQ(Form->SmallImg->geometry(), QRect(16, 120, 66, 49));
  for (int size = 0; size < 3; ++size) {
    TImage32& v = Form->Views().View(size);
    EXPECT_EQ(v.ScaleMode(), smResize);
    EXPECT_EQ(v.Scale(), 1.0f);
    EXPECT_EQ(v.BitmapAlign(), baCenter);
    EXPECT_EQ(v.Color(), clWhite);
    auto& r = dynamic_cast<TKernelResampler&>(v.Bitmap().Resampler());
    EXPECT_EQ(r.KernelClassName(), "TBoxKernel") << "the box kernel although TLanczos* shows selected";
    EXPECT_EQ(r.KernelMode(), kmTableNearest);
    EXPECT_EQ(r.TableSize(), 16);
    EXPECT_EQ(Form->Views().Output(size).Width(), kViewSizes[size_t(size)].Width);
    EXPECT_EQ(Form->Views().Capture(size).Height(), kViewSizes[size_t(size)].Height);
  }
}

TEST_F(Form1, FitZoomKernelColourAndSizeHandlers) {
  Form->rgFit->SetItemIndex(2);
  Form->rgFitClick();
  EXPECT_TRUE(Form->sbScale->isEnabled());
  EXPECT_EQ(Form->Views().View(tsLarge).ScaleMode(), smScale);
  Form->sbScale->setValue(10);
  EXPECT_EQ(Form->Views().View(tsSmall).Scale(), 0.1f);
  Form->sbScale->setValue(1000);
  EXPECT_EQ(Form->Views().View(tsMedium).Scale(), 10.0f);
  Form->rgFit->SetItemIndex(0);
  Form->rgFitClick();
  EXPECT_FALSE(Form->sbScale->isEnabled());
  EXPECT_EQ(Form->Views().View(tsSmall).Scale(), 10.0f) << "the zoom keeps its value";

  // Clicking the selected kernel item applies it; each view gets its own kernel.
  Form->rgResampler->Item(3)->click();
  for (int size = 0; size < 3; ++size) EXPECT_EQ(KernelOf(size), "TLanczosKernel");
  EXPECT_NE(&dynamic_cast<TKernelResampler&>(Form->Views().View(0).Bitmap().Resampler()).Kernel(),
            &dynamic_cast<TKernelResampler&>(Form->Views().View(1).Bitmap().Resampler()).Kernel());
  Form->rgResampler->Item(4)->click();
  EXPECT_EQ(KernelOf(tsLarge), "TMitchellKernel");

  Form->cbBGColor->SelectColor(clNavy);
  EXPECT_EQ(Form->Views().View(tsSmall).Color(), clNavy);

  Form->MediumImgClick();
  EXPECT_EQ(Form->rgSize->ItemIndex(), 1);
  // A real double click on a preview: click, then double click, ends with "All Sizes".
  auto send = [&](QEvent::Type type) {
    QMouseEvent e(type, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form->MediumImg, &e);
  };
  send(QEvent::MouseButtonPress);
  send(QEvent::MouseButtonRelease);
  EXPECT_EQ(Form->rgSize->ItemIndex(), 1);
  send(QEvent::MouseButtonDblClick);
  send(QEvent::MouseButtonRelease);
  EXPECT_EQ(Form->rgSize->ItemIndex(), 3);
  Form->LargeImgClick();
  EXPECT_EQ(Form->rgSize->ItemIndex(), 2);
}

TEST_F(Form1, ConvertTheDisplayedImageGuardsAndNames) {
  Form->btnConvFileClick();
  EXPECT_EQ(Dialogs.SaveAsked, 0) << "empty file field, no folder";
  Form->txtFile->setText(" ");
  Form->btnConvFileClick();
  EXPECT_EQ(Dialogs.SaveAsked, 0) << "a single space counts as empty";

  const std::string image = Dir.File("photo.large.bmp");
  MakeBmp(image, 40, 30, 200, 50, 10);
  Dialogs.OpenAnswers.push_back(image);
  Form->btnFileClick();
  EXPECT_EQ(Form->txtFile->text().toStdString(), image);
  EXPECT_EQ(Form->txtFile->toolTip().toStdString(), image);
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 40);

  fs::create_directory(Dir.Path() / "out");
  struct Case {
    const char* Chosen;
    std::set<std::string> Files;
  } cases[] = {{"report.bmp", {"report-small.bmp", "report-medium.bmp", "report-large.bmp"}},
               {"a.b.bmp", {"a.b-small.bmp", "a.b-medium.bmp", "a.b-large.bmp"}}};
  for (const Case& c : cases) {
    fs::remove_all(Dir.Path() / "out");
    fs::create_directory(Dir.Path() / "out");
    Dialogs.SaveAnswers.push_back((Dir.Path() / "out" / c.Chosen).string());
    Form->btnConvFileClick();
    EXPECT_EQ(Names(Dir.Path() / "out"), c.Files) << c.Chosen;
  }
  EXPECT_EQ(fs::file_size(Dir.Path() / "out" / "a.b-small.bmp"), 4410u);
  EXPECT_EQ(fs::file_size(Dir.Path() / "out" / "a.b-medium.bmp"), 7742u);
  EXPECT_EQ(fs::file_size(Dir.Path() / "out" / "a.b-large.bmp"), 14814u);

  // Only the selected size; a cancelled dialog writes nothing.
  fs::remove_all(Dir.Path() / "out");
  fs::create_directory(Dir.Path() / "out");
  Form->rgSize->SetItemIndex(1);
  Dialogs.SaveAnswers.push_back((Dir.Path() / "out" / "m.bmp").string());
  Form->btnConvFileClick();
  EXPECT_EQ(Names(Dir.Path() / "out"), (std::set<std::string>{"m-medium.bmp"}));
  const int asked = Dialogs.SaveAsked;
  Form->btnConvFileClick();
  EXPECT_EQ(Dialogs.SaveAsked, asked + 1);
  EXPECT_EQ(Names(Dir.Path() / "out").size(), 1u);
  EXPECT_TRUE(Dialogs.Errors.empty());
}

TEST_F(Form1, OpenFolderListsConvertibleEntriesOfEveryKind) {
  MakeBmp(Dir.File("PHOTO.BMP"), 8, 8, 1, 2, 3);
  MakeBmp(Dir.File(".hidden.bmp"), 8, 8, 1, 2, 3);
  test::WriteFile(Dir.File("x.jpe"), {1});
  test::WriteFile(Dir.File("notes.txt"), {1});
  fs::create_directory(Dir.Path() / "x.png");
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  EXPECT_EQ(Dialogs.FolderPrompts, (std::vector<std::string>{"Directory of Files to Convert"}));
  EXPECT_TRUE(Form->cmbDirList->isEnabled());
  // In name order (byte order), as vorlo-convert lists a folder.
  std::vector<std::string> listed;
  for (int i = 0; i < Form->cmbDirList->count(); ++i) listed.push_back(Form->cmbDirList->itemText(i).toStdString());
  EXPECT_EQ(listed, (std::vector<std::string>{".hidden.bmp", "PHOTO.BMP", "x.png"}));
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 0);
  EXPECT_EQ(Dialogs.Busy, Dialogs.Restored);
  // The folder picker starts at the remembered folder while it exists.
  Form->btnDirectoryClick();
  EXPECT_EQ(Dialogs.FolderStarts.back(), Dir.Path().string());
  Form->SourceDirectory = (Dir.Path() / "gone").string();
  Form->btnDirectoryClick();
  EXPECT_EQ(Dialogs.FolderStarts.back(), "");
  EXPECT_EQ(Form->SourceDirectory, "") << "forgotten even though the picker was cancelled";
}

TEST_F(Form1, FolderWithoutConvertibleFilesMakesConvertDoNothing) {
  test::WriteFile(Dir.File("a.txt"), {1});
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  EXPECT_TRUE(Form->cmbDirList->isEnabled());
  EXPECT_EQ(Form->cmbDirList->count(), 0);
  Form->btnConvDirClick();
  EXPECT_FALSE(fs::exists(Dir.Path() / "ZuvizEzor"));
}

TEST_F(Form1, FolderRunNamesFailuresAndRestores) {
  for (const char* n : {"p.bmp", "q.bmp", "r.bmp", "s.bmp", "a.bmp", "a.dib", "a.rle"}) MakeBmp(Dir.File(n), 30, 20, 90, 10, 10);
  fs::create_directory(Dir.Path() / "x.png");
  test::WriteFile(Dir.File("bad.bmp"), {'B', 'M', 0, 0});
  OpenFolderWithList({"p.bmp", "q.bmp", "r.bmp", "s.bmp", "a.bmp", "a.dib", "a.rle", "x.png", "bad.bmp", "p.bmp"});
  Form->btnConvDirClick();
  const fs::path out = Dir.Path() / "ZuvizEzor";
  std::set<std::string> expected;
  // The last p.bmp does not overwrite the first one's thumbnails; the failing
  // entries take no thumbnails but their names.
  for (const char* base : {"p", "q", "r", "s", "a", "a-5", "a-6", "p-9"})
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) expected.insert(std::string(base) + suffix);
  EXPECT_EQ(Names(out), expected);
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::string>{"Error Loading Image: " + Dir.File("x.png"),
                                                        "Error Loading Image: " + Dir.File("bad.bmp")}));
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 9) << "the last entry is selected and loaded";
  EXPECT_EQ(Form->Views().View(tsSmall).RepaintMode(), rmFull);
  EXPECT_EQ(Dialogs.Busy, Dialogs.Restored);
  EXPECT_GE(Dialogs.Paints, 10);
  EXPECT_EQ(fs::file_size(out / "a-6-large.bmp"), 14814u);

  // Nothing carries over to the next run: a run starting with "p" gives "p".
  Form->cmbDirList->clear();
  for (const char* n : {"p.bmp", "q.bmp", "p.dib"}) Form->cmbDirList->addItem(n);
  MakeBmp(Dir.File("p.dib"), 30, 20, 1, 1, 1);
  fs::remove_all(out);
  Form->btnConvDirClick();
  expected.clear();
  for (const char* base : {"p", "q", "p-2"})
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) expected.insert(std::string(base) + suffix);
  EXPECT_EQ(Names(out), expected);
}

TEST_F(Form1, SmallSizeOnlyTouchesTheSmallPreview) {
  MakeBmp(Dir.File("one.bmp"), 50, 50, 10, 200, 10);
  OpenFolderWithList({"one.bmp"});
  Form->rgSize->SetItemIndex(0);
  Form->btnConvDirClick();
  EXPECT_EQ(Names(Dir.Path() / "ZuvizEzor"), (std::set<std::string>{"one-small.bmp"}));
}

TEST_F(Form1, ATransparentGifGivesTheSameFilesWhateverCameBefore) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 20x10 xc:red -fill blue -draw 'rectangle 0,0 9,9' "
                             "-transparent blue " + Dir.File("t.gif")),
            0);
  MakeBmp(Dir.File("same.bmp"), 20, 10, 0, 250, 0);
  MakeBmp(Dir.File("other.bmp"), 64, 48, 0, 250, 0);
  std::vector<std::vector<uint8_t>> results;
  for (const char* before : {"same.bmp", "other.bmp"}) {
    Form->cmbDirList->clear();
    OpenFolderWithList({before, "t.gif"});
    fs::remove_all(Dir.Path() / "ZuvizEzor");
    Form->btnConvDirClick();
    results.push_back(test::ReadFile((Dir.Path() / "ZuvizEzor" / "t-large.bmp").string()));
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST_F(Form1, FolderRunEqualsTheCommandLineConverter) {
  const fs::path in = Dir.Path() / "in";
  fs::create_directory(in);
  MakeBmp((in / "a.bmp").string(), 640, 480, 200, 10, 10);
  MakeBmp((in / "b.bmp").string(), 30, 90, 10, 200, 10);
  MakeBmp((in / "c.bmp").string(), 7, 3, 10, 10, 200);
  // The window: Lanczos, Scale at 230 %, navy background.
  Form->rgResampler->Item(3)->click();
  Form->rgFit->SetItemIndex(2);
  Form->rgFitClick();
  Form->sbScale->setValue(230);
  Form->cbBGColor->SelectColor(clNavy);
  Form->SourceDirectory = in.string();
  Form->txtDirectory->setText(QString::fromStdString(in.string()));
  Form->cmbDirList->setEnabled(true);
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) Form->cmbDirList->addItem(n);
  Form->btnConvDirClick();
  const fs::path cli = Dir.Path() / "cli";
  ASSERT_EQ(test::RunCommand(std::string(VORLO_CONVERT_BIN) + " -q -j 2 --kernel lanczos --fit scale --zoom 230 "
                             "--background navy -o '" + cli.string() + "' '" + in.string() + "'"),
            0);
  const std::set<std::string> names = Names(in / "ZuvizEzor");
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(Names(cli), names);
  for (const std::string& n : names)
    EXPECT_EQ(test::ReadFile((in / "ZuvizEzor" / n).string()), test::ReadFile((cli / n).string())) << n;
}

TEST_F(Form1, AFolderOfBrokenFilesReportsEachOnceAndConvertsTheRest) {
  const test::BrokenFolder folder(Dir.Path() / "in");
  Dialogs.FolderAnswers.push_back(folder.Dir.string());
  Form->btnDirectoryClick();  // the first entry may be a bad one: the error box tells
  Dialogs.Errors.clear();
  Form->btnConvDirClick();
  EXPECT_EQ(Names(folder.Dir / "ZuvizEzor"), folder.ExpectedOutputs());
  std::multiset<std::string> reported;
  for (const std::string& m : Dialogs.Messages) {
    const std::string prefix = "Error Loading Image: " + folder.Dir.string() + "/";
    ASSERT_EQ(m.rfind(prefix, 0), 0u) << m;
    reported.insert(m.substr(prefix.size()));
  }
  EXPECT_EQ(reported, std::multiset<std::string>(folder.Bad.begin(), folder.Bad.end()));
  EXPECT_EQ(Dialogs.Busy, Dialogs.Restored);
}

TEST_F(Form1, NoFolderRunWritesTwoFilesThumbnailsToTheSameNames) {
  struct Case {
    std::vector<std::string> Entries;
    std::vector<std::string> Bases;
  } cases[] = {
      {{"a.bmp", "a.dib"}, {"a", "a-1"}},
      {{"a.bmp", "b.bmp", "a.dib"}, {"a", "b", "a-2"}},
      {{"a.bmp", "a.k.bmp", "a.dib"}, {"a", "a.k", "a-2"}},
      {{"a-2.bmp", "a.bmp", "a.dib"}, {"a-2", "a", "a-2-2"}},
  };
  uint8_t colour = 10;
  for (const Case& c : cases) {
    for (const std::string& e : c.Entries) MakeBmp(Dir.File(e), 20, 10, colour += 40, 0, 0);
    Form->cmbDirList->clear();
    OpenFolderWithList(c.Entries);
    std::set<std::string> expected;
    for (const std::string& base : c.Bases)
      for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) expected.insert(base + suffix);
    // Twice: nothing carries over from one run to the next.
    for (int run = 0; run < 2; ++run) {
      fs::remove_all(Dir.Path() / "ZuvizEzor");
      Form->btnConvDirClick();
      EXPECT_EQ(Names(Dir.Path() / "ZuvizEzor"), expected) << c.Entries.size();
    }
    // Each name holds its own file's thumbnail: the last entry's is the one
    // the file converted alone gives.
    const std::string last = c.Bases.back() + "-large.bmp";
    const std::vector<uint8_t> inRun = test::ReadFile((Dir.Path() / "ZuvizEzor" / last).string());
    Form->cmbDirList->clear();
    OpenFolderWithList({c.Entries.back()});
    fs::remove_all(Dir.Path() / "ZuvizEzor");
    Form->btnConvDirClick();
    const std::string alone = BaseNameOf(c.Entries.back()) + "-large.bmp";
    EXPECT_EQ(test::ReadFile((Dir.Path() / "ZuvizEzor" / alone).string()), inRun);
    for (const std::string& e : c.Entries) fs::remove(Dir.File(e));
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(Form1, NamesThatAreNotUtf8OrHoldABackslashConvert) {
  MakeBmp(Dir.File("caf\xe9.bmp"), 20, 10, 200, 0, 0);
  MakeBmp(Dir.File("x\\y.bmp"), 20, 10, 0, 200, 0);
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  ASSERT_EQ(Form->cmbDirList->count(), 2);
  EXPECT_EQ(Form->cmbDirList->itemText(0), QString::fromUtf8("caf\xef\xbf\xbd.bmp")) << "shown with a stand-in";
  EXPECT_TRUE(Dialogs.Errors.empty()) << "the first entry loaded";
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 20);
  Form->btnConvDirClick();
  EXPECT_TRUE(Dialogs.Messages.empty());
  std::set<std::string> expected;
  for (const char* base : {"caf\xe9", "x\\y"})
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) expected.insert(std::string(base) + suffix);
  EXPECT_EQ(Names(Dir.Path() / "ZuvizEzor"), expected);
  // Picking the entry loads it too.
  Form->cmbDirList->setCurrentIndex(0);
  Form->cmbDirListChange();
  EXPECT_TRUE(Dialogs.Errors.empty());
}

TEST_F(Form1, ProtectedOutputsStayAndLinkedOutputsAreWrittenThrough) {
  MakeBmp(Dir.File("x.bmp"), 20, 10, 200, 0, 0);
  MakeBmp(Dir.File("y.bmp"), 20, 10, 0, 200, 0);
  const fs::path out = Dir.Path() / "ZuvizEzor";
  fs::create_directory(out);
  test::WriteFile((out / "x-medium.bmp").string(), {'k', 'e', 'e', 'p'});
  ::chmod((out / "x-medium.bmp").c_str(), 0444);
  fs::create_directory(Dir.Path() / "elsewhere");
  fs::create_symlink("../elsewhere/y.bmp", out / "y-small.bmp");
  OpenFolderWithList({"x.bmp", "y.bmp"});
  Form->btnConvDirClick();
  // The protected file stops x's sizes silently: small written, large not.
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_EQ(test::ReadFile((out / "x-medium.bmp").string()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(fs::exists(out / "x-small.bmp"));
  EXPECT_FALSE(fs::exists(out / "x-large.bmp"));
  EXPECT_TRUE(fs::is_symlink(out / "y-small.bmp"));
  EXPECT_EQ(fs::file_size(Dir.Path() / "elsewhere" / "y.bmp"), 4410u);
  EXPECT_EQ(fs::file_size(out / "y-large.bmp"), 14814u);
}

TEST_F(Form1, TransparentPixelsShowTheBackgroundColour) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  // 20x10: the left half transparent, the right half red.
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 20x10 xc:red -fill blue -draw 'rectangle 0,0 9,9' "
                             "-transparent blue " +
                             Dir.File("t.gif")),
            0);
  struct Case {
    TColor Colour;
    TColor32 Expected;
  } cases[] = {{clWhite, 0xFFFFFFFFu}, {clNavy, 0xFF000080u}};
  for (const Case& c : cases) {
    Form->cbBGColor->SelectColor(c.Colour);
    Dialogs.OpenAnswers.push_back(Dir.File("t.gif"));
    Form->btnFileClick();
    for (int size = 0; size < 3; ++size) {
      const TBitmap32& surface = Form->Views().View(size).Bitmap();
      ASSERT_EQ(surface.Width(), 20);
      EXPECT_EQ(surface.ScanLine(5)[2], c.Expected) << size;
      EXPECT_EQ(surface.ScanLine(5)[15], 0xFFFF0000u) << size;
    }
  }
  // A folder run (which fills before loading) gives the same.
  OpenFolderWithList({"t.gif"});
  Form->btnConvDirClick();
  EXPECT_EQ(Form->Views().View(tsSmall).Bitmap().ScanLine(5)[2], 0xFF000080u);
}

TEST_F(Form1, ALoadErrorOfASingleFileGoesToTheErrorBox) {
  test::WriteFile(Dir.File("bad.bmp"), {'B', 'M'});
  Dialogs.OpenAnswers.push_back(Dir.File("bad.bmp"));
  Form->btnFileClick();
  EXPECT_EQ(Dialogs.Errors, (std::vector<std::string>{"Bitmap image is not valid"}));
  // Text typed into the list: nothing is selected, the folder itself is loaded.
  OpenFolderWithList({"bad.bmp"});
  Form->cmbDirList->setEditText("typed");
  Form->cmbDirListChange();
  EXPECT_EQ(Dialogs.Errors.back(), "Unknown picture file extension (.)");
}

TEST_F(Form1, APhotoWithAnExifOrientationIsPreviewedUpright) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  if (test::RunCommand("/usr/bin/exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
  const std::string path = Dir.File("portrait.jpg");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 60x40 gradient:red-blue " + path), 0);
  ASSERT_EQ(test::RunCommand("/usr/bin/exiftool -q -n -Orientation=6 -overwrite_original " + path), 0);
  Dialogs.OpenAnswers.push_back(path);
  Form->btnFileClick();
  EXPECT_TRUE(Dialogs.Errors.empty());
  for (int size = 0; size < 3; ++size) {
    EXPECT_EQ(Form->Views().View(size).Bitmap().Width(), 40);
    EXPECT_EQ(Form->Views().View(size).Bitmap().Height(), 60);
  }
}

}  // namespace
}  // namespace vorlo
