#pragma once
// The folder syncs of one batch of files replaced or removed in a few
// folders: each file's own contents are synced by its writer before its
// rename, and the names the batch put in a folder are made to survive a
// power cut by one sync of that folder once the batch's last rename into
// it is done, not one sync a file.
#include <sys/types.h>

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

namespace velmo {

class FolderSyncs {
 public:
  FolderSyncs() = default;
  FolderSyncs(const FolderSyncs&) = delete;
  FolderSyncs& operator=(const FolderSyncs&) = delete;
  // A batch taken over syncs what it had pending first.
  FolderSyncs(FolderSyncs&& other) noexcept;
  FolderSyncs& operator=(FolderSyncs&& other) noexcept;
  // A batch dropped syncs what it has pending.
  ~FolderSyncs();

  // Notes the folder holding `file`, a name just renamed into it or
  // removed from it. A folder reached by several paths (a link, a bind
  // mount) is one folder.
  void Add(const std::filesystem::path& file);
  // Syncs each folder noted since the last call once, as SyncFolderOf
  // does (a folder that cannot be opened or synced is no failure, and
  // nothing is reported); nothing is pending after it.
  void Sync();

 private:
  std::vector<std::filesystem::path> folders_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::set<std::filesystem::path> unseen_;  // folders whose look failed, by path
};

}  // namespace velmo
