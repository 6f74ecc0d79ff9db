// The browse window against the sample organisation with the real
// collector and native access class: every node, every type tab and every
// property tab, each page visited twice. A page whose first visit shows
// rows is shown from the database on the second visit (no collector run,
// no new rows); a page whose collection wrote nothing is collected again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <iostream>
#include <sstream>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>

#include "AppSchema.h"
#include "Directory.h"
#include "LdapProxy.h"
#include "QtUi.h"
#include "BrowseKit.h"
#include "FlexGrid.h"
#include "RecordingPrinter.h"
#include "SampleDirectory.h"
#include "TextParts.h"
#include "ServerDataClear.h"
#include "WriteJournal.h"
#include "TestHome.h"
#include "UserInput.h"
#include "frmCustomReport.h"
#include "frmFilterWizard.h"
#include "frmCustomize.h"
#include "WindowShots.h"

using namespace browse_test;

namespace {

class BrowseCollectTest : public BrowseTest {
 protected:
  // Rows of EX1 in every data table.
  long DataRows() {
    long n = 0;
    for (const auto& t : AppTables())
      if (t.name.rfind("VELMORC", 0) != 0) n += Count("select * from [" + t.name + "] where ServerName = 'EX1'");
    return n;
  }
  // What a visit changed.
  struct Delta {
    long runs = 0, rows = 0, logons = 0;
    bool Collected() const { return runs > 0 || logons > 0; }
  };
  template <class F>
  Delta Visit(F&& action) {
    const long runs = CollectorRuns(), rows = DataRows(), logons = Shown("ChooseProfile");
    action();
    return {CollectorRuns() - runs, DataRows() - rows, Shown("ChooseProfile") - logons};
  }
  // The custom report window of EX1's node `key` (its type tab clicked
  // when given): the rows it lists and why it withheld them.
  std::pair<long, std::string> Report(const std::string& key, int typeTab) {
    frmCustomReport r(main);
    r.strCRServerName = "EX1";
    r.strCROrganizationName = "Velmor";
    r.strCRSiteName = "Lakeside";
    r.Form_Load();
    r.show();
    velmo::test::PumpEvents();
    QTreeWidgetItem* node = FindTreeNode(*r.tvwServers, key);
    EXPECT_NE(node, nullptr) << key;
    if (node) {
      r.tvwServers->setCurrentItem(node);
      r.tvwServers_NodeClick(node);
      if (typeTab >= 0) r.ClickTypeTab(typeTab);
    }
    const std::pair<long, std::string> got{r.grd1()->Rows() - 1, r.withheld};
    r.Form_Unload();
    return got;
  }
};

}  // namespace

TEST_F(BrowseCollectTest, EveryPageIsCollectedOnceAndThenReadFromTheDatabase) {
  frmExch* w = Open("EX1", "Lakeside");
  for (int i = 0; i < 40; ++i) ui->QueueProfile("EX1 Profile");

  std::vector<QTreeWidgetItem*> nodes;
  for (QTreeWidgetItemIterator it(w->tvwServers); *it; ++it)
    if (NodeText(*it).find("Childnodetext") == std::string::npos) nodes.push_back(*it);

  int pages = 0, withRows = 0, collectedFirst = 0;
  std::ostringstream report;
  for (QTreeWidgetItem* node : nodes) {
    int types = 1;
    for (int t = 0; t < types; ++t) {
      for (int p = 0;; ++p) {
        // The first visit is whichever click lands on the page.
        const Delta first = Visit([&] {
          if (t == 0 && p == 0)
            w->tvwServers_NodeClick(node);
          else if (p == 0)
            w->ClickTypeTab(t);
          else
            w->ClickPropTab(p);
        });
        if (t == 0 && p == 0) types = std::max(1, w->tabType->count());
        const std::string where = NodeKey(node) + " " + w->PropTabKey();
        const std::string table = GetTableNameFor(w->PropTabKey(), NodeText(node));
        const int shownRows = w->Grd1()->Rows();
        const Delta second = Visit([&] { w->ClickPropTab(p); });
        ++pages;
        collectedFirst += first.Collected();
        if (shownRows > 1) {
          ++withRows;
          EXPECT_FALSE(second.Collected()) << where;
          EXPECT_EQ(second.rows, 0) << where;
          EXPECT_EQ(w->Grd1()->Rows(), shownRows) << where;
        } else if (first.Collected() && first.rows == 0 &&
                   Count("select * from [" + table + "] where ServerName = 'EX1'") == 0) {
          EXPECT_TRUE(second.Collected()) << where;
        }
        report << where << ": runs " << first.runs << " rows " << first.rows << " shown " << shownRows << "\n";
        if (p + 1 >= w->tabProp->count()) break;
      }
    }
  }
  EXPECT_EQ(pages, 159) << report.str();  // every page of every node of EX1's tree
  EXPECT_GT(collectedFirst, 10) << report.str();
  EXPECT_GT(withRows, 20) << report.str();
  if (::testing::Test::HasFailure() || std::getenv("VELMO_BROWSE_REPORT")) std::cerr << report.str();

  // The container's mailboxes carry the tree's key as their object path.
  Click(w, kLakeRecipients);
  w->ClickTypeTab(1);
  w->ClickPropTab(1);
  EXPECT_EQ(w->PropTabKey(), "MailboxesGeneral");
  bool found = false;
  for (int r = 1; r < w->Grd1()->Rows(); ++r) found |= w->Grd1()->TextMatrix(r, 1) == "John Smith";
  EXPECT_TRUE(found);
}

