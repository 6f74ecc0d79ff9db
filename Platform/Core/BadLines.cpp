/*
 * Reads whole regular files along with the version stamp of what was read, and logs the damaged
 * lines a reader reports. A BadLines object gathers its reports and, when destroyed, checks them
 * under a mutex against a process-wide map keyed by file path. That map records which lines of the
 * current version were already logged and whether the cap was reached. The resulting lines are
 * written after the lock is released, to the function set by SetBadLinesLog or else appended to
 * the error log file.
 */
#include "BadLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "AppFolder.h"
#include "ComError.h"
#include "DateText.h"
#include "TextFile.h"

namespace velmo {

FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  // The time in whole nanoseconds: 5 s and 7 ns gives 5000000007.
  s.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

std::optional<FileStamp> StampOf(const std::filesystem::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

bool ReadRegularFile(const std::filesystem::path& file, std::string& bytes, FileStamp* stamp, std::string* error) {
  // The output is cleared first, so any failure leaves it empty.
  bytes.clear();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Anything but a regular file is refused unopened (or, swapped in
  // meanwhile, at once after an open that does not wait).
  int err = 0;
  bool notRegular = false;
  const int fd = OpenRegularFile(file, &err, &notRegular);
  if (fd < 0) {
    struct stat st;
    // The stat after a refused open only tells a folder from other files that are not regular.
    if (notRegular && ::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    // Refusals and permission errors both give kAccessDenied; other errors give the system's text.
    return fail(notRegular || err == EACCES || err == EPERM ? kAccessDenied : std::strerror(err));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return fail(why);
  }
  // The size only reserves space; the loop reads until end of file, so a file that grew meanwhile
  // is still read whole.
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read cut short by a signal is retried.
      if (errno == EINTR) continue;
      std::string why = std::strerror(errno);
      ::close(fd);
      bytes.clear();
      return fail(why);
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // The stamp comes from the fstat of the opened descriptor, so it describes the file that was
  // read.
  if (stamp) *stamp = StampOf(st);
  return true;
}

// ---- bad lines ------------------------------------------------------------

namespace {

// What was logged of each file: the version and its logged lines.
struct Logged {
  FileStamp stamp;
  std::set<int> lines;
  // Capped is set once the line limit is passed or the extra-lines notice is logged; after that,
  // nothing more is logged for this version.
  bool capped = false;
};
std::mutex gLoggedMutex;
std::map<std::string, Logged>& LoggedFiles() {
  static std::map<std::string, Logged> files;
  return files;
}

constexpr int32_t kInvalidData = 13;  // "The data is invalid."

std::mutex gLogMutex;
BadLinesLog gLog;

// The mutex is held only while the installed function runs; the fallback append runs outside it.
void WriteLogLine(const std::string& description, const std::string& context) {
  {
    std::lock_guard g(gLogMutex);
    if (gLog) {
      gLog(description, context);
      return;
    }
  }
  // Fields are separated by six spaces: time, number, description, context.
  const std::string sep(6, ' ');
  try {
    AppendLine(AppPath("\\VelmorcastErrorLog.log"),
               NowText() + sep + NumberText(kInvalidData) + sep + description + sep + context);
  } catch (...) {
    // The line is lost; the reader goes on.
  }
}

}  // namespace

void SetBadLinesLog(BadLinesLog log) {
  std::lock_guard g(gLogMutex);
  gLog = std::move(log);
}

BadLines::BadLines(std::filesystem::path file, FileStamp stamp, std::string context)
    : file_(std::move(file)), stamp_(stamp), context_(std::move(context)) {}

void BadLines::Report(int line, const std::string& reason) {
  // A reason quotes the field it could not read: a long one is cut, at a
  // character boundary.
  std::string why = reason;
  // The cut keeps 200 bytes and steps back while the byte at the cut continues a UTF-8 character.
  // If a two-byte character starts at 199, the cut moves to 199 and that character is dropped
  // before "..." is added.
  if (why.size() > 200) {
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(why[cut]) & 0xC0) == 0x80) --cut;
    why = why.substr(0, cut) + "...";
  }
  reported_.Add({line, std::move(why)});
}

std::string BadLines::FileText(const std::filesystem::path& file, const std::string& why) {
  return "'" + file.string() + "' cannot be read: " + why;
}

BadLines::~BadLines() {
  std::vector<std::string> lines;
  {
    std::lock_guard g(gLoggedMutex);
    // A file seen for the first time gets a default record, which the stamp check below replaces.
    Logged& logged = LoggedFiles()[file_.string()];
    // A new stamp starts a fresh record, so a rewritten file has its lines logged again.
    if (!(logged.stamp == stamp_)) logged = Logged{stamp_, {}, false};
    const std::string more = "'" + file_.string() + "' has more lines that cannot be read; they are not logged";
    for (const auto& [line, why] : reported_) {
      // Inserting fails for a line already logged in this version, so that line is skipped.
      if (logged.capped || !logged.lines.insert(line).second) continue;
      // With a limit of N, the N+1th distinct line stays in the set but is logged only as the
      // notice, and every later line is dropped.
      if (static_cast<int>(logged.lines.size()) > kMaxLoggedLines) {
        logged.capped = true;
        lines.push_back(more);
      } else if (line > 0) {
        lines.push_back("Line " + std::to_string(line) + " of '" + file_.string() + "' cannot be read: " + why);
      } else {
        lines.push_back(FileText(file_, why));
      }
    }
    if (reported_.More() > 0 && !logged.capped) {
      logged.capped = true;
      lines.push_back(more);
    }
  }
  // The lines are written after gLoggedMutex is released, so the log sink never runs while that
  // mutex is held.
  for (const auto& l : lines) WriteLogLine(l, context_);
}

}  // namespace velmo
