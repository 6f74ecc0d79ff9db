#pragma once
// A record of the rows a task appended, so that a task which ends
// half done can take back exactly what it wrote.
//
// While a WriteJournal lives, every row that a recordset on this thread
// writes to a database file (its buffered rows reaching the file) is noted
// as (file, table, row id), whichever connection wrote it: a connection the
// journal's owner opened itself, or one opened by a library it called on
// the same thread. Journals nest: a row is noted by every journal alive on
// the thread. Rows changed or deleted, and rows written by statements
// (Connection::Execute), are not noted. Rows written inside a BeginTrans
// transaction are noted when written: work that rolls such a transaction
// back clears its journal rather than undoing it (the freed row ids may be
// given to other rows). Rows held by a page (PageWrite) are noted when its
// commit writes them.
//
// Undo deletes the noted rows by row id, never by any column value, so
// rows of the same server or object that other work wrote stay; each
// table's rows go in short transactions of a few hundred rows, so no lock
// is held for long. Rows undone are also forgotten by the enclosing
// journals, which would otherwise delete their ids again (a row id can be
// given to a new row once its row is gone).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace velmo::db {

class Connection;

class WriteJournal {
 public:
  WriteJournal();
  ~WriteJournal();
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;

  // Rows noted and not undone yet.
  size_t Count() const;

  // What Undo could not do.
  struct UndoFailure {
    std::filesystem::path file;
    std::string table;
    size_t rowsLeft = 0;  // noted rows of that table still in the file
    int32_t number = 0;
    std::string description;
  };
  // Deletes every noted row and forgets it; true when all are gone. A table
  // whose delete fails keeps its remaining rows noted (a later Undo tries
  // again) and gives one failure; the other tables are still undone.
  bool Undo(std::vector<UndoFailure>* failures = nullptr);

  // Forgets the noted rows without deleting them.
  void Clear();

 private:
  friend void NoteWrittenRows(const std::filesystem::path& file, const std::string& table,
                              const std::vector<int64_t>& rowIds);
  std::map<std::pair<std::string, std::string>, std::vector<int64_t>> rows_;
  size_t count_ = 0;
};

// Called by the recordsets when rows reached the file: notes the ids that
// are not 0 in every journal alive on this thread.
void NoteWrittenRows(const std::filesystem::path& file, const std::string& table, const std::vector<int64_t>& rowIds);

// ---- Rows of unfinished work, recorded in the file ------------------------
//
// Work that commits several pages of what readers take for one page (the
// recipients of every container of a server, one container at a time)
// must not leave the pages it committed looking collected when it ends
// before its last one: killed between two commits, or its take-back
// (WriteJournal::Undo) refused because another program held the file's
// write lock past the wait. While an UnfinishedRows record lives on a
// thread, every page commit (PageWrite) of that thread into the record's
// file also writes, in the same transaction, the row ids it wrote, by
// table, under the record's server into the file's table
// kUnfinishedRowsTable: the rows and their record reach the file together.
// Finish removes the record once the work is whole or its rows are taken
// back. A record still in the file names rows that no reader may take for
// a collected page: RemoveUnfinishedRows deletes them, with the record.
// The table has a ServerName column, so clearing a server's rows from
// every table clears its records too.
inline constexpr const char* kUnfinishedRowsTable = "VELMORCUnfinishedRows";

namespace detail {
// Called by a page commit before it commits: writes on h the runs of row
// ids by table into the records alive on this thread for the file.
void RecordUnfinishedRows(sqlite3* h, const std::filesystem::path& file,
                          const std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>& written);
}  // namespace detail

struct PageCollected;

class UnfinishedRows {
 public:
  // The database file by its connection string (or path).
  UnfinishedRows(const std::string& connectionString, const std::string& server);
  ~UnfinishedRows();  // the record stays in the file
  UnfinishedRows(const UnfinishedRows&) = delete;
  UnfinishedRows& operator=(const UnfinishedRows&) = delete;

