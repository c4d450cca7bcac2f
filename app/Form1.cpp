#include "app/Form1.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/QtDialogs.h"

namespace vorlo {

const char* const kApplicationTitle = "Vorlo Image Converter v1.2.1";
const char* const kNothingToConvert = "Nothing to convert: open an image file or a folder first.";

namespace {

const char* kTahoma = "/usr/share/wine/fonts/tahoma.ttf";

// The keys of the remembered settings.
const char* kKeyFileFolder = "files/lastFolder";
const char* kKeyFolder = "folders/last";
const char* kKeyFit = "view/fit";
const char* kKeyZoom = "view/zoom";
const char* kKeyKernel = "view/kernel";
const char* kKeyBackground = "view/background";
const char* kKeySizes = "output/sizes";
const char* kKeyFastJpeg = "view/fastJpeg";
const char* kKeyWindowSize = "window/size";

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path made absolute (so that it means the same folder in a later
// session), without a trailing "/" unless it is the root.
std::string Absolute(const std::string& path) {
  std::error_code error;
  std::string full = std::filesystem::absolute(std::filesystem::path(path), error).string();
  if (error) full = path;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  return full;
}

QString FromBytes(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Tahoma 8 pt (11 pixels high at 96 pixels per inch) when the font file is
// installed, else the default sans.
QFont WindowFont() {
  static const QString family = [] {
    if (QFile::exists(kTahoma)) {
      const int id = QFontDatabase::addApplicationFont(kTahoma);
      if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
        return QFontDatabase::applicationFontFamilies(id).first();
    }
    return QString("Sans Serif");
  }();
  QFont font(family);
  font.setPixelSize(11);
  return font;
}

// A label that shows as much of its text as fits, with "..." in the middle
// for the rest (a long file name in the progress line); text() stays whole.
class TElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
  }
};

// The zoom bar: more to the right. The arrow keys follow the bar's direction
// (Right and Up raise the zoom, Left and Down lower it, Page Up and Page Down
// by the large step), and the bar shows a focus mark when it has the focus.
class TZoomBar : public QScrollBar {
 public:
  explicit TZoomBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
    // A scroll bar's keys are reversed by default (they scroll a page).
    setInvertedControls(false);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QScrollBar::paintEvent(event);
    if (!hasFocus()) return;
    // The mark of the previews: a dotted rectangle, black on white.
    QPainter painter(this);
    const QRect mark = rect().adjusted(1, 1, -2, -2);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(mark);
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.drawRect(mark);
  }
  void focusInEvent(QFocusEvent* event) override {
    QScrollBar::focusInEvent(event);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QScrollBar::focusOutEvent(event);
    update();
  }
};

std::string JoinedWarnings(const std::vector<std::string>& warnings) {
  std::string text;
  for (const std::string& w : warnings) text += (text.empty() ? "" : "; ") + w;
  return text;
}

int Clamped(const QVariant& value, int low, int high, int fallback) {
  bool ok = false;
  const int v = value.toInt(&ok);
  return ok && v >= low && v <= high ? v : fallback;
}

}  // namespace

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
  FGroup.setExclusive(true);
  // The items one under the other below the caption; the box grows with its
  // items' texts, so that none is cut.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 0, 4, 2);
  layout->setSpacing(0);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);  // owned by the group box
    FGroup.addButton(button, i);
    FButtons.push_back(button);
    layout->addWidget(button);
  }
  connect(&FGroup, &QButtonGroup::idClicked, this, [this](int) { emit Clicked(); });
  connect(&FGroup, &QButtonGroup::idToggled, this, [this](int, bool) { UpdateTabStops(); });
  UpdateTabStops();
}

void TRadioGroup::SetToolTips(const QString& group, const QStringList& items) {
  setToolTip(group);
  for (int i = 0; i < Count() && i < items.size(); ++i) FButtons[size_t(i)]->setToolTip(items[i]);
}

void TRadioGroup::UpdateTabStops() {
  // Tab enters the group at its selected item only (the arrow keys move
  // between the items), so that Space never changes the choice by surprise.
  const int selected = ItemIndex();
  for (int i = 0; i < Count(); ++i)
    FButtons[size_t(i)]->setFocusPolicy(selected < 0 || i == selected ? Qt::StrongFocus : Qt::ClickFocus);
}

int TRadioGroup::ItemIndex() const { return FGroup.checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < Count()) FButtons[size_t(index)]->setChecked(true);
}

