// The preview window driven as a user does: page moves, zoom, the pop-up
// menu, the option dialogs, printing from it and the printer set-up.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include "PreviewTestSupport.h"
#include "PrintWindows.h"

using namespace previewtest;
using vlmrpreview::PrintControlVariables;
using vlmrpreview::StateOf;

namespace {

// Returns the text of the child label with this object name as a std::string, so it can be
// compared with string literals in EXPECT_EQ.
std::string Text(QWidget* w, const char* label) { return w->findChild<QLabel*>(label)->text().toStdString(); }
// Encodes the enabled state of move buttons 0 to 3 as four characters. The moves below show that
// index 0 goes to the first page, 1 to the previous, 2 to the next and 3 to the last, so page 1 of
// 3 reads "0011" and the last page "1100".
std::string Moves(QWidget* w) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += Member<QPushButton>(w, "cmdMove", i)->isEnabled() ? "1" : "0";
  return s;
}
// Clicks the button that Member finds under this name and control-array index.
void Click(QWidget* w, const char* name, int index) { Member<QPushButton>(w, name, index)->click(); }
void Save(QWidget* w, const char* name) {
  // Saves a grab of the widget as a PNG in the tests folder under the build directory, so a run
  // leaves pictures to look at.
  w->grab().save(QString(VELMO_BINARY_DIR "/tests/") + name);
}
std::string Label(int row, int col) {
  char buf[32];
  // Builds the expected cell label for a row and column, e.g. row 1, column 1 gives "R00001C01".
  // %05d sets only a minimum width, so row 100000, column 20 gives "R100000C20".
  std::snprintf(buf, sizeof buf, "R%05dC%02d", row, col);
  return buf;
}
// The first data row shown: the page grid's row after its caption row.
std::string FirstShown(QWidget* w) { return w->findChild<velmo::FlexGrid*>("GData")->TextMatrix(1, 1); }
void RightClick(QWidget* target) {
  // Sends only a synthetic right-button press at (5,5) in the target's coordinates, with the
  // matching global position. The tests expect this single press to open the pop-up menu.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}
// Shows the preview and runs steps on it; the steps close it.
void Preview(IVLMRPrinter& p, std::function<void(QWidget*)> steps) {
  // Set only inside the callback, so the EXPECT_TRUE after ShowPreview fails if the preview window
  // never appeared.
  bool ran = false;
  WhenShown("frmPreview", [&](QWidget* w) {
    ran = true;
    steps(w);
    // Closes the preview with operation button 4 only if the steps left it open. After the steps
    // press Esc, Window returns false and no click is sent.
    if (Window("frmPreview")) Click(w, "cmdOperations", 4);
  });
  p.ShowPreview();
  EXPECT_TRUE(ran);
}

}  // namespace

