#pragma once
// What a PPD queue's filters hand its driver: the CUPS raster pages that
// Ghostscript draws for the PPD's options, each with the header facts the
// driver goes by and where the ink lies on the paper.
//
// Ink is in mm from the paper's top left corner. The raster need not cover
// the paper: Ghostscript draws only the PPD's imageable area for hpcups
// and brlaser (HWMargins), and says so in Margins, the raster's offset
// from the paper's lower left in points; Gutenprint's raster is the whole
// paper (Margins 0 0), which its driver then cuts or shrinks.

#include "EscP2.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct RasterPage {
    QSizeF pagePoints;        // cupsPageSize (PageSize where that is not given)
    QSize resolution;         // HWResolution, dots per inch
    QSize pixels;             // cupsWidth, cupsHeight
    QRectF imagingBoxPoints;  // cupsImagingBBox (or ImagingBoundingBox): left, bottom, right, top as x, y, x2, y2
    QPointF marginsPoints;    // Margins
    QString pageSizeName;     // cupsPageSizeName
    int colorSpace = 0;       // cupsColorSpace
    int bitsPerColor = 0;
    int bitsPerPixel = 0;
    std::optional<QRectF> inkMm;
    QImage ink;               // as EscP2Page's, from the paper's top left
    double cellMm = 0.1;
};

// Writes to path the PPD that "lpadmin -m model" would give a queue, made
// by the same program of cupsd's that makes it then, so that no queue or
// running cupsd is needed; false when no driver installed has that model.
bool DriverPpd(const QString& model, const QString& path);

// Every page of a raster stream read from fd (left open).
std::vector<RasterPage> ReadCupsRaster(int fd, double cellMm = 0.1);

// The pages the PPD's filters make of a PDF with the options given (each
// "name=value"), as cupsfilter runs them without a queue; nothing when it
// fails, with its messages in log.
std::optional<std::vector<RasterPage>> FilterToRaster(const QString& ppd, const QString& pdf,
                                                      const QStringList& options, QString* log = nullptr);

// What the whole chain of a PPD's filters, its driver's too, sends the
// printer for a PDF (the same as a queue of that PPD would), without a
// queue; nothing when it fails.
std::optional<QByteArray> FilterToPrinter(const QString& ppd, const QString& pdf, const QStringList& options,
                                          QString* log = nullptr);
