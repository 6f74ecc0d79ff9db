// The Export Plus window: its catalogue, both modes, the server box, the
// connect with its initial pass, the ticks kept per object, the profile
// question, expansion, favourites and the checks made before anything is
// deleted.
#include <QImage>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "Directory.h"
#include "ExportPlusCatalogue.h"
#include "ExportPlusKit.h"
#include "ExportPlusWorkList.h"
#include "LdapProxy.h"
#include "SanitizerOptions.h"
#include "SmallFileSystem.h"
#include "WindowShots.h"
#include "WriteLockHeld.h"
#include "frmAutoFormat.h"
#include "frmExch.h"
#include "modExch.h"

using namespace exportplus_test;

namespace {

// Linear search for an exact match; an empty list gives false.
bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Each kind's catalogue is checked against the table: node count, group count, which categories
// start unticked, and the first and last category keys. Kinds 2, -1 and 13 have no catalogue.
TEST(ExportPlusCatalogue, EveryKindsPagesKeysAndTicks) {
  struct Case {
    int kind;
    size_t nodes;
    size_t groups;
    std::vector<std::string> unticked;  // profile categories
    std::string firstKey;               // key of the first category node
    std::string lastKey;
  };
  // Kind 0's first category key is empty because its Summary pages carry no key. Kinds with zero
  // groups keep every category at top level with parent -1.
  const Case cases[] = {
      {0, 47, 5, {"General *"}, "", "Custom RecipientsAdvanced"},
      {1, 37, 6, {}, "ProtocolsGeneral", "POP3Idle Time-out"},
      {3, 27, 5, {}, "Container2General", "NewsfeedSecurity"},
      {4, 4, 0, {"Mailbox Resources *"}, "Private Information StoreGeneral",
       "Private Information StoreDiagnostics Logging"},
      {5, 32, 5, {}, "ServerProtocolsGeneral", "ServerPOP3Idle Time-out"},
      {6, 6, 0, {"Public Folder Resources *"}, "Public Information StoreGeneral",
       "Public Information StorePublic Folder Resources"},
      {7, 13, 0, {}, "MailboxesSummary", "MailboxesAdvanced"},
      {8, 3, 0, {}, "Message Transfer AgentGeneral", "Message Transfer AgentDiagnostics Logging"},
      {9, 3, 0, {}, "System AttendantGeneral", "System AttendantE-Mail Addresses"},
      {10, 2, 0, {}, "Container1General", "Container1Permissions"},
      {11, 2, 0, {}, "Container2General", "Container2Permissions"},
      {12, 2, 0, {}, "ServerGeneral", "ServerPermissions"},
      {2, 0, 0, {}, "", ""},
      {-1, 0, 0, {}, "", ""},
      {13, 0, 0, {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    const auto nodes = CatalogueFor(c.kind);
    ASSERT_EQ(nodes.size(), c.nodes);
    // Exactly the kinds whose catalogue has a starred, unticked page are expected to ask for a
    // profile.
    EXPECT_EQ(CatalogueNeedsProfile(c.kind), c.kind == 0 || c.kind == 4 || c.kind == 6);
    // Empty catalogues stop here, so front() and back() below are never called on an empty key
    // list.
    if (nodes.empty()) continue;
    size_t groups = 0;
    std::set<std::string> keys;
    std::vector<std::string> unticked;
    std::vector<std::string> categoryKeys;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const auto& n = nodes[i];
      // A group node is only a heading: it has no key and never carries a tick picture.
      if (n.group) {
        ++groups;
        EXPECT_TRUE(n.key.empty());
        EXPECT_NE(n.image, "Check");
        EXPECT_NE(n.image, "Uncheck");
        continue;
      }
      categoryKeys.push_back(n.key);
      // A category follows its group (or sits at top level in a flat kind).
      if (c.groups) {
        // Checked before the cast, since a negative parent would turn into a huge index.
        ASSERT_GE(n.parent, 0);
        EXPECT_TRUE(nodes[static_cast<size_t>(n.parent)].group);
      } else {
        EXPECT_EQ(n.parent, -1);
      }
      if (n.image == "Uncheck") unticked.push_back(n.text);
      // A page starts unticked exactly when its text has the '*' marker. Every other page starts
      // ticked.
      EXPECT_EQ(n.image == "Uncheck", n.text.find('*') != std::string::npos) << n.text;
      EXPECT_EQ(n.key.find('*'), std::string::npos);
      // Empty keys are left out of the duplicate check because kind 0's two Summary pages both
      // have none.
      if (!n.key.empty()) EXPECT_TRUE(keys.insert(n.key).second) << "duplicate key " << n.key;
    }
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(unticked, c.unticked);
    EXPECT_EQ(categoryKeys.front(), c.firstKey);
    EXPECT_EQ(categoryKeys.back(), c.lastKey);
  }
  // Kind 0: the Summary pages have no key; the profile page keeps its key
  // without the marker; kind 1's Summary group has the Protocols picture
  // when selected.
  const auto k0 = CatalogueFor(0);
  EXPECT_EQ(k0[0].text, "Summary");
  // Both Summary pages (General and Permissions) are expected to have empty keys, joined here as
  // "General||Permissions|".
  EXPECT_EQ(k0[1].text + "|" + k0[1].key + "|" + k0[2].text + "|" + k0[2].key, "General||Permissions|");
  const auto pf = std::find_if(k0.begin(), k0.end(), [](const CatalogueNode& n) { return n.text == "General *"; });
  ASSERT_NE(pf, k0.end());
  // The starred profile page's key is its group text plus "General", without the marker.
  EXPECT_EQ(pf->key, "Public FoldersGeneral");
  EXPECT_EQ(k0[static_cast<size_t>(pf->parent)].text, "Public Folders");
  EXPECT_EQ(CatalogueFor(1)[0].selectedImage, "Protocols");
}

TEST(ExportPlusWorkList, ItemsSplitAndTicksRoundTrip) {
  // A work item holds five fields separated by "@@". A missing tail is padded with empty fields,
  // so "a@@@@c" splits into five.
  EXPECT_EQ(SplitWorkItem("a@@b@@c@@d@@e"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(SplitWorkItem("a@@@@c"), (std::vector<std::string>{"a", "", "c", "", ""}));
  // Argument order matches the split order: object key, group, category key, object text, category
  // text. An empty group leaves "@@@@" in the joined text.
  EXPECT_EQ(JoinWorkItem("k", "", "Container1General", "Velmor", "General"), "k@@@@Container1General@@Velmor@@General");

  App();
  QTreeWidget objects;
  QTreeWidget fields;
  QLabel hint;
  objects.resize(200, 300);
  hint.resize(200, 30);
  FillFieldTree(fields, objects, hint, 0, nullptr);
  EXPECT_TRUE(!hint.isHidden());
  // Kind 0 asks for a profile, so the hint is shown and the field tree is shortened. That is 300 -
  // 30 - 100/15 = 300 - 30 - 6 = 264 with integer division.
  EXPECT_EQ(fields.height(), 300 - 30 - 100 / 15);
  // The list starts with one entry for another object, which must survive every save for "c1".
  std::vector<std::string> list{"other@@Mailboxes@@MailboxesGeneral@@Other@@General"};
  SaveFieldTicks(list, fields, "c1", "C1");
  // Every default tick but the profile page; the keyless Summary pages
  // share one entry.
  EXPECT_EQ(list.size(), 1u + 47 - 5 - 1 - 1);
  EXPECT_TRUE(Has(list, "c1@@Summary@@@@C1@@Permissions"));
  EXPECT_FALSE(Has(list, "c1@@Summary@@@@C1@@General"));
  // Untick one page, save again: only that entry goes.
  SetFieldImage(Field(&fields, "Mailboxes", "General"), "Uncheck", nullptr);
  SaveFieldTicks(list, fields, "c1", "C1");
  // Unticking one page removes exactly one more "c1" entry: 41 - 1 = 40.
  EXPECT_EQ(list.size(), 1u + 47 - 5 - 2 - 1);
  EXPECT_FALSE(Has(list, "c1@@Mailboxes@@MailboxesGeneral@@C1@@General"));
  EXPECT_TRUE(Has(list, "other@@Mailboxes@@MailboxesGeneral@@Other@@General"));
  // A fresh catalogue shows the list's ticks for the object.
  FillFieldTree(fields, objects, hint, 0, nullptr);
  // Restoring replaces the catalogue's default ticks with what the list holds for "c1". An unsaved
  // page, such as the profile page, stays unticked.
  RestoreFieldTicks(list, fields, "c1", nullptr);
  EXPECT_EQ(FieldImage(Field(&fields, "Mailboxes", "General")), "Uncheck");
  EXPECT_EQ(FieldImage(Field(&fields, "Custom Recipients", "General")), "Check");
  EXPECT_EQ(FieldImage(Field(&fields, "Public Folders", "General *")), "Uncheck");
  // An object without entries shows nothing ticked; an empty list keeps
  // the defaults.
  RestoreFieldTicks(list, fields, "c2", nullptr);
  EXPECT_EQ(FieldImage(Field(&fields, "Distribution Lists", "General")), "Uncheck");
  // Kind 10 needs no profile: the hint hides and the field tree takes the whole object-tree height
  // of 300.
  FillFieldTree(fields, objects, hint, 10, nullptr);
  EXPECT_TRUE(hint.isHidden());
  EXPECT_EQ(fields.height(), 300);
  // With an empty list the defaults stay. Kind 10's General sits at top level, so its group text
  // is "".
  RestoreFieldTicks({}, fields, "c2", nullptr);
  EXPECT_EQ(FieldImage(Field(&fields, "", "General")), "Check");
  // An unknown kind leaves the field tree empty instead of keeping the previous catalogue.
  FillFieldTree(fields, objects, hint, 99, nullptr);
  EXPECT_EQ(fields.topLevelItemCount(), 0);
}

TEST_F(ExportPlusTest, LoadsInEitherModeWithTheFavourites) {
  // Three favourite rows. Only those with IsFavouriteSrv 'Yes' are expected in the server box, in
  // insertion order (EX2, EX10); EX9 is the default but not a favourite, so it is left out.
  Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"},
         {db::Value(std::string("EX2")), db::Value(std::string("No")), db::Value(std::string("Yes"))});
  Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"},
         {db::Value(std::string("EX9")), db::Value(std::string("Yes")), db::Value(std::string("No"))});
  Insert("VELMORCFavourites", {"ServerName", "IsDefaultSrv", "IsFavouriteSrv"},
         {db::Value(std::string("EX10")), db::Value(std::string("No")), db::Value(std::string("Yes"))});
  struct Case {
    short mode;
    const char* title;
    const char* button;
    const char* format;
    bool exportControls;
  };
  // Mode 7 is expected to get the same print layout as mode 1.
  for (const Case& c : {Case{0, "Velmorcast ExportPlus", "&Export", "File Format  : ", true},
                        Case{1, "Velmorcast PrintPlus", "&Print", "Printer Name: ", false},
                        Case{7, "Velmorcast PrintPlus", "&Print", "Printer Name: ", false}}) {
    SCOPED_TRACE(c.title);
    Open(c.mode);
    EXPECT_EQ(window->windowTitle().toStdString(), c.title);
    EXPECT_EQ(window->cmdExport->text().toStdString(), c.button);
    EXPECT_EQ(window->lblFileFormat->text().toStdString(), c.format);
    EXPECT_EQ(window->lblInfo->text().startsWith(c.exportControls ? "ExportPlus tool" : "PrintPlus tool"), true);
    for (QWidget* w : std::initializer_list<QWidget*>{window->optFormat[0], window->optFormat[1], window->optFormat[2],
                                                      window->lblPath, window->txtPath, window->cmdBrowse})
      EXPECT_EQ(w->isVisible(), c.exportControls) << w->objectName().toStdString();
    EXPECT_EQ(window->cboPrinterName->isVisible(), !c.exportControls);
    EXPECT_TRUE(window->optFormat[0]->isChecked());
    EXPECT_EQ(window->optFormat[1]->text().toStdString() + window->optFormat[2]->text().toStdString(), "CSVHTML");
    EXPECT_FALSE(window->cmdAddtoFav->isEnabled());
    EXPECT_FALSE(window->cmdExport->isEnabled());
    EXPECT_FALSE(window->lblProfileInfo->isVisible());
    EXPECT_EQ(window->txtPath->text().toStdString(), (home / "Export").string());
    // No browse window is open, so the window starts unconnected with an empty object tree and
    // both buttons disabled.
    EXPECT_EQ(window->tvwObjects_->topLevelItemCount(), 0);  // no browse window: unconnected
    ASSERT_EQ(window->cboServerName->count(), 2);
    EXPECT_EQ(window->cboServerName->itemText(0).toStdString() + "," + window->cboServerName->itemText(1).toStdString(),
              "EX2,EX10");
    if (!c.exportControls) {
      ASSERT_GT(window->cboPrinterName->count(), 0);
      EXPECT_EQ(window->cboPrinterName->currentIndex(), 0);
    }
    // Screenshots are taken only for modes 0 and 1; mode 7 is checked but not shot.
    if (c.mode < 2) ShotAtProgramFont("frmExportPlus-mode" + std::to_string(c.mode));
    delete window;
    window = nullptr;
  }
  EXPECT_TRUE(Prompts().empty());
}

TEST_F(ExportPlusTest, TypedNameConnectsAndTheInitialPassListsEveryDefaultTick) {
  Open(0);
  // Typed lower-case text is expected to appear upper-case in the server box. Return then
  // connects, and Pump lets the queued connect run.
  ASSERT_TRUE(velmo::test::FocusControl(window->cboServerName));
  velmo::test::TypeText("ex1");
  EXPECT_EQ(window->cboServerName->currentText().toStdString(), "EX1");
  velmo::test::PressKey(Qt::Key_Return);
  Pump();
  // gtest evaluates the streamed message only on failure, so front() is reached only when a prompt
  // exists.
  EXPECT_TRUE(Prompts().empty()) << Prompts().front();
  EXPECT_EQ(window->strEPServerName, "EX1");
  EXPECT_EQ(window->strEPOrganizationName + "/" + window->strEPSiteName, "Velmor/Lakeside");
  EXPECT_TRUE(window->cmdExport->isEnabled());
  EXPECT_TRUE(window->cmdAddtoFav->isEnabled());
  ASSERT_NE(Node(kRecipients), nullptr);
  ASSERT_NE(Node(kEX1 + "/cn=Microsoft Private MDB"), nullptr);

  const auto& list = window->WorkList();
  // List1 is expected to show one row per work-list entry.
  EXPECT_EQ(window->List1->count(), static_cast<int>(list.size()));
  // One sample entry for each kind of node reached in the initial pass, from the organisation down
  // to the server's MTA and the site's Connections.
  for (const char* item :
       {"o=Velmor@@@@Container1General@@Velmor@@General", "o=Velmor@@@@Container1Permissions@@Velmor@@Permissions",
        "o=Velmor/ou=Lakeside/cn=Recipients@@Mailboxes@@MailboxesGeneral@@Recipients@@General",
        "o=Velmor/ou=Lakeside/cn=Configuration@@@@Container2General@@Configuration@@General",
        "o=Velmor/ou=Lakeside/cn=Configuration/cn=Protocols@@IMAP4@@IMAP4Idle Time-out@@Protocols@@Idle Time-out",
        "o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers/cn=EX1/cn=Protocols@@IMAP4@@ServerIMAP4General@@"
        "Protocols@@General",
        "o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers/cn=EX1/cn=Server Recipients@@@@MailboxesAdvanced@@"
        "Server Recipients@@Advanced",
        "o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers/cn=EX1/cn=Microsoft MTA@@@@Message Transfer "
        "AgentDiagnostics Logging@@Message Transfer Agent@@Diagnostics Logging",
        "o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers/cn=EX1@@@@ServerPermissions@@EX1@@Permissions",
        "o=Velmor/ou=Lakeside/cn=Configuration/cn=Connections@@Newsfeed@@NewsfeedHosts@@Connections@@Hosts"})
    EXPECT_TRUE(Has(list, item)) << item;
  // Placeholders stand for no object: no entry is made under their keys.
  EXPECT_FALSE(std::any_of(list.begin(), list.end(),
                           [](const std::string& s) { return s.find("Childnodetext") != std::string::npos; }));
  // Every entry belongs to a node really in the object tree. No entry carries a starred page,
  // because profile pages start unticked.
  for (const auto& item : list) {
    EXPECT_EQ(item.find('*'), std::string::npos) << item;  // no profile page is ticked at first
    EXPECT_NE(FindTreeNode(*window->tvwObjects_, SplitWorkItem(item)[0]), nullptr) << item;
  }
  // Each node's default ticks, once: the sum over the tree.
  std::map<std::string, int> perObject;
  for (const auto& item : list) ++perObject[SplitWorkItem(item)[0]];
  // The organisation's two pages. Recipients: 47 - 5 groups - 1 profile page - 1 shared Summary
  // entry = 40. Private store: 4 pages minus its one profile page = 3. Public store: 6 - 1 = 5.
  // Server Recipients: 13, all ticked.
  EXPECT_EQ(perObject["o=Velmor"], 2);
  EXPECT_EQ(perObject[kRecipients], 47 - 5 - 1 - 1);
  EXPECT_EQ(perObject[kEX1 + "/cn=Microsoft Private MDB"], 3);
  EXPECT_EQ(perObject[kEX1 + "/cn=Microsoft Public MDB"], 5);
  EXPECT_EQ(perObject[kEX1 + "/cn=Server Recipients"], 13);
  // The field tree shows the organisation's pages with their ticks.
  EXPECT_EQ(FieldTexts(window->tvwFields), (std::vector<std::string>{"General", "Permissions"}));
  // After the pass the organisation is the current object, and iInitialPass is back at 0.
  EXPECT_EQ(window->strEPObjectKey, "o=Velmor");
  EXPECT_EQ(window->iInitialPass, 0);
  ShotAtProgramFont("frmExportPlus-connected");
}

TEST_F(ExportPlusTest, AFailedConnectLeavesNothingOfTheEarlierServer) {
  Open(0);
  Connect("EX1");
  ASSERT_TRUE(window->cmdExport->isEnabled());
  ASSERT_FALSE(window->WorkList().empty());
  // Earlier prompts are cleared so that only the failing connect's box is counted.
  ui->clear();
  Connect("NOSUCH");
  ASSERT_EQ(Prompts().size(), 1u);
  EXPECT_NE(Prompts()[0].find("NOSUCH"), std::string::npos) << Prompts()[0];
  EXPECT_FALSE(window->cmdExport->isEnabled());
  EXPECT_FALSE(window->cmdAddtoFav->isEnabled());
  // The failure clears both trees, the work list and its view, and the current object, so nothing
  // of EX1 can be exported.
  EXPECT_EQ(window->tvwObjects_->topLevelItemCount(), 0);
  EXPECT_EQ(window->tvwFields->topLevelItemCount(), 0);
  EXPECT_TRUE(window->WorkList().empty());
  EXPECT_EQ(window->List1->count(), 0);
  EXPECT_EQ(window->strEPObjectKey + window->strEPObjectText, "");

  ui->clear();
  // An empty name is refused with its own prompt before any connect is tried.
  Connect("");
  EXPECT_EQ(Prompts(), (std::vector<std::string>{"Please enter the server name."}));
  EXPECT_FALSE(window->cmdExport->isEnabled());

  // A second server's connect replaces the first server's entries.
  Connect("EX10");
  ASSERT_TRUE(window->cmdExport->isEnabled());
  // EX10 belongs to site Hilltop, so no Lakeside key may remain from the EX1 connect.
  for (const auto& item : window->WorkList()) EXPECT_EQ(item.find("Lakeside"), std::string::npos) << item;
  EXPECT_EQ(window->strEPSiteName, "Hilltop");
}

TEST_F(ExportPlusTest, TicksFollowEachObjectAndProfilePagesAskForAProfile) {
  Open(0);
  Connect("EX1");
  // Recipients is a profile kind: the hint shows and the field tree is shorter than the object
  // tree.
  ClickNode(window->tvwObjects_, Node(kRecipients));
  EXPECT_EQ(window->strEPObjectKey, kRecipients);
  EXPECT_TRUE(window->lblProfileInfo->isVisible());
  EXPECT_EQ(window->lblProfileInfo->text().toStdString(), kProfileHint);
  EXPECT_LT(window->tvwFields->height(), window->tvwObjects_->height());
  window->tvwFields->expandAll();
  Pump();
  QTreeWidgetItem* general = Field(window->tvwFields, "Mailboxes", "General");
  ASSERT_EQ(FieldImage(general), "Check");
  // Clicking a category flips its picture between Check and Uncheck.
  ClickNode(window->tvwFields, general);
  EXPECT_EQ(FieldImage(general), "Uncheck");
  // Clicking a group node changes nothing.
  ClickNode(window->tvwFields, window->tvwFields->topLevelItem(1));
  EXPECT_EQ(FieldImage(window->tvwFields->topLevelItem(1)), "MB");

  // Another object takes the ticks in.
  const std::string entry = kRecipients + "@@Mailboxes@@MailboxesGeneral@@Recipients@@General";
  ASSERT_TRUE(Has(window->WorkList(), entry));
  // Leaving Recipients saves its ticks into the work list, so the unticked General entry is gone
  // while other ticked pages, such as Phone/Notes, stay.
  ClickNode(window->tvwObjects_, Node(kLakeside));
  EXPECT_FALSE(Has(window->WorkList(), entry));
  EXPECT_TRUE(Has(window->WorkList(), kRecipients + "@@Mailboxes@@MailboxesPhone/Notes@@Recipients@@Phone/Notes"));
  EXPECT_FALSE(window->lblProfileInfo->isVisible());
  EXPECT_EQ(window->tvwFields->height(), window->tvwObjects_->height());
  // Returning to Recipients restores its ticks from the work list, so the earlier untick is still
  // shown.
  ClickNode(window->tvwObjects_, Node(kRecipients));
  window->tvwFields->expandAll();
  Pump();
  EXPECT_EQ(FieldImage(Field(window->tvwFields, "Mailboxes", "General")), "Uncheck");
  EXPECT_EQ(FieldImage(Field(window->tvwFields, "Mailboxes", "Phone/Notes")), "Check");

  // The profile page asks; nothing typed leaves it unticked.
  QTreeWidgetItem* pf = Field(window->tvwFields, "Public Folders", "General *");
  ASSERT_EQ(FieldImage(pf), "Uncheck");
  ui->clear();
  // The queued empty answer to the input box leaves the profile page unticked. The second answer
  // ticks it and stores the profile name.
  ui->QueueInput("");
  ClickNode(window->tvwFields, pf);
  EXPECT_EQ(FieldImage(pf), "Uncheck");
  ui->QueueInput("EX1 Profile");
  ClickNode(window->tvwFields, pf);
  EXPECT_EQ(FieldImage(pf), "Check");
  EXPECT_EQ(window->strPFGeneralProfile, "EX1 Profile");
  // Exactly two input boxes were shown, one per click on the unticked profile page. The unticking
  // click below asks nothing.
  const auto shown = ui->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].kind, "InputBox");
  EXPECT_EQ(shown[0].prompt, "Enter any valid profile name to retrieve General information.");
  EXPECT_EQ(shown[0].title, "Velmorine for Exchange Server (Velmorcast)");
  ClickNode(window->tvwFields, pf);
  EXPECT_EQ(FieldImage(pf), "Uncheck");
  // Unticking keeps the stored profile name.
  EXPECT_EQ(window->strPFGeneralProfile, "EX1 Profile");
  // The store pages name their own profile.
  ClickNode(window->tvwObjects_, Node(kEX1 + "/cn=Microsoft Public MDB"));
  ui->QueueInput("EX1 Profile");
  ClickNode(window->tvwFields, Field(window->tvwFields, "", "Public Folder Resources *"));
  EXPECT_EQ(window->strPFResourcesProfile, "EX1 Profile");
  EXPECT_EQ(ui->shown().back().prompt, "Enter any valid profile name to retrieve Public Folder Resources information.");
  EXPECT_EQ(window->strMailboxResourcesProfile, "");
}

