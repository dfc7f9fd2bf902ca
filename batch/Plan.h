#pragma once
// What a run will do, made from its options before anything is composed.
// Each check is one function, raising BatchError or the printing, picture
// and font code's errors; a run composes and prints only a plan that
// passed them all.

#include "batch/Batch.h"
#include "batch/NamesCsv.h"
#include "batch/OutputFiles.h"
#include "compose/Envelope.h"
#include "print/PageSetup.h"
#include "print/Printer.h"

#include <QStringList>

#include <functional>
#include <optional>

struct BatchPlan {
    // The list, read through once: the rows are read again one by one as
    // the pages are composed. Nothing for a sheet.
    std::optional<NamesReader> names;
    std::optional<FileId> listId;
    int count = 0;
    std::optional<NameRow> first;

    QString output; // the PDF, absolute; "-"; or empty for a printer
    QString target; // the file written: the preview picture or the PDF

    std::optional<TPrinter> printer; // set up for the job
    PageSetup page;                  // its page, for an envelope
    EnvelopeDescription envelope;    // the options' texts on that page, the background read
    std::optional<QuietStandardError> quiet; // while pictures are decoded
    QStringList warnings;            // what does not stop the run
};

// Makes the plan for o into plan, check by check; note(text) for what is
// worth knowing but not an error. context composes the pages later.
void MakePlan(const BatchOptions& o, CompositionContext& context, const std::function<void(const QString&)>& note,
              BatchPlan& plan);

// The checks, in the order they are made.
void ReadNames(const BatchOptions& o, CompositionContext& context, const std::function<void(const QString&)>& note,
               BatchPlan& plan);
void ChooseFiles(const BatchOptions& o, BatchPlan& plan);
void CheckBackgroundFormat(const BatchOptions& o);
// The queue's papers, asked once: a paper the printer cannot take would be
// cancelled by it.
void CheckPrinterTakesPaper(const BatchOptions& o, PrintTarget& where);
void SetUpJob(const BatchOptions& o, PrintTarget where, BatchPlan& plan);
// A net or a carrier front that the print shift pushes off its sheet.
void CheckShift(const BatchOptions& o, BatchPlan& plan);
void ReadBackground(const BatchOptions& o, BatchPlan& plan);
// The guide, straightened, for a preview picture; nothing else shows it.
void ReadGuide(const BatchOptions& o, CompositionContext& context, const std::function<void(const QString&)>& note,
               BatchPlan& plan);

// What of the background picture the print shift moves off the printable
// area, as a note naming the millimetres cut at each edge; empty when
// nothing is cut. A background may be meant to bleed: this is worth
// knowing, never a reason not to print. The picture is placed as the page
// is replayed: its rectangle (preview pixels) cut to the picture's extent,
// stretched over target (device pixels, the printable area) and moved by
// the shift.
QString BackgroundCut(const EnvelopeDescription& e, const QRectF& target, PageShift shift);
