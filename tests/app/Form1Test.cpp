// The converter window's handlers, driven on Qt's offscreen platform with the
// dialogs answered by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "BrokenFolder.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "app/QtDialogs.h"
#include "core/Bitmap.h"
#include "raster/KernelResampler.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

// Answers the window's dialogs from values a test sets beforehand and records what the window
// asked or said. No box opens, so a handler runs to its end inside the test's call and the records
// can be checked right after it.
class FakeDialogs : public TDialogs {
 public:
  // Each call takes the front answer. An answer of nullopt is a cancel, and so is an empty queue,
  // so a test that queues nothing has its dialogs cancelled.
  std::deque<std::optional<std::string>> OpenAnswers, SaveAnswers, FolderAnswers;
  // Errors holds the boxes of single loads and RunErrors those of a folder run. They are kept
  // apart so that a test can tell which kind of box the window chose.
  std::vector<std::string> Messages, Errors, Warnings, FolderPrompts, FolderStarts, OpenStarts, RunErrors;
  std::vector<TRunSummary> Summaries;
  std::vector<std::string> SaveSuggestions;
  std::vector<TColor> ColorStarts;
  // Unlike the queued answers this one stays until it is changed; while it is empty the colour
  // chooser counts as cancelled.
  std::optional<TColor> ColorAnswer;
  // Whether the user ticks "Don't show again" in a run's error box.
  bool TickDontShowAgain = false;
  // Busy and Restored are compared for equality: a difference means that a busy cursor was set
  // without being restored. Paints counts the calls of ProcessEvents.
  int SaveAsked = 0, Busy = 0, Restored = 0, Paints = 0;
  // What the user does while the window takes input during a run.
  std::function<void()> OnEvents;

  std::optional<std::string> OpenFile(const std::string& folder) override {
    OpenStarts.push_back(folder);
    return Pop(OpenAnswers);
  }
  std::optional<std::string> SaveFile(const std::string& suggested) override {
    ++SaveAsked;
    SaveSuggestions.push_back(suggested);
    return Pop(SaveAnswers);
  }
  bool BrowseFolder(const std::string& prompt, std::string& folder) override {
    FolderPrompts.push_back(prompt);
    // The incoming value is the folder the picker starts at, so it has to be recorded before the
    // answer overwrites it. On a cancel the parameter stays as it was.
    FolderStarts.push_back(folder);
    const auto answer = Pop(FolderAnswers);
    if (!answer) return false;
    folder = *answer;
    return true;
  }
  std::optional<TColor> ChooseColor(TColor initial) override {
    ColorStarts.push_back(initial);
    return ColorAnswer;
  }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  bool ShowRunError(const std::string& text) override {
    RunErrors.push_back(text);
    return TickDontShowAgain;
  }
  void ShowRunSummary(const TRunSummary& summary) override { Summaries.push_back(summary); }
  void ShowWarning(const std::string& text) override { Warnings.push_back(text); }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  void SetBusyCursor() override { ++Busy; }
  void RestoreCursor() override { ++Restored; }
  // Runs no real event loop. OnEvents is called synchronously in the middle of a run, which lets a
  // test press Cancel or close the window at an exact file.
  void ProcessEvents() override {
    ++Paints;
    if (OnEvents) OnEvents();
  }

 private:
  static std::optional<std::string> Pop(std::deque<std::optional<std::string>>& q) {
    if (q.empty()) return std::nullopt;
    // The answer is copied out before pop_front destroys the queue's element.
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
      // Bytes are in blue, green, red order. Blue grows with x and green with y, both wrapping at
      // 256, while red is constant: with r, g, b of 200, 50, 10 the pixel at x 3, y 2 is stored as
      // 13, 52, 200. The gradient makes two files of different colours give different thumbnails.
      uint8_t* p = bmp.Row(y) + 3 * x;
      p[0] = uint8_t(b + x), p[1] = uint8_t(g + y), p[2] = r;
    }
  bmp.SaveBitmapFile(path);
}

// A folder that does not exist gives an empty set, so a run that wrote nothing can be compared
// like any other. Hidden entries are included, which lets leftover files show up.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Each test's window reads and writes its settings in a folder of its own.
class SettingsPlace {
 public:
  // setPath changes state shared by the whole process and affects QSettings objects made
  // afterwards, so this object has to exist before the window that reads its settings.
  SettingsPlace() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Dir.Path().string()));
  }
  // On Unix Qt stores native settings as organisation/application.conf under the path set above,
  // so this holds as long as both names are "vorlo".
  std::filesystem::path File() const { return Dir.Path() / "vorlo" / "vorlo.conf"; }

 private:
  test::TempDir Dir;
};

// Member order matters. Settings comes first so that the window reads from the temporary folder,
// and Dialogs comes before Form because the window is given its address. Destruction runs
// backwards, so the window goes while its dialogs and settings folder still exist.
class Form1 : public ::testing::Test {
 protected:
  SettingsPlace Settings;
  FakeDialogs Dialogs;
  // A pointer rather than a plain member, so that a test can destroy the window and start another
  // one on the settings it left.
  std::unique_ptr<TForm1> Form = std::make_unique<TForm1>(&Dialogs);
  test::TempDir Dir;

  // The cast is to a reference: a view whose resampler is not a kernel resampler throws
  // std::bad_cast and fails the test instead of giving an empty name.
  std::string KernelOf(int size) {
    return std::string(
        dynamic_cast<TKernelResampler&>(Form->Views().View(size).Bitmap().Resampler()).KernelClassName());
  }
  // Sets up an opened folder whose list holds `entries` in this order.
  void OpenFolderWithList(const std::vector<std::string>& entries) {
    // Fills the window's public fields directly, without the folder picker or a scan of the
    // folder. The list may therefore hold duplicates, missing files or any order. Entries are
    // appended, so a test that calls this again clears the list first.
    Form->SourceDirectory = Dir.Path().string();
    Form->txtDirectory->setText(QString::fromStdString(Form->SourceDirectory));
    Form->cmbDirList->setEnabled(true);
    for (const std::string& e : entries) Form->cmbDirList->addItem(QString::fromStdString(e));
  }
};

