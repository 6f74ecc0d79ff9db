// The column chooser of a browse page and the report designer: ticks
// stored and shown, the defaults restored, reports saved with the exact
// rows, refusals of the built-in name, a save that fails midway and one
// under another program's write lock.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include "Directory.h"
#include "ReportsKit.h"
#include "WriteLockHeld.h"
#include "frmAutoFormat.h"
#include "frmCustomize.h"

using namespace reports_test;

namespace {

// Helpers that read and drive the chooser and designer through their widgets and read stored
// report rows through the shared connection.
class CustomizeTest : public ReportsTest {
 protected:
  // Lists the captions of the top-level field items in tree order, or only the checked ones when
  // tickedOnly is set.
  static std::vector<std::string> Fields(frmCustomize& c, bool tickedOnly = false) {
    std::vector<std::string> out;
    for (int i = 0; i < c.tvwFields->topLevelItemCount(); ++i) {
      QTreeWidgetItem* n = c.tvwFields->topLevelItem(i);
      if (!tickedOnly || n->checkState(0) == Qt::Checked) out.push_back(n->text(0).toStdString());
    }
    return out;
  }
  static void Tick(frmCustomize& c, const std::string& field, bool on = true) {
    auto found = c.tvwFields->findItems(QString::fromStdString(field), Qt::MatchExactly);
    // Requires exactly one exact match. An ASSERT failure here returns only from this helper, and
    // the calling test goes on.
    ASSERT_EQ(found.size(), 1) << field;
    found[0]->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }
  // With keys set, reads each tab's data string, e.g. "MailboxesGeneral"; otherwise it reads the
  // visible captions.
  static std::vector<std::string> Tabs(QTabBar* bar, bool keys) {
    std::vector<std::string> out;
    for (int i = 0; i < bar->count(); ++i)
      out.push_back((keys ? bar->tabData(i).toString() : bar->tabText(i)).toStdString());
    return out;
  }
  // Runs the Customize command; the chooser is driven while it is shown.
  void WithChooser(const std::function<void(frmCustomize&)>& drive) {
    bool seen = false;
    // A zero-delay timer runs inside the modal loop that the Customize command starts. If the
    // drive step leaves the chooser open, Cancel closes it so trigger returns.
    QTimer::singleShot(0, [&] {
      auto* c = qobject_cast<frmCustomize*>(QApplication::activeModalWidget());
      seen = c != nullptr;
      if (c) drive(*c);
      if (c && c->isVisible()) c->cmdCancel->click();
    });
    main->mnuCustomize->trigger();
    EXPECT_TRUE(seen);
  }
  // "TabName # value" of a report's rows.
  std::vector<std::string> ReportRows(const std::string& name) {
    std::vector<std::string> out;
    db::Recordset rs;
    // The name is bound as a parameter, so apostrophes such as in "O'Neil's report" need no
    // escaping.
    rs.Open("select * from VELMORCCustomReports where CustomReportName=?", *gConn, {db::Value(name)},
            db::adOpenKeyset, db::adLockOptimistic);
    for (; !rs.Eof(); rs.MoveNext()) out.push_back(rs[0L].Text() + " # " + rs[2L].Text());
    // Column 0 is the tab key and column 2 the value. Sorting makes comparisons independent of row
    // order.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Picks a report in the designer's combo box as a click does.
  static void Choose(frmCustomize& c, const std::string& name) {
    const int at = c.cboCustomReportName->findText(QString::fromStdString(name));
    ASSERT_GE(at, 0) << name;
    c.cboCustomReportName->setCurrentIndex(at);
    // In Qt, setCurrentIndex does not emit activated, so the signal is emitted by hand to run the
    // form's handler as a click would.
    emit c.cboCustomReportName->activated(at);
  }
  static std::string NodeTextOf(frmCustomize& c) {
    return c.tvwObjects->currentItem() ? c.tvwObjects->currentItem()->text(0).toStdString() : "";
  }
  static QTreeWidgetItem* Object(frmCustomize& c, const std::string& text, const std::string& parent = "") {
    // Searches the whole tree for an exact caption and, given a parent, keeps only the item whose
    // parent has that caption. It records a failure and returns null when nothing matches.
    for (QTreeWidgetItem* n : c.tvwObjects->findItems(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchRecursive))
      if (parent.empty() || (n->parent() && n->parent()->text(0).toStdString() == parent)) return n;
    ADD_FAILURE() << text;
    return nullptr;
  }
};

}  // namespace

TEST_F(CustomizeTest, ChosenColumnsAreStoredShownAndNoneRestoresTheDefaults) {
  frmExch* w = OpenMailboxesGeneral();
  const auto defaults = GridCaptions(w->Grd1());
  WithChooser([&](frmCustomize& c) {
    EXPECT_FALSE(c.tvwObjects->isVisible());
    EXPECT_FALSE(c.cmdSaveAs->isVisible());
    EXPECT_TRUE(c.tvwFields->isVisible());
    const auto fields = Fields(c);
    // The chooser offers every default grid caption except the first, "Display Name".
    EXPECT_EQ(std::vector<std::string>(defaults.begin() + 1, defaults.end()), fields);  // no "Display Name"
    EXPECT_TRUE(Fields(c, true).empty());
    Tick(c, "Alias Name");
    Tick(c, "Created");
    Shot(&c, "column_chooser");
    c.cmdOk->click();
  });
  EXPECT_TRUE(main->blnClickedOK);
  // Stored as one filter row, with the ticked captions joined by a comma in tree order.
  EXPECT_EQ(FilterRows("1"), std::vector<std::string>{"EX1 # MailboxesGeneral #  # Alias Name,Created"});
  EXPECT_EQ(GridCaptions(w->Grd1()), (std::vector<std::string>{"Display Name", "Alias Name", "Created"}));

  WithChooser([&](frmCustomize& c) {
    EXPECT_EQ(Fields(c, true), (std::vector<std::string>{"Alias Name", "Created"}));
    // Esc stores nothing and clears blnClickedOK, so the stored row stays single.
    FocusAndType(c.tvwFields, Qt::Key_Escape);  // nothing stored
  });
  EXPECT_FALSE(main->blnClickedOK);
  EXPECT_EQ(FilterRows("1").size(), 1u);
  WithChooser([&](frmCustomize& c) {
    Tick(c, "Alias Name", false);
    Tick(c, "Created", false);
    c.cmdOk->click();
  });
  // Unticking every field deletes the row, and the grid goes back to its default captions.
  EXPECT_TRUE(FilterRows("1").empty());
  EXPECT_EQ(GridCaptions(w->Grd1()), defaults);
}

TEST_F(CustomizeTest, DesignerWalksKindsTypesAndPagesAndSavesReports) {
  const long builtIn = Count("select * from VELMORCCustomReports where CustomReportName='Default'");
  EXPECT_EQ(builtIn, 141);
  // With this flag set, the same form opens as the designer, with the object tree and Save As
  // shown.
  gbCustomReport = true;
  frmCustomize c(main);
  // Form_Load is called directly before show, so the tree and report list are filled when the test
  // starts clicking.
  c.Form_Load();
  c.show();
  Pump();

  c.tvwObjects->setCurrentItem(Object(c, "Organization"));
  // Organization has two property pages and no type tabs.
  EXPECT_EQ(Tabs(c.tabCustProp, true), (std::vector<std::string>{"Container1General", "Container1Permissions"}));
  EXPECT_FALSE(c.tabCustType->isVisible());
  EXPECT_EQ(Fields(c), (std::vector<std::string>{"Directory Name", "Created"}));

  c.tvwObjects->setCurrentItem(Object(c, "Recipients"));
  EXPECT_TRUE(c.tabCustType->isVisible());
  EXPECT_EQ(Tabs(c.tabCustType, false).size(), 5u);
  // Recipients has five type tabs. Choosing Mailboxes gives 15 property pages, and the current
  // property tab sets strTabKey.
  c.tabCustType->setCurrentIndex(1);  // Mailboxes
  auto keys = Tabs(c.tabCustProp, true);
  ASSERT_EQ(keys.size(), 15u);
  EXPECT_EQ(keys[1], "MailboxesGeneral");
  EXPECT_EQ(keys[13], "Container2General");
  EXPECT_EQ(c.tabCustType->currentIndex(), 1);
  c.tabCustProp->setCurrentIndex(1);
  EXPECT_EQ(c.strTabKey, "MailboxesGeneral");
  Tick(c, "Alias Name");
  Tick(c, "Created");
  Shot(&c, "report_designer");

  // The server's protocols: type pages keyed "Server" + type + page.
  c.tvwObjects->setCurrentItem(Object(c, "Protocols", "Server"));
  EXPECT_EQ(Tabs(c.tabCustType, false), (std::vector<std::string>{"Summary", "IMAP4", "LDAP", "NNTP", "POP3"}));
  EXPECT_EQ(Tabs(c.tabCustProp, true),
            (std::vector<std::string>{"ServerProtocolsGeneral", "ServerProtocolsPermissions"}));
  c.tabCustType->setCurrentIndex(1);
  // The key for a type page joins "Server", the type caption and the page name.
  EXPECT_EQ(c.strTabKey, "ServerIMAP4General");
  ASSERT_FALSE(Fields(c).empty());
  const std::string imapField = Fields(c)[0];
  Tick(c, imapField);
  c.tvwObjects->setCurrentItem(Object(c, "Protocols", "Configuration"));
  // The same caption under Configuration has six type tabs and keys without the "Server" prefix.
  EXPECT_EQ(Tabs(c.tabCustType, false).size(), 6u);
  EXPECT_EQ(Tabs(c.tabCustProp, true)[0], "ProtocolsGeneral");

  // The built-in name is refused in any case; blanks do nothing.
  for (const char* name : {"Default", " default ", "   "}) {
    // "Default" and " default " are refused, which shows the name is trimmed and matched without
    // case. Blanks are dropped silently, so only two refusals appear and the built-in rows stay
    // 141.
    ui->QueueInput(name);
    c.cmdSaveAs->click();
  }
  const std::string refusal =
      "Default custom report cannot be modified. Save in a different name using Save As button.";
  long refused = 0;
  for (const auto& s : ui->shown()) refused += s.prompt == refusal;
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(Count("select * from VELMORCCustomReports where CustomReportName='Default'"), 141);

  // The name is trimmed. Ticks made on pages of different objects are all kept, so both pages'
  // rows are saved.
  ui->QueueInput(" O'Neil's report ");
  c.cmdSaveAs->click();
  const std::vector<std::string> saved = {"MailboxesGeneral # Alias Name,Created",
                                          "ServerIMAP4General # " + imapField};
  EXPECT_EQ(ReportRows("O'Neil's report"), saved);
  EXPECT_EQ(ui->shown().back().prompt, "Custom Report O'Neil's report saved successfully");
  // With the default box ticked, "-Default" is appended to the name entered.
  c.chkDefault->setChecked(true);
  ui->QueueInput("O'Neil's report");
  c.cmdSaveAs->click();
  EXPECT_EQ(ReportRows("O'Neil's report-Default"), saved);
  c.chkDefault->setChecked(false);

  // Chosen again, the report's pages show its ticks.
  const int at = c.cboCustomReportName->findText("O'Neil's report");
  ASSERT_GE(at, 0);
  c.cboCustomReportName->setCurrentIndex(at);
  emit c.cboCustomReportName->activated(at);
  // Choosing the report loads its two rows, and the Mailboxes page then shows its ticks again.
  EXPECT_EQ(c.ReportLines().size(), 2u);
  c.tvwObjects->setCurrentItem(Object(c, "Recipients"));
  c.tabCustType->setCurrentIndex(1);
  c.tabCustProp->setCurrentIndex(1);
  EXPECT_EQ(Fields(c, true), (std::vector<std::string>{"Alias Name", "Created"}));

  // A save failing midway keeps the old rows and says so.
  gConn->Execute(
      "create trigger refuse_report before insert on VELMORCCustomReports when new.TabName='ServerIMAP4General' "
      "begin select raise(abort, 'disk full'); end");
  Tick(c, "Alias Name", false);
  c.cmdSave->click();
  EXPECT_EQ(ui->shown().back().prompt, "Custom Report O'Neil's report could not be saved.\r\ndisk full");
  EXPECT_EQ(ReportRows("O'Neil's report"), saved);
  gConn->Execute("drop trigger refuse_report");
  // Under another program's write lock the save waits with the status
  // text: given up at Esc, the box says so and the old rows stay; the lock
  // let go meanwhile, the report is saved.
  velmo::ads::SetWaitHook(DirectoryWaitHook);
  velmo::db::SetLockWaitHook(DatabaseLockWaitHook);
  // The status text is read from panel 1 of the main window while the save waits on the lock.
  const auto status = [&] { return main->Panel(1); };
  ui->clear();
  // With false the lock is held until Esc gives up the save, leaving one message and the old rows.
  // With true it is let go and the save stores the report without "Alias Name".
  EXPECT_TRUE(velmo::test::UnderWriteLock(gstrDBPath, false, status, [&] { c.cmdSave->click(); }));
  ASSERT_EQ(ui->shown().size(), 1u);
  EXPECT_EQ(ui->shown()[0].prompt,
            "Custom Report O'Neil's report could not be saved.\r\nThe operation was canceled by the user.");
  EXPECT_EQ(ReportRows("O'Neil's report"), saved);
  ui->clear();
  EXPECT_TRUE(velmo::test::UnderWriteLock(gstrDBPath, true, status, [&] { c.cmdSave->click(); }));
  velmo::db::SetLockWaitHook(nullptr);
  velmo::ads::SetWaitHook(nullptr);
  EXPECT_EQ(ui->shown().back().prompt, "Custom Report O'Neil's report saved successfully");
  EXPECT_EQ(ReportRows("O'Neil's report"),
            (std::vector<std::string>{"MailboxesGeneral # Created", "ServerIMAP4General # " + imapField}));

  // OK hands the chosen name over.
  std::string chosen = "none";
  // OK passes the report name to this callback and sets blnClickedOK.
  gChooseCustomReport = [&](const std::string& name) { chosen = name; };
  c.cmdOk->click();
  gChooseCustomReport = nullptr;
  gbCustomReport = false;
  EXPECT_EQ(chosen, "O'Neil's report");
  EXPECT_TRUE(main->blnClickedOK);
}

TEST_F(CustomizeTest, ClosingByTheCloseBoxOrAnUnhandledEscapeIsCancel) {
  frmExch* w = OpenMailboxesGeneral();
  const auto defaults = GridCaptions(w->Grd1());
  struct Case {
    const char* what;
    bool report;
    std::function<void(frmCustomize&)> close;
  };
  const Case cases[] = {
      {"chooser, close box", false, [](frmCustomize& c) { c.close(); }},
      {"chooser, Escape in the field tree", false, [](frmCustomize& c) { FocusAndType(c.tvwFields, Qt::Key_Escape); }},
      {"designer, close box", true, [](frmCustomize& c) { c.close(); }},
      {"designer, Escape on the type tabs", true,
       [](frmCustomize& c) {
         ASSERT_TRUE(c.tabCustType->isVisible());
         FocusAndType(c.tabCustType, Qt::Key_Escape);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Preset so that each close path must clear it.
    main->blnClickedOK = true;
    bool closed = false;
    if (!k.report) {
      WithChooser([&](frmCustomize& c) {
        Tick(c, "City");
        k.close(c);
        // Closing must both hide the form and unload it.
        closed = !c.isVisible() && !c.Loaded();
      });
      // Nothing was stored, and the next opening starts from the stored rows.
      EXPECT_TRUE(FilterRows("1").empty());
      WithChooser([&](frmCustomize& c) {
        EXPECT_TRUE(Fields(c, true).empty());
        c.cmdOk->click();
      });
      EXPECT_TRUE(FilterRows("1").empty());
      EXPECT_EQ(GridCaptions(w->Grd1()), defaults);
      main->blnClickedOK = true;
      // A final close with blnClickedOK set again, checked by the assertion after the branch.
      WithChooser([&](frmCustomize& c) { k.close(c); });
    } else {
      QTimer::singleShot(0, [&] {
        // ShowReportDesigner sets gfrmReportDesigner. If the close path fails, Ok is clicked so
        // the test can go on and fail on the flag.
        frmCustomize* c = gfrmReportDesigner;
        ASSERT_NE(c, nullptr);
        c->tvwObjects->setCurrentItem(Object(*c, "Recipients"));
        c->tabCustType->setCurrentIndex(1);
        c->tabCustProp->setCurrentIndex(1);
        Tick(*c, "City");
        k.close(*c);
        closed = !c->isVisible() && !c->Loaded();
        if (c->isVisible()) c->cmdOk->click();
      });
      gbCustomReport = true;
      ShowReportDesigner();
      gbCustomReport = false;
    }
    EXPECT_TRUE(closed);
    EXPECT_FALSE(main->blnClickedOK);
  }
  // None of the cases may leave a report other than the built-in one.
  EXPECT_EQ(Count("select * from VELMORCCustomReports where CustomReportName<>'Default'"), 0);
}

// A report stored with two rows for one page shows the first; a Save with
// no change stores that one, whether the page was shown or not.
TEST_F(CustomizeTest, ASaveWithoutChangeStoresTheColumnsThePageShows) {
  gbCustomReport = true;
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "page shown" : "page not shown");
    gConn->Execute("delete from VELMORCCustomReports where CustomReportName='Twice'");
    for (const char* value : {"Created", "Directory Name"})
      gConn->Execute("insert into VELMORCCustomReports values('Container1General','Twice',?)", {db::Value(value)});
    frmCustomize c(main);
    c.Form_Load();
    c.show();
    Pump();
    Choose(c, "Twice");
    if (shown) {
      c.tvwObjects->setCurrentItem(Object(c, "Organization"));
      EXPECT_EQ(Fields(c, true), std::vector<std::string>{"Created"});
    }
    c.cmdSave->click();
    // Whether the page was visited or not, the save keeps only the first row.
    EXPECT_EQ(ReportRows("Twice"), std::vector<std::string>{"Container1General # Created"});
  }
  gbCustomReport = false;
}

// "Container2General" stores "Created,Directory Name", which is not the tree's order of those
// fields.
TEST_F(CustomizeTest, AReportWalkedWithoutTicksKeepsEveryRowWhateverItsName) {
  // Rows on several pages, one of them in an order of its own.
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"Container1General", "Created"},
      {"Container1Permissions", "Roles"},
      {"Container2General", "Created,Directory Name"},
      {"MailboxesGeneral", "Alias Name,City"},
  };
  auto rowsOf = [](const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<std::string> out;
    for (const auto& [tab, value] : rows) out.push_back(tab + " # " + value);
    std::sort(out.begin(), out.end());
    return out;
  };
  // setCurrentItem on the current item changes nothing, so the click handler is called directly to
  // repeat a click on it.
  auto clickObject = [](frmCustomize& c, QTreeWidgetItem* node) {
    if (c.tvwObjects->currentItem() == node)
      c.tvwObjects_NodeClick(node);
    else
      c.tvwObjects->setCurrentItem(node);
  };
  struct Walk {
    const char* what;
    std::function<void(frmCustomize&)> walk;
  };
  const Walk walks[] = {
      {"object clicks",
       [&](frmCustomize& c) {
         for (const char* text : {"Organization", "Site", "Recipients", "Configuration", "Server", "Organization"})
           clickObject(c, Object(c, text));
       }},
      {"tab clicks",
       [&](frmCustomize& c) {
         // A property tab change before any object is chosen must do nothing harmful to the stored
         // rows.
         c.tabCustProp->setCurrentIndex(1);  // no object chosen yet
         c.tabCustProp->setCurrentIndex(0);
         clickObject(c, Object(c, "Organization"));
         c.tabCustProp->setCurrentIndex(1);
         c.tabCustProp->setCurrentIndex(0);
         clickObject(c, Object(c, "Recipients"));
         c.tabCustProp->setCurrentIndex(1);
         c.tabCustProp->setCurrentIndex(0);
         c.tabCustType->setCurrentIndex(1);  // Mailboxes
         c.tabCustProp->setCurrentIndex(1);
         EXPECT_EQ(Fields(c, true), (std::vector<std::string>{"Alias Name", "City"}));
         c.tabCustProp->setCurrentIndex(2);
         clickObject(c, Object(c, "Organization"));
       }},
  };
  gbCustomReport = true;
  // Both names must work, including one with a "|" in it.
  for (const std::string name : {"Audit Rep", "A|B"}) {
    for (const auto& walk : walks) {
      SCOPED_TRACE(name + ", " + walk.what);
      gConn->Execute("delete from VELMORCCustomReports where CustomReportName=?", {db::Value(name)});
      for (const auto& [tab, value] : stored)
        gConn->Execute("insert into VELMORCCustomReports values(?,?,?)",
                       {db::Value(tab), db::Value(name), db::Value(value)});
      frmCustomize c(main);
      c.Form_Load();
      c.show();
      Pump();
      Choose(c, name);
      walk.walk(c);
      // Each walk ends on Organization, showing its stored "Created".
      EXPECT_EQ(NodeTextOf(c), "Organization");
      EXPECT_EQ(Fields(c, true), std::vector<std::string>{"Created"});
      c.cmdSave->click();
      // A save after walking without ticks keeps every stored row, including the one in its own
      // field order.
      EXPECT_EQ(ReportRows(name), rowsOf(stored));
      EXPECT_EQ(ui->shown().back().prompt, "Custom Report " + name + " saved successfully");

      // One page ticked: only its row changes.
      Tick(c, "Directory Name");
      clickObject(c, Object(c, "Site"));
      c.cmdSave->click();
      auto changed = stored;
      // Ticking "Directory Name" on Organization rewrites only that row, in the field tree's
      // order: "Directory Name,Created".
      changed[0].second = "Directory Name,Created";
      EXPECT_EQ(ReportRows(name), rowsOf(changed));
    }
  }
  gbCustomReport = false;
}
