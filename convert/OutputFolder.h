// The folders thumbnails are written into, and the writing itself. A folder is
// held open by its descriptor and every file is made relative to it, so that
// the folder cannot be swapped for a symbolic link while a run writes into it.
// A file is written out first as an unnamed file of its folder (or, where the
// file system has none or it cannot be named, under a short hidden name) and
// only then given its name, so that a failed, interrupted or killed write
// leaves neither a partial file nor a temporary one, nor destroys the old file
// (a hidden name left by a killed program is removed by a helper process: see
// the sweeper in OutputFolder.cpp). An existing file without write
// permission is never replaced. Symbolic links are followed only where the user
// named the path, or where the link belongs to the running user (as the
// kernel's protected-symlinks rule does in shared folders): a symbolic link of
// the running user at an output name is written through, the link kept.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>

namespace vorlo {

class TOutputFolder {
 public:
  // Opens the folder at `path`, a path the user named (symbolic links
  // followed); with `create`, makes it first when it is missing (its parent
  // must exist). Raises EFOpenError whose text is the system's reason
  // ("Permission denied", ...).
  static std::unique_ptr<TOutputFolder> Open(const std::string& path, bool create);
  // The folder `name` inside this one, made first when missing with `create`.
  // A symbolic link there is followed only when it is the running user's;
  // another user's link, or an entry that is no folder, raises EFOpenError.
  std::unique_ptr<TOutputFolder> Sub(const std::string& name, bool create) const;
  ~TOutputFolder();
  TOutputFolder(const TOutputFolder&) = delete;
  TOutputFolder& operator=(const TOutputFolder&) = delete;

  int Fd() const { return FFd; }
  // The path given to Open, then "/" and each name given to Sub.
  const std::string& Path() const { return FPath; }
  // The path of a file of this folder, for messages.
  std::string PathOf(const std::string& name) const;

  // Whether `name` is a regular file here (through the running user's
  // symbolic links) modified after `time`.
  bool HasFileNewerThan(const std::string& name, const timespec& time) const;

  // Where the file system allows it, files are written out unnamed; without
  // (or when this is set to false) under a short hidden name.
  void SetUnnamedTemporaries(bool use) { FUnnamed = use; }

  // A file whose bytes are written out but that does not have its name yet.
  // Dropped unpublished, it leaves nothing behind.
  class TStagedFile {
   public:
    TStagedFile() = default;
    TStagedFile(TStagedFile&& other) noexcept;
    TStagedFile& operator=(TStagedFile&& other) noexcept;
    ~TStagedFile();

   private:
    friend class TOutputFolder;
    void Discard() noexcept;
    int FDir = -1;          // the folder the file goes into (owned)
    std::string FName;      // its name there
    int FFile = -1;         // the unnamed file (owned), or -1
    std::string FTempName;  // else the hidden name it is written under
    uint64_t FSweep = 0;    // that name's number with the sweeper, or 0
    bool FPublished = false;
  };

  // Writes `bytes` for the file `name` of this folder, with the permission
  // bits `mode` (within the umask). The running user's symbolic link at the
  // name is followed to the file it names. Raises EWriteError with the
  // system's reason when the file cannot be written, when an existing file has
  // no write permission ("Permission denied"), when the name is a folder, or
  // when it is another user's symbolic link.
  TStagedFile Stage(const std::string& name, std::span<const uint8_t> bytes, mode_t mode) const;
  // Gives a staged file its name, replacing the file there. Raises EWriteError.
  void Publish(TStagedFile& file) const;
  // Removes a published file again (the file that had the name before is
  // gone: it was replaced).
  void Withdraw(TStagedFile& file) const;

 private:
  TOutputFolder(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
  int FFd;
  std::string FPath;
  bool FUnnamed = true;
};

// Writes one file at `path` the same way, into the folder the path names (a
// path the user named). Raises EFOpenError or EWriteError.
void WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode = 0644);

}  // namespace vorlo
