#include "app/Form1.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>

#include "app/QtDialogs.h"

namespace vorlo {

namespace {

const char* kCaption = "Vorlo Image Converter v1.2.1";
const char* kTahoma = "/usr/share/wine/fonts/tahoma.ttf";

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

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

}  // namespace

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
  FGroup.setExclusive(true);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);  // owned by the group box
    FGroup.addButton(button, i);
    FButtons.push_back(button);
  }
  connect(&FGroup, &QButtonGroup::idClicked, this, [this](int) { emit Clicked(); });
}

int TRadioGroup::ItemIndex() const { return FGroup.checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < Count()) FButtons[size_t(index)]->setChecked(true);
}

static void LayoutRadioItems(TRadioGroup* group) {
  // Items evenly spaced in the box below its caption.
  const int top = 16, count = group->Count();
  const int step = count ? (group->height() - top - 4) / count : 0;
  for (int i = 0; i < count; ++i) group->Item(i)->setGeometry(8, top + i * step, group->width() - 12, step);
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
  BuildControls();
  FormCreate();
}

TForm1::~TForm1() {
  // The previews show views this window owns: they go first.
  delete SmallImg;
  delete MediumImg;
  delete LargeImg;
}

void TForm1::BuildControls() {
  // The client area holds every control at its place; the outer window with
  // its frame is 401 x 374.
  setFixedSize(393, 347);
  auto place = [](QWidget* w, int left, int top, int width, int height) { w->setGeometry(left, top, width, height); };

  auto label = [this](const char* text, int left, int top) {
    auto* l = new QLabel(text, this);
    l->move(left, top);
    l->adjustSize();
  };
  label("File", 24, 8);
  label("Directory", 224, 8);
  label("66x49", 24, 104);
  label("135x49", 103, 104);
  label("135x101", 250, 104);

  txtFile = new QLineEdit(this);
  place(txtFile, 16, 24, 137, 21);
  txtFile->setToolTip("File to Convert");
  btnFile = new QPushButton("...", this);
  place(btnFile, 156, 24, 21, 21);
  LargeImg = new TImage32Widget(FViews.View(tsLarge), this);
  LargeImg->move(242, 120);
  MediumImg = new TImage32Widget(FViews.View(tsMedium), this);
  MediumImg->move(95, 120);
  SmallImg = new TImage32Widget(FViews.View(tsSmall), this);
  SmallImg->move(16, 120);
  rgResampler = new TRadioGroup("Resampler", {"TBox", "TLinear", "TSpline", "TLanczos*", "TMitchell"}, this);
  place(rgResampler, 16, 208, 113, 97);
  rgResampler->SetItemIndex(3);
  rgFit = new TRadioGroup("Fit Image", {"Normal", "Stretch", "Scale", "Resize*"}, this);
  place(rgFit, 140, 224, 113, 81);
  rgFit->SetItemIndex(3);
  btnClose = new QPushButton("Close", this);
  place(btnClose, 159, 312, 75, 25);
  txtDirectory = new QLineEdit(this);
  place(txtDirectory, 216, 24, 137, 21);
  txtDirectory->setToolTip("Directory of Files to Convert");
  btnDirectory = new QPushButton("...", this);
  place(btnDirectory, 356, 24, 21, 21);
  cbBGColor = new TColorBox(this);
  place(cbBGColor, 16, 80, 129, 22);
  cbBGColor->setToolTip("Background Color");
  cbBGColor->ChooseCustom = [this](TColor current) { return FDialogs->ChooseColor(current); };
  rgSize = new TRadioGroup("Image Size", {"Small (66x49)", "Medium (135x49)", "Large (135x101)", "All Sizes"}, this);
  place(rgSize, 264, 224, 113, 81);
  rgSize->SetItemIndex(3);
  cmbDirList = new QComboBox(this);
  cmbDirList->setEditable(true);
  cmbDirList->setInsertPolicy(QComboBox::NoInsert);
  place(cmbDirList, 216, 80, 129, 21);
  cmbDirList->setToolTip("List of Files in Directory");
  cmbDirList->setEnabled(false);
  sbScale = new QScrollBar(Qt::Horizontal, this);
  place(sbScale, 16, 184, 209, 17);
  sbScale->setRange(10, 1000);
  sbScale->setValue(100);
  sbScale->setPageStep(10);
  sbScale->setSingleStep(1);
  btnConvFile = new QPushButton("Convert", this);
  place(btnConvFile, 47, 48, 75, 25);
  btnConvFile->setToolTip("Convert the Displayed Image");
  btnConvDir = new QPushButton("Convert", this);
  place(btnConvDir, 247, 48, 75, 25);
  btnConvDir->setToolTip("Convert All Files in Selected Directory");
  for (TRadioGroup* g : {rgResampler, rgFit, rgSize}) LayoutRadioItems(g);

  // Tab order.
  QWidget* order[] = {txtFile,  btnFile,      LargeImg,  MediumImg, SmallImg,   rgResampler, rgFit,      btnClose,
                      txtDirectory, btnDirectory, cbBGColor, rgSize, cmbDirList, sbScale,     btnConvFile, btnConvDir};
  for (QWidget* w : {static_cast<QWidget*>(LargeImg), static_cast<QWidget*>(MediumImg), static_cast<QWidget*>(SmallImg)})
    w->setFocusPolicy(Qt::TabFocus);
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  // Event bindings.
  connect(btnFile, &QPushButton::clicked, this, [this] { btnFileClick(); });
  connect(btnDirectory, &QPushButton::clicked, this, [this] { btnDirectoryClick(); });
  connect(cmbDirList, &QComboBox::activated, this, [this](int) { cmbDirListChange(); });
  connect(cmbDirList, &QComboBox::editTextChanged, this, [this](const QString&) {
    if (cmbDirList->hasFocus()) cmbDirListChange();
  });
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
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

  // Centred on the screen when first shown.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(401 / 2, 374 / 2));
}

