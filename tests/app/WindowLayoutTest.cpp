// The window as the user sees it: captions whole, frames whole at the screen's
// scale factor (ctest runs these tests at 1, 1.5 and 2), tab order, focus
// mark, mnemonics; and what ties the program to the desktop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/Application.h"
#include "app/Form1.h"
#include "convert/Converter.h"

namespace vorlo {
namespace {

// The window tests build a real TForm1 and read geometry, focus, tool tips and pixels from its
// live widgets, while this stub answers each dialog request as if the user had cancelled, so no
// modal dialog can halt a run. The fixture shows and activates the window before each test body,
// and the tests then drive it with key events sent straight to the focused widget. The Desktop
// tests need no shown window: they compare data files of the source tree with the running
// application's name and icon and with the list of convertible extensions. All of them rely on a
// QApplication that already exists and is set up.
class NoDialogs : public TDialogs {
 public:
  std::optional<std::string> OpenFile(const std::string&) override { return std::nullopt; }
  std::optional<std::string> SaveFile(const std::string&) override { return std::nullopt; }
  bool BrowseFolder(const std::string&, std::string&) override { return false; }
  std::optional<TColor> ChooseColor(TColor) override { return std::nullopt; }
  void ShowMessage(const std::string&) override {}
  bool ShowRunError(const std::string&) override { return false; }
  void ShowRunSummary(const TRunSummary&) override {}
  void ShowWarning(const std::string&) override {}
  void ShowError(const std::string&) override {}
  void SetBusyCursor() override {}
  void RestoreCursor() override {}
  void ProcessEvents() override {}
};

class WindowLayout : public ::testing::Test {
 protected:
  // Declared before Form, which receives its address: members are built in this order and
  // destroyed in reverse, so the dialogs outlive the window that uses them.
  NoDialogs Dialogs;
  TForm1 Form{&Dialogs};
  void SetUp() override {
    Form.show();
    // Qt reports a focus widget only while one of its windows is active, so without this the focus
    // tests would find none. The event pass that follows lets the pending show and layout events
    // arrive before anything is measured.
    QApplication::setActiveWindow(&Form);
    QApplication::processEvents();
  }
};

// The by-value copy is needed because remove() edits the string in place. "&Close" gives "Close".
QString Caption(const QString& text) { return QString(text).remove('&'); }

// findChildren descends through all levels, so the items inside the groups are measured too. Each
// kind of widget has its own rule, and the order of the branches matters: a radio button is also a
// QAbstractButton and must be caught before the general button rule. A label with empty text
// matches no branch and is not counted.
TEST_F(WindowLayout, EveryCaptionIsWhole) {
  const qreal ratio = Form.devicePixelRatioF();
  RecordProperty("devicePixelRatio", std::to_string(ratio));
  int checked = 0;
  for (QWidget* w : Form.findChildren<QWidget*>()) {
    if (!w->isVisible() || w == Form.lblProgress) continue;
    const QFontMetrics metrics(w->font());
    const std::string name = w->metaObject()->className() + std::string(" ");
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      EXPECT_GE(label->width(), label->minimumSizeHint().width()) << name << label->text().toStdString();
      EXPECT_GE(label->height(), metrics.height()) << name << label->text().toStdString();
      ++checked;
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
      EXPECT_GE(radio->width(), radio->sizeHint().width()) << name << radio->text().toStdString();
      EXPECT_GE(radio->height(), metrics.height()) << name << radio->text().toStdString();
      // The item lies inside its group's frame, below the caption.
      const QRect inGroup(radio->mapTo(radio->parentWidget(), QPoint(0, 0)), radio->size());
      // contentsRect leaves out the group's frame and title, and contains() wants the whole
      // rectangle inside, so an item that pokes out by one pixel fails.
      EXPECT_TRUE(radio->parentWidget()->contentsRect().contains(inGroup)) << radio->text().toStdString();
      ++checked;
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // The mnemonic mark is stripped first, since horizontalAdvance would measure the ampersand
      // as a drawn character. A caption 40 pixels wide needs a button of at least 46.
      EXPECT_GE(button->width(), metrics.horizontalAdvance(Caption(button->text())) + 6)
          << name << button->text().toStdString();
      EXPECT_GE(button->height(), metrics.height() + 4) << name << button->text().toStdString();
      ++checked;
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      EXPECT_GE(group->width(), group->minimumSizeHint().width()) << group->title().toStdString();
      EXPECT_GE(group->height(), group->minimumSizeHint().height()) << group->title().toStdString();
      ++checked;
    }
  }
  // A floor on the count, so that the test cannot pass because the loop found few widgets or none.
  EXPECT_GE(checked, 27);
  // The controls lie inside the window and none covers another.
  std::vector<QWidget*> controls;
  // Only direct children here, unlike the search above: a radio button necessarily overlaps the
  // group that holds it. Their geometries also share the window's coordinates and can be compared
  // as they are.
  for (QObject* o : Form.children())
    if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible()) controls.push_back(w);
  for (size_t i = 0; i < controls.size(); ++i) {
    EXPECT_TRUE(Form.rect().contains(controls[i]->geometry())) << controls[i]->metaObject()->className();
    // Starting at i + 1 takes each pair once and keeps a control from being compared with itself.
    // Controls that merely touch share no pixel and pass.
    for (size_t j = i + 1; j < controls.size(); ++j)
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << controls[i]->metaObject()->className() << " " << controls[j]->metaObject()->className();
  }
}

