// Connectors of the site's Connections container: the dispatch by kind and
// the readers of the Internet Mail, Site, Newsfeed and MS Mail connectors.
// Every connector row carries the Connections container's path; connectors
// are told apart by their directory name.
#include <algorithm>
#include <string>
#include <vector>

#include "ComError.h"
#include "DateText.h"
#include "Exch55Info.h"
#include "ExchConfigText.h"
#include "RemoteRegistry.h"

using velmo::collector::Contains;
using velmo::collector::Piece;
using velmo::collector::Split;

namespace reg = velmo::reg;

namespace {

// Reads a list by position. An index past the end gives a reference to a static empty string, so
// two lists of unequal length can be walked together.
const std::string& At(const std::vector<std::string>& list, size_t i) {
  static const std::string empty;
  return i < list.size() ? list[i] : empty;
}

// Turns the registry's client-language number into a name by its place in the table. For example,
// 1 gives "French", and 5 or above gives empty text.
const char* LanguageText(reg::DWORD language) {
  static const char* const kLanguages[] = {"English", "French", "German", "Spanish", "Italian"};
  return language < 5 ? kLanguages[language] : "";
}

}  // namespace

// Binds to the site's Connections container, lists its children once, then hands each name to the
// reader for its kind. Each reader writes its own rows and leaves a message, and that message is
// added to err. Early returns leave err as StartCall or BindOrReport filled it.
void Exch55Info::GetConnectorInfo(const std::string& strServerName, const std::string& strUserName,
                                  const std::string& strPassword, std::string* strRetErrorMsg) {
  // Names ConnectorGeneral as the main table, the four other tables the connector readers fill,
  // and the container's path, and hands them all to Guarded.
  const CallItem item{"Connections container@@    ", "  @@   ", "ConnectorGeneral", "",
                      {"ConnectorPerm", "ConnectorMiscInfo", "ConnectorDelivRestr", "ConnectorNewsfeed"},
                      "cn=Configuration/cn=Connections"};
  Guarded("GetConnectorInfo", strServerName, item, strRetErrorMsg, [&](std::string& err) {
    if (!StartCall("GetConnectorInfo", strServerName + "-" + strUserName + "-", strServerName, strUserName,
                   strPassword, err))
      return;
    // SiteRdn and OrgRdn must already hold the site's and organization's names, because the
    // container's path is built from them.
    const std::string path =
        "LDAP://" + strServerName + "/CN=Connections,CN=Configuration," + SiteRdn + "," + OrgRdn;
    const std::string user = AdminUser(strUserName);
    // The trace parameters use the name AdminUser returned, not the name the caller passed.
    // StartCall was given the caller's name.
    const std::string params = strServerName + "-" + user + "-";
    BeginCall(user, strPassword);
    DirObjectPtr container;
    if (!BindOrReport(path, user, strPassword,
                      {"Connections container@@    ", "  @@   ", "Listing objects under Connections Container '"},
                      "GetConnectorInfo", params, err, container))
      return;
    // A listing cut short, a server lost or a refused write stops the call
    // and takes back the rows of the connectors read before.
    velmo::db::WriteJournal journal;
    velmo::db::PageWrite page(DatabasePath);
    // The names are read in full before any connector is bound. The container handle is then
    // released, so it is not held while each connector object is open.
    const std::vector<std::string> names = ChildNames(*container);
    container.reset();

    // The kind is told by the name, tested in this order; cc:Mail
    // connectors are not collected.
    for (const auto& name : names) {
      // Once the call is stopped, the remaining names are skipped. The rows written so far are
      // kept until EndStoppedCall below.
      if (Stopped()) break;
      std::string message;
      // The cc:Mail test comes before the others, so a cc:Mail name is skipped even if it also
      // contains another kind's text. After that, the first kind that matches wins.
      if (Contains(name, "cc:Mail Connector")) continue;
      if (Contains(name, "Internet Mail Connector"))
        GetIMCInfo(name, user, strPassword, message);
      else if (Contains(name, "MS Mail Connector"))
        GetMSMailInfo(name, user, strPassword, message);
      else if (Contains(name, "Site Connector"))
        GetSiteConnectorInfo(name, user, strPassword, message);
      else if (Contains(name, "Newsfeed"))
        GetNewsfeedInfo(name, user, strPassword, message);
      else
        continue;
      // A "_" and the connector's message are added for every connector that was read, even when
      // the message is empty. For example, two clean connectors add "__".
      err += "_" + message;
    }
    // The page is written whether or not the loop was stopped. The stopped case then reports the
    // listing's path and credential.
    WritePage(page);
    if (Stopped())
      EndStoppedCall(journal, "Connections container@@    ", "  @@   ",
                     "Listing objects under Connections Container '" + path + "' using credential '" + user + "'",
                     err, true);
    LogTrace("GetConnectorInfo End", params);
  });
}

