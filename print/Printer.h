#pragma once
// The printer the program prints on: a CUPS queue or a PDF file, with its
// paper and orientation. Device pixels are 600 per inch whatever the driver,
// and the canvas's origin is the top left of the printable area.

#include "print/PrinterError.h"
#include "compose/Metafile.h"
#include "print/Net.h"
#include "print/Carrier.h"
#include "print/Calibration.h"
#include "print/PdfText.h"
#include "print/Spooler.h"

#include <QList>
#include <QPageLayout>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QPdfWriter;
class QTemporaryFile;
struct _http_s;

class TPrinter {
public:
    static constexpr int kDotsPerInch = 600;
    static constexpr double kPixelsPerMillimetre = kDotsPerInch / 25.4;

    // Starts on the default queue when there is one, else on the default PDF
    // file: asks the spooler, which may keep it waiting.
    TPrinter();
    // Starts on a PDF file without asking the spooler anything.
    TPrinter(const QString& pdfFile, const QPageLayout& layout);
    virtual ~TPrinter();

    // Where jobs go: a queue name, or empty for the PDF file below.
    QString QueueName() const { return queue_; }
    QString PdfFileName() const { return pdfFile_; }
    QPageLayout PageLayout() const { return layout_; }
    void SetQueue(const QString& queue, const QPageLayout& layout);
    void SetPdfFile(const QString& fileName, const QPageLayout& layout);

    // Fronts on nets: the layout above is the front's, whole (no margins),
    // and what the program composes; each job's pages are sheets of nets
    // (SetUpPrinter). Setting a queue or a file prints fronts alone again.
    void SetNet(const NetSheet& sheet) { net_ = sheet; carrier_.reset(); borderless_ = false; }
    std::optional<NetSheet> Net() const { return net_; }
    // Fronts on a carrier sheet, the other choice: the layout above is the
    // front's, whole, and each page of a job is the carrier sheet with the
    // front at CarrierPlace (PrintPages).
    void SetCarrier(const CarrierSheet& sheet) { carrier_ = sheet; net_.reset(); borderless_ = false; }
    std::optional<CarrierSheet> Carrier() const { return carrier_; }
    // The front's paper printed to its edges (the layout above then has no
    // margins): jobs ask the printer for the paper's borderless variant.
    // Only for a queue, and neither nets nor a carrier; setting any of them
    // prints within margins again.
    void SetBorderless(bool borderless) { borderless_ = borderless && !queue_.isEmpty() && !net_ && !carrier_; }
    bool Borderless() const { return borderless_; }
    // What the queue's driver must be told for the page to print as laid
    // out (QueueMedia::driverOptions), and what a borderless page adds;
    // setting a queue or a file sends none again.
    void SetDriverOptions(const QueueMedia& media) { media_ = media; }

    // The background picture taken as a guide: the bought envelope's own
    // design, shown in the preview over the whole paper and printed never,
    // as a driver's setting not to print background images.
    void SetBackgroundAsGuide(bool guide) { backgroundAsGuide_ = guide; }
    bool BackgroundAsGuide() const { return backgroundAsGuide_; }
    // The whole paper of the front, in printer pixels from the printable
    // page's top left corner: where a guide of the envelope goes. The
    // printable page itself on nets and carriers, whose fronts are whole.
    QRect FrontPaperPixels() const;

    // What a job to a PDF file does when the file is already there: take
    // the next free numbered name (each press of the window's 印刷 keeps
    // the earlier print), refuse, or replace it.
    enum class ExistingFile { Number, Refuse, Replace };
    void SetExistingFile(ExistingFile policy) { existing_ = policy; }

    // The printable area in device pixels, for the current paper and
    // orientation (the whole front when printing nets). Raises EPrinter
    // when the queue is gone or the spooler cannot be reached.
    virtual int PageWidth();
    virtual int PageHeight();

    // One job: BeginDoc opens it, StretchDraw plays a picture over a
    // rectangle of the page, NewPage starts another page, EndDoc writes the
    // document completely and hands it over: renamed into place for a PDF
    // file, submitted for a queue. Any failure raises EPrinter and leaves
    // nothing behind.
    virtual void BeginDoc();
    virtual void StretchDraw(const TRect& rect, const TMetafile* picture);
    virtual void NewPage();
    virtual void EndDoc();
    // Drops a job that failed half-way; nothing reaches the spooler.
    virtual void Abort();
    // The open job's page to draw on, in device pixels from the top left of
    // the printable area.
    QPainter& Canvas();

    // Draws on the page with the job's painter, in device pixels of the
    // printable area and shifted as everything else: for a page that is
    // not a composed picture.
    virtual void Paint(const std::function<void(QPainter&)>& paint);

