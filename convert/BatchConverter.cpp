#include "convert/BatchConverter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>

#include "convert/Escape.h"
#include "convert/Report.h"
#include "core/Exceptions.h"
#include "core/Limits.h"

namespace vorlo {

namespace {

// The folder a folder run writes into, inside the converted folder.
constexpr const char* kOutputFolderName = "ZuvizEzor";

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// One text for one folder however it is written ("d", "./d/", a link to d):
// the existing part of the path resolved, the rest as given.
std::string FolderKey(const std::string& root, const std::vector<std::string>& parts) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(root.empty() ? "." : root, error);
  if (!error) path = fs::weakly_canonical(path, error);
  std::string key = error ? root : path.string();
  for (const std::string& part : parts) key = JoinPath(key, part);
  return key;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// "Error Loading Image: PATH: MESSAGE" and the like, the path and the message
// escaped so that the line is one line.
void PrintLine(FILE* errors, const char* kind, const std::string& path, const std::string& message) {
  std::fprintf(errors, "%s: %s: %s\n", kind, EscapeForTerminal(path).c_str(), EscapeForTerminal(message).c_str());
}

}  // namespace

std::string JoinWarnings(const std::vector<std::string>& warnings) {
  std::string text;
  for (const std::string& w : warnings) text += (text.empty() ? "" : "; ") + w;
  return text;
}

struct TBatchConverter::TResult {
  bool Done = false;
  std::vector<std::string> Warnings;        // of the readers, each text once, printed with the result
  mode_t Mode = 0644;                       // the source's read and write bits
  bool Skipped = false;                     // its thumbnails exist and are newer than it
  bool NoOutput = false;                    // its output folder cannot be opened
  std::string Error;                        // why it could not be loaded
  std::vector<std::vector<uint8_t>> Files;  // one BMP per selected size
  int64_t Milliseconds = 0;
};

TBatchConverter::TBatchConverter(const TBatchSettings& settings) : FSettings(settings) {
  if (FSettings.ShardCount == 0) FSettings.ShardCount = 1;
  struct stat st {};
  if (!FSettings.Output.empty() && ::stat(FSettings.Output.c_str(), &st) == 0) {
    FOutputDevice = st.st_dev;
    FOutputInode = st.st_ino;
    FHaveOutputInode = true;
  }
}

TBatchConverter::~TBatchConverter() = default;

size_t TBatchConverter::AddOutput(std::unique_ptr<TOutputSpec> target) {
  for (size_t i = 0; i < FOutputs.size(); ++i)
    if (FOutputs[i]->Key == target->Key) return i;
  FOutputs.push_back(std::move(target));
  return FOutputs.size() - 1;
}

size_t TBatchConverter::FolderOutput(const std::string& root, const std::vector<std::string>& parts) {
  auto target = std::make_unique<TOutputSpec>();
  if (FSettings.Output.empty()) {
    // Into the folder's own ZuvizEzor (its sub-folders exist: only that one is made).
    target->Root = root;
    for (const std::string& part : parts) target->Parts.emplace_back(part, false);
    target->Parts.emplace_back(kOutputFolderName, true);
  } else {
    // Into the same relative path under the output folder.
    target->Root = FSettings.Output;
    target->CreateRoot = true;
    for (const std::string& part : parts) target->Parts.emplace_back(part, true);
  }
  target->Path = target->Root;
  std::vector<std::string> names;
  for (const auto& [name, create] : target->Parts) {
    target->Path = JoinPath(target->Path, name);
    names.push_back(name);
  }
  target->Key = FolderKey(target->Root, names);
  return AddOutput(std::move(target));
}

size_t TBatchConverter::FileOutput() {
  auto target = std::make_unique<TOutputSpec>();
  target->Root = FSettings.Output.empty() ? "." : FSettings.Output;
  target->CreateRoot = !FSettings.Output.empty();
  target->Path = target->Root;
  target->Key = FolderKey(target->Root, {});
  return AddOutput(std::move(target));
}

void TBatchConverter::Add(const std::string& path, size_t position) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    FJobs.push_back(TJob{jkUnlisted, path, 0, 0, std::strerror(errno), {}});
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      FJobs.push_back(TJob{jkUnlisted, path, 0, 0, std::strerror(errno), {}});
      return;
    }
    AddFolder(fd, path, path, {});
    ::close(fd);
    return;
  }
  if (S_ISREG(st.st_mode))
    FJobs.push_back(TJob{jkConvert, path, FileOutput(), position, {}, {}});
  else
    FJobs.push_back(TJob{jkNotRegular, path, FileOutput(), position, "Not a regular file", {}});
}