// Shared start of every connector reader. It traces the start, clears message, fixes ObjectPath
// for the rows that follow, and binds the named child under BoundServer. On failure it returns
// false, and message holds the report built from objectName, kindPadding and separator.
bool Exch55Info::OpenConnector(const std::string& procedure, const std::string& params,
                               const std::string& connectorName, const std::string& strUserName,
                               const std::string& strPassword, const std::string& objectName,
                               const std::string& kindPadding, const std::string& separator, std::string& message,
                               DirObjectPtr& connector) {
  LogTrace(procedure + " Start", params);
  message = "";
  // ObjectPath is a member. Every row, permission read and registry note made afterwards for this
  // connector carries it, so it must be set before any of them.
  ObjectPath = OrgRdn + "/" + SiteRdn + "/cn=Configuration/cn=Connections";
  return BindOrReport("LDAP://" + BoundServer + "/" + ObjectPath + "/" + connectorName, strUserName, strPassword,
                      {objectName + " object@@" + kindPadding, separator, "Binding to the " + objectName + " object '"},
                      procedure, params, message, connector);
}

// Fills ConnectorMiscInfo from Routing-List, so the caller must have opened that recordset first.
// Each entry's type, address and cost go into the row, and the scope is always "Organization". For
// example, two entries give two rows.
void Exch55Info::WriteAddressSpaceRows(DirObject& connector, const std::string& displayName,
                                       const std::string& directoryName) {
  // One row per entry, or one bare row without any.
  std::vector<std::string> routing;
  // With no open recordset, nothing is written, not even the bare row.
  if (!DbRecordset) return;
  if (ReadList(connector, "Routing-List", routing)) {
    for (const auto& entry : routing) {
      auto space = velmo::collector::ParseAddressSpace(entry);
      AddRow(*DbRecordset, Row{BoundServer, ObjectPath, displayName, directoryName, "", "", "", "", space.type,
                               space.address, space.cost, "Organization", "", "", "", "", ""});
    }
  } else {
    AddRow(*DbRecordset, Row{BoundServer, ObjectPath, displayName, directoryName, "", "", "", "", "", "", "", "", "",
                             "", "", "", ""});
  }
}

