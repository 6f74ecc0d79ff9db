/*
 * Runs the crontab program and edits its table as text. RunProgram starts a program in its own
 * process group with piped standard input, output and error, then feeds its input and gathers its
 * output in one poll loop until it exits, a deadline passes, a stop signal arrives or the wait
 * hook says to stop; the hook runs at most once per 40 ms slice. CronTable reads and writes the
 * whole table through "crontab -l" and "crontab -", and adds, replaces or removes one task's block
 * between BEGIN and END marker lines, keeping every other line byte for byte. The answer bound is
 * a process-wide atomic, and the hook is shared under a mutex.
 */
#include "CronTable.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ComError.h"
#include "StopSignals.h"

extern char** environ;

namespace velmo::scheduler {

namespace {

constexpr int32_t kCronFailed = Hr(0x80004005);

// The table cut into lines, each keeping its own line end, so that joining
// them gives the table back byte for byte.
std::vector<std::string> Lines(const std::string& table) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Example: "a\nb" gives "a\n" and "b"; an empty table gives no lines.
  while (pos < table.size()) {
    size_t nl = table.find('\n', pos);
    size_t end = nl == std::string::npos ? table.size() : nl + 1;
    out.push_back(table.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// A line without its line end (LF, or CR LF).
std::string Bare(const std::string& line) {
  std::string s = line;
  // LF comes off before CR, so "x\r\n" becomes "x"; a line ending in a lone CR loses it too.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// Where a task's block lies: [begin, end] line indexes, end being the END
// marker, or, when the marker is missing, the last of the task's own lines
// that follow the BEGIN marker.
struct Block {
  size_t begin, end;
};

// Only the first BEGIN line matching the name counts, and its END is looked for to the end of the
// table, past other tasks' blocks.
std::optional<Block> FindBlock(const std::vector<std::string>& lines, const std::string& name) {
  const std::string begin = CronTable::BeginLine(name), end = CronTable::EndLine(name);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Bare(lines[i]) != begin) continue;
    for (size_t j = i + 1; j < lines.size(); ++j)
      if (Bare(lines[j]) == end) return Block{i, j};
    size_t last = i;
    while (last + 1 < lines.size() && Bare(lines[last + 1]).find(CronTable::kRunnerStart) != std::string::npos)
      ++last;
    return Block{i, last};
  }
  return std::nullopt;
}

// Only trailing LF, CR and spaces go; leading characters stay.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

namespace {

constexpr std::chrono::milliseconds kHookSlice{40};
// Used when no bound was set or a non-positive one was given.
constexpr std::chrono::milliseconds kDefaultBound{30000};

std::mutex gHookMutex;
ProgramWaitHook gHook;
std::atomic<long long> gBoundMs{kDefaultBound.count()};
// Set while this thread runs the hook, so a RunProgram called from inside the hook waits without
// it rather than calling it again.
thread_local bool tInHook = false;

// A descriptor that becomes readable when the process ends; -1 where the
// system has none (the exit is then looked at every slice).
int ExitFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // On failure the system call gives -1, and the loop then polls the exit with WNOHANG instead.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Leaves -1 behind, so closing twice does nothing and the poll set skips the descriptor.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A RunProgram already running keeps the copy of the hook it took when it started.
void SetProgramWaitHook(ProgramWaitHook hook) {
  std::lock_guard lock(gHookMutex);
  gHook = std::move(hook);
}

ProgramEnd RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& out,
                      std::string& err, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  ProgramEnd end;
  out.clear();
  err.clear();
  // A stop signal already raised: nothing is spawned.
  if (StopSignal() != 0) {
    end.started = false;
    end.givenUp = true;
    return end;
  }
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps these pipes out of other children; the dup2 actions give the child plain
  // descriptors 0, 1 and 2.
  if (::pipe2(inPipe, O_CLOEXEC) != 0) {
    err = std::strerror(errno);
    end.started = false;
    return end;
  }
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    err = std::strerror(errno);
    ::close(inPipe[0]);
    ::close(inPipe[1]);
    end.started = false;
    return end;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    err = std::strerror(errno);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) ::close(fd);
    end.started = false;
    return end;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // A group of its own, so that what it starts is killed with it; no
  // signal blocked or ignored on our account.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself rather than setting errno, and looks the program
  // up in PATH.
  int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    err = std::strerror(rc);
    end.started = false;
    return end;
  }

