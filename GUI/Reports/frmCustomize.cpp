/*
 * A dialog for choosing which fields a report page shows, in one of two layouts picked at load
 * time from gbCustomReport. In report mode it is the report designer: a report-name combo, the
 * object tree, a page strip, a type strip and a checklist of fields. Ticks are kept as
 * "report|tab|columns" lines in the hidden List1, which is updated each time the user leaves a
 * page, and written to VELMORCCustomReports on Save or Save As. In view mode only the checklist
 * and OK/Cancel show, and OK stores the current browse window's column choice. The rebuilding_
 * flag keeps the code's own widget changes from firing click handlers.
 */
#include "DialogControls.h"
#include "TextParts.h"
#include "frmCustomize.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>

#include "ComError.h"
#include "Database.h"
#include "Mdifrm.h"
#include "Ui.h"
#include "modExch.h"
#include "modExchTree.h"
#include "DatabaseMaintenance.h"
#include "StopSignals.h"
#include "modGlobals.h"

// Points at the designer only while ShowReportDesigner runs; the destructor clears it if it still
// points here.
frmCustomize* gfrmReportDesigner = nullptr;
// Called by OK in report mode with the combo's text; when empty, OK only closes.
std::function<void(const std::string&)> gChooseCustomReport;

namespace {

using velmo::text::Trim;
using velmo::text::Split;

namespace db = velmo::db;

// A ComError is logged with its own code; any other exception is logged as E_FAIL_ with its what()
// text.
void LogError(const std::string& context, const std::exception& e) {
  if (auto* com = dynamic_cast<const velmo::ComError*>(&e))
    LogFailure(context, *com);
  else
    LogFailure(context, velmo::E_FAIL_, e.what());
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Shown both by Save on "Default" and by Save As on any case spelling of "Default".
const char* const kDefaultRefusal =
    "Default custom report cannot be modified. Save in a different name using Save As button.";

// The object kinds of the designer's object tree: the TabName prefix, the
// pages and the type tabs of each.
struct ObjectKind {
  // Put in front of each page caption to form that page's TabName key, e.g. "Container1" +
  // "General" gives "Container1General".
  std::string prefix;
  std::vector<std::string> pages;
  // Captions for the type strip; empty when the node has no type tabs.
  std::vector<std::string> types;
};

// Shared by the "Server Recipients" node and the "Mailboxes" type tab.
const std::vector<std::string> kMailboxPages = {"Summary",          "General",
                                                "Organization",     "Phone/Notes",
                                                "Permissions",      "Distribution Lists",
                                                "E-Mail Addresses", "Delivery Restrictions",
                                                "Delivery Options", "Protocols",
                                                "Custom Attributes", "Limits",
                                                "Advanced"};

// Matches on the node text alone, except that the parent text separates a server's Protocols from
// the site's. Tests run in order, so "Protocols" under "Server" is caught before the general case.
// An unknown text returns false and leaves kind untouched.
bool KindOf(const std::string& text, const std::string& parentText, ObjectKind& kind) {
  const std::vector<std::string> gp = {"General", "Permissions"};
  if (text == "Organization" || text == "Site")
    kind = {"Container1", gp, {}};
  else if (text == "Configuration" || text == "Servers" || text == "Server")
    kind = {"Container2", gp, {}};
  else if (text == "Connections")
    kind = {"Container2", gp, {"Summary", "Internet Mail Connector", "MS Mail Connector", "Site Connector", "Newsfeed"}};
  else if (text == "Recipients")
    kind = {"Container2", gp, {"Summary", "Mailboxes", "Distribution Lists", "Public Folders", "Custom Recipients"}};
  else if (text == "Protocols" && parentText == "Server")
    kind = {"ServerProtocols", gp, {"Summary", "IMAP4", "LDAP", "NNTP", "POP3"}};
  else if (text == "Protocols")
    kind = {"Protocols", gp, {"Summary", "HTTP", "IMAP4", "LDAP", "NNTP", "POP3"}};
  else if (text == "Private Information Store")
    kind = {text, {"General", "Permissions", "Mailbox Resources", "Diagnostics Logging"}, {}};
  else if (text == "Public Information Store")
    kind = {text,
            {"General", "Instances", "Permissions", "Age Limits", "E-Mail Addresses", "Advanced",
             "Diagnostics Logging", "Public Folder Resources"},
            {}};
  else if (text == "Server Recipients")
    kind = {"Mailboxes", kMailboxPages, {}};
  else if (text == "Message Transfer Agent")
    kind = {text, {"General", "Permissions", "Diagnostics Logging"}, {}};
  else if (text == "System Attendant")
    kind = {text, {"General", "Permissions", "E-Mail Addresses"}, {}};
  else
    return false;
  return true;
}

// Pages a type tab adds in front of the node's own pages; "Summary" and any unknown type add none.
std::vector<std::string> TypePages(const std::string& type) {
  if (type == "Mailboxes") return kMailboxPages;
  if (type == "Distribution Lists")
    return {"General", "Permissions", "Distribution Lists", "E-Mail Addresses", "Delivery Restrictions", "Advanced"};
  if (type == "Public Folders")
    return {"General", "Permissions", "Distribution Lists", "E-Mail Addresses", "Limits", "Advanced"};
  if (type == "Custom Recipients")
    return {"Summary",          "General",           "Organization",          "Phone/Notes",
            "Permissions",      "Distribution Lists", "E-Mail Addresses",     "Delivery Restrictions",
            "Protocols",        "Custom Attributes",  "Advanced"};
  if (type == "HTTP") return {"General", "Permissions", "Folder Shortcuts", "Advanced"};
  if (type == "IMAP4")
    return {"General", "Permissions", "Authentication", "Anonymous", "Message Format", "Idle Time-out"};
  if (type == "LDAP")
    return {"General", "Permissions", "Authentication", "Anonymous", "Search", "Referrals", "Idle Time-out"};
  if (type == "NNTP")
    return {"General",        "Permissions",    "Newsfeeds",     "Control Messages",
            "Authentication", "Message Format", "Idle Time-out", "Anonymous"};
  if (type == "POP3") return {"General", "Permissions", "Authentication", "Message Format", "Idle Time-out"};
  if (type == "Internet Mail Connector")
    return {"General",     "Permissions",   "Connected Sites", "Address Space", "Delivery Restrictions",
            "Internet Mail", "Connections", "Routing",         "Security"};
  if (type == "MS Mail Connector")
    return {"General", "Address Space", "Interchange", "Local Postoffice", "Connections", "Connector MTAs"};
  if (type == "Site Connector") return {"General", "Permissions", "Target Servers", "Address Space", "Override"};
  if (type == "Newsfeed") return {"General", "Messages", "Hosts", "Connection", "Security"};
  return {};
}

// The window's size in twips.
constexpr int kWidth = 9720;
// Both sizes are divided by 15 in the layouts: 9720 x 6600 becomes a 648 x 440 window.
constexpr int kHeight = 6600;

}  // namespace

// Splits on the last two '|', so a report name may itself contain '|' but a tab or a column list
// may not. "Sales|MailboxesGeneral|Name,Alias" gives name "Sales", tab "MailboxesGeneral" and
// columns "Name,Alias". With fewer than two bars, or a bar only at position 0, it returns false.
bool ReadReportLine(const std::string& line, std::string& name, std::string& tabName, std::string& columns) {
  const size_t last = line.rfind('|');
  if (last == std::string::npos || last == 0) return false;
  const size_t before = line.rfind('|', last - 1);
  if (before == std::string::npos) return false;
  name = line.substr(0, before);
  tabName = line.substr(before + 1, last - before - 1);
  columns = line.substr(last + 1);
  return true;
}

// Builds every control once and starts in the report layout; Form_Load later picks the layout and
// which controls show.
frmCustomize::frmCustomize(QWidget* parent) : QDialog(parent) {
  setObjectName("frmCustomize");
  setWindowTitle("Velmorcast Customize");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  // Auto-default is off so Enter in the field tree does not press a button.
  auto button = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  lblCustomReportName = new QLabel("  Custom Report: ", this);
  lblCustomReportName->setObjectName("lblCustomReportName");
  cboCustomReportName = new QComboBox(this);
  cboCustomReportName->setObjectName("cboCustomReportName");
  cboCustomReportName->setEditable(false);
  chkDefault = new QCheckBox("Set as default", this);
  chkDefault->setObjectName("chkDefault");
  cmdSave = button("cmdSave", "&Save");
  cmdSaveAs = button("cmdSaveAs", "Save &As");
  cmdOk = button("cmdOk", "&OK");
  cmdCancel = button("cmdCancel", "&Cancel");
  tvwObjects = new QTreeWidget(this);
  tvwObjects->setObjectName("tvwObjects");
  tvwObjects->setHeaderHidden(true);
  ShowWholeNodeTexts(tvwObjects);
  tabCustType = new QTabBar(this);
  tabCustType->setObjectName("tabCustType");
  tabCustType->setExpanding(false);
  tabCustProp = new QTabBar(this);
  tabCustProp->setObjectName("tabCustProp");
  tabCustProp->setExpanding(false);
  tabCustProp->setUsesScrollButtons(true);
  tabCustType->setUsesScrollButtons(true);
  tvwFields = new QTreeWidget(this);
  tvwFields->setObjectName("tvwFields");
  tvwFields->setHeaderHidden(true);
  tvwFields->setRootIsDecorated(false);
  // Never shown; it holds the designer's report lines for the current session.
  List1 = new QListWidget(this);
  List1->setObjectName("List1");
  List1->hide();
  LayoutReportMode();

  // Every connection below checks rebuilding_, so tabs and items changed by code do not store or
  // reload fields.
  connect(cboCustomReportName, qOverload<int>(&QComboBox::activated), this, [this] { cboCustomReportName_Click(); });
  connect(tvwObjects, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
    if (!rebuilding_ && node) tvwObjects_NodeClick(node);
  });
  connect(tabCustProp, &QTabBar::currentChanged, this, [this] {
    if (!rebuilding_) tabCustProp_Click();
  });
  connect(tabCustType, &QTabBar::currentChanged, this, [this] {
    if (!rebuilding_) tabCustType_Click();
  });
  connect(tvwFields, &QTreeWidget::itemChanged, this, [this] {
    if (!rebuilding_) tvwFields_NodeCheck();
  });
  connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
  connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
  connect(cmdSaveAs, &QPushButton::clicked, this, [this] { cmdSaveAs_Click(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
  // The type strip is not in this list, so Escape there reaches the dialog through keyPressEvent
  // or reject rather than this filter.
  for (QWidget* w : std::initializer_list<QWidget*>{cboCustomReportName, chkDefault, cmdSave, cmdSaveAs, cmdOk,
                                                   cmdCancel, tvwObjects, tvwFields, tabCustProp})
    w->installEventFilter(this);
}

frmCustomize::~frmCustomize() {
  if (gfrmReportDesigner == this) gfrmReportDesigner = nullptr;
}

// Read at each Form_Load, so one window can open in either layout.
bool frmCustomize::ReportMode() const { return gbCustomReport; }

void frmCustomize::LayoutReportMode() {
  setFixedSize(kWidth / 15, kHeight / 15);
  lblCustomReportName->setGeometry(Twips(120, 165, 1500, 285));
  cboCustomReportName->setGeometry(Twips(1680, 120, 3600, 315));
  chkDefault->setGeometry(Twips(5520, 135, 1900, 285));
  tvwObjects->setGeometry(Twips(120, 600, 3240, 5220));
  tabCustProp->setGeometry(Twips(3480, 600, 6120, 390));
  // 4830 - 390 = 4440 twips, filling the space below the page strip down to the type strip.
  tvwFields->setGeometry(Twips(3480, 990, 6120, 4830 - 390));
  tabCustType->setGeometry(Twips(3480, 5430, 6120, 390));
  const int top = 6000;
  cmdSave->setGeometry(Twips(3480, top, 1320, 375));
  cmdSaveAs->setGeometry(Twips(4920, top, 1320, 375));
  cmdOk->setGeometry(Twips(6840, top, 1320, 375));
  cmdCancel->setGeometry(Twips(8280, top, 1320, 375));
}

void frmCustomize::LayoutViewMode() {
  // Half the width and 0.8 of the height; the field tree with OK and
  // Cancel below it.
  const int w = kWidth / 2, h = kHeight * 8 / 10;
  // w = 4860 and h = 5280 twips, giving a 324 x 352 window.
  setFixedSize(w / 15, h / 15);
  // Height 5280 - 775 = 4505 twips leaves room for the buttons and margins.
  tvwFields->setGeometry(Twips(100, 100, w - 200, h - 100 - 375 - 300));
  // OK at x = 4860 - 100 - 2240 - 50 = 2470 and Cancel at 3640, both with top 5280 - 525 = 4755.
  cmdOk->setGeometry(Twips(w - 100 - 2 * 1120 - 50, h - 375 - 150, 1120, 375));
  cmdCancel->setGeometry(Twips(w - 100 - 1120, h - 375 - 150, 1120, 375));
}

void frmCustomize::showEvent(QShowEvent* event) {
  // Runs only once per showing; Unload clears loaded_ so the next show reloads everything.
  if (!loaded_) Form_Load();
  QDialog::showEvent(event);
}

// The close box and Escape go through HandleEscapeKey, so blnClickedOK is cleared and Unload runs.
void frmCustomize::reject() { HandleEscapeKey(27); }

void frmCustomize::Form_Load() {
  loaded_ = true;
  shownTab_.clear();
  // Clearing the strips and trees emits change signals, which rebuilding_ silences.
  rebuilding_ = true;
  List1->clear();
  tvwFields->clear();
  tvwObjects->clear();
  while (tabCustProp->count()) tabCustProp->removeTab(tabCustProp->count() - 1);
  while (tabCustType->count()) tabCustType->removeTab(tabCustType->count() - 1);
  blnTabUnchanged = false;
  viewMode_ = !ReportMode();
  rebuilding_ = false;

  if (!viewMode_) {
    LayoutReportMode();
    for (QWidget* w : std::initializer_list<QWidget*>{cboCustomReportName, lblCustomReportName, chkDefault,
                                                     tvwObjects, tabCustProp, cmdSave, cmdSaveAs})
      w->show();
    if (gMdifrm) BindTreeImages(*tvwObjects, &gMdifrm->ImgListTvw);
    rebuilding_ = true;
    // These first tabs carry no key data, so SelectedPropKey returns "" until a node is clicked.
    tabCustProp->addTab("General");
    tabCustProp->addTab("Permissions");
    rebuilding_ = false;
    tabCustType->hide();
    cboCustomReportName->clear();
    // Report names come trimmed, with blank ones skipped; a failed read is logged and leaves the
    // combo empty.
    if (gConn) {
      try {
        db::Recordset rs;
        rs.Open("select distinct CustomReportName from VELMORCCustomReports", *gConn, db::adOpenKeyset,
                db::adLockOptimistic);
        for (; !rs.Eof(); rs.MoveNext()) {
          const std::string name = Trim(rs[0L].Text());
          if (!name.empty()) cboCustomReportName->addItem(Q(name));
        }
      } catch (const std::exception& e) {
        LogError("Form_Load RecordsetObjectOpen Failed", e);
      }
    }
    // No report is selected at first, so the combo's text is empty until one is picked.
    cboCustomReportName->setCurrentIndex(-1);
    rebuilding_ = true;
    try {
      // A failure is logged and the tree keeps whatever was built.
      BuildTree(*tvwObjects, 2, "Organization", "Site", "Server", "UserName", "Password");
    } catch (const std::exception& e) {
      LogError("Form_Load BuildTree Failed", e);
    }
    tvwObjects->expandAll();
    // Done under rebuilding_ so clearing the selection does not run a node click.
    tvwObjects->setCurrentItem(nullptr);
    rebuilding_ = false;
    strTabKey = "Container1General";
    return;
  }

  // In view mode the fields are those of the current browse window's page.
  SetCurrentExchWindow();
  LayoutViewMode();
  for (QWidget* w : std::initializer_list<QWidget*>{cboCustomReportName, lblCustomReportName, chkDefault, tvwObjects,
                                                   tabCustProp, tabCustType, cmdSave, cmdSaveAs})
    w->hide();
  ShowObjectFields(0);
}

// The page key is stored as tab data; it is "" when no tab is selected or the tab has no data.
std::string frmCustomize::SelectedPropKey() const {
  const int i = tabCustProp->currentIndex();
  return i < 0 ? std::string() : tabCustProp->tabData(i).toString().toStdString();
}

// Callers set rebuilding_ around this so the new item does not mark the page as changed.
void frmCustomize::AddField(const std::string& caption) {
  auto* node = new QTreeWidgetItem(tvwFields, QStringList{Q(caption)});
  node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
  node->setCheckState(0, Qt::Unchecked);
}

// Type tabs get no data; each page tab's data is the prefix plus its caption. An unknown node adds
// no tabs.
void frmCustomize::AddNodeTabs(const std::string& nodeText, const std::string& parentText) {
  ObjectKind kind;
  if (!KindOf(nodeText, parentText, kind)) return;
  for (const auto& t : kind.types) tabCustType->addTab(Q(t));
  for (const auto& p : kind.pages) {
    const int i = tabCustProp->addTab(Q(p));
    tabCustProp->setTabData(i, Q(kind.prefix + p));
  }
}

// Mode 0 means the node changed and both strips are rebuilt; 1 keeps the strips and only reloads
// the fields; 2 means the type changed and, in report mode, only the page strip is rebuilt. In
// view mode any mode other than 1 clears both strips.
void frmCustomize::ShowObjectFields(int mode) {
  rebuilding_ = true;
  const bool report = !viewMode_;
  if (mode != 1) {
    while (tabCustProp->count()) tabCustProp->removeTab(tabCustProp->count() - 1);
    if (mode != 2 || !report)
      while (tabCustType->count()) tabCustType->removeTab(tabCustType->count() - 1);
  }
  tvwFields->clear();
  shownTab_.clear();

  std::string tabName;
  std::string server;
  if (!report) {
    SetCurrentExchWindow();
    // With no browse window the tree stays empty and shownTab_ stays "".
    if (!gfrmCurrent) {
      rebuilding_ = false;
      return;
    }
    tabName = gfrmCurrent->PropTabKey();
    server = gfrmCurrent->strServerName;
  } else {
    QTreeWidgetItem* node = tvwObjects->currentItem();
    const std::string text = node ? NodeText(node) : "";
    const std::string parentText = node && node->parent() ? NodeText(node->parent()) : "";
    if (mode != 1) {
      if (mode == 0) {
        AddNodeTabs(text, parentText);
        // Set under rebuilding_, so tabCustType_Click does not fire for the first type.
        if (tabCustType->count()) tabCustType->setCurrentIndex(0);
      } else {
        // The type strip keeps its tabs and the chosen type; the type's
        // pages go in front of the node's own.
        ObjectKind kind;
        if (KindOf(text, parentText, kind))
          for (const auto& p : kind.pages) tabCustProp->setTabData(tabCustProp->addTab(Q(p)), Q(kind.prefix + p));
        const std::string type =
            tabCustType->currentIndex() >= 0 ? tabCustType->tabText(tabCustType->currentIndex()).toStdString() : "";
        // Under a server the protocol pages are keyed "Server" + type.
        const std::string prefix = kind.prefix == "ServerProtocols" ? "Server" + type : type;
        // E.g. Recipients with "Mailboxes" chosen: the 13 mailbox pages take positions 0 to 12,
        // keyed "MailboxesSummary" and so on, followed by "Container2General" and
        // "Container2Permissions".
        int at = 0;
        for (const auto& p : TypePages(type)) {
          tabCustProp->insertTab(at, Q(p));
          tabCustProp->setTabData(at, Q(prefix + p));
          ++at;
        }
      }
      // The first page, a type page when one was inserted, becomes the one whose fields load.
      if (tabCustProp->count()) tabCustProp->setCurrentIndex(0);
    }
    tabName = SelectedPropKey();
    // Only these three node texts show the type strip; the field tree then ends at the strip, and
    // otherwise runs to the bottom of the object tree.
    const bool typed = text == "Recipients" || text == "Protocols" || text == "Connections";
    tabCustType->setVisible(typed);
    if (typed)
      tvwFields->setFixedHeight(tabCustType->y() - tvwFields->y());
    else
      tvwFields->setFixedHeight(tvwObjects->height() - tabCustProp->height());
  }
  rebuilding_ = false;
  // Without a page key or a connection nothing is listed, and shownTab_ stays "", so
  // SaveFieldSelection("") stores nothing for this page.
  if (tabName.empty() || !gConn) return;

  // The page's fields: its built-in column set without its first caption.
  try {
    db::Recordset rs;
    // The key is matched as a prefix, and the first matching Default row supplies the fields. Its
    // third column splits on ';', and the second piece on ','. E.g. "x;Name,Alias,Email" lists
    // Alias and Email.
    rs.Open("select * from VELMORCCustomReports where TabName like ? and CustomReportName='Default'", *gConn,
            {db::Value(tabName + "%")}, db::adOpenKeyset, db::adLockOptimistic);
    if (!rs.Eof()) {
      const auto pieces = Split(Trim(rs[2L].Text()), ';');
      if (pieces.size() > 1) {
        const auto captions = Split(pieces[1], ',');
        rebuilding_ = true;
        for (size_t i = 1; i < captions.size(); ++i) AddField(captions[i]);
        rebuilding_ = false;
        // Set only when fields were listed, which is what allows the page's ticks to be stored
        // later.
        shownTab_ = tabName;
      }
    }
  } catch (const std::exception&) {
    rebuilding_ = false;
    return;
  }

  rebuilding_ = true;
  // In view mode the ticks come from the fifth column of the stored choice for this server and
  // page, matched exactly without trimming.
  if (!report) {
    try {
      db::Recordset rs;
      rs.Open("select * from VELMORCFilterCustomize where ServerName=? and TabName=? and QueryType='1'", *gConn,
              {db::Value(server), db::Value(tabName)}, db::adOpenKeyset, db::adLockOptimistic);
      for (; !rs.Eof(); rs.MoveNext()) {
        const auto chosen = Split(rs[4L].Text(), ',');
        for (int i = 0; i < tvwFields->topLevelItemCount(); ++i) {
          QTreeWidgetItem* node = tvwFields->topLevelItem(i);
          if (std::find(chosen.begin(), chosen.end(), NodeText(node)) != chosen.end())
            node->setCheckState(0, Qt::Checked);
        }
      }
    } catch (const std::exception&) {
      // Nothing ticked.
    }
  } else {
    // In report mode the ticks come from the current report's line for this page; entries are
    // compared trimmed and blank entries are skipped.
    const std::string report = cboCustomReportName->currentText().toStdString();
    for (const auto& line : ReportLines()) {
      std::string lineReport, lineTab, lineColumns;
      if (!ReadReportLine(line, lineReport, lineTab, lineColumns) || lineReport != report || lineTab != tabName)
        continue;
      const auto chosen = Split(lineColumns, ',');
      for (int i = 0; i < tvwFields->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tvwFields->topLevelItem(i);
        for (const auto& c : chosen) {
          if (c.empty()) continue;
          if (Trim(c) == Trim(NodeText(node))) {
            node->setCheckState(0, Qt::Checked);
            break;
          }
        }
      }
      // Only the first matching line is used, the same one a save keeps.
      break;
    }
  }
  rebuilding_ = false;
}

std::vector<std::string> frmCustomize::ReportLines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < List1->count(); ++i) lines.push_back(List1->item(i)->text().toStdString());
  return lines;
}

// Trimmed captions in tree order.
std::vector<std::string> frmCustomize::TickedFields() const {
  std::vector<std::string> out;
  for (int i = 0; i < tvwFields->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = tvwFields->topLevelItem(i);
    if (node->checkState(0) == Qt::Checked) out.push_back(Trim(NodeText(node)));
  }
  return out;
}

// With an empty name it stores the shown page's ticks in List1; with a name it writes every page's
// line to the database under that name.
bool frmCustomize::SaveFieldSelection(const std::string& nameIn) {
  const std::string combo = cboCustomReportName->currentText().toStdString();
  if (nameIn.empty()) {
    // Only the page the field tree lists has ticks to store: after a load
    // or on a page without fields nothing is shown, and storing would drop
    // the page's line.
    if (blnTabUnchanged || strTabKey.empty() || shownTab_ != strTabKey) return true;
    const auto ticked = TickedFields();
    // Compares trimmed and sorted entries with blanks dropped, so "Alias, Name" matches ticks Name
    // and Alias.
    auto sameTicks = [&](const std::string& columns) {
      std::vector<std::string> had;
      for (const auto& c : Split(columns, ','))
        if (!Trim(c).empty()) had.push_back(Trim(c));
      std::vector<std::string> now = ticked;
      std::sort(had.begin(), had.end());
      std::sort(now.begin(), now.end());
      return had == now;
    };
    // One line per report and page: the page's old lines go first, but the
    // first whose ticks are the same, which stays as it was read.
    bool kept = false;
    // The index advances only for kept items, because takeItem shifts the later items down.
    for (int i = 0; i < List1->count();) {
      std::string lineReport, lineTab, lineColumns;
      if (!ReadReportLine(List1->item(i)->text().toStdString(), lineReport, lineTab, lineColumns) ||
          lineReport != combo || lineTab != strTabKey) {
        ++i;
        continue;
      }
      if (!kept && sameTicks(lineColumns)) {
        kept = true;
        ++i;
      } else {
        delete List1->takeItem(i);
      }
    }
    if (kept) return true;
    std::string captions;
    for (const auto& c : ticked) captions += (captions.empty() ? "" : ",") + c;
    // With nothing ticked no line is added, and since the page's old lines were removed, the page
    // leaves the report.
    if (!captions.empty()) List1->addItem(Q(combo + "|" + strTabKey + "|" + captions));
    return true;
  }

  std::string name = nameIn;
  // E.g. "Sales" becomes "Sales-Default" when the box is ticked.
  if (chkDefault->isChecked()) name += "-Default";
  if (!gConn) return false;
  // The rows to write, one per page: the line the page shows, the first of
  // the current report's (a report read with two rows for a page shows the
  // first); for a page without one, the line made last.
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> shownPages;
  for (const auto& line : ReportLines()) {
    std::string lineReport, lineTab, lineColumns;
    // Lines with an empty tab are never written.
    if (!ReadReportLine(line, lineReport, lineTab, lineColumns) || lineTab.empty()) continue;
    if (std::find(shownPages.begin(), shownPages.end(), lineTab) != shownPages.end()) continue;
    if (lineReport == combo) shownPages.push_back(lineTab);
    auto same = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == lineTab; });
    if (same != rows.end())
      same->second = lineColumns;
    else
      rows.emplace_back(lineTab, lineColumns);
  }
  {
    // The save and its box are one unit of work: a stop's closing waits
    // for it, and a stop gives the save up as Cancel does.
    const velmo::WorkUnderWay work;
    // Deletes all rows of the name and then inserts one per page, so pages left out of rows
    // disappear from the saved report. Values go in the order tab, name, columns, the same order
    // cboCustomReportName_Click reads them back. A non-empty result is shown as the reason the
    // save failed.
    const std::string notSaved =
        SaveUserChoice("SaveFieldSelection Save Failed", [&](db::Connection& conn, std::string&) {
          conn.Execute("delete from VELMORCCustomReports where CustomReportName=?", {db::Value(name)});
          for (const auto& [tab, value] : rows)
            conn.Execute("insert into VELMORCCustomReports values(?,?,?)",
                         {db::Value(tab), db::Value(name), db::Value(value)});
        });
    // After a stop it returns false with no message box, and the lines are not renamed.
    if (velmo::StopSignal() != 0) return false;
    if (!notSaved.empty()) {
      velmo::ui::Ui().MsgBox("Custom Report " + name + " could not be saved.\r\n" + notSaved,
                             velmo::ui::vbInformation, kProductTitle);
      return false;
    }
  }
  // Lines made while the built-in report was current become lines of the
  // saved report.
  for (int i = 0; i < List1->count(); ++i) {
    std::string lineReport, lineTab, lineColumns;
    // E.g. "Default|P|A" becomes "Sales|P|A" after saving as "Sales".
    if (ReadReportLine(List1->item(i)->text().toStdString(), lineReport, lineTab, lineColumns) &&
        lineReport == "Default")
      List1->item(i)->setText(Q(name + "|" + lineTab + "|" + lineColumns));
  }
  velmo::ui::Ui().MsgBox("Custom Report " + name + " saved successfully", velmo::ui::vbInformation, kProductTitle);
  return true;
}