// Writes an Internet Mail Connector in a fixed order: its general row, its permissions, its
// address spaces, its delivery restrictions, then its diagnostics-logging levels from the
// registry. Each table gets its own OpenRecordset before its rows.
void Exch55Info::GetIMCInfo(const std::string& connectorName, const std::string& strUserName,
                            const std::string& strPassword, std::string& message) {
  const std::string params = connectorName + "-" + BoundServer + "-" + strUserName + "-";
  DirObjectPtr imc;
  if (!OpenConnector("GetIMCInfo", params, connectorName, strUserName, strPassword, "Internet Mail Connector", "   ",
                     "  @@ ", message, imc))
    return;

  OpenDBConnection();
  OpenRecordset("select * from ConnectorGeneral");
  // Loads every attribute the reads below ask for, Routing-List and the sender lists included.
  LoadInfo(*imc, {"Admin-Display-Name", "rdn", "Computer-Name", "deliv-Cont-Length", "Admin-Description",
                  "createTimestamp", "Routing-List", "Auth-Orig", "UnAuth-Orig"});
  std::string displayName, directoryName, computer, size, note, created;
  ReadText(*imc, "Admin-Display-Name", displayName);
  ReadText(*imc, "rdn", directoryName);
  ReadText(*imc, "Computer-Name", computer);
  ReadText(*imc, "deliv-Cont-Length", size);
  ReadText(*imc, "Admin-Description", note);
  ReadText(*imc, "createTimestamp", created);
  if (DbRecordset)
    AddRow(*DbRecordset, Row{BoundServer, ObjectPath, displayName, directoryName, computer, size, "", "", "", "", "",
                             "", "", note, created});

  // Writes the connector's permission rows to ConnectorPerm, tied to ObjectPath.
  GetObjectPermissions(*imc, "", displayName, directoryName, "ConnectorPerm", "", "", ObjectPath);

  // The address space.
  OpenRecordset("select * from ConnectorMiscInfo");
  WriteAddressSpaceRows(*imc, displayName, directoryName);

  // Senders by their common name; one that cannot be found keeps its
  // place as an empty entry.
  auto senders = [&](const char* attribute, const char* none) {
    std::vector<std::string> dns, names;
    // A missing list stands for every sender or none. It gives one entry, "All" or "None", so the
    // table still gets a row.
    if (!ReadList(*imc, attribute, dns)) return std::vector<std::string>{none};
    for (const auto& dn : dns) {
      std::string cn;
      try {
        // A sender whose object cannot be bound or read gets an empty name, so the two lists stay
        // aligned by position.
        ReadText(*BindReferenced(dn), "cn", cn);
      } catch (const velmo::ComError&) {
        cn.clear();
      }
      names.push_back(cn);
    }
    return names;
  };
  // For example, accepted = {a, b} with no UnAuth-Orig list gives rejected = {None}. The rows are
  // then (a, None) and (b, "").
  const auto accepted = senders("Auth-Orig", "All");
  const auto rejected = senders("UnAuth-Orig", "None");
  OpenRecordset("select * from ConnectorDelivRestr");
  if (DbRecordset)
    for (size_t i = 0; i < std::max(accepted.size(), rejected.size()); ++i)
      AddRow(*DbRecordset, Row{BoundServer, ObjectPath, displayName, directoryName, At(accepted, i), At(rejected, i)});
  // The directory object is released before the registry is read.
  imc.reset();

  std::string unused;
  // Mode 1 writes the diagnostics-logging rows for this directory name to their own table. The
  // cleaning text is only filled in mode 0.
  GetDataFromRegistry(1, displayName, directoryName, unused);
  CloseRecordset();
  CloseDBConnection();
  LogTrace("GetIMCInfo End", params);
}

