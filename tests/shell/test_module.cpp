// The error log, browse-window slots, grid auto-fit, print front end,
// folder picker and pop-up menu.
#include <QAction>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>

#include "ComFactory.h"
#include "GridFit.h"
#include "RecordingPrinter.h"
#include "SanitizerOptions.h"
#include <fstream>
#include "ShellTestSupport.h"

namespace shelltest {
namespace {

using Module = ShellTest;

// ------------------------------------------------------------------ log

TEST_F(Module, ErrorLogLineHasItsFieldsInLineOrder) {
  const auto file = home_ / "VelmorcastErrorLog.log";
  ASSERT_FALSE(std::filesystem::exists(file));
  // Fields go in the order time, error number, description, source, joined by six spaces and ended
  // with CR LF. An empty description still keeps both separators, so "0" is followed by twelve
  // spaces before "X Failed".
  WriteErrorLog("3/7/2024 4:05:09 PM", "MDIForm_Load RecordsetObjectOpen Failed", "-2147467259",
                "Unspecified error");
  WriteErrorLog("3/7/2024 4:05:10 PM", "X Failed", "0", "");
  EXPECT_EQ(velmo::test::TestHome::Slurp(file),
            "3/7/2024 4:05:09 PM      -2147467259      Unspecified error      MDIForm_Load RecordsetObjectOpen "
            "Failed\r\n"
            "3/7/2024 4:05:10 PM      0            X Failed\r\n");
  // The HRESULT of the COM error is written as a signed 32-bit decimal: 0x80040E37 is 2147749431,
  // and 2147749431 − 4294967296 gives −2147217865.
  LogFailure("Y Failed", velmo::ComError(velmo::Hr(0x80040E37), "missing"));
  EXPECT_TRUE(LogLines().back().ends_with("      -2147217865      missing      Y Failed"));

  // The log a named pipe: without a reader the line is lost at once (a
  // plain open would wait for a reader for good); with one it arrives.
  std::filesystem::remove(file);
  // The log file is replaced by a FIFO with the same name, so the next error line must go through
  // a pipe.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // The write runs on its own thread so that a write blocked in open() cannot hang the test; the
  // wait below is bounded.
  auto write = std::async(std::launch::async, [] { LogFailure("Z Failed", 5, "Access is denied."); });
  if (write.wait_for(velmo::test::HangBound(std::chrono::seconds(10))) != std::future_status::ready) {
    ADD_FAILURE() << "the error line waited for a reader of the pipe";
    // Opening a read end lets a writer that is blocked in open() continue, so the async task can
    // finish before the test goes on.
    const int release = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);  // lets the waiting open go on
    write.wait();
    ::close(release);
  }
  // The read end is opened before the second write, so that write has a reader. O_NONBLOCK keeps
  // this open() and the read() from waiting.
  const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // With a reader present, the line should land in the pipe buffer and be ready for the single
  // read below.
  LogFailure("Z Failed", 5, "Access is denied.");
  char buf[256];
  const ssize_t n = ::read(reader, buf, sizeof buf);
  ::close(reader);
  // read() returns −1 or 0 when nothing has arrived. Such values map to an empty string, so the
  // ends_with check fails instead of building a string from a negative length.
  EXPECT_TRUE(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0)
                  .ends_with("      5      Access is denied.      Z Failed\r\n"));
}

// ---------------------------------------------------------------- slots