TEST_F(ExportPlusTest, NodeKindsChooseTheirCatalogue) {
  Open(0);
  Connect("EX1");
  const std::string site = kLakeside + "/cn=Configuration";
  // The sizes match the catalogue table: Connections 27 (kind 3), site Protocols 37 (kind 1),
  // server Protocols 32 (kind 5), Server Recipients 13 (kind 7), Recipients 47 (kind 0).
  const std::pair<std::string, size_t> cases[] = {
      {kOrg, 2},
      {kLakeside, 2},
      {site, 2},
      {site + "/cn=Connections", 27},
      {site + "/cn=Protocols", 37},
      {site + "/cn=Servers", 2},
      {kEX1, 2},
      {kEX1 + "/cn=Microsoft Private MDB", 4},
      {kEX1 + "/cn=Protocols", 32},
      {kEX1 + "/cn=Microsoft Public MDB", 6},
      {kEX1 + "/cn=Server Recipients", 13},
      {kEX1 + "/cn=Microsoft MTA", 3},
      {kEX1 + "/cn=Microsoft System Attendant", 3},
      {kRecipients, 47},
  };
  for (const auto& [key, count] : cases) {
    ClickNode(window->tvwObjects_, Node(key));
    EXPECT_EQ(FieldTexts(window->tvwFields).size(), count) << key;
  }
  // The site's Servers container and the server both have two pages but different catalogues. The
  // first key is Container2General (kind 11) for Servers, ServerPermissions (kind 12) for EX1.
  ClickNode(window->tvwObjects_, Node(site + "/cn=Servers"));
  EXPECT_EQ(NodeKey(window->tvwFields->topLevelItem(0)), "Container2General");
  ClickNode(window->tvwObjects_, Node(kEX1));
  EXPECT_EQ(NodeKey(window->tvwFields->topLevelItem(1)), "ServerPermissions");
}

