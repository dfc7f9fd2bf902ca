/*
 * Works out page layouts for a queue or a PDF file, then prints a run of pictures with them.
 * SetUpPrinter gives the printer the front's layout and, for a net or a carrier, the sheet's as
 * well; PrintPages reads the sheet back from the printer, so the set-up has to come first. Nets
 * may share a page, otherwise each picture gets its own. NetProblem puts the same question to
 * LayOutNets from layouts alone, so a misfit can be told before a job is started.
 */
#include "print/PageSetup.h"

#include "compose/Metafile.h"
#include "compose/SysUtils.h"
#include "print/Papers.h"

#include <cmath>

QPageLayout TargetLayout(const QString& queue, const QPageSize& paper, QPageLayout::Orientation orientation)
{
    // An empty queue stands for a PDF file, which has no printer margins to respect.
    if (queue.isEmpty()) return QPageLayout(paper, orientation, QMarginsF());
    return TargetLayout(MediaOf(queue), paper, orientation);
}

QPageLayout TargetLayout(const QueueMedia& media, const QPageSize& paper, QPageLayout::Orientation orientation)
{
    // A paper without margins of its own takes the range's. Turned, upright margins of left 3, top
    // 4, right 5, bottom 6 become left 6, top 3, right 4, bottom 5.
    const QMarginsF upright = media.MarginsFor(paper).value_or(media.rangeMargins);
    // A landscape page goes onto the upright paper turned a quarter
    // anticlockwise (orientation-requested 4): its left edge lies along
    // the paper's bottom, its top along the paper's left.
    const QMarginsF margins = orientation == QPageLayout::Landscape
                                  ? QMarginsF(upright.bottom(), upright.left(), upright.top(), upright.right())
                                  : upright;
    // Given as the minimum too, so that the layout's standard mode refuses narrower margins later.
    return QPageLayout(paper, orientation, margins, QPageLayout::Millimeter, margins);
}

void SetUpPrinter(TPrinter& printer, const PrintTarget& target, const QPageSize& paper,
                  QPageLayout::Orientation orientation, const std::optional<NetChoice>& net,
                  const std::optional<CarrierChoice>& carrier)
{
    // The queue's papers asked once for the front and the sheet alike.
    std::optional<QueueMedia> media = target.queue.isEmpty() ? std::nullopt : target.media;
    // From here on media is set exactly when there is a queue; SetDriverOptions below dereferences
    // it on that ground.
    if (!target.queue.isEmpty() && !media) media = MediaOf(target.queue);
    const auto layoutOf = [&](const QPageSize& size, QPageLayout::Orientation turn) {
        return media ? TargetLayout(*media, size, turn) : TargetLayout(QString(), size, turn);
    };
    // A front on a net or a carrier has no margins of its own: the sheet
    // has them.
    const bool borderless = target.borderless && !net && !carrier && media && media->TakesBorderless(paper);
    // Borderless asked for on a paper that does not take it falls back to the ordinary margins,
    // without an error.
    const QPageLayout layout = net || carrier || borderless
                                   ? QPageLayout(paper, orientation, QMarginsF(), QPageLayout::Millimeter)
                                   : layoutOf(paper, orientation);
    if (target.queue.isEmpty()) {
        printer.SetPdfFile(target.pdfFile, layout);
    } else {
        printer.SetQueue(target.queue, layout);
        printer.SetDriverOptions(*media);
        printer.SetBorderless(borderless);
    }
    // A net wins over a carrier if both are given. The sheet stays upright whatever the front's
    // orientation.
    if (net) printer.SetNet(NetSheet{layoutOf(net->sheet, QPageLayout::Portrait), net->folds});
    else if (carrier) printer.SetCarrier(CarrierSheet{layoutOf(carrier->sheet, QPageLayout::Portrait)});
}

QPageSize NetSheetFor(const QPageSize& queuePaper)
{
    return QPageSize(queuePaper.id() == QPageSize::Letter ? QPageSize::Letter : QPageSize::A4);
}

namespace {

QSize Printable(const QPageLayout& sheet)
{
    return PaintRectPixels(sheet).size();
}

QString DoesNotFit(const QPageSize& front, QSize panel, const QPageLayout& sheet)
{
    // The panel is in pixels, the size named in millimetres. The search lays nets out dozens of
    // times, so it runs only after a misfit.
    return NetDoesNotFit(PaperName(front), NetSheetName(sheet.pageSize()), LargestFrontThatFits(panel, Printable(sheet)));
}

} // namespace