void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    FDialogs->ShowError(e.what());
  }
}

void TForm1::FormCreate() {
  setWindowTitle(kCaption);
  sbScale->setEnabled(false);
  // The views, their kernel resamplers (box kernel although "TLanczos*" shows
  // selected) and the capture and output bitmaps are made with FViews.
}

void TForm1::LoadIntoPreviews(const std::string& path) {
  std::vector<std::string> warnings;
  FViews.LoadIntoViews(path, kAllSizes, std::nullopt, [&](const std::string& m) { warnings.push_back(m); });
  if (!warnings.empty()) {
    std::string text;
    for (const std::string& w : warnings) text += (text.empty() ? "" : "\n") + w;
    FDialogs->ShowWarning(text);
  }
}

void TForm1::btnFileClick() {
  Guarded([&] {
    const std::optional<std::string> path = FDialogs->OpenFile();
    if (!path) return;
    txtFile->setText(QString::fromStdString(*path));
    txtFile->setToolTip(QString::fromStdString(*path));
    LoadIntoPreviews(txtFile->text().toStdString());
  });
}

void TForm1::btnDirectoryClick() {
  Guarded([&] {
    if (!IsDirectory(SourceDirectory)) SourceDirectory.clear();
    std::string folder = SourceDirectory;
    if (!FDialogs->BrowseFolder("Directory of Files to Convert", folder)) return;
    SourceDirectory = folder;
    txtDirectory->setText(QString::fromStdString(folder));
    txtDirectory->setToolTip(QString::fromStdString(folder));
    cmbDirList->setEnabled(true);
    {
      const QSignalBlocker block(cmbDirList);
      cmbDirList->clear();
    }
    bool busy = false;
    struct TRestore {
      TDialogs& Dialogs;
      bool& Busy;
      ~TRestore() {
        if (Busy) Dialogs.RestoreCursor();
      }
    } restore{*FDialogs, busy};
    // Every entry of the folder, in name order. Each entry keeps the name's
    // bytes beside the text it shows, so that names which are not UTF-8 load.
    const std::vector<std::string> names = ListConvertibleFiles(SourceDirectory, true);
    FDialogs->SetBusyCursor();
    busy = true;
    {
      const QSignalBlocker block(cmbDirList);
      for (const std::string& n : names)
        cmbDirList->addItem(QString::fromUtf8(n.data(), qsizetype(n.size())),
                            QByteArray(n.data(), qsizetype(n.size())));
      if (!names.empty()) cmbDirList->setCurrentIndex(0);
    }
    if (!names.empty()) LoadIntoPreviews(SourceDirectory + "/" + names[0]);
  });
}

std::string TForm1::EntryName(int index) const {
  const QVariant bytes = cmbDirList->itemData(index);
  if (bytes.typeId() == QMetaType::QByteArray) return bytes.toByteArray().toStdString();
  return cmbDirList->itemText(index).toStdString();
}

std::string TForm1::SelectedEntry() const {
  const int index = cmbDirList->currentIndex();
  if (index < 0 || cmbDirList->currentText() != cmbDirList->itemText(index)) return std::string();
  return EntryName(index);
}

