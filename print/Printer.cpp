#include "print/Printer.h"

#include "compose/SysUtils.h"
#include "print/Calibration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cups/cups.h>
#include <cups/pwg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread while it is read).
mode_t CreationMask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return mode_t(mask);
            }
        }
    }
    return 022;
}

TPrinter* installed = nullptr;

// The temporary file of the job open last, for RemoveOpenJobFile: set only
// while the flag is clear, so that a signal handler never reads it half
// written.
char openJobFile[PATH_MAX];
std::atomic<bool> openJobFileSet{false};

void RegisterOpenJobFile(const QString& fileName)
{
    openJobFileSet = false;
    const QByteArray name = QFile::encodeName(fileName);
    if (name.size() >= qsizetype(sizeof openJobFile)) return;
    std::memcpy(openJobFile, name.constData(), std::size_t(name.size()) + 1);
    openJobFileSet = true;
}

// How long the spooler may keep the window waiting, connecting and then
// for each answer, before the press fails with a message.
constexpr int kConnectMilliseconds = 3000;
constexpr double kAnswerSeconds = 5.0;
// A look-up is a small question, answered at once or not at all. CUPS
// waits a further second for each question's go-ahead, so an unanswered
// look-up ends after about three seconds.
constexpr double kLookUpAnswerSeconds = 2.0;
// A look-up of the queue serves what follows it within one press.
constexpr auto kLookUpLasts = std::chrono::seconds(2);
// How often a PDF file looks for a free name when others keep taking the
// one it found.
constexpr int kPlaceAttempts = 100;

QPageLayout A4Portrait()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

EPrinter QueueNotFound(const QString& queue)
{
    return EPrinter(QStringLiteral("プリンター「%1」が見つかりません。プリンター設定で選び直してください").arg(queue),
                    EPrinter::Kind::QueueNotFound, queue);
}

// The spooler's own words follow ours, for whoever reads them to a helper.
QString SpoolerDetail()
{
    const QString detail = QString::fromUtf8(cupsLastErrorString());
    return detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail);
}

// Why a write failed, in Japanese, with the system's words for the rest.
QString WriteReason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return QStringLiteral("ディスクの空き容量が足りません");
    case EACCES:
    case EPERM:
    case EROFS: return QStringLiteral("書き込みが許可されていません");
    case ENOENT: return QStringLiteral("フォルダーが見つかりません");
    case EIO: return QStringLiteral("書き込み中にエラーが発生しました");
    default:
        return error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("書き込み中にエラーが発生しました");
    }
}

EPrinter CannotWrite(const QString& fileName, int error)
{
    return EPrinter(QStringLiteral("「%1」に書き込めません: %2").arg(fileName, WriteReason(error)),
                    EPrinter::Kind::CannotWrite, fileName, error);
}

// Copies the whole of file to standard output; the errno of what failed,
// 0 when all of it went.
int CopyToStandardOutput(int file)
{
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(file, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        offset += n;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(STDOUT_FILENO, buffer + written, std::size_t(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            written += w;
        }
    }
}

} // namespace

QByteArray MediaName(const QPageSize& size)
{
    const QSizeF mm = size.size(QPageSize::Millimeter);
    const int w = int(std::lround(std::min(mm.width(), mm.height()) * 100));
    const int h = int(std::lround(std::max(mm.width(), mm.height()) * 100));
    if (const pwg_media_t* media = pwgMediaForSize(w, h)) return QByteArray(media->pwg);
    char name[64];
    pwgFormatSizeName(name, sizeof name, "custom", nullptr, w, h, nullptr);
    return QByteArray(name);
}

namespace {

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpCloser>;
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// The spooler as a person would name it: a socket's path, or host:port.
QString SpoolerName()
{
    const QString server = QString::fromUtf8(cupsServer());
    return server.startsWith(u'/') ? server : QStringLiteral("%1:%2").arg(server).arg(ippPort());
}

EPrinter NoSpooler()
{
    return EPrinter(QStringLiteral("印刷の管理サービス (CUPS) に接続できません。プリンターの設定を確認してください%1")
                        .arg(SpoolerDetail()),
                    EPrinter::Kind::NoSpooler, SpoolerName());
}

// A connection of our own, with time limits: the spooler's default one
// waits a minute for each answer, and its look-ups try again on their own.
HttpPtr ConnectToSpooler(double answerSeconds = kAnswerSeconds)
{
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMilliseconds,
                              nullptr));
    if (!http) throw NoSpooler();
    httpSetTimeout(http.get(), answerSeconds, nullptr, nullptr);
    return http;
}

