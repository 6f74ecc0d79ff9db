// The favourite servers dialog and the network picker: the list they edit,
// the rows a save leaves in VELMORCFavourites (also under another program's
// write lock, with the connect's favourite and default), and the servers the
// picker finds in the sample network.
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <QTest>

#include <algorithm>
#include <functional>

#include "ConnectKit.h"
#include "WindowShots.h"
#include "WriteLockHeld.h"
#include "frmAutoFormat.h"
#include "frmChooseComputers.h"
#include "frmExch.h"
#include "frmFavourites.h"
#include "modExchTree.h"

using namespace connect_test;

namespace {

std::vector<std::string> TopLevelTexts(const QTreeWidget& tree) {
  std::vector<std::string> out;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) out.push_back(tree.topLevelItem(i)->text(0).toStdString());
  return out;
}

std::vector<std::string> ChildTexts(const QTreeWidgetItem* node) {
  std::vector<std::string> out;
  for (int i = 0; i < node->childCount(); ++i) out.push_back(node->child(i)->text(0).toStdString());
  return out;
}

}  // namespace

// Load shows the favourite rows newest first (the connect dialog lists
// them in table order); Add probes the server and refuses duplicates and
// servers that do not answer; Remove moves the selection as it should.
TEST_F(ConnectTest, FavouritesListEditing) {
  AddFavouriteRow({"EX1", "Yes", "Yes"});
  AddFavouriteRow({"", "No", "Yes"});
  AddFavouriteRow({"EX2", "No", "No"});
  AddFavouriteRow({"EX10", "No", "Yes"});
  MapHosts({{"DEAD", "ldap://127.0.0.1:1"}});

  {
    frmConnect& connect = ConnectDialog();
    ASSERT_EQ(connect.cboServerName->count(), 2);
    EXPECT_EQ(connect.cboServerName->itemText(0), "EX1");
    EXPECT_EQ(connect.cboServerName->itemText(1), "EX10");
    EXPECT_EQ(connect.cboServerName->currentText(), "") << "the box starts empty";
    UnloadConnectDialog();
  }

  frmFavourites dialog(main);
  dialog.Form_Load();
  EXPECT_EQ(dialog.Entries(), (std::vector<std::string>{"EX10", "EX1"}));
  EXPECT_FALSE(dialog.cmdAdd->isEnabled());
  EXPECT_FALSE(dialog.cmdRemove->isEnabled());
  EXPECT_FALSE(dialog.cmdAddFT->isHidden()) << "the network picker can be reached";

  // Typed as a user types: letters become capitals, Enter adds.
  Retype(dialog.txtComputerName, "ex2");
  EXPECT_EQ(dialog.txtComputerName->text(), "EX2");
  EXPECT_TRUE(dialog.cmdAdd->isEnabled());
  velmo::test::PressKey(Qt::Key_Return);
  EXPECT_EQ(dialog.Entries(), (std::vector<std::string>{"EX2", "EX10", "EX1"}));
  EXPECT_EQ(dialog.txtComputerName->text(), "");
  EXPECT_EQ(QApplication::focusWidget(), dialog.txtComputerName) << "the focus goes back to the box";

  Retype(dialog.txtComputerName, "Ex1");
  velmo::test::PressKey(Qt::Key_Enter);
  EXPECT_EQ(Prompts(), std::vector<std::string>{"Computer already a favourite"});

  // Pasted text keeps its case; a server that does not answer is refused
  // and stays in the box.
  ui->clear();
  Retype(dialog.txtComputerName, "");
  QApplication::clipboard()->setText("dead");
  velmo::test::PressKey(Qt::Key_V, Qt::ControlModifier, QString(QChar(22)));
  EXPECT_EQ(dialog.txtComputerName->text(), "dead");
  velmo::test::PressKey(Qt::Key_Return);
  ASSERT_EQ(ui->shown().size(), 1u);
  EXPECT_EQ(LastPrompt().rfind("Unable to connect to 'DEAD'.\r\n", 0), 0u);
  EXPECT_NE(LastPrompt().find("\r\n\r\nPlease enter valid server."), std::string::npos);
  EXPECT_EQ(dialog.Entries().size(), 3u);
  EXPECT_EQ(dialog.txtComputerName->text(), "dead");

  // At most 23 characters, however many are typed.
  Retype(dialog.txtComputerName, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(dialog.txtComputerName->text(), "ABCDEFGHIJKLMNOPQRSTUVW");

  dialog.lbFavorites->setCurrentRow(2);
  EXPECT_TRUE(dialog.cmdRemove->isEnabled());
  dialog.cmdRemove_Click();
  EXPECT_EQ(dialog.Entries(), (std::vector<std::string>{"EX2", "EX10"}));
  EXPECT_EQ(dialog.lbFavorites->currentRow(), 1) << "the new last entry";
  dialog.cmdRemove_Click();
  dialog.cmdRemove_Click();
  EXPECT_TRUE(dialog.Entries().empty());
  EXPECT_FALSE(dialog.cmdRemove->isEnabled());

  dialog.cmdCancel_Click();
  EXPECT_EQ(Favourites().size(), 4u) << "Cancel stores nothing";
}

// Save keeps one default server: a default server taken off the list only
// loses its favourite flag, others lose their row; an added server gets
// the flag on its own row or a row of its own; IsDefaultSrv is left alone
// whatever server was connected last.
TEST_F(ConnectTest, FavouritesSaveRoundTrip) {
  AddFavouriteRow({"EX1", "Yes", "Yes"});
  AddFavouriteRow({"EX2", "No", "Yes"});
  AddFavouriteRow({"EX10", "No", "No"});
  main->strFavoriteORDefaultServer = "EX10";

  {
    frmFavourites dialog(main);
    dialog.Form_Load();
    dialog.lbFavorites->clear();
    dialog.InsertEntry("NEWSRV");
    dialog.InsertEntry("EX10");
    dialog.cmdOk_Click();
  }
  EXPECT_EQ(Favourites(), (std::vector<FavouriteRow>{
                              {"EX1", "Yes", "No"}, {"EX10", "No", "Yes"}, {"NEWSRV", "No", "Yes"}}));

  {
    frmFavourites dialog(main);
    dialog.Form_Load();
    EXPECT_EQ(dialog.Entries(), (std::vector<std::string>{"NEWSRV", "EX10"}));
    dialog.InsertEntry("EX1");
    dialog.cmdOk_Click();
  }
  EXPECT_EQ(Favourites(), (std::vector<FavouriteRow>{
                              {"EX1", "Yes", "Yes"}, {"EX10", "No", "Yes"}, {"NEWSRV", "No", "Yes"}}));

  {
    frmFavourites dialog(main);
    dialog.Form_Load();
    dialog.lbFavorites->clear();
    dialog.cmdOk_Click();
  }
  EXPECT_EQ(Favourites(), (std::vector<FavouriteRow>{{"EX1", "Yes", "No"}}));
}

// OK rebuilds the favourites tree of the active browse window while it
// shows that tab: the entries in list order, or "No Favorite Servers".
TEST_F(ConnectTest, FavouritesTreeOfTheActiveWindowFollows) {
  frmExch* window = BrowseEX1OnFavourites();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(ActiveExchWindowOfMdi(), window);

  {
    frmFavourites dialog(main);
    dialog.Form_Load();
    dialog.InsertEntry("EX2");
    dialog.InsertEntry("EX10");
    dialog.cmdOk_Click();
  }
  EXPECT_EQ(TopLevelTexts(*window->tvwFavorites), (std::vector<std::string>{"EX10", "EX2"}));
  EXPECT_EQ(NodeImage(window->tvwFavorites->topLevelItem(0)), "Server");

  {
    frmFavourites dialog(main);
    dialog.Form_Load();
    dialog.lbFavorites->clear();
    dialog.cmdOk_Click();
  }
  EXPECT_EQ(TopLevelTexts(*window->tvwFavorites), std::vector<std::string>{"No Favorite Servers"});
  EXPECT_EQ(NodeImage(window->tvwFavorites->topLevelItem(0)), "Favorites");
  main->hide();
}

// The picker lists the sample network's domain, its Exchange servers on
// the first expansion only, toggles ticks on servers alone, and adds the
// ticked servers that the list lacks, each at the top.
TEST_F(ConnectTest, NetworkPickerAddsTickedServers) {
  frmFavourites favourites(main);
  favourites.Form_Load();
  favourites.InsertEntry("EX10");

  frmChooseComputers picker(&favourites, &favourites);
  picker.Form_Load();
  ASSERT_EQ(picker.tvwEnterprise->topLevelItemCount(), 1);
  QTreeWidgetItem* root = picker.tvwEnterprise->topLevelItem(0);
  EXPECT_EQ(root->text(0), "Enterprise");
  EXPECT_TRUE(root->isExpanded());
  ASSERT_EQ(ChildTexts(root), std::vector<std::string>{"CORP"});
  QTreeWidgetItem* corp = root->child(0);
  EXPECT_EQ(ChildTexts(corp), std::vector<std::string>{"Finding Exchange servers..."});

  picker.tvwEnterprise->expandItem(corp);
  EXPECT_EQ(ChildTexts(corp), (std::vector<std::string>{"EX1", "EX2", "EX10"}));
  picker.tvwEnterprise->collapseItem(corp);
  picker.tvwEnterprise->expandItem(corp);
  EXPECT_EQ(corp->childCount(), 3) << "listed once";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frmChooseComputers::ImageKey(corp->child(i)), "CheckBox");

  picker.tvwEnterprise_NodeClick(corp);
  picker.tvwEnterprise_NodeClick(root);
  EXPECT_EQ(frmChooseComputers::ImageKey(corp), "Domain");
  picker.tvwEnterprise_NodeClick(corp->child(1));
  picker.tvwEnterprise_NodeClick(corp->child(1));
  EXPECT_EQ(frmChooseComputers::ImageKey(corp->child(1)), "CheckBox") << "two clicks untick";
  for (int i = 0; i < 3; ++i) picker.tvwEnterprise_NodeClick(corp->child(i));

  picker.AddTickedServers();
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(favourites.Entries(), (std::vector<std::string>{"EX2", "EX1", "EX10"}));
  EXPECT_TRUE(Favourites().empty()) << "nothing is stored before OK";

  // A network file that is there but cannot be read (a folder in its
  // place) is said under the root with its reason, a node nothing ticks;
  // one never provided leaves the root alone.
  const auto providers = home_->dir() / "providers";
  std::filesystem::create_directories(providers / "network.txt");
  ::setenv("VELMORCAST_PROVIDERS", providers.c_str(), 1);
  const std::string why = "'" + (providers / "network.txt").string() + "' cannot be read: Is a directory";
  {
    frmChooseComputers unreadable(&favourites, &favourites);
    unreadable.Form_Load();
    unreadable.show();
    QTreeWidgetItem* top = unreadable.tvwEnterprise->topLevelItem(0);
    ASSERT_EQ(top->childCount(), 1);
    EXPECT_EQ(top->child(0)->text(0).remove('\n').toStdString(), why) << "in lines that fit the tree";
    EXPECT_EQ(top->child(0)->toolTip(0).toStdString(), why);
    unreadable.tvwEnterprise_NodeClick(top->child(0));
    EXPECT_EQ(frmChooseComputers::ImageKey(top->child(0)), "");
    EXPECT_NE(ErrorLog().find(why), std::string::npos) << ErrorLog();
    velmo::test::ShotAtProgramFont(&unreadable, "frmChooseComputers-unreadable-network");
  }
  std::filesystem::remove(providers / "network.txt");
  {
    frmChooseComputers none(&favourites, &favourites);
    none.Form_Load();
    EXPECT_EQ(none.tvwEnterprise->topLevelItem(0)->childCount(), 0);
  }
}