TForm1::TForm1(TDialogs* dialogs, QWidget* parent) : QWidget(parent) {
  if (!dialogs) {
    FOwnDialogs = std::make_unique<TQtDialogs>(this);
    dialogs = FOwnDialogs.get();
  }
  FDialogs = dialogs;
  setObjectName("Form1");
  setWindowTitle("Vorlo Image Converter");
  setFont(WindowFont());
  setAcceptDrops(true);
  BuildControls();
  FormCreate();
  // Centred on the screen when first shown, at the remembered size.
  CentreOnScreen();
  // A change of a setting is written a second later (a drag of the zoom bar
  // writes once), so that a session ended without closing the window keeps it.
  FSaveTimer.setSingleShot(true);
  FSaveTimer.setInterval(1000);
  connect(&FSaveTimer, &QTimer::timeout, this, [this] { SaveSettings(); });
  const auto changed = [this] { FSaveTimer.start(); };
  connect(rgFit, &TRadioGroup::Clicked, this, changed);
  connect(rgResampler, &TRadioGroup::Clicked, this, changed);
  connect(rgSize->Item(0)->group(), &QButtonGroup::idToggled, this, changed);
  connect(cbBGColor, &TColorBox::ColorChanged, this, changed);
  connect(sbScale, &QScrollBar::valueChanged, this, changed);
  connect(txtFile, &QLineEdit::textChanged, this, changed);
  connect(txtDirectory, &QLineEdit::textChanged, this, changed);
  connect(actFastJpeg, &QAction::toggled, this, changed);
}

TForm1::~TForm1() {
  SaveSettings();
  // The previews show views this window owns: they go first.
  delete SmallImg;
  delete MediumImg;
  delete LargeImg;
}

