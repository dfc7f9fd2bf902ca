#pragma once
// The calibration sheet: a page from which a person with a ruler reads how
// far a printer puts the page off, and what to type into the printer
// setup's 「右へ」「下へ」.
//
// Four lines, each kSheetMarkInset in from an edge of the paper, form a
// frame; a tick from the middle of each line towards its edge, labelled
// with that distance, shows where to measure. The sheet is printed with
// the shift it names on it, and says what to type in terms of the two
// measurements: 「右へ」 = (inset + the printed shift) − the left distance,
// and the same for 「下へ」 from the top. Printed again with those values,
// every line lies its inset from its edge: the frame sits evenly on the
// paper, which is seen at a glance and confirmed with the ruler.

#include <QFont>
#include <QPageLayout>

class QPainter;
class TPrinter;

// How far in from each edge of the paper the lines are, in millimetres, on
// any paper at least four times as wide and as high.
inline constexpr double kSheetMarkInset = 10.0;

// The inset on paper of width × height millimetres: kSheetMarkInset, or a
// quarter of the shorter side of a smaller paper, in whole millimetres.
double SheetMarkInset(const QSizeF& paperMillimetres);

// Draws the sheet for printer's target, paper, orientation and shift on a
// painter whose origin is the printable area's corner, in printer pixels.
void DrawCalibrationSheet(QPainter& painter, const TPrinter& printer);

// Prints the sheet as one job of one page on printer's target, paper and
// orientation, shifted as every job to it is. Raises EPrinter.
void PrintCalibrationSheet(TPrinter& printer);

// The words on the printed sheets (this one and the carrier's guide): a
// Gothic face that reads at small sizes, heightMillimetres high on paper,
// in printer pixels.
QFont SheetFont(double heightMillimetres, bool bold = false);