void TBatchConverter::AddFolder(int fd, const std::string& path, const std::string& root,
                                const std::vector<std::string>& parts) {
  // A folder that can be read but not searched lists names whose files
  // cannot be reached: it cannot be listed either.
  struct stat self {};
  if (::fstatat(fd, ".", &self, 0) != 0) {
    FJobs.push_back(TJob{jkUnlisted, path, 0, 0, std::strerror(errno), {}});
    return;
  }
  const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (!dir) {
    const int error = errno;
    if (listFd >= 0) ::close(listFd);
    FJobs.push_back(TJob{jkUnlisted, path, 0, 0, std::strerror(error), {}});
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int listError = errno;
  ::closedir(dir);
  if (listError != 0) {
    FJobs.push_back(TJob{jkUnlisted, path, 0, 0, std::strerror(listError), {}});
    return;
  }
  std::sort(names.begin(), names.end());

  auto isFolder = [&](const std::string& name, struct stat& st) {
    return ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  };
  const size_t output = FolderOutput(root, parts);
  size_t index = 0;
  for (const std::string& name : names) {
    if (!IsConvertibleName(name)) continue;
    struct stat st {};
    // Sub-folders with an image extension are walked into, not listed, in a
    // recursive run.
    if (FSettings.Recursive && isFolder(name, st)) continue;
    TJob job{jkConvert, JoinPath(path, name), output, index++, {}, {}};
    if (::fstatat(fd, name.c_str(), &st, 0) != 0) {
      job.Kind = jkNotRegular;
      job.Problem = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
      job.Kind = jkNotRegular;
      job.Problem = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      job.Kind = jkNotRegular;
      job.Problem = "Not a regular file";
    }
    FJobs.push_back(std::move(job));
  }
  if (!FSettings.Recursive) return;
  for (const std::string& name : names) {
    struct stat st {};
    if (name == kOutputFolderName || !isFolder(name, st)) continue;
    if (FHaveOutputInode && st.st_dev == FOutputDevice && st.st_ino == FOutputInode) continue;
    const std::string subPath = JoinPath(path, name);
    // Not through a symbolic link put there since the listing.
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      FJobs.push_back(TJob{jkUnlisted, subPath, 0, 0, std::strerror(errno), {}});
      continue;
    }
    std::vector<std::string> subParts = parts;
    subParts.push_back(name);
    AddFolder(sub, subPath, root, subParts);
    ::close(sub);
  }
}

TOutputFolder* TBatchConverter::OpenOutput(size_t output) {
  std::lock_guard lock(FOutputsMutex);
  TOutputSpec& target = *FOutputs[output];
  if (!target.Opened) {
    target.Opened = true;
    try {
      std::unique_ptr<TOutputFolder> folder = TOutputFolder::Open(target.Root, target.CreateRoot);
      for (const auto& [name, create] : target.Parts) folder = folder->Sub(name, create);
      target.Folder = std::move(folder);
    } catch (const std::exception& e) {
      target.Error = e.what();
    }
  }
  return target.Folder.get();
}

void TBatchConverter::Convert(TConverterViews& views, const TJob& job, TResult& result) {
  if (job.Kind != jkConvert) return;
  const std::vector<int> sizes = SelectedSizes(FSettings.Selection);
  TOutputFolder* out = OpenOutput(job.Output);
  if (!out) {
    result.NoOutput = true;
    return;
  }
  struct stat st {};
  if (::stat(job.Source.c_str(), &st) == 0) {
    // A thumbnail shows what its source shows: it may be read and written by
    // no more people than the source.
    result.Mode = st.st_mode & 0666;
    if (FSettings.SkipExisting && std::all_of(sizes.begin(), sizes.end(), [&](int size) {
          return out->HasFileNewerThan(job.Base + SizeSuffix(size), st.st_mtim);
        })) {
      result.Skipped = true;
      return;
    }
  }
  try {
    // The views draw transparent pixels on their background colour; they
    // repaint whole, so the window's fill before each load (which keeps its
    // screen clean) would change no output and is left out.
    views.LoadIntoViews(job.Source, FSettings.Selection);
    for (int size : sizes) {
      views.CaptureView(size);
      result.Files.push_back(views.Output(size).SaveBitmapBytes());
    }
  } catch (const std::exception& e) {
    result.Error = e.what();
    result.Files.clear();
  }
}

