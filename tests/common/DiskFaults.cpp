// A library that makes the disk fail for the regular files under one folder,
// as a full share, a quota or a failing disk does. A program loads it with
// LD_PRELOAD and is told the faults by its environment:
//   VELMO_FAULT_FOLDER  the folder (its files and those of its sub-folders)
//   VELMO_FAULT         what fails, any of "sync" (fsync and fdatasync fail
//                       with EIO, nothing synced), "close" (the descriptor
//                       is closed, then EIO said), "space" (every write
//                       fails with ENOSPC, nothing written), "room" (a file
//                       may grow to VELMO_FAULT_ROOM bytes: a write past
//                       that is written in part, the next fails with ENOSPC;
//                       a removed file's room is free again),
//                       "chmodnosys", "chmodperm", "chmodio" (fchmod fails
//                       with ENOSYS, EPERM or EIO, as on a file system
//                       that keeps no modes or a failing disk); and, made
//                       in the log only, the call itself done: "foldersync"
//                       (fsync of the folder or a folder under it),
//                       "rename" (a rename onto a name under the folder,
//                       logged with the name)
//                       Several are given separated by commas.
//   VELMO_FAULT_LOG     a file that gets one line per fault made: what
//                       failed and the file's path
// and, for one file named by VELMO_FAULT_FILE (its path as the program
// names it, or its name alone when it holds no "/"), with VELMO_FAULT
// holding "look" the VELMO_FAULT_AT-th look at it (stat or lstat, counted
// together from 1) fails with EIO, and with "unlink" every removal of it
// fails with EPERM. These need no folder.
// A test may link it instead (its calls then stand before the C library's
// for the whole process) and turn the faults on and off with
// velmo::test::FaultDisk. Without a folder it changes nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Plain storage: the library's constructor may run before any object of
// this file is made.
std::mutex gMutex;
char gFolder[PATH_MAX];  // with a trailing '/'
char gFaults[64];
long long gRoom = 0;
char gLog[PATH_MAX];
std::atomic<bool> gOn{false};
std::atomic<long> gMade{0};
char gFile[PATH_MAX];  // the one file of "look" and "unlink"
long gLookAt = 0;
std::atomic<long> gLooks{0};
std::atomic<bool> gFileOn{false};

void Set(const char* folder, const char* faults, long long room) {
  std::lock_guard g(gMutex);
  gFolder[0] = '\0';
  if (folder && *folder)
    std::snprintf(gFolder, sizeof gFolder, "%s%s", folder, folder[std::strlen(folder) - 1] == '/' ? "" : "/");
  std::snprintf(gFaults, sizeof gFaults, "%s", faults ? faults : "");
  gRoom = room;
  gOn = gFolder[0] != '\0';
}

void SetFile(const char* file, long at) {
  std::lock_guard g(gMutex);
  std::snprintf(gFile, sizeof gFile, "%s", file ? file : "");
  gLookAt = at;
  gLooks = 0;
  gFileOn = gFile[0] != '\0';
}

__attribute__((constructor)) void FromEnvironment() {
  if (const char* log = std::getenv("VELMO_FAULT_LOG")) std::snprintf(gLog, sizeof gLog, "%s", log);
  const char* room = std::getenv("VELMO_FAULT_ROOM");
  Set(std::getenv("VELMO_FAULT_FOLDER"), std::getenv("VELMO_FAULT"), room ? std::atoll(room) : 0);
  const char* at = std::getenv("VELMO_FAULT_AT");
  SetFile(std::getenv("VELMO_FAULT_FILE"), at ? std::atol(at) : 1);
}

// Whether `path` is the one file and `kind` is among the faults.
bool TheFile(const char* path, const char* kind) {
  if (!gFileOn || !path) return false;
  std::lock_guard g(gMutex);
  if (!std::strstr(gFaults, kind)) return false;
  if (std::strchr(gFile, '/')) return std::strcmp(path, gFile) == 0;
  const char* name = std::strrchr(path, '/');
  return std::strcmp(name ? name + 1 : path, gFile) == 0;
}

