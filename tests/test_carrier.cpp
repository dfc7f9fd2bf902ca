// Fronts printed on a carrier sheet (台紙) with an envelope taped on it:
// the guide's outline and the print read back from the PDFs, directly and
// through real queues, the calibration of the carrier paper, the refusal
// of a front too large, and the setup dialog.

#include "ComposeFixture.h"
#include "PdfContent.h"
#include "SetupDialog.h"
#include "Spooler.h"
#include "compose/Envelope.h"
#include "compose/SysUtils.h"
#include "print/Calibration.h"
#include "print/Carrier.h"
#include "print/PageSetup.h"
#include "print/Printer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QLinearGradient>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr double kPxPerMm = TPrinter::kDotsPerInch / 25.4;
// How far a measured edge may be from where it belongs.
constexpr double kToleranceMm = 0.2;
// The resolution the pages are read back at: 0.085 mm a pixel.
constexpr int kDpi = 300;

QPageSize Millimetres(double w, double h)
{
    return QPageSize(QSizeF(w, h), QPageSize::Millimeter);
}

CompositionContext& Context()
{
    static CompositionContext context;
    return context;
}

// A picture with something at every edge, of the front's proportions so
// that the front's ink fills its paper.
QString GradientPicture(const QTemporaryDir& dir, QSizeF front = QSizeF(60, 95))
{
    QImage image((front * 10).toSize(), QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(QPointF(0, 0), QPointF(image.width(), image.height()));
    gradient.setColorAt(0, QColor(200, 30, 30));
    gradient.setColorAt(1, QColor(30, 60, 160));
    p.fillRect(image.rect(), gradient);
    p.end();
    const QString file = dir.filePath(QStringLiteral("gradient.png"));
    image.save(file);
    return file;
}

struct Job {
    QString pdf;   // the document the printer got (cups-pdf's file for a queue)
    QRectF place;  // where the front was to go: mm from the paper's top left
    QRectF printable; // the carrier's printable area, mm
};

// The place CarrierPlace gives, in millimetres from the paper's corner.
QRectF ExpectedPlace(const TPrinter& printer)
{
    const QPageLayout sheet = printer.Carrier()->layout;
    const QSize front = FullRectPixels(printer.PageLayout()).size();
    const std::optional<QRect> place = CarrierPlace(front, sheet);
    if (!place) return {};
    const QPointF origin = sheet.paintRect(QPageLayout::Millimeter).topLeft();
    return QRectF(origin + QPointF(place->topLeft()) / kPxPerMm, QSizeF(place->size()) / kPxPerMm);
}

void SetUp(TPrinter& printer, const PrintTarget& target, const QPageSize& paper, QPageLayout::Orientation orientation,
           const QPageSize& sheet)
{
    SetUpPrinter(printer, target, paper, orientation, std::nullopt, CarrierChoice{sheet});
    printer.SetExistingFile(TPrinter::ExistingFile::Replace);
}

// A printer that asks the spooler nothing until it is set up.
TPrinter& NewPrinter(std::unique_ptr<TPrinter>& holder)
{
    holder = std::make_unique<TPrinter>(QString(),
                                        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    return *holder;
}

QString Output(TPrinter& printer)
{
    return printer.QueueName().isEmpty() ? printer.LastOutputFile() : JobPdf(printer.LastJobId());
}

// The guide for paper on sheet at target.
Job PrintGuide(const PrintTarget& target, const QPageSize& paper, QPageLayout::Orientation orientation,
               const QPageSize& sheet)
{
    std::unique_ptr<TPrinter> holder;
    TPrinter& printer = NewPrinter(holder);
    SetUp(printer, target, paper, orientation, sheet);
    PrintCarrierGuide(printer);
    return Job{Output(printer), ExpectedPlace(printer), printer.Carrier()->layout.paintRect(QPageLayout::Millimeter)};
}

// count fronts of paper on sheet at target: names over the picture.
Job PrintOnCarrier(const PrintTarget& target, const QPageSize& paper, QPageLayout::Orientation orientation,
                   const QPageSize& sheet, const QString& background, int count = 1)
{
    std::unique_ptr<TPrinter> holder;
    TPrinter& printer = NewPrinter(holder);
    SetUp(printer, target, paper, orientation, sheet);
    const PageSetup page = PageOf(printer);
    EnvelopeDescription envelope;
    envelope.name1 = QStringLiteral("山田太郎");
    page.ApplyTo(envelope);
    envelope.background = ReadPicture(background, "PNG", RectSize(BackgroundTarget(envelope)));
    const std::shared_ptr<const TMetafile> front = ComposeEnvelope(envelope, Context());
    PrintPages(printer, page.Page(), count, [&front](int) { return front; });
    return Job{Output(printer), ExpectedPlace(printer), printer.Carrier()->layout.paintRect(QPageLayout::Millimeter)};
}

// Where the front's own ink lies on its own paper (a PDF, no margins), in
// mm: a portrait front's picture leaves strips above and below.
QRectF FrontInk(const QPageSize& paper, QPageLayout::Orientation orientation, const QString& background);

bool Dark(const QImage& page, int x, int y)
{
    return qGray(page.pixel(x, y)) < 128;
}

// From start, in steps of step, to the middle of the first dark run: an
// edge of the outline, in pixels along the axis; -1 when none.
double EdgeFrom(const QImage& page, QPoint start, QPoint step)
{
    QPoint p = start;
    auto inside = [&](QPoint q) { return q.x() >= 0 && q.y() >= 0 && q.x() < page.width() && q.y() < page.height(); };
    while (inside(p) && !Dark(page, p.x(), p.y())) p += step;
    if (!inside(p)) return -1;
    const QPoint first = p;
    while (inside(p) && Dark(page, p.x(), p.y())) p += step;
    const QPointF middle = (QPointF(first) + QPointF(p - step)) / 2 + QPointF(0.5, 0.5);
    return step.x() ? middle.x() : middle.y();
}

// The outline on a guide page read at kDpi, in mm: from a point inside it,
// along its middle row to the sides and along a column near its left side
// (clear of the words in its middle) to the top and bottom.
QRectF MeasuredOutline(const QImage& page, const QRectF& expected)
{
    const double scale = kDpi / 25.4;
    const QPoint centre = (expected.center() * scale).toPoint();
    const QPoint nearLeft =
        (QPointF(expected.left() + expected.width() * 0.1, expected.center().y()) * scale).toPoint();
    const double left = EdgeFrom(page, centre, QPoint(-1, 0));
    const double right = EdgeFrom(page, centre, QPoint(1, 0));
    const double top = EdgeFrom(page, nearLeft, QPoint(0, -1));
    const double bottom = EdgeFrom(page, nearLeft, QPoint(0, 1));
    if (left < 0 || right < 0 || top < 0 || bottom < 0) return {};
    return QRectF(QPointF(left, top) / scale, QPointF(right, bottom) / scale);
}

// What is printed on a page read at kDpi, in mm: its bounding box.
QRectF Ink(const QImage& page)
{
    QRect ink;
    for (int y = 0; y < page.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        int first = -1, last = -1;
        for (int x = 0; x < page.width(); ++x) {
            if (qGray(row[x]) < 240) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0) ink |= QRect(first, y, last - first + 1, 1);
    }
    const double scale = kDpi / 25.4;
    return QRectF(QPointF(ink.topLeft()) / scale, QSizeF(ink.size()) / scale);
}

QString Describe(const QRectF& r)
{
    return QStringLiteral("(%1, %2) %3 × %4 mm")
        .arg(r.left(), 0, 'f', 2)
        .arg(r.top(), 0, 'f', 2)
        .arg(r.width(), 0, 'f', 2)
        .arg(r.height(), 0, 'f', 2);
}

bool Near(const QRectF& a, const QRectF& b, double tolerance = kToleranceMm)
{
    return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.top() - b.top()) <= tolerance &&
           std::abs(a.right() - b.right()) <= tolerance && std::abs(a.bottom() - b.bottom()) <= tolerance;
}

// The outline drawn as a path in a PDF the program wrote: a closed, solid,
// thin stroke of four corners; empty when there is none.
QRectF OutlinePath(const QString& pdf)
{
    const std::vector<PdfPage> pages = ReadPdfPages(pdf);
    if (pages.empty()) return {};
    for (const PdfPath& path : pages[0].paths) {
        if (path.paint != PdfPath::Paint::Stroke || !path.dashes.empty() || path.parts.size() != 1) continue;
        QPolygonF points = path.parts[0];
        if (points.size() == 5 && points.first() == points.last()) points.removeLast();
        if (points.size() != 4 || std::abs(path.width / kPxPerMm - 0.2) > 0.01) continue;
        const QRectF box = points.boundingRect();
        return QRectF(box.topLeft() / kPxPerMm, box.size() / kPxPerMm);
    }
    return {};
}

QRectF FrontInk(const QPageSize& paper, QPageLayout::Orientation orientation, const QString& background)
{
    QTemporaryDir dir;
    TPrinter printer(dir.filePath(QStringLiteral("alone.pdf")), QPageLayout(paper, orientation, QMarginsF()));
    const PageSetup page = PageOf(printer);
    EnvelopeDescription envelope;
    envelope.name1 = QStringLiteral("山田太郎");
    page.ApplyTo(envelope);
    envelope.background = ReadPicture(background, "PNG", RectSize(BackgroundTarget(envelope)));
    PrintPage(printer, page.Page(), ComposeEnvelope(envelope, Context()));
    return Ink(Rasterise(printer.LastOutputFile(), kDpi));
}

} // namespace

