// Protocols: the site's protocol defaults (the site's Protocols container)
// and a server's protocol settings (the server's Protocols container), one
// reader per protocol object writing ProtocolGeneral, ProtocolAuthFormat,
// ProtocolMiscInfo and, through the permissions bridge, ProtocolPerm.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ComError.h"
#include "Exch55Info.h"
#include "ExchConfigText.h"
#include "TextParts.h"

using velmo::collector::Piece;
using velmo::collector::Split;

namespace {

// Maps the stored content-type number to the text written to ProtocolAuthFormat. Any value outside
// 0 to 4, negatives included, gives empty text. The caller turns only whole numbers into a long
// before it gets here.
const char* MimeEncoding(long contentType) {
  switch (contentType) {
    case 0:
      return "MIME - Provide message body as plain text;Provide message body as HTML";
    case 1:
      return "MIME - Provide message body as plain text";
    case 2:
      return "UUENCODE - Use Binhex for Macintosh";
    case 3:
      return "UUENCODE Default";
    case 4:
      return "MIME - Provide message body as HTML";
    default:
      return "";
  }
}

// Maps the stored search setting, 0 to 2, to its text for ProtocolMiscInfo. Any other value gives
// empty text.
const char* SubstringSearches(long setting) {
  switch (setting) {
    case 0:
      return "Treat any substring searches as initial substring searches (fast)";
    case 1:
      return "Allow only initial substring searches (fast)";
    case 2:
      return "Allow all substring searches (slow)";
    default:
      return "";
  }
}

// Finds a package name by exact, case-sensitive match in the fixed table. For example, "ntlm"
// matches nothing, while "NTLM" gives "Windows NT Challenge/Response".
const char* MethodOf(const std::string& package) {
  static const std::pair<const char*, const char*> kMethods[] = {
      {"CLEARTEXT", "Basic (Clear Text)"},
      {"CLEARTEXTSSL", "Basic (Clear Text) using SSL"},
      {"NTLM", "Windows NT Challenge/Response"},
      {"NTLMSSL", "Windows NT Challenge/Response using SSL"},
      {"DPA", "MCIS Membership System"},
      {"DPASSL", "MCIS Membership System using SSL"}};
  for (const auto& [name, method] : kMethods)
    if (package == name) return method;
  // A null return tells AuthEntries to skip the entry while keeping its position.
  return nullptr;
}

// The flag of a package entry as a Boolean: a number is true when not 0,
// "True"/"False" read as such; anything else counts as not enabled.
bool FlagOn(const std::string& flag) {
  // Trimming first means that " 1 " counts as a number, and the later check that strtod consumed
  // every character does not reject it.
  std::string f = velmo::collector::Trim(flag);
  if (f == "True" || f == "true" || f == "TRUE") return true;
  if (f.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(f.c_str(), &end);
  // Each piece must hold. strtod must read at least one character, nothing may follow the number,
  // and the value must be nonzero. So "2" and "1.5" are on, while "0", "1x" and "abc" are off.
  return end != f.c_str() && *end == '\0' && v != 0;
}

// Both fields stay empty for a position whose package is unknown, so that position's
// ProtocolAuthFormat row has empty method and enabled columns.
struct AuthEntry {
  std::string method, enabled;
};

// Entries numbered in the list's order; a value whose package is unknown
// keeps its number with empty texts; the entries end at the last known
// package; no known package at all gives one empty entry.
std::vector<AuthEntry> AuthEntries(const std::vector<std::string>& packages) {
  // used records one past the last index that held a known package. It sets the final length, so
  // unknown entries after the last known one are dropped.
  std::vector<AuthEntry> out;
  size_t used = 0;
  for (size_t i = 0; i < packages.size(); ++i) {
    // Each value is split on kSectionSign. The first piece is the flag and the second is the
    // package name. A value with no separator is skipped.
    auto pieces = Split(packages[i], velmo::collector::kSectionSign);
    if (pieces.size() < 2) continue;
    const char* method = MethodOf(pieces[1]);
    if (!method) continue;
    // Growing to i + 1 leaves default-constructed, empty entries for any skipped positions in
    // between. Because i only increases, this never shrinks the vector.
    out.resize(i + 1);
    out[i] = {method, FlagOn(pieces[0]) ? "Yes" : "No"};
    used = i + 1;
  }
  // Example: ["x?FOO", "1?NTLMSSL"], with ? standing for the separator, gives two entries: an
  // empty one, then {"Windows NT Challenge/Response using SSL", "Yes"}. An empty list gives one
  // empty entry.
  out.resize(std::max<size_t>(used, 1));
  return out;
}

}  // namespace

// Collects the site level. It shares CollectProtocols with the server-level method and differs
// only in the level flag and the CallItem texts.
void Exch55Info::GetProtocolInfo(const std::string& strServerName, const std::string& strUserName,
                                 const std::string& strPassword, std::string* strRetErrorMsg) {
  const CallItem item{"Protocols container@@  ", "  @@   ", "ProtocolGeneral", "",
                      {"ProtocolPerm", "ProtocolAuthFormat", "ProtocolMiscInfo"}};
  Guarded("GetProtocolInfo", strServerName, item, strRetErrorMsg,
          [&](std::string& err) { CollectProtocols(false, strServerName, strUserName, strPassword, err); });
}

// Collects one server's Protocols container. The tables are the same as at the site level, so both
// calls write into ProtocolGeneral, ProtocolPerm, ProtocolAuthFormat and ProtocolMiscInfo.
void Exch55Info::GetServerProtocolsInfo(const std::string& strServerName, const std::string& strUserName,
                                        const std::string& strPassword, std::string* strRetErrorMsg) {
  const CallItem item{"Servers-Protocols container@@  ", "  @@   ", "ProtocolGeneral", "",
                      {"ProtocolPerm", "ProtocolAuthFormat", "ProtocolMiscInfo"}};
  Guarded("GetServerProtocolsInfo", strServerName, item, strRetErrorMsg,
          [&](std::string& err) { CollectProtocols(true, strServerName, strUserName, strPassword, err); });
}

// The order matters. StartCall comes first, then page keying, binding, reading every child,
// passing on shared records, and WritePage. EndStoppedCall runs last, and only when the call was
// stopped.
void Exch55Info::CollectProtocols(bool serverLevel, const std::string& strServerName, const std::string& strUserName,
                                  const std::string& strPassword, std::string& strRetErrorMsg) {
  const std::string procedure = serverLevel ? "GetServerProtocolsInfo" : "GetProtocolInfo";
  if (!StartCall(procedure, strServerName + "-" + strUserName + "-", strServerName, strUserName, strPassword,
                 strRetErrorMsg))
    return;

  // The rows of each level, and the records of its pages, are kept under
  // the path of the Protocols container read: the other level's call
  // writes the same tables.
  const std::string siteProtocols = OrgRdn + "/" + SiteRdn + "/cn=Configuration/cn=Protocols";
  // Example: server "EX1" gives "<org>/<site>/cn=Configuration/cn=Servers/cn=EX1/cn=Protocols".
  // The path of the level not being read is still built, because it is passed on to
  // PassOnSharedRecords.
  const std::string serverProtocols =
      OrgRdn + "/" + SiteRdn + "/cn=Configuration/cn=Servers/cn=" + strServerName + "/cn=Protocols";
  // Pages are keyed before anything is read, so every record noted later in this call falls under
  // this level's path.
  KeyCallPages(serverLevel ? serverProtocols : siteProtocols);
  const std::string path =
      serverLevel ? "LDAP://" + strServerName + "/CN=Protocols,CN=" + strServerName + ",CN=Servers,CN=Configuration," +
                        SiteRdn + "," + OrgRdn
                  : "LDAP://" + strServerName + "/CN=Protocols,CN=Configuration," + SiteRdn + "," + OrgRdn;
  const std::string user = AdminUser(strUserName);
  // This parameter text uses the admin form of the user name, while the StartCall text above uses
  // the name as given.
  const std::string params = strServerName + "-" + user + "-";
  BeginCall(user, strPassword);
  const BindFailureText failure =
      serverLevel ? BindFailureText{"Servers-Protocols container@@  ", "  @@   ",
                                    "Listing objects under Servers-Protocols Container '"}
                  : BindFailureText{"Protocols container@@  ", "  @@   ",
                                    "Listing objects under Protocols Container '"};
  DirObjectPtr container;
  // If the bind fails, BindOrReport reports it and the call ends before a journal or page exists.
  if (!BindOrReport(path, user, strPassword, failure, procedure, params, strRetErrorMsg, container)) return;

  // Every child is a protocol to read, whatever its class. A listing cut
  // short, a server lost or a refused write stops the call and takes back
  // the rows of the protocols read before.
  velmo::db::WriteJournal journal;
  velmo::db::PageWrite page(DatabasePath);
  const std::vector<std::string> names = ChildNames(*container);
  // The names have already been copied, so the container object is released before the
  // per-protocol binds begin.
  container.reset();
  for (const auto& name : names) {
    if (Stopped()) break;
    std::string result;
    GetProtocolProp(serverLevel ? "Server" : "Site", name, strServerName, user, strPassword, result);
    // Each child's result is appended after "_", so the returned text lists one result per
    // protocol in listing order.
    strRetErrorMsg += "_" + result;
  }
  // This gets the other level's path, so the records copied there match the other call's keys.
  PassOnSharedRecords(serverLevel ? siteProtocols : serverProtocols);
  WritePage(page);
  if (Stopped())
    EndStoppedCall(journal, failure.kind, failure.separator,
                   failure.logBefore + path + failure.logAfter + " using credential '" + user + "'", strRetErrorMsg,
                   true);
  LogTrace(procedure + " End", params);
}

// Copies records of protocol tables that the collector database holds for the bound server into
// this call's pages. It runs only when the call is neither stopped nor given up and every page so
// far is whole.
void Exch55Info::PassOnSharedRecords(const std::string& otherPath) {
  if (Stopped() || CallGivenUp()) return;
  for (const auto& c : callPages_)
    if (!c.Whole()) return;
  // The file is read only when it may hold records of the server.
  const std::string key = velmo::text::UpperAscii(BoundServer);
  // pageRecords_ caches, per upper-cased server name, whether the database had any records. A
  // cached false skips the database read. A cached true reads again.
  if (auto known = pageRecords_.find(key); known != pageRecords_.end() && !known->second) return;
  std::vector<velmo::db::PageNotWhole> records;
  try {
    velmo::db::Connection conn;
    conn.Open(CollectorDatabase());
    records = velmo::db::PagesNotWhole(conn, BoundServer);
    conn.Close();
  } catch (const velmo::ComError&) {
    return;  // a file that cannot be read takes no page of this call either
  }
  // The cache is updated only after a successful read, so a failed open leaves an earlier answer
  // in place.
  pageRecords_[key] = !records.empty();
  for (const auto& r : records) {
    // Only records that belong to no particular object and name a protocol table are copied.
    // Records tied to one object are left to that object's reader.
    if (!r.objectPath.empty() || !velmo::db::IsProtocolTable(r.table)) continue;
    callPages_.push_back({velmo::db::PageNotWhole{r.table, "", "", 0, ""}});
    // The other level's own record of the table, when it has one, stays.
    const bool ownRecord = std::any_of(records.begin(), records.end(), [&](const velmo::db::PageNotWhole& o) {
      return velmo::db::RecordOfPage(o, r.table, otherPath);
    });
    if (ownRecord) continue;
    velmo::db::PageNotWhole other = r;
    other.objectPath = otherPath;
    // This copy carries the record over under the other level's path. It is added only when no
    // record of the same table already exists for that path.
    callPages_.push_back({other});
  }
}

// Reads one protocol object and writes its rows to four tables: ProtocolPerm through
// GetObjectPermissions, then ProtocolGeneral, ProtocolAuthFormat and ProtocolMiscInfo.
// strObjectName is the child's relative name, such as "cn=LDAP".
void Exch55Info::GetProtocolProp(const std::string& strLevel, const std::string& strObjectName,
                                 const std::string& strServerName, const std::string& strUserName,
                                 const std::string& strPassword, std::string& result) {
  const std::string params = strLevel + "-" + strObjectName + "-" + strServerName + "-" + strUserName + "-";
  if (!StartCall("GetProtocolProp", params, strServerName, strUserName, strPassword, result)) return;

  const bool site = strLevel == "Site";
  const bool server = strLevel == "Server";
  // ObjectPath is shared member state. It supplies the bind path, the path passed to
  // GetObjectPermissions and the third column of every row.
  ObjectPath = OrgRdn + "/" + SiteRdn +
               (server ? "/cn=Configuration/cn=Servers/cn=" + strServerName + "/cn=Protocols"
                       : std::string("/cn=Configuration/cn=Protocols"));
  DirObjectPtr obj;
  if (!BindOrReport("LDAP://" + strServerName + "/" + ObjectPath + "/" + strObjectName, strUserName, strPassword,
                    {velmo::collector::WithoutCn(strObjectName) + " Protocol object@@  ", "  @@   ",
                     "Binding to the Protocol object  '", "''"},
                    "GetProtocolProp", params, result, obj))
    return;

  // A level other than "Site" or "Server" gives an empty level column. Such a call also skips
  // every setting below, because neither branch of the later test holds.
  const std::string levelText = site || server ? strLevel : "";
  const bool http = strObjectName == "cn=HTTP", imap = strObjectName == "cn=IMAP4",
             ldap = strObjectName == "cn=LDAP", nntp = strObjectName == "cn=NNTP", pop = strObjectName == "cn=POP3";

  LoadInfo(*obj, {"Admin-Display-Name", "rdn", "Admin-Description"});
  std::string displayName, directoryName, note;
  ReadText(*obj, "Admin-Display-Name", displayName);
  ReadText(*obj, "rdn", directoryName);
  ReadText(*obj, "Admin-Description", note);

  // Permissions are written before any settings are read, so they are stored even when a server
  // follows the site.
  GetObjectPermissions(*obj, levelText, displayName, directoryName, "ProtocolPerm", "", "", ObjectPath);

  // A server's protocol that follows the site keeps no settings of its
  // own; an unreadable flag counts as following the site.
  std::string useSite;
  if (server) {
    LoadInfo(*obj, {"Use-Site-Values"});
    bool flag = true;
    useSite = !ReadBool(*obj, "Use-Site-Values", flag) || flag ? "Yes" : "No";
  }

  std::string enabled, anonymous, idle, mime, anonymousPF, gal, galLimit, listPF, port, anonymousAccount,
      clientAccess, charset, tnef, smime, substring, maxResults;
  std::vector<std::string> packages, referrals, newsfeeds;
  // At the server level, settings are read only when Use-Site-Values is readable and false.
  // Otherwise every setting column stays empty and the package list stays empty.
  if (site || (server && useSite == "No")) {
    LoadInfo(*obj, {"Enabled-Protocol-Cfg", "Anonymous-Access", "Association-Lifetime",
                    "Enabled-Authorization-Packages", "Content-Type"});
    bool flag = true;
    // An unreadable flag reads as "True", which matches the Use-Site-Values rule above.
    enabled = !ReadBool(*obj, "Enabled-Protocol-Cfg", flag) || flag ? "True" : "False";
    if (!pop) {
      flag = true;
      // POP3 never reads Anonymous-Access, so its anonymous column stays empty.
      anonymous = !ReadBool(*obj, "Anonymous-Access", flag) || flag ? "True" : "False";
    }
    if (!http) {
      double minutes = 0;
      if (!ReadNumber(*obj, "Association-Lifetime", minutes)) minutes = 0;
      // Minutes are rounded to the nearest whole number. 14.6 gives "15", while 0.4 rounds to 0
      // and, like a missing value, gives the no-idle-close text.
      const long whole = std::lround(minutes);
      idle = whole != 0 ? std::to_string(whole) : "Do not close idle connections";
      ReadList(*obj, "Enabled-Authorization-Packages", packages);
    }
    if (!http && !ldap) {
      double contentType = 0;
      if (!ReadNumber(*obj, "Content-Type", contentType)) contentType = 0;
      // A fractional value such as 1.5 gives empty text instead of being truncated into the table.
      mime = contentType == std::floor(contentType) ? MimeEncoding(static_cast<long>(contentType)) : "";
    }
    if (http) {
      LoadInfo(*obj, {"HTTP-Pub-GAL-Limit", "HTTP-Pub-GAL"});
      std::string limit;
      // A missing limit and an empty limit both give "No limit".
      galLimit = ReadText(*obj, "HTTP-Pub-GAL-Limit", limit) && !limit.empty() ? limit : "No limit";
      // For HTTP, the public-folder anonymous column repeats the protocol's anonymous value.
      anonymousPF = anonymous;
      ReadText(*obj, "HTTP-Pub-GAL", gal);
    } else if (imap) {
      LoadInfo(*obj, {"Anonymous-Account", "List-Public-Folders", "Character-Set", "Send-TNEF"});
      ReadText(*obj, "Anonymous-Account", anonymousAccount);
      ReadText(*obj, "List-Public-Folders", listPF);
      ReadText(*obj, "Character-Set", charset);
      ReadText(*obj, "Send-TNEF", tnef);
    } else if (ldap) {
      LoadInfo(*obj, {"Port-Number", "LDAP-Search-Cfg", "Outgoing-msg-size-limit", "Referral-List"});
      ReadText(*obj, "Port-Number", port);
      double setting = 0;
      if (!ReadNumber(*obj, "LDAP-Search-Cfg", setting)) setting = 0;
      // The search setting follows the same rule as the content type: only whole numbers are
      // mapped, and a missing value reads as 0.
      substring = setting == std::floor(setting) ? SubstringSearches(static_cast<long>(setting)) : "";
      ReadText(*obj, "Outgoing-msg-size-limit", maxResults);
      ReadList(*obj, "Referral-List", referrals);
    } else if (nntp) {
      LoadInfo(*obj, {"Client-Access-Enabled", "Support-SMIME-Signatures", "NNTP-Newsfeeds"});
      ReadText(*obj, "Client-Access-Enabled", clientAccess);
      ReadText(*obj, "Support-SMIME-Signatures", smime);
      ReadList(*obj, "NNTP-Newsfeeds", newsfeeds);
    } else if (pop) {
      LoadInfo(*obj, {"Character-Set", "Send-TNEF"});
      ReadText(*obj, "Character-Set", charset);
      ReadText(*obj, "Send-TNEF", tnef);
    }
  }
  // The directory object is released before database work begins. Every value is already held in
  // locals.
  obj.reset();

  // These six lead columns are shared by all three tables. Each row appends its own columns after
  // them.
  const Row lead{strServerName, levelText, ObjectPath, displayName, directoryName, useSite};
  auto withLead = [&](std::initializer_list<Value> rest) {
    Row row = lead;
    row.insert(row.end(), rest);
    return row;
  };

  OpenDBConnection();
  OpenRecordset("select * from ProtocolGeneral");
  // If the recordset did not open, that table's rows are skipped, and the later tables are still
  // attempted.
  if (DbRecordset)
    AddRow(*DbRecordset, withLead({enabled, note, anonymousPF, gal, galLimit, listPF, "", port, anonymous,
                                   anonymousAccount, clientAccess, idle}));

  OpenRecordset("select * from ProtocolAuthFormat");
  // AuthEntries always yields at least one entry, so every protocol gets at least one
  // ProtocolAuthFormat row.
  if (DbRecordset)
    for (const auto& entry : AuthEntries(packages))
      AddRow(*DbRecordset, withLead({entry.method, entry.enabled, mime, charset, tnef, smime}));

  OpenRecordset("select * from ProtocolMiscInfo");
  if (DbRecordset) {
    // Referrals and newsfeeds are laid side by side. For example, 3 referrals and 1 newsfeed give
    // 3 rows. With neither, one row is still written.
    const size_t rows = std::max<size_t>({referrals.size(), newsfeeds.size(), 1});
    for (size_t i = 0; i < rows; ++i)
      AddRow(*DbRecordset, withLead({"", substring, maxResults, Piece(referrals, i), Piece(newsfeeds, i), ""}));
  }
  CloseRecordset();
  CloseDBConnection();
  LogTrace("GetProtocolProp End", params);
}