// The folder (with its trailing '/') when faults of this kind are on, one
// of the comma-separated words given; else "".
std::string FolderFor(const char* kind) {
  if (!gOn) return "";
  std::lock_guard g(gMutex);
  if (!gFolder[0]) return "";
  const size_t length = std::strlen(kind);
  for (const char* at = gFaults; (at = std::strstr(at, kind)) != nullptr; at += length)
    if ((at == gFaults || at[-1] == ',') && (at[length] == '\0' || at[length] == ','))
      return gFolder;
  return "";
}

// The path of an open regular file (a folder, when `folder`) under the
// folder, for a fault of this kind; "" when the descriptor gets none.
// errno is kept.
std::string Faulted(int fd, const char* kind, bool folder = false) {
  const std::string under = FolderFor(kind);
  if (under.empty()) return "";
  const int saved = errno;
  struct stat st {};
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const bool type = ::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
  const ssize_t n = type ? ::readlink(link.c_str(), path, sizeof path - 1) : 0;
  errno = saved;
  const std::string file(path, n > 0 ? static_cast<size_t>(n) : 0);
  return n > 0 && (file + (folder ? "/" : "")).compare(0, under.size(), under) == 0 ? file : "";
}

// The name a rename puts a file under, with its folder's real path, when
// it is under the folder and renames are logged; else "". errno is kept.
std::string RenamedOnto(int at, const char* to) {
  const std::string under = FolderFor("rename");
  if (under.empty() || !to) return "";
  const int saved = errno;
  std::string name = to, folder = ".";
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
    folder = slash == 0 ? "/" : name.substr(0, slash);
    name = name.substr(slash + 1);
  }
  std::string base;
  if (folder[0] != '/' && at != AT_FDCWD) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(at);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n > 0) base.assign(path, static_cast<size_t>(n));
    folder = base + "/" + folder;
  }
  char real[PATH_MAX];
  const bool found = ::realpath(folder.c_str(), real) != nullptr;
  errno = saved;
  if (!found) return "";
  const std::string file = std::string(real) + (real[1] ? "/" : "") + name;
  return file.compare(0, under.size(), under) == 0 ? file : "";
}

