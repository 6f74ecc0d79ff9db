#pragma once
// The user's crontab, read and written through the program that
// VELMORCAST_CRONTAB names (default "crontab"): "-l" lists the table, "-"
// installs a new table from standard input.
//
// A task is the block of lines between "# BEGIN job-scheduler task NAME"
// and "# END job-scheduler task NAME". The text operations below list, add,
// replace and delete such blocks by name; every line outside the block
// concerned stays byte for byte. A block whose END marker is missing (a
// table edited by hand) holds only the task's own lines, those that run
// the task runner, right after its BEGIN marker: the lines further down
// are the user's and stay.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmo::scheduler {

class CronTable {
 public:
  // The program used: VELMORCAST_CRONTAB when set and not empty, else
  // "crontab".
  static std::string Program();

  // The current table ("" when the user has none: the program says "no
  // crontab for" on standard error). Throws ComError when the program
  // cannot be run or fails otherwise.
  static std::string Read();
  // Installs the table in one call. Throws ComError on failure.
  static void Write(const std::string& table);
  // How long a call waits for the program to end (30 s unless set; tests
  // set it short). A program still running then is killed and the call
  // fails with "The crontab did not answer within N s". A stop signal, or
  // the program wait hook giving up, ends the call at once as a failure.
  static void SetAnswerBound(std::chrono::milliseconds bound);
  static std::chrono::milliseconds AnswerBound();

  static std::string BeginLine(const std::string& name);  // "# BEGIN job-scheduler task NAME"
  static std::string EndLine(const std::string& name);    // "# END job-scheduler task NAME"
  // What every line of a task holds: the start of the task runner.
  static constexpr const char* kRunnerStart = " && exec ./vjobrun";

  // Names of the task blocks, in table order.
  static std::vector<std::string> TaskNames(const std::string& table);
  // The lines inside a task's block, without the markers; nullopt when the
  // table has no such block.
  static std::optional<std::vector<std::string>> TaskLines(const std::string& table, const std::string& name);
  // The table with the task's block replaced in place by one holding the
  // given lines, or appended at the end when there was none.
  static std::string WithTask(const std::string& table, const std::string& name,
                              const std::vector<std::string>& lines);
  // The table without the task's block (unchanged when there is none).
  static std::string WithoutTask(const std::string& table, const std::string& name);
};

// How a program run by RunProgram ended.
struct ProgramEnd {
  int status = -1;        // its exit status; -1 when it did not exit
  int signal = 0;         // the signal that ended it, when one did
  bool started = true;    // false: it could not be started (err says why)
  bool timedOut = false;  // still running at the bound: killed
  bool givenUp = false;   // a stop signal or the wait hook ended the wait: killed
};

// Runs a program with the given arguments in a process group of its own,
// feeding it input and collecting what it writes, for at most `bound`.
// The program's end is taken when it exits: what its pipes hold then is
// read without waiting for them to close (a process it left behind may
// hold them). A program still running at the bound, or when a stop signal
// comes (the stop pipe is watched with its pipes) or the program wait hook
// gives up, is killed with its group. No program is started once a stop
// signal came.
ProgramEnd RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& out,
                      std::string& err, std::chrono::milliseconds bound);
// The same, bounded by 30 s; returns the exit status, -1 when the program
// could not be started or did not exit.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& out, std::string& err);

// The wait hook for programs: called about every 40 ms, on the waiting
// thread, while RunProgram waits for a program; it does what the caller
// needs meanwhile (a windowed program processes its events) and returns
// false to give the wait up. An empty function removes it.
using ProgramWaitHook = std::function<bool()>;
void SetProgramWaitHook(ProgramWaitHook hook);

}  // namespace velmo::scheduler
