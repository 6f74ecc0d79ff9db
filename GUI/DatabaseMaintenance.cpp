// Keeping the inventory database usable and its readers and writers safe:
// compaction, the clearing of one server's rows, the check every reader of a
// server's rows makes first, and the saving of the user's choices.
#include "DatabaseMaintenance.h"

#include <strings.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <system_error>

#include "AppFolder.h"
#include "CollectionBoxes.h"
#include "CollectionLock.h"
#include "ComFactory.h"
#include "Database.h"
#include "Directory.h"
#include "IExch55Info.h"
#include "StopSignals.h"
#include "Ui.h"
#include "WaitCursor.h"
#include "modExch.h"
#include "modGlobals.h"
#include "ServerDataClear.h"
#include "WriteJournal.h"
#include "frmAutoFormat.h"
#include "frmExch.h"

namespace {

std::string DatabasePathText() { return gstrDBPath.empty() ? velmo::AppFolderText() + "\\velmo.mdb" : gstrDBPath; }

}  // namespace

std::string MaintenanceConnectionText(const std::string& path) {
  return "Provider = Microsoft.Jet.OLEDB.4.0;Data Source =" + path;
}

void CompactDB() {
  const velmo::WorkUnderWay work;
  const std::string dbPath = DatabasePathText();
  const std::string compPath = velmo::AppFolderText() + "\\COMPVELMO.mdb";

  std::unique_ptr<velmo::db::JetEngine> engine;
  try {
    engine = std::make_unique<velmo::db::JetEngine>();
  } catch (const velmo::ComError& e) {
    LogFailure("CompactDB JetObjectCreation Failed", e);
    return;
  }

  // A copy left behind by an interrupted run (or by an earlier build, which
  // moved its copy over the database) is of no use.
  velmo::db::RemoveDatabaseFiles(velmo::NativePath(compPath));

  // The copy is written back into the file through the engine, never moved
  // over it: another program's connection to it, busy or idle, keeps the
  // file it has open, and one that holds a lock on it is not waited for.
  try {
    engine->CompactInPlace(MaintenanceConnectionText(dbPath), MaintenanceConnectionText(compPath));
  } catch (const velmo::ComError& e) {
    // A stop ends the start-up; the compaction it cut was undone whole.
    if (velmo::StopSignal() == 0) LogFailure("CompactDB CompactDatabase Failed", e);
  }
  engine->Release();
}

void ConvertOldDatabase(velmo::db::Connection& conn) {
  try {
    velmo::db::ConvertOldTextColumns(conn);
  } catch (const velmo::ComError& e) {
    LogFailure("ConvertOldDatabase ConvertTables Failed", e);
  } catch (const std::exception& e) {
    LogFailure("ConvertOldDatabase ConvertTables Failed", velmo::E_FAIL_, e.what());
  }
}

void RefreshServer(const std::string& strServerName) {
  using velmo::ui::Ui;
  namespace ui = velmo::ui;
  // A stop request ends it at its next step, and the program's windows
  // are closed after it has returned.
  const velmo::WorkUnderWay work;
  SetCurrentExchWindow();
  // Nothing of the server is deleted unless it can be collected again: the
  // collector must be there, and the server must answer the bind the
  // collector starts every collection with, as the browse window's user.
  try {
    velmo::com::CreateObject<_Exch55Info>("VELMO.Exch55Info");
  } catch (const velmo::ComError& e) {
    LogFailure("RefreshServer CollectorObjectCreation Failed", e);
    Ui().MsgBox(e.Description(), ui::vbInformation, kProductTitle);
    return;
  }
  {
    // The check waits with a status text; Esc gives it up, and no key of
    // the wait acts on what follows.
    DirectoryWait wait;
    const std::string user = gfrmCurrent ? gfrmCurrent->strUserName : "";
    const std::string password = gfrmCurrent ? gfrmCurrent->strPassword : "";
    if (!wait.Run("Checking that '" + strServerName + "' answers; Esc stops waiting.", [&] {
          velmo::ads::OpenDSObject("LDAP://" + strServerName, user, password, 0);
        })) {
      if (wait.Signalled()) return;  // given up, not failed: nothing deleted
      if (wait.Escaped()) {
        LogFailure("RefreshServer Checking '" + strServerName + "' stopped.", velmo::ads::E_CANCELLED,
                   "The operation was canceled by the user.");
        SetStatusText("Stopped checking that '" + strServerName + "' answers; nothing was deleted.");
        return;
      }
      const velmo::ComError& e = *wait.Failure();
      LogFailure("RefreshServer Server Bind Failed", e);
      Ui().MsgBox(velmo::ads::ServerBindFailureText(strServerName, e.Number(), e.Description()),
                  ui::vbInformation + ui::vbOKOnly, kProductTitle);
      return;
    }
  }

  // Another program collecting the server is waited for before anything of
  // it is deleted, and the lock is kept until the browse window has
  // collected again: no other program clears or collects the server in
  // between.
  velmo::exporting::CollectionLock lock;
  if (!WaitForCollectionLock(lock, strServerName) || velmo::StopSignal() != 0) return;
  // The boxes of the clearing and of the collection wait until the lock is
  // given back: no other program's collection waits for the user's click.
  BoxesAfterLock boxes;
  if (gConn) {
    // A clearing that fails takes its deletes back; collecting on top of
    // the rows it kept would count every object twice. Another program's
    // write lock is waited for as a collection waits for it: the status
    // text says so, and Escape gives the wait up.
    EscapeWatch escape;
    velmo::exporting::ClearResult cleared;
    {
      const EscapeWatchScope watching(&escape);
      cleared = velmo::exporting::ClearServerRows(*gConn, strServerName);
    }
    EndLockWaitText(escape);
    if (!cleared.ok) {
      LogFailure(cleared.failedStep == "Catalog"
                     ? "RefreshServer DeleteExistingRecords : Catalog Object Creation Failure :"
                     : "RefreshServer DeleteExistingRecords : Delete Failure : " + cleared.failedStep,
                 cleared.number, cleared.description);
      lock.Release();
      boxes.Show();
      if (velmo::StopSignal() != 0) return;
      if (escape.lockWaitGivenUp) {
        SetStatusText(kStoppedLockWaitText);
        return;
      }
      Ui().MsgBox("The earlier information of '" + strServerName + "' could not be deleted.\r\n" +
                      cleared.failedStep + ": " + cleared.description,
                  ui::vbInformation, kProductTitle);
      return;
    }
  }

  if (gfrmCurrent) gfrmCurrent->GetAllInfo(0);
  lock.Release();
  boxes.Show();
}

