// Fronts printed as nets to cut out and fold: where the nets go on a sheet,
// the lines and the front read back from the PDF, the front itself pixel
// for pixel, the refusal of a front too large, and the setup dialog.

#include "ComposeFixture.h"
#include "PdfContent.h"
#include "SetupDialog.h"
#include "Spooler.h"
#include "compose/Envelope.h"
#include "compose/SysUtils.h"
#include "print/Net.h"
#include "print/PageSetup.h"
#include "print/Printer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <random>

namespace {

// 0.1 mm in printer pixels: how far a line may be from where it belongs.
const double kTolerance = NetPixels(0.1);

QPageSize Millimetres(double w, double h)
{
    return QPageSize(QSizeF(w, h), QPageSize::Millimeter);
}

QSize Pixels(const QPageSize& paper, QPageLayout::Orientation orientation)
{
    return FullRectPixels(QPageLayout(paper, orientation, QMarginsF())).size();
}

QSize Printable(const QPageSize& sheet, double marginPoints = 0)
{
    const QMarginsF margins(marginPoints, marginPoints, marginPoints, marginPoints);
    return PaintRectPixels(QPageLayout(sheet, QPageLayout::Portrait, margins, QPageLayout::Point)).size();
}

bool Near(QPointF a, QPointF b)
{
    return QLineF(a, b).length() <= kTolerance;
}

// The points of a path as drawn, without the first repeated at the end.
QPolygonF Vertices(const PdfPath& path)
{
    QPolygonF points;
    for (const QPolygonF& part : path.parts) points << part;
    if (points.size() > 1 && Near(points.first(), points.last())) points.removeLast();
    return points;
}

// Whether drawn holds the vertices of expected, in order from any start.
bool SamePolygon(const QPolygonF& drawn, const QPolygonF& expected)
{
    if (drawn.size() != expected.size()) return false;
    for (qsizetype start = 0; start < drawn.size(); ++start) {
        bool all = true;
        for (qsizetype i = 0; i < expected.size() && all; ++i) all = Near(drawn[(start + i) % drawn.size()], expected[i]);
        if (all) return true;
    }
    return false;
}

bool SameLine(const PdfPath& path, const QLineF& line)
{
    const QPolygonF points = Vertices(path);
    if (points.size() != 2) return false;
    return (Near(points[0], line.p1()) && Near(points[1], line.p2())) ||
           (Near(points[0], line.p2()) && Near(points[1], line.p1()));
}

std::vector<PdfPath> Strokes(const PdfPage& page, QColor colour)
{
    std::vector<PdfPath> found;
    for (const PdfPath& path : page.paths)
        if (path.paint == PdfPath::Paint::Stroke && path.colour.rgb() == colour.rgb()) found.push_back(path);
    return found;
}

// A picture with something at every edge: a gradient, so that a front
// moved by a pixel or mirrored the wrong way shows.
QString GradientPicture(const QTemporaryDir& dir)
{
    QImage image(300, 200, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 300, 200);
    gradient.setColorAt(0, QColor(200, 30, 30));
    gradient.setColorAt(0.5, QColor(240, 200, 60));
    gradient.setColorAt(1, QColor(30, 60, 160));
    p.fillRect(image.rect(), gradient);
    p.end();
    const QString file = dir.filePath(QStringLiteral("gradient.png"));
    image.save(file);
    return file;
}

CompositionContext& Context()
{
    static CompositionContext context;
    return context;
}

// Prints count copies of one composed front to a PDF file, on nets when
// net is given, and returns the file.
QString PrintFronts(const QString& file, const QPageSize& paper, QPageLayout::Orientation orientation,
                    const std::optional<NetChoice>& net, int count, const QString& background)
{
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{QString(), file}, paper, orientation, net);
    printer.SetExistingFile(TPrinter::ExistingFile::Replace);
    const PageSetup page = PageOf(printer);
    EnvelopeDescription envelope;
    envelope.name1 = QStringLiteral("山田太郎");
    envelope.name2 = QStringLiteral("山田花子");
    page.ApplyTo(envelope);
    envelope.background = ReadPicture(background, "PNG", RectSize(BackgroundTarget(envelope)));
    const std::shared_ptr<const TMetafile> front = ComposeEnvelope(envelope, Context());
    PrintPages(printer, page.Page(), count, [&front](int) { return front; });
    return printer.LastOutputFile();
}

// A region of a PDF page rasterised at the printer's own resolution, so
// that a printer pixel is a pixel.
QImage RasteriseRegion(const QString& pdf, const QRect& region, int pageNumber = 1)
{
    QTemporaryDir dir;
    Run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QString::number(TPrinter::kDotsPerInch), QStringLiteral("-f"), QString::number(pageNumber),
         QStringLiteral("-l"), QString::number(pageNumber), QStringLiteral("-x"), QString::number(region.x()),
         QStringLiteral("-y"), QString::number(region.y()), QStringLiteral("-W"), QString::number(region.width()),
         QStringLiteral("-H"), QString::number(region.height()), QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf,
         dir.filePath(QStringLiteral("region"))});
    return QImage(dir.filePath(QStringLiteral("region.png"))).convertToFormat(QImage::Format_RGB32);
}

} // namespace

