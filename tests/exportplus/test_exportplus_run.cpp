// The Export Plus run end to end against the sample directory: the
// server's rows deleted and collected again, one output per ticked page in
// each format (read back by the stock sqlite3 shell or a plain CSV
// reader), unique output names, Server Recipients by home server, the
// public-folder profile, failures listed, cancel in each phase, and Print
// Plus through a recording print component and through the real one on the
// PDF device, on full and read-only folders, stopped by Esc.
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <iostream>
#include <regex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "Directory.h"
#include "DiskFaults.h"
#include "ExportPlusCatalogue.h"
#include "ExportPlusKit.h"
#include "FlexGrid.h"
#include "LdapProxy.h"
#include "QtUi.h"
#include "PrintStatusWatch.h"
#include "RecordingPrinter.h"
#include "SanitizerOptions.h"
#include "SmallFileSystem.h"
#include "frmAutoFormat.h"

using namespace exportplus_test;
namespace fs = std::filesystem;

namespace {

// The records of a comma-separated file (RFC 4180), from line `skip` on.
std::vector<std::vector<std::string>> ReadCsv(const fs::path& file, size_t skip) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string s = all.str();
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      record.push_back(field);
      field.clear();
      records.push_back(record);
      record.clear();
      ++i;
    } else {
      field += c;
    }
  }
  if (!field.empty() || !record.empty()) {
    record.push_back(field);
    records.push_back(record);
  }
  if (records.size() <= skip) return {};
  return {records.begin() + static_cast<long>(skip), records.end()};
}

// What the stock sqlite3 shell prints for a statement on a file.
std::string Shell(const fs::path& file, const std::string& sql) {
  const std::string command = "sqlite3 -batch -separator '|' '" + file.string() + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

// The files of a folder whose names start with prefix.
std::vector<fs::path> FilesStarting(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the tests of this program that `filter` names again, in a program
// of their own with the disk-fault library's environment added; answers
// its wait status (killed at the hang bound).
int RunAgainWithFaults(std::vector<std::string> env, const std::string& filter) {
  const std::string only = "--gtest_filter=" + filter;
  const pid_t child = ::fork();
  if (child == 0) {
    for (std::string& e : env) ::putenv(e.data());
    ::execl("/proc/self/exe", "/proc/self/exe", only.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(velmo::test::HangBound(300))) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    ::usleep(10000);
  }
  return status;
}

}  // namespace

class ExportPlusRunTest : public ExportPlusTest {
 protected:
  fs::path out;

  void SetUp() override {
    ExportPlusTest::SetUp();
    if (IsSkipped()) return;
    out = home / "Out";
  }

  // Connects to the server, picks a format and the folder, and runs the
  // command, answering every box with its default.
  void Run(const std::string& server, int format) {
    Open(0);
    Connect(server);
    ASSERT_TRUE(window->cmdExport->isEnabled());
    window->optFormat[format]->click();
    window->txtPath->setText(QString::fromStdString(out.string()));
    ui->clear();
    window->cmdExport->click();
    Pump();
  }

  // The rows of a statement, cells joined by "|", in the order given.
  std::vector<std::string> Rows(const std::string& sql, const std::vector<db::Value>& params) {
    std::vector<std::string> rows;
    db::Recordset rs;
    rs.Open(sql, *gConn, params, db::adOpenKeyset, db::adLockOptimistic);
    for (; !rs.Eof(); rs.MoveNext()) {
      std::string row;
      for (long i = 0; i < rs.GetFields().Count(); ++i) {
        const auto& v = rs[i].Val();
        std::string t = v.IsNull() ? " " : v.Text();
        const auto a = t.find_first_not_of(' ');
        t = a == std::string::npos ? (v.IsNull() ? " " : "") : t.substr(a, t.find_last_not_of(' ') - a + 1);
        row += (i ? "|" : "") + t;
      }
      rows.push_back(row);
    }
    rs.Close();
    return rows;
  }
};

TEST_F(ExportPlusRunTest, CsvRunWritesEachPageOnceWithUniqueNames) {
  // Old rows of EX1 go; another server's stay.
  Insert("MailboxGeneral", {"ServerName", "Display Name", "Object Path"},
         {db::Value(std::string("ex1")), db::Value(std::string("Stale")), db::Value(kRecipients)});
  Insert("MailboxGeneral", {"ServerName", "Display Name"}, {db::Value(std::string("EX2")), db::Value(std::string("Other"))});
  Run("EX1", 1);
  const auto prompts = Prompts();
  ASSERT_FALSE(prompts.empty());
  EXPECT_EQ(prompts.back(), "Exported successfully.");
  EXPECT_EQ(Count("select * from MailboxGeneral where [Display Name]='Stale'"), 0);
  EXPECT_EQ(Count("select * from MailboxGeneral where [Display Name]='Other'"), 1);

  // The container's mailbox page, parsed back, equals its rows.
  const auto general = FilesStarting(out, "EX1_Recipients MailboxesGeneral_");
  ASSERT_EQ(general.size(), 1u);
  const auto records = ReadCsv(general[0], 6);
  ASSERT_GT(records.size(), 1u);
  std::vector<std::string> fromFile;
  for (size_t r = 1; r < records.size(); ++r) {
    std::string row;
    for (size_t i = 0; i < records[r].size(); ++i) row += (i ? "|" : "") + records[r][i];
    fromFile.push_back(row);
  }
  std::string list;
  for (const auto& caption : records[0]) list += (list.empty() ? "[" : ",[") + caption + "]";
  const auto fromDb = Rows("select distinct " + list + " from MailboxGeneral where ServerName=? and [Object Path]=?",
                           {db::Value(std::string("EX1")), db::Value(kRecipients)});
  EXPECT_EQ(fromFile, fromDb);
  const std::string text = velmo::test::TestHome::Slurp(general[0]);
  EXPECT_NE(text.find("Sean O'Neil"), std::string::npos);
  EXPECT_NE(FilesStarting(out, "EX1_Recipients MailboxesPhone_Notes_").size(), 0u);

  // Two pages labelled alike both get out.
  EXPECT_EQ(FilesStarting(out, "EX1_Protocols General_").size(), 2u);
  EXPECT_EQ(FilesStarting(out, "EX1_Protocols General_2_").size(), 1u);
  EXPECT_EQ(FilesStarting(out, "EX1_Protocols Permissions_2_").size(), 1u);
  // No page without rows or without a column set writes a file.
  EXPECT_TRUE(FilesStarting(out, "EX1_Recipients Custom RecipientsDelivery Options").empty());
  // Every file of the run carries the same stamp.
  std::set<std::string> stamps;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().stem().string();
    ASSERT_GE(name.size(), 19u);
    stamps.insert(name.substr(name.size() - 19));
  }
  EXPECT_EQ(stamps.size(), 1u);
}

// A CSV run into a folder whose files' sync, then close, fails (a failing
// disk; a full share or a quota said only then): the closing box names the
// outputs not written with the system's reason and never says the export
// succeeded, and nothing is left in the folder. The run is this test run
// again with the disk-fault library loaded, whose log shows the faults.
TEST_F(ExportPlusRunTest, CsvOutputsWhoseSyncOrCloseFailsAreNamedAsNotWritten) {
  if (const char* folder = std::getenv("VELMO_FAULT_FOLDER")) {
    out = folder;
    Run("EX1", 1);
    std::ofstream said(out.parent_path() / "said.txt", std::ios::binary);
    for (const std::string& prompt : Prompts()) said << prompt << "\n";
    return;
  }
  fs::create_directories(out);
  const fs::path folder = fs::canonical(out), faults = home / "faults.log";
  for (const std::string fault : {"sync", "close"}) {
    SCOPED_TRACE(fault);
    fs::remove(home / "said.txt");
    fs::remove(faults);
    const int status = RunAgainWithFaults(velmo::test::DiskFaultEnvironment(folder, fault, faults),
                                          "ExportPlusRunTest.CsvOutputsWhoseSyncOrClose*");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string said = velmo::test::TestHome::Slurp(home / "said.txt");
    const QStringList lines = QString::fromStdString(said).split("\r\n");
    ASSERT_GT(lines.size(), 4) << said;
    EXPECT_EQ(lines[0], "Exported with errors. These outputs could not be written:");
    EXPECT_TRUE(lines[1].startsWith("Input/output error (")) << said;
    EXPECT_EQ(lines[3].toStdString(), "Folder: " + folder.string());
    EXPECT_TRUE(lines[4].startsWith("EX1_")) << said;
    EXPECT_EQ(said.find("successfully"), std::string::npos) << said;
    EXPECT_TRUE(FilesStarting(folder, "").empty());
    const auto injected = velmo::test::InjectedFaults(faults);
    EXPECT_GT(injected.size(), 15u);
    for (const std::string& line : injected)
      EXPECT_TRUE(line.starts_with(fault == "sync" ? "f" : "close ") && line.find(" " + folder.string() + "/") != std::string::npos)
          << line;
    std::cout << fault << " failing: " << injected.size() << " faults made\n";
  }
}

