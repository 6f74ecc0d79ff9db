// The collector's frame: the class and its library exports, set-up
// (InitializeVariables), the log, the database helpers, the directory
// helpers and the texts every writer shares.
#include "Exch55Info.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "AcctMgmt.h"
#include "AppFolder.h"
#include "Cdo.h"
#include "ComError.h"
#include "DateText.h"
#include "SiteMatch.h"
#include "TextFile.h"
#include "TextParts.h"
#include "Ui.h"

namespace {

constexpr const char* kTitle = "Velmorine for Exchange Server (Velmorcast)";
constexpr const char* kCrLf = "\r\n";
constexpr const char* kDefaultLog = "VelmorcastErrorLog.log";

}  // namespace

VELMO_COM_LIBRARY((std::vector<std::pair<std::string, std::string>>{{"VELMO.Exch55Info", "Exch55Info"}}),
                  ([](std::string_view cls) -> velmo::com::ComObject* {
                    if (cls == "Exch55Info") return new Exch55Info();
                    return nullptr;
                  }))

Exch55Info::Exch55Info() {
  // The account-management and mail-session classes the collector creates.
  velmo::acct::RegisterAcctMgmt();
  velmo::cdo::RegisterCdo();
}

Exch55Info::~Exch55Info() {
  CloseRecordset();
  CloseDBConnection();
}

void* Exch55Info::QueryInterface(std::string_view iid) {
  if (iid == _Exch55Info::IID) return static_cast<_Exch55Info*>(this);
  if (iid == _Exch55InfoOutcome::IID) return static_cast<_Exch55InfoOutcome*>(this);
  return nullptr;
}

void Exch55Info::CallPage(const std::string& table, const std::string& path) {
  callTable_ = table;
  callPath_ = path;
  if (!table.empty()) NotePage(table, path);
}

namespace {
bool SamePage(const velmo::db::PageNotWhole& page, const std::string& table, const std::string& path) {
  return velmo::text::EqualNoCase(page.table, table) && velmo::text::EqualNoCase(page.objectPath, path);
}
}  // namespace

std::vector<velmo::db::PageNotWhole> Exch55Info::OtherCallPages(bool withLogging) const {
  std::vector<velmo::db::PageNotWhole> pages;
  for (const auto& table : callFills_) pages.push_back({table, callPath_, "", 0, ""});
  if (withLogging && !callLogging_.empty() && !OrgRdn.empty() && !SiteRdn.empty())
    pages.push_back({"DiagLogging", OrgRdn + "/" + SiteRdn + "/" + callLogging_, "", 0, ""});
  return pages;
}

void Exch55Info::NoteCallFailedWhole(bool withLogging) {
  if (callTable_.empty()) return;
  auto own = std::find_if(callPages_.begin(), callPages_.end(), [this](const velmo::db::PageCollected& c) {
    return SamePage(c.page, callTable_, callPath_);
  });
  if (own == callPages_.end() || own->Whole()) return;
  const velmo::db::PageNotWhole failed = own->page;
  for (auto page : OtherCallPages(withLogging)) {
    page.source = failed.source;
    page.number = failed.number;
    page.reason = failed.reason;
    NoteFailedPage(page, "");
  }
}

void Exch55Info::KeyCallPages(const std::string& path) {
  const std::string before = callPath_;
  callPath_ = path;
  std::vector<velmo::db::PageCollected> pages;
  pages.swap(callPages_);
  for (auto& c : pages) {
    bool own = velmo::text::EqualNoCase(c.page.table, callTable_);
    for (const auto& t : callFills_) own = own || velmo::text::EqualNoCase(c.page.table, t);
    if (own && velmo::text::EqualNoCase(c.page.objectPath, before)) c.page.objectPath = path;
    // A page noted under both paths is one page: its first failure stays.
    auto same = std::find_if(callPages_.begin(), callPages_.end(), [&](const velmo::db::PageCollected& q) {
      return SamePage(q.page, c.page.table, c.page.objectPath);
    });
    if (same == callPages_.end())
      callPages_.push_back(c);
    else if (same->Whole())
      *same = c;
  }
}

void Exch55Info::NotePage(const std::string& table, const std::string& path) {
  for (const auto& p : callPages_)
    if (SamePage(p.page, table, path)) return;
  callPages_.push_back({velmo::db::PageNotWhole{table, path, "", 0, ""}});
}

