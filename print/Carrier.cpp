#include "print/Carrier.h"

#include "compose/SysUtils.h"
#include "print/CalibrationSheet.h"
#include "print/Papers.h"
#include "print/SheetText.h"
#include "print/Printer.h"

#include <QFont>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kOutlineMm = 0.2;  // thin enough to tape along, thick enough for any printer
constexpr double kArrowMm = 6;      // the mark of the edge that goes first
constexpr double kGapMm = 2;
constexpr double kEdgeMm = 5;       // the words from the paper's edges
constexpr double kReadableMm = 1.8; // the words' height that is read without effort
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

double Px(double millimetres)
{
    return millimetres * TPrinter::kPixelsPerMillimetre;
}

QString Number(double millimetres)
{
    return QString::number(millimetres, 'f', std::abs(millimetres - std::round(millimetres)) < 0.05 ? 0 : 1);
}

QSize FrontPixels(const QPageLayout& front)
{
    return FullRectPixels(front).size();
}

// A title and what follows it.
struct Block {
    QString title;
    QString body;
};

struct GuideText {
    Block about; // the printer, the papers
    Block steps; // how to tape and print
    QString edge;   // beside the arrow
    QString inside; // inside the outline

    Block Whole() const { return Block{about.title, about.body + QStringLiteral("\n\n") + steps.body}; }
};

GuideText Texts(const TPrinter& printer, const QPageLayout& sheet)
{
    const QPageLayout front = printer.PageLayout();
    const QSizeF mm = front.fullRect(QPageLayout::Millimeter).size();
    const QString target = printer.QueueName().isEmpty() ? QStringLiteral("PDF ファイル") : printer.QueueName();
    GuideText t;
    t.about.title = QStringLiteral("台紙の見本");
    t.steps.title = QStringLiteral("貼り方と印刷");
    const QString size = QStringLiteral("%1 × %2 mm").arg(Number(mm.width()), Number(mm.height()));
    const QString name = PaperName(front.pageSize());
    // A size of one's own is named by its size already; a landscape front
    // is the paper's size turned.
    const QString frontName = name.contains(QStringLiteral("mm")) && front.orientation() == QPageLayout::Portrait
                                  ? name
                                  : front.orientation() == QPageLayout::Landscape
                                  ? QStringLiteral("%1 横 (%2)").arg(name, size)
                                  : QStringLiteral("%1 (%2)").arg(name, size);
    t.about.body = QStringLiteral("プリンター: %1\n用紙 (台紙): %2\n表面: %3")
                       .arg(target, CarrierSheetName(sheet.pageSize()), frontName);
    t.steps.body = QStringLiteral(
        "① 封筒を表を上にして、枠にぴったり重ねます。封筒の上 (表書きの上) を ▲ の辺に向けます。\n"
        "② テープは封筒の裏側の余白にだけ貼り、表には貼りません (両面テープか、輪にしたテープ)。"
        "▲ の側の端は特にしっかり留めます。\n"
        "③ この用紙を、見本を印刷したときと同じ面・同じ向きで、▲ の辺から先にプリンターに入れます。\n"
        "④ 印刷したら封筒をはがし、次の封筒を同じ枠に貼ります。見本は何度でも使えます。\n\n"
        "心配なときは、封筒を貼る前にこの見本に一度印刷すると、表が枠にちょうど収まることを確かめられます。");
    t.edge = QStringLiteral("この辺を先にプリンターへ (封筒の上もこちら)");
    t.inside = QStringLiteral("↑ 封筒の上\n表を上にして貼る");
    return t;
}

// The block's height when wrapped to width at label size.
double TextHeight(QPainter& p, const Block& t, double width, double label)
{
    const QRectF box(0, 0, width, 1e7);
    p.setFont(SheetFont(label * 1.4, true));
    const double title = SheetTextBounds(p, box, kTextFlags, t.title).height();
    p.setFont(SheetFont(label));
    return title + Px(kGapMm) + SheetTextBounds(p, box, kTextFlags, t.body).height();
}

// The largest size, up to an easy read at arm's length, at which the block
// fits room; 0 when it does not even at the smallest.
double FitIn(QPainter& p, const Block& t, const QRectF& room)
{
    if (room.width() < Px(15) || room.height() < Px(5)) return 0;
    double size = 3.5;
    while (size > 1.0 && TextHeight(p, t, room.width(), size) > room.height()) size *= 0.95;
    return TextHeight(p, t, room.width(), size) <= room.height() ? size : 0;
}