TEST_F(PreviewTest, PreviewPagesMovesZoomMenuAndOptions) {
  // 120 rows of 4 columns lay out as three pages in the default set-up, which the page label and
  // the moves below rely on.
  auto grid = ReportGrid(120, 4);
  auto p = NewPrinter();
  CallerSettings(*p, grid.get());
  // A reference to the printer's internal state, read directly to check page table, page number
  // position and selection after the UI acts.
  PrintControlVariables& v = *StateOf(p.get());
  Preview(*p, [&](QWidget* w) {
    EXPECT_EQ(w->windowTitle().toStdString(), "Print Preview  [ Velmorcast PDF ]");
    EXPECT_EQ(w->size(), QSize(766, 544));
    EXPECT_EQ(Text(w, "lbPageNo"), "Page 1 of 3");
    EXPECT_EQ(Moves(w), "0011");
    EXPECT_EQ(v.PageNumberPosition, "Bottom Right");
    EXPECT_EQ(FirstShown(w), Label(1, 1));
    Save(w, "preview_fitted.png");

    // Page moves and the states they leave.
    struct Move {
      int index;
      const char* page;
      const char* states;
    };
    // Each entry clicks a move index and names the page and button states expected after it. From
    // page 1: next gives 2, last gives 3, previous gives 2 then 1, next twice gives 3, first gives
    // 1.
    for (const Move& m : {Move{2, "Page 2 of 3", "1111"}, Move{3, "Page 3 of 3", "1100"}, Move{1, "Page 2 of 3", "1111"},
                          Move{1, "Page 1 of 3", "0011"}, Move{2, "Page 2 of 3", "1111"}, Move{2, "Page 3 of 3", "1100"},
                          Move{0, "Page 1 of 3", "0011"}}) {
      Click(w, "cmdMove", m.index);
      EXPECT_EQ(Text(w, "lbPageNo"), m.page);
      EXPECT_EQ(Moves(w), m.states) << m.page;
      // PageTable is indexed by the page number itself, so the first data row shown must carry the
      // label of that page's RowFrom.
      EXPECT_EQ(FirstShown(w), Label(v.PageTable[static_cast<size_t>(v.CurrentPage)].RowFrom, 1));
    }

    // Actual size: scroll ranges are what the page exceeds the view by.
    auto* hs = w->findChild<QScrollBar*>("HS");
    auto* vs = w->findChild<QScrollBar*>("VS");
    auto* base = w->findChild<QWidget*>("pbBase");
    // Operation 2 toggles between the fitted page and actual size, and its caption flips between
    // "&Zoom In" and "&Zoom Out".
    Click(w, "cmdOperations", 2);
    EXPECT_EQ(Member<QPushButton>(w, "cmdOperations", 2)->text(), "&Zoom Out");
    EXPECT_TRUE(hs->isEnabled());
    const auto page = velmo::printers::GeometryOf(velmo::printers::Current());
    // Page geometry is 15 units per pixel of pbBase. A page 12240 wide in a 500-pixel view gives a
    // maximum of 12240 - 7500 = 4740, and std::max clamps to 0 when the view is the wider one.
    EXPECT_EQ(hs->maximum(), std::max(0, page.Width - base->width() * 15));
    EXPECT_EQ(vs->maximum(), std::max(0, page.Height - base->height() * 15));
    EXPECT_EQ(vs->pageStep(), base->height() * 15);
    vs->setValue(vs->maximum());
    // Scrolling moves pbData up by the scroll value divided by 15 in integer pixels, so the bottom
    // position puts its top at -maximum/15.
    EXPECT_EQ(w->findChild<QWidget*>("pbData")->y(), -vs->maximum() / 15);
    Save(w, "preview_actual_size.png");
    RightClick(base);
    auto* menu = w->findChild<QMenu*>("PrintPopup");
    EXPECT_TRUE(menu->isVisible());
    // At actual size the menu offers only Zoom Out. Fitted, it offers only Zoom In, as the second
    // right-click checks.
    EXPECT_FALSE(w->findChild<QAction*>("MenuZoomin")->isEnabled());
    EXPECT_TRUE(w->findChild<QAction*>("MenuZoomOut")->isEnabled());
    menu->close();
    w->findChild<QAction*>("MenuZoomOut")->trigger();  // back to fitted
    EXPECT_EQ(Member<QPushButton>(w, "cmdOperations", 2)->text(), "&Zoom In");
    EXPECT_FALSE(hs->isEnabled());
    // Returning to the fitted view resets the vertical scroll position to the top and disables the
    // horizontal bar.
    EXPECT_EQ(vs->value(), 0);
    RightClick(base);
    EXPECT_TRUE(w->findChild<QAction*>("MenuZoomin")->isEnabled());
    EXPECT_FALSE(w->findChild<QAction*>("MenuZoomOut")->isEnabled());
    menu->close();

    // Options: opens on the position in force; Ok moves the number and
    // returns to page 1; Cancel and Esc keep the page shown.
    Click(w, "cmdMove", 2);
    // Registered before the click that opens the dialog. Combo index 1 is "Top Right", and
    // cmdOption 0 is Ok, which the assertions after the click confirm.
    WhenShown("frmPageSettings", [](QWidget* d) {
      Save(d, "preview_options.png");
      EXPECT_EQ(d->windowTitle(), "Printer Option");
      EXPECT_TRUE(d->findChild<QCheckBox*>("chkPageNo")->isChecked());
      auto* align = d->findChild<QComboBox*>("cbPageAlign");
      EXPECT_TRUE(align->isEnabled());
      EXPECT_EQ(align->currentText(), "Bottom Right");
      align->setCurrentIndex(1);
      Click(d, "cmdOption", 0);
    });
    // Operation 3 opens the option dialog. After Ok the preview is back on page 1, although it was
    // showing page 2 before.
    Click(w, "cmdOperations", 3);
    EXPECT_EQ(v.PageNumberPosition, "Top Right");
    EXPECT_EQ(Text(w, "lbPageNo"), "Page 1 of 3");
    EXPECT_EQ(Moves(w), "0011");
    Click(w, "cmdMove", 2);
    // Each pass unticks the page number and then leaves by Cancel or by Esc. Both must keep "Top
    // Right" and stay on page 2.
    for (bool esc : {false, true}) {
      WhenShown("frmPageSettings", [esc](QWidget* d) {
        EXPECT_EQ(d->findChild<QComboBox*>("cbPageAlign")->currentText(), "Top Right");
        d->findChild<QCheckBox*>("chkPageNo")->setChecked(false);
        if (esc) {
          // Focus is put inside the dialog so that the Escape key reaches it and not the preview.
          d->findChild<QCheckBox*>("chkPageNo")->setFocus();
          Type(Qt::Key_Escape);
        } else {
          Click(d, "cmdOption", 1);
        }
      });
      Click(w, "cmdOperations", 3);
      EXPECT_EQ(v.PageNumberPosition, "Top Right");
      EXPECT_EQ(Text(w, "lbPageNo"), "Page 2 of 3");
    }
    // Unticked and Ok: no page number.
    WhenShown("frmPageSettings", [](QWidget* d) {
      d->findChild<QCheckBox*>("chkPageNo")->setChecked(false);
      // Unticking the page number disables the alignment combo, and Ok then stores an empty
      // position.
      EXPECT_FALSE(d->findChild<QComboBox*>("cbPageAlign")->isEnabled());
      Click(d, "cmdOption", 0);
    });
    Click(w, "cmdOperations", 3);
    EXPECT_EQ(v.PageNumberPosition, "");
    // Esc closes the preview.
    w->activateWindow();
    w->setFocus();
    // Esc on the preview closes it, so the Preview helper skips its own close click.
    Type(Qt::Key_Escape);
    EXPECT_FALSE(Window("frmPreview"));
  });
  // A later preview starts at "Bottom Right" again.
  Preview(*p, [&](QWidget*) { EXPECT_EQ(v.PageNumberPosition, "Bottom Right"); });
}

