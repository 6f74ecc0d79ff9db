// Printing on real print queues: a private CUPS server of the test's own
// (cupsd in a temporary folder, listening on a socket there, reached by
// CUPS_SERVER) with a queue that takes jobs ("Accepting", a file device)
// and one made to refuse them ("Refusing", cupsreject). Print Plus, the
// scheduled Print line and a single Print (Ctrl+P in the browse window)
// count a job as printed only when the print system took it, and say a
// refusal with the print system's reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "ChildWait.h"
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
                                       << "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                       << "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (d + "/cupsd.conf").c_str(), "-s",
              (d + "/cups-files.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setenv("CUPS_SERVER", Socket().c_str(), 1);
    // Up once it answers on its socket.
    const auto start = std::chrono::steady_clock::now();
    while (Shell("lpstat -r | grep -q 'scheduler is running'") != 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::duration<double>(velmo::test::HangBound(30)))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ok_ = Shell("lpadmin -p Accepting -v file://" + d + "/out/accepting.prn -E") == 0 &&
          Shell("lpadmin -p Refusing -v file:///dev/null -E") == 0 &&
          Shell("cupsreject -r 'Queue drained for maintenance' Refusing") == 0;
  }
  ~PrivateCups() {
    ::unsetenv("CUPS_SERVER");
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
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

// The exit status of a program started with this process's environment.
int RunProgram(const std::string& program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return velmo::test::WaitChild(pid, 300);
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
};

// The queues as the program sees them; Print Plus, a scheduled Print line
// and a single Print on each.
TEST_F(PrintQueuesTest, AJobIsPrintedOnlyWhenTheQueueTookIt) {
  // Qt's print support lists the private server's queues.
  const auto devices = velmo::printers::DeviceNames();
  EXPECT_EQ(devices, (std::vector<std::string>{"Accepting", "Refusing", velmo::printers::kPdfDevice}));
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
  auto* browse = new frmExch();
  ASSERT_GT(OpenExchWindowSlot(browse), 0);
  browse->strServerName = "EX1";
  browse->strOrganizationName = "Velmor";
  browse->strSiteName = "Lakeside";
  browse->Window()->show();
  Pump();
  browse->tvwServers_NodeClick(FindTreeNode(*browse->tvwServers, kRecipients));
  Pump();
  ASSERT_GT(browse->Grd1()->Rows(), 1);
  auto printOne = [&](const std::string& device) {
    ASSERT_TRUE(velmo::printers::SetCurrent(device));
    ui->clear();
    browse->Window()->activateWindow();
    main->mnuPrint->trigger();
    Pump();
  };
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
  Insert("VELMORCCustomReports", {"TabName", "CustomReportName", "CustomReportValue"},
         {db::Value(std::string("MailboxesGeneral")), db::Value(std::string("R")), db::Value(std::string("Alias Name"))});
  const fs::path log = home / "Schedule" / "VelmorcastSchedLog.log";
  auto scheduled = [&](const std::string& printer) {
    fs::create_directories(home / "Schedule");
    std::ofstream(home / "Schedule" / "SchedConfig.cfg", std::ios::binary)
        << "Scheduled Servers\r\nVelmorcastTask.job@@@CORP\\Administrator@@@1@@@02:00@@@1@@@@@@0@@@0@@@"
           "12/09/2026@@@@@@0@@@0@@@0@@@\r\nEX1@@@R@@@@@@Print@@@"
        << printer << "@@@@@@@@@12_09_2026_02_00_00\r\n";
    std::error_code ec;
    fs::remove(log, ec);
    return RunProgram((velmo::test::TestHome::BuildAppDir() / "VLMRSchedule").string());
  };
  EXPECT_EQ(scheduled("Refusing"), 1);
  const std::string text = velmo::test::TestHome::Slurp(log);
  EXPECT_NE(text.find(" : line 3 : Printer Not Taking Jobs : Refusing : " + refusal + " : EX1@@@R@@@"),
            std::string::npos)
      << text;
  EXPECT_EQ(gCups->Jobs("Refusing", "all"), 0u);
  std::cout << "The scheduled run's log:\n" << text;
  const size_t before = gCups->Jobs("Accepting", "completed");
  EXPECT_EQ(scheduled("Accepting"), 0) << velmo::test::TestHome::Slurp(log);
  gCups->Drain("Accepting");
  EXPECT_GT(gCups->Jobs("Accepting", "completed"), before);
}
