// The scheduled custom report: its sections, the status grid they fill and
// their export or printout.
#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "AppFolder.h"
#include "CategoryRules.h"
#include "ComFactory.h"
#include "Database.h"
#include "DateText.h"
#include "ExportWriters.h"
#include "FlexGrid.h"
#include "FolderSyncs.h"
#include "GridFit.h"
#include "IVLMRPrinter.h"
#include "InstanceLock.h"
#include "OutputFailures.h"
#include "OutputNames.h"
#include "Printers.h"
#include "RecordsetGrid.h"
#include "SchedConfig.h"
#include "ScheduleRun.h"
#include "StopSignals.h"
#include "TextFile.h"
#include "TextParts.h"

namespace velmo::schedule {

namespace fs = std::filesystem;

namespace {
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string PathTerm(const std::string& path) { return " and [Object Path] = " + db::SqlQuote(path); }

// What one server line's output has done so far in this run.
struct ServerOutput {
  exporting::OutputNames names;
  bool mdbStarted = false;  // the temporary database of this run was begun
  int mdbWritten = 0;       // tables of this run in the temporary database
  int mdbFailed = 0;        // sections that may have rows and have no table: refused or not read
  int mdbEmpty = 0;         // sections over a data table whose query ran and found no rows
  bool mdbBusy = false;     // another program writes the file: nothing is written
  bool mdbStale = false;    // a cut-off run's temporary database stays: nothing is written
  bool sectionHasTable = true;  // the section's page names a data table
  FileLock mdbWriter;       // held from the removal of leftovers to the rename
  std::string unguarded;    // why no lock at all could be taken on it
  bool folderTried = false;  // the export folder was looked for, and made when missing
  bool failed = false;       // something of the line's output was not written
  std::set<std::string> filesWritten;  // names of the CSV or HTML files this run wrote
  // The folders the line's outputs were renamed into or removed from, each
  // synced once after the line's last output, before the line's record
  // and any entry that counts its outputs.
  FolderSyncs folders;
};
ServerOutput gOutput;

// An entry telling of output the line did not write.
void LogOutputFailure(const std::string& message) {
  gOutput.failed = true;
  LogEntry(message);
}

// Files are written only inside a folder named in full: an empty or
// relative one would put them at the root or wherever the run happens to
// stand.
bool FolderUsable(const std::string& folder) { return SchedFolderIsFullPath(folder); }

// A missing export folder is made as Export Plus makes it: the folder
// itself only, never its parents, so a path whose parent is gone (a share
// not mounted) is not rebuilt on the local disk. Tried once a server line,
// before its first file: a folder that cannot be made is one entry, and
// each section then logs its own failure.
void MakeExportFolder(const std::string& folder) {
  if (gOutput.folderTried) return;
  gOutput.folderTried = true;
  const fs::path p = NativePath(folder);
  std::error_code ec;
  const FileLookResult look = LookAtFile(p, true);
  if (look.Found() && S_ISDIR(look.mode)) return;
  // A folder whose look failed is not made anew: each section says its own
  // failure to write there.
  if (look.Failed()) {
    LogOutputFailure("     DisplayInfo : Export Folder Not Made : " + p.string() + " : " + look.reason);
    return;
  }
  fs::create_directory(p, ec);
  // What stands in the folder's place is no folder.
  if (ec == std::errc::file_exists && !fs::is_directory(p)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) LogOutputFailure("     DisplayInfo : Export Folder Not Made : " + p.string() + " : " + ec.message());
}

// The database of a server line is built under this name beside the real
// one and takes its place only once the line's report is complete, so a run
// cut off midway never leaves a partial file under the real name.
fs::path MdbBuildPath(const fs::path& target) {
  fs::path p = target;
  p += ".new";
  return p;
}

// The temporary database with its journal: left beside a new file of that
// name, an old journal would roll the new file back with the old file's
// pages. False, with the part that stays and the system's reason, when
// either could not be removed.
bool RemoveMdbBuild(const fs::path& building, std::string* failure = nullptr) {
  bool removed = true;
  for (const char* suffix : {"", "-journal"}) {
    fs::path part = building;
    part += suffix;
    std::string reason;
    if (RemoveFile(part, &reason)) continue;
    if (removed && failure) *failure = part.string() + " : " + reason;
    removed = false;
  }
  return removed;
}

// Two runs writing one database name (two application folders with the
// same line) would remove each other's temporary file. A writer holds an
// exclusive lock on a lock file of its own beside the output from the
// removal of a cut-off run's leftovers to the rename, waiting for another
// writer within the collection wait's bound. The lock file stays: one
// removed while another writer waits on it would exclude no one. False when
// another program kept writing the file (logged); where no lock can be
// taken at all the run writes without one, as before, and says so once it
// wrote (a folder where nothing can be made fails with its own entries).
bool TakeMdbWriter(const fs::path& target) {
  if (gOutput.mdbWriter.Held() || !gOutput.unguarded.empty()) return true;
  if (gOutput.mdbBusy) return false;
  fs::path lockFile = target;
  lockFile += ".writer.lock";
  const auto start = std::chrono::steady_clock::now();
  const auto limit = CollectionWaitLimit();
  bool told = false;
  while (true) {
    std::error_code error;
    switch (gOutput.mdbWriter.Try(lockFile, FileLock::Mode::Exclusive, error)) {
      case FileLock::Outcome::Taken:
        return true;
      case FileLock::Outcome::Failed:
        gOutput.unguarded = lockFile.string() + " : " + error.message();
        return true;
      case FileLock::Outcome::Held:
        break;
    }
    // A run being stopped does not wait: it writes nothing more.
    if (StopSignal() != 0) return false;
    if (std::chrono::steady_clock::now() - start >= limit) {
      gOutput.mdbBusy = true;
      SetStatus("");
      LogOutputFailure("     ExportToMDBFormat : File Not Written : " + target.string() +
                       " : another program is writing the file");
      return false;
    }
    if (!told) {
      told = true;
      SetStatus("Another program is writing '" + target.string() + "'. Waiting for it to finish.");
    }
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
}  // namespace

std::string PageWord(const std::string& tabName) {
  std::string word;
  if (Contains(tabName, "General")) word = "General";
  if (Contains(tabName, "Permissions")) word = "Permissions";
  if (!word.empty()) return word;
  // Any other page: its caption, the TabName after its object prefix.
  for (const char* prefix : {"Container1", "Container2", "ServerProtocols", "Message Transfer Agent",
                             "System Attendant", "Protocols", "Server"}) {
    const std::string p = prefix;
    if (tabName.compare(0, p.size(), p) == 0) return tabName.substr(p.size());
  }
  return tabName;
}

std::vector<ReportSection> SectionsOf(const std::string& tabName, const std::string& columnSet,
                                      const std::string& reportName, const std::string& server,
                                      const std::string& organisation, const std::string& site,
                                      bool tableHasHomeServer) {
  using exporting::TableStartsWith;
  std::vector<ReportSection> out;
  const std::string list = exporting::CategoryColumnList(columnSet, reportName);
  const std::string table = exporting::CategoryTableName(tabName);
  const std::string base = exporting::CategoryBaseStatement(list, table, server);
  const std::string serverPath = "o=" + organisation + "/ou=" + site + "/cn=Configuration/cn=Servers/cn=" + server;
  auto container = [&](size_t index, const std::string& word) {
    if (index < gstrContainerPaths.size() && index < gstrContainerNames.size())
      out.push_back({base + PathTerm(gstrContainerPaths[index]), gstrContainerNames[index] + " " + word});
  };

  if (TableStartsWith(table, "Protocol") || TableStartsWith(table, "Connector")) {
    out.push_back({base + exporting::CategoryRestriction(table, tabName), tabName});
  } else if (TableStartsWith(table, "ContainerInfo") || TableStartsWith(table, "ServerObjects")) {
    const std::string word = PageWord(tabName);
    if (Contains(tabName, "Container1")) {
      container(0, word);
      container(1, word);
    } else if (Contains(tabName, "Container2")) {
      for (size_t i : {2, 3, 4}) container(i, word);
      for (size_t i = 8; i < gstrContainerPaths.size(); ++i) container(i, word);
    } else if (Contains(tabName, "ServerProtocols")) {
      container(7, word);
    } else if (Contains(tabName, "Protocols")) {
      container(5, word);
    } else if (!Contains(tabName, "Server")) {
      const bool mta = Contains(tabName, "Message Transfer Agent");
      const bool sa = Contains(tabName, "System Attendant");
      if (mta) out.push_back({base + PathTerm(serverPath + "/cn=Microsoft MTA"), "Message Transfer Agent " + word});
      if (sa)
        out.push_back(
            {base + PathTerm(serverPath + "/cn=Microsoft System Attendant"), "System Attendant " + word});
      if (!mta && !sa) out.push_back({base, tabName});
    } else {
      container(6, word);
    }
  } else if (!TableStartsWith(table, "Mailbox") && !TableStartsWith(table, "DL") && !TableStartsWith(table, "PF") &&
             !TableStartsWith(table, "CR")) {
    if (TableStartsWith(table, "ServerPrivateIS"))
      out.push_back({base + PathTerm(serverPath + "/cn=Microsoft Private MDB"), "Private Information Store " + tabName});
    else if (TableStartsWith(table, "ServerPublicIS"))
      out.push_back({base + PathTerm(serverPath + "/cn=Microsoft Public MDB"), "Public Information Store " + tabName});
    else if (TableStartsWith(table, "DiagLogging"))
      out.push_back({base + exporting::DiagnosticsTerm(exporting::DiagnosticsPrefix(tabName, server)), tabName});
    else
      out.push_back({base, tabName});
  } else {
    for (size_t i = 8; i < gstrContainerPaths.size() && i < gstrContainerNames.size(); ++i)
      out.push_back({base + PathTerm(gstrContainerPaths[i]), gstrContainerNames[i] + " " + tabName});
    if (tableHasHomeServer)
      out.push_back({base + " and [Home Server]=" + db::SqlQuote(server), "Server Recipients " + tabName});
  }
  return out;
}

void BeginServerOutput() { gOutput = ServerOutput{}; }

void EndServerOutput(const std::string& server, const std::string& operation, const std::string& format,
                     const std::string& folder, const std::string& runStamp) {
  if (!(operation == "Export" || operation == "Both") || format != "MDB" || !FolderUsable(folder)) return;
  const fs::path target = NativePath(MdbFileName(folder, server, runStamp));
  const fs::path building = MdbBuildPath(target);
  std::error_code ec;
  // Another program writes this file: it is left to that program.
  if (!TakeMdbWriter(target)) return;
  // A run stopped by a signal drops the database it was building and
  // keeps the last complete one, as a run cut off would.
  const bool stopped = StopSignal() != 0;
  if (gOutput.mdbWritten > 0 && gOutput.mdbFailed == 0 && !stopped) {
    // Every section was tried and each one with rows has its table: this
    // run's database replaces the last one whole.
    fs::rename(building, target, ec);
    if (ec) {
      LogOutputFailure("     ExportToMDBFormat : Database Creation Failure : " + ErrorText(E_FAIL_, ec.message()));
      RemoveMdbBuild(building);
    } else {
      gOutput.folders.Add(target);
    }
    if (!gOutput.unguarded.empty())
      LogEntry("     ExportToMDBFormat : Writer Lock File Failure : " + gOutput.unguarded + " : written without it");
  } else if (!gOutput.mdbStale) {
    // A cut-off run's leftover that stayed was said when it was met, and
    // this run wrote nothing: there is nothing more to say.
    RemoveMdbBuild(building);
    if (gOutput.mdbFailed > 0 && !stopped) {
      // A database lacking some of its tables (a disk filling up part-way,
      // a section query that failed) would pass for the whole report, and
      // a report none of whose queries ran is no report without rows: the
      // last complete one stays.
      const int tables = gOutput.mdbWritten + gOutput.mdbFailed;
      const std::string why = std::to_string(gOutput.mdbFailed) + " of " + std::to_string(tables) +
                              " tables not written";
      LogOutputFailure(!LookAtFile(target).NotFound()
                           ? "     ExportToMDBFormat : Database Not Replaced : " + target.string() + " : " + why +
                                 " : the last complete database is kept"
                           : "     ExportToMDBFormat : Database Not Written : " + target.string() + " : " + why);
    } else if (!stopped && gOutput.mdbEmpty == 0) {
      // No section of the report names a data table: there is nothing to
      // write, and nothing says the last database is out of date.
      const std::string why = "the report names no data table";
      LogOutputFailure(!LookAtFile(target).NotFound()
                           ? "     ExportToMDBFormat : Database Not Replaced : " + target.string() + " : " + why +
                                 " : the last complete database is kept"
                           : "     ExportToMDBFormat : Database Not Written : " + target.string() + " : " + why);
    } else if (!stopped) {
      // A run whose report truly had no rows (every query ran and found
      // none) leaves no database of an earlier run looking like its own;
      // one that stays would, and is said.
      std::string reason;
      if (!RemoveFile(target, &reason))
        LogOutputFailure("     ExportToMDBFormat : Earlier Output Not Removed : " + target.string() + " : " + reason);
    }
  }
  gOutput.mdbStarted = gOutput.mdbStale = false;
  gOutput.mdbWritten = gOutput.mdbFailed = gOutput.mdbEmpty = 0;
  gOutput.mdbWriter.Unlock();
}

namespace {
// The record of a CSV or HTML line's outputs: the names of the files its
// runs wrote, kept for the line's next run. A line is its server, report,
// export format, folder and stamp as the settings file gives them, so two
// lines writing into one folder with one stamp keep records of their own.
// Records live in the application folder, one file a line,
// "Schedule\Outputs\<hash>.lst" (the hash of the line's first record line):
// no output takes such a name, as outputs end in their format's extension,
// whatever folder a line names. The
// first line of a record names its line; each further line is a file name,
// with "\", DEL and control characters written as \xNN.
constexpr const char* kRecordFolder = "Schedule\\Outputs";

std::string RecordHeader(const std::string& server, const std::string& reportName, const std::string& format,
                         const std::string& folder, const std::string& runStamp) {
  return "VLMRSchedule outputs of " + server + "@@@" + reportName + "@@@" + format + "@@@" + folder + "@@@" + runStamp;
}

std::string RecordText(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text a record line gives; false when it is not one RecordText makes.
bool FromRecordText(const std::string& line, std::string& text) {
  text.clear();
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      text += line[i];
      continue;
    }
    if (i + 3 >= line.size()) return false;
    if (line[i + 1] != 'x' || !std::isxdigit(static_cast<unsigned char>(line[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(line[i + 3])))
      return false;
    text += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
    i += 3;
  }
  return true;
}

fs::path RecordFile(const std::string& header) {
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(header), QCryptographicHash::Sha256);
  return AppPath(kRecordFolder) / (hash.toHex().left(16).toStdString() + ".lst");
}

enum class RecordRead { Read, Missing, Failed };

// The file names a line's record holds. Only the line's own record is
// taken: a regular file of this user (never a link, which is neither read
// nor written through), valid whole: its first line names this line, each
// further line is one name as RecordText writes it, and it ends with a
// line end. Anything else is another line's, someone else's or damaged,
// and is Failed with the reason; it is left as it is.
RecordRead ReadRecord(const fs::path& file, const std::string& header, std::set<std::string>& names,
                      std::string& why) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return RecordRead::Missing;
    why = std::strerror(errno);
    return RecordRead::Failed;
  }
  if (S_ISLNK(st.st_mode)) {
    why = "a symbolic link, not a regular file";
    return RecordRead::Failed;
  }
  int err = 0;
  bool notRegular = false;
  const int fd = OpenRegularFile(file, &err, &notRegular);
  if (fd < 0) {
    why = notRegular ? "not a regular file" : std::strerror(err);
    return RecordRead::Failed;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    why = "replaced while it was read";
    ::close(fd);
    return RecordRead::Failed;
  }
  if (opened.st_uid != ::geteuid()) {
    why = "a file of user " + std::to_string(opened.st_uid) + ", not of this one";
    ::close(fd);
    return RecordRead::Failed;
  }
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return RecordRead::Failed;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  why = "not a valid record of this line's outputs";
  if (text.empty() || text.back() != '\n') return RecordRead::Failed;
  std::set<std::string> read;
  std::string decoded;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (!FromRecordText(text.substr(at, end - at), decoded)) return RecordRead::Failed;
    if (at == 0 ? decoded != header : decoded.empty()) return RecordRead::Failed;
    if (at != 0) read.insert(decoded);
  }
  why.clear();
  names = std::move(read);
  return RecordRead::Read;
}

// Replaces the record whole: a record cut off would forget files. It is
// never written through a link, and only once all of it reached the disk.
bool WriteRecord(const fs::path& file, const std::string& header, const std::set<std::string>& names,
                 std::string& why) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::string text = RecordText(header) + "\n";
  for (const std::string& name : names) text += RecordText(name) + "\n";
  FileReplacement::Options options;
  options.refuseUnwritable = true;
  FileReplacement record(file, options);
  record.Write(text);
  if (record.Commit()) return true;
  why = ec ? ec.message() : record.Reason();
  return false;
}