// The Server Recipients page of EX1 after a container's Mailboxes page was
// browsed: the page holds every mailbox homed on EX1 (whatever container it
// is in), the file holds each mailbox once per container, and the pages of
// the containers show what the file holds. The rows are cleared between the
// cases as every clearing clears them, so the last case finds no mark of
// the case before it.
TEST_F(BrowseCollectTest, TheServerRecipientsPageHoldsEveryMailboxOfTheServerWhateverWasBrowsedBefore) {
  const std::string serverRecipients = kEX1 + "/cn=Server Recipients";
  const std::string europe = kLakeRecipients + "/cn=Sales/cn=Europe";
  const std::set<std::string> homedOnEX1 = {"Administrator", "John Smith", "Maria M\u00fcller", "Sean O'Neil"};
  constexpr long kLakesideMailboxes = 6;  // the sample sheet's mailboxes of the site
  const std::string ofEX1 = "select * from MailboxGeneral where ServerName = 'EX1'";
  auto shownNames = [](frmExch* w) {
    std::set<std::string> names;
    for (int r = 1; r < w->Grd1()->Rows(); ++r) names.insert(w->Grd1()->TextMatrix(r, 1));
    return names;
  };
  struct Case {
    const char* what;
    std::string container;  // whose Mailboxes page is browsed first
  };
  const Case cases[] = {
      {"Recipients first", kLakeRecipients},
      {"Europe (its one mailbox homed on EX2) first", europe},
      {"Recipients first, after a clearing", kLakeRecipients},
  };
  frmExch* w = Open("EX1", "Lakeside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(velmo::exporting::ClearServerRows(*gConn, "EX1").ok);
    ClickNodeWithMouse(w, c.container);
    ClickTabWithMouse(w->tabType, "Mailboxes");
    ASSERT_EQ(w->PropTabKey(), "MailboxesSummary");
    const long containerShown = w->Grd1()->Rows() - 1;
    ASSERT_GT(containerShown, 0);

    const long runs = CollectorRuns();
    ClickNodeWithMouse(w, serverRecipients);
    EXPECT_GT(CollectorRuns(), runs) << "the walk over every container";
    EXPECT_EQ(shownNames(w), homedOnEX1);
    EXPECT_EQ(w->Grd1()->Rows() - 1, Count(ofEX1 + " and [Home Server] = 'EX1'"));
    EXPECT_EQ(Count(ofEX1), kLakesideMailboxes);
    EXPECT_EQ(Count("select distinct [Object Path], [Display Name] from MailboxGeneral where ServerName = 'EX1'"),
              kLakesideMailboxes);

    // Export, Preview and Print carry what the page shows.
    const std::filesystem::path csv = home.dir() / "server-recipients.csv";
    ui->QueueSaveFile(csv.string(), 3);
    main->mnuExport->trigger();
    std::set<std::string> exported;
    std::istringstream lines(velmo::test::TestHome::Slurp(csv));
    for (std::string line; std::getline(lines, line);)
      for (const auto& name : homedOnEX1)
        if (line.rfind(name + ",", 0) == 0) exported.insert(name);
    EXPECT_EQ(exported, homedOnEX1);
    InstallRecordingPrinter();
    for (QAction* command : {main->mnuPreview, main->mnuPrint}) {
      RecordingPrinter::grid = nullptr;
      command->trigger();
      EXPECT_EQ(RecordingPrinter::grid, w->Grd1()) << command->objectName().toStdString();
    }
    UninstallRecordingPrinter();
    velmo::test::SaveShot(w->Window(), "browse_server_recipients_after_a_container");

    // Collected now: read from the file, as the container's page is.
    const long after = CollectorRuns();
    ClickNodeWithMouse(w, c.container);
    ClickTabWithMouse(w->tabType, "Mailboxes");
    EXPECT_EQ(w->Grd1()->Rows() - 1, containerShown);
    EXPECT_EQ(w->Grd1()->Rows() - 1,
              Count("select distinct [Display Name] from MailboxGeneral where ServerName = 'EX1' and [Object Path] = ?",
                    {db::Value(c.container)}));
    ClickNodeWithMouse(w, serverRecipients);
    EXPECT_EQ(shownNames(w), homedOnEX1);
    EXPECT_EQ(CollectorRuns(), after);
    EXPECT_EQ(Count(ofEX1), kLakesideMailboxes);
  }
  EXPECT_EQ(Prompts(), (std::vector<std::string>{"Report exported successfully.", "Report exported successfully.",
                                                  "Report exported successfully."}));
}

// A container added to the directory between two clicks: its own Summary
// General page collects the server's containers again, which adds the new
// container's rows and leaves every row there before once.
TEST_F(BrowseCollectTest, AContainerAddedSinceTheLastCollectionAddsOnlyItsOwnRows) {
  velmo::test::PrivateSlapd slapd;
  velmo::test::UseSampleDirectory useSlapd(slapd.hostsFile());
  velmo::ads::ResetSessions();
  auto rows = [&](const std::string& table) {
    return Count("select * from [" + table + "] where ServerName = 'EX1'");
  };
  // Rows that are there more than once (every column alike).
  auto twice = [&](const std::string& table) {
    return rows(table) - Count("select distinct * from [" + table + "] where ServerName = 'EX1'");
  };
  const std::vector<std::string> tables = {"ContainerInfo", "ServerObjectsPerm", "ServerObjectsInfo", "DiagLogging"};

  frmExch* w = Open("EX1", "Lakeside");
  ClickNodeWithMouse(w, "o=Velmor");
  ASSERT_EQ(w->PropTabKey(), "Container1General");
  std::map<std::string, long> before;
  for (const auto& t : tables) before[t] = rows(t);
  ASSERT_GT(before["ContainerInfo"], 0);
  ASSERT_GT(before["ServerObjectsPerm"], 0);

  const std::filesystem::path ldif = home.dir() / "added.ldif";
  std::ofstream(ldif) << "dn: cn=Added,ou=Lakeside,o=Velmor\nobjectClass: Container\nobjectClass: top\n"
                         "cn: Added\nrdn: Added\nAdmin-Display-Name: Added\ncreateTimestamp: 20260101000000Z\n";
  slapd.Add(ldif);
  velmo::ads::ResetSessions();

  // A new window shows the container; its first General click collects.
  frmExch* again = Open("EX1", "Lakeside");
  const std::string added = "o=Velmor/ou=Lakeside/cn=Added";
  const long runs = CollectorRuns();
  ClickNodeWithMouse(again, added);
  ClickTabWithMouse(again->tabType, "Summary");
  ClickTabWithMouse(again->tabProp, "General");
  ASSERT_EQ(again->PropTabKey(), "Container2General");
  EXPECT_GT(CollectorRuns(), runs);
  EXPECT_EQ(again->Grd1()->Rows() - 1, 1);
  EXPECT_EQ(Count("select * from ContainerInfo where ServerName = 'EX1' and [Object Path] = ?", {db::Value(added)}),
            1);
  EXPECT_EQ(rows("ContainerInfo"), before["ContainerInfo"] + 1);
  ClickTabWithMouse(again->tabProp, "Permissions");
  const long addedPerm =
      Count("select * from ServerObjectsPerm where ServerName = 'EX1' and [Object Path] = ?", {db::Value(added)});
  EXPECT_GT(addedPerm, 0);
  EXPECT_EQ(rows("ServerObjectsPerm"), before["ServerObjectsPerm"] + addedPerm);
  for (const auto& t : tables) {
    EXPECT_EQ(twice(t), 0) << t;
    if (t != "ContainerInfo" && t != "ServerObjectsPerm") EXPECT_EQ(rows(t), before[t]) << t;
  }
  // Once collected, the page is read from the file.
  const long after = CollectorRuns();
  ClickNodeWithMouse(again, added);
  ClickTabWithMouse(again->tabType, "Summary");
  EXPECT_EQ(CollectorRuns(), after);
  EXPECT_EQ(rows("ContainerInfo"), before["ContainerInfo"] + 1);
}

