// The main program's shared module.
#include "modExch.h"
#include "TextParts.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <vector>

#include "AppFolder.h"
#include "ComError.h"
#include "ComFactory.h"
#include "Database.h"
#include "DatabaseMaintenance.h"
#include "DateText.h"
#include "FilterItem.h"
#include "FlexGrid.h"
#include "IVLMRPrinter.h"
#include "Mdifrm.h"
#include "Printers.h"
#include "StopSignals.h"
#include "TextFile.h"
#include "Ui.h"
#include "WaitCursor.h"
#include "modGlobals.h"

// The Print Plus window whose grid PrintGridReport prints when iSource is 2; while it is null that
// source prints nothing.
ExportPlusPrintSource* gfrmExportPlusPrint = nullptr;
// When true, ShowContextMenuAt still enables and captions the pop-up menu's items but does not
// show the menu.
bool gbContextMenuNoExec = false;

namespace {

using velmo::text::Trim;
using velmo::text::Split;

// Case-sensitive substring test. All of GetTableNameFor's matching goes through it, so "general"
// does not match "General".
bool Contains(const std::string& text, const char* literal) { return text.find(literal) != std::string::npos; }

// The hourglass while an operation runs (only where there is a screen).
using WaitCursor = velmo::ui::WaitCursor;

// Open browse windows, oldest first; the last is the newest.
std::vector<ExchWindow*>& OpenOrder() {
  // A function-local static, so the list exists on first use. It is kept in step with
  // gfrmExchWindows only by OpenExchWindowSlot and CloseExchWindowSlot.
  static std::vector<ExchWindow*> order;
  return order;
}

// Counts the occupied slots 1..kMaxExchWindows; slot 0 is never looked at. glngWindowCount is
// reset from this count after each open or close, not incremented.
long CountOpenSlots() {
  long n = 0;
  for (int i = 1; i <= kMaxExchWindows; ++i)
    if (gfrmExchWindows[i]) ++n;
  return n;
}

}  // namespace

namespace {
// A ComError is logged with its own code; any other exception is logged as E_FAIL_ with its what()
// text.
void LogException(const std::string& Context, const std::exception& error) {
  if (auto* com = dynamic_cast<const velmo::ComError*>(&error))
    LogFailure(Context, *com);
  else
    LogFailure(Context, velmo::E_FAIL_, error.what());
}
}  // namespace

// ======================================================= browse-window slots

long OpenExchWindowSlot(ExchWindow* window) {
  // A window already in a slot gets its old slot back and is not pushed onto OpenOrder again.
  // Otherwise it takes the first free slot. The result is 0 for a null window or when every slot
  // is taken.
  if (!window) return 0;
  for (int i = 1; i <= kMaxExchWindows; ++i)
    if (gfrmExchWindows[i] == window) return i;
  for (int i = 1; i <= kMaxExchWindows; ++i) {
    if (gfrmExchWindows[i]) continue;
    gfrmExchWindows[i] = window;
    window->iFrmID = i;
    OpenOrder().push_back(window);
    glngWindowCount = CountOpenSlots();
    return i;
  }
  velmo::ui::Ui().MsgBox("At most 25 server windows can be open at once. Close one and try again.",
                         velmo::ui::vbInformation, kProductTitle);
  return 0;
}

// Clears every slot holding the window and every copy in OpenOrder. gfrmCurrent is nulled when it
// pointed here, so it never points at a closed window. iFrmID 0 marks the window as slotless.
void CloseExchWindowSlot(ExchWindow* window) {
  if (!window) return;
  for (int i = 1; i <= kMaxExchWindows; ++i)
    if (gfrmExchWindows[i] == window) gfrmExchWindows[i] = nullptr;
  auto& order = OpenOrder();
  order.erase(std::remove(order.begin(), order.end(), window), order.end());
  if (gfrmCurrent == window) gfrmCurrent = nullptr;
  window->iFrmID = 0;
  glngWindowCount = CountOpenSlots();
}

// The last window opened that is still open, or null when none is.
ExchWindow* NewestExchWindow() { return OpenOrder().empty() ? nullptr : OpenOrder().back(); }