// The files every line of this run wrote, each with the line that wrote
// it: one line never removes a file another wrote in the same run.
std::map<fs::path, std::string> gRunFiles;

// The name is one the line's own naming makes: its server, a label that is
// text without a separator, its stamp and its extension, exactly.
bool NamedAsTheLines(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
  const std::string label = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  bool text = label.find('\\') == std::string::npos;
  for (size_t i = 0; text && i < label.size();) {
    const size_t n = velmo::text::Utf8CharLength(label, i);
    text = n > 0;
    i += n;
  }
  return text;
}

// Brings the line's record up to date after its output. After a whole run
// (no section failed, no stop) the files the record names that this run
// did not write are sections that no longer exist (a container renamed or
// deleted): left, they would pass for this run's output, and they go. A
// file the record does not name is never removed, whoever's it is; of
// those it names, only regular files of this user named as the line's
// own, and none another line of this run wrote. One that cannot be
// removed is logged and stays in the record; the count removed is the
// line's entry. The record then names this run's files. A run cut short
// removes nothing and adds the files it wrote to the record. The first run
// of a line has no record and removes nothing. A record ReadRecord refuses
// removes nothing and is not rewritten: the line's work is not done until
// its owner mends or removes it.
void KeepLineRecord(const std::string& server, const std::string& reportName, const std::string& format,
                    const std::string& folder, const std::string& runStamp, bool whole) {
  const std::string header = RecordHeader(server, reportName, format, folder, runStamp);
  const fs::path file = RecordFile(header);
  const fs::path dir = NativePath(folder);
  for (const std::string& name : gOutput.filesWritten) gRunFiles[(dir / name).lexically_normal()] = header;
  std::set<std::string> recorded;
  std::string why;
  const RecordRead read = ReadRecord(file, header, recorded, why);
  if (read == RecordRead::Failed)
    LogOutputFailure("     DisplayInfo : Output Record Not Read : " + file.string() + " : " + why);
  std::set<std::string> keep = gOutput.filesWritten;
  if (!whole) {
    keep.insert(recorded.begin(), recorded.end());
  } else {
    const std::string extension = format == "CSV" ? ".csv" : ".html";
    // The naming itself gives the fixed parts: what stands around a label.
    const std::string marker = "\x01";
    const std::string sample =
        NativePath(OutputFileName(folder, server, marker, runStamp, extension)).filename().string();
    const std::string prefix = sample.substr(0, sample.find(marker));
    const std::string suffix = sample.substr(sample.find(marker) + marker.size());
    int removed = 0;
    for (const std::string& name : recorded) {
      if (gOutput.filesWritten.count(name) || !NamedAsTheLines(name, prefix, suffix)) continue;
      const fs::path path = dir / name;
      const auto other = gRunFiles.find(path.lexically_normal());
      if (other != gRunFiles.end() && other->second != header) continue;
      // Gone already: dropped from the record. A look that failed says
      // nothing of the file, which stays named until a run removes it.
      const FileLookResult look = LookAtFile(path);
      std::string reason = look.reason;
      if (look.NotFound() || (look.Found() && (!S_ISREG(look.mode) || look.owner != ::geteuid()))) continue;
      if (look.Found() && RemoveFile(path, &reason)) {
        ++removed;
        continue;
      }
      LogOutputFailure("     DisplayInfo : Earlier Output Not Removed : " + path.string() + " : " + reason);
      keep.insert(name);
    }
    if (removed > 0) gOutput.folders.Add(dir / "x");
    gOutput.folders.Sync();
    if (removed > 0) {
      LogEntry("     DisplayInfo : Earlier Outputs Removed : " + dir.string() + " : " + std::to_string(removed) +
               (removed == 1 ? " file" : " files") + " of server -'" + EscapedSchedText(server) +
               "' that no section of this run wrote");
    }
  }
  // The record names the outputs once their names are on the disk.
  gOutput.folders.Sync();
  if (read == RecordRead::Failed || (read == RecordRead::Read && keep == recorded)) return;
  if (!WriteRecord(file, header, keep, why))
    LogOutputFailure("     DisplayInfo : Output Record Not Written : " + file.string() + " : " + why);
}
}  // namespace

