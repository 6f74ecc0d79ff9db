// VLMRSchedule as cron starts it: the task registered through the job
// scheduler with its run-as account, the crontab line run by /bin/sh with an
// empty environment in an application folder laid out as installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <ldap.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "CollectionLock.h"
#include "InstanceLock.h"
#include "ComFactory.h"
#include "DiskFaults.h"
#include "DisplayStandIns.h"
#include "IExch55Info.h"
#include "IJobScheduler.h"
#include "LdapProxy.h"
#include "OtherUser.h"
#include "SanitizerOptions.h"
#include "ScheduleKit.h"
#include "SmallFileSystem.h"
#include "TextParts.h"
#include "WriteJournal.h"

using namespace velmo;
using namespace velmo::test;
namespace fs = std::filesystem;

namespace {

// Runs argv, standard output and error collected apart; the exit status.
int RunChild(const std::vector<std::string>& argv, std::string& out, std::string& err) {
  int po[2], pe[2];
  if (::pipe(po) != 0 || ::pipe(pe) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(po[1], 1);
    ::dup2(pe[1], 2);
    ::close(po[0]);
    ::close(pe[0]);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  ::close(po[1]);
  ::close(pe[1]);
  auto drain = [](int fd, std::string& to) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) to.append(buf, static_cast<size_t>(n));
    ::close(fd);
  };
  drain(po[0], out);
  drain(pe[0], err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child started with argv that may still run: its end (status, time,
// peak memory) once over, within `limit` seconds (a hang bound, given the
// sanitizer build's room).
struct Timed {
  pid_t pid = -1;
  bool ended = false;
  int status = -1;     // exit code, or 128 + signal
  double seconds = 0;
  long peakKb = 0;     // largest resident size
  std::string printed;  // what it wrote to standard output or error
};

Timed RunTimed(const std::vector<std::string>& argv, double limit) {
  Timed t;
  int pe[2];
  if (::pipe(pe) != 0) return t;
  const auto start = std::chrono::steady_clock::now();
  t.pid = ::fork();
  if (t.pid == 0) {
    ::setpgid(0, 0);
    ::dup2(pe[1], 1);
    ::dup2(pe[1], 2);
    ::close(pe[0]);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  ::close(pe[1]);
  ::fcntl(pe[0], F_SETFL, O_NONBLOCK);
  for (;;) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pe[0], buf, sizeof buf)) > 0) t.printed.append(buf, static_cast<size_t>(n));
    int status = 0;
    rusage usage{};
    if (::wait4(t.pid, &status, WNOHANG, &usage) == t.pid) {
      t.ended = true;
      t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      t.peakKb = usage.ru_maxrss;
      break;
    }
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (t.seconds > HangBound(limit)) break;
    ::usleep(10000);
  }
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(pe[0]);
  return t;
}

// Ends a child still running, with what it started (vjobrun passes the
// signal on to the program's own group).
void Reap(Timed& t) {
  if (t.ended || t.pid <= 0) return;
  ::kill(-t.pid, SIGTERM);
  ::waitpid(t.pid, nullptr, 0);
  t.ended = true;
}

// The installed layout: programs and libraries copied (the folder is the
// executable's real one), class registry, providers, host map, database.
void Install(const fs::path& dir) {
  const fs::path app = TestHome::BuildAppDir();
  for (const auto& e : fs::directory_iterator(app)) {
    const std::string name = e.path().filename().string();
    if (name == "VLMRSchedule" || name == "vjobrun" || name == "VelmorcastClasses.reg" ||
        (name.rfind("lib", 0) == 0 && e.path().extension() == ".so"))
      fs::copy_file(e.path(), dir / name, fs::copy_options::overwrite_existing);
  }
  fs::copy(TestHome::SourceDir() / "sample" / "providers", dir / "providers", fs::copy_options::recursive);
  fs::copy_file(SampleHostsFile(), dir / "ldaphosts.conf");
  CreateInventory(dir);
  SeedDefaultReport(dir);
}

// The installed program started with no environment but the sanitizer
// build's options (and `env`, whose own sanitizer options take their
// place), through `through` when given (setpriv and its arguments, to run
// it as another user); its process id.
pid_t StartInstalled(const fs::path& dir, const std::vector<std::string>& through = {},
                     const std::vector<std::string>& env = {}) {
  const std::string program = (dir / "VLMRSchedule").string();
  std::vector<std::string> options;
  for (const std::string& option : SanitizerOptions()) {
    const std::string name = option.substr(0, option.find('=') + 1);
    if (std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name); }))
      options.push_back(option);
  }
  options.insert(options.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (const auto& option : options) envp.push_back(const_cast<char*>(option.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : through) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return child;
}

// The exit status of a run started by StartInstalled (128 + the signal
// that ended it; -1 when it was still running past the hang bound and was
// killed); `poll`, when given, is called between looks while it runs.
int WaitInstalled(pid_t child, const std::function<void()>& poll = nullptr) {
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(HangBound(300))) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    if (poll) poll();
    ::usleep(2000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ScheduleProgram, RunsAsCronStartsIt) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  const fs::path out = home / "out";
  fs::create_directories(out);
  const std::string stamp = "12_09_2026_02_00_00";
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "EX1 Profile", "Export", "", "CSV", out.string(), stamp),
                             ServerLine("EX10", "Default", "EX10 Profile", "Export", "", "CSV", out.string(), stamp)});

  // Registration, as the schedule editor makes it: daily at 02:00 from the
  // ninth of December, run as CORP\Administrator.
  {
    auto js = com::CreateObject<scheduler::IJobScheduler>(scheduler::kJobSchedulerProgId);
    int16_t kind = 1, repeat = 0;
    js->AddTaskToScheduler("VelmorcastTask", (home / "VLMRSchedule").string(), "", "CORP\\Administrator", "secret",
                           kind, repeat);
    auto job = js->Job("VelmorcastTask");
    job->SetDaysInterval(1);
    job->StartTime("02:00");
    job->StartDate("12/09/2026");
    js->SaveTask();
  }
  std::string command;
  {
    std::istringstream table(TestHome::Slurp(home.CrontabFile()));
    for (std::string line; std::getline(table, line);)
      if (line.find("vjobrun") != std::string::npos && line[0] != '#') {
        // Five time fields, then the command; cron turns "\%" into "%".
        size_t at = 0;
        for (int f = 0; f < 5; ++f) at = line.find_first_not_of(' ', line.find(' ', at));
        command = line.substr(at);
        for (size_t p; (p = command.find("\\%")) != std::string::npos;) command.erase(p, 1);
      }
  }
  ASSERT_FALSE(command.empty()) << TestHome::Slurp(home.CrontabFile());

  // The displays the run meets (stand-ins): none, an X server that accepts
  // and stays silent, one that refuses the connection set-up, a Wayland
  // socket that stays silent, an X server sending half its answer, one
  // granting anyone with a named pipe as the authorisation file (Qt would
  // wait on either for ever). Each run returns with its outputs, draws off
  // screen and says why in one entry when a display was named.
  using Answer = DisplayStandIn::Answer;
  const DisplayStandIn silentX(Answer::Silent, false);
  const DisplayStandIn refusingX(Answer::XSetUp, true);
  const DisplayStandIn halfX(Answer::XHalfSetUp, false), anyoneX(Answer::XSetUp, true, "*");
  const fs::path fifo = home / "xauthority-pipe";
  ::mkfifo(fifo.c_str(), 0600);
  fs::create_directories(home / "run");
  const DisplayStandIn silentWayland(home / "run" / "wayland-5", Answer::Silent);
  struct Case {
    std::vector<std::string> env;
    std::string why;  // how the entry's reason begins
  };
  const std::string notUsed = "     VLMRSchedule : Display Not Used : ";
  const Case cases[] = {
      {{}, ""},
      {{"DISPLAY=" + silentX.name}, "DISPLAY '" + silentX.name + "' : the X server did not answer within 2 s"},
      {{"DISPLAY=" + refusingX.name}, "DISPLAY '" + refusingX.name + "' : the X server refused the connection: "},
      {{"XDG_RUNTIME_DIR=" + (home / "run").string(), "WAYLAND_DISPLAY=wayland-5"}, "WAYLAND_DISPLAY 'wayland-5' : "},
      {{"DISPLAY=" + halfX.name}, "DISPLAY '" + halfX.name + "' : the X server's set-up answer stopped short: "},
      {{"XAUTHORITY=" + fifo.string(), "DISPLAY=" + anyoneX.name},
       "DISPLAY '" + anyoneX.name + "' : the authorisation file '" + fifo.string() + "' is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "no display" : c.env.back());
    fs::remove_all(out);
    fs::create_directories(out);
    fs::remove(home / "Schedule" / "VelmorcastSchedLog.log");
    std::vector<std::string> cron = {"/usr/bin/env", "-i", "VELMORCAST_CLOCK=2026-12-09 02:00"};
    for (const auto& option : SanitizerOptions()) cron.push_back(option);
    cron.insert(cron.end(), c.env.begin(), c.env.end());
    for (const char* arg : {"/bin/sh", "-c"}) cron.push_back(arg);
    cron.push_back(command);
    Timed run = RunTimed(cron, 60);
    Reap(run);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.printed, "");

    // Every entry of this program is a collection's start or end, or the
    // display's: no failure, no message box, none of Qt's warnings.
    const auto lines = LogLines(home.dir());
    EXPECT_GE(lines.size(), 8u);
    EXPECT_EQ(lines.size() > 1 ? lines[1] : "", "Velmorine for Exchange Server");  // the header comes first
    const auto messages = LogMessages(home.dir());
    for (const auto& m : messages) {
      const bool own = m.rfind("     GetAllInfo", 0) == 0 || m.rfind("     ConnectToExchangeServer", 0) == 0 ||
                       m.rfind("     Schedule_Main", 0) == 0 || m.rfind("     GetChildContainerInfo", 0) == 0 ||
                       m.rfind("     ProcessReportOutput", 0) == 0 || m.rfind("     DisplayInfo", 0) == 0 ||
                       m.rfind("     ExportToMDBFormat", 0) == 0 || m.rfind("     DeleteExistingRecords", 0) == 0 ||
                       m.rfind("     VLMRSchedule", 0) == 0;
      if (own && m.rfind(notUsed, 0) != 0) EXPECT_NE(m.find("Getting information for server -'"), std::string::npos) << m;
    }
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(notUsed, 0) == 0; }),
              c.why.empty() ? 0 : 1);
    if (!c.why.empty()) EXPECT_TRUE(AnyStartsWith(messages, notUsed + c.why)) << c.why;
    // Both servers' rows, EX1's restricted container read as the run-as
    // account.
    EXPECT_FALSE(InventoryRows(home.dir(), "MailboxGeneral", "ServerName='EX1'").empty());
    EXPECT_FALSE(InventoryRows(home.dir(), "MailboxGeneral", "ServerName='EX10'").empty());
    EXPECT_FALSE(InventoryRows(home.dir(), "CRGeneral", "[Object Path] like '%cn=Restricted'").empty());
    EXPECT_FALSE(InventoryRows(home.dir(), "ServerPrivateISResources", "ServerName='EX1'").empty());
    // The expected files, among them.
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(out)) files.insert(e.path().filename().string());
    for (const std::string f :
         {"EX1_Recipients MailboxesGeneral_", "EX1_Server Recipients MailboxesGeneral_",
          "EX1_Restricted Custom RecipientsGeneral_", "EX1_Recipients MailboxesPhone_Notes_", "EX1_Velmor General_",
          "EX1_Message Transfer Agent General_", "EX10_Recipients MailboxesGeneral_", "EX10_Archive General_",
          // The site's configuration and Hilltop's other one.
          "EX10_Configuration General_2_"})
      EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& n) { return n.rfind(f, 0) == 0; }))
          << f;
    const std::string csv = TestHome::Slurp(out / ("EX1_Server Recipients MailboxesGeneral_" + stamp + ".csv"));
    EXPECT_NE(csv.find("Server Recipients MailboxesGeneral - 'EX1'"), std::string::npos);
    EXPECT_NE(csv.find("Sean O'Neil"), std::string::npos);
  }
}