TEST_F(WindowLayout, ThePreviewFramesAreWholeAtTheScreensScale) {
  // grab() paints at the window's device pixel ratio, so the image is measured in device pixels
  // while the widget geometry stays in logical ones.
  const QImage shot = Form.grab().toImage();
  const qreal ratio = shot.devicePixelRatio();
  // ctest sets the scale factor; the picture is taken at it.
  if (const char* factor = std::getenv("QT_SCALE_FACTOR")) {
    EXPECT_DOUBLE_EQ(ratio, std::atof(factor));
  }
  // The colour at the middle of a logical pixel of the window.
  auto at = [&](int x, int y) {
    // Adding 0.5 aims at the middle of the logical pixel, away from edges where rounding could
    // pick a neighbour. At ratio 1.5, x = 2 covers device pixels 3.0 to 4.5 and 2.5 * 1.5 = 3.75
    // reads pixel 3. The mask drops the alpha byte, so opaque black compares equal to 0.
    return QColor(shot.pixel(int((x + 0.5) * ratio), int((y + 0.5) * ratio))).rgb() & 0xFFFFFF;
  };
  for (TImage32Widget* preview : {Form.SmallImg, Form.MediumImg, Form.LargeImg}) {
    const QRect frame = preview->geometry();
    int black = 0, total = 0;
    // right() and bottom() of a QRect name the last pixel inside it, hence the <= in these loops.
    // The comma makes total grow with each pixel looked at, black or not. Corners are visited by
    // both loops and count twice in both sums, so equality still means that the whole outline is
    // black.
    for (int x = frame.left(); x <= frame.right(); ++x)
      for (int y : {frame.top(), frame.bottom()}) black += at(x, y) == 0, ++total;
    for (int y = frame.top(); y <= frame.bottom(); ++y)
      for (int x : {frame.left(), frame.right()}) black += at(x, y) == 0, ++total;
    EXPECT_EQ(black, total) << preview->width() << " at ratio " << ratio;
    // Inside: the background colour of the empty preview (white).
    EXPECT_EQ(at(frame.left() + 1, frame.top() + 1), 0xFFFFFFu);
    // One pixel in from two opposite corners must already be white, which shows that the frame is
    // just one logical pixel thick there.
    EXPECT_EQ(at(frame.right() - 1, frame.bottom() - 1), 0xFFFFFFu);
  }
}

