#pragma once
// The batch program's words for what stops a run or is worth noting, in
// the locale's language, with the option or command that helps.

#include "batch/Batch.h"
#include "batch/NamesCsv.h"
#include "compose/Envelope.h"
#include "compose/SysUtils.h"
#include "print/PrintCheck.h"
#include "print/PrinterError.h"
#include "print/Spooler.h"

#include <QPageSize>
#include <QString>

// A row of the list that cannot be read, at file:line.
QString NamesErrorText(const NamesError& e, const QString& file);

// A paper the printer does not take, with its limit and what to do.
BatchError PaperRefused(const QueueMedia& media, const QPageSize& paper, const QString& queue);

// The printing, picture and font code's errors. sheet: the sheet nets go
// on, when they do.
BatchError Explain(const EPrinter& e, const QString& sheet = QString());
BatchError Explain(const EInvalidGraphic& e);
BatchError Explain(const EFontError& e);

// A text of row cut by an edge; shift: the print shift the page was
// checked with, named when it is one.
QString ClippingText(const CutText& clipping, const BatchOptions& o, const NameRow& row, PageShift shift = {});

// Characters of a text that no installed face draws: they would print as
// boxes or blank cells. text counts as CutText does.
QString MissingText(int text, const QString& missing, const BatchOptions& o, const NameRow& row);

// A face named on the command line that is not there, or cannot be read,
// is set in another one: said once, as the window's font dialog says it.
// Empty when the face is there.
QString StandInText(CompositionContext& context, const QString& faceName, const QString& option);
