// bench_reports [MAILBOXES] [ROUNDS]
//
// Fills a fresh inventory database with a recipient container "Bulk" of
// MAILBOXES mailboxes (default 20,000) in the collector's row shapes: a
// General row, two e-mail addresses and three permission entries per
// mailbox, the container's own row and 2,000 permission entries on it.
// Then times, best of ROUNDS (default 3):
//  1. the custom report window's Mailboxes tab of Bulk (recipient by
//     recipient: General, E-Mail Addresses, Permissions), its click from
//     the Summary tab to filled grid, and the grid's showing alone; the
//     reference runs the same statements (the recipients, then each page
//     once);
//  2. the multi-table report of the Bulk node (its General and
//     Permissions pages), its click from Recipients to filled grid;
//  3. the filter wizard's OK with three conditions on Bulk's Mailboxes
//     General page in a browse window, click to filled grid;
// each beside the same statements run through the SQLite library directly
// on the same file (prepared once, every cell read as text), and prints
// every figure, the statements sent and the targets (at most twice the
// reference; the Mailboxes tab within 5 s). Every timed part is driven by
// a user's clicks on the nodes, tabs and button. Exits 1 when any target
// is missed or a timed part did not do its work (the tab short of a row
// per mailbox, the summary or the filter not showing the reference's
// rows), naming each.
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Database.h"
#include "FlexGrid.h"
#include "BenchWindows.h"
#include "Mdifrm.h"
#include "TestHome.h"
#include "Ui.h"
#include "UserInput.h"
#include "frmCustomReport.h"
#include "frmExch.h"
#include "frmFilterWizard.h"
#include "modExch.h"
#include "modExchTree.h"
#include "modGlobals.h"
#include "QtNotices.h"

namespace db = velmo::db;

namespace {

const std::string kSite = "o=Velmor/ou=Lakeside";
const std::string kRecipients = kSite + "/cn=Recipients";
const std::string kBulk = kRecipients + "/cn=Bulk";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <class F>
double Best(int rounds, F&& run) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, Seconds(start));
  }
  return best;
}

using velmo::bench::Pump;

void Fill(long mailboxes) {
  const char* titles[] = {"Engineer", "Sales", "Manager", "Clerk", "Director"};
  gConn->BeginTrans();
  for (long i = 0; i < mailboxes; ++i) {
    const std::string alias = "bulk" + std::to_string(i);
    const std::string name = "Bulk Mailbox " + std::to_string(i);
    gConn->Execute(
        "insert into MailboxGeneral (ServerName,[Object Path],[Display Name],[Alias Name],[Title],[Department],"
        "[Created],[Home Server]) values ('EX1',?,?,?,?,?,'1999-03-15 09:00:01','EX1')",
        {db::Value(kBulk), db::Value(name), db::Value(alias), db::Value(titles[i % 5]),
         db::Value("Dept " + std::to_string(i % 40))});
    for (const char* type : {"SMTP", "X400"})
      gConn->Execute(
          "insert into MailboxDLEmailAddr (ServerName,[Object Path],[Display Name],[Alias Name],[Email Address Type],"
          "[Email Address],[Home Server]) values ('EX1',?,?,?,?,?,'EX1')",
          {db::Value(kBulk), db::Value(name), db::Value(alias), db::Value(type),
           db::Value(std::string(type) + ":" + alias + "@velmor.example")});
    for (const char* who : {"CORP\\Administrator", "CORP\\svc-exchange", "CORP\\"})
      gConn->Execute(
          "insert into MailboxPerm (ServerName,[Object Path],[Display Name],[Alias Name],"
          "[Windows NT Accounts With Permissions],[Roles],[Home Server]) values ('EX1',?,?,?,?,'User','EX1')",
          {db::Value(kBulk), db::Value(name), db::Value(alias),
           db::Value(std::string(who) + (who[5] ? "" : alias))});
  }
  gConn->Execute(
      "insert into ContainerInfo (ServerName,[Object Path],[Display Name],[Directory Name],[Created]) values "
      "('EX1',?,'Bulk','Bulk','1999-03-15 09:00:01')",
      {db::Value(kBulk)});
  for (int i = 0; i < 2000; ++i)
    gConn->Execute(
        "insert into ServerObjectsPerm (ServerName,[Object Path],[Display Name],[Directory Name],"
        "[Windows NT Accounts With Permissions],[Roles]) values ('EX1',?,'Bulk','Bulk',?,'Admin.')",
        {db::Value(kBulk), db::Value("CORP\\user" + std::to_string(i))});
  for (const auto& [tab, value] : std::vector<std::pair<std::string, std::string>>{
           {"MailboxesGeneral", "Alias Name,Title,Created"},
           {"MailboxesE-Mail Addresses", "Email Address Type,Email Address"},
           {"MailboxesPermissions", "Windows NT Accounts With Permissions,Roles"},
           {"Container2General", "Directory Name,Created"},
           {"Container2Permissions", "Windows NT Accounts With Permissions,Roles"}})
    gConn->Execute("insert into VELMORCCustomReports values(?,'Bench',?)", {db::Value(tab), db::Value(value)});
  gConn->CommitTrans();
}