    // The shift a job to a queue moves the page's content by: one set for
    // the run, else the one stored for the queue, paper and orientation the
    // printer feeds (on nets the sheet's, upright), read afresh for each job. A PDF file is exact and never shifted.
    void SetShift(std::optional<PageShift> shift) { shift_ = shift; }
    PageShift Shift() const;
    // A shift as the page's content moves by it, in device pixels.
    static QPointF ShiftPixels(PageShift shift);
    // What jobs had to say without failing (a damaged calibration file), in
    // Japanese unless English is asked for, each once a run; taken, they
    // are gone.
    QStringList TakeWarnings();
    void SetWarningsInEnglish(bool english) { englishWarnings_ = english; }

    // The job's document name; the program never sets it.
    QString Title;
    // The CUPS id of the last job handed over, 0 before any.
    int LastJobId() const { return lastJobId_; }
    // The PDF file the last job to a file was written to: the chosen name,
    // or the next free numbered one beside it.
    QString LastOutputFile() const { return lastOutputFile_; }

    // What a job to the queue carries besides the document: the chosen
    // paper as the spooler names it, the orientation, and no rescaling.
    std::vector<std::pair<QByteArray, QByteArray>> JobOptions() const;
    // The page a job draws on: the sheet on nets and carriers; on a driver
    // that prints borderless on a larger page, that page with the front's
    // paper at its centre; the front's paper otherwise.
    QPageLayout JobLayout() const;

private:
    // The driver's own page for the front printed borderless, where it has
    // one (QueueMedia::BorderlessPageFor).
    std::optional<BorderlessPage> OwnBorderlessPage() const;

    struct QueueState {
        bool found = false;
        bool stopped = false;
        bool accepting = true;
        bool raw = false;
        std::chrono::steady_clock::time_point taken;
    };

    // The queue as the spooler reports it, asked once for a press and
    // reused by what follows within it.
    const QueueState& LookUp();
    _http_s* Connection();
    void CheckUsable();
    void CheckAcceptsJobs();
    void Discard();
    PageShift ReadShift(QStringList* warnings) const;
    void ApplyShift();

    QString queue_;
    QString pdfFile_;
    QPageLayout layout_;
    std::optional<NetSheet> net_;
    std::optional<CarrierSheet> carrier_;
    bool borderless_ = false;
    std::optional<QueueMedia> media_; // the queue's, as the job's options need them
    bool backgroundAsGuide_ = false;
    SpoolerConnection http_;
    std::optional<QueueState> state_;
    std::unique_ptr<QTemporaryFile> jobFile_;
    std::unique_ptr<QPdfWriter> writer_;
    std::unique_ptr<QPainter> painter_;
    std::unique_ptr<SharedPrintImages> images_; // for the open job
    std::unique_ptr<PdfText> words_;            // the open job's text, page by page
    int lastJobId_ = 0;
    QString lastOutputFile_;
    ExistingFile existing_ = ExistingFile::Number;
    std::optional<PageShift> shift_;
    PageShift jobShift_;
    QStringList warnings_;
    bool englishWarnings_ = false;
};

// A paper's whole page and its printable area in device pixels, from its
// size and margins in exact millimetres. Qt's own pixel rectangles go
// through whole points: はがき would be 100.19 × 147.82 mm.
QRect FullRectPixels(const QPageLayout& layout, int dotsPerInch = TPrinter::kDotsPerInch);
QRect PaintRectPixels(const QPageLayout& layout, int dotsPerInch = TPrinter::kDotsPerInch);


// The printer for the whole run.
TPrinter& Printer();
// Installs another printer (not owned); null goes back to the run's own.
void SetPrinter(TPrinter* printer);

// The PDF file name that stands for standard output, as command-line tools
// take "-": the document goes there whole once the job is complete, and
// nothing of a job that fails.
inline const QString kStandardOutput = QStringLiteral("-");

// Removes the temporary file of the job open last, if any: for a handler
// of a signal that ends the program (async-signal-safe).
void RemoveOpenJobFile() noexcept;
// Where a print to a PDF file goes when no file was chosen: お年玉袋.pdf in
// the user's documents folder, or the home folder when there is none.
QString DefaultPdfFile();
// Why a PDF target cannot be written, in Japanese; empty when it can.
QString PdfTargetProblem(const QString& fileName);
// The numbered names a PDF file takes beside an earlier one end here.
constexpr int kLastPdfNumber = 9999;
// fileName when nothing is there yet, else the first free "name (n).pdf";
// a name is taken by whatever is there, a dangling symbolic link too.
// Nothing when every name up to kLastPdfNumber is taken.
std::optional<QString> FreePdfFileName(const QString& fileName);