// A CSV run of EX1 syncs its folder once, after its last output, before
// its closing box: the disk-fault library's log (folder syncs and renames
// logged, none failed) shows every output renamed into the folder, then
// one sync of it. The run is this test run again with the library loaded.
TEST_F(ExportPlusRunTest, CsvRunSyncsItsFolderOnceAfterItsLastOutput) {
  if (const char* folder = std::getenv("VELMO_FAULT_FOLDER")) {
    out = fs::path(folder) / "Out";
    Run("EX1", 1);
    std::ofstream said(fs::path(folder) / "said.txt", std::ios::binary);
    for (const std::string& prompt : Prompts()) said << prompt << "\n";
    return;
  }
  const fs::path base = fs::canonical(home.dir()), faults = base / "faults.log";
  const int status = RunAgainWithFaults(velmo::test::DiskFaultEnvironment(base, "foldersync,rename", faults),
                                        "ExportPlusRunTest.CsvRunSyncsItsFolderOnce*");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string said = velmo::test::TestHome::Slurp(base / "said.txt");
  EXPECT_EQ(said.substr(said.rfind('\n', said.size() - 2) + 1), "Exported successfully.\n") << said;
  const fs::path folder = base / "Out";
  std::string seen;
  int outputs = 0;
  for (const std::string& line : velmo::test::InjectedFaults(faults)) {
    std::string step;
    if (line.starts_with("rename " + folder.string() + "/"))
      ++outputs, step = "outputs";
    else if (line == "fsync " + folder.string())
      step = "synced";
    if (!step.empty() && !(step == "outputs" && seen.ends_with("outputs"))) seen += (seen.empty() ? "" : ", ") + step;
  }
  EXPECT_EQ(seen, "outputs, synced");
  EXPECT_EQ(static_cast<size_t>(outputs), FilesStarting(folder, "EX1_").size());
  EXPECT_GT(outputs, 15);
  std::cout << outputs << " outputs, " << seen << "\n";
}

TEST_F(ExportPlusRunTest, DatabaseRunHoldsOneTableAPageAndServerRecipientsByHomeServer) {
  Run("EX1", 0);
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back(), "Exported successfully.");
  const auto files = FilesStarting(out, "EX1_");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".mdb");
  EXPECT_TRUE(FilesStarting(out, "EX1_").size() == 1u);  // nothing left beside it
  const std::string tables = Shell(files[0], "select name from sqlite_master where type='table' order by name");
  for (const char* t : {"RecipientsMailboxesGeneral", "ProtocolsGeneral", "ProtocolsGeneral_2",
                        "ServerRecipientsMailboxesGeneral", "VelmorGeneral"})
    EXPECT_NE(tables.find(std::string(t) + "\n"), std::string::npos) << t << " in\n" << tables;

  // The shell filters and sorts the text columns.
  const std::string names =
      Shell(files[0], "select DisplayName from RecipientsMailboxesGeneral where DisplayName like '%o%' order by DisplayName");
  const auto fromDb = Rows(
      "select distinct [Display Name] from MailboxGeneral where ServerName=? and [Object Path]=? and [Display Name] like "
      "'%o%' order by [Display Name]",
      {db::Value(std::string("EX1")), db::Value(kRecipients)});
  std::string expected;
  for (const auto& r : fromDb) expected += r + "\n";
  EXPECT_EQ(names, expected);
  EXPECT_NE(names.find("Sean O'Neil"), std::string::npos);

  // Server Recipients: the mailboxes homed on the server, each once.
  const std::string homed =
      Shell(files[0], "select count(*), count(distinct DisplayName) from ServerRecipientsMailboxesGeneral");
  const long onServer = static_cast<long>(
      Rows("select distinct [Display Name] from MailboxGeneral where ServerName=? and [Home Server]=?",
           {db::Value(std::string("EX1")), db::Value(std::string("EX1"))})
          .size());
  ASSERT_GT(onServer, 0);
  EXPECT_EQ(homed, std::to_string(onServer) + "|" + std::to_string(onServer) + "\n");
  // Only the site-wide walk of Server Recipients reaches the nested
  // containers, which the tree never expanded; it wrote each container's
  // mailboxes once.
  EXPECT_GT(Count("select * from MailboxGeneral where ServerName='EX1' and [Object Path]=?",
                  {db::Value(kRecipients + "/cn=Sales")}),
            0);
  EXPECT_EQ(Count("select * from MailboxGeneral where ServerName='EX1' and [Object Path]=? and [Display Name]='Sean "
                  "O''Neil'",
                  {db::Value(kRecipients)}),
            1);
}

// A container whose name the directory writes with escapes: its node,
// its pages' files and tables carry the name a person reads ("\" written
// "_" in file names).
TEST_F(ExportPlusRunTest, EscapedContainerNamesItsFilesAndTablesDecoded) {
  using velmo::test::kOddName;
  velmo::test::PrivateSlapd odd(velmo::test::OddNamesOption());
  velmo::test::UseSampleDirectory useOdd(odd.hostsFile());
  Run("EX1", 1);
  EXPECT_EQ(NodeText(Node(kLakeside + "/" + velmo::test::kOddRdn)), kOddName);
  EXPECT_EQ(Prompts().back(), "Exported successfully.");
  EXPECT_EQ(FilesStarting(out, "EX1_Odd \"Names\", <\u00c5l> _x Custom RecipientsGeneral_").size(), 1u);
  fs::remove_all(out);
  Run("EX1", 0);
  const auto files = FilesStarting(out, "EX1_");
  ASSERT_EQ(files.size(), 1u);
  const std::string tables = Shell(files[0], "select name from sqlite_master where type='table'");
  EXPECT_NE(tables.find("Odd\"Names\",<\u00c5l>\\x"), std::string::npos) << tables;
}

TEST_F(ExportPlusRunTest, ProfilePagesAreCollectedOnlyWithTheirProfile) {
  Open(0);
  Connect("EX1");
  window->txtPath->setText(QString::fromStdString(out.string()));
  window->optFormat[1]->click();
  ui->clear();
  window->cmdExport->click();
  EXPECT_EQ(Count("select * from PFGeneral where ServerName='EX1'"), 0);
  EXPECT_GT(Count("select * from PFPerm where ServerName='EX1'"), 0);

  ClickNode(window->tvwObjects_, Node(kRecipients));
  window->tvwFields->expandAll();
  Pump();
  ui->QueueInput("EX1 Profile");
  ClickNode(window->tvwFields, Field(window->tvwFields, "Public Folders", "General *"));
  ASSERT_EQ(window->strPFGeneralProfile, "EX1 Profile");
  EXPECT_EQ(Count("select * from ServerPrivateISResources where ServerName='EX1'"), 0);
  ClickNode(window->tvwObjects_, Node(kEX1 + "/cn=Microsoft Private MDB"));
  ui->QueueInput("EX1 Profile");
  ClickNode(window->tvwFields, Field(window->tvwFields, "", "Mailbox Resources *"));
  ASSERT_EQ(window->strMailboxResourcesProfile, "EX1 Profile");
  ui->clear();
  window->cmdExport->click();
  EXPECT_EQ(Prompts().back(), "Exported successfully.");
  EXPECT_GT(Count("select * from PFGeneral where ServerName='EX1'"), 0);
  EXPECT_EQ(FilesStarting(out, "EX1_Recipients Public FoldersGeneral_").size(), 1u);
  EXPECT_GT(Count("select * from ServerPrivateISResources where ServerName='EX1'"), 0);
  EXPECT_EQ(FilesStarting(out, "EX1_Private Information Store Private Information StoreMailbox Resources_").size(),
            1u);
}