// The settings file as cron's run meets it, damaged or odd, and the display
// the environment names: each run ends within seconds, stays small, says
// what it met, and leaves the next run free to start.
TEST(ScheduleProgram, SettingsFilesAndDisplaysTheRunMeets) {
  TestHome home(false);
  Install(home.dir());
  {
    // A server whose directory refuses connections: its line, once read,
    // fails at once in the lookup.
    std::ofstream(home / "ldaphosts.conf", std::ios::app) << "\nDOWN ldap://127.0.0.1:1\n";
  }
  const fs::path file = home / "Schedule" / "SchedConfig.cfg";
  const std::string down = ServerLine("DOWN", "Default", "", "Export", "", "CSV", (home / "out").string());
  const std::string task = "VelmorcastTask.job@@@CORP\\Administrator@@@1@@@02:00@@@1@@@@@@0@@@0@@@12/09/2026@@@@@@0@@@0@@@0@@@";
  const std::string openFailure = "     Schedule_Main... : Config File Open Failure : 75:The file is not a regular file.";
  const std::string lookup = "     ConnectToExchangeServer : Binding to server 'DOWN'";
  const std::string skippedEntry = "     Schedule_Main... : Config File Line Skipped : " + file.string() + " : line ";
  const std::string longName(60000, 'N');
  std::string manyDamaged;
  for (int i = 0; i < 100000; ++i) manyDamaged += "\x01\r\n";
  const DisplayStandIn granting(DisplayStandIn::Answer::XSetUp, false, "0123456789abcdef");
  WriteXauthority(home / "Xauthority", granting.number, "0123456789abcdef");
  std::mt19937 random(23);
  std::string binary(4096, '\0');
  for (char& c : binary) c = static_cast<char>(random() & 0xFF);
  struct Case {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> env;          // besides an empty environment
    std::vector<std::string> entries;      // each starts one entry of the run
    std::vector<std::string> notEntries;   // no entry starts so
    int skipped = 0;                       // "Config File Line Skipped" entries
    int status = 1;                        // each run meets a failure: its work is not done
  };
  auto put = [&](const std::string& text) {
    return [&, text] { std::ofstream(file, std::ios::binary) << "Scheduled Servers\r\n" << text; };
  };
  const std::vector<Case> cases = {
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, {}, {openFailure}, {lookup}},
      {"folder", [&] { fs::create_directories(file); }, {}, {openFailure}, {lookup}},
      {"random bytes", [&] { std::ofstream(file, std::ios::binary) << binary; }, {}, {}, {lookup, openFailure}, 14},
      {"100 MB line",
       [&] {
         std::ofstream out(file, std::ios::binary);
         out << "Scheduled Servers\r\n";
         const std::string block(1 << 20, 'x');
         for (int i = 0; i < 100; ++i) out << block;
         out << "\r\n" << down << "\r\n";
       },
       {}, {skippedEntry + "2 : Line Too Long : xxxx", lookup}, {openFailure}, 1},
      {"100,000 damaged lines", put(manyDamaged + down + "\r\n"), {},
       {skippedEntry + "2 : Control Characters : \\x01", skippedEntry + "21 : ",
        skippedEntry.substr(0, skippedEntry.size() - 5) + "99980 more lines skipped", lookup},
       {openFailure, skippedEntry + "22 : "}, 20},
      {"a line not UTF-8", put("EX\xE9@@@Default@@@@@@Export@@@@@@CSV@@@/tmp\r\n" + down + "\r\n"), {},
       {skippedEntry + "2 : Not UTF-8 Text : EX\\xE9@@@Default@@@", lookup},
       {openFailure, "     ConnectToExchangeServer : Binding to server 'EX"}, 1},
      // Cut inside its operation field: damaged, not looked up or cleared.
      {"a line cut in its operation", put("DOWN@@@Default@@@@@@Export@\r\n"), {},
       {skippedEntry + "2 : Operation Not Export, Print Or Both : DOWN@@@Default@@@@@@Export@"}, {openFailure, lookup}, 1},
      {"a server name of 60,000 characters", put(longName + "@@@Default@@@@@@Export@@@@@@CSV@@@/tmp@@@s\r\n"), {},
       {"     ConnectToExchangeServer : Binding to server '" + longName.substr(0, 200) + "...' to get"}, {openFailure}},
      {"CR LF", put(task + "\r\n" + down + "\r\n"), {}, {lookup}, {openFailure}},
      {"LF", put(task + "\n" + down + "\n"), {}, {lookup}, {openFailure}},
      {"DISPLAY empty", put(down + "\r\n"), {"DISPLAY="}, {lookup}, {}},
      {"DISPLAY naming no display", put(down + "\r\n"), {"DISPLAY=:93"}, {lookup}, {}},
      {"WAYLAND_DISPLAY empty", put(down + "\r\n"), {"WAYLAND_DISPLAY="}, {lookup}, {}},
      // Qt gives up on a platform named in the environment: its last words
      // follow a run header before the program ends.
      {"platform Qt does not have",
       put(down + "\r\n"),
       {"DISPLAY=" + granting.name, "XAUTHORITY=" + (home / "Xauthority").string(), "QT_QPA_PLATFORM=none"},
       {"     VLMRSchedule : Qt : This application failed to start"},
       {lookup},
       0,
       128 + SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / "Schedule");
    fs::create_directories(home / "Schedule");
    c.make();
    // No environment but the case's and the sanitizer build's options, so
    // that a sanitizer report goes where the test's run collects it.
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    for (const auto& option : SanitizerOptions()) argv.push_back(option);
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.push_back((home / "VLMRSchedule").string());
    Timed first = RunTimed(argv, 15);
    // Started after the first was given its time: it runs, not refused.
    Timed second = RunTimed(argv, 15);
    Reap(first);
    Reap(second);
    EXPECT_EQ(first.status, c.status);
    EXPECT_EQ(first.printed, "");
    EXPECT_LT(first.seconds, HangBound(10));
    EXPECT_LT(first.peakKb, 100 * 1024 * velmo::test::kMemoryRoom);
    EXPECT_EQ(second.status, c.status);
    const auto lines = LogLines(home.dir());
    EXPECT_EQ(lines.size() > 1 ? lines[1] : "", "Velmorine for Exchange Server");
    std::printf("%s: %.2f s, peak %.1f MB\n", c.name.c_str(), first.seconds, first.peakKb / 1024.0);
    const auto messages = LogMessages(home.dir());
    EXPECT_FALSE(AnyStartsWith(messages, "     Schedule_Main... : Application is already running"));
    // Two runs: every entry twice.
    for (const auto& e : c.entries)
      EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(e, 0) == 0; }),
                2)
          << e;
    for (const auto& e : c.notEntries) EXPECT_FALSE(AnyStartsWith(messages, e)) << e;
    const auto skipped = std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
      return m.rfind(skippedEntry, 0) == 0;
    });
    EXPECT_EQ(skipped, 2 * c.skipped);
    // The log stays small and UTF-8, no raw control byte reaches it, and a
    // skipped line shows at most 200 characters of its text.
    const std::string log = TestHome::Slurp(home / "Schedule" / "VelmorcastSchedLog.log");
    EXPECT_LT(log.size(), 64u * 1024);
    EXPECT_TRUE(text::IsUtf8(log));
    for (size_t i = 0; i < log.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(log[i]);
      if ((b < 0x20 && b != '\r' && b != '\n') || b == 0x7F) {
        ADD_FAILURE() << "control byte " << int(b) << " at " << i;
        break;
      }
    }
    for (const auto& m : messages)
      if (m.rfind(skippedEntry, 0) == 0) {
        const size_t why = m.find(" : ", skippedEntry.size());
        const size_t shown = m.find(" : ", why + 3);
        ASSERT_NE(shown, std::string::npos) << m;
        const std::string text = m.substr(shown + 3);
        const auto characters = std::count_if(text.begin(), text.end(), [](char ch) {
          return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        });
        EXPECT_LE(characters, 203) << m;
      }
  }
}

// The schedule log a named pipe. With no reader the run does not wait for
// one (nor does vjobrun's start skipped for a run still going): the
// entries are lost, as in a Schedule folder the run may not write, and the
// run ends as it does with a log file, its outputs written and its status
// telling that a line failed. With a reader the entries arrive.
TEST(ScheduleProgram, AScheduleLogThatIsAPipeNeverHoldsTheRun) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  std::ofstream(home / "ldaphosts.conf", std::ios::app) << "\nDOWN ldap://127.0.0.1:1\n";
  const fs::path out = home / "out", log = home / "Schedule" / "VelmorcastSchedLog.log";
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string()),
                             ServerLine("DOWN", "Default", "", "Export", "", "CSV", out.string())});
  std::vector<std::string> program = {"/usr/bin/env", "-i"};
  for (const auto& option : SanitizerOptions()) program.push_back(option);
  std::vector<std::string> vjobrun = program;
  program.push_back((home / "VLMRSchedule").string());
  vjobrun.insert(vjobrun.end(), {"VELMORCAST_CLOCK=2026-12-09 02:00", (home / "vjobrun").string(), "--task",
                                 "VelmorcastTask", "--kind", "1", "--at", "02:00", "--",
                                 (home / "VLMRSchedule").string()});
  // The status of a run, -1 when it did not end (killed then: a stop
  // signal would not end a run waiting to open its log).
  const auto run = [](const std::vector<std::string>& argv) {
    Timed t = RunTimed(argv, 60);
    if (!t.ended) {
      ::kill(-t.pid, SIGKILL);
      ::waitpid(t.pid, nullptr, 0);
    }
    EXPECT_EQ(t.printed, "");
    return t.ended ? t.status : -1;
  };
  const auto names = [&] {
    std::set<std::string> n;
    if (fs::exists(out))
      for (const auto& [name, text] : FilesIn(out)) n.insert(name);
    return n;
  };
  const std::string down = "     ConnectToExchangeServer : Binding to server 'DOWN'";
  const std::string already = "     Schedule_Main... : Application is already running :";

  // With a log file: EX1's outputs, DOWN's failure, status 1; the task
  // started while a run holds its lock skips with an entry.
  const int status = run(program);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(AnyStartsWith(LogMessages(home.dir()), down));
  const std::set<std::string> outputs = names();
  EXPECT_GT(outputs.size(), 20u);
  FileLock running;
  ASSERT_TRUE(running.TryLock(home / "VelmorcastTask.lock", FileLock::Mode::Exclusive));
  EXPECT_EQ(run(vjobrun), 0);
  EXPECT_TRUE(AnyStartsWith(LogMessages(home.dir()), already));

  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a pipe with a reader" : "a pipe without a reader");
    fs::remove_all(out);
    fs::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // Room in the pipe for every entry of both runs.
    const int fd = reader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (reader) ASSERT_GE(::fcntl(fd, F_SETPIPE_SZ, 1 << 20), 1 << 20);
    EXPECT_EQ(run(program), status);
    EXPECT_EQ(names(), outputs);
    EXPECT_EQ(run(vjobrun), 0);
    EXPECT_TRUE(fs::is_fifo(log));
    if (!reader) continue;
    std::string entries;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) entries.append(buf, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_NE(entries.find("\r\nVelmorcast Schedule Error Log.\r\n"), std::string::npos) << entries;
    EXPECT_NE(entries.find(down), std::string::npos) << entries;
    EXPECT_NE(entries.find(already), std::string::npos) << entries;
  }
}

