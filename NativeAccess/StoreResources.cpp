// GetISResources and GetISResourcesUsingProfile: mailbox and public-folder
// statistics of an information store, appended to the database.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "AppFolder.h"
#include "Database.h"
#include "DateText.h"
#include "Exch55.h"
#include "InfoStore.h"
#include "Profiles.h"
#include "TextFile.h"

namespace velmorccom {

namespace {

using namespace velmo::mapi;
using velmo::db::Value;

// The nine columns of each table, in the order the rows are read; the
// whole 64-bit size is asked for as a tenth column.
const std::vector<uint32_t> kMailboxTags = {
    PR_DISPLAY_NAME,     PR_NT_USER_NAME,  PR_MESSAGE_SIZE,
    PR_CONTENT_COUNT,    PR_LAST_LOGON_TIME, PR_LAST_LOGOFF_TIME,
    PR_EMAIL_ADDRESS,    PR_STORAGE_LIMIT_INFORMATION, PR_ASSOC_CONTENT_COUNT,
    PR_MESSAGE_SIZE_EXTENDED};
// Each position here is the index the row readers below use: 0 name, 1 size, 2 item count, 3
// created, 4 last access, 5 owners, 6 contacts, 7 folder path, 8 associated count, and 9 the
// 64-bit size.
const std::vector<uint32_t> kFolderTags = {
    PR_DISPLAY_NAME,     PR_MESSAGE_SIZE,  PR_CONTENT_COUNT,
    PR_CREATION_TIME,    PR_LAST_ACCESS_TIME, PR_OWNER_COUNT,
    PR_CONTACT_COUNT,    PR_FOLDER_PATHNAME, PR_ASSOC_CONTENT_COUNT,
    PR_MESSAGE_SIZE_EXTENDED};

// Column texts; a property the row lacks (or holds with another type)
// gives "".
std::string Text(const SRow& row, size_t i) {
  // The index is a position in the tag list that was asked for, so Text(row, 0) is the display
  // name whatever the table.
  if (i >= row.size() || PROP_TYPE(row[i].ulPropTag) != PT_STRING8) return {};
  return row[i].lpszA;
}
std::string Decimal(const SRow& row, size_t i) {
  if (i >= row.size() || PROP_TYPE(row[i].ulPropTag) != PT_LONG) return {};
  // The signed 32-bit value in decimal; a negative value keeps its minus sign.
  return std::to_string(row[i].l);
}
std::string Time(const SRow& row, size_t i) {
  if (i >= row.size() || PROP_TYPE(row[i].ulPropTag) != PT_SYSTIME) return {};
  // The FILETIME goes through FileTimeText, so the column gets a general date text, not the raw
  // count.
  return FileTimeText(row[i].ft);
}
// The size from the 64-bit column when the store gives it, else from the
// 32-bit one read as unsigned.
std::string Size(const SRow& row, size_t narrow, size_t wide) {
  // The 64-bit size is used only when it is not negative; otherwise the 32-bit size is used, read
  // as unsigned, so -1 becomes 4294967295 bytes and gives "4194304".
  if (wide < row.size() && PROP_TYPE(row[wide].ulPropTag) == PT_I8 && row[wide].li >= 0)
    return KilobytesText(static_cast<uint64_t>(row[wide].li));
  if (narrow < row.size() && PROP_TYPE(row[narrow].ulPropTag) == PT_LONG)
    return KilobytesText(static_cast<uint32_t>(row[narrow].l));
  return {};
}
std::string Limit(const SRow& row, size_t i) {
  if (i >= row.size() || PROP_TYPE(row[i].ulPropTag) != PT_LONG) return {};
  // Only the exact states StorageLimitText knows give a text; any other value, such as 3, gives
  // "".
  return StorageLimitText(row[i].l);
}

// Opens the session's store of a provider. S_OK with the store;
// 0x800B0001 when the session has none; E_FAIL otherwise.
int32_t OpenStoreByProvider(IMAPISession& session, const Guid& provider, std::unique_ptr<IMsgStore>& store) {
  constexpr int32_t kNoStore = static_cast<int32_t>(0x800B0001);
  std::unique_ptr<IMAPITable> table;
  // A failed call and a success with no table are both reported as MAPI_E_CALL_FAILED.
  if (session.GetMsgStoresTable(0, table) != S_OK || !table) return MAPI_E_CALL_FAILED;
  // The restriction keeps only the store rows whose PR_MDB_PROVIDER bytes equal the provider GUID.
  SPropertyRestriction restriction;
  restriction.relop = RELOP_EQ;
  restriction.ulPropTag = PR_MDB_PROVIDER;
  restriction.prop.ulPropTag = PR_MDB_PROVIDER;
  restriction.prop.bin.assign(provider.begin(), provider.end());
  std::vector<SRow> rows;
  int32_t hr = table->QueryAllRows({PR_ENTRYID}, &restriction, rows);
  // "Not found" and an empty result both mean the session has no such store.
  if (hr == MAPI_E_NOT_FOUND || (hr == S_OK && rows.empty())) return kNoStore;
  if (hr != S_OK) return MAPI_E_CALL_FAILED;
  // Only the first matching row is used, and it must hold exactly the one entry ID column that was
  // asked for.
  if (rows.front().size() != 1 || rows.front()[0].ulPropTag != PR_ENTRYID) return MAPI_E_CALL_FAILED;
  if (session.OpenMsgStore(0, rows.front()[0].bin, MAPI_BEST_ACCESS, store) != S_OK || !store)
    return MAPI_E_CALL_FAILED;
  return S_OK;
}

}  // namespace

// Rounds up to whole kilobytes: 0 gives 0, 1024 gives 1, and 1025 gives 1 + 1 = 2.
std::string KilobytesText(uint64_t bytes) { return std::to_string(bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0)); }

