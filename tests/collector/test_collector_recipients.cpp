// Mailboxes and custom recipients of the sample organisation, page by page,
// checked cell by cell for chosen recipients.
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "Directory.h"

#include "SampleKit.h"
#include "WriteJournal.h"

using namespace collector_test;

namespace {

// Each helper builds a fresh collector from kit_ and runs one page of one container into the kit's
// database; the tests then read the written rows back through kit_.Rows and RowsOf.
class Mailboxes : public SampleTest {
 protected:
  // err starts non-empty, so the check below fails unless GetMailboxInfo writes an empty string
  // into it. The defaults are the Lakeside recipients container on server EX1, and a failure
  // message names the page.
  void Collect(int16_t page, const std::string& path = kLakeRecipients, const std::string& server = "EX1") {
    auto c = kit_.NewCollector();
    std::string err = "not touched";
    c->GetMailboxInfo(page, server, "", "", path, &err);
    EXPECT_EQ(err, "") << "page " << page;
  }
  // Unlike Collect, err starts empty here, so a call that never writes err still passes. The
  // server is always EX1.
  void CollectCR(int16_t page, const std::string& path = kLakeRecipients) {
    auto c = kit_.NewCollector();
    std::string err;
    c->GetCustomRecipInfo(page, "EX1", "", "", path, &err);
    EXPECT_EQ(err, "");
  }
};

// Expected DN columns are built by prefixing a cn= part to kLakeDn; Müller's DN sits one level
// deeper, under cn=Sales.
const std::string kJsmithDn = "cn=John Smith," + kLakeDn;
const std::string kSoneilDn = "cn=Sean O'Neil," + kLakeDn;
const std::string kMullerDn = "cn=Maria Müller,cn=Sales," + kLakeDn;
const std::string kParkerDn = "cn=Peter Parker," + kLakeDn;

}  // namespace

TEST_F(Mailboxes, GeneralRowsAreTheContainersMailboxesOnly) {
  Collect(0);
  auto rows = kit_.Rows("MailboxGeneral");
  // Mailboxes only: no custom recipients, no mailbox agents, nothing from
  // the sub-containers.
  EXPECT_EQ(Column(rows, 2), (std::vector<std::string>{"Administrator", "John Smith", "Sean O'Neil", "Peter Parker"}));
  // rows[1] is John Smith because of the order checked just above. Of his 21 cells, the first 19
  // are compared exactly, 19 is a timestamp and 20 is the home server.
  auto john = Texts(rows[1]);
  ASSERT_EQ(john.size(), 21u);
  EXPECT_EQ(std::vector<std::string>(john.begin(), john.begin() + 19),
            (std::vector<std::string>{"EX1", kLakeRecipients, "John Smith", "jsmith", "CORP\\jsmith", "John", "J",
                                      "Smith", "1 Harbour Road", "Lakeside", "LK", "1001", "Norway",
                                      "Head of Sales", "Velmor Ltd", "Sales", "A-101", "Peter Parker",
                                      "  +47 555 0101  "}));
  // The pattern accepts one- or two-digit month and day, the year 1999 and a 12-hour clock with AM
  // or PM, so it does not depend on the field order of the date.
  EXPECT_TRUE(std::regex_match(john[19], std::regex(R"(\d{1,2}/\d{1,2}/1999 \d{1,2}:\d\d:\d\d (AM|PM))"))) << john[19];
  EXPECT_EQ(john[20], "EX1");
  // rows[3] is Peter Parker: column 20 carries each mailbox's own home server, which is EX2 even
  // though EX1 was the server collected.
  EXPECT_EQ(rows[3][20].Text(), "EX2");
  EXPECT_EQ(rows[0][4].Text(), "CORP\\Administrator");
}

