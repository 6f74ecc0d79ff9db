// The favourite servers dialog.
#include "frmFavourites.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

#include "ComError.h"
#include "Database.h"
#include "Directory.h"
#include "Mdifrm.h"
#include "TextPartsUnicode.h"
#include "DatabaseMaintenance.h"
#include "DialogControls.h"
#include "ErrorLog.h"
#include "StopSignals.h"
#include "Ui.h"
#include "WaitCursor.h"
#include "frmAutoFormat.h"
#include "frmChooseComputers.h"
#include "frmExch.h"
#include "modExch.h"
#include "modExchTree.h"
#include "modGlobals.h"

namespace db = velmo::db;
using velmo::ui::Ui;

namespace {

// Writes the text into the main window's second status panel and repaints it at once, so the text
// shows while the caller goes on working. It does nothing when there is no main window or no such
// panel.
void SetMainStatus(const std::string& text) {
  if (!gMdifrm) return;
  if (QLabel* panel = gMdifrm->Panel(1)) {
    panel->setText(QString::fromStdString(text));
    panel->repaint();
  }
}

using velmo::text::UpperUnicode;

// A connection of its own to the inventory database, made from the shared
// connection's connection string.
std::unique_ptr<db::Connection> OwnConnection() {
  // Throws ComError with kDbClosed when the shared connection is missing. Otherwise it opens a new
  // connection from the shared one's connection string, which the caller then owns through the
  // unique_ptr.
  if (!gConn) throw velmo::ComError(db::kDbClosed, "The connection to the database is not open.");
  auto conn = std::make_unique<db::Connection>();
  conn->Open(gConn->ConnectionString());
  return conn;
}

// A top-level node of a browse window's favourites tree.
void AddFavouriteNode(QTreeWidget& tree, const std::string& text, const std::string& image) {
  // The image key is stored under kNodeImageRole as well as used for the icon. The icon is only
  // set when the main window, which holds the image list, exists.
  auto* node = new QTreeWidgetItem();
  node->setText(0, QString::fromStdString(text));
  node->setData(0, kNodeImageRole, QString::fromStdString(image));
  if (gMdifrm) node->setIcon(0, gMdifrm->ImgListTvw.Item(image));
  tree.addTopLevelItem(node);
}

}  // namespace

// Collects the first column of every row flagged IsFavouriteSrv='Yes', skipping empty names, on a
// connection of its own. A ComError from the open reaches the caller; Form_Load and cmdOk_Click
// catch it.
std::vector<std::string> ReadFavouriteServers() {
  std::vector<std::string> servers;
  auto conn = OwnConnection();
  db::Recordset rs;
  rs.Open("select * from VELMORCFavourites where IsFavouriteSrv='Yes'", *conn, db::adOpenKeyset,
          db::adLockOptimistic);
  // The RecordCount check keeps MoveFirst off an empty set.
  if (rs.RecordCount() != 0)
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      const std::string name = rs[0L].Text();
      if (!name.empty()) servers.push_back(name);
    }
  rs.Close();
  return servers;
}

