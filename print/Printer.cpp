#include "print/Printer.h"

#include "compose/SysUtils.h"
#include "print/Calibration.h"
#include "print/PdfFinish.h"
#include "print/Spooler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QTemporaryFile>


#include <algorithm>
#include <cmath>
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

// How often a PDF file looks for a free name when others keep taking the
// one it found.
constexpr int kPlaceAttempts = 100;

QPageLayout A4Portrait()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

EPrinter CannotWrite(const QString& fileName, int error)
{
    return EPrinter(QStringLiteral("「%1」に書き込めません: %2").arg(fileName, WriteReason(error, Voice::Window)),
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

// Any name that is there, whatever it is or points to, is taken.
bool Taken(const QString& fileName)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(fileName).constData(), &status) == 0;
}

} // namespace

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

namespace {

QSizeF PaperMillimetres(const QPageLayout& layout)
{
    return layout.fullRect(QPageLayout::Millimeter).size();
}

int MillimetresToPixels(double millimetres, int dotsPerInch)
{
    return int(std::lround(millimetres * dotsPerInch / 25.4));
}

} // namespace

QRect FullRectPixels(const QPageLayout& layout, int dotsPerInch)
{
    const QSizeF paper = PaperMillimetres(layout);
    return QRect(0, 0, MillimetresToPixels(paper.width(), dotsPerInch), MillimetresToPixels(paper.height(), dotsPerInch));
}

QRect PaintRectPixels(const QPageLayout& layout, int dotsPerInch)
{
    if (layout.mode() == QPageLayout::FullPageMode) return FullRectPixels(layout, dotsPerInch);
    const QSizeF paper = PaperMillimetres(layout);
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    // Each edge rounded where it lies on the paper, so that the printable
    // area and the paper's edges agree to the pixel.
    const int left = MillimetresToPixels(margins.left(), dotsPerInch);
    const int top = MillimetresToPixels(margins.top(), dotsPerInch);
    const int right = MillimetresToPixels(paper.width() - margins.right(), dotsPerInch);
    const int bottom = MillimetresToPixels(paper.height() - margins.bottom(), dotsPerInch);
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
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
            // The whole media, not the default paper alone: a job on the
            // default paper carries the options its driver needs.
            const QueueMedia media = MediaOf(*queue);
            SetQueue(*queue, media.defaultLayout);
            SetDriverOptions(media);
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
    borderless_ = false;
    media_.reset();
    queue_ = queue;
    pdfFile_.clear();
    layout_ = layout;
    net_.reset();
    carrier_.reset();
    state_.reset();
}

