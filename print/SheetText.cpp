/*
 * Breaks text into lines, aligns them in a rectangle and either reports the resulting bounds or
 * fills the glyphs' outlines. Measuring and drawing both go through LayOut, so the bounds reported
 * match what is drawn for the same painter font, device and arguments. When PrintedText::For gives
 * an object for the painter, each line that isn't blank is also passed to it as a string with its
 * place in device coordinates.
 */
#include "print/SheetText.h"

#include "compose/Metafile.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace {

struct Laid {
    QTextLayout layout;
    QRectF bounds;
    std::vector<double> offsets; // each line's horizontal offset from rect's left
    QPointF origin;              // where the layout's (0, 0) lies
};

// As Qt lays out a rectangle of text: the lines a leading apart on whole
// pixels, each aligned across on its own, the block aligned down as one.
void LayOut(Laid& l, QPainter& p, const QRectF& rect, int flags, const QString& text)
{
    QString lines = text;
    // QTextLayout breaks a line at a LineSeparator, not at a plain newline.
    lines.replace(u'\n', QChar::LineSeparator);
    l.layout.setText(lines);
    l.layout.setFont(p.font());
    QTextOption option;
    option.setWrapMode(flags & Qt::TextWordWrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    l.layout.setTextOption(option);
    const double leading = QFontMetricsF(p.font(), p.device()).leading();
    const bool wrap = flags & Qt::TextWordWrap;
    double height = 0, width = 0;
    l.layout.beginLayout();
    for (QTextLine line = l.layout.createLine(); line.isValid(); line = l.layout.createLine()) {
        line.setLineWidth(wrap ? rect.width() : 1e9);
        height = qCeil(height + leading);
        line.setPosition(QPointF(0, height));
        height += line.height();
        width = std::max(width, double(line.naturalTextWidth()));
    }
    l.layout.endLayout();
    double down = 0;
    // Text taller than rect gives a negative shift and runs out above: 30 in 20 gives -10 here, -5
    // when centred.
    if (flags & Qt::AlignBottom) down = rect.height() - height;
    else if (flags & Qt::AlignVCenter) down = (rect.height() - height) / 2;
    // Starts at the far edge so that the smallest offset wins: right-aligned lines of 60 and 80 in
    // a width of 100 give 40 and 20, so left ends as 20.
    double left = rect.width();
    for (int i = 0; i < l.layout.lineCount(); ++i) {
        const double advance = l.layout.lineAt(i).naturalTextWidth();
        double across = 0;
        if (flags & Qt::AlignRight) across = rect.width() - advance;
        else if (flags & Qt::AlignHCenter) across = (rect.width() - advance) / 2;
        l.offsets.push_back(across);
        left = std::min(left, across);
    }
    if (l.offsets.empty()) left = 0;
    l.origin = QPointF(rect.left(), rect.top() + down);
    l.bounds = QRectF(rect.left() + left, rect.top() + down, width, height);
}

} // namespace

QRectF SheetTextBounds(QPainter& p, const QRectF& rect, int flags, const QString& text)
{
    Laid l;
    LayOut(l, p, rect, flags, text);
    return l.bounds;
}

void DrawSheetText(QPainter& p, const QRectF& rect, int flags, const QString& text, QRectF* bounds)
{
    Laid l;
    LayOut(l, p, rect, flags, text);
    if (bounds) *bounds = l.bounds;
    PrintedText* words = PrintedText::For(p);
    const QTransform toDevice = p.deviceTransform();
    QPainterPath outlines;
    // Contours that overlap stay filled; the default odd-even rule would leave holes there.
    outlines.setFillRule(Qt::WindingFill);
    for (int i = 0; i < l.layout.lineCount(); ++i) {
        const QTextLine line = l.layout.lineAt(i);
        // Glyph positions already include the line's own place in the layout, so only the origin
        // and the alignment are added.
        const QPointF at = l.origin + QPointF(l.offsets[std::size_t(i)], 0);
        for (const QGlyphRun& run : line.glyphRuns()) {
            const QRawFont font = run.rawFont();
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype g = 0; g < glyphs.size(); ++g)
                outlines.addPath(font.pathForGlyph(glyphs[g]).translated(at + positions[g]));
        }
        if (words) {
            const QString said =
                l.layout.text().mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
            const QPointF middle = at + QPointF(line.x(), line.y() + line.height() / 2);
            // The height is the length of a mapped vertical vector, which holds under scaling and
            // rotation; subtracting the mapped origin cancels the translation.
            if (!said.isEmpty())
                words->Text(said, toDevice.map(middle), toDevice.map(middle + QPointF(line.naturalTextWidth(), 0)),
                            QLineF(toDevice.map(QPointF()), toDevice.map(QPointF(0, line.height()))).length());
        }
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(outlines, p.pen().brush());
    p.restore();
}