// Writes a Site Connector's general row, permissions, and one misc row per target bridgehead or
// address space. Everything is read before the object is released, and only then are the misc rows
// written.
void Exch55Info::GetSiteConnectorInfo(const std::string& connectorName, const std::string& strUserName,
                                      const std::string& strPassword, std::string& message) {
  const std::string params = connectorName + "-" + BoundServer + "-" + strUserName + "-";
  DirObjectPtr connector;
  if (!OpenConnector("GetSiteConnectorInfo", params, connectorName, strUserName, strPassword, "Site Connector", "    ",
                     "  @@ ", message, connector))
    return;

  OpenDBConnection();
  LoadInfo(*connector, {"Admin-Display-Name", "rdn", "Admin-Description", "createTimestamp", "Cost", "Target-MTAs",
                        "Routing-List", "Authorized-User", "Authorized-Domain"});
  OpenRecordset("select * from ConnectorGeneral");
  std::string displayName, directoryName, cost, note, created;
  ReadText(*connector, "Admin-Display-Name", displayName);
  ReadText(*connector, "rdn", directoryName);
  ReadText(*connector, "Cost", cost);
  ReadText(*connector, "Admin-Description", note);
  ReadText(*connector, "createTimestamp", created);
  // The target site and the local bridgehead are not kept on the connector
  // object; their columns stay empty.
  if (DbRecordset)
    AddRow(*DbRecordset, Row{BoundServer, ObjectPath, displayName, directoryName, "", "", "", cost, "", "", "", "", "",
                             note, created});

  GetObjectPermissions(*connector, "", displayName, directoryName, "ConnectorPerm", "", "", ObjectPath);

  // Bridgehead servers of the target site ("server§cost") and address
  // space entries, paired by position; a missing list still gives one row,
  // so the override account is always written.
  std::vector<std::string> values;
  std::vector<std::pair<std::string, std::string>> targets;
  if (ReadList(*connector, "Target-MTAs", values)) {
    for (const auto& v : values) {
      // Each Target-MTAs entry is split at the section sign. The first piece is the server, and
      // the piece at index 1 is its cost.
      auto pieces = Split(v, velmo::collector::kSectionSign);
      targets.emplace_back(pieces[0], Piece(pieces, 1));
    }
  } else {
    targets.emplace_back("", "");
  }
  std::vector<velmo::collector::SiteAddressSpace> spaces;
  values.clear();
  if (ReadList(*connector, "Routing-List", values)) {
    for (const auto& v : values) spaces.push_back(velmo::collector::ParseSiteAddressSpace(v));
  } else {
    // A default address space stands in for a missing list, so the loop below still writes one
    // row.
    spaces.emplace_back();
  }
  std::string account, domain;
  ReadText(*connector, "Authorized-User", account);
  ReadText(*connector, "Authorized-Domain", domain);
  connector.reset();

  OpenRecordset("select * from ConnectorMiscInfo");
  if (DbRecordset) {
    // Targets and spaces are paired by position, and the shorter list is padded with empty values.
    // For example, two targets and three spaces give three rows, and the third has no server or
    // cost. The account and domain repeat on every row.
    for (size_t i = 0; i < std::max(targets.size(), spaces.size()); ++i) {
      const velmo::collector::SiteAddressSpace space = i < spaces.size() ? spaces[i] : velmo::collector::SiteAddressSpace{};
      const auto target = i < targets.size() ? targets[i] : std::pair<std::string, std::string>{};
      AddRow(*DbRecordset, Row{BoundServer, ObjectPath, displayName, directoryName, "", "", "", "", space.type,
                               space.address, space.cost, space.scope, "", target.first, target.second, account,
                               domain});
    }
  }
  CloseRecordset();
  CloseDBConnection();
  LogTrace("GetSiteConnectorInfo End", params);
}