// A run that a signal ends mid-run (as the out-of-memory killer or an
// administrator's kill -9 ends it), started by vjobrun as cron starts it:
// the schedule log says so after the run's own entries, naming the signal,
// and vjobrun's status stays 128 + the signal.
TEST(ScheduleProgram, ARunEndedByASignalIsSaidInTheScheduleLog) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  const fs::path out = home / "out";
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string())});
  std::vector<std::string> argv = {"/usr/bin/env", "-i", "VELMORCAST_CLOCK=2026-12-09 02:00"};
  for (const auto& option : SanitizerOptions()) argv.push_back(option);
  argv.insert(argv.end(), {(home / "vjobrun").string(), "--task", "VelmorcastTask", "--kind", "1", "--at", "02:00",
                           "--", (home / "VLMRSchedule").string()});
  const pid_t vjobrun = ::fork();
  if (vjobrun == 0) {
    std::vector<char*> a;
    for (const auto& arg : argv) a.push_back(const_cast<char*>(arg.c_str()));
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  // Mid-run: once the collection of the server has begun.
  const std::string begun = "     GetAllInfo : Getting information for server -'EX1' start.";
  const auto start = std::chrono::steady_clock::now();
  bool seen = false, over = false;
  int status = 0;
  while (!seen && !over && std::chrono::steady_clock::now() - start < std::chrono::duration<double>(HangBound(120))) {
    seen = AnyStartsWith(LogMessages(home.dir()), begun);
    over = ::waitpid(vjobrun, &status, WNOHANG) == vjobrun;
    if (!seen) ::usleep(2000);
  }
  // The program vjobrun started, its only child.
  pid_t program = 0;
  {
    std::ifstream children("/proc/" + std::to_string(vjobrun) + "/task/" + std::to_string(vjobrun) + "/children");
    children >> program;
  }
  if (seen && program > 0) ::kill(program, SIGKILL);
  const int code = over ? (WIFEXITED(status) ? WEXITSTATUS(status) : -1) : WaitInstalled(vjobrun);
  ASSERT_TRUE(seen) << "the collection never began";
  ASSERT_GT(program, 0);
  EXPECT_EQ(code, 128 + SIGKILL);
  const auto messages = LogMessages(home.dir());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "     Schedule_Main... : Run Ended By A Signal : signal SIGKILL");
  EXPECT_TRUE(AnyStartsWith(messages, begun));
  // Its last line is that entry, with a date.
  const auto lines = LogLines(home.dir());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().size() > 0 && std::isdigit(static_cast<unsigned char>(lines.back()[0]))) << lines.back();
  // The run's own header comes before its entries, none after them.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Velmorcast Schedule Error Log."), 1);
}

// A run killed while it builds its database file leaves the last complete
// file as it was, byte for byte: the new one is built under a temporary
// name and takes the real name only when the line's report is done.
TEST(ScheduleProgram, ARunKilledWhileItWritesItsDatabaseLeavesTheLastOne) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  const fs::path out = home / "out";
  fs::create_directories(out);
  const std::string stamp = "12_09_2026_02_00_00";
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "MDB", out.string(), stamp)});
  const fs::path mdb = out / ("EX1_" + stamp + ".mdb");
  fs::path building = mdb;
  building += ".new";
  std::vector<std::string> argv = {"/usr/bin/env", "-i"};
  for (const auto& option : SanitizerOptions()) argv.push_back(option);
  argv.push_back((home / "VLMRSchedule").string());
  Timed complete = RunTimed(argv, 300);
  ASSERT_EQ(complete.status, 0);
  ASSERT_TRUE(fs::exists(mdb));
  EXPECT_FALSE(fs::exists(building));
  const std::string last = TestHome::Slurp(mdb);
  const auto tables = [&] {
    db::Connection c;
    c.Open(mdb.string());
    db::Recordset rs;
    rs.Open("select count(*) from sqlite_master where type='table'", c, db::adOpenKeyset, db::adLockReadOnly);
    return rs[0L].Text();
  };
  const std::string tablesBefore = tables();

  // The next run, killed while it writes a table into its temporary
  // database (its journal is there), leaving the engine's journal of that
  // write behind: the run after it must not roll its own new file back
  // with it.
  const pid_t child = ::fork();
  if (child == 0) {
    char* envp[] = {nullptr};
    const std::string program = (home / "VLMRSchedule").string();
    char* a[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(a[0], a, envp);
    ::_exit(127);
  }
  fs::path journal = building;
  journal += "-journal";
  bool seen = false;
  int status = 0;
  while (!seen) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    seen = fs::exists(journal);
    if (!seen) ::sched_yield();
  }
  if (seen) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(seen) << "no write into the temporary database was seen";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
  EXPECT_EQ(TestHome::Slurp(mdb), last) << "the last complete file changed";
  EXPECT_EQ(tables(), tablesBefore);

  // The run after it starts afresh and replaces the file whole, writing
  // every table of its own.
  const fs::path schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  const size_t logBefore = TestHome::Slurp(schedLog).size();
  Timed again = RunTimed(argv, 300);
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(fs::exists(building));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(TestHome::Slurp(schedLog).substr(logBefore).find("Failure"), std::string::npos);
  EXPECT_EQ(tables(), tablesBefore);
}

// The rows of every data table for one server, by table.
std::map<std::string, size_t> ServerRows(const fs::path& dir, const std::string& server) {
  std::map<std::string, size_t> out;
  for (const auto& t : AppTables())
    if (!t.columns.empty() && t.columns[0].name == "ServerName" && t.name.rfind("VELMORC", 0) != 0)
      out[t.name] = InventoryRows(dir, t.name, "ServerName='" + server + "'").size();
  return out;
}

void CollectEX2() {
  auto c = com::CreateObject<_Exch55Info>("VELMO.Exch55Info");
  c->GetServerInfo("EX2", "", "");
  for (int16_t t = 0; t < 8; ++t) c->GetMailboxInfo(t, "EX2", "", "", "o=Velmor/ou=Lakeside/cn=Recipients");
  c->GetProtocolInfo("EX2", "", "");
  c->GetServerProtocolsInfo("EX2", "", "");
}

// Two runs of two HTML lines of one server into one folder with one stamp
// (reports Default and R), as cron starts them, with cn=Sales renamed
// "Sales EMEA" (modrdn) and cn=Europe deleted between them. The first run
// removes nothing: no line has a record of its files yet, and neither
// line's files nor those named as server EX2_LAB's are its own. The second
// leaves only the second run's files of the lines, the entry counts the
// first run's files removed, and the other line's files, EX2_LAB's and a
// file of another stamp stay.
TEST(ScheduleProgram, ASecondRunLeavesNoFileOfAContainerGoneSince) {
  PrivateSlapd slapd;
  TestHome home(false);
  Install(home.dir());
  fs::copy_file(slapd.hostsFile(), home / "ldaphosts.conf", fs::copy_options::overwrite_existing);
  {
    db::Connection conn;
    conn.Open((home / "velmo.mdb").string());
    conn.Execute("insert into VELMORCCustomReports values('MailboxesGeneral','R','Alias Name')");
    conn.Close();
  }
  const fs::path out = home / "out";
  const std::string stamp = "12_09_2026_02_00_00";
  WriteSettings(home.dir(), {ServerLine("EX2", "Default", "", "Export", "", "HTML", out.string(), stamp),
                             ServerLine("EX2", "R", "", "Export", "", "HTML", out.string(), stamp)});
  fs::create_directories(out);
  const std::vector<std::string> lab = {"EX2_LAB_Recipients MailboxesGeneral_" + stamp + ".html",
                                        "EX2_LAB_Sales General_" + stamp + ".html"};
  for (const auto& name : lab) std::ofstream(out / name) << "EX2_LAB's";
  std::vector<std::string> argv = {"/usr/bin/env", "-i"};
  for (const auto& option : SanitizerOptions()) argv.push_back(option);
  argv.push_back((home / "VLMRSchedule").string());
  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    return names;
  };
  const auto gone = [](const std::string& name) {
    return (name.starts_with("EX2_Sales ") && !name.starts_with("EX2_Sales EMEA ")) || name.starts_with("EX2_Europe ");
  };
  const std::string removed = "     DisplayInfo : Earlier Outputs Removed : ";
  Timed first = RunTimed(argv, 300);
  Reap(first);
  ASSERT_EQ(first.status, 0) << TestHome::Slurp(home / "Schedule" / "VelmorcastSchedLog.log");
  EXPECT_FALSE(AnyStartsWith(LogMessages(home.dir()), removed)) << TestHome::Slurp(home / "Schedule" / "VelmorcastSchedLog.log");
  const auto before = listing();
  const long old = std::count_if(before.begin(), before.end(), gone);
  ASSERT_TRUE(before.count("EX2_Sales General_" + stamp + ".html") && before.count("EX2_Europe General_" + stamp + ".html"));
  for (const auto& name : lab) EXPECT_EQ(TestHome::Slurp(out / name), "EX2_LAB's") << name;
  const std::string other = "EX2_Sales General_01_01_2020_00_00_00.html";
  std::ofstream(out / other) << "another stamp";

  // The directory changed as its administrator changes it.
  slapd.AllowWrites();
  ASSERT_EQ(slapd.Change("ldapmodrdn", "-r 'cn=Sales,cn=Recipients,ou=Lakeside,o=Velmor' 'cn=Sales EMEA'"), 0);
  ASSERT_EQ(slapd.Change("ldapdelete", "-r 'cn=Europe,cn=Sales EMEA,cn=Recipients,ou=Lakeside,o=Velmor'"), 0);

  fs::remove(home / "Schedule" / "VelmorcastSchedLog.log");
  Timed second = RunTimed(argv, 300);
  Reap(second);
  EXPECT_EQ(second.status, 0);
  const auto after = listing();
  EXPECT_EQ(std::count_if(after.begin(), after.end(), gone), 1) << "only the other stamp's";
  EXPECT_TRUE(after.count(other));
  for (const auto& name : lab) EXPECT_EQ(TestHome::Slurp(out / name), "EX2_LAB's") << name;
  // Every file of the first run but the gone containers' is there, the
  // Default line's pages that report R lacks among them.
  for (const auto& name : before)
    if (!gone(name)) EXPECT_TRUE(after.count(name)) << name;
  EXPECT_TRUE(after.count("EX2_Sales EMEA General_" + stamp + ".html"));
  EXPECT_TRUE(after.count("EX2_Sales EMEA Permissions_" + stamp + ".html"));
  const auto messages = LogMessages(home.dir());
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(removed); }),
            1);
  EXPECT_TRUE(AnyStartsWith(messages, removed + out.string() + " : " + std::to_string(old) + " files of server -'EX2' "))
      << TestHome::Slurp(home / "Schedule" / "VelmorcastSchedLog.log");
}

