#pragma once
// An envelope front printed as a net (展開図) to cut out and fold: the front
// panel in the middle; a side flap each way, the left one with a glue strip
// (のりしろ) that the right one overlaps behind the front; a bottom flap,
// glued, under both; a top flap with tapered corners that closes it. The
// front is composed for its own paper as always; the print layer places it
// on as many nets as fit a sheet, turned a quarter where that fits more.
//
// Everything is in printer pixels (600 per inch). A net is described in its
// front panel's frame: the panel is (0, 0)–(front width, front height), so
// the composed picture lands on whole pixels exactly as on its own paper.

#include <QLineF>
#include <QPageLayout>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTransform>

#include <optional>
#include <vector>

class QPainter;
class TMetafile;

// How the folds are shown: short dashes along them, or only short ticks
// that continue them outside the cut outline, so that nothing is printed
// on the front itself.
enum class FoldMarks { Dashes, Ticks };

// What is chosen for a job of nets: the sheet's paper and the fold marks.
struct NetChoice {
    QPageSize sheet = QPageSize(QPageSize::A4);
    FoldMarks folds = FoldMarks::Dashes;
};

// How the sheet is named to the user: "A4" or "Letter".
QString NetSheetName(const QPageSize& sheet);

// The same as a printer holds it: the sheet laid out upright within the
// printer's own margins.
struct NetSheet {
    QPageLayout layout;
    FoldMarks folds = FoldMarks::Dashes;
};

// The proportions, in millimetres where they are fixed, as fractions of
// the front where they grow with it.
namespace net {
inline constexpr double kGlueMm = 8;           // the side glue strip, on the left flap
inline constexpr double kSideTaperMm = 5;      // side flaps' corners, at most an eighth of the height
inline constexpr double kBottomTaperMm = 5;    // bottom flap's corners, at most an eighth of the width
inline constexpr double kTopFlapOfHeight = 0.25;
inline constexpr double kTopTaperOfWidth = 1.0 / 6;
inline constexpr double kBottomFlapOfHeight = 1.0 / 3;
inline constexpr double kBleedMm = 2;          // the picture past the folds
inline constexpr double kTickGapMm = 1;        // from the outline to a tick
inline constexpr double kTickLengthMm = 4;
inline constexpr double kSpacingMm = 5;        // between nets on a sheet
inline constexpr double kLineMm = 0.2;         // cut and fold lines
} // namespace net

// Millimetres in printer pixels.
double NetPixels(double mm);

// One net in its front panel's frame.
struct Net {
    QRectF panel;                 // the front: (0, 0, width, height)
    QPolygonF outline;            // the cut outline, clockwise from the panel's top left corner
    std::vector<QLineF> folds;    // the panel's edges: top, right, bottom, left
    std::vector<QLineF> ticks;    // two for each fold, outside the outline
    std::vector<QPolygonF> glue;  // のりしろ: the left flap's strip, and the bottom flap where the side flaps cover it
    QRectF extent;                // all that is printed: the outline and the ticks, with their lines' width
};

// The net for a front of front printer pixels.
Net NetFor(QSize front);

// Nets on one sheet.
struct NetLayout {
    Net net;
    bool turned = false;              // a quarter anticlockwise: the top flap to the left
    std::vector<QTransform> places;   // net frame to page, in reading order
};

// As many nets as fit printable (the sheet's printable area, its top left
// the page's origin), upright or turned, whichever holds more, centred and
// each front on whole pixels. Nothing when not even one fits.
std::optional<NetLayout> LayOutNets(QSize front, QSize printable);

// The largest front of the same proportions, in whole millimetres, whose
// net fits printable; an empty size when none does.
QSize LargestFrontThatFits(QSize front, QSize printable);

// Why a front's net does not fit a sheet, in Japanese, naming the largest
// front that does. frontName: as the paper list names it.
QString NetDoesNotFit(const QString& frontName, const QString& sheetName, QSize largestMm);

// Draws one net through place: the glue marks, the front with its bleed,
// the fold marks and the cut outline. front may be null: the net alone.
// What the bleed past the folds is drawn from: the bands of the front
// along its folds, all it shows, kept once for a job wherever the same; or
// the whole front, drawn afresh for each net (the plain way, to compare
// with).
enum class BleedSource { Bands, WholeFront };
void DrawNet(QPainter& painter, const QTransform& place, const Net& net, FoldMarks folds, const TMetafile* front,
             BleedSource source = BleedSource::Bands);