  // The deadline covers the whole run, the final draining of the pipes included.
  const Clock::time_point deadline = Clock::now() + bound;
  ProgramWaitHook hook;
  if (!tInHook) {
    std::lock_guard lock(gHookMutex);
    hook = gHook;
  }
  Clock::time_point nextHook = Clock::now() + kHookSlice;
  int exitFd = ExitFd(pid);
  const int stopFd = StopSignalFd();
  int status = 0;
  bool reaped = false, lost = false;
  // With WNOHANG a result of 0 means still running and leaves reaped false; any error other than
  // EINTR (such as ECHILD) marks the child lost, so no status is reported.
  const auto reap = [&](bool block) {
    for (;;) {
      const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
      if (r == pid) {
        reaped = true;
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else if (r < 0) {
        reaped = lost = true;  // reaped elsewhere: its status is unknown
      }
      return;
    }
  };

  // Feed the input and drain both outputs together, so a program that
  // writes much before reading all its input never blocks.
  size_t fed = 0;
  int inFd = inPipe[1];
  // Empty input closes standard input at once, so the program reads end of file instead of
  // waiting.
  if (input.empty())
    CloseFd(inFd);
  else
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  // Ignored while feeding, so a write to a program that has closed its input fails with EPIPE
  // instead of ending this process; the old handler is put back on every way out.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  int outFd = outPipe[0], errFd = errPipe[0];
  // Returns true only when bytes were read; end of file or an error other than EINTR or EAGAIN
  // closes the descriptor.
  const auto readFrom = [&](int& fd) {
    char buf[4096];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0)
      (fd == outFd ? out : err).append(buf, static_cast<size_t>(r));
    else if (r == 0 || (errno != EINTR && errno != EAGAIN))
      CloseFd(fd);
    return r > 0;
  };
  try {
    for (;;) {
      if (exitFd < 0) reap(false);
      if (reaped) break;
      if (StopSignal() != 0) {
        end.givenUp = true;
        break;
      }
      Clock::time_point now = Clock::now();
      if (now >= deadline) {
        end.timedOut = true;
        break;
      }
      // An exception from the hook leaves tInHook cleared and reaches the catch below, which kills
      // the program before rethrowing.
      if (hook && now >= nextHook) {
        tInHook = true;
        bool goOn = true;
        try {
          goOn = hook();
        } catch (...) {
          tInHook = false;
          throw;
        }
        tInHook = false;
        now = Clock::now();
        nextHook = now + kHookSlice;
        if (!goOn) {
          end.givenUp = true;
          break;
        }
      }
      Clock::time_point wakeAt = deadline;
      if (hook) wakeAt = std::min(wakeAt, nextHook);
      // Without an exit descriptor the loop wakes at least every 20 ms to look at the exit.
      if (exitFd < 0) wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(20));
      // One extra millisecond makes up for truncation: 39.6 ms left truncates to 39, and waiting
      // 40 keeps poll from waking just short of the target and spinning with a zero timeout.
      const auto wait =
          std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1);
      pollfd fds[5];
      int n = 0;
      if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
      if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
      if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
      if (exitFd >= 0) fds[n++] = {exitFd, POLLIN, 0};
      if (stopFd >= 0) fds[n++] = {stopFd, POLLIN, 0};
      if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait)) < 0) {
        if (errno == EINTR) continue;
        // Without a working poll the exit is looked at every slice.
        CloseFd(exitFd);
        ::usleep(20000);
        continue;
      }
      for (int i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        const int fd = fds[i].fd;
        if (fd == exitFd) {
          reap(false);
        } else if (fd == inFd) {
          // Partial writes advance fed; a hard error such as EPIPE counts the rest as fed, so the
          // input descriptor is closed.
          const ssize_t w = ::write(fd, input.data() + fed, input.size() - fed);
          if (w > 0) fed += static_cast<size_t>(w);
          if (w < 0 && errno != EAGAIN && errno != EINTR) fed = input.size();
          if (fed >= input.size()) CloseFd(inFd);
        } else if (fd == outFd) {
          readFrom(outFd);
        } else if (fd == errFd) {
          readFrom(errFd);
        }
      }
    }
  } catch (...) {
    ::kill(-pid, SIGKILL);
    reap(true);
    for (int* fd : {&inFd, &outFd, &errFd, &exitFd}) CloseFd(*fd);
    ::sigaction(SIGPIPE, &old, nullptr);
    throw;
  }
  // Timed out, stopped or given up: the whole group is killed and reaped with a blocking wait.
  if (!reaped) {
    ::kill(-pid, SIGKILL);
    reap(true);
  }
  // What the pipes hold now, without waiting for them to close: a process
  // the program left behind may hold them open.
  for (int* fd : {&outFd, &errFd}) {
    if (*fd < 0) continue;
    ::fcntl(*fd, F_SETFL, O_NONBLOCK);
    // Stops when a pipe has nothing left (EAGAIN), reaches end of file, or the deadline has
    // passed.
    while (*fd >= 0 && readFrom(*fd) && Clock::now() < deadline) {
    }
  }
  for (int* fd : {&inFd, &outFd, &errFd, &exitFd}) CloseFd(*fd);
  ::sigaction(SIGPIPE, &old, nullptr);
  // Status and signal are filled in only for a child reaped here after ending on its own.
  if (end.timedOut || end.givenUp || lost) return end;
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& out, std::string& err) {
  // Only the exit status, with the default 30 s bound.
  return RunProgram(argv, input, out, err, kDefaultBound).status;
}

