#include "convert/OutputFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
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

// A hidden name (the temporary of a file system without unnamed files, or the
// name an unnamed file takes for a moment to replace an existing file) would
// stay behind should the program be killed before renaming it, and after
// SIGKILL a process does nothing more. So another process removes it: the
// sweeper. A hidden name is announced to the sweeper, with its folder's
// descriptor, before it is made, and forgotten once it is renamed or removed.
// When this process ends, however it ends, the sweeper reads the end of their
// socket, removes the names still announced and ends too. It is started the
// first time a hidden name is needed (a forked child starts its own), through
// a process that ends at once, so that it is nobody's child to wait for; it
// runs in a session of its own, which a signal to the program's process group
// or from its terminal does not reach, and keeps nothing of the program open
// but the socket and the folders it is given. Where no sweeper can be had (no
// process may be started), hidden names are written as before, and a kill at
// the wrong moment can leave one behind.
struct TSweepMessage {
  uint64_t Id;
  char Name[32];  // the hidden name to announce; empty: forget Id
};

// Hidden names announced at once, at most (a run stages three).
constexpr int kSweepCapacity = 256;

// The sweeper, in the forked process. The program may have had other threads,
// whose locks (of the allocator, of stdio) are copied as they were: nothing
// here takes one, only system calls and the stack.
[[noreturn]] void Sweep(int socket) {
  ::setsid();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  if (socket != 3) ::dup2(socket, 3);
  ::close_range(0, 2, 0);
  if (::close_range(4, ~0U, 0) != 0) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    for (rlim_t fd = 4; fd < limit.rlim_cur && fd < 65536; ++fd) ::close(int(fd));
  }
  struct {
    uint64_t Id;
    int Dir;
    char Name[sizeof(TSweepMessage::Name)];
  } names[kSweepCapacity];
  for (auto& n : names) n.Dir = -1;
  for (;;) {
    TSweepMessage message;
    iovec io{&message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(3, &header, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the program has ended
    int dir = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&dir, CMSG_DATA(c), sizeof dir);
    if (n != ssize_t(sizeof message) || message.Name[0] == 0) {
      if (dir >= 0) ::close(dir);
      for (auto& e : names)
        if (n == ssize_t(sizeof message) && e.Dir >= 0 && e.Id == message.Id) ::close(std::exchange(e.Dir, -1));
      continue;
    }
    char taken = 0;
    for (auto& e : names)
      if (dir >= 0 && e.Dir < 0) {
        e.Id = message.Id;
        e.Dir = std::exchange(dir, -1);
        std::memcpy(e.Name, message.Name, sizeof e.Name);
        e.Name[sizeof e.Name - 1] = 0;
        taken = 1;
        break;
      }
    if (dir >= 0) ::close(dir);
    ::send(3, &taken, 1, MSG_NOSIGNAL);
  }
  for (auto& e : names)
    if (e.Dir >= 0) ::unlinkat(e.Dir, e.Name, 0);
  ::_exit(0);
}

// Starts a sweeper; returns this process's end of the socket, or -1.
int StartSweeper() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) Sweep(ends[1]);
    ::_exit(0);
  }
  ::close(ends[1]);
  if (middle < 0) {
    ::close(ends[0]);
    return -1;
  }
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ends[0];
}

class TSweeper {
 public:
  // Announces the hidden name `name` of `dir` before it is made; returns its
  // number, or 0 when no sweeper took it.
  uint64_t Announce(int dir, const std::string& name) {
    if (name.empty() || name.size() >= sizeof(TSweepMessage::Name)) return 0;
    std::lock_guard lock(FMutex);
    if (FOwner != ::getpid()) {
      // A forked child: the sweeper it inherited watches its parent.
      if (FSocket >= 0) ::close(FSocket);
      FSocket = -1;
      FOwner = ::getpid();
    }
    if (FSocket < 0) FSocket = StartSweeper();
    if (FSocket < 0) return 0;
    TSweepMessage message{++FLastId, {}};
    name.copy(message.Name, sizeof message.Name - 1);
    iovec io{&message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &dir, sizeof dir);
    ssize_t n;
    while ((n = ::sendmsg(FSocket, &header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    char taken = 0;
    if (n == ssize_t(sizeof message))
      while ((n = ::recv(FSocket, &taken, 1, 0)) < 0 && errno == EINTR) {
      }
    if (n != 1) {
      // The sweeper is gone: the next name starts another.
      ::close(std::exchange(FSocket, -1));
      return 0;
    }
    return taken ? message.Id : 0;
  }

  // Forgets a name announced (`id` 0: none), keeping errno.
  void Forget(uint64_t id) {
    if (id == 0) return;
    const int error = errno;
    std::lock_guard lock(FMutex);
    if (FSocket >= 0 && FOwner == ::getpid()) {
      const TSweepMessage message{id, {}};
      if (::send(FSocket, &message, sizeof message, MSG_NOSIGNAL) != ssize_t(sizeof message))
        ::close(std::exchange(FSocket, -1));
    }
    errno = error;
  }

 private:
  std::mutex FMutex;
  int FSocket = -1;
  pid_t FOwner = 0;
  uint64_t FLastId = 0;
};

TSweeper& Sweeper() {
  static TSweeper sweeper;
  return sweeper;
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
      FSweep(std::exchange(other.FSweep, 0)),
      FPublished(other.FPublished) {}

TOutputFolder::TStagedFile& TOutputFolder::TStagedFile::operator=(TStagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    FDir = std::exchange(other.FDir, -1);
    FName = std::move(other.FName);
    FFile = std::exchange(other.FFile, -1);
    FTempName = std::move(other.FTempName);
    FSweep = std::exchange(other.FSweep, 0);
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
  Sweeper().Forget(std::exchange(FSweep, 0));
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
    staged.FSweep = Sweeper().Announce(staged.FDir, staged.FTempName);
    fd = ::openat(staged.FDir, staged.FTempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) Sweeper().Forget(std::exchange(staged.FSweep, 0));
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
      uint64_t sweep = 0;
      int linked = -1;
      for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
        hidden = HiddenName();
        sweep = Sweeper().Announce(file.FDir, hidden);
        linked = LinkUnnamed(file.FFile, file.FDir, hidden);
        if (linked != 0) Sweeper().Forget(std::exchange(sweep, 0));
        if (linked != 0 && errno != EEXIST) FailWrite(errno);
      }
      if (linked != 0) FailWrite(EEXIST);
      const bool renamed = ::renameat(file.FDir, hidden.c_str(), file.FDir, file.FName.c_str()) == 0;
      const int error = errno;
      if (!renamed) ::unlinkat(file.FDir, hidden.c_str(), 0);
      Sweeper().Forget(sweep);
      if (!renamed) FailWrite(error);
    }
    ::close(std::exchange(file.FFile, -1));
  } else {
    if (::renameat(file.FDir, file.FTempName.c_str(), file.FDir, file.FName.c_str()) != 0) FailWrite(errno);
    Sweeper().Forget(std::exchange(file.FSweep, 0));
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