void TBatchConverter::Commit(const TJob& job, TResult& result, FILE* errors, FILE* report, TBatchCounts& counts) {
  const auto start = std::chrono::steady_clock::now();
  TReportEntry entry;
  entry.Source = job.Source;
  entry.Warnings = result.Warnings;
  // Once per file, before what else is said of it.
  if (!result.Warnings.empty()) PrintLine(errors, "warning", job.Source, JoinWarnings(result.Warnings));
  switch (job.Kind) {
    case jkUnlisted:
      PrintLine(errors, "Error Loading Image", job.Source, job.Problem);
      entry.Status = "failed";
      entry.Error = job.Problem;
      break;
    case jkNotRegular:
      PrintLine(errors, "Warning", job.Source, job.Problem);
      entry.Status = "skipped";
      entry.Error = job.Problem;
      break;
    case jkConvert:
      if (result.Skipped) {
        entry.Status = "skipped";
      } else if (!result.Error.empty()) {
        PrintLine(errors, "Error Loading Image", job.Source, result.Error);
        entry.Status = "failed";
        entry.Error = result.Error;
      } else if (FSettings.Strict && !result.Warnings.empty()) {
        // The warning line above says why.
        entry.Status = "failed";
        entry.Error = JoinWarnings(result.Warnings);
      } else if (TOutputFolder* out = result.NoOutput ? nullptr : OpenOutput(job.Output); !out) {
        TOutputSpec& target = *FOutputs[job.Output];
        // Once for the folder; each of its files fails with it.
        if (!target.Reported) PrintLine(errors, "Error Writing Image", target.Path, target.Error);
        target.Reported = true;
        entry.Status = "failed";
        entry.Error = target.Error;
      } else {
        entry.Status = "converted";
        WriteThumbnails(*out, job, result, errors, entry);
      }
      break;
  }
  if (entry.Status == "converted") {
    ++counts.Converted;
    if (!result.Warnings.empty()) ++counts.WithWarnings;
  } else if (entry.Status == "failed") {
    ++counts.Failed;
  } else {
    ++counts.Skipped;
  }
  if (report) {
    entry.Milliseconds = result.Milliseconds + MillisecondsSince(start);
    WriteReportLine(report, entry);
  }
}

void TBatchConverter::WriteThumbnails(const TOutputFolder& out, const TJob& job, const TResult& result, FILE* errors,
                                      TReportEntry& entry) {
  // All of a file's thumbnails or none: every size is written out before any
  // gets its name, and should a name still fail, the sizes already named are
  // removed again.
  const std::vector<int> sizes = SelectedSizes(FSettings.Selection);
  std::vector<TOutputFolder::TStagedFile> files;
  std::string name;
  try {
    for (size_t i = 0; i < sizes.size(); ++i) {
      name = job.Base + SizeSuffix(sizes[i]);
      files.push_back(out.Stage(name, result.Files[i], result.Mode));
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
      name = job.Base + SizeSuffix(sizes[i]);
      out.Publish(files[i]);
      entry.Outputs.push_back(out.PathOf(name));
    }
  } catch (const std::exception& e) {
    for (TOutputFolder::TStagedFile& file : files) out.Withdraw(file);
    PrintLine(errors, "Error Writing Image", out.PathOf(name), e.what());
    entry.Outputs.clear();
    entry.Status = "failed";
    entry.Error = e.what();
  }
}