void Exch55Info::NotePartFailure(const std::string& source, int32_t number, const std::string& reason,
                                 const std::string& table, const std::string& path, const std::string& context) {
  if (CallGivenUp()) return;  // the caller is stopping: nothing of the call stays
  const std::string& t = table.empty() ? callTable_ : table;
  const std::string& p = table.empty() ? callPath_ : path;
  // A call of no page of its own (the set-up of a server-wide call) names
  // itself by its server.
  const std::string pageTable = t.empty() ? "Server" : t;
  const velmo::db::PageNotWhole failed{pageTable, p, source, number, velmo::ads::CleanText(reason)};
  NoteFailedPage(failed, context);
  // The Server Recipients walk writes the call's page one container's page
  // at a time: the container's page lacks what the call's lacks.
  if (table.empty() && !walkPath_.empty() && !t.empty())
    NoteFailedPage(velmo::db::PageNotWhole{t, walkPath_, source, number, failed.reason}, "");
}

void Exch55Info::NoteFailedPage(const velmo::db::PageNotWhole& failed, const std::string& context) {
  const std::string& pageTable = failed.table;
  const std::string& p = failed.objectPath;
  const int32_t number = failed.number;
  bool noted = false;
  for (auto& c : callPages_)
    if (SamePage(c.page, pageTable, p)) {
      if (c.Whole()) c.page = failed;
      noted = true;
    }
  if (!noted) callPages_.push_back({failed});
  for (const auto& n : notWhole_)
    if (SamePage(n, pageTable, p)) return;
  notWhole_.push_back(failed);
  pageRecords_[velmo::text::UpperAscii(BoundServer)] = true;
  // A source that logs no line of its own is logged once per page.
  if (!context.empty()) LogFailure(context + " - Page '" + pageTable + "' of '" + p + "'", number, failed.reason);
}

namespace {
// Adds the page to the list, or its failure to the page listed whole; a
// page's first failure stays. True when the list changed.
bool MergePage(std::vector<velmo::db::PageCollected>& into, const velmo::db::PageCollected& p) {
  for (auto& q : into)
    if (SamePage(q.page, p.page.table, p.page.objectPath)) {
      if (!q.Whole() || p.Whole()) return false;
      q = p;
      return true;
    }
  into.push_back(p);
  return true;
}
}  // namespace

std::vector<velmo::db::PageCollected> Exch55Info::TakeWalkPages() {
  inWalk_ = false;
  std::vector<velmo::db::PageCollected> pages;
  pages.swap(walkPages_);
  for (const auto& p : callPages_) MergePage(pages, p);
  for (const auto& p : listedWhole_) MergePage(pages, p);
  callPages_.clear();
  listedWhole_.clear();
  return pages;
}

void Exch55Info::WriteCallPages(velmo::db::PageWrite* page) {
  // The containers a call's walk listed go with the call's pages once it
  // wrote them whole (the Server Recipients walk hands them on at its end).
  if (!inWalk_ && !Stopped()) {
    for (const auto& p : listedWhole_) MergePage(callPages_, p);
    listedWhole_.clear();
  }
  if (callPages_.empty()) return;
  std::vector<velmo::db::PageCollected> pages;
  pages.swap(callPages_);
  if (inWalk_) {
    // A page of the walk goes with the rows of this commit only when it
    // failed (once); a page written whole waits for the walk's end.
    std::vector<velmo::db::PageCollected> failedNow;
    for (const auto& p : pages)
      if (MergePage(walkPages_, p) && !p.Whole()) failedNow.push_back(p);
    pages.swap(failedNow);
    if (pages.empty()) return;
  }
  bool failed = false;
  for (const auto& p : pages) failed = failed || !p.Whole();
  // Pages written with rows take their outcome into the rows' transaction,
  // which looks for earlier records there. Pages collected whole without a
  // row have a record to remove only when the file holds records of the
  // server (none after the server is cleared), looked up once.
  const std::string key = velmo::text::UpperAscii(BoundServer);
  if (!failed && !(page && page->Count() > 0)) {
    auto known = pageRecords_.find(key);
    if (known == pageRecords_.end()) {
      bool any = false;
      try {
        velmo::db::Connection conn;
        conn.Open(CollectorDatabase());
        any = !velmo::db::PagesNotWhole(conn, BoundServer).empty();
        conn.Close();
      } catch (const velmo::ComError&) {
        // A file that cannot be read takes no page of this call either.
      }
      known = pageRecords_.emplace(key, any).first;
    }
    if (!known->second) return;
  }
  if (page) {
    page->Outcome(BoundServer, std::move(pages));
    return;
  }
  try {
    velmo::db::RecordPagesCollected(CollectorDatabase(), BoundServer, pages);
  } catch (const velmo::ComError& e) {
    LogFailure("Recording the pages not collected whole", e.Number(), e.Description());
  }
}

