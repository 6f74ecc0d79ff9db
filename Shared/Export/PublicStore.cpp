/*
 * Tells whether a server has a public store, first from the directory and then from a mail logon.
 * ServerPublicStore binds the server's configuration entry, then the public store object below it,
 * and turns the outcome into Present, Absent or Unknown. ProfileOpensPublicStore logs on with a
 * profile and looks for a public-store row in the session's store table.
 */
#include "PublicStore.h"

#include <memory>
#include <vector>

#include "ComError.h"
#include "Directory.h"
#include "InfoStore.h"

namespace velmo::exporting {

PublicStore ServerPublicStore(const std::string& server, const std::string& organisation, const std::string& site,
                              const std::string& user, const std::string& password) {
  const std::string serverPath = "LDAP://" + server + "/o=" + organisation + "/ou=" + site +
                                 "/cn=Configuration/cn=Servers/cn=" + server;
  const auto bind = [&](const std::string& path) {
    // With an empty user name, the bind runs as the caller and the password is not used.
    return user.empty() ? ads::GetObject(path) : ads::OpenDSObject(path, user, password, 0);
  };
  // The server's own entry first: a public store object missing below an
  // entry that is missing too tells nothing of the server's stores.
  try {
    bind(serverPath);
  } catch (const ComError&) {
    return PublicStore::Unknown;
  }
  try {
    bind(serverPath + "/cn=Microsoft Public MDB");
    return PublicStore::Present;
  } catch (const ComError& e) {
    // Only a missing object counts as Absent; any other error, such as a refused bind, is Unknown.
    return e.Number() == ads::E_NO_SUCH_OBJECT ? PublicStore::Absent : PublicStore::Unknown;
  }
}

std::optional<bool> ProfileOpensPublicStore(const std::string& profile) {
  using namespace velmo::mapi;
  if (profile.empty() || MAPIInitialize(MAPI_NT_SERVICE) != S_OK) return std::nullopt;
  std::optional<bool> opens;
  std::unique_ptr<IMAPISession> session;
  if (MAPILogonEx(0, profile, "", MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE, session) == S_OK && session) {
    std::unique_ptr<IMAPITable> table;
    if (session->GetMsgStoresTable(0, table) == S_OK && table) {
      SPropertyRestriction publicStore;
      publicStore.ulPropTag = PR_MDB_PROVIDER;
      publicStore.prop.ulPropTag = PR_MDB_PROVIDER;
      publicStore.prop.bin.assign(pbExchangeProviderPublicGuid.begin(), pbExchangeProviderPublicGuid.end());
      std::vector<SRow> rows;
      const int32_t hr = table->QueryAllRows({PR_ENTRYID}, &publicStore, rows);
      // MAPI_E_NOT_FOUND is a table read that found no public store, so the result is false. Any
      // other error leaves nullopt.
      if (hr == S_OK || hr == MAPI_E_NOT_FOUND) opens = hr == S_OK && !rows.empty();
    }
    // Release runs in reverse order of opening: the table, then logoff, then the session, then
    // MAPIUninitialize.
    table.reset();
    session->Logoff(0, 0);
  }
  session.reset();
  // This runs whenever MAPIInitialize succeeded, including when the logon failed.
  MAPIUninitialize();
  return opens;
}

}  // namespace velmo::exporting
