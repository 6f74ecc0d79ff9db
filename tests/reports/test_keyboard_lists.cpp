// Every tree and list of the program driven by the keys a user presses,
// against the sample organisation: where a move shows the highlighted item
// (what the window then shows is what a click on that item shows), where
// Space ticks the highlighted item, and where Enter (or Space) acts on it
// while a move only moves.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExportPlusCatalogue.h"
#include "QtUi.h"
#include "ReportsKit.h"
#include "UserInput.h"
#include "WhenShown.h"
#include "WindowShots.h"
#include "frmChooseComputers.h"
#include "frmConnect.h"
#include "frmCustomReport.h"
#include "frmCustomize.h"
#include "frmExportPlus.h"
#include "frmFavourites.h"
#include "frmFilterWizard.h"
#include "frmSchedule.h"

using namespace reports_test;
using velmo::test::FocusControl;
using velmo::test::PressKey;

namespace {

// What a window shows of its current item, to compare a key's move with a
// click.
using Seen = std::vector<std::string>;

// Flattens what a window shows into one list: each tab of the property bar, then of the type bar,
// as "caption#data", then a "--" marker, then every grid cell row by row from column 1 on. A null
// bar or grid adds nothing, and a hidden grid adds no cells, so showing or hiding the grid alone
// changes the result.
Seen TabsAndGrid(QTabBar* props, QTabBar* types, velmo::FlexGrid* grid) {
  Seen out;
  for (QTabBar* bar : {props, types})
    for (int i = 0; bar && i < bar->count(); ++i)
      out.push_back(bar->tabText(i).toStdString() + "#" + bar->tabData(i).toString().toStdString());
  out.push_back("--");
  // Column 0 is skipped, so only the cells from column 1 on are compared.
  for (int r = 0; grid && grid->Visible() && r < grid->Rows(); ++r)
    for (int c = 1; c < grid->Cols(); ++c) out.push_back(grid->TextMatrix(r, c));
  return out;
}

// Walks every item in pre-order through QTreeWidgetItemIterator, which by default also visits
// children of collapsed items, so fields hidden under a closed branch still count.
Seen TreeTexts(QTreeWidget* tree) {
  Seen out;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) out.push_back((*it)->text(0).toStdString());
  return out;
}

// Gives an empty string when nothing is current, so a move onto no item compares without
// dereferencing null.
std::string CurrentText(QTreeWidget* tree) {
  return tree->currentItem() ? tree->currentItem()->text(0).toStdString() : "";
}

// The report designer, shown for as long as the scope lasts.
struct ShownDesigner {
  // The report flag is set before the designer is built and loaded, so it already reads true
  // during Form_Load and show.
  explicit ShownDesigner(Mdifrm* main) {
    gbCustomReport = true;
    c = std::make_unique<frmCustomize>(main);
    c->Form_Load();
    c->show();
    Pump();
  }
  // Closes the window first and clears the flag after it; the unique_ptr then destroys the
  // designer.
  ~ShownDesigner() {
    c->close();
    gbCustomReport = false;
  }
  std::unique_ptr<frmCustomize> c;
};

class KeyboardListsTest : public ReportsTest {};

}  // namespace