class NetTest : public QObject {
    Q_OBJECT

private slots:
    void netsOnASheet_data();
    void netsOnASheet();
    void linesAndFrontWhereComputed_data();
    void linesAndFrontWhereComputed();
    void frontOnANetIsTheFrontOnItsPaper();
    void pictureRunsPastTheSideFolds();
    void turnedFrontKeepsItsPictureSharp();
    void frontTooLargeIsRefusedNamingTheLargest();
    void outlineOnTheEdgeDoesNotFit();
    void setupDialogOffersNetsForEnvelopes();
    void setupDialogOffersLetterForALetterPrinter();
    void windowPrintsItsFrontOnANetWithinTheMargins();
    void nothingShadedShowsOnceFolded_data();
    void nothingShadedShowsOnceFolded();
    void netsOfAJobDrawAsEachAlone();
};

void NetTest::netsOnASheet_data()
{
    QTest::addColumn<QPageSize>("front");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QPageSize>("sheet");
    QTest::addColumn<double>("margin"); // points, all round
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("turned");
    const QPageSize a4(QPageSize::A4);
    QTest::addRow("small ポチ袋: two on A4, turned") << Millimetres(60, 95) << false << a4 << 0.0 << 2 << true;
    QTest::addRow("small ポチ袋: two within a printer's margins")
        << Millimetres(60, 95) << false << a4 << 12.0 << 2 << true;
    QTest::addRow("small ポチ袋: two on Letter") << Millimetres(60, 95) << false << QPageSize(QPageSize::Letter) << 12.0
                                               << 2 << true;
    QTest::addRow("large ポチ袋: one, upright") << Millimetres(80, 110) << false << a4 << 0.0 << 1 << false;
    QTest::addRow("はがき: one, to the sheet's edges") << QPageSize(QPageSize::Postcard) << false << a4 << 0.0 << 1
                                                   << false;
    QTest::addRow("はがき within margins: none") << QPageSize(QPageSize::Postcard) << false << a4 << 12.0 << 0
                                               << false;
    QTest::addRow("landscape front: one, turned") << Millimetres(80, 110) << true << a4 << 0.0 << 1 << true;
    QTest::addRow("長形4号: none") << QPageSize(QPageSize::EnvelopeChou4) << false << a4 << 0.0 << 0 << false;
}

