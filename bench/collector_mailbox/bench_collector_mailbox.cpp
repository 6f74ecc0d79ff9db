// bench_collector_mailbox [MAILBOXES] [ROUNDS] [PAGES]
//
// Starts a private sample directory whose recipients container "cn=Bulk"
// holds MAILBOXES mailboxes (default 20,000; "cn=Bulk East" holds a tenth
// of that), then collects the eight mailbox pages (GetMailboxInfo, pages 0
// to 7) of both containers into a fresh inventory database, and for each
// page runs ldapsearch reading the same entries (one level, paged, the same
// attributes the collector's enumeration asks for) into a file, best of
// five. ROUNDS (default 5) repeats each collection and keeps the best.
// PAGES (digits, e.g. "2" or "0567")
// limits the run to those pages and leaves out the memory series, for
// profiling one page.
//
// Prints per page: the collector's time and the CPU time the process used
// meanwhile (a collector waiting on the server uses less than its time),
// ldapsearch's time, their ratio, the directory searches the page made
// beyond those of a call that writes no page (its extra lookups), the names
// it looked up from attribute values, the accounts it looked up, and how
// long the page's one transaction held the database's write lock (the
// collector reads the whole page before it takes the lock); for the
// permissions page also its floor: ldapsearch reading the entries into
// /dev/null (the page keeps no text of them) plus the same rows written
// through SQLite alone in one transaction, as the page writes them, each
// the best of as many rounds as the page. Then the peak memory each container size added, and the
// longest transaction of the run against the busy wait other programs
// allow (kLockWaitSeconds, 60 s).
//
// Then the memory series: for containers of 5,000, 10,000 and 20,000
// mailboxes (each in a process of its own, with a directory of its own),
// the resident memory (VmRSS) and its peak (VmHWM) once the database and
// the session are set up, and after the eight pages; the growth per
// mailbox between sizes shows whether memory stays flat.
//
// Target: pages 0, 5, 6 and 7 within 1.5 times ldapsearch, the permissions
// page (2) within 1.3 times its floor; memory flat as the container grows.
// Exits 1 when any target printed is missed (in either container) or a page
// wrote no row.
//
// bench_collector_mailbox --memory-one N runs one step of the series and
// prints "N RSS0 HWM0 RSS HWM" (KiB).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "AppSchema.h"
#include "Database.h"
#include "Directory.h"
#include "Exch55Info.h"
#include "PageWrite.h"
#include "TestHome.h"

namespace fs = std::filesystem;

void WriteErrorLog(const std::string&, const std::string&, const std::string&, const std::string&) {}

namespace {

const char* const kTables[] = {"MailboxGeneral",    "MailboxOrgnPhoneNotes", "MailboxPerm",       "MailboxDLEmailAddr",
                               "MailboxDelivRestr", "MailboxProtocols",      "MailboxCustomAttr", "MailboxAdvanced"};

// CPU seconds (user and system) this process has used so far.
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Script() { return std::string(VELMO_SOURCE_DIR) + "/scripts/sample-slapd.sh"; }

// VmHWM or VmRSS of this process, in KiB.
long Memory(const char* which) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(which, 0) == 0) return std::atol(line.c_str() + std::string(which).size());
  return 0;
}

long RowCount(const fs::path& db, const std::string& table) {
  velmo::db::Connection conn;
  conn.Open(db.string());
  velmo::db::Recordset rs;
  rs.Open("select count(*) from " + table, conn);
  long n = rs.Eof() ? 0 : rs[0L].Val().Long();
  rs.Close();
  conn.Close();
  return n;
}

