#pragma once
// The printer the program prints on: a CUPS queue or a PDF file, with its
// paper and orientation. Device pixels are 600 per inch whatever the driver,
// and the canvas's origin is the top left of the printable area.

#include "compose/Metafile.h"

#include <QPageLayout>
#include <QString>

#include <memory>

class QPainter;
class QPrinter;

class TPrinter {
public:
    static constexpr int kDotsPerInch = 600;

    TPrinter();
    virtual ~TPrinter();

    // Where jobs go: a queue name, or empty for the PDF file below.
    QString QueueName() const { return queue_; }
    QString PdfFileName() const { return pdfFile_; }
    QPageLayout PageLayout() const { return layout_; }
    void SetQueue(const QString& queue, const QPageLayout& layout);
    void SetPdfFile(const QString& fileName, const QPageLayout& layout);

    // The printable area in device pixels, for the current paper and
    // orientation. Raises EPrinter when the queue is gone.
    virtual int PageWidth();
    virtual int PageHeight();

    // One job of one page: BeginDoc opens it, StretchDraw plays a picture
    // over a rectangle of the page, EndDoc hands the job to the spooler.
    virtual void BeginDoc();
    virtual void StretchDraw(const TRect& rect, const TMetafile* picture);
    virtual void EndDoc();
    // Drops a job that failed half-way; nothing reaches the spooler.
    virtual void Abort();

    // The job's document name; the program never sets it.
    QString Title;
    // The CUPS id of the last job handed over, 0 before any.
    int LastJobId() const { return lastJobId_; }

private:
    void CheckUsable() const;
    void CheckAcceptsJobs() const;

    QString queue_;
    QString pdfFile_;
    QPageLayout layout_;
    std::unique_ptr<QPrinter> job_;
    std::unique_ptr<QPainter> painter_;
    QString jobFile_;
    int lastJobId_ = 0;
};

// The printer for the whole run.
TPrinter& Printer();
// Installs another printer (not owned); null goes back to the run's own.
void SetPrinter(TPrinter* printer);

// Queue names CUPS offers now; empty when cupsd is not running.
QStringList PrinterQueues();
// The paper layout a queue starts with: its default paper and margins.
QPageLayout DefaultLayoutFor(const QString& queue);