void NetTest::netsOnASheet()
{
    QFETCH(QPageSize, front);
    QFETCH(bool, landscape);
    QFETCH(QPageSize, sheet);
    QFETCH(double, margin);
    QFETCH(int, count);
    QFETCH(bool, turned);
    const QSize panel = Pixels(front, landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    const QSize printable = Printable(sheet, margin);

    // The proportions the README states: 2W + 8 mm across, H + H/4 + H/3 down.
    const Net net = NetFor(panel);
    const QRectF outline = net.outline.boundingRect();
    QVERIFY(std::abs(outline.width() - (2 * panel.width() + NetPixels(8))) < 1);
    QVERIFY(std::abs(outline.height() - panel.height() * 19.0 / 12) < 1);
    QVERIFY(net.extent.contains(outline));

    const std::optional<NetLayout> layout = LayOutNets(panel, printable);
    QCOMPARE(layout ? int(layout->places.size()) : 0, count);
    if (!layout) return;
    QCOMPARE(layout->turned, turned);
    std::vector<QRectF> taken;
    for (const QTransform& place : layout->places) {
        const QRectF extent = place.mapRect(layout->net.extent);
        QVERIFY2(QRectF(QPointF(0, 0), QSizeF(printable)).contains(extent), "a net crosses the printable area");
        for (const QRectF& other : taken) QVERIFY2(!other.intersects(extent), "nets overlap");
        taken.push_back(extent);
        // The front on whole pixels, as on its own paper.
        const QPointF corner = place.map(QPointF(0, 0));
        QCOMPARE(corner, QPointF(std::round(corner.x()), std::round(corner.y())));
    }
    // Reading order: left to right, then down.
    for (std::size_t i = 1; i < taken.size(); ++i)
        QVERIFY(taken[i].top() > taken[i - 1].top() + 1 || taken[i].left() > taken[i - 1].left() + 1);
}

void NetTest::linesAndFrontWhereComputed_data()
{
    QTest::addColumn<QPageSize>("front");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<bool>("ticks");
    QTest::addColumn<int>("count");
    QTest::addRow("small ポチ袋, two turned, dashes") << Millimetres(60, 95) << false << false << 2;
    QTest::addRow("large ポチ袋, fits once, ticks") << Millimetres(80, 110) << false << true << 1;
    QTest::addRow("はがき, the largest, dashes") << QPageSize(QPageSize::Postcard) << false << false << 1;
    QTest::addRow("landscape front, once turned, ticks") << Millimetres(80, 110) << true << true << 1;
}

void NetTest::linesAndFrontWhereComputed()
{
    QFETCH(QPageSize, front);
    QFETCH(bool, landscape);
    QFETCH(bool, ticks);
    QFETCH(int, count);
    QTemporaryDir dir;
    const QPageLayout::Orientation orientation = landscape ? QPageLayout::Landscape : QPageLayout::Portrait;
    const NetChoice choice{QPageSize(QPageSize::A4), ticks ? FoldMarks::Ticks : FoldMarks::Dashes};
    const QString pdf =
        PrintFronts(dir.filePath(QStringLiteral("nets.pdf")), front, orientation, choice, count, GradientPicture(dir));
    const std::vector<PdfPage> pages = ReadPdfPages(pdf);
    QCOMPARE(pages.size(), std::size_t(1));
    QVERIFY(std::abs(pages[0].points.width() - 595) < 1 && std::abs(pages[0].points.height() - 842) < 1);

    const std::optional<NetLayout> layout = LayOutNets(Pixels(front, orientation), Printable(QPageSize(QPageSize::A4)));
    QVERIFY(layout);
    QCOMPARE(int(layout->places.size()), count);
    const std::vector<PdfPath> cuts = Strokes(pages[0], Qt::black);
    const std::vector<PdfPath> folds = Strokes(pages[0], QColor(128, 128, 128));
    QCOMPARE(int(cuts.size()), count);
    QCOMPARE(int(folds.size()), count * (ticks ? 8 : 4));
    for (const PdfPath& cut : cuts) {
        QVERIFY(cut.dashes.empty());
        QVERIFY(std::abs(cut.width - NetPixels(0.2)) < 0.5);
    }
    for (const PdfPath& fold : folds) QCOMPARE(fold.dashes.empty(), ticks);

    for (const QTransform& place : layout->places) {
        const Net& net = layout->net;
        QVERIFY2(std::any_of(cuts.begin(), cuts.end(),
                             [&](const PdfPath& cut) { return SamePolygon(Vertices(cut), place.map(net.outline)); }),
                 "no cut outline where computed");
        const QPolygonF outline = place.map(net.outline);
        for (const QLineF& line : ticks ? net.ticks : net.folds) {
            const QLineF expected = place.map(line);
            QVERIFY2(std::any_of(folds.begin(), folds.end(), [&](const PdfPath& fold) { return SameLine(fold, expected); }),
                     "no fold mark where computed");
            if (ticks) {
                QVERIFY2(!outline.containsPoint(expected.p1(), Qt::OddEvenFill) &&
                             !outline.containsPoint(expected.p2(), Qt::OddEvenFill),
                         "a tick inside the cut outline");
            }
        }
        for (const QPolygonF& glue : net.glue) {
            const QPolygonF expected = place.map(glue);
            QVERIFY2(std::any_of(pages[0].paths.begin(), pages[0].paths.end(),
                                 [&](const PdfPath& path) {
                                     return path.paint == PdfPath::Paint::Fill &&
                                            path.colour.rgb() == QColor(234, 234, 234).rgb() &&
                                            SamePolygon(Vertices(path), expected);
                                 }),
                     "no glue area where computed");
        }
        // The front panel: the composed picture's white ground covers it.
        const QRectF panel = place.mapRect(net.panel);
        const bool found = std::any_of(pages[0].paths.begin(), pages[0].paths.end(), [&](const PdfPath& path) {
            if (path.paint != PdfPath::Paint::Fill || path.colour.rgb() != QColor(Qt::white).rgb()) return false;
            const QRectF drawn = Vertices(path).boundingRect();
            return Near(drawn.topLeft(), panel.topLeft()) && Near(drawn.bottomRight(), panel.bottomRight());
        });
        QVERIFY2(found, "no front panel where computed");
    }
}

void NetTest::frontOnANetIsTheFrontOnItsPaper()
{
    // The front on a net is the front on its own paper moved onto the
    // panel, pixel for pixel. Fold ticks only, so that nothing else is
    // drawn on it.
    QTemporaryDir dir;
    const QString background = GradientPicture(dir);
    struct Case {
        const char* what;
        QPageSize paper;
        int largestDifference; // of a colour channel, out of 255
    };
    // A turned net is the front turned: the viewer resamples the picture a
    // little differently, by a few levels, and a glyph's edge pixel by some
    // more; a front a pixel out of place differs by far more at every edge.
    const Case cases[] = {
        {"upright", Millimetres(80, 110), 0},
        {"turned", Millimetres(60, 95), 32},
    };
    for (const Case& c : cases) {
        const QString alone = PrintFronts(dir.filePath(QStringLiteral("alone.pdf")), c.paper, QPageLayout::Portrait,
                                          std::nullopt, 1, background);
        const QString onNet = PrintFronts(dir.filePath(QStringLiteral("net.pdf")), c.paper, QPageLayout::Portrait,
                                          NetChoice{QPageSize(QPageSize::A4), FoldMarks::Ticks}, 1, background);
        const QSize panel = Pixels(c.paper, QPageLayout::Portrait);
        const std::optional<NetLayout> layout = LayOutNets(panel, Printable(QPageSize(QPageSize::A4)));
        QVERIFY(layout);
        QCOMPARE(layout->turned, c.largestDifference > 0);
        const QRect where = layout->places[0].mapRect(QRectF(QPointF(0, 0), QSizeF(panel))).toRect();
        const QImage expected = RasteriseRegion(alone, QRect(QPoint(0, 0), panel));
        QImage actual = RasteriseRegion(onNet, where);
        // Back upright: the turned net has its top to the left.
        if (layout->turned) actual = actual.transformed(QTransform().rotate(90));
        QCOMPARE(expected.size(), panel);
        QCOMPARE(actual.size(), panel);
        int largest = 0, ink = 0;
        for (int y = 0; y < panel.height(); ++y) {
            for (int x = 0; x < panel.width(); ++x) {
                const QRgb a = expected.pixel(x, y), b = actual.pixel(x, y);
                largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
                ink += qGray(a) < 64;
            }
        }
        QVERIFY2(largest <= c.largestDifference, qPrintable(QStringLiteral("%1: pixels differ by up to %2")
                                                                .arg(QLatin1String(c.what))
                                                                .arg(largest)));
        QVERIFY2(ink > 1000, c.what); // the names are there to compare
    }
}

void NetTest::pictureRunsPastTheSideFolds()
{
    // The picture reaches the side folds of a portrait front; past each it
    // goes on, mirrored, for 2 mm, then the flap is white.
    QTemporaryDir dir;
    const QPageSize paper = Millimetres(80, 110);
    const QString pdf = PrintFronts(dir.filePath(QStringLiteral("net.pdf")), paper, QPageLayout::Portrait,
                                    NetChoice{QPageSize(QPageSize::A4), FoldMarks::Ticks}, 1, GradientPicture(dir));
    const QSize panel = Pixels(paper, QPageLayout::Portrait);
    const std::optional<NetLayout> layout = LayOutNets(panel, Printable(QPageSize(QPageSize::A4)));
    QVERIFY(layout && !layout->turned);
    const QPoint corner = layout->places[0].map(QPoint(0, 0));
    const int bleed = int(NetPixels(2));
    const int reach = bleed + int(NetPixels(1));
    // One row across the middle, from a mm outside the left bleed to past the right one.
    const QImage row = RasteriseRegion(pdf, QRect(corner.x() - reach, corner.y() + panel.height() / 2,
                                                  panel.width() + 2 * reach, 1));
    QCOMPARE(row.width(), panel.width() + 2 * reach);
    auto differs = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    };
    const int left = reach, right = reach + panel.width(); // the folds in the row
    for (int k = 2; k < bleed - 2; ++k) {
        QVERIFY2(differs(row.pixel(left - 1 - k, 0), row.pixel(left + k, 0)) <= 24, qPrintable(QString::number(k)));
        QVERIFY2(differs(row.pixel(right + k, 0), row.pixel(right - 1 - k, 0)) <= 24, qPrintable(QString::number(k)));
    }
    QVERIFY(differs(row.pixel(left, 0), row.pixel(right - 1, 0)) > 60); // the two edges are unlike
    for (int x : {left - bleed - 4, right + bleed + 4}) QCOMPARE(row.pixel(x, 0), qRgb(255, 255, 255));
}

