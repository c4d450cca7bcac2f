// The dialogs of the converter window on Qt.
#pragma once

#include <QWidget>

#include "app/Dialogs.h"

namespace vorlo {

// Holds no state between calls but the owner window, so the dialogs can be asked for in any order.
class TQtDialogs : public TDialogs {
 public:
  explicit TQtDialogs(QWidget* owner) : FOwner(owner) {}

  std::optional<std::string> OpenFile(const std::string& folder) override;
  std::optional<std::string> SaveFile(const std::string& suggested) override;
  // Reads `folder` as the starting place and writes the choice back to it; the result is false on
  // cancel.
  bool BrowseFolder(const std::string& prompt, std::string& folder) override;
  std::optional<TColor> ChooseColor(TColor initial) override;
  void ShowMessage(const std::string& text) override;
  bool ShowRunError(const std::string& text) override;
  void ShowRunSummary(const TRunSummary& summary) override;
  void ShowWarning(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void SetBusyCursor() override;
  void RestoreCursor() override;
  void ProcessEvents() override;

 private:
  // The parent of the dialogs, not owned; it must stay alive as long as calls are made here.
  QWidget* FOwner;
};

// The file-open dialog's filters, in order.
QString OpenDialogFilter();

}  // namespace vorlo
