// The crontab layer and the job-scheduler component over the test crontab
// stand-in: foreign lines kept, blocks added, replaced and removed, each
// kind mapped to cron times and vjobrun rules, credentials kept beside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "AppFolder.h"
#include "ComFactory.h"
#include "CronTable.h"
#include "IJobScheduler.h"
#include "SanitizerOptions.h"
#include "StopSignals.h"
#include "TaskCredentials.h"
#include "TestHome.h"

namespace sch = velmo::scheduler;
using sch::CronTable;
using velmo::ComError;
using velmo::test::TestHome;

namespace {

// Every test registers under this one name. The block markers, the "--task" argument in Cd and the
// "VelmorcastTask.cred" file the tests read all carry it.
const std::string kTask = "VelmorcastTask";

// Binary mode keeps "\r\n" and every other byte as given. The temporary stream is closed at the
// end of the statement, so the file is complete before the next line reads it.
void Put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Returns the number of the ComError thrown, or 0 when the call returns normally. Any other
// exception type propagates and fails the test.
int32_t ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ComError& e) {
    return e.Number();
  }
  return 0;
}

// Returns "" when nothing is thrown. A following find() of expected words then gives npos, so the
// EXPECT_NE around it fails instead of passing by accident.
std::string DescriptionOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ComError& e) {
    return e.Description();
  }
  return "";
}

// Defaults describe a daily task (kind 1) with an account and no password. A null setUp leaves the
// job as AddTaskToScheduler made it, which the registration-time test shows to be daily from the
// moment of registration.
struct Registration {
  int16_t kind = 1;
  std::string account = "CORP\\ops";
  std::string password;
  std::function<void(sch::IJob&)> setUp;
};

// Registers the way the schedule editor does: add, on "exists" delete and
// add again, set up the job, save.
void Register(const Registration& r) {
  auto js = velmo::com::CreateObject<sch::IJobScheduler>(sch::kJobSchedulerProgId);
  int16_t kind = r.kind, repeat = 0;
  // The expected cron lines end in "-- ./VLMRSchedule", so neither this folder nor the ".exe"
  // reaches the block.
  const std::string program = velmo::AppFolderText() + "\\VLMRSchedule.exe";
  try {
    js->AddTaskToScheduler(kTask, program, "", r.account, r.password, kind, repeat);
  } catch (const ComError& e) {
    // Only "exists" leads to delete-and-add. Refusals such as kKindNotSupported are rethrown, and
    // the tests read their numbers and texts from here.
    if (e.Number() != sch::kTaskExists) throw;
    js->DeleteTask(kTask);
    js->AddTaskToScheduler(kTask, program, "", r.account, r.password, kind, repeat);
  }
  // Setters throw on bad values here, before SaveTask, so a refused value leaves crontab and
  // credentials as they were.
  if (r.setUp) r.setUp(*js->Job(kTask));
  js->SaveTask();
}

// A missing block becomes the single line "<no block>". EXPECT_EQ then prints a readable
// difference instead of dereferencing an empty result.
std::vector<std::string> Block(const TestHome& home) {
  auto lines = CronTable::TaskLines(TestHome::Slurp(home.CrontabFile()), kTask);
  return lines ? *lines : std::vector<std::string>{"<no block>"};
}

// The command part every generated line starts with, quoting the home folder. Expected strings
// carry a '|' where this text is put in.
std::string Cd(const TestHome& home) { return "cd '" + home.dir().string() + "' && exec ./vjobrun --task VelmorcastTask "; }

}  // namespace