void NetTest::turnedFrontKeepsItsPictureSharp()
{
    // A landscape front goes on a turned net: its picture is decoded for
    // the panel as it lies there, across as many pixels as the panel is
    // wide, not squeezed to the turned panel's height.
    QTemporaryDir dir;
    QImage large(3000, 2000, QImage::Format_RGB32);
    QPainter(&large).fillRect(large.rect(), QLinearGradient(0, 0, 3000, 2000));
    const QString picture = dir.filePath(QStringLiteral("large.png"));
    QVERIFY(large.save(picture));
    const QString pdf = PrintFronts(dir.filePath(QStringLiteral("nets.pdf")), Millimetres(80, 110),
                                    QPageLayout::Landscape, NetChoice{}, 1, picture);
    const QSize panel = Pixels(Millimetres(80, 110), QPageLayout::Landscape);
    QVERIFY(LayOutNets(panel, Printable(QPageSize(QPageSize::A4)))->turned);
    const QString images = Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    QVERIFY2(images.contains(QRegularExpression(QStringLiteral("image\\s+%1\\s+%2\\s").arg(panel.width()).arg(panel.height()))),
             qPrintable(images));
}

void NetTest::frontTooLargeIsRefusedNamingTheLargest()
{
    // 長形3号, 120 × 235 mm: its net is 248 mm across and 372 mm down, and
    // turned 372 across; A4's 297 mm of height limit the front to 0.798 of
    // itself, 95 × 187 mm.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("nets.pdf"));
    const QString expected = QStringLiteral("「長形3号」の展開図は A4 の用紙に収まりません。A4 に収まる表面は 95 × 187 mm までです");
    try {
        PrintFronts(file, QPageSize(QPageSize::EnvelopeChou3), QPageLayout::Portrait, NetChoice{}, 1,
                    GradientPicture(dir));
        QFAIL("printed");
    } catch (const EPrinter& e) {
        QCOMPARE(e.Message, expected);
    }
    QVERIFY(!QFileInfo::exists(file));
    const QSize printable = Printable(QPageSize(QPageSize::A4));
    QVERIFY(LayOutNets(QSize(int(NetPixels(95)), int(NetPixels(187))), printable));
    QVERIFY(!LayOutNets(QSize(int(NetPixels(96)), int(NetPixels(189))), printable));
}

