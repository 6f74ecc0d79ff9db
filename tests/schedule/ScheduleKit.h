/*
 * Helpers here write the files a scheduled run reads and parse what it writes. WriteSettings puts
 * a fixed task line ahead of server lines that ServerLine builds from fields joined by "@@@".
 * LogLines and LogMessages read the schedule log back with carriage returns stripped.
 * RecordingCollector keeps its records in static vectors shared by every instance, so a test sees
 * calls made on objects that the code under test creates itself. UseRecordingCollector clears
 * those records and registers the factory, so it must be made before the run and must live until
 * the run's calls are made.
 */
#pragma once
// What the scheduled-run tests share: an application folder with an
// inventory of the full schema (the "Default" report seeded as the shell
// does), settings files, the schedule log's lines, and a recording stand-in
// for the directory collector.
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "AppSchema.h"
#include "ComFactory.h"
#include "Database.h"
#include "DefaultColumnSets.h"
#include "FlexGrid.h"
#include "IExch55Info.h"
#include "InventoryKit.h"
#include "QtTestApp.h"
#include "SampleDirectory.h"
#include "ScheduleRun.h"
#include "TestHome.h"

namespace velmo::test {

inline void SeedDefaultReport(const std::filesystem::path& dir) {
  // The connection is closed before returning, so the seeded inventory is not held open while the
  // test's own code opens it.
  db::Connection conn;
  conn.Open((dir / "velmo.mdb").string());
  WriteCustomFieldNamesToDB(&conn);
  conn.Close();
}

inline void WriteFile(const std::filesystem::path& file, const std::string& text) {
  // Parent folders are made first, so a path such as home/Schedule/SchedConfig.cfg works on an
  // empty home; binary mode writes "\r\n" exactly as given.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A settings file: header, task line, then the given server lines.
inline void WriteSettings(const std::filesystem::path& home, const std::vector<std::string>& serverLines) {
  std::string text = "Scheduled Servers\r\nVelmorcastTask.job@@@CORP\\Administrator@@@1@@@02:00@@@1@@@@@@0@@@0@@@"
                     "12/09/2026@@@@@@0@@@0@@@0@@@\r\n";
  // Each server line follows the fixed task line and ends with "\r\n", like the header.
  for (const auto& l : serverLines) text += l + "\r\n";
  WriteFile(home / "Schedule" / "SchedConfig.cfg", text);
}

// A server line: server, report, profile, operation, printer, format,
// folder, stamp.
inline std::string ServerLine(const std::string& server, const std::string& report, const std::string& profile,
                              const std::string& operation, const std::string& printer, const std::string& format,
                              const std::string& folder, const std::string& stamp = "12_09_2026_02_00_00") {
  // For example, ServerLine("EX1","Default","","Export","","CSV","/out") gives
  // "EX1@@@Default@@@@@@Export@@@@@@CSV@@@/out@@@12_09_2026_02_00_00": an empty field leaves two
  // separators side by side.
  return server + "@@@" + report + "@@@" + profile + "@@@" + operation + "@@@" + printer + "@@@" + format + "@@@" +
         folder + "@@@" + stamp;
}

inline std::vector<std::string> LogLines(const std::filesystem::path& home) {
  std::vector<std::string> lines;
  // A log that does not exist opens as a failed stream, and the result is an empty vector.
  std::ifstream in(home / "Schedule" / "VelmorcastSchedLog.log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits only on "\n", so the "\r" of a "\r\n" ending is dropped here; a blank line
    // stays as an empty entry.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The entries of the log (lines whose message follows a date and time),
// each as the message alone, from five blanks on.
inline std::vector<std::string> LogMessages(const std::filesystem::path& home) {
  std::vector<std::string> out;
  for (const auto& l : LogLines(home)) {
    // Only the first run of five blanks counts, and the leading blanks are kept: "1 x     msg"
    // gives "     msg", while "     msg" alone is skipped because the blanks start at position 0.
    const auto at = l.find("     ");
    // The cast to unsigned char keeps isdigit defined for bytes above 127.
    if (at != std::string::npos && at > 0 && isdigit(static_cast<unsigned char>(l[0]))) out.push_back(l.substr(at));
  }
  return out;
}

// The files of a folder, by name, with their contents.
inline std::map<std::string, std::string> FilesIn(const std::filesystem::path& dir) {
  std::map<std::string, std::string> n;
  // Every entry, folders included, is read through Slurp and keyed by its bare file name;
  // directory_iterator throws when the folder does not exist.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    n[e.path().filename().string()] = velmo::test::TestHome::Slurp(e.path());
  return n;
}

inline bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& l : lines)
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

// The directory collector's stand-in: records each call with the status
// text and window caption shown when it was made.
struct RecordingCollector : com::ComObject, _Exch55Info {
  // Note appends one entry to each of the three vectors, but the ErrorLogFileName setter appends
  // to calls alone, so calls can be longer than the other two.
  static inline std::vector<std::string> calls;
  static inline std::vector<std::string> statuses;
  static inline std::vector<std::string> captions;
  std::string log;
  void* QueryInterface(std::string_view iid) override {
    // Only the _Exch55Info id is answered; any other id gives nullptr.
    return iid == _Exch55Info::IID ? static_cast<_Exch55Info*>(this) : nullptr;
  }
  static void Note(const std::string& call, std::string* msg) {
    // The bind-error text is emptied before every call.
    calls.push_back(call + (msg && !msg->empty() ? " [msg not empty]" : ""));
    if (msg) *msg = "stale@@ 1  @@   x";
    auto* s = schedule::frmStatus;
    // Without a status form, empty strings are pushed, so statuses and captions stay the same
    // length.
    statuses.push_back(s ? s->lblStatus->text().toStdString() : "");
    captions.push_back(s ? s->windowTitle().toStdString() : "");
  }
  static std::string Args(const std::string& s, const std::string& u, const std::string& p) {
    return s + "," + u + "," + p;
  }
  void GetMailboxInfo(int16_t t, const std::string& s, const std::string& u, const std::string& p,
                      const std::string& path, std::string* m) override {
    Note("Mailbox" + std::to_string(t) + "(" + Args(s, u, p) + "," + path + ")", m);
  }
  void GetDLInfo(int16_t t, const std::string& s, const std::string& u, const std::string& p, const std::string& path,
                 std::string* m) override {
    Note("DL" + std::to_string(t) + "(" + Args(s, u, p) + "," + path + ")", m);
  }
  void GetPublicFolderInfo(int16_t t, const std::string&, const std::string&, const std::string&, long,
                           const std::string&, std::string* m) override {
    // Only the type number is recorded; the other arguments are ignored.
    Note("PFInteractive" + std::to_string(t), m);
  }
  void GetCustomRecipInfo(int16_t t, const std::string& s, const std::string& u, const std::string& p,
                          const std::string& path, std::string* m) override {
    Note("CR" + std::to_string(t) + "(" + Args(s, u, p) + "," + path + ")", m);
  }
  void GetObjectsInContainer(const std::string&, const std::string&, const std::string&) override {
    Note("ObjectsInContainer", nullptr);
  }
  void GetProtocolInfo(const std::string& s, const std::string& u, const std::string& p, std::string* m) override {
    Note("Protocol(" + Args(s, u, p) + ")", m);
  }
  void GetPrivateISInfo(const std::string& s, const std::string& u, const std::string& p, std::string* m) override {
    Note("PrivateIS(" + Args(s, u, p) + ")", m);
  }
  void GetServerInfo(const std::string& s, const std::string& u, const std::string& p, std::string* m) override {
    Note("Server(" + Args(s, u, p) + ")", m);
  }
  void GetServerProtocolsInfo(const std::string& s, const std::string& u, const std::string& p,
                              std::string* m) override {
    Note("ServerProtocols(" + Args(s, u, p) + ")", m);
  }
  void GetPublicISInfo(const std::string& s, const std::string& u, const std::string& p, std::string* m) override {
    Note("PublicIS(" + Args(s, u, p) + ")", m);
  }
  void GetConnectorInfo(const std::string& s, const std::string& u, const std::string& p, std::string* m) override {
    Note("Connector(" + Args(s, u, p) + ")", m);
  }
  void GetPublicFolderInfoUsingProfile(int16_t t, const std::string& s, const std::string& u, const std::string& p,
                                       const std::string& profile, const std::string& path, std::string* m) override {
    Note("PF" + std::to_string(t) + "(" + Args(s, u, p) + "," + profile + "," + path + ")", m);
  }
  std::string ErrorLogFileName() const override { return log; }
  void ErrorLogFileName(const std::string& v) override {
    log = v;
    // The name is stored for the getter and is also recorded as a call.
    calls.push_back("ErrorLogFileName=" + v);
  }
};

// Puts the stand-in in place of the collector while it lives.
struct UseRecordingCollector {
  UseRecordingCollector() {
    RecordingCollector::calls.clear();
    RecordingCollector::statuses.clear();
    RecordingCollector::captions.clear();
    // The records are cleared before registering so that an earlier test's calls do not carry
    // over; each creation makes a fresh object, but all of them record into the shared vectors.
    com::RegisterBuiltin("VELMO.Exch55Info", [] { return new RecordingCollector; });
  }
  // Only the registration ends here; the recorded vectors stay readable until the next
  // UseRecordingCollector clears them.
  ~UseRecordingCollector() { com::UnregisterBuiltin("VELMO.Exch55Info"); }
};

}  // namespace velmo::test
