// The browse window with a stand-in collector that records its calls:
// Load, the tab strips of every node kind and the 138 TabNames, which
// collector call each page makes, the "already collected?" lookup, bind
// errors, the grid, sorting, the pop-up menu, favourites, lazy expansion,
// the splitter and closing.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "BrowseKit.h"
#include "DefaultColumnSets.h"
#include "ComFactory.h"
#include "FlexGrid.h"
#include "IExch55Info.h"
#include "UserInput.h"
#include "WriteJournal.h"

using namespace browse_test;

namespace {

// One recorded collector call. Methods that take no type argument store -1, the path stays empty
// for the server-level methods, and hwnd is set only by GetPublicFolderInfo.
struct Call {
  std::string method;
  int type = -1;
  std::string server, user, password, path;
  long hwnd = 0;
};

// Every call made to any FakeCollector, in order. SetUp empties it, so a test sees only its own
// calls. Tests take a mark with CallsNow() and read only the calls made after it.
std::vector<Call> gCalls;
// What the stand-in does for a call: writes rows, returns bind errors.
std::function<void(const Call&, std::string*)> gOnCall;

// Each Get*Info method records a Call through Run and then lets gOnCall write rows or set the
// error text. GetObjectsInContainer and GetPublicFolderInfoUsingProfile record nothing, so they
// never appear in gCalls.
class FakeCollector : public velmo::com::ComObject, public _Exch55Info {
 public:
  // Only a request for _Exch55Info::IID yields this object, cast to that interface; any other IID
  // gets nullptr.
  void* QueryInterface(std::string_view iid) override {
    return iid == _Exch55Info::IID ? static_cast<_Exch55Info*>(this) : nullptr;
  }
  void GetMailboxInfo(int16_t t, const std::string& s, const std::string& u, const std::string& p,
                      const std::string& path, std::string* e) override {
    Run({"GetMailboxInfo", t, s, u, p, path}, e);
  }
  void GetDLInfo(int16_t t, const std::string& s, const std::string& u, const std::string& p,
                 const std::string& path, std::string* e) override {
    Run({"GetDLInfo", t, s, u, p, path}, e);
  }
  void GetPublicFolderInfo(int16_t t, const std::string& s, const std::string& u, const std::string& p, long hwnd,
                           const std::string& path, std::string* e) override {
    // hwnd is the last field of Call, so it follows path here. This lets the test compare it with
    // the window handle of the page that asked.
    Run({"GetPublicFolderInfo", t, s, u, p, path, hwnd}, e);
  }
  void GetCustomRecipInfo(int16_t t, const std::string& s, const std::string& u, const std::string& p,
                          const std::string& path, std::string* e) override {
    Run({"GetCustomRecipInfo", t, s, u, p, path}, e);
  }
  void GetObjectsInContainer(const std::string&, const std::string&, const std::string&) override {}
  void GetProtocolInfo(const std::string& s, const std::string& u, const std::string& p, std::string* e) override {
    // These server-level methods take no type, so -1 is stored, the same as Call's default.
    Run({"GetProtocolInfo", -1, s, u, p}, e);
  }
  void GetPrivateISInfo(const std::string& s, const std::string& u, const std::string& p, std::string* e) override {
    Run({"GetPrivateISInfo", -1, s, u, p}, e);
  }
  void GetServerInfo(const std::string& s, const std::string& u, const std::string& p, std::string* e) override {
    Run({"GetServerInfo", -1, s, u, p}, e);
  }
  void GetServerProtocolsInfo(const std::string& s, const std::string& u, const std::string& p,
                              std::string* e) override {
    Run({"GetServerProtocolsInfo", -1, s, u, p}, e);
  }
  void GetPublicISInfo(const std::string& s, const std::string& u, const std::string& p, std::string* e) override {
    Run({"GetPublicISInfo", -1, s, u, p}, e);
  }
  void GetConnectorInfo(const std::string& s, const std::string& u, const std::string& p, std::string* e) override {
    Run({"GetConnectorInfo", -1, s, u, p}, e);
  }
  void GetPublicFolderInfoUsingProfile(int16_t, const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&, std::string*) override {}
  // The log file name is only held in log_. Nothing in the fake writes to it.
  std::string ErrorLogFileName() const override { return log_; }
  void ErrorLogFileName(const std::string& v) override { log_ = v; }