TEST_F(Mailboxes, EveryPageWritesTheSameRowsWhenTheDirectoryHandsOneEntryPerPage) {
  // The walk visits the container page by page: a page boundary after
  // every recipient must change no row of any page.
  struct PageSize {
    // The destructor puts the page size back to 1000 even when an ASSERT below leaves the test
    // early.
    ~PageSize() { velmo::ads::SetPageSize(1000); }
  } restore;
  for (int16_t page = 0; page < 8; ++page) {
    // The table names are indexed by page, so their order must match the page numbers that the
    // other tests use (0 General through 7 Advanced).
    const std::string table = std::string("Mailbox") + (const char*[]){"General",    "OrgnPhoneNotes", "Perm",
                                                                       "DLEmailAddr", "DelivRestr",    "Protocols",
                                                                       "CustomAttr",  "Advanced"}[page];
    velmo::ads::SetPageSize(1000);
    Collect(page);
    const auto whole = kit_.Rows(table);
    ASSERT_FALSE(whole.empty()) << table;
    // A page size of 1 makes the directory hand back one entry per page, which puts a page
    // boundary after every recipient.
    velmo::ads::SetPageSize(1);
    const auto pagesBefore = velmo::ads::Stats().pages;
    Collect(page);
    // At least four more directory pages must be read, which shows that the small page size took
    // effect for the four mailboxes.
    EXPECT_GE(velmo::ads::Stats().pages - pagesBefore, 4) << table;
    const auto both = kit_.Rows(table);
    // The second collection is appended to the first, so the table holds both runs; the second
    // half is compared row by row with the first.
    ASSERT_EQ(both.size(), 2 * whole.size()) << table;
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(Texts(both[whole.size() + i]), Texts(whole[i])) << table << " row " << i;
    }
  }
}

// Hilltop is collected from server EX10.
TEST_F(Mailboxes, AccountsDoNotCarryOverAndMissingHomeIsNone) {
  // Hilltop: the last mailbox has neither account nor Home-MDB and follows
  // one that has both.
  Collect(0, kHillRecipients, "EX10");
  auto rows = kit_.Rows("MailboxGeneral");
  ASSERT_EQ(Column(rows, 2), (std::vector<std::string>{"Hanna Hill", "Rob Stone", "Unassigned Mailbox"}));
  // The third mailbox gets "", not "CORP\\rstone" from the row before it.
  EXPECT_EQ(Column(rows, 4), (std::vector<std::string>{"CORP\\hhill", "CORP\\rstone", ""}));
  EXPECT_EQ(Column(rows, 20), (std::vector<std::string>{"EX10", "EX10", "[None]"}));
  // The same "[None]" wherever the home server is written.
  Collect(7, kHillRecipients, "EX10");
  Collect(6, kHillRecipients, "EX10");
  EXPECT_EQ(RowsOf("MailboxAdvanced", "Unassigned Mailbox").at(0)[16].Text(), "[None]");
  EXPECT_EQ(RowsOf("MailboxCustomAttr", "Unassigned Mailbox").at(0)[14].Text(), "[None]");
}

TEST_F(Mailboxes, OrgnPhoneNotesOneRowPerDirectReport) {
  Collect(1);
  auto john = RowsOf("MailboxOrgnPhoneNotes", "John Smith");
  // One row per direct report: Sean, Maria and Peter, in that order, with DN, alias and display
  // name in columns 5 to 7.
  ASSERT_EQ(john.size(), 3u);
  EXPECT_EQ(Column(john, 5), (std::vector<std::string>{kSoneilDn, kMullerDn, kParkerDn}));
  EXPECT_EQ(Column(john, 6), (std::vector<std::string>{"soneil", "mmuller", "pparker"}));
  EXPECT_EQ(Column(john, 7), (std::vector<std::string>{"Sean O'Neil", "Maria Müller", "Peter Parker"}));
  for (const auto& r : john) {
    auto t = Texts(r);
    ASSERT_EQ(t.size(), 18u);
    EXPECT_EQ(t[4], "");  // no manager
    // Telephone numbers and notes trimmed, the same on every row.
    EXPECT_EQ(std::vector<std::string>(t.begin() + 8, t.begin() + 16),
              (std::vector<std::string>{"+47 555 0101", "+47 555 0102", "+47 555 0109", "+47 555 0110",
                                        "+47 555 0111", "+47 555 0112", "+47 955 0101", "0101"}));
    // The 18 characters "Notes about John. " open the notes, and the next check shows that
    // trailing whitespace is trimmed.
    EXPECT_EQ(t[16].substr(0, 18), "Notes about John. ");
    EXPECT_NE(t[16].back(), ' ');
    EXPECT_EQ(t[17], "EX1");
  }
  // A recipient with a manager and no reports: one row, report columns "".
  auto sean = RowsOf("MailboxOrgnPhoneNotes", "Sean O'Neil");
  ASSERT_EQ(sean.size(), 1u);
  // Slice covers columns 4 to 7: Sean's manager alias is in column 4, and the three report columns
  // are empty.
  EXPECT_EQ(Slice(sean[0], 4, 8),
            (std::vector<std::string>{"jsmith", "", "", ""}));
}