TEST_F(Module, SlotsAreReusedAndTheTwentySixthWindowIsRefused) {
  // Twenty-six windows are created: one more than the slot limit, so the last one is refused.
  std::vector<std::unique_ptr<FakeExchWindow>> windows;
  for (int i = 0; i < 26; ++i) windows.push_back(std::make_unique<FakeExchWindow>("EX" + std::to_string(i)));
  for (int i = 0; i < 25; ++i) {
    // Slots are numbered from 1, and each window's iFrmID takes the slot it was given.
    EXPECT_EQ(OpenExchWindowSlot(windows[i].get()), i + 1);
    EXPECT_EQ(windows[i]->iFrmID, i + 1);
  }
  EXPECT_EQ(glngWindowCount, 25);
  // The refused window gets slot 0, its iFrmID stays 0, and one message box is shown.
  EXPECT_EQ(OpenExchWindowSlot(windows[25].get()), 0);
  EXPECT_EQ(windows[25]->iFrmID, 0);
  ASSERT_EQ(ui_->shown().size(), 1u);
  EXPECT_EQ(ui_->shown()[0].prompt, "At most 25 server windows can be open at once. Close one and try again.");
  EXPECT_EQ(ui_->shown()[0].title, kProductTitle);
  EXPECT_EQ(NewestExchWindow(), windows[24].get());

  // A closed slot is taken by the next window; the open ones keep theirs.
  CloseExchWindowSlot(windows[2].get());
  EXPECT_EQ(glngWindowCount, 24);
  // gfrmExchWindows is indexed by slot number, so windows[2], which held slot 3, leaves index 3
  // empty.
  EXPECT_EQ(gfrmExchWindows[2 + 1], nullptr);
  // The reopened window takes the freed slot 3 rather than a new one, and index 25 still holds
  // windows[24] in slot 25.
  EXPECT_EQ(OpenExchWindowSlot(windows[25].get()), 3);
  EXPECT_EQ(gfrmExchWindows[25], windows[24].get());
  // "Newest" follows the order of opening, not the slot number: windows[25] sits in slot 3 yet is
  // the newest.
  EXPECT_EQ(NewestExchWindow(), windows[25].get());
  // Opening a window that is already open returns its slot and does not count it again, so the
  // count stays at 25.
  EXPECT_EQ(OpenExchWindowSlot(windows[25].get()), 3);  // already open
  EXPECT_EQ(glngWindowCount, 25);

  // Closing the newest makes the most recently opened one still open the newest.
  CloseExchWindowSlot(windows[25].get());
  EXPECT_EQ(NewestExchWindow(), windows[24].get());
  CloseExchWindowSlot(windows[10].get());
  EXPECT_EQ(NewestExchWindow(), windows[24].get());
  SetCurrentExchWindow();
  EXPECT_EQ(gfrmCurrent, windows[24].get());
  CloseExchWindowSlot(windows[24].get());
  EXPECT_EQ(gfrmCurrent, nullptr);  // never left pointing at a closed window
  EXPECT_EQ(NewestExchWindow(), windows[23].get());
  // windows[2], [10], [24] and [25] are closed a second time here, yet the count ends at 0. So
  // closing a window that is not open leaves the count alone.
  for (auto& w : windows) CloseExchWindowSlot(w.get());
  EXPECT_EQ(glngWindowCount, 0);
  SetCurrentExchWindow();
  EXPECT_EQ(gfrmCurrent, nullptr);
  EXPECT_EQ(NewestExchWindow(), nullptr);
}

TEST_F(Module, CurrentWindowIsTheActiveMdiChildElseTheNewest) {
  QMainWindow main;
  auto* area = new QMdiArea(&main);
  main.setCentralWidget(area);
  // SetCurrentExchWindow reads these globals to find the active MDI child.
  gMainWindow = &main;
  gMdiArea = area;
  FakeExchWindow older("EX1"), newer("EX2");
  older.widget = new QWidget;
  newer.widget = new QWidget;
  QMdiSubWindow* subOlder = area->addSubWindow(older.widget);
  QMdiSubWindow* subNewer = area->addSubWindow(newer.widget);
  // The slots are registered after the sub-windows exist. The active child is matched to a browse
  // window through its widget.
  OpenExchWindowSlot(&older);
  OpenExchWindowSlot(&newer);
  main.show();
  subOlder->show();
  subNewer->show();
  area->setActiveSubWindow(subOlder);
  SetCurrentExchWindow();
  EXPECT_EQ(gfrmCurrent, &older);
  area->setActiveSubWindow(subNewer);
  SetCurrentExchWindow();
  EXPECT_EQ(gfrmCurrent, &newer);

  // A child that is no browse window: the newest browse window.
  QMdiSubWindow* other = area->addSubWindow(new QWidget);
  other->show();
  area->setActiveSubWindow(other);
  // gfrmCurrent is cleared so that a correct result can only come from the newest-window fallback,
  // not from an earlier value.
  gfrmCurrent = nullptr;
  SetCurrentExchWindow();
  EXPECT_EQ(gfrmCurrent, &newer);
  // The slots are released while the stack windows still exist, so no global is left pointing at
  // them once the test ends.
  CloseExchWindowSlot(&older);
  CloseExchWindowSlot(&newer);
}