 private:
  // Run records the call before calling the hook, so gCalls.back() is this call while gOnCall
  // runs. With no hook the call is only recorded and no rows are written.
  static void Run(Call c, std::string* e) {
    gCalls.push_back(c);
    if (gOnCall) gOnCall(c, e);
  }
  std::string log_;
};

// Every test starts with empty gCalls and no hook, and the fake is registered as the collector.
// TearDown unregisters it and drops the hook, because hooks capture a test's locals by reference.
class BrowseWindowTest : public BrowseTest {
 protected:
  void SetUp() override {
    BrowseTest::SetUp();
    gCalls.clear();
    gOnCall = nullptr;
    // Each creation returns a new FakeCollector, but they all write to the one global gCalls.
    velmo::com::RegisterBuiltin("VELMO.Exch55Info", [] { return new FakeCollector(); });
  }
  void TearDown() override {
    velmo::com::UnregisterBuiltin("VELMO.Exch55Info");
    // The hook is dropped before the base TearDown, so no call made during teardown reaches a
    // lambda whose captured locals are gone.
    gOnCall = nullptr;
    BrowseTest::TearDown();
  }
  // Shows a page: node, type tab (by caption), property tab (by caption).
  void Show(frmExch* w, const std::string& key, const std::string& type, const std::string& page) {
    // Matching is by caption. Every tab with that caption is clicked, and if none matches the
    // current tab is left as it was.
    Click(w, key);
    // An empty type skips the type loop, for nodes without a type strip, such as the MTA or the
    // private store.
    for (int i = 0; !type.empty() && i < w->tabType->count(); ++i)
      if (w->tabType->tabText(i).toStdString() == type) w->ClickTypeTab(i);
    for (int i = 0; i < w->tabProp->count(); ++i)
      if (w->tabProp->tabText(i).toStdString() == page) w->ClickPropTab(i);
  }
  // This is the mark taken before a step, so calls made after it can be counted.
  size_t CallsNow() const { return gCalls.size(); }
};

}  // namespace

TEST_F(BrowseWindowTest, LoadBuildsTheTreeAndHidesGridAndTypeTabs) {
  // The server name is given in lower case. The title and the node key both come out upper-cased,
  // as EX1.
  frmExch* w = Open("ex1", "Lakeside");
  EXPECT_EQ(w->windowTitle().toStdString(), "EX1 - Velmor");
  EXPECT_NE(FindTreeNode(*w->tvwServers, kEX1), nullptr);  // upper-cased server name
  EXPECT_EQ(PropKeys(w), (std::vector<std::string>{"Container1General", "Container1Permissions"}));
  EXPECT_FALSE(w->Grd1()->Visible());
  EXPECT_FALSE(w->TypeTabVisible());
  // The window registers itself in the global window table at its own iFrmID slot.
  EXPECT_EQ(gfrmExchWindows[w->iFrmID], w);

  // List Exchange Servers opens a window without a tree.
  main->mnuListAllServers_Click();
  // The queued open runs during Pump, before NewestExchWindow is read.
  Pump();
  auto* listed = dynamic_cast<frmExch*>(NewestExchWindow());
  ASSERT_NE(listed, nullptr);
  ASSERT_NE(listed, w);
  EXPECT_EQ(listed->tvwServers->topLevelItemCount(), 0);
}

