#include "Printers.h"

#include <QIODevice>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AppFolder.h"
#include "TextFile.h"
#include "DateText.h"

namespace velmo::printers {

namespace {

std::mutex gMutex;
// Every queue the print system listed to this process.
std::set<std::string> gListed;

ui::PrinterSettings& CurrentLocked() {
  static ui::PrinterSettings current = [] {
    ui::PrinterSettings s;
    const QPrinterInfo def = QPrinterInfo::defaultPrinter();
    s.device = def.isNull() ? kPdfDevice : def.printerName().toStdString();
    return s;
  }();
  return current;
}

int Twips(double points) { return static_cast<int>(std::lround(points * 20.0)); }

}  // namespace

std::vector<std::string> DeviceNames() {
  std::vector<std::string> names;
  for (const QString& n : QPrinterInfo::availablePrinterNames()) names.push_back(n.toStdString());
  {
    std::lock_guard g(gMutex);
    gListed.insert(names.begin(), names.end());
  }
  names.push_back(kPdfDevice);
  return names;
}

namespace {

// That the print system cannot be reached, with the reason of its last
// answer on this thread.
std::string NotReachedText() {
  const std::string why = cupsLastErrorString() ? cupsLastErrorString() : "";
  return "The print system cannot be reached" + (why.empty() ? std::string() : ": " + why);
}

// Whether the print system's last answer on this thread was no answer: the
// server could not be reached or stopped answering.
bool LastAnswerUnreached() { return cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE; }

}  // namespace

std::string Refusal(const std::string& deviceName) {
  if (deviceName == kPdfDevice) return "";
  // A queue "name/instance" is the queue "name" with options of its own.
  const std::string queue = deviceName.substr(0, deviceName.find('/'));
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const kAsked[] = {"printer-is-accepting-jobs", "printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAsked);
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  // No answer at all: the print server is out of reach.
  if (!response) return NotReachedText();
  std::string refusal;
  ipp_attribute_t* accepting = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  if (ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE && accepting && !ippGetBoolean(accepting, 0)) {
    ipp_attribute_t* message = ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT);
    const char* why = message ? ippGetString(message, 0, nullptr) : nullptr;
    refusal = "The printer \"" + deviceName + "\" is not accepting jobs" +
              (why && *why ? std::string(": ") + why : std::string());
  }
  ippDelete(response);
  return refusal;
}

std::string Unreached(const std::string& deviceName) {
  {
    std::lock_guard g(gMutex);
    if (!gListed.count(deviceName)) return "";
  }
  // Any question will do: the server's default destination.
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
  if (!response) return NotReachedText();
  ippDelete(response);
  return "";
}

ui::PrinterSettings Current() {
  std::lock_guard g(gMutex);
  return CurrentLocked();
}

void SetCurrent(const ui::PrinterSettings& settings) {
  std::lock_guard g(gMutex);
  CurrentLocked() = settings;
}

bool SetCurrent(const std::string& deviceName) {
  for (const std::string& n : DeviceNames()) {
    if (n != deviceName) continue;
    std::lock_guard g(gMutex);
    ui::PrinterSettings& cur = CurrentLocked();
    if (cur.device != deviceName) {
      cur.device = deviceName;
      cur.paper = -1;
      cur.duplex = 0;
    }
    cur.file.clear();
    cur.copies = 1;
    return true;
  }
  return false;
}

std::unique_ptr<QPrinter> OpenPrinter(const ui::PrinterSettings& s) {
  std::unique_ptr<QPrinter> p;
  const bool pdf = s.device == kPdfDevice;
  if (pdf) {
    p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setPageSize(QPageSize(s.paper >= 0 ? static_cast<QPageSize::PageSizeId>(s.paper) : QPageSize::A4));
    p->setPageMargins(QMarginsF(kPdfMarginTwips / 20.0, kPdfMarginTwips / 20.0, kPdfMarginTwips / 20.0,
                                kPdfMarginTwips / 20.0),
                      QPageLayout::Point);
  } else {
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(s.device));
    p = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::NativeFormat);
    if (s.paper >= 0) p->setPageSize(QPageSize(static_cast<QPageSize::PageSizeId>(s.paper)));
  }
  p->setPageOrientation(s.orientation == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
  p->setCopyCount(std::max(1, s.copies));
  p->setDuplex(static_cast<QPrinter::DuplexMode>(s.duplex));
  p->setFullPage(false);
  return p;
}

