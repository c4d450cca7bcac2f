// The folders thumbnails are written into, and the writing itself. A folder is
// held open by its descriptor and every file is made relative to it. A file is
// written out under a hidden temporary name first and only then renamed to its
// own name, so that a failed write never leaves a partial file nor destroys the
// old one. An existing file without write permission is never replaced, and a
// symbolic link at an output name is written through: the link stays, its
// target gets the new bytes.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <span>
#include <string>

namespace vorlo {

class TOutputFolder {
 public:
  // Opens the folder at `path` (symbolic links followed); with `create`, makes
  // it first when it is missing (its parent must exist). Raises EFOpenError
  // whose text is the system's reason ("Permission denied", ...).
  static std::unique_ptr<TOutputFolder> Open(const std::string& path, bool create);
  // The folder `name` inside this one, made first when missing with `create`.
  std::unique_ptr<TOutputFolder> Sub(const std::string& name, bool create) const;
  ~TOutputFolder();
  TOutputFolder(const TOutputFolder&) = delete;
  TOutputFolder& operator=(const TOutputFolder&) = delete;

  int Fd() const { return FFd; }
  // The path given to Open, then "/" and each name given to Sub.
  const std::string& Path() const { return FPath; }
  // The path of a file of this folder, for messages.
  std::string PathOf(const std::string& name) const;

  // Whether `name` is a regular file here (through symbolic links) modified
  // after `time`.
  bool HasFileNewerThan(const std::string& name, const timespec& time) const;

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
    std::string FTempName;  // the hidden name it is written under
    bool FPublished = false;
  };

  // Writes `bytes` for the file `name` of this folder. A symbolic link at the
  // name is followed to the file it names. Raises EWriteError with the
  // system's reason when the file cannot be written, when an existing file has
  // no write permission ("Permission denied"), or when the name is a folder.
  TStagedFile Stage(const std::string& name, std::span<const uint8_t> bytes, mode_t mode) const;
  // Gives a staged file its name, replacing the file there. Raises EWriteError.
  void Publish(TStagedFile& file) const;

 private:
  TOutputFolder(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
  int FFd;
  std::string FPath;
};

// Writes one file at `path` the same way, into the folder the path names.
// Raises EFOpenError or EWriteError.
void WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode = 0644);

}  // namespace vorlo