// Matches either the sub-window's inner widget or the sub-window itself, because a browse window's
// Window() may return either. The result is null when the current sub-window is not a browse
// window, e.g. a custom report.
ExchWindow* ActiveExchWindowOfMdi() {
  if (!gMdiArea) return nullptr;
  // The current sub-window stays current while a modal dialog of the
  // program has the focus, as the active MDI child does.
  QMdiSubWindow* sub = gMdiArea->currentSubWindow();
  if (!sub) return nullptr;
  QWidget* child = sub->widget();
  for (int i = 1; i <= kMaxExchWindows; ++i) {
    ExchWindow* w = gfrmExchWindows[i];
    if (w && (w->Window() == child || w->Window() == sub)) return w;
  }
  return nullptr;
}

// Prefers the active MDI browse window, then the newest open one. When neither exists, gfrmCurrent
// is left as it was, which is null after the last close.
void SetCurrentExchWindow() {
  ExchWindow* w = ActiveExchWindowOfMdi();
  if (!w) w = NewestExchWindow();
  if (w) gfrmCurrent = w;
}

// ============================================================ table mapping

std::string GetTableNameFor(const std::string& tab, const std::string& nodeText) {
  // Works in three passes over substrings of the tab key. An object prefix is chosen first, then a
  // page suffix, then later tests may replace the whole name. Within each chain the first match
  // wins. For example, "Mailboxes General" gives "Mailbox" + "General" = "MailboxGeneral", and a
  // tab matching nothing gives "".
  auto has = [&](const char* literal) { return Contains(tab, literal); };

  std::string result;
  if (has("Mailboxes"))
    result = "Mailbox";
  else if (has("Distribution Lists"))
    result = "DL";
  else if (has("Public Folders"))
    result = "PF";
  else if (has("Custom Recipients"))
    result = "CR";
  else if (has("IMAP4") || has("HTTP") || has("LDAP") || has("NNTP") || has("POP3"))
    result = "Protocol";
  else if (has("Private Information Store"))
    result = "ServerPrivateIS";
  else if (has("Public Information Store"))
    result = "ServerPublicIS";
  else if (has("Internet Mail Connector") || has("Connector for cc:Mail") || has("MS Mail Connector") ||
           has("Site Connector"))
    result = "Connector";
  else if (has("Newsfeed"))
    result = "ConnectorNewsfeed";

  // A newsfeed table takes no page suffix at all.
  if (!Contains(result, "ConnectorNewsfeed")) {
    if (has("General") || has("Summary"))
      result += "General";
    else if (has("Organization") || has("Phone/Notes"))
      result += "OrgnPhoneNotes";
    else if (has("Permissions"))
      result += "Perm";
    else if (has("Protocols"))
      result += "Protocols";
    else if (has("Custom Attributes"))
      result += "CustomAttr";
    else if (has("Advanced") || has("Limits")) {
      // Advanced and Limits pages map to different tables depending on the tree node: for example,
      // node "Servers" gives a "MiscInfo" suffix whatever the prefix.
      if (nodeText == "Protocols")
        result += "General";
      else if (nodeText == "Servers")
        result += "MiscInfo";
      else if (has("Public Information Store"))
        result += "MiscInfo";
      else
        result += "Advanced";
    } else if (has("Delivery Options") || has("Delivery Restrictions"))
      result += "DelivRestr";
    else if (has("E-Mail Addresses") || has("Distribution Lists"))
      result += has("Public Information Store") ? "MiscInfo" : "DLEMailAddr";
    else if (has("Folder Replication Status"))
      result += "Folder Replication Status";
    else if (has("Replication Schedule"))
      result += "Replication Schedule";
    else if (has("Replicas"))
      result += "Replicas";
    else if (has("Search") || has("Folder Shortcuts") || has("Referrals") || has("Newsfeeds") ||
             has("Control Messages"))
      result += "MiscInfo";
    else if (has("Message Format") || has("Authentication"))
      result += "AuthFormat";
    else if (has("Idle Time-out") || has("Anonymous"))
      result += "General";
    else if (has("Logons") || has("Mailbox Resources") || has("Public Folder Resources"))
      result += "Resources";
    else if (has("Instances") || has("Age Limits"))
      result += "MiscInfo";
    else if (has("Address Space") || has("Connected Sites") || has("Target Servers") || has("Override") ||
             has("Internet Mail") || has("Routing") || has("Security") || has("Local Postoffice") ||
             has("Connections") || has("Connector MTAs"))
      result += "MiscInfo";
    else if (has("Interchange"))
      result += "General";
  }

  // These overrides run last and replace the name built above rather than appending to it, so, for
  // example, any tab holding "Diagnostics Logging" maps to "DiagLogging".
  if (has("Diagnostics Logging")) result = "DiagLogging";
  if (has("System Attendant") || has("Message Transfer Agent")) {
    if (has("Diagnostics Logging"))
      result = "DiagLogging";
    else if (has("Permissions"))
      result = "ServerObjectsPerm";
    else
      result = "ServerObjectsInfo";
  }
  // The tests under "Protocols" likewise win over the prefix and suffix: "Protocols" plus
  // "General" gives "ContainerInfo". A tab with neither General nor Permissions keeps the name
  // built earlier.
  if (has("ServerGeneral") || has("Container") || has("ServerPermissions")) {
    if (has("General"))
      result = "ContainerInfo";
    else if (has("Permissions"))
      result = "ServerObjectsPerm";
  }
  if (has("Protocols")) {
    if (has("General"))
      result = "ContainerInfo";
    else if (has("Permissions"))
      result = "ServerObjectsPerm";
  }
  return result;
}

