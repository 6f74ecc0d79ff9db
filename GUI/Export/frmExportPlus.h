#pragma once
// The Export Plus and Print Plus window: the user picks one server, browses
// its directory objects, ticks property pages per object, and Export (or
// Print) deletes the server's rows, collects the ticked pages again and
// writes one file or table (or one printout) per page.
//
// The main window's iFromExportPlusPrintPlus, read once at load, chooses
// the mode: 0 Export Plus, anything else Print Plus.
#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "CollectionLock.h"
#include "FolderSyncs.h"
#include "OutputFailures.h"
#include "WriteJournal.h"
#include "modExchConnect.h"

class DirectoryWait;
class ImageList;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
namespace velmo::ui {
class ItemFollower;
}
namespace velmo {
class FlexGrid;
namespace db {
class Value;
}
}  // namespace velmo

class frmExportPlus : public QDialog, public ExportPlusWindow {
  Q_OBJECT

 public:
  explicit frmExportPlus(QWidget* parent = nullptr);
  ~frmExportPlus() override;

  // --- Controls ---
  QLabel* lblInfo = nullptr;
  QFrame* frSep = nullptr;
  QLabel* lblServerName = nullptr;
  QComboBox* cboServerName = nullptr;
  QPushButton* cmdAddtoFav = nullptr;
  QTreeWidget* tvwObjects_ = nullptr;
  QTreeWidget* tvwFields = nullptr;
  QLabel* lblProfileInfo = nullptr;
  QGroupBox* Frame1 = nullptr;
  QLabel* lblFileFormat = nullptr;
  QRadioButton* optFormat[3] = {nullptr, nullptr, nullptr};
  QComboBox* cboPrinterName = nullptr;
  QLabel* lblPath = nullptr;
  QLineEdit* txtPath = nullptr;
  QPushButton* cmdBrowse = nullptr;
  QPushButton* cmdExport = nullptr;
  QPushButton* cmdClose = nullptr;
  // Beside the buttons: what the command waits for, or why it stopped.
  QLabel* lblStatus = nullptr;
  QListWidget* List1 = nullptr;  // never visible: the work list

  // --- Life cycle ---
  // Sets the mode up, loads the favourites and, over an active browse
  // window, connects to its server at once.
  void Form_Load();
  // Form_Load, then the window modally.
  void ShowModal();

  // --- Events ---
  void cboServerName_Enter();
  void cmdAddtoFav_Click();
  void cmdBrowse_Click();
  void cmdExport_Click();
  void tvwObjects_Expand(QTreeWidgetItem* node);
  void tvwObjects_NodeClick();
  void tvwFields_Click();

  // --- State read by the tests and the progress window ---
  const std::vector<std::string>& WorkList() const { return workList_; }
  std::string strEPObjectKey;
  std::string strEPObjectText;
  std::string strPFGeneralProfile;
  std::string strMailboxResourcesProfile;
  std::string strPFResourcesProfile;
  short iInitialPass = 0;
  // The outputs the last output run could not write or print.
  const std::vector<velmo::exporting::OutputFailure>& OutputFailures() const { return failures_; }

  // The data table of a TabName.
  static std::string GetTableName(const std::string& strTabName);

  // --- ExportPlusWindow ---
  velmo::FlexGrid* Grd1() override { return grd1_; }
  std::string strPrinterName() override { return printerName_; }
  void SetPrinterName(const std::string& name) override { printerName_ = name; }
  std::string cmdExportCaption() override;
  bool optFormatValue(int index) override;
  std::string optFormatCaption(int index) override;
  std::string txtPathText() override;
  std::string cboPrinterNameText() override;
  QWidget* tvwObjects() override;
  void GetAllInfo(const std::string& strServerName, const std::string& strUserName, const std::string& strPassword,
                  const std::string& strOrganizationName, const std::string& strSiteName) override;
  void DisplayInfo(const std::string& strServerName, const std::string& strOrganizationName,
                   const std::string& strSiteName, const std::string& strCustomReportName,
                   const std::string& strReportOption, const std::string& strReportFormat,
                   const std::string& strReportPath, const std::string& strReportTime) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // While the command checks that the server answers, closing gives the
  // check up first and the window closes once it has returned.
  void closeEvent(QCloseEvent* event) override;

