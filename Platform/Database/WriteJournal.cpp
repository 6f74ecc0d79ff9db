// The write journal: rows noted per thread as the recordsets write them,
// taken back by row id.
#include "WriteJournal.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <unordered_set>

#include "Database.h"
#include "DbInternal.h"

namespace velmo::db {

using detail::ExecSimple;
using detail::Stmt;

namespace {

// The journals alive on this thread, innermost last.
thread_local std::vector<WriteJournal*> tJournals;

// Rows deleted per statement: each statement is its own short transaction.
constexpr size_t kRowsPerDelete = 500;

// The records of unfinished work alive on this thread.
thread_local std::vector<UnfinishedRows*> tRecords;

// The path is made absolute so that a record's file_ and the file a page commit passes to
// RecordUnfinishedRows, which are compared as paths, can match for one file written two ways. An
// empty path is left empty, and when absolute fails the error_code overload yields an empty path,
// which is then returned.
std::filesystem::path RecordFile(const std::string& connectionString) {
  std::error_code ec;
  std::filesystem::path file = PathFromConnectionString(connectionString);
  if (!file.empty()) file = std::filesystem::absolute(file, ec);
  return file;
}

// Each row is one run of row ids, FirstRow to LastRow inclusive, written by a page commit into one
// table. Collection tells which UnfinishedRows object wrote it. NOCASE makes a ServerName or
// TableName lookup match any letter case.
const std::string kCreateRecords = std::string("CREATE TABLE IF NOT EXISTS ") + kUnfinishedRowsTable +
                                   " (ServerName TEXT COLLATE NOCASE, TableName TEXT COLLATE NOCASE, "
                                   "FirstRow INTEGER, LastRow INTEGER, Collection TEXT)";

// One row marks one server's page of one table as collected whole. NOCASE makes server and table
// names match in any letter case.
const std::string kCreateCollected = std::string("CREATE TABLE IF NOT EXISTS ") + kCollectedPagesTable +
                                     " (ServerName TEXT COLLATE NOCASE, TableName TEXT COLLATE NOCASE)";

// Writes the mark of a server's page collected whole, inside the caller's
// transaction.
void WriteCollectedMark(Connection& conn, const std::string& server, const std::string& table) {
  // The table is created on first use, so a file made before marks existed still takes one.
  Connection::Impl& ci = conn.impl();
  ExecSimple(ci.h, kCreateCollected.c_str(), ci.path);
  // Deleting before inserting keeps at most one mark per server and table, even when the same page
  // is marked again. Because of NOCASE, a mark under another letter case is replaced too.
  conn.Execute(std::string("delete from ") + kCollectedPagesTable + " where ServerName = ? and TableName = ?",
               {Value(server), Value(table)});
  conn.Execute(std::string("insert into ") + kCollectedPagesTable + " (ServerName, TableName) values (?, ?)",
               {Value(server), Value(table)});
}

// One row per page collected in part, holding the first failure of its collection: Source, Number
// and Reason.
const std::string kCreatePagesNotWhole = std::string("CREATE TABLE IF NOT EXISTS ") + kPagesNotWholeTable +
                                        " (ServerName TEXT COLLATE NOCASE, TableName TEXT COLLATE NOCASE, "
                                        "ObjectPath TEXT COLLATE NOCASE, Source TEXT, Number INTEGER, "
                                        "Reason TEXT)";

// Deletes, inside the caller's transaction, the server's records that
// `picked` chooses; nothing when the file has no record table.
void RemoveRecords(Connection& conn, const std::string& server,
                   const std::function<bool(const PageNotWhole&)>& picked) {
  Connection::Impl& ci = conn.impl();
  {
    // A select on a table that is not there would fail, so a file with no records returns here
    // with nothing deleted.
    Stmt exists(ci.h, "select 1 from sqlite_master where type='table' and name=?", ci.path);
    exists.Bind({Value(kPagesNotWholeTable)});
    if (!exists.Step()) return;
  }
  // The ids are gathered first and deleted only after the select's statement goes out of scope, so
  // the deletes do not run while the read is still stepping over the same table.
  std::vector<int64_t> gone;
  {
    Stmt read(ci.h,
              std::string("select _rowid_, TableName, ObjectPath from ") + kPagesNotWholeTable +
                  " where ServerName = ?",
              ci.path);
    read.Bind({Value(server)});
    auto text = [&](int i) {
      const unsigned char* t = sqlite3_column_text(read.get(), i);
      return std::string(t ? reinterpret_cast<const char*>(t) : "");
    };
    while (read.Step())
      if (picked(PageNotWhole{text(1), text(2), "", 0, ""})) gone.push_back(sqlite3_column_int64(read.get(), 0));
  }
  // One delete per id, all inside the caller's transaction.
  for (int64_t id : gone)
    conn.Execute(std::string("delete from ") + kPagesNotWholeTable + " where _rowid_ = ?", {Value(id)});
}

}  // namespace

// Registers the journal on this thread's list, so NoteWrittenRows reaches it while it lives.
WriteJournal::WriteJournal() { tJournals.push_back(this); }

WriteJournal::~WriteJournal() {
  // The journal is found by search rather than popped, so journals destroyed out of order still
  // leave the list correctly.
  auto at = std::find(tJournals.begin(), tJournals.end(), this);
  if (at != tJournals.end()) tJournals.erase(at);
}

size_t WriteJournal::Count() const { return count_; }

void WriteJournal::Clear() {
  rows_.clear();
  count_ = 0;
}

// With no journal alive on the thread, nothing is kept.
void NoteWrittenRows(const std::filesystem::path& file, const std::string& table, const std::vector<int64_t>& rowIds) {
  if (tJournals.empty()) return;
  // The key is the file's path string and the table name as given, compared with case.
  const auto key = std::make_pair(file.string(), table);
  for (WriteJournal* j : tJournals) {
    auto& ids = j->rows_[key];
    // Id 0 is skipped. Every other id goes into every journal on the thread, so a nested journal
    // and each journal around it all count the same row.
    for (int64_t id : rowIds)
      if (id != 0) {
        ids.push_back(id);
        ++j->count_;
      }
  }
}

bool WriteJournal::Undo(std::vector<UndoFailure>* failures) {
  bool allGone = true;
  // Each (file, table) entry is undone on a connection of its own. A failure ends only that entry,
  // and the loop goes on to the next one.
  for (auto it = rows_.begin(); it != rows_.end();) {
    const auto& [file, table] = it->first;
    std::vector<int64_t>& ids = it->second;
    std::unordered_set<int64_t> gone;
    try {
      Connection conn;
      conn.Open(file);
      while (!ids.empty()) {
        // Batches are taken from the end of the vector and shrink it only after their delete
        // succeeded. For example, 1200 ids are deleted as 500, 500 and 200. If the second delete
        // throws, 700 ids remain noted, the failure reports rowsLeft 700, and gone holds the 500
        // already deleted.
        const size_t n = std::min(kRowsPerDelete, ids.size());
        // The table name is quoted as an identifier, and the ids are bound as parameters, one "?"
        // each.
        std::string sql = "delete from " + detail::QuoteIdent(table) + " where _rowid_ in (";
        std::vector<Value> params;
        params.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          sql += i ? ",?" : "?";
          params.emplace_back(static_cast<int64_t>(ids[ids.size() - n + i]));
        }
        sql += ")";
        conn.Execute(sql, params);
        for (size_t i = 0; i < n; ++i) gone.insert(ids[ids.size() - n + i]);
        ids.resize(ids.size() - n);
      }
      conn.Close();
    } catch (const ComError& e) {
      allGone = false;
      // A ComError keeps its own number and description.
      if (failures) failures->push_back({file, table, ids.size(), e.Number(), e.Description()});
    } catch (const std::exception& e) {
      allGone = false;
      // Any other exception is reported with a fixed number and its what() text.
      if (failures) failures->push_back({file, table, ids.size(), Hr(0x80004005), e.what()});
    }
    // count_ drops only by the rows actually deleted, so it stays equal to the ids still noted.
    count_ -= gone.size();
    // The enclosing journals must not delete these ids again.
    if (!gone.empty())
      for (WriteJournal* j : tJournals) {
        if (j == this) continue;
        auto other = j->rows_.find(it->first);
        if (other == j->rows_.end()) continue;
        auto& v = other->second;
        const size_t before = v.size();
        v.erase(std::remove_if(v.begin(), v.end(), [&](int64_t id) { return gone.count(id) != 0; }), v.end());
        j->count_ -= before - v.size();
      }
    // An entry stays while any of its ids is left, so a later Undo retries just those.
    if (ids.empty())
      it = rows_.erase(it);
    else
      ++it;
  }
  return allGone;
}

