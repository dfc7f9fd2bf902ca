#include "print/PageSetup.h"

#include "compose/Metafile.h"

QPageLayout TargetLayout(const QString& queue, const QPageSize& paper, QPageLayout::Orientation orientation)
{
    if (queue.isEmpty()) return QPageLayout(paper, orientation, QMarginsF());
    return TargetLayout(DefaultLayoutFor(queue), paper, orientation);
}

QPageLayout TargetLayout(const QPageLayout& queueLayout, const QPageSize& paper, QPageLayout::Orientation orientation)
{
    QPageLayout layout = queueLayout;
    layout.setPageSize(paper, layout.minimumMargins());
    layout.setOrientation(orientation);
    return layout;
}

void SetUpPrinter(TPrinter& printer, const PrintTarget& target, const QPageSize& paper,
                  QPageLayout::Orientation orientation, const std::optional<QPageLayout>& queueLayout)
{
    const QPageLayout layout = queueLayout && !target.queue.isEmpty() ? TargetLayout(*queueLayout, paper, orientation)
                                                                      : TargetLayout(target.queue, paper, orientation);
    if (target.queue.isEmpty()) {
        printer.SetPdfFile(target.pdfFile, layout);
    } else {
        printer.SetQueue(target.queue, layout);
    }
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
    printer.BeginDoc();
    try {
        for (int i = 0; i < count; ++i) {
            if (i > 0) printer.NewPage();
            std::shared_ptr<const TMetafile> picture = page(i);
            printer.StretchDraw(rect, picture.get());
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