// Lines of EX1 with its mail profile, as CSV, HTML and a database, after a
// whole run: a profile this computer lacks is refused before the clearing
// (EX1's rows stay); a profile whose logon or store read fails part-way, or
// the mail client gone during the run, keeps every last output byte for
// byte with one entry per line. Each run ends with 1.
TEST(ScheduleProgram, AProfileLinesOutputsComeOnlyFromAWholeCollection) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  const fs::path out = home / "out", profiles = home / "providers" / "profiles.txt";
  const fs::path store = home / "providers" / "stores" / "EX1.txt", schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  fs::create_directories(out);
  const std::string profilesText = TestHome::Slurp(profiles), storeText = TestHome::Slurp(store);
  const auto lines = [&](const std::string& profile) {
    std::vector<std::string> l;
    for (const char* format : {"CSV", "HTML", "MDB"})
      l.push_back(ServerLine("EX1", "Default", profile, "Export", "", format, out.string(), "p"));
    return l;
  };
  const auto files = [&] { return FilesIn(out); };
  const auto count = [&](const std::string& part) {
    const auto m = LogMessages(home.dir());
    return std::count_if(m.begin(), m.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
  };
  // The run as cron starts it; `atStart` once it begins collecting EX1.
  const auto run = [&](const std::function<void()>& atStart) {
    bool begun = !atStart;
    return WaitInstalled(StartInstalled(home.dir()), [&] {
      if (!begun && TestHome::Slurp(schedLog).find("GetAllInfo : Getting information for server -'EX1' start.") !=
                        std::string::npos) {
        atStart();
        begun = true;
      }
    });
  };
  WriteSettings(home.dir(), lines("EX1 Profile"));
  ASSERT_EQ(run(nullptr), 0) << TestHome::Slurp(schedLog);
  const auto last = files();
  for (const std::string name : {"EX1_Private Information Store Private Information StoreMailbox Resources_p.csv",
                                 "EX1_Public Information Store Public Information StorePublic Folder Resources_p.html",
                                 "EX1_Recipients Public FoldersGeneral_p.csv", "EX1_p.mdb"})
    EXPECT_TRUE(last.count(name)) << name;
  const size_t mailboxes = InventoryRows(home.dir(), "MailboxGeneral", "ServerName='EX1'").size();
  const size_t resources = InventoryRows(home.dir(), "ServerPrivateISResources", "ServerName='EX1'").size();
  ASSERT_GT(resources, 0u);

  const std::string kept = "     DisplayInfo : Outputs of server -'EX1' kept : the collection did not finish : ";
  const std::string logonFailed = "-2147221231:";
  struct Case {
    const char* what;
    std::string profile;
    std::function<void()> before, atStart;
    std::string entry;  // one per line
  };
  const Case cases[] = {
      {"a profile this computer lacks", "NoProf", nullptr, nullptr, "Mail Profile Not Found : 'NoProf' : EX1@@@"},
      {"the public store not read", "EX1 Profile",
       [&] { WriteFile(store, storeText.substr(0, storeText.find("[Public]"))); }, nullptr, kept},
      {"a profile whose home server has no store", "Lab Profile",
       [&] { WriteFile(profiles, profilesText + "Lab Profile\tEX9\n"); }, nullptr, kept},
      {"the profile removed during the run", "EX1 Profile", nullptr,
       [&] { WriteFile(profiles, "EX2 Profile\tEX2\n"); }, kept + logonFailed},
      {"the mail client removed during the run", "EX1 Profile", nullptr, [&] { fs::remove(profiles); }, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(profiles, profilesText);
    WriteFile(store, storeText);
    if (c.before) c.before();
    WriteSettings(home.dir(), lines(c.profile));
    fs::remove(schedLog);
    ::sleep(1);  // a file written again differs by its time stamp
    EXPECT_EQ(run(c.atStart), 1) << TestHome::Slurp(schedLog);
    EXPECT_EQ(files(), last);
    EXPECT_EQ(count(c.entry), 3) << TestHome::Slurp(schedLog);
    // Refused before the clearing, or collected again all the same.
    const bool refused = c.profile == "NoProf";
    EXPECT_EQ(count("GetAllInfo : Getting information for server -'EX1' start."), refused ? 0 : 3);
    EXPECT_EQ(InventoryRows(home.dir(), "MailboxGeneral", "ServerName='EX1'").size(), mailboxes);
    if (refused) EXPECT_EQ(InventoryRows(home.dir(), "ServerPrivateISResources", "ServerName='EX1'").size(), resources);
  }
}

// EX2 has no public store (no public store object in the directory, no
// [Public] section in its store file): with its own profile (whose session
// has no public store) and with EX1's (whose public store holds no folder
// table of EX2) its line writes the report whole, the Public Folder
// Resources page empty and the public folders' General rows each written,
// exit 0 and no "kept" entry. A server that has a public store and whose
// store file cannot be read still keeps its outputs.
TEST(ScheduleProgram, AServerWithoutAPublicStoreGetsItsReportWithAnyProfile) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  const fs::path schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  const auto files = [](const fs::path& dir) { return FilesIn(dir); };
  const auto entries = [&](const std::string& part) {
    const auto m = LogMessages(home.dir());
    return std::count_if(m.begin(), m.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
  };
  for (const std::string profile : {"EX2 Profile", "EX1 Profile"}) {
    SCOPED_TRACE(profile);
    const fs::path out = home / ("out " + profile.substr(0, 3));
    fs::create_directories(out);
    WriteSettings(home.dir(), {ServerLine("EX2", "Default", profile, "Export", "", "CSV", out.string(), "z")});
    fs::remove(schedLog);
    EXPECT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
    EXPECT_EQ(entries(" kept : "), 0) << TestHome::Slurp(schedLog);
    EXPECT_EQ(entries("Retrieving Public Folder Resources Failure"), 0) << TestHome::Slurp(schedLog);
    EXPECT_EQ(entries("     GetAllInfo : Server -'EX2' has no public store : Public Folder Resources left empty."), 1)
        << TestHome::Slurp(schedLog);
    const auto written = files(out);
    EXPECT_GT(written.size(), 100u);
    EXPECT_TRUE(written.count("EX2_Private Information Store Private Information StoreMailbox Resources_z.csv"));
    EXPECT_TRUE(written.count("EX2_Recipients Public FoldersGeneral_z.csv"));
    EXPECT_TRUE(InventoryRows(home.dir(), "ServerPublicISResources", "ServerName='EX2'").empty());
    EXPECT_EQ(InventoryRows(home.dir(), "ServerPrivateISResources", "ServerName='EX2'").size(), 2u);
    // Every public folder has its General row: without client permissions
    // through EX2's profile, which opens no public store, and with EX1's
    // public store's permissions through EX1's.
    const size_t folders = InventoryRows(home.dir(), "PFAdvanced", "ServerName='EX2'").size();
    ASSERT_GT(folders, 0u);
    const auto general = InventoryRows(home.dir(), "PFGeneral", "ServerName='EX2'");
    const auto unlisted = InventoryRows(home.dir(), "PFGeneral", "ServerName='EX2' and [Client Permissions]=''");
    if (profile == "EX2 Profile") {
      EXPECT_EQ(general.size(), folders);
      EXPECT_EQ(unlisted.size(), folders);
      // One entry for each container whose folders were written.
      EXPECT_GT(entries("'EX2' has no public store: Public Folders General written without client permissions."),
                0)
          << TestHome::Slurp(schedLog);
    } else {
      EXPECT_GT(general.size(), folders);
      EXPECT_LT(unlisted.size(), folders);
    }
  }

  // EX1 has a public store: its store file unreadable (a folder in its
  // place) keeps the line's outputs of its last whole run.
  const fs::path out = home / "out kept", store = home / "providers" / "stores" / "EX1.txt";
  fs::create_directories(out);
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "EX1 Profile", "Export", "", "CSV", out.string(), "z")});
  ASSERT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  const auto last = files(out);
  ASSERT_TRUE(last.count("EX1_Public Information Store Public Information StorePublic Folder Resources_z.csv"));
  const std::string storeText = TestHome::Slurp(store);
  fs::remove(store);
  fs::create_directory(store);
  fs::remove(schedLog);
  ::sleep(1);  // a file written again differs by its time stamp
  EXPECT_EQ(WaitInstalled(StartInstalled(home.dir())), 1) << TestHome::Slurp(schedLog);
  EXPECT_EQ(files(out), last);
  EXPECT_EQ(entries("     DisplayInfo : Outputs of server -'EX1' kept : "), 1) << TestHome::Slurp(schedLog);
  EXPECT_EQ(entries("has no public store"), 0) << TestHome::Slurp(schedLog);
  fs::remove(store);
  WriteFile(store, storeText);
}

// A CSV line of EX1 after a whole run; then EX1 is renamed in the
// directory (cn=EX1 of cn=Servers becomes cn=EX1-OLD) after the run's own
// look-up found it and before the collector's first call (the run waits
// for the server's collection lock meanwhile): every collector call finds
// no site for EX1 and writes nothing. The line's last outputs stay byte for
// byte, one entry says why, and the run ends with 1.
TEST(ScheduleProgram, ALineWhoseCollectorCannotSetItselfUpKeepsItsOutputs) {
  PrivateSlapd slapd;
  slapd.AllowWrites();
  TestHome home(false);
  Install(home.dir());
  fs::copy_file(slapd.hostsFile(), home / "ldaphosts.conf", fs::copy_options::overwrite_existing);
  const fs::path out = home / "out", schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  fs::create_directories(out);
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string(), "s")});
  const auto files = [&] { return FilesIn(out); };
  ASSERT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  const auto last = files();
  ASSERT_TRUE(last.count("EX1_Recipients MailboxesGeneral_s.csv"));

  exporting::CollectionLock lock;
  ASSERT_EQ(lock.Take((home / "velmo.mdb").string(), "EX1", nullptr), exporting::CollectionLock::Outcome::Taken);
  fs::remove(schedLog);
  ::sleep(1);  // a file written again differs by its time stamp
  // Once the run waits for the lock, its look-up is done: EX1 is renamed,
  // then the lock given back.
  const auto renameWhenWaiting = [&] {
    const std::string waiting = "GetAllInfo : Waiting for another program collecting server -'EX1'.";
    if (!lock.Held() || TestHome::Slurp(schedLog).find(waiting) == std::string::npos) return;
    EXPECT_EQ(slapd.Change("ldapmodrdn", "'cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor' 'cn=EX1-OLD'"), 0);
    lock.Release();
  };
  EXPECT_EQ(WaitInstalled(StartInstalled(home.dir()), renameWhenWaiting), 1) << TestHome::Slurp(schedLog);
  EXPECT_EQ(files(), last);
  const auto messages = LogMessages(home.dir());
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.starts_with(
                                "     DisplayInfo : Outputs of server -'EX1' kept : the collection did not finish : "
                                "-2147016656:The server 'EX1' was not found among the computers of its organization.");
                          }),
            1)
      << TestHome::Slurp(schedLog);
}

