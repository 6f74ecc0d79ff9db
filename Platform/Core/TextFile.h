#pragma once
// Small text-file helpers: append a line, read all lines, replace a file
// whole, look at or remove a file.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class FolderSyncs;
// What a look at a file's name found. Only "no such file" (ENOENT) is
// absence: any other failure of the look (EIO, ESTALE, EACCES, ENOTDIR...)
// says nothing of the file, which may well be there.
enum class FileLook { Found, NotFound, Failed };

struct FileLookResult {
  FileLook look = FileLook::NotFound;
  int error = 0;       // the errno of a failed look
  std::string reason;  // the system's text of a failed look
  mode_t mode = 0;     // the type and permission bits of what was found
  uid_t owner = 0;     // and its owner

  bool Found() const { return look == FileLook::Found; }
  bool NotFound() const { return look == FileLook::NotFound; }
  bool Failed() const { return look == FileLook::Failed; }
};

// Looks at the name itself (lstat): a symbolic link is found as the link,
// whether or not its target exists. With followLinks the look is at what
// the name leads to (stat); a link to nothing is still found (as a link),
// not taken for a missing file.
FileLookResult LookAtFile(const std::filesystem::path& file, bool followLinks = false);

// Removes a file's name (unlink). A name already gone is success, also
// where the removal is refused (a read-only file system) and a look shows
// it absent; any other failure is said with the system's text in *reason.
bool RemoveFile(const std::filesystem::path& file, std::string* reason = nullptr);

// Appends text and CR LF to the file, creating it (not its folder) when
// missing. The file is opened and closed for the one line, so lines of
// several processes interleave whole. It never waits: a named pipe in the
// file's place gets the line only when a reader has it open and room is
// left. Returns false when it could not write.
bool AppendLine(const std::filesystem::path& file, const std::string& text);

// Opens a file for reading without ever waiting on it. Only a regular file
// is opened: a named pipe (whose plain open waits for a writer, for good), a
// device, a socket or a folder is refused before it is opened, and, should
// the name be swapped meanwhile, by a look at what was opened (the open does
// not wait: O_NONBLOCK, then fstat). The descriptor is returned in blocking
// mode and closes on exec; -1 on failure, with *err the errno of the failure
// (0 when the file is not a regular file) and *notRegular set accordingly.
int OpenRegularFile(const std::filesystem::path& file, int* err = nullptr, bool* notRegular = nullptr);

// Syncs the folder holding `file`, after a file was renamed into place
// there, so that the new name survives a power cut as the synced contents
// do. The write itself is done by then: a folder that cannot be opened (a
// drop box this user may write but not read) or synced is no failure of
// it, as SQLite treats its own folder syncs, and nothing is reported.
void SyncFolderOf(const std::filesystem::path& file);

// Replaces a file whole, or not at all. The new contents go to a temporary
// file in the file's folder, one without a name where the file system
// allows it (a writer killed part-way leaves nothing), else a hidden
// ".<name>.XXXXXX". Everything goes through the file's own descriptor:
// every write is checked, the file is synced and closed with both checked,
// and only then is it renamed over the file and the folder synced (or the
// folder left to the batch's one sync), so a
// disk that reports a full share, a quota or a failure at the sync or the
// close fails the replacement like a failed write. A failure at any step
// leaves the file as it was and removes the temporary file; Reason() gives
// the system's text. Dropped before Commit, it leaves nothing behind.
class FileReplacement {
 public:
  struct Options {
    // A symbolic link in the file's place has its target replaced and
    // stays; else the link itself is replaced.
    bool throughLink = false;
    // An existing file keeps its permission bits where the file system
    // keeps modes; one that cannot set them (a FAT drive, some network and
    // desktop mounts) gives the new file the mode it gives its files.
    bool keepMode = true;
    // A new file's permission bits, less the umask unless exactMode.
    mode_t newMode = 0666;
    bool exactMode = false;
    // An existing file this user may not write is refused, not replaced.
    bool refuseUnwritable = false;
    // The folder's sync after the rename is left to this batch, which
    // syncs each of its folders once after its last file.
    FolderSyncs* folderSyncs = nullptr;
  };
  // The step that failed: making the temporary file, writing, syncing or
  // closing it, putting it in the file's place.
  enum class Step { None, Create, Write, Rename };

  FileReplacement(const std::filesystem::path& file, const Options& options);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Writes all the bytes; false once anything failed.
  bool Write(std::string_view bytes);
  // Syncs, closes and renames; false when the file was not replaced.
  bool Commit();

  Step Failed() const { return failed_; }
  const std::string& Reason() const { return reason_; }

 private:
  bool Fail(Step step, int error);
  void Discard();

  int lookError_ = 0;             // a failed look along the links to the file
  std::filesystem::path target_;  // the file replaced (a link's target)
  std::filesystem::path named_;   // the temporary file's name, once it has one
  int fd_ = -1;
  bool unnamed_ = false;
  FolderSyncs* folderSyncs_ = nullptr;
  Step failed_ = Step::None;
  std::string reason_;
};

// Reads a text file's lines (CR LF or LF); false when it cannot be opened.
// A last line without a line end is kept.
bool ReadLines(const std::filesystem::path& file, std::vector<std::string>& lines);

}  // namespace velmo