TEST_F(WindowLayout, TabOrderFollowsTheVisualOrder) {
  Form.txtFile->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), Form.txtFile);
  std::vector<QWidget*> visited;
  // The walk normally ends when focus returns to the first control. The limit of 40 stops it if
  // focus gets stuck or circles without passing the start.
  for (int i = 0; i < 40; ++i) {
    QWidget* focus = QApplication::focusWidget();
    // A radio button stands for its group.
    QWidget* control = qobject_cast<QRadioButton*>(focus) ? focus->parentWidget() : focus;
    if (!visited.empty() && control == visited.front()) break;
    // Repeated stops at the same control collapse into one entry, so several radio buttons of one
    // group visited in a row count as a single stop.
    if (visited.empty() || visited.back() != control) visited.push_back(control);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    // sendEvent delivers at once, so the next pass already sees the widget that Tab moved to.
    QApplication::sendEvent(focus, &tab);
  }
  const std::vector<QWidget*> expected = {Form.txtFile,     Form.btnFile,    Form.txtDirectory, Form.btnDirectory,
                                          Form.btnConvFile, Form.btnConvDir, Form.cbBGColor,    Form.SmallImg,
                                          Form.MediumImg,   Form.LargeImg,   Form.rgResampler,  Form.rgFit,
                                          Form.rgSize,      Form.btnClose};
  // "Class:name" of a control, for a readable failure message.
  auto label = [](const QWidget* w) {
    return (QString::fromLatin1(w->metaObject()->className()) + ':' + w->objectName()).toStdString();
  };
  std::vector<std::string> names, expectedNames;
  for (QWidget* w : visited) names.push_back(label(w));
  for (QWidget* w : expected) expectedNames.push_back(label(w));
  // Compares the widgets themselves in order: a missing, extra or swapped stop fails.
  EXPECT_EQ(visited, expected);
  // The order reads the window row by row: each control starts below the
  // previous one's top or, on the same row, to its right.
  for (size_t i = 1; i < expected.size(); ++i) {
    const QRect a = expected[i - 1]->geometry(), b = expected[i]->geometry();
    EXPECT_TRUE(b.top() >= a.bottom() - 4 || b.left() > a.left() ||
                (qobject_cast<QGroupBox*>(expected[i]) && b.left() > a.left()) || b.top() > a.top())
        << i;
  }
}

TEST_F(WindowLayout, TabEntersARadioGroupAtItsSelectedItem) {
  // Two of the three choices are not the first item, so a Tab that simply entered at the top of a
  // group would be noticed.
  Form.rgResampler->SetItemIndex(2);
  Form.rgFit->SetItemIndex(0);
  Form.rgSize->SetItemIndex(1);
  auto press = [](Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    // The key goes to whichever widget has focus now, and the return value is the one that has it
    // afterwards, so calls can be chained as a user would press keys.
    QApplication::sendEvent(QApplication::focusWidget(), &event);
    return QApplication::focusWidget();
  };
  Form.LargeImg->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), Form.LargeImg);
  // Elements of a braced list are evaluated from left to right, so these are three presses in
  // sequence. As plain function arguments their order would not be guaranteed.
  const std::vector<QWidget*> entered = {press(Qt::Key_Tab), press(Qt::Key_Tab), press(Qt::Key_Tab)};
  EXPECT_EQ(entered, (std::vector<QWidget*>{Form.rgResampler->Item(2), Form.rgFit->Item(0), Form.rgSize->Item(1)}));
  EXPECT_EQ(press(Qt::Key_Tab), Form.btnClose);
  EXPECT_EQ(press(Qt::Key_Backtab), Form.rgSize->Item(1));
  // The arrow keys move within the group and choose; Tab then enters at the
  // new choice.
  EXPECT_EQ(press(Qt::Key_Down), Form.rgSize->Item(2));
  EXPECT_EQ(Form.rgSize->ItemIndex(), 2);
  // Leaves the group backwards and comes in again, which proves that the entry point follows the
  // choice made by the arrow key and not the one set at the start.
  EXPECT_EQ(press(Qt::Key_Backtab), Form.rgFit->Item(0));
  EXPECT_EQ(press(Qt::Key_Tab), Form.rgSize->Item(2));
  EXPECT_EQ(Form.rgResampler->ItemIndex(), 2) << "no choice changed by Tab";
  EXPECT_EQ(Form.rgFit->ItemIndex(), 0);
}

TEST_F(WindowLayout, TheFocusedPreviewShowsAFocusMark) {
  Form.txtFile->setFocus();
  QApplication::processEvents();
  // Taken while the focus is in the text field. The second picture differs from this one only in
  // who has the focus, so any difference between them is the mark.
  const QImage without = Form.MediumImg->grab().toImage();
  Form.MediumImg->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(Form.MediumImg->hasFocus());
  const QImage with = Form.MediumImg->grab().toImage();
  EXPECT_NE(without, with);
  // Space on the focused preview chooses its size, Enter all sizes.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(Form.MediumImg, &space);
  EXPECT_EQ(Form.rgSize->ItemIndex(), 1);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(Form.MediumImg, &enter);
  EXPECT_EQ(Form.rgSize->ItemIndex(), 3);
  // What a conversion captures is the view, without the mark.
  Form.Views().CaptureView(tsMedium);
  // The preview still has the focus at this point, so a mark that leaked into the capture would
  // show up as a pixel that is not white.
  const TBitmap& capture = Form.Views().Capture(tsMedium);
  for (int y = 0; y < capture.Height(); ++y)
    for (int x = 0; x < capture.Width(); ++x) {
      // Three bytes per pixel. The assertion ends the test at the first wrong pixel instead of
      // reporting each one.
      const uint8_t* p = capture.Row(y) + 3 * x;
      ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;
    }
}

