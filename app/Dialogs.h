// The dialogs, message boxes and cursor the converter window uses, behind a
// small interface so that tests can answer them.
#pragma once

#include <optional>
#include <string>

#include "convert/RunSummary.h"
#include "core/Types.h"

namespace vorlo {

class TDialogs {
 public:
  virtual ~TDialogs() = default;

  // The open dialog, starting in `folder` (the folder of the last file opened;
  // empty: the dialog's own choice): a path of an existing file, or nothing
  // when cancelled.
  virtual std::optional<std::string> OpenFile(const std::string& folder) = 0;
  // The save dialog (default suffix bmp, no overwrite question), starting in
  // the folder of `suggested` with its file name filled in: the chosen path,
  // or nothing when cancelled.
  virtual std::optional<std::string> SaveFile(const std::string& suggested) = 0;
  // The folder picker. `folder` is the current folder text: emptied first when
  // it names no existing folder; pre-selected otherwise; replaced by the choice.
  // Returns false when cancelled.
  virtual bool BrowseFolder(const std::string& prompt, std::string& folder) = 0;
  // The colour chooser of the colour box's "Custom..." entry.
  virtual std::optional<TColor> ChooseColor(TColor initial) = 0;
  // A modal message box with an OK button and the application title.
  virtual void ShowMessage(const std::string& text) = 0;
  // A folder run's error box: the message (its second line the reason), an OK
  // button and the check box "Don't show again during this run". Returns
  // whether the box was ticked: the run then goes on without boxes.
  virtual bool ShowRunError(const std::string& text) = 0;
  // The box that ends every folder run: the summary's headline and the lines
  // of its failed and warned files (in a scrollable list).
  virtual void ShowRunSummary(const TRunSummary& summary) = 0;
  // A warning box ("Warning" caption) for irregular but readable data.
  virtual void ShowWarning(const std::string& text) = 0;
  // The standard error box for an error that left a handler.
  virtual void ShowError(const std::string& text) = 0;
  // The screen-wide busy cursor; RestoreCursor undoes one SetBusyCursor.
  virtual void SetBusyCursor() = 0;
  virtual void RestoreCursor() = 0;
  // Lets the window repaint, answer the desktop and take the user's input
  // between two files of a long run (the window disables every control but
  // the ones that stop the run).
  virtual void ProcessEvents() = 0;
};

}  // namespace vorlo