// The task's run-as credentials as the input window writes them
// (CORP\Administrator, mode 0600) let a line of EX1 read cn=Restricted,
// which an anonymous bind may not. After such a whole run, a credentials
// file the run cannot use (open to others, another user's, a folder or a
// link in its place, no password line, an account with no bind name) refuses
// the run's lines before their look-up: exit 1, one entry naming the file
// and why, the outputs and the rows as they were. A file the user deleted
// means an anonymous run, whose whole collection removes the restricted
// container's files.
TEST(ScheduleProgram, CredentialsTheRunCannotUseRefuseItsLines) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  const fs::path out = home / "out", cred = home / "VelmorcastTask.cred";
  const fs::path schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  fs::create_directories(out);
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string(), "c")});
  const auto write = [&](const fs::path& file, const std::string& text, mode_t mode) {
    WriteFile(file, text);
    ::chmod(file.c_str(), mode);
  };
  // Each output's contents (a hash of them) and time stamp.
  const auto files = [&] {
    std::map<std::string, std::string> n;
    for (const auto& e : fs::directory_iterator(out))
      n[e.path().filename().string()] = std::to_string(std::hash<std::string>{}(TestHome::Slurp(e.path()))) + " " +
                                        std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
    return n;
  };
  const auto restricted = [](const std::map<std::string, std::string>& n) {
    return std::count_if(n.begin(), n.end(), [](const auto& f) { return f.first.starts_with("EX1_Restricted "); });
  };
  // The run's own entries (the collector's are indented further).
  const auto entries = [&] {
    std::vector<std::string> own;
    for (const auto& m : LogMessages(home.dir()))
      if (m.size() > 5 && m[5] != ' ') own.push_back(m);
    return own;
  };
  const std::string account = "CORP\\Administrator\nsecret\n";
  write(cred, account, 0600);
  ASSERT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  const auto last = files();
  EXPECT_GT(restricted(last), 0);
  const size_t mailboxes = InventoryRows(home.dir(), "MailboxGeneral", "ServerName='EX1'").size();

  const std::string notPrivate = "     Schedule_Main... : Credentials File Not Private : " + cred.string() + " : ";
  const std::string notRun = " : no server line was run";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string entry;
  };
  const Case cases[] = {
      {"open to others", [&] { write(cred, account, 0644); },
       notPrivate + "The credentials file has mode 0644; only its owner may read it (mode 0600)." + notRun},
      {"another user's",
       [&] {
         write(cred, account, 0600);
         ASSERT_EQ(::chown(cred.c_str(), 65534, 65534), 0);
       },
       notPrivate + "The credentials file belongs to user 65534, not to this one." + notRun},
      {"a folder", [&] { fs::create_directory(cred); }, notPrivate + "The credentials file is not a regular file." + notRun},
      {"a link to a private file",
       [&] {
         write(home / "elsewhere.cred", account, 0600);
         fs::create_symlink(home / "elsewhere.cred", cred);
       },
       notPrivate + "The credentials file is a symbolic link, not a regular file." + notRun},
      {"the account alone", [&] { write(cred, "CORP\\Administrator", 0600); },
       "     Schedule_Main... : Credentials File Not Read : " + cred.string() +
           " : The credentials file does not hold an account and a password." + notRun},
      {"an account with no bind name", [&] { write(cred, "\\\nsecret\n", 0600); },
       "     Schedule_Main... : Run-As Account Has No Bind Name : " + cred.string() +
           " : The account '\\' is not of the form DOMAIN\\name." + notRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cred);
    c.make();
    fs::remove(schedLog);
    EXPECT_EQ(WaitInstalled(StartInstalled(home.dir())), 1);
    EXPECT_EQ(files(), last);
    EXPECT_EQ(entries(), std::vector<std::string>{c.entry});
    EXPECT_EQ(InventoryRows(home.dir(), "MailboxGeneral", "ServerName='EX1'").size(), mailboxes);
  }
  // Deleted: anonymous.
  fs::remove_all(cred);
  fs::remove(schedLog);
  EXPECT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  const auto anonymous = files();
  EXPECT_EQ(restricted(anonymous), 0);
  EXPECT_EQ(anonymous.size() + restricted(last), last.size());
  EXPECT_TRUE(AnyStartsWith(entries(), "     DisplayInfo : Earlier Outputs Removed : " + out.string() + " : " +
                                          std::to_string(restricted(last)) + " files"));
  EXPECT_FALSE(AnyStartsWith(entries(), "     Schedule_Main"));
}