TEST_F(Mailboxes, ADirectReportThatCannotBeBoundKeepsItsDn) {
  Collect(1, kHillRecipients, "EX10");
  auto hanna = RowsOf("MailboxOrgnPhoneNotes", "Hanna Hill");
  ASSERT_EQ(hanna.size(), 2u);
  // The second report cannot be bound: its DN is still written, while its alias and name stay "".
  EXPECT_EQ(Column(hanna, 5), (std::vector<std::string>{"cn=Rob Stone," + kHillDn, "cn=Former Employee," + kHillDn}));
  EXPECT_EQ(Column(hanna, 6), (std::vector<std::string>{"rstone", ""}));
  EXPECT_EQ(Column(hanna, 7), (std::vector<std::string>{"Rob Stone", ""}));
}

TEST_F(Mailboxes, PermissionRowsWrittenByTheNativeClassWhileThePageIsOpen) {
  Collect(2);
  auto john = RowsOf("MailboxPerm", "John Smith");
  std::vector<std::string> entries;
  for (const auto& r : john) {
    auto t = Texts(r);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0], "EX1");
    EXPECT_EQ(t[1], kLakeRecipients);
    EXPECT_EQ(t[3], "jsmith");
    EXPECT_EQ(t[6], "EX1");  // the home server reaches its column
    // Column 4 holds the account and column 5 the right; together they form one "account / right"
    // entry per row.
    entries.push_back(t[4] + " / " + t[5]);
  }
  // The unresolvable account of the descriptor gives no row.
  EXPECT_EQ(entries, (std::vector<std::string>{"CORP\\jsmith / User", "CORP\\Administrator / Permissions Admin.",
                                               "CORP\\Domain Admins / Admin.", "NT AUTHORITY\\SYSTEM / Admin.",
                                               "Everyone / Search", "CORP\\svc-exchange / Send As"}));
  EXPECT_EQ(RowsOf("MailboxPerm", "Peter Parker")[0][6].Text(), "EX2");
}

TEST_F(Mailboxes, EmailAddressRowsInOrderWithMemberships) {
  Collect(3);
  auto john = RowsOf("MailboxDLEmailAddr", "John Smith");
  // The row count is the larger of the list count and the address count. Row k pairs list k with
  // address k, and the shorter side is padded with "".
  ASSERT_EQ(john.size(), 5u);  // two lists, five addresses
  EXPECT_EQ(Column(john, 4), (std::vector<std::string>{"All Staff", "Sales Team", "", "", ""}));
  EXPECT_EQ(Column(john, 5), (std::vector<std::string>{"cn=All Staff," + kLakeDn, "cn=Sales Team," + kLakeDn, "", "", ""}));
  EXPECT_EQ(Column(john, 6), (std::vector<std::string>{"AllStaff", "SalesTeam", "", "", ""}));
  EXPECT_EQ(Column(john, 7), (std::vector<std::string>{"SMTP", "X.400", "CCMAIL", "MS", "Other"}));
  EXPECT_EQ(Column(john, 8),
            (std::vector<std::string>{"jsmith@velmor.example", "c=US;a= ;p=Velmor;o=Lakeside;s=Smith;g=John;",
                                      "Smith, John at Lakeside", "VELMOR/LAKESIDE/JSMITH", "/o=Velmor/cn=jsmith"}));
  EXPECT_EQ(Column(john, 9), std::vector<std::string>(5, "EX1"));
  // One list, two addresses: two rows, the second without a list.
  auto admin = RowsOf("MailboxDLEmailAddr", "Administrator");
  ASSERT_EQ(admin.size(), 2u);
  EXPECT_EQ(Column(admin, 4), (std::vector<std::string>{"All Staff", ""}));
}

