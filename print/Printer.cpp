#include "print/Printer.h"

#include "compose/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>

#include <cups/cups.h>

namespace {

TPrinter* installed = nullptr;

QPageLayout A4Portrait()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

EPrinter QueueNotFound(const QString& queue)
{
    return EPrinter(QStringLiteral("プリンター「%1」が見つかりません。プリンター設定で選び直してください").arg(queue));
}

QString DefaultPdfFile()
{
    return QDir::home().filePath(QStringLiteral("お年玉袋.pdf"));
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

TPrinter::TPrinter()
{
    const QString queue = QPrinterInfo::defaultPrinterName();
    if (!queue.isEmpty()) {
        SetQueue(queue, DefaultLayoutFor(queue));
    } else {
        SetPdfFile(DefaultPdfFile(), A4Portrait());
    }
}

TPrinter::~TPrinter() = default;

void TPrinter::SetQueue(const QString& queue, const QPageLayout& layout)
{
    queue_ = queue;
    pdfFile_.clear();
    layout_ = layout;
}

void TPrinter::SetPdfFile(const QString& fileName, const QPageLayout& layout)
{
    queue_.clear();
    pdfFile_ = fileName;
    layout_ = layout;
}

void TPrinter::CheckUsable() const
{
    if (!queue_.isEmpty() && !PrinterQueues().contains(queue_)) throw QueueNotFound(queue_);
}

int TPrinter::PageWidth()
{
    CheckUsable();
    return layout_.paintRectPixels(kDotsPerInch).width();
}

int TPrinter::PageHeight()
{
    CheckUsable();
    return layout_.paintRectPixels(kDotsPerInch).height();
}

void TPrinter::CheckAcceptsJobs() const
{
    if (queue_.isEmpty()) return;
    const QByteArray name = queue_.toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr);
    if (!dest) throw QueueNotFound(queue_);
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const bool stopped = state && QByteArray(state) == "5";
    const bool refusing = accepting && QByteArray(accepting) == "false";
    cupsFreeDests(1, dest);
    // A job sent to a stopped queue would wait there with nobody told.
    if (stopped) throw EPrinter(QStringLiteral("プリンター「%1」は停止しています").arg(queue_));
    if (refusing) throw EPrinter(QStringLiteral("プリンター「%1」は印刷を受け付けていません").arg(queue_));
}

void TPrinter::BeginDoc()
{
    if (painter_) throw EPrinter(QStringLiteral("印刷中のジョブがあります"));
    CheckAcceptsJobs();
    QString target = pdfFile_;
    if (!queue_.isEmpty()) {
        // The page goes to CUPS as a PDF of our own making, so that the job
        // is submitted, and refused, where we can see it.
        QTemporaryFile temp(QDir::temp().filePath(QStringLiteral("pochifude-XXXXXX.pdf")));
        temp.setAutoRemove(false);
        if (!temp.open()) throw EPrinter(QStringLiteral("印刷用の一時ファイルを作れません: %1").arg(temp.errorString()));
        target = temp.fileName();
        jobFile_ = target;
    }
    job_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    job_->setOutputFormat(QPrinter::PdfFormat);
    job_->setOutputFileName(target);
    job_->setResolution(kDotsPerInch);
    job_->setPageLayout(layout_);
    job_->setDocName(Title);
    job_->setCreator(QString());
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(job_.get())) {
        painter_.reset();
        job_.reset();
        if (!jobFile_.isEmpty()) QFile::remove(jobFile_);
        jobFile_.clear();
        throw EPrinter(QStringLiteral("「%1」に書き込めません").arg(target));
    }
}

void TPrinter::StretchDraw(const TRect& rect, const TMetafile* picture)
{
    if (!painter_) throw EPrinter(QStringLiteral("印刷中のジョブがありません"));
    if (!picture) return;
    // The rectangle's right and bottom edges are exclusive.
    picture->Replay(*painter_, QRectF(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top));
}

void TPrinter::EndDoc()
{
    if (!painter_) throw EPrinter(QStringLiteral("印刷中のジョブがありません"));
    painter_->end();
    painter_.reset();
    job_.reset();
    if (jobFile_.isEmpty()) return;
    const QString file = jobFile_;
    jobFile_.clear();
    const QByteArray queue = queue_.toUtf8();
    const QByteArray title = Title.toUtf8();
    const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.constData(), QFile::encodeName(file).constData(),
                                  title.constData(), 0, nullptr);
    QFile::remove(file);
    lastJobId_ = id;
    if (id == 0) {
        throw EPrinter(QStringLiteral("プリンター「%1」が印刷を受け付けませんでした: %2")
                           .arg(queue_, QString::fromUtf8(cupsLastErrorString())));
    }
}

void TPrinter::Abort()
{
    if (painter_) painter_->end();
    painter_.reset();
    job_.reset();
    if (!jobFile_.isEmpty()) QFile::remove(jobFile_);
    jobFile_.clear();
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