// Every save of a favourite or default server while another program holds
// the database's write lock waits for it with the status text: the lock let
// go once that text shows, the choice is kept and no box shows; the wait
// given up at Esc, a box says what was not saved and why, nothing of it is
// written (the default not cleared without the new one set), the
// favourites tree shows the servers stored, and the connect goes on unless
// Esc was pressed in its progress window. A name typed and not added is
// taken on OK as Add takes it; when Add's check fails, its box shows and
// the window stays open.
TEST_F(ConnectTest, ChoicesSavedUnderAnotherProgramsWriteLockAreKeptOrSaidNotSaved) {
  // As the program waits: its windows kept painted, Esc read.
  velmo::ads::SetWaitHook(DirectoryWaitHook);
  velmo::db::SetLockWaitHook(DatabaseLockWaitHook);
  frmExch* window = BrowseEX1OnFavourites();
  ASSERT_NE(window, nullptr);

  const std::vector<FavouriteRow> stored = {{"EX1", "Yes", "Yes"}};
  struct Writer {
    const char* what;
    std::function<void()> save;
    std::vector<FavouriteRow> kept;
    const char* box;
    // Where the wait says so: the main window's status bar unless given.
    std::function<QLabel*()> status = nullptr;
  };
  const std::function<QLabel*()> mainStatus = [&] { return main->Panel(1); };
  const Writer writers[] = {
      {"the favourites window's OK",
       [&] {
         frmFavourites dialog(main);
         dialog.Form_Load();
         dialog.InsertEntry("EX2");
         dialog.cmdOk_Click();
       },
       {{"EX1", "Yes", "Yes"}, {"EX2", "No", "Yes"}}, "The favorite servers could not be saved.\r\n"},
      {"the connect's Add to Favorites and Set as default",
       [&] { EXPECT_TRUE(ConnectToExchangeServer(5, "EX2", "", "")) << "the connect succeeds all the same"; },
       {{"EX1", "No", "Yes"}, {"EX2", "Yes", "Yes"}},
       "The favorite and default server 'EX2' could not be saved.\r\n"},
      {"the connect's Set as default", [&] { EXPECT_TRUE(ConnectToExchangeServer(4, "EX2", "", "")); },
       {{"EX1", "No", "Yes"}, {"EX2", "Yes", "No"}}, "The default server 'EX2' could not be saved.\r\n"},
      {"the connect's Add to Favorites in its progress window, Esc there",
       [&] {
         main->iFromCustomReport = 0;
         main->iFavoriteORDefaultServer = 3;
         main->strFavoriteORDefaultServer = "EX2";
         ConnectInProgressWindow();
       },
       {{"EX1", "Yes", "Yes"}, {"EX2", "No", "Yes"}}, "The favorite 'EX2' could not be saved.\r\n",
       [] { return gfrmAutoFormat ? gfrmAutoFormat->lblStatus : nullptr; }},
  };
  const QString lockWaitText = QString::fromUtf8(kLockWaitText);
  for (const bool letGo : {true, false})
    for (const Writer& writer : writers) {
      SCOPED_TRACE(std::string(writer.what) + (letGo ? ", the lock let go" : ", the wait given up"));
      gConn->Execute("delete from VELMORCFavourites");
      for (const auto& row : stored) AddFavouriteRow(row);
      ui->clear();
      EXPECT_TRUE(velmo::test::UnderWriteLock(gstrDBPath, letGo, writer.status ? writer.status : mainStatus,
                                              writer.save, letGo && writer.status ? "connect-favourite-lock-wait" : ""))
          << "the wait for the write lock was not shown";
      EXPECT_NE(main->Panel(1)->text(), lockWaitText) << "the wait's text outlived it";
      // The connect's Esc gives the connect up; a lock that is let go does not.
      if (writer.status) EXPECT_EQ(gbConnected, letGo);
      if (letGo) {
        EXPECT_EQ(Favourites(), writer.kept);
        EXPECT_EQ(Prompts(), std::vector<std::string>{});
      } else {
        EXPECT_EQ(Favourites(), stored);
        ASSERT_EQ(Prompts().size(), 1u);
        EXPECT_EQ(Prompts()[0].rfind(writer.box, 0), 0u) << Prompts()[0];
        EXPECT_NE(Prompts()[0].find("canceled"), std::string::npos) << Prompts()[0];
      }
      if (writer.what == writers[0].what) {
        std::vector<std::string> stored, shown = TopLevelTexts(*window->tvwFavorites);
        for (const auto& row : Favourites())
          if (row.isFavourite == "Yes") stored.push_back(row.server);
        std::sort(stored.begin(), stored.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, stored) << "the tree shows what is stored";
      }
    }
  velmo::db::SetLockWaitHook(nullptr);
  velmo::ads::SetWaitHook(nullptr);

  // A typed name is taken on OK as Add takes it.
  gConn->Execute("delete from VELMORCFavourites");
  MapHosts({{"DEAD", "ldap://127.0.0.1:1"}});
  ui->clear();
  {
    frmFavourites dialog(main);
    dialog.Form_Load();
    dialog.show();
    Retype(dialog.txtComputerName, "dead");
    dialog.txtComputerName->setText("dead");
    QTest::mouseClick(dialog.cmdOk, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible()) << "a name whose check failed keeps the window open";
    ASSERT_EQ(Prompts().size(), 1u);
    EXPECT_EQ(LastPrompt().rfind("Unable to connect to 'DEAD'.\r\n", 0), 0u);
    EXPECT_EQ(Favourites(), std::vector<FavouriteRow>{});
    Retype(dialog.txtComputerName, "ex2");
    QTest::mouseClick(dialog.cmdOk, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
  }
  EXPECT_EQ(Favourites(), (std::vector<FavouriteRow>{{"EX2", "No", "Yes"}}));
  EXPECT_EQ(TopLevelTexts(*window->tvwFavorites), std::vector<std::string>{"EX2"});
  main->hide();
}
