#include "print/CalibrationSheet.h"

#include "print/Calibration.h"
#include "print/Papers.h"
#include "print/SheetText.h"
#include "print/Printer.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLineWidth = 0.2; // mm: thin to measure to, thick enough for any printer
constexpr double kTickLength = 4;  // mm, from a line towards its edge
constexpr double kGap = 1.5;       // mm between a line and what is written beside it
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

double Px(double millimetres)
{
    return millimetres * TPrinter::kPixelsPerMillimetre;
}

// One decimal, with a true minus sign, as a person writes it down.
QString OnSheet(double value)
{
    return ::Millimetres(value, Written::Sheet);
}

struct SheetText {
    QString title;
    QString body;
    QString left, right, top, bottom; // the labels beside the lines
};

SheetText Texts(const TPrinter& printer, double inset, PageShift shift)
{
    const QPageLayout layout = printer.PageLayout();
    const QString d = QString::number(inset, 'f', inset == std::floor(inset) ? 0 : 1);
    const QString orientation =
        layout.orientation() == QPageLayout::Landscape ? QStringLiteral("横") : QStringLiteral("縦");
    SheetText t;
    t.title = QStringLiteral("位置合わせシート");
    const QString target = printer.QueueName().isEmpty() ? QStringLiteral("PDF ファイル") : printer.QueueName();
    t.body = QStringLiteral("%1 ／ %2 %3\n").arg(target, PaperName(layout.pageSize()), orientation);
    t.body += printer.QueueName().isEmpty()
                  ? QStringLiteral("補正なし\n")
                  : QStringLiteral("補正 右へ %1 mm・下へ %2 mm で印刷\n")
                        .arg(OnSheet(shift.right), OnSheet(shift.down));
    const double right = inset + shift.right;
    const double down = inset + shift.down;
    t.body += QStringLiteral("\n文字が読める向きに置き、定規で測ります。\n"
                             "① 用紙の左の端から左の線まで\n"
                             "② 用紙の上の端から上の線まで\n"
                             "\nプリンターの設定に入れる値:\n"
                             "「右へ」 = %1 − ①\n"
                             "「下へ」 = %2 − ②\n"
                             "(例: ① が %3 mm なら「右へ」は %4)\n"
                             "\n入れてからもう一度印刷し、4 本の線がどれも用紙の端からちょうど %5 mm なら合っています。")
                  .arg(OnSheet(right), OnSheet(down), OnSheet(inset + 2.5), OnSheet(right - inset - 2.5), d);
    t.left = QStringLiteral("←%1 mm").arg(d);
    t.right = QStringLiteral("%1 mm→").arg(d);
    t.top = QStringLiteral("↑%1 mm").arg(d);
    t.bottom = QStringLiteral("↓%1 mm").arg(d);
    return t;
}

// Where the texts go for labels of a given height, and whether all fits.
struct SheetLayout {
    double label = 0; // mm
    QRectF inside;    // the frame less a gap, in pixels
    QRectF sideRow;   // the left and right labels
    QRectF block;     // the title, then the body
    bool fits = false;
};

SheetLayout LayOut(QPainter& p, const QRectF& frame, const SheetText& text, double label)
{
    SheetLayout l;
    l.label = label;
    const double gap = Px(std::max(kGap, label / 2));
    p.setFont(SheetFont(label));
    const QRectF side = SheetTextBounds(p, QRectF(), Qt::AlignLeft, text.left);
    l.inside = frame.adjusted(gap, gap, -gap, -gap);
    l.sideRow = QRectF(l.inside.left(), l.inside.top() + side.height() + gap, l.inside.width(), side.height());
    l.block = QRectF(QPointF(l.inside.left(), l.sideRow.bottom() + gap),
                     QPointF(l.inside.right(), l.inside.bottom() - side.height() - gap));
    p.setFont(SheetFont(label * 1.6, true));
    const QRectF title = SheetTextBounds(p, l.block, kTextFlags, text.title);
    p.setFont(SheetFont(label * 1.1));
    const QRectF body = SheetTextBounds(p, l.block, kTextFlags, text.body);
    l.fits = 2 * side.width() + gap <= l.inside.width() && title.height() + gap + body.height() <= l.block.height() &&
             std::max(title.width(), body.width()) <= l.block.width();
    return l;
}

