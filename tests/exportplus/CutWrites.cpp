// Writes to files under one folder cut as on a disk with a few bytes left:
// a file may grow to `bytes` bytes, a write past that is written in part
// and the next one fails with ENOSPC (the room a file takes is free again
// once it is removed, so each new file finds the same room). Everything
// else is written as usual.
//
// A test links it (its `write` then stands before the C library's for the
// whole process) and turns the cut on with CutWritesUnder; a program the
// test starts loads it with LD_PRELOAD and is told the folder and the room
// by VELMO_CUT_FOLDER and VELMO_CUT_BYTES. Each cut write is counted, and
// with VELMO_CUT_LOG named, noted there as a line "cut <file>".
#include "CutWrites.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

// Plain storage: the library's constructor may run before any object of
// this file is made.
std::mutex gMutex;
char gFolder[PATH_MAX];  // with a trailing '/'
long long gBytes = 0;
char gLog[PATH_MAX];
std::atomic<bool> gOn{false};
std::atomic<long> gCuts{0};

WriteFn RealWrite() {
  static const WriteFn real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
  return real;
}

void Set(const char* folder, long long bytes) {
  std::lock_guard g(gMutex);
  gFolder[0] = '\0';
  if (folder && *folder)
    std::snprintf(gFolder, sizeof gFolder, "%s%s", folder, folder[std::strlen(folder) - 1] == '/' ? "" : "/");
  gBytes = bytes;
  gOn = gFolder[0] != '\0';
}

// Taken from the environment when a program loads the library.
__attribute__((constructor)) void FromEnvironment() {
  if (const char* log = std::getenv("VELMO_CUT_LOG")) std::snprintf(gLog, sizeof gLog, "%s", log);
  const char* bytes = std::getenv("VELMO_CUT_BYTES");
  Set(std::getenv("VELMO_CUT_FOLDER"), bytes ? std::atoll(bytes) : 0);
}

// How many of `size` bytes at the file's offset fit, or -1 when the write
// is not under the folder.
long long Room(int fd, size_t size, std::string* name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return -1;
  path[n] = '\0';
  long long bytes = 0;
  {
    std::lock_guard g(gMutex);
    if (!gFolder[0] || std::strncmp(path, gFolder, std::strlen(gFolder)) != 0) return -1;
    bytes = gBytes;
  }
  *name = path;
  const int flags = ::fcntl(fd, F_GETFL);
  const off_t at = flags >= 0 && (flags & O_APPEND) ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  const long long room = bytes - static_cast<long long>(at);
  return room <= 0 ? 0 : room < static_cast<long long>(size) ? room : static_cast<long long>(size);
}

void Note(const std::string& file) {
  ++gCuts;
  std::string log;
  {
    std::lock_guard g(gMutex);
    log = gLog;
  }
  if (log.empty()) return;
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = "cut " + file + "\n";
  RealWrite()(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (gOn && size > 0) {
    const int saved = errno;
    std::string name;
    const long long room = Room(fd, size, &name);
    errno = saved;
    if (room >= 0 && room < static_cast<long long>(size)) {
      Note(name);
      if (room == 0) {
        errno = ENOSPC;
        return -1;
      }
      return RealWrite()(fd, data, static_cast<size_t>(room));
    }
  }
  return RealWrite()(fd, data, size);
}

namespace velmo::test {

void CutWritesUnder(const std::string& folder, long long bytes) { Set(folder.c_str(), bytes); }
long CutWrites() { return gCuts; }

}  // namespace velmo::test