// Every node, every type tab: the strips, their images and the TabNames;
// and for each page the collector call it makes (the stand-in writes
// nothing, so every page collects).
TEST_F(BrowseWindowTest, EveryNodeKindOffersItsTabsAndCallsItsCollector) {
  frmExch* w = Open("EX1", "Lakeside", "dc=CORP,cn=Administrator", "secret");
  std::set<std::string> seen;
  // Only the last call a page click made is kept, and a later click on the same node and TabName
  // overwrites the entry.
  std::map<std::string, Call> callOf;  // node key + "|" + TabName
  std::vector<QTreeWidgetItem*> nodes;
  // Nodes are gathered first and walked afterwards. Nodes whose text is exactly "Childnodetext"
  // are left out.
  for (QTreeWidgetItemIterator it(w->tvwServers); *it; ++it)
    if (NodeText(*it) != "Childnodetext") nodes.push_back(*it);
  for (QTreeWidgetItem* node : nodes) {
    const std::string key = NodeKey(node);
    w->tvwServers_NodeClick(node);
    // With no type strip the count is 0. max(1, …) still runs the page loop once, and the guard
    // below then skips the type click.
    const int types = std::max(1, w->tabType->count());
    for (int t = 0; t < types; ++t) {
      if (w->tabType->count() > 0) w->ClickTypeTab(t);
      for (int p = 0; p < w->tabProp->count(); ++p) {
        const size_t before = CallsNow();
        w->ClickPropTab(p);
        seen.insert(w->PropTabKey());
        if (CallsNow() > before) callOf[key + "|" + w->PropTabKey()] = gCalls.back();
      }
    }
  }
  // 138 pages, each with its default column set and its data table.
  EXPECT_EQ(seen.size(), 138u);
  std::set<std::string> withDefaults;
  // The default column sets are turned into a set of names, so count() below is 1 when a page has
  // defaults and 0 when it lacks them.
  for (const auto& set : DefaultColumnSets()) withDefaults.insert(set.tabName);
  for (const auto& tab : seen) {
    EXPECT_EQ(withDefaults.count(tab), 1u) << tab;
    EXPECT_FALSE(GetTableNameFor(tab, "").empty()) << tab;
  }

  // The strips of a few kinds.
  Click(w, "o=Velmor/ou=Lakeside/cn=Configuration/cn=Connections");
  // The Connections node offers five type tabs, with Summary first. Its summary pages are the
  // generic Container2 pages.
  EXPECT_EQ(TypeCaptions(w), (std::vector<std::string>{"Summary", "Internet Mail Connector", "MS Mail Connector",
                                                       "Site Connector", "Newsfeed"}));
  EXPECT_EQ(w->TypeTabImage(3), "SiteConnector");
  EXPECT_EQ(PropKeys(w), (std::vector<std::string>{"Container2General", "Container2Permissions"}));
  // Tab 2 is "MS Mail Connector". Clicking it swaps in that connector's four pages while the type
  // strip keeps all five tabs.
  w->ClickTypeTab(2);
  EXPECT_EQ(PropKeys(w).front(), "MS Mail ConnectorGeneral");
  EXPECT_EQ(PropKeys(w).size(), 4u);
  EXPECT_EQ(TypeCaptions(w).size(), 5u);
  Click(w, kEX1);
  EXPECT_FALSE(w->TypeTabVisible());
  EXPECT_EQ(w->tabType->count(), 0);
  Click(w, kLakeRecipients);
  EXPECT_TRUE(w->TypeTabVisible());
  EXPECT_EQ(w->TypeTabCaption(), "Summary");
  EXPECT_EQ(w->TypeTabImage(1), "MB");
  Click(w, kEX1 + "/cn=Server Recipients");
  EXPECT_EQ(PropKeys(w).size(), 13u);
  EXPECT_EQ(PropKeys(w)[1], "MailboxesGeneral");
  // ClassifyNode is static. A sub-container counts as a RecipientContainer, while the server's own
  // recipients node has a kind of its own.
  EXPECT_EQ(frmExch::ClassifyNode(Node(w, "Childnodetext1")), RecipientContainer);
  EXPECT_EQ(frmExch::ClassifyNode(Node(w, kEX1 + "/cn=Server Recipients")), ServerRecipients);

  // Which collector each page calls, with the window's credentials.
  auto expectCall = [&](const std::string& key, const std::string& tab, const std::string& method, int type) {
    // The ASSERT returns only from this lambda. A missing page skips the rest of that check, but
    // the later expectCall lines still run.
    auto it = callOf.find(key + "|" + tab);
    ASSERT_NE(it, callOf.end()) << key << " " << tab;
    EXPECT_EQ(it->second.method, method) << tab;
    EXPECT_EQ(it->second.type, type) << tab;
    EXPECT_EQ(it->second.server, "EX1");
    EXPECT_EQ(it->second.user, "dc=CORP,cn=Administrator");
    EXPECT_EQ(it->second.password, "secret");
  };
  const std::string site = "o=Velmor/ou=Lakeside", config = site + "/cn=Configuration";
  expectCall("o=Velmor", "Container1General", "GetServerInfo", -1);
  // The type argument tells apart pages that use the same collector, for example Phone/Notes gives
  // 1 and Limits gives 7.
  expectCall(kLakeRecipients, "MailboxesPhone/Notes", "GetMailboxInfo", 1);
  expectCall(kLakeRecipients, "MailboxesLimits", "GetMailboxInfo", 7);
  expectCall(kLakeRecipients, "Distribution ListsE-Mail Addresses", "GetDLInfo", 2);
  expectCall(kLakeRecipients, "Public FoldersPermissions", "GetPublicFolderInfo", 1);
  expectCall(kLakeRecipients, "Custom RecipientsDelivery Restrictions", "GetCustomRecipInfo", 4);
  expectCall(config + "/cn=Protocols", "ProtocolsGeneral", "GetServerInfo", -1);
  expectCall(config + "/cn=Protocols", "HTTPFolder Shortcuts", "GetProtocolInfo", -1);
  expectCall(kEX1 + "/cn=Protocols", "ServerIMAP4General", "GetServerProtocolsInfo", -1);
  expectCall(kEX1 + "/cn=Microsoft Private MDB", "Private Information StoreGeneral", "GetPrivateISInfo", -1);
  expectCall(config + "/cn=Connections", "NewsfeedHosts", "GetConnectorInfo", -1);
  expectCall(kEX1 + "/cn=Server Recipients", "MailboxesGeneral", "GetMailboxInfo", 0);
  // The path passed to the collector is the clicked node's key, both for a container and for the
  // server's recipients.
  EXPECT_EQ(callOf[kLakeRecipients + "|MailboxesGeneral"].path, kLakeRecipients);
  EXPECT_EQ(callOf[kEX1 + "/cn=Server Recipients|MailboxesGeneral"].path, kEX1 + "/cn=Server Recipients");
  // Public-folder pages also pass the window's handle.
  EXPECT_EQ(callOf[kLakeRecipients + "|Public FoldersGeneral"].hwnd, w->WindowHandle());
  // The store resources go to the information store, not to the collector.
  EXPECT_EQ(callOf.count(kEX1 + "/cn=Microsoft Private MDB|Private Information StoreMailbox Resources"), 0u);
}