// In custom-report mode the node text comes from the custom report window. Otherwise gfrmCurrent
// is refreshed first, so the mapping follows the active browse window. A missing window leaves the
// node text empty.
std::string GetTableName(const std::string& strTabName) {
  std::string nodeText;
  if (gbCustomReport) {
    if (gfrmCustomReport) nodeText = gfrmCustomReport->SelectedNode().text;
  } else {
    SetCurrentExchWindow();
    if (gfrmCurrent) nodeText = gfrmCurrent->SelectedNode().text;
  }
  return GetTableNameFor(strTabName, nodeText);
}

// ============================================================ query builder

namespace {

using velmo::db::Recordset;
using velmo::db::SqlQuote;
using velmo::db::Value;

// "[a],[b]" from captions; a caption that cannot be a column name (empty,
// or holding "]") is left out rather than break the statement.
void AppendColumn(std::string& list, const std::string& caption) {
  // Captions are joined comma-separated, each in brackets. An empty caption or one with "]" is
  // dropped silently.
  if (caption.empty() || caption.find(']') != std::string::npos) return;
  if (!list.empty()) list += ",";
  list += "[" + caption + "]";
}

// The column names of a table, or an empty list when it cannot be read.
std::vector<std::string> TableColumns(const std::string& table) {
  std::vector<std::string> names;
  // "where 1=0" returns no rows, only the field list. Any failure yields an empty list;
  // FilterCondition then drops every item as unknown, so the filter adds nothing to the query.
  if (!gConn || table.empty() || table.find(']') != std::string::npos) return names;
  try {
    Recordset rs;
    rs.Open("select * from [" + table + "] where 1=0", *gConn, velmo::db::adOpenKeyset,
            velmo::db::adLockOptimistic);
    auto& fields = rs.GetFields();
    for (long i = 0; i < fields.Count(); ++i) names.push_back(fields[i].Name());
  } catch (const std::exception&) {
    names.clear();
  }
  return names;
}

// The condition of one stored filter ("" when no item is usable). Items
// that cannot be used are dropped; their parentheses move to the items
// beside them so that the rest stays balanced.
std::string FilterCondition(const std::string& filterValue, const std::vector<std::string>& columns) {
  // Parentheses of a dropped item are carried over. Its opens go to the next kept item; its closes
  // go to the last kept item, or cancel pending opens when none is kept yet. Example: with "(A"
  // and "B)" and A unknown, B gets A's open and prints as "([B] ... )".
  std::vector<FilterItem> kept;
  int pendingOpens = 0;
  for (const auto& text : SplitFilterValue(filterValue)) {
    FilterItem item;
    const bool parsed = ParseFilterItem(text, item);
    const bool known = parsed && std::any_of(columns.begin(), columns.end(),
                                             [&](const std::string& c) { return velmo::text::EqualNoCase(c, item.field); });
    if (!known) {
      LogFailure(
          "GetQuery FilterField Failed", velmo::E_FAIL_,
          parsed ? "'" + item.field + "' is not a field of the report" : "Filter item not understood: " + text);
      pendingOpens += item.opens;
      if (!kept.empty())
        kept.back().closes += item.closes;
      else
        pendingOpens = std::max(0, pendingOpens - item.closes);
      continue;
    }
    item.opens += pendingOpens;
    pendingOpens = 0;
    kept.push_back(item);
  }
  if (kept.empty()) return "";
  // The balancing pass caps each item's closes at the current depth, so no ")" lacks an opener.
  // Opens still unclosed at the end are closed on the last item. Example: opens 2, then closes 3
  // gives closes 2 and depth 0.
  int depth = 0;
  for (auto& k : kept) {
    depth += k.opens;
    k.closes = std::min(k.closes, depth);
    depth -= k.closes;
  }
  kept.back().closes += depth;

  std::string text;
  for (size_t n = 0; n < kept.size(); ++n) {
    const auto& k = kept[n];
    text += " ";
    // The first item's connector is never written. Later items without one are joined by AND.
    if (n > 0) text += (k.connector.empty() ? std::string("AND") : k.connector) + " ";
    // The field is written as stored in the filter (the column check ignores case). The value
    // always goes through SqlQuote.
    text += std::string(k.opens, '(') + "[" + k.field + "] " + k.op + " " + SqlQuote(k.value) +
            std::string(k.closes, ')');
  }
  // Each stored filter becomes its own " and (...)" group, so several filters are ANDed together.
  return " and (" + text + ")";
}

const char* const kDefaultSetSql =
    "select * from VELMORCCustomReports where TabName=? and CustomReportName='Default'";

}  // namespace

