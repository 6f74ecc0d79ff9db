// A library preloaded into a program (LD_PRELOAD) that makes the disk fail
// for the regular files under one folder, as a full share, a quota or a
// failing disk does:
//   VELMO_FAULT_FOLDER  the folder (its files and those of its sub-folders)
//   VELMO_FAULT         what fails, any of "sync" (fsync and fdatasync fail
//                       with EIO, nothing synced), "close" (the descriptor
//                       is closed, then EIO said), "space" (every write
//                       fails with ENOSPC, nothing written)
//   VELMO_FAULT_LOG     a file that gets one line per fault made: what
//                       failed and the file's path
// Without a folder it changes nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The path of an open regular file under the folder, for a fault of this
// kind; "" when the descriptor gets none.
std::string Faulted(int fd, const char* kind) {
  const char* folder = std::getenv("VELMO_FAULT_FOLDER");
  const char* faults = std::getenv("VELMO_FAULT");
  if (!folder || !*folder || !faults || !std::strstr(faults, kind)) return "";
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string file(path, static_cast<size_t>(n));
  std::string under = folder;
  if (under.back() != '/') under += '/';
  return file.compare(0, under.size(), under) == 0 ? file : "";
}

// One line in the log, through the system calls themselves: write and
// close are this library's own.
void Note(const char* kind, const std::string& file) {
  const char* log = std::getenv("VELMO_FAULT_LOG");
  if (!log || !*log) return;
  const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  const std::string line = std::string(kind) + " " + file + "\n";
  ::syscall(SYS_write, fd, line.data(), line.size());
  ::syscall(SYS_close, fd);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int Refuse(int error) {
  errno = error;
  return -1;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  const std::string file = Faulted(fd, "sync");
  if (!file.empty()) {
    Note("fsync", file);
    return Refuse(EIO);
  }
  static const auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}

int fdatasync(int fd) {
  const std::string file = Faulted(fd, "sync");
  if (!file.empty()) {
    Note("fdatasync", file);
    return Refuse(EIO);
  }
  static const auto next = Next<int (*)(int)>("fdatasync");
  return next(fd);
}

int close(int fd) {
  const std::string file = Faulted(fd, "close");
  static const auto next = Next<int (*)(int)>("close");
  const int closed = next(fd);
  if (file.empty() || closed != 0) return closed;
  Note("close", file);
  return Refuse(EIO);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (size > 0) {
    const std::string file = Faulted(fd, "space");
    if (!file.empty()) {
      Note("write", file);
      return Refuse(ENOSPC);
    }
  }
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return next(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  if (size > 0) {
    const std::string file = Faulted(fd, "space");
    if (!file.empty()) {
      Note("pwrite", file);
      return Refuse(ENOSPC);
    }
  }
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return next(fd, data, size, at);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  size_t size = 0;
  for (int i = 0; i < count; ++i) size += parts[i].iov_len;
  if (size > 0) {
    const std::string file = Faulted(fd, "space");
    if (!file.empty()) {
      Note("writev", file);
      return Refuse(ENOSPC);
    }
  }
  static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  return next(fd, parts, count);
}

}  // extern "C"