TEST_F(Mailboxes, DeliveryRestrictionsLongestListDecidesTheRows) {
  Collect(4);
  auto john = RowsOf("MailboxDelivRestr", "John Smith");
  // John has three, one and two entries in columns 4 to 6, so he gets three rows; the shorter
  // columns are padded with "".
  ASSERT_EQ(john.size(), 3u);
  EXPECT_EQ(Column(john, 4), (std::vector<std::string>{"Sean O'Neil", "Maria Müller", "Administrator"}));
  EXPECT_EQ(Column(john, 5), (std::vector<std::string>{"Peter Parker", "", ""}));
  EXPECT_EQ(Column(john, 6), (std::vector<std::string>{"Peter Parker", "Sean O'Neil", ""}));
  // The alternate-recipient columns and the home server repeat unchanged on every row.
  for (const auto& r : john)
    EXPECT_EQ(Slice(r, 7),
              (std::vector<std::string>{"Sean O'Neil", kSoneilDn, "soneil", "True", "EX1"}));
  // No restrictions, an alternate recipient that cannot be bound.
  auto sean = RowsOf("MailboxDelivRestr", "Sean O'Neil");
  ASSERT_EQ(sean.size(), 1u);
  // With no restrictions, columns 4 and 5 read "All" and "None". The unbindable alternate
  // recipient keeps its DN, while its name and alias are "".
  EXPECT_EQ(Slice(sean[0], 4),
            (std::vector<std::string>{"All", "None", "", "", "cn=Former Employee," + kLakeDn, "", "", "EX1"}));
  // No alternate recipient at all.
  auto admin = RowsOf("MailboxDelivRestr", "Administrator");
  ASSERT_EQ(admin.size(), 1u);
  EXPECT_EQ(Slice(admin[0], 4),
            (std::vector<std::string>{"All", "None", "", "None", "None", "None", "", "EX1"}));
}

TEST_F(Mailboxes, ProtocolRowsPerSetting) {
  Collect(5);
  auto admin = RowsOf("MailboxProtocols", "Administrator");
  // One row per protocol setting, with the protocol name in column 4 and the home server last.
  ASSERT_EQ(admin.size(), 3u);
  std::vector<std::vector<std::string>> got;
  for (const auto& r : admin) got.push_back(Slice(r, 4));
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"HTTP", "Yes", "Yes", "(none)", "EX1"},
                                                        {"IMAP4", "Yes", "Yes", "custom", "EX1"},
                                                        {"POP3", "No", "Yes", "defaults", "EX1"}}));
  auto sean = RowsOf("MailboxProtocols", "Sean O'Neil");
  ASSERT_EQ(sean.size(), 1u);
  EXPECT_EQ(Texts(sean[0])[7], "(none)");  // LDAP
  // No settings: one row with empty protocol columns.
  auto peter = RowsOf("MailboxProtocols", "Peter Parker");
  ASSERT_EQ(peter.size(), 1u);
  // With no settings there is still one row, whose four protocol columns are "" and whose home
  // server is EX2.
  EXPECT_EQ(Slice(peter[0], 4),
            (std::vector<std::string>{"", "", "", "", "EX2"}));
}

TEST_F(Mailboxes, CustomAttributesOneRowEach) {
  Collect(6);
  auto john = Texts(RowsOf("MailboxCustomAttr", "John Smith").at(0));
  // Ten custom-attribute columns (4 to 13) are followed by the home server in column 14, which
  // matches the Hilltop check above.
  EXPECT_EQ(std::vector<std::string>(john.begin() + 4, john.end()),
            (std::vector<std::string>{"Custom value 1", "Custom value 2", "", "", "Custom value 5", "", "", "", "",
                                      "Custom value 10", "EX1"}));
  // Column 6 is custom attribute 3, and Sean's value keeps its apostrophe.
  EXPECT_EQ(RowsOf("MailboxCustomAttr", "Sean O'Neil").at(0)[6].Text(), "O'Neil's value");
}