TEST_F(ExportPlusTest, ARecipientsContainerIsReadOnceWhenExpanded) {
  Open(0);
  Connect("EX1");
  QTreeWidgetItem* recipients = Node(kRecipients);
  // Before expansion a recipients container holds only the placeholder child.
  ASSERT_EQ(recipients->childCount(), 1);
  EXPECT_EQ(NodeText(recipients->child(0)), "Childnodetext");
  // Expanding replaces the placeholder with the containers read below it, one level deep.
  recipients->setExpanded(true);
  Pump();
  std::vector<std::string> texts;
  for (int i = 0; i < recipients->childCount(); ++i) texts.push_back(NodeText(recipients->child(i)));
  EXPECT_TRUE(Has(texts, "Sales"));
  EXPECT_FALSE(Has(texts, "Childnodetext"));
  QTreeWidgetItem* sales = Node(kRecipients + "/cn=Sales");
  ASSERT_NE(sales, nullptr);
  EXPECT_EQ(sales->childCount(), 0);  // one level only
  EXPECT_EQ(NodeImage(sales), "Recipients");
  const int count = recipients->childCount();
  // A second expansion must not read again or add duplicates: the child count stays the same.
  recipients->setExpanded(false);
  recipients->setExpanded(true);
  Pump();
  EXPECT_EQ(recipients->childCount(), count);
  // A container added by expansion is a recipients container.
  ClickNode(window->tvwObjects_, sales);
  EXPECT_EQ(FieldTexts(window->tvwFields).size(), 47u);
}