// Objects whose rows share one table are looked up by their own node: the
// MTA's diagnostics logging does not hide the private store's, and one
// container's mailboxes do not hide the server's.
TEST_F(BrowseWindowTest, SharedTablesAreLookedUpPerNode) {
  frmExch* w = Open("EX1", "Lakeside");
  // The hook writes rows the way the collector would. GetServerInfo writes a DiagLogging row for
  // the MTA's path only, and GetPrivateISInfo writes one for the store's path only.
  gOnCall = [&](const Call& c, std::string*) {
    const std::string path = c.method == "GetServerInfo"      ? kEX1 + "/cn=Microsoft MTA"
                             : c.method == "GetPrivateISInfo" ? kEX1 + "/cn=Microsoft Private MDB"
                                                              : "";
    if (!path.empty()) Insert("DiagLogging", {"ServerName", "Object Path", "Display Name"}, {"EX1", path, "x"});
    if (c.method == "GetServerInfo") Insert("ServerObjectsInfo", {"ServerName", "Display Name"}, {"EX1", "MTA"});
    // A whole walk of the server's recipients writes every container's
    // rows in place of the containers' own and marks its page collected,
    // as the collector's does.
    if (c.method == "GetMailboxInfo" && c.path.find("Server Recipients") != std::string::npos) {
      // A page that has been finished as a whole is marked collected before the rows are written.
      // This is why neither page collects again further down.
      db::UnfinishedRows(gstrDBPath, c.server).FinishWholePage("MailboxGeneral");
      Insert("MailboxGeneral", {"ServerName", "Object Path", "Display Name", "Home Server"},
             {"EX1", kLakeRecipients, "Someone", "EX2"});
      Insert("MailboxGeneral", {"ServerName", "Object Path", "Display Name", "Home Server"},
             {"EX1", kLakeRecipients + "/cn=Sales", "Someone Else", "EX1"});
    } else if (c.method == "GetMailboxInfo") {
      // A single container walk writes one row for its own path. Its Home Server is EX2 only for
      // kLakeRecipients.
      Insert("MailboxGeneral", {"ServerName", "Object Path", "Display Name", "Home Server"},
             {"EX1", c.path, "Someone", c.path == kLakeRecipients ? "EX2" : "EX1"});
    }
  };
  // This lists the method names of the calls made since the mark, optionally keeping only one
  // method.
  auto methods = [&](size_t from, const std::string& only = "") {
    std::vector<std::string> m;
    for (size_t i = from; i < gCalls.size(); ++i)
      if (only.empty() || gCalls[i].method == only) m.push_back(gCalls[i].method);
    return m;
  };
  // The store's General page is there already, so only its diagnostics
  // logging page can collect.
  Insert("ServerPrivateISGeneral", {"ServerName", "Display Name"}, {"EX1", "Private Information Store"});

  // The first visit collects through GetServerInfo, which leaves a DiagLogging row only under the
  // MTA's path.
  Show(w, kEX1 + "/cn=Microsoft MTA", "", "Diagnostics Logging");
  size_t mark = CallsNow();
  Show(w, kEX1 + "/cn=Microsoft Private MDB", "", "Diagnostics Logging");
  // The store still collects even though DiagLogging already holds an EX1 row, because the lookup
  // matches on the node's own path.
  EXPECT_EQ(methods(mark), (std::vector<std::string>{"GetPrivateISInfo"}));
  mark = CallsNow();
  Show(w, kEX1 + "/cn=Microsoft MTA", "", "Diagnostics Logging");
  // The MTA's own row now exists, so coming back makes no call at all.
  EXPECT_EQ(methods(mark), std::vector<std::string>{});

  // The container's mailbox lives on EX2: the server's own are missing.
  Show(w, kLakeRecipients, "Mailboxes", "General");
  // The container's page has just collected one row whose Home Server is EX2. That row must not
  // count for the server's recipients.
  mark = CallsNow();
  Show(w, kEX1 + "/cn=Server Recipients", "", "General");
  // Exactly one GetMailboxInfo, which is the whole walk. The hook has it finish the page and
  // rewrite the containers' rows.
  EXPECT_EQ(methods(mark), (std::vector<std::string>{"GetMailboxInfo"}));
  mark = CallsNow();
  Show(w, kEX1 + "/cn=Server Recipients", "", "General");
  Show(w, kLakeRecipients, "Mailboxes", "General");
  // After the walk, neither the server page nor the container page collects again.
  EXPECT_EQ(methods(mark, "GetMailboxInfo"), std::vector<std::string>{});
  // Rows() counts the title row too, so 2 means one data row. The Sales row has a different path
  // and is not shown.
  EXPECT_EQ(w->Grd1()->Rows(), 2);  // the container's one row, shown from the database
}