 private:
  velmo::ui::ItemFollower* objectsFollower_ = nullptr;  // the object tree: a move shows its fields
  void LoadFavourites();
  void SyncList1();
  void InitialPass();
  void NodeClick(QTreeWidgetItem* node);
  // The nodes visited as the initial pass visits them, so that the work
  // list holds their catalogues' default ticks; the field tree then shows
  // again the object it showed.
  void AddInitialEntries(const std::vector<QTreeWidgetItem*>& nodes);
  // The site node of the object tree (null when none).
  QTreeWidgetItem* SiteNode() const;
  // Reads the containers of a site that still holds its placeholder (they
  // could not be read as the tree was built) as its expansion reads them,
  // waiting as ServerAnswers waits; those read get the initial pass's
  // entries. unread is "" when there was nothing to read or it was read,
  // else the closing message's text naming the site and why (Esc counts
  // as a failure). False when the run must end before anything is
  // deleted: a stop request, or Close clicked meanwhile (the window
  // closes).
  bool ReadSiteLeftUnread(std::string& unread);
  void SaveDisplayedTicks();
  void ClearFieldTree();
  // The server box shows the window's server: a name typed there and not
  // yet taken is taken as Enter takes it (connect, tree rebuilt). True when
  // the window is connected to the server the box shows.
  bool TakeTypedServer();
  // The bind the collection begins with, made before anything is deleted:
  // true when the server answered. While it waits the window stays
  // painted and says so; Esc or Close gives it up (false, with the status
  // text saying so, or the window closed), as does a stop request (false).
  // A failure is logged and told in one box.
  bool ServerAnswers();
  // The status line, painted at once.
  void SetStatus(const std::string& text);
  // "" when the run can write into the folder a path names (making it,
  // one level, when it is missing); else the system's reason it cannot.
  std::string FolderProblem(const std::string& path) const;
  // Loads one output's rows into Grd1 and writes or prints them; a failure
  // is logged and added to failures_. An output without rows is not
  // written; unless whyEmpty is "", it is named as not written with that
  // reason.
  void FillGridAndExport(const std::string& strServerName, const std::string& strReportOption,
                         const std::string& strReportFormat, const std::string& strReportPath,
                         const std::string& strReportTime, const std::string& statement,
                         const std::vector<velmo::db::Value>& params, const std::string& label,
                         const std::string& whyEmpty);
  void AddBindErrors(const std::string& text);
  // One error-log line for the output, and its place in the closing list.
  void NoteFailure(const char* context, velmo::exporting::OutputFailure failure);
  // The bind errors the retrieval gathered, in one message (none: nothing).
  void ShowRetrievalBindErrors();
  // Takes the lock of the server's collection before anything of it is
  // deleted; while another program collects it the progress window waits,
  // and its Cancel gives up (false: nothing is deleted or collected, and a
  // message says so).
  bool TakeCollectionLock();
  // True once Cancel was confirmed or a stop request came: the run's loops
  // end at their next step either way.
  bool RunEnding() const;
  // The one error-log entry of a run a stop request ended, with the
  // number of its outputs written.
  void LogRunStopped() const;
  const ImageList* Images() const;

  velmo::FlexGrid* grd1_ = nullptr;
  std::vector<std::string> workList_;
  std::vector<velmo::exporting::OutputFailure> failures_;
  std::vector<std::string> usedOutputNames_;
  int outputsWritten_ = 0;  // by the run under way
  // The folders the run's outputs went into, each synced once when the
  // outputs are done, before anything tells of them.
  velmo::FolderSyncs outputFolders_;
  std::string printerName_;
  // Why the printer of the print run under way takes no jobs ("" when it
  // does), asked once before its first output.
  std::string printRefusal_;
  std::string strBindErrors_;
  // The collector found the server lost part-way through the retrieval:
  // "number:description" of that failure ("" when it was not).
  std::string collectionCut_;
  // Why a part of the retrieval that a typed profile asks for was not read
  // ("" when it was, or was not asked for): the store resources of the
  // private and of the public store, and the part of the public-folder
  // General pages read through the mail system. Their outputs are not
  // written and the closing message names them with the reason.
  std::string mailboxResourcesLost_, pfResourcesLost_, pfGeneralMailLost_;
  // The pages the retrieval did not collect whole, each with its first
  // failure (_Exch55InfoOutcome::PagesNotWhole).
  std::vector<velmo::db::PageNotWhole> pagesNotWhole_;
  // The reason an output of that tab and table is missing ("" when none).
  // objectPath is the output's object; anyObject when the output holds the
  // rows of every object of the table (Server Recipients, protocols,
  // connectors).
  std::string PartNotRead(const std::string& tab, const std::string& table, const std::string& objectPath,
                          bool anyObject) const;
  // Why an output of that table and object that came out without rows is
  // missing ("" when its page was collected whole, or the closing message
  // tells the collection as cut): a page not whole (notWhole, the outcome
  // and the file's records) covering it. A collector call that fails as a
  // whole records every table it fills.
  std::string EmptyPageReason(const std::vector<velmo::db::PageNotWhole>& notWhole, const std::string& table,
                              const std::string& objectPath, bool anyObject) const;
  // Held from before the clearing to after the last output: another
  // program clearing the server meanwhile would empty the outputs.
  std::unique_ptr<velmo::exporting::CollectionLock> collectionLock_;
  long hwnd_ = 0;
  // The watch of the server check under way (nullptr when none).
  DirectoryWait* serverCheck_ = nullptr;
};