// Under another program's write lock the button waits with the status
// text: given up at Esc, a box says the favourite was not saved and why and
// nothing is written; the lock let go meanwhile, the favourite is written.
TEST_F(ExportPlusTest, FavouritesButtonAddsTheConnectedServerOnce) {
  Open(0);
  Connect("EX1");
  ASSERT_TRUE(window->cmdAddtoFav->isEnabled());
  // The hooks are in place only while the database is locked. Status is read from the main
  // window's panel 1 while the click waits.
  velmo::ads::SetWaitHook(DirectoryWaitHook);
  velmo::db::SetLockWaitHook(DatabaseLockWaitHook);
  const auto status = [&] { return main->Panel(1); };
  ui->clear();
  // First round: the wait is given up, so no row is written, one box names the favourite and the
  // reason, and the button stays enabled.
  EXPECT_TRUE(velmo::test::UnderWriteLock(gstrDBPath, false, status, [&] { window->cmdAddtoFav->click(); }));
  EXPECT_EQ(Count("select * from VELMORCFavourites"), 0);
  ASSERT_EQ(ui->shown().size(), 1u);
  EXPECT_EQ(ui->shown()[0].prompt, "The favorite 'EX1' could not be saved.\r\nThe operation was canceled by the user.");
  EXPECT_TRUE(window->cmdAddtoFav->isEnabled());
  ui->clear();
  // Second round: the lock is let go during the wait, so the row is written with no box and the
  // button disables.
  EXPECT_TRUE(velmo::test::UnderWriteLock(gstrDBPath, true, status, [&] { window->cmdAddtoFav->click(); }));
  velmo::db::SetLockWaitHook(nullptr);
  velmo::ads::SetWaitHook(nullptr);
  EXPECT_TRUE(ui->shown().empty());
  EXPECT_FALSE(window->cmdAddtoFav->isEnabled());
  EXPECT_EQ(Count("select * from VELMORCFavourites where ServerName='EX1' and IsFavouriteSrv='Yes'"), 1);
  // The newly saved favourite is expected at index 0 of the server box.
  EXPECT_EQ(window->cboServerName->findText("EX1"), 0);
  // Re-enabling and clicking again must not add a second EX1 row. The written row has IsDefaultSrv
  // 'No'.
  window->cmdAddtoFav->setEnabled(true);
  window->cmdAddtoFav->click();
  EXPECT_EQ(Count("select * from VELMORCFavourites where ServerName='EX1'"), 1);
  EXPECT_EQ(Count("select * from VELMORCFavourites where IsDefaultSrv='No'"), 1);
}