TEST_F(BrowseWindowTest, BindErrorsOfACollectionAreShownOnce) {
  frmExch* w = Open("EX1", "Lakeside");
  // Every call reports the same bind error, so any page the click collects fails in the same way.
  gOnCall = [](const Call&, std::string* e) {
    *e = "_Site container @@ -2147016646  @@   The server is not operational._";
  };
  // Clicking the organisation node may run several collections, all failing, yet only one message
  // may appear.
  Click(w, "o=Velmor");
  long messages = 0;
  for (const auto& s : ui->shown())
    if (s.prompt.rfind("Error occured while binding to the following item(s) : ", 0) == 0) {
      ++messages;
      EXPECT_NE(s.prompt.find("The server is not operational."), std::string::npos);
      EXPECT_NE(s.prompt.find("LDAP protocol is enabled"), std::string::npos);
    }
  EXPECT_EQ(messages, 1);
}

TEST_F(BrowseWindowTest, GridShowsTrimmedRowsAndDrivesTheReportCommands) {
  frmExch* w = Open("EX1", "Lakeside");
  velmo::FlexGrid& g = *w->Grd1();
  // db::Value() stores a Null. The three rows differ in Alias Name: Null, empty text and "mia".
  Insert("MailboxGeneral", {"ServerName", "Object Path", "Display Name", "Alias Name"},
         {"EX1", kLakeRecipients, "  Zed  ", db::Value()});
  Insert("MailboxGeneral", {"ServerName", "Object Path", "Display Name", "Alias Name"},
         {"EX1", kLakeRecipients, "Adam", ""});
  Insert("MailboxGeneral", {"ServerName", "Object Path", "Display Name", "Alias Name"},
         {"EX1", kLakeRecipients, "Mia", "mia"});

  // The alias " Name " is trimmed to "Name" in the title row. Column 0 is the hidden column, so
  // the data starts in column 1, and the grid has 1 title row plus 3 data rows.
  w->DisplayInfo(1, "select [Display Name] as [ Name ], [Alias Name] from MailboxGeneral order by [Object Path]", 0);
  ASSERT_EQ(g.Rows(), 4);
  ASSERT_EQ(g.Cols(), 3);
  EXPECT_EQ(g.TextMatrix(0, 1), "Name");
  EXPECT_EQ(g.TextMatrix(1, 1), "Zed");
  EXPECT_EQ(g.TextMatrix(1, 2), " ");  // Null
  EXPECT_EQ(g.TextMatrix(2, 2), "");   // empty text
  EXPECT_EQ(g.ColWidth(0), 0);
  EXPECT_EQ(g.MergeCells(), velmo::flexMergeRestrictColumns);
  EXPECT_TRUE(g.MergeCol(1) && g.MergeCol(2));
  // A grid with rows turns on button 2 and the Print menu.
  EXPECT_TRUE(main->Button(2)->isEnabled());
  EXPECT_TRUE(main->mnuPrint->isEnabled());

  // Header clicks sort ascending, descending, ascending; other rows do not sort.
  auto column = [&] { return std::vector<std::string>{g.TextMatrix(1, 1), g.TextMatrix(2, 1), g.TextMatrix(3, 1)}; };
  w->Grd1_Click(0, 1);
  EXPECT_EQ(column(), (std::vector<std::string>{"Adam", "Mia", "Zed"}));
  w->Grd1_Click(0, 1);
  EXPECT_EQ(column(), (std::vector<std::string>{"Zed", "Mia", "Adam"}));
  // A click on data row 2 does not sort. The next header click sorts ascending again, so the
  // non-header click left the sort order alone.
  w->Grd1_Click(2, 1);
  EXPECT_EQ(column(), (std::vector<std::string>{"Zed", "Mia", "Adam"}));
  w->Grd1_Click(0, 1);
  EXPECT_EQ(column(), (std::vector<std::string>{"Adam", "Mia", "Zed"}));
  // Column 0 is widened by hand and then double-clicked; the double-click puts its width back to
  // 0.
  g.ColWidth(0, 500);
  w->Grd1_DblClick();
  EXPECT_EQ(g.ColWidth(0), 0);

  // No rows: titles only, commands off. A bad statement: logged, one row.
  w->DisplayInfo(1, "select [Display Name] from MailboxGeneral where ServerName='none'", 0);
  // A query with no rows still fills the title row, so the grid keeps exactly one row.
  EXPECT_EQ(g.Rows(), 1);
  EXPECT_EQ(g.TextMatrix(0, 1), "Display Name");
  EXPECT_FALSE(main->Button(2)->isEnabled());
  EXPECT_FALSE(main->mnuFilter->isEnabled());
  // An unknown table leaves only the title row and writes the failure to the error log.
  w->DisplayInfo(1, "select * from NoSuchTable", 0);
  EXPECT_EQ(g.Rows(), 1);
  EXPECT_NE(ErrorLog().find("DisplayInfo RecordsetObjectOpen Failed"), std::string::npos);

  // The commands follow the active window's grid, not the one just filled.
  frmExch* other = Open("EX2", "Lakeside");
  // The window opened last becomes the active one. It has no rows, so filling w does not turn
  // button 2 on.
  EXPECT_EQ(ActiveExchWindowOfMdi(), other);
  w->DisplayInfo(1, "select [Display Name] from MailboxGeneral", 0);
  EXPECT_FALSE(main->Button(2)->isEnabled());
}

