/*
 * Turns CUPS raster data into pages that can be measured: each gets its header's geometry, a
 * coarse map of where ink falls, and the bounds of that ink in millimetres from the page's top
 * left corner. Read does this for both sources, a file descriptor in ReadCupsRaster and a running
 * cupsfilter in FilterToRaster, whose output FromProcess passes on as it arrives. FilterToPrinter
 * runs the same tool but keeps the printer's bytes undecoded, and DriverPpd writes out the PPD
 * such runs need. The filter runs drain the output first and then let Finished collect the log and
 * judge the exit.
 */
#include "CupsRaster.h"

#include <QFileInfo>
#include <QProcess>

#include <cups/raster.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <unistd.h>

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kMmPerPoint = kMmPerInch / 72;

// Spaces of light rather than of ink: there a blank pixel is all ones.
bool Additive(int space)
{
    switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_RGBA:
    case CUPS_CSPACE_RGBW:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB:
        return true;
    // Every other space counts as ink, where a blank pixel is zero.
    default:
        return false;
    }
}

// Takes the stream in its fixed order, a header and then that page's lines, until no further
// header comes. A null raster gives no pages.
std::vector<RasterPage> Read(cups_raster_t* raster, double cellMm)
{
    std::vector<RasterPage> pages;
    cups_page_header2_t h;
    std::vector<unsigned char> line;
    while (raster && cupsRasterReadHeader2(raster, &h)) {
        RasterPage page;
        // PageSize and ImagingBoundingBox are whole points; a size such as
        // HP's A4 (595.44 x 841.68) or 105 x 235 mm is exact only in their
        // floating point twins, and the raster lies against the true edge.
        const bool exact = h.cupsPageSize[0] > 0 && h.cupsPageSize[1] > 0;
        page.pagePoints = exact ? QSizeF(h.cupsPageSize[0], h.cupsPageSize[1]) : QSizeF(h.PageSize[0], h.PageSize[1]);
        page.resolution = QSize(int(h.HWResolution[0]), int(h.HWResolution[1]));
        page.pixels = QSize(int(h.cupsWidth), int(h.cupsHeight));
        page.imagingBoxPoints =
            exact && h.cupsImagingBBox[2] > 0
                ? QRectF(QPointF(h.cupsImagingBBox[0], h.cupsImagingBBox[1]),
                         QPointF(h.cupsImagingBBox[2], h.cupsImagingBBox[3]))
                : QRectF(QPointF(h.ImagingBoundingBox[0], h.ImagingBoundingBox[1]),
                         QPointF(h.ImagingBoundingBox[2], h.ImagingBoundingBox[3]));
        page.marginsPoints = QPointF(h.Margins[0], h.Margins[1]);
        page.pageSizeName = QString::fromUtf8(h.cupsPageSizeName);
        page.colorSpace = int(h.cupsColorSpace);
        page.bitsPerColor = int(h.cupsBitsPerColor);
        page.bitsPerPixel = int(h.cupsBitsPerPixel);
        page.cellMm = cellMm;

        // The floor of 1 keeps a header without a resolution from dividing by zero. At 600 dpi a
        // pixel is 25.4 / 600, about 0.042 mm.
        const double xMm = kMmPerInch / std::max(1u, h.HWResolution[0]);
        const double yMm = kMmPerInch / std::max(1u, h.HWResolution[1]);
        // The bitmap's top left corner, measured down from the page's top. Margins holds the left
        // and bottom margins, so the top is found from below: on a 792 point page with a bottom
        // margin of 18, the bitmap ends at 774 points, 273.05 mm; 6300 lines at 600 dpi take 266.7
        // mm, so it starts at 6.35 mm.
        const QPointF origin(h.Margins[0] * kMmPerPoint,
                             (page.pagePoints.height() - h.Margins[1]) * kMmPerPoint - h.cupsHeight * yMm);
        // Rounded up so that a partly covered cell at the far edge still has a place: 595 points
        // are 209.9 mm, which makes 2100 cells of 0.1 mm.
        page.ink = QImage(std::max(1, int(std::ceil(page.pagePoints.width() * kMmPerPoint / cellMm))),
                          std::max(1, int(std::ceil(page.pagePoints.height() * kMmPerPoint / cellMm))),
                          QImage::Format_Grayscale8);
        page.ink.fill(255);

        const bool additive = Additive(page.colorSpace);
        const int bpp = std::max(1, page.bitsPerPixel);
        // All ones over the pixel's width, such as 0xffffff for 24 bits. 64 bits are a case apart
        // because shifting a 64-bit value by 64 is undefined.
        const unsigned long long blank = additive ? (bpp >= 64 ? ~0ull : (1ull << bpp) - 1) : 0;
        line.resize(h.cupsBytesPerLine);
        // Bounds in pixels of the bitmap; right stays -1 while no ink has been found.
        int left = INT_MAX, right = -1, top = -1, bottom = -1;
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            // A short read ends this page's lines, but the page is still kept with the ink found
            // so far.
            if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) break;
            const unsigned char white = additive ? 0xff : 0;
            // Most of a page is usually blank, so a blank line is passed over whole, before its
            // pixels are unpacked.
            if (std::all_of(line.begin(), line.end(), [&](unsigned char b) { return b == white; })) continue;
            const int cy = int((origin.y() + y * yMm) / cellMm);
            // Null for a row beyond the page: its ink is left out of the map but still widens the
            // bounds, so inkMm can show ink past the edge.
            uchar* cells = cy >= 0 && cy < page.ink.height() ? page.ink.scanLine(cy) : nullptr;
            for (unsigned x = 0; x < h.cupsWidth; ++x) {
                unsigned long long value = 0;
                if (bpp < 8) {
                    const unsigned bit = x * bpp;
                    // Small pixels are packed from the high bit down: with 2 bits each, pixel 5
                    // starts at bit 10, which is byte 1, shifted right by 8 - 2 - 2 = 4.
                    value = (line[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                } else {
                    for (int b = 0; b < bpp / 8; ++b) value = value << 8 | line[size_t(x) * (bpp / 8) + b];
                }
                if (value == blank) continue;
                left = std::min(left, int(x));
                right = std::max(right, int(x));
                if (top < 0) top = int(y);
                bottom = int(y);
                const int cx = int((origin.x() + x * xMm) / cellMm);
                // One pixel that is not blank, however faint, marks the whole cell. A 0.1 mm cell
                // spans about 2.4 pixels at 600 dpi.
                if (cells && cx >= 0 && cx < page.ink.width()) cells[cx] = 0;
            }
        }
        // The 1 added to right and bottom takes in the last pixel's full width and height. A page
        // without ink keeps inkMm as it was constructed.
        if (right >= 0)
            page.inkMm = QRectF(QPointF(origin.x() + left * xMm, origin.y() + top * yMm),
                                QPointF(origin.x() + (right + 1) * xMm, origin.y() + (bottom + 1) * yMm));
        pages.push_back(std::move(page));
    }
    return pages;
}