TEST_F(ExportPlusTest, NothingIsDeletedUnlessTheRunCanGoAhead) {
  // rowsKept checks that this single EX1 row survives every refused or failed run.
  Insert("MailboxGeneral", {"ServerName", "Display Name"}, {db::Value(std::string("EX1")), db::Value(std::string("Kept"))});
  auto rowsKept = [&] { return Count("select * from MailboxGeneral where ServerName='EX1'") == 1; };
  Open(0);
  Connect("EX1");
  const std::filesystem::path regular = home / "regular.txt";
  std::ofstream(regular) << "x";
  // A refused folder is named with the system's reason, in the box and
  // the error log.
  velmo::test::SmallFileSystem readOnly(home / "ro");
  // The read-only cases are used only if the small file system both mounts and turns read-only.
  // Otherwise their path and message become empty and the loop skips them.
  const bool mounted = readOnly.Mounted() && readOnly.MakeReadOnly();
  const std::string valid = "Please specify valid path to store the report.";
  struct Case {
    std::string path;
    std::string message;
    std::string reason;
  };
  // A refused path gets the box message plus a line "path : reason" with the system's reason. An
  // empty path gets only its own message.
  const Case cases[] = {
      {"", "Please specify the path to store the report.", ""},
      {"Reports", valid, "not a full path (one starts with \"/\")"},
      {"C:\\Reports", valid, "not a full path (one starts with \"/\")"},
      {(regular / "Export").string(), valid, "Not a directory"},
      {(home / "missing" / "deeper").string(), valid, "No such file or directory"},
      {(home / "missing" / "deeper").string() + "/", valid, "No such file or directory"},
      {mounted ? (home / "ro").string() : "", mounted ? valid : "", "Read-only file system"},
      {mounted ? (home / "ro" / "new").string() : "", mounted ? valid : "", "Read-only file system"},
      // Accepted (trailing separators name the same folder): the run goes
      // on to make the collector, which is missing here.
      {(home / "new").string() + "/", "", ""},
      {(home / "newer").string() + "//", "", ""},
      {(home / "Export").string() + "/", "", ""},
  };
  // With no collector an accepted path ends at the collector's message.
  velmo::com::RegisterBuiltin("VELMO.Exch55Info", []() -> velmo::com::ComObject* { return nullptr; });
  for (const Case& c : cases) {
    // Only the unmounted read-only cases have both an empty path and an empty message; an accepted
    // case has a path.
    if (c.path.empty() && c.message.empty()) continue;  // no read-only folder here
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(velmo::test::FocusControl(window->txtPath));
    // The old path is selected and deleted before typing, so the box holds exactly the case's
    // path.
    window->txtPath->selectAll();
    velmo::test::PressKey(Qt::Key_Delete);
    velmo::test::TypeText(c.path);
    EXPECT_EQ(window->txtPath->text().toStdString(), c.path);
    ui->clear();
    // The error log is searched only past its earlier length, so only lines written by this click
    // count.
    const std::string logged = ErrorLog();
    window->cmdExport->click();
    const auto prompts = Prompts();
    ASSERT_EQ(prompts.size(), 1u);
    const std::string named = c.path + " : " + c.reason;
    // For an accepted path, the one box must not be a path message: it is the collector's.
    if (c.message.empty())
      EXPECT_EQ(prompts[0].find("path to store the report"), std::string::npos) << prompts[0];
    else
      EXPECT_EQ(prompts[0], c.message + (c.reason.empty() ? "" : "\r\n" + named));
    if (!c.reason.empty()) EXPECT_NE(ErrorLog().find(named, logged.size()), std::string::npos) << ErrorLog();
    EXPECT_TRUE(rowsKept());
  }
  velmo::com::UnregisterBuiltin("VELMO.Exch55Info");
  // The folder button: a chosen folder replaces the path, Cancel keeps it.
  ui->QueueFolder((home / "Export").string());
  window->cmdBrowse->click();
  EXPECT_EQ(window->txtPath->text().toStdString(), (home / "Export").string());
  ui->QueueFolder("");
  window->cmdBrowse->click();
  EXPECT_EQ(window->txtPath->text().toStdString(), (home / "Export").string());
  EXPECT_EQ(Prompts("BrowseForFolder").size(), 2u);

  // A collector that cannot be made.
  velmo::com::RegisterBuiltin("VELMO.Exch55Info", []() -> velmo::com::ComObject* { return nullptr; });
  ui->clear();
  window->cmdExport->click();
  velmo::com::UnregisterBuiltin("VELMO.Exch55Info");
  EXPECT_EQ(Prompts().size(), 1u);
  EXPECT_TRUE(rowsKept());

  // A server that does not answer (the box shows the window's server).
  window->strEPServerName = "NOSUCH";
  window->cboServerName->setEditText("NOSUCH");
  ui->clear();
  window->cmdExport->click();
  ASSERT_EQ(Prompts().size(), 1u);
  EXPECT_NE(Prompts()[0].find("NOSUCH"), std::string::npos);
  EXPECT_TRUE(rowsKept());

  // Print Plus without the print component.
  delete window;
  window = nullptr;
  Open(1);
  Connect("EX1");
  // In print mode a null maker for the print component gives exactly one box, and the row is kept.
  velmo::com::RegisterBuiltin("VLMRPreview.IVLMRPrinter", []() -> velmo::com::ComObject* { return nullptr; });
  ui->clear();
  window->cmdExport->click();
  velmo::com::UnregisterBuiltin("VLMRPreview.IVLMRPrinter");
  EXPECT_EQ(Prompts(), std::vector<std::string>{"The print component is not installed. Preview and Print are not available."});
  EXPECT_TRUE(rowsKept());
}

