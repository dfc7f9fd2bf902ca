/*
 * Finds what a print shift would push off the paper and which characters would stay undrawn.
 * SheetCut tests the net or carrier as a whole against its sheet, while TextCut tests a page's
 * glyphs one by one; both hand back the edge crossed and the shift they used. Text numbers are
 * places in the page's drawing order, so those from ClippedText also index the list
 * MissingCharacters returns.
 */
#include "print/PrintCheck.h"

#include "compose/VerticalText.h"
#include "print/Carrier.h"
#include "print/Net.h"
#include "print/Printer.h"

QString EdgeName(PageEdge edge, bool english)
{
    switch (edge) {
    case PageEdge::Top: return english ? QStringLiteral("top") : QStringLiteral("上");
    case PageEdge::Bottom: return english ? QStringLiteral("bottom") : QStringLiteral("下");
    case PageEdge::Left: return english ? QStringLiteral("left") : QStringLiteral("左");
    case PageEdge::Right: return english ? QStringLiteral("right") : QStringLiteral("右");
    }
    return QString();
}

// Worked out in the picture's own units, on every glyph wherever it lies,
// so that no offset is too large to be seen.
std::optional<CutText> ClippedText(const TMetafile& page, const QRectF& target, QPointF shift, const QRectF& printable)
{
    const double w = page.Width(), h = page.Height();
    // Also keeps the divisions below from dividing by zero.
    if (w <= 0 || h <= 0 || target.isEmpty()) return std::nullopt;
    const double sx = target.width() / w, sy = target.height() / h;
    const QPointF from = target.topLeft() + shift;
    // The mapping undone: with a picture 2000 wide on a target of 1000, sx is 0.5, so a shift of
    // 10 pixels right puts the paper's left edge at -20 and its right edge at 1980, and the
    // picture's last 20 units are lost.
    const QRectF onPaper((printable.left() - from.x()) / sx, (printable.top() - from.y()) / sy, printable.width() / sx,
                         printable.height() / sy);
    const QRectF printed = onPaper.intersected(QRectF(0, 0, w, h));
    int text = 0;
    for (const draw::Command& command : page.Commands()) {
        const auto* column = std::get_if<draw::TextColumn>(&command);
        if (!column) continue;
        // A column without a line has no ink to lose but is still counted, or later texts would
        // get the wrong number.
        if (column->line) {
            for (const PlacedGlyph& glyph : column->line->glyphs) {
                const QRectF ink = glyph.Bounds().translated(column->origin);
                if (ink.isEmpty() || (!printed.isEmpty() && printed.contains(ink))) continue;
                // With nothing printable left there is no side to compare, so the bottom is
                // reported. A glyph over two edges is given the first in this order; right is what
                // remains once the others are ruled out.
                if (printed.isEmpty() || ink.bottom() > printed.bottom()) return CutText{text, PageEdge::Bottom};
                if (ink.top() < printed.top()) return CutText{text, PageEdge::Top};
                if (ink.left() < printed.left()) return CutText{text, PageEdge::Left};
                return CutText{text, PageEdge::Right};
            }
        }
        ++text;
    }
    return std::nullopt;
}

namespace {

// Touching an edge is not crossing it. Where several are crossed, right comes first, then left,
// bottom and top.
std::optional<PageEdge> PastEdge(const QRectF& r, const QRectF& printable)
{
    if (r.right() > printable.right()) return PageEdge::Right;
    if (r.left() < printable.left()) return PageEdge::Left;
    if (r.bottom() > printable.bottom()) return PageEdge::Bottom;
    if (r.top() < printable.top()) return PageEdge::Top;
    return std::nullopt;
}

} // namespace

std::optional<PageEdge> NetPastEdge(QSize front, QPointF shift, const QRectF& printable)
{
    const std::optional<NetLayout> nets = LayOutNets(front, printable.size().toSize());
    if (!nets) return std::nullopt;
    // The shift is added after each net is placed, since it is in sheet pixels and must not be
    // turned or scaled with the net.
    for (const QTransform& place : nets->places) {
        if (const auto edge = PastEdge(place.mapRect(nets->net.extent).translated(shift), printable)) return edge;
    }
    return std::nullopt;
}

std::optional<PageEdge> CarrierPastEdge(QSize front, const QPageLayout& sheet, QPointF shift)
{
    const std::optional<QRect> place = CarrierPlace(front, sheet);
    if (!place) return std::nullopt;
    return PastEdge(QRectF(*place).translated(shift), QRectF(QPointF(), QSizeF(PaintRectPixels(sheet).size())));
}

std::optional<PrintCut> SheetCut(const TPrinter& printer, QSize front)
{
    // The net is asked for first; a carrier counts only when there is none.
    if (const std::optional<NetSheet> net = printer.Net()) {
        const PageShift shift = printer.Shift();
        const QSize sheet = PaintRectPixels(net->layout).size();
        if (const auto edge = NetPastEdge(front, TPrinter::ShiftPixels(shift), QRectF(QPointF(), QSizeF(sheet))))
            return PrintCut{PrintCut::What::Net, 0, *edge, shift};
    } else if (const std::optional<CarrierSheet> carrier = printer.Carrier()) {
        const PageShift shift = printer.Shift();
        if (const auto edge = CarrierPastEdge(front, carrier->layout, TPrinter::ShiftPixels(shift)))
            return PrintCut{PrintCut::What::Carrier, 0, *edge, shift};
    }
    return std::nullopt;
}

std::optional<PrintCut> TextCut(const TPrinter& printer, const TMetafile& page, QSize front)
{
    // On a net or carrier the shift is SheetCut's concern, so here it is zero and only text
    // reaching outside the picture itself is found.
    const PageShift shift = printer.Net() || printer.Carrier() ? PageShift{} : printer.Shift();
    const QRectF whole{QPointF(), QSizeF(front)};
    if (const std::optional<CutText> cut = ClippedText(page, whole, TPrinter::ShiftPixels(shift), whole))
        return PrintCut{PrintCut::What::Text, cut->text, cut->edge, shift};
    return std::nullopt;
}

std::vector<QString> MissingCharacters(const TMetafile& page)
{
    std::vector<QString> missing;
    for (const draw::Command& command : page.Commands()) {
        if (const auto* column = std::get_if<draw::TextColumn>(&command))
            missing.push_back(column->line ? column->line->missing : QString());
    }
    return missing;
}

QString QuotedEach(const QString& characters)
{
    QString quoted;
    // Going by code points keeps a character outside the BMP, such as 𠮷, whole; UTF-16 units would
    // split it into two halves.
    for (const char32_t c : characters.toUcs4()) quoted += QStringLiteral("「%1」").arg(QString::fromUcs4(&c, 1));
    return quoted;
}