// Makes the stored favourite flags match the list. Example: stored A (default) and B, list [B, C]:
// A keeps its row with the flag 'No', B is left alone, and C gets the flag on its first row or a
// new row.
void SaveFavouriteServers(db::Connection& conn, const std::vector<std::string>& servers) {
  auto listed = [&](const std::string& name) {
    return std::find(servers.begin(), servers.end(), name) != servers.end();
  };
  // The favourite rows as they stand, read whole before any is changed.
  std::vector<std::pair<std::string, bool>> favourites;  // name, default
  {
    db::Recordset rs;
    rs.Open("select ServerName, IsDefaultSrv from VELMORCFavourites where IsFavouriteSrv='Yes'", conn,
            db::adOpenForwardOnly, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext()) favourites.emplace_back(rs[0L].Text(), rs[1L].Text() == "Yes");
    rs.Close();
  }
  // Holds the names that already had a favourite row plus each one handled below. A name listed
  // twice therefore gets only one row.
  std::vector<std::string> haveRow;  // servers that keep a favourite row
  for (const auto& [name, isDefault] : favourites) {
    if (listed(name)) {
      haveRow.push_back(name);
    } else if (isDefault) {
      // Taken off the list: the default server keeps its row.
      conn.Execute("update VELMORCFavourites set IsFavouriteSrv='No' where ServerName=? and IsFavouriteSrv='Yes' "
                   "and IsDefaultSrv='Yes'",
                   {db::Value(name)});
    } else {
      // The coalesce counts a null IsDefaultSrv as not default, so such rows are deleted too.
      conn.Execute("delete from VELMORCFavourites where ServerName=? and IsFavouriteSrv='Yes' and "
                   "coalesce(IsDefaultSrv,'')<>'Yes'",
                   {db::Value(name)});
    }
  }
  // A result of 0 from the update means the server has no row yet, so one is inserted with default
  // 'No' and favourite 'Yes'.
  for (const std::string& server : servers) {
    if (std::find(haveRow.begin(), haveRow.end(), server) != haveRow.end()) continue;
    // The flag goes on the server's own row (its default row) when it has
    // one, else on a row of its own.
    if (conn.Execute("update VELMORCFavourites set IsFavouriteSrv='Yes' where rowid=(select rowid from "
                     "VELMORCFavourites where ServerName=? limit 1)",
                     {db::Value(server)}) == 0)
      conn.Execute("insert into VELMORCFavourites values(?,'No','Yes')", {db::Value(server)});
    haveRow.push_back(server);
  }
}

// Adds a row (name, not default, favourite) only when the server has no favourite-flagged row, so
// a duplicate does nothing. A server whose only row is its default row gets a second row.
void AddFavouriteServer(db::Connection& conn, const std::string& server) {
  db::Recordset rs;
  rs.Open("select * from VELMORCFavourites where ServerName=? and IsFavouriteSrv='Yes'", conn, {server},
          db::adOpenKeyset, db::adLockOptimistic);
  if (rs.RecordCount() == 0) {
    rs.AddNew({server, "No", "Yes"});
    rs.Update();
  }
  rs.Close();
}

// First clears IsDefaultSrv on every default row. Then it marks the server's first row as default,
// or adds a row (name, default 'Yes', favourite 'No'). The step is set before the second open, so
// a caller reporting a failure from this point on names this stage.
void SetDefaultServer(db::Connection& conn, const std::string& server, std::string& step) {
  {
    db::Recordset rs;
    rs.Open("select * from VELMORCFavourites where IsDefaultSrv='Yes'", conn, db::adOpenKeyset,
            db::adLockOptimistic);
    // The RecordCount check keeps MoveFirst off an empty set.
    if (rs.RecordCount() > 0)
      for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        rs["IsDefaultSrv"] = db::Value("No");
        rs.Update();
      }
    rs.Close();
  }
  step = "ConnectToExchangeServer ThirdRecordsetObjectOpen Failed";
  db::Recordset rs;
  rs.Open("select * from VELMORCFavourites where ServerName=?", conn, {server}, db::adOpenKeyset,
          db::adLockOptimistic);
  if (rs.RecordCount() == 0) {
    rs.AddNew({server, "Yes", "No"});
    rs.Update();
  } else {
    rs.MoveFirst();
    rs["IsDefaultSrv"] = db::Value("Yes");
    rs.Update();
  }
  rs.Close();
}

// Shows an information box naming what was not saved, followed by the reason on the next line.
void ShowFavouriteNotSaved(const std::string& what, const std::string& why) {
  Ui().MsgBox(what + " could not be saved.\r\n" + why, velmo::ui::vbInformation, kProductTitle);
}