// The check that the server answers, made before anything is deleted,
// against a directory that stopped answering after the connect (it accepts
// and never replies): the window stays painted and says that it waits; Esc
// gives the check up at once, long before the request bound (120 s), with
// a status text that says so and the window open; a click on Close gives
// it up and closes the window. No box, nothing deleted, one log line.
TEST_F(ExportPlusTest, ACheckOfAServerThatStoppedAnsweringEndsAtEscOrClose) {
  using Clock = std::chrono::steady_clock;
  // One round ends at Esc and one at Close. Each round gets a new proxy in front of EX1's sample
  // port and a hosts file that points there.
  const int port = velmo::test::SamplePort("EX1");
  ASSERT_GT(port, 0);
  velmo::ads::SetWaitHook(DirectoryWaitHook);  // as the program does
  Insert("MailboxGeneral", {"ServerName", "Display Name"}, {db::Value(std::string("EX1")), db::Value(std::string("Kept"))});
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "Close" : "Esc");
    velmo::test::LdapProxy proxy(port);
    velmo::test::UseSampleDirectory hosts(proxy.WriteHostsFile(home.dir()));
    // Sessions are reset before and after each round, so none carries over between rounds.
    velmo::ads::ResetSessions();
    Open(0);
    Connect("EX1");
    ASSERT_TRUE(window->cmdExport->isEnabled());
    window->txtPath->setText(QString::fromStdString((home / "Out").string()));
    // After a good connect the proxy stops answering, so the export's answer check waits.
    proxy.Lose(velmo::test::LdapProxy::Loss::Stop);
    auto* status = window->findChild<QLabel*>("lblStatus");
    auto* close = window->findChild<QPushButton*>("cmdClose");
    ASSERT_NE(close, nullptr);
    // The moment: the status text says the command waits for the server.
    bool clicked = false, stopped = false;
    std::string waiting;
    int ink = -1;
    Clock::time_point stoppedAt{};
    // The timer fires every 10 ms while the click's wait lets events run. It acts once, after the
    // click, and only when the status says "Checking that".
    QTimer moments;
    moments.setInterval(10);
    QObject::connect(&moments, &QTimer::timeout, [&] {
      if (!clicked || stopped || (status && !status->text().startsWith("Checking that"))) return;
      stopped = true;
      if (status) {
        waiting = status->text().toStdString();
        const QImage grab = window->grab().toImage();
        grab.save(QString::fromStdString((velmo::test::ShotFolder() / "exportplus-check-waiting.png").string()));
        // Pixels in the status area that differ from its top-left pixel are counted as drawn text.
        // For example, more than 50 such pixels means the text was painted during the wait.
        const QRgb background = grab.pixel(status->geometry().topLeft());
        ink = 0;
        const QRect area = status->geometry();
        for (int y = area.top(); y <= area.bottom(); ++y)
          for (int x = area.left(); x <= area.right(); ++x) ink += grab.pixel(x, y) != background;
      }
      stoppedAt = Clock::now();
      // Records when the stop was asked for, then gives the check up by Close or Esc.
      if (byClose)
        QTest::mouseClick(close, Qt::LeftButton);
      else
        QTest::keyClick(window, Qt::Key_Escape);
    });
    ui->clear();
    const size_t logged = ErrorLog().size();
    moments.start();
    clicked = true;
    window->cmdExport->click();
    moments.stop();
    // If the timer never acted, events did not run during the check, and the timings below would
    // mean nothing.
    ASSERT_TRUE(stopped) << "events ran while the check waited";
    // Measured from the stop to the click's return. It must stay under HangBound(20.0), far below
    // the 120 s request bound.
    const double took = std::chrono::duration<double>(Clock::now() - stoppedAt).count();
    EXPECT_LT(took, velmo::test::HangBound(20.0)) << "the request bound (two minutes) was waited for";
    EXPECT_EQ(waiting, "Checking that 'EX1' answers; Esc stops waiting.");
    EXPECT_GT(ink, 50) << "the status text is drawn";
    EXPECT_TRUE(Prompts().empty()) << Prompts().front();
    EXPECT_EQ(Count("select * from MailboxGeneral where ServerName='EX1'"), 1);
    const std::string log = ErrorLog().substr(logged);
    // The stop is logged once. No "Bind Failed" line is expected, and the formatting window was
    // never made.
    EXPECT_NE(log.find("frmExportPlus cmdExport Checking 'EX1' stopped."), std::string::npos) << log;
    EXPECT_EQ(log.find("Bind Failed"), std::string::npos) << log;
    EXPECT_EQ(gfrmAutoFormat, nullptr);
    if (byClose) {
      EXPECT_FALSE(window->isVisible());
    } else {
      EXPECT_TRUE(window->isVisible());
      ASSERT_NE(status, nullptr);
      // After Esc the window stays open, says nothing was deleted, and no caption is clipped.
      EXPECT_EQ(status->text().toStdString(), "Stopped checking that 'EX1' answers; nothing was deleted.");
      EXPECT_EQ(velmo::test::ClippedCaptions(window), std::vector<std::string>{});
      velmo::test::SaveShot(window, "exportplus-check-stopped");
    }
    delete window;
    window = nullptr;
    velmo::ads::ResetSessions();
  }
  velmo::ads::SetWaitHook(nullptr);
}