// Checks the window as constructed over an empty settings folder, before any handler has been
// called, so these values are the defaults.
TEST_F(Form1, StartUpState) {
  EXPECT_EQ(Form->windowTitle().toStdString(), "Vorlo Image Converter v1.2.1");
  EXPECT_FALSE(Form->sbScale->isEnabled());
  EXPECT_EQ(Form->sbScale->value(), 100);
  // The kernel group shows the kernel in effect.
  EXPECT_EQ(Form->rgResampler->ItemIndex(), 0);
  EXPECT_EQ(Form->rgResampler->Item(0)->text().toStdString(), "TBox");
  EXPECT_EQ(Form->rgResampler->Item(3)->text().toStdString(), "TLanczos*");
  // Item 3 is the resize fit here, as the views' smResize below shows, and in the size group it is
  // the choice of all three sizes.
  EXPECT_EQ(Form->rgFit->ItemIndex(), 3);
  EXPECT_EQ(Form->rgSize->ItemIndex(), 3);
  EXPECT_EQ(Form->cbBGColor->currentText().toStdString(), "White");
  EXPECT_EQ(Form->cbBGColor->itemText(0).toStdString(), "Custom...");
  // The count includes the "Custom..." entry at index 0, which leaves 20 other entries.
  EXPECT_EQ(Form->cbBGColor->count(), 21);
  EXPECT_FALSE(Form->cmbDirList->isEnabled());
  EXPECT_EQ(Form->cmbDirList->count(), 0);
  EXPECT_TRUE(Form->txtFile->text().isEmpty());
  EXPECT_EQ(Form->txtFile->toolTip().toStdString(), "File to Convert");
  EXPECT_EQ(Form->btnConvDir->toolTip().toStdString(), "Convert All Files in Selected Directory");
  // The previews at their sizes inside their frames, small and medium side by
  // side, large to their right.
  EXPECT_EQ(Form->SmallImg->ImageRect(), QRect(1, 1, 66, 49));
  EXPECT_EQ(Form->MediumImg->ImageRect(), QRect(1, 1, 135, 49));
  EXPECT_EQ(Form->LargeImg->ImageRect(), QRect(1, 1, 135, 101));
  // The frame adds one pixel on each side of the image: 66 + 2 by 49 + 2 gives 68 by 51.
  EXPECT_EQ(Form->SmallImg->size(), QSize(68, 51));
  EXPECT_EQ(Form->SmallImg->y(), Form->MediumImg->y());
  EXPECT_EQ(Form->SmallImg->y(), Form->LargeImg->y());
  EXPECT_LT(Form->SmallImg->geometry().right(), Form->MediumImg->x());
  EXPECT_LT(Form->MediumImg->geometry().right(), Form->LargeImg->x());
  EXPECT_GE(Form->width(), 393);
  EXPECT_GE(Form->height(), 347);
  EXPECT_FALSE(Form->cmbDirList->isEditable()) << "a drop-down list without an edit field";
  EXPECT_TRUE(Form->btnCancel->isHidden());
  EXPECT_TRUE(Form->lblProgress->isHidden());
  EXPECT_EQ(Form->lblScale->text().toStdString(), "100%");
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

// Drives the settings one after another on the same window, so each step starts from what the step
// before left. After SetItemIndex the test calls the click handler itself; the kernel items are
// really clicked.
TEST_F(Form1, FitZoomKernelColourAndSizeHandlers) {
  Form->rgFit->SetItemIndex(2);
  Form->rgFitClick();
  EXPECT_TRUE(Form->sbScale->isEnabled());
  EXPECT_EQ(Form->Views().View(tsLarge).ScaleMode(), smScale);
  Form->sbScale->setValue(10);
  // The bar counts in percent and the view in factors, so 10 becomes 0.1 and 1000 becomes 10.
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
  // Comparing addresses shows that views 0 and 1 hold two kernel objects and do not share one.
  EXPECT_NE(&dynamic_cast<TKernelResampler&>(Form->Views().View(0).Bitmap().Resampler()).Kernel(),
            &dynamic_cast<TKernelResampler&>(Form->Views().View(1).Bitmap().Resampler()).Kernel());
  Form->rgResampler->Item(4)->click();
  EXPECT_EQ(KernelOf(tsLarge), "TMitchellKernel");

  Form->cbBGColor->SelectColor(clNavy);
  EXPECT_EQ(Form->Views().View(tsSmall).Color(), clNavy);
  // "Custom..." opens the chooser at the colour in use; a cancel keeps it.
  auto chooseCustom = [&] {
    Form->cbBGColor->setCurrentIndex(0);
    // Qt emits activated when the user chooses an entry, not when code calls setCurrentIndex, so
    // the test emits the signal itself to stand for the user's choice.
    emit Form->cbBGColor->activated(0);
  };
  chooseCustom();
  EXPECT_EQ(Form->cbBGColor->Selected(), clNavy);
  Dialogs.ColorAnswer = TColor(0x123456);
  chooseCustom();
  EXPECT_EQ(Form->Views().View(tsLarge).Color(), TColor(0x123456));
  chooseCustom();
  // Three openings: the first is cancelled, so the second starts at navy again; that one picks
  // 0x123456, where the third starts.
  EXPECT_EQ(Dialogs.ColorStarts, (std::vector<TColor>{clNavy, clNavy, TColor(0x123456)}));

  Form->MediumImgClick();
  EXPECT_EQ(Form->rgSize->ItemIndex(), 1);
  // A real double click on a preview: click, then double click, ends with "All Sizes".
  auto send = [&](QEvent::Type type) {
    // The same position is passed as local and global. sendEvent delivers at once, so the effect
    // can be checked on the next line without an event loop.
    QMouseEvent e(type, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Form->MediumImg, &e);
  };
  send(QEvent::MouseButtonPress);
  send(QEvent::MouseButtonRelease);
  EXPECT_EQ(Form->rgSize->ItemIndex(), 1);
  send(QEvent::MouseButtonDblClick);
  // The release that ends a double click must not count as another single click, or the choice
  // would fall back to item 1.
  send(QEvent::MouseButtonRelease);
  EXPECT_EQ(Form->rgSize->ItemIndex(), 3);
  Form->LargeImgClick();
  EXPECT_EQ(Form->rgSize->ItemIndex(), 2);
}

// Goes from nothing loaded, through one loaded file, to the names and sizes written. The save
// dialog is the marker: SaveAsked stays at 0 as long as the window finds nothing to convert.
TEST_F(Form1, ConvertTheDisplayedImageGuardsAndNames) {
  Form->btnConvFileClick();
  EXPECT_EQ(Dialogs.SaveAsked, 0) << "empty file field, no folder";
  Form->txtFile->setText(" ");
  Form->btnConvFileClick();
  EXPECT_EQ(Dialogs.SaveAsked, 0) << "a single space counts as empty";
  // Nothing to convert is said, not written as blank thumbnails.
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::string>{kNothingToConvert, kNothingToConvert}));
  Dialogs.Messages.clear();

  // The extra dot is deliberate: the suggestion must keep "photo.large" whole, so cutting the name
  // at its first dot would fail here.
  const std::string image = Dir.File("photo.large.bmp");
  MakeBmp(image, 40, 30, 200, 50, 10);
  Dialogs.OpenAnswers.push_back(image);
  Form->btnFileClick();
  EXPECT_EQ(Form->txtFile->text().toStdString(), image);
  EXPECT_EQ(Form->txtFile->toolTip().toStdString(), image);
  // The view holds the picture at its own 40 pixels; scaling to the thumbnail's size does not
  // change the loaded bitmap.
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 40);

  // The save dialog suggests the source's base name in its folder.
  const int asked = Dialogs.SaveAsked;
  // No answer is queued, so the dialog counts as cancelled; this call is made for the suggestion
  // alone.
  Form->btnConvFileClick();
  ASSERT_EQ(Dialogs.SaveAsked, asked + 1);
  EXPECT_EQ(Dialogs.SaveSuggestions.back(), Dir.File("photo.large.bmp"));

  fs::create_directory(Dir.Path() / "out");
  struct Case {
    const char* Chosen;
    std::set<std::string> Files;
  } cases[] = {{"report.bmp", {"report-small.bmp", "report-medium.bmp", "report-large.bmp"}},
               {"a.b.bmp", {"a.b-small.bmp", "a.b-medium.bmp", "a.b-large.bmp"}}};
  for (const Case& c : cases) {
    // Emptied for each case so that the set compared holds the files of this conversion and none
    // from the case before.
    fs::remove_all(Dir.Path() / "out");
    fs::create_directory(Dir.Path() / "out");
    Dialogs.SaveAnswers.push_back((Dir.Path() / "out" / c.Chosen).string());
    Form->btnConvFileClick();
    EXPECT_EQ(Names(Dir.Path() / "out"), c.Files) << c.Chosen;
  }
  // The sizes fit 8-bit bitmaps: 54 bytes of headers and 1024 of palette make 1078, and rows are
  // padded to multiples of 4. Small is 1078 + 68 * 49 = 4410, medium 1078 + 136 * 49 = 7742 and
  // large 1078 + 136 * 101 = 14814.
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
  // The queue is empty again, so the next call is a cancelled dialog: it is asked once more, yet
  // the folder still holds the one file.
  const int before = Dialogs.SaveAsked;
  Form->btnConvFileClick();
  EXPECT_EQ(Dialogs.SaveAsked, before + 1);
  EXPECT_EQ(Names(Dir.Path() / "out").size(), 1u);
  EXPECT_TRUE(Dialogs.Errors.empty());
}

// Mixes names that must be listed with names that must not. The extension counts in either case, a
// hidden file counts, and so does a folder with an image extension; x.jpe and notes.txt are left
// out.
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
  // In byte order "." (0x2E) comes before "P" (0x50), and that before "x" (0x78).
  EXPECT_EQ(listed, (std::vector<std::string>{".hidden.bmp", "PHOTO.BMP", "x.png"}));
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 0);
  EXPECT_EQ(Dialogs.Busy, Dialogs.Restored);
  // The folder picker starts at the remembered folder while it exists.
  Form->btnDirectoryClick();
  // The second click finds no queued answer and is cancelled, so what it shows is the folder the
  // picker was started at.
  EXPECT_EQ(Dialogs.FolderStarts.back(), Dir.Path().string());
  Form->SourceDirectory = (Dir.Path() / "gone").string();
  Form->btnDirectoryClick();
  EXPECT_EQ(Dialogs.FolderStarts.back(), "");
  EXPECT_EQ(Form->SourceDirectory, "") << "forgotten even though the picker was cancelled";
}

// A picture is loaded first, from a sub-folder, so that clearing the previews is a visible change.
// The folder then opened holds a text file and that sub-folder, neither of which can be converted.
TEST_F(Form1, FolderWithoutConvertibleFilesSaysSoAndClearsThePreviews) {
  test::WriteFile(Dir.File("a.txt"), {1});
  fs::create_directory(Dir.Path() / "elsewhere");
  MakeBmp(Dir.File("elsewhere/shown.bmp"), 20, 10, 1, 2, 3);
  Dialogs.OpenAnswers.push_back(Dir.File("elsewhere/shown.bmp"));
  Form->btnFileClick();
  ASSERT_FALSE(Form->Views().View(tsSmall).Bitmap().Empty());
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  EXPECT_TRUE(Form->cmbDirList->isEnabled());
  EXPECT_EQ(Form->cmbDirList->count(), 0);
  const std::string said = "No convertible files in " + Dir.Path().string();
  EXPECT_EQ(Form->cmbDirList->placeholderText().toStdString(), said);
  EXPECT_EQ(Form->cmbDirList->ShownToolTip().toStdString(), said);
  // Shown in the list's place, shortened in the middle when it is long.
  const QString shown = Form->cmbDirList->DisplayedText();
  // The beginning and the last three characters are compared rather than the whole text, because
  // how much is cut out in between depends on the font and the width.
  EXPECT_TRUE(shown.startsWith("No ") && QString::fromStdString(said).endsWith(shown.right(3))) << shown.toStdString();
  // Nothing is shown any more, and the file field names nothing.
  for (int size = 0; size < 3; ++size) EXPECT_TRUE(Form->Views().View(size).Bitmap().Empty()) << size;
  Form->Views().View(tsLarge).Paint();
  // The point lies inside the 135 by 101 preview. The earlier picture is nearly black, so opaque
  // white can come from the background but not from a leftover of it.
  EXPECT_EQ(Form->Views().View(tsLarge).ClientPixel(60, 50), 0xFFFFFFFFu);
  EXPECT_TRUE(Form->txtFile->text().isEmpty());
  EXPECT_EQ(Form->txtFile->toolTip().toStdString(), "File to Convert");
  Form->btnConvDirClick();
  // A run over an empty list must not even create its output folder.
  EXPECT_FALSE(fs::exists(Dir.Path() / "ZuvizEzor"));
  Form->btnConvFileClick();
  // One message for two clicks: it comes from the file button, while the folder run with nothing
  // in its list stays silent.
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::string>{kNothingToConvert}));
  // A folder with files says nothing of the kind.
  MakeBmp(Dir.File("b.bmp"), 20, 10, 1, 2, 3);
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  EXPECT_TRUE(Form->cmbDirList->placeholderText().isEmpty());
  EXPECT_EQ(Form->cmbDirList->ShownToolTip().toStdString(), "b.bmp");
}