// Returns "" when no browse window is open. Mode 0 selects the default column set and adds no
// saved filter. Other modes use the saved column choice (QueryType '1') and the saved filters
// (QueryType '0') of this server and tab.
std::string GetQuery(int iMode) {
  SetCurrentExchWindow();
  ExchWindow* win = gfrmCurrent;
  if (!win) return "";
  const std::string tabName = win->PropTabKey();
  const std::string table = GetTableName(tabName);
  const std::string server = win->strServerName;
  std::string columns;

  // Column list: the default set, or in modes other than 0 the saved choice.
  {
    Recordset rs;
    // Failures are logged, not thrown. Anything that fails leaves columns empty, and the query
    // then falls back to [Display Name].
    bool defaultSet = iMode == 0;
    bool opened = false;
    try {
      if (!gConn) throw velmo::ComError(velmo::db::kDbClosed, "The connection is not open.");
      if (defaultSet)
        rs.Open(kDefaultSetSql, *gConn, {Value(tabName)}, velmo::db::adOpenKeyset, velmo::db::adLockOptimistic);
      else
        rs.Open("select * from VELMORCFilterCustomize where ServerName=? and TabName=? and QueryType='1'", *gConn,
                {Value(server), Value(tabName)}, velmo::db::adOpenKeyset, velmo::db::adLockOptimistic);
      opened = true;
    } catch (const std::exception& e) {
      LogException("GetQuery RecordsetObjectOpen Failed", e);
    }
    if (opened && !defaultSet) {
      try {
        // No saved column choice for this server and tab falls back to the tab's default set.
        if (rs.RecordCount() <= 0) {
          rs.Close();
          defaultSet = true;
          // opened is cleared before the reopen, so a failed reopen leaves no recordset to read.
          opened = false;
          rs.Open(kDefaultSetSql, *gConn, {Value(tabName)}, velmo::db::adOpenKeyset, velmo::db::adLockOptimistic);
          opened = true;
        }
      } catch (const std::exception& e) {
        LogException("GetQuery Inner RecordsetObjectOpen Failed", e);
      }
    }
    try {
      if (opened && !rs.Eof()) {
        if (defaultSet) {
          // In a default set row, field 2 is split on ';' and its second piece lists
          // comma-separated captions. For example, "x;Display Name,Alias" gives [Display
          // Name],[Alias].
          const auto pieces = Split(Trim(rs[2].Text()), ';');
          if (pieces.size() > 1 && !pieces[1].empty())
            for (const auto& caption : Split(pieces[1], ',')) AppendColumn(columns, caption);
        } else {
          // A saved choice always starts with Display Name, followed by the captions stored in
          // field 4.
          AppendColumn(columns, "Display Name");
          const std::string chosen = Trim(rs[4].Text());
          if (!chosen.empty())
            for (const auto& caption : Split(chosen, ',')) AppendColumn(columns, caption);
        }
      }
    } catch (const std::exception& e) {
      LogException("GetQuery RecordsetObjectOpen Failed", e);
    }
    // Closed only when open, since an Open that threw leaves it closed.
    if (rs.State() == velmo::db::adStateOpen) rs.Close();
  }
  if (columns.empty()) columns = "[Display Name]";

  std::string sql = "select distinct " + columns + " from " + table + " where ServerName = " + SqlQuote(server);

  // Node condition.
  const TreeNodeInfo node = win->SelectedNode();
  // Protocols and Connections nodes are narrowed by Directory Name prefix. The prefix is the type
  // tab caption, or the node text when that caption is "Summary": for example, Summary on
  // "Protocols" gives like 'Protocols%'.
  if (node.text == "Protocols" || node.text == "Connections") {
    const std::string typeCaption = win->TypeTabCaption();
    const std::string x = typeCaption == "Summary" ? node.text : typeCaption;
    sql += " and [Directory Name] like " + SqlQuote(x + "%");
  }
  // Node index 1 gets no Level condition. Otherwise a Protocols node under Configuration lists
  // site-level rows and any other Protocols node lists server-level rows.
  if (node.index != 1) {
    if (node.text == "Protocols" && node.parentText == "Configuration")
      sql += " and Level='Site'";
    else if (node.text == "Protocols")
      sql += " and Level='Server'";
  }
  // Server Recipients rows are matched by home server. Every other node is matched on its tree key
  // as the object path.
  if (node.text == "Server Recipients")
    sql += " and [Home Server]=" + SqlQuote(server);
  else
    sql += " and [Object Path]=" + SqlQuote(node.key);

  // Saved filter.
  if (iMode != 0 && gConn) {
    std::vector<std::string> filters;
    try {
      Recordset rs;
      rs.Open("select * from VELMORCFilterCustomize where ServerName=? and TabName=? and QueryType='0'", *gConn,
              {Value(server), Value(tabName)}, velmo::db::adOpenKeyset, velmo::db::adLockOptimistic);
      for (; !rs.Eof(); rs.MoveNext()) {
        const std::string value = rs[3].Text();
        // Blank filter values are skipped. A failed read means no filter at all, not a failed
        // query.
        if (!Trim(value).empty()) filters.push_back(value);
      }
      rs.Close();
    } catch (const std::exception&) {
      filters.clear();  // no filter
    }
    if (!filters.empty()) {
      // The table's columns are read once and checked against every filter.
      const auto tableColumns = TableColumns(table);
      for (const auto& f : filters) sql += FilterCondition(f, tableColumns);
    }
  }
  return sql;
}