// ------------------------------------------------------------- auto-fit

// A grid of one row per text in one column, measured from a table.
struct TableGrid {
  // One vector of cell texts per row, plus one width per column. Rows and Cols are simply the
  // sizes of these two vectors.
  std::vector<std::vector<std::string>> cells;
  std::vector<long> widths;
  long Rows() const { return static_cast<long>(cells.size()); }
  long Cols() const { return static_cast<long>(widths.size()); }
  std::string TextMatrix(long r, long c) const { return cells[r][c]; }
  long ColWidth(long c) const { return widths[c]; }
  void ColWidth(long c, long w) { widths[c] = w; }
};

// Each cell text is its own width in twips written as a number, and the measurer parses it back
// with stod. This lets the fit rules be tested with exact widths at 15 twips per pixel. The
// function returns the fitted width of the single column.
long FitOne(long width, std::vector<long> textWidths) {
  TableGrid g;
  g.widths = {width};
  for (long w : textWidths) g.cells.push_back({std::to_string(w)});
  FitColumnWidthsWith(
      g, [](const std::string& t) { return std::stod(t); }, 15);
  return g.widths[0];
}

TEST_F(Module, AutoFitArithmeticAtFifteenTwipsPerPixel) {
  // The 90 added in the cases below is a 45-twip margin on each side, or 3 pixels at 15 twips
  // each.
  EXPECT_EQ(FitOne(1000, {1500}), 1875);  // at most the minimum: the minimum
  EXPECT_EQ(FitOne(1000, {2200}), 2290);  // text plus a 45-twip margin each side
  EXPECT_EQ(FitOne(1000, {6000}), 1000);  // too far short: left alone
  // 5949 is widened and 5950 is not, so these two rows pin the far-too-long cutoff exactly, for a
  // column 1000 wide.
  EXPECT_EQ(FitOne(1000, {5949}), 6039);  // short by less than 4995: widened
  EXPECT_EQ(FitOne(1000, {5950}), 1000);
  EXPECT_EQ(FitOne(2600, {3000}), 2600);  // wide columns never change
  // 2549 is widened, while 2590 stays put in the row-by-row case below. So the cutoff for a "wide"
  // column is above 2549 and at most 2590.
  EXPECT_EQ(FitOne(2549, {3000}), 3090);
  EXPECT_EQ(FitOne(1000, {955}), 1000);   // fits inside the margins
  EXPECT_EQ(FitOne(1900, {1870}), 1875);  // the one narrowing: at most the minimum
  // Row by row: 1875, then 2290, then 2590, then it is wide and stays.
  EXPECT_EQ(FitOne(1000, {1500, 2200, 2500, 4000}), 2590);
  // With no rows, nothing is measured and the width is left as it was.
  EXPECT_EQ(FitOne(1000, {}), 1000);
}

