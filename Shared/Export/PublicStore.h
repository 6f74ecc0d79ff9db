#pragma once
// Whether a server has a public information store, told from what the
// server has, not from how a read of the store failed: a store read gives
// the same result for a store that is not there and for one that cannot be
// read. A collection whose public-store pages came back empty asks this
// before it counts them as failed. Used by the scheduled collector and by
// Export Plus.
#include <optional>
#include <string>

namespace velmo::exporting {

enum class PublicStore {
  Present,  // the server's public store object is in the directory
  Absent,   // the server is, and the directory has no public store object of it
  Unknown,  // the directory could not tell (not reached, refused, the server's entry missing)
};

// The server's public store object ("cn=Microsoft Public MDB" below the
// server's entry in the site's configuration), bound as the collection
// binds: with the user name and password when a user name is given, else
// as the caller.
PublicStore ServerPublicStore(const std::string& server, const std::string& organisation, const std::string& site,
                              const std::string& user, const std::string& password);

// Whether a logon with the mail profile opens a public store: its session's
// store table lists one. nullopt when the profile cannot log on or the
// table cannot be read.
std::optional<bool> ProfileOpensPublicStore(const std::string& profile);

}  // namespace velmo::exporting