// Pages read through a typed profile that fail: the public-folder General
// page and the mailbox resources through a profile this computer lacks,
// the public-folder resources through EX1's profile whose public store
// cannot be read (the provider's store file without it). None of their
// outputs is written; the closing message lists each with its reason, the
// error log names each, and the run never says it exported successfully.
TEST_F(ExportPlusRunTest, PagesWhoseProfileReadFailsAreListedAsNotWritten) {
  const fs::path providers = home / "providers";
  fs::copy(velmo::test::TestHome::SourceDir() / "sample" / "providers", providers, fs::copy_options::recursive);
  const std::string store = velmo::test::TestHome::Slurp(providers / "stores" / "EX1.txt");
  std::ofstream(providers / "stores" / "EX1.txt", std::ios::trunc) << store.substr(0, store.find("[Public]"));
  ::setenv("VELMORCAST_PROVIDERS", providers.c_str(), 1);

  Open(0);
  Connect("EX1");
  window->txtPath->setText(QString::fromStdString(out.string()));
  window->optFormat[1]->click();
  const auto tick = [&](const std::string& node, const std::string& group, const std::string& page,
                        const std::string& profile) {
    ClickNode(window->tvwObjects_, Node(node));
    window->tvwFields->expandAll();
    Pump();
    ui->QueueInput(profile);
    ClickNode(window->tvwFields, Field(window->tvwFields, group, page));
  };
  tick(kRecipients, "Public Folders", "General *", "NoProf");
  tick(kEX1 + "/cn=Microsoft Private MDB", "", "Mailbox Resources *", "NoProf");
  tick(kEX1 + "/cn=Microsoft Public MDB", "", "Public Folder Resources *", "EX1 Profile");
  ASSERT_EQ(window->strPFGeneralProfile, "NoProf");
  ASSERT_EQ(window->strMailboxResourcesProfile, "NoProf");
  ASSERT_EQ(window->strPFResourcesProfile, "EX1 Profile");
  ui->clear();
  window->cmdExport->click();
  Pump();
  ASSERT_FALSE(Prompts().empty());
  const std::string last = Prompts().back();
  EXPECT_EQ(last.rfind("Exported with errors. These outputs could not be written:\r\n", 0), 0u) << last;
  for (const char* reason :
       {"The permissions of the public folders could not be read through the profile 'NoProf': -2147221231:",
        "The store resources could not be read through the profile 'NoProf': -2147221231:",
        "The store resources could not be read through the profile 'EX1 Profile': "})
    EXPECT_NE(last.find(reason), std::string::npos) << reason << " in\n" << last;
  for (const char* section : {"Recipients Public FoldersGeneral",
                              "Private Information Store Private Information StoreMailbox Resources",
                              "Public Information Store Public Information StorePublic Folder Resources"}) {
    EXPECT_NE(last.find(section), std::string::npos) << section << " in\n" << last;
    EXPECT_TRUE(FilesStarting(out, std::string("EX1_") + section + "_").empty()) << section;
  }
  for (const auto& p : Prompts()) EXPECT_EQ(p.find("Exported successfully."), std::string::npos) << p;
  const std::string log = ErrorLog();
  size_t lines = 0;
  for (size_t at = log.find("frmExportPlus DisplayInfo Collection Part Not Read "); at != std::string::npos;
       at = log.find("frmExportPlus DisplayInfo Collection Part Not Read ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << log;
  // The pages read without a profile are written as before.
  EXPECT_EQ(FilesStarting(out, "EX1_Recipients MailboxesGeneral_").size(), 1u);
}

// EX2 has no public store: its store pages and the public folders' General
// page ticked with its own profile or with EX1's are whole, the Public
// Folder Resources page empty (no file), the error log saying why, and the
// run exports successfully.
TEST_F(ExportPlusRunTest, TheStorePagesOfAServerWithoutAPublicStoreAreWholeWithAnyProfile) {
  const std::string kEX2 = "o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers/cn=EX2";
  for (const std::string profile : {"EX2 Profile", "EX1 Profile"}) {
    SCOPED_TRACE(profile);
    const fs::path folder = out / profile;
    fs::create_directories(folder);
    Open(0);
    Connect("EX2");
    window->txtPath->setText(QString::fromStdString(folder.string()));
    window->optFormat[1]->click();
    const auto tick = [&](const std::string& node, const std::string& group, const std::string& page) {
      ClickNode(window->tvwObjects_, Node(node));
      window->tvwFields->expandAll();
      Pump();
      ui->QueueInput(profile);
      ClickNode(window->tvwFields, Field(window->tvwFields, group, page));
    };
    tick(kRecipients, "Public Folders", "General *");
    tick(kEX2 + "/cn=Microsoft Private MDB", "", "Mailbox Resources *");
    tick(kEX2 + "/cn=Microsoft Public MDB", "", "Public Folder Resources *");
    ASSERT_EQ(window->strPFGeneralProfile, profile);
    ASSERT_EQ(window->strPFResourcesProfile, profile);
    ui->clear();
    window->cmdExport->click();
    Pump();
    ASSERT_FALSE(Prompts().empty());
    EXPECT_EQ(Prompts().back(), "Exported successfully.");
    EXPECT_EQ(FilesStarting(folder, "EX2_Recipients Public FoldersGeneral_").size(), 1u);
    EXPECT_EQ(FilesStarting(folder, "EX2_Private Information Store Private Information StoreMailbox Resources_").size(),
              1u);
    EXPECT_TRUE(FilesStarting(folder, "EX2_Public Information Store ").empty());
    delete window;
    window = nullptr;
  }
  const std::string log = ErrorLog();
  EXPECT_EQ(log.find("Retrieving Public Folder Resources Failed"), std::string::npos) << log;
  const auto count = [&](const std::string& text) {
    size_t lines = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++lines;
    return lines;
  };
  // The resources of each run; the collector's line for the General page
  // of the run whose profile opens no public store.
  EXPECT_EQ(count("frmExportPlus GetAllInfo Server Has No Public Store "), 2u) << log;
  EXPECT_EQ(count("'EX2' has no public store: Public Folders General written without client permissions."), 1u) << log;
}

// EX1 renamed in the directory (cn=EX1 of cn=Servers becomes cn=EX1-OLD)
// after the window connected to it: the server still answers the run's
// check, but every collector call finds no site for EX1 and collects
// nothing. The closing box says the export is incomplete and why, never
// that it exported successfully.
TEST_F(ExportPlusRunTest, ACollectorThatCannotSetItselfUpLeavesTheExportIncomplete) {
  velmo::test::PrivateSlapd slapd;
  slapd.AllowWrites();
  velmo::test::UseSampleDirectory use(slapd.hostsFile());
  Open(0);
  Connect("EX1");
  ASSERT_TRUE(window->cmdExport->isEnabled());
  ASSERT_EQ(slapd.Change("ldapmodrdn", "'cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor' 'cn=EX1-OLD'"), 0);
  window->optFormat[1]->click();
  window->txtPath->setText(QString::fromStdString(out.string()));
  ui->clear();
  window->cmdExport->click();
  Pump();
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back(),
            "Exported with errors. The export is incomplete: the collection of 'EX1' did not finish.\r\n"
            "-2147016656:The server 'EX1' was not found among the computers of its organization.");
  for (const auto& p : Prompts()) EXPECT_EQ(p.find("Exported successfully."), std::string::npos) << p;
}

// A source that cannot be read leaves the pages it feeds collected in
// part: the registry, the account names and the public folders'
// permissions unreadable (a named pipe in the provider file's place), and a
// container larger than the directory's size limit. Export Plus and Print
// Plus write none of those pages' outputs; their closing box lists each
// under "These outputs could not be written:" with the source and the
// reason, and never says "Exported successfully.".
TEST_F(ExportPlusRunTest, PagesCollectedInPartAreNamedAsNotWritten) {
  const fs::path providers = home / "providers";
  const fs::path sample = velmo::test::TestHome::SourceDir() / "sample" / "providers";
  ::setenv("VELMORCAST_PROVIDERS", providers.c_str(), 1);
  const auto fifo = [&](const char* file) {
    fs::remove(providers / file);
    ASSERT_EQ(::mkfifo((providers / file).c_str(), 0600), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;    // of the outputs listed
    std::string output;    // one of them
    std::string slapd = "";
    // Further outputs listed: the Server Recipients walk's containers
    // whose pages it wrote in part.
    std::vector<std::string> also = {};
    std::string busy = "";  // an entry whose reads a relay answers "busy"
  };
  const Case cases[] = {
      {"registry", [&] { fifo("registry/EX1.reg"); }, "The page was collected in part (remote registry): 5:",
       "System Attendant General"},
      {"account names", [&] { fifo("accounts.txt"); },
       "The page was collected in part (account names): -2147024891:The account names cannot be read: ",
       "Configuration Permissions", "", {"Recipients MailboxesGeneral", "Recipients MailboxesSummary"}},
      {"public-folder permissions", [&] { fifo("publicacl/EX1.txt"); },
       "The page was collected in part (public-folder permissions): -2147024891:The folder permissions cannot be "
       "read: ",
       "Recipients Public FoldersGeneral"},
      {"size limit", nullptr,
       "The page was collected in part (directory listing): -2147016669:The size limit for this request was "
       "exceeded. (100 entries returned)",
       "Server Recipients MailboxesGeneral", "--large 300 --sizelimit 100"},
      {"an object's read answered busy", nullptr,
       "The page was collected in part (directory read): -2147016690:The server is busy.", "System Attendant General",
       "", {}, "cn=Microsoft System Attendant,cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor"},
  };
  for (const Case& c : cases)
    for (const short mode : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (mode ? ", Print Plus" : ", Export Plus"));
      fs::remove_all(providers);
      fs::copy(sample, providers, fs::copy_options::recursive);
      if (c.make) c.make();
      std::unique_ptr<velmo::test::PrivateSlapd> slapd;
      std::unique_ptr<velmo::test::UseSampleDirectory> use;
      if (!c.slapd.empty()) {
        slapd = std::make_unique<velmo::test::PrivateSlapd>(c.slapd);
        use = std::make_unique<velmo::test::UseSampleDirectory>(slapd->hostsFile());
      }
      std::unique_ptr<velmo::test::LdapProxy> relay;
      if (!c.busy.empty()) {
        relay = std::make_unique<velmo::test::LdapProxy>(velmo::test::SamplePort("EX1"));
        relay->Alter(velmo::test::LdapProxy::Answer(c.busy, 51));
        use = std::make_unique<velmo::test::UseSampleDirectory>(relay->WriteHostsFile(home.dir()));
      }
      velmo::ads::ResetSessions();
      fs::remove_all(out);
      if (mode == 1) InstallRecordingPrinter();
      Open(mode);
      Connect("EX1");
      ASSERT_TRUE(window->cmdExport->isEnabled());
      if (mode == 0) {
        window->optFormat[1]->click();
        window->txtPath->setText(QString::fromStdString(out.string()));
      }
      // The public folders' General page is read with the mail profile.
      ClickNode(window->tvwObjects_, Node(kRecipients));
      window->tvwFields->expandAll();
      Pump();
      ui->QueueInput("EX1 Profile");
      ClickNode(window->tvwFields, Field(window->tvwFields, "Public Folders", "General *"));
      ui->clear();
      window->cmdExport->click();
      Pump();
      if (mode == 1) UninstallRecordingPrinter();
      ASSERT_FALSE(Prompts().empty());
      const std::string last = Prompts().back();
      EXPECT_EQ(last.rfind("Exported with errors. These outputs could not be written:\r\n", 0), 0u) << last;
      EXPECT_NE(last.find(c.reason), std::string::npos) << last;
      for (const std::string& output : c.also) {
        const auto& failures = window->OutputFailures();
        EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [&](const auto& f) {
          return f.section == output && f.reason.rfind(c.reason, 0) == 0;
        })) << output;
        if (mode == 0) EXPECT_TRUE(FilesStarting(out, "EX1_" + output + "_").empty()) << output;
      }
      const size_t listed = last.find("\r\n" + c.output);
      ASSERT_NE(listed, std::string::npos) << last;
      const size_t end = listed + 2 + c.output.size();
      EXPECT_TRUE(end == last.size() || last.compare(end, 2, "\r\n") == 0) << last;
      for (const auto& p : Prompts()) EXPECT_EQ(p.find("Exported successfully."), std::string::npos) << p;
      if (mode == 0) {
        EXPECT_TRUE(FilesStarting(out, "EX1_" + c.output + "_").empty());
        // The pages the source does not feed are written.
        EXPECT_EQ(FilesStarting(out, "EX1_Lakeside General_").size(), 1u);
      } else {
        for (const auto& call : RecordingPrinter::calls)
          EXPECT_EQ(call.find("(" + c.output + ")"), std::string::npos) << call;
      }
      delete window;
      window = nullptr;
    }
  ::unsetenv("VELMORCAST_PROVIDERS");
}