// A named report's rows replace List1 only when some exist; for Default or a report with no rows,
// the lines made so far stay. The shown page is not stored before switching.
void frmCustomize::cboCustomReportName_Click() {
  const std::string name = cboCustomReportName->currentText().toStdString();
  if (name != "Default" && gConn) {
    try {
      db::Recordset rs;
      rs.Open("select * from VELMORCCustomReports where CustomReportName=?", *gConn, {db::Value(name)},
              db::adOpenKeyset, db::adLockOptimistic);
      if (rs.RecordCount() > 0) {
        List1->clear();
        for (; !rs.Eof(); rs.MoveNext()) List1->addItem(Q(name + "|" + rs[0L].Text() + "|" + rs[2L].Text()));
      }
    } catch (const std::exception& e) {
      LogError("cboCustomReportName_Click RecordsetObjectOpen Failed", e);
    }
  }
  ShowObjectFields(1);
}

void frmCustomize::tvwObjects_NodeClick(QTreeWidgetItem* node) {
  if (!node) return;
  // Must run before ShowObjectFields, which clears shownTab_; it uses the old page's key and
  // ticks.
  SaveFieldSelection("");
  blnTabUnchanged = true;
  ShowObjectFields(0);
  // Read after the rebuild so it names the page now shown.
  strTabKey = SelectedPropKey();
}