// A configuration folder of the test's own while it lives, so that the
// calibration it stores touches nobody else's.
struct PrivateConfig {
    PrivateConfig() : old(qgetenv("XDG_CONFIG_HOME")) { qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path())); }
    ~PrivateConfig()
    {
        if (old.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
        else qputenv("XDG_CONFIG_HOME", old);
    }
    PrivateConfig(const PrivateConfig&) = delete;
    PrivateConfig& operator=(const PrivateConfig&) = delete;
    QTemporaryDir folder;
    QByteArray old;
};

class CarrierTest : public QObject {
    Q_OBJECT
private slots:
    void placeWithinEachPrintersMargins_data();
    void placeWithinEachPrintersMargins();
    void guideOutlineAndPrintAgree_data();
    void guideOutlineAndPrintAgree();
    void frontIsTheFrontOnItsPaper();
    void calibrationOfTheCarrierMovesGuideAndPrint();
    void frontTooLargeIsRefusedNamingTheLargest_data();
    void frontTooLargeIsRefusedNamingTheLargest();
    void setupDialogOffersACarrierBesideNets();
    void windowPrintsItsFrontOnTheCarrierWithinTheMargins();
    void setupDialogShiftIsTheCarriers();
};

void CarrierTest::placeWithinEachPrintersMargins_data()
{
    QTest::addColumn<QPageSize>("sheet");
    QTest::addColumn<QMarginsF>("margins"); // mm: left, top, right, bottom
    QTest::addColumn<QSizeF>("front");      // mm
    QTest::addColumn<QPointF>("corner");    // mm from the paper's corner, where it goes
    // Centred on the paper wherever the margins leave the middle free, so
    // that a guide serves every printer alike.
    QTest::newRow("A4 without margins") << QPageSize(QPageSize::A4) << QMarginsF() << QSizeF(60, 95) << QPointF(75, 101);
    QTest::newRow("A4 with 3 mm") << QPageSize(QPageSize::A4) << QMarginsF(3, 3, 3, 3) << QSizeF(60, 95)
                                  << QPointF(75, 101);
    // はがき of a printer whose bottom margin is 12.7 mm: a front 128 mm
    // high is moved up just clear of it.
    QTest::newRow("はがき losing 12.7 mm at the bottom")
        << QPageSize(QPageSize::Postcard) << QMarginsF(3, 5, 3, 12.7) << QSizeF(90, 128) << QPointF(5, 7.2);
    QTest::newRow("長形3号 landscape, wider than Letter") << QPageSize(QPageSize::Letter) << QMarginsF(6.35, 6.35, 6.35, 6.35)
                                            << QSizeF(235, 120) << QPointF();
}