void DrawBlock(QPainter& p, const Block& t, const QRectF& room, double label)
{
    p.setPen(Qt::black);
    QRectF title;
    p.setFont(SheetFont(label * 1.4, true));
    DrawSheetText(p, room, kTextFlags, t.title, &title);
    p.setFont(SheetFont(label));
    DrawSheetText(p, room.adjusted(0, title.height() + Px(kGapMm), 0, 0), kTextFlags, t.body);
}

} // namespace

QString CarrierSheetName(const QPageSize& sheet)
{
    if (sheet.isEquivalentTo(QPageSize(QPageSize::Letter))) return QStringLiteral("Letter");
    if (sheet.isEquivalentTo(QPageSize(QPageSize::Postcard))) return QStringLiteral("はがき");
    return QStringLiteral("A4");
}

bool IsCarrierSheet(const QPageSize& size)
{
    return size.isEquivalentTo(QPageSize(QPageSize::A4)) || size.isEquivalentTo(QPageSize(QPageSize::Letter)) ||
           size.isEquivalentTo(QPageSize(QPageSize::Postcard));
}

std::optional<QRect> CarrierPlace(QSize front, const QPageLayout& sheet)
{
    if (front.isEmpty()) return std::nullopt;
    const QSizeF paper = sheet.fullRect(QPageLayout::Millimeter).size() * TPrinter::kPixelsPerMillimetre;
    // The canvas starts at the printable area's corner, exactly.
    const QRectF printable = sheet.paintRect(QPageLayout::Millimeter);
    const QPointF origin = printable.topLeft() * TPrinter::kPixelsPerMillimetre;
    const QSizeF room = printable.size() * TPrinter::kPixelsPerMillimetre;
    // Centred on the paper, the front lies in the same place on any printer
    // whose margins leave the middle free; a margin that reaches in
    // further moves it just clear. Whole pixels of the canvas, so that each
    // pixel of the front is as on its own paper.
    // The guide's outline, centred on the front's edges, is printed whole too.
    const int clear = int(std::ceil(Px(kOutlineMm) / 2));
    auto along = [clear](double paperLength, double start, double roomLength, int length) -> std::optional<int> {
        const int last = int(std::floor(roomLength + 1e-6)) - length - clear;
        if (last < clear) return std::nullopt;
        return std::clamp(int(std::lround((paperLength - length) / 2 - start)), clear, last);
    };
    const std::optional<int> x = along(paper.width(), origin.x(), room.width(), front.width());
    const std::optional<int> y = along(paper.height(), origin.y(), room.height(), front.height());
    if (!x || !y) return std::nullopt;
    const QPoint corner(*x, *y);
    return QRect(corner, front);
}

QSize LargestFrontOnCarrier(QSize front, const QPageLayout& sheet)
{
    if (front.isEmpty()) return QSize();
    const QSizeF mm = QSizeF(front) * (25.4 / TPrinter::kDotsPerInch);
    const QSizeF room = sheet.paintRect(QPageLayout::Millimeter).size();
    const double scale = std::min(room.width() / mm.width(), room.height() / mm.height());
    QSize largest(int(std::floor(mm.width() * scale)), int(std::floor(mm.height() * scale)));
    auto fits = [&](QSize s) {
        return CarrierPlace(QSize(int(std::round(Px(s.width()))), int(std::round(Px(s.height())))), sheet).has_value();
    };
    while (!largest.isEmpty() && !fits(largest)) largest -= QSize(1, 1);
    return largest.isEmpty() ? QSize() : largest;
}

QString CarrierDoesNotFit(const QString& frontName, const QString& sheetName, QSize largestMm)
{
    const QString problem = QStringLiteral("「%1」は台紙の %2 の印刷できる範囲に収まりません").arg(frontName, sheetName);
    if (largestMm.isEmpty()) return problem;
    return problem + QStringLiteral("。%1 の台紙に収まる表面は %2 × %3 mm までです")
                         .arg(sheetName)
                         .arg(largestMm.width())
                         .arg(largestMm.height());
}

QString CarrierProblem(const QPageLayout& front, const QPageLayout& sheet)
{
    const QSize pixels = FrontPixels(front);
    if (CarrierPlace(pixels, sheet)) return QString();
    return CarrierDoesNotFit(PaperName(front.pageSize()), CarrierSheetName(sheet.pageSize()),
                             LargestFrontOnCarrier(pixels, sheet));
}

