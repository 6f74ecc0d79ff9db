// The private and the public information store of a server: the store's
// General row, its permission rows, the public store's e-mail addresses and
// the store service's diagnostics-logging rows.
#include <string>
#include <vector>

#include "ComError.h"
#include "Exch55Info.h"
#include "ExchConfigText.h"

// Passes Guarded a CallItem that names the private store's error kind, its General table, its
// permission table and the store's path under the site, then runs CollectStore for the private
// store inside it.
void Exch55Info::GetPrivateISInfo(const std::string& strServerName, const std::string& strUserName,
                                  const std::string& strPassword, std::string* strRetErrorMsg) {
  const CallItem item{"Private Information Store object@@ ", "  @@   ", "ServerPrivateISGeneral", "",
                      {"ServerPrivateISPerm"},
                      "cn=Configuration/cn=Servers/cn=" + strServerName + "/cn=Microsoft Private MDB"};
  Guarded("GetPrivateISInfo", strServerName, item, strRetErrorMsg,
          [&](std::string& err) { CollectStore(false, strServerName, strUserName, strPassword, err); });
}

// Same as the private call, but the item's separator is "  @@ " rather than "  @@   ", and it
// lists both ServerPublicISPerm and ServerPublicISMiscInfo as tables the call feeds.
void Exch55Info::GetPublicISInfo(const std::string& strServerName, const std::string& strUserName,
                                 const std::string& strPassword, std::string* strRetErrorMsg) {
  const CallItem item{"Public Information Store object@@  ", "  @@ ", "ServerPublicISGeneral", "",
                      {"ServerPublicISPerm", "ServerPublicISMiscInfo"},
                      "cn=Configuration/cn=Servers/cn=" + strServerName + "/cn=Microsoft Public MDB"};
  Guarded("GetPublicISInfo", strServerName, item, strRetErrorMsg,
          [&](std::string& err) { CollectStore(true, strServerName, strUserName, strPassword, err); });
}