void CarrierTest::placeWithinEachPrintersMargins()
{
    QFETCH(QPageSize, sheet);
    QFETCH(QMarginsF, margins);
    QFETCH(QSizeF, front);
    QFETCH(QPointF, corner);
    const QPageLayout layout(sheet, QPageLayout::Portrait, margins, QPageLayout::Millimeter, margins);
    const QSize pixels = (front * kPxPerMm).toSize();
    const std::optional<QRect> place = CarrierPlace(pixels, layout);
    const bool fits = !corner.isNull();
    QCOMPARE(place.has_value(), fits);
    if (!fits) return;
    QCOMPARE(place->size(), pixels);
    const QRectF mm(layout.paintRect(QPageLayout::Millimeter).topLeft() + QPointF(place->topLeft()) / kPxPerMm, front);
    // Within the printable area with the outline's half line to spare.
    QVERIFY2(layout.paintRect(QPageLayout::Millimeter).adjusted(0.1, 0.1, -0.1, -0.1).contains(mm), qPrintable(Describe(mm)));
    QVERIFY2(QLineF(mm.topLeft(), corner).length() < 0.1, qPrintable(Describe(mm)));
}

void CarrierTest::guideOutlineAndPrintAgree_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QPageSize>("paper");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QPageSize>("sheet");
    QTest::newRow("ポチ袋 on A4") << QString() << Millimetres(60, 95) << false << QPageSize(QPageSize::A4);
    QTest::newRow("ポチ袋 on はがき") << QString() << Millimetres(60, 95) << false << QPageSize(QPageSize::Postcard);
    QTest::newRow("landscape ポチ袋 on A4") << QString() << Millimetres(60, 95) << true << QPageSize(QPageSize::A4);
    QTest::newRow("長形3号 on Letter") << QString() << QPageSize(QPageSize::EnvelopeChou3) << false
                                        << QPageSize(QPageSize::Letter);
    // A queue with 12 pt margins all round (the generic PostScript driver).
    QTest::newRow("ポチ袋 on A4 through a queue with margins")
        << QStringLiteral("PochifudeTestMargins") << Millimetres(60, 95) << false << QPageSize(QPageSize::A4);
}