  // Removes the record from the file (nothing to do when no commit wrote
  // any of it). Throws ComError; the record then stays.
  void Finish();
  // Ends work that wrote a server's whole page of one table (every
  // container's rows): in one transaction, the rows of the record's server
  // in that table that the record does not name (what other work wrote
  // there before, one container at a time) are deleted, the record is
  // removed, and the page is marked collected whole (PageCollectedWhole).
  // Every record of that table for the server goes with those rows,
  // whatever its path (a container no longer listed included); the
  // server's own record ("Server") and the records of other tables stay.
  // The outcome of the pages the work wrote (WritePagesCollected) is then
  // written in the same transaction: its pages written in part are
  // recorded, and the records of its other pages rewritten whole go.
  // Throws ComError; then nothing of it is done and the record stays.
  void FinishWholePage(const std::string& table, const std::vector<PageCollected>& pages = {});
  // Whether a commit wrote rows under this record that Finish has not
  // removed yet.
  bool InFile() const { return inFile_; }

 private:
  friend void detail::RecordUnfinishedRows(
      sqlite3* h, const std::filesystem::path& file,
      const std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>& written);
  std::filesystem::path file_;
  std::string server_;
  std::string collection_;  // what tells this record's entries from others'
  bool inFile_ = false;
};

// Deletes the rows that records left in the file name (of one server, or of
// every server when server is empty), keeping to rows of the record's
// server, and the records, in one transaction; returns the rows deleted.
// Without wait, a file that another connection holds locked fails at once
// instead of being waited for. The records are looked for first: a file
// without any is not locked for writing. Throws ComError.
long RemoveUnfinishedRows(const std::string& connectionString, const std::string& server, bool wait = true);
// Whether records in the file of the connection name rows of the server (of
// that table, when one is given). False when there is no such record or it
// cannot be read.
bool HasUnfinishedRows(Connection& conn, const std::string& server, const std::string& table = "");

// ---- Pages collected whole, recorded in the file ---------------------------
//
// A server's page that one task writes for every container at once
// (its Server Recipients) shares its table with the pages of single
// containers, so rows in that table say nothing of whether the whole page
// was ever collected. UnfinishedRows::FinishWholePage marks it, by server
// and table, in kCollectedPagesTable. The table has a ServerName column, so
// clearing a server's rows from every table clears its marks too; a file
// without the table (made before it was used) has no page marked.
inline constexpr const char* kCollectedPagesTable = "VELMORCCollectedPages";

// Whether the file of the connection marks the server's page of that table
// collected whole. Throws ComError when the file cannot be read.
bool PageCollectedWhole(Connection& conn, const std::string& server, const std::string& table);

// The tables of a server's Server Recipients page, one per kind of mailbox
// property page.
inline constexpr const char* kServerRecipientsTables[] = {
    "MailboxGeneral",    "MailboxOrgnPhoneNotes", "MailboxPerm",       "MailboxDLEmailAddr",
    "MailboxDelivRestr", "MailboxProtocols",      "MailboxCustomAttr", "MailboxAdvanced"};
// Whether the table is one of them (without regard to case).
bool IsServerRecipientsTable(const std::string& table);

// Marks the server's pages of the tables collected whole, in one
// transaction, for work that wrote every container's rows of them after
// clearing the server (a scheduled run): their rows are then the whole
// page. Throws ComError; then no mark is written.
void MarkPagesCollectedWhole(const std::string& connectionString, const std::string& server,
                             const std::vector<std::string>& tables);


// ---- Pages collected in part, recorded in the file -------------------------
//
// A page (the rows of one table for one object path of a server) whose
// collection read every object it could but lost a part of what it reads
// besides the directory (the remote registry refusing, the account names
// or the public folders' permissions unreadable, the native access library
// not created) or whose listing was cut (a size, time or administrative
// limit, a dropped connection) holds fewer rows than the server has. Such
// a page is recorded in kPagesNotWholeTable with the first failure of its
// collection, in the same transaction as the page's rows, so no reader
// takes it for whole: the scheduled run's report, the browse window, the
// custom report window. A later collection of the page that is whole
// removes the record in the transaction of its rows. The table has a
// ServerName column, so clearing a server's rows from every table clears
// its records too; a file without the table has no page recorded.
inline constexpr const char* kPagesNotWholeTable = "VELMORCPagesNotWhole";

