/*
 * Keeps a task's account and password as two lines in the file TASK.cred of the application
 * folder. Writing refuses line breaks and replaces the file through FileReplacement with exact
 * mode 0600. Reading opens without following links, checks the opened file itself, reads at most
 * 64 KiB and takes its first two lines. UpdateTaskCredentials chooses among writing, keeping and
 * removing the file.
 */
#include "TaskCredentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AppFolder.h"
#include "TextFile.h"
#include "TextParts.h"

namespace velmo::scheduler {

namespace {

void SetText(std::string* out, const std::string& text) {
  if (out) *out = text;
}

// Reads errno, so it must come straight after the call that failed.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Reads at most 64 KiB from an open file.
bool ReadAll(int fd, std::string& text) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buf, static_cast<size_t>(n));
    // Checked after appending: a file of exactly 65536 bytes passes, while one byte more fails.
    if (text.size() > 65536) return false;
  }
}

}  // namespace

std::filesystem::path CredentialsFile(const std::string& taskName) { return AppFolder() / (taskName + ".cred"); }

bool WriteTaskCredentials(const std::string& taskName, const std::string& account, const std::string& password,
                          std::string* error) {
  // A break would split a value across the two-line format, and reading would return the wrong
  // account or password.
  for (const std::string* s : {&account, &password}) {
    if (s->find('\n') != std::string::npos || s->find('\r') != std::string::npos) {
      SetText(error, "An account or password holding a line break cannot be stored.");
      return false;
    }
  }
  // The temporary file is made with mode 0600, so under any umask it is
  // never readable by others, not even empty.
  FileReplacement::Options options;
  options.keepMode = false;
  options.newMode = 0600;
  options.exactMode = true;
  FileReplacement out(CredentialsFile(taskName), options);
  out.Write(account + "\n" + password + "\n");
  if (out.Commit()) return true;
  using Step = FileReplacement::Step;
  // The failed step picks the wording; any step other than creating or renaming reads as a write
  // failure.
  SetText(error, std::string(out.Failed() == Step::Create   ? "The credentials file could not be created: "
                             : out.Failed() == Step::Rename ? "The credentials file could not be saved: "
                                                            : "The credentials file could not be written: ") +
                     out.Reason());
  return false;
}

bool RemoveTaskCredentials(const std::string& taskName, std::string* error) {
  // A missing file counts as removed, so removing twice succeeds.
  if (::unlink(CredentialsFile(taskName).c_str()) == 0 || errno == ENOENT) return true;
  SetText(error, Errno("The credentials file could not be removed"));
  return false;
}

bool UpdateTaskCredentials(const std::string& taskName, const std::string& account, const std::string& password,
                           std::string* error) {
  if (!password.empty()) return WriteTaskCredentials(taskName, account, password, error);
  std::string storedAccount, storedPassword;
  // An empty password keeps the stored pair only when it reads as Ok and its account matches
  // ignoring case: with "Admin" stored and "ADMIN" given, the file stays; otherwise it is removed.
  if (ReadTaskCredentials(taskName, storedAccount, storedPassword) == CredentialsRead::Ok &&
      text::EqualNoCase(storedAccount, account))
    return true;
  return RemoveTaskCredentials(taskName, error);
}

CredentialsRead ReadTaskCredentials(const std::string& taskName, std::string& account, std::string& password,
                                    std::string* why) {
  // Cleared first, so every result other than Ok leaves both empty.
  account.clear();
  password.clear();
  const auto file = CredentialsFile(taskName);
  // O_NOFOLLOW turns a symbolic link into ELOOP, and O_NONBLOCK keeps a FIFO from blocking the
  // open before fstat rejects it.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return CredentialsRead::Missing;
    if (errno == ELOOP) {
      SetText(why, "The credentials file is a symbolic link, not a regular file.");
      return CredentialsRead::Refused;
    }
    SetText(why, Errno("The credentials file could not be opened"));
    return CredentialsRead::Unreadable;
  }
  // The checks look at the file that was opened, not at the name again.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetText(why, Errno("The credentials file could not be examined"));
    ::close(fd);
    return CredentialsRead::Unreadable;
  }
  // Any group or other bit refuses the file: 0640 gives 040 and is refused, while 0600 and 0400
  // pass.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    SetText(why, !S_ISREG(st.st_mode) ? "The credentials file is not a regular file."
                 : st.st_uid != ::geteuid()
                     ? "The credentials file belongs to user " + std::to_string(st.st_uid) + ", not to this one."
                     : std::string("The credentials file has mode ") + mode + "; only its owner may read it (mode 0600).");
    ::close(fd);
    return CredentialsRead::Refused;
  }
  std::string text;
  bool ok = ReadAll(fd, text);
  ::close(fd);
  if (!ok) {
    SetText(why, "The credentials file could not be read.");
    return CredentialsRead::Unreadable;
  }
  std::vector<std::string> lines;
  size_t pos = 0;
  // Only the first two lines count. "acct" followed by one newline still yields two lines, the
  // second empty, so it reads as Ok with an empty password; "acct" alone or an empty file gives
  // one line and is unreadable.
  while (pos <= text.size() && lines.size() < 2) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (lines.size() < 2) {
    SetText(why, "The credentials file does not hold an account and a password.");
    return CredentialsRead::Unreadable;
  }
  account = lines[0];
  password = lines[1];
  return CredentialsRead::Ok;
}

}  // namespace velmo::scheduler