bool DisplayInfo(const std::string& server, const std::string& organisation, const std::string& site,
                 const std::string& reportName, const std::string& operation, const std::string& printer,
                 const std::string& format, const std::string& folder, const std::string& runStamp) {
  BeginServerOutput();
  // However the line ends, the folders its outputs went into are synced
  // before the run's entries about the line (its stop entry) follow.
  struct SyncAtEnd {
    ~SyncAtEnd() { gOutput.folders.Sync(); }
  } syncAtEnd;
  std::vector<std::pair<std::string, std::string>> rows;
  try {
    db::Recordset rs;
    rs.Open("Select * from VELMORCCustomReports where CustomReportName=?", *gConn, {db::Value(reportName)},
            db::adOpenKeyset, db::adLockOptimistic);
    while (!rs.Eof()) {
      rows.emplace_back(velmo::text::Trim(rs[0L].Text()), velmo::text::Trim(rs[2L].Text()));
      rs.MoveNext();
    }
    rs.Close();
  } catch (const ComError& e) {
    LogOutputFailure("     DisplayInfo : Recordset Object Open Failure : " + ErrorText(e.Number(), e.Description()));
    return false;
  }
  if (rows.empty()) {
    // A report the database does not hold makes no section: the line's
    // outputs of earlier runs stay as they are, and the log says why.
    LogOutputFailure("     DisplayInfo : Custom Report Not Found : '" + EscapedSchedText(reportName) + "'");
    return false;
  }
  std::map<std::string, bool> homeServer;  // by table
  for (const auto& [tabName, columnSet] : rows) {
    if (StopSignal() != 0) break;
    const std::string table = exporting::CategoryTableName(tabName);
    if (!homeServer.count(table)) homeServer[table] = TableHasColumn(table, "Home Server");
    gOutput.sectionHasTable = !table.empty();
    for (const ReportSection& section :
         SectionsOf(tabName, columnSet, reportName, server, organisation, site, homeServer[table])) {
      // A stop signal ends the output between two sections: the files
      // written so far are whole and stay.
      if (StopSignal() != 0) break;
      ProcessReportOutput(server, organisation, site, reportName, operation, printer, format, folder, runStamp,
                          section.statement, section.label);
    }
  }
  EndServerOutput(server, operation, format, folder, runStamp);
  // Only a whole run says which sections exist: one cut short (a failed
  // section, a stop signal) keeps every earlier file.
  if ((operation == "Export" || operation == "Both") && (format == "CSV" || format == "HTML") &&
      FolderUsable(folder))
    KeepLineRecord(server, reportName, format, folder, runStamp, !gOutput.failed && StopSignal() == 0);
  return !gOutput.failed;
}