// Reads every Newsfeed attribute first, releases the object, and only then opens the database. One
// ConnectorNewsfeed row is written per inbound host. This reader writes no permission or registry
// rows.
void Exch55Info::GetNewsfeedInfo(const std::string& connectorName, const std::string& strUserName,
                                 const std::string& strPassword, std::string& message) {
  const std::string params = connectorName + "-" + BoundServer + "-" + strUserName + "-";
  DirObjectPtr feed;
  if (!OpenConnector("GetNewsfeedInfo", params, connectorName, strUserName, strPassword, "Newsfeed", "",
                     "@@", message, feed))
    return;

  LoadInfo(*feed, {"Admin-Display-Name", "rdn", "Newsfeed-Type", "Enabled", "INSAdmin", "Admin-Description",
                   "createTimestamp", "deliv-Cont-Length", "Submission-Cont-Length", "Usenet-Site-Name",
                   "Usenet-Host-Name", "Inbound-Host", "Connection-Type", "RAS-Account", "RAS-Phonebook-Entry-Name",
                   "Require-SSL", "Authorized-User", "Inbound-DN"});
  std::string displayName, directoryName, type, note, created, incoming, outgoing, siteName, hostName;
  ReadText(*feed, "Admin-Display-Name", displayName);
  ReadText(*feed, "rdn", directoryName);
  // The three known numbers become words. Any other value is kept as read, and an unreadable value
  // stays empty.
  if (ReadText(*feed, "Newsfeed-Type", type)) {
    if (type == "0")
      type = "Inbound";
    else if (type == "1")
      type = "Outbound";
    else if (type == "2")
      type = "Inbound and Outbound";
  }
  // Flags that cannot be read leave their columns empty.
  auto flagText = [&](const char* attribute, const char* yes, const char* no) {
    bool flag = false;
    // Gives yes or no by the flag, and empty text when the attribute cannot be read.
    return ReadBool(*feed, attribute, flag) ? std::string(flag ? yes : no) : std::string();
  };
  const std::string enabled = flagText("Enabled", "True", "False");
  // An account named by its distinguished name: its common name; the name
  // itself when it has none; nothing when it cannot be found.
  auto accountName = [&](const char* attribute) {
    std::string dn;
    if (!ReadText(*feed, attribute, dn)) return std::string();
    try {
      auto account = BindReferenced(dn);
      std::string cn = dn;
      ReadText(*account, "cn", cn);
      return cn;
    } catch (const velmo::ComError&) {
      return std::string();
    }
  };
  const std::string administrator = accountName("INSAdmin");
  ReadText(*feed, "Admin-Description", note);
  ReadText(*feed, "createTimestamp", created);
  // Unreadable size limits are written as "0", whereas the Internet Mail and MS Mail readers leave
  // their size column empty.
  if (!ReadText(*feed, "deliv-Cont-Length", incoming)) incoming = "0";
  if (!ReadText(*feed, "Submission-Cont-Length", outgoing)) outgoing = "0";
  ReadText(*feed, "Usenet-Site-Name", siteName);
  ReadText(*feed, "Usenet-Host-Name", hostName);
  std::vector<std::string> hosts;
  // A missing or empty host list becomes one empty host, so the feed still gets a row.
  if (!ReadList(*feed, "Inbound-Host", hosts) || hosts.empty()) hosts.assign(1, "");
  // The dial-up settings are read only for a dial-up connection.
  std::string connectionType, account, connection;
  bool lan = false;
  // True means a LAN connection. Any false value reads the account and phonebook entry, and an
  // unreadable flag leaves all three columns empty.
  if (ReadBool(*feed, "Connection-Type", lan)) {
    if (lan) {
      connectionType = "Connect using my Local Area Network (LAN)";
    } else {
      connectionType = "Connect using Dial-up Networking";
      ReadText(*feed, "RAS-Account", account);
      ReadText(*feed, "RAS-Phonebook-Entry-Name", connection);
    }
  }
  const std::string ssl = flagText("Require-SSL", "Yes", "No");
  std::string outboundLogin;
  ReadText(*feed, "Authorized-User", outboundLogin);
  const std::string inboundLogin = accountName("Inbound-DN");
  feed.reset();

  OpenDBConnection();
  OpenRecordset("select * from ConnectorNewsfeed");
  // One row per inbound host; every other column repeats. For example, two hosts give two
  // identical rows apart from the host column.
  if (DbRecordset)
    for (const auto& host : hosts)
      AddRow(*DbRecordset, Row{BoundServer, ObjectPath, displayName, directoryName, type, enabled, administrator, note,
                               created, outgoing, incoming, siteName, hostName, host, connectionType, connection,
                               account, ssl, outboundLogin, inboundLogin});
  CloseRecordset();
  CloseDBConnection();
  LogTrace("GetNewsfeedInfo End", params);
}

