// Converting files and folders from the command line, on several threads, with
// exactly the outputs of converting them one after the other.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/Converter.h"

namespace vorlo {

struct TBatchSettings {
  int Selection = kAllSizes;  // 0 small, 1 medium, 2 large, else all
  TScaleMode Fit = smResize;
  float Scale = 1.0f;
  std::string Kernel = "TBoxKernel";
  TColor Background = clWhite;
  int Jobs = 1;
  // Output folder; empty: FOLDER/ZuvizEzor for a folder, the current folder for a file.
  std::string Output;
  bool Quiet = false;
  // Pixel memory the workers may hold together (bytes); 0: DefaultMemoryBudget().
  uint64_t MemoryLimit = 0;
  // Pictures turned upright as their file records (a JPEG's EXIF orientation).
  bool AutoOrient = true;
};

struct TBatchCounts {
  int Converted = 0;
  int Failed = 0;
};

class TBatchConverter {
 public:
  explicit TBatchConverter(const TBatchSettings& settings) : FSettings(settings) {}

  // Adds a folder's regular files with a convertible extension, in name order
  // (byte order), converted as the window converts an opened folder: into
  // FOLDER/ZuvizEzor/ (created when missing), with the duplicate-name rule.
  // Raises EFOpenError when the folder cannot be read.
  void AddFolder(const std::string& folder);
  // Adds one file: BASE-small.bmp, BASE-medium.bmp, BASE-large.bmp.
  void AddFile(const std::string& file);
  size_t Count() const { return FJobs.size(); }

  // Converts every added file and writes the outputs. Failures are reported on
  // `errors` as "Error Loading Image: PATH: MESSAGE" (or "Error Writing Image:
  // ..." for an output that cannot be written); a progress bar is drawn there
  // when `progress` is set.
  TBatchCounts Run(FILE* errors, bool progress);

 private:
  struct TJob {
    std::string Source;
    std::string Prefix;  // output folder with its separator
    bool FolderEntry = false;
    size_t Index = 0;  // the entry's index in its folder's list
  };
  struct TResult {
    bool Done = false;
    std::string Error;
    std::vector<std::vector<uint8_t>> Files;  // one BMP per selected size
  };

  void Convert(TConverterViews& views, const TJob& job, TResult& result) const;

  TBatchSettings FSettings;
  std::vector<TJob> FJobs;
  TBaseNamer FNamer;
};

}  // namespace vorlo
