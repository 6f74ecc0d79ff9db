// bench_server_recipients [MAILBOXES] [ROUNDS]
//
// Starts a private sample directory whose Lakeside recipients hold the
// large sample's containers (scripts/sample-slapd.sh --large MAILBOXES,
// default 20,000: cn=Bulk of MAILBOXES mailboxes, Bulk East and Bulk West),
// opens a browse window on EX1 as the connect step does, and times the
// Server Recipients page, whose walk collects every recipient container of
// the site and then shows the mailboxes homed on EX1:
//  - cold: nothing of the server collected yet;
//  - after cn=Bulk's page first: the server cleared, cn=Bulk's Mailboxes
//    page shown, then Server Recipients (the walk's last transaction then
//    also removes the rows cn=Bulk's own page wrote).
// Each is the best of ROUNDS (default 1), the server cleared before each.
// Meanwhile another connection tries the database's write lock every
// 2 ms, as another program's write would, and the spans it finds the lock
// held are the walk's transactions as others meet them: the longest and
// the last (the walk's closing transaction) are printed.
//
// The floor: ldapsearch reading every recipient container of the site one
// level deep (the entries and attributes the walk's enumeration asks for),
// plus the rows the walk wrote written again through SQLite alone, one
// transaction per container.
//
// Prints per case the time, its ratio to the floor (the cold walk's target:
// at most 2 times the floor), the rows shown against the mailboxes homed
// on EX1 in the directory, and the last transaction's hold against the
// kLockWaitSeconds (60 s) other programs wait for the lock. The nodes and
// the tab are clicked as a user clicks them. Exits 1 when the cold walk
// takes more than twice the floor, the rows shown are not the mailboxes
// homed on EX1, cn=Bulk's page did not show its mailboxes before the second
// case or a hold reaches that wait; 2 when the directory cannot be started.
#include <sqlite3.h>

#include <QApplication>
#include <QTabBar>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchWindows.h"
#include "Database.h"
#include "FlexGrid.h"
#include "Mdifrm.h"
#include "PageWrite.h"
#include "QtNotices.h"
#include "SampleDirectory.h"
#include "ServerDataClear.h"
#include "TestHome.h"
#include "Ui.h"
#include "UserInput.h"
#include "frmExch.h"
#include "modExch.h"
#include "modExchTree.h"
#include "modGlobals.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The cold walk's longest time, in times the floor.
constexpr double kColdTarget = 2.0;

const std::string kRecipients = "o=Velmor/ou=Lakeside/cn=Recipients";
const std::string kBulk = kRecipients + "/cn=Bulk";
const std::string kServerRecipients = "o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers/cn=EX1/cn=Server Recipients";
const std::string kRecipientsDn = "cn=Recipients,ou=Lakeside,o=Velmor";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The output of a shell command.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Another program's view of the database's write lock: a connection of its
// own tries it every 2 ms without waiting, and notes each span it found it
// held (from the first refusal to the next success).
class LockWatch {
 public:
  explicit LockWatch(const fs::path& db) {
    sqlite3_open_v2(db.c_str(), &h_, SQLITE_OPEN_READWRITE, nullptr);
    thread_ = std::thread([this] { Run(); });
  }
  ~LockWatch() {
    stop_ = true;
    thread_.join();
    sqlite3_close(h_);
  }
  // Spans seen since the last call, in seconds (one still open ends now).
  std::vector<double> Take() {
    std::lock_guard g(m_);
    std::vector<double> out;
    out.swap(spans_);
    if (heldSince_) out.push_back(std::chrono::duration<double>(Clock::now() - *heldSince_).count());
    return out;
  }

