#pragma once
// The printers of this machine as the program sees them: the installed
// print queues in the system's order, then the PDF device "Velmorcast PDF",
// which is always there. One printer is the process's current printer (with
// its paper, orientation, copies and duplex setting): the system default,
// else the PDF device, until a caller sets it by name or the printer set-up
// dialog changes it.
//
// The PDF device writes each job to a new file
// "Print/Velmorcast_MM_DD_YYYY_HH_MM_SS <title>.pdf" of the application
// folder, the title being the job's report title ("/" and control
// characters made "_", the name before "_N" cut to 180 bytes; without a
// title the blank goes too), "_2", "_3"... added rather than overwrite; or
// to the file named in the set-up dialog. The file is written under a
// temporary name beside its target, created exclusively so that two
// programs never share one, and renamed only when the whole document
// reached the disk (every write done, the file synced and ending with the
// PDF trailer); a failed or cancelled job deletes it.
//
// Sizes are twips (1/1440 inch). A job's painter draws in twips with the
// origin at the top left of the printable area.
#include <QPainter>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Ui.h"

class QPagedPaintDevice;
class QPdfWriter;
class QPrinter;

namespace velmo::printers {

class PdfFile;

inline constexpr const char* kPdfDevice = "Velmorcast PDF";
// The PDF device's margins (the unprintable edge of a real printer).
inline constexpr int kPdfMarginTwips = 360;

// Every question to the print system goes on a connection of its own
// (connecting bounded to 10 s) whose waits end on a stop request or once
// the server said nothing for 60 s (VELMORCAST_PRINT_WAIT_SECONDS); such a
// wait is said as "The print system cannot be reached: The print system
// did not answer within 60 s". Qt is asked about a queue only after the
// print system answered such a question, and never for the PDF device.

// While one lives (a run printing many jobs), a print system whose wait
// was given up stays out of reach: every later question fails at once with
// the same reason instead of waiting again.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
};

// Installed print queues, then kPdfDevice. A print system that gives no
// list lists none here; Unreached then says why.
std::vector<std::string> DeviceNames();

// Whether the print queue of that name takes jobs now, asked of the print
// system once (for a batch of jobs, before its first): "" when it does (a
// paused queue takes jobs and holds them), for the PDF device, and for a
// queue the print system does not know (the job tells that); else why not:
// the queue refuses jobs, with the print system's reason, or the print
// system cannot be reached.
std::string Refusal(const std::string& deviceName);

// Why a queue missing from the printer list now is not known to be gone:
// the print system listed it to this process before (the queue of a batch,
// of a window's printer list, the current printer) and does not answer now
// ("The print system cannot be reached: ..."), or the last list of
// queues failed (with its reason). "" otherwise: a name never listed, or a
// print system that answers without it, is a printer not found. Callers
// ask it of a name DeviceNames() lacks.
std::string Unreached(const std::string& deviceName);

// The current printer (a copy) and its replacement.
ui::PrinterSettings Current();
void SetCurrent(const ui::PrinterSettings& settings);
// Makes the device of that exact name current (its own paper, the current
// orientation, one copy); false, changing nothing, when there is none.
bool SetCurrent(const std::string& deviceName);

// The page of a printer: Width x Height the paper, ScaleWidth x ScaleHeight
// the printable area, which starts Left, Top from the paper's corner.
struct PageGeometry {
  int Width = 0, Height = 0;
  int ScaleWidth = 0, ScaleHeight = 0;
  int Left = 0, Top = 0;
};

// A QPrinter set up for these settings (no output file chosen yet): the
// paper chosen, else a queue's own default paper (A4 when the queue has
// no printer description, and for the PDF device).
std::unique_ptr<QPrinter> OpenPrinter(const ui::PrinterSettings& settings);
PageGeometry GeometryOf(const QPrinter& printer);
PageGeometry GeometryOf(const ui::PrinterSettings& settings);

// The file a PDF job on these settings writes: the named file, else a new
// dated name with the title in the Print folder of the application folder.
std::filesystem::path PdfTarget(const ui::PrinterSettings& settings, const std::string& title = "");
// The stem of a dated PDF name: stamp, blank and title, with "/" and
// control characters as "_", cut to 180 bytes on a character boundary.
std::string PdfStem(const std::string& stamp, const std::string& title);
inline constexpr size_t kPdfStemBytes = 180;

// One print job. Begin opens the device and the painter; NewPage ends a
// page; Finish ends the document (renaming a PDF into place, or handing
// the document to the print queue, which is printed only when the print
// system took the job: a queue that refuses jobs, a print server out of
// reach or a job it rejects fails with the print system's reason); Abort
// ends it at once and deletes a PDF. Each returns false on a printer
// failure, after which the job is aborted. Destroying an unfinished job
// aborts it.
//
// A queue's document is a PDF written like the PDF device's, into a new
// file "velmorcast-XXXXXX.pdf" of the temporary folder (TMPDIR, else
// /tmp), and submitted to the queue (its name before any "/instance") only
// when every byte reached the disk; a document cut short (a full temporary
// folder) fails the job with the system's reason and is never submitted.
// The file's name is removed as soon as it is made (the job reads it
// through its own descriptor), so no job leaves it behind. The job carries the queue printer's
// paper by name ("media"), "copies" and "Collate" when more than one copy,
// "sides" always, "landscape" for a landscape page, and the document's
// name as its title.
class Job {
 public:
  explicit Job(const ui::PrinterSettings& settings);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // title names a dated PDF file (see PdfTarget).
  bool Begin(const std::string& documentName, const std::string& title = "");
  QPainter& Painter() { return painter_; }
  const PageGeometry& Geometry() const { return geometry_; }
  bool NewPage();
  bool Finish();
  void Abort();
  // The PDF file written (or to be written); empty for a print queue.
  const std::filesystem::path& OutputFile() const { return target_; }
  // What went wrong, naming the file or printer: for the message and the
  // log.
  const std::string& Failure() const { return failure_; }
  // The reason alone (the system's error text, e.g. "No space left on
  // device"), so that failures of one cause can be counted together.
  const std::string& Reason() const { return reason_; }

 private:
  bool Fail(const std::string& failure, const std::string& reason);
  QPagedPaintDevice& Device();
  bool Submit();
  std::string QueueDocumentFailure(const std::string& folder, const std::string& reason) const;
  void CloseDocument();

  ui::PrinterSettings settings_;
  std::unique_ptr<QPrinter> printer_;
  // Every job paints through pdf_ into file_, which sees every write: the
  // PDF device's file, or a queue's document in the temporary folder
  // (queue_), handed to the queue once whole.
  std::unique_ptr<PdfFile> file_;
  std::unique_ptr<QPdfWriter> pdf_;
  QPainter painter_;
  PageGeometry geometry_;
  std::filesystem::path target_, temp_;
  std::string documentName_, failure_, reason_;
  // A queue's document: its folder, and the job's own descriptor of it
  // (its name removed once made).
  std::string folder_;
  int document_ = -1;
  bool open_ = false, queue_ = false;
};

}  // namespace velmo::printers