// A net whose cut outline would run along the printable area's edge has
// half of its line cut off: it does not fit, as one larger would not.
void NetTest::outlineOnTheEdgeDoesNotFit()
{
    const QSize panel(1000, 1500);
    const Net net = NetFor(panel);
    QRectF lines = net.outline.boundingRect();
    for (const QLineF& tick : net.ticks) lines |= QRectF(tick.p1(), tick.p2()).normalized();
    // Room for where the lines run, with the pixel a front is moved by.
    const QSize tight(int(std::ceil(lines.width())) + 1, int(std::ceil(lines.height())) + 1);
    QVERIFY(!LayOutNets(panel, tight));
    const qreal line = NetPixels(0.2);
    const QSize roomy(int(std::ceil(lines.width() + 2 * line)) + 1, int(std::ceil(lines.height() + 2 * line)) + 1);
    const std::optional<NetLayout> layout = LayOutNets(panel, roomy);
    QVERIFY(layout);
    // Its lines' ink within the area, drawn.
    QImage sheet(roomy, QImage::Format_Grayscale8);
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        DrawNet(painter, layout->places[0], layout->net, FoldMarks::Ticks, nullptr);
    }
    for (int x = 0; x < sheet.width(); ++x)
        QVERIFY2(sheet.pixelColor(x, 0) == Qt::white && sheet.pixelColor(x, sheet.height() - 1) == Qt::white, "ink on the edge");
    for (int y = 0; y < sheet.height(); ++y)
        QVERIFY2(sheet.pixelColor(0, y) == Qt::white && sheet.pixelColor(sheet.width() - 1, y) == Qt::white, "ink on the edge");
}

void NetTest::setupDialogOffersNetsForEnvelopes()
{
    QTemporaryDir dir;
    TPrinter printer;
    printer.SetPdfFile(dir.filePath(QStringLiteral("a.pdf")),
                       QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    struct Seen {
        bool offeredForA4 = true;
        QString caption;
        QString tooLarge;
        bool okWhenTooLarge = true;
    } seen;
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        auto* papers = d->findChild<QComboBox*>(QStringLiteral("papers"));
        auto* net = d->findChild<QCheckBox*>(QStringLiteral("net"));
        QPushButton* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        seen.offeredForA4 = net->isEnabled();
        papers->setCurrentIndex(papers->findText(QStringLiteral("長形3号")));
        seen.caption = net->text();
        net->setChecked(true);
        seen.tooLarge = d->findChild<QLabel*>(QStringLiteral("netProblem"))->text();
        seen.okWhenTooLarge = ok->isEnabled();
        papers->setCurrentIndex(papers->findText(QStringLiteral("ポチ袋 60 × 95 mm")));
        d->findChild<QCheckBox*>(QStringLiteral("netFoldTicks"))->setChecked(true);
        ok->click();
    }));
    QVERIFY(!seen.offeredForA4);
    QCOMPARE(seen.caption, QStringLiteral("A4 に展開図で印刷"));
    QVERIFY2(seen.tooLarge.contains(QStringLiteral("95 × 187 mm")), qPrintable(seen.tooLarge));
    QVERIFY(!seen.okWhenTooLarge);
    // The window composes the front, whole; the job's pages are A4 sheets.
    const std::optional<NetSheet> sheet = printer.Net();
    QVERIFY(sheet);
    QVERIFY(sheet->layout.pageSize().isEquivalentTo(QPageSize(QPageSize::A4)));
    QCOMPARE(sheet->folds, FoldMarks::Ticks);
    QCOMPARE(QSize(printer.PageWidth(), printer.PageHeight()), Pixels(Millimetres(60, 95), QPageLayout::Portrait));

    // Opened again, it shows the nets chosen; a sheet paper turns them off.
    bool shownChecked = false;
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        shownChecked = d->findChild<QCheckBox*>(QStringLiteral("net"))->isChecked();
        auto* papers = d->findChild<QComboBox*>(QStringLiteral("papers"));
        papers->setCurrentIndex(papers->findText(QStringLiteral("A5")));
        d->accept();
    }));
    QVERIFY(shownChecked);
    QVERIFY(!printer.Net());
}