void frmCustomize::tabCustProp_Click() {
  SaveFieldSelection("");
  // Cleared so the page now shown is stored on the next switch even if no tick changes; an
  // unchanged line is kept as read.
  blnTabUnchanged = false;
  ShowObjectFields(1);
  strTabKey = SelectedPropKey();
}

void frmCustomize::tabCustType_Click() {
  SaveFieldSelection("");
  blnTabUnchanged = false;
  // Mode 2 keeps the type strip and puts the chosen type's pages in front.
  ShowObjectFields(2);
  strTabKey = SelectedPropKey();
}

// Fires only for user ticks, since code changes run under rebuilding_.
void frmCustomize::tvwFields_NodeCheck() { blnTabUnchanged = false; }

// Report mode only hands the chosen name on; lines not saved with Save or Save As stay unwritten
// and are cleared by Unload.
void frmCustomize::cmdOk_Click() {
  if (gMdifrm) gMdifrm->blnClickedOK = true;
  if (!viewMode_) {
    hide();
    const std::string name = cboCustomReportName->currentText().toStdString();
    if (gChooseCustomReport) gChooseCustomReport(name);
    Unload();
    return;
  }
  SetCurrentExchWindow();
  hide();
  ExchWindow* win = gfrmCurrent;
  if (!win || !gConn) {
    Unload();
    return;
  }
  // The save, its box and the page shown again are one unit of work: a
  // stop's closing waits for it, so neither this window nor the browse
  // window is deleted under it; a stop gives the save up as Cancel does
  // and the page is not filled again.
  const velmo::WorkUnderWay work;
  const std::string server = win->strServerName;
  const std::string tab = win->PropTabKey();
  std::string columns;
  // Comma-joined trimmed captions, e.g. "Name,Alias".
  for (const auto& c : TickedFields()) columns += (columns.empty() ? "" : ",") + c;
  // The old choice goes only together with the new one being written; a
  // choice not written is not dropped without a word.
  const std::string notSaved = SaveViewSetting(server, tab, '1', "", columns, "cmdOk_Click Insert Failed");
  // A choice not saved leaves the page as it was before the OK (the choice
  // stored may not be the one it shows); a stop meanwhile shows nothing.
  if (!notSaved.empty()) {
    if (velmo::StopSignal() == 0)
      velmo::ui::Ui().MsgBox("The columns you chose could not be saved, so the page shows the columns it showed "
                             "before.\r\n" + notSaved,
                             velmo::ui::vbInformation, kProductTitle);
  } else if (velmo::StopSignal() == 0) {
    // Refreshes the browse window with the query built from the new choice.
    win->DisplayInfo(GetQuery(1));
  }
  Unload();
}

