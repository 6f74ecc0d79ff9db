#pragma once
// Keeping the inventory database usable and its readers and writers safe:
// compaction and the conversion of an earlier build's file at start-up, the
// clearing of one server's rows (Refresh), the check every reader of a
// server's rows makes before it shows them (ServerRowsCheck), and the one
// way a choice of the user is written (SaveUserChoice, and SaveViewSetting
// for a page's filter or columns).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WriteJournal.h"

namespace velmo::db {
class Connection;
}
namespace velmo::exporting {
class CollectionLock;
}

// The connection text both operations build: "Provider =
// Microsoft.Jet.OLEDB.4.0;Data Source =" followed by the file path.
std::string MaintenanceConnectionText(const std::string& path);

// Compacts gstrDBPath in place (velmo::db::JetEngine::CompactInPlace, by
// way of "COMPVELMO.mdb" of the application folder, which is removed
// after): the file is never replaced, so another program's connection to it
// goes on with the compacted file. A stale "COMPVELMO.mdb" is removed
// first. While a program of the system has the database open, or
// another program holds a lock on it, it is passed over at once; that and
// every other failure (no room for the engine's copy, a file this user may
// not write) leaves the file as it was, logs "CompactDB CompactDatabase
// Failed" with the reason, and the start goes on with the uncompacted
// file. A stop cuts it, undone whole, with no entry. Call it before gConn
// is opened.
void CompactDB();

// Converts a database made by an earlier build to the current form of its
// text columns (velmo::db::ConvertOldTextColumns), once, at start-up; a
// failure leaves the file as it was, is logged ("ConvertOldDatabase
// ConvertTables Failed"), and the program runs on with the file as it is.
void ConvertOldDatabase(velmo::db::Connection& conn);

// Deletes every row of the server from every table but the kept ones
// (favourites, column sets, the engine's own), including that server's
// saved filters and column choices, then has the current browse window
// collect its selected node again. The server's collection lock is held
// from before the deleting to the end of that collection; while another
// program collects the server it is waited for, and Escape gives the wait
// up with nothing deleted. Nothing is deleted either, and the user is told
// why, when the collector cannot be created or the server does not answer
// a bind as the browse window's user; that bind is waited for with a
// status text (DirectoryWait), and Escape or a stop gives it up with
// nothing deleted. A deleting that fails is taken back and nothing is
// collected.
void RefreshServer(const std::string& strServerName);

// What every reader of a server's rows in the inventory (a browse window,
// the custom report window, the column chooser's and the filter wizard's
// pages and lists, the Export Plus and Print Plus outputs) does first, so
// that none shows rows that are not the server's whole page:
// 1. Another program collecting the server is waited for
//    (WaitForCollectionLock: the status text says so, Escape gives the
//    wait up); the lock is then held for the read until Release or the end
//    of the check, so no program clears or collects the server under it.
//    Hold it over no box that waits for the user: Release first. A program
//    that holds the lock already (Export Plus writing its outputs) gets it
//    at once.
// 2. The rows that an unfinished collection of the server left (a program
//    ended between two of its pages, or its take-back was refused) are
//    removed (velmo::db::RemoveUnfinishedRows). Another program's write
//    lock is waited for as a statement waits for it; outside a progress
//    window, Escape gives the wait up, and the status bar says meanwhile
//    that the database is locked. Rows that cannot be removed are never
//    shown: the failure is logged ("<context> RemoveUnfinishedRows
//    Failed") and the status bar says why (UnfinishedRowsKeptText).
// 3. The server's Server Recipients page shares its tables with the pages
//    of single containers: unless its table is marked collected whole
//    (velmo::db::PageCollectedWhole), none of that page's rows are shown
//    (a table without any has nothing to withhold).
// 4. A page recorded as collected in part (velmo::db::PagesNotWhole: a
//    source its collection reads failed, or its listing was cut) holds
//    fewer rows than the server has: none of its rows are shown, and the
//    reason names the part that failed. The browse window collects such a
//    page again when it is clicked.
// Withheld names why a reader shows none of the server's rows of a table;
// Hides says the same and puts that reason in the status bar. A status text
// left by earlier work that stopped is taken down first
// (ClearStoppedStatusText).
class ServerRowsCheck {
 public:
  // With a lock of the caller's (one it gives back and takes again around
  // a box, say), the check waits on that one, unless it is held already,
  // and leaves it to the caller.
  ServerRowsCheck(const std::string& server, const std::string& context,
                  velmo::exporting::CollectionLock* lock = nullptr);
  ~ServerRowsCheck();
  ServerRowsCheck(const ServerRowsCheck&) = delete;
  ServerRowsCheck& operator=(const ServerRowsCheck&) = delete;