frmFavourites::frmFavourites(QWidget* parent) : QDialog(parent) {
  setObjectName("frmFavourites");
  setWindowTitle("Velmorcast Favorites");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The sizes are in twips at 15 per pixel: 4860/15 = 324 by 3630/15 = 242 pixels.
  setFixedSize(4860 / 15, 3630 / 15);

  lblComputerName = new QLabel("Enter Computer Name", this);
  lblComputerName->setObjectName("lblComputerName");
  lblComputerName->setGeometry(Twips(120, 120, 1815, 255));
  txtComputerName = new QLineEdit(this);
  txtComputerName->setObjectName("txtComputerName");
  txtComputerName->setMaxLength(23);
  txtComputerName->setGeometry(Twips(120, 360, 2055, 375));
  cmdAdd = new QPushButton("&Add", this);
  cmdAdd->setObjectName("cmdAdd");
  cmdAdd->setGeometry(Twips(120, 960, 2055, 375));
  // The buttons other than OK do not take Enter when focused. Enter in the name box or the list
  // goes to Add through the event filter.
  cmdAdd->setAutoDefault(false);
  cmdAddFT = new QPushButton("Add From &Tree..", this);
  cmdAddFT->setObjectName("cmdAddFT");
  cmdAddFT->setGeometry(Twips(120, 1560, 2055, 375));
  cmdAddFT->setAutoDefault(false);
  lblFavorites = new QLabel("Favorites", this);
  lblFavorites->setObjectName("lblFavorites");
  lblFavorites->setGeometry(Twips(2280, 120, 1455, 255));
  lbFavorites = new QListWidget(this);
  lbFavorites->setObjectName("lbFavorites");
  lbFavorites->setGeometry(Twips(2280, 360, 2415, 2205));
  cmdRemove = new QPushButton("&Remove", this);
  cmdRemove->setObjectName("cmdRemove");
  cmdRemove->setGeometry(Twips(2280, 2640, 2410, 375));
  cmdRemove->setAutoDefault(false);
  cmdOk = new QPushButton("OK", this);
  cmdOk->setObjectName("cmdOk");
  cmdOk->setGeometry(Twips(2280, 3120, 1120, 375));
  // OK is the button Enter presses wherever the event filter does not take the key.
  cmdOk->setDefault(true);
  cmdCancel = new QPushButton("&Cancel", this);
  cmdCancel->setObjectName("cmdCancel");
  cmdCancel->setGeometry(Twips(3600, 3120, 1120, 375));
  cmdCancel->setAutoDefault(false);

  // The captions keep their whole text at the dialog's font.
  FitCaption(lblComputerName);
  FitCaption(lblFavorites);

  setTabOrder(txtComputerName, cmdAdd);
  setTabOrder(cmdAdd, cmdAddFT);
  setTabOrder(cmdAddFT, cmdOk);
  setTabOrder(cmdOk, cmdCancel);
  setTabOrder(cmdCancel, lbFavorites);
  setTabOrder(lbFavorites, cmdRemove);

  // Add is enabled only while the name box holds text.
  connect(txtComputerName, &QLineEdit::textChanged, this, [this] { txtComputerName_Change(); });
  connect(lbFavorites, &QListWidget::itemSelectionChanged, this, [this] { lbFavorites_Click(); });
  connect(cmdAdd, &QPushButton::clicked, this, [this] { cmdAdd_Click(); });
  connect(cmdAddFT, &QPushButton::clicked, this, [this] { cmdAddFT_Click(); });
  connect(cmdRemove, &QPushButton::clicked, this, [this] { cmdRemove_Click(); });
  connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
  // The filter turns Enter in the name box or the list into Add. UpperCaseTypedLetters is
  // installed in between.
  txtComputerName->installEventFilter(this);
  UpperCaseTypedLetters(txtComputerName);
  lbFavorites->installEventFilter(this);
}

frmFavourites::~frmFavourites() = default;