// One request and its answer, which may be an IPP error. Raises EPrinter
// when no answer comes in time.
IppPtr Ask(http_t* http, IppPtr request)
{
    IppPtr answer(cupsDoRequest(http, request.release(), "/")); // takes the request
    if (!answer) {
        throw EPrinter(QStringLiteral("印刷の管理サービス (CUPS) から応答がありません"), EPrinter::Kind::NoSpooler,
                       SpoolerName());
    }
    return answer;
}

void WantAttributes(ipp_t* request, std::initializer_list<const char*> names)
{
    const std::vector<const char*> wanted(names);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(wanted.size()), nullptr,
                  wanted.data());
}

// The attributes names of queue, in one request over http: nothing when the
// spooler has no such queue. Raises EPrinter when it cannot be asked.
std::optional<IppPtr> QueueAttributes(http_t* http, const QString& queue, std::initializer_list<const char*> names)
{
    // An lpoptions instance ("queue/instance") prints on its queue.
    const QByteArray name = queue.section(u'/', 0, 0).toUtf8();
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name.constData());
    IppPtr request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    WantAttributes(request.get(), names);
    IppPtr answer = Ask(http, std::move(request));
    const ipp_status_t status = ippGetStatusCode(answer.get());
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) throw NoSpooler();
    return answer;
}

struct DestsFree {
    int count = 0;
    void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};

struct Queues {
    QStringList names;
    std::optional<QString> defaultQueue;
};

Queues AskQueues()
{
    const HttpPtr http = ConnectToSpooler(kLookUpAnswerSeconds);
    // CUPS's own list asks two questions and waits out each in turn; one
    // question of ours first finds out whether the spooler answers at all.
    IppPtr request(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
    WantAttributes(request.get(), {"printer-name"});
    const IppPtr answer = Ask(http.get(), std::move(request));
    const ipp_status_t status = ippGetStatusCode(answer.get());
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
        throw EPrinter(QStringLiteral("プリンターの一覧を取得できません%1").arg(SpoolerDetail()), EPrinter::Kind::NoSpooler,
                       SpoolerName());
    }
    Queues queues;
    for (ipp_attribute_t* name = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME); name;
         name = ippFindNextAttribute(answer.get(), "printer-name", IPP_TAG_NAME))
        queues.names << QString::fromUtf8(ippGetString(name, 0, nullptr));
    // The default as the user's own settings and the spooler's give it.
    cups_dest_t* list = nullptr;
    const int count = cupsGetDests2(http.get(), &list);
    const std::unique_ptr<cups_dest_t, DestsFree> dests(list, DestsFree{count});
    if (const cups_dest_t* dest = cupsGetDest(nullptr, nullptr, count, dests.get()))
        queues.defaultQueue = QString::fromUtf8(dest->name);
    return queues;
}

// The last answer to which queues there are, failure included, kept a
// moment: the run's printer asks for the default queue and the setup
// dialog for the list right after it, and a spooler that does not answer
// keeps the window waiting once, not twice.
struct QueuesAnswer {
    QByteArray server;
    std::chrono::steady_clock::time_point taken;
    std::optional<Queues> queues;
    std::optional<EPrinter> failure;
};
std::optional<QueuesAnswer> lastQueues;

const Queues& LookUpQueues()
{
    const QByteArray server = QByteArray(cupsServer()) + ':' + QByteArray::number(ippPort());
    if (!lastQueues || lastQueues->server != server ||
        std::chrono::steady_clock::now() - lastQueues->taken >= kLookUpLasts) {
        QueuesAnswer answer{server, {}, std::nullopt, std::nullopt};
        try {
            answer.queues = AskQueues();
        } catch (const EPrinter& e) {
            answer.failure = e;
        }
        answer.taken = std::chrono::steady_clock::now();
        lastQueues = std::move(answer);
    }
    if (lastQueues->failure) throw *lastQueues->failure;
    return *lastQueues->queues;
}