PageGeometry GeometryOf(const QPrinter& printer) {
  const QPageLayout layout = printer.pageLayout();
  const QRectF full = layout.fullRect(QPageLayout::Point);
  const QRectF paint = layout.paintRect(QPageLayout::Point);
  PageGeometry g;
  g.Width = Twips(full.width());
  g.Height = Twips(full.height());
  g.ScaleWidth = Twips(paint.width());
  g.ScaleHeight = Twips(paint.height());
  g.Left = Twips(paint.left());
  g.Top = Twips(paint.top());
  return g;
}

PageGeometry GeometryOf(const ui::PrinterSettings& settings) { return GeometryOf(*OpenPrinter(settings)); }

namespace {

std::string DatedStamp() {
  const std::tm t = LocalTime(Clock::now());
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "Velmorcast_%02d_%02d_%04d_%02d_%02d_%02d", t.tm_mon + 1, t.tm_mday,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return stamp;
}

// The n-th dated name of a stem (n = 1: no number).
std::string DatedName(const std::string& stem, int n) {
  return stem + (n > 1 ? "_" + std::to_string(n) : "") + ".pdf";
}

std::filesystem::path PartOf(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".part");
}

constexpr int kMaxNumber = 100000;

}  // namespace

std::string PdfStem(const std::string& stamp, const std::string& title) {
  std::string stem = stamp;
  if (!title.empty()) {
    stem += ' ';
    for (const char ch : title) {
      const auto c = static_cast<unsigned char>(ch);
      stem += c == '/' || c < 0x20 || c == 0x7f ? '_' : ch;
    }
  }
  if (stem.size() > kPdfStemBytes) {
    size_t cut = kPdfStemBytes;
    // Never inside a character: back off over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem;
}

std::filesystem::path PdfTarget(const ui::PrinterSettings& settings, const std::string& title) {
  if (!settings.file.empty()) return std::filesystem::path(settings.file);
  const std::string stem = PdfStem(DatedStamp(), title);
  const std::filesystem::path folder = AppPath("Print");
  for (int n = 1;; ++n) {
    const std::filesystem::path p = folder / DatedName(stem, n);
    // A name whose look failed is not known to be free.
    if (n >= kMaxNumber || (LookAtFile(p).NotFound() && LookAtFile(PartOf(p)).NotFound())) return p;
  }
}

// ------------------------------------------------------------------ PdfFile

// The file of a PDF job. The PDF engine ignores failed writes, so every
// byte it writes goes through here: the first failure (a full disk, a file
// size limit) is kept with its reason and refuses all later writes, and
// Complete tells whether the whole document reached the disk.
class PdfFile : public QIODevice {
 public:
  explicit PdfFile(int fd) : fd_(fd) { open(QIODevice::WriteOnly); }
  ~PdfFile() override { Close(); }
  bool isSequential() const override { return true; }

  // Writes what is held, syncs the file and checks that it ends with the
  // PDF trailer; "" when it all reached the disk, else the reason.
  std::string Complete() {
    if (!Drain() || ::fsync(fd_) != 0) return std::strerror(error_ ? error_ : errno);
    char tail[32] = {};
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::strerror(errno);
    const off_t from = std::max<off_t>(0, st.st_size - static_cast<off_t>(sizeof tail));
    const ssize_t n = ::pread(fd_, tail, sizeof tail, from);
    std::string_view end(tail, n > 0 ? static_cast<size_t>(n) : 0);
    while (!end.empty() && (end.back() == '\n' || end.back() == '\r')) end.remove_suffix(1);
    if (!end.ends_with("%%EOF")) return "The document was not written to its end";
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::strerror(errno);
    return "";
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    if (error_ || fd_ < 0) return -1;
    held_.append(data, static_cast<size_t>(size));
    if (held_.size() >= kChunk && !Drain()) return -1;
    return size;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  bool Drain() {
    size_t done = 0;
    while (!error_ && done < held_.size()) {
      const ssize_t n = ::write(fd_, held_.data() + done, held_.size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else if (n == 0 || errno != EINTR)
        error_ = n == 0 ? EIO : errno;
    }
    held_.clear();
    return !error_;
  }
  int fd_;
  int error_ = 0;
  std::string held_;
};

// ------------------------------------------------------------------ Job

Job::Job(const ui::PrinterSettings& settings) : settings_(settings) {}

Job::~Job() {
  if (open_) Abort();
}

bool Job::Fail(const std::string& failure, const std::string& reason) {
  failure_ = failure;
  reason_ = reason;
  return false;
}

QPagedPaintDevice& Job::Device() { return *pdf_; }

std::string Job::QueueDocumentFailure(const std::string& folder, const std::string& reason) const {
  return "The document for the printer \"" + settings_.device + "\" could not be written in \"" + folder +
         "\": " + reason;
}

bool Job::Begin(const std::string& documentName, const std::string& title) {
  printer_ = OpenPrinter(settings_);
  printer_->setDocName(QString::fromStdString(documentName));
  int fd = -1;
  if (settings_.device == kPdfDevice) {
    std::error_code ec;
    if (!settings_.file.empty()) {
      target_ = settings_.file;
      if (target_.has_parent_path()) std::filesystem::create_directories(target_.parent_path(), ec);
      temp_ = PartOf(target_);
      // Made afresh, never through a link: a cut-off job's leftover under
      // that name (a link included) is removed and the file created again.
      constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
      fd = ::open(temp_.c_str(), kCreate, 0644);
      if (fd < 0 && errno == EEXIST && ::unlink(temp_.c_str()) == 0) fd = ::open(temp_.c_str(), kCreate, 0644);
      if (fd < 0) {
        const std::string reason = std::strerror(errno);
        temp_.clear();
        return Fail("Cannot write \"" + target_.string() + "\": " + reason, reason);
      }
    } else {
      // A dated name: the temporary file is created exclusively, so a job
      // of another program in the same second with the same title takes
      // the next number instead of sharing the file.
      const std::string stem = PdfStem(DatedStamp(), title);
      const std::filesystem::path folder = AppPath("Print");
      std::filesystem::create_directories(folder, ec);
      for (int n = 1;; ++n) {
        const std::filesystem::path target = folder / DatedName(stem, n);
        const std::filesystem::path part = PartOf(target);
        if (n > kMaxNumber) {
          target_ = target;
          return Fail("Cannot write \"" + target.string() + "\": " + std::strerror(EEXIST), std::strerror(EEXIST));
        }
        // A name whose look failed may be taken: the job fails rather
        // than replace a file it could not see.
        FileLookResult look = LookAtFile(target);
        if (look.Found()) continue;
        if (look.Failed()) {
          target_ = target;
          return Fail("Cannot write \"" + target.string() + "\": " + look.reason, look.reason);
        }
        fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
          if (errno == EEXIST) continue;
          const std::string reason = std::strerror(errno);
          target_ = target;
          return Fail("Cannot write \"" + target.string() + "\": " + reason, reason);
        }
        look = LookAtFile(target);
        if (!look.NotFound()) {  // finished meanwhile by another job, or not known
          ::close(fd);
          std::filesystem::remove(part, ec);
          if (look.Found()) continue;
          target_ = target;
          return Fail("Cannot write \"" + target.string() + "\": " + look.reason, look.reason);
        }
        target_ = target;
        temp_ = part;
        break;
      }
    }
  } else if (QPrinterInfo::printerInfo(QString::fromStdString(settings_.device)).isNull()) {
    // Not in the print system's list: gone, or the print system is not
    // answering.
    if (std::string unreached = Unreached(settings_.device); !unreached.empty()) return Fail(unreached, unreached);
    return Fail("No printer named \"" + settings_.device + "\"", "No printer named \"" + settings_.device + "\"");
  } else {
    // A queue's document is written as a PDF file's is, into a file of the
    // job's own in the temporary folder, and handed to the queue only when
    // it is whole.
    printer_->setPrinterName(QString::fromStdString(settings_.device));
    queue_ = true;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    std::string name = folder + "/velmorcast-XXXXXX.pdf";
    fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
      const std::string reason = std::strerror(errno);
      return Fail(QueueDocumentFailure(folder, reason), reason);
    }
    temp_ = name;
  }
  documentName_ = documentName;
  file_ = std::make_unique<PdfFile>(fd);
  pdf_ = std::make_unique<QPdfWriter>(file_.get());
  pdf_->setPageLayout(printer_->pageLayout());
  pdf_->setResolution(printer_->resolution());
  pdf_->setTitle(QString::fromStdString(documentName));
  if (!painter_.begin(&Device())) {
    std::error_code ec;
    if (!temp_.empty()) std::filesystem::remove(temp_, ec);
    if (queue_) return Fail("Cannot open the printer \"" + settings_.device + "\"", "The printer could not be opened");
    return Fail("Cannot write \"" + target_.string() + "\"", "The PDF file could not be started");
  }
  open_ = true;
  geometry_ = GeometryOf(*printer_);
  const double scale = Device().logicalDpiX() / 1440.0;
  painter_.scale(scale, scale);
  return true;
}

bool Job::NewPage() {
  if (!open_) return false;
  if (!Device().newPage()) {
    Abort();
    return Fail("The printer refused a new page", "The printer refused a new page");
  }
  return true;
}

bool Job::Finish() {
  if (!open_) return false;
  open_ = false;
  const bool ended = painter_.end();
  std::error_code ec;
  if (!ended) {
    file_->Close();
    if (!temp_.empty()) std::filesystem::remove(temp_, ec);
    return Fail("The document could not be ended", "The document could not be ended");
  }
  // Used only when every byte reached the disk: a full disk otherwise
  // leaves a cut-short file that passes for a printed one.
  if (const std::string reason = file_->Complete(); !reason.empty()) {
    file_->Close();
    std::filesystem::remove(temp_, ec);
    if (queue_) return Fail(QueueDocumentFailure(temp_.parent_path().string(), reason), reason);
    return Fail("Cannot write \"" + target_.string() + "\": " + reason, reason);
  }
  if (queue_) return Submit();
  std::filesystem::rename(temp_, target_, ec);
  if (ec) {
    const std::string reason = ec.message();
    std::filesystem::remove(temp_, ec);
    return Fail("Cannot write \"" + target_.string() + "\": " + reason, reason);
  }
  SyncFolderOf(target_);
  return true;
}

bool Job::Submit() {
  // The options the queue's printer holds: its paper by name, the copies
  // (collated), the sides, and landscape when the page is.
  const QPageLayout layout = printer_->pageLayout();
  std::vector<std::pair<std::string, std::string>> options;
  options.emplace_back("media", layout.pageSize().key().toStdString());
  const int copies = printer_->copyCount();
  if (copies > 1) options.emplace_back("copies", std::to_string(copies));
  if (copies > 1 && printer_->collateCopies()) options.emplace_back("Collate", "True");
  const bool landscape = layout.orientation() == QPageLayout::Landscape;
  switch (printer_->duplex()) {
    case QPrinter::DuplexNone: options.emplace_back("sides", "one-sided"); break;
    case QPrinter::DuplexAuto:
      options.emplace_back("sides", landscape ? "two-sided-short-edge" : "two-sided-long-edge");
      break;
    case QPrinter::DuplexLongSide: options.emplace_back("sides", "two-sided-long-edge"); break;
    case QPrinter::DuplexShortSide: options.emplace_back("sides", "two-sided-short-edge"); break;
  }
  if (landscape) options.emplace_back("landscape", "");
  std::vector<cups_option_t> list;
  for (auto& [name, value] : options) list.push_back(cups_option_t{name.data(), value.data()});
  // A queue "name/instance" takes its jobs as the queue "name".
  const std::string queue = settings_.device.substr(0, settings_.device.find('/'));
  const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.c_str(), temp_.c_str(), documentName_.c_str(),
                                static_cast<int>(list.size()), list.data());
  // Its answer: a job was created, or the queue refused it (not accepting
  // jobs), the server could not be reached or it rejected the document.
  const std::string reason = id > 0                 ? std::string()
                             : LastAnswerUnreached() ? NotReachedText()
                             : cupsLastErrorString() ? cupsLastErrorString()
                                                     : ippErrorString(cupsLastError());
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
  if (id <= 0) return Fail("The printer \"" + settings_.device + "\" did not take the job: " + reason, reason);
  return true;
}

void Job::Abort() {
  if (!open_) return;
  open_ = false;
  painter_.end();
  if (file_) file_->Close();
  std::error_code ec;
  if (!temp_.empty()) std::filesystem::remove(temp_, ec);
}

}  // namespace velmo::printers
