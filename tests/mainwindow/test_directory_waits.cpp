// The main program's waits on the directory outside a progress window,
// against a server that stopped answering after the connect (it accepts
// and never replies): Refresh's check before the clearing (its connect
// dialog answered with OK), a container's first expansion in a browse
// window, Add in the favourite servers window and Add in the schedule
// window. Each says that
// it waits, ends on Esc long before the request bound, says so, keeps
// everything as it was, and no key pressed during the wait acts; the
// expansion's stopped text goes once a later expansion reads the
// containers.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <functional>

#include "BrowseKit.h"
#include "Directory.h"
#include "LdapProxy.h"
#include "SanitizerOptions.h"
#include "StopSignals.h"
#include "UserInput.h"
#include "WindowShots.h"
#include "frmAutoFormat.h"
#include "frmConnect.h"
#include "frmFavourites.h"
#include "frmSchedule.h"

using namespace browse_test;
using Clock = std::chrono::steady_clock;

namespace {

class DirectoryWaitTest : public BrowseTest {
 protected:
  void SetUp() override {
    BrowseTest::SetUp();
    if (IsSkipped()) return;
    velmo::ads::SetWaitHook(DirectoryWaitHook);  // as the program does
  }
  void TearDown() override {
    velmo::ads::SetWaitHook(nullptr);
    BrowseTest::TearDown();
  }
  std::string Status() const { return main->Panel(1)->text().toStdString(); }
};

// One place that waits: what opens it, what the user does to start the
// wait, the control the user's keys go to, and what must be as it was.
struct Row {
  const char* what;
  std::string waiting, stopped;
  std::function<void()> open;           // the window, before the server stops answering
  std::function<void()> start;          // the user's click that waits
  std::function<QWidget*()> keysTo;     // the control holding the focus
  Qt::Key key;                          // pressed before Esc: it must not act
  std::function<void()> unchanged;      // checks after the wait
};

}  // namespace