void TPrinter::SetPdfFile(const QString& fileName, const QPageLayout& layout)
{
    borderless_ = false;
    media_.reset();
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
    std::optional<QueueStatus> status;
    try {
        status = AskQueueStatus(Connection(), queue_);
    } catch (const EPrinter&) {
        http_.reset();
        throw;
    }
    if (status) {
        state.found = true;
        state.stopped = status->stopped;
        state.accepting = status->accepting;
        state.raw = status->raw;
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
    return (net_ || carrier_ ? FullRectPixels(layout_) : PaintRectPixels(layout_)).width();
}

int TPrinter::PageHeight()
{
    CheckUsable();
    return (net_ || carrier_ ? FullRectPixels(layout_) : PaintRectPixels(layout_)).height();
}

QRect TPrinter::FrontPaperPixels() const
{
    const QRect full = FullRectPixels(layout_);
    if (net_ || carrier_) return QRect(QPoint(0, 0), full.size());
    return full.translated(-PaintRectPixels(layout_).topLeft());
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
    // A home printer given a PDF as it is prints garbage, or nothing.
    if (state.raw) {
        throw EPrinter(QStringLiteral("プリンター「%1」にはドライバーが設定されていないため (Raw キュー)、印刷できません。"
                                      "プリンターの設定で、機種に合ったドライバーを選んでください")
                           .arg(queue_),
                       EPrinter::Kind::RawQueue, queue_);
    }
}

std::optional<BorderlessPage> TPrinter::OwnBorderlessPage() const
{
    return borderless_ && media_ ? media_->BorderlessPageFor(layout_.pageSize()) : std::nullopt;
}

QPageLayout TPrinter::JobLayout() const
{
    if (net_) return net_->layout;
    if (carrier_) return carrier_->layout;
    const std::optional<BorderlessPage> own = OwnBorderlessPage();
    if (!own || (own->pageWidth == own->width && own->pageLength == own->length)) return layout_;
    // The paper's own size from the front's page, exact: the driver's page
    // is centred on the paper the user chose.
    const QSizeF paper = layout_.pageSize().size(QPageSize::Millimeter);
    const double pageWidth = own->pageWidth / 100.0, pageLength = own->pageLength / 100.0;
    const double across = (pageWidth - std::min(paper.width(), paper.height())) / 2;
    const double down = (pageLength - std::max(paper.width(), paper.height())) / 2;
    const QMarginsF upright(across, down, across, down);
    const QMarginsF margins = layout_.orientation() == QPageLayout::Landscape ? QMarginsF(down, across, down, across) : upright;
    const QPageSize page(QSizeF(pageWidth, pageLength), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    return QPageLayout(page, layout_.orientation(), margins, QPageLayout::Millimeter, margins);
}

std::vector<std::pair<QByteArray, QByteArray>> TPrinter::JobOptions() const
{
    const QPageSize paper = JobLayout().pageSize();
    const QByteArray media = MediaName(paper);
    std::vector<std::pair<QByteArray, QByteArray>> options = {
        borderless_ ? std::pair<QByteArray, QByteArray>{"media-col", BorderlessMediaCol(paper)}
                    : std::pair<QByteArray, QByteArray>{"media", media},
        {"orientation-requested", JobLayout().orientation() == QPageLayout::Landscape ? "4" : "3"},
        {"print-scaling", "none"},
    };
    // A queue made from a PPD, as CUPS makes driverless ones, turns a
    // custom media into whole points (80 × 110 mm becomes 226 × 311 pt,
    // 79.72 × 109.71 mm); its page size in millimetres it passes on exact.
    // So does one taken as a custom size, though named (洋形4号 on a
    // printer that does not list it).
    const bool custom = media.startsWith("custom_") || (media_ && media_->listed && !media_->Lists(paper));
    if (!borderless_ && custom) options.push_back({"PageSize", CustomPageSize(paper)});
    if (media_) {
        options.insert(options.end(), media_->driverOptions.begin(), media_->driverOptions.end());
        if (borderless_) options.insert(options.end(), media_->borderlessOptions.begin(), media_->borderlessOptions.end());
    }
    // The driver's own page by its name: CUPS would have to guess it from
    // the media, and knows a larger one only as a custom size.
    if (const std::optional<BorderlessPage> own = OwnBorderlessPage()) options.push_back({"PageSize", own->pageSizeName});
    return options;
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
    const QPoint printable = PaintRectPixels(JobLayout()).topLeft();
    painter_->setTransform(QTransform::fromTranslate(printable.x() + shift.x(), printable.y() + shift.y()));
}

QPointF TPrinter::ShiftPixels(PageShift shift)
{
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
    // The whole paper, with no margins of Qt's: each page's transform puts
    // the drawing on the printable area itself, from exact millimetres.
    QPageLayout paper(JobLayout().pageSize(), JobLayout().orientation(), QMarginsF());
    paper.setMode(QPageLayout::FullPageMode);
    writer_->setPageLayout(paper);
    writer_->setTitle(Title);
    writer_->setCreator(kPdfCreator);
    images_ = std::make_unique<SharedPrintImages>();
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(writer_.get())) {
        const QString name = queue_.isEmpty() ? pdfFile_ : jobFile_->fileName();
        Discard();
        throw CannotWrite(name, 0);
    }
    words_ = std::make_unique<PdfText>(writer_.get(), 72.0 / kDotsPerInch, paper.fullRectPoints().height());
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
    words_->EndPage();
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
    words_.reset();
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
    words_->EndPage();
    const bool ended = painter_->end();
    errno = 0;
    const bool flushed = ended && jobFile_->flush() && jobFile_->error() == QFileDevice::NoError &&
                         FinishPdf(jobFile_->handle(), JobLayout(), words_.get());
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

    int id = 0;
    try {
        id = SubmitJob(Connection(), queue_, jobFile_->fileName(), Title, JobOptions());
    } catch (...) {
        Discard();
        state_.reset();
        http_.reset();
        throw;
    }
    Discard();
    state_.reset();
    http_.reset();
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