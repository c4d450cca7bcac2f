/*
 * Puts up the message boxes and the file, folder and colour pickers over one owner window, and
 * turns the user's answer into plain C++ values. Arguments are converted to Qt types on the way in
 * and results back on the way out. Each dialog lives only for its call, which blocks in a nested
 * event loop until the user closes it; a cancelled picker gives nullopt or false. The cursor
 * methods work on the application-wide override stack, so they have to be called in pairs.
 */
#include "app/QtDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace vorlo {

namespace {
const char* kTitle = "Vorlo Image Converter v1.2.1";  // the application title
}

// Two semicolons separate the entries, and the patterns in an entry's parentheses are what the
// dialog matches. The first entry is the one selected when the dialog opens.
QString OpenDialogFilter() {
  return "Supported Formats (*.bmp *.dib *.jpg *.jpeg *.gif *.png *.tif *.tiff *.bw *.rgb *.rgba *.sgi *.cel *.pic "
         "*.tga *.vst *.icb *.vda *.win *.pcx *.pcc *.scr *.pcd *.ppm *.pgm *.pbm *.pnm *.cut *.pal *.rla *.rpf *.psd "
         "*.pdd *.psp *.ico *.webp *.heic *.heif *.avif *.jxl);;"
         "Bitmap (*.bmp *.dib);;"
         "Jpeg (*.jpg *.jpeg);;"
         "Gif (*.gif);;"
         "Png (*.png);;"
         "Tiff (*.tif *.tiff);;"
         // Any file: one whose extension is not listed may still load (an
         // .eps names its reader).
         "All Files (*)";
}

std::optional<std::string> TQtDialogs::OpenFile(const std::string& folder) {
  QFileDialog dialog(FOwner);
  // A folder that is gone is passed over, and the dialog then picks its own starting place.
  if (!folder.empty() && QFileInfo(QString::fromStdString(folder)).isDir())
    dialog.setDirectory(QString::fromStdString(folder));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(OpenDialogFilter());
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> TQtDialogs::SaveFile(const std::string& suggested) {
  QFileDialog dialog(FOwner);
  if (!suggested.empty()) {
    // The path goes through the local file name encoding here and back through encodeName below,
    // so both directions must keep using the same pair.
    const QFileInfo name(QFile::decodeName(QByteArray::fromStdString(suggested)));
    dialog.setDirectory(name.absolutePath());
    dialog.selectFile(name.fileName());
  }
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter("Bitmap (.bmp) (*.bmp)");
  // Added only when the typed name has no suffix: "out" comes back as "out.bmp".
  dialog.setDefaultSuffix("bmp");
  // The dialog accepts an existing file without asking, so any question about replacing it is left
  // to the caller.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
}

bool TQtDialogs::BrowseFolder(const std::string& prompt, std::string& folder) {
  // `folder` is both the starting place and the result. One that does not exist is emptied even if
  // the user then cancels, so false does not mean it is unchanged.
  if (!QFileInfo(QString::fromStdString(folder)).isDir()) folder.clear();
  QFileDialog dialog(FOwner, QString::fromStdString(prompt));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (!folder.empty()) dialog.setDirectory(QString::fromStdString(folder));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  folder = QDir::toNativeSeparators(dialog.selectedFiles().first()).toStdString();
  return true;
}

std::optional<TColor> TQtDialogs::ChooseColor(TColor initial) {
  // Red sits in the lowest byte and blue in the third: 0xFF8000 gives red 0, green 128, blue 255.
  // Bits above the third byte are dropped.
  const QColor start(initial & 0xFF, (initial >> 8) & 0xFF, (initial >> 16) & 0xFF);
  const QColor c = QColorDialog::getColor(start, FOwner);
  // Cancelling yields an invalid colour, which keeps it apart from choosing black.
  if (!c.isValid()) return std::nullopt;
  return TColor(c.red() | (c.green() << 8) | (c.blue() << 16));
}

void TQtDialogs::ShowMessage(const std::string& text) {
  QMessageBox::information(FOwner, kTitle, QString::fromStdString(text), QMessageBox::Ok);
}

bool TQtDialogs::ShowRunError(const std::string& text) {
  QMessageBox box(QMessageBox::Warning, kTitle, QString::fromStdString(text), QMessageBox::Ok, FOwner);
  auto* quiet = new QCheckBox("Don't show again during this run");  // owned by the box
  box.setCheckBox(quiet);
  box.exec();
  // The box is still alive here, so its check box can be read after it closes. True means the user
  // wants no more of these.
  return quiet->isChecked();
}

void TQtDialogs::ShowRunSummary(const TRunSummary& summary) {
  QDialog dialog(FOwner);
  dialog.setWindowTitle(kTitle);
  dialog.setMinimumWidth(280);
  auto* layout = new QVBoxLayout(&dialog);  // the widgets below are owned by the dialog
  layout->addWidget(new QLabel(QString::fromStdString(summary.Headline()), &dialog));
  const std::vector<std::string> problems = summary.Problems();
  if (!problems.empty()) {
    // One line per failed or warned file; a long list scrolls.
    QString lines;
    for (const std::string& p : problems) lines += QString::fromStdString(p) + '\n';
    // Takes off the last line break, which would show as an empty line at the end.
    lines.chop(1);
    auto* list = new QPlainTextEdit(lines, &dialog);
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QFontMetrics metrics(list->font());
    // The minimum height grows with the list up to 12 lines: 3 problems ask for 3 lines, 40 for
    // 12, plus 12 pixels.
    const int shown = std::min<int>(int(problems.size()), 12);
    list->setMinimumSize(metrics.averageCharWidth() * 60, metrics.lineSpacing() * shown + 12);
    layout->addWidget(list);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog.exec();
}

void TQtDialogs::ShowWarning(const std::string& text) {
  QMessageBox::warning(FOwner, "Warning", QString::fromStdString(text), QMessageBox::Ok);
}

void TQtDialogs::ShowError(const std::string& text) {
  QMessageBox::critical(FOwner, kTitle, QString::fromStdString(text), QMessageBox::Ok);
}

// The arrow with the hourglass: the window is busy but still takes the clicks
// that stop a run.
void TQtDialogs::SetBusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }

// Undoes one SetBusyCursor; after two of them a single call leaves the busy cursor showing.
void TQtDialogs::RestoreCursor() { QApplication::restoreOverrideCursor(); }

// User input is included, so click handlers can run inside this call, in the middle of the
// caller's work.
void TQtDialogs::ProcessEvents() { QApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace vorlo