// ---- Rows of unfinished work ------------------------------------------------

UnfinishedRows::UnfinishedRows(const std::string& connectionString, const std::string& server)
    : file_(RecordFile(connectionString)), server_(server) {
  // The counter is shared by every thread of the process. The process id and clock ticks keep
  // records of different processes apart, and the counter keeps apart two records made in the same
  // tick.
  static std::atomic<uint64_t> made{0};
  collection_ = std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
                std::to_string(++made);
  // Registering on this thread is what lets page commits of this thread find the record.
  tRecords.push_back(this);
}

UnfinishedRows::~UnfinishedRows() {
  auto at = std::find(tRecords.begin(), tRecords.end(), this);
  if (at != tRecords.end()) tRecords.erase(at);
}

void UnfinishedRows::Finish() {
  // With no run written by a commit, no connection is opened.
  if (!inFile_) return;
  Connection conn;
  conn.Open(file_.string());
  conn.Execute(std::string("delete from ") + kUnfinishedRowsTable + " where Collection = ?", {Value(collection_)});
  conn.Close();
  // inFile_ is cleared only after the delete succeeded, so a throw leaves the record in the file
  // and InFile() true.
  inFile_ = false;
}

void UnfinishedRows::FinishWholePage(const std::string& table, const std::vector<PageCollected>& pages) {
  Connection conn;
  conn.Open(file_.string());
  Connection::Impl& ci = conn.impl();
  try {
    // BEGIN IMMEDIATE takes the write lock before anything is read, so no other writer can change
    // the table between the delete and the commit.
    ExecSimple(ci.h, "BEGIN IMMEDIATE", ci.path);
    const std::string quoted = QuoteIdent(table);
    std::string earlier = "delete from " + quoted + " where ServerName = ?";
    std::vector<Value> params{Value(server_)};
    // Without runs in the file, every row of the server in the table is deleted. With runs, a row
    // survives only inside a run of this collection for this table. For example, with a run
    // 100–150, rows of the server at row ids 90 and 120 leave 120 only.
    if (inFile_) {
      earlier += std::string(" and not exists (select 1 from ") + kUnfinishedRowsTable +
                 " u where u.Collection = ? and u.TableName = ? and " + quoted +
                 "._rowid_ between u.FirstRow and u.LastRow)";
      params.emplace_back(collection_);
      params.emplace_back(table);
    }
    conn.Execute(earlier, params);
    // The runs are removed in the same transaction that relies on them, so the record cannot
    // outlive the rows it names.
    if (inFile_)
      conn.Execute(std::string("delete from ") + kUnfinishedRowsTable + " where Collection = ?",
                   {Value(collection_)});
    WriteCollectedMark(conn, server_, table);
    // Every row of the table for the server is this walk's now: no record
    // of the table's earlier rows stays, whatever its path (a container no
    // longer listed, or listed in another letter case, included). The
    // walk's own failed pages are recorded again just below.
    RemoveRecords(conn, server_, [&](const PageNotWhole& record) { return RecordOfTable(record, table); });
    WritePagesCollected(conn, server_, pages);
    ExecSimple(ci.h, "COMMIT", ci.path);
  } catch (...) {
    // A rollback is issued only while a transaction is open, that is when autocommit is off. This
    // covers a failure of BEGIN itself. The error is then rethrown and inFile_ stays as it was.
    if (!sqlite3_get_autocommit(ci.h)) sqlite3_exec(ci.h, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  conn.Close();
  inFile_ = false;
}

namespace detail {

void RecordUnfinishedRows(sqlite3* h, const std::filesystem::path& file,
                          const std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>& written) {
  // A run is written once per record on this thread whose file matches. Two records for the same
  // file each get their own copy under their own Collection and server.
  for (UnfinishedRows* r : tRecords) {
    if (r->file_ != file) continue;
    // The statements run on the page commit's handle h, so the runs join that commit's
    // transaction.
    ExecSimple(h, kCreateRecords.c_str(), file);
    Stmt insert(h,
                std::string("INSERT INTO ") + kUnfinishedRowsTable +
                    " (ServerName, TableName, FirstRow, LastRow, Collection) VALUES (?, ?, ?, ?, ?)",
                file);
    for (const auto& [table, runs] : written)
      for (const auto& [first, last] : runs) {
        insert.Bind({Value(r->server_), Value(table), Value(first), Value(last), Value(r->collection_)});
        insert.Step();
        // One prepared insert is reused for each run by binding new values and resetting it.
        insert.Reset();
      }
    // inFile_ is set as soon as the inserts have run on h.
    r->inFile_ = true;
  }
}

}  // namespace detail

bool HasUnfinishedRows(Connection& conn, const std::string& server, const std::string& table) {
  try {
    std::string sql = std::string("select count(*) from ") + kUnfinishedRowsTable + " where ServerName = ?";
    std::vector<Value> params{Value(server)};
    // An empty table asks about every table of the server.
    if (!table.empty()) {
      sql += " and TableName = ?";
      params.emplace_back(table);
    }
    Recordset rs;
    rs.Open(sql, conn, params, adOpenForwardOnly, adLockReadOnly);
    const bool any = !rs.Eof() && rs[0L].Val().Long() > 0;
    rs.Close();
    return any;
  } catch (const ComError&) {
    // No record was ever made in this file (no table), or the file cannot
    // be read now: then the look-up and the display that follow the
    // caller's question fail on it too, and show nothing of the server.
    return false;
  }
}

long RemoveUnfinishedRows(const std::string& connectionString, const std::string& server, bool wait) {
  Connection conn;
  conn.Open(RecordFile(connectionString).string());
  Connection::Impl& ci = conn.impl();
  {
    Stmt exists(ci.h, "select 1 from sqlite_master where type='table' and name=?", ci.path);
    exists.Bind({Value(kUnfinishedRowsTable)});
    // A file without the record table returns 0 without any lock.
    if (!exists.Step()) return 0;
  }
  // With the busy handler removed, a file locked by another connection fails at once instead of
  // being retried.
  if (!wait) sqlite3_busy_handler(ci.h, nullptr, nullptr);
  {
    // A read first: a file without records is left alone, and another
    // program's write lock on it is then no failure.
    std::string sql = std::string("select 1 from ") + kUnfinishedRowsTable;
    if (!server.empty()) sql += " where ServerName = ?";
    sql += " limit 1";
    Stmt any(ci.h, sql, ci.path);
    if (!server.empty()) any.Bind({Value(server)});
    // When nothing matches, 0 is returned before any write lock is taken.
    if (!any.Step()) return 0;
  }
  long removed = 0;
  try {
    // The write lock first: the records read are the ones deleted.
    ExecSimple(ci.h, "BEGIN IMMEDIATE", ci.path);
    struct Entry {
      std::string server, table;
      int64_t first, last;
    };
    std::vector<Entry> entries;
    {
      std::string sql = std::string("select ServerName, TableName, FirstRow, LastRow from ") + kUnfinishedRowsTable;
      if (!server.empty()) sql += " where ServerName = ?";
      Stmt read(ci.h, sql, ci.path);
      if (!server.empty()) read.Bind({Value(server)});
      auto text = [&](int i) {
        const unsigned char* t = sqlite3_column_text(read.get(), i);
        return std::string(t ? reinterpret_cast<const char*>(t) : "");
      };
      while (read.Step())
        entries.push_back({text(0), text(1), sqlite3_column_int64(read.get(), 2), sqlite3_column_int64(read.get(), 3)});
    }
    for (const auto& e : entries) {
      try {
        // The delete is bounded by the run and by ServerName, so a row of another server holding
        // an id inside the run stays. removed sums what each delete's Execute returns.
        removed += conn.Execute("delete from " + QuoteIdent(e.table) + " where _rowid_ between ? and ? and ServerName = ?",
                                {Value(e.first), Value(e.last), Value(e.server)});
      } catch (const ComError& err) {
        // A table that is gone holds none of the rows.
        if (err.Number() != kDbNoSuchTable) throw;
      }
    }
    // With an empty server, every record of every server goes.
    if (server.empty())
      conn.Execute(std::string("delete from ") + kUnfinishedRowsTable);
    else
      conn.Execute(std::string("delete from ") + kUnfinishedRowsTable + " where ServerName = ?", {Value(server)});
    ExecSimple(ci.h, "COMMIT", ci.path);
  } catch (...) {
    if (!sqlite3_get_autocommit(ci.h)) sqlite3_exec(ci.h, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  conn.Close();
  return removed;
}

bool PageCollectedWhole(Connection& conn, const std::string& server, const std::string& table) {
  try {
    Recordset rs;
    rs.Open(std::string("select count(*) from ") + kCollectedPagesTable + " where ServerName = ? and TableName = ?",
            conn, {Value(server), Value(table)}, adOpenForwardOnly, adLockReadOnly);
    const bool marked = !rs.Eof() && rs[0L].Val().Long() > 0;
    rs.Close();
    return marked;
  } catch (const ComError& e) {
    // A file that never had a page marked has no such table.
    if (e.Number() == kDbNoSuchTable) return false;
    throw;
  }
}

bool IsProtocolTable(const std::string& table) {
  // A linear, case-insensitive scan of the fixed list.
  for (const char* t : kProtocolTables)
    if (::strcasecmp(t, table.c_str()) == 0) return true;
  return false;
}

bool IsServerRecipientsTable(const std::string& table) {
  for (const char* t : kServerRecipientsTables)
    if (::strcasecmp(t, table.c_str()) == 0) return true;
  return false;
}

void MarkPagesCollectedWhole(const std::string& connectionString, const std::string& server,
                             const std::vector<std::string>& tables) {
  Connection conn;
  conn.Open(RecordFile(connectionString).string());
  Connection::Impl& ci = conn.impl();
  try {
    ExecSimple(ci.h, "BEGIN IMMEDIATE", ci.path);
    // Every mark is written in one transaction, so either all of the tables are marked or none is.
    for (const auto& table : tables) WriteCollectedMark(conn, server, table);
    ExecSimple(ci.h, "COMMIT", ci.path);
  } catch (...) {
    if (!sqlite3_get_autocommit(ci.h)) sqlite3_exec(ci.h, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  conn.Close();
}

namespace {
constexpr const char* kBelowMark = "/*";
}  // namespace

std::string ObjectsBelow(const std::string& containerPath) { return containerPath + kBelowMark; }

std::string ContainerAbove(const PageNotWhole& record) {
  const std::string& p = record.objectPath;
  const size_t n = std::char_traits<char>::length(kBelowMark);
  if (p.size() <= n || p.compare(p.size() - n, n, kBelowMark) != 0) return "";
  return p.substr(0, p.size() - n);
}

bool RecordOfTable(const PageNotWhole& record, const std::string& table) {
  return ::strcasecmp(record.table.c_str(), table.c_str()) == 0;
}

bool RecordOfPage(const PageNotWhole& record, const std::string& table, const std::string& objectPath) {
  return RecordOfTable(record, table) && ::strcasecmp(record.objectPath.c_str(), objectPath.c_str()) == 0;
}

bool RecordCovers(const PageNotWhole& record, const std::string& table, const std::string& objectPath) {
  // "Server" is compared with case here, unlike table names.
  if (record.table == "Server") return true;
  if (!RecordOfTable(record, table)) return false;
  // An empty path on either side covers: a record of every object of the table, or a reader of the
  // whole table.
  if (objectPath.empty() || record.objectPath.empty()) return true;
  if (const std::string above = ContainerAbove(record); !above.empty())
    return objectPath.size() > above.size() + 1 && objectPath[above.size()] == '/' &&
           ::strncasecmp(objectPath.c_str(), above.c_str(), above.size()) == 0;
  return RecordOfPage(record, table, objectPath);
}

std::optional<PageNotWhole> RecordCovering(const std::vector<PageNotWhole>& records, const std::string& table,
                                           const std::string& objectPath) {
  // The first covering record in the given order wins.
  for (const auto& record : records)
    if (RecordCovers(record, table, objectPath)) return record;
  return std::nullopt;
}

std::vector<PageNotWhole> PagesNotWhole(Connection& conn, const std::string& server, const std::string& table) {
  std::vector<PageNotWhole> pages;
  try {
    std::string sql = std::string("select TableName, ObjectPath, Source, Number, Reason from ") + kPagesNotWholeTable +
                      " where ServerName = ?";
    std::vector<Value> params{Value(server)};
    if (!table.empty()) {
      sql += " and TableName = ?";
      params.emplace_back(table);
    }
    // Row id order is the order the records were inserted.
    sql += " order by _rowid_";
    Recordset rs;
    rs.Open(sql, conn, params, adOpenForwardOnly, adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext())
      pages.push_back(PageNotWhole{rs[0L].Text(), rs[1L].Text(), rs[2L].Text(),
                                   static_cast<int32_t>(rs[3L].Val().Long()), rs[4L].Text()});
    rs.Close();
  } catch (const ComError& e) {
    // A file that never had a page recorded has no such table.
    if (e.Number() == kDbNoSuchTable) return {};
    throw;
  }
  return pages;
}

void WritePagesCollected(Connection& conn, const std::string& server, const std::vector<PageCollected>& pages) {
  // An empty list writes nothing and creates no table.
  if (pages.empty()) return;
  Connection::Impl& ci = conn.impl();
  bool failed = false;
  for (const auto& p : pages) failed = failed || !p.Whole();
  // When every page is whole and the table does not exist, there is nothing to remove, and no
  // table is created.
  if (!failed) {
    // Pages collected whole in a file that never recorded one: nothing to
    // remove.
    Stmt exists(ci.h, "select 1 from sqlite_master where type='table' and name=?", ci.path);
    exists.Bind({Value(kPagesNotWholeTable)});
    if (!exists.Step()) return;
  }
  ExecSimple(ci.h, kCreatePagesNotWhole.c_str(), ci.path);
  // A page's earlier record is removed whether the page is now whole or not, so a page in part
  // gets its new first failure in place of the old one.
  RemoveRecords(conn, server, [&](const PageNotWhole& record) {
    for (const auto& p : pages)
      if (RecordOfPage(record, p.page.table, p.page.objectPath)) return true;
    return false;
  });
  for (const auto& p : pages) {
    if (p.Whole()) continue;
    // One record per page: the first failure of this collection counts.
    bool earlier = false;
    // Only pages earlier in the list are checked. For pages [A with failure 1, A with failure 2],
    // only failure 1 is recorded, with table and path compared without regard to case.
    for (const auto& q : pages) {
      if (&q == &p) break;
      earlier = earlier || (!q.Whole() && ::strcasecmp(q.page.table.c_str(), p.page.table.c_str()) == 0 &&
                            ::strcasecmp(q.page.objectPath.c_str(), p.page.objectPath.c_str()) == 0);
    }
    if (earlier) continue;
    conn.Execute(std::string("insert into ") + kPagesNotWholeTable +
                     " (ServerName, TableName, ObjectPath, Source, Number, Reason) values (?, ?, ?, ?, ?, ?)",
                 {Value(server), Value(p.page.table), Value(p.page.objectPath), Value(p.page.source),
                  Value(static_cast<int64_t>(p.page.number)), Value(p.page.reason)});
  }
}

void RecordPagesCollected(const std::string& connectionString, const std::string& server,
                          const std::vector<PageCollected>& pages) {
  if (pages.empty()) return;
  Connection conn;
  conn.Open(RecordFile(connectionString).string());
  // Opens a transaction of its own on a fresh connection of the record file, for a collection that
  // wrote no rows.
  Transaction tx(conn, true);
  WritePagesCollected(conn, server, pages);
  // The transaction is committed only after WritePagesCollected has returned without throwing.
  tx.Commit();
  conn.Close();
}

}  // namespace velmo::db
