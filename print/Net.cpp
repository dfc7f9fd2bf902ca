#include "print/Net.h"

#include <QtMath>

#include "compose/Metafile.h"
#include "print/Printer.h"
#include "print/SheetText.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace net;

namespace {

const QColor kCutColour(0, 0, 0);
const QColor kFoldColour(128, 128, 128);
const QColor kGlueColour(234, 234, 234);
const QColor kGlueLabelColour(160, 160, 160);

// The panel as a raster at half the printer's resolution, for the bleed:
// what lies past a fold is cut off or folded under, and a raster drawn
// eight times is stored in the document once.
constexpr int kBleedReduction = 2;

// The fold from `from` to `to` continued past `to`, outside the outline.
QLineF Tick(QPointF from, QPointF to)
{
    const QLineF fold(from, to);
    const QPointF along = (to - from) / fold.length();
    return QLineF(to + along * NetPixels(kTickGapMm), to + along * NetPixels(kTickGapMm + kTickLengthMm));
}

// The quarter turn anticlockwise on the page (y down): up becomes left.
QTransform Turned(QPointF origin)
{
    return QTransform(0, -1, 1, 0, origin.x(), origin.y());
}

// On one axis, x -> shift - x mirrors across the panel's low edge (side
// -1) or its high edge (side 1); side 0 leaves the axis alone.
qreal MirrorShift(int side, qreal low, qreal high)
{
    return side < 0 ? 2 * low : side > 0 ? 2 * high : 0;
}

void DrawBleed(QPainter& p, const Net& net, const TMetafile& front, BleedSource source)
{
    const QRectF panel = net.panel;
    const QSize reduced = (panel.size() / kBleedReduction).toSize().expandedTo(QSize(1, 1));
    QImage edges(reduced, QImage::Format_RGB32);
    edges.fill(Qt::white);
    const qreal bleed = NetPixels(kBleedMm);
    {
        QPainter raster(&edges);
        front.Replay(raster, QRectF(QPointF(0, 0), QSizeF(reduced)), TMetafile::Glyphs::Automatic,
                     TMetafile::Guides::Left);
        // Only a bleed's width along each fold is ever shown, mirrored past
        // it; the rest is left white, a pixel or two in for the scaling's
        // sake, so that the nets of names that stay clear of the edges draw
        // the very same image, stored once.
        const int band = qCeil(bleed / kBleedReduction) + 2;
        const QRect inside = QRect(QPoint(0, 0), reduced).adjusted(band, band, -band, -band);
        if (source == BleedSource::Bands && inside.isValid()) raster.fillRect(inside, Qt::white);
    }
    if (SharedPrintImages* job = SharedPrintImages::Current(); job && source == BleedSource::Bands)
        edges = job->Same(edges);
    QPainterPath outline;
    outline.addPolygon(net.outline);
    outline.closeSubpath();
    p.save();
    p.setClipPath(outline, Qt::IntersectClip);
    for (int sx = -1; sx <= 1; ++sx) {
        for (int sy = -1; sy <= 1; ++sy) {
            if (sx == 0 && sy == 0) continue;
            const qreal left = sx < 0 ? panel.left() - bleed : sx > 0 ? panel.right() : panel.left();
            const qreal top = sy < 0 ? panel.top() - bleed : sy > 0 ? panel.bottom() : panel.top();
            const QRectF strip(left, top, sx ? bleed : panel.width(), sy ? bleed : panel.height());
            // The panel mirrored across the fold the strip lies past: its
            // edge continues into the flap as it is at the fold.
            const QTransform mirror(sx ? -1 : 1, 0, 0, sy ? -1 : 1, MirrorShift(sx, panel.left(), panel.right()),
                                    MirrorShift(sy, panel.top(), panel.bottom()));
            p.save();
            p.setClipRect(strip, Qt::IntersectClip);
            p.setWorldTransform(mirror, true);
            p.drawImage(panel, edges);
            p.restore();
        }
    }
    p.restore();
}

void DrawGlueLabel(QPainter& p, const QPolygonF& area, bool upright)
{
    const QRectF box = area.boundingRect();
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(int(NetPixels(3)));
    p.save();
    p.setFont(font);
    p.setPen(kGlueLabelColour);
    p.translate(box.center());
    if (!upright) p.rotate(-90);
    const QSizeF size = upright ? box.size() : box.size().transposed();
    DrawSheetText(p, QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), Qt::AlignCenter, QStringLiteral("のりしろ"));
    p.restore();
}

} // namespace