TEST_F(ExportPlusRunTest, OtherServersRunToTheEndWithoutTheStoreReader) {
  // Without the store reader the run goes on after one box and a log line;
  // the permission pages its class writes are not whole, and the closing
  // message names them.
  velmo::com::RegisterBuiltin("VELMORCCOM.Exch55", []() -> velmo::com::ComObject* { return nullptr; });
  struct Unregister {
    ~Unregister() { velmo::com::UnregisterBuiltin("VELMORCCOM.Exch55"); }
  } unregister;
  // EX2 has no public store: its collection says so.
  const std::pair<std::string, std::string> cases[] = {
      {"EX2", "Public Information Store object@@  -2147016656  @@ There is no such object on the server.\r\n"},
      {"EX10", ""}};
  for (const auto& [server, bindErrors] : cases) {
    SCOPED_TRACE(server);
    Run(server, 1);
    std::vector<std::string> expected{"not created"};
    if (!bindErrors.empty())
      expected.push_back("Error occured while binding to the following item(s) : \r\n\r\n" + bindErrors);
    std::vector<std::string> prompts = Prompts();
    ASSERT_EQ(prompts.size(), expected.size() + 1);
    const std::string closing = prompts.back();
    prompts.pop_back();
    EXPECT_EQ(prompts, expected);
    EXPECT_TRUE(closing.starts_with("Exported with errors. These outputs could not be written:\r\nThe page was "
                                    "collected in part (native access library): -2147221164:Class not registered ("))
        << closing;
    EXPECT_NE(closing.find("\r\nConfiguration Permissions\r\n"), std::string::npos) << closing;
    EXPECT_EQ(ui->shown()[0].title, "Velmorine for Exchange Server (Velmorcast)");
    EXPECT_FALSE(FilesStarting(out, server + "_Recipients MailboxesGeneral_").empty());
    EXPECT_FALSE(FilesStarting(out, server + "_Private Information Store ").empty());
    delete window;
    window = nullptr;
  }
  EXPECT_TRUE(FilesStarting(out, "EX2_Public Information Store ").empty());
  EXPECT_FALSE(FilesStarting(out, "EX10_Public Information Store ").empty());
  EXPECT_NE(ErrorLog().find("frmExportPlus GetAllInfo Create Object ResourceCom Failed "), std::string::npos);
}

TEST_F(ExportPlusRunTest, OutputsThatCannotBeWrittenAreListed) {
  Open(0);
  Connect("EX1");
  window->optFormat[2]->click();
  window->txtPath->setText(QString::fromStdString(out.string()));
  // The organisation's page cannot be written: its file name is taken by
  // a folder for every stamp the run may use.
  fs::create_directories(out);
  const auto now = std::chrono::system_clock::now();
  for (int s = 0; s < 120; ++s)
    fs::create_directory(out / ("EX1_Velmor General_" + RunStamp(now + std::chrono::seconds(s)) + ".html"));
  ui->clear();
  window->cmdExport->click();
  ASSERT_FALSE(Prompts().empty());
  const std::string last = Prompts().back();
  EXPECT_EQ(last.rfind("Exported with errors. These outputs could not be written:\r\n", 0), 0u) << last;
  EXPECT_NE(last.find("EX1_Velmor General_"), std::string::npos) << last;
  EXPECT_EQ(last.find("Recipients MailboxesGeneral"), std::string::npos) << last;
  EXPECT_EQ(FilesStarting(out, "EX1_Recipients MailboxesGeneral_").size(), 1u);
  EXPECT_NE(ErrorLog().find("frmExportPlus FillGridAndExport Export Failed "), std::string::npos);
}

TEST_F(ExportPlusRunTest, CancelStopsEachPhase) {
  struct Case {
    short mode;
    const char* at;  // status text at which Cancel is confirmed
    const char* message;
    bool anyOutput;
  };
  InstallRecordingPrinter();
  const Case cases[] = {
      {0, "Retrieving Protocols Information", "Information Retrival process for ExportPlus canceled in the middle.",
       false},
      {0, "Exporting ", "Information Export process for ExportPlus canceled in the middle.",
       true},
      {1, "Printing ", "Information Print process for ExportPlus canceled in the middle.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(out);
    RecordingPrinter::calls.clear();
    Open(c.mode);
    Connect("EX1");
    window->optFormat[1]->click();
    window->txtPath->setText(QString::fromStdString(out.string()));
    ui->clear();
    bool cancelled = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!cancelled && gfrmAutoFormat && gfrmAutoFormat->lblStatus->text().startsWith(c.at)) {
        cancelled = true;
        gfrmAutoFormat->cmdCancel->click();
      }
    });
    watch.start();
    window->cmdExport->click();
    watch.stop();
    EXPECT_TRUE(cancelled);
    // The run holds the server's collection lock: Cancel asks nothing.
    EXPECT_EQ(Prompts(), std::vector<std::string>{c.message});
    const size_t outputs = c.mode ? static_cast<size_t>(std::count_if(RecordingPrinter::calls.begin(),
                                                                     RecordingPrinter::calls.end(),
                                                                     [](const std::string& s) {
                                                                       return s.rfind("PrintReport", 0) == 0;
                                                                     }))
                                  : FilesStarting(out, "EX1_").size();
    // The page being written when Cancel came finishes; nothing follows it.
    EXPECT_EQ(outputs, c.anyOutput ? 1u : 0u);
    EXPECT_EQ(window->iCancelClicked, 0);
    delete window;
    window = nullptr;
  }
  UninstallRecordingPrinter();
}

TEST_F(ExportPlusRunTest, PrintPlusPrintsEachPageOnTheChosenPrinter) {
  InstallRecordingPrinter();
  Open(1);
  Connect("EX1");
  ui->clear();
  window->cmdExport->click();
  UninstallRecordingPrinter();
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back(), "Exported successfully.");
  std::vector<std::string> titles;
  size_t prints = 0;
  for (const auto& c : RecordingPrinter::calls) {
    if (c.rfind("Title2(", 0) == 0) titles.push_back(c);
    if (c.rfind("PrintReport=", 0) == 0) {
      ++prints;
      EXPECT_EQ(c, "PrintReport=" + window->cboPrinterName->currentText().toStdString());
    }
  }
  EXPECT_EQ(prints, titles.size());
  EXPECT_GT(prints, 3u);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Title2(Recipients MailboxesGeneral - 'EX1',1,Times New Roman,12)"), titles.end());
  EXPECT_EQ(gstrReportTitle, "");
  EXPECT_TRUE(FilesStarting(home / "Export", "EX1_").empty());
}

TEST_F(ExportPlusRunTest, BindFailuresOfSeveralCallsAreListedItemByItem) {
  Open(0);
  Connect("EX1");
  window->optFormat[1]->click();
  window->txtPath->setText(QString::fromStdString(out.string()));
  // Every object of the tree binds: no placeholder goes to the collector.
  ui->clear();
  window->cmdExport->click();
  EXPECT_EQ(Prompts(), std::vector<std::string>{"Exported successfully."});

  // A container the current logon may not read (as listed to another
  // user).
  Node(kRecipients)->setExpanded(true);
  Pump();
  QTreeWidgetItem* gone =
      AddTreeNode(*window->tvwObjects_, Node(kRecipients), kRecipients + "/cn=Restricted", "Restricted", "Recipients");
  ClickNode(window->tvwObjects_, gone);
  // A node without entries shows its pages unticked; the user ticks three.
  window->tvwFields->expandAll();
  Pump();
  for (const auto& [group, page] : {std::pair{"Mailboxes", "General"}, std::pair{"Mailboxes", "Permissions"},
                                    std::pair{"Distribution Lists", "General"}})
    ClickNode(window->tvwFields, Field(window->tvwFields, group, page));
  ClickNode(window->tvwObjects_, Node(kOrg));
  ui->clear();
  window->cmdExport->click();
  const auto prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1], "Exported successfully.");
  const std::string head = "Error occured while binding to the following item(s) : \r\n\r\n";
  ASSERT_EQ(prompts[0].rfind(head, 0), 0u);
  // One line per failed bind, each a whole item of its own call.
  std::vector<std::string> lines;
  const std::string body = prompts[0].substr(head.size());
  for (size_t at = 0, next; at < body.size(); at = next + 2) {
    next = body.find("\r\n", at);
    ASSERT_NE(next, std::string::npos) << "every item ends its line";
    lines.push_back(body.substr(at, next - at));
  }
  // At least one failure per call that binds the container.
  EXPECT_GE(lines.size(), 3u);
  for (const auto& line : lines) {
    size_t separators = 0;
    for (size_t at = line.find("@@"); at != std::string::npos; at = line.find("@@", at + 2)) ++separators;
    EXPECT_EQ(separators, 2u) << line;
    EXPECT_EQ(line.rfind("Recipients ", 0), 0u) << line;
    EXPECT_NE(line.find("@@   Access is denied."), std::string::npos) << line;
  }
}