void TForm1::BuildControls() {
  // The arrangement: the file and folder fields side by side at the top, the
  // three previews with their size labels and the zoom bar below them, the
  // three radio groups, and Close at the bottom, centred. Layouts keep every
  // caption whole whatever the font and the screen's scale factor; at the
  // designed sizes (Tahoma 8 pt) the window is 393 x 347 pixels inside.
  // A button of the designed size, or wider and taller when its caption needs
  // more in the font and style in use.
  auto fixedButton = [this](const char* text, int width, int height) {
    auto* b = new QPushButton(text, this);
    const QFontMetrics metrics(font());
    const int margin = 2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) + 2;
    const QString caption = QString(text).remove('&');
    b->setFixedSize(std::max(width, metrics.horizontalAdvance(caption) + margin),
                    std::max(height, metrics.height() + 6));
    return b;
  };
  auto sizeLabel = [this](const char* text) {
    auto* l = new QLabel(text, this);
    l->setIndent(9);
    return l;
  };

  // The top: two columns of field, "..." button, "Convert" and a list box.
  Label5 = new QLabel("&File", this);
  Label6 = new QLabel("&Directory", this);
  for (QLabel* l : {Label5, Label6}) l->setIndent(8);
  txtFile = new TPathEdit(this);
  txtFile->setMinimumSize(137, 21);
  txtFile->setToolTip("File to Convert");
  txtFile->setPlaceholderText("File to Convert");
  Label5->setBuddy(txtFile);
  btnFile = fixedButton("...", 21, 21);
  btnFile->setToolTip("Choose an image file to show in the previews");
  btnConvFile = fixedButton("&Convert", 75, 25);
  btnConvFile->setToolTip("Convert the Displayed Image");
  cbBGColor = new TColorBox(this);
  cbBGColor->setMinimumSize(129, 22);
  cbBGColor->setToolTip(
      "Background Color\nTransparent and partly transparent parts of a picture are shown on this colour, in the "
      "previews and in the thumbnails written");
  cbBGColor->ChooseCustom = [this](TColor current) { return FDialogs->ChooseColor(current); };
  txtDirectory = new TPathEdit(this);
  txtDirectory->setMinimumSize(137, 21);
  txtDirectory->setToolTip("Directory of Files to Convert");
  txtDirectory->setPlaceholderText("Directory of Files to Convert");
  Label6->setBuddy(txtDirectory);
  btnDirectory = fixedButton("...", 21, 21);
  btnDirectory->setToolTip("Choose a folder: its convertible files are listed below");
  btnConvDir = fixedButton("Con&vert", 75, 25);
  btnConvDir->setToolTip("Convert All Files in Selected Directory");
  // A drop-down list without an edit field: only its entries can be chosen.
  cmbDirList = new TFileList(this);
  cmbDirList->setEditable(false);
  cmbDirList->setMinimumSize(129, 21);
  cmbDirList->setToolTip("List of Files in Directory");
  cmbDirList->setEnabled(false);

  auto* top = new QGridLayout;
  top->setContentsMargins(1, 0, 1, 0);
  top->setSpacing(0);
  top->setColumnMinimumWidth(1, 3);
  top->setColumnMinimumWidth(3, 39);
  top->setColumnMinimumWidth(5, 3);
  top->setColumnStretch(0, 1);
  top->setColumnStretch(4, 1);
  top->setRowMinimumHeight(1, 3);
  top->setRowMinimumHeight(3, 3);
  top->setRowMinimumHeight(5, 7);
  top->addWidget(Label5, 0, 0, 1, 3);
  top->addWidget(txtFile, 2, 0);
  top->addWidget(btnFile, 2, 2);
  top->addWidget(btnConvFile, 4, 0, Qt::AlignHCenter);
  top->addWidget(cbBGColor, 6, 0, 1, 3, Qt::AlignLeft);
  top->addWidget(Label6, 0, 4, 1, 3);
  top->addWidget(txtDirectory, 2, 4);
  top->addWidget(btnDirectory, 2, 6);
  top->addWidget(btnConvDir, 4, 4, Qt::AlignHCenter);
  // The list keeps the designed room to its right and widens with its column.
  auto* list = new QHBoxLayout;
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  list->addWidget(cmbDirList, 1);
  list->addSpacing(32);
  top->addLayout(list, 6, 4, 1, 3);

  // The middle: the previews in their frames, the zoom bar, the radio groups.
  // Columns: small | gap | medium (left part) | gap | medium (right part) |
  // gap | large (left part) | gap | large (right part); the resampler group
  // takes the first three, the fit group the fifth to seventh, the size group
  // the last. The large preview reaches down beside the zoom bar to the
  // resampler group's top.
  Label3 = sizeLabel("66x49");
  Label2 = sizeLabel("135x49");
  Label1 = sizeLabel("135x101");
  SmallImg = new TImage32Widget(FViews.View(tsSmall), this);
  MediumImg = new TImage32Widget(FViews.View(tsMedium), this);
  LargeImg = new TImage32Widget(FViews.View(tsLarge), this);
  for (TImage32Widget* w : {SmallImg, MediumImg, LargeImg}) {
    const QString size = QString("%1x%2").arg(w->View().Width()).arg(w->View().Height());
    w->setToolTip("The " + size +
                  " thumbnail as Convert writes it: click (or Space) to convert this size only, double-click (or "
                  "Enter) for all sizes");
  }
  sbScale = new TZoomBar(this);
  sbScale->setMinimumSize(176, 17);
  sbScale->setRange(10, 1000);
  sbScale->setValue(100);
  sbScale->setPageStep(10);
  sbScale->setSingleStep(1);
  sbScale->setToolTip("Zoom of the \"Scale\" fit, 10% to 1000%");
  lblScale = new QLabel(this);
  lblScale->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblScale->setMinimumWidth(lblScale->fontMetrics().horizontalAdvance("1000%") + 4);
  lblScale->setText("100%");
  rgResampler = new TRadioGroup("Resampler", {"TBox", "TLinear", "TSpline", "TLanczos*", "TMitchell"}, this);
  rgResampler->setMinimumSize(113, 97);
  rgFit = new TRadioGroup("Fit Image", {"Normal", "Stretch", "Scale", "Resize*"}, this);
  rgFit->setMinimumSize(113, 81);
  rgSize = new TRadioGroup("Image Size", {"Small (66x49)", "Medium (135x49)", "Large (135x101)", "All Sizes"}, this);
  rgSize->setMinimumSize(113, 81);
  // What each choice does; the asterisks mark the default choices.
  rgResampler->SetToolTips(
      "The kernel that scales the image into the previews and thumbnails (an asterisk marks the default choice)",
      {"Box: hard edges, fast (what a first start uses, as vorlo-convert does)", "Linear: smooth",
       "B-spline: the smoothest, a little soft", "Lanczos: sharp (the default choice, marked with an asterisk)",
       "Mitchell: sharp with little ringing"});
  rgFit->SetToolTips(
      "How the image fits into each preview (an asterisk marks the default choice)",
      {"At its own size, centred: a larger image is cut", "Stretched to fill the preview: its proportions change",
       "At the zoom of the bar below the previews",
       "As large as the preview allows, its proportions kept (the default "
       "choice, marked with an asterisk)"});
  rgSize->SetToolTips("The thumbnail sizes that Convert writes (a click on a preview chooses its size too)",
                      {"Only the small thumbnail, 66x49", "Only the medium thumbnail, 135x49",
                       "Only the large thumbnail, 135x101", "All three thumbnails"});
  // Selected at start: the kernel in effect (the box kernel), "Resize*", "All Sizes".
  rgResampler->SetItemIndex(0);
  rgFit->SetItemIndex(3);
  rgSize->SetItemIndex(3);

  auto* zoom = new QHBoxLayout;
  zoom->setContentsMargins(1, 0, 0, 0);
  zoom->setSpacing(4);
  zoom->addWidget(sbScale, 1);
  zoom->addWidget(lblScale);

  auto* middle = new QGridLayout;
  middle->setContentsMargins(0, 2, 0, 0);
  middle->setSpacing(0);
  // The designed widths and heights, widened where a control needs more, so
  // that a control spanning several columns or rows gets all it needs.
  const auto need = [](QWidget* w) { return w->minimumSizeHint().expandedTo(w->minimumSize()); };
  const int c8 = std::max(113, need(rgSize).width());
  const int c6 = std::max(12, LargeImg->width() - 11 - c8);
  const int c4 = std::max(91, need(rgFit).width() - 10 - c6);
  const int c2 = std::max({35, need(rgResampler).width() - 79, MediumImg->width() - 11 - c4});
  const int columns[] = {SmallImg->width(), 11, c2, 11, c4, 10, c6, 11, c8};
  for (int c = 0; c < 9; ++c) middle->setColumnMinimumWidth(c, columns[c]);
  const int r0 = std::max({15, need(Label1).height() + 2});
  const int r3 = std::max({17, need(sbScale).height(), need(lblScale).height()});
  const int r7 = std::max({81, need(rgFit).height(), need(rgSize).height(), need(rgResampler).height() - 16});
  const int rows[] = {r0, MediumImg->height(), 14, r3, 7, LargeImg->height() - MediumImg->height() - 14 - r3 - 7, 2,
                      r7};
  for (int r = 0; r < 8; ++r) middle->setRowMinimumHeight(r, std::max(0, rows[r]));
  middle->addWidget(Label3, 0, 0, Qt::AlignLeft | Qt::AlignTop);
  middle->addWidget(Label2, 0, 2, 1, 3, Qt::AlignLeft | Qt::AlignTop);
  // The large preview keeps to the right edge; its label stays above its left edge.
  Label1->setFixedWidth(LargeImg->width());
  middle->addWidget(Label1, 0, 6, 1, 3, Qt::AlignRight | Qt::AlignTop);
  middle->addWidget(SmallImg, 1, 0, Qt::AlignLeft | Qt::AlignTop);
  middle->addWidget(MediumImg, 1, 2, 1, 3, Qt::AlignLeft | Qt::AlignTop);
  middle->addWidget(LargeImg, 1, 6, 5, 3, Qt::AlignRight | Qt::AlignTop);
  middle->addLayout(zoom, 3, 0, 1, 5);
  middle->addWidget(rgResampler, 5, 0, 3, 3, Qt::AlignBottom);
  middle->addWidget(rgFit, 7, 4, 1, 3, Qt::AlignBottom);
  middle->addWidget(rgSize, 7, 8, Qt::AlignBottom);
  // The groups fill their cells' width.
  for (TRadioGroup* g : {rgResampler, rgFit, rgSize}) g->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  // The bottom: Close centred; a folder run's progress on its left and the
  // button that stops the run on its right.
  btnClose = fixedButton("C&lose", 75, 25);
  btnClose->setToolTip("Close the window (a folder conversion stops after the file in progress)");
  lblProgress = new TElidedLabel(this);
  lblProgress->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lblProgress->setMinimumWidth(60);
  lblProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblProgress->hide();
  btnCancel = fixedButton("Ca&ncel", 75, 25);
  btnCancel->setToolTip("Stop the conversion after the file in progress");
  btnCancel->hide();
  auto* bottom = new QGridLayout;
  bottom->setContentsMargins(1, 7, 1, 0);
  bottom->setHorizontalSpacing(6);
  bottom->setColumnStretch(0, 1);
  bottom->setColumnStretch(2, 1);
  bottom->addWidget(lblProgress, 0, 0);
  bottom->addWidget(btnClose, 0, 1);
  bottom->addWidget(btnCancel, 0, 2, Qt::AlignRight);
  // Keeps the row's height while Cancel is hidden.
  bottom->setRowMinimumHeight(0, 25);

  // A larger window widens the fields and the list; the previews and groups
  // keep their sizes, centred below the fields, and Close stays at the bottom.
  auto* centred = new QHBoxLayout;
  centred->setContentsMargins(0, 0, 0, 0);
  centred->addStretch(1);
  centred->addLayout(middle);
  centred->addStretch(1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(15, 8, 15, 10);
  outer->setSpacing(0);
  outer->addLayout(top);
  outer->addLayout(centred);
  outer->addStretch(1);
  outer->addLayout(bottom);

  // Tab order: as the eye reads the window, row by row.
  std::vector<QWidget*> order = {txtFile,   btnFile,    txtDirectory, btnDirectory, btnConvFile, btnConvDir,
                                 cbBGColor, cmbDirList, SmallImg,     MediumImg,    LargeImg,    sbScale};
  for (TRadioGroup* g : {rgResampler, rgFit, rgSize})
    for (int i = 0; i < g->Count(); ++i) order.push_back(g->Item(i));
  order.push_back(btnClose);
  order.push_back(btnCancel);
  for (size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);

  // Event bindings. The list loads on a choice of the user only (a click in
  // its drop-down, or the arrow keys), once per choice.
  connect(btnFile, &QPushButton::clicked, this, [this] { btnFileClick(); });
  connect(txtFile, &QLineEdit::returnPressed, this, [this] { txtFileReturnPressed(); });
  connect(btnDirectory, &QPushButton::clicked, this, [this] { btnDirectoryClick(); });
  connect(txtDirectory, &QLineEdit::returnPressed, this, [this] { txtDirectoryReturnPressed(); });
  connect(cmbDirList, &QComboBox::activated, this, [this](int) { cmbDirListChange(); });
  connect(rgFit, &TRadioGroup::Clicked, this, [this] { rgFitClick(); });
  connect(rgResampler, &TRadioGroup::Clicked, this, [this] { rgResamplerClick(); });
  connect(cbBGColor, &TColorBox::ColorChanged, this, [this] { cbBGColorChange(); });
  connect(sbScale, &QScrollBar::valueChanged, this, [this](int) { sbScaleChange(); });
  connect(SmallImg, &TImage32Widget::Clicked, this, [this] { SmallImgClick(); });
  connect(MediumImg, &TImage32Widget::Clicked, this, [this] { MediumImgClick(); });
  connect(LargeImg, &TImage32Widget::Clicked, this, [this] { LargeImgClick(); });
  for (TImage32Widget* w : {SmallImg, MediumImg, LargeImg})
    connect(w, &TImage32Widget::DoubleClicked, this, [this] { SmallImgDblClick(); });
  connect(btnConvFile, &QPushButton::clicked, this, [this] { btnConvFileClick(); });
  connect(btnConvDir, &QPushButton::clicked, this, [this] { btnConvDirClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

  // The window's context menu (a right click on a preview or between the
  // controls): how JPEGs are decoded, for the previews and for conversions.
  actFastJpeg = new QAction("Fast JPEG decoding", this);
  actFastJpeg->setCheckable(true);
  actFastJpeg->setToolTip(
      "Decode large JPEGs at a half, a quarter or an eighth of their size: 2 to 3.5 times as fast; "
      "the thumbnails differ slightly from the exact ones");
  connect(actFastJpeg, &QAction::toggled, this, [this] { actFastJpegClick(); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] {
    if (FRunning) btnCancelClick();
  });

  // The designed arrangement is the window's starting size and its minimum:
  // it can be enlarged, and shrunk back to it. No text asks for more room (the
  // fields and the list shorten long names), so nothing widens it by itself.
  const QSize start = outer->totalSizeHint();
  setMinimumSize(start);
  resize(start);
  outer->activate();
}

void TForm1::CentreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // A size remembered from a larger screen is made to fit this one.
  resize(size().boundedTo(area.size() - (frameGeometry().size() - size())).expandedTo(minimumSize()));
  move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
}

void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    FDialogs->ShowError(e.what());
  }
}