// One line in the log, through the system calls themselves: write and
// close are this library's own.
void Note(const char* kind, const std::string& file) {
  ++gMade;
  std::string log;
  {
    std::lock_guard g(gMutex);
    log = gLog;
  }
  if (log.empty()) return;
  const int fd =
      static_cast<int>(::syscall(SYS_openat, AT_FDCWD, log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  const std::string line = std::string(kind) + " " + file + "\n";
  ::syscall(SYS_write, fd, line.data(), line.size());
  ::syscall(SYS_close, fd);
}

// How many of `size` bytes a write (`call`) may write: all of them, none
// on a disk without space, what is left of the room at the file's offset
// when `room` applies.
size_t Writable(int fd, size_t size, const char* call, bool room) {
  if (size == 0) return size;
  std::string file = Faulted(fd, "space");
  long long left = 0;
  if (file.empty()) {
    if (!room || (file = Faulted(fd, "room")).empty()) return size;
    const int saved = errno, flags = ::fcntl(fd, F_GETFL);
    struct stat st {};
    const off_t at =
        flags >= 0 && (flags & O_APPEND) ? (::fstat(fd, &st) == 0 ? st.st_size : -1) : ::lseek(fd, 0, SEEK_CUR);
    errno = saved;
    {
      std::lock_guard g(gMutex);
      left = at < 0 ? static_cast<long long>(size) : gRoom - static_cast<long long>(at);
    }
    if (left >= static_cast<long long>(size)) return size;
  }
  Note(call, file);
  return left > 0 ? static_cast<size_t>(left) : 0;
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

namespace velmo::test {

void FaultDisk(const std::string& folder, const std::string& faults, long long room) {
  Set(folder.c_str(), faults.c_str(), room);
}
void FaultFile(const std::string& file, long lookAt) { SetFile(file.c_str(), lookAt); }
long DiskFaultsMade() { return gMade; }

}  // namespace velmo::test

extern "C" {

// A look at the one file: the chosen one fails, once.
static bool LookFails(const char* path, const char* call) {
  if (!TheFile(path, "look") || ++gLooks != gLookAt) return false;
  Note(call, path);
  return true;
}

int stat(const char* path, struct stat* st) noexcept {
  if (LookFails(path, "stat")) return Refuse(EIO);
  static const auto next = Next<int (*)(const char*, struct stat*)>("stat");
  return next(path, st);
}

int lstat(const char* path, struct stat* st) noexcept {
  if (LookFails(path, "lstat")) return Refuse(EIO);
  static const auto next = Next<int (*)(const char*, struct stat*)>("lstat");
  return next(path, st);
}

int stat64(const char* path, struct stat64* st) noexcept {
  if (LookFails(path, "stat")) return Refuse(EIO);
  static const auto next = Next<int (*)(const char*, struct stat64*)>("stat64");
  return next(path, st);
}

int lstat64(const char* path, struct stat64* st) noexcept {
  if (LookFails(path, "lstat")) return Refuse(EIO);
  static const auto next = Next<int (*)(const char*, struct stat64*)>("lstat64");
  return next(path, st);
}

int unlink(const char* path) noexcept {
  if (TheFile(path, "unlink")) {
    Note("unlink", path);
    return Refuse(EPERM);
  }
  static const auto next = Next<int (*)(const char*)>("unlink");
  return next(path);
}

int remove(const char* path) noexcept {
  if (TheFile(path, "unlink")) {
    Note("remove", path);
    return Refuse(EPERM);
  }
  static const auto next = Next<int (*)(const char*)>("remove");
  return next(path);
}

int fsync(int fd) {
  const std::string file = Faulted(fd, "sync");
  if (!file.empty()) {
    Note("fsync", file);
    return Refuse(EIO);
  }
  if (const std::string folder = Faulted(fd, "foldersync", true); !folder.empty()) Note("fsync", folder);
  static const auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}

int fdatasync(int fd) {
  const std::string file = Faulted(fd, "sync");
  if (!file.empty()) {
    Note("fdatasync", file);
    return Refuse(EIO);
  }
  if (const std::string folder = Faulted(fd, "foldersync", true); !folder.empty()) Note("fdatasync", folder);
  static const auto next = Next<int (*)(int)>("fdatasync");
  return next(fd);
}

int fchmod(int fd, mode_t mode) {
  for (const auto& [kind, error] : {std::pair{"chmodnosys", ENOSYS}, {"chmodperm", EPERM}, {"chmodio", EIO}}) {
    const std::string file = Faulted(fd, kind);
    if (!file.empty()) {
      Note("fchmod", file);
      return Refuse(error);
    }
  }
  static const auto next = Next<int (*)(int, mode_t)>("fchmod");
  return next(fd, mode);
}

int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  const std::string onto = RenamedOnto(AT_FDCWD, to);
  const int renamed = next(from, to);
  if (renamed == 0 && !onto.empty()) Note("rename", onto);
  return renamed;
}

int renameat(int fromAt, const char* from, int toAt, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  const std::string onto = RenamedOnto(toAt, to);
  const int renamed = next(fromAt, from, toAt, to);
  if (renamed == 0 && !onto.empty()) Note("rename", onto);
  return renamed;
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
  const size_t n = Writable(fd, size, "write", true);
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return n == 0 && size > 0 ? Refuse(ENOSPC) : next(fd, data, n);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return Writable(fd, size, "pwrite", false) < size ? Refuse(ENOSPC) : next(fd, data, size, at);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  size_t size = 0;
  for (int i = 0; i < count; ++i) size += parts[i].iov_len;
  static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  return Writable(fd, size, "writev", false) < size ? Refuse(ENOSPC) : next(fd, parts, count);
}

}  // extern "C"