TEST_F(Module, AutoFitMeasuresWithTheGridFontBeyond32767Rows) {
  velmo::FlexGrid grid;
  grid.Cols(3);
  // The last row index, 39999, is above 32767. The long text in that row is found only if rows
  // past that limit are measured.
  std::vector<std::vector<std::string>> rows(40000, std::vector<std::string>{"Mailbox General", "b", ""});
  const std::string longText = "A text near the end of a long grid";
  rows[39999][1] = longText;
  rows[0][2] = std::string(400, 'W');  // far too long: column left alone
  grid.SetData(std::move(rows));
  for (int c = 0; c < 3; ++c) grid.ColWidth(c, 1000);
  AutoFitGrid(grid);
  // Expected widths come from the grid's own font, converted at 15 twips per pixel.
  const QFontMetrics metrics(grid.font());
  const int shortTwips = metrics.horizontalAdvance("Mailbox General") * 15;
  const int textTwips = metrics.horizontalAdvance(QString::fromStdString(longText)) * 15;
  // These bounds make sure each column falls under exactly one rule: column 0 rises to the 1875
  // minimum, and column 1 becomes its text width plus 90.
  ASSERT_GT(shortTwips, 955);
  ASSERT_LE(shortTwips, 1875);
  ASSERT_GT(textTwips, 1875);
  ASSERT_LT(textTwips, 5900);
  EXPECT_EQ(grid.ColWidth(0), 1875);
  EXPECT_EQ(grid.ColWidth(1), textTwips + 90);
  // Column 2 holds only empty cells and one 400-character text that is far too long, so it keeps
  // its 1000.
  EXPECT_EQ(grid.ColWidth(2), 1000);
  EXPECT_TRUE(grid.Redraw());
}

// -------------------------------------------------------- print front end

class Print : public ShellTest {
 protected:
  // Opens one browse window that has a grid, server, captions and a selected node, so that source
  // 0 of PrintGridReport has something to print.
  void SetUp() override {
    ShellTest::SetUp();
    w_.grid = &grid_;
    w_.strServerName = "SRV1";
    w_.typeCaption = "Mailboxes";
    w_.propCaption = "General";
    w_.SelectNode("Recipients", "K");
    OpenExchWindowSlot(&w_);
  }
  void TearDown() override {
    // Removing the recording printer keeps an installation made in one test from carrying into the
    // next.
    UninstallRecordingPrinter();
    ShellTest::TearDown();
  }
  static void Install() { InstallRecordingPrinter(); }
  velmo::FlexGrid grid_;
  FakeExchWindow w_;
};

TEST_F(Print, WithoutThePrintComponentAMessageSaysSo) {
  // A class registry without the print component's library.
  const auto reg = home_ / "VelmorcastClasses.reg";
  std::vector<std::string> lines;
  velmo::ReadLines(reg, lines);
  std::ofstream out(reg, std::ios::trunc);
  // rfind with position 0 is a starts-with test. Every registry line that begins with
  // "VLMRPreview." is dropped and the rest are written back.
  for (const auto& l : lines)
    if (l.rfind("VLMRPreview.", 0) != 0) out << l << "\n";
  out.close();
  // A first argument of 0 asks for a preview and 1 for a print. Both paths show the same message,
  // which gives two message boxes.
  PrintGridReport(0, 0);
  PrintGridReport(1, 0);
  ASSERT_EQ(ui_->shown().size(), 2u);
  EXPECT_EQ(ui_->shown()[0].prompt, "The print component is not installed. Preview and Print are not available.");
  EXPECT_EQ(ui_->shown()[0].title, kProductTitle);
  EXPECT_TRUE(LogHas("PrintGridReport PrintObjectCreation Failed"));
}

TEST_F(Print, TitlesAndCallsOfPreviewAndPrint) {
  Install();
  PrintGridReport(0, 0);
  const std::vector<std::string> preview = {std::string("ProductName=") + kProductTitle,
                                            "Title1(Velmorine for Exchange Server v1.4.2,2,Times New Roman,14)",
                                            "TitleSeprator=1",
                                            "Title2(Mailboxes General - 'SRV1',1,Times New Roman,12)",
                                            "Title3(<now>,1,Times New Roman,12)",
                                            "FixedRowShade=1",
                                            "ShowPreview"};
  EXPECT_EQ(RecordingPrinter::calls, preview);
  EXPECT_EQ(RecordingPrinter::grid, &grid_);
  // The report title is made of the type caption, the property caption and the server name in
  // quotes.
  EXPECT_EQ(gstrReportTitle, "Mailboxes General - 'SRV1'");

  // "Summary" or a hidden type strip: the tree node's text comes first.
  RecordingPrinter::calls.clear();
  // With "Summary" as the type caption, the selected node's text "Recipients" takes its place in
  // the title.
  w_.typeCaption = "Summary";
  PrintGridReport(1, 0);
  EXPECT_EQ(RecordingPrinter::calls.back().rfind("PrintReport=", 0), 0u);
  EXPECT_EQ(gstrReportTitle, "Recipients General - 'SRV1'");
  w_.typeCaption = "Mailboxes";
  w_.typeVisible = false;
  PrintGridReport(1, 0);
  EXPECT_EQ(gstrReportTitle, "Recipients General - 'SRV1'");
  EXPECT_TRUE(ui_->shown().empty());
}