// Rows already in the database are shown without collecting.
TEST_F(BrowseWindowTest, ExistingRowsAreShownFromTheDatabase) {
  Insert("MailboxGeneral", {"ServerName", "Object Path", "Display Name", "Alias Name"},
         {"EX1", kLakeRecipients, "O'Neil", "soneil"});
  frmExch* w = Open("EX1", "Lakeside");
  Open("EX2", "Lakeside");  // the active window now; the page is still EX1's
  // The calls made by Open are dropped, so only the calls made by Show are checked.
  gCalls.clear();
  Show(w, kLakeRecipients, "Mailboxes", "General");
  for (const auto& c : gCalls) EXPECT_NE(c.method, "GetMailboxInfo");
  ASSERT_EQ(w->Grd1()->Rows(), 2);
  EXPECT_EQ(w->Grd1()->TextMatrix(1, 1), "O'Neil");
}

TEST_F(BrowseWindowTest, RightClickOpensThePopupMenuWithoutSelecting) {
  frmExch* w = Open("EX1", "Lakeside");
  Click(w, kEX1);
  // The pop-up menu renames this action to "Refresh '<server>'". A sentinel text shows whether the
  // menu was built.
  QAction* refresh = main->popmnuRefreshServer;
  refresh->setText("untouched");
  QTreeWidgetItem* org = Node(w, "o=Velmor");
  const QPoint at = w->tvwServers->visualItemRect(org).center();
  QMouseEvent left(QEvent::MouseButtonPress, at, w->tvwServers->viewport()->mapToGlobal(at), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  // A left press on a node must not build the menu.
  QCoreApplication::sendEvent(w->tvwServers->viewport(), &left);
  EXPECT_EQ(refresh->text().toStdString(), "untouched");
  // The current item is EX1, and the right press lands on the organisation node. The menu still
  // names EX1 and the current item does not move.
  w->tvwServers->setCurrentItem(Node(w, kEX1));
  QMouseEvent right(QEvent::MouseButtonPress, at, w->tvwServers->viewport()->mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->tvwServers->viewport(), &right);
  EXPECT_EQ(refresh->text().toStdString(), "Refresh 'EX1'");
  EXPECT_EQ(w->tvwServers->currentItem(), Node(w, kEX1));

  // From the keyboard: the menu key, Shift+F10 and the platform's keyboard
  // request, on the tree and on the grid.
  struct Route {
    // A label for SCOPED_TRACE and the action that sends one kind of menu request.
    const char* what;
    std::function<void()> press;
  };
  const Route routes[] = {
      {"menu key", [] { velmo::test::PressKey(Qt::Key_Menu); }},
      {"Shift+F10", [] { velmo::test::PressKey(Qt::Key_F10, Qt::ShiftModifier); }},
      {"keyboard request",
       [] {
         // A keyboard-reason context-menu event, sent to whichever widget has focus.
         QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(1, 1));
         QCoreApplication::sendEvent(QApplication::focusWidget(), &e);
       }},
  };
  // Every control is tried with every route. Each attempt resets the sentinel first, so a menu
  // left over from the previous attempt cannot pass the check.
  for (QWidget* control : {static_cast<QWidget*>(w->tvwServers), static_cast<QWidget*>(w->Grd1())})
    for (const Route& r : routes) {
      SCOPED_TRACE(control->objectName().toStdString() + " " + r.what);
      refresh->setText("untouched");
      ASSERT_TRUE(velmo::test::FocusControl(control));
      r.press();
      EXPECT_EQ(refresh->text().toStdString(), "Refresh 'EX1'");
      EXPECT_EQ(w->tvwServers->currentItem(), Node(w, kEX1));
    }
  refresh->setText("untouched");
  velmo::test::PressKey(Qt::Key_F10);  // without Shift: not the menu
  EXPECT_EQ(refresh->text().toStdString(), "untouched");
}