// Draws in printer pixels from the paper's top left corner.
void DrawSheet(QPainter& p, const QSizeF& paper, double inset, const SheetText& text)
{
    QPen pen(Qt::black, Px(kLineWidth));
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF frame(QPointF(Px(inset), Px(inset)), QPointF(Px(paper.width() - inset), Px(paper.height() - inset)));
    p.drawRect(frame);

    // Texts as large as the paper allows, from a size read at arm's length
    // down to what a ポチ袋 holds; on a paper too small for them, as small as
    // they go.
    SheetLayout l = LayOut(p, frame, text, std::clamp((std::min(paper.width(), paper.height()) - 2 * inset) / 12, 1.0, 3.5));
    while (!l.fits && l.label > 1.0) l = LayOut(p, frame, text, l.label * 0.9);

    // The ticks, from the middle of the top and bottom lines and from the
    // side labels' row on the left and right, out towards the edges.
    const double y = l.sideRow.center().y();
    const double x = frame.center().x();
    p.drawLine(QPointF(frame.left(), y), QPointF(frame.left() - Px(kTickLength), y));
    p.drawLine(QPointF(frame.right(), y), QPointF(frame.right() + Px(kTickLength), y));
    p.drawLine(QPointF(x, frame.top()), QPointF(x, frame.top() - Px(kTickLength)));
    p.drawLine(QPointF(x, frame.bottom()), QPointF(x, frame.bottom() + Px(kTickLength)));

    p.setFont(SheetFont(l.label));
    DrawSheetText(p, l.inside, Qt::AlignHCenter | Qt::AlignTop, text.top);
    DrawSheetText(p, l.inside, Qt::AlignHCenter | Qt::AlignBottom, text.bottom);
    DrawSheetText(p, l.sideRow, Qt::AlignLeft | Qt::AlignVCenter, text.left);
    DrawSheetText(p, l.sideRow, Qt::AlignRight | Qt::AlignVCenter, text.right);
    QRectF title;
    p.setFont(SheetFont(l.label * 1.6, true));
    DrawSheetText(p, l.block, kTextFlags, text.title, &title);
    p.setFont(SheetFont(l.label * 1.1));
    DrawSheetText(p, l.block.adjusted(0, title.height() + Px(std::max(kGap, l.label / 2)), 0, 0), kTextFlags, text.body);
}

} // namespace

double SheetMarkInset(const QSizeF& paperMillimetres)
{
    const double shorter = std::min(paperMillimetres.width(), paperMillimetres.height());
    return std::min(kSheetMarkInset, std::floor(shorter / 4));
}

void DrawCalibrationSheet(QPainter& painter, const TPrinter& printer)
{
    const QPageLayout layout = printer.PageLayout();
    const QSizeF paper = layout.fullRect(QPageLayout::Millimeter).size();
    const double inset = SheetMarkInset(paper);
    // The marks are measured from the paper's corner.
    painter.save();
    painter.translate(-PaintRectPixels(layout).topLeft());
    DrawSheet(painter, paper, inset, Texts(printer, inset, printer.Shift()));
    painter.restore();
}

void PrintCalibrationSheet(TPrinter& printer)
{
    printer.BeginDoc();
    try {
        printer.Paint([&printer](QPainter& p) { DrawCalibrationSheet(p, printer); });
        printer.EndDoc();
    } catch (...) {
        printer.Abort();
        throw;
    }
}

QFont SheetFont(double heightMillimetres, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAexGothic")});
    font.setPixelSize(std::max(1, int(std::lround(Px(heightMillimetres)))));
    font.setBold(bold);
    return font;
}