std::string UnfinishedRowsKeptText(const std::string& server, const std::string& why) {
  return "Nothing of '" + server + "' shown; unfinished rows kept: " + why;
}

std::string StoppedWaitingForText(const std::string& server) {
  return "Stopped waiting for another program collecting '" + server + "'; nothing of it is shown.";
}

std::string StoppedWaitingForValuesText(const std::string& server) {
  return "Stopped waiting for another program collecting '" + server + "'; no values of it are listed.";
}

std::string NotCollectedWholeText(const std::string& server) {
  return "Server Recipients of '" + server + "' not collected whole: click it and its tab in a browse window.";
}

std::string CollectedInPartText(const std::string& server, const velmo::db::PageNotWhole& page) {
  // Short enough for the status bar: the log and the browse window's box
  // give the failure itself.
  return "Nothing of '" + page.table + "' of '" + server + "' shown: collected in part (" + page.source + ").";
}

bool IsWithheldRowsText(const std::string& text) {
  if (text.rfind("Nothing of '", 0) == 0 && text.find("' shown: collected in part (") != std::string::npos)
    return true;
  const std::string mark = "\x01";
  for (const std::string& model :
       {UnfinishedRowsKeptText(mark, ""), StoppedWaitingForText(mark), NotCollectedWholeText(mark)}) {
    const size_t at = model.find(mark);
    const std::string head = model.substr(0, at), tail = model.substr(at + mark.size());
    if (text.rfind(head, 0) == 0 && text.find(tail, head.size()) != std::string::npos) return true;
  }
  return false;
}

ServerRowsCheck::ServerRowsCheck(const std::string& server, const std::string& context,
                                 velmo::exporting::CollectionLock* lock)
    : server_(server), lock_(lock) {
  ClearStoppedStatusText();
  if (!lock_) {
    own_ = std::make_unique<velmo::exporting::CollectionLock>();
    lock_ = own_.get();
  }
  if (!lock_->Held() && !WaitForCollectionLock(*lock_, server)) {
    stoppedWaiting_ = true;
    return;
  }
  if (!gConn || !velmo::db::HasUnfinishedRows(*gConn, server)) return;
  // A window's Escape gives the wait for another program's lock up, as in
  // a collection.
  EscapeEndsLockWaits escape;
  bool failed = true;
  try {
    velmo::db::RemoveUnfinishedRows(gstrDBPath, server);
    failed = false;
  } catch (const velmo::ComError& e) {
    LogFailure(context + " RemoveUnfinishedRows Failed", e);
    kept_ = e.Description();
  } catch (const std::exception& e) {
    LogFailure(context + " RemoveUnfinishedRows Failed", velmo::E_FAIL_, e.what());
    kept_ = e.what();
  }
  lockWaitGivenUp_ = escape.GivenUp();
  escape.End();
  if (failed) {
    if (kept_.empty()) kept_ = "The database could not be written.";
    SetStatusText(UnfinishedRowsKeptText(server, kept_));
  }
}

ServerRowsCheck::~ServerRowsCheck() = default;

