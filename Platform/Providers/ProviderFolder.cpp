#include "ProviderFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "AppFolder.h"
#include "TextParts.h"

namespace velmo::providers {

namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::filesystem::path ProviderFolder() {
  if (const char* p = std::getenv("VELMORCAST_PROVIDERS"); p && *p) return std::filesystem::path(p);
  return AppFolder() / "providers";
}

namespace {

using Answer = ProviderLook::Answer;

ProviderLook Failed(const std::filesystem::path& path, const std::string& why) {
  return ProviderLook{Answer::Failed, path, "'" + path.string() + "' " + why};
}

// The entries of a folder, read to the end; false with `why` when the
// folder cannot be opened or its listing is cut by an error.
bool ListFolder(const std::filesystem::path& folder, std::vector<std::string>& names, std::string& why) {
  names.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    why = std::strerror(errno);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) {
    why = std::strerror(err);
    return false;
  }
  return true;
}

// One entry `name` of the folder `parent` (found already): the exact name
// first (one stat), another letter case by the folder's listing.
ProviderLook LookInFolder(const std::filesystem::path& parent, const std::string& name, struct stat& st) {
  const auto exact = parent / name;
  if (::stat(exact.c_str(), &st) == 0) return {Answer::Found, exact, {}};
  const int err = errno;
  struct stat link;
  if (err != ENOENT) return Failed(exact, std::string("cannot be looked at: ") + std::strerror(err));
  if (::lstat(exact.c_str(), &link) == 0) return Failed(exact, "is a link to nothing");
  if (errno != ENOENT) return Failed(exact, std::string("cannot be looked at: ") + std::strerror(errno));
  std::vector<std::string> names;
  std::string why;
  if (!ListFolder(parent, names, why)) return Failed(parent, "cannot be listed: " + why);
  for (const auto& other : names) {
    if (!EqualsNoCase(other, name)) continue;
    const auto found = parent / other;
    if (::stat(found.c_str(), &st) == 0) return {Answer::Found, found, {}};
    const int e = errno;
    if (e == ENOENT && ::lstat(found.c_str(), &link) == 0) return Failed(found, "is a link to nothing");
    return Failed(found, std::string("cannot be looked at: ") + std::strerror(e));
  }
  return {Answer::Absent, exact, {}};
}

}  // namespace

