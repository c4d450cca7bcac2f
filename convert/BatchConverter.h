// Converting files and folders from the command line, on several threads, with
// exactly the outputs of converting them one after the other.
//
// A run first lists everything it was given (the list), then names every
// listed file's thumbnails by the naming rule of the whole list, and only then
// converts. So a shard of the list (the files at positions p with
// p mod N = K) writes exactly the files the whole run writes for them.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "convert/Converter.h"
#include "convert/OutputFolder.h"
#include "convert/Report.h"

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
  // Folders are walked into their sub-folders.
  bool Recursive = false;
  // A file whose selected thumbnails all exist and are newer than it is left.
  bool SkipExisting = false;
  // Only the files at positions p of the list with p mod ShardCount = ShardIndex.
  size_t ShardIndex = 0;
  size_t ShardCount = 1;
  // Pictures turned upright as their file records (a JPEG's EXIF orientation).
  bool AutoOrient = true;
  // JPEGs decoded fast, at a reduced size (TConverterViews::SetFastDecoding).
  bool FastJpeg = false;
  // A file whose reader warned (a picture decoded only in part) counts as
  // failed, and none of its thumbnails is written.
  bool Strict = false;
};

struct TBatchCounts {
  int Converted = 0;
  // Of the converted files, those whose reader warned.
  int WithWarnings = 0;
  int Failed = 0;
  int Skipped = 0;
  // The signal that ended the run early (0: it ran to its end).
  int Interrupted = 0;
};

// A file's distinct warnings as one text, joined by "; ".
std::string JoinWarnings(const std::vector<std::string>& warnings);

class TBatchConverter {
 public:
  explicit TBatchConverter(const TBatchSettings& settings);
  ~TBatchConverter();

  // Adds what one argument names, `position` being its place among the
  // arguments: a folder's entries with a convertible extension, in name order
  // (byte order), converted as the window converts an opened folder (into
  // FOLDER/ZuvizEzor/, made when missing); with Recursive, then each
  // sub-folder in name order the same way (never the output folders, never
  // through symbolic links). Or one file: BASE-small.bmp, BASE-medium.bmp,
  // BASE-large.bmp, `position` being its index for the naming rule. Entries
  // that are no regular files are listed to be reported as warnings; a folder
  // that cannot be listed and an argument that does not exist are listed to be
  // reported as failures.
  void Add(const std::string& path, size_t position);
  // The listed entries (of every shard).
  size_t Count() const { return FJobs.size(); }

  // Converts this shard's part of the list and writes the outputs, committing
  // the results in list order; a file counts as converted with all its
  // selected thumbnails written, or none. Failures are reported on `errors` as
  // "Error Loading Image: PATH: MESSAGE" (or "Error Writing Image: ..." for an
  // output that cannot be written), listed entries that are no files as
  // "Warning: PATH: MESSAGE", and a file whose reader warned as one line
  // "warning: PATH: TEXT" (its distinct warnings joined by "; "), all in list
  // order, paths and messages escaped (see EscapeForTerminal); a
  // progress bar is drawn there when `progress` is set (cleared for each line
  // and drawn again below it). Thumbnails get the read and write permission
  // bits of their source (within the umask). With `report`, one JSON object
  // per entry goes there (see the README). When `stop` turns non-zero, the run
  // commits nothing more and ends; its value is returned as Interrupted.
  TBatchCounts Run(FILE* errors, bool progress, FILE* report = nullptr, const std::atomic<int>* stop = nullptr);

 private:
  enum TJobKind {
    jkConvert,     // a file to convert
    jkNotRegular,  // a listed entry that is no regular file: a warning
    jkUnlisted,    // an argument or folder that cannot be read: a failure
  };
  struct TJob {
    TJobKind Kind = jkConvert;
    std::string Source;
    size_t Output = 0;    // index into FOutputs
    size_t Index = 0;     // its index for the naming rule
    std::string Problem;  // the warning or failure of the listing kinds
    std::string Base;     // the base name of its thumbnails
  };
  // Where a job's thumbnails go: a folder the user named (or the current
  // folder), then names below it, opened when first needed.
  struct TOutputSpec {
    std::string Root;
    bool CreateRoot = false;
    std::vector<std::pair<std::string, bool>> Parts;  // name, made when missing
    std::string Path;                                 // for messages
    std::string Key;                                  // the same text for the same folder, for the naming rule
    // Opened on first use (by the worker checking for existing thumbnails or
    // by the commit); Error holds why it could not be.
    bool Opened = false;
    std::unique_ptr<TOutputFolder> Folder;
    std::string Error;
    bool Reported = false;
  };
  struct TResult;

  // Lists the folder open at `fd` (whose path is `path`): `root` is the
  // argument it was found under, `parts` the sub-folder names leading to it.
  void AddFolder(int fd, const std::string& path, const std::string& root, const std::vector<std::string>& parts);
  // The output folder of the files of a folder, or of files given one by one.
  size_t FolderOutput(const std::string& root, const std::vector<std::string>& parts);
  size_t FileOutput();
  size_t AddOutput(std::unique_ptr<TOutputSpec> target);
  // The job's output folder, opened when first asked for; null when it cannot be.
  TOutputFolder* OpenOutput(size_t output);
  void Convert(TConverterViews& views, const TJob& job, TResult& result);
  void Commit(const TJob& job, TResult& result, FILE* errors, FILE* report, TBatchCounts& counts);
  void WriteThumbnails(const TOutputFolder& out, const TJob& job, const TResult& result, FILE* errors,
                       TReportEntry& entry);

  TBatchSettings FSettings;
  std::vector<TJob> FJobs;
  std::vector<std::unique_ptr<TOutputSpec>> FOutputs;
  std::mutex FOutputsMutex;
  // The output folder given with -o (device and inode), never walked into.
  dev_t FOutputDevice = 0;
  ino_t FOutputInode = 0;
  bool FHaveOutputInode = false;
};

}  // namespace vorlo
