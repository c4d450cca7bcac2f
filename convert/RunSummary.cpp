/*
 * Derives the counts and texts of a run from its file outcomes, afresh on each call, so there are
 * no totals to keep in step with Files. Failed decides first: Converted is the remainder, and
 * Warned skips failed files.
 */
#include "convert/RunSummary.h"

#include <algorithm>

namespace vorlo {

int TRunSummary::Failed() const {
  return int(std::count_if(Files.begin(), Files.end(), [](const TFileOutcome& f) { return f.Failed; }));
}

int TRunSummary::Converted() const { return int(Files.size()) - Failed(); }

int TRunSummary::Warned() const {
  return int(std::count_if(Files.begin(), Files.end(),
                           [](const TFileOutcome& f) { return !f.Failed && !f.Warnings.empty(); }));
}

std::string TRunSummary::Headline() const {
  std::string text = std::to_string(Converted()) + " converted";
  if (Warned() > 0) text += " (" + std::to_string(Warned()) + " with warnings)";
  text += ", " + std::to_string(Failed()) + " failed";
  if (Cancelled) text += ", cancelled after " + std::to_string(Files.size()) + " of " + std::to_string(Total);
  return text;
}

std::vector<std::string> TRunSummary::Problems() const {
  std::vector<std::string> lines;
  for (const TFileOutcome& f : Files) {
    if (f.Failed) lines.push_back(f.Name + ": " + f.Error);
    // A failed file's warnings are listed too, after its error, although Warned does not count
    // that file.
    for (const std::string& w : f.Warnings) lines.push_back(f.Name + ": warning: " + w);
  }
  return lines;
}

}  // namespace vorlo