bool TableHasColumn(const std::string& table, const std::string& column) {
  if (!gConn || table.empty()) return false;
  try {
    db::Recordset rs;
    rs.Open("select * from " + db::QuoteIdent(table) + " where 1=0", *gConn, db::adOpenForwardOnly,
            db::adLockReadOnly);
    auto& fields = rs.GetFields();
    for (long i = 0; i < fields.Count(); ++i)
      if (velmo::text::Trim(fields[i].Name()) == column) return true;
  } catch (const ComError&) {
  }
  return false;
}

std::string OutputFileName(const std::string& folder, const std::string& server, const std::string& label,
                           const std::string& runStamp, const std::string& extension) {
  std::string name = server + "_" + label + "_" + runStamp + extension;
  // Neither separator of a path may split the name.
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return folder + "\\" + name;
}

std::string MdbFileName(const std::string& folder, const std::string& server, const std::string& runStamp) {
  return folder + "\\" + server + "_" + runStamp + ".mdb";
}

void AutoSizeGrid(velmo::FlexGrid& grid) {
  if (frmStatus) frmStatus->lblStatus->setFont(grid.font());
  FitGridColumnWidths(grid);
}

int GetRowSpan(int row, const std::string& value) { return exporting::GetRowSpan(*frmStatus->Grd1, row, value); }

