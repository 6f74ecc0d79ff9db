#include "TextFile.h"

#include "FolderSyncs.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <random>

namespace velmo {

namespace {

// Writes to a named pipe. Its reader may have gone since the open, and the
// write then raises SIGPIPE, whose default ends the program: it is kept
// blocked for the write, and one the write raised is taken back.
ssize_t WriteToPipe(int fd, const std::string& bytes) {
  sigset_t pipe, old, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  sigpending(&before);
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n < 0 && errno == EPIPE && !sigismember(&before, SIGPIPE)) {
    timespec none{0, 0};
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n;
}

// A name for a temporary file beside `file`, hidden, not yet taken (the
// creation checks that). Cut to stay inside the longest name a folder
// takes: the target's own name may be that long.
std::filesystem::path HiddenBeside(const std::filesystem::path& file) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string name = "." + file.filename().string().substr(0, 200) + ".";
  for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return file.parent_path() / name;
}

// Where a chain of symbolic links at `file` ends; `file` itself when it is
// no link, or the chain goes round. A look along the chain that fails
// sets *error: where the chain ends is not known then.
std::filesystem::path EndOfLinks(const std::filesystem::path& file, int* error) {
  std::filesystem::path at = file;
  std::error_code ec;
  for (int depth = 0; depth < 128; ++depth) {
    const FileLookResult look = LookAtFile(at);
    if (look.Failed()) {
      *error = look.error;
      return file;
    }
    if (!look.Found() || !S_ISLNK(look.mode)) return at;
    const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return file;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return file;
}

}  // namespace

FileLookResult LookAtFile(const std::filesystem::path& file, bool followLinks) {
  FileLookResult result;
  struct stat st {};
  int rc = followLinks ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st);
  // A link to nothing: the name is taken.
  if (rc != 0 && errno == ENOENT && followLinks) rc = ::lstat(file.c_str(), &st);
  if (rc == 0) {
    result.look = FileLook::Found;
    result.mode = st.st_mode;
    result.owner = st.st_uid;
  } else if (errno == ENOENT) {
    result.look = FileLook::NotFound;
  } else {
    result.look = FileLook::Failed;
    result.error = errno;
    result.reason = std::strerror(errno);
  }
  return result;
}

bool RemoveFile(const std::filesystem::path& file, std::string* reason) {
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return true;
  const int error = errno;
  // A read-only file system refuses the removal of a name it does not
  // hold as well (EROFS before any look): a name shown absent is gone.
  if (LookAtFile(file).NotFound()) return true;
  if (reason) *reason = std::strerror(error);
  return false;
}

FileReplacement::FileReplacement(const std::filesystem::path& file, const Options& options)
    : target_(options.throughLink ? EndOfLinks(file, &lookError_) : file) {
  // A file whose look failed may be there: it is not replaced blind.
  const FileLookResult look = lookError_ != 0 ? FileLookResult{} : LookAtFile(target_, true);
  if (lookError_ != 0 || look.Failed()) {
    Fail(Step::Create, lookError_ != 0 ? lookError_ : look.error);
    return;
  }
  // A link to nothing in the file's place is replaced as no file is.
  const bool existing = look.Found() && !S_ISLNK(look.mode);
  struct stat st {};
  st.st_mode = look.mode;
  // A folder in the file's place would refuse the rename.
  if (existing && S_ISDIR(st.st_mode)) {
    Fail(Step::Rename, EISDIR);
    return;
  }
  if (existing && options.refuseUnwritable && ::access(target_.c_str(), W_OK) != 0) {
    Fail(Step::Create, errno);
    return;
  }
  // Made for this user alone until it has the mode it is to have.
  const bool keep = existing && options.keepMode;
  const mode_t mode = keep || options.exactMode ? 0600 : options.newMode;
  std::filesystem::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  // An unnamed file is given its name through /proc; without it, a named
  // one from the start.
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    unnamed_ = fd_ >= 0;
  }
  // A file system without unnamed files, or a folder not found (which the
  // named creation says as well).
  for (int attempt = 0; fd_ < 0 && attempt < 16; ++attempt) {
    named_ = HiddenBeside(target_);
    fd_ = ::open(named_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    named_.clear();
    Fail(Step::Create, errno);
    return;
  }
  folderSyncs_ = options.folderSyncs;
  if ((keep || options.exactMode) && ::fchmod(fd_, keep ? st.st_mode & 07777 : options.newMode) != 0) {
    // A file system that keeps no modes says so for the file this process
    // just made (ENOSYS, ENOTSUP, EPERM): an existing file's mode is then
    // what the file system gives, as for any file there. A mode asked for
    // exactly, and any other failure, fails the replacement.
    const int error = errno;
    if (!(keep && (error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM)))
      Fail(Step::Write, error);
  }
}

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Fail(Step step, int error) {
  if (failed_ == Step::None) {
    failed_ = step;
    reason_ = std::strerror(error);
  }
  Discard();
  return false;
}

void FileReplacement::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!named_.empty()) ::unlink(named_.c_str());
  named_.clear();
}

bool FileReplacement::Write(std::string_view bytes) {
  if (failed_ != Step::None) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing and says nothing: taken as a failing disk.
    if (n <= 0) return Fail(Step::Write, n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool FileReplacement::Commit() {
  if (failed_ != Step::None) return false;
  if (::fsync(fd_) != 0) return Fail(Step::Write, errno);
  if (unnamed_) {
    // The synced file gets a hidden name beside the target, to be renamed
    // over it: a link cannot replace a name.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; named_.empty() && attempt < 16; ++attempt) {
      const std::filesystem::path name = HiddenBeside(target_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        named_ = name;
      else if (errno != EEXIST)
        break;
    }
    if (named_.empty()) return Fail(Step::Rename, errno);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(Step::Write, errno);
  if (::rename(named_.c_str(), target_.c_str()) != 0) return Fail(Step::Rename, errno);
  named_.clear();
  if (folderSyncs_)
    folderSyncs_->Add(target_);
  else
    SyncFolderOf(target_);
  return true;
}

bool AppendLine(const std::filesystem::path& file, const std::string& text) {
  // Never waits: a named pipe in the log's place with no reader refuses
  // the open at once (ENXIO) where a plain open would wait for a reader for
  // good, deaf to the stop signals, and a pipe whose reader lags refuses
  // the write (EAGAIN). The line is then lost, as in a read-only folder.
  // On a regular file the flag changes nothing.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  std::string line = text + "\r\n";
  struct stat st;
  const bool pipe = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  // One write call per line, so concurrent appenders never split a line.
  ssize_t n = pipe ? WriteToPipe(fd, line) : ::write(fd, line.data(), line.size());
  ::close(fd);
  return n == static_cast<ssize_t>(line.size());
}

void SyncFolderOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int OpenRegularFile(const std::filesystem::path& file, int* err, bool* notRegular) {
  auto fail = [&](int number, bool irregular) {
    if (err) *err = number;
    if (notRegular) *notRegular = irregular;
    return -1;
  };
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return fail(errno, false);
  if (!S_ISREG(st.st_mode)) return fail(0, true);
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno, false);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(0, true);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (err) *err = 0;
  if (notRegular) *notRegular = false;
  return fd;
}

bool ReadLines(const std::filesystem::path& file, std::vector<std::string>& lines) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

}  // namespace velmo