void DrawCarrierGuide(QPainter& p, const TPrinter& printer)
{
    const std::optional<CarrierSheet> carrier = printer.Carrier();
    if (!carrier) return;
    const QPageLayout& sheet = carrier->layout;
    const std::optional<QRect> placed = CarrierPlace(FrontPixels(printer.PageLayout()), sheet);
    if (!placed) return;
    const QRectF place(*placed);
    const QRectF printable(QPointF(0, 0), QSizeF(PaintRectPixels(sheet).size()));
    // The words keep clear of the paper's edges even where the printer
    // could print to them.
    const QRectF paper(-QPointF(PaintRectPixels(sheet).topLeft()),
                       QSizeF(FullRectPixels(sheet).size()));
    const QRectF inner = paper.adjusted(Px(kEdgeMm), Px(kEdgeMm), -Px(kEdgeMm), -Px(kEdgeMm)) & printable;
    const GuideText text = Texts(printer, sheet);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    // The outline: its line centred on the front's edges.
    p.setPen(QPen(Qt::black, Px(kOutlineMm), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(place);

    // The edge that goes in first and that the envelope's top faces: the
    // sheet's top, marked by a filled triangle at it, above the outline.
    const double arrow = std::min(Px(kArrowMm), std::max(0.0, place.top() - inner.top() - Px(kGapMm)));
    double wordsTop = inner.top();
    if (arrow >= Px(2)) {
        const double cx = place.center().x();
        const double top = inner.top();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygonF({QPointF(cx, top), QPointF(cx + arrow * 0.6, top + arrow),
                                 QPointF(cx - arrow * 0.6, top + arrow)}));
        p.setPen(Qt::black);
        const QRectF beside(QPointF(cx + arrow, top), QPointF(inner.right(), top + arrow));
        double size = std::clamp(arrow / TPrinter::kPixelsPerMillimetre * 0.5, 1.0, 3.0);
        p.setFont(SheetFont(size));
        while (size > 1.0 && SheetTextBounds(p, QRectF(), Qt::AlignLeft, text.edge).width() > beside.width()) {
            size *= 0.95;
            p.setFont(SheetFont(size));
        }
        DrawSheetText(p, beside, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text.edge);
        wordsTop = top + arrow + Px(kGapMm);
    }

    // Inside the outline, what the envelope covers once taped.
    p.setPen(QColor(128, 128, 128));
    p.setFont(SheetFont(std::clamp(place.width() / Px(1) / 16, 1.5, 4.0)));
    DrawSheetText(p, place.adjusted(Px(kGapMm), Px(kGapMm), -Px(kGapMm), -Px(kGapMm)),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text.inside);

    // The words below the outline, else above it, else beside it: the first
    // room they fit at a readable size; on a small sheet, what is printed
    // for whom above and the steps below, where that reads better; else
    // the room they fit largest.
    const QRectF below(QPointF(inner.left(), place.bottom() + Px(kGapMm)), inner.bottomRight());
    const QRectF above(QPointF(inner.left(), wordsTop), QPointF(inner.right(), place.top() - Px(kGapMm)));
    const QRectF rooms[] = {
        below,
        above,
        QRectF(QPointF(place.right() + Px(kGapMm), place.top()), inner.bottomRight()),
        QRectF(QPointF(inner.left(), place.top()), QPointF(place.left() - Px(kGapMm), inner.bottom())),
    };
    const Block whole = text.Whole();
    QRectF block;
    double label = 0;
    for (const QRectF& room : rooms) {
        const double size = FitIn(p, whole, room);
        if (size <= label) continue;
        label = size;
        block = room;
        if (size >= kReadableMm) break;
    }
    const double split = label >= kReadableMm ? 0 : std::min(FitIn(p, text.about, above), FitIn(p, text.steps, below));
    if (split > label) {
        DrawBlock(p, text.about, above, split);
        DrawBlock(p, text.steps, below, split);
    } else if (label > 0) {
        DrawBlock(p, whole, block, label);
    }
    p.restore();
}

void PrintCarrierGuide(TPrinter& printer)
{
    const std::optional<CarrierSheet> carrier = printer.Carrier();
    if (!carrier) throw EPrinter(QStringLiteral("台紙が選ばれていません。プリンター設定で台紙を選んでください"));
    const QString problem = CarrierProblem(printer.PageLayout(), carrier->layout);
    if (!problem.isEmpty()) {
        EPrinter e(problem, EPrinter::Kind::CarrierDoesNotFit, PaperName(printer.PageLayout().pageSize()));
        e.size = LargestFrontOnCarrier(FrontPixels(printer.PageLayout()), carrier->layout);
        throw e;
    }
    printer.BeginDoc();
    try {
        printer.Paint([&printer](QPainter& p) { DrawCarrierGuide(p, printer); });
        printer.EndDoc();
    } catch (...) {
        printer.Abort();
        throw;
    }
}
