/*
 * Writes output files so that a reader of the target name sees the old content or the complete new
 * content, not a half-written file. Folders are held as open descriptors, and work inside them
 * goes relative to those descriptors. Staging follows the output name through symbolic links to
 * its real place, then writes the bytes under a hidden temporary name in that same folder.
 * Publishing renames the temporary file over the target. A staged file that goes away unpublished
 * removes its temporary file, so an error between the two steps leaves the old target untouched.
 */
#include "app/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "codecs/Exceptions.h"

namespace vorlo {

namespace {

// Symbolic links followed from one output name at most (as the kernel does).
constexpr int kMaxLinkHops = 40;

[[noreturn]] void FailWrite(int error) { throw EWriteError(std::strerror(error)); }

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
  // Gives up ownership: the destructor then finds -1 and closes nothing.
  int Release() { return std::exchange(FFd, -1); }
  void Reset(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

// The size check keeps the root folder: "/" stays "/", while "out//" becomes "out".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Splits a path into its folder ("." without one) and its last name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // "a/b.jpg" gives "a" and "b.jpg"; "/b.jpg" gives "/" and "b.jpg"; "a/" gives "a" and an empty
  // name, which callers have to expect.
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
  // Works on a duplicate, because following a link closes the current folder, and the caller's
  // `dir` must stay open.
  TDescriptor current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (current.Get() < 0) FailWrite(errno);
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::fstatat(current.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Nothing there yet is a valid target. After a dangling link, this creates the file where
      // the link points and leaves the link in place.
      if (errno == ENOENT) return {current.Release(), name};
      FailWrite(errno);
    }
    if (!S_ISLNK(st.st_mode)) {
      CheckReplaceable(current.Get(), name, st);
      return {current.Release(), name};
    }
    // Checked before the next link is followed, so 40 links pass and the 41st fails; this also
    // ends link cycles.
    if (hops == kMaxLinkHops) FailWrite(ELOOP);
    std::string target(size_t(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    const ssize_t n = ::readlinkat(current.Get(), name.c_str(), target.data(), target.size());
    if (n < 0) FailWrite(errno);
    // readlinkat cuts off silently, so a completely filled buffer may hold a shortened path. The
    // 256 spare bytes leave room for a link that reports size 0 or has grown since fstatat.
    if (size_t(n) == target.size()) FailWrite(ENAMETOOLONG);
    target.resize(size_t(n));
    auto [folder, last] = SplitPath(target);
    if (last.empty() || last == "." || last == "..") FailWrite(EISDIR);
    // A relative target counts from the folder that holds the link: "../b/x.jpg" opens "../b" from
    // there and goes on with "x.jpg". For an absolute target openat ignores the descriptor.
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
  // The subtraction leaves out the string's terminating null, so the index runs from 0 to 61.
  for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
  return name;
}

// A write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call is
// repeated.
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
  // Creates the last folder of the path, not its missing parents. An existing entry is accepted
  // here; if it is no folder, O_DIRECTORY makes the open below fail.
  if (create && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) throw EFOpenError(std::strerror(errno));
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(std::strerror(errno));
  return std::unique_ptr<TOutputFolder>(new TOutputFolder(fd, folder));
}

std::unique_ptr<TOutputFolder> TOutputFolder::Sub(const std::string& name, bool create) const {
  if (create && ::mkdirat(FFd, name.c_str(), 0777) != 0 && errno != EEXIST) throw EFOpenError(std::strerror(errno));
  const int fd = ::openat(FFd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(std::strerror(errno));
  return std::unique_ptr<TOutputFolder>(new TOutputFolder(fd, PathOf(name)));
}

TOutputFolder::~TOutputFolder() { ::close(FFd); }

std::string TOutputFolder::PathOf(const std::string& name) const {
  return FPath == "/" ? "/" + name : FPath + "/" + name;
}

// Follows symbolic links. A missing or non-regular entry counts as not newer, and so does an equal
// time: nanoseconds decide when the seconds match.
bool TOutputFolder::HasFileNewerThan(const std::string& name, const timespec& time) const {
  struct stat st {};
  if (::fstatat(FFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_mtim.tv_sec > time.tv_sec || (st.st_mtim.tv_sec == time.tv_sec && st.st_mtim.tv_nsec > time.tv_nsec);
}

// Leaves `other` with descriptor -1, so its destructor neither closes the folder nor deletes the
// temporary file that now belongs here.
TOutputFolder::TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : FDir(std::exchange(other.FDir, -1)),
      FName(std::move(other.FName)),
      FTempName(std::move(other.FTempName)),
      FPublished(other.FPublished) {}

TOutputFolder::TStagedFile& TOutputFolder::TStagedFile::operator=(TStagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    FDir = std::exchange(other.FDir, -1);
    FName = std::move(other.FName);
    FTempName = std::move(other.FTempName);
    FPublished = other.FPublished;
  }
  return *this;
}

TOutputFolder::TStagedFile::~TStagedFile() { Discard(); }

// Safe to repeat, since FDir is -1 afterwards. The unlink has to come before the close because it
// needs the folder's descriptor.
void TOutputFolder::TStagedFile::Discard() noexcept {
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
  // O_EXCL refuses a name already in use, and only that error draws a new name; other errors end
  // the loop at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    staged.FTempName = HiddenName();
    fd = ::openat(staged.FDir, staged.FTempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // No temporary file was created, so the destructor must not unlink the last name tried, which
    // may be another file's.
    staged.FTempName.clear();
    FailWrite(errno);
  }
  TDescriptor file(fd);
  WriteAll(fd, bytes);
  // Closed explicitly because some file systems report a failed write only at close. Releasing
  // first prevents a second close when FailWrite throws.
  if (::close(file.Release()) != 0) FailWrite(errno);
  return staged;
}

void TOutputFolder::Publish(TStagedFile& file) const {
  // Both names lie in one folder, so the rename replaces the target in a single step. If it fails,
  // FPublished stays false and the temporary file is still removed.
  if (::renameat(file.FDir, file.FTempName.c_str(), file.FDir, file.FName.c_str()) != 0) FailWrite(errno);
  file.FPublished = true;
}

void WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
  const auto [folder, name] = SplitPath(path);
  const std::unique_ptr<TOutputFolder> out = TOutputFolder::Open(folder, false);
  TOutputFolder::TStagedFile staged = out->Stage(name, bytes, mode);
  out->Publish(staged);
}

}  // namespace vorlo