bool Exch55Info::PageFailure(int32_t number) { return !velmo::ads::ShowsAbsence(number); }

bool Exch55Info::CollectionCut(int32_t& number, std::string& description) const {
  if (!cut_.set) return false;
  number = cut_.number;
  description = cut_.description;
  return true;
}

bool Exch55Info::MailPartLost(int32_t& number, std::string& description) const {
  if (!mailLost_.set) return false;
  number = mailLost_.number;
  description = mailLost_.description;
  return true;
}

bool Exch55Info::SetUpFailed(int32_t& number, std::string& description) const {
  if (!setUpFailed_.set) return false;
  number = setUpFailed_.number;
  description = setUpFailed_.description;
  return true;
}

std::string Exch55Info::ErrorLogFileName() const { return ErrorLogFileName_; }

void Exch55Info::ErrorLogFileName(const std::string& vNewValue) { ErrorLogFileName_ = vNewValue; }

// ---- Log ---------------------------------------------------------------

void Exch55Info::WriteErrorLog(const std::string& When, const std::string& Context, const std::string& Number,
                               const std::string& Description) {
  if (ErrorLogFileName_.empty()) ErrorLogFileName_ = kDefaultLog;
  const std::string sep = "      ";
  // A line that cannot be written (a missing "Schedule" folder, a read-only
  // folder) is lost; the caller goes on.
  velmo::AppendLine(velmo::WinPath(velmo::AppFolder(), ErrorLogFileName_),
                    When + sep + Number + sep + Description + sep + Context);
}

void Exch55Info::LogTrace(const std::string& context, const std::string& parameters) {
  WriteErrorLog(velmo::NowText(), context, "Parameters", parameters);
}

void Exch55Info::LogFailure(const std::string& context, int32_t number, const std::string& description) {
  if (CallGivenUp()) return;
  WriteErrorLog(velmo::NowText(), context, velmo::NumberText(number), description);
}

void Exch55Info::LogFalse(const std::string& procedure) {
  if (CallGivenUp()) return;
  WriteErrorLog(velmo::NowText(), procedure, "FALSE", "InitializeVariables Function Call Failure");
}

void Exch55Info::ShowMessage(const std::string& prompt, int buttons, const std::string& title) {
  if (CallGivenUp()) return;
  try {
    velmo::ui::Ui().MsgBox(prompt, buttons, title);
  } catch (...) {
  }
}

std::string Exch55Info::GetErrorHint(int32_t errorNumber) { return velmo::ads::ServerBindHint(errorNumber); }

// ---- Set-up --------------------------------------------------------------