// Every source a profile line of EX1 reads, made failed, absent or missing
// in turn after a whole run, the run as cron starts it: a failed source
// keeps the line's outputs byte for byte with one entry naming the page,
// the source and the reason, leaves the server's Server Recipients
// unmarked, and ends with 1; an absent or missing one (what does not exist,
// a file not provided) is written whole, marked, with no such entry, and
// ends with 0. Every provider file of sample/providers/README.md's table
// has a case, so a new source cannot go untested.
TEST(ScheduleProgram, EverySourceALineReadsFailsSeenAndIsAbsentWhole) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  PrivateSlapd slapd;
  TestHome home(false);
  Install(home.dir());
  const fs::path hosts = home / "ldaphosts.conf";
  fs::copy_file(slapd.hostsFile(), hosts, fs::copy_options::overwrite_existing);
  const fs::path out = home / "out", providers = home / "providers", classesFile = home / "VelmorcastClasses.reg";
  const fs::path schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  fs::create_directories(out);
  const fs::path sample = TestHome::SourceDir() / "sample" / "providers";
  const std::string classes = TestHome::Slurp(classesFile);
  const std::string kept = "     DisplayInfo : Outputs of server -'EX1' kept : the collection did not finish : ";
  // Every sample server collects whole, with and without a profile.
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string(), "w"),
                             ServerLine("EX2", "Default", "", "Export", "", "CSV", out.string(), "w"),
                             ServerLine("EX10", "Default", "", "Export", "", "CSV", out.string(), "w"),
                             ServerLine("EX10", "Default", "EX10 Profile", "Export", "", "CSV", out.string(), "w")});
  ASSERT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  EXPECT_EQ(TestHome::Slurp(schedLog).find(" kept : "), std::string::npos) << TestHome::Slurp(schedLog);
  fs::remove_all(out);
  fs::create_directories(out);
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "EX1 Profile", "Export", "", "CSV", out.string(), "s")});
  const auto files = [&] { return FilesIn(out); };
  ASSERT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  auto last = files();
  ASSERT_TRUE(last.count("EX1_Recipients MailboxesPermissions_s.csv"));
  // The outputs of a whole run of the sample, without their "Date : " line.
  const auto undated = [](std::map<std::string, std::string> outputs) {
    for (auto& [name, text] : outputs)
      for (size_t at; (at = text.find("\nDate : ")) != std::string::npos;) text.erase(at + 1, text.find('\n', at + 1) - at);
    return outputs;
  };
  const auto whole = undated(last);
  // Six containers in cn=Europe: more than a size limit of five lets the
  // run's walk list there.
  const fs::path many = home / "many.ldif";
  {
    std::string ldif;
    for (int i = 1; i <= 6; ++i)
      ldif += "dn: cn=Office " + std::to_string(i) + ",cn=Europe,cn=Sales,cn=Recipients,ou=Lakeside,o=Velmor\n"
              "objectClass: Container\nobjectClass: top\ncn: Office " + std::to_string(i) + "\n\n";
    WriteFile(many, ldif);
  }

  const auto fifo = [](const fs::path& f) {
    fs::remove(f);
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  };
  const auto folder = [](const fs::path& f) {
    fs::remove(f);
    fs::create_directory(f);
  };
  struct Case {
    std::string source;  // a provider file as README's table names it, or another source
    const char* what;
    std::function<void()> make;
    int status;
    std::string entry = "";     // in the one "kept" entry (status 1) or another entry that says why
    std::string slapd = "";     // the directory's options, when it is not the sample as it is
    bool recorded = false;      // the page is recorded in the inventory as not whole
    bool asOtherUser = false;   // run as another user (whom folder modes bind, unlike root)
  };
  // A case whose `what` begins "not provided" shows its source absent; any
  // other shows it failed (or read whole as it is).
  const auto absentCase = [](const Case& c) { return std::string_view(c.what).starts_with("not provided"); };
  const fs::path reg = providers / "registry" / "EX1.reg", acl = providers / "publicacl" / "EX1.txt";
  const fs::path accounts = providers / "accounts.txt", store = providers / "stores" / "EX1.txt";
  std::vector<Case> cases = {
      {"registry/<SERVER>.reg", "a FIFO in its place", [&] { fifo(reg); }, 1,
       kept + "5:Access is denied. : remote registry : page 'ServerObjectsInfo' of 'o=Velmor/ou=Lakeside/", "", true},
      {"registry/<SERVER>.reg", "a folder in its place", [&] { folder(reg); }, 1, " : remote registry : page '", "",
       true},
      {"registry/<SERVER>.reg", "refused whole as not valid", [&] { WriteFile(reg, "not a registry\n"); }, 1,
       " : remote registry : page '", "", true},
      {"registry/<SERVER>.reg", "every key absent", [&] { WriteFile(reg, "REGEDIT4\r\n"); }, 0},
      {"registry/<SERVER>.reg", "not provided", [&] { fs::remove(reg); }, 0},
      {"accounts.txt", "a FIFO in its place", [&] { fifo(accounts); }, 1,
       kept + "-2147024891:The account names cannot be read: ", "", true},
      {"accounts.txt", "not provided: no SID maps to an account", [&] { fs::remove(accounts); }, 0},
      {"publicacl/<SERVER>.txt", "a FIFO in its place", [&] { fifo(acl); }, 1,
       kept + "-2147024891:The folder permissions cannot be read: ", "", true},
      {"publicacl/<SERVER>.txt", "not provided", [&] { fs::remove(acl); }, 0},
      {"stores/<SERVER>.txt", "a FIFO in its place", [&] { fifo(store); }, 1,
       kept + "-2147221233:The information store was not found. : mail system : page 'PFGeneral' of "
              "'o=Velmor/ou=Lakeside/cn=Recipients'",
       "", true},
      {"profiles.txt", "a FIFO in its place", [&] { fifo(providers / "profiles.txt"); }, 1, "Mail Profile", "", true},
      {"network.txt", "a FIFO in its place: the run reads no server list", [&] { fifo(providers / "network.txt"); },
       0},
      {"network.txt", "not provided", [&] { fs::remove(providers / "network.txt"); }, 0},
      {"directory listing", "a container larger than the size limit", nullptr, 1,
       kept + "-2147016669:The size limit for this request was exceeded. (100 entries returned) : directory listing "
              ": page 'MailboxGeneral' of 'o=Velmor/ou=Lakeside/cn=Recipients/cn=Bulk'",
       "--large 300 --sizelimit 100", true},
      {"container walk", "a listing of the walk cut by the size limit", nullptr, 1,
       kept + "-2147016669:The size limit for this request was exceeded. (5 entries returned) : container walk : "
              "page 'ContainerInfo' of 'o=Velmor/ou=Lakeside/cn=Recipients/cn=Sales/cn=Europe'",
       "--sizelimit 5 --add " + many.string(), true},
      {"native access library", "its class lines taken out of the class registry",
       [&] {
         std::string changed;
         std::istringstream in(classes);
         for (std::string line; std::getline(in, line);)
           if (line.rfind("VELMORCCom.Exch55", 0) != 0) changed += line + "\n";
         WriteFile(classesFile, changed);
       },
       1, kept + "-2147221164:", "", true},
  };

  // ---- Provider files and folders found, absent or failed ----
  // Absent only when shown absent (a folder listed whole without the name);
  // a link to nothing, a loop, a folder the run cannot search or list is a
  // source that failed. Folder modes bind another user, not root: those
  // cases run as that user, through the tests' other-user helper.
  const std::string ase = "/o=Velmor/ou=Lakeside/cn=Recipients/cn=Sales/cn=Europe/cn=Åse Ødegård";
  const auto linkToNothing = [&](const fs::path& f) {
    fs::remove_all(f);
    fs::create_symlink(home / "nowhere", f);
  };
  const auto mode = [](const fs::path& f, mode_t m) { ASSERT_EQ(::chmod(f.c_str(), m), 0) << f; };
  // Åse Ødegård, a mailbox of EX2's store, given a role on EX1's Marketing.
  const auto aseOnMarketing = [&] { WriteFile(acl, TestHome::Slurp(acl) + "Marketing\t" + ase + "\t1025\n"); };
  const fs::path ex2Store = providers / "stores" / "EX2.txt";
  const std::string aclFailed = kept + "-2147024891:The folder permissions cannot be read: '";
  const std::string registryFailed =
      kept + "5:Access is denied. : remote registry : page 'ServerObjectsInfo' of 'o=Velmor/ou=Lakeside/";
  const std::string storeFailed = kept + "-2147221233:The information store was not found. : mail system : page "
                                         "'PFGeneral' of 'o=Velmor/ou=Lakeside/cn=Recipients'";
  const std::string memberFailed = kept + "-2147024891:The address entry cannot be read: '" + ex2Store.string();
  cases.insert(
      cases.end(),
      {
          {"registry/<SERVER>.reg", "a link to nothing in its place", [&] { linkToNothing(reg); }, 1, registryFailed,
           "", true},
          {"accounts.txt", "a link to nothing in its place", [&] { linkToNothing(accounts); }, 1,
           kept + "-2147024891:The account names cannot be read: '" + accounts.string() + "' is a link to nothing",
           "", true},
          {"accounts.txt", "a loop of links in its place",
           [&] {
             fs::remove(accounts);
             fs::create_symlink(providers / "accounts.loop", accounts);
             fs::create_symlink(accounts, providers / "accounts.loop");
           },
           1,
           kept + "-2147024891:The account names cannot be read: '" + accounts.string() +
               "' cannot be looked at: Too many levels of symbolic links",
           "", true},
          {"publicacl/<SERVER>.txt", "a link to nothing in its place", [&] { linkToNothing(acl); }, 1,
           aclFailed + acl.string() + "' is a link to nothing", "", true},
          {"stores/<SERVER>.txt", "a link to nothing in its place", [&] { linkToNothing(store); }, 1, storeFailed, "",
           true},
          {"stores/<SERVER>.txt", "another server's a folder, one of its mailboxes a member of a folder",
           [&] {
             aseOnMarketing();
             folder(ex2Store);
           },
           1, memberFailed + "' cannot be read: Is a directory", "", true},
          {"stores/<SERVER>.txt", "another server's a FIFO, one of its mailboxes a member of a folder",
           [&] {
             aseOnMarketing();
             fifo(ex2Store);
           },
           1, memberFailed + "' cannot be read: Access is denied.", "", true},
          // A line refused for its profile leaves the inventory as the
          // failed case before it left it.
          {"profiles.txt", "a link to nothing in its place", [&] { linkToNothing(providers / "profiles.txt"); }, 1,
           "Mail Profile", "", true},
          {"profiles.txt", "not provided: the line's profile is unknown",
           [&] { fs::remove(providers / "profiles.txt"); }, 1, "Mail Profile", "", true},
          {"providers/", "a link to nothing in its place", [&] { linkToNothing(providers); }, 1, "Mail Profile", "",
           true},
          {"providers/", "not provided: the line's profile is unknown", [&] { fs::remove_all(providers); }, 1,
           "Mail Profile", "", true},
          {"providers/", "not searchable by the run", [&] { mode(providers, 0); }, 1, "Mail Profile", "", true, true},
          {"providers/", "searchable, not listable by the run: exact names served", [&] { mode(providers, 0311); },
           0, "", "", false, true},
          {"stores/<SERVER>.txt", "not provided: another server's, one of its mailboxes a member of a folder",
           [&] {
             aseOnMarketing();
             fs::remove(ex2Store);
           },
           0},
          {"registry/", "a link to nothing in its place", [&] { linkToNothing(reg.parent_path()); }, 1,
           registryFailed, "", true},
          {"registry/", "not provided", [&] { fs::remove_all(reg.parent_path()); }, 0},
          {"registry/", "not searchable by the run", [&] { mode(reg.parent_path(), 0); }, 1, registryFailed, "", true,
           true},
          {"registry/", "searchable, not listable by the run: exact names served",
           [&] { mode(reg.parent_path(), 0311); }, 0, "", "", false, true},
          {"publicacl/", "a link to nothing in its place", [&] { linkToNothing(acl.parent_path()); }, 1,
           aclFailed + acl.parent_path().string() + "' is a link to nothing", "", true},
          {"publicacl/", "not provided", [&] { fs::remove_all(acl.parent_path()); }, 0},
          {"publicacl/", "not searchable by the run", [&] { mode(acl.parent_path(), 0); }, 1,
           aclFailed + acl.string() + "' cannot be looked at: Permission denied", "", true, true},
          {"stores/", "a link to nothing in its place", [&] { linkToNothing(store.parent_path()); }, 1, storeFailed,
           "", true},
          {"stores/", "not provided: the profile's logon finds no store", [&] { fs::remove_all(store.parent_path()); },
           1, storeFailed, "", true},
      });

  // Every file and folder of both of README's tables has a case that makes
  // it failed and one that makes it absent.
  {
    std::istringstream readme(TestHome::Slurp(sample / "README.md"));
    int tables = 0, named = 0;
    bool table = false;
    for (std::string line; std::getline(readme, line);) {
      if (line.rfind("| file | stands in for |", 0) == 0 || line.rfind("| file | not provided (absent) |", 0) == 0) {
        table = true;
        ++tables;
      }
      if (!table) continue;
      if (line.empty() || line[0] != '|') {
        table = false;
        continue;
      }
      const auto open = line.find('`'), close = line.find('`', open + 1);
      if (open == std::string::npos || close == std::string::npos || open > line.find('|', 1)) continue;
      const std::string file = line.substr(open + 1, close - open - 1);
      ++named;
      const auto has = [&](bool absent) {
        return std::any_of(cases.begin(), cases.end(),
                           [&](const Case& c) { return c.source == file && absentCase(c) == absent; });
      };
      EXPECT_TRUE(has(false)) << "no case makes " << file << " failed";
      EXPECT_TRUE(has(true)) << "no case makes " << file << " absent";
    }
    EXPECT_GE(tables, 2);
    EXPECT_GE(named, 2 * 10);
  }
  const std::string noOtherUser = OtherUser::CannotRun();
  std::unique_ptr<OtherUser> otherUser;
  if (noOtherUser.empty()) otherUser = std::make_unique<OtherUser>(home / "VLMRSchedule");

  const auto restore = [&] {
    fs::remove_all(providers);
    fs::copy(sample, providers, fs::copy_options::recursive);
    WriteFile(classesFile, classes);
    fs::copy_file(slapd.hostsFile(), hosts, fs::copy_options::overwrite_existing);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + ", " + c.what);
    restore();
    std::unique_ptr<PrivateSlapd> other;
    if (!c.slapd.empty()) {
      other = std::make_unique<PrivateSlapd>(c.slapd);
      fs::copy_file(other->hostsFile(), hosts, fs::copy_options::overwrite_existing);
    }
    if (c.asOtherUser && !otherUser) {
      std::cout << "not tried: " << noOtherUser << "\n";
      continue;
    }
    std::vector<std::string> through, env;
    if (c.asOtherUser) {
      // What the run loads from the build it loads from copies the other
      // user may read; everything it writes is that user's.
      otherUser->PlaceComponents(classesFile);
      for (const auto& e : fs::recursive_directory_iterator(home.dir()))
        ASSERT_EQ(::lchown(e.path().c_str(), OtherUser::kId, OtherUser::kId), 0) << e.path();
      ASSERT_EQ(::chown(home.dir().c_str(), OtherUser::kId, OtherUser::kId), 0);
      through = {OtherUser::Setpriv()};
      for (const auto& a : otherUser->Arguments())
        if (a.rfind("--", 0) == 0) through.push_back(a);
      env = {"LD_LIBRARY_PATH=" + home.dir().string() + ":" + otherUser->dir().string()};
    }
    if (c.make) c.make();
    fs::remove(schedLog);
    ::sleep(1);  // a file written again differs by its time stamp
    const int status = WaitInstalled(StartInstalled(home.dir(), through, env));
    if (c.asOtherUser) {
      // Everything the run wrote is this user's again, as the next run's.
      for (const auto& e : fs::recursive_directory_iterator(home.dir()))
        ::lchown(e.path().c_str(), ::geteuid(), ::getegid());
      ::chown(home.dir().c_str(), ::geteuid(), ::getegid());
    }
    const auto messages = LogMessages(home.dir());
    EXPECT_EQ(status, c.status) << (messages.empty() ? "" : messages.back());
    const auto keptEntries = std::count_if(messages.begin(), messages.end(),
                                           [&](const std::string& m) { return m.starts_with(kept); });
    db::Connection conn;
    conn.Open((home / "velmo.mdb").string());
    const bool marked = db::PageCollectedWhole(conn, "EX1", "MailboxGeneral");
    const auto notWhole = db::PagesNotWhole(conn, "EX1");
    conn.Close();
    if (c.status == 0) {
      EXPECT_EQ(keptEntries, 0) << (keptEntries ? *std::find_if(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.starts_with(kept);
      }) : "");
      EXPECT_TRUE(marked);
      EXPECT_TRUE(notWhole.empty());
      // A folder the run may search but not list serves every file a whole
      // run reads.
      if (c.asOtherUser) EXPECT_TRUE(undated(files()) == whole);
      last = files();
      EXPECT_TRUE(last.count("EX1_Recipients MailboxesPermissions_s.csv"));
      continue;
    }
    // Every last output byte for byte, none added.
    const auto now = files();
    std::vector<std::string> changed;
    for (const auto& [name, text] : now)
      if (!last.count(name) || last.at(name) != text) changed.push_back(name);
    for (const auto& [name, text] : last)
      if (!now.count(name)) changed.push_back(name + " (removed)");
    EXPECT_TRUE(changed.empty()) << changed.size() << " outputs changed, the first " << changed.front();
    EXPECT_LE(keptEntries, 1);
    std::string said;
    for (const auto& m : messages)
      if (m.find(" kept : ") != std::string::npos || m.find("Profile") != std::string::npos) said += m + "\n";
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.find(c.entry) != std::string::npos; }),
              1)
        << said;
    EXPECT_FALSE(marked);
    EXPECT_EQ(!notWhole.empty(), c.recorded);
    if (c.source == "container walk") {
      // What the walk lacks: the containers below the one it could not
      // list, not that one's own page. The collector's call, stopped by
      // the same listing, took back every container's rows: its record
      // covers every page of their table.
      const std::string europe = "o=Velmor/ou=Lakeside/cn=Recipients/cn=Sales/cn=Europe";
      std::vector<db::PageNotWhole> walk, call;
      for (const auto& r : notWhole) (r.source == "container walk" ? walk : call).push_back(r);
      EXPECT_TRUE(db::RecordCovering(walk, "ContainerInfo", europe + "/cn=Many"));
      EXPECT_FALSE(db::RecordCovering(walk, "ContainerInfo", europe));
      const auto all = db::RecordCovering(call, "ContainerInfo", europe);
      EXPECT_TRUE(all && all->objectPath.empty() && all->source == "directory listing");
    }
  }

  // ---- A provider file gone part-way ----
  // accounts.txt moved away once the run has read it (its first read
  // closed): the line's later pages read what that first look read, so the
  // run writes what a whole run writes and ends with 0; never the domain
  // accounts left out of the later pages.
  {
    SCOPED_TRACE("accounts.txt gone part-way");
    restore();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, accounts.c_str(), IN_CLOSE_NOWRITE), 0);
    bool moved = false;
    fs::remove(schedLog);
    ::sleep(1);
    const int status = WaitInstalled(StartInstalled(home.dir()), [&] {
      char buf[4096];
      if (moved || ::read(watch, buf, sizeof buf) <= 0) return;
      fs::rename(accounts, home / "accounts.away");
      moved = true;
    });
    ::close(watch);
    EXPECT_TRUE(moved);
    const auto messages = LogMessages(home.dir());
    if (status == 0) {
      EXPECT_TRUE(undated(files()) == whole);
      last = files();
    } else {
      // Or counted failed: the outputs kept.
      EXPECT_EQ(status, 1);
      EXPECT_EQ(files(), last);
      EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                              [&](const std::string& m) { return m.starts_with(kept); }));
    }
  }

  // Directory reads answered "busy" through a relay in front of the
  // directory: the System Attendant's bind (an object the collector reaches
  // by its path) and the read of John Smith as other recipients name him
  // (a referenced name). Each keeps every output byte for byte, with one
  // entry naming the page, the source and the reason, and ends with 1.
  {
    LdapProxy proxy(slapd.port());
    const std::string ex1 = "cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor";
    const std::string busy = kept + "-2147016690:The server is busy. : directory read : page '";
    const std::pair<std::string, std::string> reads[] = {
        {"cn=Microsoft System Attendant," + ex1,
         busy + "ServerObjectsInfo' of 'o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers/cn=EX1/"
                "cn=Microsoft System Attendant'"},
        {"cn=John Smith,cn=Recipients,ou=Lakeside,o=Velmor", busy},
    };
    for (const auto& [dn, entry] : reads) {
      SCOPED_TRACE(dn + " answered busy");
      restore();
      fs::copy_file(proxy.WriteHostsFile(home.dir()), hosts, fs::copy_options::overwrite_existing);
      proxy.Alter(LdapProxy::Answer(dn, LDAP_BUSY));
      fs::remove(schedLog);
      ::sleep(1);
      EXPECT_EQ(WaitInstalled(StartInstalled(home.dir())), 1) << TestHome::Slurp(schedLog);
      proxy.Alter(nullptr);
      EXPECT_TRUE(files() == last) << "the outputs changed";
      const auto messages = LogMessages(home.dir());
      EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                              [&](const std::string& m) { return m.starts_with(kept); }),
                1);
      EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                              [&](const std::string& m) { return m.starts_with(entry); }),
                1)
          << TestHome::Slurp(schedLog);
      db::Connection conn;
      conn.Open((home / "velmo.mdb").string());
      EXPECT_FALSE(db::PageCollectedWhole(conn, "EX1", "MailboxGeneral"));
      EXPECT_FALSE(db::PagesNotWhole(conn, "EX1").empty());
      conn.Close();
    }
    // The organisation's own read answered busy: the connect says the
    // server's answer, not that there is no such object; the outputs are
    // kept and the run ends with 1.
    {
      SCOPED_TRACE("the organisation's read answered busy");
      restore();
      fs::copy_file(proxy.WriteHostsFile(home.dir()), hosts, fs::copy_options::overwrite_existing);
      proxy.Alter(LdapProxy::Answer("o=Velmor", LDAP_BUSY));
      fs::remove(schedLog);
      ::sleep(1);
      EXPECT_EQ(WaitInstalled(StartInstalled(home.dir())), 1) << TestHome::Slurp(schedLog);
      proxy.Alter(nullptr);
      EXPECT_TRUE(files() == last) << "the outputs changed";
      const std::string log = TestHome::Slurp(schedLog);
      EXPECT_NE(log.find("ConnectToExchangeServer : Binding to server 'EX1' to get Organization/Site Name Failure : "
                         "-2147016690:The server is busy."),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("no such object"), std::string::npos) << log;
    }
  }
  restore();
}