TBatchCounts TBatchConverter::Run(FILE* errors, bool progress, FILE* report, const std::atomic<int>* stop) {
  TBatchCounts counts;
  // Every file of the list is named, those of the other shards too: names
  // depend on the whole list only.
  {
    TBaseNamer namer;
    for (TJob& job : FJobs)
      if (job.Kind != jkUnlisted) job.Base = namer.Next(FOutputs[job.Output]->Key, BaseNameOf(job.Source), job.Index);
  }
  std::vector<size_t> mine;  // this shard's positions of the list
  for (size_t p = FSettings.ShardIndex; p < FJobs.size(); p += FSettings.ShardCount) mine.push_back(p);

  const size_t total = mine.size();
  const size_t workers = std::max<size_t>(1, std::min<size_t>(size_t(std::max(FSettings.Jobs, 1)), total));
  // Results are committed strictly in list order; workers run at most `window`
  // files ahead of the commit, which bounds the memory held in results.
  const size_t window = workers * 4;
  std::deque<TResult> pending;  // results of [committed, committed + pending.size())
  size_t committed = 0;
  size_t next = 0;
  bool abandoned = false;  // the run was interrupted: workers end
  std::mutex mutex;
  std::condition_variable changed;
  auto stopped = [&] { return stop && stop->load() != 0; };
  // The workers take the pixel memory of each file from one budget: a file
  // that does not fit waits for others to finish (see TMemoryBudget).
  TMemoryBudget budget(FSettings.MemoryLimit ? FSettings.MemoryLimit : DefaultMemoryBudget());

  auto work = [&] {
    TConverterViews views;
    views.SetScaleMode(FSettings.Fit);
    views.SetScale(FSettings.Scale);
    views.SetColor(FSettings.Background);
    views.SetKernel(FSettings.Kernel.c_str());
    views.SetAutoOrient(FSettings.AutoOrient);
    views.SetFastDecoding(FSettings.FastJpeg);
    // The readers' warnings go with the file's result: they are printed in
    // list order when it is committed, by the one thread that prints.
    TResult* current = nullptr;
    TWarningScope warnings([&](const std::string& message) {
      if (current && std::find(current->Warnings.begin(), current->Warnings.end(), message) == current->Warnings.end())
        current->Warnings.push_back(message);
    });
    for (;;) {
      size_t index;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return abandoned || next >= total || next < committed + window; });
        if (abandoned || next >= total) return;
        index = next++;
      }
      TResult result;
      const TJob& job = FJobs[mine[index]];
      current = &result;
      const auto start = std::chrono::steady_clock::now();
      {
        TMemoryLease lease(budget);
        Convert(views, job, result);
        // What the views hold would otherwise stay outside the budget.
        views.ReleaseImages();
      }
      current = nullptr;
      result.Milliseconds = MillisecondsSince(start);
      result.Done = true;
      std::lock_guard lock(mutex);
      while (pending.size() <= index - committed) pending.emplace_back();
      pending[index - committed] = std::move(result);
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers && total > 0; ++i) threads.emplace_back(work);

  auto drawProgress = [&] {
    if (!progress) return;
    const int width = 30;
    const int filled = total ? int(committed * width / total) : width;
    std::fprintf(errors, "\r[%s%s] %zu/%zu", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), '.').c_str(), committed, total);
    std::fflush(errors);
  };
  auto clearProgress = [&] {
    if (progress) std::fprintf(errors, "\r%*s\r", 60, "");
  };

  drawProgress();
  while (committed < total) {
    TResult result;
    size_t index;
    {
      std::unique_lock lock(mutex);
      // Woken by results; a signal only sets `stop`, so look at it now and then.
      while (!stopped() && !(!pending.empty() && pending.front().Done))
        changed.wait_for(lock, std::chrono::milliseconds(50));
      if (stopped()) break;
      result = std::move(pending.front());
      pending.pop_front();
      index = committed++;
      changed.notify_all();
    }
    clearProgress();
    Commit(FJobs[mine[index]], result, errors, report, counts);
    drawProgress();
  }
  clearProgress();
  {
    std::lock_guard lock(mutex);
    abandoned = true;
    changed.notify_all();
  }
  // Files still in the workers' hands are abandoned: nothing of them was written.
  for (std::thread& t : threads) t.join();
  if (stopped()) counts.Interrupted = stop->load();
  return counts;
}

}  // namespace vorlo