QString NetProblem(const QPageLayout& front, const QPageLayout& sheet)
{
    const QSize panel = FullRectPixels(front).size();
    // The front counts with its whole paper, the sheet only with its printable area. An empty
    // string means at least one net fits.
    return LayOutNets(panel, Printable(sheet)) ? QString() : DoesNotFit(front.pageSize(), panel, sheet);
}

PageSetup PageOf(TPrinter& printer)
{
    PageSetup page;
    page.width = printer.PageWidth();
    page.height = printer.PageHeight();
    return page;
}

void PrintPages(TPrinter& printer, const TRect& rect, int count, const PageSource& page,
                const std::function<void(int, int)>& progress)
{
    const std::optional<NetSheet> sheet = printer.Net();
    std::optional<NetLayout> nets;
    if (sheet) {
        // Checked before BeginDoc, so a misfit throws with no document begun.
        nets = LayOutNets(RectSize(rect), Printable(sheet->layout));
        if (!nets) {
            const QPageSize front = printer.PageLayout().pageSize();
            EPrinter e(DoesNotFit(front, RectSize(rect), sheet->layout), EPrinter::Kind::NetDoesNotFit, PaperName(front));
            e.size = LargestFrontThatFits(RectSize(rect), Printable(sheet->layout));
            throw e;
        }
    }
    const std::optional<CarrierSheet> carrier = printer.Carrier();
    std::optional<QRect> place;
    if (carrier) {
        place = CarrierPlace(RectSize(rect), carrier->layout);
        if (!place) {
            const QPageSize front = printer.PageLayout().pageSize();
            EPrinter e(CarrierProblem(printer.PageLayout(), carrier->layout), EPrinter::Kind::CarrierDoesNotFit,
                       PaperName(front));
            e.size = LargestFrontOnCarrier(RectSize(rect), carrier->layout);
            throw e;
        }
    }
    // Never zero: LayOutNets returns nothing rather than an empty list of places.
    const int perPage = nets ? int(nets->places.size()) : 1;
    printer.BeginDoc();
    try {
        for (int i = 0; i < count; ++i) {
            // With 4 places and 10 pictures, new pages come before pictures 4 and 8, and no blank
            // one trails.
            if (i > 0 && i % perPage == 0) printer.NewPage();
            std::shared_ptr<const TMetafile> picture = page(i);
            if (nets) {
                DrawNet(printer.Canvas(), nets->places[i % perPage], nets->net, sheet->folds, picture.get());
            } else if (place) {
                // Edges are summed from the width and height because QRect's right() and bottom()
                // fall one pixel short.
                printer.StretchDraw(TRect{place->left(), place->top(), place->left() + place->width(),
                                          place->top() + place->height()},
                                    picture.get());
            } else {
                printer.StretchDraw(rect, picture.get());
            }
            // An exception thrown from progress, like one from page or EndDoc, aborts the job and
            // reaches the caller.
            if (progress) progress(i + 1, count);
        }
        printer.EndDoc();
    } catch (...) {
        printer.Abort();
        throw;
    }
}

void PrintPage(TPrinter& printer, const TRect& rect, std::shared_ptr<const TMetafile> picture)
{
    PrintPages(printer, rect, 1, [&picture](int) { return picture; });
}

GuidePlace GuidePlaceFor(const TPrinter& printer, const EnvelopeDescription& envelope)
{
    const int w = envelope.previewWidth, h = envelope.previewHeight;
    // Without a paper size there is no scale to divide by, so the guide fills the preview.
    if (envelope.paperWidth <= 0 || envelope.paperHeight <= 0) return GuidePlace{TRect{0, 0, w, h}, QSize(w, h)};
    const QRect whole = printer.FrontPaperPixels();
    const double sx = double(w) / envelope.paperWidth;
    const double sy = double(h) / envelope.paperHeight;
    // Rounded outwards so the guide covers the whole paper: at a scale of 0.25, edges at -50 and
    // 2050 become -13 and 513.
    return GuidePlace{TRect{int(std::floor(whole.left() * sx)), int(std::floor(whole.top() * sy)),
                            int(std::ceil((whole.left() + whole.width()) * sx)),
                            int(std::ceil((whole.top() + whole.height()) * sy))},
                      whole.size()};
}