void NetTest::setupDialogOffersLetterForALetterPrinter()
{
    REQUIRE_SPOOLER();
    const QString queue = QStringLiteral("PochifudeTestLetter");
    if (!PrinterQueues().contains(queue)) {
        if (qgetenv("CI") == "true") QFAIL("the Letter test queue is missing");
        QSKIP("no Letter test queue: run scripts/cups-test-queues");
    }
    // The printer's own Letter first; A4 too, which it takes as well, for
    // nets and for carriers.
    TPrinter printer;
    QString caption;
    QStringList netSheets, carrierSheets;
    bool shown = false;
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        auto* printers = d->findChild<QComboBox*>(QStringLiteral("printers"));
        printers->setCurrentIndex(printers->findData(queue));
        auto* papers = d->findChild<QComboBox*>(QStringLiteral("papers"));
        papers->setCurrentIndex(papers->findText(QStringLiteral("ポチ袋 60 × 95 mm")));
        auto* net = d->findChild<QCheckBox*>(QStringLiteral("net"));
        auto* sheets = d->findChild<QComboBox*>(QStringLiteral("netSheet"));
        caption = net->text();
        shown = !sheets->isHidden();
        for (int i = 0; i < sheets->count(); ++i) netSheets << sheets->itemText(i);
        auto* carriers = d->findChild<QComboBox*>(QStringLiteral("carrierSheet"));
        for (int i = 0; i < carriers->count(); ++i) carrierSheets << carriers->itemText(i);
        net->setChecked(true);
        d->accept();
    }));
    QCOMPARE(caption, QStringLiteral("展開図にして印刷:"));
    QVERIFY(shown);
    QCOMPARE(netSheets, QStringList({QStringLiteral("Letter"), QStringLiteral("A4")}));
    QCOMPARE(carrierSheets, QStringList({QStringLiteral("Letter"), QStringLiteral("A4"), QStringLiteral("はがき")}));
    QVERIFY(printer.Net());
    QVERIFY(printer.Net()->layout.pageSize().isEquivalentTo(QPageSize(QPageSize::Letter)));
    QCOMPARE(printer.JobOptions()[0].second, QByteArray("na_letter_8.5x11in"));

    // A4 chosen is the job's sheet, and shown when the dialog opens again.
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        auto* sheets = d->findChild<QComboBox*>(QStringLiteral("netSheet"));
        sheets->setCurrentIndex(sheets->findText(QStringLiteral("A4")));
        d->accept();
    }));
    QVERIFY(printer.Net()->layout.pageSize().isEquivalentTo(QPageSize(QPageSize::A4)));
    QCOMPARE(printer.JobOptions()[0].second, QByteArray("iso_a4_210x297mm"));
    QString reopened;
    RunSetup(printer, [&](QDialog* d) {
        reopened = d->findChild<QComboBox*>(QStringLiteral("netSheet"))->currentText();
        d->reject();
    });
    QCOMPARE(reopened, QStringLiteral("A4"));
}

