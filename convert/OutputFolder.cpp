#include "convert/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "core/Exceptions.h"

namespace vorlo {

namespace {

// Symbolic links followed from one output name at most (as the kernel does).
constexpr int kMaxLinkHops = 40;

// Why a symbolic link is not followed.
constexpr const char* SForeignLink = "Not following a symbolic link owned by another user";

[[noreturn]] void FailWrite(int error) { throw EWriteError(std::strerror(error)); }

// Whether an unnamed file can be given a name: through its descriptor with the
// privilege to do so, or through /proc.
bool CanNameUnnamedFiles() {
  static const bool can = ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Gives the unnamed file `fd` the name `name` in `dir`.
int LinkUnnamed(int fd, int dir, const std::string& name) {
  if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return -1;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
}

// A descriptor closed at the end of its scope unless released.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : FFd(fd) {}
  ~TDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }
  void Reset(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Splits a path into its folder ("." without one) and its last name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Checks that an existing entry may be replaced by a new file.
void CheckReplaceable(int dir, const std::string& name, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) FailWrite(EISDIR);
  if (!S_ISREG(st.st_mode)) throw EWriteError("Not a regular file");
  // Renaming over a file needs no permission on the file itself: ask for it
  // explicitly, and keep files that nobody may write (root may write them all).
  if ((st.st_mode & 0222) == 0) FailWrite(EACCES);
  if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) FailWrite(errno);
}

// Follows symbolic links from `name` in `dir` to the entry they finally name,
// which must be a file that may be replaced, or nothing yet. Returns its folder
// (a new descriptor) and its name there.
std::pair<int, std::string> ResolveTarget(int dir, std::string name) {
  TDescriptor current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (current.Get() < 0) FailWrite(errno);
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::fstatat(current.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {current.Release(), name};
      FailWrite(errno);
    }
    if (!S_ISLNK(st.st_mode)) {
      CheckReplaceable(current.Get(), name, st);
      return {current.Release(), name};
    }
    if (st.st_uid != ::geteuid()) throw EWriteError(SForeignLink);
    if (hops == kMaxLinkHops) FailWrite(ELOOP);
    std::string target(size_t(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    const ssize_t n = ::readlinkat(current.Get(), name.c_str(), target.data(), target.size());
    if (n < 0) FailWrite(errno);
    if (size_t(n) == target.size()) FailWrite(ENAMETOOLONG);
    target.resize(size_t(n));
    auto [folder, last] = SplitPath(target);
    if (last.empty() || last == "." || last == "..") FailWrite(EISDIR);
    const int next = ::openat(current.Get(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) FailWrite(errno);
    current.Reset(next);
    name = last;
  }
}

// ".vorlo-" and six random letters or digits.
std::string HiddenName() {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random(std::random_device{}() ^ (uint64_t(::getpid()) << 32) ^
                                      std::hash<std::thread::id>{}(std::this_thread::get_id()));
  std::string name = ".vorlo-";
  for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
  return name;
}

void WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWrite(errno);
    }
    done += size_t(n);
  }
}

}  // namespace

std::unique_ptr<TOutputFolder> TOutputFolder::Open(const std::string& path, bool create) {
  const std::string folder = WithoutTrailingSlashes(path.empty() ? "." : path);
  if (create && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) throw EFOpenError(std::strerror(errno));
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(std::strerror(errno));
  return std::unique_ptr<TOutputFolder>(new TOutputFolder(fd, folder));
}