bool ExportToCSVFormat(const std::string& file, std::string* reason) {
  std::string why;
  const bool ok = exporting::WriteGridCsv(*frmStatus->Grd1, gstrReportTitle, NativePath(file), why, "", &gOutput.folders);
  if (reason) *reason = why;
  return ok;
}

bool ExportToHTMLFormat(const std::string& file, std::string* reason) {
  std::string why;
  const bool ok = exporting::WriteGridHtml(*frmStatus->Grd1, gstrReportTitle, NativePath(file), why, "", &gOutput.folders);
  if (reason) *reason = why;
  return ok;
}

bool ExportToMDBFormat(const std::string& file, const std::string& label) {
  const fs::path building = MdbBuildPath(NativePath(file));
  const std::string table = exporting::ExportPlusTableName(label);
  std::string reason;
  if (!TakeMdbWriter(NativePath(file))) return false;
  if (!gOutput.mdbStarted) {
    // What a run cut off before left under the temporary name is not this
    // run's, and neither is its journal. One that stays would get this
    // run's tables beside its own and pass for this run's database: the
    // line writes none, and the last complete one stays.
    gOutput.mdbStarted = true;
    std::string failure;
    if (!RemoveMdbBuild(building, &failure)) {
      gOutput.mdbStale = true;
      LogOutputFailure("     ExportToMDBFormat : Earlier Output Not Removed : " + failure);
    }
  }
  if (gOutput.mdbStale) return false;
  const exporting::TableWrite result =
      exporting::WriteGridTable(*frmStatus->Grd1, building, table, exporting::ColumnRule::ExportPlus, false, reason,
                                &gOutput.folders);
  if (result == exporting::TableWrite::Written) {
    ++gOutput.mdbWritten;
    return true;
  }
  // Two labels of one run giving one table name is no failure of the
  // file: the run writes the same file every time, and keeping the last
  // one for it would keep it for ever.
  if (result == exporting::TableWrite::Failed) ++gOutput.mdbFailed;
  const int32_t number = result == exporting::TableWrite::TableExists ? db::kDbSyntaxOrExists : E_FAIL_;
  LogOutputFailure("     ExportToMDBFormat : Create Table Failure : " + ErrorText(number, reason) + " : " + label +
                   " : " + NativePath(file).string());
  return false;
}