// ========================================================== print front end

std::string BuildReportTitle() {
  // A custom report title has no property tab part. For a browse window, caption "Summary", node
  // "Mailboxes", tab "General" and server S1 give "Mailboxes General - 'S1'". The result is ""
  // when the source window is missing.
  if (gbCustomReport) {
    if (!gfrmCustomReport) return "";
    const std::string caption = gfrmCustomReport->TypeTabCaption();
    const std::string a = gfrmCustomReport->TypeTabVisible() && caption != "Summary"
                              ? caption
                              : gfrmCustomReport->SelectedNode().text;
    return a + " - '" + gfrmCustomReport->strCRServerName + "'";
  }
  if (!gfrmCurrent) return "";
  const std::string caption = gfrmCurrent->TypeTabCaption();
  const std::string a =
      gfrmCurrent->TypeTabVisible() && caption != "Summary" ? caption : gfrmCurrent->SelectedNode().text;
  return a + " " + gfrmCurrent->PropTabCaption() + " - '" + gfrmCurrent->strServerName + "'";
}

std::string HoldsNoRowsText(const std::string& what) {
  // An empty container and one never collected look alike in the file.
  return what + " holds no rows: none in the directory, or not collected yet; click it in a browse window.";
}

// A grid with at most one row counts as empty. Source 1 uses the custom report's own reason when
// it has one. An empty report's left-out pages are cleared, since the no-rows message replaces
// them. Source 0 reports no left-out pages. Other sources always return empty gaps.
ReportGaps GapsOfReport(int iSource) {
  ReportGaps gaps;
  if (iSource == 1) {
    if (!gfrmCustomReport) return gaps;
    velmo::FlexGrid* grid = gfrmCustomReport->grd1();
    gaps.pages = gfrmCustomReport->LeftOutPages();
    if (!grid || grid->Rows() <= 1) {
      gaps.noRows = gfrmCustomReport->NoRowsWhy();
      if (gaps.noRows.empty()) gaps.noRows = HoldsNoRowsText("'" + gfrmCustomReport->SelectedNode().text + "'");
      gaps.pages.clear();
    }
    return gaps;
  }
  if (iSource != 0 || !gfrmCurrent) return gaps;
  velmo::FlexGrid* grid = gfrmCurrent->Grd1();
  if (grid && grid->Rows() > 1) return gaps;
  // A browse window shows a page whole or not at all; the status bar says
  // why when it withheld the page.
  const std::string status = gMdifrm && gMdifrm->Panel(1) ? gMdifrm->Panel(1)->text().toStdString() : "";
  // When the status bar says the browse window withheld the page, that text is the reason.
  // Otherwise a generic message naming the node, the type caption unless Summary, and the property
  // tab is built.
  if (IsWithheldRowsText(status)) {
    gaps.noRows = status;
  } else {
    const std::string caption = gfrmCurrent->TypeTabCaption();
    const std::string node = gfrmCurrent->SelectedNode().text;
    gaps.noRows = HoldsNoRowsText(
        "'" + (gfrmCurrent->TypeTabVisible() && caption != "Summary" ? node + "' " + caption : node + "'") + " " +
        gfrmCurrent->PropTabCaption());
  }
  return gaps;
}

