#include "cli/BatchConverter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "codecs/Exceptions.h"
#include "codecs/Limits.h"
#include "codecs/Stream.h"

namespace vorlo {

namespace {

std::string WithSeparator(std::string folder) {
  if (folder.empty()) return "./";
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void TBatchConverter::AddFolder(const std::string& folder) {
  const std::string prefix = WithSeparator(folder);
  std::vector<std::string> names = ListConvertibleFiles(folder, true);
  names.erase(
      std::remove_if(names.begin(), names.end(), [&](const std::string& n) { return !IsRegularFile(prefix + n); }),
      names.end());
  const std::string out = FSettings.Output.empty() ? prefix + "ZuvizEzor/" : WithSeparator(FSettings.Output);
  ::mkdir(out.c_str(), 0777);  // a failure shows when the outputs are written
  for (size_t i = 0; i < names.size(); ++i) FJobs.push_back(TJob{prefix + names[i], out, true, i});
}

void TBatchConverter::AddFile(const std::string& file) {
  const std::string out = WithSeparator(FSettings.Output);
  if (!FSettings.Output.empty()) ::mkdir(out.c_str(), 0777);
  FJobs.push_back(TJob{file, out, false, 0});
}

void TBatchConverter::Convert(TConverterViews& views, const TJob& job, TResult& result) const {
  try {
    // The window fills each view's image with the background before a folder
    // run loads a file into it, so that its screen shows nothing of the
    // previous image; the views here repaint whole, so that fill would change
    // no output and is left out.
    views.LoadIntoViews(job.Source, FSettings.Selection);
    for (int size : SelectedSizes(FSettings.Selection)) {
      views.CaptureView(size);
      result.Files.push_back(views.Output(size).SaveBitmapBytes());
    }
  } catch (const std::exception& e) {
    result.Error = e.what();
    result.Files.clear();
  }
}

TBatchCounts TBatchConverter::Run(FILE* errors, bool progress) {
  TBatchCounts counts;
  const size_t total = FJobs.size();
  const size_t workers = std::max<size_t>(1, std::min<size_t>(size_t(std::max(FSettings.Jobs, 1)), total));
  // Results are committed strictly in job order; workers run at most `window`
  // jobs ahead of the commit, which bounds the memory held in results.
  const size_t window = workers * 4;
  std::deque<TResult> pending;  // results of jobs [committed, committed + pending.size())
  size_t committed = 0;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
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
    const std::string* current = nullptr;
    TWarningScope warnings([&](const std::string& message) {
      std::lock_guard lock(mutex);
      std::fprintf(errors, "Warning: %s: %s\n", current ? current->c_str() : "", message.c_str());
    });
    for (;;) {
      size_t index;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return next.load() >= total || next.load() < committed + window; });
        index = next++;
        if (index >= total) return;
      }
      TResult result;
      current = &FJobs[index].Source;
      {
        TMemoryLease lease(budget);
        Convert(views, FJobs[index], result);
        // What the views hold would otherwise stay outside the budget.
        views.ReleaseImages();
      }
      result.Done = true;
      std::lock_guard lock(mutex);
      while (pending.size() <= index - committed) pending.emplace_back();
      pending[index - committed] = std::move(result);
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i) threads.emplace_back(work);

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
      changed.wait(lock, [&] { return !pending.empty() && pending.front().Done; });
      result = std::move(pending.front());
      pending.pop_front();
      index = committed++;
      changed.notify_all();
    }
    const TJob& job = FJobs[index];
    clearProgress();
    if (!result.Error.empty()) {
      std::fprintf(errors, "Error Loading Image: %s: %s\n", job.Source.c_str(), result.Error.c_str());
      ++counts.Failed;
    } else {
      const std::string base =
          job.FolderEntry ? FNamer.Next(BaseNameOf(job.Source), job.Index) : BaseNameOf(job.Source);
      const std::vector<int> sizes = SelectedSizes(FSettings.Selection);
      bool written = true;
      for (size_t i = 0; i < sizes.size() && written; ++i) {
        const std::string path = job.Prefix + base + SizeSuffix(sizes[i]);
        try {
          SaveBytesToFile(path, result.Files[i]);
        } catch (const std::exception& e) {
          std::fprintf(errors, "Error Writing Image: %s: %s\n", path.c_str(), e.what());
          written = false;
        }
      }
      ++(written ? counts.Converted : counts.Failed);
    }
    drawProgress();
  }
  clearProgress();
  for (std::thread& t : threads) t.join();
  return counts;
}

}  // namespace vorlo