bool Exch55Info::InitializeVariables(const std::string& strServerName, const std::string& strUserName,
                                     const std::string& strPassword) {
  const std::string params = strServerName + "-" + strUserName + "-";
  LogTrace("InitializeVariables Start", params);
  callExch55_.reset();
  callAcctMgmt_.reset();
  bool result = false;
  BoundServer = strServerName;
  const std::string path = "LDAP://" + strServerName;
  const bool cutBefore = cut_.set;
  setUpCut_ = false;

  DirObjectPtr root;
  try {
    root = BindPath(path, strUserName, strPassword);
  } catch (const velmo::ComError& e) {
    // A server bound by an earlier call and lost since, or not reached by
    // the first call of a collection, is the caller's one cut collection,
    // which the caller reports: no box of its own.
    const bool lostPartWay = (serverBound_ || oneCollection_) && IsServerLoss(e.Number());
    NoteServerLost(e.Number(), e.Description());
    if (!IsServerLoss(e.Number())) NoteSetUpFailure(e.Number(), e.Description());
    setUpCut_ = lostPartWay && !cutBefore;
    LogFailure("InitializeVariables - Binding to the Server '" + path + "' using credential '" + strUserName + "'",
               e.Number(), e.Description());
    BindErrorHint = GetErrorHint(e.Number());
    if (!lostPartWay)
      ShowMessage(velmo::ads::ServerBindFailureText(strServerName, e.Number(), e.Description()),
                  velmo::ui::vbInformation + velmo::ui::vbOKOnly, kTitle);
    LogTrace("InitializeVariables End", params);
    return false;
  }
  serverBound_ = true;

  LoadInfo(*root, {"o"});
  try {
    OrgRdn = "o=" + root->Get("o").Text();
  } catch (const velmo::ComError& e) {
    NoteServerLost(e.Number(), e.Description());
    if (!IsServerLoss(e.Number())) NoteSetUpFailure(e.Number(), e.Description());
    setUpCut_ = !cutBefore && cut_.set;
    LogFailure("InitializeVariables - Retrieving Organization Name", e.Number(), e.Description());
    LogTrace("InitializeVariables End", params);
    return false;
  }
  DatabasePath = CollectorDatabase();

  // Site search: organisation -> sites -> cn=Configuration -> cn=Servers ->
  // the computer that is this server. A container that cannot be listed is
  // passed over, unless the server went away meanwhile: then nothing more
  // is listed. The first listing that failed for any reason but absence is
  // kept: a server not found then may be behind it, and that failure is
  // why the set-up failed.
  std::optional<velmo::ComError> listingFailed;
  auto children = [&](DirObject& parent, const char* cls) {
    if (cut_.set) return std::vector<DirObjectPtr>{};
    try {
      parent.SetFilter({cls});
      return parent.Children();
    } catch (const velmo::ComError& e) {
      NoteServerLost(e.Number(), e.Description());
      if (!listingFailed && !velmo::ads::ShowsAbsence(e.Number())) listingFailed = e;
      return std::vector<DirObjectPtr>{};
    }
  };
  for (const auto& unit : children(*root, "organizationalUnit")) {
    if (result) break;
    if (unit->Class() != "organizationalUnit") continue;
    for (const auto& config : children(*unit, "Container")) {
      if (result) break;
      if (config->Name() != "cn=Configuration") continue;
      for (const auto& servers : children(*config, "Container")) {
        if (result) break;
        if (servers->Name() != "cn=Servers") continue;
        for (const auto& computer : children(*servers, "Computer")) {
          if (velmo::ComputerIsServer(computer->Name(), strServerName)) {
            SiteRdn = unit->Name();
            result = true;
            break;
          }
        }
      }
    }
  }
  // The server lost while its site was looked for is why the set-up failed.
  setUpCut_ = !result && !cutBefore && cut_.set;
  if (setUpCut_)
    LogFailure("InitializeVariables - Finding the Site of the Server '" + path + "' using credential '" +
                   strUserName + "'",
               cut_.number, cut_.description);
  // A listing on the way that failed is the reason; only a server that
  // answered every listing but is not among its organisation's computers
  // (renamed or removed since the caller looked it up) is absent.
  else if (!result && !cut_.set && listingFailed) {
    LogFailure("InitializeVariables - Finding the Site of the Server '" + path + "' using credential '" +
                   strUserName + "'",
               listingFailed->Number(), listingFailed->Description());
    NoteSetUpFailure(listingFailed->Number(), listingFailed->Description());
  } else if (!result && !cut_.set)
    NoteSetUpFailure(velmo::ads::E_NO_SUCH_OBJECT,
                     "The server '" + strServerName + "' was not found among the computers of its organization.");
  LogTrace("InitializeVariables End", params);
  return result;
}

// ---- Database ------------------------------------------------------------

void Exch55Info::OpenDBConnection() {
  try {
    DbConnection = std::make_unique<velmo::db::Connection>();
    DbConnection->SetProvider("Microsoft.Jet.OLEDB.4.0");
    DbConnection->Open(DatabasePath);
  } catch (const velmo::ComError& e) {
    LogFailure("OpenDBConnection", e.Number(), e.Description());
    ShowMessage(std::string("Error occured while opening database : ") + kCrLf + velmo::NumberText(e.Number()) +
                    kCrLf + e.Description(),
                velmo::ui::vbInformation, kTitle);
  }
}

void Exch55Info::OpenRecordset(const std::string& selectText) {
  try {
    if (!DbRecordset) DbRecordset = std::make_unique<velmo::db::Recordset>();
    // The table written before is closed as the call's tables are.
    CloseCallRecordset(*DbRecordset);
    if (!DbConnection) throw velmo::ComError(velmo::db::kDbClosed, "Operation is not allowed when the object is closed.");
    DbRecordset->Open(selectText, *DbConnection, velmo::db::adOpenKeyset, velmo::db::adLockOptimistic);
  } catch (const velmo::ComError& e) {
    NoteTableNotOpened("OpenRecordset", e);
    ShowMessage(std::string("Error occured while opening table : ") + kCrLf + velmo::NumberText(e.Number()) +
                    kCrLf + e.Description(),
                velmo::ui::vbInformation, kTitle);
  }
}

void Exch55Info::CloseRecordset() {
  if (!DbRecordset) return;
  CloseCallRecordset(*DbRecordset);
  DbRecordset.reset();
}