// Print Plus through the real print component on the PDF device: one file
// per page of output, named with the page's title, each a readable PDF,
// and no idle second per file. Then Esc in the third job's status window:
// the first two files stay, nothing after them is printed, and the run
// ends as a cancel does.
TEST_F(ExportPlusRunTest, PrintPlusToPdfNamesEachFileAndStopsOnEsc) {
  Run("EX1", 1);
  ASSERT_EQ(Prompts().back(), "Exported successfully.");
  // The labels of the CSV run, without the stamp and the "_N" of a label
  // met twice.
  const std::regex csvName(R"(EX1_(.*?)(_\d+)?_\d\d_\d\d_\d{4}_\d\d_\d\d_\d\d\.csv)");
  std::vector<std::string> expected;
  for (const auto& f : FilesStarting(out, "EX1_")) {
    std::smatch m;
    const std::string name = f.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, csvName)) << name;
    expected.push_back(m[1].str() + " - 'EX1'");
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 10u);
  delete window;
  window = nullptr;

  const fs::path printed = home / "Print";
  const std::regex pdfName(R"(Velmorcast_\d\d_\d\d_\d{4}_\d\d_\d\d_\d\d (.*?)(_\d+)?\.pdf)");
  auto printRun = [&] {
    Open(1);
    Connect("EX1");
    window->cboPrinterName->setCurrentText("Velmorcast PDF");
    EXPECT_EQ(window->cboPrinterName->currentText().toStdString(), "Velmorcast PDF");
    ui->clear();
    window->cmdExport->click();
    Pump();
  };
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& f : FilesStarting(printed, "")) {
      std::smatch m;
      const std::string name = f.filename().string();
      EXPECT_TRUE(std::regex_match(name, m, pdfName)) << name;  // no temporary file left
      out.push_back(m[1].str());
    }
    std::sort(out.begin(), out.end());
    return out;
  };

  {
    velmo::test::PrintStatusWatch jobs;
    printRun();
    // Every job of the batch starts at once, without a single job's second
    // of grace.
    EXPECT_EQ(jobs.delays, std::vector<int>(expected.size(), 0));
  }
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back(), "Exported successfully.");
  EXPECT_EQ(titles(), expected);
  for (const auto& f : FilesStarting(printed, "Velmorcast_")) {
    std::string quoted = "'";
    for (const char c : f.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    FILE* p = ::popen(("pdfinfo " + quoted + "' 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
    EXPECT_EQ(::pclose(p), 0) << f << "\n" << text;
    EXPECT_NE(text.find("Pages:"), std::string::npos) << f;
  }
  // The main window says where the last file went.
  const std::string panel = main->Panel(1)->text().toStdString();
  ASSERT_EQ(panel.rfind("Printed to " + printed.string() + "/Velmorcast_", 0), 0u) << panel;
  EXPECT_TRUE(fs::exists(panel.substr(std::string("Printed to ").size()))) << panel;
  velmo::test::SaveShot(main, "main_printed_to");
  delete window;
  window = nullptr;

  // Esc as the third status window shows.
  fs::remove_all(printed);
  int shown = 0;
  velmo::test::PrintStatusWatch watch;
  watch.onShow = [&](QWidget* w) {
    if (++shown != 3) return;
    // Once its job prints: Esc arrives at the modal window (it has no
    // control that takes the focus, so the key goes to the window).
    auto* poll = new QTimer(w);
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, w, [w, poll] {
      if (w->findChild<QLabel*>("lblStatus")->text() == "Loading Please Wait ....") return;
      poll->stop();
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &press);
    });
    poll->start();
  };
  printRun();
  EXPECT_EQ(shown, 3);
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back(), "Information Print process for ExportPlus canceled in the middle.");
  const auto prompts = Prompts();
  EXPECT_EQ(std::count(prompts.begin(), prompts.end(), "Exported successfully."), 0);
  const auto kept = titles();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(window->iCancelClicked, 0);
}

namespace {

// Hands every event of the application's objects to a function.
struct EventWatch : QObject {
  std::function<void(QObject*, QEvent::Type)> on;
  bool eventFilter(QObject* o, QEvent* e) override {
    on(o, e->type());
    return false;
  }
};

// The box the windowed seam shows for a text, saved as a picture: its
// height and its screen's, in pixels.
std::pair<int, int> ShownBoxHeight(const std::string& text, const std::string& shot) {
  std::pair<int, int> heights{-1, -1};
  QTimer poll;
  const auto start = std::chrono::steady_clock::now();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box && std::chrono::steady_clock::now() - start < velmo::test::HangBound(std::chrono::seconds(20))) return;  // else a hang
    poll.stop();
    if (!box) return;
    heights = {box->frameGeometry().height(), box->screen()->availableGeometry().height()};
    velmo::test::SaveShot(box, shot);
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(0);
  velmo::QtUi().MsgBox(text, velmo::ui::vbInformation, "Velmorine for Exchange Server (Velmorcast)");
  std::cout << shot << ": " << heights.first << " px high on a " << heights.second << " px screen\n";
  return heights;
}

}  // namespace

// Outputs that cannot be written (a full or read-only folder, a read-only
// Print folder): one error-log line each with section, file and reason,
// and one closing box that counts the reason, names the folder and lists
// 15 files (the run's database file and 15 of its tables), within the
// screen. A failed print job shows no box of its own.
TEST_F(ExportPlusRunTest, FailedOutputsAreCountedByReasonInABoxThatFitsTheScreen) {
  const struct {
    const char* name;
    short mode;
    fs::path folder;
    bool full;           // else read-only: from the start, or once Export Plus checked it
    std::string reason;  // "" for the print component's own
    int format = 1;      // CSV; 0 a database
  } cases[] = {{"csv_full_folder", 0, out, true, "No space left on device"},
               {"csv_read_only_folder", 0, out, false, "Read-only file system"},
               {"mdb_read_only_folder", 0, out, false, "", 0},
               {"print_read_only_folder", 1, home / "Print", false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velmo::test::SmallFileSystem disk(c.folder);
    if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.Why();
    if (c.full) disk.Fill();
    if (!c.full && c.mode == 1) ASSERT_TRUE(disk.MakeReadOnly());
    EventWatch output;
    output.on = [&](QObject* o, QEvent::Type type) {
      if (type == QEvent::Show && o == gfrmAutoFormat && gfrmAutoFormat->iEPInfo == 2 && !c.full && c.mode == 0)
        EXPECT_TRUE(disk.MakeReadOnly());
    };
    qApp->installEventFilter(&output);
    Open(c.mode);
    Connect("EX1");
    window->optFormat[c.format]->click();
    window->txtPath->setText(QString::fromStdString(out.string()));
    window->cboPrinterName->setCurrentText("Velmorcast PDF");
    const size_t logged = ErrorLog().size();
    ui->clear();
    window->cmdExport->click();
    qApp->removeEventFilter(&output);
    ASSERT_EQ(Prompts().size(), 1u);
    const auto [height, screen] = ShownBoxHeight(Prompts()[0], std::string("exportplus_failed_") + c.name);
    EXPECT_LE(height, screen);
    EXPECT_EQ(FilesStarting(c.folder, "").size(), c.full ? 1u : 0u);  // the filler only

    [&] {
      const std::regex entry("      -?\\d+      (.+) : (.+) : (.+)      frmExportPlus FillGridAndExport " +
                             std::string(c.mode ? "Print" : "Export") + " Failed \r?$");
      std::vector<fs::path> files;
      std::vector<std::string> sections;
      std::set<std::string> reasons;
      std::istringstream log(ErrorLog().substr(logged));
      for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, entry)) continue;
        files.emplace_back(m[2].str());
        sections.push_back(m[1].str());
        std::string section = m[1].str();
        std::replace(section.begin(), section.end(), '/', '_');
        EXPECT_EQ(files.back().parent_path(), c.folder) << line;
        if (c.format == 0) EXPECT_EQ(files.back(), files.front()) << line;
        if (c.format != 0) EXPECT_NE(files.back().filename().string().find(section), std::string::npos) << line;
        reasons.insert(m[3].str());
      }
      const size_t n = files.size();
      ASSERT_GT(n, 15u);
      ASSERT_EQ(reasons.size(), 1u);
      const std::string reason = *reasons.begin();
      if (!c.reason.empty()) EXPECT_EQ(reason, c.reason);
      const QStringList lines = QString::fromStdString(Prompts()[0]).split("\r\n");
      ASSERT_EQ(lines.size(), 20) << Prompts()[0];
      EXPECT_EQ(lines[0], "Exported with errors. These outputs could not be written:");
      EXPECT_TRUE(lines[1].startsWith(QString::fromStdString(reason.substr(0, 40)))) << Prompts()[0];
      EXPECT_TRUE(lines[1].endsWith(QString(" (%1 outputs)").arg(n))) << Prompts()[0];
      if (c.format == 0) {
        EXPECT_EQ(lines[3].toStdString(), "File: " + files[0].string());
        for (int i = 0; i < 15; ++i) EXPECT_EQ(lines[4 + i].toStdString(), sections[i]);
      } else {
        EXPECT_EQ(lines[3].toStdString(), "Folder: " + c.folder.string());
        for (int i = 0; i < 15; ++i) EXPECT_EQ(lines[4 + i].toStdString(), files[i].filename().string());
      }
      EXPECT_EQ(lines[19], QString("... and %1 more (see VelmorcastErrorLog.log)").arg(n - 15));
    }();
    delete window;
    window = nullptr;
  }
}