TEST_F(PreviewTest, PrintingFromThePreview) {
  auto grid = ReportGrid(120, 4);
  auto p = NewPrinter();
  CallerSettings(*p, grid.get());
  PrintControlVariables& v = *StateOf(p.get());
  // Returns the last path PrintFolder lists, or an empty path when the folder holds no files.
  auto newest = [&] {
    auto files = PrintFolder();
    return files.empty() ? std::filesystem::path() : files.back();
  };
  Preview(*p, [&](QWidget* w) {
    Click(w, "cmdMove", 2);  // page 2
    // Enter in the page selection prints all pages.
    WhenShown("frmPageSelection", [](QWidget* d) {
      Save(d, "preview_page_selection.png");
      // The page selection opens on the first option, all pages, so Enter alone prints the
      // three-page file and leaves page 2 on screen.
      EXPECT_TRUE(d->findChild<QRadioButton*>("opPageSelection1")->isChecked());
      Type(Qt::Key_Return);
    });
    Click(w, "cmdOperations", 0);
    ASSERT_EQ(PrintFolder().size(), 1u);
    EXPECT_EQ(PdfPages(newest()), 3);
    EXPECT_EQ(Text(w, "lbPageNo"), "Page 2 of 3");

    // "Print Current Page" prints exactly the page shown, also after all
    // pages were printed.
    WhenShown("frmPageSelection", [](QWidget* d) {
      // The second option prints only the current page, which is page 2 here.
      d->findChild<QRadioButton*>("opPageSelection2")->setChecked(true);
      d->findChild<QPushButton*>("OKButton")->click();
    });
    Click(w, "cmdOperations", 0);
    ASSERT_EQ(PrintFolder().size(), 2u);
    const auto current = PrintFolder();
    std::filesystem::path one;
    // Two files exist now, and the single-page one is the current-page print.
    for (const auto& f : current)
      if (PdfPages(f) == 1) one = f;
    ASSERT_FALSE(one.empty());
    const std::string text = PdfPageText(one, 1);
    // Page 2's row range: each of the 120 row labels must occur once in that page's text if it
    // falls in the range, and not at all otherwise.
    const auto& r = v.PageTable[2];
    for (int row = 1; row <= 120; ++row)
      EXPECT_EQ(Count(text, Label(row, 1)), row >= r.RowFrom && row <= r.RowTo ? 1 : 0) << row;
    EXPECT_EQ(Count(text, "Page 2 of 3"), 1);

    // Cancel and Esc print nothing.
    WhenShown("frmPageSelection", [](QWidget* d) { d->findChild<QPushButton*>("CancelButton")->click(); });
    Click(w, "cmdOperations", 0);
    WhenShown("frmPageSelection", [](QWidget* d) {
      d->findChild<QRadioButton*>("opPageSelection2")->setChecked(true);
      d->findChild<QPushButton*>("OKButton")->setFocus();
      Type(Qt::Key_Escape);
    });
    w->findChild<QAction*>("MenuPrint")->trigger();
    EXPECT_EQ(PrintFolder().size(), 2u);
    EXPECT_EQ(v.PageSelection, 0);

    // Esc once all pages are printing ends the job after the page being
    // printed: its file goes, the preview stays.
    QTimer poll;
    // Polls every millisecond for a ".part" file, the sign of a job in progress, and sends Esc to
    // the preview once. The sent flag keeps it to a single key press.
    poll.setInterval(1);
    bool sent = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (sent) return;
      for (const auto& f : PrintFolder())
        if (f.extension() == ".part") {
          sent = true;
          w->activateWindow();
          w->setFocus();
          Type(Qt::Key_Escape);
        }
    });
    WhenShown("frmPageSelection", [&poll](QWidget*) {
      // The poll starts only once the selection dialog is up, so the Esc cannot arrive before
      // printing of all pages begins.
      poll.start();
      Type(Qt::Key_Return);
    });
    Click(w, "cmdOperations", 0);
    // sent proves a ".part" file was seen. The count staying at 2 shows the cancelled job's file
    // was removed, and the preview is still open.
    EXPECT_TRUE(sent);
    EXPECT_EQ(PrintFolder().size(), 2u);
    EXPECT_TRUE(Window("frmPreview"));
  });
  // None of the cancels or prints above may show a message box.
  EXPECT_TRUE(Messages().empty());

  // One page prints without asking.
  std::filesystem::remove_all(home_ / "Print");
  // The Print folder was emptied first so this job's file is the only one. Three rows fit on one
  // page, so every move button is disabled and operation 0 prints at once with no selection dialog
  // registered.
  auto small = ReportGrid(3, 2);
  auto q = NewPrinter();
  CallerSettings(*q, small.get());
  Preview(*q, [&](QWidget* w) {
    EXPECT_EQ(Moves(w), "0000");
    Click(w, "cmdOperations", 0);
    ASSERT_EQ(PrintFolder().size(), 1u);
    EXPECT_EQ(PdfPages(PrintFolder()[0]), 1);
  });
}