TEST(ScheduleProgram, BesideTheMainProgram) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  UseSampleDirectory sample(home / "ldaphosts.conf");
  const fs::path out = home / "out";
  fs::create_directories(out);
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string())});

  const pid_t child = StartInstalled(home.dir());
  // A main program starting while the run has the database open cannot
  // compact it, and the file stays as it is.
  const fs::path schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  for (int i = 0; i < 2000 && TestHome::Slurp(schedLog).find("GetAllInfo : Getting information") == std::string::npos;
       ++i)
    ::usleep(5000);
  {
    db::JetEngine engine;
    const std::string source = "Provider = Microsoft.Jet.OLEDB.4.0;Data Source =" + (home / "velmo.mdb").string();
    const std::string copy = "Provider = Microsoft.Jet.OLEDB.4.0;Data Source =" + (home / "COMPVELMO.mdb").string();
    try {
      engine.CompactDatabase(source, copy);
      ADD_FAILURE() << "compacted under the run";
    } catch (const ComError& e) {
      EXPECT_EQ(e.Number(), db::kDbCannotOpen) << e.Description();
    }
    engine.Release();
    EXPECT_FALSE(fs::exists(home / "COMPVELMO.mdb"));
  }

  // The main program's side: its connection open throughout, EX2
  // collected, EX1's tables read in a loop, favourites written.
  db::Connection mainConn;
  mainConn.Open((home / "velmo.mdb").string());
  CollectEX2();
  int status = 0, reads = 0, favourites = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    db::Recordset rs;
    rs.Open("select count(*) from MailboxGeneral where ServerName='EX1'", mainConn, db::adOpenKeyset,
            db::adLockReadOnly);
    rs.Close();
    mainConn.Execute("insert into VELMORCFavourites values(?,'No','Yes')", {db::Value("S" + std::to_string(favourites++))});
    ++reads;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(InventoryRows(home.dir(), "VELMORCFavourites").size(), static_cast<size_t>(favourites));
  const auto ex1 = ServerRows(home.dir(), "EX1"), ex2 = ServerRows(home.dir(), "EX2");
  const std::string log = TestHome::Slurp(home / "Schedule" / "VelmorcastSchedLog.log") +
                          TestHome::Slurp(home / "VelmorcastErrorLog.log");
  EXPECT_EQ(log.find("database is locked"), std::string::npos) << log;
  EXPECT_EQ(log.find("Open Failure"), std::string::npos) << log;
  EXPECT_FALSE(fs::is_empty(out));

  // Solo runs give the same rows.
  mainConn.Execute("delete from MailboxGeneral where ServerName='EX2'");
  for (const auto& [table, n] : ex2)
    if (n) mainConn.Execute("delete from " + table + " where ServerName='EX2'");
  CollectEX2();
  mainConn.Close();
  std::string o, e;
  EXPECT_EQ(RunChild({(home / "VLMRSchedule").string()}, o, e), 0);
  EXPECT_EQ(ServerRows(home.dir(), "EX1"), ex1);
  EXPECT_EQ(ServerRows(home.dir(), "EX2"), ex2);
  EXPECT_GT(ex1.at("MailboxGeneral"), 0u);
  EXPECT_GT(ex2.at("MailboxGeneral"), 0u);
}


// CSV and HTML lines of EX1 after a whole run, their folder on a disk whose
// sync, then whose close, fails for every file (a failing disk; a full
// share or a quota said only then): every output is logged as not written
// with the system's reason, every earlier output stays byte for byte and
// nothing else is left in the folder, and the run exits 1. The faults are
// made by the disk-fault library, whose log shows them.
TEST(ScheduleProgram, OutputsWhoseSyncOrCloseFailsAreNotWritten) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  fs::create_directories(home / "out");
  const fs::path out = fs::canonical(home / "out"), faults = home / "faults.log";
  const fs::path schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  const std::string stamp = "12_09_2026_02_00_00";
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string(), stamp),
                             ServerLine("EX1", "Default", "", "Export", "", "HTML", out.string(), stamp)});
  ASSERT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  const auto whole = FilesIn(out);
  ASSERT_GT(whole.size(), 100u);
  for (const std::string fault : {"sync", "close"}) {
    SCOPED_TRACE(fault);
    fs::remove(schedLog);
    fs::remove(faults);
    EXPECT_EQ(WaitInstalled(StartInstalled(home.dir(), {}, DiskFaultEnvironment(out, fault, faults))), 1);
    EXPECT_TRUE(FilesIn(out) == whole) << "an earlier output changed, or something was left";
    std::map<std::string, int> said;  // by file: entries saying it was not written
    for (const std::string& m : LogMessages(home.dir())) {
      const size_t at = m.find(" : File Not Written : ");
      if (at == std::string::npos || m.rfind("     ProcessReportOutput : ", 0) != 0) continue;
      const std::string rest = m.substr(at + 22);
      const size_t end = rest.rfind(" : ");
      EXPECT_EQ(rest.substr(end + 3), "Input/output error") << m;
      ++said[fs::path(rest.substr(0, end)).lexically_relative(out).string()];
    }
    for (const auto& [name, text] : whole) EXPECT_EQ(said[name], 1) << name;
    EXPECT_EQ(said.size(), whole.size());
    const auto injected = InjectedFaults(faults);
    EXPECT_GE(injected.size(), whole.size());
    for (const std::string& line : injected)
      EXPECT_TRUE(line.starts_with(fault == "sync" ? "f" : "close ") && line.find(" " + out.string() + "/") != std::string::npos)
          << line;
    std::cout << fault << " failing: " << said.size() << " outputs not written, " << injected.size()
              << " faults made\n";
  }
}

// A CSV line of EX1 over its last outputs, their folder on a disk that
// cannot set modes (fchmod failing with ENOSYS, then EPERM, as a FAT
// drive's does): every output is written again (exit 0, each file this
// run's), and the disk-fault library's log shows the faults made. A
// failing fchmod with EIO, and a failing write, write nothing as ever:
// exit 1, one entry a file with the system's reason, every earlier output
// byte for byte.
TEST(ScheduleProgram, OutputsOnADiskWithoutModesAreWritten) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  fs::create_directories(home / "out");
  const fs::path out = fs::canonical(home / "out"), faults = home / "faults.log";
  const fs::path schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string(), "m")});
  ASSERT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  const auto whole = FilesIn(out);
  ASSERT_GT(whole.size(), 100u);
  struct Case {
    const char* faults;
    std::string reason;  // "" when every output is written
  };
  const Case cases[] = {{"chmodnosys", ""},
                        {"chmodperm", ""},
                        {"chmodio", "Input/output error"},
                        {"chmodnosys,space", "No space left on device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    for (const auto& [name, text] : whole) WriteFile(out / name, "earlier");
    fs::remove(schedLog);
    fs::remove(faults);
    EXPECT_EQ(WaitInstalled(StartInstalled(home.dir(), {}, DiskFaultEnvironment(out, c.faults, faults))),
              c.reason.empty() ? 0 : 1)
        << TestHome::Slurp(schedLog);
    const auto now = FilesIn(out);
    EXPECT_EQ(now.size(), whole.size()) << "an output was added, removed or left beside";
    int earlier = 0;
    for (const auto& [name, text] : now) earlier += text == "earlier";
    EXPECT_EQ(earlier, c.reason.empty() ? 0 : static_cast<int>(whole.size()));
    std::map<std::string, int> said;  // by file: entries saying it was not written
    for (const std::string& m : LogMessages(home.dir())) {
      const size_t at = m.find(" : File Not Written : ");
      if (at == std::string::npos || m.rfind("     ProcessReportOutput : ", 0) != 0) continue;
      EXPECT_TRUE(m.ends_with(" : " + c.reason)) << m;
      ++said[m.substr(at + 22, m.rfind(" : ") - at - 22)];
    }
    EXPECT_EQ(said.size(), c.reason.empty() ? 0u : whole.size());
    const auto injected = InjectedFaults(faults);
    const auto chmods = std::count_if(injected.begin(), injected.end(), [&](const std::string& line) {
      return line.starts_with("fchmod " + out.string() + "/");
    });
    EXPECT_GE(chmods, static_cast<long>(whole.size()));
    std::cout << c.faults << ": " << whole.size() - said.size() << " of " << whole.size() << " outputs written, "
              << injected.size() << " faults made\n";
  }
}