void CarrierTest::guideOutlineAndPrintAgree()
{
    // The outline on the guide is the front's size, where the front prints;
    // the front's ink on the print fills it and lies inside; every page of
    // a list is the same.
    QFETCH(QString, queue);
    QFETCH(QPageSize, paper);
    QFETCH(bool, landscape);
    QFETCH(QPageSize, sheet);
    if (!queue.isEmpty()) REQUIRE_SPOOLER();
    const QPageLayout::Orientation orientation = landscape ? QPageLayout::Landscape : QPageLayout::Portrait;
    QTemporaryDir dir;
    const PrintTarget guideTarget{queue, dir.filePath(QStringLiteral("guide.pdf"))};
    const PrintTarget printTarget{queue, dir.filePath(QStringLiteral("print.pdf"))};
    const Job guide = PrintGuide(guideTarget, paper, orientation, sheet);
    QSizeF front = paper.size(QPageSize::Millimeter);
    if (landscape) front.transpose();
    const QString background = GradientPicture(dir, front);
    const Job print = PrintOnCarrier(printTarget, paper, orientation, sheet, background, 2);
    const QRectF frontInk = FrontInk(paper, orientation, background).translated(guide.place.topLeft());
    QVERIFY2(!guide.pdf.isEmpty() && !print.pdf.isEmpty(), "no PDF");
    QVERIFY(guide.place == print.place);
    QVERIFY2(std::abs(guide.place.width() - front.width()) <= 0.1 && std::abs(guide.place.height() - front.height()) <= 0.1,
             qPrintable(Describe(guide.place)));
    QVERIFY2(guide.printable.contains(guide.place), qPrintable(Describe(guide.place)));

    const QSizeF sheetMm = sheet.size(QPageSize::Millimeter);
    const QSizeF points = PageSizeOf(guide.pdf);
    QVERIFY2(std::abs(points.width() / 72 * 25.4 - sheetMm.width()) < 0.5 &&
                 std::abs(points.height() / 72 * 25.4 - sheetMm.height()) < 0.5,
             qPrintable(QStringLiteral("%1 x %2 pt").arg(points.width()).arg(points.height())));

    const QRectF outline = MeasuredOutline(Rasterise(guide.pdf, kDpi), guide.place);
    QVERIFY2(Near(outline, QRectF(guide.place.topLeft(), front)),
             qPrintable(QStringLiteral("outline %1, front %2").arg(Describe(outline), Describe(guide.place))));
    if (queue.isEmpty()) {
        // As drawn: one thin solid rectangle exactly the front's size.
        const QRectF path = OutlinePath(guide.pdf);
        QVERIFY2(Near(path, guide.place, 0.05), qPrintable(Describe(path)));
    }

    QCOMPARE(Run(QStringLiteral("pdfinfo"), {print.pdf}).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))), true);
    for (int page = 1; page <= 2; ++page) {
        const QRectF ink = Ink(Rasterise(print.pdf, kDpi, page));
        QVERIFY2(outline.adjusted(-kToleranceMm, -kToleranceMm, kToleranceMm, kToleranceMm).contains(ink) &&
                     Near(ink, frontInk),
                 qPrintable(QStringLiteral("page %1: ink %2, outline %3, the front's own ink %4")
                                .arg(page)
                                .arg(Describe(ink), Describe(outline), Describe(frontInk))));
    }
    if (!queue.isEmpty()) {
        QFile::remove(guide.pdf);
        QFile::remove(print.pdf);
    }
}