// Groups pages by reason in first-seen order and drops repeated page names. For example,
// (A,r1),(B,r1),(A,r1),(C,r2) joined by between gives "A, B: r1" between "C: r2".
std::string LeftOutText(const std::vector<LeftOutPage>& pages, const std::string& between) {
  std::vector<std::pair<std::string, std::vector<std::string>>> byReason;  // why, its pages
  for (const LeftOutPage& p : pages) {
    auto at = std::find_if(byReason.begin(), byReason.end(), [&](const auto& r) { return r.first == p.why; });
    if (at == byReason.end()) at = byReason.insert(byReason.end(), {p.why, {}});
    if (std::find(at->second.begin(), at->second.end(), p.page) == at->second.end()) at->second.push_back(p.page);
  }
  std::string text;
  for (const auto& [why, names] : byReason) {
    if (!text.empty()) text += between;
    for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    text += ": " + why;
  }
  return text;
}

// Reasons are grouped by the text before their first ": ", or the whole reason when it has none.
// Example: three pages of "x: y" give "Rows of 3 pages left out: x", and two give "Rows of A, B
// left out: x".
std::string LeftOutNote(const std::vector<LeftOutPage>& pages) {
  // Short enough for the title line of a page: the pages of each reason
  // (counted when more than two) and the reason's first clause; the box
  // after the preview or printout gives the whole reasons.
  std::vector<std::pair<std::string, std::vector<std::string>>> byReason;
  for (const LeftOutPage& p : pages) {
    const std::string why = p.why.substr(0, p.why.find(": "));
    auto at = std::find_if(byReason.begin(), byReason.end(), [&](const auto& r) { return r.first == why; });
    if (at == byReason.end()) at = byReason.insert(byReason.end(), {why, {}});
    if (std::find(at->second.begin(), at->second.end(), p.page) == at->second.end()) at->second.push_back(p.page);
  }
  std::string note;
  for (const auto& [why, names] : byReason) {
    std::string which = names.size() > 2 ? std::to_string(names.size()) + " pages" : names[0];
    if (names.size() == 2) which += ", " + names[1];
    note += std::string(note.empty() ? "" : "; ") + "Rows of " + which + " left out: " + why;
  }
  return note;
}

namespace {
// The outcome, file and error of the last print job, reset at the start of each PrintGridReport.
// The three getters below read them.
PrintJobOutcome gLastPrintOutcome = PrintJobOutcome::None;
std::string gLastPrintFile, gLastPrintError;

// A job that wrote a PDF says where in the main window's status bar; after
// one that was cancelled or failed the bar no longer names an earlier file,
// nor after one a print queue took (it wrote no file).
void ShowWhereItPrinted(const IVLMRPrinter& printer) {
  // Stored before the status bar check, so the getters stay right even without a main window.
  gLastPrintOutcome = printer.LastJobOutcome();
  gLastPrintFile = printer.LastJobFile();
  gLastPrintError = printer.LastJobError();
  QLabel* panel = gMdifrm ? gMdifrm->Panel(1) : nullptr;
  if (!panel) return;
  if (gLastPrintOutcome == PrintJobOutcome::Cancelled || gLastPrintOutcome == PrintJobOutcome::Failed) {
    panel->clear();
  } else if (gLastPrintOutcome == PrintJobOutcome::Printed && !printer.LastJobFile().empty()) {
    panel->setText(QString::fromStdString("Printed to " + printer.LastJobFile()));
    panel->repaint();
  } else if (gLastPrintOutcome == PrintJobOutcome::Printed && panel->text().startsWith("Printed to ")) {
    panel->clear();
  }
}
}  // namespace

