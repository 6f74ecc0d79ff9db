// One batch of output files, as many as a scheduled CSV line of the sample
// writes (189) and as Export Plus writes of EX1 (153), written over the
// batch's earlier files on the disk the bench runs on:
//   ours    the export writer as the scheduled run and Export Plus use it:
//           each file written to a temporary file, synced, closed and
//           renamed over its target, the folder synced once by the batch;
//   floor   the least a writer that keeps each file whole does: write,
//           fsync, close and rename each file, one folder fsync;
//   a file  the export writer syncing the folder after every file, as a
//           single Export does (shown for comparison).
// The roads take turns, in alternated order, for a number of rounds; the
// bench prints each road's median wall time and the median of ours/floor
// of the rounds. Target: at most 1.15. Exits 1 when missed, and when any
// write of the timed part failed or wrote nothing.
//
//   bench_output_batch [folder] [rounds]
// The folder is made under the given one, else under TMPDIR, else under
// /var/tmp (a real disk: on tmpfs a sync costs nothing and the figures say
// little, which the bench prints).
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ExportWriters.h"
#include "FlexGrid.h"
#include "FolderSyncs.h"
#include "QtNotices.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kTmpfsMagic = 0x01021994;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Name(int i) { return "EX1_Section " + std::to_string(i) + "_01_01_2027_00_00_00.csv"; }

// The floor: each file written, synced, closed and renamed; one folder sync.
bool FloorBatch(const fs::path& dir, int files, const std::string& bytes) {
  bool ok = true;
  for (int i = 0; i < files; ++i) {
    const fs::path target = dir / Name(i), temporary = dir / ("." + Name(i) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ok;
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ::rename(temporary.c_str(), target.c_str()) == 0 && ok;
  }
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  ::fsync(folder);
  ::close(folder);
  return ok;
}

// The export writer over the batch's files; the folder synced by the batch
// once, or after each file when `batch` is false.
bool WriterBatch(const fs::path& dir, int files, const velmo::FlexGrid& grid, bool batch) {
  bool ok = true;
  velmo::FolderSyncs folders;
  std::string reason;
  for (int i = 0; i < files; ++i)
    ok = velmo::exporting::WriteGridCsv(grid, "Section - 'EX1'", dir / Name(i), reason, "1/1/2027 0:00:00 AM",
                                         batch ? &folders : nullptr) &&
         ok;
  folders.Sync();
  if (!ok) std::printf("a write failed: %s\n", reason.c_str());
  return ok;
}

// The files of the folder that hold `bytes`-sized contents (none partial).
int WholeFiles(const fs::path& dir, int files, size_t size) {
  int n = 0;
  std::error_code ec;
  for (int i = 0; i < files; ++i) n += fs::file_size(dir / Name(i), ec) == size && !ec;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  velmo::DropPlatformPluginWarnings();
  QApplication app(argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  const fs::path under = argc > 1 ? fs::path(argv[1]) : tmp && *tmp ? fs::path(tmp) : fs::path("/var/tmp");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const fs::path dir = under / ("bench_output_batch_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::printf("cannot make %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  struct statfs fsInfo {};
  const bool tmpfs = ::statfs(dir.c_str(), &fsInfo) == 0 && static_cast<long>(fsInfo.f_type) == kTmpfsMagic;

  // A page of a report as an output holds it (not timed).
  velmo::FlexGrid grid;
  std::vector<std::vector<std::string>> data(1, std::vector<std::string>(9));
  for (int c = 1; c <= 8; ++c) data[0][c] = "Column " + std::to_string(c);
  for (int r = 1; r <= 12; ++r) {
    data.emplace_back(9);
    for (int c = 1; c <= 8; ++c) data[r][c] = "Mailbox " + std::to_string(r) + ", part " + std::to_string(c);
  }
  grid.SetData(data);
  std::string reason;
  const fs::path sample = dir / "sample.csv";
  if (!velmo::exporting::WriteGridCsv(grid, "Section - 'EX1'", sample, reason, "1/1/2027 0:00:00 AM")) {
    std::printf("the sample output was not written: %s\n", reason.c_str());
    return 1;
  }
  std::string bytes;
  {
    std::ifstream in(sample, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
  }
  fs::remove(sample, ec);

  std::printf("one batch of outputs written over the last ones in %s%s\n", dir.c_str(),
              tmpfs ? " (tmpfs: syncs cost nothing here; run it on a real disk)" : "");
  std::printf("%d rounds, roads in alternated order; target: ours at most 1.15 x the floor\n", rounds);
  std::printf("%-28s %6s %10s %10s %10s %8s %10s\n", "batch", "files", "ours s", "floor s", "a file s", "ratio",
              "a file/fl");
  bool met = true;
  struct Batch {
    const char* what;
    int files;
  };
  for (const Batch& batch : {Batch{"scheduled CSV line", 189}, Batch{"Export Plus of EX1", 153}}) {
    const fs::path oursDir = dir / "ours", floorDir = dir / "floor", eachDir = dir / "each";
    for (const fs::path& d : {oursDir, floorDir, eachDir}) fs::create_directories(d, ec);
    bool ok = true;
    // The earlier files each batch replaces (not timed).
    ok = WriterBatch(oursDir, batch.files, grid, true) && FloorBatch(floorDir, batch.files, bytes) &&
         WriterBatch(eachDir, batch.files, grid, false);
    std::vector<double> ours, floor, each, ratios, eachRatios;
    const std::vector<std::function<double()>> roads = {
        [&] {
          const auto t0 = Clock::now();
          ok = WriterBatch(oursDir, batch.files, grid, true) && ok;
          return std::chrono::duration<double>(Clock::now() - t0).count();
        },
        [&] {
          const auto t0 = Clock::now();
          ok = FloorBatch(floorDir, batch.files, bytes) && ok;
          return std::chrono::duration<double>(Clock::now() - t0).count();
        },
        [&] {
          const auto t0 = Clock::now();
          ok = WriterBatch(eachDir, batch.files, grid, false) && ok;
          return std::chrono::duration<double>(Clock::now() - t0).count();
        }};
    for (int round = 0; round < rounds; ++round) {
      double t[3];
      // Each road goes first, second and last in turn.
      for (int k = 0; k < 3; ++k) {
        const int road = (round + k) % 3;
        t[road] = roads[static_cast<size_t>(road)]();
      }
      ours.push_back(t[0]);
      floor.push_back(t[1]);
      each.push_back(t[2]);
      ratios.push_back(t[1] > 0 ? t[0] / t[1] : 0);
      eachRatios.push_back(t[1] > 0 ? t[2] / t[1] : 0);
    }
    const int whole = WholeFiles(oursDir, batch.files, bytes.size()) + WholeFiles(floorDir, batch.files, bytes.size()) +
                      WholeFiles(eachDir, batch.files, bytes.size());
    if (!ok || whole != 3 * batch.files || bytes.empty()) {
      std::printf("%-28s the timed part failed: %d of %d files whole\n", batch.what, whole, 3 * batch.files);
      met = false;
      continue;
    }
    const double ratio = Median(ratios);
    const bool within = ratio <= 1.15;
    met = met && within;
    std::printf("%-28s %6d %10.3f %10.3f %10.3f %8.2f %10.2f  %s\n", batch.what, batch.files, Median(ours),
                Median(floor), Median(each), ratio, Median(eachRatios), within ? "target met" : "TARGET MISSED");
    for (const fs::path& d : {oursDir, floorDir, eachDir}) fs::remove_all(d, ec);
  }
  fs::remove_all(dir, ec);
  return met ? 0 : 1;
}