void frmCustomize::cmdSave_Click() {
  const std::string name = cboCustomReportName->currentText().toStdString();
  if (name == "Default") {
    velmo::ui::Ui().MsgBox(kDefaultRefusal, velmo::ui::vbInformation, kProductTitle);
    return;
  }
  // Stores the shown page first so it is included; an empty combo text writes nothing to the
  // database.
  SaveFieldSelection("");
  if (!name.empty()) SaveFieldSelection(name);
}

void frmCustomize::cmdSaveAs_Click() {
  std::string typed;
  if (!velmo::ui::Ui().InputBox("Enter the custom report name to save", kProductTitle, typed)) return;
  // The name is trimmed before the "Default" check and the save.
  const std::string name = Trim(typed);
  if (name.empty()) return;
  // Saving under the built-in report's name would replace its rows.
  if (velmo::text::EqualNoCase(name, "Default")) {
    velmo::ui::Ui().MsgBox(kDefaultRefusal, velmo::ui::vbInformation, kProductTitle);
    return;
  }
  SaveFieldSelection("");
  if (SaveFieldSelection(name)) {
    // The new name is added but the current selection is restored, under rebuilding_ so no reload
    // runs.
    rebuilding_ = true;
    const int current = cboCustomReportName->currentIndex();
    cboCustomReportName->addItem(Q(name));
    cboCustomReportName->setCurrentIndex(current);
    rebuilding_ = false;
  }
}

