#pragma once
// The favourite servers dialog: edits the servers whose VELMORCFavourites
// row carries IsFavouriteSrv "Yes". A typed server is added once its
// directory answers; the network picker adds ticked servers; OK stores the
// list and rebuilds the favourites tree of the active browse window when
// that window shows it.
#include <QDialog>

#include <string>
#include <vector>

class QLabel;
namespace velmo::db {
class Connection;
}
class QLineEdit;
class QListWidget;
class QPushButton;

class frmFavourites : public QDialog {
  Q_OBJECT

 public:
  explicit frmFavourites(QWidget* parent = nullptr);
  ~frmFavourites() override;

  QLabel* lblComputerName = nullptr;
  QLineEdit* txtComputerName = nullptr;
  QPushButton* cmdAdd = nullptr;
  QPushButton* cmdAddFT = nullptr;
  QLabel* lblFavorites = nullptr;
  QListWidget* lbFavorites = nullptr;
  QPushButton* cmdRemove = nullptr;
  QPushButton* cmdOk = nullptr;
  QPushButton* cmdCancel = nullptr;

  void Form_Load();
  void txtComputerName_Change();
  void lbFavorites_Click();
  // True when the typed server was added to the list.
  bool cmdAdd_Click();
  void cmdAddFT_Click();
  void cmdRemove_Click();
  void cmdOk_Click();
  void cmdCancel_Click();
  // Enter (13) runs Add; Escape (27) closes without storing.
  void HandleFavouritesKey(int KeyCode);

  // The entries of lbFavorites, top to bottom.
  std::vector<std::string> Entries() const;
  // Inserts a server at the top of the list.
  void InsertEntry(const std::string& server);

  // Shows the dialog modally; it unloads itself.
  void ShowModal();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;
};

// Stores a favourites list on conn, inside the caller's transaction: a
// server taken off the list loses its favourite row (only the flag becomes
// "No" on a row that also carries the default flag), a server added gets
// IsFavouriteSrv "Yes" on its own row or a new row (name, "No", "Yes");
// IsDefaultSrv is never written. Throws velmo::ComError when the database
// refuses.
void SaveFavouriteServers(velmo::db::Connection& conn, const std::vector<std::string>& servers);
// Gives the server a favourite row (server, "No", "Yes") unless it has one,
// on conn inside the caller's transaction (the connect dialog's and Export
// Plus's Add to Favorites).
void AddFavouriteServer(velmo::db::Connection& conn, const std::string& server);
// Makes the server the one default server: every other row loses the
// default flag; the server's first row gets it, or a row (server, "Yes",
// "No") is added. On conn inside the caller's transaction, so no lock
// between the two leaves the table without a default; step names the part
// that failed.
void SetDefaultServer(velmo::db::Connection& conn, const std::string& server, std::string& step);
// The box of a favourite or default server not written: what was not
// saved, and why.
void ShowFavouriteNotSaved(const std::string& what, const std::string& why);
// The servers whose row carries IsFavouriteSrv "Yes", in table order,
// rows with an empty name left out.
std::vector<std::string> ReadFavouriteServers();

// Shows the favourites dialog modally (the main window's Add/Remove
// Favorites command).
void ShowFavouritesDialog();
