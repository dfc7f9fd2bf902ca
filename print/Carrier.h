#pragma once
// A front printed on a carrier sheet (台紙): the user tapes a bought
// envelope onto a plain sheet the printer feeds, and the front lands on
// the envelope. The front is composed for its own paper as always; the
// print layer places it at one fixed rectangle of the sheet, the same for
// the guide sheet that shows where to tape the envelope and for every
// print, so that an envelope taped on the outline is printed exactly.
//
// Everything is in printer pixels (600 per inch), from the top left of the
// sheet's printable area as a job's canvas has it.

#include <QPageLayout>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;
class TPrinter;

// What is chosen for a job on a carrier: the sheet's paper, A4, Letter or
// はがき.
struct CarrierChoice {
    QPageSize sheet = QPageSize(QPageSize::A4);
};

// The same as a printer holds it: the sheet upright within the printer's
// own margins for that paper.
struct CarrierSheet {
    QPageLayout layout;
};

// How the sheet is named to the user: "A4", "Letter" or "はがき".
QString CarrierSheetName(const QPageSize& sheet);

// The sheets a carrier may be: A4, Letter and はがき.
bool IsCarrierSheet(const QPageSize& size);

// Where a front of front printer pixels goes on sheet: centred on the
// paper, then moved just enough to lie wholly inside the printable area
// with the guide's outline around it, on whole pixels. Nothing when it is
// larger than that.
std::optional<QRect> CarrierPlace(QSize front, const QPageLayout& sheet);

// The largest front of the same proportions, in whole millimetres, that
// fits sheet's printable area; an empty size when none does.
QSize LargestFrontOnCarrier(QSize front, const QPageLayout& sheet);

// Why a front does not fit a carrier sheet, in Japanese, naming the largest
// front that does. frontName: as the paper list names it.
QString CarrierDoesNotFit(const QString& frontName, const QString& sheetName, QSize largestMm);

// Why a front (its whole page) cannot go on sheet, in Japanese; empty when
// it fits.
QString CarrierProblem(const QPageLayout& front, const QPageLayout& sheet);

// Draws the guide for printer's carrier, front, target and shift on a
// painter whose origin is the printable area's corner: the outline where
// the front prints, the edge that goes first, and how to tape the envelope.
// printer must be set to a carrier whose front fits.
void DrawCarrierGuide(QPainter& painter, const TPrinter& printer);

// Prints the guide as one job of one page on printer's carrier sheet,
// shifted as every job to it is. Raises EPrinter, also when the printer is
// not set to a carrier or the front does not fit.
void PrintCarrierGuide(TPrinter& printer);