std::unique_ptr<TOutputFolder> TOutputFolder::Sub(const std::string& name, bool create) const {
  if (create && ::mkdirat(FFd, name.c_str(), 0777) != 0 && errno != EEXIST) throw EFOpenError(std::strerror(errno));
  struct stat st {};
  if (::fstatat(FFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw EFOpenError(std::strerror(errno));
  int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  if (!S_ISLNK(st.st_mode))
    flags |= O_NOFOLLOW;  // no link put there meanwhile either
  else if (st.st_uid != ::geteuid())
    throw EFOpenError(SForeignLink);
  const int fd = ::openat(FFd, name.c_str(), flags);
  if (fd < 0) throw EFOpenError(std::strerror(errno == ELOOP ? ENOTDIR : errno));
  auto folder = std::unique_ptr<TOutputFolder>(new TOutputFolder(fd, PathOf(name)));
  folder->FUnnamed = FUnnamed;
  return folder;
}

TOutputFolder::~TOutputFolder() { ::close(FFd); }

std::string TOutputFolder::PathOf(const std::string& name) const {
  return FPath == "/" ? "/" + name : FPath + "/" + name;
}

bool TOutputFolder::HasFileNewerThan(const std::string& name, const timespec& time) const {
  struct stat st {};
  if (::fstatat(FFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode) && (st.st_uid != ::geteuid() || ::fstatat(FFd, name.c_str(), &st, 0) != 0)) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return st.st_mtim.tv_sec > time.tv_sec || (st.st_mtim.tv_sec == time.tv_sec && st.st_mtim.tv_nsec > time.tv_nsec);
}

TOutputFolder::TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : FDir(std::exchange(other.FDir, -1)),
      FName(std::move(other.FName)),
      FFile(std::exchange(other.FFile, -1)),
      FTempName(std::move(other.FTempName)),
      FPublished(other.FPublished) {}

TOutputFolder::TStagedFile& TOutputFolder::TStagedFile::operator=(TStagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    FDir = std::exchange(other.FDir, -1);
    FName = std::move(other.FName);
    FFile = std::exchange(other.FFile, -1);
    FTempName = std::move(other.FTempName);
    FPublished = other.FPublished;
  }
  return *this;
}

TOutputFolder::TStagedFile::~TStagedFile() { Discard(); }

void TOutputFolder::TStagedFile::Discard() noexcept {
  // An unnamed file disappears with its descriptor.
  if (FFile >= 0) ::close(FFile);
  FFile = -1;
  if (FDir < 0) return;
  if (!FPublished && !FTempName.empty()) ::unlinkat(FDir, FTempName.c_str(), 0);
  ::close(FDir);
  FDir = -1;
}

TOutputFolder::TStagedFile TOutputFolder::Stage(const std::string& name, std::span<const uint8_t> bytes,
                                                mode_t mode) const {
  TStagedFile staged;
  std::tie(staged.FDir, staged.FName) = ResolveTarget(FFd, name);
  int fd = -1;
  if (FUnnamed && CanNameUnnamedFiles()) {
    fd = ::openat(staged.FDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) staged.FFile = fd;
  }
  // File systems without unnamed files: a short hidden name, whatever the
  // length of the name it stands for.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    staged.FTempName = HiddenName();
    fd = ::openat(staged.FDir, staged.FTempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    staged.FTempName.clear();
    FailWrite(errno);
  }
  if (staged.FFile >= 0) {
    WriteAll(fd, bytes);
  } else {
    TDescriptor file(fd);
    WriteAll(fd, bytes);
    if (::close(file.Release()) != 0) FailWrite(errno);
  }
  return staged;
}

void TOutputFolder::Publish(TStagedFile& file) const {
  if (file.FFile >= 0) {
    // A new name is linked directly; an existing file is replaced through a
    // hidden name that exists only between the link and the rename.
    if (LinkUnnamed(file.FFile, file.FDir, file.FName) != 0) {
      if (errno != EEXIST) FailWrite(errno);
      std::string hidden;
      int linked = -1;
      for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
        hidden = HiddenName();
        linked = LinkUnnamed(file.FFile, file.FDir, hidden);
        if (linked != 0 && errno != EEXIST) FailWrite(errno);
      }
      if (linked != 0) FailWrite(EEXIST);
      if (::renameat(file.FDir, hidden.c_str(), file.FDir, file.FName.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(file.FDir, hidden.c_str(), 0);
        FailWrite(error);
      }
    }
    ::close(std::exchange(file.FFile, -1));
  } else if (::renameat(file.FDir, file.FTempName.c_str(), file.FDir, file.FName.c_str()) != 0) {
    FailWrite(errno);
  }
  file.FPublished = true;
}

void TOutputFolder::Withdraw(TStagedFile& file) const {
  if (file.FPublished && file.FDir >= 0) ::unlinkat(file.FDir, file.FName.c_str(), 0);
}

void WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
  const auto [folder, name] = SplitPath(path);
  const std::unique_ptr<TOutputFolder> out = TOutputFolder::Open(folder, false);
  TOutputFolder::TStagedFile staged = out->Stage(name, bytes, mode);
  out->Publish(staged);
}

}  // namespace vorlo
