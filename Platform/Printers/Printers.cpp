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
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AppFolder.h"
#include "TextFile.h"
#include "DateText.h"
#include "StopSignals.h"

namespace velmo::printers {

namespace {

std::mutex gMutex;
// Every queue the print system listed to this process.
std::set<std::string> gListed;
// Why the last list of queues failed ("" when it came whole).
std::string gListFailure;
// While a batch lives: why the print system was not reached, kept so that
// every later question fails at once with it.
int gBatches = 0;
std::string gHeldUnreached;

ui::PrinterSettings gCurrent;
bool gCurrentChosen = false;

int Twips(double points) { return static_cast<int>(std::lround(points * 20.0)); }

// How long the print system may stay silent before a wait for it is given
// up: 60 s, or VELMORCAST_PRINT_WAIT_SECONDS.
int WaitBoundSeconds() {
  const char* text = std::getenv("VELMORCAST_PRINT_WAIT_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 60;
}

constexpr int kConnectMilliseconds = 10000;

std::string NotReachedText(const std::string& why) {
  return "The print system cannot be reached" + (why.empty() ? std::string() : ": " + why);
}

std::string HeldUnreached() {
  std::lock_guard g(gMutex);
  return gBatches > 0 ? gHeldUnreached : std::string();
}

void HoldUnreached(const std::string& reason) {
  std::lock_guard g(gMutex);
  if (gBatches > 0 && gHeldUnreached.empty()) gHeldUnreached = reason;
}

// A connection to the print system of its own for a few questions. libcups
// would wait on its shared connection for each answer without end and deaf
// to stop requests; here every wait is cut in 1 s slices, and given up on a
// stop request or once the server was silent for the bound.
class Server {
 public:
  Server() : bound_(WaitBoundSeconds()) {
    if (held_ = HeldUnreached(); !held_.empty()) {
      gaveUp_ = true;
      return;
    }
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMilliseconds,
                         nullptr);
    if (!http_) {
      held_ = NotReachedText(cupsLastErrorString() ? cupsLastErrorString() : "");
      return;
    }
    httpSetTimeout(http_, 1.0, &Server::KeepWaiting, this);
  }
  ~Server() {
    if (http_) httpClose(http_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The connection; null when there is none (Unreached() says why).
  http_t* Http() const { return http_; }
  // A request sent and its answer read; null when there was none, or when
  // the server is known not to answer (Unreached() then says why).
  ipp_t* Ask(ipp_t* request, const char* resource, int document = -1) {
    if (!http_) {
      ippDelete(request);
      return nullptr;
    }
    ipp_t* response = cupsDoIORequest(http_, request, resource, document, -1);
    if (!response) NoAnswer();
    return response;
  }
  // Why the last question got no answer as the print system's being out
  // of reach, "" when it was answered or refused otherwise.
  const std::string& Unreached() const { return held_; }
  // Whether that was a wait given up (a silent server, a stop request),
  // now or earlier in the batch: a refused connection fails at once and
  // is asked again next time.
  bool GaveUp() const { return gaveUp_; }
  // That a question got no answer: the wait given up, or the connection
  // gone; "" for an answer of another kind (an HTTP refusal).
  void NoAnswer() {
    if (stopped_ || silent_) {
      held_ = stopped_ ? "The wait for the print system was stopped : signal " + StopSignalName(StopSignal())
                       : NotReachedText("The print system did not answer within " + std::to_string(bound_) + " s");
      gaveUp_ = true;
      HoldUnreached(held_);
    } else if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
      held_ = NotReachedText(cupsLastErrorString() ? cupsLastErrorString() : "");
    }
  }

 private:
  static int KeepWaiting(http_t* http, void* data) {
    auto* self = static_cast<Server*>(data);
    if (StopSignal() != 0) {
      self->stopped_ = true;
      return 0;
    }
    if (std::time(nullptr) - httpGetActivity(http) >= self->bound_) {
      self->silent_ = true;
      return 0;
    }
    return 1;
  }

  http_t* http_ = nullptr;
  int bound_;
  bool stopped_ = false, silent_ = false, gaveUp_ = false;
  std::string held_;
};

// The print system's queue URI of a printer ("name/instance" is the queue
// "name" with options of its own).
std::string QueueUri(const std::string& deviceName) {
  const std::string queue = deviceName.substr(0, deviceName.find('/'));
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  return uri;
}

// "" when the print system answers a question now, else why not.
std::string Reach() {
  Server server;
  if (ipp_t* response = server.Ask(ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/")) {
    ippDelete(response);
    return "";
  }
  return server.Unreached().empty() ? NotReachedText(cupsLastErrorString() ? cupsLastErrorString() : "")
                                    : server.Unreached();
}

// The queues as the print system lists them, and its default one.
struct Listing {
  std::vector<std::string> names;
  std::string defaultName;
  std::string failure;  // why there is no list
};

Listing ListQueues() {
  Listing list;
  Server server;
  if (!server.Http()) {
    // No list from a batch's server given up; a server that refuses the
    // connection lists nothing, as one without queues.
    if (server.GaveUp()) list.failure = server.Unreached();
    return list;
  }
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests2(server.Http(), &dests);
  for (int i = 0; i < n; ++i) {
    std::string name = dests[i].name;
    if (dests[i].instance) name += std::string("/") + dests[i].instance;
    if (dests[i].is_default && list.defaultName.empty()) list.defaultName = name;
    list.names.push_back(std::move(name));
  }
  cupsFreeDests(n, dests);
  if (n == 0) {
    // No queue listed: an empty print system, or a wait for the list
    // given up, which is no list at all.
    server.NoAnswer();
    if (server.GaveUp()) list.failure = server.Unreached();
  }
  return list;
}

// Makes the system's default printer current the first time the current
// printer is asked for, unless one was set before.
void EnsureCurrent() {
  {
    std::lock_guard g(gMutex);
    if (gCurrentChosen) return;
  }
  const Listing list = ListQueues();
  std::lock_guard g(gMutex);
  if (gCurrentChosen) return;
  gCurrentChosen = true;
  gCurrent.device = list.defaultName.empty() ? kPdfDevice : list.defaultName;
}

// Qt's printer support asks the print system for its printers whenever a
// QPrinter is made, on libcups's shared connection, which waits without a
// bound and deaf to stop requests. A QPrinter that needs no queue is made
// with that connection pointed at no server, so that those questions fail
// at once.
class NoPrintSystem {
 public:
  NoPrintSystem() { cupsSetServer("/dev/null/no-print-system"); }
  ~NoPrintSystem() { cupsSetServer(nullptr); }
  NoPrintSystem(const NoPrintSystem&) = delete;
  NoPrintSystem& operator=(const NoPrintSystem&) = delete;
};

}  // namespace

Batch::Batch() {
  std::lock_guard g(gMutex);
  ++gBatches;
}

Batch::~Batch() {
  std::lock_guard g(gMutex);
  if (--gBatches == 0) gHeldUnreached.clear();
}

std::vector<std::string> DeviceNames() {
  Listing list = ListQueues();
  std::vector<std::string> names = std::move(list.names);
  {
    std::lock_guard g(gMutex);
    gListed.insert(names.begin(), names.end());
    gListFailure = list.failure;
  }
  names.push_back(kPdfDevice);
  return names;
}

std::string Refusal(const std::string& deviceName) {
  if (deviceName == kPdfDevice) return "";
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, QueueUri(deviceName).c_str());
  static const char* const kAsked[] = {"printer-is-accepting-jobs", "printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAsked);
  Server server;
  ipp_t* response = server.Ask(request, "/");
  // No answer at all: the print server is out of reach.
  if (!response)
    return server.Unreached().empty() ? NotReachedText(cupsLastErrorString() ? cupsLastErrorString() : "")
                                      : server.Unreached();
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
    // A list that failed does not say the queue is gone.
    if (!gListFailure.empty()) return gListFailure;
    if (!gListed.count(deviceName)) return "";
  }
  return Reach();
}

ui::PrinterSettings Current() {
  EnsureCurrent();
  std::lock_guard g(gMutex);
  return gCurrent;
}

void SetCurrent(const ui::PrinterSettings& settings) {
  std::lock_guard g(gMutex);
  gCurrentChosen = true;
  gCurrent = settings;
}

bool SetCurrent(const std::string& deviceName) {
  for (const std::string& n : DeviceNames()) {
    if (n != deviceName) continue;
    EnsureCurrent();
    std::lock_guard g(gMutex);
    ui::PrinterSettings& cur = gCurrent;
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
  // Qt asks the print system about a queue only once it answered a
  // question of this process's own connection; a queue out of reach is
  // laid out as the PDF device is, and its job says why.
  const bool pdf = s.device == kPdfDevice || !Reach().empty();
  if (pdf) {
    {
      NoPrintSystem none;
      p = std::make_unique<QPrinter>(QPrinter::HighResolution);
      p->setOutputFormat(QPrinter::PdfFormat);
    }
    p->setPageSize(QPageSize(s.paper >= 0 ? static_cast<QPageSize::PageSizeId>(s.paper) : QPageSize::A4));
    p->setPageMargins(QMarginsF(kPdfMarginTwips / 20.0, kPdfMarginTwips / 20.0, kPdfMarginTwips / 20.0,
                                kPdfMarginTwips / 20.0),
                      QPageLayout::Point);
  } else {
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(s.device));
    p = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::NativeFormat);
    // The paper chosen, else the queue's own (a queue without a printer
    // description has none and keeps Qt's A4).
    if (s.paper >= 0)
      p->setPageSize(QPageSize(static_cast<QPageSize::PageSizeId>(s.paper)));
    else if (const QPageSize own = info.defaultPageSize(); own.isValid())
      p->setPageSize(own);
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
  CloseDocument();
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
  if (settings_.device != kPdfDevice) {
    // The queue asked for first: gone, or the print system not answering.
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, QueueUri(settings_.device).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Server server;
    ipp_t* response = server.Ask(request, "/");
    if (!response) {
      const std::string unreached =
          server.Unreached().empty() ? NotReachedText(cupsLastErrorString() ? cupsLastErrorString() : "")
                                     : server.Unreached();
      return Fail(unreached, unreached);
    }
    const bool found = ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    ippDelete(response);
    if (!found)
      return Fail("No printer named \"" + settings_.device + "\"", "No printer named \"" + settings_.device + "\"");
  }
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
  } else {
    // A queue's document is written as a PDF file's is, into a file of the
    // job's own in the temporary folder, and handed to the queue only when
    // it is whole. Its name is removed at once: the job holds it open, and
    // a job cut off at any moment leaves nothing behind.
    queue_ = true;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    std::string name = folder + "/velmorcast-XXXXXX.pdf";
    fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
      const std::string reason = std::strerror(errno);
      return Fail(QueueDocumentFailure(folder, reason), reason);
    }
    // Should the name stay, it goes when the job ends.
    if (::unlink(name.c_str()) != 0) temp_ = name;
    document_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (document_ < 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      std::error_code ec;
      if (!temp_.empty()) std::filesystem::remove(temp_, ec);
      temp_.clear();
      return Fail(QueueDocumentFailure(folder, reason), reason);
    }
    folder_ = folder;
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
    CloseDocument();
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
    CloseDocument();
    if (!temp_.empty()) std::filesystem::remove(temp_, ec);
    return Fail("The document could not be ended", "The document could not be ended");
  }
  // Used only when every byte reached the disk: a full disk otherwise
  // leaves a cut-short file that passes for a printed one.
  if (const std::string reason = file_->Complete(); !reason.empty()) {
    file_->Close();
    std::filesystem::remove(temp_, ec);
    if (queue_) {
      CloseDocument();
      return Fail(QueueDocumentFailure(folder_, reason), reason);
    }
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
  // One Print-Job request on a connection of the job's own, the document
  // read from the job's open file.
  const std::string uri = QueueUri(settings_.device);
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, documentName_.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_AUTO);
  cupsEncodeOptions2(request, static_cast<int>(list.size()), list.data(), IPP_TAG_OPERATION);
  cupsEncodeOptions2(request, static_cast<int>(list.size()), list.data(), IPP_TAG_JOB);
  const std::string resource = "/printers/" + settings_.device.substr(0, settings_.device.find('/'));
  std::string reason;
  if (::lseek(document_, 0, SEEK_SET) != 0) {
    reason = std::strerror(errno);
    ippDelete(request);
  } else {
    Server server;
    ipp_t* response = server.Ask(request, resource.c_str(), document_);
    // Its answer: a job was created, or the queue refused it (not
    // accepting jobs), the server could not be reached or it rejected the
    // document.
    ipp_attribute_t* id = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE || !id || ippGetInteger(id, 0) <= 0)
      reason = !server.Unreached().empty() ? server.Unreached()
               : cupsLastErrorString()    ? cupsLastErrorString()
                                          : ippErrorString(cupsLastError());
    ippDelete(response);
  }
  CloseDocument();
  std::error_code ec;
  if (!temp_.empty()) std::filesystem::remove(temp_, ec);
  if (!reason.empty())
    return Fail("The printer \"" + settings_.device + "\" did not take the job: " + reason, reason);
  return true;
}

void Job::Abort() {
  if (!open_) return;
  open_ = false;
  painter_.end();
  if (file_) file_->Close();
  CloseDocument();
  std::error_code ec;
  if (!temp_.empty()) std::filesystem::remove(temp_, ec);
}

void Job::CloseDocument() {
  if (document_ >= 0) ::close(document_);
  document_ = -1;
}

}  // namespace velmo::printers