// Each state maps to a text only when it is exactly 1, 2, 4 or 8; every other value, including a
// mix of bits, gives "".
std::string StorageLimitText(int32_t state) {
  switch (state) {
    case 1: return "Below Limit";
    case 2: return "Issue Warning";
    case 4: return "Prohibit Send";
    case 8: return "No Checking";
    default: return "";
  }
}

// The FILETIME is turned into Unix seconds and then shown as a general date in the program's
// clock.
std::string FileTimeText(uint64_t fileTime) {
  return velmo::GeneralDate(velmo::Clock::from_time_t(static_cast<std::time_t>(FileTimeToUnixSeconds(fileTime))));
}

// The interactive form: the logon may show the profile chooser in the caller's window, and no
// profile name is passed.
int32_t Exch55::GetISResources(int32_t lMode, const std::string& bstrServerName, const std::string& bstrOrgName,
                               const std::string& bstrSiteName, const std::string& bstrDatabaseName,
                               long lWinHwnd) {
  return CollectStoreResources(lMode, bstrServerName, bstrOrgName, bstrSiteName, bstrDatabaseName, lWinHwnd, "",
                               true);
}

// The unattended form: there is no window, and the named profile is used.
int32_t Exch55::GetISResourcesUsingProfile(int32_t lMode, const std::string& bstrServerName,
                                           const std::string& bstrOrgName, const std::string& bstrSiteName,
                                           const std::string& bstrDatabaseName,
                                           const std::string& bstrProfileName) {
  return CollectStoreResources(lMode, bstrServerName, bstrOrgName, bstrSiteName, bstrDatabaseName, 0,
                               bstrProfileName, false);
}