// A second argument of 1 selects the custom report window: its own grid, its server name, and a
// title without a property caption.
TEST_F(Print, CustomReportAndExportPlusSources) {
  Install();
  velmo::FlexGrid crGrid;
  FakeCustomReportWindow cr;
  cr.grid = &crGrid;
  cr.strCRServerName = "EX2";
  cr.typeCaption = "Mailboxes";
  cr.node.text = "Sales";
  gfrmCustomReport = &cr;
  gbCustomReport = true;
  PrintGridReport(1, 1);
  EXPECT_EQ(RecordingPrinter::grid, &crGrid);
  EXPECT_EQ(gstrReportTitle, "Mailboxes - 'EX2'");
  cr.typeCaption = "Summary";
  // As for browse windows, a "Summary" type hands the title over to the node text, here "Sales".
  PrintGridReport(0, 1);
  EXPECT_EQ(gstrReportTitle, "Sales - 'EX2'");
  gbCustomReport = false;

  // Export Plus: its own title stays; no such window, or a printer that is
  // not installed, prints nothing.
  RecordingPrinter::calls.clear();
  gstrReportTitle = "Batch title";
  // No Export Plus window is set yet, so the print call records nothing.
  PrintGridReport(1, 2);
  EXPECT_TRUE(RecordingPrinter::calls.empty());
  // This Export Plus source supplies the grid and a printer name that the test can switch.
  struct ExportPlus : ExportPlusPrintSource {
    velmo::FlexGrid* g = nullptr;
    std::string printerName = "No Such Printer 42";
    velmo::FlexGrid* Grd1() override { return g; }
    std::string strPrinterName() override { return printerName; }
  } ep;
  ep.g = &crGrid;
  gfrmExportPlusPrint = &ep;
  // The named printer is not installed, so no PrintReport call is recorded, and the batch title is
  // still kept.
  PrintGridReport(1, 2);
  EXPECT_EQ(gstrReportTitle, "Batch title");
  EXPECT_EQ(std::count_if(RecordingPrinter::calls.begin(), RecordingPrinter::calls.end(),
                          [](const std::string& c) { return c.rfind("PrintReport", 0) == 0; }),
            0);
  // The PDF device is always in the printer list: it becomes current and
  // the grid is printed on it.
  const std::string before = CurrentPrinterName();
  ep.printerName = "Velmorcast PDF";
  PrintGridReport(1, 2);
  // PrintReport records the name of the printer that was current when printing.
  EXPECT_EQ(RecordingPrinter::calls.back(), "PrintReport=Velmorcast PDF");
  CurrentPrinterName() = before;
  EXPECT_NE(std::find(RecordingPrinter::calls.begin(), RecordingPrinter::calls.end(),
                      "Title2(Batch title,1,Times New Roman,12)"),
            RecordingPrinter::calls.end());
  // A preview from the Export Plus source ends the same way as a browse-window preview.
  PrintGridReport(0, 2);
  EXPECT_EQ(RecordingPrinter::calls.back(), "ShowPreview");
  EXPECT_TRUE(ui_->shown().empty());

  // No browse window: nothing to print.
  RecordingPrinter::calls.clear();
  // Closing the only browse window leaves source 0 with nothing to print, so no calls are
  // recorded.
  CloseExchWindowSlot(&w_);
  PrintGridReport(0, 0);
  EXPECT_TRUE(RecordingPrinter::calls.empty());
}