void TForm1::FormCreate() {
  setWindowTitle(kApplicationTitle);
  sbScale->setEnabled(false);
  lblScale->setEnabled(false);
  // The views, their kernel resamplers (box kernel, which the kernel group
  // shows) and the capture and output bitmaps are made with FViews. Then the
  // settings of the last session.
  RestoreSettings();
}

void TForm1::RestoreSettings() {
  const QSettings settings;
  LastFileFolder = settings.value(kKeyFileFolder).toString().toStdString();
  SourceDirectory = settings.value(kKeyFolder).toString().toStdString();
  rgFit->SetItemIndex(Clamped(settings.value(kKeyFit), 0, 3, 3));
  rgFitClick();
  {
    // The zoom applies directly; the bar's change handler would repaint it
    // before the window is shown.
    const QSignalBlocker block(sbScale);
    sbScale->setValue(Clamped(settings.value(kKeyZoom), 10, 1000, 100));
  }
  lblScale->setText(QString::number(sbScale->value()) + "%");
  FViews.SetScale(float(sbScale->value()) / 100.0f);
  const int kernel = Clamped(settings.value(kKeyKernel), 0, 4, 0);
  rgResampler->SetItemIndex(kernel);
  if (kernel != 0) rgResamplerClick();
  bool ok = false;
  const uint background = settings.value(kKeyBackground).toUInt(&ok);
  if (ok && background <= 0xFFFFFF) cbBGColor->SelectColor(TColor(background));
  rgSize->SetItemIndex(Clamped(settings.value(kKeySizes), 0, 3, 3));
  actFastJpeg->setChecked(settings.value(kKeyFastJpeg, false).toBool());
  const QSize size = settings.value(kKeyWindowSize).toSize();
  if (size.isValid()) resize(size.expandedTo(minimumSize()));
}