// Runs a list with name clashes and two entries that cannot be loaded, checks files, boxes,
// summary and final state, then runs a second list on the same window to show that the used names
// are forgotten.
TEST_F(Form1, FolderRunNamesFailuresAndRestores) {
  for (const char* n : {"p.bmp", "q.bmp", "r.bmp", "s.bmp", "a.bmp", "a.dib", "a.rle"})
    MakeBmp(Dir.File(n), 30, 20, 90, 10, 10);
  fs::create_directory(Dir.Path() / "x.png");
  test::WriteFile(Dir.File("bad.bmp"), {'B', 'M', 0, 0});
  // A base name already used in the run gets the entry's position, counted from 0. "a" is taken by
  // entry 4, so a.dib at 5 becomes a-5 and a.rle at 6 becomes a-6; the repeated p.bmp at 9 becomes
  // p-9. Entries 7 and 8 fail but still count as positions.
  OpenFolderWithList({"p.bmp", "q.bmp", "r.bmp", "s.bmp", "a.bmp", "a.dib", "a.rle", "x.png", "bad.bmp", "p.bmp"});
  Form->btnConvDirClick();
  const fs::path out = Dir.Path() / "ZuvizEzor";
  std::set<std::string> expected;
  // The last p.bmp does not overwrite the first one's thumbnails; the failing
  // entries take no thumbnails but their names.
  for (const char* base : {"p", "q", "r", "s", "a", "a-5", "a-6", "p-9"})
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) expected.insert(std::string(base) + suffix);
  EXPECT_EQ(Names(out), expected);
  // Each failure's box: the message, then the reason on the second line.
  ASSERT_EQ(Dialogs.RunErrors.size(), 2u);
  // rfind with start 0 tests whether the text begins with the prefix. For the folder x.png the
  // wording of the reason is left open; the next check demands that there is one.
  EXPECT_EQ(Dialogs.RunErrors[0].rfind("Error Loading Image: " + Dir.File("x.png") + "\n", 0), 0u);
  EXPECT_GT(Dialogs.RunErrors[0].size(), ("Error Loading Image: " + Dir.File("x.png") + "\n").size());
  EXPECT_EQ(Dialogs.RunErrors[1], "Error Loading Image: " + Dir.File("bad.bmp") + "\nBitmap image is not valid");
  EXPECT_TRUE(Dialogs.Messages.empty());
  ASSERT_EQ(Dialogs.Summaries.size(), 1u);
  EXPECT_EQ(Dialogs.Summaries[0].Headline(), "8 converted, 2 failed");
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 9) << "the last entry is selected and loaded";
  EXPECT_EQ(Form->Views().View(tsSmall).RepaintMode(), rmFull);
  EXPECT_EQ(Dialogs.Busy, Dialogs.Restored);
  // Ten entries, so the window must have let events through at least once for each on average, the
  // failing ones included in the count.
  EXPECT_GE(Dialogs.Paints, 10);
  EXPECT_EQ(fs::file_size(out / "a-6-large.bmp"), 14814u);

  // Nothing carries over to the next run: a run starting with "p" gives "p".
  Form->cmbDirList->clear();
  // Here p.dib stands at position 2, so its clash with p.bmp gives p-2. Names kept from the first
  // run would have changed "p" and "q" as well.
  for (const char* n : {"p.bmp", "q.bmp", "p.dib"}) Form->cmbDirList->addItem(n);
  MakeBmp(Dir.File("p.dib"), 30, 20, 1, 1, 1);
  fs::remove_all(out);
  Form->btnConvDirClick();
  expected.clear();
  for (const char* base : {"p", "q", "p-2"})
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) expected.insert(std::string(base) + suffix);
  EXPECT_EQ(Names(out), expected);
}

// Item 0 of the size group is the small thumbnail, so a folder run has to leave exactly one file
// for its one entry.
TEST_F(Form1, SmallSizeOnlyTouchesTheSmallPreview) {
  MakeBmp(Dir.File("one.bmp"), 50, 50, 10, 200, 10);
  OpenFolderWithList({"one.bmp"});
  Form->rgSize->SetItemIndex(0);
  Form->btnConvDirClick();
  EXPECT_EQ(Names(Dir.Path() / "ZuvizEzor"), (std::set<std::string>{"one-small.bmp"}));
}

// Converts the same GIF after two different files and compares the bytes. Transparent pixels show
// whatever lies under them, so pixels kept from the file before would reach the thumbnail.
TEST_F(Form1, ATransparentGifGivesTheSameFilesWhateverCameBefore) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 20x10 xc:red -fill blue -draw 'rectangle 0,0 9,9' "
                             "-transparent blue " +
                             Dir.File("t.gif")),
            0);
  // same.bmp has the GIF's 20 by 10 pixels and other.bmp does not: a surface of equal size could
  // be reused with its old green, one of another size has to be set up anew.
  MakeBmp(Dir.File("same.bmp"), 20, 10, 0, 250, 0);
  MakeBmp(Dir.File("other.bmp"), 64, 48, 0, 250, 0);
  std::vector<std::vector<uint8_t>> results;
  for (const char* before : {"same.bmp", "other.bmp"}) {
    // OpenFolderWithList appends, so without this the second round would run over four entries.
    Form->cmbDirList->clear();
    OpenFolderWithList({before, "t.gif"});
    fs::remove_all(Dir.Path() / "ZuvizEzor");
    Form->btnConvDirClick();
    results.push_back(test::ReadFile((Dir.Path() / "ZuvizEzor" / "t-large.bmp").string()));
  }
  EXPECT_EQ(results[0], results[1]);
}

// Gives the window and the command-line program the same three files and settings and demands
// equal bytes. The pictures cover a large landscape one, a tall narrow one and one smaller than
// each thumbnail.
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
  // 230 on the bar and --zoom 230 on the command line must mean the same factor, 2.3.
  Form->sbScale->setValue(230);
  Form->cbBGColor->SelectColor(clNavy);
  Form->SourceDirectory = in.string();
  Form->txtDirectory->setText(QString::fromStdString(in.string()));
  Form->cmbDirList->setEnabled(true);
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) Form->cmbDirList->addItem(n);
  Form->btnConvDirClick();
  const fs::path cli = Dir.Path() / "cli";
  ASSERT_EQ(test::RunCommand(std::string(VORLO_CONVERT_BIN) +
                             " -q -j 2 --kernel lanczos --fit scale --zoom 230 "
                             "--background navy -o '" +
                             cli.string() + "' '" + in.string() + "'"),
            0);
  const std::set<std::string> names = Names(in / "ZuvizEzor");
  // Three files in three sizes. Fixing the number first keeps two empty folders from passing as
  // equal.
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(Names(cli), names);
  for (const std::string& n : names)
    EXPECT_EQ(test::ReadFile((in / "ZuvizEzor" / n).string()), test::ReadFile((cli / n).string())) << n;
}

// Opens the damaged folder through the picker, converts it, and compares the files written and the
// names reported with what the folder itself expects, so the test follows along when ImageMagick
// is absent.
TEST_F(Form1, AFolderOfBrokenFilesReportsEachOnceAndConvertsTheRest) {
  const test::BrokenFolder folder(Dir.Path() / "in");
  Dialogs.FolderAnswers.push_back(folder.Dir.string());
  Form->btnDirectoryClick();  // the first entry may be a bad one: the error box tells
  // Opening the folder shows its first entry, which may add an error of its own; that one is not
  // part of the run.
  Dialogs.Errors.clear();
  Form->btnConvDirClick();
  EXPECT_EQ(Names(folder.Dir / "ZuvizEzor"), folder.ExpectedOutputs());
  // A multiset, so that an entry reported twice makes the comparison fail where a set would hide
  // it.
  std::multiset<std::string> reported;
  for (const std::string& m : Dialogs.RunErrors) {
    const std::string prefix = "Error Loading Image: " + folder.Dir.string() + "/";
    ASSERT_EQ(m.rfind(prefix, 0), 0u) << m;
    // Takes the file name out of the message: what follows the prefix, up to the line break before
    // the reason.
    reported.insert(m.substr(prefix.size(), m.find('\n') - prefix.size()));
  }
  EXPECT_EQ(reported, std::multiset<std::string>(folder.Bad.begin(), folder.Bad.end()));
  ASSERT_EQ(Dialogs.Summaries.size(), 1u);
  EXPECT_EQ(Dialogs.Summaries[0].Failed(), int(folder.Bad.size()));
  EXPECT_EQ(Dialogs.Summaries[0].Converted(), int(folder.Good.size()));
  EXPECT_EQ(Dialogs.Busy, Dialogs.Restored);
}

