#pragma once
// Where a Gutenprint driver really puts ink. Its PPDs say every paper is
// printable to its edges (*ImageableArea 0 0 W H), and by default the
// driver then shrinks the whole page into the printer's real printable
// area: a page laid out on the PPD's word comes out some 5 % smaller. Jobs
// on such a queue ask the driver to keep the page's scale and position
// (StpiShrinkOutput Crop), and the page is laid out in the area the
// driver's own library computes for the model and paper.

#include <QByteArray>
#include <QMarginsF>

#include <optional>

// The model behind a Gutenprint PPD, with the defaults a job is printed
// with where it does not say otherwise.
struct GutenprintModel {
    QByteArray driver;    // *StpDriverName, e.g. "escp2-xp860"
    QByteArray mediaType; // *DefaultMediaType
    QByteArray inputSlot; // *DefaultInputSlot
    // Whether the PPD offers printing to the paper's edges (StpFullBleed).
    bool fullBleed = false;
};

// Nothing for a PPD that is not Gutenprint's.
std::optional<GutenprintModel> GutenprintModelOf(const QByteArray& ppd);

// A paper as the driver prints it: its margins upright in millimetres, and
// whether it prints the paper to its edges when asked to (StpFullBleed).
struct GutenprintArea {
    QMarginsF margins;
    bool borderless = false;
};

// The area for a paper upright in hundredths of a millimetre, named as the
// PPD names it (empty for a custom size). Nothing when Gutenprint's library
// is not on this computer (a queue served by another one) or does not know
// the model.
std::optional<GutenprintArea> GutenprintAreaOf(const GutenprintModel& model, int width, int length,
                                               const QByteArray& pageSizeName);

// Where nothing better is known, margins no Gutenprint inkjet prints into
// (its models keep 3 to 5.3 mm) on every side.
constexpr double kGutenprintSafeMargin = 6.5;