// 1000 marks Cancel; HandleEscapeKey accepts only it and 27, the Escape code.
void frmCustomize::cmdCancel_Click() { HandleEscapeKey(1000); }

void frmCustomize::HandleEscapeKey(int keyCode) {
  // Other codes are ignored and the window stays open.
  if (keyCode != 27 && keyCode != 1000) return;
  if (gMdifrm) gMdifrm->blnClickedOK = false;
  Unload();
}

void frmCustomize::Unload() {
  // The window is kept (a browse window's chooser lives as long as its
  // window); the next showing loads it again.
  if (isVisible()) done(QDialog::Rejected);
  loaded_ = false;
  rebuilding_ = true;
  tvwFields->clear();
  // Lines not written to the database are dropped here.
  List1->clear();
  rebuilding_ = false;
}

bool frmCustomize::eventFilter(QObject* watched, QEvent* event) {
  // Escape is consumed, so no widget handles it after HandleEscapeKey.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    HandleEscapeKey(27);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ShowReportDesigner() {
  // On the stack, so it is destroyed on return; the global is cleared just before that.
  frmCustomize designer(gMainWindow);
  gfrmReportDesigner = &designer;
  // Loaded here so showEvent, seeing loaded_, does not load it again.
  designer.Form_Load();
  designer.setWindowModality(Qt::ApplicationModal);
  designer.exec();
  gfrmReportDesigner = nullptr;
}

void InstallCustomizeSeam() {
  // The window is parented to the browse window's Window(), which keeps it for its own lifetime.
  Mdifrm::Seams().newCustomize = [](ExchWindow& owner) -> QWidget* { return new frmCustomize(owner.Window()); };
  Mdifrm::Seams().showReportDesigner = ShowReportDesigner;
}

namespace {
// Installs both seams during static initialization, before any window is made.
const bool kCustomizeSeam = (InstallCustomizeSeam(), true);
}  // namespace