// cupsfilter's output as it comes, so that a 600 dpi colour page (over a
// hundred megabytes) is read as it is made rather than kept.
ssize_t FromProcess(void* context, unsigned char* buffer, size_t bytes)
{
    auto* process = static_cast<QProcess*>(context);
    // Returning 0 tells the raster reader that the stream has ended, so it is done only when the
    // process has stopped and nothing is left to read. A pause in a running filter just leads to
    // another wait.
    while (process->bytesAvailable() == 0) {
        if (process->state() == QProcess::NotRunning) return 0;
        process->waitForReadyRead(60000);
        if (process->bytesAvailable() == 0 && process->state() == QProcess::NotRunning) return 0;
    }
    return process->read(reinterpret_cast<char*>(buffer), qint64(bytes));
}

QStringList Arguments(const QString& ppd, const QString& pdf, const QStringList& options, const char* format)
{
    QStringList arguments{QStringLiteral("-p"), ppd, QStringLiteral("-m"), QString::fromLatin1(format)};
    // Without -e cupsfilter stops short of a PPD's driver (it made
    // PostScript for Gutenprint's); with it, it runs every filter the PPD
    // names, as cupsd does.
    if (qstrcmp(format, "application/vnd.cups-raster") != 0) arguments.prepend(QStringLiteral("-e"));
    for (const QString& option : options) arguments << QStringLiteral("-o") << option;
    return arguments << pdf;
}

bool Finished(QProcess& process, QString* log)
{
    // The result is not used, since waitForFinished also returns false for a process that had
    // already ended; the exit status and code decide instead.
    process.waitForFinished(120000);
    if (log) *log = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool DriverPpd(const QString& model, const QString& path)
{
    const QByteArray serverBin = qgetenv("CUPS_SERVERBIN");
    QProcess driverd;
    driverd.setStandardOutputFile(path);
    driverd.setStandardErrorFile(QProcess::nullDevice());
    driverd.start((serverBin.isEmpty() ? QStringLiteral("/usr/lib/cups") : QString::fromLocal8Bit(serverBin)) +
                      QStringLiteral("/daemon/cups-driverd"),
                  {QStringLiteral("cat"), model});
    // An empty file counts as failure even when the exit code is 0.
    return driverd.waitForFinished(60000) && driverd.exitStatus() == QProcess::NormalExit &&
           driverd.exitCode() == 0 && QFileInfo(path).size() > 0;
}

std::vector<RasterPage> ReadCupsRaster(int fd, double cellMm)
{
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    std::vector<RasterPage> pages = Read(raster, cellMm);
    // This frees the raster stream only; fd stays open and remains the caller's to close.
    if (raster) cupsRasterClose(raster);
    return pages;
}

std::optional<std::vector<RasterPage>> FilterToRaster(const QString& ppd, const QString& pdf,
                                                      const QStringList& options, QString* log)
{
    QProcess process;
    process.start(QStringLiteral("cupsfilter"),
                  Arguments(ppd, pdf, options, "application/vnd.cups-raster"));
    if (!process.waitForStarted()) return std::nullopt;
    // The stream reads from process through the context pointer, so it has to be closed before
    // process goes out of scope.
    cups_raster_t* raster = cupsRasterOpenIO(FromProcess, &process, CUPS_RASTER_READ);
    std::vector<RasterPage> pages = Read(raster, 0.1);
    if (raster) cupsRasterClose(raster);
    process.readAllStandardOutput();
    // Finished comes first so that log is filled even when no page was read.
    if (!Finished(process, log) || pages.empty()) return std::nullopt;
    return pages;
}

std::optional<QByteArray> FilterToPrinter(const QString& ppd, const QString& pdf, const QStringList& options,
                                          QString* log)
{
    QProcess process;
    process.start(QStringLiteral("cupsfilter"), Arguments(ppd, pdf, options, "printer/driver"));
    if (!process.waitForStarted()) return std::nullopt;
    QByteArray out;
    // Both conditions are needed: the process can end with its last bytes still unread, and it can
    // be running with nothing to read yet.
    while (process.state() != QProcess::NotRunning || process.bytesAvailable()) {
        process.waitForReadyRead(1000);
        out += process.readAllStandardOutput();
    }
    if (!Finished(process, log) || out.isEmpty()) return std::nullopt;
    return out;
}
