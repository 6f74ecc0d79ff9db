#pragma once
// The mail profiles of this machine, as the messaging subsystem keeps them:
// the file "profiles.txt" of the providers folder (ProviderFolder.h), one
// profile per line:
//   profile name <TAB> home server
// e.g. "EX1 Profile<TAB>EX1". Names match without regard to case; the
// file's order is the order profiles are listed in. A line of another form
// is logged once and left out (ProviderFolder.h).
#include <optional>
#include <string>
#include <vector>

namespace velmo::mapi {

struct Profile {
  std::string name;
  std::string homeServer;
};

// Every profile, in file order (empty when the file is missing).
// unreadable, when given, receives why a file that is there could not be
// read, as the error log says it ("'<file>' cannot be read: <why>"), and
// is emptied when the file was read or is not there.
std::vector<Profile> ReadProfiles(std::string* unreadable = nullptr);
// The profile of that name, or nullopt.
std::optional<Profile> FindProfile(const std::string& name);
// What a logon says when the profiles file is there but cannot be read,
// given ReadProfiles' unreadable: "The mail profiles cannot be read: "
// followed by it. A logon then fails with MAPI_E_NO_ACCESS (0x80070005),
// as a provider file that cannot be read fails its reader; it neither
// shows the chooser nor takes the file for no profiles.
std::string UnreadableProfilesText(const std::string& unreadable);

}  // namespace velmo::mapi