 private:
  void Run() {
    while (!stop_) {
      const int rc = sqlite3_exec(h_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      const auto now = Clock::now();
      {
        std::lock_guard g(m_);
        if (rc == SQLITE_OK) {
          if (heldSince_) spans_.push_back(std::chrono::duration<double>(now - *heldSince_).count());
          heldSince_.reset();
        } else if (!heldSince_) {
          heldSince_ = now;
        }
      }
      if (rc == SQLITE_OK) sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  sqlite3* h_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<double> spans_;
  std::optional<Clock::time_point> heldSince_;
};

struct Walk {
  double seconds = 0;
  long shown = 0;
  double longestHold = 0, lastHold = 0;
  size_t holds = 0;
  std::string page;
  std::set<std::string> names;  // the display names shown
  long bulkShown = 1L << 40;    // rows cn=Bulk's Mailboxes page showed first (the fewest of the rounds)
};

// The recipient containers of the site (their DNs) and the mailboxes homed
// on EX1 among their entries.
struct DirectoryFacts {
  std::vector<std::string> containers;
  long homedOnEX1 = 0;
  long mailboxes = 0;
  std::set<std::string> homedNames;  // their display names (cn)
};

DirectoryFacts ReadDirectory(const std::string& url) {
  DirectoryFacts facts;
  const std::string base = "ldapsearch -x -LLL -o ldif-wrap=no -E pr=1000/noprompt -H " + url + " ";
  std::istringstream containers(
      Output(base + "-b " + Quote(kRecipientsDn) + " -s sub '(objectClass=Container)' 1.1 2>/dev/null"));
  for (std::string line; std::getline(containers, line);)
    if (line.rfind("dn: ", 0) == 0) facts.containers.push_back(line.substr(4));
  // Entries as LDIF: "name: value" or "name:: base64", a blank line after
  // each. A mailbox is an entry of the class organizationalPerson itself.
  std::istringstream homes(Output(base + "-b " + Quote(kRecipientsDn) +
                                  " -s sub '(objectClass=organizationalPerson)' cn Home-MDB structuralObjectClass "
                                  "2>/dev/null"));
  std::map<std::string, std::string> entry;
  auto endEntry = [&] {
    auto lower = [](std::string t) {
      std::transform(t.begin(), t.end(), t.begin(), ::tolower);
      return t;
    };
    if (lower(entry["structuralobjectclass"]) == "organizationalperson") {
      ++facts.mailboxes;
      if (lower(entry["home-mdb"]).rfind("cn=microsoft private mdb,cn=ex1,", 0) == 0) {
        ++facts.homedOnEX1;
        facts.homedNames.insert(entry["cn"]);
      }
    }
    entry.clear();
  };
  for (std::string line; std::getline(homes, line);) {
    if (line.empty()) {
      endEntry();
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    const bool encoded = line.compare(colon, 2, "::") == 0;
    std::string value = line.substr(colon + (encoded ? 3 : 2));
    if (encoded) value = QByteArray::fromBase64(QByteArray::fromStdString(value)).toStdString();
    entry[name] = value;
  }
  endEntry();
  return facts;
}

// ldapsearch reading every container one level deep, as the walk's
// enumeration does, into /dev/null: best of `rounds`.
double ReadFloor(const std::string& url, const std::vector<std::string>& containers, int rounds) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    for (const auto& dn : containers)
      std::system(("ldapsearch -x -LLL -o ldif-wrap=no -E pr=1000/noprompt -H " + url + " -b " + Quote(dn) +
                   " -s one '(objectClass=organizationalPerson)' '*' createTimestamp modifyTimestamp "
                   "structuralObjectClass > /dev/null")
                      .c_str());
    best = std::min(best, Seconds(t0));
  }
  return best;
}

// The rows the walk wrote into the page's table, written again through
// SQLite alone under another server's name, one transaction per container
// (statements prepared once), then removed: best of `rounds`, seconds.
double WriteFloor(const fs::path& db, const std::string& table, int rounds) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 0;
  sqlite3_busy_timeout(h, 60000);
  // The rows by container, every column but the server's name.
  std::vector<std::string> columns;
  {
    sqlite3_stmt* info = nullptr;
    sqlite3_prepare_v2(h, ("PRAGMA table_info([" + table + "])").c_str(), -1, &info, nullptr);
    while (info && sqlite3_step(info) == SQLITE_ROW) {
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
      if (name != "ServerName") columns.push_back(name);
    }
    sqlite3_finalize(info);
  }
  std::string list, marks;
  for (const auto& c : columns) {
    list += (list.empty() ? "[" : ", [") + c + "]";
    marks += marks.empty() ? "?" : ", ?";
  }
  std::map<std::string, std::vector<std::vector<std::string>>> byContainer;
  {
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(h, ("select " + list + " from [" + table + "] where ServerName = 'EX1'").c_str(), -1, &read,
                       nullptr);
    size_t pathAt = std::find(columns.begin(), columns.end(), "Object Path") - columns.begin();
    while (read && sqlite3_step(read) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const unsigned char* text = sqlite3_column_text(read, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      const std::string path = pathAt < row.size() ? row[pathAt] : "";
      byContainer[path].push_back(std::move(row));
    }
    sqlite3_finalize(read);
  }
  sqlite3_stmt *begin = nullptr, *commit = nullptr, *insert = nullptr;
  sqlite3_prepare_v2(h, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(h, "COMMIT", -1, &commit, nullptr);
  const std::string insertRow =
      "insert into [" + table + "] (ServerName, " + list + ") values ('FLOOR', " + marks + ")";
  sqlite3_prepare_v2(h, insertRow.c_str(), -1, &insert, nullptr);
  double best = 1e9;
  for (int r = 0; r < rounds && begin && commit && insert; ++r) {
    const auto t0 = Clock::now();
    for (const auto& [path, rows] : byContainer) {
      sqlite3_step(begin);
      sqlite3_reset(begin);
      for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i)
          sqlite3_bind_text(insert, static_cast<int>(i + 1), row[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_step(commit);
      sqlite3_reset(commit);
    }
    best = std::min(best, Seconds(t0));
    sqlite3_exec(h, ("delete from [" + table + "] where ServerName = 'FLOOR'").c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  sqlite3_finalize(insert);
  sqlite3_close(h);
  return best;
}

}  // namespace

using velmo::bench::Pump;

int main(int argc, char** argv) {
  const long mailboxes = argc > 1 ? std::atol(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const auto app = velmo::bench::WindowApp(argc, argv);

  const std::unique_ptr<velmo::test::PrivateSlapd> slapd = velmo::bench::StartLargeSample(mailboxes);
  if (!slapd) return 2;
  const DirectoryFacts facts = ReadDirectory(slapd->url());
  velmo::test::UseSampleDirectory directory(slapd->hostsFile());
  velmo::test::TestHome home;
  velmo::bench::UnattendedWithSampleProviders();

  int result = 0;
  {
    Mdifrm* main = velmo::bench::OpenMainWindow();
    frmExch* w = velmo::bench::OpenBrowseWindow("EX1", "Velmor", "Lakeside");
    auto node = [&](const std::string& key) {
      for (size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1))
        if (QTreeWidgetItem* above = FindTreeNode(*w->tvwServers, key.substr(0, at))) above->setExpanded(true);
      Pump();
      return FindTreeNode(*w->tvwServers, key);
    };
    QTreeWidgetItem* serverRecipients = node(kServerRecipients);
    QTreeWidgetItem* bulk = node(kBulk);
    if (!serverRecipients || !bulk) {
      std::cerr << "Server Recipients or cn=Bulk is not in the tree\n";
      return 2;
    }
    const fs::path db = gstrDBPath;
    LockWatch watch(db);

    auto walk = [&](bool bulkFirst) {
      Walk best;
      best.seconds = 1e9;
      for (int r = 0; r < rounds; ++r) {
        velmo::exporting::ClearServerRows(*gConn, "EX1");
        Walk one;
        if (bulkFirst) {
          velmo::test::MouseClickTreeItem(w->tvwServers, bulk);
          for (int i = 0; i < w->tabType->count(); ++i)
            if (w->tabType->tabText(i) == "Mailboxes") velmo::test::MouseClickTab(w->tabType, i);
          one.bulkShown = w->PropTabKey().rfind("Mailboxes", 0) == 0 ? w->Grd1()->Rows() - 1 : 0;
        }
        watch.Take();
        const auto t0 = Clock::now();
        velmo::test::MouseClickTreeItem(w->tvwServers, serverRecipients);
        one.seconds = Seconds(t0);
        one.shown = w->Grd1()->Rows() - 1;
        one.page = w->PropTabKey();
        for (int row = 1; row < w->Grd1()->Rows(); ++row) one.names.insert(w->Grd1()->TextMatrix(row, 1));
        // Let the watch see the end of a span still open.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<double> spans = watch.Take();
        one.holds = spans.size();
        for (double s : spans) one.longestHold = std::max(one.longestHold, s);
        one.lastHold = spans.empty() ? 0 : spans.back();
        const long bulkShown = std::min(best.bulkShown, one.bulkShown);
        if (one.seconds < best.seconds) best = one;
        best.bulkShown = bulkShown;
        best.longestHold = std::max(best.longestHold, one.longestHold);
        best.lastHold = std::max(best.lastHold, one.lastHold);
      }
      return best;
    };

    const Walk cold = walk(false);
    const Walk afterBulk = walk(true);
    const double read = ReadFloor(slapd->url(), facts.containers, 3);
    const double write = WriteFloor(db, "MailboxGeneral", 3);
    const double floor = read + write;
    const velmo::db::PageWriteFigures pages = velmo::db::PageWritesSoFar();

    std::printf("mailboxes in cn=Bulk        %ld\n", mailboxes);
    std::printf("recipient containers        %zu (%ld mailboxes), %ld homed on EX1\n", facts.containers.size(),
                facts.mailboxes, facts.homedOnEX1);
    std::printf("floor                       %8.3f s   (ldapsearch of every container %.3f s + the walk's rows "
                "through SQLite alone, one transaction per container, %.3f s)\n",
                floor, read, write);
    const std::pair<const char*, const Walk*> cases[] = {{"cold", &cold}, {"after cn=Bulk's page", &afterBulk}};
    for (const auto& [what, walked] : cases) {
      const Walk& r = *walked;
      const bool rowsMet = r.shown == facts.homedOnEX1;
      const bool holdMet = r.lastHold < velmo::db::kLockWaitSeconds && r.longestHold < velmo::db::kLockWaitSeconds;
      const double ratio = floor > 0 ? r.seconds / floor : 0;
      const bool timeMet = walked != &cold || (floor > 0 && ratio <= kColdTarget);
      char target[64] = "";
      if (walked == &cold)
        std::snprintf(target, sizeof target, " (target at most %g)%s", kColdTarget, timeMet ? "" : "  MISSED");
      std::printf("%-27s %8.3f s   %.2f times the floor%s; page %s\n", what, r.seconds, ratio, target,
                  r.page.c_str());
      std::printf("  rows shown                %ld of the %ld mailboxes homed on EX1%s\n", r.shown, facts.homedOnEX1,
                  rowsMet ? "" : "  MISSED");
      int told = 0;
      for (const auto& name : facts.homedNames)
        if (!r.names.count(name) && told++ < 5) std::printf("    not shown: %s\n", name.c_str());
      for (const auto& name : r.names)
        if (!facts.homedNames.count(name) && told++ < 10)
          std::printf("    shown, not homed on EX1: %s\n", name.c_str());
      std::printf("  write lock held           last transaction %.3f s, longest %.3f s, %zu transactions seen; others "
                  "wait up to %d s%s\n",
                  r.lastHold, r.longestHold, r.holds, velmo::db::kLockWaitSeconds, holdMet ? "" : "  MISSED");
      // The case after cn=Bulk's page measures it only when that page was
      // shown (collected) first.
      const bool bulkMet = walked == &cold || r.bulkShown >= mailboxes;
      if (walked != &cold)
        std::printf("  cn=Bulk's page first      %ld rows shown of its %ld mailboxes%s\n", r.bulkShown, mailboxes,
                    bulkMet ? "" : "  MISSED: nothing measured");
      if (!rowsMet || !holdMet || !timeMet || !bulkMet) result = 1;
    }
    std::printf("longest page commit         %.3f s for %zu rows, of %zu pages written (cn=Bulk's own pages "
                "included)\n",
                pages.longestSeconds, pages.longestRows, pages.pages);

    w->Window()->close();
    Pump();
    main->close();
    delete main;
    gConn.reset();
  }
  return result;
}