// The page shown is the highlighted node's however the highlight moved.
// With the keyboard: Down from the private store onto Protocols shows
// Protocols (the grid, a tab click, the column chooser and an export are
// all of Protocols); a key arriving while a page is being shown leaves the
// highlight on the node the grid shows; the program's own selections show
// nothing; a click on the node already highlighted shows it again. The
// Favorite Servers tree connects on Enter, not on a move.
TEST_F(BrowseCollectTest, TheKeyboardMovesTheShownNodeAsAClickDoes) {
  using velmo::test::PressKey;
  const std::string store = kEX1 + "/cn=Microsoft Private MDB";
  const std::string publicStore = kEX1 + "/cn=Microsoft Public MDB";
  const std::string protocols = kEX1 + "/cn=Protocols";
  auto rowsOf = [](frmExch* w) {
    std::vector<std::string> rows;
    for (int r = 0; r < w->Grd1()->Rows(); ++r) {
      std::string row;
      for (int c = 1; c < w->Grd1()->Cols(); ++c) row += w->Grd1()->TextMatrix(r, c) + "|";
      rows.push_back(row);
    }
    return rows;
  };
  frmExch* w = Open("EX1", "Lakeside");
  // Built and selected by the program: nothing is shown or collected.
  EXPECT_EQ(w->tvwServers->currentItem(), w->tvwServers->topLevelItem(0));
  EXPECT_EQ(CollectorRuns(), 0);
  EXPECT_FALSE(w->Grd1()->Visible());

  // What a click on Protocols shows, for comparison.
  ClickNodeWithMouse(w, protocols);
  ASSERT_EQ(w->PropTabKey(), "ServerProtocolsGeneral");
  const auto protocolsRows = rowsOf(w);
  ASSERT_GT(protocolsRows.size(), 1u);
  ClickNodeWithMouse(w, store);
  ASSERT_EQ(w->PropTabKey(), "Private Information StoreGeneral");
  const auto storeRows = rowsOf(w);
  ASSERT_NE(storeRows, protocolsRows);

  // Down: Protocols highlighted and shown.
  ASSERT_TRUE(velmo::test::FocusControl(w->tvwServers));
  PressKey(Qt::Key_Down);
  Pump();
  ASSERT_EQ(NodeKey(w->tvwServers->currentItem()), protocols);
  EXPECT_EQ(w->PropTabKey(), "ServerProtocolsGeneral");
  EXPECT_EQ(TypeCaptions(w), (std::vector<std::string>{"Summary", "IMAP4", "LDAP", "NNTP", "POP3"}));
  EXPECT_EQ(rowsOf(w), protocolsRows);
  // The export's title and rows are those of Protocols.
  const std::filesystem::path csv = home.dir() / "moved.csv";
  ui->QueueSaveFile(csv.string(), 3);
  main->mnuExport->trigger();
  const std::string file = velmo::test::TestHome::Slurp(csv);
  EXPECT_NE(file.find("Protocols General - 'EX1'"), std::string::npos) << file;
  for (size_t r = 1; r < protocolsRows.size(); ++r) {
    const std::string first = w->Grd1()->TextMatrix(static_cast<int>(r), 1);
    EXPECT_NE(file.find(first), std::string::npos) << first;
  }
  for (size_t r = 1; r < storeRows.size(); ++r)
    EXPECT_EQ(file.find(storeRows[r].substr(0, storeRows[r].find('|'))), std::string::npos) << storeRows[r];

  // A tab click shows a page of Protocols.
  ClickTabWithMouse(w->tabType, "IMAP4");
  EXPECT_EQ(w->PropTabKey(), "ServerIMAP4General");
  EXPECT_GT(w->Grd1()->Rows(), 1);
  EXPECT_GT(w->Grd1()->Cols(), 1);
  EXPECT_FALSE(w->Grd1()->TextMatrix(0, 1).empty());
  // The column chooser lists and keeps the columns of that page.
  const std::string firstCaption = w->Grd1()->TextMatrix(0, 1);
  std::string ticked;
  bool chooserSeen = false;
  QTimer::singleShot(0, [&] {
    auto* c = qobject_cast<frmCustomize*>(QApplication::activeModalWidget());
    chooserSeen = c != nullptr;
    if (!c) return;
    if (c->tvwFields->topLevelItemCount() > 0) {
      QTreeWidgetItem* field = c->tvwFields->topLevelItem(0);
      ticked = field->text(0).toStdString();
      field->setCheckState(0, Qt::Checked);
    }
    c->cmdOk->click();
  });
  main->mnuCustomize->trigger();
  Pump();
  EXPECT_TRUE(chooserSeen);
  EXPECT_EQ(Count("select * from VELMORCFilterCustomize where TabName = 'ServerIMAP4General'"), 1);
  EXPECT_EQ(Count("select * from VELMORCFilterCustomize where TabName <> 'ServerIMAP4General'"), 0);
  ASSERT_FALSE(ticked.empty());
  EXPECT_EQ(w->Grd1()->Cols(), 3);
  EXPECT_EQ(w->Grd1()->TextMatrix(0, 1), firstCaption);
  EXPECT_EQ(w->Grd1()->TextMatrix(0, 2), ticked);
  EXPECT_GT(w->Grd1()->Rows(), 1);

  // Up: the store again; a click on it shows it again (here: after the grid
  // was emptied).
  ASSERT_TRUE(velmo::test::FocusControl(w->tvwServers));
  PressKey(Qt::Key_Up);
  Pump();
  EXPECT_EQ(NodeKey(w->tvwServers->currentItem()), store);
  EXPECT_EQ(rowsOf(w), storeRows);
  w->Grd1()->Rows(1);
  ClickNodeWithMouse(w, store);
  EXPECT_EQ(rowsOf(w), storeRows);

  // Dragged with the button held from the store onto Protocols: Protocols
  // is shown once the button is let go.
  {
    QWidget* viewport = w->tvwServers->viewport();
    const QPoint from = w->tvwServers->visualItemRect(Node(w, store)).center();
    const QPoint to = w->tvwServers->visualItemRect(Node(w, protocols)).center();
    auto send = [&](QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons held) {
      QMouseEvent e(type, at, viewport->mapToGlobal(at), button, held, Qt::NoModifier);
      QCoreApplication::sendEvent(viewport, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    Pump();
    EXPECT_EQ(NodeKey(w->tvwServers->currentItem()), protocols);
    EXPECT_EQ(w->PropTabKey(), "ServerProtocolsGeneral");
    EXPECT_EQ(rowsOf(w), protocolsRows);
  }

  // A key that reaches the tree while a page is being shown: the highlight
  // stays on (or follows to) the node the grid shows.
  bool pressed = false;
  QTimer busy;
  QObject::connect(&busy, &QTimer::timeout, [&] {
    if (!pressed && w->Busy()) {
      pressed = true;
      PressKey(Qt::Key_Down);
    }
  });
  busy.start(0);
  ClickNodeWithMouse(w, publicStore);
  busy.stop();
  EXPECT_TRUE(pressed);
  Pump();
  const auto shown = std::make_pair(w->PropTabKey(), rowsOf(w));
  QTreeWidgetItem* highlighted = w->tvwServers->currentItem();
  w->tvwServers_NodeClick(highlighted);
  EXPECT_EQ(std::make_pair(w->PropTabKey(), rowsOf(w)), shown) << NodeKey(highlighted);

  // Right opens a container and shows nothing new.
  ClickNodeWithMouse(w, kLakeRecipients);
  w->tvwServers->currentItem()->setExpanded(false);
  const long runs = CollectorRuns();
  const auto recipientsShown = rowsOf(w);
  ASSERT_TRUE(velmo::test::FocusControl(w->tvwServers));
  PressKey(Qt::Key_Right);
  Pump();
  EXPECT_TRUE(w->tvwServers->currentItem()->isExpanded());
  EXPECT_EQ(NodeKey(w->tvwServers->currentItem()), kLakeRecipients);
  EXPECT_EQ(CollectorRuns(), runs);
  EXPECT_EQ(rowsOf(w), recipientsShown);

  // The favourites: a move only moves, Enter and Space connect.
  std::vector<std::string> connects;
  auto saved = Mdifrm::Seams();
  Mdifrm::Seams().connectInProgressWindow = [&] {
    connects.push_back(main->strFavoriteORDefaultServer);
    gbConnected = false;
  };
  Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"}, {"EX1", "No", "Yes"});
  Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"}, {"EX2", "No", "Yes"});
  w->sstabObject->setCurrentIndex(1);
  ASSERT_EQ(w->tvwFavorites->topLevelItemCount(), 2);
  ASSERT_TRUE(velmo::test::FocusControl(w->tvwFavorites));
  w->tvwFavorites->setCurrentItem(w->tvwFavorites->topLevelItem(0));
  PressKey(Qt::Key_Down);
  PressKey(Qt::Key_Up);
  PressKey(Qt::Key_End);
  EXPECT_TRUE(connects.empty());
  PressKey(Qt::Key_Return);
  EXPECT_EQ(connects, std::vector<std::string>{"EX2"});
  PressKey(Qt::Key_Home);
  PressKey(Qt::Key_Space);
  EXPECT_EQ(connects, (std::vector<std::string>{"EX2", "EX1"}));
  Mdifrm::Seams() = saved;
  velmo::test::SaveShot(w->Window(), "browse_favourites_by_keys");

  // A tree cleared by the program shows nothing.
  w->sstabObject->setCurrentIndex(0);
  const long before = CollectorRuns();
  w->tvwServers->clear();
  Pump();
  EXPECT_EQ(CollectorRuns(), before);
}

// A page whose collection could not read a part of what it reads (the
// remote registry, the account names or the public folders' permissions
// unreadable: a folder in the provider file's place; the directory's size
// limit cutting a container's listing) says so when it is clicked: one box,
// with no collection lock held, names the page, the part that failed and
// why, the grid shows none of its rows and the status text says why; the
// inventory records the page as collected in part (a call that fails as a
// whole: each page it fills). Each click collects it
// again: with the part still failing it says so again, and once the source
// is back the next click collects the page whole, shows its rows once each
// and the record is gone.
TEST_F(BrowseCollectTest, APageCollectedInPartSaysSoAndIsCollectedAgainAtTheNextClick) {
  namespace fs = std::filesystem;
  const fs::path providers = home.dir() / "providers";
  fs::copy(velmo::test::TestHome::SourceDir() / "sample" / "providers", providers, fs::copy_options::recursive);
  ::setenv("VELMORCAST_PROVIDERS", providers.c_str(), 1);
  velmo::test::PrivateSlapd slapd("--large 150 --sizelimit 100");
  // Through a relay that can answer an entry's reads "busy".
  velmo::test::LdapProxy relay(slapd.port());
  velmo::test::UseSampleDirectory useSlapd(relay.WriteHostsFile(home.dir()));
  velmo::ads::ResetSessions();
  const std::string bulk = kLakeRecipients + "/cn=Bulk";
  const fs::path conf = slapd.dir() / "slapd.conf";
  const std::string limited = velmo::test::TestHome::Slurp(conf);
  ASSERT_NE(limited.find("sizelimit 100"), std::string::npos);

  struct Case {
    const char* source;  // as the box and the record name it
    std::string node, type, page, table;
    std::function<void()> fail, heal;
    bool fewer = true;  // the page collected in part holds fewer rows than the whole page
  };
  const auto folderFor = [&](const std::string& file) {
    return [&, file] {
      fs::remove(providers / file);
      fs::create_directory(providers / file);
    };
  };
  const auto fileBack = [&](const std::string& file) {
    return [&, file] {
      fs::remove_all(providers / file);
      fs::copy_file(velmo::test::TestHome::SourceDir() / "sample" / "providers" / file, providers / file);
    };
  };
  const auto limit = [&](const std::string& value) {
    return [&, value] {
      std::string text = limited;
      text.replace(text.find("sizelimit 100"), std::string("sizelimit 100").size(), "sizelimit " + value);
      std::ofstream(conf, std::ios::trunc) << text;
      slapd.Restart();
      velmo::ads::ResetSessions();
    };
  };
  const std::vector<Case> cases = {
      {"remote registry", kEX1 + "/cn=Microsoft System Attendant", "", "General", "ServerObjectsInfo",
       folderFor("registry/EX1.reg"), fileBack("registry/EX1.reg"), false},
      {"account names", kLakeRecipients, "Mailboxes", "Permissions", "MailboxPerm", folderFor("accounts.txt"),
       fileBack("accounts.txt")},
      {"public-folder permissions", kLakeRecipients, "Public Folders", "General", "PFGeneral",
       folderFor("publicacl/EX1.txt"), fileBack("publicacl/EX1.txt")},
      {"directory listing", bulk, "Mailboxes", "General", "MailboxGeneral", limit("100"), limit("unlimited")},
      {"directory read", kEX1 + "/cn=Microsoft System Attendant", "", "General", "ServerObjectsInfo",
       [&] {
         relay.Alter(velmo::test::LdapProxy::Answer(
             "cn=Microsoft System Attendant,cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor", 51));
         velmo::ads::ResetSessions();
       },
       [&] { relay.Alter(nullptr); }, false},
      // The private store's object answered busy: the store's pages.
      {"directory read", kEX1 + "/cn=Microsoft Private MDB", "", "General", "ServerPrivateISGeneral",
       [&] {
         relay.Alter(velmo::test::LdapProxy::Answer(
             "cn=Microsoft Private MDB,cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor", 51));
         velmo::ads::ResetSessions();
       },
       [&] { relay.Alter(nullptr); }, false},
      // A call failing as a whole leaves every page it fills collected in
      // part, not only its own: the site's recipient containers' listing
      // answered with a time limit (the Message Transfer Agent's
      // Diagnostics Logging), the server's Protocols listing so answered
      // (their Authentication).
      {"directory listing", kEX1 + "/cn=Microsoft MTA", "", "Diagnostics Logging", "DiagLogging",
       [&] {
         relay.Alter(velmo::test::LdapProxy::Answer("cn=Recipients,ou=Lakeside,o=Velmor", 3, true));
         velmo::ads::ResetSessions();
       },
       [&] { relay.Alter(nullptr); }, false},
      {"directory listing", kEX1 + "/cn=Protocols", "IMAP4", "Authentication", "ProtocolAuthFormat",
       [&] {
         relay.Alter(velmo::test::LdapProxy::Answer(
             "cn=Protocols,cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor", 3, true));
         velmo::ads::ResetSessions();
       },
       [&] { relay.Alter(nullptr); }, false},
  };
  for (int i = 0; i < 40; ++i) ui->QueueProfile("EX1 Profile");
  frmExch* w = Open("EX1", "Lakeside");
  const auto show = [&](const Case& c) {
    ClickNodeWithMouse(w, c.node);
    if (!c.type.empty()) ClickTabWithMouse(w->tabType, c.type);
    ClickTabWithMouse(w->tabProp, c.page);
    EXPECT_EQ(GetTableNameFor(w->PropTabKey(), NodeText(w->tvwServers->currentItem())), c.table);
    return w->Grd1()->Rows() - 1;
  };
  const auto records = [&](const std::string& table) {
    return Count("select * from VELMORCPagesNotWhole where ServerName = 'EX1' and TableName = ?", {db::Value(table)});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_TRUE(velmo::exporting::ClearServerRows(*gConn, "EX1").ok);
    c.fail();
    ui->clear();
    const std::string rows = "select * from [" + c.table + "] where ServerName = 'EX1'";
    long partRows = 0;
    // The first click, and a later click with the part still failing.
    for (int click = 0; click < 2; ++click) {
      const long runs = CollectorRuns();
      const long shown = show(c);
      EXPECT_GT(CollectorRuns(), runs) << "click " << click;
      EXPECT_EQ(shown, 0) << "click " << click;
      EXPECT_EQ(records(c.table), 1) << "click " << click;
      partRows = Count(rows);
      std::string box;
      for (const auto& p : Prompts())
        if (p.find("is incomplete") != std::string::npos) box = p;
      EXPECT_NE(box.find("' of 'EX1' is incomplete: a part of it could not be read (" + std::string(c.source) + "): "),
                std::string::npos)
          << velmo::test::JoinedLines(Prompts());
      EXPECT_NE(box.find("it is collected again at your next click."), std::string::npos) << box;
      const std::string status = main->Panel(1)->text().toStdString();
      EXPECT_EQ(status, "Nothing of '" + c.table + "' of 'EX1' shown: collected in part (" + c.source + ").");
      if (click == 0) {
        // The whole text shows in the main window at its default width.
        EXPECT_EQ(velmo::test::JoinedLines(velmo::test::ClippedCaptions(main)), "");
        velmo::test::SaveShot(main, std::string("browse_page_collected_in_part_") + c.table);
        std::cout << c.source << ": " << box << "\n  status: " << status << "\n";
      }
      ui->clear();
    }
    // The source back: the next click collects the page whole.
    c.heal();
    const long runs = CollectorRuns();
    const long shown = show(c);
    EXPECT_GT(CollectorRuns(), runs);
    EXPECT_GT(shown, 0);
    EXPECT_EQ(records(c.table), 0);
    EXPECT_EQ(Prompts(), std::vector<std::string>{});
    EXPECT_EQ(main->Panel(1)->text().toStdString(), "");
    // Each row once: nothing of the page collected in part is left beside it.
    if (c.fewer) EXPECT_GT(Count(rows), partRows);
    EXPECT_EQ(Count(rows), Count("select distinct * from [" + c.table + "] where ServerName = 'EX1'"));
    std::cout << c.source << " back: " << shown << " rows shown, " << Count(rows) << " in the file against "
              << partRows << " collected in part\n";
    // Shown from the file now.
    const long after = CollectorRuns();
    EXPECT_EQ(show(c), shown);
    EXPECT_EQ(CollectorRuns(), after);
  }
}

// A profiles file that is there but cannot be read (a folder in its place)
// fails every page that logs on to the mail system with the file's reason:
// no chooser, no box asking for a mail client, no cancel; the public
// folders' page is recorded as collected in part (the mail system). Without
// the file the pages still ask for a mail client.
TEST_F(BrowseCollectTest, AProfilesFileThatCannotBeReadIsSaidByEveryLogon) {
  namespace fs = std::filesystem;
  const fs::path providers = home.dir() / "providers";
  fs::copy(velmo::test::TestHome::SourceDir() / "sample" / "providers", providers, fs::copy_options::recursive);
  fs::remove(providers / "profiles.txt");
  fs::create_directory(providers / "profiles.txt");
  ::setenv("VELMORCAST_PROVIDERS", providers.c_str(), 1);
  const std::string why = "-2147024891:The mail profiles cannot be read: '" + (providers / "profiles.txt").string() +
                          "' cannot be read: Is a directory";
  struct Case {
    std::string node, type, page, table;
  };
  const std::vector<Case> cases = {
      {kEX1 + "/cn=Microsoft Private MDB", "", "Mailbox Resources", "ServerPrivateISResources"},
      {kEX1 + "/cn=Microsoft Public MDB", "", "Public Folder Resources", "ServerPublicISResources"},
      {kLakeRecipients, "Public Folders", "General", "PFGeneral"},
  };
  frmExch* w = Open("EX1", "Lakeside");
  const auto show = [&](const Case& c) {
    ui->clear();
    ui->QueueProfile("EX1 Profile");  // no chooser takes it
    ClickNodeWithMouse(w, kEX1);
    ClickNodeWithMouse(w, c.node);
    if (!c.type.empty()) ClickTabWithMouse(w->tabType, c.type);
    ClickTabWithMouse(w->tabProp, c.page);
    EXPECT_EQ(GetTableNameFor(w->PropTabKey(), NodeText(w->tvwServers->currentItem())), c.table);
    return velmo::test::JoinedLines(Prompts());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string boxes = show(c);
    std::cout << c.page << ": " << boxes;
    EXPECT_EQ(Shown("ChooseProfile"), 0);
    // The resource pages' box gives the description; the public folders'
    // boxes give the number too.
    EXPECT_NE(boxes.find(c.table == "PFGeneral" ? why : why.substr(why.find(':') + 1)), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find("install"), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find("cancel"), std::string::npos) << boxes;
    if (c.table != "PFGeneral") EXPECT_EQ(Count("select * from [" + c.table + "] where ServerName = 'EX1'"), 0);
    if (c.table == "PFGeneral") {
      EXPECT_NE(boxes.find("is incomplete: a part of it could not be read (mail system): " + why), std::string::npos)
          << boxes;
      EXPECT_EQ(Count("select * from VELMORCPagesNotWhole where ServerName = 'EX1' and TableName = 'PFGeneral' "
                      "and Source = 'mail system'"),
                1);
    }
  }
  // The box as the program shows it.
  QTimer::singleShot(0, [] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      velmo::test::SaveShot(box, "browse_mailbox_resources_profiles_unreadable");
      box->close();
    }
  });
  velmo::QtUi().MsgBox(why.substr(why.find(':') + 1), velmo::ui::vbInformation, "Velmorcast");

  // A profiles file never provided: no mail client, as before.
  fs::remove(providers / "profiles.txt");
  show(cases[0]);
  EXPECT_EQ(Prompts(), std::vector<std::string>{"Please install Outlook 97 or above/Exchange 5.5 or 2000 to view "
                                                "Mailbox Resources information."});
}