// The steps run in this order: MAPI start, logon, store, manage interface, table, rows, database.
// Each failure undoes the steps already taken in reverse order before it returns.
int32_t Exch55::CollectStoreResources(int32_t lMode, const std::string& server, const std::string& org,
                                      const std::string& site, const std::string& database, long window,
                                      const std::string& profile, bool interactive) {
  ClearError();
  // Any lMode other than 0 reads the public store.
  const bool privateStore = lMode == 0;
  // The stamp is taken once, so every log line of a call carries the same time.
  const std::string stamp = LogStamp();
  // Without an application path there is no log; the work goes on.
  const std::filesystem::path logFile =
      applicationPath_.empty() ? std::filesystem::path() : velmo::NativePath(applicationPath_) / "VelmorcastErrorLog.log";
  auto log = [&](const std::string& line) {
    if (!logFile.empty()) velmo::AppendLine(logFile, line);
  };
  auto logStep = [&](const std::string& step, int32_t hr) {
    log(stamp + " " + step + " Error: " + LogHex(hr) + " " + server + "\tGetISResources");
  };

  // This failure returns the raw code; nothing has been set up yet, so there is nothing to undo.
  int32_t hr = MAPIInitialize(MAPI_NT_SERVICE);
  if (hr != S_OK) {
    logStep("MAPIInitialize", hr);
    return hr;
  }

  std::unique_ptr<IMAPISession> session;
  // The profile chooser only for the interactive reader: the profile
  // reader runs unattended too, and an empty name there fails to log on.
  if (interactive)
    hr = MAPILogonEx(window, "", "", MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE, session);
  else
    hr = MAPILogonEx(0, profile, "", MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE, session);
  // A logon that returns success but gives no session is treated as a logon failure.
  if (hr != S_OK || !session) {
    if (hr == S_OK) hr = MAPI_E_LOGON_FAILED;
    log(stamp + " Logon Error: " + LogHex(hr) + " " + std::to_string(lMode) + " " + server + "\tGetISResources");
    MAPIUninitialize();
    // A cancel by the user returns its code with no error information set.
    if (hr == MAPI_E_USER_CANCEL) return hr;
    // A profiles file that cannot be read is told with the file's reason.
    if (hr == MAPI_E_NO_ACCESS) {
      std::string unreadable;
      // The profiles are read only to learn why they could not be read.
      ReadProfiles(&unreadable);
      return ReportFailure(hr, UnreadableProfilesText(unreadable));
    }
    return ReportSystemError(static_cast<uint32_t>(hr));
  }

  // From here on the session is logged off and MAPI uninitialised on every
  // path; stores and tables are released before that.
  auto endSession = [&] {
    session->Logoff(0, 0);
    session.reset();
    MAPIUninitialize();
  };

  std::unique_ptr<IMsgStore> store;
  // Mode 0 opens the store of the primary user provider; any other mode opens the public store.
  hr = OpenStoreByProvider(*session, privateStore ? pbExchangeProviderPrimaryUserGuid : pbExchangeProviderPublicGuid,
                           store);
  if (hr != S_OK) {
    logStep(privateStore ? "PrivateStore Open" : "PublicStore Open", hr);
    endSession();
    return ReportSystemError(static_cast<uint32_t>(hr));
  }

  std::unique_ptr<IExchangeManageStore> manage;
  // The manage interface is what gives the mailbox and public-folder tables.
  hr = store->QueryInterface(IID_IExchangeManageStore, manage);
  if (hr != S_OK || !manage) {
    if (hr == S_OK) hr = E_NOINTERFACE;
    // The store is logged off before it is released.
    store->StoreLogoff(LOGOFF_PURGE);
    logStep("QueryInterface", hr);
    store.reset();
    endSession();
    return ReportSystemError(static_cast<uint32_t>(hr));
  }

  // Both paths name the same server: with org O, site S and server X, dn is
  // "/o=O/ou=S/cn=Configuration/cn=Servers/cn=X". objectPath drops the leading slash and adds the
  // store's cn.
  const std::string dn = "/o=" + org + "/ou=" + site + "/cn=Configuration/cn=Servers/cn=" + server;
  const std::string objectPath = "o=" + org + "/ou=" + site + "/cn=Configuration/cn=Servers/cn=" + server +
                                 (privateStore ? "/cn=Microsoft Private MDB" : "/cn=Microsoft Public MDB");
  // This trace line is written on success too, before the table is asked for.
  log(std::string(privateStore ? "Before GetMailboxTable of '" : "Before GetPublicFolderTable of '") + dn + "'");

  std::unique_ptr<IMAPITable> table;
  hr = privateStore ? manage->GetMailboxTable(dn, table, 0) : manage->GetPublicFolderTable(dn, table, 0x30);
  // The table, then the interface, then the store are released, the reverse of the order they were
  // taken. This must run before endSession resets the session.
  auto releaseStore = [&] {
    table.reset();
    manage.reset();
    store.reset();
  };
  if (hr != S_OK || !table) {
    if (hr == S_OK) hr = MAPI_E_CALL_FAILED;
    logStep(privateStore ? "GetMailboxTable" : "GetPublicFolderTable", hr);
    releaseStore();
    endSession();
    return ReportSystemError(static_cast<uint32_t>(hr));
  }

  std::vector<SRow> rows;
  // The tag list matches the mode, and a null restriction asks for every row.
  hr = table->QueryAllRows(privateStore ? kMailboxTags : kFolderTags, nullptr, rows);
  if (hr != S_OK) {
    logStep("GetAllRows", hr);
    releaseStore();
    endSession();
    // A failure here returns the raw code with no error information set.
    return hr;
  }
  // With no rows the database is never opened, and the call succeeds.
  if (rows.empty()) {
    releaseStore();
    endSession();
    return S_OK;
  }

  // Rows into the database. A failure stops the writing; rows already
  // written stay, the MAPI clean-up still runs, and the caller gets the
  // database's number and description.
  int32_t result = S_OK;
  {
    // The connection and recordset live in this block only, so they are destroyed before the MAPI
    // clean-up below.
    velmo::db::Connection conn;
    velmo::db::Recordset rs;
    try {
      conn.SetProvider("Microsoft.Jet.OLEDB.4.0");
      conn.Open(database, "", "", -1);
      rs.Open(privateStore ? "select * from ServerPrivateISResources" : "select * from ServerPublicISResources", conn,
              velmo::db::adOpenKeyset, velmo::db::adLockOptimistic);
      for (const SRow& row : rows) {
        rs.AddNew();
        rs["ServerName"] = Value(server);
        rs["Object Path"] = Value(objectPath);
        if (privateStore) {
          // The account is found by its tag, not by position, and its text is taken without a type
          // check.
          const SPropValue* account = PpropFindProp(row, PR_NT_USER_NAME);
          rs["Directory Name"] = Value("Microsoft Private MDB");
          // The display name fills both the Display Name and the Mailbox columns.
          rs["Display Name"] = Value(Text(row, 0));
          rs["Mailbox"] = Value(Text(row, 0));
          rs["Windows NT Account"] = Value(account ? account->lpszA : std::string());
          // The mailbox size comes from position 2, or from the 64-bit column at 9 when the store
          // gives it.
          rs["Total K"] = Value(Size(row, 2, 9));
          rs["Total no of Items"] = Value(Decimal(row, 3));
          rs["Last Logon Time"] = Value(Time(row, 4));
          rs["Last Logoff Time"] = Value(Time(row, 5));
          // Deleted Items K is written empty in both modes.
          rs["Deleted Items K"] = Value("");
          rs["Full Mailbox Directory Name"] = Value(Text(row, 6));
          rs["Storage Limits"] = Value(Limit(row, 7));
          rs["Total no of Associated Messages"] = Value(Decimal(row, 8));
        } else {
          rs["Directory Name"] = Value("Microsoft Public MDB");
          rs["Display Name"] = Value(Text(row, 0));
          // A folder's size is at position 1, with the 64-bit column again at 9.
          rs["Total K"] = Value(Size(row, 1, 9));
          rs["Total no Items"] = Value(Decimal(row, 2));
          rs["Created"] = Value(Time(row, 3));
          rs["Last Access Time"] = Value(Time(row, 4));
          rs["No of Owners"] = Value(Decimal(row, 5));
          rs["No of Contacts"] = Value(Decimal(row, 6));
          rs["Folder"] = Value("");
          rs["Folder Path"] = Value(Text(row, 7));
          rs["Total no Associated Messages"] = Value(Decimal(row, 8));
          rs["Deleted Items K"] = Value("");
        }
        rs.Update();
      }
      // The recordset is closed before the connection, both inside the try, so a failure on close
      // is caught too.
      rs.Close();
      conn.Close();
    } catch (const std::exception& e) {
      // AbandonDatabaseWrite is given the exception, the recordset and the connection, and yields
      // the number and description the caller gets.
      const auto [number, description] = AbandonDatabaseWrite(e, rs, conn);
      log(stamp + " Database Write Error: " + LogHex(number) + " " + server + "\tGetISResources");
      result = ReportFailure(number, description);
    }
  }

  // The rows are freed before the table, interface, store and session are released.
  rows.clear();
  releaseStore();
  endSession();
  return result;
}

}  // namespace velmorccom