void CarrierTest::frontIsTheFrontOnItsPaper()
{
    // The front on the carrier is the front on its own paper, pixel for
    // pixel, at the outline's place.
    QTemporaryDir dir;
    const QString background = GradientPicture(dir);
    const QPageSize paper = Millimetres(60, 95);
    TPrinter alone(dir.filePath(QStringLiteral("alone.pdf")),
                   QPageLayout(paper, QPageLayout::Portrait, QMarginsF()));
    const PageSetup page = PageOf(alone);
    EnvelopeDescription envelope;
    envelope.name1 = QStringLiteral("山田太郎");
    envelope.name2 = QStringLiteral("山田花子");
    page.ApplyTo(envelope);
    envelope.background = ReadPicture(background, "PNG", RectSize(BackgroundTarget(envelope)));
    const std::shared_ptr<const TMetafile> front = ComposeEnvelope(envelope, Context());
    PrintPage(alone, page.Page(), front);
    std::unique_ptr<TPrinter> holder;
    TPrinter& carrier = NewPrinter(holder);
    SetUp(carrier, PrintTarget{QString(), dir.filePath(QStringLiteral("carrier.pdf"))}, paper, QPageLayout::Portrait,
          QPageSize(QPageSize::A4));
    QCOMPARE(PageOf(carrier).Page(), page.Page());
    PrintPage(carrier, PageOf(carrier).Page(), front);
    const std::optional<QRect> place =
        CarrierPlace(QSize(page.width, page.height), carrier.Carrier()->layout);
    QVERIFY(place);
    auto region = [](const QString& pdf, const QRect& r) {
        QTemporaryDir out;
        Run(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QString::number(TPrinter::kDotsPerInch), QStringLiteral("-x"), QString::number(r.x()),
             QStringLiteral("-y"), QString::number(r.y()), QStringLiteral("-W"), QString::number(r.width()),
             QStringLiteral("-H"), QString::number(r.height()), QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf,
             out.filePath(QStringLiteral("r"))});
        return QImage(out.filePath(QStringLiteral("r.png"))).convertToFormat(QImage::Format_RGB32);
    };
    const QImage expected = region(alone.LastOutputFile(), QRect(QPoint(0, 0), place->size()));
    const QImage actual = region(carrier.LastOutputFile(), *place); // a PDF's canvas is the whole sheet
    QCOMPARE(actual.size(), place->size());
    QCOMPARE(expected.size(), place->size());
    // The viewer may shade a glyph's edge pixel differently where the page
    // puts it at another fraction of a point; a front a pixel out of place
    // differs all along the picture's gradient.
    int differing = 0, ink = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            differing += expected.pixel(x, y) != actual.pixel(x, y);
            ink += qGray(expected.pixel(x, y)) < 64;
        }
    }
    QVERIFY2(differing <= 10, qPrintable(QString::number(differing)));
    QVERIFY(ink > 1000);
}