TEST_F(ExportPlusTest, EscapeInTheServerBoxClosesTheWindow) {
  Open(0);
  ASSERT_TRUE(velmo::test::FocusControl(window->cboServerName));
  // Esc in the server box closes the window before any connect, so the object tree stays empty.
  velmo::test::TypeText("ex2");
  velmo::test::PressKey(Qt::Key_Escape);
  Pump();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->tvwObjects_->topLevelItemCount(), 0);  // nothing connected
}

TEST_F(ExportPlusTest, OverABrowseWindowTheWindowConnectsToItsServerAtOnce) {
  auto* browse = new frmExch();
  // With an EX10 browse window active, opening the window connects to EX10 at once, without any
  // typing.
  ASSERT_GT(OpenExchWindowSlot(browse), 0);
  browse->strServerName = "EX10";
  browse->Window()->show();
  if (auto* sub = qobject_cast<QMdiSubWindow*>(browse->Window())) gMdiArea->setActiveSubWindow(sub);
  Pump();
  Open(1);
  EXPECT_EQ(window->cboServerName->currentText().toStdString(), "EX10");
  EXPECT_EQ(window->strEPSiteName, "Hilltop");
  EXPECT_TRUE(window->cmdExport->isEnabled());
  EXPECT_FALSE(window->WorkList().empty());
  delete window;
  window = nullptr;
  browse->Window()->close();
  Pump();
}