void Exch55Info::CloseCallRecordset(Recordset& rs) {
  try {
    if (rs.State() == velmo::db::adStateOpen) rs.Close();
  } catch (const velmo::ComError& e) {
    // The layer's text ends with the count of rows it could not write.
    LogFailure("CloseRecordset", e.Number(), e.Description());
    NoteWriteFailure(e.Number(), e.Description(), true);
  }
}

void Exch55Info::CloseDBConnection() {
  if (!DbConnection) return;
  try {
    if (DbConnection->State() == velmo::db::adStateOpen) DbConnection->Close();
  } catch (const velmo::ComError& e) {
    LogFailure("CloseDBConnection", e.Number(), e.Description());
  }
  DbConnection.reset();
}

void Exch55Info::AddRow(Recordset& rs, const Row& values) {
  // A table that could not be opened was told about when it failed.
  if (Stopped() || rs.State() != velmo::db::adStateOpen) return;
  try {
    rs.AddNew(values);
  } catch (const velmo::ComError& e) {
    // The file refused the buffered rows (a full disk, a lost lock): the
    // call writes no more; the close of the recordset logs the count.
    NoteWriteFailure(e.Number(), e.Description(), false);
  } catch (const std::exception& e) {
    NoteWriteFailure(velmo::Hr(0x80004005), e.what(), false);
  }
}

// ---- A call cut short ------------------------------------------------------

void Exch55Info::NoteTableNotOpened(const std::string& context, const velmo::ComError& e) {
  LogFailure(context, e.Number(), e.Description());
  const bool first = !failure_.set;
  NoteWriteFailure(e.Number(), e.Description(), true);
  // A table the file lacks or cannot read as one; the file itself (locked,
  // full, unreadable, not open) would refuse the record too.
  if (first && failure_.set)
    failure_.tableNotOpened = e.Number() != velmo::db::kDbCannotOpen && e.Number() != velmo::db::kDbClosed;
}

void Exch55Info::NoteDirectoryFailure(const velmo::ComError& e, velmo::ads::ReadOf read, const std::string& table,
                                       const std::string& path) {
  if (IsServerLoss(e.Number())) {
    NoteListingFailure(e, false);
    return;
  }
  // Logged once per page: most reads log no line of their own.
  if (!velmo::ads::ShowsAbsence(e.Number(), read))
    NotePartFailure("directory read", e.Number(), e.Description(), table, path, "Reading the Directory");
}

void Exch55Info::NoteBindFailure(const velmo::ComError& e, const std::vector<std::string>& tables) {
  StopWhenServerLost(e);
  if (IsServerLoss(e.Number()) || velmo::ads::ShowsAbsence(e.Number())) return;
  // An object of the call's own page gives none of its rows, in any of
  // the call's tables.
  if (tables.empty()) {
    NotePartFailure("directory read", e.Number(), e.Description());
    NoteCallFailedWhole();
  }
  for (const auto& table : tables) NotePartFailure("directory read", e.Number(), e.Description(), table, ObjectPath);
}

bool Exch55Info::CallGivenUp() const { return callDepth_ > 0 && velmo::ads::WaitsGivenUp() != givenUpAtStart_; }

void Exch55Info::StopWhenServerLost(const velmo::ComError& e) {
  if (failure_.set || !IsServerLoss(e.Number())) return;
  NoteListingFailure(e, false);
  failure_.logged = failure_.reported = true;
}

bool Exch55Info::IsServerLoss(int32_t number) {
  return number == velmo::ads::E_SERVER_NOT_OPERATIONAL || number == velmo::ads::E_CANCELLED;
}

void Exch55Info::NoteServerLost(int32_t number, const std::string& description) {
  if (IsServerLoss(number)) NoteCut(number, description);
}

void Exch55Info::NoteCut(int32_t number, const std::string& description) {
  if (cut_.set) return;
  NotePartFailure("directory", number, description);
  cut_.set = true;
  cut_.partWay = serverBound_ || oneCollection_;
  cut_.server = BoundServer;
  cut_.number = number;
  cut_.description = description;
}

void Exch55Info::NoteListingFailure(const velmo::ComError& e, bool logged) {
  NoteServerLost(e.Number(), e.Description());
  if (failure_.set) return;
  failure_ = CallFailure{true, false, e.Number(), e.Description(), logged, false};
}

void Exch55Info::NoteWriteFailure(int32_t number, const std::string& description, bool logged) {
  if (!failure_.set) {
    failure_ = CallFailure{true, true, number, description, logged, false};
  } else if (failure_.database && !failure_.logged && logged) {
    // The close's line, with the count of rows not written, is the one.
    failure_.description = description;
    failure_.logged = true;
  }
}