// A paper the spooler gives in hundredths of a millimetre. A size within a
// hair of a standard one is that one, exactly: drivers round A4 to
// 209.9 × 297.04 mm.
QPageSize SpoolerPaper(int width, int length)
{
    const QPageSize size(QSizeF(width / 100.0, length / 100.0), QPageSize::Millimeter);
    return size.id() == QPageSize::Custom ? size : QPageSize(size.id());
}

// A paper by its PWG name ("iso_a5_148x210mm", "custom_148.52x209.9mm_...").
std::optional<QPageSize> PwgPaper(const char* name)
{
    if (!name || qstrncmp(name, "custom_min_", 11) == 0 || qstrncmp(name, "custom_max_", 11) == 0)
        return std::nullopt;
    const pwg_media_t* media = pwgMediaForPWG(name);
    if (!media || media->width <= 0 || media->length <= 0) return std::nullopt;
    return SpoolerPaper(media->width, media->length);
}

int CollectionInteger(ipp_t* collection, const char* name)
{
    ipp_attribute_t* attribute = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return attribute ? ippGetInteger(attribute, 0) : 0;
}

// The paper a queue starts with, within its printer margins, from the
// media it names as its default (the driver's default page size).
QPageLayout DefaultLayoutIn(ipp_t* answer)
{
    std::optional<QPageSize> paper;
    QMarginsF margins;
    if (ipp_attribute_t* col = ippFindAttribute(answer, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
        ipp_t* media = ippGetCollection(col, 0);
        if (ipp_attribute_t* size = ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
            ipp_t* dimensions = ippGetCollection(size, 0);
            const int width = CollectionInteger(dimensions, "x-dimension");
            const int length = CollectionInteger(dimensions, "y-dimension");
            if (width > 0 && length > 0) paper = SpoolerPaper(width, length);
        }
        margins = QMarginsF(CollectionInteger(media, "media-left-margin"), CollectionInteger(media, "media-top-margin"),
                            CollectionInteger(media, "media-right-margin"),
                            CollectionInteger(media, "media-bottom-margin")) /
                  100.0;
    }
    if (!paper) {
        ipp_attribute_t* name = ippFindAttribute(answer, "media-default", IPP_TAG_ZERO);
        paper = PwgPaper(name ? ippGetString(name, 0, nullptr) : nullptr);
    }
    if (!paper) return A4Portrait();
    // As Qt's printer starts: margins of 10 points, or the printer's own
    // where they are wider.
    constexpr double kPoint = 25.4 / 72;
    const QMarginsF start(std::max(margins.left(), 10 * kPoint), std::max(margins.top(), 10 * kPoint),
                          std::max(margins.right(), 10 * kPoint), std::max(margins.bottom(), 10 * kPoint));
    QPageLayout layout(*paper, QPageLayout::Portrait, start, QPageLayout::Millimeter, margins);
    ipp_attribute_t* orientation = ippFindAttribute(answer, "orientation-requested-default", IPP_TAG_ENUM);
    const int turned = orientation ? ippGetInteger(orientation, 0) : IPP_ORIENT_PORTRAIT;
    if (turned == IPP_ORIENT_LANDSCAPE || turned == IPP_ORIENT_REVERSE_LANDSCAPE)
        layout.setOrientation(QPageLayout::Landscape);
    return layout;
}

// Any name that is there, whatever it is or points to, is taken.
bool Taken(const QString& fileName)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(fileName).constData(), &status) == 0;
}

} // namespace

QStringList PrinterQueues()
{
    return LookUpQueues().names;
}

std::optional<QString> DefaultQueue()
{
    return LookUpQueues().defaultQueue;
}