void NetTest::windowPrintsItsFrontOnANetWithinTheMargins()
{
    // The window composes the front as its paper; the printer gets an A4
    // sheet with the net inside the queue's margins.
    REQUIRE_SPOOLER();
    ComposeFixture f;
    // The default layout runs past a small front's edge: printed as it is.
    f.dialogs.askAnswers.push_back(true);
    TPrinter& printer = Printer();
    const QString queue = QStringLiteral("PochifudeTestMargins");
    f.dialogs.printerAnswers.push_back([&](TPrinter& p) {
        SetUpPrinter(p, PrintTarget{queue, QString()}, Millimetres(60, 95), QPageLayout::Portrait, NetChoice{});
        return true;
    });
    f.UseRedBackground();
    f.form.Button6Click(&f.form);
    const QSize front = Pixels(Millimetres(60, 95), QPageLayout::Portrait);
    QCOMPARE(QSize(PaperWidth, PaperHeight), front);
    QCOMPARE(f.form.Image1->size(), QSize(front.width() / kPreviewScale, front.height() / kPreviewScale));
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QVERIFY2(f.dialogs.errors.empty(), f.dialogs.errors.empty() ? "" : qPrintable(f.dialogs.errors[0].text));
    const QString pdf = JobPdf(printer.LastJobId());
    QVERIFY2(!pdf.isEmpty(), "cups-pdf wrote no file");
    const QSizeF points = PageSizeOf(pdf);
    QVERIFY2(std::abs(points.width() - 595) < 2 && std::abs(points.height() - 842) < 2,
             qPrintable(QStringLiteral("%1 x %2").arg(points.width()).arg(points.height())));
    const int dpi = 50;
    const QImage page = Rasterise(pdf, dpi);
    QFile::remove(pdf);
    QRect ink;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 200) ink |= QRect(x, y, 1, 1);
    // Where the net is to be: its extent on the sheet's printable area.
    const QPageLayout sheet = printer.Net()->layout;
    const std::optional<NetLayout> layout = LayOutNets(front, PaintRectPixels(sheet).size());
    QVERIFY(layout);
    const QRectF expected = layout->places[0]
                                .mapRect(layout->net.extent)
                                .translated(PaintRectPixels(sheet).topLeft());
    const double scale = double(dpi) / TPrinter::kDotsPerInch;
    const QRectF expectedInk(expected.topLeft() * scale, expected.size() * scale);
    QVERIFY2(std::abs(ink.left() - expectedInk.left()) <= 2 && std::abs(ink.top() - expectedInk.top()) <= 2 &&
                 std::abs(ink.right() + 1 - expectedInk.right()) <= 2 &&
                 std::abs(ink.bottom() + 1 - expectedInk.bottom()) <= 2,
             qPrintable(QStringLiteral("ink %1,%2 %3x%4").arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
    const QRectF printable(QPointF(12, 12) * dpi / 72.0, QPointF(595 - 12, 842 - 12) * dpi / 72.0);
    QVERIFY(printable.contains(QRectF(ink)));
}

void NetTest::nothingShadedShowsOnceFolded_data()
{
    QTest::addColumn<QPageSize>("front");
    QTest::addColumn<bool>("ticks");
    QTest::addRow("small ポチ袋, dashes") << Millimetres(60, 95) << false;
    QTest::addRow("small ポチ袋, ticks") << Millimetres(60, 95) << true;
    QTest::addRow("large ポチ袋, ticks") << Millimetres(80, 110) << true;
}

void NetTest::nothingShadedShowsOnceFolded()
{
    // The sheet as the spooler prints it, folded in thought along the cut
    // outline: the bottom flap up first, then the left flap, then the right
    // one over both. A shaded pixel must lie under a flap folded after its
    // own, and the shading must meet the bottom fold at its corners.
    QFETCH(QPageSize, front);
    QFETCH(bool, ticks);
    REQUIRE_SPOOLER();
    const QString queue = QStringLiteral("PochifudeTestA4");
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{queue, QString()}, front, QPageLayout::Portrait,
                 NetChoice{QPageSize(QPageSize::A4), ticks ? FoldMarks::Ticks : FoldMarks::Dashes});
    printer.SetShift(PageShift{});
    const PageSetup page = PageOf(printer);
    EnvelopeDescription envelope;
    envelope.name1 = QStringLiteral("山田太郎");
    page.ApplyTo(envelope);
    const std::shared_ptr<const TMetafile> picture = ComposeEnvelope(envelope, Context());
    PrintPage(printer, page.Page(), picture);
    const QString pdf = JobPdf(printer.LastJobId());
    QVERIFY2(!pdf.isEmpty(), "cups-pdf wrote no file");
    const int dpi = 200;
    const QImage sheet = Rasterise(pdf, dpi);
    QFile::remove(pdf);
    QVERIFY(!sheet.isNull());

    const QPageLayout layout = printer.Net()->layout;
    const QRect printable = PaintRectPixels(layout);
    const std::optional<NetLayout> nets = LayOutNets(QSize(page.width, page.height), printable.size());
    QVERIFY(nets);
    const Net& net = nets->net;
    const double w = net.panel.width(), h = net.panel.height();
    const double scale = double(dpi) / TPrinter::kDotsPerInch;
    // Sheet pixel to the net's frame, in printer pixels.
    const QTransform toNet = (nets->places[0] * QTransform::fromTranslate(printable.x(), printable.y()) *
                              QTransform::fromScale(scale, scale))
                                 .inverted();
    const double slack = NetPixels(0.3); // a pixel and a little, for the edges' anti-aliasing
    auto inOutline = [&](QPointF p) {
        for (QPointF d : {QPointF(0, 0), QPointF(slack, 0), QPointF(-slack, 0), QPointF(0, slack), QPointF(0, -slack)})
            if (net.outline.containsPoint(p + d, Qt::OddEvenFill)) return true;
        return false;
    };
    // Where a point of the back, seen through the front, is covered by the
    // left or the right flap folded in.
    auto leftFlapCovers = [&](QPointF back) { return back.x() >= 0 && inOutline(QPointF(-back.x(), back.y())); };
    auto rightFlapCovers = [&](QPointF back) {
        return back.x() <= w && inOutline(QPointF(2 * w - back.x(), back.y()));
    };
    auto shaded = [](QRgb c) { return std::abs(qGray(c) - 234) <= 4 && std::abs(qRed(c) - qBlue(c)) <= 4; };
    int shadedPixels = 0, showing = 0;
    QPointF firstShowing;
    const QRectF extent = nets->places[0].mapRect(net.extent).translated(printable.topLeft());
    const QRect area = QRectF(extent.topLeft() * scale, extent.size() * scale).toAlignedRect() & sheet.rect();
    // Shaded area, not the odd pixel of a line's or a letter's soft edge.
    auto solid = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (!sheet.rect().contains(x + dx, y + dy) || !shaded(sheet.pixel(x + dx, y + dy))) return false;
        return true;
    };
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!solid(x, y)) continue;
            const QPointF p = toNet.map(QPointF(x + 0.5, y + 0.5));
            if (net.panel.contains(p)) continue; // the front's own ground
            ++shadedPixels;
            bool covered = false;
            if (p.y() > h && p.x() > 0 && p.x() < w) {
                // The bottom flap, folded up behind the panel.
                const QPointF back(p.x(), 2 * h - p.y());
                covered = leftFlapCovers(back) || rightFlapCovers(back);
            } else if (p.x() < 0) {
                // The left flap, folded in: the right flap goes over it.
                covered = rightFlapCovers(QPointF(-p.x(), p.y()));
            }
            if (!covered && showing++ == 0) firstShowing = p;
        }
    }
    QVERIFY(shadedPixels > 0);
    QVERIFY2(showing == 0, qPrintable(QStringLiteral("%1 shaded pixels show once folded, the first at %2, %3 mm from the panel's corner")
                                          .arg(showing)
                                          .arg(firstShowing.x() / NetPixels(1))
                                          .arg(firstShowing.y() / NetPixels(1))));
    // Near the corners the shading starts at the bottom fold itself.
    for (double x : {w * 0.03, w * 0.97}) {
        const QPointF below = nets->places[0].map(QPointF(x, h + NetPixels(0.6))) + printable.topLeft();
        const QPoint pixel = (below * scale).toPoint();
        QVERIFY2(shaded(sheet.pixel(pixel)),
                 qPrintable(QStringLiteral("not shaded 0.6 mm below the fold: grey %1").arg(qGray(sheet.pixel(pixel)))));
    }
}