// A failed job's reason as Print Plus and the scheduled run count it: the
// cause a job gives on the last line of its message, without the file it
// names, else the printer-problem text's first line.
TEST(PrintJobFailure, ReasonIsTheCauseWithoutItsFile) {
  const std::string problem = "P cannot print.\r\nTry one or more of the following:\r\n\r\n*Reinstall.\r\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{problem}, "P cannot print."},
      {{problem + "Cannot write \"/a/V 1 \"x\".pdf\": No space left on device"}, "No space left on device"},
      {{"Please assign the source grid"}, "Please assign the source grid"},
      {{}, "The print job failed without a message."}};
  for (const auto& [shown, reason] : cases) EXPECT_EQ(velmo::exporting::PrintJobFailureReason(shown), reason);
}

// Esc stops a Print Plus run whichever window holds the keyboard: the
// progress window between two jobs, or while the second job's status
// window shows (that window does not take the keyboard); a job's status
// window the moment it holds it; that window as its job ends, before it is
// gone. The first job's file stays, the second job's does not, and no job
// starts after.
TEST_F(ExportPlusRunTest, EscStopsPrintPlusWhereverItIsPressed) {
  enum At { BetweenJobs, ProgressWindowDuringJob, StatusWindowShown, StatusWindowClosing };
  for (const At at : {BetweenJobs, ProgressWindowDuringJob, StatusWindowShown, StatusWindowClosing}) {
    SCOPED_TRACE(at);
    fs::remove_all(home / "Print");
    int shown = 0, ended = 0;
    bool pressed = false;
    QWidget* second = nullptr;  // the second job's status window while it shows
    auto escAt = [&](QWidget* w) {
      pressed = true;
      if (w) {  // a key the window system sends to the window it was pressed in
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
      } else {
        velmo::test::PressKey(Qt::Key_Escape);
      }
    };
    EventWatch status;
    status.on = [&](QObject* o, QEvent::Type type) {
      if (o->objectName() != "frmPrintStatus" || !o->isWidgetType()) return;
      auto* w = static_cast<QWidget*>(o);
      if (type == QEvent::Show && ++shown == 2) {
        second = w;
        QWidget* progress = gfrmAutoFormat->focusWidget() ? gfrmAutoFormat->focusWidget() : gfrmAutoFormat;
        if (at == ProgressWindowDuringJob)
          QMetaObject::invokeMethod(w, [&, progress] { escAt(progress); }, Qt::QueuedConnection);
      }
      if (type != QEvent::Hide) return;
      ++ended;
      if (w != second) return;
      second = nullptr;
      if (at == StatusWindowClosing) QMetaObject::invokeMethod(w, [&, w] { escAt(w); }, Qt::QueuedConnection);
    };
    const auto activated = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [&](QWindow* focus) {
      if (at == StatusWindowShown && !pressed && second && focus == second->windowHandle()) escAt(nullptr);
    });
    QTimer between;
    QObject::connect(&between, &QTimer::timeout, [&] {
      if (at != BetweenJobs || pressed || ended < 1 || QApplication::activeModalWidget() != gfrmAutoFormat) return;
      ASSERT_TRUE(velmo::test::FocusControl(gfrmAutoFormat->cmdCancel));
      escAt(nullptr);
    });
    qApp->installEventFilter(&status);
    between.start(0);
    Open(1);
    Connect("EX1");
    window->cboPrinterName->setCurrentText("Velmorcast PDF");
    ui->clear();
    window->cmdExport->click();
    between.stop();
    QObject::disconnect(activated);
    qApp->removeEventFilter(&status);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(shown, at == BetweenJobs ? 1 : 2);
    EXPECT_EQ(Prompts(), std::vector<std::string>{"Information Print process for ExportPlus canceled in the middle."});
    EXPECT_EQ(FilesStarting(home / "Print", "").size(), 1u);
    delete window;
    window = nullptr;
  }
}

// A mouse click on the progress window's Cancel while a job prints asks
// nothing (the run holds the server's collection lock, and the job's own
// messages are kept for the closing message): it stops the run once the
// job under way has printed.
TEST_F(ExportPlusRunTest, CancelClickedWhileAJobPrintsStopsTheRunAfterIt) {
  const std::string closing = "Information Print process for ExportPlus canceled in the middle.";
  fs::remove_all(home / "Print");
  bool clicked = false;
  velmo::test::PrintStatusWatch watch;
  watch.onShow = [&](QWidget* w) {
    if (watch.delays.size() != 2) return;
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, w, [&, w, poll] {
      if (w->findChild<QLabel*>("lblStatus")->text() == "Loading Please Wait ....") return;
      poll->stop();
      clicked = true;
      QTest::mouseClick(gfrmAutoFormat->cmdCancel, Qt::LeftButton);
    });
    poll->start(0);
  };
  Open(1);
  Connect("EX1");
  window->cboPrinterName->setCurrentText("Velmorcast PDF");
  ui->clear();
  window->cmdExport->click();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(Prompts(), std::vector<std::string>{closing});
  EXPECT_EQ(FilesStarting(home / "Print", "").size(), 2u);
  delete window;
  window = nullptr;
}

// Two Print Plus runs from one window, nothing changed between them, lay
// out every output alike: each output's grid has the same column widths
// in both runs (an earlier output's widths do not carry over), and so the
// same pages.
TEST_F(ExportPlusRunTest, PrintPlusRunsOfOneWindowLayOutTheSamePages) {
  InstallRecordingPrinter();
  Open(1);
  Connect("EX1");
  std::map<std::string, std::vector<int>> widths;
  RecordingPrinter::onOutput = [&](const std::string&) {
    std::vector<int>& w = widths[gstrReportTitle];
    for (int c = 0; c < RecordingPrinter::grid->Cols(); ++c) w.push_back(RecordingPrinter::grid->ColWidth(c));
  };
  window->cmdExport->click();
  const auto first = std::exchange(widths, {});
  window->cmdExport->click();
  UninstallRecordingPrinter();
  ASSERT_GT(first.size(), 100u);
  EXPECT_EQ(widths, first);
}

// The directory lost (stopped or killed) after the run's connect and its
// clearing, as its collection window shows, before the collector's first
// call: the run asks it once, logs the failure once and says so in its one
// closing box, whichever way the directory went.
TEST_F(ExportPlusRunTest, ADirectoryLostBeforeTheFirstCallIsToldInOneBox) {
  const int port = velmo::test::SamplePort("EX1");
  ASSERT_GT(port, 0);
  const std::string failure = "      -2147016646      The server is not operational.      ";
  for (const auto loss : {velmo::test::LdapProxy::Loss::Stop, velmo::test::LdapProxy::Loss::Kill}) {
    SCOPED_TRACE(loss == velmo::test::LdapProxy::Loss::Stop ? "stopped" : "killed");
    velmo::test::LdapProxy proxy(port);
    velmo::test::UseSampleDirectory hosts(proxy.WriteHostsFile(home.dir()));
    velmo::ads::ResetSessions();
    velmo::ads::SetTimeouts(2, 3);
    Open(0);
    Connect("EX1");
    window->optFormat[1]->click();
    window->txtPath->setText(QString::fromStdString(out.string()));
    EventWatch collecting;
    collecting.on = [&](QObject* o, QEvent::Type type) {
      if (type == QEvent::Show && o == gfrmAutoFormat && gfrmAutoFormat->iEPInfo == 1) proxy.Lose(loss);
    };
    qApp->installEventFilter(&collecting);
    const size_t logged = ErrorLog().size();
    ui->clear();
    window->cmdExport->click();
    qApp->removeEventFilter(&collecting);
    velmo::ads::SetTimeouts(10, 120);
    const auto prompts = Prompts();
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts.empty() ? "" : prompts.back(),
              "Exported with errors. The export is incomplete: the collection of 'EX1' did not finish.\r\n"
              "-2147016646:The server is not operational.");
    const std::string log = ErrorLog().substr(logged);
    size_t lines = 0;
    for (size_t at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u);
    delete window;
    window = nullptr;
    velmo::ads::ResetSessions();
  }
}