TEST_F(PreviewTest, PrinterSetupFromThePreview) {
  auto grid = ReportGrid(120, 4);
  auto p = NewPrinter();
  CallerSettings(*p, grid.get());
  PrintControlVariables& v = *StateOf(p.get());
  Preview(*p, [&](QWidget* w) {
    Click(w, "cmdMove", 2);
    // Cancel: nothing changes.
    ui_->QueuePrinterSetup({}, false);
    // The queued answer is a cancelled set-up, taken by operation 1. Page, device and caption must
    // stay as they were.
    Click(w, "cmdOperations", 1);
    EXPECT_EQ(Text(w, "lbPageNo"), "Page 2 of 3");
    EXPECT_EQ(velmo::printers::Current().device, "Velmorcast PDF");
    EXPECT_EQ(w->windowTitle().toStdString(), "Print Preview  [ Velmorcast PDF ]");
    // Landscape: laid out again, from page 1.
    velmo::ui::PrinterSettings landscape = velmo::printers::Current();
    // Orientation 1 is the landscape case. The same 120 rows then need 5 pages and the preview
    // restarts at page 1.
    landscape.orientation = 1;
    ui_->QueuePrinterSetup(landscape);
    Click(w, "cmdOperations", 1);
    EXPECT_EQ(velmo::printers::Current().orientation, 1);
    EXPECT_EQ(v.CurrentPage, 1);
    EXPECT_EQ(v.PageCount, 5);
    EXPECT_EQ(Text(w, "lbPageNo"), "Page 1 of 5");
    EXPECT_EQ(w->windowTitle().toStdString(), "Print Preview  [ Velmorcast PDF ]");
    // The device name is unchanged here, and the test expects PrinterChanged to stay false.
    EXPECT_FALSE(v.PrinterChanged);
    Save(w, "preview_landscape.png");
    // Another device: named in the caption.
    velmo::ui::PrinterSettings other = landscape;
    other.device = "Office Laser";
    ui_->QueuePrinterSetup(other);
    Click(w, "cmdOperations", 1);
    // With a device other than the PDF one, the caption puts the device name first and widens the
    // gap before "Print Preview".
    EXPECT_EQ(w->windowTitle().toStdString(), "Office Laser    Print Preview");
  });
  // The UI stub records each dialog it shows, and the first must be the printer set-up.
  EXPECT_EQ(ui_->shown()[0].kind, "PrinterSetup");
}