PrintJobOutcome LastPrintOutcome() { return gLastPrintOutcome; }
std::string LastPrintFile() { return gLastPrintFile; }
std::string LastPrintError() { return gLastPrintError; }

// iMode 0 previews and any other mode prints. iSource 0 is the active browse window, 1 the custom
// report, and 2 Print Plus. A missing grid returns quietly with outcome None.
void PrintGridReport(int iMode, int iSource) {
  gLastPrintOutcome = PrintJobOutcome::None;
  gLastPrintFile.clear();
  gLastPrintError.clear();
  velmo::FlexGrid* grid = nullptr;
  if (iSource == 0) {
    SetCurrentExchWindow();
    if (gfrmCurrent) grid = gfrmCurrent->Grd1();
  } else if (iSource == 1) {
    if (gfrmCustomReport) grid = gfrmCustomReport->grd1();
  } else if (iSource == 2) {
    if (gfrmExportPlusPrint) grid = gfrmExportPlusPrint->Grd1();
  }
  if (!grid) return;  // nothing to print
  // A report without rows is neither previewed nor printed; one that
  // leaves out pages of its rows says which, on its pages and after
  // printing.
  ReportGaps gaps;
  // Only sources 0 and 1 are checked for empty reports or left-out pages, so Print Plus is never
  // stopped here.
  if (iSource == 0 || iSource == 1) gaps = GapsOfReport(iSource);
  if (!gaps.noRows.empty()) {
    velmo::ui::Ui().MsgBox(std::string("The report holds no rows, so nothing was ") +
                               (iMode == 0 ? "previewed. " : "printed. ") + gaps.noRows,
                           velmo::ui::vbInformation, kProductTitle);
    return;
  }
  const std::string leftOut = LeftOutText(gaps.pages);
  // The left-out box is skipped while a stop signal is raised.
  const auto sayLeftOut = [&](const char* done) {
    if (!leftOut.empty() && velmo::StopSignal() == 0)
      velmo::ui::Ui().MsgBox(std::string("The report was ") + done + " without the rows of these pages:\r\n" + leftOut,
                             velmo::ui::vbInformation, kProductTitle);
  };

  // The wait cursor is released before every modal step (preview, print dialog, message box) so
  // the hourglass does not cover it.
  WaitCursor wait;
  std::shared_ptr<IVLMRPrinter> printer;
  try {
    // Failing to create the print component ends the job with a message; the outcome stays None.
    printer = velmo::com::CreateObject<IVLMRPrinter>("VLMRPreview.IVLMRPrinter");
  } catch (const velmo::ComError& e) {
    wait.Release();
    LogFailure("PrintGridReport PrintObjectCreation Failed", e);
    velmo::ui::Ui().MsgBox("The print component is not installed. Preview and Print are not available.",
                           velmo::ui::vbInformation, kProductTitle);
    return;
  }
  try {
    printer->ProductName(kProductTitle);
    printer->SourceGrid(grid);
    // Sources 0 and 1 rebuild gstrReportTitle here. Print Plus prints whatever title is already
    // set.
    if (iSource == 0 || iSource == 1) gstrReportTitle = BuildReportTitle();
    printer->Title1(std::string("Velmorine for Exchange Server") + " " + kVersionText, ALIGNCENTRE,
                    "Times New Roman", 14);
    printer->TitleSeprator(true);
    printer->Title2(gstrReportTitle, ALIGNLEFT);
    if (leftOut.empty())
      printer->Title3(velmo::NowText(), ALIGNLEFT);
    else
      printer->Title3(velmo::NowText() + "    " + LeftOutNote(gaps.pages), ALIGNLEFT, "", 9);
    printer->FixedRowShade(true);
    if (iMode == 0) {
      wait.Release();
      printer->ShowPreview();
      ShowWhereItPrinted(*printer);
      sayLeftOut("previewed");
    } else if (iSource != 2) {
      wait.Release();
      printer->PrintReport();
      ShowWhereItPrinted(*printer);
      // The left-out box appears only when the job was printed, not when it was cancelled or
      // failed.
      if (gLastPrintOutcome == PrintJobOutcome::Printed) sayLeftOut("printed");
    } else {
      // Print Plus prints on the printer chosen in its window when the
      // printer list has it; otherwise nothing is printed.
      const std::string wanted = gfrmExportPlusPrint->strPrinterName();
      // Names must match exactly. With no match no job runs, no message is shown, and the outcome
      // stays None.
      for (const std::string& name : velmo::printers::DeviceNames()) {
        if (name == wanted) {
          // The chosen printer stays the current printer after this job.
          CurrentPrinterName() = wanted;
          wait.Release();
          // One job of many: no idle second before each.
          printer->BatchMode(true);
          printer->PrintReport();
          ShowWhereItPrinted(*printer);
          break;
        }
      }
    }
  } catch (const std::exception& e) {
    wait.Release();
    LogException("PrintGridReport Print Failed", e);
    velmo::ui::Ui().MsgBox(e.what(), velmo::ui::vbInformation, kProductTitle);
  }
}