void TForm1::SaveSettings() const {
  QSettings settings;
  settings.setValue(kKeyFileFolder, QString::fromStdString(LastFileFolder));
  settings.setValue(kKeyFolder, QString::fromStdString(SourceDirectory));
  settings.setValue(kKeyFit, rgFit->ItemIndex());
  settings.setValue(kKeyZoom, sbScale->value());
  settings.setValue(kKeyKernel, rgResampler->ItemIndex());
  settings.setValue(kKeyBackground, uint(cbBGColor->Selected()));
  settings.setValue(kKeySizes, rgSize->ItemIndex());
  settings.setValue(kKeyFastJpeg, actFastJpeg->isChecked());
  settings.setValue(kKeyWindowSize, size());
}

void TForm1::LoadIntoPreviews(const std::string& path, bool showWarnings) {
  // A status line says what was wrong with the file shown (a picture decoded
  // only in part); it goes with the next load.
  ShowStatus(QString(), QString());
  const TLoadResult result = FViews.LoadIntoViews(path, kAllSizes);
  ShownFile = path;
  if (showWarnings && !result.Warnings.empty()) {
    QString details = FromBytes(path) + ":";
    for (const std::string& w : result.Warnings) details += "\n" + FromBytes(w);
    ShowStatus("Warning: " + FromBytes(JoinedWarnings(result.Warnings)), details);
  }
}

void TForm1::ShowStatus(const QString& text, const QString& details) {
  lblProgress->setText(text);
  lblProgress->setToolTip(details);
  lblProgress->setVisible(!text.isEmpty());
}