// Each case is run twice and then its last entry is converted alone. The name sets show that
// nothing was overwritten, and the byte comparison shows that the changed name holds the right
// file's picture.
TEST_F(Form1, NoFolderRunWritesTwoFilesThumbnailsToTheSameNames) {
  // In the case with a-2.bmp first, a.dib at position 2 finds "a" taken and tries "a-2". That is
  // taken as well, so the position is added once more, giving "a-2-2". The case with a.k.bmp shows
  // that an inner dot makes a different base name.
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
    // The eleven files of the four cases get different reds: 50, 90 and so on to 250, then past
    // the wrap at 256 from 34 to 194. A thumbnail stored under another file's name would therefore
    // differ in its bytes.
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
    // Read before the folder is removed for the lone run below.
    const std::vector<uint8_t> inRun = test::ReadFile((Dir.Path() / "ZuvizEzor" / last).string());
    Form->cmbDirList->clear();
    OpenFolderWithList({c.Entries.back()});
    fs::remove_all(Dir.Path() / "ZuvizEzor");
    Form->btnConvDirClick();
    const std::string alone = BaseNameOf(c.Entries.back()) + "-large.bmp";
    EXPECT_EQ(test::ReadFile((Dir.Path() / "ZuvizEzor" / alone).string()), inRun);
    // The sources go before the next case, which makes files of the same names in other colours.
    for (const std::string& e : c.Entries) fs::remove(Dir.File(e));
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// The text shown in the list and the name on disk differ here, so loading and naming the outputs
// must work from the original bytes and not from the text displayed.
TEST_F(Form1, NamesThatAreNotUtf8OrHoldABackslashConvert) {
  // The byte 0xE9 on its own is not valid UTF-8, and the backslash is an ordinary character in a
  // Unix file name.
  MakeBmp(Dir.File("caf\xe9.bmp"), 20, 10, 200, 0, 0);
  MakeBmp(Dir.File("x\\y.bmp"), 20, 10, 0, 200, 0);
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  ASSERT_EQ(Form->cmbDirList->count(), 2);
  // EF BF BD is U+FFFD, the replacement character. It cannot be turned back into 0xE9, so the
  // displayed text would not find the file.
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

// Prepares two outputs before the run: a read-only file where x's medium thumbnail belongs, and a
// link where y's small one does. The run must respect the first and follow the second.
TEST_F(Form1, ProtectedOutputsStayAndLinkedOutputsAreWrittenThrough) {
  MakeBmp(Dir.File("x.bmp"), 20, 10, 200, 0, 0);
  MakeBmp(Dir.File("y.bmp"), 20, 10, 0, 200, 0);
  const fs::path out = Dir.Path() / "ZuvizEzor";
  fs::create_directory(out);
  test::WriteFile((out / "x-medium.bmp").string(), {'k', 'e', 'e', 'p'});
  ::chmod((out / "x-medium.bmp").c_str(), 0444);
  fs::create_directory(Dir.Path() / "elsewhere");
  // The target is relative to the link's own folder and does not exist yet, so writing through the
  // link has to create it.
  fs::create_symlink("../elsewhere/y.bmp", out / "y-small.bmp");
  OpenFolderWithList({"x.bmp", "y.bmp"});
  Form->btnConvDirClick();
  // The protected file stops x's sizes without a box: small written, large
  // not; the summary tells.
  EXPECT_TRUE(Dialogs.Messages.empty());
  // Both sources load, so no loading error is raised; a failure to write is told by the summary
  // alone.
  EXPECT_TRUE(Dialogs.RunErrors.empty());
  ASSERT_EQ(Dialogs.Summaries.size(), 1u);
  EXPECT_EQ(Dialogs.Summaries[0].Headline(), "1 converted, 1 failed");
  EXPECT_EQ(Dialogs.Summaries[0].Problems(),
            (std::vector<std::string>{"x.bmp: Error Writing Image: Permission denied"}));
  EXPECT_EQ(test::ReadFile((out / "x-medium.bmp").string()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  // The sizes are written in the order small, medium, large, and a failure stops the rest of that
  // file: small exists, medium keeps its old bytes and large is never begun.
  EXPECT_TRUE(fs::exists(out / "x-small.bmp"));
  EXPECT_FALSE(fs::exists(out / "x-large.bmp"));
  EXPECT_TRUE(fs::is_symlink(out / "y-small.bmp"));
  // The small thumbnail's 4410 bytes are found at the link's target, and the link itself is still
  // a link.
  EXPECT_EQ(fs::file_size(Dir.Path() / "elsewhere" / "y.bmp"), 4410u);
  EXPECT_EQ(fs::file_size(out / "y-large.bmp"), 14814u);
}

// Loads a half-transparent picture over two backgrounds through the file button, then over the
// last of them in a folder run, and reads the pixels of the surfaces directly.
TEST_F(Form1, TransparentPixelsShowTheBackgroundColour) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  // 20x10: the left half transparent, the right half red.
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 20x10 xc:red -fill blue -draw 'rectangle 0,0 9,9' "
                             "-transparent blue " +
                             Dir.File("t.gif")),
            0);
  // The colours expected are alpha, red, green, blue from the top byte down, so navy is
  // 0xFF000080.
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
      // Columns 0 to 9 are transparent, so column 2 shows the background and column 15, in the
      // opaque half, stays red whatever the background is.
      EXPECT_EQ(surface.ScanLine(5)[2], c.Expected) << size;
      EXPECT_EQ(surface.ScanLine(5)[15], 0xFFFF0000u) << size;
    }
  }
  // A folder run (which fills before loading) gives the same.
  OpenFolderWithList({"t.gif"});
  Form->btnConvDirClick();
  // The background is still navy from the last case, so the run must show navy here too.
  EXPECT_EQ(Form->Views().View(tsSmall).Bitmap().ScanLine(5)[2], 0xFF000080u);
}

TEST_F(Form1, PreviewsFollowABackgroundChange) {
  // A 2x1 32-bit bitmap: half-transparent red, opaque green.
  std::vector<uint8_t> f = {'B', 'M'};
  // The fields after "BM" are the file size, 54 + 2 pixels of 4 bytes = 62, a reserved zero, and
  // the offset of the pixels, 54.
  test::Put32(f, 62), test::Put32(f, 0), test::Put32(f, 54);
  test::Put32(f, 40), test::Put32(f, 2), test::Put32(f, 1), test::Put16(f, 1), test::Put16(f, 32);
  for (int i = 0; i < 6; ++i) test::Put32(f, 0);
  // Written in little-endian order, each value lands as blue, green, red, alpha. The first pixel's
  // alpha is 0x80, or 128 of 255.
  test::Put32(f, 0x80FF0000u), test::Put32(f, 0xFF00FF00u);
  test::WriteFile(Dir.File("a.bmp"), f);
  Form->cbBGColor->SelectColor(clWhite);
  Dialogs.OpenAnswers.push_back(Dir.File("a.bmp"));
  Form->btnFileClick();
  // The first pixel is 128/255 red over the background. On white, green and blue keep 255 *
  // 127/255 = 127 and red stays 255; on navy, red is 128 and blue is 128 * 127/255, rounded to 64.
  struct Case {
    TColor Colour;
    TColor32 Expected;
  } cases[] = {{clWhite, Color32(255, 127, 127)}, {clNavy, Color32(128, 0, 64)}, {clWhite, Color32(255, 127, 127)}};
  for (const Case& c : cases) {
    // No file is opened inside the loop, so the change of colour has to redraw by itself. White
    // comes twice because mixing into the pixels already shown, instead of starting from the
    // source, would not give the first result again.
    Form->cbBGColor->SelectColor(c.Colour);
    for (int size = 0; size < 3; ++size) {
      const TBitmap32& surface = Form->Views().View(size).Bitmap();
      ASSERT_EQ(surface.Width(), 2);
      EXPECT_EQ(surface.ScanLine(0)[0], c.Expected) << size;
      EXPECT_EQ(surface.ScanLine(0)[1], 0xFF00FF00u) << size;
    }
  }
  EXPECT_TRUE(Dialogs.Errors.empty());
}

// The file has the two signature bytes and nothing after them, so it is taken for a bitmap and
// then refused by its reader. The message arrives without the prefix used in a folder run.
TEST_F(Form1, ALoadErrorOfASingleFileGoesToTheErrorBox) {
  test::WriteFile(Dir.File("bad.bmp"), {'B', 'M'});
  Dialogs.OpenAnswers.push_back(Dir.File("bad.bmp"));
  Form->btnFileClick();
  EXPECT_EQ(Dialogs.Errors, (std::vector<std::string>{"Bitmap image is not valid"}));
  EXPECT_EQ(Form->txtFile->text().toStdString(), Dir.File("bad.bmp")) << "the field keeps the new path";
}

// Bytes of a GIF made by ImageMagick, with its trailer replaced.
bool MakeGifWithWarning(const std::string& path) {
  if (test::RunCommand("/usr/bin/convert -size 4x2 xc:red " + path + " > /dev/null 2>&1") != 0) return false;
  std::vector<uint8_t> bytes = test::ReadFile(path);
  // 0x3B is the GIF trailer. If the file does not end with it the function returns false, and the
  // callers go on as if ImageMagick were absent.
  if (bytes.empty() || bytes.back() != 0x3B) return false;
  // 0x3C starts no known GIF block, so the picture is complete but its end draws warnings.
  bytes.back() = 0x3C;
  test::WriteFile(path, bytes);
  return true;
}

// Walks through a good, a bad and a warned file with real key presses, because a key can raise
// more than one change signal in a list and each pick must still load once.
TEST_F(Form1, APickInTheListLoadsOnceAndReportsOnce) {
  test::WriteFile(Dir.File("b-bad.bmp"), {'B', 'M', 0, 0});
  MakeBmp(Dir.File("a.bmp"), 20, 10, 200, 0, 0);
  const bool gif = MakeGifWithWarning(Dir.File("c.gif"));
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  // The GIF is listed only if it could be made, so the first half of the test also works with two
  // entries.
  ASSERT_EQ(Form->cmbDirList->count(), gif ? 3 : 2);
  Form->show();
  // Key presses reach the list as they would for a user once the window is active and the list has
  // the focus.
  QApplication::setActiveWindow(Form.get());
  Form->cmbDirList->setFocus();
  // The user picks the next entry with the arrow key, as with the mouse.
  auto press = [&](Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(Form->cmbDirList, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(Form->cmbDirList, &up);
  };
  auto pressDown = [&] { press(Qt::Key_Down); };
  auto pressUp = [&] { press(Qt::Key_Up); };
  pressDown();
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 1);
  EXPECT_EQ(Dialogs.Errors, (std::vector<std::string>{"Bitmap image is not valid"})) << "one error box per pick";
  // The checks on the error box have been made by now; what follows needs the third entry.
  if (!gif) GTEST_SKIP() << "no ImageMagick for the GIF";
  // A file whose loads warn: its warnings in the status line, no box.
  pressDown();
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 2);
  EXPECT_TRUE(Dialogs.Warnings.empty());
  // Both warnings of the file go on the one line, joined by a semicolon.
  EXPECT_EQ(Form->lblProgress->text().toStdString(), "Warning: Unknown GIF block type; Invalid Image trailer");
  EXPECT_FALSE(Form->lblProgress->isHidden());
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 4);
  EXPECT_EQ(Dialogs.Errors.size(), 1u);
  // The next file shown clears it.
  pressUp();
  pressUp();
  // The way back passes the bad file and ends at a.bmp, which loads without warnings, so the
  // status line has nothing left to show.
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 0);
  EXPECT_TRUE(Form->lblProgress->isHidden());
  // A folder run names the files that warned in the status line, without a box.
  Form->btnConvDirClick();
  EXPECT_TRUE(Dialogs.Warnings.empty());
  EXPECT_EQ(Form->lblProgress->text().toStdString(), "1 of the files converted with warnings");
  // The line gives the number of files and the tooltip the names with their warnings. The bad
  // file's error is not among them.
  EXPECT_EQ(Form->lblProgress->toolTip().toStdString(), "c.gif: Unknown GIF block type; Invalid Image trailer");
}

