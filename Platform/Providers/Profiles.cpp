/*
 * Parses "profiles.txt" from the providers folder into name/home-server pairs through a shared
 * cache that re-parses only when the file's version changes, and offers case-blind lookup by name.
 */
#include "Profiles.h"

#include "ProviderFolder.h"

namespace velmo::mapi {

namespace {

// "profile name <TAB> home server" lines; a line of another form is logged
// and left out.
std::vector<Profile> Parse(const providers::ProviderText& text) {
  std::vector<Profile> out;
  for (const auto& r : providers::ParseRecords(text.bytes, &text.bad)) {
    // A third field, or an empty name or server, makes the line reported rather than kept.
    if (r.fields.size() != 2 || r.Field(0).empty() || r.Field(1).empty())
      text.bad.Report(r.line, "a line holds a profile name and its home server, separated by TAB");
    else
      out.push_back({r.Field(0), r.Field(1)});
  }
  return out;
}

}  // namespace

std::vector<Profile> ReadProfiles(std::string* unreadable) {
  static providers::ProviderCache<std::vector<Profile>> cache("Mail profiles");
  auto profiles = cache.Get("profiles.txt", Parse, nullptr, unreadable);
  // Absent or unreadable files give nullptr, served as an empty list.
  return profiles ? *profiles : std::vector<Profile>{};
}

std::optional<Profile> FindProfile(const std::string& name) {
  // The first match in file order wins, so a later duplicate name is never returned.
  for (auto& p : ReadProfiles())
    if (providers::EqualsNoCase(p.name, name)) return p;
  return std::nullopt;
}

std::string UnreadableProfilesText(const std::string& unreadable) {
  return unreadable.empty() ? "The mail profiles cannot be read." : "The mail profiles cannot be read: " + unreadable;
}

}  // namespace velmo::mapi