// ------------------------------------------------------------ pop-up menu

class ContextMenu : public ShellTest {
 protected:
  // Builds a main window named "Mdifrm" that owns a menu named "popmnuRefresh". Each action's
  // object name is set so that it can be found with findChild. A three-row grid makes the report
  // items available.
  void SetUp() override {
    ShellTest::SetUp();
    main_.setObjectName("Mdifrm");
    auto* menu = new QMenu(&main_);
    menu->setObjectName("popmnuRefresh");
    for (const char* name : {"popmnuRefreshServer", "popmnuConnect", "popmnuFavExchServer", "popmnuFilter",
                             "popmnuCustomize", "popmnuExport", "popmnuPreview", "popmnuPrint"}) {
      QAction* a = menu->addAction(name);
      a->setObjectName(name);
    }
    gMainWindow = &main_;
    grid_.Rows(3);
    w_.grid = &grid_;
  }
  bool On(const char* name) { return main_.findChild<QAction*>(name)->isEnabled(); }
  QString Caption() { return main_.findChild<QAction*>("popmnuRefreshServer")->text(); }
  // Returns true only if all five report-related items have the enabled state given in on.
  bool ReportItems(bool on) {
    for (const char* n : {"popmnuFilter", "popmnuCustomize", "popmnuExport", "popmnuPreview", "popmnuPrint"})
      if (On(n) != on) return false;
    return true;
  }
  QMainWindow main_;
  velmo::FlexGrid grid_;
  FakeExchWindow w_;
};

TEST_F(ContextMenu, ServerNodeEnablesRefreshWithItsName) {
  OpenExchWindowSlot(&w_);
  // A server node: sixth level, under "Servers". In the caption the "&" is doubled so that Qt
  // shows a literal ampersand instead of taking it as a mnemonic.
  w_.SelectNode("EX1 & Co", "o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers/cn=EX1", 6, "Servers");
  QMenu* menu = PrepareContextMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), "popmnuRefresh");
  EXPECT_EQ(Caption(), "Refresh 'EX1 && Co'");
  EXPECT_TRUE(On("popmnuRefreshServer"));
  EXPECT_TRUE(On("popmnuFavExchServer"));
  EXPECT_TRUE(ReportItems(true));
  ShowContextMenu();  // tests never open the menu modally
}

TEST_F(ContextMenu, OtherNodesSmallGridsAndNoWindowDisable) {
  OpenExchWindowSlot(&w_);
  // A fifth-level "Servers" container is not a server, so the caption stays plain and refresh is
  // off.
  w_.SelectNode("Servers", "o=Velmor/ou=Lakeside/cn=Configuration/cn=Servers", 5, "Configuration");
  PrepareContextMenu();
  EXPECT_EQ(Caption(), "Refresh");
  EXPECT_FALSE(On("popmnuRefreshServer"));
  // A first-level node has refresh turned off even though its parent text is "Servers".
  w_.SelectNode("Velmor", "o=Velmor", 1, "Servers");  // the root is never refreshed
  PrepareContextMenu();
  EXPECT_FALSE(On("popmnuRefreshServer"));

  // Taken together, the cases below show that the report items need more than one row and a
  // visible grid.
  grid_.Rows(1);
  PrepareContextMenu();
  EXPECT_TRUE(ReportItems(false));
  grid_.Rows(2);
  grid_.Visible(false);
  PrepareContextMenu();
  EXPECT_TRUE(ReportItems(false));
  grid_.Visible(true);
  PrepareContextMenu();
  EXPECT_TRUE(ReportItems(true));

  // With no browse window open, the favourite, refresh and report items are all disabled.
  CloseExchWindowSlot(&w_);
  PrepareContextMenu();
  EXPECT_FALSE(On("popmnuFavExchServer"));
  EXPECT_FALSE(On("popmnuRefreshServer"));
  EXPECT_TRUE(ReportItems(false));
}

}  // namespace
}  // namespace shelltest