// The thumbnails in a folder: names and sizes, with no other file (no hidden
// temporary one either).
std::set<std::string> CompleteOutputs(const fs::path& dir) {
  // Checks each file's size against its suffix, so a half-written thumbnail or a stray file fails
  // the calling test here. The names are returned for the caller to compare.
  std::set<std::string> names = Names(dir);
  for (const std::string& n : names) {
    const uintmax_t size = fs::file_size(dir / n);
    const bool whole = (n.ends_with("-small.bmp") && size == 4410) || (n.ends_with("-medium.bmp") && size == 7742) ||
                       (n.ends_with("-large.bmp") && size == 14814);
    EXPECT_TRUE(whole) << n << " " << size;
  }
  return names;
}

// Pairs each base name with the three suffixes, so two bases give six names.
std::set<std::string> ThumbnailsOf(std::initializer_list<const char*> bases) {
  std::set<std::string> names;
  for (const char* base : bases)
    for (const char* suffix : {"-small.bmp", "-medium.bmp", "-large.bmp"}) names.insert(std::string(base) + suffix);
  return names;
}

// The entries sort as a, b-bad, c, d-bad and e, so good files follow each failure and show that
// the run went on after it.
TEST_F(Form1, ATickedErrorBoxLetsTheRunGoOnAndTheSummaryNamesEveryFailure) {
  MakeBmp(Dir.File("a.bmp"), 30, 20, 90, 10, 10);
  test::WriteFile(Dir.File("b-bad.bmp"), {'B', 'M', 0, 0});
  MakeBmp(Dir.File("c.bmp"), 30, 20, 10, 90, 10);
  test::WriteFile(Dir.File("d-bad.bmp"), {'B', 'M', 1, 2, 3});
  const bool gif = MakeGifWithWarning(Dir.File("e.gif"));
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  ASSERT_EQ(Form->cmbDirList->count(), gif ? 5 : 4);
  // Set after the folder is opened and before the run: the box for b-bad.bmp returns the tick, and
  // d-bad.bmp must then fail without a box.
  Dialogs.TickDontShowAgain = true;
  Form->btnConvDirClick();
  EXPECT_EQ(Dialogs.RunErrors,
            (std::vector<std::string>{"Error Loading Image: " + Dir.File("b-bad.bmp") + "\nBitmap image is not valid"}))
      << "ticked at the first: no box for the second";
  EXPECT_EQ(CompleteOutputs(Dir.Path() / "ZuvizEzor"), gif ? ThumbnailsOf({"a", "c", "e"}) : ThumbnailsOf({"a", "c"}));
  ASSERT_EQ(Dialogs.Summaries.size(), 1u);
  const TRunSummary& summary = Dialogs.Summaries[0];
  const std::vector<std::string> problems = summary.Problems();
  // One line for each of the two failures, and with the GIF two more for its warnings.
  ASSERT_EQ(problems.size(), gif ? 4u : 2u) << ::testing::PrintToString(problems);
  EXPECT_EQ(problems[0], "b-bad.bmp: Bitmap image is not valid");
  EXPECT_EQ(problems[1], "d-bad.bmp: Bitmap image is not valid");
  if (!gif) GTEST_SKIP() << "no ImageMagick for the warned GIF";
  // A file with warnings still counts as converted: a, c and e make 3, and e is the one in
  // brackets.
  EXPECT_EQ(summary.Headline(), "3 converted (1 with warnings), 2 failed");
  // The damaged GIF's two warnings, each on a line of its own.
  EXPECT_EQ(problems[2], "e.gif: warning: Unknown GIF block type");
  EXPECT_EQ(problems[3], "e.gif: warning: Invalid Image trailer");
  EXPECT_TRUE(Dialogs.Warnings.empty()) << "a run's warnings go to its summary, not to boxes";

  // The next run shows its boxes again.
  Dialogs.TickDontShowAgain = false;
  Dialogs.RunErrors.clear();
  Form->btnConvDirClick();
  // The tick holds for one run: with it withdrawn, both bad files show their boxes.
  EXPECT_EQ(Dialogs.RunErrors.size(), 2u);
}

// Uses the callback between files to look at the window in mid-run, try a second conversion at the
// second file and press Cancel at the third.
TEST_F(Form1, ARunShowsProgressIgnoresASecondConvertAndStopsOnCancel) {
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"}) MakeBmp(Dir.File(n), 40, 30, 100, 20, 20);
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  std::vector<std::string> progress;
  bool whileRunning = true;
  Dialogs.OnEvents = [&] {
    progress.push_back(Form->lblProgress->text().toStdString());
    // Joined with its former value, so a single moment with a wrong control state leaves it false
    // to the end.
    whileRunning = whileRunning && Form->Running() && Form->btnCancel->isVisible() && Form->btnCancel->isEnabled() &&
                   !Form->btnConvDir->isEnabled() && !Form->btnConvFile->isEnabled() && !Form->btnFile->isEnabled() &&
                   !Form->btnDirectory->isEnabled() && !Form->cmbDirList->isEnabled() && !Form->rgSize->isEnabled() &&
                   !Form->cbBGColor->isEnabled() && Form->btnClose->isEnabled();
    if (progress.size() == 2) {
      // A second Convert: the button is disabled, and the handler refuses.
      Form->btnConvDir->click();
      // click() does nothing on a disabled button, so the handlers are also called directly to
      // reach their own refusal. SaveAsked staying 0 shows that the file conversion stopped before
      // its dialog.
      Form->btnConvDirClick();
      Form->btnConvFileClick();
    }
    // The callback comes after the progress text is set and before the file is converted.
    // Cancelled while "3 of 5: c.bmp" is shown, the run therefore ends with a and b.
    if (progress.size() == 3) Form->btnCancel->click();
  };
  // The callback checks isVisible on Cancel, which is false for each control of a window that is
  // not shown.
  Form->show();
  Form->btnConvDirClick();
  EXPECT_TRUE(whileRunning);
  EXPECT_EQ(progress, (std::vector<std::string>{"1 of 5: a.bmp", "2 of 5: b.bmp", "3 of 5: c.bmp"}));
  // The files before Cancel are converted whole; nothing of the others, and no
  // second run.
  EXPECT_EQ(CompleteOutputs(Dir.Path() / "ZuvizEzor"), ThumbnailsOf({"a", "b"}));
  EXPECT_EQ(Dialogs.SaveAsked, 0);
  EXPECT_FALSE(Form->Running());
  EXPECT_TRUE(Form->btnCancel->isHidden());
  EXPECT_TRUE(Form->lblProgress->isHidden());
  ASSERT_EQ(Dialogs.Summaries.size(), 1u);
  EXPECT_EQ(Dialogs.Summaries[0].Headline(), "2 converted, 0 failed, cancelled after 2 of 5");
  EXPECT_TRUE(Dialogs.Summaries[0].Problems().empty());
  EXPECT_TRUE(Form->btnConvDir->isEnabled());
  EXPECT_TRUE(Form->cmbDirList->isEnabled());
  // The fit in use is not the zoomed one, so the bar was disabled before the run. Simply enabling
  // each control at the end would get this wrong.
  EXPECT_FALSE(Form->sbScale->isEnabled()) << "back as it was before the run";
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 1) << "the run's last file is selected and shown";
  EXPECT_EQ(Form->txtFile->text().toStdString(), Dir.File("b.bmp")) << "and named in the file field";
  EXPECT_EQ(Dialogs.Busy, Dialogs.Restored);
  EXPECT_EQ(Form->Views().View(tsSmall).RepaintMode(), rmFull);

  // The next run goes through.
  Dialogs.OnEvents = nullptr;
  Form->btnConvDirClick();
  EXPECT_EQ(CompleteOutputs(Dir.Path() / "ZuvizEzor"), ThumbnailsOf({"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 4);
}

// Counts the paints of a preview and notes, at each, what the preview's middle
// shows and which list entry is chosen.
class PaintWatch : public QObject {
 public:
  // Installs itself as an event filter, which sees an event before the preview does. The window
  // and the preview are not owned and must outlive this object.
  PaintWatch(TForm1& form, TImage32Widget* preview) : Form(form), Preview(preview) {
    preview->installEventFilter(this);
  }
  std::vector<TColor32> Middles;
  std::vector<int> Entries;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == Preview && event->type() == QEvent::Paint) {
      TImage32& view = Preview->View();
      // The preview has not handled the event yet, so the view is painted here first; otherwise
      // the pixel read next could belong to the picture before.
      view.Paint();
      Middles.push_back(view.ClientPixel(view.Width() / 2, view.Height() / 2));
      Entries.push_back(Form.cmbDirList->currentIndex());
    }
    // Returning false passes the event on, so the preview still paints and the run behaves as it
    // would without the watch.
    return false;
  }

 private:
  TForm1& Form;
  TImage32Widget* Preview;
};