// The record follows the rows. The Server Recipients walk with the account
// names unreadable writes every container's mailboxes without their
// accounts: each container's page is recorded, and a click on a container
// refuses it as the Server Recipients page is refused. The next walk that
// is whole removes every record, the containers' too, and both pages are
// shown from the file. A container's record left by its own click under a
// size limit is removed by the next whole walk, which is then shown. A
// record of the run's walk of the containers below one it could not list
// leaves that container's own Summary shown, and a whole walk listing it
// removes the record. A record of a container that the directory no
// longer lists (renamed) is removed by the next whole walk; a record of
// another table stays.
TEST_F(BrowseCollectTest, ARecordFollowsTheRowsItsCollectionWrote) {
  namespace fs = std::filesystem;
  const fs::path providers = home.dir() / "providers";
  const fs::path sample = velmo::test::TestHome::SourceDir() / "sample" / "providers";
  fs::copy(sample, providers, fs::copy_options::recursive);
  ::setenv("VELMORCAST_PROVIDERS", providers.c_str(), 1);
  velmo::test::PrivateSlapd slapd("--large 150 --sizelimit 100");
  velmo::test::UseSampleDirectory useSlapd(slapd.hostsFile());
  const fs::path conf = slapd.dir() / "slapd.conf";
  const std::string limited = velmo::test::TestHome::Slurp(conf);
  ASSERT_NE(limited.find("sizelimit 100"), std::string::npos);
  const auto sizeLimit = [&](const std::string& value) {
    std::string text = limited;
    text.replace(text.find("sizelimit 100"), std::string("sizelimit 100").size(), "sizelimit " + value);
    std::ofstream(conf, std::ios::trunc) << text;
    slapd.Restart();
    velmo::ads::ResetSessions();
  };
  sizeLimit("unlimited");
  const std::string serverRecipients = kEX1 + "/cn=Server Recipients";
  const std::string bulk = kLakeRecipients + "/cn=Bulk";
  const std::string europe = kLakeRecipients + "/cn=Sales/cn=Europe";
  const auto records = [&](const std::string& table) {
    std::set<std::string> paths;
    db::Recordset rs;
    rs.Open("select ObjectPath from VELMORCPagesNotWhole where ServerName = 'EX1' and TableName = ?", *gConn,
            {db::Value(table)}, db::adOpenForwardOnly, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext()) paths.insert(rs[0L].Text());
    return paths;
  };
  const auto containersWritten = [&] {
    std::set<std::string> paths;
    db::Recordset rs;
    rs.Open("select distinct [Object Path] from MailboxGeneral where ServerName = 'EX1'", *gConn,
            db::adOpenForwardOnly, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext()) paths.insert(rs[0L].Text());
    return paths;
  };
  const auto incomplete = [&] {
    long n = 0;
    for (const auto& p : Prompts()) n += p.find("is incomplete") != std::string::npos;
    return n;
  };
  frmExch* w = Open("EX1", "Lakeside");
  const auto showMailboxes = [&](const std::string& node) {
    ClickNodeWithMouse(w, node);
    if (node != serverRecipients) ClickTabWithMouse(w->tabType, "Mailboxes");
    ClickTabWithMouse(w->tabProp, "General");
    EXPECT_EQ(GetTableNameFor(w->PropTabKey(), NodeText(w->tvwServers->currentItem())), "MailboxGeneral");
    return w->Grd1()->Rows() - 1;
  };
  ASSERT_TRUE(velmo::exporting::ClearServerRows(*gConn, "EX1").ok);
  const long homedOnEX1 = showMailboxes(serverRecipients);
  ASSERT_GT(homedOnEX1, 50);  // cn=Bulk's among them

  // The walk with the account names unreadable: every container's page.
  ASSERT_TRUE(velmo::exporting::ClearServerRows(*gConn, "EX1").ok);
  fs::remove(providers / "accounts.txt");
  fs::create_directory(providers / "accounts.txt");
  ui->clear();
  EXPECT_EQ(showMailboxes(serverRecipients), 0);
  EXPECT_GE(incomplete(), 1);
  std::set<std::string> recorded = containersWritten();
  EXPECT_GE(recorded.size(), 4u);  // Recipients, Sales, Europe, Bulk
  recorded.insert(serverRecipients);
  EXPECT_EQ(records("MailboxGeneral"), recorded);
  // A container's page is refused too, and collected again at its click.
  ui->clear();
  long runs = CollectorRuns();
  EXPECT_EQ(showMailboxes(kLakeRecipients), 0);
  EXPECT_GT(CollectorRuns(), runs);
  EXPECT_GE(incomplete(), 1) << velmo::test::JoinedLines(Prompts());
  EXPECT_EQ(main->Panel(1)->text().toStdString(),
            "Nothing of 'MailboxGeneral' of 'EX1' shown: collected in part (account names).");
  // The custom report window refuses the container's mailboxes as well.
  {
    const auto [listed, withheld] = Report(kLakeRecipients, 1);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(withheld, "Nothing of 'MailboxGeneral' of 'EX1' shown: collected in part (account names).");
  }

  // The names back: the next walk is whole and removes every record.
  fs::remove_all(providers / "accounts.txt");
  fs::copy_file(sample / "accounts.txt", providers / "accounts.txt");
  ui->clear();
  EXPECT_EQ(showMailboxes(serverRecipients), homedOnEX1);
  EXPECT_EQ(records("MailboxGeneral"), std::set<std::string>{});
  runs = CollectorRuns();
  EXPECT_GT(showMailboxes(kLakeRecipients), 0);
  EXPECT_GT(showMailboxes(bulk), 100);
  EXPECT_EQ(showMailboxes(serverRecipients), homedOnEX1);
  EXPECT_EQ(CollectorRuns(), runs) << "shown from the file";
  EXPECT_EQ(Prompts(), std::vector<std::string>{});

  // The other way: cn=Bulk's page cut by a size limit at its own click,
  // then the limit raised; the next walk removes its record.
  ASSERT_TRUE(velmo::exporting::ClearServerRows(*gConn, "EX1").ok);
  sizeLimit("100");
  ui->clear();
  EXPECT_EQ(showMailboxes(bulk), 0);
  EXPECT_EQ(records("MailboxGeneral"), std::set<std::string>{bulk});
  sizeLimit("unlimited");
  ui->clear();
  EXPECT_EQ(showMailboxes(serverRecipients), homedOnEX1);
  EXPECT_EQ(records("MailboxGeneral"), std::set<std::string>{});
  EXPECT_EQ(main->Panel(1)->text().toStdString(), "");
  runs = CollectorRuns();
  EXPECT_EQ(showMailboxes(serverRecipients), homedOnEX1);
  EXPECT_EQ(CollectorRuns(), runs);
  EXPECT_EQ(Prompts(), std::vector<std::string>{});

  // The run's walk could not list below cn=Europe: cn=Europe's own Summary
  // is shown; a walk that lists it whole removes the record.
  ClickNodeWithMouse(w, europe);
  ClickTabWithMouse(w->tabType, "Summary");
  ASSERT_EQ(w->Grd1()->Rows() - 1, 1);
  db::RecordPagesCollected(gstrDBPath, "EX1",
                           {{db::PageNotWhole{"ContainerInfo", db::ObjectsBelow(europe), "container walk",
                                              -2147016669, "The size limit for this request was exceeded."}}});
  runs = CollectorRuns();
  ClickNodeWithMouse(w, kLakeRecipients);
  ClickNodeWithMouse(w, europe);
  ClickTabWithMouse(w->tabType, "Summary");
  EXPECT_EQ(w->Grd1()->Rows() - 1, 1);
  EXPECT_EQ(CollectorRuns(), runs);
  EXPECT_EQ(main->Panel(1)->text().toStdString(), "");
  EXPECT_EQ(records("ContainerInfo").size(), 1u);
  // The filter wizard offers the values of cn=Europe's own row.
  {
    frmFilterWizard wizard(main);
    wizard.Form_Load();
    wizard.show();
    const int at = wizard.cbField->findText("Display Name");
    ASSERT_GE(at, 0);
    wizard.cbField->setCurrentIndex(at);
    emit wizard.cbField->activated(at);
    EXPECT_EQ(wizard.cbData->count(), 1);
  }
  // The custom report of the organisation's own row shows it too.
  {
    const auto [listed, withheld] = Report("o=Velmor", -1);
    EXPECT_GT(listed, 0);
    EXPECT_EQ(withheld, "");
  }
  ASSERT_TRUE(velmo::exporting::ClearServerRows(*gConn, "EX1").ok);
  db::RecordPagesCollected(gstrDBPath, "EX1",
                           {{db::PageNotWhole{"ContainerInfo", db::ObjectsBelow(europe), "container walk",
                                              -2147016669, "The size limit for this request was exceeded."}}});
  EXPECT_EQ(showMailboxes(serverRecipients), homedOnEX1);
  EXPECT_EQ(records("ContainerInfo"), std::set<std::string>{});
  EXPECT_EQ(Prompts(), std::vector<std::string>{});

  // cn=Europe's page collected in part (and its Permissions page, another
  // table's), then cn=Europe renamed by the directory's administrator and
  // the names back: the next whole walk removes the record of the container
  // it no longer lists, keeps the other table's, and its page and the
  // custom report window show every mailbox.
  ASSERT_TRUE(velmo::exporting::ClearServerRows(*gConn, "EX1").ok);
  slapd.AllowWrites();
  velmo::ads::ResetSessions();
  fs::remove(providers / "accounts.txt");
  fs::create_directory(providers / "accounts.txt");
  ui->clear();
  EXPECT_EQ(showMailboxes(europe), 0);
  ClickTabWithMouse(w->tabProp, "Permissions");
  EXPECT_EQ(w->Grd1()->Rows() - 1, 0);
  EXPECT_EQ(records("MailboxGeneral"), std::set<std::string>{europe});
  EXPECT_EQ(records("MailboxPerm"), std::set<std::string>{europe});
  ASSERT_EQ(slapd.Change("ldapmodrdn", "'cn=Europe,cn=Sales,cn=Recipients,ou=Lakeside,o=Velmor' 'cn=Europa'"), 0);
  fs::remove_all(providers / "accounts.txt");
  fs::copy_file(sample / "accounts.txt", providers / "accounts.txt");
  ui->clear();
  EXPECT_EQ(showMailboxes(serverRecipients), homedOnEX1);
  EXPECT_EQ(records("MailboxGeneral"), std::set<std::string>{});
  EXPECT_EQ(records("MailboxPerm"), std::set<std::string>{europe});
  EXPECT_EQ(Prompts(), std::vector<std::string>{});
  EXPECT_EQ(main->Panel(1)->text().toStdString(), "");
  // The walk of the Permissions page removes that table's record in turn.
  ClickTabWithMouse(w->tabProp, "Permissions");
  EXPECT_GT(w->Grd1()->Rows() - 1, 0);
  EXPECT_EQ(records("MailboxPerm"), std::set<std::string>{});
  EXPECT_EQ(Prompts(), std::vector<std::string>{});
  // The custom report lists every mailbox (a row per permission).
  {
    const auto [listed, withheld] = Report(serverRecipients, -1);
    EXPECT_GE(listed, homedOnEX1);
    EXPECT_EQ(withheld, "");
  }
  // A container's record whose path differs only in letter case goes with
  // the container's page collected whole.
  db::RecordPagesCollected(gstrDBPath, "EX1",
                           {{db::PageNotWhole{"MailboxGeneral", velmo::text::UpperAscii(kLakeRecipients),
                                              "account names", 5, "Access is denied."}}});
  EXPECT_GT(showMailboxes(kLakeRecipients), 0);
  EXPECT_EQ(records("MailboxGeneral"), std::set<std::string>{});
  EXPECT_EQ(Prompts(), std::vector<std::string>{});
}

