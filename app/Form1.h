// The converter's main window: its controls at their places, and the handler
// of every command. The handlers are ordinary methods (tests call them); the
// dialogs and message boxes go through TDialogs.
#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ColorBox.h"
#include "app/Dialogs.h"
#include "app/Image32Widget.h"
#include "app/Converter.h"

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
  int Count() const { return int(FButtons.size()); }

 signals:
  // An item was clicked (also the one already selected).
  void Clicked();

 private:
  QButtonGroup FGroup;
  std::vector<QRadioButton*> FButtons;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // The window with its controls; `dialogs` is borrowed (null: Qt's own).
  explicit TForm1(TDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // Handlers, by the control and event that fire them.
  void FormCreate();
  void btnFileClick();
  void btnDirectoryClick();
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
  void btnCloseClick();

  // The controller's own operations.
  void LoadListedFile();
  void CaptureSelectedPreviews();
  void SaveSelectedOutputs(const std::string& prefix);

  // Controls (named as in the layout) and state, public for the tests.
  QLineEdit* txtFile;
  QPushButton* btnFile;
  TImage32Widget* LargeImg;
  TImage32Widget* MediumImg;
  TImage32Widget* SmallImg;
  TRadioGroup* rgResampler;
  TRadioGroup* rgFit;
  QPushButton* btnClose;
  QLineEdit* txtDirectory;
  QPushButton* btnDirectory;
  TColorBox* cbBGColor;
  TRadioGroup* rgSize;
  QComboBox* cmbDirList;
  QScrollBar* sbScale;
  QPushButton* btnConvFile;
  QPushButton* btnConvDir;

  TConverterViews& Views() { return FViews; }
  std::string BaseName;
  std::string SourceDirectory;

 protected:
  void paintEvent(QPaintEvent* event) override;  // FormPaint
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  // Runs a handler; an error that leaves it goes to the standard error box.
  void Guarded(const std::function<void()>& handler);
  // The file name of list entry `index`: the bytes the folder gave, which
  // need not be valid UTF-8 (the entry's text only shows them).
  std::string EntryName(int index) const;
  // The list entry that is selected, or "" when the text matches none.
  std::string SelectedEntry() const;
  // Loads a file into the three previews, small, medium, large.
  void LoadIntoPreviews(const std::string& path);
  void BuildControls();

  TConverterViews FViews;
  std::unique_ptr<TDialogs> FOwnDialogs;
  TDialogs* FDialogs;
};

}  // namespace vorlo