bool PrintReportGrid(int printFlag, const std::string& printerName, const std::string& label) {
  std::shared_ptr<IVLMRPrinter> component;
  try {
    component = com::CreateObject<IVLMRPrinter>("VLMRPreview.IVLMRPrinter");
  } catch (const ComError& e) {
    LogOutputFailure("     ProcessReportOutput : " + label + " : " + ErrorText(e.Number(), e.Description()));
    return false;
  }
  component->ProductName(kProductTitle);
  component->SourceGrid(frmStatus->Grd1);
  component->Title1(exporting::kHeadingText, ALIGNCENTRE, "", 14);
  component->TitleSeprator(true);
  component->Title2(gstrReportTitle, ALIGNLEFT, "", 0);
  component->Title3(NowText(), ALIGNLEFT, "", 0);
  component->FixedRowShade(true);
  if (printFlag == 0) return true;
  for (const std::string& device : printers::DeviceNames())
    if (device == printerName) {
      CurrentPrinterName() = printerName;
      // One section of many: no idle second before each job.
      component->BatchMode(true);
      // What the job shows goes into the section's one entry.
      std::vector<std::string> shown;
      {
        exporting::KeptMessages kept;
        component->PrintReport();
        shown = kept.Texts();
      }
      const PrintJobOutcome outcome = component->LastJobOutcome();
      if (outcome == PrintJobOutcome::Printed || outcome == PrintJobOutcome::Cancelled ||
          (outcome == PrintJobOutcome::None && shown.empty()))
        return true;
      const std::string file =
          exporting::PrintJobFile(printers::Current(), gstrReportTitle, component->LastJobFile());
      LogOutputFailure("     ProcessReportOutput : " + label + " : Not Printed : " +
                       (file.empty() ? printerName : file) + " : " +
                       exporting::PrintJobFailureReason(shown, component->LastJobError()));
      return false;
    }
  // Missing from the list of a print system that does not answer: not
  // known to be gone.
  if (const std::string unreached = printers::Unreached(printerName); !unreached.empty()) {
    LogOutputFailure("     ProcessReportOutput : " + label + " : Not Printed : " + printerName + " : " + unreached);
    return false;
  }
  LogOutputFailure("     ProcessReportOutput : " + label + " : Printer Not Found : " + printerName);
  return false;
}