TEST_F(WindowLayout, EveryControlSaysWhatItDoes) {
  int checked = 0;
  for (QWidget* w : Form.findChildren<QWidget*>()) {
    // Group boxes are named separately because they may take no focus themselves and yet need a
    // tool tip.
    const bool control = w->focusPolicy() != Qt::NoFocus || qobject_cast<QGroupBox*>(w);
    // Descendants that live in a window of their own, such as the popup list of a combo box, are
    // left out. Hidden controls of the form itself still count.
    if (!control || w->window() != &Form) continue;
    EXPECT_FALSE(w->toolTip().isEmpty()) << w->metaObject()->className();
    ++checked;
  }
  EXPECT_GE(checked, 29);
  // The groups with starred items say what the asterisk means.
  for (TRadioGroup* g : {Form.rgResampler, Form.rgFit}) {
    EXPECT_TRUE(g->toolTip().contains("asterisk marks the default choice")) << g->title().toStdString();
    // Item 3 is the default choice in both groups, so moving the default means changing this
    // index.
    EXPECT_TRUE(g->Item(3)->toolTip().contains("default choice")) << g->Item(3)->text().toStdString();
  }
  EXPECT_EQ(Form.btnConvFile->toolTip().toStdString(), "Convert the Displayed Image");
  EXPECT_EQ(Form.btnConvDir->toolTip().toStdString(), "Convert All Files in Selected Directory");
  EXPECT_TRUE(Form.cbBGColor->toolTip().startsWith("Background Color\nTransparent"));
  EXPECT_EQ(Form.cmbDirList->ShownToolTip().toStdString(), "List of Files in Directory");
  EXPECT_EQ(Form.txtDirectory->toolTip().toStdString(), "Directory of Files to Convert");
}

TEST_F(WindowLayout, ButtonsHaveMnemonics) {
  std::set<QChar> keys;
  for (QAbstractButton* b :
       {static_cast<QAbstractButton*>(Form.btnConvFile), static_cast<QAbstractButton*>(Form.btnConvDir),
        static_cast<QAbstractButton*>(Form.btnClose), static_cast<QAbstractButton*>(Form.btnCancel)}) {
    const QString text = b->text();
    const qsizetype amp = text.indexOf('&');
    // Fatal checks, because the line after them reads the character behind the ampersand and needs
    // one to be there.
    ASSERT_GE(amp, 0) << text.toStdString();
    ASSERT_LT(amp + 1, text.size());
    // Lower case makes "&C" and "&c" the same key, as they are to the user. A key used twice
    // enters the set once, and the size then falls below 4.
    keys.insert(text[amp + 1].toLower());
  }
  EXPECT_EQ(keys.size(), 4u) << "each button its own key";
  EXPECT_EQ(Caption(Form.btnConvFile->text()).toStdString(), "Convert");
  EXPECT_EQ(Caption(Form.btnConvDir->text()).toStdString(), "Convert");
  EXPECT_EQ(Caption(Form.btnClose->text()).toStdString(), "Close");
  // A label's mnemonic moves the focus to its buddy, which is how the text fields get a key of
  // their own.
  EXPECT_EQ(Form.Label5->buddy(), Form.txtFile);
  EXPECT_EQ(Form.Label6->buddy(), Form.txtDirectory);
  EXPECT_EQ(Caption(Form.rgSize->Item(1)->text()).toStdString(), "Medium (135x49)");
}

