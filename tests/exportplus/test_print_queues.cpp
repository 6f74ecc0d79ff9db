// Printing on real print queues: a private CUPS server of the test's own
// (cupsd in a temporary folder, listening on a socket there, reached by
// CUPS_SERVER) with a queue that takes jobs ("Accepting", a file device),
// one made to refuse them ("Refusing", cupsreject) and a paused one whose
// jobs stay with their documents and attributes ("Keeping"; the server
// keeps every job's document). Print Plus, the scheduled Print line and a
// single Print (Ctrl+P in the browse window) count a job as printed only
// when the print system took it, say a refusal with the print system's
// reason, hand a queue only a whole document, and say a print system that
// stopped answering as not reached.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPageSize>
#include <QTreeWidget>

#include <cups/cups.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "ChildWait.h"
#include "DiskFaults.h"
#include "WhenShown.h"
#include "ExportPlusKit.h"
#include "FlexGrid.h"
#include "IVLMRPrinter.h"
#include "Printers.h"
#include "SanitizerOptions.h"
#include "frmExch.h"

using namespace exportplus_test;
namespace fs = std::filesystem;

namespace {

// The output of a shell command line, and its exit status.
int Shell(const std::string& command, std::string* output = nullptr) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int status = ::pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A cupsd of the test's own, with its two queues.
class PrivateCups {
 public:
  PrivateCups() {
    char name[] = "/tmp/velmo-cups-XXXXXX";
    dir_ = ::mkdtemp(name);
    // The scheduler's helpers run as its own user and walk into it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"spool", "tmp", "cache", "state", "log", "out"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "out", fs::perms::all);
    const std::string d = dir_.string();
    std::ofstream(dir_ / "cups-files.conf") << "ServerRoot " << d << "\nRequestRoot " << d << "/spool\nTempDir " << d
                                             << "/tmp\nCacheDir " << d << "/cache\nStateDir " << d
                                             << "/state\nErrorLog " << d << "/log/error_log\nAccessLog " << d
                                             << "/log/access_log\nPageLog " << d << "/log/page_log\nFileDevice Yes\n";
    std::ofstream(dir_ / "cupsd.conf") << "Listen " << d << "/cups.sock\nBrowsing No\nWebInterface No\nLogLevel warn\n"
                                       << "PreserveJobFiles Yes\n"
                                       << "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                       << "<Policy default>\nJobPrivateValues none\n<Limit All>\nOrder deny,allow\n"
                                       << "</Limit>\n</Policy>\n";
    ::setenv("CUPS_SERVER", Socket().c_str(), 1);
    ok_ = Start() && Shell("lpadmin -p Accepting -v file://" + d + "/out/accepting.prn -E") == 0 &&
          Shell("lpadmin -p Refusing -v file:///dev/null -E") == 0 &&
          Shell("cupsreject -r 'Queue drained for maintenance' Refusing") == 0 &&
          Shell("lpadmin -p Keeping -v file:///dev/null -E") == 0 && Shell("cupsdisable Keeping") == 0;
  }
  // Starts the scheduler (again: its queues stay as they were); true once
  // it answers on its socket.
  bool Start() {
    const std::string d = dir_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (d + "/cupsd.conf").c_str(), "-s",
              (d + "/cups-files.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    while (Shell("lpstat -r | grep -q 'scheduler is running'") != 0) {
      if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(velmo::test::HangBound(30)))
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Stops the scheduler's process where it is (it answers nothing, its
  // socket still takes connections), and lets it go on.
  void Pause() const { ::kill(pid_, SIGSTOP); }
  void Resume() const { ::kill(pid_, SIGCONT); }
  // The connections waiting on its socket for the scheduler to take them.
  size_t Waiting() const {
    std::string text;
    Shell("ss -xlH src " + Socket(), &text);
    std::istringstream in(text);
    std::string state;
    size_t queued = 0;
    in >> state >> queued;
    return queued;
  }
  // Ends the scheduler.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~PrivateCups() {
    ::unsetenv("CUPS_SERVER");
    Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool Ok() const { return ok_; }
  std::string Socket() const { return (dir_ / "cups.sock").string(); }
  // The jobs of a queue the print system completed, and those of any other
  // state, as `lpstat` lists them.
  size_t Jobs(const std::string& queue, const std::string& which) const {
    std::string text;
    Shell("lpstat -W " + which + " -o " + queue, &text);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // The ids of a queue's jobs, of every state.
  std::vector<int> JobIds(const std::string& queue) const {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) ids.push_back(jobs[i].id);
    cupsFreeJobs(n, jobs);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // A job's attributes as the print system holds them, as text.
  std::map<std::string, std::string> JobAttributes(int id) const {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    std::map<std::string, std::string> out;
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a; a = ippNextAttribute(response)) {
      if (!ippGetName(a) || ippGetGroupTag(a) != IPP_TAG_JOB) continue;
      char value[1024];
      ippAttributeString(a, value, sizeof value);
      out[ippGetName(a)] = value;
    }
    ippDelete(response);
    return out;
  }
  // The document the print system keeps of a job.
  fs::path Document(int id) const {
    char name[32];
    std::snprintf(name, sizeof name, "d%05d-001", id);
    return dir_ / "spool" / name;
  }
  // Waits until the queue has no job left that is not completed.
  void Drain(const std::string& queue) const {
    const auto start = std::chrono::steady_clock::now();
    while (Jobs(queue, "not-completed") > 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::duration<double>(velmo::test::HangBound(120)))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

PrivateCups* gCups = nullptr;

// A program started with this process's environment and `more` (NAME=value
// texts, replacing a variable of that name).
pid_t StartProgram(const std::string& program, const std::vector<std::string>& more = {}) {
  std::vector<std::string> env = more;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    bool replaced = false;
    for (const std::string& m : more)
      replaced = replaced || var.substr(0, var.find('=') + 1) == m.substr(0, m.find('=') + 1);
    if (!replaced) env.push_back(var);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

class PrintQueuesTest : public ExportPlusTest {
 protected:
  static void SetUpTestSuite() { gCups = new PrivateCups; }
  static void TearDownTestSuite() {
    delete gCups;
    gCups = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(gCups->Ok()) << "the private print server did not start";
    ExportPlusTest::SetUp();
  }

  fs::path SchedLog() const { return home / "Schedule" / "VelmorcastSchedLog.log"; }
  // Starts the scheduled run of one Print line of report "R" on `printer`
  // (the report is made first), with `env` added to its environment; with
  // a format, a Both line writing its files into `folder` too.
  pid_t StartScheduled(const std::string& printer, const std::vector<std::string>& env = {},
                       const std::string& format = "", const std::string& folder = "") {
    if (!reportMade_)
      Insert("VELMORCCustomReports", {"TabName", "CustomReportName", "CustomReportValue"},
             {db::Value(std::string("MailboxesGeneral")), db::Value(std::string("R")),
              db::Value(std::string("Alias Name"))});
    reportMade_ = true;
    fs::create_directories(home / "Schedule");
    std::ofstream(home / "Schedule" / "SchedConfig.cfg", std::ios::binary)
        << "Scheduled Servers\r\nVelmorcastTask.job@@@CORP\\Administrator@@@1@@@02:00@@@1@@@@@@0@@@0@@@"
           "12/09/2026@@@@@@0@@@0@@@0@@@\r\nEX1@@@R@@@@@@"
        << (format.empty() ? "Print" : "Both") << "@@@" << printer << "@@@" << format << "@@@" << folder
        << "@@@12_09_2026_02_00_00\r\n";
    std::error_code ec;
    fs::remove(SchedLog(), ec);
    return StartProgram((velmo::test::TestHome::BuildAppDir() / "VLMRSchedule").string(), env);
  }
  // Its exit status.
  int Scheduled(const std::string& printer, const std::vector<std::string>& env = {}) {
    return velmo::test::WaitChild(StartScheduled(printer, env), 300);
  }

  // A browse window of EX1 showing its recipients.
  frmExch* OpenBrowse() {
    auto* browse = new frmExch();
    EXPECT_GT(OpenExchWindowSlot(browse), 0);
    browse->strServerName = "EX1";
    browse->strOrganizationName = "Velmor";
    browse->strSiteName = "Lakeside";
    browse->Window()->show();
    Pump();
    browse->tvwServers_NodeClick(FindTreeNode(*browse->tvwServers, kRecipients));
    Pump();
    return browse->Grd1()->Rows() > 1 ? browse : nullptr;
  }
  // A single Print of that window's grid on a device ("": the current one).
  void PrintOne(frmExch* browse, const std::string& device) {
    if (!device.empty()) ASSERT_TRUE(velmo::printers::SetCurrent(device));
    ui->clear();
    browse->Window()->activateWindow();
    main->mnuPrint->trigger();
    Pump();
  }

  bool reportMade_ = false;
};

// The queues as the program sees them; Print Plus, a scheduled Print line
// and a single Print on each.
TEST_F(PrintQueuesTest, AJobIsPrintedOnlyWhenTheQueueTookIt) {
  // Qt's print support lists the private server's queues.
  const auto devices = velmo::printers::DeviceNames();
  EXPECT_EQ(devices, (std::vector<std::string>{"Accepting", "Keeping", "Refusing", velmo::printers::kPdfDevice}));
  EXPECT_EQ(velmo::printers::Refusal("Accepting"), "");
  EXPECT_EQ(velmo::printers::Refusal(velmo::printers::kPdfDevice), "");
  const std::string refusal = velmo::printers::Refusal("Refusing");
  EXPECT_EQ(refusal, "The printer \"Refusing\" is not accepting jobs: Queue drained for maintenance");
  // A paused queue takes jobs and holds them.
  ASSERT_EQ(Shell("cupsdisable Accepting"), 0);
  EXPECT_EQ(velmo::printers::Refusal("Accepting"), "");

  // ---- Print Plus: the refusing queue is asked once, and every output is
  // named as not printed; none is sent.
  auto printPlus = [&](const std::string& printer) {
    Open(1);
    Connect("EX1");
    window->cboPrinterName->setCurrentText(QString::fromStdString(printer));
    EXPECT_EQ(window->cboPrinterName->currentText().toStdString(), printer);
    ui->clear();
    window->cmdExport->click();
    Pump();
  };
  printPlus("Refusing");
  ASSERT_FALSE(Prompts().empty());
  const std::string refused = Prompts().back();
  const size_t outputs = window->OutputFailures().size();
  EXPECT_GT(outputs, 10u);
  EXPECT_EQ(refused.rfind("Exported with errors. These outputs could not be written:", 0), 0u) << refused;
  EXPECT_NE(refused.find(refusal + " (" + std::to_string(outputs) + " outputs)"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("successfully"), std::string::npos);
  for (const auto& f : window->OutputFailures()) EXPECT_EQ(f.reason, refusal) << f.section;
  EXPECT_EQ(gCups->Jobs("Refusing", "all"), 0u);
  std::cout << "Print Plus on the refusing queue:\n" << refused << "\n";
  delete window;
  window = nullptr;

  // The paused accepting queue takes every output as a job of its own.
  printPlus("Accepting");
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back(), "Exported successfully.");
  EXPECT_EQ(gCups->Jobs("Accepting", "not-completed"), outputs) << "held by the paused queue";
  ASSERT_EQ(Shell("cupsenable Accepting"), 0);
  gCups->Drain("Accepting");
  EXPECT_EQ(gCups->Jobs("Accepting", "completed"), outputs);
  delete window;
  window = nullptr;

  // ---- A job the queue refuses once it was chosen (the batch's check
  // passed): the job itself fails with the print system's reason.
  {
    velmo::printers::Job job(velmo::ui::PrinterSettings{.device = "Refusing"});
    ASSERT_TRUE(job.Begin("A job"));
    job.Painter().drawText(100, 100, "A page");
    EXPECT_FALSE(job.Finish());
    EXPECT_EQ(job.Reason(), "Destination \"Refusing\" is not accepting jobs.");
    EXPECT_EQ(job.Failure(), "The printer \"Refusing\" did not take the job: " + job.Reason());
  }

  // ---- A single Print from the browse window, after a PDF job: the
  // refusal is shown in a box and the status bar names no earlier file.
  frmExch* browse = OpenBrowse();
  ASSERT_NE(browse, nullptr);
  auto printOne = [&](const std::string& device) { PrintOne(browse, device); };
  printOne(velmo::printers::kPdfDevice);
  ASSERT_EQ(main->Panel(1)->text().toStdString().rfind("Printed to ", 0), 0u);
  printOne("Refusing");
  EXPECT_EQ(Prompts().size(), 1u);
  const std::string box = Prompts().empty() ? "" : Prompts()[0];
  EXPECT_NE(box.find("Destination \"Refusing\" is not accepting jobs."), std::string::npos) << box;
  std::cout << "A single Print on the refusing queue:\n" << box << "\n";
  EXPECT_EQ(main->Panel(1)->text().toStdString(), "");
  EXPECT_EQ(LastPrintOutcome(), PrintJobOutcome::Failed);

  // ---- Print from the preview on the refusing queue: the printer-problem
  // box holds the same reason, and the preview closes.
  {
    ASSERT_TRUE(velmo::printers::SetCurrent("Refusing"));
    ui->clear();
    const auto shown = [](const char* name) -> QWidget* {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
      return nullptr;
    };
    bool clicked = false;
    velmo::test::WhenShown([&] { return shown("frmPreview") != nullptr; },
                           [&] {
                             QWidget* preview = shown("frmPreview");
                             // With more than one page, Enter prints them all.
                             if (!preview->findChild<QLabel*>("lbPageNo")->text().endsWith(" of 1"))
                               velmo::test::WhenShown(
                                   [&] { return shown("frmPageSelection") != nullptr; },
                                   [] { velmo::test::PressKey(Qt::Key_Return); }, "the page selection");
                             for (auto* b : preview->findChildren<QPushButton*>("cmdOperations"))
                               if (b->property("Index").toInt() == 0) {
                                 clicked = true;
                                 velmo::test::MouseClickButton(b);
                               }
                           },
                           "the preview");
    browse->Window()->activateWindow();
    main->mnuPreview->trigger();
    Pump();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(shown("frmPreview"), nullptr) << "the preview closes";
    ASSERT_EQ(Prompts().size(), 1u);
    EXPECT_EQ(Prompts()[0], box) << "the same box as a single Print's";
    EXPECT_EQ(gCups->Jobs("Refusing", "all"), 0u);
  }
  printOne(velmo::printers::kPdfDevice);
  printOne("Accepting");
  EXPECT_EQ(Prompts(), std::vector<std::string>{});
  EXPECT_EQ(LastPrintOutcome(), PrintJobOutcome::Printed);
  EXPECT_EQ(main->Panel(1)->text().toStdString(), "") << "no earlier job's file";
  gCups->Drain("Accepting");
  EXPECT_EQ(gCups->Jobs("Accepting", "completed"), outputs + 1);
  browse->Window()->close();
  Pump();

  // ---- The scheduled Print line: refused before anything is collected,
  // with an entry naming the printer and the reason, and exit status 1; on
  // the accepting queue each section is a completed job.
  const fs::path log = SchedLog();
  EXPECT_EQ(Scheduled("Refusing"), 1);
  const std::string text = velmo::test::TestHome::Slurp(log);
  EXPECT_NE(text.find(" : line 3 : Printer Not Taking Jobs : Refusing : " + refusal + " : EX1@@@R@@@"),
            std::string::npos)
      << text;
  EXPECT_EQ(gCups->Jobs("Refusing", "all"), 0u);
  std::cout << "The scheduled run's log:\n" << text;
  const size_t before = gCups->Jobs("Accepting", "completed");
  EXPECT_EQ(Scheduled("Accepting"), 0) << velmo::test::TestHome::Slurp(log);
  gCups->Drain("Accepting");
  EXPECT_GT(gCups->Jobs("Accepting", "completed"), before);
}

// The document a queue is handed: made whole in the temporary folder, or
// not handed at all. With room, every job a readable PDF with the print
// options Qt's own print engine gives a queue (measured: the paper's name,
// copies collated when more than one, the sides always, landscape when the
// page is, the document's name as the job's name); with less than a
// document's bytes left in the temporary folder (writes there cut as on a
// full disk), no job, the failure said with the system's reason (the
// scheduled line failed, a single Print's box, Print Plus naming every
// output) and no temporary file left.
TEST_F(PrintQueuesTest, AQueueIsHandedOnlyAWholeDocument) {
  // The temporary folder of this test's own, for the test's life.
  const fs::path tmp = home / "tmp";
  fs::create_directories(tmp);
  struct TempFolder {
    explicit TempFolder(const fs::path& folder) {
      if (const char* old = std::getenv("TMPDIR")) saved = old;
      ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFolder() {
      if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
      else
        ::unsetenv("TMPDIR");
    }
    std::optional<std::string> saved;
  } tempFolder(tmp);
  std::vector<int> before;
  auto newJobs = [&] {
    std::vector<int> now = gCups->JobIds("Keeping"), added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    before = now;
    return added;
  };
  auto readablePdf = [&](int id) {
    std::string info;
    return Shell("pdfinfo " + gCups->Document(id).string(), &info) == 0 && info.find("Pages:") != std::string::npos;
  };
  auto tmpFiles = [&] {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp)) n += e.is_regular_file();
    return n;
  };
  const std::vector<std::string> options{"media", "copies", "Collate", "sides", "landscape"};
  auto optionsOf = [&](int id) {
    auto a = gCups->JobAttributes(id);
    std::string text;
    for (const std::string& o : options)
      if (a.count(o)) text += o + "=" + a[o] + " ";
    return text;
  };

  // ---- With room: the scheduled line's sections, jobs of the printer
  // layer with copies, duplex and landscape, and a single Print.
  before = gCups->JobIds("Keeping");
  EXPECT_EQ(Scheduled("Keeping"), 0) << velmo::test::TestHome::Slurp(SchedLog());
  std::vector<int> jobs = newJobs();
  EXPECT_FALSE(jobs.empty());
  for (const int id : jobs) {
    EXPECT_TRUE(readablePdf(id)) << id;
    EXPECT_EQ(optionsOf(id), "media=A4 sides=one-sided ") << id;
    EXPECT_TRUE(gCups->JobAttributes(id)["job-name"].ends_with(" MailboxesGeneral - 'EX1'")) << id;
  }
  for (const int duplex : {0, 1}) {
    velmo::printers::Job job(velmo::ui::PrinterSettings{
        .device = "Keeping", .orientation = 1, .copies = 3, .duplex = duplex});
    ASSERT_TRUE(job.Begin("Three copies"));
    job.Painter().drawText(100, 100, "A page");
    EXPECT_TRUE(job.Finish()) << job.Failure();
    EXPECT_EQ(job.OutputFile(), fs::path());
  }
  jobs = newJobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (const int id : jobs) {
    EXPECT_TRUE(readablePdf(id)) << id;
    // The queue has no duplex unit: one-sided, as Qt says it.
    EXPECT_EQ(optionsOf(id), "media=A4 copies=3 Collate=true sides=one-sided landscape=false ") << id;
    EXPECT_EQ(gCups->JobAttributes(id)["job-name"], "Three copies");
  }
  frmExch* browse = OpenBrowse();
  ASSERT_NE(browse, nullptr);
  PrintOne(browse, "Keeping");
  EXPECT_EQ(Prompts(), std::vector<std::string>{});
  EXPECT_EQ(LastPrintOutcome(), PrintJobOutcome::Printed);
  EXPECT_EQ(main->Panel(1)->text().toStdString(), "") << "no file named for a queue";
  jobs = newJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(readablePdf(jobs[0]));
  EXPECT_EQ(tmpFiles(), 0u) << "no temporary file left";

  // ---- 4 KiB left in the temporary folder, less than any document: the
  // scheduled line, then a single Print.
  const fs::path cutLog = home / "cut.log";
  std::vector<std::string> env = velmo::test::DiskFaultEnvironment(tmp, "room", cutLog, 4096);
  env.push_back("TMPDIR=" + tmp.string());
  EXPECT_EQ(Scheduled("Keeping", env), 1);
  const std::string text = velmo::test::TestHome::Slurp(SchedLog());
  std::cout << "The scheduled run with 4 KiB left:\n" << text;
  EXPECT_NE(text.find(" : Not Printed : Keeping : No space left on device"), std::string::npos) << text;
  EXPECT_NE(velmo::test::TestHome::Slurp(cutLog).find("write " + tmp.string() + "/"), std::string::npos)
      << "the writes were cut";
  EXPECT_EQ(newJobs(), std::vector<int>{}) << "no cut document handed to the queue";
  EXPECT_EQ(tmpFiles(), 0u) << "no temporary file left";

  velmo::test::FaultDisk(tmp, "room", 4096);
  const long cuts = velmo::test::DiskFaultsMade();
  PrintOne(browse, "Keeping");
  velmo::test::FaultDisk("", "");
  EXPECT_GT(velmo::test::DiskFaultsMade(), cuts) << "the writes were cut";
  EXPECT_EQ(LastPrintOutcome(), PrintJobOutcome::Failed);
  ASSERT_EQ(Prompts().size(), 1u);
  EXPECT_NE(Prompts()[0].find("No space left on device"), std::string::npos) << Prompts()[0];
  std::cout << "A single Print with 4 KiB left:\n" << Prompts()[0] << "\n";
  EXPECT_EQ(main->Panel(1)->text().toStdString(), "");
  EXPECT_EQ(newJobs(), std::vector<int>{}) << "no cut document handed to the queue";
  EXPECT_EQ(tmpFiles(), 0u) << "no temporary file left";
  browse->Window()->close();
  Pump();

  // Print Plus names every output with the reason.
  Open(1);
  Connect("EX1");
  window->cboPrinterName->setCurrentText("Keeping");
  ASSERT_EQ(window->cboPrinterName->currentText().toStdString(), "Keeping");
  ui->clear();
  velmo::test::FaultDisk(tmp, "room", 4096);
  window->cmdExport->click();
  Pump();
  velmo::test::FaultDisk("", "");
  ASSERT_FALSE(Prompts().empty());
  const std::string closing = Prompts().back();
  const size_t outputs = window->OutputFailures().size();
  EXPECT_GT(outputs, 10u);
  EXPECT_NE(closing.find("No space left on device (" + std::to_string(outputs) + " outputs)"), std::string::npos)
      << closing;
  EXPECT_EQ(closing.find("successfully"), std::string::npos) << closing;
  EXPECT_EQ(newJobs(), std::vector<int>{}) << "no cut document handed to the queue";
  EXPECT_EQ(tmpFiles(), 0u) << "no temporary file left";
}

// A print server that stops answering in the middle of a scheduled Print
// run (once the run's first job reached the queue): the sections left are
// not printed because the print system cannot be reached, not because
// their printer is missing. So too a single Print and Print Plus on a
// printer chosen while it answered.
TEST_F(PrintQueuesTest, AServerGoneMidRunIsSaidNotReached) {
  const std::vector<int> jobs = gCups->JobIds("Keeping");
  const int next = jobs.empty() ? 1 : jobs.back() + 1;
  const pid_t run = StartScheduled("Keeping");
  int status = -1;
  const auto start = std::chrono::steady_clock::now();
  while (::waitpid(run, &status, WNOHANG) == 0) {
    if (!fs::exists(gCups->Document(next))) {
      ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(velmo::test::HangBound(300)));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    gCups->Stop();
    status = velmo::test::WaitChild(run, 300);
    break;
  }
  const std::string text = velmo::test::TestHome::Slurp(SchedLog());
  std::cout << "The scheduled run whose print server stopped:\n" << text;
  const bool stopped = fs::exists(gCups->Document(next));
  ASSERT_TRUE(gCups->Start()) << "the private print server did not start again";
  ASSERT_TRUE(stopped) << "no job reached the queue";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text.find("Printer Not Found"), std::string::npos) << text;
  EXPECT_NE(text.find(" : Not Printed : Keeping : The print system cannot be reached"), std::string::npos) << text;

  // The window's printer chosen while the server answered.
  frmExch* browse = OpenBrowse();
  ASSERT_NE(browse, nullptr);
  ASSERT_TRUE(velmo::printers::SetCurrent("Keeping"));
  gCups->Stop();
  PrintOne(browse, "");
  const std::vector<std::string> box = Prompts();
  browse->Window()->close();
  Pump();
  ASSERT_TRUE(gCups->Start()) << "the private print server did not start again";
  ASSERT_EQ(box.size(), 1u);
  EXPECT_NE(box[0].find("The print system cannot be reached"), std::string::npos) << box[0];

  Open(1);
  Connect("EX1");
  window->cboPrinterName->setCurrentText("Keeping");
  ASSERT_EQ(window->cboPrinterName->currentText().toStdString(), "Keeping");
  gCups->Stop();
  ui->clear();
  window->cmdExport->click();
  Pump();
  const std::vector<std::string> closing = Prompts();
  ASSERT_TRUE(gCups->Start()) << "the private print server did not start again";
  ASSERT_FALSE(closing.empty());
  EXPECT_NE(closing.back().find("The print system cannot be reached"), std::string::npos) << closing.back();
  EXPECT_EQ(closing.back().find("not installed"), std::string::npos) << closing.back();
}

// A print server that stops answering (its process stopped, its socket
// still taking connections) in the middle of a scheduled Both line. A
// stop signal while the run has it to ask ends the run as a stop does: exit
// 128 + SIGTERM, the files written before it kept, no temporary document
// left. Stopped while it takes the run's first document, without a
// signal: the job is given up once the server was silent for
// the wait's bound (2 s here) as not reached, and the later sections fail
// with the same reason without asking the server again.
TEST_F(PrintQueuesTest, AServerThatStopsAnsweringHoldsNoRun) {
  const fs::path tmp = home / "tmp", out = home / "out";
  fs::create_directories(tmp);
  auto tmpFiles = [&] {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp)) n += e.is_regular_file();
    return n;
  };
  auto csvFiles = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec)) n += e.path().extension() == ".csv";
    return n;
  };
  size_t waiting = 0, written = 0;
  // A run of the line, the server stopped once `reached` holds and going
  // on again once the run ended; `terminate`: SIGTERM then.
  auto run = [&](std::vector<std::string> env, const std::function<bool()>& reached, bool terminate) {
    env.push_back("TMPDIR=" + tmp.string());
    const pid_t pid = StartScheduled("Keeping", env, "CSV", out.string());
    const auto start = std::chrono::steady_clock::now();
    auto waitFor = [&](const std::function<bool()>& done, const char* what) {
      int status = 0;
      while (!done()) {
        if (::waitpid(pid, &status, WNOHANG) != 0 ||
            std::chrono::steady_clock::now() - start > std::chrono::duration<double>(velmo::test::HangBound(300))) {
          ADD_FAILURE() << what;
          ::kill(pid, SIGKILL);
          ::waitpid(pid, &status, 0);
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return true;
    };
    if (!waitFor(reached, "the run did not come so far")) return -1;
    gCups->Pause();
    if (terminate) {
      written = csvFiles();
      ::kill(pid, SIGTERM);
    }
    const int status = velmo::test::WaitChild(pid, terminate ? 20 : 120);
    waiting = gCups->Waiting();
    gCups->Resume();
    return status;
  };

  // Stopped once the first section's file is written, before its job:
  // whatever the run is doing when the signal comes, it has a question
  // for the server ahead.
  EXPECT_EQ(run({}, [&] { return csvFiles() > 0; }, true), 143);
  std::string text = velmo::test::TestHome::Slurp(SchedLog());
  std::cout << "The scheduled run stopped while its print server was:\n" << text;
  EXPECT_NE(text.find("stopped : signal SIGTERM"), std::string::npos) << text;
  EXPECT_GE(written, 1u);
  EXPECT_EQ(csvFiles(), written) << "the files written before the stop are kept";
  EXPECT_EQ(tmpFiles(), 0u) << "no temporary document left";

  const std::string notReached =
      " : Not Printed : Keeping : The print system cannot be reached: The print system did not answer within 2 s";
  // Stopped once the run's first document reaches the server.
  const std::vector<int> jobs = gCups->JobIds("Keeping");
  const fs::path document = gCups->Document(jobs.empty() ? 1 : jobs.back() + 1);
  EXPECT_EQ(run({"VELMORCAST_PRINT_WAIT_SECONDS=2"}, [&] { return fs::exists(document); }, false), 1);
  text = velmo::test::TestHome::Slurp(SchedLog());
  std::cout << "The scheduled run whose print server stopped answering:\n" << text;
  size_t failed = 0, same = 0;
  for (size_t at = text.find(" : Not Printed : "); at != std::string::npos; at = text.find(" : Not Printed : ", at + 1))
    ++failed;
  for (size_t at = text.find(notReached); at != std::string::npos; at = text.find(notReached, at + 1)) ++same;
  EXPECT_GE(failed, 2u) << text;
  EXPECT_EQ(same, failed) << "every section not printed for the one reason\n" << text;
  // The sections after the one given up never asked the server: at most
  // the question under way when it stopped waits on its socket.
  EXPECT_LE(waiting, 1u);
  EXPECT_EQ(tmpFiles(), 0u) << "no temporary document left";
}

// A queue's own paper when none was chosen: a queue whose printer
// description says Letter gets Letter pages and "media=Letter" for every
// job of a scheduled Print line and of the printer layer; a queue whose
// description says A4, and one without a description, A4; a paper chosen
// wins; the PDF device stays A4.
TEST_F(PrintQueuesTest, AQueueGetsItsOwnPaper) {
  const std::string ppd = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
  ASSERT_TRUE(fs::exists(ppd)) << "the generic PDF printer description is needed";
  // Paused queues: their jobs stay with their documents.
  for (const auto& [queue, paper] : {std::pair{"Letter", "Letter"}, std::pair{"Metric", "A4"}})
    ASSERT_EQ(Shell("lpadmin -p " + std::string(queue) + " -v file:///dev/null -P " + ppd + " -o PageSize=" + paper +
                    " -E && cupsdisable " + queue),
              0);
  struct Removed {
    ~Removed() { Shell("lpadmin -x Letter; lpadmin -x Metric"); }
  } removed;
  auto pageSizes = [&](int id) {
    std::string info;
    Shell("pdfinfo -l 99 " + gCups->Document(id).string() + " | grep '^Page .* size:'", &info);
    std::set<std::string> sizes;
    std::istringstream in(info);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("size:");
      std::string size = line.substr(at + 5);
      size.erase(0, size.find_first_not_of(' '));
      sizes.insert(size.substr(0, size.find(" pts")));
    }
    return sizes;
  };
  const std::set<std::string> letter{"612 x 792"}, a4{"595 x 842"};
  auto lastJob = [&](const std::string& queue) {
    const std::vector<int> ids = gCups->JobIds(queue);
    return ids.empty() ? 0 : ids.back();
  };

  EXPECT_EQ(Scheduled("Letter"), 0) << velmo::test::TestHome::Slurp(SchedLog());
  const std::vector<int> jobs = gCups->JobIds("Letter");
  EXPECT_GT(jobs.size(), 2u);
  for (const int id : jobs) {
    EXPECT_EQ(gCups->JobAttributes(id)["media"], "Letter") << id;
    EXPECT_EQ(pageSizes(id), letter) << id;
  }
  struct Case {
    velmo::ui::PrinterSettings settings;
    std::string media;
    std::set<std::string> sizes;
  };
  const std::vector<Case> cases{
      {{.device = "Letter"}, "Letter", letter},
      {{.device = "Letter", .paper = static_cast<int>(QPageSize::A4)}, "A4", a4},
      {{.device = "Metric"}, "A4", a4},
      {{.device = "Metric", .paper = static_cast<int>(QPageSize::Letter)}, "Letter", letter},
      {{.device = "Keeping"}, "A4", a4},
  };
  for (const Case& c : cases) {
    velmo::printers::Job job(c.settings);
    ASSERT_TRUE(job.Begin("Paper"));
    job.Painter().drawText(100, 100, "A page");
    ASSERT_TRUE(job.Finish()) << job.Failure();
    const int id = lastJob(c.settings.device);
    EXPECT_EQ(gCups->JobAttributes(id)["media"], c.media) << c.settings.device << " " << c.settings.paper;
    EXPECT_EQ(pageSizes(id), c.sizes) << c.settings.device << " " << c.settings.paper;
  }
  EXPECT_EQ(velmo::printers::GeometryOf(velmo::ui::PrinterSettings{.device = velmo::printers::kPdfDevice}).Width,
            11900)
      << "A4";
}