TEST_F(Form1, ARunPaintsEachPreviewOncePerFileAndTheListFollows) {
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) MakeBmp(Dir.File(n), 40, 30, 200, 20, 20);
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  Form->show();
  // Lets the paints caused by showing the window happen before the watches are installed, so that
  // the counts hold the run's paints alone.
  QApplication::processEvents();
  PaintWatch small(*Form, Form->SmallImg), large(*Form, Form->LargeImg);
  std::vector<std::string> fields;
  Dialogs.OnEvents = [&] { fields.push_back(Form->txtFile->text().toStdString()); };
  Form->btnConvDirClick();
  // One paint per file, each showing the file (never the bare background),
  // with the file's entry chosen in the list.
  for (const PaintWatch* watch : {&small, &large}) {
    // Three paints with entries 0, 1 and 2: the list has moved to a file by the time that file is
    // painted.
    EXPECT_EQ(watch->Entries, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(watch->Middles.size(), 3u);
    for (TColor32 c : watch->Middles) EXPECT_NE(c, 0xFFFFFFFFu);
  }
  // The file field follows too: at the second and third file's turn it still
  // names the file before.
  EXPECT_EQ(fields, (std::vector<std::string>{Dir.File("a.bmp"), Dir.File("a.bmp"), Dir.File("b.bmp")}));
  EXPECT_EQ(Form->txtFile->text().toStdString(), Dir.File("c.bmp"));
}

// Calls close() from inside the run, at the second file. The window has to put the request off,
// finish cleanly and then close without being asked again.
TEST_F(Form1, ClosingTheWindowDuringARunEndsTheRunThenTheWindow) {
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) MakeBmp(Dir.File(n), 40, 30, 100, 20, 20);
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  Form->show();
  int calls = 0;
  bool stillOpen = false;
  Dialogs.OnEvents = [&] {
    if (++calls == 2) {
      Form->close();  // as the window manager's close does
      // Read right after close(): still visible means that the window refused to go while the run
      // was using it.
      stillOpen = Form->isVisible();
    }
  };
  Form->btnConvDirClick();
  EXPECT_TRUE(stillOpen) << "the window waits for the file in progress";
  EXPECT_FALSE(Form->isVisible());
  // The request came before b.bmp was converted, so a is the one file with thumbnails.
  EXPECT_EQ(CompleteOutputs(Dir.Path() / "ZuvizEzor"), ThumbnailsOf({"a"}));
}

// Sends the two events of a drag in Qt's order and, like Qt, no drop after a refused enter. The
// events hold just a pointer to the data, which therefore lives until both are delivered.
void Drop(TForm1& form, const std::vector<std::string>& paths, bool* accepted = nullptr) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  if (accepted) *accepted = enter.isAccepted();
  if (!enter.isAccepted()) return;
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
}

// Drops a file, a folder, plain text and a missing path in turn, then opens a relative path as the
// program's argument would be.
TEST_F(Form1, ADroppedFileOrFolderOpensAsIfChosenInItsDialog) {
  const fs::path folder = Dir.Path() / "folder";
  fs::create_directory(folder);
  MakeBmp((folder / "q.bmp").string(), 30, 20, 0, 200, 0);
  MakeBmp((folder / "p.bmp").string(), 16, 8, 0, 0, 200);
  MakeBmp(Dir.File("one.bmp"), 24, 12, 200, 0, 0);

  // A file, with a folder dropped along: the first item is taken.
  Drop(*Form, {Dir.File("one.bmp"), folder.string()});
  EXPECT_EQ(Form->txtFile->text().toStdString(), Dir.File("one.bmp"));
  EXPECT_EQ(Form->txtFile->toolTip().toStdString(), Dir.File("one.bmp"));
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 24);
  // The folder dropped along with the file was not opened, so its field is still empty.
  EXPECT_TRUE(Form->txtDirectory->text().isEmpty());

  // A folder: listed in name order, the first entry shown.
  Drop(*Form, {folder.string(), Dir.File("one.bmp")});
  EXPECT_EQ(Form->SourceDirectory, folder.string());
  EXPECT_EQ(Form->txtDirectory->text().toStdString(), folder.string());
  ASSERT_EQ(Form->cmbDirList->count(), 2);
  // q.bmp was made first but p.bmp is listed first, and its width of 16 shows that it is the
  // picture loaded.
  EXPECT_EQ(Form->cmbDirList->itemText(0).toStdString(), "p.bmp");
  EXPECT_EQ(Form->Views().View(tsSmall).Bitmap().Width(), 16);
  EXPECT_TRUE(Dialogs.Errors.empty());

  // Whatever is not a local path is refused; a path that does not exist tells why.
  bool accepted = true;
  // Drop() makes file addresses, so data holding nothing but text needs an event built by hand.
  QMimeData text;
  text.setText("hello");
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Form.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  Drop(*Form, {Dir.File("gone.bmp")}, &accepted);
  // The drag is accepted on the form of the path alone; that the file is missing comes out when it
  // is opened, as an error naming it.
  EXPECT_TRUE(accepted);
  ASSERT_EQ(Dialogs.Errors.size(), 1u);
  EXPECT_NE(Dialogs.Errors[0].find("gone.bmp"), std::string::npos) << Dialogs.Errors[0];

  // The argument of the program opens the same way, relative paths too.
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is put back straight after the call,
  // before a check can end the test.
  fs::current_path(Dir.Path());
  Form->OpenPath("folder/");
  fs::current_path(before);
  EXPECT_EQ(Form->SourceDirectory, folder.string()) << "made absolute, without the trailing slash";
}

// Covers the ways a typed path is taken up: by Convert, by Enter in the file field, by Enter in
// the folder field, and the case of a path that does not exist.
TEST_F(Form1, ATypedPathIsLoadedOnEnterAndConvertedByConvert) {
  MakeBmp(Dir.File("typed.bmp"), 50, 20, 10, 10, 220);
  MakeBmp(Dir.File("other.bmp"), 20, 50, 220, 10, 10);
  fs::create_directory(Dir.Path() / "out");

  // The reference: the file opened through the dialog and converted.
  Dialogs.OpenAnswers.push_back(Dir.File("typed.bmp"));
  Form->btnFileClick();
  Dialogs.SaveAnswers.push_back((Dir.Path() / "out" / "ref.bmp").string());
  Form->btnConvFileClick();

  // Another file shown, then the path typed without Enter: Convert loads it first.
  Dialogs.OpenAnswers.push_back(Dir.File("other.bmp"));
  Form->btnFileClick();
  // Setting the text loads nothing, so the window still shows other.bmp when Convert is pressed,
  // and it must notice that the field names another file.
  Form->txtFile->setText(QString::fromStdString(Dir.File("typed.bmp")));
  Dialogs.SaveAnswers.push_back((Dir.Path() / "out" / "typed.bmp").string());
  Form->btnConvFileClick();
  // 50 is the width of typed.bmp; other.bmp is 20 wide.
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 50);
  for (const char* size : {"-small.bmp", "-medium.bmp", "-large.bmp"})
    EXPECT_EQ(test::ReadFile((Dir.Path() / "out" / (std::string("typed") + size)).string()),
              test::ReadFile((Dir.Path() / "out" / (std::string("ref") + size)).string()))
        << size;

  // Enter in the field loads the typed path.
  Form->txtFile->setText(QString::fromStdString(Dir.File("other.bmp")));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(Form->txtFile, &enter);
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 20);
  EXPECT_EQ(Form->txtFile->toolTip().toStdString(), Dir.File("other.bmp"));

  // A typed path that does not load: its error, and no save dialog.
  const int asked = Dialogs.SaveAsked;
  Form->txtFile->setText(QString::fromStdString(Dir.File("missing.bmp")));
  Form->btnConvFileClick();
  EXPECT_EQ(Dialogs.SaveAsked, asked);
  ASSERT_EQ(Dialogs.Errors.size(), 1u);
  EXPECT_NE(Dialogs.Errors[0].find("missing.bmp"), std::string::npos);

  // Enter in the folder field opens the folder.
  Form->txtDirectory->setText(QString::fromStdString(Dir.Path().string()));
  QKeyEvent enter2(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(Form->txtDirectory, &enter2);
  // The folder holds typed.bmp, other.bmp and the sub-folder "out", whose name has no image
  // extension, so two entries are listed.
  EXPECT_EQ(Form->cmbDirList->count(), 2);
}

// Keeps the three places that name the current file in step: the field, the list and the previews.
// The pictures have different widths, 30, 17 and 50, so a width tells which one is loaded.
TEST_F(Form1, ThePickedEntryIsTheFileConvertUnderFileWrites) {
  const fs::path folder = Dir.Path() / "folder";
  fs::create_directory(folder);
  MakeBmp((folder / "p.bmp").string(), 30, 20, 200, 10, 10);
  MakeBmp((folder / "q.bmp").string(), 17, 41, 10, 10, 200);
  MakeBmp(Dir.File("alone.bmp"), 50, 10, 10, 200, 10);
  Dialogs.OpenAnswers.push_back(Dir.File("alone.bmp"));
  Form->btnFileClick();
  // Opening a folder shows its first entry, and names it in the file field.
  Dialogs.FolderAnswers.push_back(folder.string());
  Form->btnDirectoryClick();
  EXPECT_EQ(Form->txtFile->text().toStdString(), (folder / "p.bmp").string());
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 30);
  // Picking an entry puts its path into the field.
  Form->cmbDirList->setCurrentIndex(1);
  // The test calls the change handler itself after setting the index, in place of the user's pick.
  Form->cmbDirListChange();
  EXPECT_EQ(Form->txtFile->text().toStdString(), (folder / "q.bmp").string());
  EXPECT_EQ(Form->txtFile->toolTip().toStdString(), (folder / "q.bmp").string());
  // Convert under the field writes the picked entry, as vorlo-convert does.
  const fs::path out = Dir.Path() / "out";
  fs::create_directory(out);
  Dialogs.SaveAnswers.push_back((out / "q.bmp").string());
  Form->btnConvFileClick();
  EXPECT_EQ(Dialogs.SaveSuggestions.back(), (folder / "q.bmp").string());
  const fs::path cli = Dir.Path() / "cli";
  // The window was left at its defaults and the command gets no settings, so equal bytes also show
  // that both have the same defaults.
  ASSERT_EQ(test::RunCommand(std::string(VORLO_CONVERT_BIN) + " -q -o '" + cli.string() + "' '" +
                             (folder / "q.bmp").string() + "'"),
            0);
  ASSERT_EQ(Names(out), ThumbnailsOf({"q"}));
  for (const std::string& n : Names(out))
    EXPECT_EQ(test::ReadFile((out / n).string()), test::ReadFile((cli / n).string())) << n;
  // The previews and the list stay on the entry.
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 17);
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 1);
  // A file opened from elsewhere leaves no entry chosen; one of the folder's
  // chooses its entry.
  Dialogs.OpenAnswers.push_back(Dir.File("alone.bmp"));
  Form->btnFileClick();
  // alone.bmp is not in the listed folder, so an entry left selected would name a file that is not
  // the one shown.
  EXPECT_EQ(Form->cmbDirList->currentIndex(), -1);
  Dialogs.OpenAnswers.push_back((folder / "p.bmp").string());
  Form->btnFileClick();
  EXPECT_EQ(Form->cmbDirList->currentIndex(), 0);
  EXPECT_TRUE(Dialogs.Errors.empty());
}