QueuePapers PapersOf(const QString& queue)
{
    const HttpPtr http = ConnectToSpooler(kLookUpAnswerSeconds);
    const std::optional<IppPtr> attributes = QueueAttributes(
        http.get(), queue, {"media-supported", "media-default", "media-col-default", "orientation-requested-default"});
    if (!attributes) throw QueueNotFound(queue);
    ipp_t* answer = attributes->get();
    QueuePapers papers;
    if (ipp_attribute_t* supported = ippFindAttribute(answer, "media-supported", IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(supported); ++i) {
            const std::optional<QPageSize> paper = PwgPaper(ippGetString(supported, i, nullptr));
            if (paper && std::none_of(papers.papers.begin(), papers.papers.end(),
                                      [&](const QPageSize& p) { return p.isEquivalentTo(*paper); }))
                papers.papers.append(*paper);
        }
    }
    papers.defaultLayout = DefaultLayoutIn(answer);
    return papers;
}

std::optional<QPageLayout> QueueDefaultLayout(const QString& queue)
{
    const HttpPtr http = ConnectToSpooler(kLookUpAnswerSeconds);
    const std::optional<IppPtr> attributes =
        QueueAttributes(http.get(), queue, {"media-default", "media-col-default", "orientation-requested-default"});
    if (!attributes) return std::nullopt;
    return DefaultLayoutIn(attributes->get());
}

QPageLayout DefaultLayoutFor(const QString& queue)
{
    const std::optional<QPageLayout> layout = QueueDefaultLayout(queue);
    if (!layout) throw QueueNotFound(queue);
    return *layout;
}

QString DefaultPdfFile()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("お年玉袋.pdf"));
}

QString PdfTargetProblem(const QString& fileName)
{
    if (fileName.trimmed().isEmpty()) return QStringLiteral("保存先のファイル名を入力してください");
    const QFileInfo file(fileName);
    if (file.isRelative()) return QStringLiteral("保存先はフォルダーから指定してください");
    if (file.isDir()) return QStringLiteral("保存先がフォルダーです。ファイル名を入力してください");
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir()) return QStringLiteral("保存先のフォルダー「%1」がありません").arg(folder.filePath());
    if (!folder.isWritable()) return QStringLiteral("保存先のフォルダー「%1」に書き込めません").arg(folder.filePath());
    return QString();
}

std::optional<QString> FreePdfFileName(const QString& fileName)
{
    if (!Taken(fileName)) return fileName;
    const QFileInfo file(fileName);
    const QString suffix = file.suffix().isEmpty() ? QString() : u'.' + file.suffix();
    const QString stem = file.suffix().isEmpty() ? file.fileName() : file.completeBaseName();
    for (int n = 2; n <= kLastPdfNumber; ++n) {
        const QString candidate = file.dir().filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix));
        if (!Taken(candidate)) return candidate;
    }
    return std::nullopt;
}

void TPrinter::HttpClose::operator()(_http_s* http) const
{
    httpClose(http);
}

TPrinter::TPrinter(const QString& pdfFile, const QPageLayout& layout)
{
    SetPdfFile(pdfFile, layout);
}

TPrinter::TPrinter()
{
    // A spooler that cannot be asked leaves the PDF file, which needs none.
    try {
        if (const std::optional<QString> queue = DefaultQueue()) {
            SetQueue(*queue, DefaultLayoutFor(*queue));
            return;
        }
    } catch (const EPrinter&) {
    }
    SetPdfFile(DefaultPdfFile(), A4Portrait());
}

TPrinter::~TPrinter()
{
    Discard();
}

void TPrinter::SetQueue(const QString& queue, const QPageLayout& layout)
{
    queue_ = queue;
    pdfFile_.clear();
    layout_ = layout;
    net_.reset();
    carrier_.reset();
    state_.reset();
}

void TPrinter::SetPdfFile(const QString& fileName, const QPageLayout& layout)
{
    queue_.clear();
    pdfFile_ = fileName.isEmpty() ? DefaultPdfFile() : fileName;
    layout_ = layout;
    net_.reset();
    carrier_.reset();
    state_.reset();
}

_http_s* TPrinter::Connection()
{
    if (!http_) http_.reset(ConnectToSpooler().release());
    return http_.get();
}