// The keys and values of the desktop entry's main group.
std::map<std::string, std::string> DesktopEntry() {
  // If the file cannot be opened the map stays empty; the caller checks for that before using
  // at().
  std::ifstream in(std::string(VORLO_SOURCE_DIR) + "/data/vorlo.desktop");
  std::map<std::string, std::string> entry;
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    // Splits at the first equals sign, so a value may contain more of them: "Exec=vorlo %f" gives
    // "Exec" and "vorlo %f". Group headers and blank lines have no equals sign and drop out.
    if (eq != std::string::npos && line[0] != '#') entry[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entry;
}

// Empty pieces are dropped, so the closing separator of a list adds nothing:
// "image/png;image/jpeg;" gives two parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

TEST(Desktop, TheWindowClassNameAndIconMatchTheDesktopEntry) {
  const auto entry = DesktopEntry();
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(entry.at("Name"), "Vorlo Image Converter");
  EXPECT_EQ(entry.at("StartupWMClass"), QApplication::applicationName().toStdString());
  EXPECT_EQ(QApplication::applicationName().toStdString(), "vorlo") << "no version in the window class";
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString() + ".desktop", "vorlo.desktop");
  EXPECT_EQ(entry.at("Icon"), "vorlo");
  EXPECT_EQ(entry.at("Exec"), "vorlo %f");
  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  std::set<int> sizes;
  for (const QSize& s : icon.availableSizes()) sizes.insert(s.width());
  // Compares the exact set of widths, so an icon size that is added or lost must be changed here
  // too.
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 128, 256}));
  NoDialogs dialogs;
  TForm1 form(&dialogs);
  EXPECT_EQ(form.windowTitle().toStdString(), "Vorlo Image Converter v1.2.1");
  EXPECT_FALSE(form.windowIcon().isNull());
}

// The desktop entry offers the program for the image types whose extensions
// the window converts, as the system's MIME database names them (a type may
// also be listed by another of its names, as image/heic for image/heif), or
// as our own MIME package (data/mime/vorlo.xml) adds them: by glob, or by
// signature alone for the Autodesk pictures named .pic.
TEST(Desktop, TheEntrysMimeTypesAreThoseOfTheConvertibleExtensions) {
  std::ifstream globs("/usr/share/mime/globs2");
  if (!globs) GTEST_SKIP() << "no shared MIME database";
  std::map<std::string, std::set<std::string>> typesOfExtension;
  std::string line;
  while (std::getline(globs, line)) {
    const std::vector<std::string> f = Split(line, ':');
    // A line reads weight:type:glob, as in "50:image/png:*.png". rfind with position 0 is a
    // starts-with test. Only image types with a "*." pattern are kept, and substr(1) turns "*.png"
    // into the key ".png".
    if (f.size() < 3 || f[2].rfind("*.", 0) != 0 || f[1].rfind("image/", 0) != 0) continue;
    typesOfExtension[f[2].substr(1)].insert(f[1]);
  }
  std::ifstream ours(std::string(VORLO_SOURCE_DIR) + "/data/mime/vorlo.xml");
  ASSERT_TRUE(ours);
  std::string type;
  while (std::getline(ours, line)) {
    // Reads a double-quoted value that stands on the current line. The 2 skips the equals sign and
    // the opening quote: in <glob pattern="*.abc"/> the name takes 13 characters, so the value
    // starts at 15. The result is empty if the name is not found.
    const auto attribute = [&](const std::string& name) {
      const size_t at = line.find(name + "=\"");
      if (at == std::string::npos) return std::string();
      const size_t start = at + name.size() + 2;
      return line.substr(start, line.find('"', start) - start);
    };
    // type outlives the line, so each glob is filed under the last mime-type element read before
    // it.
    if (const std::string t = attribute("<mime-type type"); !t.empty()) type = t;
    if (const std::string g = attribute("<glob pattern"); g.rfind("*.", 0) == 0)
      typesOfExtension[g.substr(1)].insert(type);
  }
  typesOfExtension[".pic"].insert("image/x-autodesk-cel");
  std::set<std::string> expected;
  // An extension without a known type yields an empty set through operator[] and adds nothing to
  // the expected types.
  for (const char* extension : ConvertibleExtensions)
    for (const std::string& type : typesOfExtension[extension]) expected.insert(type);
  std::map<std::string, std::string> canonical;
  std::ifstream aliases("/usr/share/mime/aliases");
  while (std::getline(aliases, line)) {
    const std::vector<std::string> f = Split(line, ' ');
    // Each line holds an alias and then the canonical name. Without the file the map stays empty,
    // and the listed types are compared as written.
    if (f.size() == 2) canonical[f[0]] = f[1];
  }
  const auto entry = DesktopEntry();
  std::set<std::string> listed;
  for (const std::string& type : Split(entry.at("MimeType"), ';'))
    listed.insert(canonical.count(type) ? canonical[type] : type);
  // Equality works both ways: a convertible type missing from the entry fails, and so does a
  // listed type that no extension accounts for.
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace vorlo
