#include "print/Carrier.h"

#include "compose/SysUtils.h"
#include "print/Papers.h"
#include "print/Printer.h"

#include <QFont>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPixelsPerMillimetre = TPrinter::kDotsPerInch / 25.4;
constexpr double kOutlineMm = 0.2;  // thin enough to tape along, thick enough for any printer
constexpr double kArrowMm = 6;      // the mark of the edge that goes first
constexpr double kGapMm = 2;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

double Px(double millimetres)
{
    return millimetres * kPixelsPerMillimetre;
}

QFont GuideFont(double heightMillimetres, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAexGothic")});
    font.setPixelSize(std::max(1, int(std::lround(Px(heightMillimetres)))));
    font.setBold(bold);
    return font;
}

QString Number(double millimetres)
{
    return QString::number(millimetres, 'f', std::abs(millimetres - std::round(millimetres)) < 0.05 ? 0 : 1);
}

QSize FrontPixels(const QPageLayout& front)
{
    return front.fullRectPixels(TPrinter::kDotsPerInch).size();
}

struct GuideText {
    QString title;
    QString body;
    QString edge;   // beside the arrow
    QString inside; // inside the outline
};

GuideText Texts(const TPrinter& printer, const QPageLayout& sheet)
{
    const QPageLayout front = printer.PageLayout();
    const QSizeF mm = front.fullRect(QPageLayout::Millimeter).size();
    const QString target = printer.QueueName().isEmpty() ? QStringLiteral("PDF ファイル") : printer.QueueName();
    GuideText t;
    t.title = QStringLiteral("台紙の見本");
    t.body = QStringLiteral("プリンター: %1\n用紙 (台紙): %2\n表面: %3 (%4 × %5 mm)\n\n")
                 .arg(target, CarrierSheetName(sheet.pageSize()), PaperName(front.pageSize()), Number(mm.width()),
                      Number(mm.height()));
    t.body += QStringLiteral(
        "① 封筒を表を上にして、枠にぴったり重ねます。封筒の上 (表書きの上) を ▲ の辺に向けます。\n"
        "② テープは封筒の裏側の余白にだけ貼り、表には貼りません (両面テープか、輪にしたテープ)。"
        "▲ の側の端は特にしっかり留めます。\n"
        "③ この用紙を、見本を印刷したときと同じ面・同じ向きで、▲ の辺から先にプリンターに入れます。\n"
        "④ 印刷したら封筒をはがし、次の封筒を同じ枠に貼ります。見本は何度でも使えます。\n\n"
        "心配なときは、封筒を貼る前にこの見本に一度印刷すると、表が枠にちょうど収まることを確かめられます。");
    t.edge = QStringLiteral("この辺からプリンターへ");
    t.inside = QStringLiteral("↑ 封筒の上\n表を上にして貼る");
    return t;
}

// The text's height when wrapped to width at label size.
double TextHeight(QPainter& p, const GuideText& t, double width, double label)
{
    const QRectF box(0, 0, width, 1e7);
    p.setFont(GuideFont(label * 1.4, true));
    const double title = p.boundingRect(box, kTextFlags, t.title).height();
    p.setFont(GuideFont(label));
    return title + Px(kGapMm) + p.boundingRect(box, kTextFlags, t.body).height();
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
    const QSizeF paper = sheet.fullRect(QPageLayout::Millimeter).size() * kPixelsPerMillimetre;
    // The canvas starts at the printable area's corner, exactly.
    const QRectF printable = sheet.paintRect(QPageLayout::Millimeter);
    const QPointF origin = printable.topLeft() * kPixelsPerMillimetre;
    const QSizeF room = printable.size() * kPixelsPerMillimetre;
    // Centred on the paper, the front lies in the same place on any printer
    // whose margins leave the middle free; a margin that reaches in
    // further moves it just clear. Whole pixels of the canvas, so that each
    // pixel of the front is as on its own paper.
    auto along = [](double paperLength, double start, double roomLength, int length) -> std::optional<int> {
        const int last = int(std::floor(roomLength + 1e-6)) - length;
        if (last < 0) return std::nullopt;
        return std::clamp(int(std::lround((paperLength - length) / 2 - start)), 0, last);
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
    const QRectF printable(QPointF(0, 0), QSizeF(sheet.paintRectPixels(TPrinter::kDotsPerInch).size()));
    const GuideText text = Texts(printer, sheet);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    // The outline: its line centred on the front's edges.
    QPen outline(Qt::black, Px(kOutlineMm), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
    p.drawRect(place);

    // The edge that goes in first and that the envelope's top faces: the
    // sheet's top, marked by a filled triangle above the outline's middle.
    const double arrow = std::min(Px(kArrowMm), std::max(0.0, place.top() - Px(kGapMm)));
    const double labelHeight = std::clamp(arrow * 0.5, Px(1.5), Px(3.5));
    if (arrow >= Px(2)) {
        const double cx = place.center().x();
        const double top = std::max(0.0, place.top() - Px(kGapMm) - arrow);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygonF({QPointF(cx, top), QPointF(cx + arrow * 0.6, top + arrow), QPointF(cx - arrow * 0.6, top + arrow)}));
        p.setPen(Qt::black);
        p.setFont(GuideFont(labelHeight / kPixelsPerMillimetre));
        p.drawText(QRectF(QPointF(cx + arrow, top), QPointF(printable.right(), top + arrow)),
                   Qt::AlignLeft | Qt::AlignVCenter, text.edge);
    }

    // Inside the outline, what the envelope covers once taped.
    p.setPen(QColor(128, 128, 128));
    p.setFont(GuideFont(std::clamp(place.width() / Px(1) / 16, 1.5, 4.0)));
    p.drawText(place.adjusted(Px(kGapMm), Px(kGapMm), -Px(kGapMm), -Px(kGapMm)), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               text.inside);

    // The steps where there is most room: below the outline, else above it
    // (under the arrow), else beside it; as large as that room allows.
    const QRectF below(QPointF(printable.left(), place.bottom() + Px(kGapMm)), printable.bottomRight());
    const double aboveBottom = place.top() - Px(kGapMm) - (arrow >= Px(2) ? arrow + Px(kGapMm) : 0);
    const QRectF above(printable.topLeft(), QPointF(printable.right(), std::max(printable.top(), aboveBottom)));
    const QRectF right(QPointF(place.right() + Px(kGapMm), place.top()), printable.bottomRight());
    const QRectF left(QPointF(printable.left(), place.top()),
                      QPointF(std::max(printable.left(), place.left() - Px(kGapMm)), printable.bottom()));
    QRectF block;
    double label = 0;
    for (const QRectF& room : {below, above, right, left}) {
        if (room.width() < Px(10) || room.height() < Px(5)) continue;
        double size = 3.5;
        while (size > 1.0 && TextHeight(p, text, room.width(), size) > room.height()) size *= 0.9;
        if (TextHeight(p, text, room.width(), size) <= room.height() && size > label) {
            label = size;
            block = room;
        }
    }
    if (label > 0) {
        p.setPen(Qt::black);
        QRectF title;
        p.setFont(GuideFont(label * 1.4, true));
        p.drawText(block, kTextFlags, text.title, &title);
        p.setFont(GuideFont(label));
        p.drawText(block.adjusted(0, title.height() + Px(kGapMm), 0, 0), kTextFlags, text.body);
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