// The same statements through SQLite itself.
class Reference {
 public:
  explicit Reference(const std::string& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    // The text columns' collation, folding ASCII letters.
    for (const char* name : {"UNICODE_NOCASE"})
      sqlite3_create_collation(db_, name, SQLITE_UTF8, nullptr,
                               [](void*, int n1, const void* a, int n2, const void* b) {
                                 const int n = std::min(n1, n2);
                                 const int c = strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b),
                                                           static_cast<size_t>(n));
                                 return c ? c : n1 - n2;
                               });
  }
  ~Reference() { sqlite3_close(db_); }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      std::cerr << "reference: " << sqlite3_errmsg(db_) << "\n  " << sql << "\n";
    return s;
  }
  // Reads every row of a prepared statement as texts.
  static long Read(sqlite3_stmt* s, std::vector<std::vector<std::string>>& rows) {
    long n = 0;
    const int cols = sqlite3_column_count(s);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c)
        if (auto* t = sqlite3_column_text(s, c)) row[static_cast<size_t>(c)] = reinterpret_cast<const char*>(t);
      rows.push_back(std::move(row));
      ++n;
    }
    sqlite3_reset(s);
    return n;
  }
  long Run(const std::string& sql, std::vector<std::vector<std::string>>& rows) {
    sqlite3_stmt* s = Prepare(sql);
    if (!s) return 0;
    const long n = Read(s, rows);
    sqlite3_finalize(s);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::vector<std::vector<std::string>> GridData(velmo::FlexGrid* g) {
  std::vector<std::vector<std::string>> rows(static_cast<size_t>(g->Rows()));
  for (int r = 0; r < g->Rows(); ++r)
    for (int c = 0; c < g->Cols(); ++c) rows[static_cast<size_t>(r)].push_back(g->TextMatrix(r, c));
  return rows;
}

// Prints a figure; one with a reference is held to at most twice it.
// False when that target is missed.
bool Line(const char* what, double seconds, double reference, const std::string& extra) {
  if (reference <= 0) {
    std::printf("%-34s %8.3f s\n", what, seconds);
    return true;
  }
  const bool met = seconds <= 2 * reference;
  std::printf("%-34s %8.3f s   reference %8.3f s   ratio %5.2f   %s%s\n", what, seconds, reference,
              seconds / reference, extra.c_str(), met ? "   target met" : "   TARGET MISSED (at most 2x)");
  return met;
}

// The index of the tab of that caption, -1 when there is none.
int TabOf(QTabBar* bar, const char* caption) {
  for (int i = 0; i < bar->count(); ++i)
    if (bar->tabText(i) == caption) return i;
  return -1;
}

// The site's containers are added here by hand, as its read would add
// them; a site read whole has no placeholder left, which otherwise would
// make its expansion read the directory again (and fail here, closing it).
void TakeAwayPlaceholder(QTreeWidgetItem* site) {
  while (AwaitsExpansion(site)) delete site->takeChild(0);
}

// True when the node can be seen and clicked: its branch open down to it.
bool Shown(QTreeWidget* tree, QTreeWidgetItem* node) {
  for (QTreeWidgetItem* up = node->parent(); up; up = up->parent())
    if (!up->isExpanded()) return false;
  return !node->isHidden() && tree->visualItemRect(node).isValid();
}

using velmo::test::MouseClickButton;
using velmo::test::MouseClickTab;
using velmo::test::MouseClickTreeItem;

}  // namespace