const TPrinter::QueueState& TPrinter::LookUp()
{
    const auto now = std::chrono::steady_clock::now();
    if (state_ && now - state_->taken < kLookUpLasts) return *state_;
    state_.reset();
    http_.reset(); // a fresh connection for each press
    QueueState state;
    state.taken = now;
    // One request over the time-limited connection: cupsGetNamedDest would
    // go on to other look-ups over the default one when the spooler is slow.
    http_t* http = Connection();
    std::optional<IppPtr> attributes;
    try {
        attributes = QueueAttributes(http, queue_, {"printer-state", "printer-is-accepting-jobs"});
    } catch (const EPrinter& e) {
        http_.reset();
        throw EPrinter(QStringLiteral("プリンター「%1」の状態を確認できません: %2").arg(queue_, e.Message),
                       EPrinter::Kind::NoSpooler, SpoolerName());
    }
    if (attributes) {
        state.found = true;
        ipp_attribute_t* printerState = ippFindAttribute(attributes->get(), "printer-state", IPP_TAG_ENUM);
        ipp_attribute_t* accepting = ippFindAttribute(attributes->get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        state.stopped = ippGetInteger(printerState, 0) == IPP_PSTATE_STOPPED;
        state.accepting = !accepting || ippGetBoolean(accepting, 0);
    } else {
        http_.reset();
    }
    state_ = state;
    return *state_;
}

void TPrinter::CheckUsable()
{
    if (!queue_.isEmpty() && !LookUp().found) throw QueueNotFound(queue_);
}

int TPrinter::PageWidth()
{
    CheckUsable();
    // A front on a net or a carrier is whole: the printer's margins fall on
    // the sheet.
    return (net_ || carrier_ ? layout_.fullRectPixels(kDotsPerInch) : layout_.paintRectPixels(kDotsPerInch)).width();
}

int TPrinter::PageHeight()
{
    CheckUsable();
    return (net_ || carrier_ ? layout_.fullRectPixels(kDotsPerInch) : layout_.paintRectPixels(kDotsPerInch)).height();
}

void TPrinter::CheckAcceptsJobs()
{
    if (queue_.isEmpty()) return;
    const QueueState& state = LookUp();
    if (!state.found) throw QueueNotFound(queue_);
    // A job sent to a stopped queue would wait there with nobody told.
    if (state.stopped)
        throw EPrinter(QStringLiteral("プリンター「%1」は停止しています").arg(queue_), EPrinter::Kind::QueueStopped, queue_);
    if (!state.accepting) {
        throw EPrinter(QStringLiteral("プリンター「%1」は印刷を受け付けていません").arg(queue_),
                       EPrinter::Kind::QueueRefusing, queue_);
    }
}

std::vector<std::pair<QByteArray, QByteArray>> TPrinter::JobOptions() const
{
    return {
        {"media", MediaName(JobLayout().pageSize())},
        {"orientation-requested", JobLayout().orientation() == QPageLayout::Landscape ? "4" : "3"},
        {"print-scaling", "none"},
    };
}

PageShift TPrinter::ReadShift(QStringList* warnings) const
{
    if (queue_.isEmpty()) return PageShift{};
    if (shift_) return *shift_;
    const Calibration calibration = Calibration::Read();
    if (warnings) {
        const QString warning = calibration.TakeWarning(englishWarnings_);
        if (!warning.isEmpty()) warnings->append(warning);
    }
    // The paper the printer feeds: on nets the sheet, not the front.
    return calibration.ShiftFor(KeyFor(queue_, JobLayout().pageSize(), JobLayout().orientation()));
}

PageShift TPrinter::Shift() const
{
    return ReadShift(nullptr);
}

QStringList TPrinter::TakeWarnings()
{
    return std::exchange(warnings_, QStringList());
}

// Set afresh on every page: the shift is the page's, whatever was drawn
// before.
void TPrinter::ApplyShift()
{
    const QPointF shift = ShiftPixels(jobShift_);
    painter_->setTransform(QTransform::fromTranslate(shift.x(), shift.y()));
}

QPointF TPrinter::ShiftPixels(PageShift shift)
{
    constexpr double kPixelsPerMillimetre = kDotsPerInch / 25.4;
    return QPointF(shift.right * kPixelsPerMillimetre, shift.down * kPixelsPerMillimetre);
}

void TPrinter::BeginDoc()
{
    if (painter_) throw EPrinter(QStringLiteral("印刷中のジョブがあります"));
    CheckAcceptsJobs();
    jobShift_ = ReadShift(&warnings_);
    QString folder;
    if (queue_.isEmpty() && pdfFile_ == kStandardOutput) {
        folder = QDir::tempPath();
    } else if (queue_.isEmpty()) {
        const QString problem = PdfTargetProblem(pdfFile_);
        if (!problem.isEmpty()) throw EPrinter(QStringLiteral("「%1」に保存できません: %2").arg(pdfFile_, problem));
        folder = QFileInfo(pdfFile_).absolutePath();
    } else {
        folder = QDir::tempPath();
    }
    // Written beside where it goes and moved there only once complete: an
    // interrupted job never leaves half a file under the chosen name.
    jobFile_ = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral(".pochifude-XXXXXX.pdf")));
    if (!jobFile_->open()) {
        const QString name = queue_.isEmpty() ? pdfFile_ : jobFile_->fileTemplate();
        const int error = errno;
        Discard();
        throw CannotWrite(name, error);
    }
    RegisterOpenJobFile(jobFile_->fileName());
    // A temporary file is private; the PDF it becomes is an ordinary file
    // of the user's, readable as any other they save.
    if (queue_.isEmpty() && pdfFile_ != kStandardOutput) ::fchmod(jobFile_->handle(), 0666 & ~CreationMask());
    writer_ = std::make_unique<QPdfWriter>(jobFile_.get());
    writer_->setResolution(kDotsPerInch);
    writer_->setPageLayout(JobLayout());
    writer_->setTitle(Title);
    writer_->setCreator(QString());
    images_ = std::make_unique<SharedPrintImages>();
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(writer_.get())) {
        const QString name = queue_.isEmpty() ? pdfFile_ : jobFile_->fileName();
        Discard();
        throw CannotWrite(name, 0);
    }
    ApplyShift();
}