// The server box shows the server the window works on: a name typed
// without Enter is taken when the box is left (Tab) or by Export, Print
// and Add to Favorites before anything is deleted, collected or written;
// a name that does not answer exports nothing.
TEST_F(ExportPlusRunTest, TheServerTypedInTheBoxIsTheOneExportedWithoutEnter) {
  Open(0);
  Connect("EX1");
  ASSERT_TRUE(window->cmdExport->isEnabled());
  window->optFormat[1]->click();
  window->txtPath->setText(QString::fromStdString(out.string()));
  // Rows of EX1 collected before stay: no run below is EX1's.
  Insert("MailboxGeneral", {"ServerName", "Display Name"}, {db::Value(std::string("EX1")), db::Value(std::string("Kept"))});
  auto typeInBox = [&](const std::string& name) {
    ASSERT_TRUE(velmo::test::FocusControl(window->cboServerName));
    window->cboServerName->lineEdit()->selectAll();
    velmo::test::PressKey(Qt::Key_Delete);
    velmo::test::TypeText(name);
    EXPECT_EQ(window->cboServerName->currentText().toStdString(), name);
  };

  // Typed, then Export clicked: the run is EX2's.
  typeInBox("EX2");
  ui->clear();
  QTest::mouseClick(window->cmdExport, Qt::LeftButton);
  Pump();
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back(), "Exported successfully.");
  EXPECT_EQ(window->strEPServerName, "EX2");
  EXPECT_GT(FilesStarting(out, "EX2_").size(), 10u);
  EXPECT_EQ(FilesStarting(out, "EX1_").size(), 0u);
  EXPECT_EQ(Count("select * from MailboxGeneral where [Display Name]='Kept'"), 1);
  const size_t files = FilesStarting(out, "").size();
  const long rowsOfEX2 = Count("select * from ContainerInfo where ServerName='EX2'");
  EXPECT_GT(rowsOfEX2, 0);

  // Tab out of the box connects to the name typed and rebuilds the tree.
  typeInBox("EX10");
  velmo::test::PressKey(Qt::Key_Tab);
  Pump();
  EXPECT_EQ(window->strEPServerName + "/" + window->strEPSiteName, "EX10/Hilltop");
  EXPECT_NE(FindTreeNode(*window->tvwObjects_, "o=Velmor/ou=Hilltop"), nullptr);
  EXPECT_EQ(FindTreeNode(*window->tvwObjects_, kLakeside), nullptr);
  ASSERT_TRUE(window->cmdAddtoFav->isEnabled());

  // Add to Favorites adds the server the box shows.
  typeInBox("EX2");
  QTest::mouseClick(window->cmdAddtoFav, Qt::LeftButton);
  Pump();
  EXPECT_EQ(window->strEPServerName + "/" + window->strEPSiteName, "EX2/Lakeside");
  EXPECT_NE(FindTreeNode(*window->tvwObjects_, "o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers/cn=EX2"), nullptr);
  EXPECT_EQ(Count("select * from VELMORCFavourites where IsFavouriteSrv='Yes'"), 1);
  EXPECT_EQ(Count("select * from VELMORCFavourites where ServerName='EX2' and IsFavouriteSrv='Yes'"), 1);

  // A name that does not answer: one box, and nothing deleted or written.
  typeInBox("NOSUCH");
  ui->clear();
  QTest::mouseClick(window->cmdExport, Qt::LeftButton);
  Pump();
  ASSERT_EQ(Prompts().size(), 1u);
  EXPECT_NE(Prompts()[0].find("NOSUCH"), std::string::npos) << Prompts()[0];
  EXPECT_FALSE(window->cmdExport->isEnabled());
  EXPECT_EQ(window->tvwObjects_->topLevelItemCount(), 0);
  EXPECT_EQ(FilesStarting(out, "").size(), files);
  EXPECT_EQ(Count("select * from MailboxGeneral where [Display Name]='Kept'"), 1);
  EXPECT_EQ(Count("select * from ContainerInfo where ServerName='EX2'"), rowsOfEX2);

  // Print Plus alike: every page printed is the typed server's.
  delete window;
  window = nullptr;
  InstallRecordingPrinter();
  Open(1);
  Connect("EX1");
  typeInBox("EX2");
  ui->clear();
  QTest::mouseClick(window->cmdExport, Qt::LeftButton);
  Pump();
  UninstallRecordingPrinter();
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back(), "Exported successfully.");
  size_t ofEX2 = 0, others = 0;
  for (const auto& c : RecordingPrinter::calls)
    if (c.rfind("Title2(", 0) == 0) ++(c.find(" - 'EX2',") != std::string::npos ? ofEX2 : others);
  EXPECT_GT(ofEX2, 3u);
  EXPECT_EQ(others, 0u);
  EXPECT_EQ(Count("select * from MailboxGeneral where [Display Name]='Kept'"), 1);

  // "EX1" typed over a list of EX2 and EX10 stays EX1: the run is EX1's.
  delete window;
  window = nullptr;
  Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"},
         {db::Value(std::string("EX10")), db::Value(std::string("No")), db::Value(std::string("Yes"))});
  Open(0);
  ASSERT_EQ(window->cboServerName->findText("EX10"), window->cboServerName->count() - 1);
  Connect("EX2");
  window->optFormat[1]->click();
  window->txtPath->setText(QString::fromStdString(out.string()));
  typeInBox("EX1");
  ui->clear();
  QTest::mouseClick(window->cmdExport, Qt::LeftButton);
  Pump();
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back(), "Exported successfully.");
  EXPECT_EQ(window->strEPServerName, "EX1");
  EXPECT_GT(FilesStarting(out, "EX1_").size(), 10u);
  EXPECT_EQ(FilesStarting(out, "EX10_").size(), 0u);
}