TEST_F(BrowseWindowTest, FavouritesTabListsFavouritesAndConnectsOne) {
  frmExch* w = Open("EX1", "Lakeside");
  std::vector<std::string> seamCalls;
  // The seams are saved here and restored at the end, together with gbConnected, because the stubs
  // capture this test's locals.
  auto saved = Mdifrm::Seams();
  // This stub records the server name, the favourite-or-default flag and the custom-report flag
  // that the click set, and then marks the window connected.
  Mdifrm::Seams().connectInProgressWindow = [&] {
    seamCalls.push_back("connect " + main->strFavoriteORDefaultServer + " " +
                        std::to_string(main->iFavoriteORDefaultServer) + " " +
                        std::to_string(main->iFromCustomReport));
    gbConnected = true;
  };
  Mdifrm::Seams().showConnectedWindow = [&] { seamCalls.push_back("show"); };

  // Index 1 is the favourites tab. Showing it hides the property strip.
  w->sstabObject->setCurrentIndex(1);
  ASSERT_EQ(w->tvwFavorites->topLevelItemCount(), 1);
  // With no favourites the tree holds a single placeholder node, and clicking it connects nothing.
  EXPECT_EQ(NodeText(w->tvwFavorites->topLevelItem(0)), "No Favorite Servers");
  EXPECT_EQ(NodeImage(w->tvwFavorites->topLevelItem(0)), "Favorites");
  EXPECT_TRUE(w->tabProp->isHidden());
  w->tvwFavorites_NodeClick(w->tvwFavorites->topLevelItem(0));
  EXPECT_TRUE(seamCalls.empty());

  w->sstabObject->setCurrentIndex(0);
  EXPECT_FALSE(w->tabProp->isHidden());
  // The rows are: EX10 as default only, an empty name marked favourite, and EX2 marked favourite.
  // Only EX2 is listed, so non-favourites and empty names are left out.
  Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"}, {"EX10", "Yes", "No"});
  Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"}, {"", "No", "Yes"});
  Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"}, {"EX2", "No", "Yes"});
  // Coming back to the favourites tab reads the table again, so the new rows appear.
  w->sstabObject->setCurrentIndex(1);
  ASSERT_EQ(w->tvwFavorites->topLevelItemCount(), 1);
  EXPECT_EQ(NodeText(w->tvwFavorites->topLevelItem(0)), "EX2");
  w->tvwFavorites_NodeClick(w->tvwFavorites->topLevelItem(0));
  // Connecting runs before showing. The flags recorded are favourite 1 and custom report 0.
  EXPECT_EQ(seamCalls, (std::vector<std::string>{"connect EX2 1 0", "show"}));
  Mdifrm::Seams() = saved;
  gbConnected = false;
}