void CronTable::SetAnswerBound(std::chrono::milliseconds bound) {
  gBoundMs = bound.count() > 0 ? bound.count() : kDefaultBound.count();
}

std::chrono::milliseconds CronTable::AnswerBound() { return std::chrono::milliseconds(gBoundMs.load()); }

std::string CronTable::Program() {
  const char* p = std::getenv("VELMORCAST_CRONTAB");
  // An empty variable counts as unset.
  return p && *p ? p : "crontab";
}

namespace {

// Why a call of the crontab program failed: the program's own words when
// it said any, else how it ended.
std::string Failure(const ProgramEnd& end, const std::string& err) {
  if (end.timedOut) {
    // Milliseconds rounded up to whole seconds: 1500 gives 2, the default 30000 gives 30.
    const long long seconds = (CronTable::AnswerBound().count() + 999) / 1000;
    return "The crontab did not answer within " + std::to_string(seconds) + " s";
  }
  if (end.givenUp) return "The wait for the crontab was given up";
  if (!end.started) return err;
  if (end.signal) {
    const std::string how = "ended by signal " + SignalText(end.signal);
    return Trim(err).empty() ? how : Trim(err) + " (" + how + ")";
  }
  return err.empty() ? "exit status " + std::to_string(end.status) : Trim(err);
}

}  // namespace

std::string CronTable::Read() {
  std::string out, err;
  const ProgramEnd end = RunProgram({Program(), "-l"}, "", out, err, AnswerBound());
  if (end.status == 0) return out;
  // Any positive exit status with "no crontab for" on standard error means there is no table yet,
  // read as an empty one.
  if (end.status > 0 && err.find("no crontab for") != std::string::npos) return "";
  throw ComError(kCronFailed, "The crontab could not be read (" + Program() + " -l): " + Failure(end, err));
}

void CronTable::Write(const std::string& table) {
  std::string out, err;
  // The table goes in on standard input and replaces the whole crontab.
  const ProgramEnd end = RunProgram({Program(), "-"}, table, out, err, AnswerBound());
  if (end.status != 0)
    throw ComError(kCronFailed, "The crontab could not be written (" + Program() + " -): " + Failure(end, err));
}

std::string CronTable::BeginLine(const std::string& name) { return "# BEGIN job-scheduler task " + name; }
std::string CronTable::EndLine(const std::string& name) { return "# END job-scheduler task " + name; }

std::vector<std::string> CronTable::TaskNames(const std::string& table) {
  std::vector<std::string> names;
  const std::string prefix = "# BEGIN job-scheduler task ";
  for (const auto& line : Lines(table)) {
    std::string bare = Bare(line);
    // BEGIN lines in table order, duplicates kept; a marker without a name is skipped.
    if (bare.rfind(prefix, 0) == 0 && bare.size() > prefix.size()) names.push_back(bare.substr(prefix.size()));
  }
  return names;
}

std::optional<std::vector<std::string>> CronTable::TaskLines(const std::string& table, const std::string& name) {
  auto lines = Lines(table);
  auto b = FindBlock(lines, name);
  if (!b) return std::nullopt;
  std::vector<std::string> inside;
  for (size_t i = b->begin + 1; i < b->end; ++i) inside.push_back(Bare(lines[i]));
  // Without an END marker the block's last line is a task line and is kept; a BEGIN line alone
  // yields no lines.
  if (b->end > b->begin && Bare(lines[b->end]) != EndLine(name)) inside.push_back(Bare(lines[b->end]));
  return inside;
}

// Replaces the task's block in place, or appends it after adding a missing final newline: "x"
// becomes "x\n" followed by the block. The block's lines always end in LF.
std::string CronTable::WithTask(const std::string& table, const std::string& name,
                                const std::vector<std::string>& taskLines) {
  std::string block = BeginLine(name) + "\n";
  for (const auto& l : taskLines) block += l + "\n";
  block += EndLine(name) + "\n";
  auto lines = Lines(table);
  auto b = FindBlock(lines, name);
  std::string out;
  if (!b) {
    out = table;
    if (!out.empty() && out.back() != '\n') out += "\n";
    return out + block;
  }
  for (size_t i = 0; i < b->begin; ++i) out += lines[i];
  out += block;
  for (size_t i = b->end + 1; i < lines.size(); ++i) out += lines[i];
  return out;
}

std::string CronTable::WithoutTask(const std::string& table, const std::string& name) {
  auto lines = Lines(table);
  auto b = FindBlock(lines, name);
  // Without a block the table comes back unchanged; otherwise the block goes, both markers
  // included.
  if (!b) return table;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i)
    if (i < b->begin || i > b->end) out += lines[i];
  return out;
}

}  // namespace velmo::scheduler
