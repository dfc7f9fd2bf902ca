/*
 * Carries out one batch run in one of four ways: the calibration sheet, the carrier's guide, a
 * preview picture of the first envelope, or a job with a page for each row. MakePlan comes first,
 * and its printer, page size and rows feed whichever way is taken. Pages are composed inside the
 * callback given to PrintPages, so a bad row throws out of the middle of the job. The handlers at
 * the end turn the printing, picture and font code's errors into BatchError.
 */
#include "batch/Batch.h"

#include "batch/BatchText.h"
#include "batch/Explain.h"
#include "batch/Plan.h"
#include "compose/Envelope.h"
#include "print/CalibrationSheet.h"
#include "print/Net.h"
#include "print/PrintCheck.h"

#include <QCoreApplication>

// The first of the three variables that is not empty decides alone: LC_ALL=C with LANG=ja_JP.UTF-8
// gives false, while an empty LC_ALL leaves the choice to the next.
bool JapaneseMessages()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty()) return value.startsWith("ja");
    }
    return false;
}

BatchResult RunBatch(const BatchOptions& o, const std::function<void(int, int)>& progress,
                     const std::function<void(const QString&)>& note)
{
    CompositionContext context;
    BatchPlan plan;
    try {
        // Everything that can be checked is checked before a page is
        // composed.
        MakePlan(o, context, note, plan);
        TPrinter& printer = *plan.printer;
        if (o.calibrationSheet) {
            PrintCalibrationSheet(printer);
            return BatchResult{0, printer.LastJobId(), printer.TakeWarnings()};
        }
        if (o.carrierGuide) {
            PrintCarrierGuide(printer);
            return BatchResult{0, printer.LastJobId(), printer.TakeWarnings()};
        }

        // Shared by all calls of compose; each call sets both names, so an empty second name also
        // clears that of the row before.
        EnvelopeDescription envelope = plan.envelope;
        const auto compose = [&](const NameRow& row) {
            envelope.name1 = row.name1;
            envelope.name2 = row.name2;
            return ComposeEnvelope(envelope, context);
        };
        if (!o.preview.isEmpty()) {
            const QRectF pageRect(0, 0, plan.page.width, plan.page.height);
            const std::shared_ptr<TMetafile> picture = compose(*plan.first);
            // For a preview a cut text or a missing character is only noted, and the picture is
            // still written; in a job it throws, unless it is a cut that allowClipping lets
            // through.
            if (const std::optional<CutText> clipping = ClippedText(*picture, pageRect, QPointF(), pageRect);
                clipping && note)
                note(ClippingText(*clipping, o, *plan.first));
            const std::vector<QString> missing = MissingCharacters(*picture);
            for (std::size_t i = 0; i < missing.size() && note; ++i)
                if (!missing[i].isEmpty()) note(MissingText(int(i), missing[i], o, *plan.first));
            WritePreview(*picture, plan.target, o.force);
            return BatchResult{1, 0, {}};
        }

        // Each page is composed when the job reaches it, so a long list
        // holds one page at a time; a row that cannot be composed whole
        // cancels the job, and nothing is written or sent.
        NamesReader names = *plan.names;
        PrintPages(
            printer, plan.page.Page(), plan.count,
            [&](int) {
                // The job asks for the pages in order, each once.
                NameRow row;
                try {
                    // Next gives nothing past the last row, so plan.count must not exceed the rows
                    // this reader still has.
                    row = *names.Next();
                } catch (const NamesError& e) {
                    throw BatchError{NamesErrorText(e, o.names)};
                }
                std::shared_ptr<TMetafile> picture = compose(row);
                if (!o.allowClipping) {
                    if (const std::optional<PrintCut> cut = TextCut(printer, *picture, RectSize(plan.page.Page())))
                        throw BatchError{ClippingText(CutText{cut->text, cut->edge}, o, row, cut->shift)};
                }
                const std::vector<QString> missing = MissingCharacters(*picture);
                // allowClipping does not cover this: a character no face draws cancels the job
                // either way.
                for (std::size_t i = 0; i < missing.size(); ++i)
                    if (!missing[i].isEmpty()) throw BatchError{MissingText(int(i), missing[i], o, row)};
                return picture;
            },
            progress);
        return BatchResult{plan.count, printer.LastJobId(), printer.TakeWarnings() + plan.warnings};
    } catch (const EPrinter& e) {
        throw Explain(e, o.net ? NetSheetName(o.net->sheet) : QString());
    } catch (const EInvalidGraphic& e) {
        throw Explain(e);
    } catch (const EFontError& e) {
        throw Explain(e);
    } catch (const Exception& e) {
        throw BatchError{e.Message};
    }
}