void ProcessReportOutput(const std::string& server, const std::string& /*organisation*/, const std::string& /*site*/,
                         const std::string& /*reportName*/, const std::string& operation, const std::string& printer,
                         const std::string& format, const std::string& folder, const std::string& runStamp,
                         const std::string& statement, const std::string& rawLabel) {
  const bool exporting = operation == "Export" || operation == "Both";
  const bool printing = (operation == "Print" || operation == "Both") && !printer.empty();
  // Every section takes its name in this run, with rows or without, so
  // that a label keeps its "_2" from run to run.
  const std::string label = gOutput.names.Unique(rawLabel);
  velmo::FlexGrid& grid = *frmStatus->Grd1;
  long count = 0;
  try {
    db::Recordset rs;
    rs.Open(statement, *gConn, db::adOpenKeyset, db::adLockOptimistic);
    grid.Clear();
    grid.ColWidth(0, 0);
    const long fields = rs.GetFields().Count();
    count = rs.RecordCount();
    grid.Cols(static_cast<int>(fields + 1));
    grid.MergeCells(3);
    for (long i = 0; i < fields; ++i) grid.MergeCol(static_cast<int>(i), true);
    grid.SetData(exporting::RecordsetGridRows(rs));
    rs.Close();
  } catch (const ComError& e) {
    LogOutputFailure("     ProcessReportOutput : " + label + " : " + ErrorText(e.Number(), e.Description()));
    // A section whose query failed may have had rows: its table is missing
    // from this run's database as surely as one the file refused. A page
    // that names no data table has none to lose.
    if (exporting && format == "MDB" && FolderUsable(folder) && gOutput.sectionHasTable) ++gOutput.mdbFailed;
    gstrReportTitle.clear();
    return;
  }
  QApplication::processEvents();
  const bool folderUsable = FolderUsable(folder);
  if (count <= 0) {
    // Nothing this run: last run's file of this name must not pass for
    // this run's output.
    if (exporting && format == "MDB" && folderUsable && gOutput.sectionHasTable) ++gOutput.mdbEmpty;
    if (exporting && folderUsable && (format == "CSV" || format == "HTML")) {
      const fs::path file =
          NativePath(OutputFileName(folder, server, label, runStamp, format == "CSV" ? ".csv" : ".html"));
      std::string reason;
      if (!RemoveFile(file, &reason))
        LogOutputFailure("     ProcessReportOutput : " + label + " : Earlier Output Not Removed : " + file.string() +
                         " : " + reason);
    }
    return;
  }
  AutoSizeGrid(grid);
  grid.ColWidth(0, 0);
  gstrReportTitle = rawLabel + " - '" + server + "'";
  auto notWritten = [&](const std::string& file, const std::string& reason) {
    LogOutputFailure("     ProcessReportOutput : " + label + " : File Not Written : " + NativePath(file).string() +
                     " : " + reason);
  };
  if (exporting && !folderUsable && (format == "MDB" || format == "CSV" || format == "HTML")) {
    // No file name was tried: the entry names the folder as the line gives it.
    LogOutputFailure("     ProcessReportOutput : " + label + " : File Not Written : Export Folder Not A Full Path : '" +
                     EscapedSchedText(folder) + "'");
  } else if (exporting) {
    if (format == "MDB" || format == "CSV" || format == "HTML") MakeExportFolder(folder);
    if (format == "MDB") {
      ExportToMDBFormat(MdbFileName(folder, server, runStamp), label);
    } else if (format == "CSV" || format == "HTML") {
      const std::string file = OutputFileName(folder, server, label, runStamp, format == "CSV" ? ".csv" : ".html");
      std::string reason;
      if (!(format == "CSV" ? ExportToCSVFormat(file, &reason) : ExportToHTMLFormat(file, &reason)))
        notWritten(file, reason);
      else
        gOutput.filesWritten.insert(NativePath(file).filename().string());
    }
  }
  if (printing) PrintReportGrid(1, printer, label);
  gstrReportTitle.clear();
}

}  // namespace velmo::schedule