QString NetSheetName(const QPageSize& sheet)
{
    return sheet.id() == QPageSize::Letter ? QStringLiteral("Letter") : QStringLiteral("A4");
}

double NetPixels(double mm)
{
    return mm * TPrinter::kDotsPerInch / 25.4;
}

Net NetFor(QSize front)
{
    const qreal w = front.width();
    const qreal h = front.height();
    const qreal glue = NetPixels(kGlueMm);
    const qreal left = w / 2 + glue;                  // overlaps the right flap by the glue strip
    const qreal right = w / 2;
    const qreal top = h * kTopFlapOfHeight;
    const qreal topTaper = w * kTopTaperOfWidth;
    const qreal bottom = h * kBottomFlapOfHeight;
    const qreal sideTaper = std::min(NetPixels(kSideTaperMm), h / 8);
    const qreal bottomTaper = std::min(NetPixels(kBottomTaperMm), w / 8);

    Net net;
    net.panel = QRectF(0, 0, w, h);
    net.outline = QPolygonF({
        {0, 0}, {topTaper, -top}, {w - topTaper, -top}, {w, 0},                       // top flap
        {w + right, sideTaper}, {w + right, h - sideTaper}, {w, h},                   // right flap
        {w - bottomTaper, h + bottom}, {bottomTaper, h + bottom}, {0, h},             // bottom flap
        {-left, h - sideTaper}, {-left, sideTaper},                                   // left flap
    });
    const QPointF tl(0, 0), tr(w, 0), br(w, h), bl(0, h);
    net.folds = {QLineF(tl, tr), QLineF(tr, br), QLineF(br, bl), QLineF(bl, tl)};
    for (const QLineF& fold : net.folds) {
        net.ticks.push_back(Tick(fold.p2(), fold.p1()));
        net.ticks.push_back(Tick(fold.p1(), fold.p2()));
    }
    // Only what a flap folded later covers takes glue, so that nothing
    // shaded shows on the finished envelope. The bottom flap is folded up
    // first and the side flaps over it: their tapered lower corners leave a
    // V of it open between them, deepest where the two corners' edges
    // cross. The left flap comes next: the right one covers its strip but
    // for the corners, where the right flap's taper comes in further than
    // the left one's.
    const qreal crossing = w * left / (left + right);
    const qreal open = sideTaper * w / (left + right);
    const qreal stripCrossing = -left * w / (w / 2 + left);
    const qreal stripOpen = sideTaper * w / (w / 2 + left);
    net.glue = {
        QPolygonF({{-left, sideTaper}, {stripCrossing, stripOpen}, {-left + glue, sideTaper},
                   {-left + glue, h - sideTaper}, {stripCrossing, h - stripOpen}, {-left, h - sideTaper}}),
        QPolygonF({{0, h}, {crossing, h + open}, {w, h}, {w - bottomTaper, h + bottom}, {bottomTaper, h + bottom}}),
    };
    net.extent = net.outline.boundingRect();
    for (const QLineF& tick : net.ticks) net.extent |= QRectF(tick.p1(), tick.p2()).normalized();
    // The lines' ink, not only where they run: half a line's width beyond
    // them, and up to a whole one at a mitred corner. A cut outline on the
    // printable area's edge would be half cut off.
    const qreal line = NetPixels(kLineMm);
    net.extent.adjust(-line, -line, line, line);
    return net;
}