void TForm1::SetFileField(const std::string& path) {
  FFileFieldPath = path;
  FFileFieldText = FromBytes(path);
  txtFile->setText(FFileFieldText);
  txtFile->setToolTip(path.empty() ? QString("File to Convert") : FFileFieldText);
}

std::string TForm1::FileFieldPath() const {
  if (txtFile->text() == FFileFieldText) return FFileFieldPath;
  return txtFile->text().toStdString();
}

void TForm1::OpenFile(const std::string& path) {
  SetFileField(path);
  LastFileFolder = FolderOf(Absolute(path));
  SelectListEntryOf(path);
  LoadIntoPreviews(path);
}

void TForm1::SelectListEntryOf(const std::string& path) {
  // The list names the file shown when it lists it, else nothing.
  int index = -1;
  const std::string full = Absolute(path);
  if (cmbDirList->count() > 0 && Absolute(FolderOf(full)) == Absolute(SourceDirectory)) {
    const std::string name = full.substr(full.find_last_of('/') + 1);
    for (int i = 0; i < cmbDirList->count() && index < 0; ++i)
      if (EntryName(i) == name) index = i;
  }
  const QSignalBlocker block(cmbDirList);
  cmbDirList->setCurrentIndex(index);
}

void TForm1::btnFileClick() {
  Guarded([&] {
    if (FRunning) return;
    const std::optional<std::string> path = FDialogs->OpenFile(LastFileFolder);
    if (!path) return;
    OpenFile(*path);
  });
}

void TForm1::txtFileReturnPressed() {
  Guarded([&] {
    if (FRunning) return;
    const std::string path = FileFieldPath();
    if (path.empty() || path == " ") return;
    OpenFile(path);
  });
}

void TForm1::OpenFolder(const std::string& path) {
  // The folder is listed before anything changes, so that one that cannot be
  // read leaves the window as it was. Every entry, in name order; each entry
  // keeps the name's bytes beside the text it shows, so that names which are
  // not UTF-8 load.
  const std::vector<std::string> names = ListConvertibleFiles(path, true);
  SourceDirectory = path;
  txtDirectory->setText(FromBytes(path));
  txtDirectory->setToolTip(FromBytes(path));
  cmbDirList->setEnabled(true);
  FDialogs->SetBusyCursor();
  struct TRestore {
    TDialogs& Dialogs;
    ~TRestore() { Dialogs.RestoreCursor(); }
  } restore{*FDialogs};
  // A folder without convertible files says so in the list's place, and the
  // previews show nothing any more.
  cmbDirList->setPlaceholderText(names.empty() ? "No convertible files in " + FromBytes(path) : QString());
  if (names.empty()) {
    FViews.ReleaseImages();
    ShownFile.clear();
    SetFileField("");
  }
  {
    const QSignalBlocker block(cmbDirList);
    cmbDirList->clear();
    for (const std::string& n : names) cmbDirList->addItem(FromBytes(n), QByteArray(n.data(), qsizetype(n.size())));
    // The open list shortens long names: each entry's tooltip is its whole name.
    for (int i = 0; i < cmbDirList->count(); ++i) cmbDirList->setItemData(i, cmbDirList->itemText(i), Qt::ToolTipRole);
    if (!names.empty()) cmbDirList->setCurrentIndex(0);
  }
  if (!names.empty()) LoadListedFile();
}

void TForm1::btnDirectoryClick() {
  Guarded([&] {
    if (FRunning) return;
    if (!IsDirectory(SourceDirectory)) SourceDirectory.clear();
    std::string folder = SourceDirectory;
    if (!FDialogs->BrowseFolder("Directory of Files to Convert", folder)) return;
    OpenFolder(folder);
  });
}

void TForm1::txtDirectoryReturnPressed() {
  Guarded([&] {
    if (FRunning) return;
    const std::string path = txtDirectory->text().toStdString();
    if (path.empty() || path == " ") return;
    OpenFolder(Absolute(path));
  });
}

void TForm1::OpenPath(const std::string& path) {
  Guarded([&] {
    if (FRunning) return;
    if (IsDirectory(path))
      OpenFolder(Absolute(path));
    else
      OpenFile(Absolute(path));
  });
}

std::string TForm1::EntryName(int index) const {
  const QVariant bytes = cmbDirList->itemData(index);
  if (bytes.typeId() == QMetaType::QByteArray) return bytes.toByteArray().toStdString();
  return cmbDirList->itemText(index).toStdString();
}

std::string TForm1::SelectedEntry() const {
  const int index = cmbDirList->currentIndex();
  return index < 0 ? std::string() : EntryName(index);
}

void TForm1::LoadListedFile(bool showWarnings) {
  // The entry shown is the file named in the file field too: the field, the
  // previews and Convert under it agree.
  const std::string path = SourceDirectory + "/" + SelectedEntry();
  SetFileField(path);
  LoadIntoPreviews(path, showWarnings);
}

void TForm1::cmbDirListChange() {
  Guarded([&] {
    if (FRunning || cmbDirList->currentIndex() < 0) return;
    LoadListedFile();
  });
}