TEST_F(Mailboxes, AdvancedLimitsFlagsAndDefaults) {
  Collect(7);
  auto john = Texts(RowsOf("MailboxAdvanced", "John Smith").at(0));
  ASSERT_EQ(john.size(), 22u);
  EXPECT_EQ(std::vector<std::string>(john.begin() + 4, john.end()),
            (std::vector<std::string>{"7", "Yes", "30000", "40000", "50000", "1024", "2048", "John Smith", "jsmith",
                                      "20", "ils.velmor.example", "jsmith", "EX1", "No", "EX1", "", "Recipients",
                                      "Sales lead"}));
  // DXA-Flags 0 and store defaults; no size limits.
  auto admin = Texts(RowsOf("MailboxAdvanced", "Administrator").at(0));
  EXPECT_EQ(std::vector<std::string>(admin.begin() + 4, admin.begin() + 11),
            (std::vector<std::string>{"Use Information Store Defaults", "Use Information Store Defaults",
                                      "Use information store default", "Use information store default",
                                      "Use information store default", "No limit", "No limit"}));
  // DXA-Flags 5 with half a day of retention.
  auto sean = Texts(RowsOf("MailboxAdvanced", "Sean O'Neil").at(0));
  // Half a day of retention is written as "0.5".
  EXPECT_EQ(sean[4], "0.5");
  EXPECT_EQ(sean[5], "No");
  auto peter = Texts(RowsOf("MailboxAdvanced", "Peter Parker").at(0));
  // Peter's home server in column 18 is EX2, and column 19 is empty.
  EXPECT_EQ(peter[17], "Yes");  // hidden from the address book
  EXPECT_EQ(peter[18], "EX2");
  EXPECT_EQ(peter[19], "");
}

TEST_F(Mailboxes, CustomRecipientTablesHaveNoHomeServer) {
  CollectCR(0);
  // Custom recipients have no home-server column: General has 20 cells against a mailbox's 21, and
  // column 4 carries the target address where a mailbox has its account.
  auto rows = kit_.Rows("CRGeneral");
  EXPECT_EQ(Column(rows, 2), (std::vector<std::string>{"Partner Contact", "Legacy Contact"}));
  auto partner = Texts(rows[0]);
  ASSERT_EQ(partner.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(partner.begin(), partner.begin() + 8),
            (std::vector<std::string>{"EX1", kLakeRecipients, "Partner Contact", "partner",
                                      "SMTP:contact@partner.example", "Pat", "", "Partner"}));
  EXPECT_EQ(partner[14], "Partner AS");

  CollectCR(7);
  auto adv = Texts(RowsOf("CRAdvanced", "Partner Contact").at(0));
  ASSERT_EQ(adv.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(adv.begin() + 4, adv.end()),
            (std::vector<std::string>{"Partner Contact", "partner", "", "ils.partner.example", "", "Recipients", "Yes",
                                      "No", "No limit", "CORP\\svc-exchange", ""}));
  auto legacy = Texts(RowsOf("CRAdvanced", "Legacy Contact").at(0));
  EXPECT_EQ(legacy[10], "No");
  // Partner Contact has "CORP\\svc-exchange" at index 13; Legacy Contact must not inherit it.
  EXPECT_EQ(legacy[13], "");  // no account, and not the previous recipient's

  CollectCR(4);
  auto restr = Texts(RowsOf("CRDelivRestr", "Partner Contact").at(0));
  EXPECT_EQ(restr, (std::vector<std::string>{"EX1", kLakeRecipients, "Partner Contact", "partner", "All", "None"}));
  CollectCR(3);
  auto addr = RowsOf("CRDLEmailAddr", "Partner Contact");
  ASSERT_EQ(addr.size(), 2u);
  // The first address row shows the target without its "SMTP:" prefix, and the second row's
  // address is "".
  EXPECT_EQ(Column(addr, 8), (std::vector<std::string>{"contact@partner.example", ""}));
}

TEST_F(Mailboxes, DescriptorOutcomesOfThePermissionsBridge) {
  CollectCR(2);
  // Partner Contact: an empty DACL; Legacy Contact: no DACL. Neither
  // gives a row.
  EXPECT_TRUE(kit_.Rows("CRPerm").empty());
  // A list without any descriptor gets its one placeholder row.
  auto c = kit_.NewCollector();
  // Page 1 of GetDLInfo writes DLPerm, and this call passes no error string.
  c->GetDLInfo(1, "EX1", "", "", kLakeRecipients);
  auto empty = RowsOf("DLPerm", "Empty List");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(Texts(empty[0]), (std::vector<std::string>{"EX1", kLakeRecipients, "Empty List", "EmptyList", "", ""}));
  EXPECT_FALSE(RowsOf("DLPerm", "All Staff").empty());
}