// A page collected in part: its table and object path ("" for every object
// of the table), what could not be read (its source: "remote registry",
// "account names", "public-folder permissions", "native access library",
// "directory listing", "container walk", ...) and that failure's number
// and reason.
struct PageNotWhole {
  std::string table;
  std::string objectPath;
  std::string source;
  int32_t number = 0;
  std::string reason;
};

// The object path of a record of the objects below a container, not the
// container itself (what a walk that could not list the container lacks):
// the container's path followed by "/*". A path of the directory has a
// name ("cn=...") in every part, so no object's path ends so.
std::string ObjectsBelow(const std::string& containerPath);

// Whether the record is of the table, and of the page (the table and its
// object path), each name compared without regard to case, as readers
// compare them. A collection of a page that is whole removes the page's
// records; a walk that rewrote every row of a table for the server
// (UnfinishedRows::FinishWholePage) removes every record of the table.
bool RecordOfTable(const PageNotWhole& record, const std::string& table);
bool RecordOfPage(const PageNotWhole& record, const std::string& table, const std::string& objectPath);

// The protocol tables. The site's protocols and each server's protocols
// are read by calls of their own that write these four tables together,
// every row under the path of the Protocols container read (its Level
// "Site" or "Server"); each call records its pages under that path, so a
// reader of one level asks for its container's path, and the rows a
// collection of one level rewrites are those under that path in every one
// of the four.
inline constexpr const char* kProtocolTables[] = {"ProtocolGeneral", "ProtocolPerm", "ProtocolAuthFormat",
                                                  "ProtocolMiscInfo"};
// Whether the table is one of them (without regard to case).
bool IsProtocolTable(const std::string& table);

// Whether a record of a page collected in part covers the rows a reader
// shows of the table: of one object path, or of every object of the table
// when objectPath is "" (a Server Recipients page, which shows every
// container's rows homed on the server; a report of the whole table). A
// record of the server ("Server": a call of the whole server that could
// not set itself up) covers every page; a record of the table covers
// every object of it when its path is "", the objects below a container
// when its path is ObjectsBelow(container), and its own object otherwise
// (RecordOfPage). Every reader asks this, and only this.
bool RecordCovers(const PageNotWhole& record, const std::string& table, const std::string& objectPath);
// The first of the records that covers those rows; none when none does.
std::optional<PageNotWhole> RecordCovering(const std::vector<PageNotWhole>& records, const std::string& table,
                                           const std::string& objectPath);
// The container whose objects below it the record covers ("" when it is no
// record of ObjectsBelow).
std::string ContainerAbove(const PageNotWhole& record);

// The pages of the server recorded as collected in part (of that table,
// when one is given; a record of the table for every object counts for
// each of its paths), in the order recorded. Empty when none is recorded
// or the file has no such table. Throws ComError when the file cannot be
// read.
std::vector<PageNotWhole> PagesNotWhole(Connection& conn, const std::string& server, const std::string& table = "");

// A page a collection wrote: whole, or with the first failure of its
// collection (PageNotWhole::source not empty).
struct PageCollected {
  PageNotWhole page;
  bool Whole() const { return page.source.empty(); }
};

// Writes, on the connection and inside the caller's transaction, the
// outcome of the pages: each page's earlier records removed (RecordOfPage),
// and a record for each one not whole. Throws ComError.
void WritePagesCollected(Connection& conn, const std::string& server, const std::vector<PageCollected>& pages);
// The same in a transaction of its own, for a collection that wrote no row
// (its rows taken back). Throws ComError; then nothing is written.
void RecordPagesCollected(const std::string& connectionString, const std::string& server,
                          const std::vector<PageCollected>& pages);

}  // namespace velmo::db