TEST_F(DirectoryWaitTest, AWaitOnAServerThatStoppedAnsweringEndsAtEsc) {
  const int port = velmo::test::SamplePort("EX1");
  ASSERT_GT(port, 0);
  Insert("MailboxGeneral", {"ServerName", "Display Name"}, {db::Value(std::string("EX1")), db::Value(std::string("Kept"))});

  frmExch* browse = nullptr;
  std::unique_ptr<frmFavourites> favourites;
  std::unique_ptr<frmSchedule> schedule;
  const std::vector<Row> rows = {
      {"Refresh of a server node",
       "Checking that 'EX1' answers; Esc stops waiting.",
       "Stopped checking that 'EX1' answers; nothing was deleted.",
       [&] {
         browse = Open("EX1", "Lakeside");
         browse->tvwServers->setCurrentItem(Node(browse, kEX1));
         ASSERT_TRUE(velmo::test::FocusControl(browse->tvwServers));
       },
       [&] {
         // The pop-up menu of a right-click on the node, then its Refresh item.
         QTreeWidget* tree = browse->tvwServers;
         QTest::mousePress(tree->viewport(), Qt::RightButton, {}, tree->visualItemRect(Node(browse, kEX1)).center());
         ASSERT_TRUE(main->popmnuRefreshServer->isEnabled());
         main->popmnuRefreshServer->trigger();
       },
       [&]() -> QWidget* { return browse->tvwServers; },
       Qt::Key_Down,
       [&] {
         EXPECT_EQ(Count("select * from MailboxGeneral where ServerName='EX1'"), 1) << "nothing deleted";
         EXPECT_EQ(browse->tvwServers->currentItem(), Node(browse, kEX1)) << "the Down key did not act";
         EXPECT_NE(ErrorLog().find("RefreshServer Checking 'EX1' stopped."), std::string::npos);
         EXPECT_EQ(ErrorLog().find("Bind Failed"), std::string::npos);
       }},
      {"a container's first expansion in a browse window",
       "Reading the containers of 'Recipients'; Esc stops waiting.",
       "Stopped reading the containers of 'Recipients'.",
       [&] {
         browse = Open("EX1", "Lakeside");
         browse->tvwServers->setCurrentItem(Node(browse, kLakeRecipients));
         ASSERT_TRUE(velmo::test::FocusControl(browse->tvwServers));
       },
       [&] { QTest::keyClick(browse->tvwServers, Qt::Key_Right); },
       [&]() -> QWidget* { return browse->tvwServers; },
       Qt::Key_Down,
       [&] {
         QTreeWidgetItem* recipients = Node(browse, kLakeRecipients);
         EXPECT_EQ(browse->tvwServers->currentItem(), recipients) << "the Down key did not act";
         EXPECT_FALSE(recipients->isExpanded());
         EXPECT_TRUE(AwaitsExpansion(recipients)) << "read again at the next expansion";
         // The server answers again: a later expansion that reads the
         // containers takes the stopped text down.
         ASSERT_EQ(Status(), "Stopped reading the containers of 'Recipients'.");
         velmo::test::UseSampleDirectory answering;
         velmo::ads::ResetSessions();
         QTest::keyClick(browse->tvwServers, Qt::Key_Right);
         EXPECT_TRUE(recipients->isExpanded());
         EXPECT_FALSE(AwaitsExpansion(recipients));
         EXPECT_EQ(Status(), "") << "the stopped text went with its wait";
       }},
      {"Add in the favourite servers window",
       "Connecting to server 'EX1'; Esc stops waiting.",
       "Stopped connecting to server 'EX1'; nothing was added.",
       [&] {
         favourites = std::make_unique<frmFavourites>(main);
         favourites->Form_Load();
         ASSERT_TRUE(velmo::test::TypeInto(favourites->txtComputerName, "EX1"));
       },
       [&] { QTest::mouseClick(favourites->cmdAdd, Qt::LeftButton); },
       [&]() -> QWidget* { return favourites->txtComputerName; },
       Qt::Key_X,
       [&] {
         EXPECT_EQ(favourites->Entries(), std::vector<std::string>{});
         EXPECT_EQ(favourites->txtComputerName->text().toStdString(), "EX1") << "the typed key did not act";
         EXPECT_TRUE(favourites->isVisible()) << "Esc gave up the wait, not the window";
       }},
      {"Add Server in the schedule window",
       "Connecting to server 'EX1'; Esc stops waiting.",
       "Stopped connecting to server 'EX1'; nothing was added.",
       [&] {
         schedule = std::make_unique<frmSchedule>();
         schedule->Form_Load();
         ASSERT_TRUE(velmo::test::TypeInto(schedule->cboServerName, "EX1"));
       },
       [&] { QTest::mouseClick(schedule->cmdAddServer, Qt::LeftButton); },
       [&]() -> QWidget* { return schedule->cboServerName; },
       Qt::Key_X,
       [&] {
         EXPECT_EQ(schedule->objRootNode->childCount(), 0) << "no server added";
         EXPECT_EQ(schedule->cboServerName->currentText().toStdString(), "EX1") << "the typed key did not act";
         EXPECT_TRUE(schedule->isVisible());
       }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    velmo::test::LdapProxy proxy(port);
    velmo::test::UseSampleDirectory hosts(proxy.WriteHostsFile(home.dir()));
    velmo::ads::ResetSessions();
    ASSERT_NO_FATAL_FAILURE(row.open());
    proxy.Lose(velmo::test::LdapProxy::Loss::Stop);
    ui->clear();

    // The moment: the first time events run inside a directory wait of the
    // command (the connect dialog of Refresh answered with OK first).
    bool started = false, pressed = false;
    std::string waiting;
    Clock::time_point pressedAt{};
    QTimer moments;
    moments.setInterval(10);
    QObject::connect(&moments, &QTimer::timeout, [&] {
      if (!started || pressed) return;
      if (auto* dialog = qobject_cast<frmConnect*>(QApplication::activeModalWidget())) {
        QTest::mouseClick(dialog->cmdOk, Qt::LeftButton);
        return;
      }
      if (!velmo::WorkUnderWay::Any()) return;
      pressed = true;
      waiting = Status();
      velmo::test::SaveShot(main, std::string("directory-wait-") + std::to_string(&row - rows.data()));
      QWidget* focus = row.keysTo();
      QTest::keyClick(focus, row.key);
      pressedAt = Clock::now();
      QTest::keyClick(focus, Qt::Key_Escape);
    });
    moments.start();
    started = true;
    row.start();
    moments.stop();
    ASSERT_TRUE(pressed) << "events ran while the command waited";
    const double took = std::chrono::duration<double>(Clock::now() - pressedAt).count();
    EXPECT_LT(took, velmo::test::HangBound(20.0)) << "the request bound (two minutes) was waited for";
    std::cout << row.what << ": ended " << took << " s after Esc\n";
    EXPECT_EQ(waiting, row.waiting);
    EXPECT_EQ(Status(), row.stopped);
    EXPECT_TRUE(ui->shown().empty()) << ui->shown().front().prompt;
    EXPECT_EQ(gfrmAutoFormat, nullptr);
    row.unchanged();
    Pump();
    velmo::ads::ResetSessions();
  }
  favourites.reset();
  schedule.reset();
}

// A container's first expansion whose listing the server answers "busy":
// the node closes with its placeholder back, the status text names the
// container and the reason, no box; the next expansion lists it. A
// container the account may not list stays without sub-containers, as it
// is: nothing to read again. The same for the site's listing as the
// window's tree is built.
TEST_F(DirectoryWaitTest, AnExpansionThatFailsSaysWhyAndListsAgainAtTheNextExpansion) {
  const int port = velmo::test::SamplePort("EX1");
  ASSERT_GT(port, 0);
  velmo::test::LdapProxy proxy(port);
  velmo::test::UseSampleDirectory hosts(proxy.WriteHostsFile(home.dir()));
  const std::string recipientsDn = "cn=Recipients,ou=Lakeside,o=Velmor";
  struct Case {
    int code;
    bool again;  // read again at the next expansion
  };
  for (const Case c : {Case{51, true}, Case{50, false}}) {
    SCOPED_TRACE(c.code);
    velmo::ads::ResetSessions();
    frmExch* browse = Open("EX1", "Lakeside");
    QTreeWidgetItem* recipients = Node(browse, kLakeRecipients);
    browse->tvwServers->setCurrentItem(recipients);
    ASSERT_TRUE(velmo::test::FocusControl(browse->tvwServers));
    ui->clear();
    proxy.Alter(velmo::test::LdapProxy::Answer(recipientsDn, c.code, true));
    QTest::keyClick(browse->tvwServers, Qt::Key_Right);
    proxy.Alter(nullptr);
    EXPECT_TRUE(ui->shown().empty()) << ui->shown().front().prompt;
    EXPECT_EQ(recipients->childCount(), c.again ? 1 : 0);
    EXPECT_EQ(AwaitsExpansion(recipients), c.again);
    if (!c.again) {
      EXPECT_EQ(Status(), "");
      browse->Window()->close();
      Pump();
      continue;
    }
    EXPECT_FALSE(recipients->isExpanded());
    EXPECT_EQ(Status(), "The containers of 'Recipients' could not be read: -2147016690:The server is busy. "
                        "Expand it again to read them.");
    QTest::keyClick(browse->tvwServers, Qt::Key_Right);
    EXPECT_TRUE(recipients->isExpanded());
    EXPECT_FALSE(AwaitsExpansion(recipients));
    ASSERT_GE(recipients->childCount(), 1);
    EXPECT_EQ(Status(), "") << "the text went with the reading that failed";
    browse->Window()->close();
    Pump();
  }

  // The site's own listing, or its own read, as the window's tree is
  // built, answered the same way: busy leaves the site closed with a
  // placeholder before its Configuration and says so; expanding it lists
  // the containers as a whole build does. Insufficient access keeps the
  // tree without them.
  const std::string kSite = "o=Velmor/ou=Lakeside";
  velmo::ads::ResetSessions();
  frmExch* whole = Open("EX1", "Lakeside");
  const std::vector<std::string> wholeSite = ChildTexts(Node(whole, kSite));
  ASSERT_GT(wholeSite.size(), 1u);
  whole->Window()->close();
  Pump();
  for (const bool listing : {true, false})
    for (const Case c : {Case{51, true}, Case{50, false}}) {
      SCOPED_TRACE(std::string(listing ? "site's listing " : "site's read ") + std::to_string(c.code));
      velmo::ads::ResetSessions();
      ui->clear();
      SetStatusText("");
      proxy.Alter(velmo::test::LdapProxy::Answer("ou=Lakeside,o=Velmor", c.code, listing));
      frmExch* browse = Open("EX1", "Lakeside");
      proxy.Alter(nullptr);
      EXPECT_TRUE(ui->shown().empty()) << ui->shown().front().prompt;
      QTreeWidgetItem* site = Node(browse, kSite);
      EXPECT_EQ(FindTreeNode(*browse->tvwServers, kLakeRecipients), nullptr);
      EXPECT_EQ(AwaitsExpansion(site), c.again);
      if (!c.again) {
        EXPECT_EQ(ChildTexts(site), std::vector<std::string>{"Configuration"});
        EXPECT_TRUE(site->isExpanded());
        EXPECT_EQ(Status(), "");
        browse->Window()->close();
        Pump();
        continue;
      }
      EXPECT_NE(ErrorLog().find(listing ? "Exch_Form_Load BuildTree Failed"
                                        : "BuildTree - Getting Recipients containerLDAP://EX1/ou=Lakeside,o=Velmor"),
                std::string::npos)
          << "the log line stays";
      EXPECT_FALSE(site->isExpanded());
      EXPECT_EQ(Status(),
                "The containers of 'Lakeside' could not be read: -2147016690:The server is busy. "
                "Expand it again to read them.");
      if (listing) velmo::test::SaveShot(main, "site-containers-not-read");
      // The user moves down to the site and opens it.
      ASSERT_TRUE(velmo::test::FocusControl(browse->tvwServers));
      QTest::keyClick(browse->tvwServers, Qt::Key_Down);
      ASSERT_EQ(browse->tvwServers->currentItem(), site);
      QTest::keyClick(browse->tvwServers, Qt::Key_Right);
      EXPECT_TRUE(site->isExpanded());
      EXPECT_FALSE(AwaitsExpansion(site));
      EXPECT_EQ(ChildTexts(site), wholeSite);
      EXPECT_EQ(Status(), "") << "the text went with the reading that failed";
      // Its containers are read at their own expansion, as after a whole build.
      QTreeWidgetItem* recipients = Node(browse, kLakeRecipients);
      ASSERT_TRUE(recipients);
      EXPECT_TRUE(AwaitsExpansion(recipients));
      browse->tvwServers->setCurrentItem(recipients);
      QTest::keyClick(browse->tvwServers, Qt::Key_Right);
      EXPECT_TRUE(recipients->isExpanded());
      EXPECT_FALSE(AwaitsExpansion(recipients));
      browse->Window()->close();
      Pump();
    }
}