// ============================================================ grid auto-fit

void AutoFitGrid(velmo::FlexGrid& grid) {
  // Redraw is switched off while fitting. A failure is caught so that the redraw mode is always
  // restored.
  WaitCursor wait;
  grid.SetRedrawMode(0);
  try {
    FitGridColumnWidths(grid);
  } catch (const std::exception& e) {
    LogException("AutoFitGrid FitGridColumnWidths Failed", e);
  }
  grid.SetRedrawMode(3);
}

// ============================================================ folder picker

std::string BrowseForFolder(long& lHwnd) {
  // The text is cut at its first NUL, so any trailing buffer padding is dropped.
  std::string path = velmo::ui::Ui().BrowseForFolder(lHwnd);
  const auto nul = path.find('\0');
  if (nul != std::string::npos) path.resize(nul);
  return path;
}

// ============================================================== pop-up menu

QMenu* PrepareContextMenu() {
  // Returns null when there is no main window or no popmnuRefresh menu. Actions are looked up
  // under the main window first, then among the menu's own actions, and missing ones are skipped.
  if (!gMainWindow) return nullptr;
  QMenu* menu = gMainWindow->findChild<QMenu*>("popmnuRefresh");
  if (!menu) return nullptr;
  auto item = [&](const char* name) -> QAction* {
    if (QAction* a = gMainWindow->findChild<QAction*>(name)) return a;
    for (QAction* a : menu->actions())
      if (a->objectName() == name) return a;
    return nullptr;
  };
  auto enable = [&](const char* name, bool on) {
    if (QAction* a = item(name)) a->setEnabled(on);
  };

  SetCurrentExchWindow();
  bool reports = false;
  if (gfrmCurrent) {
    velmo::FlexGrid* grid = gfrmCurrent->Grd1();
    // Report commands need a visible grid with more than one row, the same test GapsOfReport uses
    // for an empty grid.
    reports = grid && grid->Rows() >= 2 && grid->Visible();
  }
  enable("popmnuFavExchServer", gfrmCurrent != nullptr);
  for (const char* name : {"popmnuFilter", "popmnuCustomize", "popmnuExport", "popmnuPreview", "popmnuPrint"})
    enable(name, reports);

  if (QAction* refresh = item("popmnuRefreshServer")) {
    QString caption = "Refresh";
    bool on = false;
    if (gfrmCurrent) {
      const TreeNodeInfo node = gfrmCurrent->SelectedNode();
      // Refresh is enabled and names the server only for a valid node under "Servers" whose index
      // is not 1. Otherwise it reads plain "Refresh" and is disabled.
      if (node.valid && node.index != 1 && node.parentText == "Servers") {
        // "&" in a server name is shown as itself, not as an access key.
        caption += " '" + QString::fromStdString(node.text).replace("&", "&&") + "'";
        on = true;
      }
    }
    refresh->setText(caption);
    refresh->setEnabled(on);
  }
  return menu;
}

void ShowContextMenu() { ShowContextMenuAt(QCursor::pos()); }

void ShowContextMenuAt(const QPoint& globalPos) {
  QMenu* menu = PrepareContextMenu();
  // exec blocks until the menu closes. With gbContextMenuNoExec set, only the item states are
  // updated.
  if (menu && !gbContextMenuNoExec) menu->exec(globalPos);
}