  // The wait for another program's collection was given up: nothing of the
  // server was checked, and a reader shows none of its rows.
  bool StoppedWaiting() const { return stoppedWaiting_; }
  // Why rows of an unfinished collection stay in the file; "" when none do.
  const std::string& Kept() const { return kept_; }
  // Escape gave up the wait for another program's write lock.
  bool LockWaitGivenUp() const { return lockWaitGivenUp_; }
  // Why the reader shows none of the server's rows of the table (of the
  // Server Recipients page when serverRecipients is set; of the one object
  // path when objectPath is given, "" for a reader of every object of the
  // table); "" when it shows them.
  std::string Withheld(const std::string& table, bool serverRecipients = false,
                       const std::string& objectPath = "") const;
  std::string Withheld(const std::vector<std::string>& tables, bool serverRecipients = false,
                       const std::string& objectPath = "") const;
  // Whether the server's Server Recipients page of the table is not marked
  // collected whole (or the mark cannot be read).
  bool NotWhole(const std::string& table) const;
  // The record of a page collected in part that covers the server's rows
  // of the table (of that object path; "" for every object of the table)
  // as velmo::db::RecordCovers decides, its first failure; none when no
  // record covers them. A record that cannot be read
  // counts as one, its failure the database's.
  std::optional<velmo::db::PageNotWhole> InPart(const std::string& table, const std::string& objectPath = "") const;
  // Whether any of the tables is withheld; the status bar then says why.
  bool Hides(const std::vector<std::string>& tables, bool serverRecipients = false,
             const std::string& objectPath = "") const;
  // Gives the collection lock back.
  void Release();

 private:
  // Whether the table holds rows of the server's Server Recipients page: a
  // page never collected has nothing to withhold.
  bool HoldsPageRows(const std::string& table) const;
  std::string server_;
  std::string kept_;
  bool stoppedWaiting_ = false;
  bool lockWaitGivenUp_ = false;
  std::unique_ptr<velmo::exporting::CollectionLock> own_;
  velmo::exporting::CollectionLock* lock_ = nullptr;
};

// The status texts of the four reasons.
std::string UnfinishedRowsKeptText(const std::string& server, const std::string& why);
std::string StoppedWaitingForText(const std::string& server);
// The filter wizard's, whose list of values is what goes unshown (the page
// under it stays as it was).
std::string StoppedWaitingForValuesText(const std::string& server);
std::string NotCollectedWholeText(const std::string& server);
std::string CollectedInPartText(const std::string& server, const velmo::db::PageNotWhole& page);
// Whether a status text is one of them.
bool IsWithheldRowsText(const std::string& text);

// Writes a choice the user made (the favourite servers, the default server,
// a report's columns, a page's filter or column choice) through write, in
// one transaction of a connection of its own that takes the database's
// write lock before its first statement, so another program's lock is
// waited for as long as any write waits for it (a connection that has read
// in its transaction, or holds a read open, fails at once instead).
// Meanwhile the status text says so, in the open progress window's status
// line while one runs, and Escape, that window's Cancel or a stop signal
// gives the wait up. Nothing of the choice is written unless all of it is.
// "" when written; else why not, logged under step (context unless write
// changes it). Hold no collection lock over the box a caller then shows,
// and show none after a stop.
std::string SaveUserChoice(const std::string& context,
                           const std::function<void(velmo::db::Connection&, std::string& step)>& write);

// Writes a browse-window page's saved filter (query type '0', from filter)
// or column choice ('1', from columns; an empty choice is only removed) of
// the server, replacing the one before, through SaveUserChoice. "" when
// written; else why not, logged as "cmdOk_Click Delete Failed" or
// insertContext.
std::string SaveViewSetting(const std::string& server, const std::string& tab, char queryType,
                            const std::string& filter, const std::string& columns, const std::string& insertContext);
