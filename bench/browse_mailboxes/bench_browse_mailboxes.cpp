// bench_browse_mailboxes [MAILBOXES] [ROUNDS]
//
// Starts a private sample directory whose Lakeside recipients hold a
// container "Bulk" of MAILBOXES mailboxes (default 20,000), opens a browse
// window on EX1 as the connect step does, selects that container and its
// "Mailboxes" type tab, and then times the "General" page:
//  - collection plus display: the page's rows are not in the database yet,
//    so the window runs the collector and then fills the grid;
//  - display alone: the same page again, read from the database, best of
//    ROUNDS (default 3).
// Prints both figures and the rows shown. It has no target: the figures
// are for reading. Exits 1 when the grid does not show every mailbox.
#include <QApplication>
#include <QTabBar>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "BenchWindows.h"
#include "Database.h"
#include "FlexGrid.h"
#include "Mdifrm.h"
#include "SampleDirectory.h"
#include "TestHome.h"
#include "Ui.h"
#include "frmExch.h"
#include "modExch.h"
#include "modExchTree.h"
#include "modGlobals.h"
#include "QtNotices.h"

namespace {

const std::string kRecipients = "o=Velmor/ou=Lakeside/cn=Recipients";
const std::string kBulk = kRecipients + "/cn=Bulk";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

using velmo::bench::Pump;

int main(int argc, char** argv) {
  const long mailboxes = argc > 1 ? std::atol(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const auto app = velmo::bench::WindowApp(argc, argv);

  const std::unique_ptr<velmo::test::PrivateSlapd> slapd = velmo::bench::StartLargeSample(mailboxes);
  if (!slapd) return 2;
  velmo::test::UseSampleDirectory directory(slapd->hostsFile());
  velmo::test::TestHome home;
  velmo::bench::UnattendedWithSampleProviders();

  int result = 0;
  {
    Mdifrm* main = velmo::bench::OpenMainWindow();
    frmExch* w = velmo::bench::OpenBrowseWindow("EX1", "Velmor", "Lakeside");
    FindTreeNode(*w->tvwServers, kRecipients)->setExpanded(true);
    QTreeWidgetItem* bulk = FindTreeNode(*w->tvwServers, kBulk);
    if (!bulk) {
      std::cerr << "the Bulk container is not in the tree\n";
      return 2;
    }
    // Select the container and its Mailboxes tab without collecting the
    // mailbox table yet: a stand-in row answers the lookup of the tab's
    // first page and is removed before the timed page.
    w->tvwServers_NodeClick(bulk);
    gConn->Execute("insert into MailboxGeneral (ServerName, [Object Path], [Display Name]) values (?, ?, ?)",
                   {velmo::db::Value("EX1"), velmo::db::Value(kBulk), velmo::db::Value("stand-in")});
    w->ClickTypeTab(1);
    gConn->Execute("delete from MailboxGeneral");

    auto start = std::chrono::steady_clock::now();
    w->ClickPropTab(1);
    const double collectAndShow = Seconds(start);
    const int shownFirst = w->Grd1()->Rows() - 1;

    double showOnly = 1e9;
    int shown = 0;
    for (int r = 0; r < rounds; ++r) {
      start = std::chrono::steady_clock::now();
      w->ClickPropTab(1);
      showOnly = std::min(showOnly, Seconds(start));
      shown = w->Grd1()->Rows() - 1;
    }

    std::printf("page                  %s\n", w->PropTabKey().c_str());
    std::printf("mailboxes             %ld\n", mailboxes);
    std::printf("collect + display     %8.3f s   (%d rows shown)\n", collectAndShow, shownFirst);
    std::printf("display from database %8.3f s   (%d rows shown, best of %d)\n", showOnly, shown, rounds);
    std::printf("no target: figures only\n");
    if (shownFirst < mailboxes || shown < mailboxes) {
      std::printf("FAIL: not every mailbox is shown\n");
      result = 1;
    }

    w->Window()->close();
    Pump();
    main->close();
    delete main;
    gConn.reset();
  }
  return result;
}