void CarrierTest::calibrationOfTheCarrierMovesGuideAndPrint()
{
    // The sheet is what the printer feeds: the shift stored for A4 moves
    // the guide and the print alike; the one stored for the front's own
    // paper is not used.
    REQUIRE_SPOOLER();
    const PrivateConfig config;
    const QString queue = QStringLiteral("PochifudeTestA4");
    const QPageSize paper = Millimetres(60, 95);
    const QPageSize sheet(QPageSize::A4);
    const PageShift shift{4.0, -3.0};
    Calibration calibration = Calibration::Read();
    calibration.Set(KeyFor(queue, sheet, QPageLayout::Portrait), shift);
    calibration.Set(KeyFor(queue, paper, QPageLayout::Portrait), PageShift{-9.0, 9.0});
    calibration.Write();
    QTemporaryDir dir;
    const Job guide = PrintGuide(PrintTarget{queue, QString()}, paper, QPageLayout::Portrait, sheet);
    const QString background = GradientPicture(dir);
    const Job print = PrintOnCarrier(PrintTarget{queue, QString()}, paper, QPageLayout::Portrait, sheet, background);
    QVERIFY2(!guide.pdf.isEmpty() && !print.pdf.isEmpty(), "cups-pdf wrote no file");
    const QRectF moved = guide.place.translated(shift.right, shift.down);
    const QRectF outline = MeasuredOutline(Rasterise(guide.pdf, kDpi), moved);
    const QRectF ink = Ink(Rasterise(print.pdf, kDpi));
    QFile::remove(guide.pdf);
    QFile::remove(print.pdf);
    QVERIFY2(Near(outline, moved), qPrintable(QStringLiteral("outline %1, expected %2").arg(Describe(outline), Describe(moved))));
    const QRectF frontInk = FrontInk(paper, QPageLayout::Portrait, background).translated(moved.topLeft());
    QVERIFY2(Near(ink, frontInk),
             qPrintable(QStringLiteral("ink %1, expected %2").arg(Describe(ink), Describe(frontInk))));
}

void CarrierTest::frontTooLargeIsRefusedNamingTheLargest_data()
{
    QTest::addColumn<QPageSize>("paper");
    QTest::addColumn<QPageSize>("sheet");
    QTest::addColumn<QString>("message");
    // 角形2号, 240 × 332 mm, on A4's 210 × 297: 210 / 240 of it, less the
    // part of a pixel that 210 mm is more than A4's 4960 whole ones.
    QTest::newRow("角形2号 on A4") << QPageSize(QPageSize::EnvelopeKaku2) << QPageSize(QPageSize::A4)
                                  << QStringLiteral("「角形2号」は台紙の A4 の印刷できる範囲に収まりません。"
                                                    "A4 の台紙に収まる表面は 209 × 289 mm までです");
    // 長形3号, 120 × 235 mm, on はがき: its 148 mm of height less the outline's line.
    QTest::newRow("長形3号 on はがき") << QPageSize(QPageSize::EnvelopeChou3) << QPageSize(QPageSize::Postcard)
                                    << QStringLiteral("「長形3号」は台紙の はがき の印刷できる範囲に収まりません。"
                                                      "はがき の台紙に収まる表面は 74 × 147 mm までです");
}

void CarrierTest::frontTooLargeIsRefusedNamingTheLargest()
{
    // Refused before anything is written, by the print and the guide alike.
    QFETCH(QPageSize, paper);
    QFETCH(QPageSize, sheet);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const PrintTarget target{QString(), dir.filePath(QStringLiteral("carrier.pdf"))};
    for (const bool guide : {true, false}) {
        try {
            if (guide) PrintGuide(target, paper, QPageLayout::Portrait, sheet);
            else PrintOnCarrier(target, paper, QPageLayout::Portrait, sheet, GradientPicture(dir));
            QFAIL("printed");
        } catch (const EPrinter& e) {
            QCOMPARE(e.Message, message);
            QCOMPARE(e.kind, EPrinter::Kind::CarrierDoesNotFit);
        }
        QVERIFY(!QFileInfo::exists(target.pdfFile));
    }
}