// An object of the server answered busy while its General page is
// collected (the server's own, read by the walk of the containers; the
// Message Transfer Agent's): the bind box and the page refused as
// collected in part, its records in the file. The relay healed, one whole
// click collects the page again: it shows with no box, every record of
// the failed collection is gone, and the server's, the site's and the
// organisation's General pages show from the file too.
TEST_F(BrowseCollectTest, AWholeCollectionOfTheServerRemovesEveryRecordItsFailedOneLeft) {
  velmo::test::LdapProxy relay(velmo::test::SamplePort("EX1"));
  velmo::test::UseSampleDirectory useRelay(relay.WriteHostsFile(home.dir()));
  velmo::ads::ResetSessions();
  const std::string serverDn = "cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor";
  const auto records = [&] {
    std::set<std::string> found;
    db::Recordset rs;
    rs.Open("select TableName, ObjectPath from VELMORCPagesNotWhole where ServerName = 'EX1'", *gConn,
            db::adOpenForwardOnly, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext()) found.insert(rs[0L].Text() + " " + rs[1L].Text());
    return found;
  };
  const auto incomplete = [&] {
    std::string box;
    for (const auto& p : Prompts())
      if (p.find("is incomplete") != std::string::npos) box = p;
    return box;
  };
  struct Case {
    std::string dn, node, caption;
  };
  frmExch* w = Open("EX1", "Lakeside");
  for (const Case& c : {Case{serverDn, kEX1, "EX1 General"},
                        Case{"cn=Microsoft MTA," + serverDn, kEX1 + "/cn=Microsoft MTA",
                             "Message Transfer Agent General"}}) {
    SCOPED_TRACE(c.caption);
    ASSERT_TRUE(velmo::exporting::ClearServerRows(*gConn, "EX1").ok);
    relay.Alter(velmo::test::LdapProxy::Answer(c.dn, 51));
    velmo::ads::ResetSessions();
    ui->clear();
    ClickNodeWithMouse(w, c.node);
    EXPECT_EQ(w->Grd1()->Rows() - 1, 0);
    EXPECT_NE(incomplete().find("The page '" + c.caption +
                                "' of 'EX1' is incomplete: a part of it could not be read (directory read): "
                                "-2147016690:The server is busy."),
              std::string::npos)
        << velmo::test::JoinedLines(Prompts());
    const std::set<std::string> failed = records();
    std::cout << c.caption << ", records of the failed collection:\n";
    for (const auto& r : failed) std::cout << "  " << r << "\n";
    EXPECT_FALSE(failed.empty());

    relay.Alter(nullptr);
    velmo::ads::ResetSessions();
    ui->clear();
    const long runs = CollectorRuns();
    ClickNodeWithMouse(w, c.node);
    EXPECT_GT(CollectorRuns(), runs);
    EXPECT_GT(w->Grd1()->Rows() - 1, 0);
    EXPECT_EQ(Prompts(), std::vector<std::string>{});
    EXPECT_EQ(main->Panel(1)->text().toStdString(), "");
    EXPECT_EQ(records(), std::set<std::string>{});
    for (const std::string& node : {kEX1, std::string("o=Velmor/ou=Lakeside"), std::string("o=Velmor"), c.node}) {
      SCOPED_TRACE(node);
      ClickNodeWithMouse(w, node);
      EXPECT_GT(w->Grd1()->Rows() - 1, 0);
      EXPECT_EQ(Prompts(), std::vector<std::string>{});
      EXPECT_EQ(main->Panel(1)->text().toStdString(), "");
    }
  }
}