// The site's containers not read as the window's tree was built: the relay
// answers busy (or unavailable) to the site's listing, or to its own read.
// The site holds its placeholder and the status bar says why. Healed by
// Export, the run reads the site again and writes every output of a whole
// run; the same after the user expands the site by hand. Still answering
// at Export, the closing box names the site. A recipient container whose
// expansion failed is no failure of the run. Export Plus and Print Plus.
// Then listings below pages failing through a whole Export Plus run: each
// output missing is named in the closing box.
TEST_F(ExportPlusRunTest, ASiteUnreadAtTheTreesBuildIsReadAtTheRunAndEveryOutputAFailureKeptIsNamed) {
  using velmo::test::LdapProxy;
  velmo::test::LdapProxy relay(velmo::test::SamplePort("EX1"));
  velmo::test::UseSampleDirectory use(relay.WriteHostsFile(home.dir()));
  const std::string siteDn = "ou=Lakeside,o=Velmor";
  // What a run wrote: the CSV files' sections, or the printed titles.
  const auto outputs = [&](short mode) {
    std::vector<std::string> found;
    if (mode == 1) {
      for (const auto& call : RecordingPrinter::calls)
        if (call.rfind("Title2(", 0) == 0) found.push_back(call);
    } else {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(out, ec)) {
        const std::string name = e.path().filename().string();  // EX1_<section>_MM_DD_YYYY_HH_MM_SS.csv
        found.push_back(name.substr(0, name.size() - std::string("_MM_DD_YYYY_HH_MM_SS.csv").size()));
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  // The window built while `atBuild` answers, `before` done, and Export
  // clicked while `atExport` answers: what it wrote.
  const auto run = [&](short mode, const LdapProxy::Alteration& atBuild, const std::function<void()>& before,
                       const LdapProxy::Alteration& atExport) {
    velmo::ads::ResetSessions();
    fs::remove_all(out);
    SetStatusText("");
    ui->clear();
    if (mode == 1) InstallRecordingPrinter();
    relay.Alter(atBuild);
    Open(mode);
    Connect("EX1");
    relay.Alter(nullptr);
    if (mode == 0) {
      window->optFormat[1]->click();
      window->txtPath->setText(QString::fromStdString(out.string()));
    }
    if (before) before();
    relay.Alter(atExport);
    ui->clear();
    RecordingPrinter::calls.clear();
    window->cmdExport->click();
    Pump();
    relay.Alter(nullptr);
    if (mode == 1) UninstallRecordingPrinter();
    return outputs(mode);
  };
  const auto status = [&] { return main->Panel(1)->text().toStdString(); };
  const auto closeWindow = [&] {
    delete window;
    window = nullptr;
  };
  for (const short mode : {0, 1}) {
    SCOPED_TRACE(mode ? "Print Plus" : "Export Plus");
    const std::vector<std::string> whole = run(mode, nullptr, nullptr, nullptr);
    ASSERT_GT(whole.size(), 100u);
    ASSERT_EQ(Prompts().back(), "Exported successfully.");
    closeWindow();
    struct Trouble {
      const char* what;
      bool listing;
      int code;
      std::string reason;
    };
    for (const Trouble& t :
         {Trouble{"the site's listing", true, 51, "-2147016690:The server is busy."},
          Trouble{"the site's read", false, mode ? 52 : 51,
                  mode ? "-2147016689:The server is unavailable." : "-2147016690:The server is busy."}}) {
      // The connect lists the site's containers too, before the tree does:
      // that listing is answered as the server answers it.
      const auto trouble = [&]() -> LdapProxy::Alteration {
        return [inner = LdapProxy::Answer(siteDn, t.code, t.listing), skip = std::make_shared<int>(t.listing ? 1 : 0)](
                   uint8_t op, std::vector<uint8_t>& m) {
          const std::vector<uint8_t> before = m;
          inner(op, m);
          if (m != before && (*skip)-- > 0) m = before;
        };
      };
      // The relay answered: the site holds its placeholder, the status
      // bar says why, no box.
      const auto answered = [&] {
        QTreeWidgetItem* site = Node(kLakeside);
        ASSERT_NE(site, nullptr);
        EXPECT_TRUE(AwaitsExpansion(site));
        EXPECT_FALSE(site->isExpanded());
        EXPECT_EQ(FindTreeNode(*window->tvwObjects_, kRecipients), nullptr);
        EXPECT_EQ(status(),
                  "The containers of 'Lakeside' could not be read: " + t.reason + " Expand it again to read them.");
        EXPECT_TRUE(ui->shown().empty()) << ui->shown().front().prompt;
        if (mode == 0 && !t.listing) ShotAtProgramFont("frmExportPlus-site-not-read");
      };
      {
        SCOPED_TRACE(std::string(t.what) + ": healed before Export");
        EXPECT_EQ(run(mode, trouble(), answered, nullptr), whole);
        EXPECT_EQ(Prompts().back(), "Exported successfully.");
        EXPECT_FALSE(AwaitsExpansion(Node(kLakeside)));
        closeWindow();
      }
      {
        SCOPED_TRACE(std::string(t.what) + ": healed, the site expanded by hand");
        const auto expand = [&] {
          answered();
          ASSERT_TRUE(velmo::test::FocusControl(window->tvwObjects_));
          window->tvwObjects_->setCurrentItem(Node(kLakeside));
          QTest::keyClick(window->tvwObjects_, Qt::Key_Right);
          EXPECT_FALSE(AwaitsExpansion(Node(kLakeside)));
          ASSERT_NE(FindTreeNode(*window->tvwObjects_, kRecipients), nullptr);
          // Its containers show their default ticks.
          ClickNode(window->tvwObjects_, Node(kRecipients));
          window->tvwFields->expandAll();
          QTreeWidgetItem* general = Field(window->tvwFields, "Mailboxes", "General");
          ASSERT_NE(general, nullptr);
          EXPECT_EQ(FieldImage(general), "Check");
        };
        EXPECT_EQ(run(mode, trouble(), expand, nullptr), whole);
        EXPECT_EQ(Prompts().back(), "Exported successfully.");
        closeWindow();
      }
      {
        SCOPED_TRACE(std::string(t.what) + ": still answering at Export");
        const std::vector<std::string> written =
            run(mode, trouble(), answered, LdapProxy::Answer(siteDn, 51, t.listing));
        EXPECT_LT(written.size(), whole.size());
        const std::string last = Prompts().back();
        EXPECT_EQ(last.rfind("Exported with errors. The containers of 'Lakeside' could not be read: -2147016690:", 0),
                  0u)
            << last;
        EXPECT_NE(last.find("Their outputs were not written."), std::string::npos) << last;
        EXPECT_TRUE(AwaitsExpansion(Node(kLakeside)));
        closeWindow();
      }
    }
    {
      // A recipient container whose expansion was answered busy keeps its
      // placeholder; the run does not read it, and it is no failure.
      SCOPED_TRACE("a container's expansion answered busy");
      const auto expandBusy = [&] {
        QTreeWidgetItem* recipients = Node(kRecipients);
        ASSERT_NE(recipients, nullptr);
        ASSERT_TRUE(velmo::test::FocusControl(window->tvwObjects_));
        window->tvwObjects_->setCurrentItem(recipients);
        relay.Alter(LdapProxy::Answer("cn=Recipients," + siteDn, 51, true));
        QTest::keyClick(window->tvwObjects_, Qt::Key_Right);
        relay.Alter(nullptr);
        EXPECT_TRUE(AwaitsExpansion(recipients));
        EXPECT_EQ(status(),
                  "The containers of 'Recipients' could not be read: -2147016690:The server is busy. "
                  "Expand it again to read them.");
      };
      EXPECT_EQ(run(mode, nullptr, expandBusy, nullptr), whole);
      EXPECT_EQ(Prompts().back(), "Exported successfully.");
      closeWindow();
    }
    if (mode == 1) continue;
    // Outputs by label: a label a run used already takes "_2" only when
    // written, so a label counts once per output. Every output missing from
    // the folder against the whole run is named; with exactly, nothing
    // written is named. The count of outputs missing comes back.
    const auto everyMissingNamed = [&](const std::vector<std::string>& written, bool exactly) {
      const auto label = [&](std::string name) {
        const size_t cut = name.find_last_of('_');
        if (cut != std::string::npos && name.find_first_not_of("0123456789", cut + 1) == std::string::npos &&
            std::binary_search(whole.begin(), whole.end(), name.substr(0, cut)))
          name.resize(cut);
        return name;
      };
      std::map<std::string, int> missing, named;
      for (const auto& name : whole) ++missing[label(name)];
      for (const auto& name : written) --missing[label(name)];
      for (const auto& failure : window->OutputFailures()) {
        std::string section = "EX1_" + failure.section;
        std::replace(section.begin(), section.end(), '/', '_');
        ++named[section];
      }
      int count = 0;
      for (const auto& [name, n] : missing) {
        EXPECT_GE(n, 0) << name << ": written, not in a whole run";
        EXPECT_GE(named[name], n) << name << ": missing, not named";
        if (exactly) EXPECT_LE(named[name], n) << name << ": written, named as not written";
        count += n;
      }
      return count;
    };
    {
      // Listings below pages answered with a time limit (and unavailable)
      // through the whole run: the recipient container's, its
      // sub-container's and the server's protocols'. Every output missing
      // from the folder is named, those that came out without rows
      // because a call failed as a whole included.
      SCOPED_TRACE("listings below pages failing through the run");
      const std::string lakeside = "ou=Lakeside,o=Velmor";
      const auto listingsFail = [&]() -> LdapProxy::Alteration {
        std::vector<LdapProxy::Alteration> each{
            LdapProxy::Answer("cn=Recipients," + lakeside, 3, true),
            LdapProxy::Answer("cn=Europe,cn=Sales,cn=Recipients," + lakeside, 52, true),
            LdapProxy::Answer("cn=Protocols,cn=EX1,cn=Servers,cn=Configuration," + lakeside, 3, true)};
        return [each](uint8_t op, std::vector<uint8_t>& m) {
          for (const auto& alter : each) alter(op, m);
        };
      };
      EXPECT_GT(everyMissingNamed(run(mode, nullptr, nullptr, listingsFail()), false), 50);
      EXPECT_EQ(Prompts().back().rfind("Exported with errors. These outputs could not be written:", 0), 0u);
      closeWindow();
    }
    {
      // The site's own read answered busy through the run (the tree built
      // whole): the walk down from the organisation stops at the site, and
      // every output it kept from the folder is named, and only those: the
      // site's containers' below it (their permissions among them) too.
      SCOPED_TRACE("the site's read failing through the run");
      const std::vector<std::string> written = run(mode, nullptr, nullptr, LdapProxy::Answer(siteDn, 51));
      EXPECT_EQ(std::count(written.begin(), written.end(), "EX1_Configuration Permissions"), 0);
      const int missing = everyMissingNamed(written, true);
      EXPECT_GT(missing, 20);
      std::cout << "the site's read busy: " << missing << " outputs missing, " << window->OutputFailures().size()
                << " named\n";
      EXPECT_EQ(Prompts().back().rfind("Exported with errors. These outputs could not be written:", 0), 0u)
          << Prompts().back();
      closeWindow();
    }
    {
      // Every listing of the site's containers answered busy through the
      // run: no collector finds the server's site, and the box gives the
      // listing's reason, not the server's absence.
      SCOPED_TRACE("the site's listing failing through the run");
      run(mode, nullptr, nullptr, LdapProxy::Answer(siteDn, 51, true));
      const std::string last = Prompts().back();
      EXPECT_NE(last.find("The export is incomplete: the collection of 'EX1' did not finish.\r\n"
                          "-2147016690:The server is busy."),
                std::string::npos)
          << last;
      EXPECT_EQ(last.find("not found among the computers"), std::string::npos) << last;
      closeWindow();
    }
    {
      // The server's protocols' listing alone answered with a time limit
      // through the run: every output of the site's protocols is written,
      // and each output missing is one of the server's protocols, named;
      // no other output is named.
      SCOPED_TRACE("the server's protocols' listing failing through the run");
      const std::vector<std::string> written = run(
          mode, nullptr, nullptr,
          LdapProxy::Answer("cn=Protocols,cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor", 3, true));
      const auto levelOf = [](const std::string& name) -> std::string {
        for (const char* protocol : {"HTTP", "IMAP4", "LDAP", "NNTP", "POP3"}) {
          if (name.rfind(std::string("EX1_") + protocol, 0) == 0) return "Site";
          if (name.rfind(std::string("EX1_Server") + protocol, 0) == 0) return "Server";
        }
        return "";
      };
      std::set<std::string> named;
      for (const auto& failure : window->OutputFailures()) {
        std::string section = "EX1_" + failure.section;
        std::replace(section.begin(), section.end(), '/', '_');
        named.insert(section);
      }
      std::vector<std::string> missing;
      std::set_difference(whole.begin(), whole.end(), written.begin(), written.end(), std::back_inserter(missing));
      int site = 0;
      for (const auto& name : whole) site += levelOf(name) == "Site";
      EXPECT_GT(site, 20);
      EXPECT_FALSE(missing.empty());
      for (const auto& name : missing) {
        EXPECT_EQ(levelOf(name), "Server") << name;
        EXPECT_EQ(named.count(name), 1u) << name << ": missing, not named";
      }
      for (const auto& name : named) EXPECT_EQ(levelOf(name), "Server") << name << ": named, written whole";
      std::cout << site << " outputs of the site's protocols; " << missing.size() << " of the server's named\n";
      closeWindow();
    }
  }
}