void CarrierTest::setupDialogOffersACarrierBesideNets()
{
    // The carrier or a net, never both; はがき only for a front that fits
    // it; a front too large greys OK with the reason; the guide button
    // prints at once; OK sets the printer to the carrier.
    QTemporaryDir dir;
    TPrinter printer(dir.filePath(QStringLiteral("a.pdf")),
                     QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    struct Seen {
        QStringList sheets;
        bool netClearedByCarrier = false, carrierClearedByNet = false;
        bool postcardOfferedForChou3 = true;
        QString tooLarge;
        bool okWhenTooLarge = true;
        QString guideSent;
    } seen;
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        auto* papers = d->findChild<QComboBox*>(QStringLiteral("papers"));
        auto* net = d->findChild<QCheckBox*>(QStringLiteral("net"));
        auto* carrier = d->findChild<QCheckBox*>(QStringLiteral("carrier"));
        auto* sheets = d->findChild<QComboBox*>(QStringLiteral("carrierSheet"));
        QPushButton* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        for (int i = 0; i < sheets->count(); ++i) seen.sheets << sheets->itemText(i);
        papers->setCurrentIndex(papers->findText(QStringLiteral("長形3号")));
        net->setChecked(true);
        carrier->setChecked(true);
        seen.netClearedByCarrier = !net->isChecked();
        const int postcard = sheets->findText(QStringLiteral("はがき"));
        seen.postcardOfferedForChou3 =
            qobject_cast<QStandardItemModel*>(sheets->model())->item(postcard)->isEnabled();
        sheets->setCurrentIndex(postcard);
        seen.tooLarge = d->findChild<QLabel*>(QStringLiteral("carrierProblem"))->text();
        seen.okWhenTooLarge = ok->isEnabled();
        papers->setCurrentIndex(papers->findText(QStringLiteral("ポチ袋 60 × 95 mm")));
        net->setChecked(true);
        seen.carrierClearedByNet = !carrier->isChecked();
        carrier->setChecked(true);
        sheets->setCurrentIndex(sheets->findText(QStringLiteral("A4")));
        d->findChild<QPushButton*>(QStringLiteral("carrierGuide"))->click();
        seen.guideSent = d->findChild<QLabel*>(QStringLiteral("carrierGuideSent"))->text();
        ok->click();
    }));
    QCOMPARE(seen.sheets, (QStringList{QStringLiteral("A4"), QStringLiteral("はがき")}));
    QVERIFY(seen.netClearedByCarrier);
    QVERIFY(seen.carrierClearedByNet);
    QVERIFY(!seen.postcardOfferedForChou3);
    QVERIFY2(seen.tooLarge.contains(QStringLiteral("74 × 147 mm")), qPrintable(seen.tooLarge));
    QVERIFY(!seen.okWhenTooLarge);
    const QString guide = dir.filePath(QStringLiteral("台紙の見本.pdf"));
    QVERIFY2(seen.guideSent.contains(guide), qPrintable(seen.guideSent));
    QCOMPARE(OutlinePath(guide).size().toSize(), QSize(60, 95));
    // The window composes the front, whole; the job's pages are A4 sheets.
    QVERIFY(!printer.Net());
    QVERIFY(printer.Carrier());
    QVERIFY(printer.Carrier()->layout.pageSize().isEquivalentTo(QPageSize(QPageSize::A4)));
    QCOMPARE(QSize(printer.PageWidth(), printer.PageHeight()),
             FullRectPixels(QPageLayout(Millimetres(60, 95), QPageLayout::Portrait, QMarginsF())).size());

    // Opened again, it shows the carrier chosen; a sheet paper turns it off.
    bool shownChecked = false;
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        shownChecked = d->findChild<QCheckBox*>(QStringLiteral("carrier"))->isChecked();
        auto* papers = d->findChild<QComboBox*>(QStringLiteral("papers"));
        papers->setCurrentIndex(papers->findText(QStringLiteral("A5")));
        d->accept();
    }));
    QVERIFY(shownChecked);
    QVERIFY(!printer.Carrier());
}