std::string Exch55Info::CollectorDatabase() { return velmo::AppFolderText() + "\\velmo.mdb"; }

void Exch55Info::WritePage(velmo::db::PageWrite& page) {
  // The call's own recordset hands its last rows to the page first.
  CloseRecordset();
  if (Stopped() || CallGivenUp()) {
    page.Discard();
    return;
  }
  // What the call's pages lack goes with their rows.
  WriteCallPages(&page);
  try {
    // The thread goes on serving its wait hook while the rows are written
    // (a windowed caller keeps painting), and a caller that gives the wait
    // up (a stop) gives the page up with it.
    page.Commit([] { return velmo::ads::PaceWaitHook(); });
  } catch (const velmo::ComError& e) {
    if (CallGivenUp())
      NoteDirectoryFailure(velmo::ComError(velmo::ads::E_CANCELLED, "The operation was canceled by the user."));
    else
      NoteWriteFailure(e.Number(), e.Description(), false);
  }
}

void Exch55Info::EndStoppedCall(velmo::db::WriteJournal& journal, const std::string& kind,
                                const std::string& separator, const std::string& context, std::string& message,
                                bool append, velmo::db::UnfinishedRows* unfinished) {
  // The call's page is not whole, unless what stopped it is a listing the
  // account may not read or an object that is not there.
  if (failure_.database)
    NotePartFailure("database", failure_.number, failure_.description);
  else if (IsServerLoss(failure_.number))
    NotePartFailure("directory", failure_.number, failure_.description);
  else if (PageFailure(failure_.number))
    NotePartFailure("directory listing", failure_.number, failure_.description);
  // Rows of this page are missing from the collection, whatever happens to
  // the pages after it.
  if (failure_.database) NoteCut(failure_.number, failure_.description);
  // Every page the call fills lacks its rows, not its own only.
  NoteCallFailedWhole();
  if (!failure_.logged) {
    LogFailure(context, failure_.number, failure_.description);
    failure_.logged = true;
  }
  std::vector<velmo::db::WriteJournal::UndoFailure> left;
  const bool undone = journal.Undo(&left);
  for (const auto& f : left)
    LogFailure("Removing the rows of an unfinished collection from '" + f.table + "' (" +
                   std::to_string(f.rowsLeft) + " rows left)",
               f.number, f.description);
  if (unfinished && undone) {
    try {
      unfinished->Finish();
    } catch (const velmo::ComError& e) {
      // Its rows are gone: what the record names is nobody's.
      LogFailure("Removing the record of an unfinished collection", e.Number(), e.Description());
    }
  }
  // Its rows are taken back: the record of its pages goes on its own,
  // unless the file refused the page itself (it would refuse the record
  // too, after the same wait); a table it could not open is no such
  // refusal.
  if (failure_.database && !failure_.tableNotOpened)
    callPages_.clear();
  else
    WriteCallPages(nullptr);
  const bool rowsLeft = unfinished && !undone && unfinished->InFile();
  if (!failure_.reported) {
    std::string description = failure_.description;
    if (rowsLeft)
      description += " The collection did not finish; the rows it wrote are not shown and are removed before "
                     "the server is read or collected again.";
    const std::string item = BindErrorItem(kind, failure_.number, separator, description);
    message = append ? message + "_" + item : item;
    failure_.reported = true;
  }
}

// ---- The no-throw boundary -------------------------------------------------