TEST_F(Mailboxes, NamesWithQuotesAndAccentsSurviveUnchanged) {
  Collect(0, kLakeRecipients + "/cn=Sales");
  auto rows = kit_.Rows("MailboxGeneral", "[Alias Name] = 'mmuller'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2].Text(), "Maria Müller");
  EXPECT_EQ(rows[0][9].Text(), "München");
  // Column 1 records the sub-container path, not the parent that was given by default.
  EXPECT_EQ(rows[0][1].Text(), kLakeRecipients + "/cn=Sales");
  // "=" ignores the case of A-Z only, as in every tool of the engine.
  EXPECT_EQ(kit_.Rows("MailboxGeneral", "[Display Name] = " + velmo::db::SqlQuote("MARIA MüLLER")).size(), 1u);
  EXPECT_EQ(kit_.Rows("MailboxGeneral", "[Display Name] = " + velmo::db::SqlQuote("MARIA MÜLLER")).size(), 0u);
  Collect(0);
  // The name quoted by SqlQuote finds exactly one row, so the apostrophe is stored and matched
  // intact.
  EXPECT_EQ(kit_.Rows("MailboxGeneral", "[Last Name] = " + velmo::db::SqlQuote("O'Neil")).size(), 1u);
}

// The account names unreadable (a named pipe in accounts.txt's place): the
// container's Permissions and General pages are collected in part. The
// collector's outcome names each with the source and the reason, and the
// file records them with their rows; collected again once the file is back,
// each is whole and its record is gone. Without the file the accounts are
// absent: the pages are whole.
TEST_F(Mailboxes, PagesCollectedInPartAreRecordedUntilCollectedWhole) {
  namespace fs = std::filesystem;
  const fs::path providers = kit_.home() / "providers";
  // The provider files are copied into the kit's home, and the variable points at the copy, so
  // accounts.txt can be removed and replaced without touching the sample set.
  fs::copy(SampleProviders(), providers, fs::copy_options::recursive);
  SetEnv("VELMORCAST_PROVIDERS", providers.string());
  const fs::path accounts = providers / "accounts.txt";
  // The original contents are kept so that the file can be written back later.
  const std::string text = velmo::test::TestHome::Slurp(accounts);
  const auto collect = [&] {
    auto c = kit_.NewCollector();
    std::string err;
    // Only pages 0 and 2 (General and Perm) use the account names, and these are the pages
    // expected to be reported in part.
    for (int16_t page : {0, 2}) c->GetMailboxInfo(page, "EX1", "", "", kLakeRecipients, &err);
    std::vector<std::string> pages;
    for (const auto& p : std::dynamic_pointer_cast<_Exch55InfoOutcome>(c)->PagesNotWhole())
      pages.push_back(p.table + "|" + p.objectPath + "|" + p.source + "|" + p.reason);
    return pages;
  };
  const auto recorded = [&] {
    velmo::db::Connection conn;
    conn.Open((kit_.home() / "velmo.mdb").string());
    std::vector<std::string> pages;
    // The database holds the records for EX1 as table and source; the path and reason are compared
    // only through the outcome.
    for (const auto& p : velmo::db::PagesNotWhole(conn, "EX1")) pages.push_back(p.table + "|" + p.source);
    return pages;
  };
  fs::remove(accounts);
  // mkfifo returns 0 on success; the pipe takes the file's place, and the collector reports it as
  // unreadable.
  ASSERT_EQ(::mkfifo(accounts.c_str(), 0600), 0);
  // The source and the reason are joined by '|', the same format that the collect lambda produces.
  const std::string why = "account names|The account names cannot be read: Access is denied.";
  EXPECT_EQ(collect(), (std::vector<std::string>{"MailboxGeneral|" + kLakeRecipients + "|" + why,
                                                  "MailboxPerm|" + kLakeRecipients + "|" + why}));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"MailboxGeneral|account names", "MailboxPerm|account names"}));
  fs::remove(accounts);
  std::ofstream(accounts, std::ios::binary) << text;
  // With the file restored, the pages are whole, and recollecting them removes their records from
  // the database.
  EXPECT_TRUE(collect().empty());
  EXPECT_TRUE(recorded().empty());
  fs::remove(accounts);
  // With no file at all, the pages still count as whole and nothing is recorded.
  EXPECT_TRUE(collect().empty());
  EXPECT_TRUE(recorded().empty());
  // The variable is pointed back at the shared sample providers for the tests that follow.
  SetEnv("VELMORCAST_PROVIDERS", SampleProviders());
}