TEST_F(ExportPlusTest, TheMainWindowsCommandsOpenTheWindowModallyInTheirMode) {
  struct Case {
    QAction* command;
    const char* title;
  };
  for (const Case& c : {Case{main->mnuExportPlus, "Velmorcast ExportPlus"}, Case{main->popmnuPrintPlus, "Velmorcast PrintPlus"}}) {
    std::string seen;
    bool modal = false;
    // The zero-delay timer runs inside the modal loop that trigger starts. It closes the window
    // after recording its title and whether both globals point to it.
    QTimer::singleShot(0, [&] {
      auto* shown = qobject_cast<frmExportPlus*>(QApplication::activeModalWidget());
      if (!shown) return;
      seen = shown->windowTitle().toStdString();
      // A command opens one window that is both gfrmExportPlus and gfrmExportPlusPrint. Both are
      // null again once it closes.
      modal = gfrmExportPlus == shown && gfrmExportPlusPrint == shown;
      shown->cmdClose->click();
    });
    c.command->trigger();
    EXPECT_EQ(seen, c.title);
    EXPECT_TRUE(modal);
    EXPECT_EQ(gfrmExportPlus, nullptr);
    EXPECT_EQ(gfrmExportPlusPrint, nullptr);
  }
  EXPECT_TRUE(Prompts().empty());
}

TEST_F(ExportPlusTest, AClearingThatFailsStopsTheRun) {
  // The trigger aborts any delete on Blocker, so clearing EX1's earlier information fails.
  gConn->Execute("create table Blocker (ServerName text)");
  gConn->Execute("insert into Blocker (ServerName) values ('EX1')");
  gConn->Execute("create trigger BlockerKeep before delete on Blocker begin select raise(abort, 'kept'); end");
  Insert("MailboxGeneral", {"ServerName", "Display Name"}, {db::Value(std::string("EX1")), db::Value(std::string("Kept"))});
  Open(0);
  Connect("EX1");
  ui->clear();
  window->cmdExport->click();
  ASSERT_EQ(Prompts().size(), 1u);
  // rfind at position 0 checks that the box starts with the message. The MailboxGeneral row is
  // still there, and no formatting window was made.
  EXPECT_EQ(Prompts()[0].rfind("The earlier information of 'EX1' could not be deleted.\r\n", 0), 0u) << Prompts()[0];
  EXPECT_EQ(Count("select * from MailboxGeneral where ServerName='EX1'"), 1);
  EXPECT_EQ(gfrmAutoFormat, nullptr);
}