void Exch55Info::Guarded(const std::string& method, const std::string& server, const CallItem& item,
                         std::string* message, const std::function<void(std::string&)>& body) {
  std::string scratch;
  std::string& text = message ? *message : scratch;
  if (cut_.set && cut_.partWay && cut_.server == server) {
    text = BindErrorItem(item.kind, cut_.number, item.separator, cut_.description);
    return;
  }
  if (callDepth_ == 0) {
    callPages_.clear();
    listedWhole_.clear();
    callFills_ = item.fills;
    callLogging_ = item.logging;
    CallPage(item.table, item.path);
    // Its other tables are collected with its own page: a whole call
    // removes their records as its own.
    for (const auto& page : OtherCallPages(false)) NotePage(page.table, page.objectPath);
  }
  struct Depth {
    Exch55Info& self;
    explicit Depth(Exch55Info& s) : self(s) {
      if (self.callDepth_++ == 0) self.givenUpAtStart_ = velmo::ads::WaitsGivenUp();
    }
    ~Depth() { --self.callDepth_; }
  } depth(*this);
  velmo::db::WriteJournal journal;
  // Rows a body leaves unwritten (a recordset still open when it throws or
  // is given up) are held here: written when the call ends well, dropped
  // with it otherwise, so they never reach the file only to be taken back.
  velmo::db::PageWrite page(CollectorDatabase());
  std::exception_ptr thrown;
  try {
    body(text);
    if (!CallGivenUp()) {
      if (Stopped() || (page.Count() == 0 && callPages_.empty())) return;
      WritePage(page);
      if (Stopped()) EndStoppedCall(journal, item.kind, item.separator, method, text, !text.empty());
      return;
    }
    // The caller gave a wait of this call up (it is stopping): the call
    // ends as a lost server's does, whatever its steps made of the error
    // on their way, and nothing it wrote stays. The caller says why.
    CloseRecordset();
    CloseDBConnection();
    page.Discard();
    if (!failure_.set)
      failure_ = CallFailure{true, false, velmo::ads::E_CANCELLED, "The operation was canceled by the user.", true,
                             false};
    NoteServerLost(velmo::ads::E_CANCELLED, "The operation was canceled by the user.");
    EndStoppedCall(journal, item.kind, item.separator, method, text, !text.empty());
    return;
  } catch (...) {
    thrown = std::current_exception();
  }
  try {
    const velmo::ComError e = velmo::AsComError(thrown);
    // What the body left open is closed first: rows it held back reach the
    // file, and the journal, and go with the rest.
    CloseRecordset();
    CloseDBConnection();
    page.Discard();
    failure_ = CallFailure{true, false, e.Number(), velmo::ads::CleanText(e.Description()), false, false};
    if (!IsServerLoss(failure_.number)) NotePartFailure("collector", failure_.number, failure_.description);
    NoteServerLost(failure_.number, failure_.description);
    EndStoppedCall(journal, item.kind, item.separator,
                   method + " - Stopped by an Error on the Server '" + server + "'", text, !text.empty());
  } catch (...) {
  }
}

// ---- Directory -------------------------------------------------------------

namespace {
velmo::ads::DirObjectPtr Bind(const std::string& path, const std::string& user, const std::string& password) {
  if (!user.empty()) return velmo::ads::OpenDSObject(path, user, password, 0);
  return velmo::ads::GetObject(path);
}

// True when a relative name reads the same written into a slash path, so
// the path names exactly the entry it was enumerated as.
bool PlainRdn(const std::string& rdn) {
  size_t eq = rdn.find('=');
  if (eq == std::string::npos) return false;
  return rdn.find_first_of("/\\,+=;\"<>#", eq + 1) == std::string::npos;
}
}  // namespace

Exch55Info::DirObjectPtr Exch55Info::BindPath(const std::string& path, const std::string& user,
                                             const std::string& password) {
  ++counters_.pathBinds;
  return Bind(path, user, password);
}

Exch55Info::DirObjectPtr Exch55Info::BindChild(const std::string& childPath, const DirObjectPtr& enumerated,
                                              const std::string& user, const std::string& password) {
  // The child was listed a moment ago with these credentials and its
  // attributes came with it; binding its path again would read the same
  // entry. Names that a slash path would not carry unchanged are bound for
  // real, so they fail (and are logged) as any bad path does.
  if (enumerated) {
    std::string name = enumerated->Name();
    if (PlainRdn(name) && childPath.size() > name.size() &&
        childPath.compare(childPath.size() - name.size() - 1, std::string::npos, "/" + name) == 0) {
      ++counters_.bindsFromEnumeration;
      return enumerated;
    }
  }
  return BindPath(childPath, user, password);
}

void Exch55Info::BeginCall(const std::string& user, const std::string& password) {
  CallUser = user;
  CallPassword = password;
  referenced_.clear();
}

Exch55Info::DirObjectPtr Exch55Info::BindReferenced(const std::string& dn) {
  auto found = referenced_.find(dn);
  if (found != referenced_.end()) {
    if (!found->second) throw velmo::ComError(velmo::ads::E_NO_SUCH_OBJECT, "There is no such object on the server.");
    return found->second;
  }
  ++counters_.referenceBinds;
  try {
    if (Stopped()) throw velmo::ComError(velmo::ads::E_SERVER_NOT_OPERATIONAL, "The server is not operational.");
    auto obj = Bind("LDAP://" + BoundServer + "/" + dn, CallUser, CallPassword);
    referenced_[dn] = obj;
    return obj;
  } catch (const velmo::ComError& e) {
    // A name this server has no entry for as it is written (not a DN, a
    // referral elsewhere) is absent, and logged once as the call remembers
    // it; any failure but absence leaves the page that shows the name not
    // whole.
    using velmo::ads::ReadOf;
    if (velmo::ads::ShowsAbsence(e.Number(), ReadOf::Referenced) && !velmo::ads::ShowsAbsence(e.Number()))
      LogFailure("Binding to the Referenced Object '" + dn + "'", e.Number(), e.Description());
    NoteDirectoryFailure(e, ReadOf::Referenced);
    if (!Stopped()) referenced_[dn] = nullptr;
    throw;
  }
}