std::optional<NetLayout> LayOutNets(QSize front, QSize printable)
{
    if (front.isEmpty() || printable.isEmpty()) return std::nullopt;
    NetLayout layout;
    layout.net = NetFor(front);
    const QRectF extent = layout.net.extent;
    const qreal spacing = NetPixels(kSpacingMm);
    // A pixel to spare: each front is then moved onto whole pixels.
    const QSizeF room = QSizeF(printable) - QSizeF(1, 1);
    auto fit = [&](QSizeF size) {
        return std::pair{int(std::floor((room.width() + spacing) / (size.width() + spacing))),
                         int(std::floor((room.height() + spacing) / (size.height() + spacing)))};
    };
    const auto [uprightColumns, uprightRows] = fit(extent.size());
    const auto [turnedColumns, turnedRows] = fit(extent.size().transposed());
    const int upright = std::max(0, uprightColumns) * std::max(0, uprightRows);
    const int turned = std::max(0, turnedColumns) * std::max(0, turnedRows);
    if (upright == 0 && turned == 0) return std::nullopt;
    layout.turned = turned > upright;
    const int columns = layout.turned ? turnedColumns : uprightColumns;
    const int rows = layout.turned ? turnedRows : uprightRows;
    const QSizeF size = layout.turned ? extent.size().transposed() : extent.size();
    const QPointF start((printable.width() - (columns * size.width() + (columns - 1) * spacing)) / 2,
                        (printable.height() - (rows * size.height() + (rows - 1) * spacing)) / 2);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const QPointF corner = start + QPointF(column * (size.width() + spacing), row * (size.height() + spacing));
            // Where the panel's top left corner goes, onto a whole pixel.
            const QPointF origin = layout.turned ? corner + QPointF(-extent.top(), extent.right())
                                                 : corner - extent.topLeft();
            const QPointF whole(std::round(origin.x()), std::round(origin.y()));
            layout.places.push_back(layout.turned ? Turned(whole) : QTransform::fromTranslate(whole.x(), whole.y()));
        }
    }
    return layout;
}

QSize LargestFrontThatFits(QSize front, QSize printable)
{
    const double mmPerPixel = 25.4 / TPrinter::kDotsPerInch;
    auto fits = [&](QSizeF mm) {
        return LayOutNets(QSize(int(std::round(NetPixels(mm.width()))), int(std::round(NetPixels(mm.height())))),
                          printable)
            .has_value();
    };
    const QSizeF mm = QSizeF(front) * mmPerPixel;
    double low = 0, high = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        (fits(mm * mid) ? low : high) = mid;
    }
    QSize largest(int(std::floor(mm.width() * low)), int(std::floor(mm.height() * low)));
    // Whole millimetres downwards still fit; make sure of it all the same.
    while (!largest.isEmpty() && !fits(QSizeF(largest))) largest -= QSize(1, 1);
    return largest.isEmpty() ? QSize() : largest;
}

QString NetDoesNotFit(const QString& frontName, const QString& sheetName, QSize largestMm)
{
    const QString problem = QStringLiteral("「%1」の展開図は %2 の用紙に収まりません").arg(frontName, sheetName);
    if (largestMm.isEmpty()) return problem;
    return problem + QStringLiteral("。%1 に収まる表面は %2 × %3 mm までです")
                         .arg(sheetName)
                         .arg(largestMm.width())
                         .arg(largestMm.height());
}

void DrawNet(QPainter& p, const QTransform& place, const Net& net, FoldMarks folds, const TMetafile* front,
             BleedSource source)
{
    p.save();
    p.setWorldTransform(place, true);
    p.setRenderHint(QPainter::Antialiasing);

    if (front) DrawBleed(p, net, *front, source);
    // Over the bleed: glued, it is hidden anyway, and its shading starts at
    // the fold instead of a bleed's width below it, where its edge would
    // pass for a fold line.
    p.setPen(Qt::NoPen);
    p.setBrush(kGlueColour);
    for (const QPolygonF& area : net.glue) p.drawPolygon(area);
    DrawGlueLabel(p, net.glue[0], false);
    DrawGlueLabel(p, net.glue[1], true);

    // The cut outline meets the front only at its corners, where the
    // front, drawn after it, keeps every one of its own pixels.
    p.setPen(QPen(kCutColour, NetPixels(kLineMm), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(net.outline);
    if (front) front->Replay(p, net.panel);

    QPen fold(kFoldColour, NetPixels(kLineMm), Qt::SolidLine, Qt::FlatCap);
    if (folds == FoldMarks::Dashes) {
        // In pen widths: 2 mm dashes, 1.5 mm apart.
        fold.setDashPattern({2 / kLineMm, 1.5 / kLineMm});
        p.setPen(fold);
        for (const QLineF& line : net.folds) p.drawLine(line);
    } else {
        p.setPen(fold);
        for (const QLineF& line : net.ticks) p.drawLine(line);
    }
    p.restore();
}