// Sub-containers are read when a container is first expanded, once, with
// the window's own credentials.
TEST_F(BrowseWindowTest, ContainersExpandLazilyWithTheWindowsCredentials) {
  frmExch* w = Open("EX1", "Lakeside");
  QTreeWidgetItem* recipients = Node(w, kLakeRecipients);
  // The first expansion reads the sub-containers from the directory.
  recipients->setExpanded(true);
  EXPECT_EQ(ChildTexts(recipients), (std::vector<std::string>{"Sales"}));  // "Restricted" needs a logon
  QTreeWidgetItem* sales = Node(w, kLakeRecipients + "/cn=Sales");
  // The child key is built as "cn=<text>," in front of the parent's key.
  EXPECT_EQ(NodeKey(sales->child(0)), "cn=Childnodetext1," + kLakeRecipients);
  EXPECT_EQ(NodeText(sales->child(0)), "Childnodetext1");
  // Collapsing and expanding again does not read again; a second read would give duplicate
  // children.
  recipients->setExpanded(false);
  recipients->setExpanded(true);
  EXPECT_EQ(recipients->childCount(), 1);
  // Back from the favourites tab, a sub-container gets its type strip again.
  w->tvwServers_NodeClick(sales);
  // The node is selected, the favourites tab is shown, and then the tree tab is shown again before
  // the strip is checked.
  w->sstabObject->setCurrentIndex(1);
  w->sstabObject->setCurrentIndex(0);
  EXPECT_TRUE(w->TypeTabVisible());
  sales->setExpanded(true);
  QTreeWidgetItem* europe = Node(w, kLakeRecipients + "/cn=Sales/cn=Europe");
  // Europe has no sub-containers, so expanding it leaves it empty.
  europe->setExpanded(true);
  EXPECT_EQ(europe->childCount(), 0);

  frmExch* hill = Open("EX10", "Hilltop");
  QTreeWidgetItem* hillRecipients = Node(hill, "o=Velmor/ou=Hilltop/cn=Recipients");
  hillRecipients->setExpanded(true);
  EXPECT_EQ(ChildTexts(hillRecipients), (std::vector<std::string>{"Configuration"}));  // not skipped here

  // This starts a directory that refuses anonymous reads. With it in use, a window holding the
  // administrator's logon lists "Restricted" too, which shows that the expansion uses the window's
  // own credentials.
  velmo::test::PrivateSlapd closed("--no-anonymous");
  velmo::test::UseSampleDirectory useClosed(closed.hostsFile());
  frmExch* admin = Open("EX1", "Lakeside", "dc=CORP,cn=Administrator", "secret");
  QTreeWidgetItem* adminRecipients = Node(admin, kLakeRecipients);
  adminRecipients->setExpanded(true);
  EXPECT_EQ(ChildTexts(adminRecipients), (std::vector<std::string>{"Sales", "Restricted"}));
}

TEST_F(BrowseWindowTest, ClosingTheLastWindowDisablesTheReportCommands) {
  frmExch* first = Open("EX1", "Lakeside");
  frmExch* second = Open("EX2", "Lakeside");
  main->SetReportCommandsEnabled(true);
  // The slot is read before closing, while the window's fields can still be read.
  const int slot = second->iFrmID;
  second->Window()->close();
  // Pump lets the queued close finish before the table and the count are checked.
  Pump();
  EXPECT_EQ(gfrmExchWindows[slot], nullptr);
  EXPECT_EQ(glngWindowCount, 1);
  // Button 4 stays on while any window remains, and turns off only when the last one closes.
  EXPECT_TRUE(main->Button(4)->isEnabled());
  first->Window()->close();
  Pump();
  EXPECT_EQ(glngWindowCount, 0);
  EXPECT_FALSE(main->Button(4)->isEnabled());
  EXPECT_FALSE(main->mnuExport->isEnabled());
}