// Changes each setting on one window, closes it and reads them back in a second one. The new
// window has its own FakeDialogs, so its records start empty.
TEST_F(Form1, SettingsAreRestoredAtTheNextStart) {
  MakeBmp(Dir.File("pic.bmp"), 20, 10, 1, 2, 3);
  Dialogs.OpenAnswers.push_back(Dir.File("pic.bmp"));
  Form->btnFileClick();
  Dialogs.FolderAnswers.push_back(Dir.Path().string());
  Form->btnDirectoryClick();
  // The zoomed fit is chosen before the bar is moved, as a user would have to, since the bar is
  // disabled with the other fits.
  Form->rgFit->Item(2)->click();
  Form->sbScale->setValue(250);
  Form->rgResampler->Item(4)->click();
  Form->cbBGColor->SelectColor(clNavy);
  Form->MediumImgClick();
  Form->close();
  // The first window is gone before the second is made, so the settings file is the one thing that
  // can carry the values over.
  Form.reset();
  EXPECT_TRUE(fs::exists(Settings.File()));

  FakeDialogs second;
  TForm1 again(&second);
  EXPECT_EQ(again.rgFit->ItemIndex(), 2);
  EXPECT_TRUE(again.sbScale->isEnabled());
  EXPECT_EQ(again.sbScale->value(), 250);
  EXPECT_EQ(again.lblScale->text().toStdString(), "250%");
  EXPECT_EQ(again.rgResampler->ItemIndex(), 4);
  EXPECT_EQ(again.cbBGColor->Selected(), clNavy);
  EXPECT_EQ(again.rgSize->ItemIndex(), 1);
  for (int size = 0; size < 3; ++size) {
    TImage32& v = again.Views().View(size);
    EXPECT_EQ(v.ScaleMode(), smScale);
    // 250 percent is read back as the factor 2.5, so the value has reached the views and not just
    // the bar.
    EXPECT_EQ(v.Scale(), 2.5f);
    EXPECT_EQ(v.Color(), clNavy);
    EXPECT_EQ(dynamic_cast<TKernelResampler&>(v.Bitmap().Resampler()).KernelClassName(), "TMitchellKernel");
  }
  // The dialogs start where the last session left off; nothing is opened.
  second.OpenAnswers.push_back(std::nullopt);
  again.btnFileClick();
  // The open dialog gets the last file's folder with a trailing slash, while the folder picker
  // below gets the folder without one.
  EXPECT_EQ(second.OpenStarts, (std::vector<std::string>{Dir.Path().string() + "/"}));
  again.btnDirectoryClick();
  EXPECT_EQ(second.FolderStarts, (std::vector<std::string>{Dir.Path().string()}));
  EXPECT_TRUE(again.txtDirectory->text().isEmpty());
  EXPECT_FALSE(again.cmbDirList->isEnabled());
}

// Writes one unusable value for each setting: an index too high, text for a number, a negative
// index, a colour out of range and a size choice that does not exist. Each must fall back by
// itself to its default.
TEST_F(Form1, SettingsOutOfRangeGiveTheDefaults) {
  // The fixture's window goes first, so that nothing it might save can replace the values written
  // below.
  Form.reset();
  {
    // The block ends the life of this object before the new window starts, and its destructor
    // writes out what is still pending.
    QSettings s;
    s.setValue("view/fit", 7);
    s.setValue("view/zoom", "lots");
    s.setValue("view/kernel", -1);
    s.setValue("view/background", 0x7FFFFFFF);
    s.setValue("output/sizes", 12);
  }
  TForm1 fresh(&Dialogs);
  EXPECT_EQ(fresh.rgFit->ItemIndex(), 3);
  EXPECT_EQ(fresh.sbScale->value(), 100);
  EXPECT_EQ(fresh.rgResampler->ItemIndex(), 0);
  EXPECT_EQ(fresh.cbBGColor->Selected(), clWhite);
  EXPECT_EQ(fresh.rgSize->ItemIndex(), 3);
  EXPECT_EQ(dynamic_cast<TKernelResampler&>(fresh.Views().View(0).Bitmap().Resampler()).KernelClassName(),
            "TBoxKernel");
}

// Every visible control of the window lies inside it.
void ExpectControlsInside(const TForm1& form) {
  // Looks at the window's direct children, whose geometry is in the window's own coordinates and
  // can be compared with rect(). Children that are not widgets, and hidden ones, are passed over.
  for (const QObject* o : form.children())
    if (auto* w = qobject_cast<const QWidget*>(o); w && w->isVisible()) {
      EXPECT_TRUE(form.rect().contains(w->geometry())) << w->metaObject()->className() << " " << form.width();
    }
}

// Opens a very long folder path with a very long file name and checks that the layout did not
// move, that the shortened texts are honest pieces of the names, and that the full names remain
// available.
TEST_F(Form1, ALongPathNeverWidensTheWindow) {
  // A folder whose path is 250 bytes long, holding a file with a long name.
  const std::string base = Dir.Path().string() + "/";
  // Fills the path up to 250 bytes: with a base of 40 bytes the folder's name is 210 letters,
  // which stays below the usual limit of 255 for one name.
  const std::string folder = base + std::string(250 - base.size(), 'f');
  ASSERT_EQ(folder.size(), 250u);
  fs::create_directory(folder);
  const std::string name = "Holiday_photos_" + std::string(150, 'h') + "_end.bmp";
  MakeBmp(folder + "/" + name, 30, 20, 10, 100, 10);
  Form->show();
  // Taken after show(), so it is the laid-out size that opening the folder must not change.
  const QSize start = Form->size();
  Form->OpenPath(folder);
  QApplication::processEvents();
  ASSERT_EQ(Form->cmbDirList->count(), 1);
  EXPECT_EQ(Form->size(), start);
  EXPECT_LE(Form->frameGeometry().width(), 1024);
  ExpectControlsInside(*Form);
  // The field and the list show the names shortened in the middle, the whole
  // names as tooltips.
  const QString path = QString::fromStdString(folder);
  EXPECT_EQ(Form->txtDirectory->text(), path);
  EXPECT_EQ(Form->txtDirectory->toolTip(), path);
  const QString field = Form->txtDirectory->DisplayedText();
  // U+2026 is the ellipsis. The text before it must begin the path and the text after it must end
  // the path, so nothing but the middle has been left out.
  EXPECT_TRUE(field.contains(QChar(0x2026))) << field.toStdString();
  EXPECT_TRUE(path.startsWith(field.left(field.indexOf(QChar(0x2026)))));
  EXPECT_TRUE(path.endsWith(field.mid(field.indexOf(QChar(0x2026)) + 1)));
  // Measured with the field's own font, so the shortened text really fits whatever font the
  // platform uses.
  EXPECT_LE(Form->txtDirectory->fontMetrics().horizontalAdvance(field), Form->txtDirectory->width());
  const QString entry = Form->cmbDirList->DisplayedText();
  EXPECT_TRUE(entry.startsWith("Holiday_") && entry.endsWith("_end.bmp")) << entry.toStdString();
  EXPECT_LT(entry.size(), qsizetype(name.size()));
  EXPECT_EQ(Form->cmbDirList->ShownToolTip().toStdString(), name);
  EXPECT_EQ(Form->cmbDirList->itemData(0, Qt::ToolTipRole).toString().toStdString(), name);
  // With the focus, the field shows its whole text for editing.
  Form->txtDirectory->setFocus();
  QApplication::setActiveWindow(Form.get());
  QApplication::processEvents();
  // The focus arrives once the window is active and events have run; without it the check below
  // would be about the shortened text.
  ASSERT_TRUE(Form->txtDirectory->hasFocus());
  EXPECT_EQ(Form->txtDirectory->DisplayedText(), path);
}