void TPrinter::StretchDraw(const TRect& rect, const TMetafile* picture)
{
    if (!painter_) throw EPrinter(QStringLiteral("印刷中のジョブがありません"));
    if (!picture) return;
    // The rectangle's right and bottom edges are exclusive.
    picture->Replay(*painter_, QRectF(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top));
}

QPainter& TPrinter::Canvas()
{
    if (!painter_) throw EPrinter(QStringLiteral("印刷中のジョブがありません"));
    return *painter_;
}

void TPrinter::NewPage()
{
    if (!painter_) throw EPrinter(QStringLiteral("印刷中のジョブがありません"));
    writer_->newPage();
    ApplyShift();
}

void TPrinter::Paint(const std::function<void(QPainter&)>& paint)
{
    if (!painter_) throw EPrinter(QStringLiteral("印刷中のジョブがありません"));
    painter_->save();
    paint(*painter_);
    painter_->restore();
}

void TPrinter::Discard()
{
    if (painter_ && painter_->isActive()) painter_->end();
    painter_.reset();
    writer_.reset();
    images_.reset();
    if (jobFile_) openJobFileSet = false;
    jobFile_.reset(); // removes the temporary file
}

void RemoveOpenJobFile() noexcept
{
    if (openJobFileSet) ::unlink(openJobFile);
}