// A read failure is logged and the list keeps whatever was inserted. Add and Remove start disabled
// until text is typed or an entry is selected.
void frmFavourites::Form_Load() {
  try {
    for (const std::string& server : ReadFavouriteServers()) InsertEntry(server);
  } catch (const velmo::ComError& e) {
    LogFailure("Favorites_Form_Load RecordsetObjectOpen Failed", e);
  }
  cmdAdd->setEnabled(false);
  cmdRemove->setEnabled(false);
}

std::vector<std::string> frmFavourites::Entries() const {
  std::vector<std::string> entries;
  for (int i = 0; i < lbFavorites->count(); ++i) entries.push_back(lbFavorites->item(i)->text().toStdString());
  return entries;
}

// Each entry goes in at row 0, so Form_Load's inserts show the stored rows in reverse order.
void frmFavourites::InsertEntry(const std::string& server) {
  lbFavorites->insertItem(0, QString::fromStdString(server));
}

void frmFavourites::txtComputerName_Change() { cmdAdd->setEnabled(!txtComputerName->text().isEmpty()); }

// Remove is enabled only while there is a current row and a selected item.
void frmFavourites::lbFavorites_Click() {
  cmdRemove->setEnabled(lbFavorites->count() > 0 && lbFavorites->currentRow() >= 0 &&
                        !lbFavorites->selectedItems().isEmpty());
}

// Returns true only when the name was added. An empty name, or one equal to an entry (exact,
// case-sensitive compare), is refused before any connection is tried.
bool frmFavourites::cmdAdd_Click() {
  const std::string name = txtComputerName->text().toStdString();
  if (name.empty()) {
    txtComputerName->setFocus();
    return false;
  }
  for (const std::string& entry : Entries())
    if (entry == name) {
      Ui().MsgBox("Computer already a favourite", velmo::ui::vbInformation, kProductTitle);
      txtComputerName->setFocus();
      return false;
    }

  // The check waits with a status text; Esc gives it up with nothing
  // added, and no key of the wait acts on what follows.
  DirectoryWait wait;
  // Binding the server's RootDSE through LDAP is the check. It runs inside DirectoryWait, which
  // reports whether the bind succeeded, a stop was signalled, Escape was pressed, or it failed.
  const bool added = wait.Run("Connecting to server '" + name + "'; Esc stops waiting.",
                              [&name] { velmo::ads::GetObject("LDAP://" + name + "/RootDSE"); });
  if (added) {
    InsertEntry(name);
    txtComputerName->clear();
  } else if (wait.Signalled()) {
    // On a stop signal it returns without touching the controls or the status text.
    return false;  // the program closes its windows
  } else if (wait.Escaped()) {
    SetMainStatus("Stopped connecting to server '" + name + "'; nothing was added.");
    txtComputerName->setFocus();
    return false;
  } else {
    // On a failed bind the box shows the name upper-cased and the failure's description. It then
    // falls through to "Done" and returns false.
    Ui().MsgBox("Unable to connect to '" + UpperUnicode(name) + "'.\r\n" + wait.Failure()->Description() +
                    "\r\n\r\n" + "Please enter valid server.",
                velmo::ui::vbInformation, kProductTitle);
  }
  SetMainStatus("Done");
  txtComputerName->setFocus();
  return added;
}

void frmFavourites::cmdAddFT_Click() {
  {
    // The picker lives in its own scope, so it is destroyed before focus moves to OK.
    frmChooseComputers picker(this, this);
    picker.Form_Load();
    picker.ShowModal();
  }
  cmdOk->setFocus();
}

// Returns early unless a row is current and selected.
void frmFavourites::cmdRemove_Click() {
  const int p = lbFavorites->currentRow();
  if (p < 0 || lbFavorites->selectedItems().isEmpty()) return;
  delete lbFavorites->takeItem(p);
  const int count = lbFavorites->count();
  if (count > 0) {
    // The selection moves to the row that now sits at p, or to the last row when p was the last.
    // Example: with 3 rows, removing row 2 leaves count 2, so row 1 is selected.
    const int next = p == count ? p - 1 : p;
    lbFavorites->setCurrentRow(next);
    lbFavorites->item(next)->setSelected(true);
  }
  // Updates Remove's enabled state for the new selection.
  lbFavorites_Click();
}