void ServerRowsCheck::Release() {
  if (own_) own_->Release();
}

std::string ServerRowsCheck::Withheld(const std::string& table, bool serverRecipients,
                                      const std::string& objectPath) const {
  if (stoppedWaiting_) return StoppedWaitingForText(server_);
  if (!kept_.empty() && gConn && velmo::db::HasUnfinishedRows(*gConn, server_, table))
    return UnfinishedRowsKeptText(server_, kept_);
  if (serverRecipients && velmo::db::IsServerRecipientsTable(table) && NotWhole(table) && HoldsPageRows(table))
    return NotCollectedWholeText(server_);
  if (const auto part = InPart(table, objectPath)) return CollectedInPartText(server_, *part);
  return "";
}

std::optional<velmo::db::PageNotWhole> ServerRowsCheck::InPart(const std::string& table,
                                                               const std::string& objectPath) const {
  if (!gConn || table.empty()) return std::nullopt;
  try {
    return velmo::db::RecordCovering(velmo::db::PagesNotWhole(*gConn, server_), table, objectPath);
  } catch (const velmo::ComError& e) {
    return velmo::db::PageNotWhole{table, objectPath, "inventory database", e.Number(), e.Description()};
  } catch (const std::exception& e) {
    return velmo::db::PageNotWhole{table, objectPath, "inventory database", velmo::E_FAIL_, e.what()};
  }
}

bool ServerRowsCheck::HoldsPageRows(const std::string& table) const {
  if (!gConn) return false;
  try {
    velmo::db::Recordset rs;
    rs.Open("select 1 from [" + table + "] where ServerName = ? and [Home Server] = ? limit 1", *gConn,
            {velmo::db::Value(server_), velmo::db::Value(server_)}, velmo::db::adOpenForwardOnly,
            velmo::db::adLockReadOnly);
    return !rs.Eof();
  } catch (const std::exception&) {
    return false;  // a table the reader cannot read shows it nothing either
  }
}

bool ServerRowsCheck::NotWhole(const std::string& table) const {
  try {
    return !gConn || !velmo::db::PageCollectedWhole(*gConn, server_, table);
  } catch (const std::exception&) {
    return true;  // the file cannot be read: nothing of the page is shown
  }
}

std::string ServerRowsCheck::Withheld(const std::vector<std::string>& tables, bool serverRecipients,
                                      const std::string& objectPath) const {
  for (const auto& t : tables)
    if (std::string why = Withheld(t, serverRecipients, objectPath); !why.empty()) return why;
  return "";
}

bool ServerRowsCheck::Hides(const std::vector<std::string>& tables, bool serverRecipients,
                            const std::string& objectPath) const {
  const std::string why = Withheld(tables, serverRecipients, objectPath);
  if (why.empty()) return false;
  SetStatusText(why);
  return true;
}

std::string SaveUserChoice(const std::string& context,
                           const std::function<void(velmo::db::Connection&, std::string& step)>& write) {
  if (!gConn) {
    LogFailure(context, velmo::db::kDbClosed, "The connection to the database is not open.");
    return "The connection to the database is not open.";
  }
  // In a progress window (a connect) its status line says that the write
  // waits, and its Cancel gives the wait up.
  EscapeWatch progressText;
  std::optional<EscapeWatchScope> inProgress;
  if (!gCollectionEscape && gfrmAutoFormat) {
    progressText.statusLabel = gfrmAutoFormat->lblStatus;
    inProgress.emplace(&progressText);
  }
  EscapeEndsLockWaits escape;
  std::string step = context;
  try {
    // A connection of its own: the shared one may hold a read open (a page
    // being read), and a connection that reads cannot wait for the lock.
    velmo::db::Connection conn;
    conn.Open(gConn->ConnectionString());
    velmo::db::Transaction transaction(conn, true);
    write(conn, step);
    transaction.Commit();
  } catch (const velmo::ComError& e) {
    LogFailure(step, e);
    return e.Description();
  } catch (const std::exception& e) {
    LogFailure(step, velmo::E_FAIL_, e.what());
    return e.what();
  }
  return "";
}

std::string SaveViewSetting(const std::string& server, const std::string& tab, char queryType,
                            const std::string& filter, const std::string& columns, const std::string& insertContext) {
  namespace db = velmo::db;
  const std::string type(1, queryType);
  return SaveUserChoice("cmdOk_Click Delete Failed", [&](db::Connection& conn, std::string& step) {
    conn.Execute("delete from VELMORCFilterCustomize where ServerName=? and TabName=? and QueryType=?",
                 {db::Value(server), db::Value(tab), db::Value(type)});
    step = insertContext;
    if (queryType == '0' || !columns.empty())
      conn.Execute("insert into VELMORCFilterCustomize values(?,?,?,?,?)",
                   {db::Value(server), db::Value(tab), db::Value(type), db::Value(filter), db::Value(columns)});
  });
}