ProviderLook LookForFile(const std::filesystem::path& base, std::string_view relative, bool folder,
                         struct stat* stOut) {
  std::string piece;
  std::vector<std::string> pieces;
  for (char c : relative) {
    if (c == '/' || c == '\\') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  // No name, or one that leaves the folder, names no provider file.
  if (pieces.empty()) return {Answer::Absent, base, {}};
  for (const auto& name : pieces)
    if (name == "." || name == "..") return {Answer::Absent, base, {}};

  // The providers folder itself: missing is absent, anything else that is
  // no folder failed.
  struct stat st;
  if (::stat(base.c_str(), &st) != 0) {
    int err = errno;
    struct stat link;
    if (err == ENOENT) {
      if (::lstat(base.c_str(), &link) == 0) return Failed(base, "is a link to nothing");
      err = errno;
      if (err == ENOENT) return {Answer::Absent, base, {}};
    }
    return Failed(base, std::string("cannot be looked at: ") + std::strerror(err));
  }
  if (!S_ISDIR(st.st_mode)) return Failed(base, std::string("cannot be looked at: ") + std::strerror(ENOTDIR));
  ProviderLook look{Answer::Found, base, {}};
  for (size_t i = 0; i < pieces.size(); ++i) {
    look = LookInFolder(look.path, pieces[i], st);
    if (!look.Found()) return look;
    const bool last = i + 1 == pieces.size();
    if ((!last || folder) && !S_ISDIR(st.st_mode))
      return Failed(look.path, std::string("cannot be looked at: ") + std::strerror(ENOTDIR));
  }
  if (stOut) *stOut = st;
  return look;
}

namespace {
std::atomic<uint64_t> gNextRound{1};
thread_local uint64_t tRound = 0;
thread_local int tRoundDepth = 0;
// The files the open round found or failed at their first look (by their
// relative name in upper case), so none of them is absent later in it.
thread_local std::set<std::string>* tSeenInRound = nullptr;

// Notes a file found or failed in the open round.
void SeenInRound(const std::string& key) {
  if (tRound != 0 && tSeenInRound) tSeenInRound->insert(key);
}
}  // namespace

ProviderLook LookForProviderFile(std::string_view relative, bool folder, struct stat* st) {
  ProviderLook look = LookForFile(ProviderFolder(), relative, folder, st);
  if (tRound == 0 || !tSeenInRound) return look;
  const std::string key = UpperAscii(relative);
  if (look.answer != Answer::Absent)
    tSeenInRound->insert(key);
  else if (tSeenInRound->count(key))
    look = Failed(look.path, "was there at the collection's first look and went away during the collection");
  return look;
}

ProviderLook ListProviderFolder(std::string_view relative, std::vector<std::string>& names) {
  names.clear();
  ProviderLook look = LookForProviderFile(relative, true);
  if (!look.Found()) return look;
  std::string why;
  if (!ListFolder(look.path, names, why)) return Failed(look.path, "cannot be listed: " + why);
  return look;
}

const std::string& Record::Field(size_t i) const {
  static const std::string empty;
  return i < fields.size() ? fields[i] : empty;
}

namespace {

// Whether a line is text: valid UTF-8 without control characters but TAB.
const char* NotText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return "it holds control characters (not a text line)";
    const size_t n = text::Utf8CharLength(s, i);
    if (n == 0) return "it is not UTF-8 text";
    i += n;
  }
  return nullptr;
}

// Calls f(number, line, trimmed) for each meaningful line: byte-order mark
// and trailing CR removed, blank and "#" lines skipped, lines that are not
// text reported and skipped.
template <class F>
void ForEachLine(std::string_view text, BadLines* bad, F f) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (const char* why = NotText(line)) {
      if (bad) bad->Report(number, why);
      continue;
    }
    f(number, line, trimmed);
  }
}