// A job's nets draw their bleed from the front's bands along the folds,
// one image for all whose bands are the same: each net, drawn in a job
// after others, is pixel for pixel the net drawn alone from its whole
// front. Fronts drawn at random, the same three sets
// every run; a failure names its set and the first net that differs.
void NetTest::netsOfAJobDrawAsEachAlone()
{
    QTemporaryDir dir;
    const QString picture = GradientPicture(dir);
    const QSize front = Pixels(Millimetres(40, 60), QPageLayout::Portrait);
    const std::optional<NetLayout> layout = LayOutNets(front, Printable(QPageSize(QPageSize::A5)));
    QVERIFY(layout);
    const QRect sheet = layout->places[0].mapRect(layout->net.extent).toAlignedRect().adjusted(-4, -4, 4, 4);
    const QString letters = QStringLiteral("山田花子太郎一二三あいう");
    for (const unsigned set : {1u, 2u, 3u}) {
        std::mt19937 random(set);
        const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        std::vector<std::shared_ptr<const TMetafile>> fronts;
        QStringList what;
        for (int i = 0; i < 5; ++i) {
            EnvelopeDescription envelope;
            envelope.SetPage(front.width(), front.height());
            for (int n = pick(1, 5); n > 0; --n) envelope.name1 += letters[pick(0, int(letters.size()) - 1)];
            // Some reach an edge, and so the bleed; most stay clear of it.
            envelope.name1Offset = EnvelopeOffset{pick(-120, 40), pick(-25, 25)};
            if (pick(0, 3) > 0)
                envelope.background = ReadPicture(picture, "PNG", RectSize(BackgroundTarget(envelope)));
            fronts.push_back(ComposeEnvelope(envelope, Context()));
            what << QStringLiteral("%1 at %2,%3%4")
                        .arg(envelope.name1)
                        .arg(envelope.name1Offset.dy)
                        .arg(envelope.name1Offset.dx)
                        .arg(envelope.background ? QStringLiteral(" on the picture") : QString());
        }
        const auto draw = [&](const TMetafile& f, BleedSource source) {
            QImage image(sheet.size(), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            p.translate(-sheet.topLeft());
            DrawNet(p, layout->places[0], layout->net, FoldMarks::Dashes, &f, source);
            return image;
        };
        // Alone and from the whole front: the plain way.
        std::vector<QImage> alone;
        for (const auto& f : fronts) alone.push_back(draw(*f, BleedSource::WholeFront));
        SharedPrintImages job;
        for (std::size_t i = 0; i < fronts.size(); ++i) {
            QVERIFY2(draw(*fronts[i], BleedSource::Bands) == alone[i],
                     qPrintable(QStringLiteral("set %1, net %2 (%3)").arg(set).arg(i).arg(what[int(i)])));
        }
    }
}

QTEST_MAIN(NetTest)
#include "test_net.moc"