void TPrinter::EndDoc()
{
    if (!painter_) throw EPrinter(QStringLiteral("印刷中のジョブがありません"));
    const QString shownName = queue_.isEmpty() ? pdfFile_ : jobFile_->fileName();
    // Every write checked and the file on the disk before anything is
    // moved or sent: a full disk must not pass for a print.
    const bool ended = painter_->end();
    errno = 0;
    const bool flushed = ended && jobFile_->flush() && jobFile_->error() == QFileDevice::NoError;
    const bool synced = flushed && ::fsync(jobFile_->handle()) == 0;
    if (!synced) {
        const int error = errno;
        Discard();
        throw CannotWrite(shownName, error);
    }
    painter_.reset();
    writer_.reset();

    if (queue_.isEmpty() && pdfFile_ == kStandardOutput) {
        const int error = CopyToStandardOutput(jobFile_->handle());
        Discard();
        if (error != 0) throw CannotWrite(kStandardOutput, error);
        lastOutputFile_ = kStandardOutput;
        return;
    }
    if (queue_.isEmpty()) {
        // A new name for each press: an earlier print is never overwritten.
        // link() refuses an existing name, so a file that appears meanwhile
        // is not replaced either, and the search goes on past it.
        const QByteArray temp = QFile::encodeName(jobFile_->fileName());
        QString placed;
        for (int attempt = 0; placed.isEmpty(); ++attempt) {
            const std::optional<QString> free =
                existing_ == ExistingFile::Number ? FreePdfFileName(pdfFile_) : std::optional(pdfFile_);
            if (!free || attempt == kPlaceAttempts) {
                Discard();
                throw EPrinter(QStringLiteral("「%1」に保存できません: 番号 (%2) までのどの名前も使われています。"
                                              "プリンター設定で別の保存先を選んでください")
                                   .arg(pdfFile_)
                                   .arg(kLastPdfNumber));
            }
            const QString target = *free;
            const QByteArray name = QFile::encodeName(target);
            if (existing_ == ExistingFile::Replace) {
                // Only a file is replaced: a link, a folder, a device, a
                // pipe or a socket that took the name meanwhile stays (the
                // file a link leads to is for the caller to name).
                struct stat st {};
                if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
                    Discard();
                    throw EPrinter(QStringLiteral("「%1」はファイルではないため置き換えられません").arg(target),
                                   EPrinter::Kind::NotAFile, target);
                }
                if (::rename(temp.constData(), name.constData()) != 0) {
                    const int error = errno;
                    Discard();
                    throw CannotWrite(target, error);
                }
                placed = target;
            } else if (::link(temp.constData(), name.constData()) == 0) {
                placed = target;
            } else if (errno == EEXIST) {
                if (existing_ == ExistingFile::Refuse) {
                    Discard();
                    throw EPrinter(QStringLiteral("「%1」は既にあります").arg(target), EPrinter::Kind::Exists, target);
                }
            } else if ((errno == EPERM || errno == ENOTSUP || errno == EXDEV) && !Taken(target) &&
                       ::rename(temp.constData(), name.constData()) == 0) {
                // A file system without hard links: the name was free a
                // moment ago.
                placed = target;
            } else {
                const int error = errno;
                Discard();
                throw CannotWrite(target, error);
            }
        }
        lastOutputFile_ = placed;
        Discard();
        const int dir = ::open(QFile::encodeName(QFileInfo(lastOutputFile_).absolutePath()).constData(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return;
    }

    const QByteArray queue = queue_.toUtf8();
    const QByteArray title = Title.toUtf8();
    const QByteArray file = QFile::encodeName(jobFile_->fileName());
    cups_option_t* options = nullptr;
    int count = 0;
    for (const auto& [name, value] : JobOptions())
        count = cupsAddOption(name.constData(), value.constData(), count, &options);
    http_t* http = nullptr;
    try {
        http = Connection();
    } catch (...) {
        cupsFreeOptions(count, options);
        Discard();
        throw;
    }
    const int id = cupsPrintFile2(http, queue.constData(), file.constData(), title.constData(), count, options);
    cupsFreeOptions(count, options);
    Discard();
    state_.reset();
    http_.reset();
    if (id == 0) {
        throw EPrinter(QStringLiteral("プリンター「%1」が印刷を受け付けませんでした%2").arg(queue_, SpoolerDetail()),
                       EPrinter::Kind::JobRefused, queue_);
    }
    lastJobId_ = id;
}

void TPrinter::Abort()
{
    Discard();
    state_.reset();
}

TPrinter& Printer()
{
    if (installed) return *installed;
    static TPrinter printer;
    return printer;
}

void SetPrinter(TPrinter* printer)
{
    installed = printer;
}