Record Split(int number, std::string_view line) {
  Record r;
  r.line = number;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    r.fields.push_back(Trim(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return r;
}

}  // namespace

std::vector<Record> ParseRecords(std::string_view text, BadLines* bad) {
  std::vector<Record> records;
  ForEachLine(text, bad, [&](int number, std::string_view line, const std::string&) {
    records.push_back(Split(number, line));
  });
  return records;
}

std::vector<Section> ParseSections(std::string_view text, BadLines* bad) {
  std::vector<Section> sections(1);
  ForEachLine(text, bad, [&](int number, std::string_view line, const std::string& trimmed) {
    if (trimmed.front() == '[' && trimmed.back() == ']' && trimmed.find('\t') == std::string::npos) {
      Section s;
      s.name = Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
      s.line = number;
      sections.push_back(std::move(s));
      return;
    }
    sections.back().records.push_back(Split(number, line));
  });
  if (sections.front().records.empty()) sections.erase(sections.begin());
  return sections;
}

LookupRound::LookupRound() {
  if (tRoundDepth++ == 0) {
    tRound = gNextRound.fetch_add(1);
    tSeenInRound = new std::set<std::string>;
  }
}

LookupRound::~LookupRound() {
  if (--tRoundDepth == 0) {
    tRound = 0;
    delete tSeenInRound;
    tSeenInRound = nullptr;
  }
}

uint64_t LookupRound::Current() { return tRound; }

std::shared_ptr<const void> ParsedFiles::Get(std::string_view relative, const Parse& parse, std::string* failure,
                                             std::string* said) {
  if (failure) failure->clear();
  if (said) said->clear();
  // What the entry the lookup leaves behind says of its file.
  const auto served = [failure, said](const Entry& entry) {
    if (failure) *failure = entry.failure;
    if (said) *said = entry.said;
    return entry.value;
  };
  const std::string key = UpperAscii(relative);
  const uint64_t round = tRound;
  std::lock_guard g(mutex_);
  auto it = entries_.find(key);
  // Looked at already in this round (found or not): served as it was then.
  if (round != 0 && it != entries_.end() && it->second.round == round) return served(it->second);
  const std::filesystem::path folder = ProviderFolder();
  struct stat st;
  // Notes the round on the entry the lookup leaves behind.
  struct MarkRound {
    std::map<std::string, Entry>& entries;
    const std::string& key;
    uint64_t round;
    ~MarkRound() {
      if (round == 0) return;
      auto at = entries.find(key);
      if (at != entries.end()) at->second.round = round;
    }
  } mark{entries_, key, round};
  // The file found last time, looked at once; found again (a scan when its
  // letter case differs) only when it is gone or the folder changed.
  if (it != entries_.end() && it->second.folder == folder && !it->second.file.empty() &&
      ::stat(it->second.file.c_str(), &st) == 0) {
    SeenInRound(key);
    if (it->second.settled && it->second.stamp == StampOf(st)) return served(it->second);
  } else {
    const ProviderLook look = LookForProviderFile(relative, false, &st);
    if (!look.Found()) {
      // Failed: logged once per version of what failed, as a file that
      // cannot be read is.
      if (look.Failed()) {
        struct stat at;
        BadLines(look.path, ::lstat(look.path.c_str(), &at) == 0 ? StampOf(at) : FileStamp{}, context_)
            .Report(0, look.failure);
      }
      // Kept inside a round as it was found, so the round does not search
      // the folder again; outside one it is forgotten.
      const std::string text = look.Failed() ? BadLines::FileText(look.path, look.failure) : std::string();
      if (round != 0)
        entries_.insert_or_assign(key, Entry{folder, {}, FileStamp{}, nullptr, 0, false, look.failure, text});
      else
        entries_.erase(key);
      if (failure) *failure = look.failure;
      if (said) *said = text;
      return nullptr;
    }
    if (it == entries_.end() || it->second.file != look.path) {
      entries_.erase(key);
      it = entries_.emplace(key, Entry{folder, look.path, FileStamp{}, nullptr, 0, false, "", ""}).first;
    }
    it->second.folder = folder;
    if (it->second.value && it->second.settled && it->second.stamp == StampOf(st)) return served(it->second);
  }
  Load(it->second, st, parse);
  return served(it->second);
}

std::shared_ptr<const void> ParsedFiles::Load(Entry& entry, const struct stat& st, const Parse& parse) {
  const std::filesystem::path file = entry.file;
  std::string bytes, why;
  FileStamp stamp;
  entry.value = nullptr;
  entry.failure.clear();
  entry.said.clear();
  const int64_t readAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  constexpr int64_t kSettle = 2'000'000'000;  // ns
  if (ReadRegularFile(file, bytes, &stamp, &why)) {
    entry.settled = readAt - std::max(stamp.modified, stamp.changed) > kSettle;
    entry.stamp = stamp;
    BadLines bad(file, stamp, context_);
    entry.value = parse(ProviderText{file, bytes, bad, stamp});
  } else {
    // A refused or unreadable file serves nothing; it is logged once per
    // version, as its bad lines would be.
    entry.stamp = StampOf(st);
    entry.settled = readAt - std::max(entry.stamp.modified, entry.stamp.changed) > kSettle;
    BadLines(file, entry.stamp, context_).Report(0, why);
    entry.failure = why.empty() ? "The file cannot be read." : why;
    entry.said = BadLines::FileText(file, entry.failure);
  }
  return entry.value;
}

const Section* FindSection(const std::vector<Section>& sections, std::string_view name) {
  for (const auto& s : sections)
    if (EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

std::optional<uint64_t> ParseNumber(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  int base = 10;
  size_t i = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

}  // namespace velmo::providers