// Enlarges the window, then shrinks it as far as it goes, and compares the widths of the
// stretching fields and the sizes of the previews with those at the start.
TEST_F(Form1, TheWindowGrowsWithWiderFieldsAndPreviewsOfTheirOwnSize) {
  Form->show();
  QApplication::processEvents();
  const QSize start = Form->size();
  EXPECT_EQ(Form->minimumSize(), start) << "the designed size is the smallest";
  struct Widths {
    int File, Folder, List;
  };
  auto widths = [&] { return Widths{Form->txtFile->width(), Form->txtDirectory->width(), Form->cmbDirList->width()}; };
  const Widths before = widths();
  std::map<const TImage32Widget*, QSize> previews;
  for (const TImage32Widget* w : {Form->SmallImg, Form->MediumImg, Form->LargeImg}) previews[w] = w->size();

  Form->resize(820, 620);
  QApplication::processEvents();
  ASSERT_EQ(Form->size(), QSize(820, 620));
  const Widths after = widths();
  // The fields take up the added width, while the previews below keep their size because they show
  // thumbnails at their true size.
  EXPECT_GT(after.File, before.File + 150);
  EXPECT_GT(after.Folder, before.Folder + 150);
  EXPECT_GT(after.List, before.List + 150);
  for (const auto& [w, size] : previews) {
    EXPECT_EQ(w->size(), size);
    // The image is smaller than its widget by the frame of one pixel on each side.
    EXPECT_EQ(w->ImageRect().size(), size - QSize(2, 2));
  }
  EXPECT_EQ(Form->Views().View(tsLarge).Width(), 135);
  ExpectControlsInside(*Form);
  EXPECT_GT(Form->btnClose->geometry().bottom(), 620 - 40) << "Close stays at the bottom";

  // Shrunk as far as it goes: the designed size again.
  Form->resize(10, 10);
  QApplication::processEvents();
  EXPECT_EQ(Form->size(), start);
  EXPECT_EQ(widths().List, before.List);
}

TEST_F(Form1, TheWindowSizeIsRememberedAndFitsTheScreen) {
  // The offscreen screen is small at the larger scale factors: a size
  // remembered from a larger screen is made to fit, but never below the minimum.
  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  const QSize minimum = Form->minimumSize();
  // The order decides: the minimum is applied last and wins over a smaller screen. With room for
  // the minimum, 9000 by 9000 on a screen of 800 by 600 gives 800 by 600.
  auto fitted = [&](QSize s) { return s.boundedTo(screen).expandedTo(minimum); };
  const QSize chosen = minimum + QSize(60, 40);
  Form->show();
  Form->resize(chosen);
  QApplication::processEvents();
  Form->close();
  Form.reset();
  TForm1 again(&Dialogs);
  EXPECT_EQ(again.size(), fitted(chosen));
  // The temporary object is destroyed at the end of this statement, which writes the size before
  // the next window reads it.
  QSettings().setValue("window/size", QSize(9000, 9000));
  TForm1 huge(&Dialogs);
  EXPECT_EQ(huge.size(), fitted(QSize(9000, 9000)));
}

TEST_F(Form1, ZoomBarShowsItsPercentage) {
  Form->rgFit->Item(2)->click();
  Form->sbScale->setValue(375);
  EXPECT_EQ(Form->lblScale->text().toStdString(), "375%");
  EXPECT_TRUE(Form->lblScale->isEnabled());
  // Leaving the zoomed fit disables the percentage together with the bar it belongs to.
  Form->rgFit->Item(3)->click();
  EXPECT_FALSE(Form->lblScale->isEnabled());
}

TEST_F(Form1, ZoomKeysFollowTheBarAndTheBarShowsFocus) {
  Form->rgFit->Item(2)->click();
  Form->show();
  QApplication::setActiveWindow(Form.get());
  Form->txtFile->setFocus();
  QApplication::processEvents();
  // Two pictures of the bar, without and with the focus, are compared as a whole, so the test does
  // not depend on what the focus mark looks like.
  const QImage without = Form->sbScale->grab().toImage();
  Form->sbScale->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(Form->sbScale->hasFocus());
  EXPECT_NE(Form->sbScale->grab().toImage(), without) << "a focus mark";
  struct Case {
    Qt::Key Key;
    int Change;
  } cases[] = {{Qt::Key_Right, 1}, {Qt::Key_Up, 1},      {Qt::Key_Left, -1},
               {Qt::Key_Down, -1}, {Qt::Key_PageUp, 10}, {Qt::Key_PageDown, -10}};
  for (const Case& c : cases) {
    // Read anew for each key because the changes add up: from 100 the six keys lead to 101, 102,
    // 101, 100, 110 and 100.
    const int before = Form->sbScale->value();
    QKeyEvent press(QEvent::KeyPress, c.Key, Qt::NoModifier);
    QApplication::sendEvent(Form->sbScale, &press);
    EXPECT_EQ(Form->sbScale->value(), before + c.Change) << c.Key;
    // Each key must reach the views as well as the bar, in the same hundredths.
    EXPECT_EQ(Form->Views().View(tsSmall).Scale(), float(Form->sbScale->value()) / 100.0f);
  }
}

// Takes the filter text apart and compares its first entry with the list of convertible
// extensions, so adding a format in one place and not in the other fails here.
TEST(OpenDialog, OffersTheConvertibleFormatsFirstAndAllFilesLast) {
  const QStringList filters = OpenDialogFilter().split(";;");
  ASSERT_EQ(filters.size(), 7);
  EXPECT_EQ(filters.last().toStdString(), "All Files (*)");
  // "Supported Formats" shows the files a folder run lists.
  const QString supported = filters.first();
  ASSERT_TRUE(supported.startsWith("Supported Formats (") && supported.endsWith(")"));
  // "Supported Formats (" is 19 characters long, and chopped(1) removes the closing bracket. What
  // is left are patterns separated by spaces; below, "*.bmp" becomes ".bmp" by dropping its first
  // character.
  const QStringList patterns = supported.mid(19).chopped(1).split(' ');
  std::set<std::string> listed, convertible;
  for (const QString& p : patterns) listed.insert(p.mid(1).toStdString());
  for (const char* e : ConvertibleExtensions) convertible.insert(e);
  EXPECT_EQ(listed, convertible);
}

// The real event loop between two files: a Cancel click that the toolkit
// delivers stops the run, with the window's own dialogs.
TEST(Form1WithQtDialogs, ACancelClickStopsTheRunThroughTheEventLoop) {
  // Declared before the window, as in the fixture, so that the window does not read the settings
  // of the user running the test.
  SettingsPlace settings;
  test::TempDir dir;
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}) MakeBmp(dir.File(n), 30, 20, 100, 20, 20);
  TForm1 form;
  form.show();
  form.OpenFolder(dir.Path().string());
  ASSERT_EQ(form.cmbDirList->count(), 4);
  QTimer user;
  int clicks = 0;
  int summaries = 0;
  // The timer has interval 0, so it fires whenever the event loop runs. btnConvDirClick does not
  // return until the summary box is closed, so the timer has to close that box as well.
  QObject::connect(&user, &QTimer::timeout, [&] {
    // The summary at the end: its OK.
    if (QWidget* box = QApplication::activeModalWidget()) {
      summaries += box->windowTitle().toStdString() == kApplicationTitle;
      box->close();
      return;
    }
    // What the user can reach during the run: Cancel, and a disabled Convert.
    form.btnConvDir->click();
    // The count is raised only when the text matches, so Cancel is clicked at the first tick that
    // finds the third file, and once in all.
    if (form.lblProgress->text() == "3 of 4: c.bmp" && clicks++ == 0) form.btnCancel->click();
  });
  user.start(0);
  form.btnConvDirClick();
  // Convert is enabled again after the run, so a further tick would start another one.
  user.stop();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(summaries, 1);
  EXPECT_EQ(CompleteOutputs(dir.Path() / "ZuvizEzor"), ThumbnailsOf({"a", "b"}));
  EXPECT_FALSE(form.Running());
  // No override cursor remains, the counterpart here of comparing Busy with Restored.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Form1, APhotoWithAnExifOrientationIsPreviewedUpright) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  if (test::RunCommand("/usr/bin/exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
  const std::string path = Dir.File("portrait.jpg");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 60x40 gradient:red-blue " + path), 0);
  // Orientation 6 asks for a quarter turn, so the stored 60 by 40 pixels have to be shown as 40 by
  // 60.
  ASSERT_EQ(test::RunCommand("/usr/bin/exiftool -q -n -Orientation=6 -overwrite_original " + path), 0);
  Dialogs.OpenAnswers.push_back(path);
  Form->btnFileClick();
  EXPECT_TRUE(Dialogs.Errors.empty());
  for (int size = 0; size < 3; ++size) {
    EXPECT_EQ(Form->Views().View(size).Bitmap().Width(), 40);
    EXPECT_EQ(Form->Views().View(size).Bitmap().Height(), 60);
  }
}

// Follows one large picture through the setting: off, on with a scaled fit, on with the unscaled
// fit, and then remembered by a second window. The bitmap's width tells at which size it was
// decoded.
TEST_F(Form1, FastJpegDecodingIsARememberedSettingThatThePreviewsFollow) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  EXPECT_FALSE(Form->actFastJpeg->isChecked());
  EXPECT_FALSE(Form->Views().FastDecoding());
  EXPECT_FALSE(Form->actFastJpeg->toolTip().isEmpty());
  const std::string path = Dir.File("large.jpg");
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -size 1600x1200 gradient:red-blue " + path), 0);
  Form->OpenFile(path);
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 1600);
  // The previews are decoded again at a quarter (400x300 keeps twice the
  // large preview's 135x101, an eighth would not), and at full size for
  // "Normal".
  Form->actFastJpeg->setChecked(true);
  // 1600 / 4 = 400. Twice the large preview is 270 by 202, which 400 by 300 covers; an eighth, 200
  // by 150, would fall short.
  EXPECT_EQ(Form->Views().View(tsLarge).Bitmap().Width(), 400);
  Form->rgFit->Item(0)->click();
  // The unscaled fit shows the picture pixel for pixel, so a reduced one would appear at the wrong
  // size and the change of fit has to decode again.
  EXPECT_EQ(Form->Views().View(tsSmall).Bitmap().Width(), 1600);
  EXPECT_TRUE(Dialogs.Errors.empty());
  Form->close();
  Form.reset();

  FakeDialogs second;
  TForm1 again(&second);
  EXPECT_TRUE(again.actFastJpeg->isChecked());
  EXPECT_TRUE(again.Views().FastDecoding());
}

}  // namespace
}  // namespace vorlo
