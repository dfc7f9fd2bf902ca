#include "print/Printer.h"

#include "compose/SysUtils.h"
#include "print/Calibration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cups/cups.h>
#include <cups/pwg.h>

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
// A look-up of the queue serves what follows it within one press.
constexpr auto kLookUpLasts = std::chrono::seconds(2);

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
HttpPtr ConnectToSpooler()
{
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMilliseconds,
                              nullptr));
    if (!http) throw NoSpooler();
    httpSetTimeout(http.get(), kAnswerSeconds, nullptr, nullptr);
    return http;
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
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    const std::vector<const char*> wanted(names);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(wanted.size()), nullptr,
                  wanted.data());
    IppPtr response(cupsDoRequest(http, request, "/")); // takes request
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
    if (!response || status > IPP_STATUS_OK_CONFLICTING) throw NoSpooler();
    return response;
}

} // namespace

QStringList PrinterQueues()
{
    return QPrinterInfo::availablePrinterNames();
}

QPageLayout DefaultLayoutFor(const QString& queue)
{
    QPrinter printer(QPrinterInfo::printerInfo(queue), QPrinter::HighResolution);
    return printer.pageLayout();
}

std::optional<QPageLayout> QueueDefaultLayout(const QString& queue)
{
    const HttpPtr http = ConnectToSpooler();
    const std::optional<IppPtr> attributes = QueueAttributes(http.get(), queue, {"media-col-default"});
    if (!attributes) return std::nullopt;
    // Sizes and margins in hundredths of a millimetre.
    double width = 0, height = 0, left = 0, right = 0, top = 0, bottom = 0;
    if (ipp_t* media = ippGetCollection(ippFindAttribute(attributes->get(), "media-col-default", IPP_TAG_BEGIN_COLLECTION), 0)) {
        auto number = [](ipp_t* collection, const char* name) {
            return ippGetInteger(ippFindAttribute(collection, name, IPP_TAG_INTEGER), 0) / 100.0;
        };
        if (ipp_t* size = ippGetCollection(ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION), 0)) {
            width = number(size, "x-dimension");
            height = number(size, "y-dimension");
        }
        left = number(media, "media-left-margin");
        right = number(media, "media-right-margin");
        top = number(media, "media-top-margin");
        bottom = number(media, "media-bottom-margin");
    }
    const QPageSize paper = width > 0 && height > 0 ? QPageSize(QSizeF(width, height), QPageSize::Millimeter)
                                                    : QPageSize(QPageSize::A4);
    // As Qt's printer starts: margins of 10 points, or the printer's own
    // where they are wider.
    constexpr double kPoint = 25.4 / 72;
    const QMarginsF minimum(left, top, right, bottom);
    const QMarginsF margins(std::max(left, 10 * kPoint), std::max(top, 10 * kPoint), std::max(right, 10 * kPoint),
                            std::max(bottom, 10 * kPoint));
    return QPageLayout(paper, QPageLayout::Portrait, margins, QPageLayout::Millimeter, minimum);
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

QString FreePdfFileName(const QString& fileName)
{
    if (!QFileInfo::exists(fileName)) return fileName;
    const QFileInfo file(fileName);
    const QString suffix = file.suffix().isEmpty() ? QString() : u'.' + file.suffix();
    const QString stem = file.suffix().isEmpty() ? file.fileName() : file.completeBaseName();
    for (int n = 2;; ++n) {
        const QString candidate = file.dir().filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix));
        if (!QFileInfo::exists(candidate)) return candidate;
    }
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
    const QString queue = QPrinterInfo::defaultPrinterName();
    if (!queue.isEmpty()) {
        SetQueue(queue, DefaultLayoutFor(queue));
    } else {
        SetPdfFile(DefaultPdfFile(), A4Portrait());
    }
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
    state_.reset();
}

void TPrinter::SetPdfFile(const QString& fileName, const QPageLayout& layout)
{
    queue_.clear();
    pdfFile_ = fileName.isEmpty() ? DefaultPdfFile() : fileName;
    layout_ = layout;
    net_.reset();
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
    } catch (const EPrinter&) {
        http_.reset();
        throw EPrinter(QStringLiteral("プリンター「%1」の状態を確認できません%2").arg(queue_, SpoolerDetail()),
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
    // A front on a net is whole: the printer's margins fall on the sheet.
    return (net_ ? layout_.fullRectPixels(kDotsPerInch) : layout_.paintRectPixels(kDotsPerInch)).width();
}

int TPrinter::PageHeight()
{
    CheckUsable();
    return (net_ ? layout_.fullRectPixels(kDotsPerInch) : layout_.paintRectPixels(kDotsPerInch)).height();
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
        const QString warning = calibration.TakeWarning();
        if (!warning.isEmpty()) warnings->append(warning);
    }
    return calibration.ShiftFor(KeyFor(queue_, layout_.pageSize(), layout_.orientation()));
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
    constexpr double kPixelsPerMillimetre = kDotsPerInch / 25.4;
    painter_->setTransform(
        QTransform::fromTranslate(jobShift_.right * kPixelsPerMillimetre, jobShift_.down * kPixelsPerMillimetre));
}

void TPrinter::BeginDoc()
{
    if (painter_) throw EPrinter(QStringLiteral("印刷中のジョブがあります"));
    CheckAcceptsJobs();
    jobShift_ = ReadShift(&warnings_);
    QString folder;
    if (queue_.isEmpty()) {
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
    if (queue_.isEmpty()) ::fchmod(jobFile_->handle(), 0666 & ~CreationMask());
    writer_ = std::make_unique<QPdfWriter>(jobFile_.get());
    writer_->setResolution(kDotsPerInch);
    writer_->setPageLayout(JobLayout());
    writer_->setTitle(Title);
    writer_->setCreator(QString());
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

    if (queue_.isEmpty()) {
        // A new name for each press: an earlier print is never overwritten.
        // link() refuses an existing name, so a file that appears meanwhile
        // is not replaced either.
        const QByteArray temp = QFile::encodeName(jobFile_->fileName());
        QString placed;
        while (placed.isEmpty()) {
            const QString target = existing_ == ExistingFile::Number ? FreePdfFileName(pdfFile_) : pdfFile_;
            const QByteArray name = QFile::encodeName(target);
            if (existing_ == ExistingFile::Replace) {
                // Only a file (or a link) is replaced: a folder, a device, a
                // pipe or a socket that took the name meanwhile stays.
                struct stat st {};
                if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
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
            } else if ((errno == EPERM || errno == ENOTSUP || errno == EXDEV) && !QFileInfo::exists(target) &&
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
