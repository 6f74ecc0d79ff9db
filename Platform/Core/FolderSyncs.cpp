/*
 * Records each file's folder once, matched by device and inode when stat works and by path when it
 * fails, so that Sync fsyncs every folder once through SyncFolderOf and then empties all three
 * sets. Move-assignment and the destructor first sync whatever this object still holds.
 */
#include "FolderSyncs.h"

#include <sys/stat.h>

#include "TextFile.h"

namespace velmo {

FolderSyncs::FolderSyncs(FolderSyncs&& other) noexcept
    : folders_(std::move(other.folders_)), seen_(std::move(other.seen_)), unseen_(std::move(other.unseen_)) {
  // Left empty, the moved-from object's destructor syncs nothing.
  other.folders_.clear();
  other.seen_.clear();
  other.unseen_.clear();
}

FolderSyncs& FolderSyncs::operator=(FolderSyncs&& other) noexcept {
  if (this != &other) {
    // Folders pending here would otherwise be dropped unsynced.
    Sync();
    folders_ = std::move(other.folders_);
    seen_ = std::move(other.seen_);
    unseen_ = std::move(other.unseen_);
    other.folders_.clear();
    other.seen_.clear();
    other.unseen_.clear();
  }
  return *this;
}

FolderSyncs::~FolderSyncs() { Sync(); }

void FolderSyncs::Add(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  struct stat st {};
  const bool added = ::stat(folder.c_str(), &st) == 0 ? seen_.emplace(st.st_dev, st.st_ino).second
                                                      : unseen_.insert(folder).second;
  if (added) folders_.push_back(std::move(folder));
}

void FolderSyncs::Sync() {
  // Appending "." makes SyncFolderOf's parent_path the folder itself.
  for (const std::filesystem::path& folder : folders_) SyncFolderOf(folder / ".");
  folders_.clear();
  seen_.clear();
  unseen_.clear();
}

}  // namespace velmo