struct Slapd {
  fs::path dir;
  std::string url;
  ~Slapd() {
    if (!dir.empty()) {
      std::system(("bash '" + Script() + "' stop '" + dir.string() + "' >/dev/null 2>&1").c_str());
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
};

// Starts the directory with `mailboxes` in cn=Bulk and points the layer
// at it; false when the script fails.
bool StartDirectory(Slapd& slapd, long mailboxes) {
  slapd.dir = fs::temp_directory_path() / ("velmo-bench-collector-" + std::to_string(::getpid()));
  fs::create_directories(slapd.dir);
  if (std::system(("bash '" + Script() + "' start '" + slapd.dir.string() + "' --large " + std::to_string(mailboxes) +
                   " >/dev/null")
                      .c_str()) != 0) {
    std::cerr << "sample-slapd.sh start failed\n";
    return false;
  }
  std::ifstream in(slapd.dir / "port");
  int port = 0;
  in >> port;
  slapd.url = "ldap://127.0.0.1:" + std::to_string(port);
  ::setenv("VELMORCAST_LDAP_HOSTS", (slapd.dir / "ldaphosts.conf").c_str(), 1);
  ::setenv("VELMORCAST_PROVIDERS", (std::string(VELMO_SOURCE_DIR) + "/sample/providers").c_str(), 1);
  return true;
}

fs::path CreateInventory(const velmo::test::TestHome& home) {
  const fs::path db = home.dir() / "velmo.mdb";
  velmo::db::CreateDatabaseFile(db);
  velmo::db::Connection conn;
  conn.Open(db.string());
  CreateAppTables(&conn);
  return db;
}

const std::string kBulkPath = "o=Velmor/ou=Lakeside/cn=Recipients/cn=Bulk";

// One step of the memory series, in a process of its own.
int MemoryOne(long mailboxes) {
  Slapd slapd;
  if (!StartDirectory(slapd, mailboxes)) return 2;
  velmo::test::TestHome home;
  const fs::path db = CreateInventory(home);
  {
    Exch55Info c;
    c.GetMailboxInfo(99, "EX1", "", "", kBulkPath);  // session, schema and one walk, no rows
  }
  const long rss0 = Memory("VmRSS:"), hwm0 = Memory("VmHWM:");
  for (int16_t page = 0; page < 8; ++page) {
    Exch55Info c;
    std::string err;
    c.GetMailboxInfo(page, "EX1", "", "", kBulkPath, &err);
    if (!err.empty() || RowCount(db, kTables[page]) == 0) return 1;
  }
  std::printf("%ld %ld %ld %ld %ld\n", mailboxes, rss0, hwm0, Memory("VmRSS:"), Memory("VmHWM:"));
  return 0;
}

// The writing part of the permissions page's floor: the same rows (six per
// mailbox, as the sample's descriptors give) written into the same table
// of the same file through SQLite alone, in one transaction as the page
// writes them, statements prepared once. The rows are removed afterwards.
// Returns seconds.
double SqliteAlone(const fs::path& db, long mailboxes, const std::string& path) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 0;
  sqlite3_busy_timeout(h, 5000);
  sqlite3_exec(h, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt *begin = nullptr, *commit = nullptr, *insert = nullptr;
  sqlite3_prepare_v2(h, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(h, "COMMIT", -1, &commit, nullptr);
  sqlite3_prepare_v2(h,
                     "insert into MailboxPerm (ServerName,[Object Path],[Display Name],[Alias Name],"
                     "[Windows NT Accounts With Permissions],[Roles],[Home Server]) values ('FLOOR',?,?,?,?,'User','EX1')",
                     -1, &insert, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  if (begin) sqlite3_step(begin);
  for (long i = 0; i < mailboxes && begin && commit && insert; ++i) {
    const std::string alias = "bulk" + std::to_string(i), name = "Bulk Mailbox " + std::to_string(i);
    for (int r = 0; r < 6; ++r) {
      const std::string who = "CORP\\account" + std::to_string(r);
      sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, alias.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, who.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  if (commit) sqlite3_step(commit);
  const double seconds = Seconds(t0);
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  sqlite3_finalize(insert);
  sqlite3_exec(h, "delete from MailboxPerm where ServerName='FLOOR'", nullptr, nullptr, nullptr);
  sqlite3_close(h);
  return seconds;
}

// Runs the memory series in child processes and prints it; false when a
// step failed.
bool MemorySeries() {
  std::printf("\nmemory after the eight pages of cn=Bulk, one process per size (KiB)\n");
  std::printf("%10s %12s %12s %12s %12s %14s %16s\n", "mailboxes", "RSS set up", "HWM set up", "RSS after", "HWM after",
              "HWM - set up", "growth/mailbox");
  long prevSize = 0, prevHwm = 0;
  bool ok = true;
  for (long size : {5000L, 10000L, 20000L}) {
    const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --memory-one " + std::to_string(size);
    FILE* child = ::popen(cmd.c_str(), "r");
    long n = 0, rss0 = 0, hwm0 = 0, rss = 0, hwm = 0;
    const bool read = child && std::fscanf(child, "%ld %ld %ld %ld %ld", &n, &rss0, &hwm0, &rss, &hwm) == 5;
    const int status = child ? ::pclose(child) : -1;
    if (!read || status != 0) {
      std::printf("%10ld  failed\n", size);
      ok = false;
      continue;
    }
    std::printf("%10ld %12ld %12ld %12ld %12ld %14ld", size, rss0, hwm0, rss, hwm, hwm - rss0);
    if (prevSize > 0) std::printf(" %13.0f B", (hwm - prevHwm) * 1024.0 / static_cast<double>(size - prevSize));
    std::printf("\n");
    prevSize = size;
    prevHwm = hwm;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--memory-one") return MemoryOne(std::atol(argv[2]));
  const long mailboxes = argc > 1 ? std::atol(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string pages = argc > 3 ? argv[3] : "01234567";

  bool ok = true;
  {
    Slapd slapd;
    std::cout << "Starting a directory with " << mailboxes << " mailboxes in cn=Bulk ..." << std::endl;
    if (!StartDirectory(slapd, mailboxes)) return 2;
    velmo::test::TestHome home;
    const fs::path db = CreateInventory(home);
    // The class registry of an installed program is older than any run; a
    // registry written moments ago is read afresh on every creation (its
    // stamp could still change unseen), so the test home's copy is let
    // settle first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    struct Container {
      std::string name;
      long size;
    };
    const Container containers[] = {{"cn=Bulk East", mailboxes / 10}, {"cn=Bulk", mailboxes}};
    const long baseHwm = Memory("VmHWM:");
    long hwmBefore = baseHwm;

    for (const auto& container : containers) {
      const std::string path = "o=Velmor/ou=Lakeside/cn=Recipients/" + container.name;
      const std::string dn = container.name + ",cn=Recipients,ou=Lakeside,o=Velmor";

      // The directory searches of a call that binds, sets up and enumerates
      // but writes no page.
      // (The first call of the process also reads the schema: measured on
      // the second.)
      long long baseline = 0;
      double enumeration = 1e9, enumerationCpu = 0;
      for (int i = 0; i < 1 + rounds; ++i) {
        Exch55Info c;
        auto s0 = velmo::ads::Stats();
        auto t0 = std::chrono::steady_clock::now();
        const double c0 = CpuSeconds();
        c.GetMailboxInfo(99, "EX1", "", "", path);
        if (i > 0 && Seconds(t0) < enumeration) {
          enumeration = Seconds(t0);
          enumerationCpu = CpuSeconds() - c0;
        }
        baseline = velmo::ads::Stats().searches - s0.searches;
      }

      std::printf("\n%s (%ld mailboxes)\n", container.name.c_str(), container.size);
      std::printf("%-22s %10s %8s %11s %7s %14s %13s %10s %8s %10s\n", "page", "collector", "cpu", "ldapsearch",
                  "ratio", "extra lookups", "names bound", "accounts", "rows", "lock held");
      std::printf("%-22s %9.3fs %7.3fs   (set-up and enumeration, no rows; %lld searches)\n", "  no page",
                  enumeration, enumerationCpu, baseline);
      for (int16_t page = 0; page < 8; ++page) {
        if (pages.find(static_cast<char>('0' + page)) == std::string::npos) continue;
        double best = 1e9, ldapBest = 1e9, bestCpu = 0;
        const int pageRounds = rounds;
        long long extra = 0;
        Exch55Info::Counters counters;
        const long rowsBefore = RowCount(db, kTables[page]);
        double lockHeld = 0;  // the page's transaction, longest of the rounds
        bool failed = false;  // a round's call or ldapsearch failed: its figure measures nothing
        for (int r = 0; r < pageRounds; ++r) {
          Exch55Info c;
          auto s0 = velmo::ads::Stats();
          auto t0 = std::chrono::steady_clock::now();
          const double c0 = CpuSeconds();
          std::string err;
          c.GetMailboxInfo(page, "EX1", "", "", path, &err);
          if (Seconds(t0) < best) {
            best = Seconds(t0);
            bestCpu = CpuSeconds() - c0;
          }
          lockHeld = std::max(lockHeld, velmo::db::PageWritesSoFar().lastSeconds);
          extra = velmo::ads::Stats().searches - s0.searches - baseline;
          counters = c.WorkCounters();
          if (!err.empty()) {
            std::cerr << "page " << page << ": " << err << "\n";
            failed = true;
          }
        }
        const std::string search = "ldapsearch -x -LLL -o ldif-wrap=no -E pr=1000/noprompt -H " + slapd.url +
                                   " -b '" + dn + "' -s one '(objectClass=organizationalPerson)' '*' " +
                                   "createTimestamp modifyTimestamp structuralObjectClass > ";
        // The best of `times` reads of the entries into `where`.
        auto ldapsearch = [&](const std::string& where, int times) {
          double best = 1e9;
          for (int l = 0; l < times; ++l) {
            auto l0 = std::chrono::steady_clock::now();
            if (std::system((search + where).c_str()) != 0) {
              std::cerr << "ldapsearch failed\n";
              failed = true;
            }
            best = std::min(best, Seconds(l0));
          }
          return best;
        };
        // ldapsearch's times vary from run to run: the best of five.
        ldapBest = ldapsearch("'" + (slapd.dir / "ldapsearch.out").string() + "'", 5);
        const long rows = RowCount(db, kTables[page]) - rowsBefore;
        const double ratio = best / ldapBest;
        const bool target = page == 0 || page == 5 || page == 6 || page == 7;
        std::printf("%d %-20s %9.3fs %7.3fs %10.3fs %7.2f %14lld %13ld %10ld %8ld %9.3fs%s\n", page, kTables[page],
                    best, bestCpu, ldapBest, ratio, extra, counters.referenceBinds, counters.accountLookups,
                    rows / pageRounds, lockHeld, target ? (ratio <= 1.5 ? "  target met" : "  TARGET MISSED") : "");
        bool missed = target && ratio > 1.5;
        if (page == 2) {
          // The permissions page is held to its floor: the entries read
          // (ldapsearch keeping nothing, as the page keeps no LDIF) and its
          // rows written in one transaction (SQLite alone), one after the
          // other as the page does them; each the best of as many rounds
          // as the page.
          const double read = ldapsearch("/dev/null", pageRounds);
          double alone = 1e9;
          for (int r = 0; r < pageRounds; ++r) alone = std::min(alone, SqliteAlone(db, container.size, path));
          const double floor = read + alone;
          const double overFloor = alone > 0 ? best / floor : 1e9;
          missed = overFloor > 1.3;
          std::printf("  %-20s %9.3fs %8s %10.3fs %7.2f   (the floor: ldapsearch into /dev/null plus the page's rows "
                      "through SQLite alone, %.3fs, in one transaction; the page takes %.2f times the floor)%s\n",
                      "floor", floor, "", read, floor / read, alone, overFloor,
                      missed ? "  TARGET MISSED" : "  target met");
        }
        if (failed) std::printf("  FAILED: a round of page %d or its ldapsearch failed\n", page);
        if (rows == 0 || missed || failed) ok = false;
      }
      const long hwm = Memory("VmHWM:");
      std::printf("peak memory added by this container: %ld KiB (process peak %ld KiB, now %ld KiB)\n",
                  std::max(0L, hwm - hwmBefore), hwm, Memory("VmRSS:"));
      hwmBefore = hwm;
    }
    std::printf("\npeak memory above start: %ld KiB (now VmRSS %ld KiB, VmHWM %ld KiB)\n", Memory("VmHWM:") - baseHwm,
                Memory("VmRSS:"), Memory("VmHWM:"));
    const velmo::db::PageWriteFigures pages = velmo::db::PageWritesSoFar();
    std::printf("longest page transaction (write lock held): %.3f s for %zu rows, of %zu pages written; other "
                "programs wait up to %d s for the lock\n",
                pages.longestSeconds, pages.longestRows, pages.pages, velmo::db::kLockWaitSeconds);
  }
  if (argc <= 3 && !MemorySeries()) ok = false;
  return ok ? 0 : 1;
}
