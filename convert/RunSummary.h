// What a folder run did, file by file, and the closing summary the window
// shows from it: "38 converted, 2 failed", with each failed or warned file and
// its reason.
#pragma once

#include <string>
#include <vector>

namespace vorlo {

// The outcome of one file of a run.
struct TFileOutcome {
  std::string Name;  // the list entry, as the list shows it
  std::string Path;  // the file's path (its bytes)
  bool Failed = false;
  std::string Error;                  // why it failed
  std::vector<std::string> Warnings;  // irregular data a converted file went past
};

struct TRunSummary {
  int Total = 0;  // the entries of the list
  bool Cancelled = false;
  // Every file whose turn came, in list order.
  std::vector<TFileOutcome> Files;

  int Converted() const;
  int Failed() const;
  // Converted files that carry warnings.
  int Warned() const;
  // "38 converted, 2 failed"; "38 converted (1 with warnings), 2 failed";
  // with ", cancelled after 12 of 40" when the run was cancelled.
  std::string Headline() const;
  // One line per failed or warned file, in list order: "name: reason", or
  // "name: warning: text" for each warning.
  std::vector<std::string> Problems() const;
};

}  // namespace vorlo
