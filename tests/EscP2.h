#pragma once
// What an Epson ESC/P2 stream, as Gutenprint writes it, puts on paper: per
// page the units the driver chose and where its ink lies, so that a test
// can hold what a real driver made against what the program meant.
//
// The driver's coordinates, (0,0): horizontally, the printer's position 0,
// which Gutenprint takes to be the left edge of the printable area it gives
// the paper (its left margin: 9 pt, 3.175 mm, on the XP-860 for A4 and for
// custom sizes alike), as it sends no ESC ( $ for an image that starts
// there; vertically, the top margin that ESC ( c sets, from which ESC ( v
// moves count. Gutenprint sets that margin an inch above the paper's top
// edge (-720/720 in on the XP-860), so a page's y on paper is its y here
// plus topMarginMm. Each raster line of a block is printed by the next
// nozzle down, one nozzle pitch (ESC ( D) below the last; at the default
// quality Gutenprint weaves in software (ESC ( i 0), moving the paper less
// than a head's height between passes so that each row is printed by
// several passes, which an extent and a bitmap taken over every pass need
// not untangle.

#include <QByteArray>
#include <QImage>
#include <QRectF>

#include <optional>
#include <vector>

struct EscP2Page {
    // Units per inch from ESC ( U: of page sizes and margins (ESC ( C,
    // ESC ( c, ESC ( S), of vertical moves and of horizontal positions.
    int pageUnit = 0;
    int verticalUnit = 0;
    int horizontalUnit = 0;
    // The printed dots' pitch from ESC ( D, per inch.
    int nozzlesPerInch = 0;
    int dotsPerInch = 0;
    // The paper as the driver described it (ESC ( S, ESC ( C), in mm;
    // empty when it did not.
    QSizeF paperMm;
    // Where vertical position 0 lies below the paper's top edge (ESC ( c),
    // in mm: negative when above it.
    double topMarginMm = 0;
    // The ink's bounds in mm, left, top, right and bottom, in the driver's
    // coordinates; nothing for a page without ink.
    std::optional<QRectF> inkMm;
    // Every ink dot, coarsely: one pixel per cellMm square, black where
    // any colour was put, covering the driver's coordinates from (0,0).
    QImage ink;
    double cellMm = 0.1;
};

// Every page of the stream, in order; cellMm is the bitmap's cell size.
std::vector<EscP2Page> DecodeEscP2(const QByteArray& stream, double cellMm = 0.1);

// The separate marks of an ink bitmap of cellMm cells (a page's, of either
// kit), each as its bounds in mm, from top to bottom and then left to
// right; cells within gapMm of one another belong to one mark, so that a
// dithered grey or a weave's missing dot does not split one.
std::vector<QRectF> InkMarks(const QImage& ink, double cellMm, double gapMm = 0.5);
