// The converter's main window: its controls in their arrangement, and the
// handler of every command. The handlers are ordinary methods (tests call
// them); the dialogs and message boxes go through TDialogs.
#pragma once

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/ColorBox.h"
#include "app/Dialogs.h"
#include "app/FileList.h"
#include "app/Image32Widget.h"
#include "app/PathEdit.h"
#include "convert/Converter.h"

namespace vorlo {

// A radio group: a captioned box of radio buttons with an item index.
class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
  int ItemIndex() const;
  // Selects an item without firing Clicked.
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const { return FButtons[size_t(index)]; }
  // The tooltips of the group (shown over its frame and caption) and of its items.
  void SetToolTips(const QString& group, const QStringList& items);
  int Count() const { return int(FButtons.size()); }

 signals:
  // An item was clicked (also the one already selected).
  void Clicked();

 private:
  void UpdateTabStops();
  QButtonGroup FGroup;
  std::vector<QRadioButton*> FButtons;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // The window with its controls; `dialogs` is borrowed (null: Qt's own). The
  // settings of the last session are read from QSettings' default place.
  explicit TForm1(TDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // Handlers, by the control and event that fire them.
  void FormCreate();
  void btnFileClick();
  void txtFileReturnPressed();
  void btnDirectoryClick();
  void txtDirectoryReturnPressed();
  void cmbDirListChange();
  void rgFitClick();
  void rgResamplerClick();
  void cbBGColorChange();
  void sbScaleChange();
  void SmallImgClick();
  void MediumImgClick();
  void LargeImgClick();
  void SmallImgDblClick();
  void btnConvFileClick();
  void btnConvDirClick();
  void btnCancelClick();
  void btnCloseClick();
  void actFastJpegClick();

  // Opens a file as if chosen in the open dialog, a folder as if chosen in the
  // folder picker; OpenPath takes whichever the path names (a path that names
  // neither is opened as a file, whose error the error box shows). What a drop
  // on the window and the program's argument open.
  void OpenFile(const std::string& path);
  void OpenFolder(const std::string& path);
  void OpenPath(const std::string& path);

  // The controller's own operations.
  // `showWarnings` false: the file's warnings are not shown (the end of a
  // folder run, whose summary lists them).
  void LoadListedFile(bool showWarnings = true);
  void CaptureSelectedPreviews();
  // Writes the selected sizes; a failing write ends the sequence, returning
  // false with the reason in `error` (when given).
  bool SaveSelectedOutputs(const std::string& prefix, std::string* error = nullptr);

  // Writes the settings that the next start restores (done a moment after
  // each change, and when the window closes).
  void SaveSettings() const;

  // Whether a folder run is going on.
  bool Running() const { return FRunning; }

  // Controls (named as in the layout) and state, public for the tests.
  QLabel* Label5;  // "File"
  QLabel* Label6;  // "Directory"
  QLabel* Label3;  // "66x49"
  QLabel* Label2;  // "135x49"
  QLabel* Label1;  // "135x101"
  TPathEdit* txtFile;
  QPushButton* btnFile;
  TImage32Widget* LargeImg;
  TImage32Widget* MediumImg;
  TImage32Widget* SmallImg;
  TRadioGroup* rgResampler;
  TRadioGroup* rgFit;
  QPushButton* btnClose;
  TPathEdit* txtDirectory;
  QPushButton* btnDirectory;
  TColorBox* cbBGColor;
  TRadioGroup* rgSize;
  TFileList* cmbDirList;
  QScrollBar* sbScale;
  QLabel* lblScale;  // the zoom bar's percentage
  QPushButton* btnConvFile;
  QPushButton* btnConvDir;
  QLabel* lblProgress;  // "12 of 40: name.jpg" during a folder run; else the status line
  QPushButton* btnCancel;
  // "Fast JPEG decoding", a check item of the window's context menu.
  QAction* actFastJpeg;

  TConverterViews& Views() { return FViews; }
  std::string BaseName;
  std::string SourceDirectory;
  // The file the previews show ("" when none): the file opened, or the list
  // entry shown.
  std::string ShownFile;
  // The folder of the last file opened; the open dialog starts there.
  std::string LastFileFolder;

 protected:
  void paintEvent(QPaintEvent* event) override;  // FormPaint
  void closeEvent(QCloseEvent* event) override;  // FormClose
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Runs a handler; an error that leaves it goes to the standard error box.
  void Guarded(const std::function<void()>& handler);
  // The file name of list entry `index`: the bytes the folder gave, which
  // need not be valid UTF-8 (the entry's text only shows them).
  std::string EntryName(int index) const;
  // The list entry that is selected, or "" when there is none.
  std::string SelectedEntry() const;
  // Loads a file into the three previews, small, medium, large; with
  // `showWarnings`, its warnings go to the status line.
  void LoadIntoPreviews(const std::string& path, bool showWarnings = true);
  // Selects the list's entry of the file at `path`, or no entry when the
  // list does not hold it.
  void SelectListEntryOf(const std::string& path);
  // The status line below the previews (lblProgress outside a folder run):
  // hidden while the text is empty; the details are its tip.
  void ShowStatus(const QString& text, const QString& details);
  // Puts a path into the file field (text and hint), keeping its bytes.
  void SetFileField(const std::string& path);
  // The path the file field names: the bytes put there, while the text is
  // unchanged, else the text typed.
  std::string FileFieldPath() const;
  void BuildControls();
  // Places the window in the middle of the screen, made to fit it.
  void CentreOnScreen();
  void RestoreSettings();
  // Paints the previews of the selected sizes at once.
  void RepaintPreviews(int selection);
  // Disables every control but Close and Cancel for a folder run, and back.
  void EnterRun();
  void LeaveRun();

  TConverterViews FViews;
  std::unique_ptr<TDialogs> FOwnDialogs;
  TDialogs* FDialogs;
  std::string FFileFieldPath;  // the bytes behind the file field's text
  QString FFileFieldText;
  bool FRunning = false;
  bool FCancelRequested = false;
  bool FCloseAfterRun = false;
  std::vector<std::pair<QWidget*, bool>> FEnabledBeforeRun;
  QTimer FSaveTimer;  // writes the settings a moment after a change
};

// The window's caption, also the caption of its message boxes.
extern const char* const kApplicationTitle;
// The message of "Convert" under the file field when nothing is shown.
extern const char* const kNothingToConvert;

}  // namespace vorlo