void TForm1::rgFitClick() {
  const int index = rgFit->ItemIndex();
  // A JPEG decoded fast may be decoded again for the new fit.
  Guarded([&] {
    if (index >= 0 && index < int(FitModeTable.size())) FViews.SetScaleMode(FitModeTable[size_t(index)]);
  });
  sbScale->setEnabled(index == 2);
  lblScale->setEnabled(index == 2);
}

void TForm1::rgResamplerClick() {
  const int index = rgResampler->ItemIndex();
  if (index >= 0 && index < int(KernelTable.size())) FViews.SetKernel(KernelTable[size_t(index)]);
}

void TForm1::cbBGColorChange() {
  Guarded([&] { FViews.SetColor(cbBGColor->Selected()); });
}

void TForm1::sbScaleChange() {
  lblScale->setText(QString::number(sbScale->value()) + "%");
  sbScale->repaint();
  lblScale->repaint();
  Guarded([&] { FViews.SetScale(float(sbScale->value()) / 100.0f); });
}

void TForm1::actFastJpegClick() {
  Guarded([&] { FViews.SetFastDecoding(actFastJpeg->isChecked()); });
}

void TForm1::SmallImgClick() { rgSize->SetItemIndex(0); }
void TForm1::MediumImgClick() { rgSize->SetItemIndex(1); }
void TForm1::LargeImgClick() { rgSize->SetItemIndex(2); }
void TForm1::SmallImgDblClick() { rgSize->SetItemIndex(3); }

void TForm1::CaptureSelectedPreviews() { FViews.CaptureSelected(rgSize->ItemIndex()); }

bool TForm1::SaveSelectedOutputs(const std::string& prefix, std::string* error) {
  // A failing write ends the sequence.
  return FViews.SaveSelected(rgSize->ItemIndex(), prefix, BaseName, error);
}

void TForm1::btnConvFileClick() {
  Guarded([&] {
    if (FRunning) return;
    const QString text = txtFile->text();
    if (text.isEmpty() || text == " ") {
      // No file named (the field emptied by hand): the image shown, if any.
      if (ShownFile.empty()) {
        FDialogs->ShowMessage(kNothingToConvert);
        return;
      }
    } else {
      // The file the field names, loaded first when the previews show another
      // one (a path typed without Enter, or a file that failed to load).
      const std::string path = FileFieldPath();
      if (path != ShownFile) OpenFile(path);
    }
    // The capture is taken before the dialog covers the previews.
    CaptureSelectedPreviews();
    // The dialog suggests the shown file's base name, in its folder.
    const std::string source = Absolute(ShownFile);
    const std::optional<std::string> path = FDialogs->SaveFile(FolderOf(source) + BaseNameOf(source) + ".bmp");
    if (!path) return;
    BaseName = BaseNameOf(*path);
    // The outputs go into the folder chosen in the save dialog.
    SaveSelectedOutputs(FolderOf(*path));
  });
}

void TForm1::EnterRun() {
  FRunning = true;
  FCancelRequested = false;
  FEnabledBeforeRun.clear();
  for (QWidget* w : std::initializer_list<QWidget*>{txtFile, btnFile, txtDirectory, btnDirectory, btnConvFile,
                                                    btnConvDir, cbBGColor, cmbDirList, SmallImg, MediumImg, LargeImg,
                                                    sbScale, lblScale, rgResampler, rgFit, rgSize}) {
    FEnabledBeforeRun.emplace_back(w, w->isEnabled());
    w->setEnabled(false);
  }
  lblProgress->clear();
  lblProgress->show();
  btnCancel->setEnabled(true);
  btnCancel->show();
}

void TForm1::LeaveRun() {
  for (const auto& [w, enabled] : FEnabledBeforeRun) w->setEnabled(enabled);
  FEnabledBeforeRun.clear();
  lblProgress->hide();
  lblProgress->clear();
  btnCancel->hide();
  FRunning = false;
}