void CarrierTest::windowPrintsItsFrontOnTheCarrierWithinTheMargins()
{
    // The window composes and previews the front as its paper; the printer
    // gets an A4 sheet with the front red where the guide's outline is.
    REQUIRE_SPOOLER();
    ComposeFixture f;
    // The default layout runs past a small front's edge: printed as it is.
    f.dialogs.askAnswers.push_back(true);
    TPrinter& printer = Printer();
    const QString queue = QStringLiteral("PochifudeTestMargins");
    f.dialogs.printerAnswers.push_back([&](TPrinter& p) {
        SetUpPrinter(p, PrintTarget{queue, QString()}, Millimetres(60, 95), QPageLayout::Portrait, std::nullopt,
                     CarrierChoice{});
        return true;
    });
    f.UseRedBackground();
    f.form.Button6Click(&f.form);
    const QSize front = FullRectPixels(QPageLayout(Millimetres(60, 95), QPageLayout::Portrait, QMarginsF())).size();
    QCOMPARE(QSize(PaperWidth, PaperHeight), front);
    QCOMPARE(f.form.Image1->size(), QSize(front.width() / kPreviewScale, front.height() / kPreviewScale));
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QVERIFY2(f.dialogs.errors.empty(), f.dialogs.errors.empty() ? "" : qPrintable(f.dialogs.errors[0].text));
    const QRectF place = ExpectedPlace(printer);
    const QString pdf = JobPdf(printer.LastJobId());
    QVERIFY2(!pdf.isEmpty(), "cups-pdf wrote no file");
    const QImage page = Rasterise(pdf, kDpi);
    QFile::remove(pdf);
    const QRectF ink = Ink(page);
    // The red picture spans the front's width; the names lie inside.
    QVERIFY2(place.adjusted(-kToleranceMm, -kToleranceMm, kToleranceMm, kToleranceMm).contains(ink) &&
                 std::abs(ink.left() - place.left()) <= kToleranceMm &&
                 std::abs(ink.right() - place.right()) <= kToleranceMm,
             qPrintable(QStringLiteral("ink %1, outline %2").arg(Describe(ink), Describe(place))));
    const QRectF printable(QPointF(12, 12) / 72 * 25.4, QPointF(595 - 12, 842 - 12) / 72 * 25.4);
    QVERIFY(printable.contains(ink));
}

void CarrierTest::setupDialogShiftIsTheCarriers()
{
    // On a carrier the printer feeds the sheet: the setup dialog shows and
    // keeps the shift of the sheet's paper, upright, whatever the front.
    REQUIRE_SPOOLER();
    const PrivateConfig config;
    const QString queue = QStringLiteral("PochifudeTestA4");
    const QPageSize front = Millimetres(60, 95);
    Calibration calibration = Calibration::Read();
    calibration.Set(KeyFor(queue, QPageSize(QPageSize::A4), QPageLayout::Portrait), PageShift{1.0, 2.0});
    calibration.Write();
    TPrinter printer(QString(), QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    SetUpPrinter(printer, PrintTarget{queue, QString()}, front, QPageLayout::Landscape, std::nullopt, CarrierChoice{});
    PageShift shown;
    QString note;
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        auto* right = d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftRight"));
        auto* down = d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftDown"));
        shown = PageShift{right->value(), down->value()};
        note = d->findChild<QLabel*>(QStringLiteral("shiftNote"))->text();
        right->setValue(-1.5);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }));
    QVERIFY(shown == (PageShift{1.0, 2.0}));
    QVERIFY2(note.contains(QStringLiteral("台紙の A4 用紙の補正です")), qPrintable(note));
    const Calibration stored = Calibration::Read();
    QVERIFY(stored.ShiftFor(KeyFor(queue, QPageSize(QPageSize::A4), QPageLayout::Portrait)) == (PageShift{-1.5, 2.0}));
    QVERIFY(stored.ShiftFor(KeyFor(queue, front, QPageLayout::Landscape)) == PageShift{});
    QVERIFY(printer.Shift() == (PageShift{-1.5, 2.0}));
}

QTEST_MAIN(CarrierTest)
#include "test_carrier.moc"
