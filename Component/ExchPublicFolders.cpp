// Public folders: the two public methods and the worker that fills one of
// the five public-folder tables per call, reading client permissions of
// the top-level folders through the mail session and the ACL object.
#include <string>

#include "Cdo.h"
#include "ComError.h"
#include "ComFactory.h"
#include "DateText.h"
#include "Exch55Info.h"
#include "ProviderFolder.h"
#include "PublicStore.h"
#include "Ui.h"

namespace {

// The table written for each iInfoType, 0 to 4. The index is bounds-checked before each use.
const char* const kPFTables[] = {"PFGeneral", "PFPerm", "PFDLEmailAddr", "PFCustomAttr", "PFAdvanced"};

// The top-level folder a "Folder-Pathname" value lies in: "\Sales\Reports"
// gives "Sales"; a value without "\" is its own name.
std::string TopLevelName(const std::string& pathname) {
  size_t first = pathname.find('\\');
  if (first == std::string::npos) return pathname;
  size_t second = pathname.find('\\', first + 1);
  // A value with one backslash gives the text after it: "\Sales" gives "Sales", and
  // "Sales\Reports" gives "Reports".
  return pathname.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace

void Exch55Info::GetPublicFolderInfo(int16_t iInfoType, const std::string& strServerName,
                                     const std::string& strUserName, const std::string& strPassword, long lWinHwnd,
                                     const std::string& strObjectADsPath, std::string* strRetErrorMsg) {
  // An iInfoType outside 0 to 4 gives an empty table name. The worker then opens no recordset and
  // writes no rows.
  Guarded("GetPublicFolderInfo", strServerName,
          {"Recipients container@@ ", "  @@   ", iInfoType >= 0 && iInfoType <= 4 ? kPFTables[iInfoType] : "",
           strObjectADsPath},
          strRetErrorMsg,
          [&](std::string& ret) {
            // Mode 0 logs on with the interactive chooser attached to the caller's window. No
            // profile name is passed.
            CollectPublicFolderInfo(0, iInfoType, strServerName, strUserName, strPassword, lWinHwnd,
                                    strObjectADsPath, "", ret);
          });
}

void Exch55Info::GetPublicFolderInfoUsingProfile(int16_t iInfoType, const std::string& strServerName,
                                                 const std::string& strUserName, const std::string& strPassword,
                                                 const std::string& strProfileName,
                                                 const std::string& strObjectADsPath, std::string* strRetErrorMsg) {
  Guarded("GetPublicFolderInfoUsingProfile", strServerName,
          {"Recipients container@@ ", "  @@   ", iInfoType >= 0 && iInfoType <= 4 ? kPFTables[iInfoType] : "",
           strObjectADsPath},
          strRetErrorMsg,
          [&](std::string& ret) {
            // Mode 1 logs on by profile name without a dialog, so the window handle is 0.
            CollectPublicFolderInfo(1, iInfoType, strServerName, strUserName, strPassword, 0, strObjectADsPath,
                                    strProfileName, ret);
          });
}

// Matches the rights value exactly against fixed combinations. Both 0 and 0x400 give "None". Any
// value not in the table, including a known role with one bit added, gives "Custom".
std::string Exch55Info::FolderRoleName(long rights) {
  switch (rights) {
    case 0x400:
    case 0:
      return "None";
    case 0x41B:
      return "Author";
    case 0x402:
      return "Contributor";
    case 0x47B:
      return "Editor";
    case 0x413:
      return "Nonediting Author";
    case 0x7FB:
      return "Owner";
    case 0x49B:
      return "Publishing Author";
    case 0x4FB:
      return "Publishing Editor";
    case 0x401:
      return "Reviewer";
    default:
      return "Custom";
  }
}

void Exch55Info::CollectPublicFolderInfo(long mode, int16_t iInfoType, const std::string& strServerName,
                                         const std::string& strUserName, const std::string& strPassword,
                                         long windowHandle, const std::string& strObjectADsPath,
                                         const std::string& profileName, std::string& strRetErrorMsg) {
  velmo::providers::LookupRound round;
  std::string user = strUserName;
  auto params = [&] { return std::to_string(iInfoType) + "-" + strServerName + "-" + user + "-"; };
  if (!StartCall("GetPublicFolderInfo", params(), strServerName, strUserName, strPassword, strRetErrorMsg)) return;

  const std::string containerPath = "LDAP://" + strServerName + "/" + strObjectADsPath;
  user = AdminUser(strUserName);
  BeginCall(user, strPassword);
  DirObjectPtr container;
  if (!BindOrReport(containerPath, user, strPassword,
                    {"Recipients container@@ ", "  @@   ", "Binding to Recipients Container '"},
                    "GetPublicFolderInfo", params(), strRetErrorMsg, container))
    return;

  velmo::db::WriteJournal journal;
  velmo::db::PageWrite page(DatabasePath);
  OpenDBConnection();
  // The recordset opens once and serves every folder of the call. Each switch case checks
  // DbRecordset before it writes.
  if (iInfoType >= 0 && iInfoType <= 4) OpenRecordset(std::string("select * from ") + kPFTables[iInfoType]);

  // The mail session, the top-level folders and the ACL object serve every
  // folder of the call (General page only).
  std::shared_ptr<velmo::cdo::ISession> session;
  std::shared_ptr<velmo::cdo::Folders> topFolders;
  std::shared_ptr<velmo::cdo::IAclObject> acl;
  bool cdoReady = false;
  if (iInfoType == 0) {
    // step marks how far setup got, and it indexes kContexts in the catch. 0 is session creation,
    // 1 is logon, 2 is reading the store, 3 is the public root, and 4 is the ACL object.
    int step = 0;
    try {
      session = velmo::com::CreateObject<velmo::cdo::ISession>("MAPI.SESSION");
      step = 1;
      try {
        if (mode == 0)
          session->Logon(std::nullopt, std::nullopt, true, std::nullopt, windowHandle);
        else
          session->Logon(profileName, std::nullopt, false, true, std::nullopt);
      } catch (const velmo::ComError& e) {
        // Logon errors other than the user's cancel and the other code tested here are shown to
        // the user. All logon errors are rethrown, so the outer catch classifies them.
        if (e.Number() != velmo::cdo::MAPI_E_USER_CANCEL && e.Number() != velmo::Hr(0x80010108)) {
          strRetErrorMsg += "_" + BindErrorItem("Profile Logon  @@   ", e.Number(), "  @@   ", e.Description());
          ShowMessage(strRetErrorMsg, velmo::ui::vbOKOnly, "VELMO");
        }
        throw;
      }
      step = 2;
      // The collection index is 1-based, so this reads the first store the session lists. The
      // public root comes from that store's PR_IPM_PUBLIC_FOLDERS_ENTRYID field.
      auto store = session->GetInfoStores()->Item(1);
      step = 3;
      topFolders = session->GetFolder(store->Fields(velmo::cdo::PR_IPM_PUBLIC_FOLDERS_ENTRYID), store->ID())
                       ->GetFolders();
      step = 4;
      acl = velmo::com::CreateObject<velmo::cdo::IAclObject>("MSExchange.aclobject");
      cdoReady = true;
    } catch (const velmo::ComError& e) {
      static const char* const kContexts[] = {
          "GetPublicFolderInfo - Session Object Creation Failure ",
          "GetPublicFolderInfo - Session Logon Failure ",
          "GetPublicFolderInfo - Getting Public Information Store Failure ",
          "GetPublicFolderInfo - Getting Public Folders Root Failure ",
          "GetPublicFolderInfo - ACL Object Creation Failure ",
      };
      // A failed creation leaves no usable session, so none is logged off at the end.
      if (step < 1) session.reset();
      // The page's rows go without their permissions; a logon the user
      // cancelled asked for none.
      const bool cancelled =
          step == 1 && (e.Number() == velmo::cdo::MAPI_E_USER_CANCEL || e.Number() == velmo::Hr(0x80010108));
      // A session that logged on but finds no public folders, for a server
      // with no public store object in the directory and a profile that
      // opens no public store either, has no client permissions to read:
      // the folders' rows are whole without them. Told from what the server
      // and the profile have, never from the error, which an unreadable
      // store gives too.
      const bool absent = !cancelled && step >= 2 && !Stopped() && NoPublicStoreToRead(strServerName, strUserName,
                                                                                      strPassword, mode, profileName);
      // The failure is logged unless the server was found to have no public store. In that case an
      // "Absent" line is written instead.
      if (!absent) LogFailure(kContexts[step], e.Number(), e.Description());
      if (absent)
        WriteErrorLog(velmo::NowText(), "GetPublicFolderInfo - Server Has No Public Store", "Absent",
                      "'" + strServerName +
                          "' has no public store: Public Folders General written without client permissions.");
      // Only the first mail failure of the object's lifetime is kept in mailLost_, because later
      // failures see set already true.
      if (!cancelled && !absent && !mailLost_.set) mailLost_ = {true, e.Number(), e.Description()};
      if (!cancelled && !absent) NotePartFailure("mail system", e.Number(), e.Description());
    }
  }

  // If the listing fails, it is noted and children stays empty, so no folder rows are written.
  std::vector<DirObjectPtr> children;
  try {
    container->SetFilter({"public-folder"});
    children = container->Children();
  } catch (const velmo::ComError& e) {
    NoteListingFailure(e, false);
  }
  for (auto& child : children) {
    if (Stopped()) break;
    // This path is used only to bind the folder and in the failure log.
    const std::string folderPath = containerPath + "/" + child->Name();
    DirObjectPtr folder;
    try {
      folder = BindChild(folderPath, child, user, strPassword);
    } catch (const velmo::ComError& e) {
      LogFailure("Binding to the Public Folder object  '" + folderPath + "' using credential '" + user + "'",
                 e.Number(), e.Description());
      NoteDirectoryFailure(e);
      // A child that cannot be bound is released and skipped. The other folders are still read.
      child.reset();
      continue;
    }
    // Releasing the listed child right after the bind means only one directory object per folder
    // is held.
    child.reset();
    LoadInfo(*folder, {"cn", "uid"});
    std::string displayName, alias;
    ReadText(*folder, "cn", displayName);
    ReadText(*folder, "uid", alias);

    switch (iInfoType) {
      case 0: {
        if (!DbRecordset) break;
        LoadInfo(*folder, {"Folder-Pathname", "info", "createTimestamp"});
        std::string pathname, notes, created;
        ReadText(*folder, "Folder-Pathname", pathname);
        ReadText(*folder, "info", notes);
        ReadText(*folder, "createTimestamp", created);
        const std::string folderName = TopLevelName(pathname);
        // Every General row of a folder shares all columns except the permission text.
        auto write = [&](const std::string& permission) {
          AddRow(*DbRecordset, Row{strServerName, strObjectADsPath, folderName, displayName, alias, "", permission, "",
                                   notes, pathname, created});
        };

        // Only folders whose top-level name matches a top-level public folder by exact name get
        // permissions. If the session is not ready or the count cannot be read, listed stays
        // false.
        bool listed = false;
        if (cdoReady) {
          try {
            const long count = topFolders->Count();
            for (long i = 1; i <= count && !listed; ++i) listed = topFolders->Item(i)->Name() == folderName;
          } catch (const velmo::ComError&) {
          }
        }
        // A folder not found at the top level gets one row with an empty permission.
        if (!listed) {
          write("");
          break;
        }
        velmo::cdo::FolderPtr cdoFolder;
        try {
          cdoFolder = topFolders->Item(folderName);
        } catch (const velmo::ComError& e) {
          LogFailure("GetPublicFolderInfo - Binding to the folder '" + folderName + "'", e.Number(), e.Description());
          write("");
          break;
        }
        try {
          // A failure here is ignored. The GetACEs read below then fails or finds nothing, and
          // that case is handled there.
          acl->CDOItem(cdoFolder);
        } catch (...) {
        }
        std::shared_ptr<velmo::cdo::ACEs> entries;
        long count = 0;
        try {
          entries = acl->GetACEs();
          count = entries->Count();
        } catch (const velmo::ComError& e) {
          // The folder keeps its row, without the permissions that could
          // not be read: the page is not whole.
          NotePartFailure("public-folder permissions", e.Number(), e.Description(), "", "",
                          "GetPublicFolderInfo - Reading the Folder Permissions");
          count = 0;
        }
        // A folder whose permissions cannot be read, or has none, keeps its
        // row with empty permissions.
        if (count <= 0) {
          write("");
          break;
        }
        // Entries are 1-based. Each entry gives one row, so a folder with three entries writes
        // three rows.
        for (long i = 1; i <= count; ++i) {
          // If reading the entry itself fails, the row is still written, as "Unknown - Unknown".
          std::string member = "Unknown", role = "Unknown";
          try {
            auto entry = entries->Item(i);
            const std::string id = entry->ID();
            if (id == "ID_ACL_DEFAULT") {
              member = "Default";
            } else if (id == "ID_ACL_ANONYMOUS") {
              member = "Anonymous user";
            } else {
              try {
                member = session->GetAddressEntry(id)->Name();
              } catch (const velmo::ComError& e) {
                // An id no store holds stays "Unknown"; a store that could
                // not be read may hold it: the page is not whole.
                if (e.Number() != velmo::cdo::MAPI_E_NOT_FOUND)
                  NotePartFailure("mail system", e.Number(), e.Description(), "", "",
                                  "GetPublicFolderInfo - Reading the Member's Name");
              }
            }
            // The role is read only after the member name is settled. A failure there leaves the
            // name already found and "Unknown" as the role.
            role = FolderRoleName(entry->Rights());
          } catch (const velmo::ComError&) {
          }
          // Example: the default entry whose rights are 0x7FB is written as "Default - Owner".
          write(member + " - " + role);
        }
        break;
      }
      case 1:
        // Folder permissions go to PFPerm. Every folder's rows are keyed by the container path
        // instead of the folder's own path.
        GetObjectPermissions(*folder, "", displayName, alias, "PFPerm", "", "", strObjectADsPath);
        break;
      case 2:
        if (DbRecordset) WriteEmailAddresses(*folder, *DbRecordset, displayName, alias, strObjectADsPath, "", "");
        break;
      case 3:
        if (DbRecordset) WriteCustomAttributes(*folder, *DbRecordset, displayName, alias, strObjectADsPath, "", "");
        break;
      case 4: {
        if (!DbRecordset) break;
        LoadInfo(*folder, {"Garbage-Coll-Period", "MDB-Use-Defaults", "rdn", "Replication-Sensitivity", "Home-Server",
                           "Home-MDB", "Folder-Pathname", "Hide-From-Address-Book", "Obj-View-Containers",
                           "Admin-Description"});
        // Columns in order: server, container path, name, alias, retention, quota, an empty
        // column, name, rdn, replication, an empty column, home server, hidden flag, container and
        // note.
        Row row{strServerName, strObjectADsPath, displayName, alias};
        double period = 0;
        row.push_back(ReadNumber(*folder, "Garbage-Coll-Period", period) ? DaysText(period)
                                                                          : "Use information store defaults");
        bool useDefaults = true;
        // A missing flag and a set flag both mean store defaults. Only a readable false reads the
        // quota, and a missing quota is stored as null.
        if (!ReadBool(*folder, "MDB-Use-Defaults", useDefaults) || useDefaults) {
          row.push_back("Use information store defaults");
        } else {
          LoadInfo(*folder, {"MDB-Storage-quota"});
          std::string quota;
          row.push_back(ReadText(*folder, "MDB-Storage-quota", quota) ? Value(quota) : Value::Null());
        }
        row.push_back("");
        for (const char* a : {"name", "rdn", "Replication-Sensitivity"}) {
          std::string v;
          ReadText(*folder, a, v);
          row.push_back(v);
        }
        row.push_back("");
        std::string homeMdb;
        if (!ReadText(*folder, "Home-MDB", homeMdb)) {
          row.push_back("");
        } else {
          // The server is the text before the first "," left once the
          // store's prefix is removed; none left means no server.
          std::string rest = homeMdb;
          const std::string prefix = "cn=Microsoft Public MDB,cn=";
          // Every occurrence of the prefix is removed before the first comma is taken. Example:
          // "<prefix>EX1,cn=Servers,cn=Configuration" gives "EX1".
          for (size_t at; (at = rest.find(prefix)) != std::string::npos;) rest.erase(at, prefix.size());
          const size_t comma = rest.find(',');
          row.push_back(comma == std::string::npos ? Value::Null() : Value(rest.substr(0, comma)));
        }
        bool hide = false;
        // A missing value is written as "No".
        row.push_back(ReadBool(*folder, "Hide-From-Address-Book", hide) && hide ? "Yes" : "No");
        row.push_back(ContainerName(*folder));
        std::string note;
        ReadText(*folder, "Admin-Description", note);
        row.push_back(note);
        AddRow(*DbRecordset, row);
        break;
      }
      default:
        break;
    }
  }

  if (iInfoType == 0) {
    // The ACL object is released before logoff, and logoff errors are swallowed, so cleanup always
    // reaches the recordset and connection closes below.
    acl.reset();
    if (session) {
      try {
        session->Logoff();
      } catch (...) {
      }
      session.reset();
    }
  }
  CloseRecordset();
  CloseDBConnection();
  // The page is written whether or not the call was stopped. EndStoppedCall then runs only for a
  // stopped call.
  WritePage(page);
  if (Stopped())
    EndStoppedCall(journal, "Recipients container@@ ", "  @@   ",
                   "Collecting the Recipients Container '" + containerPath + "' using credential '" + user + "'",
                   strRetErrorMsg, !strRetErrorMsg.empty());
  LogTrace("GetPublicFolderInfo End", params());
}

// Returns true only when the directory reports no public store for the server, and the logon could
// not have opened one either.
bool Exch55Info::NoPublicStoreToRead(const std::string& server, const std::string& user, const std::string& password,
                                     long mode, const std::string& profileName) {
  // Drops everything up to and including the first "=", so "o=Org" becomes "Org". A name without
  // "=" is kept as it is.
  const auto strip = [](const std::string& rdn) {
    const size_t eq = rdn.find('=');
    return eq == std::string::npos ? rdn : rdn.substr(eq + 1);
  };
  // Any answer other than Absent, including one that could not be determined, means the store may
  // exist. The failure is then treated as real.
  if (velmo::exporting::ServerPublicStore(server, strip(OrgRdn), strip(SiteRdn), user, password) !=
      velmo::exporting::PublicStore::Absent)
    return false;
  // A logon the user made in the chooser has no profile name to ask: the
  // session itself found no public folders.
  return mode == 0 || velmo::exporting::ProfileOpensPublicStore(profileName) == false;
}