int main(int argc, char** argv) {
  const long mailboxes = argc > 1 ? std::atol(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  velmo::DropPlatformPluginWarnings();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  velmo::test::TestHome home;
  // No directory answers here: EX1 points at a closed loopback port.
  {
    const auto hosts = home / "hosts.conf";
    std::FILE* f = std::fopen(hosts.c_str(), "w");
    if (f) {
      std::fputs("EX1 ldap://127.0.0.1:9\n", f);
      std::fclose(f);
    }
    ::setenv("VELMORCAST_LDAP_HOSTS", hosts.c_str(), 1);
  }
  velmo::ui::SetUi(std::make_shared<velmo::ui::UnattendedUi>());

  Mdifrm* main = velmo::bench::OpenMainWindow();

  auto start = std::chrono::steady_clock::now();
  Fill(mailboxes);
  std::printf("mailboxes %ld, filled in %.1f s\n", mailboxes, Seconds(start));
  Reference reference(gConn->FilePath().string());

  // ------------------------------------------------ the custom report window
  auto* w = new frmCustomReport(main);
  w->strCRServerName = "EX1";
  w->strCROrganizationName = "Velmor";
  w->strCRSiteName = "Lakeside";
  gfrmCustomReport = w;
  w->Form_Load();  // no directory here: the fixed nodes only
  w->show();
  Pump();
  QTreeWidgetItem* site = FindTreeNode(*w->tvwServers, kSite);
  if (!site) {
    std::printf("the custom report window shows no site node\n");
    return 1;
  }
  TakeAwayPlaceholder(site);
  QTreeWidgetItem* recipients = AddTreeNode(*w->tvwServers, site, kRecipients, "Recipients", "Recipients");
  QTreeWidgetItem* bulk = AddTreeNode(*w->tvwServers, recipients, kBulk, "Bulk", "Recipients");
  w->strCustomReportName = "Bench";

  // Each timed part is driven as a user drives it, by clicks on the tree's
  // nodes and the tabs (a node selected by code shows nothing), and must do
  // its work: a part that read no rows is named, its figure measures
  // nothing.
  std::vector<std::string> missed;
  site->setExpanded(true);
  recipients->setExpanded(true);
  Pump();
  if (!Shown(w->tvwServers, bulk)) {
    std::printf("the Bulk node is not shown in the custom report window's tree: nothing to measure\n");
    return 1;
  }
  MouseClickTreeItem(w->tvwServers, bulk);
  const int summaryTab = TabOf(w->tabType, "Summary"), mailboxesTab = TabOf(w->tabType, "Mailboxes");
  if (w->tvwServers->currentItem() != bulk || summaryTab < 0 || mailboxesTab < 0) {
    std::printf("the Bulk node's click shows no Summary and Mailboxes tabs (%d tabs)\n", w->tabType->count());
    return 1;
  }
  MouseClickTab(w->tabType, mailboxesTab);
  if (w->tabType->currentIndex() != mailboxesTab) {
    std::printf("the Mailboxes tab's click does not reach the tab: nothing to measure\n");
    return 1;
  }

  // 1. The Mailboxes tab, recipient by recipient: from the Summary tab, the
  // click on Mailboxes to the filled grid.
  double tab = 1e9;
  bool tabReached = true;
  for (int r = 0; r < rounds; ++r) {
    MouseClickTab(w->tabType, summaryTab);
    const auto t0 = std::chrono::steady_clock::now();
    MouseClickTab(w->tabType, mailboxesTab);
    tab = std::min(tab, Seconds(t0));
    tabReached = tabReached && w->tabType->currentIndex() == mailboxesTab;
  }
  const long tabStatements = w->lastStatementCount;
  const int tabRows = w->grd1()->Rows() - 1;
  auto data = GridData(w->grd1());
  const double tabGrid = Best(rounds, [&] { w->grd1()->SetData(data); });
  const bool tabRead = tabReached && tabRows >= mailboxes && tabStatements > 0;
  long refStatements = 0;
  long refTabRows = 0;
  const double tabRef = Best(rounds, [&] {
    std::vector<std::vector<std::string>> aliases, rows;
    refStatements = 1;
    const std::string where = " where ServerName='EX1' and [Object Path]='" + kBulk + "'";
    reference.Run("select distinct [Alias Name] from [MailboxGeneral]" + where, aliases);
    for (const char* b : {"[Display Name],[Alias Name],[Title],[Created] from [MailboxGeneral]",
                          "[Display Name],[Email Address Type],[Email Address] from [MailboxDLEmailAddr]",
                          "[Display Name],[Windows NT Accounts With Permissions],[Roles] from [MailboxPerm]"}) {
      reference.Run(std::string("select distinct [Alias Name],") + b + where, rows);
      ++refStatements;
    }
    refTabRows = static_cast<long>(rows.size());
  });
  if (!Line("Mailboxes tab, click to grid", tab, tabRef,
            std::to_string(tabRows) + " rows, " + std::to_string(tabStatements) + " statements (reference " +
                std::to_string(refTabRows) + " rows, " + std::to_string(refStatements) + " statements)"))
    missed.push_back("the Mailboxes tab is above twice the reference");
  Line("  of which the grid's showing", tabGrid, 0, "");
  if (tab > 5.0) missed.push_back("the Mailboxes tab takes more than 5 s");
  if (!tabRead) missed.push_back("the Mailboxes tab's click did not show every mailbox: nothing measured");

  // 2. The container's own multi-table report: from Recipients, the click
  // on Bulk to the filled grid.
  double summary = 1e9;
  bool bulkReached = true;
  for (int r = 0; r < rounds; ++r) {
    MouseClickTreeItem(w->tvwServers, recipients);
    const auto t0 = std::chrono::steady_clock::now();
    MouseClickTreeItem(w->tvwServers, bulk);
    summary = std::min(summary, Seconds(t0));
    bulkReached = bulkReached && w->tvwServers->currentItem() == bulk;
  }
  const int summaryRows = w->grd1()->Rows() - 1;
  long refSummaryRows = 0;
  const double summaryRef = Best(rounds, [&] {
    std::vector<std::vector<std::string>> rows;
    refSummaryRows = reference.Run(
        "select distinct T0.[Display Name],T0.[Directory Name],T0.[Created],T1.[Windows NT Accounts With "
        "Permissions],T1.[Roles] from ContainerInfo T0 left join ServerObjectsPerm T1 on "
        "T1.[Object Path]=T0.[Object Path] and T1.[Directory Name]=T0.[Directory Name] and T1.ServerName = 'EX1' "
        "and T1.[Directory Name] like 'Bulk%' where T0.ServerName='EX1' and T0.[Directory Name] like 'Bulk%' and "
        "T0.[Object Path]='" + kBulk + "'",
        rows);
  });
  if (!Line("Bulk summary report, click to grid", summary, summaryRef,
            std::to_string(summaryRows) + " rows (reference " + std::to_string(refSummaryRows) + ")"))
    missed.push_back("the Bulk summary report is above twice the reference");
  if (!bulkReached || summaryRows != refSummaryRows || summaryRows <= 1)
    missed.push_back("the Bulk node's click did not show its summary report: nothing measured");
  w->close();
  gfrmCustomReport = nullptr;
  delete w;

  // ------------------------------------------------------------ the filter
  frmExch* browse = velmo::bench::OpenBrowseWindow("EX1", "Velmor", "Lakeside");
  QTreeWidgetItem* bsite = FindTreeNode(*browse->tvwServers, kSite);
  if (!bsite) {
    std::printf("the browse window shows no site node\n");
    return 1;
  }
  TakeAwayPlaceholder(bsite);
  QTreeWidgetItem* brecipients = AddTreeNode(*browse->tvwServers, bsite, kRecipients, "Recipients", "Recipients");
  QTreeWidgetItem* bbulk = AddTreeNode(*browse->tvwServers, brecipients, kBulk, "Bulk", "Recipients");
  browse->tvwServers_NodeClick(bbulk);
  browse->ClickTypeTab(1);
  browse->ClickPropTab(1);
  double filter = 1e9;
  std::string query;
  for (int r = 0; r < rounds; ++r) {
    frmFilterWizard wizard(main);
    wizard.Form_Load();
    wizard.tbFilter_ButtonClick(6);  // the filter of the round before goes
    auto choose = [](QComboBox* box, const char* text) { box->setCurrentIndex(box->findText(text)); };
    choose(wizard.cbField, "Title");
    wizard.cbField_Click();
    choose(wizard.cbData, "Engineer");
    wizard.cmdAdd_Click();
    choose(wizard.cbData, "Manager");
    wizard.cmdORToFilter_Click();
    choose(wizard.cbField, "Department");
    wizard.cbField_Click();
    choose(wizard.cbOperator, "<>");
    choose(wizard.cbData, "Dept 0");
    wizard.cmdAdd_Click();
    wizard.lbFilter->setCurrentRow(0);
    wizard.tbFilter_ButtonClick(1);
    wizard.lbFilter->setCurrentRow(1);
    wizard.tbFilter_ButtonClick(2);
    wizard.show();
    Pump();
    start = std::chrono::steady_clock::now();
    MouseClickButton(wizard.cmdOk);
    filter = std::min(filter, Seconds(start));
  }
  const int filterRows = browse->Grd1()->Rows() - 1;
  query = GetQuery(2);
  data = GridData(browse->Grd1());
  const double filterGrid = Best(rounds, [&] { browse->Grd1()->SetData(data); });
  long refFilterRows = 0;
  const double filterRef = Best(rounds, [&] {
    std::vector<std::vector<std::string>> rows;
    refFilterRows = reference.Run(query, rows);
  });
  if (!Line("three-condition filter OK", filter, filterRef,
            std::to_string(filterRows) + " rows (reference " + std::to_string(refFilterRows) + "), 1 statement"))
    missed.push_back("the filter is above twice the reference");
  if (filterRows != refFilterRows || filterRows <= 0 || query.find("'Engineer'") == std::string::npos)
    missed.push_back("the filter's OK did not show the filtered rows: nothing measured");
  Line("  of which the grid's showing", filterGrid, 0, "");
  std::printf("filter statement: %s\n", query.c_str());

  browse->Window()->close();
  Pump();
  main->close();
  delete main;
  gConn.reset();
  for (const auto& m : missed) std::printf("TARGET MISSED: %s\n", m.c_str());
  return missed.empty() ? 0 : 1;
}