void frmFavourites::cmdOk_Click() {
  // A name typed and not yet added is taken as Add takes it; when its check
  // fails the window stays open.
  if (!txtComputerName->text().isEmpty() && !cmdAdd_Click()) return;
  // The dialog is hidden before the save runs, so it no longer shows while the work is under way.
  hide();
  // The save, its box and the tree rebuilt are one unit of work: a stop's
  // closing waits for it, and a stop gives the save up as Cancel does.
  const velmo::WorkUnderWay work;
  std::vector<std::string> shown = Entries();
  const std::string notSaved =
      SaveUserChoice("Favorites_cmdOk_Click RecordsetObjectOpen Failed",
                     [&shown](db::Connection& conn, std::string&) { SaveFavouriteServers(conn, shown); });
  // A stop ends the dialog as rejected, with no tree update and no message box.
  if (velmo::StopSignal() != 0) {
    done(QDialog::Rejected);
    return;
  }
  // After a failed save the stored list is read back. If that read fails as well, the list stays
  // empty and the tree shows the placeholder node.
  if (!notSaved.empty()) {
    // The tree shows what is stored.
    shown.clear();
    try {
      shown = ReadFavouriteServers();
    } catch (const velmo::ComError& e) {
      LogFailure("Favorites_Form_Load RecordsetObjectOpen Failed", e);
    }
  }

  // The active browse window's favourites tree follows when it is shown.
  if (auto* window = dynamic_cast<frmExch*>(ActiveExchWindowOfMdi())) {
    // Only a browse window whose "Favorite Servers" tab is the current one has its tree rebuilt.
    if (window->sstabObject && window->tvwFavorites &&
        window->sstabObject->tabText(window->sstabObject->currentIndex()) == "Favorite Servers") {
      SetCurrentExchWindow();
      QTreeWidget& tree = *window->tvwFavorites;
      tree.clear();
      for (const std::string& entry : shown) AddFavouriteNode(tree, entry, "Server");
      // An empty list shows a single "No Favorite Servers" node with the Favorites image.
      if (shown.empty()) AddFavouriteNode(tree, "No Favorite Servers", "Favorites");
    }
  }
  // The failure box comes after the tree update, so the tree already shows what is stored.
  if (!notSaved.empty()) ShowFavouriteNotSaved("The favorite servers", notSaved);
  done(QDialog::Accepted);
}

void frmFavourites::cmdCancel_Click() { done(QDialog::Rejected); }

// Code 13 (Enter) runs Add, and 27 (Escape) ends the dialog as rejected.
void frmFavourites::HandleFavouritesKey(int KeyCode) {
  if (KeyCode == 13)
    cmdAdd_Click();
  else if (KeyCode == 27)
    done(QDialog::Rejected);
}

// QDialog's reject, reached through Escape and the title bar's close, takes the same Escape path.
void frmFavourites::reject() { HandleFavouritesKey(27); }

// Escape is handled here and consumed; every other key goes to QDialog.
void frmFavourites::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    HandleFavouritesKey(27);
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool frmFavourites::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the name box or the list runs Add and is consumed, so the default OK button is not
  // pressed. Enter in the list therefore adds the typed name too.
  if (event->type() == QEvent::KeyPress && (watched == txtComputerName || watched == lbFavorites)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      HandleFavouritesKey(13);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Application-modal: exec blocks until done() is called.
void frmFavourites::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  exec();
}

// The dialog is parented to the main window, lives on the stack, and is loaded before it is shown.
void ShowFavouritesDialog() {
  frmFavourites dialog(gMdifrm);
  dialog.Form_Load();
  dialog.ShowModal();
}
