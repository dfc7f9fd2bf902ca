#pragma once
// What of a page would not print as the preview shows it: a text cut by the
// paper's edge or the printable area once the print shift has moved it, a
// net or a front on its carrier pushed past its sheet's edge, characters no
// face can draw. The window asks before printing such a page and the batch
// refuses it, by the same rules, from here.

#include "compose/Metafile.h"
#include "print/Calibration.h"

#include <QPageLayout>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

class TPrinter;

enum class PageEdge { Top, Bottom, Left, Right };

// 「下」 or "bottom".
QString EdgeName(PageEdge edge, bool english = false);

// Which text of a composed envelope (0 the title, 1 and 2 the names, in the
// order they are drawn) loses ink on the page as it is printed, and at
// which edge: the picture stretched over target (device pixels) and cut to
// its own extent, as a replay does, moved by shift (device pixels), and cut
// again to printable (device pixels, as target).
struct CutText {
    int text = 0;
    PageEdge edge = PageEdge::Bottom;
};
std::optional<CutText> ClippedText(const TMetafile& page, const QRectF& target, QPointF shift, const QRectF& printable);

// The edge of printable (device pixels, a sheet's printable area) that a
// net's outline or marks cross once the sheet's content is moved by shift,
// the nets of fronts of front pixels laid out as they are printed; nothing
// when every net stays within it or none fits at all.
std::optional<PageEdge> NetPastEdge(QSize front, QPointF shift, const QRectF& printable);

// The edge of the carrier sheet's printable area a front of front pixels
// crosses once moved by shift; nothing when it stays within it or does not
// fit at all.
std::optional<PageEdge> CarrierPastEdge(QSize front, const QPageLayout& sheet, QPointF shift);

// What would be printed wrong on printer as it is set up (its paper, net or
// carrier, and the print shift its next job takes), for a page of front
// pixels (the printable area a picture is stretched over).
struct PrintCut {
    enum class What { Text, Net, Carrier };
    What what = What::Text;
    int text = 0; // for What::Text, as CutText
    PageEdge edge = PageEdge::Bottom;
    // The print shift the check was made with; zero when none moved it.
    PageShift shift;
};
// The sheet's part: a net or a carrier front that the shift pushes off its
// sheet. The same for every page of a job.
std::optional<PrintCut> SheetCut(const TPrinter& printer, QSize front);
// The page's part: a text cut by the edge, after the shift of a front
// printed alone (a net or a carrier moves as a whole, its front with it).
std::optional<PrintCut> TextCut(const TPrinter& printer, const TMetafile& page, QSize front);

// The characters of each text of a composed envelope (in drawing order, as
// CutText counts them) that no installed face draws, each once; empty
// strings where every character is drawn.
std::vector<QString> MissingCharacters(const TMetafile& page);

// Each character of characters in its own 「」, as a message names them.
QString QuotedEach(const QString& characters);