// The cases run in order and share state: the first sets browse, which the favourites case and the
// last case use, so the first case must stay first.
TEST_F(KeyboardListsTest, EveryTreeAndListFollowsTheKeysByItsRule) {
  struct Case {
    const char* window;
    const char* control;  // objectName
    const char* rule;     // what a move, Space and Enter do
    std::function<void()> drive;
  };
  // Stays null until the first case opens the browse window; later cases dereference it without
  // checking.
  frmExch* browse = nullptr;
  const std::vector<Case> cases = {
      {"browse window", "tvwServers", "a move shows",
       [&] {
         browse = Open("EX1", "Lakeside");
         ClickNodeWithMouse(browse, kEX1 + "/cn=Microsoft Private MDB");
         ASSERT_TRUE(FocusControl(browse->tvwServers));
         // For each key the view is recorded before and after the press; then the node click a
         // mouse would run is made on the new current item, and the view must not change, proving
         // the key already showed it. A key that leaves the highlight where it was, such as Home
         // when already at the top, is only checked for that equality.
         for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Home, Qt::Key_End, Qt::Key_Up, Qt::Key_PageUp}) {
           const Seen before = TabsAndGrid(browse->tabProp, browse->tabType, browse->Grd1());
           const std::string from = CurrentText(browse->tvwServers);
           PressKey(key);
           Pump();
           const Seen moved = TabsAndGrid(browse->tabProp, browse->tabType, browse->Grd1());
           browse->tvwServers_NodeClick(browse->tvwServers->currentItem());
           EXPECT_EQ(moved, TabsAndGrid(browse->tabProp, browse->tabType, browse->Grd1()))
               << key << " onto " << CurrentText(browse->tvwServers);
           // Only a real move must change the view; a key that leaves the same item current can
           // leave it unchanged.
           if (from != CurrentText(browse->tvwServers)) EXPECT_NE(moved, before) << key;
         }
         // A name typed.
         PressKey(Qt::Key_Home);
         // From the top, typing "Con" moves the highlight by the tree's keyboard search to the
         // first item starting with it, and that item's general page shows.
         velmo::test::TypeText("Con");
         Pump();
         EXPECT_EQ(CurrentText(browse->tvwServers), "Configuration");
         EXPECT_EQ(browse->PropTabKey(), "Container2General");
         velmo::test::SaveShot(browse->Window(), "keys_browse_tree");
       }},
      {"browse window", "tvwFavorites", "a move only moves; Enter or Space connects",
       [&] {
         std::vector<std::string> connects;
         // The seams are copied so they can be restored in full at the end; connecting is replaced
         // by recording which server name was chosen.
         auto saved = Mdifrm::Seams();
         Mdifrm::Seams().connectInProgressWindow = [&] { connects.push_back(main->strFavoriteORDefaultServer); };
         Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"}, {"EX1", "No", "Yes"});
         Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"}, {"EX2", "No", "Yes"});
         browse->sstabObject->setCurrentIndex(1);
         ASSERT_TRUE(FocusControl(browse->tvwFavorites));
         // Home then Down puts the highlight on the second favourite without connecting; Return
         // connects it (EX2), Up goes back to the first and Space connects it (EX1), which gives
         // the recorded order EX2, EX1.
         PressKey(Qt::Key_Home);
         PressKey(Qt::Key_Down);
         EXPECT_TRUE(connects.empty());
         PressKey(Qt::Key_Return);
         PressKey(Qt::Key_Up);
         PressKey(Qt::Key_Space);
         EXPECT_EQ(connects, (std::vector<std::string>{"EX2", "EX1"}));
         Mdifrm::Seams() = saved;
         // Puts back the connected flag and the first tab of the browse window before later cases
         // use it.
         gbConnected = false;
         browse->sstabObject->setCurrentIndex(0);
       }},
      {"custom report window", "tvwServers", "a move shows",
       [&] {
         bool seen = false;
         // Both handlers are registered before the menu command: the connect dialog is answered
         // with EX1, and then the report window is driven while it is modal.
         velmo::test::WhenModal<frmCustomReport>([&](frmCustomReport& w) {
           seen = true;
           ASSERT_TRUE(FocusControl(w.tvwServers));
           for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_Home}) {
             PressKey(key);
             Pump();
             // The report window has only a type strip, so no property bar is passed.
             const Seen moved = TabsAndGrid(nullptr, w.tabType, w.grd1());
             w.tvwServers_NodeClick(w.tvwServers->currentItem());
             EXPECT_EQ(moved, TabsAndGrid(nullptr, w.tabType, w.grd1())) << key;
           }
           // One further move must leave the grid shown, not only equal to a click's view.
           PressKey(Qt::Key_Down);
           Pump();
           EXPECT_TRUE(w.grd1()->Visible());
           velmo::test::SaveShot(&w, "keys_custom_report_tree");
           // Closing from inside the handler ends the modal window so the menu command returns.
           w.cmdClose->click();
         });
         velmo::test::WhenModal<frmConnect>([](frmConnect& dialog) {
           dialog.cboServerName->setEditText("EX1");
           dialog.cmdOk->click();
         });
         main->mnuCustomReport->trigger();
         EXPECT_TRUE(seen);
       }},
      {"report designer", "tvwObjects", "a move shows",
       [&] {
         // The designer lives for this case only and is closed with the flag cleared at the end of
         // the lambda.
         const ShownDesigner designer(main);
         frmCustomize& c = *designer.c;
         ASSERT_TRUE(FocusControl(c.tvwObjects));
         for (int key : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Down, Qt::Key_End}) {
           PressKey(key);
           Pump();
           // A move onto an object must fill the field tree, and a click on it must give the same
           // fields.
           const Seen moved = TreeTexts(c.tvwFields);
           EXPECT_FALSE(moved.empty()) << key;
           c.tvwObjects_NodeClick(c.tvwObjects->currentItem());
           EXPECT_EQ(moved, TreeTexts(c.tvwFields)) << key;
         }
       }},
      {"report designer and column chooser", "tvwFields", "Space ticks",
       [&] {
         const ShownDesigner designer(main);
         frmCustomize& c = *designer.c;
         ASSERT_TRUE(FocusControl(c.tvwObjects));
         // Home on the object tree highlights the first object so the field tree has fields before
         // focus moves to it.
         PressKey(Qt::Key_Home);
         ASSERT_TRUE(FocusControl(c.tvwFields));
         PressKey(Qt::Key_Home);
         PressKey(Qt::Key_Down);
         QTreeWidgetItem* field = c.tvwFields->currentItem();
         ASSERT_NE(field, nullptr);
         const Qt::CheckState before = field->checkState(0);
         // Space is sent with its text " ", as a real key press carries.
         PressKey(Qt::Key_Space, Qt::NoModifier, " ");
         EXPECT_NE(field->checkState(0), before);
       }},
      {"Export Plus", "tvwObjects", "a move shows",
       [&] {
         // Set before the window is built, so Form_Load reads it as zero.
         main->iFromExportPlusPrintPlus = 0;
         frmExportPlus x(main);
         x.Form_Load();
         x.show();
         ASSERT_TRUE(FocusControl(x.cboServerName));
         // The edit text is selected so the typed name replaces it; Return then loads the object
         // tree for EX1.
         x.cboServerName->lineEdit()->selectAll();
         velmo::test::TypeText("EX1");
         PressKey(Qt::Key_Return);
         Pump();
         ASSERT_GT(x.tvwObjects_->topLevelItemCount(), 0);
         ASSERT_TRUE(FocusControl(x.tvwObjects_));
         // In the sample organisation eight moves from the first node land on Protocols, and the
         // window's current object text follows the highlight.
         for (int i = 0; i < 8; ++i) PressKey(Qt::Key_Down);
         Pump();
         EXPECT_EQ(CurrentText(x.tvwObjects_), "Protocols");
         EXPECT_EQ(x.strEPObjectText, "Protocols");
         const Seen moved = TreeTexts(x.tvwFields);
         x.tvwObjects_NodeClick();
         EXPECT_EQ(moved, TreeTexts(x.tvwFields));
         velmo::test::SaveShot(&x, "keys_exportplus_tree");

         // Space ticks the highlighted field, of the highlighted node.
         ASSERT_TRUE(FocusControl(x.tvwFields));
         PressKey(Qt::Key_Home);
         PressKey(Qt::Key_Right);  // Summary opened
         PressKey(Qt::Key_Down);   // its General
         QTreeWidgetItem* field = x.tvwFields->currentItem();
         ASSERT_NE(field, nullptr);
         ASSERT_EQ(field->text(0).toStdString() + "/" + NodeText(field->parent()), "General/Summary");
         // was is "Check" or "Uncheck" and flipped is the other; Space flips it, Return leaves it,
         // Space restores it, and a final Space flips it again so it stays flipped.
         const std::string was = FieldImage(field);
         const std::string flipped = was == "Check" ? "Uncheck" : "Check";
         ASSERT_TRUE(was == "Check" || was == "Uncheck") << was;
         PressKey(Qt::Key_Space, Qt::NoModifier, " ");
         EXPECT_EQ(FieldImage(field), flipped);
         PressKey(Qt::Key_Return);
         EXPECT_EQ(FieldImage(field), flipped) << "Enter ticks nothing";
         PressKey(Qt::Key_Space, Qt::NoModifier, " ");
         EXPECT_EQ(FieldImage(field), was);
         PressKey(Qt::Key_Space, Qt::NoModifier, " ");
         // The tick is kept for Protocols when the highlight moves on.
         ASSERT_TRUE(FocusControl(x.tvwObjects_));
         // Moving away and back re-shows Protocols' fields; the first child of the first field
         // node is the General field ticked above, which must still show flipped.
         PressKey(Qt::Key_Up);
         PressKey(Qt::Key_Down);
         Pump();
         ASSERT_EQ(CurrentText(x.tvwObjects_), "Protocols");
         EXPECT_EQ(FieldImage(x.tvwFields->topLevelItem(0)->child(0)), flipped);
         // A field marked * asks for the profile as a click does.
         QTreeWidgetItem* store = FindTreeNode(*x.tvwObjects_, kEX1 + "/cn=Microsoft Private MDB");
         ASSERT_NE(store, nullptr);
         x.tvwObjects_->scrollToItem(store);
         Pump();
         LeftClick(x.tvwObjects_->viewport(), x.tvwObjects_->visualItemRect(store).center());
         EXPECT_EQ(x.strEPObjectText, "Private Information Store");
         QList<QTreeWidgetItem*> starred =
             x.tvwFields->findItems("Mailbox Resources *", Qt::MatchExactly | Qt::MatchRecursive);
         ASSERT_EQ(starred.size(), 1);
         ASSERT_EQ(FieldImage(starred[0]), "Uncheck");
         x.tvwFields->setCurrentItem(starred[0]);
         // The queued answer feeds the next InputBox; counting prompts before and after shows
         // Space asked exactly once and stored the answer as the profile.
         ui->QueueInput("EX1 Profile");
         const long asked = Shown("InputBox");
         ASSERT_TRUE(FocusControl(x.tvwFields));
         PressKey(Qt::Key_Space, Qt::NoModifier, " ");
         EXPECT_EQ(Shown("InputBox"), asked + 1);
         EXPECT_EQ(FieldImage(starred[0]), "Check");
         EXPECT_EQ(x.strMailboxResourcesProfile, "EX1 Profile");
         velmo::test::SaveShot(&x, "keys_exportplus_fields");
         x.close();
       }},
      {"schedule window", "tvwSchedServers", "a move shows",
       [&] {
         // A report named R is stored first so the schedule lines can name it.
         gConn->Execute("insert into VELMORCCustomReports values ('MailboxesGeneral', 'R', 'Alias Name')", {});
         const std::string a = (home.dir() / "A").string(), b = (home.dir() / "B").string();
         std::filesystem::create_directories(home.dir() / "Schedule");
         // Each schedule line separates server, report, action, format, folder and time stamp with
         // "@@@" and ends in CRLF, after a header line: EX1 exports CSV to A, EX2 HTML to B.
         std::ofstream(home.dir() / "Schedule" / "SchedConfig.cfg", std::ios::binary)
             << "Scheduled Servers\r\nEX1@@@R@@@@@@Export@@@@@@CSV@@@" << a
             << "@@@01_02_2024_03_04_05\r\nEX2@@@R@@@@@@Export@@@@@@HTML@@@" << b << "@@@02_02_2024_03_04_05\r\n";
         frmSchedule s;
         s.Form_Load();
         s.show();
         ASSERT_TRUE(FocusControl(s.tvwSchedServers));
         PressKey(Qt::Key_Home);
         PressKey(Qt::Key_Down);
         // After Home and Down the highlight is on EX1, and its format option and folder already
         // fill the controls without a click.
         EXPECT_EQ(CurrentText(s.tvwSchedServers), "EX1");
         EXPECT_TRUE(s.optFormat[1]->isChecked());
         EXPECT_EQ(s.txtPath->text().toStdString(), a);
         PressKey(Qt::Key_End);
         EXPECT_EQ(CurrentText(s.tvwSchedServers), "EX2");
         EXPECT_TRUE(s.optFormat[2]->isChecked());
         EXPECT_EQ(s.txtPath->text().toStdString(), b);
         s.hide();
       }},
      {"network server picker", "tvwEnterprise", "Space ticks; Enter adds the ticked servers",
       [&] {
         frmFavourites favourites(main);
         favourites.Form_Load();
         // The picker is given the favourites window as both arguments, and servers it adds land
         // in that list.
         frmChooseComputers picker(&favourites, &favourites);
         picker.Form_Load();
         picker.show();
         ASSERT_TRUE(FocusControl(picker.tvwEnterprise));
         PressKey(Qt::Key_Home);
         PressKey(Qt::Key_Down);  // CORP
         PressKey(Qt::Key_Right);  // its servers listed
         PressKey(Qt::Key_End);  // EX10, the last
         EXPECT_EQ(CurrentText(picker.tvwEnterprise), "EX10");
         // Space ticks only the highlighted server; moving up to EX2 leaves it unticked.
         PressKey(Qt::Key_Space, Qt::NoModifier, " ");
         EXPECT_EQ(frmChooseComputers::ImageKey(picker.tvwEnterprise->currentItem()), "CBWithTick");
         PressKey(Qt::Key_Up);  // a move ticks nothing
         EXPECT_EQ(CurrentText(picker.tvwEnterprise), "EX2");
         EXPECT_EQ(frmChooseComputers::ImageKey(picker.tvwEnterprise->currentItem()), "CheckBox");
         velmo::test::SaveShot(&picker, "keys_network_picker");
         const auto before = favourites.Entries();
         EXPECT_EQ(std::count(before.begin(), before.end(), "EX10"), 0);
         // Return adds only the ticked EX10, once, and closes the picker.
         PressKey(Qt::Key_Return);
         EXPECT_FALSE(picker.isVisible());
         const auto after = favourites.Entries();
         EXPECT_EQ(after.size(), before.size() + 1);
         EXPECT_EQ(std::count(after.begin(), after.end(), "EX10"), 1);
       }},
      {"favourites window", "lbFavorites", "a move only moves",
       [&] {
         frmFavourites favourites(main);
         favourites.Form_Load();
         // A second entry is added so Down has somewhere to move.
         favourites.InsertEntry("EX10");
         const auto entries = favourites.Entries();
         ASSERT_GE(entries.size(), 2u);
         favourites.show();
         ASSERT_TRUE(FocusControl(favourites.lbFavorites));
         PressKey(Qt::Key_Home);
         PressKey(Qt::Key_Down);
         EXPECT_EQ(favourites.lbFavorites->currentRow(), 1);
         EXPECT_EQ(favourites.Entries(), entries);
         EXPECT_TRUE(favourites.isVisible());
         favourites.close();
       }},
      {"Choose Profile", "lstProfiles", "a move only moves; Enter chooses",
       [&] {
         velmo::QtUi qt;
         // chosen starts as "A" and the start index is 0, so ending with "B" proves Down then
         // Return chose the second profile.
         std::string chosen = "A";
         velmo::test::WhenModal<QDialog>([&](QDialog& dialog) {
           auto* list = dialog.findChild<QListWidget*>("lstProfiles");
           ASSERT_NE(list, nullptr);
           ASSERT_TRUE(FocusControl(list));
           PressKey(Qt::Key_Down);
           EXPECT_TRUE(dialog.isVisible());
           PressKey(Qt::Key_Return);
         });
         EXPECT_TRUE(qt.ChooseProfile({"A", "B", "C"}, 0, chosen));
         EXPECT_EQ(chosen, "B");
       }},
      {"filter wizard", "lbFilter", "a move only moves; Enter is OK",
       [&] {
         // Reuses the browse window of the first case: the Recipients container's Mailboxes page
         // is what the wizard filters.
         ClickNodeWithMouse(browse, kLakeRecipients);
         ClickTabWithMouse(browse->tabType, "Mailboxes");
         frmFilterWizard wiz(main);
         wiz.Form_Load();
         wiz.show();
         // Two conditions are added so Down has a second row to move to.
         wiz.cmdAdd->click();
         wiz.cmdAdd->click();
         const auto entries = wiz.Entries();
         ASSERT_TRUE(FocusControl(wiz.lbFilter));
         PressKey(Qt::Key_Home);
         PressKey(Qt::Key_Down);
         EXPECT_EQ(wiz.lbFilter->currentRow(), 1);
         EXPECT_EQ(wiz.Entries(), entries);
         EXPECT_TRUE(wiz.isVisible());
         // Return in the list runs OK and closes the wizard.
         PressKey(Qt::Key_Return);
         EXPECT_FALSE(wiz.isVisible());
       }},
  };
  for (const Case& c : cases) {
    // Each failure is labelled with its window, control and rule; Pump after each drive lets
    // queued events settle before the next case.
    SCOPED_TRACE(std::string(c.window) + " " + c.control + ": " + c.rule);
    c.drive();
    Pump();
  }
}