TEST_F(PreviewTest, PreviewAfterPrintShowsItsOwnGridAndALargeGrid) {
  auto first = ReportGrid(120, 4);
  auto p = NewPrinter();
  CallerSettings(*p, first.get());
  // Esc on the print status window ends the PrintReport job, so the same printer is then given a
  // new source grid.
  WhenShown("frmPrintStatus", [](QWidget* w) { w->activateWindow(), w->setFocus(), Type(Qt::Key_Escape); });
  p->PrintReport();
  // 100,000 rows of 20 columns at default sizes.
  auto big = ReportGrid(100000, 20, velmo::FlexGrid().DefaultRowHeight(), velmo::FlexGrid::DefaultColWidth());
  p->SourceGrid(big.get());
  PrintControlVariables& v = *StateOf(p.get());
  Preview(*p, [&](QWidget* w) {
    // The page count must exceed 32767 / 10, which is 3276 in integer division.
    EXPECT_GT(v.PageCount, 32767 / 10);
    EXPECT_EQ(Text(w, "lbPageNo"), "Page 1 of " + std::to_string(v.PageCount));
    EXPECT_EQ(FirstShown(w), Label(1, 1));
    Click(w, "cmdMove", 3);
    auto* g = w->findChild<velmo::FlexGrid*>("GData");
    // Move 3 shows the last page, whose bottom-right cell must hold the last label, "R100000C20".
    EXPECT_EQ(g->TextMatrix(g->Rows() - 1, g->Cols() - 1), Label(100000, 20));
    EXPECT_EQ(Moves(w), "1100");
    Save(w, "preview_last_page.png");
  });
}

#include <QPrintDialog>
#include <QPrinter>

#include "QtUi.h"

// The windowed set-up dialog: Cancel changes nothing; OK on the PDF device
// as proposed keeps a new file for every job.
TEST_F(PreviewTest, WindowedPrinterSetupDialog) {
  velmo::QtUi qt;
  velmo::ui::PrinterSettings s = velmo::printers::Current();
  const velmo::ui::PrinterSettings before = s;
  // Rejecting the dialog must make PrinterSetup return false and leave the settings equal to their
  // copy.
  velmo::test::WhenShown<QPrintDialog>([](QPrintDialog* d) {
    d->grab().save(VELMO_BINARY_DIR "/tests/print_setup_dialog.png");
    d->reject();
  });
  EXPECT_FALSE(qt.PrinterSetup(s, 0));
  EXPECT_EQ(s, before);
  // Accepting without changes returns true with the PDF device, an empty file name and one copy.
  velmo::test::WhenShown<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
  ASSERT_TRUE(qt.PrinterSetup(s, 0));
  EXPECT_EQ(s.device, "Velmorcast PDF");
  EXPECT_EQ(s.file, "");
  EXPECT_EQ(s.copies, 1);
}