// One routine serves both stores: publicStore picks the object path, the General table, the
// permission table and the bind-failure text; only the private row adds quota limits and the
// public folder server, and only the public store writes address rows.
void Exch55Info::CollectStore(bool publicStore, const std::string& strServerName, const std::string& strUserName,
                              const std::string& strPassword, std::string& strRetErrorMsg) {
  const std::string procedure = publicStore ? "GetPublicISInfo" : "GetPrivateISInfo";
  // On failure StartCall has already logged, noted the whole call as failed and traced the end, so
  // nothing more is done here.
  if (!StartCall(procedure, strServerName + "-" + strUserName + "-", strServerName, strUserName, strPassword,
                 strRetErrorMsg))
    return;

  ObjectPath = OrgRdn + "/" + SiteRdn + "/cn=Configuration/cn=Servers/cn=" + strServerName +
               (publicStore ? "/cn=Microsoft Public MDB" : "/cn=Microsoft Private MDB");
  const std::string user = AdminUser(strUserName);
  BeginCall(user, strPassword);
  // The store's object not bound leaves every page of the call not whole,
  // each under the key a whole call of it removes (its own tables at "",
  // the store's Diagnostics Logging at the store's path).
  const BindFailureText failure =
      publicStore ? BindFailureText{"Public Information Store object@@  ", "  @@ ",
                                    "Binding to the Public Information Store object  '", "''"}
                  : BindFailureText{"Private Information Store object@@ ", "  @@   ",
                                    "Binding to the Private Information Store object  '", "''"};
  DirObjectPtr store;
  // BindOrReport has already set the error text, logged the failure with the admin user and traced
  // the end when it returns false.
  if (!BindOrReport("LDAP://" + strServerName + "/" + ObjectPath, user, strPassword, failure, procedure,
                    strServerName + "-" + user + "-", strRetErrorMsg, store))
    return;

  // The journal and page exist only once the store is bound. WritePage and, when the call stopped,
  // EndStoppedCall use them at the end.
  velmo::db::WriteJournal journal;
  velmo::db::PageWrite page(DatabasePath);
  OpenDBConnection();
  OpenRecordset(publicStore ? "select * from ServerPublicISGeneral" : "select * from ServerPrivateISGeneral");
  LoadInfo(*store, {"Admin-Display-Name", "rdn", "DXA-Flags", "Garbage-Coll-Period", "MDB-Storage-quota",
                    "MDB-Over-quota-Limit", "DXA-Task", "Home-Public-Server", "createTimestamp"});
  std::string displayName, directoryName;
  ReadText(*store, "Admin-Display-Name", displayName);
  ReadText(*store, "rdn", directoryName);

  std::string retention;
  double seconds = 0;
  // Retention stays empty when Garbage-Coll-Period cannot be read. Otherwise DaysText turns the
  // seconds into the column's text.
  if (ReadNumber(*store, "Garbage-Coll-Period", seconds)) retention = DaysText(seconds);
  double flags = 0;
  // Only a readable, nonzero DXA-Flags gives "Yes". Flags of 0 or an unreadable attribute both
  // give "No".
  const std::string backup = ReadNumber(*store, "DXA-Flags", flags) && flags != 0 ? "Yes" : "No";
  std::string warning, prohibitSend, prohibitAll, created;
  ReadText(*store, "MDB-Storage-quota", warning);
  ReadText(*store, "createTimestamp", created);

  // The public row has eight columns. The private row has eleven, adding prohibitSend, prohibitAll
  // and publicServer.
  if (publicStore) {
    if (DbRecordset)
      AddRow(*DbRecordset, Row{strServerName, ObjectPath, displayName, directoryName, retention, backup, warning,
                               created});
  } else {
    ReadText(*store, "MDB-Over-quota-Limit", prohibitSend);
    ReadText(*store, "DXA-Task", prohibitAll);
    // The public folder server: the alias of the public store the private
    // store names; its name as stored when that store has no alias, and
    // nothing when it cannot be found.
    std::string publicServer, dn;
    if (ReadText(*store, "Home-Public-Server", dn)) {
      publicServer = dn;
      try {
        auto named = BindReferenced(dn);
        ReadText(*named, "uid", publicServer);
      } catch (const velmo::ComError&) {
        publicServer = "";
      }
    }
    if (DbRecordset)
      AddRow(*DbRecordset, Row{strServerName, ObjectPath, displayName, directoryName, retention, backup, warning,
                               prohibitSend, prohibitAll, publicServer, created});
  }

  // Permission rows are written whether or not the General recordset opened, named by the display
  // and directory names read above.
  GetObjectPermissions(*store, "", displayName, directoryName,
                       publicStore ? "ServerPublicISPerm" : "ServerPrivateISPerm", "", "", ObjectPath);

  if (publicStore) {
    // The store's addresses: SMTP, X.400, then its other addresses as
    // stored ("type$address").
    LoadInfo(*store, {"mail", "textencodedORaddress", "otherMailbox"});
    // The SMTP and X.400 entries are always present, even when mail or textencodedORaddress is
    // empty, so the misc table gets at least two rows.
    const std::vector<std::string> addresses = ObjectAddresses(*store);
    OpenRecordset("select * from ServerPublicISMiscInfo");
    if (DbRecordset)
      for (const auto& entry : addresses)
        AddRow(*DbRecordset, Row{strServerName, ObjectPath, displayName, directoryName, "", "",
                                 entry.empty() ? "" : AddressType(entry), AddressOf(entry), "", ""});
  }
  store.reset();

  std::string unused;
  // Mode 1 matches the MTA's registry read. The third output is not used for the stores.
  GetDataFromRegistry(1, displayName, directoryName, unused);
  CloseRecordset();
  CloseDBConnection();
  // The page is written before the stop check. The last argument tells EndStoppedCall whether an
  // error text already exists for this call.
  WritePage(page);
  if (Stopped())
    EndStoppedCall(journal, failure.kind, failure.separator,
                   failure.logBefore + "LDAP://" + strServerName + "/" + ObjectPath + failure.logAfter +
                       " using credential '" + user + "'",
                   strRetErrorMsg, !strRetErrorMsg.empty());
  // The end trace uses the user AdminUser returned, while the start trace in StartCall used the
  // name as passed in.
  LogTrace(procedure + " End", strServerName + "-" + user + "-");
}