void TForm1::btnConvDirClick() {
  // A click that reaches the handler while a run goes on is not a second run.
  if (FRunning) return;
  Guarded([&] {
    const QString text = txtDirectory->text();
    if (text.isEmpty() || text == " " || cmbDirList->count() == 0) return;
    const std::string output = SourceDirectory + "/ZuvizEzor/";
    ::mkdir(output.c_str(), 0777);  // a failure (it exists) is ignored
    std::exception_ptr failure;
    TRunSummary summary;
    {
      FDialogs->SetBusyCursor();
      EnterRun();
      // Controls and cursor come back in every case, before an error of the
      // closing reload is shown.
      struct TRestore {
        TForm1& Form;
        ~TRestore() {
          Form.LeaveRun();
          Form.FDialogs->RestoreCursor();
        }
      } restore{*this};
      const int count = cmbDirList->count();
      const int selection = rgSize->ItemIndex();
      // The names of this run: no file overwrites another one's thumbnails.
      TBaseNamer namer;
      int last = -1;  // the last entry whose turn came
      summary.Total = count;
      // Set when the user ticks "Don't show again" in an error box.
      bool quiet = false;
      for (int i = 0; i < count; ++i) {
        const std::string entry = EntryName(i);
        const QString shown = cmbDirList->itemText(i);
        lblProgress->setText(QString("%1 of %2: %3").arg(i + 1).arg(count).arg(shown));
        lblProgress->setToolTip(lblProgress->text());
        // The window repaints and takes Cancel and Close between two files:
        // a file in progress is always finished, so no file is left partial.
        FDialogs->ProcessEvents();
        if (FCancelRequested) {
          summary.Cancelled = true;
          break;
        }
        const std::string path = SourceDirectory + "/" + entry;
        // A name is given out at the file's turn, whether it loads or not.
        const std::string base = namer.Next(output, BaseNameOf(entry), size_t(i));
        last = i;
        // From here the previews show this run's files (or their fill); the
        // list and the file field follow.
        ShownFile.clear();
        {
          const QSignalBlocker block(cmbDirList);
          cmbDirList->setCurrentIndex(i);
        }
        SetFileField(path);
        TFileOutcome& outcome = summary.Files.emplace_back();
        outcome.Name = shown.toStdString();
        outcome.Path = path;
        bool loadFailed = false;
        try {
          FViews.LoadIntoViews(path, selection, ToColor32(cbBGColor->Selected()),
                               [&](const std::string& m) { outcome.Warnings.push_back(m); });
          CaptureSelectedPreviews();
          BaseName = base;
          // A write that fails shows no box; the summary tells.
          std::string error;
          if (!SaveSelectedOutputs(output, &error)) {
            outcome.Failed = true;
            outcome.Error = "Error Writing Image: " + error;
          }
        } catch (const std::exception& e) {
          outcome.Failed = loadFailed = true;
          outcome.Error = e.what();
        }
        // The file on the screen (or the fill of one that failed), each
        // preview painted once, before a box covers it.
        RepaintPreviews(selection);
        if (loadFailed && !quiet) quiet = FDialogs->ShowRunError("Error Loading Image: " + path + "\n" + outcome.Error);
      }
      // The entry the run ended with is selected and shown whole (a run of one
      // size touched one preview only); not when the window is closing.
      if (last >= 0 && !FCloseAfterRun) {
        {
          const QSignalBlocker block(cmbDirList);
          cmbDirList->setCurrentIndex(last);
        }
        try {
          LoadListedFile(false);
        } catch (...) {
          failure = std::current_exception();
        }
      }
    }
    // Files converted from pictures decoded only in part are counted in the
    // status line, their warnings in its tip; every run ends with its summary,
    // unless the window is closing.
    QStringList warned;
    for (const TFileOutcome& f : summary.Files)
      if (!f.Failed && !f.Warnings.empty())
        warned.push_back(FromBytes(f.Name) + ": " + FromBytes(JoinedWarnings(f.Warnings)));
    if (!warned.isEmpty())
      ShowStatus(QString("%1 of the files converted with warnings").arg(warned.size()), warned.join("\n"));
    if (!FCloseAfterRun) FDialogs->ShowRunSummary(summary);
    if (failure) std::rethrow_exception(failure);
  });
  if (FCloseAfterRun) {
    FCloseAfterRun = false;
    close();
  }
}

void TForm1::RepaintPreviews(int selection) {
  // One repaint of their area paints each of them once, whatever changes of
  // their surfaces asked for a repaint since the last one.
  const TImage32Widget* previews[] = {SmallImg, MediumImg, LargeImg};
  QRegion area;
  for (int size : SelectedSizes(selection)) area += previews[size]->geometry();
  repaint(area);
}

void TForm1::btnCancelClick() {
  if (!FRunning) return;
  FCancelRequested = true;
  btnCancel->setEnabled(false);
}

void TForm1::btnCloseClick() { close(); }

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The size is remembered with the other settings.
  FSaveTimer.start();
}

void TForm1::paintEvent(QPaintEvent*) {
  // FormPaint: the frames around the previews are painted by the previews
  // themselves (one black pixel outside each view), so that no scale factor of
  // the screen can let a preview cover its own frame.
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing during a folder run ends the run after the file in progress; the
  // window closes then.
  if (FRunning) {
    FCancelRequested = true;
    FCloseAfterRun = true;
    event->ignore();
    return;
  }
  // FormClose: the bitmaps go with the window; closing it ends the program.
  SaveSettings();
  event->accept();
}

namespace {

// The local path of the first dropped item, or "" when it is none.
std::string FirstDroppedPath(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().isEmpty()) return std::string();
  const QUrl url = data->urls().first();
  if (!url.isLocalFile()) return std::string();
  return QFile::encodeName(url.toLocalFile()).toStdString();
}

}  // namespace

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  // The setting stays as it is while a folder run goes on.
  if (FRunning) return;
  QMenu menu(this);
  menu.setToolTipsVisible(true);
  menu.addAction(actFastJpeg);
  menu.exec(event->globalPos());
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!FRunning && !FirstDroppedPath(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  // Of several items the first is taken: a folder as if chosen in the folder
  // picker, a file as if chosen in the open dialog.
  const std::string path = FirstDroppedPath(event->mimeData());
  if (FRunning || path.empty()) return;
  event->acceptProposedAction();
  OpenPath(path);
}

}  // namespace vorlo