// The folder syncs of a scheduled run of EX1's CSV and HTML lines into one
// folder, as the disk-fault library logs them (folder syncs and renames
// logged, none failed): each line renames its outputs into the folder,
// then syncs the folder once, then renames its record into Schedule/Outputs
// and syncs that folder. A second run with the same stamps writes the same
// files and changes no record: one sync of the output folder a line.
TEST(ScheduleProgram, ALineSyncsEachOutputFolderOnce) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  fs::create_directories(home / "out");
  const fs::path base = fs::canonical(home.dir()), out = base / "out", records = base / "Schedule" / "Outputs";
  const fs::path faults = home / "faults.log", schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  WriteSettings(home.dir(), {ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string(), "s"),
                             ServerLine("EX1", "Default", "", "Export", "", "HTML", out.string(), "s")});
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first run" : "second run");
    fs::remove(faults);
    ASSERT_EQ(WaitInstalled(StartInstalled(home.dir(), {}, DiskFaultEnvironment(base, "foldersync,rename", faults))),
              0)
        << TestHome::Slurp(schedLog);
    // The log's lines about the two folders, a run of output renames as one.
    std::string seen;
    int outputs = 0;
    for (const std::string& line : InjectedFaults(faults)) {
      std::string step;
      if (line.starts_with("rename " + out.string() + "/"))
        ++outputs, step = "outputs";
      else if (line == "fsync " + out.string())
        step = "out synced";
      else if (line.starts_with("rename " + records.string() + "/"))
        step = "record";
      else if (line == "fsync " + records.string())
        step = "records synced";
      if (!step.empty() && !(step == "outputs" && seen.ends_with("outputs"))) seen += (seen.empty() ? "" : ", ") + step;
    }
    EXPECT_EQ(seen, first ? "outputs, out synced, record, records synced, outputs, out synced, record, records synced"
                          : "outputs, out synced, outputs, out synced");
    EXPECT_EQ(static_cast<size_t>(outputs), FilesIn(out).size());
    std::cout << (first ? "first" : "second") << " run: " << outputs << " outputs, " << seen << "\n";
  }
}

// An MDB line and a CSV line of EX1 after a whole run, the disk-fault
// library making one look at the database being built fail (EIO), then
// every removal of an earlier file of a section without rows this run
// (Sales has no custom recipients) fail (EPERM): a failed look is no
// absence, so the last whole database stays byte for byte, and the file
// that could not be removed stays and is named; each run says what it left
// and exits 1, and the library's log shows the faults it made.
TEST(ScheduleProgram, ALookOrARemovalThatFailsIsSaidAndExitsOne) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  fs::create_directories(home / "out");
  const fs::path out = fs::canonical(home / "out"), faults = home / "faults.log";
  const fs::path schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  const std::string stamp = "12_09_2026_02_00_00";
  const fs::path mdb = out / ("EX1_" + stamp + ".mdb"), empty = out / ("EX1_Sales Custom RecipientsGeneral_" + stamp + ".csv");
  fs::path building = mdb;
  building += ".new";
  const std::string mdbLine = ServerLine("EX1", "Default", "", "Export", "", "MDB", out.string(), stamp);
  const std::string csvLine = ServerLine("EX1", "Default", "", "Export", "", "CSV", out.string(), stamp);
  WriteSettings(home.dir(), {mdbLine, csvLine});
  ASSERT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  ASSERT_FALSE(fs::exists(empty)) << "the section has rows";
  // Marked, so that a database this run wrote in its place shows.
  {
    db::Connection marked;
    marked.OpenExportFile(mdb);
    marked.Execute("create table Marked (A text(255))");
  }
  const std::string whole = TestHome::Slurp(mdb);
  // The file of the one fault, by its name, and which look at it fails.
  const auto run = [&](const std::string& line, const std::string& fault, const fs::path& file, long at) {
    WriteSettings(home.dir(), {line});
    fs::remove(schedLog);
    fs::remove(faults);
    std::vector<std::string> env = DiskFaultEnvironment(out, fault, faults);
    env.push_back("VELMO_FAULT_FILE=" + file.filename().string());
    env.push_back("VELMO_FAULT_AT=" + std::to_string(at));
    return WaitInstalled(StartInstalled(home.dir(), {}, env));
  };

  // The first look at the database being built finds none, before its
  // first table; the second, before the second table, fails.
  EXPECT_EQ(run(mdbLine, "look", building, 2), 1) << TestHome::Slurp(schedLog);
  EXPECT_TRUE(TestHome::Slurp(mdb) == whole) << "the last whole database changed";
  EXPECT_FALSE(fs::exists(building));
  auto messages = LogMessages(home.dir());
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [&](const std::string& m) {
                            return m.starts_with("     ExportToMDBFormat : Create Table Failure : ") &&
                                   m.find("Input/output error") != std::string::npos &&
                                   m.ends_with(" : " + mdb.string());
                          }),
            1)
      << TestHome::Slurp(schedLog);
  const std::string kept = "     ExportToMDBFormat : Database Not Replaced : " + mdb.string() + " : 1 of ";
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
    return m.starts_with(kept) && m.ends_with(" tables not written : the last complete database is kept");
  })) << TestHome::Slurp(schedLog);
  EXPECT_EQ(InjectedFaults(faults), (std::vector<std::string>{"lstat " + building.string()}));

  WriteFile(empty, "an earlier run's");
  EXPECT_EQ(run(csvLine, "unlink", empty, 1), 1) << TestHome::Slurp(schedLog);
  EXPECT_EQ(TestHome::Slurp(empty), "an earlier run's");
  std::vector<std::string> said;  // the entries of what the run left
  messages = LogMessages(home.dir());
  for (const std::string& m : messages)
    if (m.starts_with("     ProcessReportOutput : ") || m.starts_with("     ExportToMDBFormat : ") ||
        m.starts_with("     DisplayInfo : "))
      said.push_back(m);
  EXPECT_EQ(said, (std::vector<std::string>{"     ProcessReportOutput : Sales Custom RecipientsGeneral : Earlier "
                                            "Output Not Removed : " + empty.string() + " : Operation not permitted"}));
  EXPECT_EQ(InjectedFaults(faults), (std::vector<std::string>{"unlink " + empty.string()}));
  // The removal works again: the file goes without a word.
  fs::remove(schedLog);
  EXPECT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  EXPECT_FALSE(fs::exists(empty));
}

// The records of the lines' outputs (Schedule/Outputs) on a disk that
// refuses them: every write there failing with ENOSPC (the disk-fault
// library), then the folder full (a small file system of its own). A new
// line, and a line whose outputs changed (a page added to its report), log
// `Output Record Not Written` with the system's reason and exit 1; the new
// line is left without a record, the changed one keeps its last record byte
// for byte. Once the disk takes them again the same lines exit 0 with their
// records whole.
TEST(ScheduleProgram, ARecordTheDiskRefusesIsNotWrittenAndTheLastOneStays) {
  ASSERT_TRUE(UseSampleDirectory::Available());
  TestHome home(false);
  Install(home.dir());
  const fs::path out = home / "out", records = home / "Schedule" / "Outputs", faults = home / "faults.log";
  const fs::path schedLog = home / "Schedule" / "VelmorcastSchedLog.log";
  const auto report = [&](const std::string& sql) {
    db::Connection conn;
    conn.Open((home / "velmo.mdb").string());
    conn.Execute(sql);
    conn.Close();
  };
  report("insert into VELMORCCustomReports values('MailboxesGeneral','R','Alias Name')");
  const auto line = [&](const char* format, const std::string& stamp) {
    return ServerLine("EX1", "R", "", "Export", "", format, out.string(), stamp);
  };
  // Each way of refusing has lines of its own: its changed line runs first
  // with the report's one page.
  WriteSettings(home.dir(), {line("CSV", "01_01_2027_00_00_00"), line("CSV", "02_01_2027_00_00_00")});
  ASSERT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
  ASSERT_EQ(FilesIn(records).size(), 2u);
  report("insert into VELMORCCustomReports values('MailboxesPhone/Notes','R','Alias Name')");
  const std::string notWritten = "     DisplayInfo : Output Record Not Written : ";
  enum Way { Refused, Full };
  for (const Way way : {Refused, Full}) {
    SCOPED_TRACE(way == Refused ? "writes refused" : "folder full");
    const std::string n = way == Refused ? "01" : "02";
    WriteSettings(home.dir(), {line("CSV", n + "_01_2027_00_00_00"), line("HTML", n + "_01_2027_00_00_00")});
    std::unique_ptr<SmallFileSystem> disk;
    std::vector<std::string> env;
    const auto before = FilesIn(records);
    if (way == Refused) {
      env = DiskFaultEnvironment(fs::canonical(records), "space", faults);
    } else {
      fs::rename(records, home / "records");
      disk = std::make_unique<SmallFileSystem>(records);
      if (!disk->Mounted()) {
        std::cout << "folder full: skipped: no small file system can be mounted here: " << disk->Why() << "\n";
        fs::remove_all(records);
        fs::rename(home / "records", records);
        continue;
      }
      for (const auto& e : fs::directory_iterator(home / "records")) fs::copy_file(e.path(), records / e.path().filename());
      disk->Fill();
    }
    fs::remove(schedLog);
    EXPECT_EQ(WaitInstalled(StartInstalled(home.dir(), {}, env)), 1) << TestHome::Slurp(schedLog);
    auto after = FilesIn(records);
    after.erase("filler");
    EXPECT_TRUE(after == before) << "a record was written, emptied or cut";
    const auto messages = LogMessages(home.dir());
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& m) {
                              return m.starts_with(notWritten + records.string() + "/") &&
                                     m.ends_with(".lst : No space left on device");
                            }),
              2)
        << TestHome::Slurp(schedLog);
    if (way == Refused) EXPECT_FALSE(InjectedFaults(faults).empty());
    // Room again.
    if (disk) fs::remove(records / "filler");
    fs::remove(schedLog);
    EXPECT_EQ(WaitInstalled(StartInstalled(home.dir())), 0) << TestHome::Slurp(schedLog);
    after = FilesIn(records);
    EXPECT_EQ(after.size(), before.size() + 1);
    // The changed line's record names the added page's file; the others
    // are as they were.
    const std::string added = "EX1_Recipients MailboxesPhone_Notes_" + n + "_01_2027_00_00_00.csv";
    for (const auto& [name, text] : after) {
      if (!before.count(name)) continue;
      const std::string header = before.at(name).substr(0, before.at(name).find('\n'));
      const bool changed =
          header.find("@@@CSV@@@") != std::string::npos && header.ends_with(n + "_01_2027_00_00_00");
      EXPECT_EQ(text == before.at(name), !changed) << name;
      if (changed) EXPECT_NE(text.find(added), std::string::npos) << text;
    }
    if (disk) {
      disk.reset();
      fs::remove_all(records);
      fs::rename(home / "records", records);
    }
  }
}

}  // namespace