// The site's protocols and a server's are read by calls of their own that
// write the same four tables, each call recording its pages under its own
// Protocols container. The server's Protocols listing answered with a time
// limit: the server's pages are refused; the site's page collected whole
// afterwards leaves their records, so the server's pages are still refused
// in the browse window and the custom report window while the site's are
// shown. The server's collected whole then shows its rows, with no record
// left and no row twice. A record under no container (a call that could
// not set itself up) goes with the pages of a whole call of one level and
// stays said of the other level; the rows a page collected again replaces
// go from every table its call writes.
TEST_F(BrowseCollectTest, EachLevelOfProtocolsIsRecordedUnderItsOwnContainer) {
  using velmo::test::LdapProxy;
  LdapProxy relay(velmo::test::SamplePort("EX1"));
  velmo::test::UseSampleDirectory useRelay(relay.WriteHostsFile(home.dir()));
  velmo::ads::ResetSessions();
  const std::string siteProtocols = "o=Velmor/ou=Lakeside/cn=Configuration/cn=Protocols";
  const std::string serverProtocols = kEX1 + "/cn=Protocols";
  const std::set<std::string> four{"ProtocolAuthFormat", "ProtocolGeneral", "ProtocolMiscInfo", "ProtocolPerm"};
  const std::string inPart = "Nothing of 'ProtocolGeneral' of 'EX1' shown: collected in part (directory listing).";
  // The tables recorded under each object path.
  const auto records = [&] {
    std::map<std::string, std::set<std::string>> at;
    db::Recordset rs;
    rs.Open("select ObjectPath, TableName from VELMORCPagesNotWhole where ServerName = 'EX1'", *gConn,
            db::adOpenForwardOnly, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext()) at[rs[0L].Text()].insert(rs[1L].Text());
    return at;
  };
  const auto eachRowOnce = [&] {
    for (const auto& t : four)
      EXPECT_EQ(Count("select * from [" + t + "] where ServerName = 'EX1'"),
                Count("select distinct * from [" + t + "] where ServerName = 'EX1'"))
          << t;
  };
  const auto status = [&] { return main->Panel(1)->text().toStdString(); };
  // The custom report window of a Protocols node, its IMAP4 tab.
  const auto report = [&](const std::string& key) { return Report(key, key == siteProtocols ? 2 : 1); };
  frmExch* w = Open("EX1", "Lakeside");
  const auto show = [&](const std::string& node) {
    ui->clear();
    ClickNodeWithMouse(w, node);
    ClickTabWithMouse(w->tabType, "IMAP4");
    ClickTabWithMouse(w->tabProp, "General");
    EXPECT_EQ(GetTableNameFor(w->PropTabKey(), NodeText(w->tvwServers->currentItem())), "ProtocolGeneral");
    return w->Grd1()->Rows() - 1;
  };
  ASSERT_TRUE(velmo::exporting::ClearServerRows(*gConn, "EX1").ok);

  // The server's listing cut: its four pages, under its container.
  relay.Alter(LdapProxy::Answer("cn=Protocols,cn=EX1,cn=Servers,cn=Configuration,ou=Lakeside,o=Velmor", 3, true));
  velmo::ads::ResetSessions();
  EXPECT_EQ(show(serverProtocols), 0);
  EXPECT_EQ(status(), inPart);
  EXPECT_EQ(records(), (std::map<std::string, std::set<std::string>>{{serverProtocols, four}}));

  // The site's page collected whole: the server's records stay.
  long runs = CollectorRuns();
  const long siteRows = show(siteProtocols);
  EXPECT_GT(siteRows, 0);
  EXPECT_GT(CollectorRuns(), runs);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(records(), (std::map<std::string, std::set<std::string>>{{serverProtocols, four}}));
  EXPECT_EQ(report(serverProtocols), (std::pair<long, std::string>{0, inPart}));
  {
    const auto [listed, withheld] = report(siteProtocols);
    EXPECT_GT(listed, 0);
    EXPECT_EQ(withheld, "");
  }
  EXPECT_EQ(show(serverProtocols), 0);
  EXPECT_EQ(status(), inPart);
  runs = CollectorRuns();
  EXPECT_EQ(show(siteProtocols), siteRows);
  EXPECT_EQ(CollectorRuns(), runs);

  // The listing back: the server's collected whole, no record left.
  relay.Alter(nullptr);
  const long serverRows = show(serverProtocols);
  EXPECT_GT(serverRows, 0);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(Prompts(), std::vector<std::string>{});
  EXPECT_EQ(records(), (std::map<std::string, std::set<std::string>>{}));
  {
    const auto [listed, withheld] = report(serverProtocols);
    EXPECT_GT(listed, 0);
    EXPECT_EQ(withheld, "");
  }
  eachRowOnce();

  // A record under no container: the site's page collected again whole
  // leaves it said of the server's pages, whose next click collects them.
  db::RecordPagesCollected(gstrDBPath, "EX1",
                           {{db::PageNotWhole{"ProtocolGeneral", "", "directory", -2147016690,
                                              "The server is busy."}}});
  runs = CollectorRuns();
  EXPECT_EQ(show(siteProtocols), siteRows);
  EXPECT_GT(CollectorRuns(), runs);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(records(), (std::map<std::string, std::set<std::string>>{{serverProtocols, {"ProtocolGeneral"}}}));
  eachRowOnce();
  EXPECT_EQ(report(serverProtocols),
            (std::pair<long, std::string>{0, "Nothing of 'ProtocolGeneral' of 'EX1' shown: collected in part "
                                             "(directory)."}));
  EXPECT_EQ(show(serverProtocols), serverRows);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(records(), (std::map<std::string, std::set<std::string>>{}));
  eachRowOnce();
}