TEST(CronTable, BlocksChangeByNameAndEveryOtherLineStaysByteForByte) {
  // Foreign text holds a CRLF line, a comment, a '%' and a trailing empty line. Any normalising of
  // lines outside a block would show as a mismatch.
  const std::string foreign = "MAILTO=ops\r\n# mine\n*/5 * * * * backup %weekly\n\n";
  const std::string other = "# BEGIN job-scheduler task Other\n1 2 * * * other\n# END job-scheduler task Other\n";
  struct Case {
    const char* name;
    std::string table;
    std::function<std::string(const std::string&)> change;
    std::string expected;
  };
  // Each case applies one change to a table and compares the whole result. So both the block and
  // all bytes around it are checked. The "x y" case shows that a last line with no newline gets
  // one before the new block.
  const std::vector<Case> cases = {
      {"add to an empty table", "", [](auto& t) { return CronTable::WithTask(t, "T", {"a", "b"}); },
       "# BEGIN job-scheduler task T\na\nb\n# END job-scheduler task T\n"},
      {"add after foreign lines", foreign, [](auto& t) { return CronTable::WithTask(t, "T", {"a"}); },
       foreign + "# BEGIN job-scheduler task T\na\n# END job-scheduler task T\n"},
      {"add after a last line without its end", "x y", [](auto& t) { return CronTable::WithTask(t, "T", {"a"}); },
       "x y\n# BEGIN job-scheduler task T\na\n# END job-scheduler task T\n"},
      {"replace in place", foreign + "# BEGIN job-scheduler task T\nold1\nold2\n# END job-scheduler task T\n" + other,
       [](auto& t) { return CronTable::WithTask(t, "T", {"new"}); },
       foreign + "# BEGIN job-scheduler task T\nnew\n# END job-scheduler task T\n" + other},
      {"delete between foreign lines", foreign + "# BEGIN job-scheduler task T\nold\n# END job-scheduler task T\n" + other,
       [](auto& t) { return CronTable::WithoutTask(t, "T"); }, foreign + other},
      // A block that lost its end marker takes only the task's own lines
      // with it; the user's lines after them stay.
      {"delete a block cut short", foreign + "# BEGIN job-scheduler task T\n1 2 * * * cd /x && exec ./vjobrun a\n",
       [](auto& t) { return CronTable::WithoutTask(t, "T"); }, foreign},
      {"delete a block without its end before the user's lines",
       "# BEGIN job-scheduler task T\n@reboot cd /x && exec ./vjobrun a\n" + foreign + other,
       [](auto& t) { return CronTable::WithoutTask(t, "T"); }, foreign + other},
      {"replace a block without its end before the user's lines",
       foreign + "# BEGIN job-scheduler task T\n1 2 * * * cd /x && exec ./vjobrun a\nold",
       [](auto& t) { return CronTable::WithTask(t, "T", {"new"}); },
       foreign + "# BEGIN job-scheduler task T\nnew\n# END job-scheduler task T\nold"},
      {"delete a missing block", foreign + other, [](auto& t) { return CronTable::WithoutTask(t, "T"); },
       foreign + other},
      {"a name that prefixes another is its own", other,
       [](auto& t) { return CronTable::WithTask(t, "Oth", {"z"}); },
       other + "# BEGIN job-scheduler task Oth\nz\n# END job-scheduler task Oth\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.change(c.table), c.expected);
  }
  // The T block's markers and lines end in "\r\n". The names still come out without "\r", in file
  // order, and the block's line is "x".
  const std::string two = other + foreign + "# BEGIN job-scheduler task T\r\nx\r\n# END job-scheduler task T\r\n";
  EXPECT_EQ(CronTable::TaskNames(two), (std::vector<std::string>{"Other", "T"}));
  EXPECT_EQ(*CronTable::TaskLines(two, "T"), std::vector<std::string>{"x"});
  // "Oth" is a prefix of "Other" but matches no block, so a name must match its marker whole.
  EXPECT_FALSE(CronTable::TaskLines(two, "Oth"));
}

TEST(CronTable, ReadsAndWritesThroughTheNamedProgram) {
  TestHome home;
  // Program() follows VELMORCAST_CRONTAB, which the later cases change with setenv.
  EXPECT_EQ(CronTable::Program(), TestHome::CrontabStandIn().string());
  // With no table yet, Read gives an empty string rather than an error.
  EXPECT_EQ(CronTable::Read(), "");  // "no crontab for" the user
  const std::string table = "MAILTO=ops\r\n# BEGIN job-scheduler task T\n1 2 * * * x %d\n# END job-scheduler task T\n";
  CronTable::Write(table);
  EXPECT_EQ(TestHome::Slurp(home.CrontabFile()), table);
  EXPECT_EQ(CronTable::Read(), table);
  // A call that wrote all its input before reading output, or the reverse, would block on a table
  // this size. The round trip passes only if both directions keep moving.
  std::string big(200000, 'x');  // more than a pipe holds, both ways
  CronTable::Write("# " + big + "\n");
  EXPECT_EQ(CronTable::Read(), "# " + big + "\n");

  // Failing programs: their own words reach the error.
  Put(home / "broken", "#!/bin/sh\necho 'crontab: cannot connect to daemon' >&2\nexit 1\n");
  ::chmod((home / "broken").c_str(), 0755);
  struct Case {
    std::string program;
    const char* words;
  };
  // Three ways to fail: a program that prints its own reason, one that exits 1 silently, and one
  // that does not exist. Each must leave its trace in the description for both Read and Write.
  for (const Case& c : std::vector<Case>{{(home / "broken").string(), "cannot connect to daemon"},
                                         {"/bin/false", "exit status 1"},
                                         {(home / "missing-program").string(), "No such file"}}) {
    SCOPED_TRACE(c.program);
    ::setenv("VELMORCAST_CRONTAB", c.program.c_str(), 1);
    EXPECT_NE(DescriptionOf([] { CronTable::Read(); }).find(c.words), std::string::npos);
    EXPECT_NE(DescriptionOf([] { CronTable::Write("x\n"); }).find(c.words), std::string::npos);
  }
  // The stand-in refuses to work without a file named.
  ::setenv("VELMORCAST_CRONTAB", TestHome::CrontabStandIn().c_str(), 1);
  ::unsetenv("VELMORCAST_CRONTAB_FILE");
  EXPECT_NE(DescriptionOf([] { CronTable::Read(); }).find("VELMORCAST_CRONTAB_FILE is not set"), std::string::npos);
  // For Write only a non-zero error number is required.
  EXPECT_NE(ErrorOf([] { CronTable::Write("x\n"); }), 0);
}

namespace {

// Whether a process is over: gone, or a zombie nobody reaped yet.
bool Over(pid_t pid) {
  // The state letter follows the last ')' and a space, because the command name in parentheses may
  // itself hold ')' or blanks. For "1234 (sh) Z ..." close is 8 and text[10] is 'Z'. An unreadable
  // stat file gives empty text, read as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z');
}

// Whether a process killed by the call comes to its end: a killed process
// dies when the system next runs it, so it is given a hang catcher's time.
bool Ends(pid_t pid) {
  // Polls every 5 ms up to the hang bound. The final Over() call lets a process that ends right at
  // the bound still count as ended.
  const auto start = std::chrono::steady_clock::now();
  while (!Over(pid) && std::chrono::steady_clock::now() - start < velmo::test::HangBound(std::chrono::seconds(10)))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return Over(pid);
}

// The process ids a crontab stand-in wrote, one a line.
std::vector<pid_t> Pids(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(TestHome::Slurp(file));
  // Reads whitespace-separated ids until the first thing that is not a number.
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// Gives up silently at the bound. The caller's ASSERT on the number of ids then reports the
// shortfall.
void WaitFor(const std::filesystem::path& file, size_t lines) {
  const auto start = std::chrono::steady_clock::now();
  while (Pids(file).size() < lines && std::chrono::steady_clock::now() - start < velmo::test::HangBound(std::chrono::seconds(10)))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// A crontab program that never ends is killed with what it started at the
// bound and the call says so; one that ends while a process it left holds
// its output is taken at its end with what it wrote; one a signal ends is
// named by the signal; the program wait hook and a stop signal give the
// wait up at once.
TEST(CronTable, EveryCallOfTheProgramEnds) {
  using Clock = std::chrono::steady_clock;
  TestHome home;
  const auto pids = home / "pids";
  // Each script turns off core files for the signal cases below and first appends its own pid. So
  // the pids file lists the program and anything it records after it.
  const auto script = [&](const std::string& name, const std::string& body) {
    const auto path = home / name;
    Put(path, "#!/bin/sh\nulimit -c 0\necho $$ >> '" + pids.string() + "'\n" + body);
    ::chmod(path.c_str(), 0755);
    return path.string();
  };
  // Never ends, nor does the process it started; neither reads its input.
  const std::string silent =
      script("silent", "sleep 1000 &\necho $! >> '" + pids.string() + "'\nwhile :; do sleep 1; done\n");
  const std::string big(200000, 'x');  // more than a pipe holds
  // A 2 s bound keeps the test short. The expected message quotes this value as "within 2 s".
  CronTable::SetAnswerBound(std::chrono::seconds(2));
  ::setenv("VELMORCAST_CRONTAB", silent.c_str(), 1);
  // In the write round "silent" never reads its input. So the 200000-byte table also checks that
  // the call does not block on a full pipe before the bound.
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    // Only this round's processes may be counted, so earlier ids are dropped.
    std::filesystem::remove(pids);
    const auto t0 = Clock::now();
    const std::string why = DescriptionOf([&] {
      if (write)
        CronTable::Write("# " + big + "\n");
      else
        CronTable::Read();
    });
    EXPECT_LT(Clock::now() - t0, velmo::test::HangBound(std::chrono::seconds(10)));
    // Descriptions name the action, the program with its argument ("-l" to read, "-" to write),
    // then the reason.
    EXPECT_EQ(why, std::string("The crontab could not be ") + (write ? "written (" + silent + " -)" : "read (" + silent + " -l)") +
                       ": The crontab did not answer within 2 s");
    const auto started = Pids(pids);
    // Two ids: the script itself and its background "sleep 1000".
    ASSERT_EQ(started.size(), 2u);
    // The background sleep must end as well, so the call kills what the program started, not only
    // the program.
    for (pid_t p : started) EXPECT_TRUE(Ends(p)) << p;
  }

  // Ends at once; what it started keeps its output open.
  CronTable::SetAnswerBound(std::chrono::seconds(60));
  std::filesystem::remove(pids);
  ::setenv("VELMORCAST_CRONTAB",
           script("leaving", "echo '# table'\nsleep 1000 &\necho $! >> '" + pids.string() + "'\n").c_str(), 1);
  auto t0 = Clock::now();
  EXPECT_EQ(CronTable::Read(), "# table\n");
  EXPECT_LT(Clock::now() - t0, velmo::test::HangBound(std::chrono::seconds(10)));
  // The leftover sleep is killed here so it does not outlive the test.
  for (pid_t p : Pids(pids)) ::kill(p, SIGKILL);

  // Ended by a signal, with and without words of its own.
  ::setenv("VELMORCAST_CRONTAB", script("crashing", "kill -SEGV $$\n").c_str(), 1);
  // With no words on stderr, the description names only the signal.
  EXPECT_EQ(DescriptionOf([] { CronTable::Read(); }),
            "The crontab could not be read (" + CronTable::Program() + " -l): ended by signal SIGSEGV");
  ::setenv("VELMORCAST_CRONTAB", script("aborting", "echo 'crontab: out of room' >&2\nkill -ABRT $$\n").c_str(), 1);
  // Words the program wrote come first, with the signal after them in parentheses.
  EXPECT_EQ(DescriptionOf([] { CronTable::Write("x\n"); }), "The crontab could not be written (" +
                                                              CronTable::Program() +
                                                              " -): crontab: out of room (ended by signal SIGABRT)");

  // The wait hook gives the wait up at its third call.
  ::setenv("VELMORCAST_CRONTAB", silent.c_str(), 1);
  std::filesystem::remove(pids);
  int calls = 0;
  // The hook is asked during the wait; false gives the wait up. The third call computes ++calls ==
  // 3, and 3 < 3 is false.
  sch::SetProgramWaitHook([&] { return ++calls < 3; });
  t0 = Clock::now();
  EXPECT_EQ(DescriptionOf([] { CronTable::Read(); }),
            "The crontab could not be read (" + silent + " -l): The wait for the crontab was given up");
  // Cleared so the hook does not reach later calls in this process.
  sch::SetProgramWaitHook(nullptr);
  EXPECT_EQ(calls, 3);
  EXPECT_LT(Clock::now() - t0, velmo::test::HangBound(std::chrono::seconds(10)));
  for (pid_t p : Pids(pids)) EXPECT_TRUE(Ends(p)) << p;

  // A stop signal while it waits, in a child that keeps the signal: the
  // call ends at once, the crontab killed.
  std::filesystem::remove(pids);
  // The child's description comes back through this pipe, since the child cannot report with
  // EXPECT itself.
  int words[2];
  ASSERT_EQ(::pipe(words), 0);
  // Forking keeps the stop-signal handlers and the SIGTERM out of the test process itself.
  const pid_t child = ::fork();
  if (child == 0) {
    velmo::InstallStopSignals();
    const std::string why = DescriptionOf([] { CronTable::Read(); });
    [[maybe_unused]] const ssize_t n = ::write(words[1], why.data(), why.size());
    ::_exit(0);
  }
  ::close(words[1]);
  // The signal is sent only after both processes are running, so it arrives while Read is waiting.
  WaitFor(pids, 2);  // the crontab and what it started run
  t0 = Clock::now();
  ::kill(child, SIGTERM);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(words[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(words[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_LT(Clock::now() - t0, velmo::test::HangBound(std::chrono::seconds(10)));
  EXPECT_EQ(said, "The crontab could not be read (" + silent + " -l): The wait for the crontab was given up");
  const auto started = Pids(pids);
  ASSERT_EQ(started.size(), 2u);
  for (pid_t p : started) EXPECT_TRUE(Ends(p)) << p;
  // Sets the bound to 30 s for later tests in the same process.
  CronTable::SetAnswerBound(std::chrono::seconds(30));
}

TEST(JobScheduler, EachKindMapsToCronTimesAndDayRules) {
  using Job = sch::IJob;
  struct Case {
    const char* name;
    Registration reg;
    std::vector<std::string> expected;  // after the "cd ... --task VelmorcastTask " part
  };
  // Dates given as month/day/year come out as ISO dates, and times such as "00:5" as zero-padded
  // "--at" values. Cron fields carry no leading zeros. In SetMonthlyDOWInfo both numbers count
  // from zero: (1, 4) yields "--week 2 --weekday fri".
  const std::vector<Case> cases = {
      {"once", {0, "CORP\\ops", "", [](Job& j) { j.StartTime("9:05"); j.StartDate("12/31/2026"); }},
       {"5 9 * * * |--kind 0 --at 09:05 --start 2026-12-31 -- ./VLMRSchedule"}},
      {"minutes typed as one digit", {0, "CORP\\ops", "", [](Job& j) { j.StartTime("00:5"); j.StartDate("1/2/2026"); }},
       {"5 0 * * * |--kind 0 --at 00:05 --start 2026-01-02 -- ./VLMRSchedule"}},
      {"daily every 3 days until an end",
       {1, "CORP\\ops", "", [](Job& j) { j.SetDaysInterval(3); j.StartTime("00:30"); j.StartDate("01/30/2026"); j.EndDate("03/01/2026"); }},
       {"30 0 * * * |--kind 1 --at 00:30 --start 2026-01-30 --end 2026-03-01 --every 3 -- ./VLMRSchedule"}},
      {"weekly every 2 weeks on Tuesday and Friday",
       {2, "CORP\\ops", "", [](Job& j) { j.SetWeekInfo(2, "|TUESDAY|FRIDAY"); j.StartTime("13:05"); j.StartDate("03/04/2026"); }},
       {"5 13 * * * |--kind 2 --at 13:05 --start 2026-03-04 --every 2 --days tue,fri -- ./VLMRSchedule"}},
      {"monthly on day 31",
       {3, "CORP\\ops", "", [](Job& j) { j.SetMonthlyDateInfo(31, "JANUARY|APRIL|DECEMBER"); j.StartTime("23:59"); j.StartDate("01/01/2026"); }},
       {"59 23 * * * |--kind 3 --at 23:59 --start 2026-01-01 --day 31 --months 1,4,12 -- ./VLMRSchedule"}},
      {"monthly on the second Friday",
       {4, "CORP\\ops", "", [](Job& j) { j.SetMonthlyDOWInfo(1, 4, "JANUARY|FEBRUARY|MARCH|APRIL|MAY|JUNE|JULY|AUGUST|SEPTEMBER|OCTOBER|NOVEMBER|DECEMBER"); j.StartTime("06:00"); j.StartDate("01/01/2026"); }},
       {"0 6 * * * |--kind 4 --at 06:00 --start 2026-01-01 --week 2 --weekday fri --months 1,2,3,4,5,6,7,8,9,10,11,12 -- ./VLMRSchedule"}},
      {"at start-up", {6, "CORP\\ops", "", [](Job& j) { j.StartTime("06:00"); }},
       {"@reboot |--kind 6 --at 06:00 -- ./VLMRSchedule"}},
      {"every 2 hours for 5 hours past midnight",
       {1, "CORP\\ops", "", [](Job& j) { j.SetDaysInterval(1); j.StartTime("23:00"); j.StartDate("01/01/2026"); j.RepeatTask(300, 120, 1); }},
       {"0 23 * * * |--kind 1 --at 23:00 --start 2026-01-01 --every 1 --duration 300 --stop -- ./VLMRSchedule",
        "0 1,3 * * * |--kind 1 --at 23:00 --start 2026-01-01 --every 1 --duration 300 --stop --offset 1 -- ./VLMRSchedule"}},
      {"every 7 minutes for an hour",
       {1, "CORP\\ops", "", [](Job& j) { j.StartTime("02:30"); j.StartDate("01/01/2026"); j.RepeatTask(60, 7); }},
       {"30,37,44,51,58 2 * * * |--kind 1 --at 02:30 --start 2026-01-01 --every 1 --duration 60 -- ./VLMRSchedule",
        "5,12,19,26 3 * * * |--kind 1 --at 02:30 --start 2026-01-01 --every 1 --duration 60 -- ./VLMRSchedule"}},
      {"every 6 hours for two days",
       {1, "CORP\\ops", "", [](Job& j) { j.StartTime("02:15"); j.StartDate("01/01/2026"); j.RepeatTask(2880, 360, 0); }},
       {"15 2,8,14,20 * * * |--kind 1 --at 02:15 --start 2026-01-01 --every 1 --duration 2880 -- ./VLMRSchedule"}},
      {"every 10 minutes all day: one line for all hours",
       {1, "CORP\\ops", "", [](Job& j) { j.StartTime("00:00"); j.StartDate("01/01/2026"); j.RepeatTask(1440, 10); }},
       {"0,10,20,30,40,50 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23 * * * |--kind 1 --at 00:00 "
        "--start 2026-01-01 --every 1 --duration 1440 -- ./VLMRSchedule"}},
  };
  // In the repeat cases, 23:00 every 120 minutes for 300 runs at 23:00, 01:00 and 03:00. The hours
  // past midnight go on a second line with "--offset 1". From 02:30 every 7 minutes for 60, the
  // runs up to 02:58 fill one line, and 03:05 to 03:26 fill a second, since 03:33 is past 03:30.
  // When every hour shares the same minutes, one line covers them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    Register(c.reg);
    std::vector<std::string> expected;
    // Fills the '|' with the command prefix of this case's own home.
    for (auto e : c.expected) expected.push_back(e.replace(e.find('|'), 1, Cd(home)));
    EXPECT_EQ(Block(home), expected);
    // Registered again unchanged, the block is the same.
    Register(c.reg);
    EXPECT_EQ(Block(home), expected);
  }
}

TEST(JobScheduler, RegistrationReplacesInPlaceAndRefusalsChangeNothing) {
  TestHome home;
  const std::string before = "MAILTO=ops\n# BEGIN job-scheduler task Other\n1 2 * * * x\n# END job-scheduler task Other\n";
  // The "\%" is how a percent stays literal in a cron command. This line must come through the
  // re-registration unchanged.
  const std::string after = "*/5 * * * * backup \\%H\n";
  Put(home.CrontabFile(), before);
  auto daily = [](const char* time) {
    return Registration{1, "CORP\\ops", "pw1", [time](sch::IJob& j) { j.StartTime(time); j.StartDate("01/01/2026"); }};
  };
  Register(daily("08:00"));
  // User lines are appended after the block, so the second registration must replace the block in
  // place and leave them after it.
  Put(home.CrontabFile(), TestHome::Slurp(home.CrontabFile()) + after);
  Register(daily("09:00"));
  const std::string table = TestHome::Slurp(home.CrontabFile());
  EXPECT_EQ(table, before + CronTable::BeginLine(kTask) + "\n0 9 * * * " + Cd(home) +
                       "--kind 1 --at 09:00 --start 2026-01-01 --every 1 -- ./VLMRSchedule\n" +
                       CronTable::EndLine(kTask) + "\n" + after);

  // Kinds 5 and 7 are refused with their texts; table and credentials stay.
  const std::string cred = TestHome::Slurp(home / "VelmorcastTask.cred");
  for (auto [kind, text] : std::vector<std::pair<int16_t, std::string>>{
           {5, "A task that runs when the computer is idle cannot be scheduled with cron."},
           {7, "A task that runs at user logon cannot be scheduled with cron."}}) {
    SCOPED_TRACE(kind);
    Registration r = daily("10:00");
    r.kind = kind;
    // A different password would change the credentials file if a refused kind got that far.
    r.password = "other";
    EXPECT_EQ(ErrorOf([&] { Register(r); }), sch::kKindNotSupported);
    EXPECT_EQ(DescriptionOf([&] { Register(r); }), text);
    EXPECT_EQ(TestHome::Slurp(home.CrontabFile()), table);
    EXPECT_EQ(TestHome::Slurp(home / "VelmorcastTask.cred"), cred);
  }

  // Values the job cannot take fail the call that gives them, before any change.
  using J = sch::IJob;
  // Each setter gets one value it must refuse. Examples: hour 24, a missing or three-digit minute,
  // 30 February, an ISO end date, a zero interval, no days or months, an unknown day name, day 32,
  // week 4, weekday 7. RepeatTask refuses an interval equal to its duration and an interval of
  // zero.
  const std::vector<std::function<void(J&)>> bad = {
      [](J& j) { j.StartTime("24:00"); },        [](J& j) { j.StartTime("9"); },
      [](J& j) { j.StartTime("9:"); },           [](J& j) { j.StartTime("9:123"); },
      [](J& j) { j.StartDate("02/30/2026"); },   [](J& j) { j.EndDate("2026-01-01"); },
      [](J& j) { j.SetDaysInterval(0); },        [](J& j) { j.SetWeekInfo(1, ""); },
      [](J& j) { j.SetWeekInfo(0, "MONDAY"); },  [](J& j) { j.SetWeekInfo(1, "MONDAY|FUNDAY"); },
      [](J& j) { j.SetMonthlyDateInfo(32, "MAY"); }, [](J& j) { j.SetMonthlyDateInfo(1, ""); },
      [](J& j) { j.SetMonthlyDOWInfo(4, 0, "MAY"); }, [](J& j) { j.SetMonthlyDOWInfo(0, 7, "MAY"); },
      [](J& j) { j.RepeatTask(60, 60); },        [](J& j) { j.RepeatTask(60, 0, 1); },
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    Registration r = daily("11:00");
    r.setUp = bad[i];
    EXPECT_EQ(ErrorOf([&] { Register(r); }), sch::kBadTaskValue);
    EXPECT_EQ(TestHome::Slurp(home.CrontabFile()), table);
  }

  // Calls out of order.
  auto js = velmo::com::CreateObject<sch::IJobScheduler>(sch::kJobSchedulerProgId);
  // A new object knows no job until AddTaskToScheduler, even though the crontab already holds the
  // task's block.
  EXPECT_EQ(ErrorOf([&] { js->Job(kTask); }), sch::kTaskNotFound);
  EXPECT_EQ(ErrorOf([&] { js->DeleteTask("Nothing"); }), sch::kTaskNotFound);
  int16_t kind = 1, repeat = 0;
  // Adding a name the crontab already holds is refused with kTaskExists. Register answers that
  // number by deleting and adding again.
  EXPECT_EQ(ErrorOf([&] { js->AddTaskToScheduler(kTask, "VLMRSchedule", "", "a", "", kind, repeat); }),
            sch::kTaskExists);
  EXPECT_NO_THROW(js->SaveTask());  // nothing pending: nothing happens
  EXPECT_EQ(TestHome::Slurp(home.CrontabFile()), table);

  // Delete alone removes the block and the credentials.
  js->DeleteTask(kTask);
  EXPECT_EQ(TestHome::Slurp(home.CrontabFile()), table);
  js->SaveTask();
  // Only the block goes; the lines before and after it stay.
  EXPECT_EQ(TestHome::Slurp(home.CrontabFile()), before + after);
  EXPECT_FALSE(std::filesystem::exists(home / "VelmorcastTask.cred"));
}

TEST(JobScheduler, WithoutSetUpTheTaskRunsDailyFromTheTimeOfRegistration) {
  TestHome home;
  // Builds the line expected for a registration made at the current local minute.
  auto stamp = [] {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    char buf[256];
    std::strftime(buf, sizeof buf, "%M %H * * * |--kind 1 --at %H:%M --start %Y-%m-%d --every 1 -- ./VLMRSchedule", &t);
    std::string s = buf;
    // cron's fields carry no leading zeros
    auto m = std::to_string(t.tm_min), h = std::to_string(t.tm_hour);
    // strftime zero-pads, so "%M %H" is always 5 characters and is swapped for unpadded numbers.
    // At 09:05, "05 9" would not fit; the text becomes "5 9" followed by the rest.
    return m + " " + h + s.substr(5);
  };
  // Stamps taken before and after registration let the check pass even if the minute changes in
  // between.
  std::string early = stamp();
  Register({1, "CORP\\ops", "", nullptr});
  std::string late = stamp();
  auto block = Block(home);
  ASSERT_EQ(block.size(), 1u);
  auto expect = [&](std::string e) { return e.replace(e.find('|'), 1, Cd(home)); };
  EXPECT_TRUE(block[0] == expect(early) || block[0] == expect(late)) << block[0];
}

TEST(JobScheduler, AFolderWithABlankAQuoteAndPercentStillStartsVjobrun) {
  TestHome home;
  auto js = velmo::com::CreateObject<sch::IJobScheduler>(sch::kJobSchedulerProgId);
  const auto folder = home / "Velmo app's 100%";
  std::filesystem::create_directories(folder);
  ::setenv("VELMORCAST_HOME", folder.c_str(), 1);
  int16_t kind = 1, repeat = 0;
  js->AddTaskToScheduler(kTask, "C:\\Program Files\\Velmo\\VLMRSchedule.exe", "", "CORP\\ops", "", kind, repeat);
  js->Job(kTask)->StartTime("07:45");
  js->SaveTask();
  ::setenv("VELMORCAST_HOME", home.dir().c_str(), 1);
  auto block = Block(home);
  ASSERT_EQ(block.size(), 1u);
  // The quote is written as '\'' inside single quotes, and '%' as "\%" because cron turns an
  // unescaped '%' into a newline.
  EXPECT_EQ(block[0].find("45 7 * * * cd '" + home.dir().string() + "/Velmo app'\\''s 100\\%' && exec ./vjobrun"), 0u)
      << block[0];
  // What cron hands to sh (each "\%" becomes "%") reaches a vjobrun of that
  // folder with the rules as separate arguments.
  Put(folder / "vjobrun", "#!/bin/sh\npwd > got\nfor a in \"$@\"; do echo \"$a\" >> got; done\n");
  ::chmod((folder / "vjobrun").c_str(), 0755);
  std::string command = block[0].substr(std::string("45 7 * * * ").size());
  std::string unescaped;
  // Drops the backslash before each '%', as cron does before handing the command to sh.
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '%') continue;
    unescaped += command[i];
  }
  std::string out, err;
  // The fake vjobrun records its working folder, then each argument on its own line.
  ASSERT_EQ(sch::RunProgram({"/bin/sh", "-c", unescaped}, "", out, err), 0) << err;
  const std::string got = TestHome::Slurp(folder / "got");
  EXPECT_EQ(got.substr(0, got.find('\n')), folder.string());
  EXPECT_NE(got.find("\n--task\nVelmorcastTask\n--kind\n1\n--at\n07:45\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\n--\n./VLMRSchedule\n"), std::string::npos) << got;
}

TEST(JobScheduler, CredentialsAreWrittenFirstAndKeptOutOfTheCrontab) {
  TestHome home;
  // The '&' and '%' would change a cron command if the password ever reached the table.
  const std::string secret = "Tr0ub4dor&3 %x";
  const auto cred = home / "VelmorcastTask.cred";
  auto reg = [&](const std::string& account, const std::string& password) {
    Register({1, account, password, [](sch::IJob& j) { j.StartTime("05:00"); }});
  };
  reg("CORP\\ops", secret);
  struct stat st {};
  ASSERT_EQ(::stat(cred.c_str(), &st), 0);
  // Only the owner may read or write the credentials file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(TestHome::Slurp(cred), "CORP\\ops\n" + secret + "\n");
  EXPECT_EQ(TestHome::Slurp(home.CrontabFile()).find("Tr0ub4dor"), std::string::npos);
  reg("CORP\\ops", "");  // the same account without a password keeps it
  EXPECT_EQ(TestHome::Slurp(cred), "CORP\\ops\n" + secret + "\n");
  const std::string table = TestHome::Slurp(home.CrontabFile());

  // A credentials file that cannot be written fails the registration and
  // leaves the old task.
  std::filesystem::remove(cred);
  std::filesystem::create_directories(cred / "blocked");
  EXPECT_EQ(ErrorOf([&] { reg("CORP\\ops", "new"); }), sch::kTaskNotSaved);
  // The task from before stays in the table untouched.
  EXPECT_EQ(TestHome::Slurp(home.CrontabFile()), table);
  std::filesystem::remove_all(cred);
  reg("CORP\\ops", secret);

  // A crontab that cannot be written fails it too, and the stored
  // credentials are put back.
  auto js = velmo::com::CreateObject<sch::IJobScheduler>(sch::kJobSchedulerProgId);
  int16_t kind = 1, repeat = 0;
  // The delete and add are made on one object and saved together, so a failing save must undo
  // both.
  js->DeleteTask(kTask);
  js->AddTaskToScheduler(kTask, "VLMRSchedule", "", "CORP\\other", "changed", kind, repeat);
  ::setenv("VELMORCAST_CRONTAB", "/bin/false", 1);
  EXPECT_NE(ErrorOf([&] { js->SaveTask(); }), 0);
  ::setenv("VELMORCAST_CRONTAB", TestHome::CrontabStandIn().c_str(), 1);
  // The earlier account and password are back in place.
  EXPECT_EQ(TestHome::Slurp(cred), "CORP\\ops\n" + secret + "\n");
  EXPECT_EQ(TestHome::Slurp(home.CrontabFile()), table);

  // Another account without a password: no file is left to use.
  reg("CORP\\other", "");
  EXPECT_FALSE(std::filesystem::exists(cred));
}