// Writes an MS Mail Connector like the Internet Mail reader, except that four general columns come
// from the connector service's registry key. The address spaces and diagnostics logging follow the
// general row.
void Exch55Info::GetMSMailInfo(const std::string& connectorName, const std::string& strUserName,
                               const std::string& strPassword, std::string& message) {
  const std::string params = connectorName + "-" + BoundServer + "-" + strUserName + "-";
  DirObjectPtr connector;
  if (!OpenConnector("GetMSMailInfo", params, connectorName, strUserName, strPassword, "MSMail Connector", "  ",
                     "  @@ ", message, connector))
    return;

  OpenDBConnection();
  OpenRecordset("select * from ConnectorGeneral");
  LoadInfo(*connector, {"Admin-Display-Name", "rdn", "Computer-Name", "deliv-Cont-Length", "Admin-Description",
                        "createTimestamp", "Routing-List"});
  std::string displayName, directoryName, computer, size, note, created;
  ReadText(*connector, "Admin-Display-Name", displayName);
  ReadText(*connector, "rdn", directoryName);
  ReadText(*connector, "Computer-Name", computer);
  ReadText(*connector, "deliv-Cont-Length", size);

  // The connector service's settings from the server's registry. When the
  // registry or the key cannot be reached the four columns stay empty, one
  // line says why, and the connector's rows are written all the same.
  std::string adminAccount, language, compatibility, tracking;
  reg::HKEY remote = nullptr, key = nullptr;
  // RegistryAnswered marks ConnectorGeneral as read from the registry, and it records any failure
  // other than a missing key or path.
  reg::LONG rc = reg::RegConnectRegistryA(BoundServer.c_str(), reg::HKEY_LOCAL_MACHINE, &remote);
  if (!RegistryAnswered(rc, "ConnectorGeneral")) {
    // The handle is cleared after a failed connect, so the close below skips it.
    remote = nullptr;
    WriteErrorLog(velmo::NowText(), "RegConnectRegistry Error in GetMSMailInfo", std::to_string(rc),
                  velmo::collector::RegistryErrorText(rc));
  } else {
    rc = reg::RegOpenKeyExA(remote, "SYSTEM\\CurrentControlSet\\Services\\MSExchangeMSMI\\Parameters", 0,
                            reg::KEY_READ, &key);
    if (!RegistryAnswered(rc, "ConnectorGeneral")) {
      key = nullptr;
      WriteErrorLog(velmo::NowText(), "RegOpenKeyEx Error in GetMSMailInfo", std::to_string(rc),
                    velmo::collector::RegistryErrorText(rc));
    }
  }
  if (key) {
    // Numbers that cannot be read count as 0.
    auto number = [&](const char* name) {
      reg::DWORD value = 0;
      // Any failed read, whether the value is missing or not a number, counts as 0.
      if (reg::QueryDword(key, name, value) != reg::ERROR_SUCCESS) value = 0;
      return value;
    };
    if (reg::QueryString(key, "AdminAccount", adminAccount) != reg::ERROR_SUCCESS) adminAccount.clear();
    language = LanguageText(number("ClientLanguage"));
    // Any nonzero number counts as "Yes". For example, 2 gives "Yes" and 0 gives "No".
    compatibility = number("Max 3.X Compatibility") != 0 ? "Yes" : "No";
    tracking = number("EnableMessageTracking") != 0 ? "Yes" : "No";
    reg::RegCloseKey(key);
  }
  // The key is closed inside the block before the remote root is closed here; each handle is
  // closed only when it was opened.
  if (remote) reg::RegCloseKey(remote);

  ReadText(*connector, "Admin-Description", note);
  ReadText(*connector, "createTimestamp", created);
  // Without the registry, the four service columns are written empty, and the directory values
  // still fill the row.
  if (DbRecordset)
    AddRow(*DbRecordset, Row{BoundServer, ObjectPath, displayName, directoryName, computer, size, "", "", "",
                             adminAccount, language, compatibility, tracking, note, created});

  OpenRecordset("select * from ConnectorMiscInfo");
  WriteAddressSpaceRows(*connector, displayName, directoryName);
  connector.reset();

  std::string unused;
  // Mode 1 with this directory name reads the MS Mail connector service's diagnostics levels, when
  // the name matches that service.
  GetDataFromRegistry(1, displayName, directoryName, unused);
  CloseRecordset();
  CloseDBConnection();
  LogTrace("GetMSMailInfo End", params);
}