void Exch55Info::ReferencedUidAndCn(const std::string& dn, std::string& uid, std::string& cn) {
  uid.clear();
  cn.clear();
  try {
    auto obj = BindReferenced(dn);
    ReadText(*obj, "uid", uid);
    ReadText(*obj, "cn", cn);
  } catch (const velmo::ComError&) {
    uid.clear();
    cn.clear();
  }
}

std::string Exch55Info::ReferencedText(const std::string& dn, const std::string& attribute) {
  try {
    auto obj = BindReferenced(dn);
    std::string text;
    ReadText(*obj, attribute, text);
    return text;
  } catch (const velmo::ComError&) {
    return "";
  }
}

std::string Exch55Info::AdminUser(const std::string& user) { return user.empty() ? user : user + ",cn=admin"; }

void Exch55Info::LoadInfo(DirObject& obj, const std::vector<std::string>& names) {
  if (Stopped()) return;
  try {
    obj.GetInfoEx(names, 0);
  } catch (const velmo::ComError& e) {
    NoteDirectoryFailure(e);
  } catch (...) {
  }
}

// A missing attribute is the common case (most recipients lack most of the
// optional ones), so it is asked for without an exception; a failed read
// (server, connection) also counts as "not readable", and leaves the page
// not whole.
bool Exch55Info::ReadValue(DirObject& obj, const std::string& name, DirValue& value) {
  if (Stopped()) return false;
  try {
    return obj.TryGet(name, value);
  } catch (const velmo::ComError& e) {
    NoteDirectoryFailure(e);
    return false;
  } catch (...) {
    return false;
  }
}

bool Exch55Info::ReadText(DirObject& obj, const std::string& name, std::string& text) {
  DirValue v;
  if (!ReadValue(obj, name, v)) return false;
  text = v.Text();
  return true;
}

bool Exch55Info::ReadList(DirObject& obj, const std::string& name, std::vector<std::string>& values) {
  if (Stopped()) return false;
  try {
    DirValue all;
    if (!obj.TryGetEx(name, all)) return false;
    values = all.Texts();
    return true;
  } catch (const velmo::ComError& e) {
    NoteDirectoryFailure(e);
    return false;
  } catch (...) {
    return false;
  }
}

using velmo::text::LowerAscii;

bool Exch55Info::ReadBool(DirObject& obj, const std::string& name, bool& flag) {
  std::string text;
  if (!ReadText(obj, name, text)) return false;
  std::string t = LowerAscii(velmo::text::Trim(text));
  if (t == "true" || t == "-1" || t == "1") {
    flag = true;
    return true;
  }
  if (t == "false" || t == "0") {
    flag = false;
    return true;
  }
  return false;
}

bool Exch55Info::ReadNumber(DirObject& obj, const std::string& name, double& number) {
  std::string text;
  if (!ReadText(obj, name, text)) return false;
  std::string t = velmo::text::Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  number = v;
  return true;
}

// ---- Shared texts ----------------------------------------------------------

std::string Exch55Info::BindErrorItem(const std::string& kind, int32_t number, const std::string& separator,
                                      const std::string& description) {
  return kind + velmo::NumberText(number) + separator + description;
}

std::string Exch55Info::ServerFromDn(const std::string& dn, const std::string& prefix) {
  std::string s = dn;
  if (!prefix.empty()) {
    size_t pos = 0;
    while ((pos = s.find(prefix, pos)) != std::string::npos) s.erase(pos, prefix.size());
  }
  size_t comma = s.find(',');
  return comma == std::string::npos ? s : s.substr(0, comma);
}

std::string Exch55Info::AddressType(const std::string& entry) {
  std::string low = LowerAscii(entry);
  if (low.find("smtp") != std::string::npos) return "SMTP";
  if (low.find("x.400") != std::string::npos) return "X.400";
  if (low.find("ccmail") != std::string::npos) return "CCMAIL";
  if (low.find("ms") != std::string::npos) return "MS";
  return "Other";
}

std::string Exch55Info::AddressOf(const std::string& entry) {
  size_t first = entry.find('$');
  if (first == std::string::npos) return "";
  size_t second = entry.find('$', first + 1);
  return entry.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string Exch55Info::DaysText(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", seconds / 86400.0);
  return buf;
}
