#pragma once
// The page a print goes to and the one way a job of composed pages is
// printed, for the window and the batch program alike: a change to how
// pages reach a printer is made here and nowhere else.

#include "compose/EnvelopeDescription.h"
#include "print/Printer.h"

#include <QPageLayout>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TMetafile;

// Where a print goes: a CUPS queue, or the PDF file when queue is empty.
struct PrintTarget {
    QString queue;
    QString pdfFile;
    // The queue's papers when they have been asked already (QueueMediaOf);
    // otherwise they are asked here.
    std::optional<QueueMedia> media = std::nullopt;
    // The front printed to the paper's edges, where the queue's printer
    // lists the paper as borderless (QueueMedia::TakesBorderless); within
    // margins otherwise, and always on nets, a carrier or a PDF file.
    bool borderless = false;
};

// The layout paper takes on target: inside the printer's own margins for
// that paper, the page whole in a PDF.
QPageLayout TargetLayout(const QString& queue, const QPageSize& paper, QPageLayout::Orientation orientation);

// The same on a queue whose papers are known. A paper the queue does not
// take gets the margins of its custom sizes (QueueMedia::Refusal says why
// it cannot be printed).
QPageLayout TargetLayout(const QueueMedia& media, const QPageSize& paper, QPageLayout::Orientation orientation);

// Points printer at target, paper and orientation; with net, each front
// of paper and orientation goes on a net on the chosen sheet instead; with
// carrier (and no net), on the chosen carrier sheet.
void SetUpPrinter(TPrinter& printer, const PrintTarget& target, const QPageSize& paper,
                  QPageLayout::Orientation orientation, const std::optional<NetChoice>& net = std::nullopt,
                  const std::optional<CarrierChoice>& carrier = std::nullopt);

// The sheet nets and carriers are offered on for a queue whose own paper
// is queuePaper: Letter where that is Letter, A4 otherwise (and for a PDF
// file, which has none).
QPageSize NetSheetFor(const QPageSize& queuePaper);

// Why a front (its whole page) cannot go on nets of sheet, in Japanese,
// naming the largest front that can; empty when at least one net fits.
QString NetProblem(const QPageLayout& front, const QPageLayout& sheet);

// The printable page of a printer as a composition needs it.
struct PageSetup {
    int width = 0, height = 0; // printer pixels

    // The whole printable page, which a composed picture is stretched over.
    TRect Page() const { return TRect{0, 0, width, height}; }
    // The page and the preview, a tenth of it, for a composition.
    void ApplyTo(EnvelopeDescription& envelope) const { envelope.SetPage(width, height); }
};

// Where a guide of the front's whole paper goes in envelope's preview
// (which may reach past the printable page the preview shows), and the
// proportions it is straightened to: the paper in printer pixels, or the
// preview itself before a printer is known.
struct GuidePlace {
    TRect rect;
    QSize paper;
};
GuidePlace GuidePlaceFor(const TPrinter& printer, const EnvelopeDescription& envelope);

// The printer's printable page now. Raises EPrinter when its queue is gone
// or the spooler cannot be reached.
PageSetup PageOf(TPrinter& printer);

// One job of count pages: page(i) composes page i when its turn comes, so
// a long list holds one page at a time, and each is stretched over rect.
// On nets, the pages fill the nets of a sheet in reading order, then the
// next sheet; a front whose net does not fit raises EPrinter (NetProblem)
// before anything is written. On a carrier, each page is a carrier sheet
// with the front at CarrierPlace; one that does not fit raises EPrinter
// (CarrierProblem) before anything is written.
// progress(done, count) follows each page. The job ends complete (the PDF
// in place, the document with the spooler) or, on any failure, is
// cancelled with nothing left behind, and the failure raised again.
using PageSource = std::function<std::shared_ptr<const TMetafile>(int index)>;
void PrintPages(TPrinter& printer, const TRect& rect, int count, const PageSource& page,
                const std::function<void(int, int)>& progress = {});

// One page: picture over rect.
void PrintPage(TPrinter& printer, const TRect& rect, std::shared_ptr<const TMetafile> picture);