void TForm1::LoadListedFile() { LoadIntoPreviews(SourceDirectory + "/" + SelectedEntry()); }

void TForm1::cmbDirListChange() {
  Guarded([&] { LoadListedFile(); });
}

void TForm1::rgFitClick() {
  const int index = rgFit->ItemIndex();
  if (index >= 0 && index < int(FitModeTable.size())) FViews.SetScaleMode(FitModeTable[size_t(index)]);
  sbScale->setEnabled(index == 2);
}

void TForm1::rgResamplerClick() {
  const int index = rgResampler->ItemIndex();
  if (index >= 0 && index < int(KernelTable.size())) FViews.SetKernel(KernelTable[size_t(index)]);
}

void TForm1::cbBGColorChange() { FViews.SetColor(cbBGColor->Selected()); }

void TForm1::sbScaleChange() {
  sbScale->repaint();
  FViews.SetScale(float(sbScale->value()) / 100.0f);
}

void TForm1::SmallImgClick() { rgSize->SetItemIndex(0); }
void TForm1::MediumImgClick() { rgSize->SetItemIndex(1); }
void TForm1::LargeImgClick() { rgSize->SetItemIndex(2); }
void TForm1::SmallImgDblClick() { rgSize->SetItemIndex(3); }

void TForm1::CaptureSelectedPreviews() { FViews.CaptureSelected(rgSize->ItemIndex()); }

void TForm1::SaveSelectedOutputs(const std::string& prefix) {
  // A failing write ends the sequence silently.
  FViews.SaveSelected(rgSize->ItemIndex(), prefix, BaseName);
}

void TForm1::btnConvFileClick() {
  Guarded([&] {
    const QString text = txtFile->text();
    if ((text.isEmpty() || text == " ") && !cmbDirList->isEnabled()) return;
    // The capture is taken before the dialog covers the previews.
    CaptureSelectedPreviews();
    const std::optional<std::string> path = FDialogs->SaveFile();
    if (!path) return;
    BaseName = BaseNameOf(*path);
    // The outputs go into the folder chosen in the save dialog.
    SaveSelectedOutputs(FolderOf(*path));
  });
}

void TForm1::btnConvDirClick() {
  Guarded([&] {
    const QString text = txtDirectory->text();
    if (text.isEmpty() || text == " " || cmbDirList->count() == 0) return;
    const std::string output = SourceDirectory + "/ZuvizEzor/";
    ::mkdir(output.c_str(), 0777);  // a failure (it exists) is ignored
    std::exception_ptr failure;
    {
      FDialogs->SetBusyCursor();
      FViews.SetRepaintMode(rmDirect);
      // Repaint modes and cursor come back in every case, before an error of
      // the closing reload is shown.
      struct TRestore {
        TForm1& Form;
        ~TRestore() {
          Form.FViews.SetRepaintMode(rmFull);
          Form.FDialogs->RestoreCursor();
        }
      } restore{*this};
      const int count = cmbDirList->count();
      const int selection = rgSize->ItemIndex();
      // The names of this run: no file overwrites another one's thumbnails.
      TBaseNamer namer;
      for (int i = 0; i < count; ++i) {
        const std::string entry = EntryName(i);
        const std::string path = SourceDirectory + "/" + entry;
        // A name is given out at the file's turn, whether it loads or not.
        const std::string base = namer.Next(output, BaseNameOf(entry), size_t(i));
        try {
          FViews.LoadIntoViews(path, selection, ToColor32(cbBGColor->Selected()));
          CaptureSelectedPreviews();
          BaseName = base;
          SaveSelectedOutputs(output);
        } catch (const std::exception&) {
          FDialogs->ShowMessage("Error Loading Image: " + path);
        }
        // Keep the window painted and answering between files; input waits.
        FDialogs->ProcessPaintEvents();
      }
      {
        const QSignalBlocker block(cmbDirList);
        cmbDirList->setCurrentIndex(count - 1);
      }
      try {
        LoadListedFile();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  });
}

void TForm1::btnCloseClick() { close(); }

void TForm1::paintEvent(QPaintEvent*) {
  // FormPaint: a 1-pixel black frame one pixel outside each preview.
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1));
  const TRect frames[3] = {{15, 119, 83, 170}, {94, 119, 231, 170}, {241, 119, 378, 222}};
  for (const TRect& r : frames) painter.drawRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // FormClose: the bitmaps go with the window; closing it ends the program.
  event->accept();
}

}  // namespace vorlo
