// The kit that reads back what a real driver made of a page: a square at a
// known place on a PDF page is found where the page has it, through a
// Gutenprint queue's ESC/P2 and through the CUPS raster that hpcups and
// brlaser are handed.

#include "CupsRaster.h"
#include "EscP2.h"
#include "SocketPrinter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr double kPointsPerMm = 72 / 25.4;

// A one-page PDF of black squares (x, y and side in mm from the page's top
// left), written by hand so that its page is exactly the size asked for.
QString Squares(const QTemporaryDir& dir, const QSizeF& pageMm, const std::vector<QRectF>& squaresMm)
{
    QByteArray content = "0 0 0 rg\n";
    for (const QRectF& s : squaresMm)
        content += QStringLiteral("%1 %2 %3 %4 re f\n")
                       .arg(s.left() * kPointsPerMm, 0, 'f', 4)
                       .arg((pageMm.height() - s.bottom()) * kPointsPerMm, 0, 'f', 4)
                       .arg(s.width() * kPointsPerMm, 0, 'f', 4)
                       .arg(s.height() * kPointsPerMm, 0, 'f', 4)
                       .toLatin1();
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        QStringLiteral("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %1 %2] /Contents 4 0 R /Resources << >> >>")
            .arg(pageMm.width() * kPointsPerMm, 0, 'f', 4)
            .arg(pageMm.height() * kPointsPerMm, 0, 'f', 4)
            .toLatin1(),
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QByteArray offsets;
    int n = 0;
    for (const QByteArray& object : objects) {
        offsets += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(++n) + " 0 obj\n" + object + "\nendobj\n";
    }
    const QByteArray xref = QByteArray::number(pdf.size());
    pdf += "xref\n0 " + QByteArray::number(n + 1) + "\n0000000000 65535 f \n" + offsets + "trailer\n<< /Size " +
           QByteArray::number(n + 1) + " /Root 1 0 R >>\nstartxref\n" + xref + "\n%%EOF\n";
    const QString path = dir.filePath(QStringLiteral("squares-%1.pdf").arg(qHash(pdf)));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) return {};
    return path;
}

void ExpectMarks(const std::vector<QRectF>& found, const std::vector<QRectF>& expected, const char* what)
{
    ASSERT_EQ(found.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        // 0.2 mm: a printer's dot and Ghostscript's rounding of an edge to it.
        EXPECT_NEAR(found[i].left(), expected[i].left(), 0.2) << what << ", mark " << i;
        EXPECT_NEAR(found[i].top(), expected[i].top(), 0.2) << what << ", mark " << i;
        EXPECT_NEAR(found[i].right(), expected[i].right(), 0.2) << what << ", mark " << i;
        EXPECT_NEAR(found[i].bottom(), expected[i].bottom(), 0.2) << what << ", mark " << i;
    }
}

} // namespace

TEST(DriverReadback, GutenprintInkLiesWhereThePageHasIt)
{
    SocketPrinter printer(QStringLiteral("gutenprint.5.3://escp2-xp860/expert"));
    REQUIRE(printer.Ready(), "no queue of Gutenprint's XP-860 (printer-driver-gutenprint, a running cupsd)");
    // The XP-860's printable area begins 9 pt from the paper's left edge.
    const double left = 9 / kPointsPerMm;
    struct Case {
        const char* what;
        QString size;
        QSizeF pageMm;
        std::vector<QRectF> squaresMm;
    };
    const Case cases[] = {
        {"A4", QStringLiteral("media=iso_a4_210x297mm"), {210, 297}, {{20, 30, 10, 10}, {150, 250, 5, 5}}},
        // Gutenprint takes a custom size in whole points (297 x 666), so the
        // page is centred on paper 0.2 mm narrower.
        {"105 × 235 mm, a custom size", QStringLiteral("PageSize=Custom.105x235mm"), {105, 235},
         {{10, 12, 8, 8}, {80, 200, 5, 5}}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString pdf = Squares(dir, c.pageMm, c.squaresMm);
        QProcess lp;
        lp.setStandardOutputFile(QProcess::nullDevice());
        lp.start(QStringLiteral("lp"), {QStringLiteral("-d"), printer.Queue(), QStringLiteral("-o"), c.size,
                                        QStringLiteral("-o"), QStringLiteral("StpiShrinkOutput=Crop"), pdf});
        ASSERT_TRUE(lp.waitForFinished() && lp.exitCode() == 0) << c.what << ": lp failed";
        const std::optional<QByteArray> job = printer.NextJob(60000);
        ASSERT_TRUE(job) << c.what << ": nothing reached the printer";
        const std::vector<EscP2Page> pages = DecodeEscP2(*job);
        ASSERT_EQ(pages.size(), 1u) << c.what;
        const EscP2Page& page = pages.front();
        std::vector<QRectF> onPaper;
        for (const QRectF& mark : InkMarks(page.ink, page.cellMm))
            onPaper.push_back(mark.translated(left, page.topMarginMm));
        // The bitmap's cells are 0.1 mm; the extent is exact to a dot.
        ASSERT_TRUE(page.inkMm) << c.what;
        EXPECT_NEAR(page.inkMm->left() + left, c.squaresMm.front().left(), 0.2) << c.what;
        EXPECT_NEAR(page.inkMm->top() + page.topMarginMm, c.squaresMm.front().top(), 0.2) << c.what;
        ExpectMarks(onPaper, c.squaresMm, c.what);
    }
}

TEST(DriverReadback, RasterInkLiesWhereThePageHasIt)
{
    struct Case {
        const char* what;
        QString model;
        QString size;
        QSizeF pageMm;
        std::vector<QRectF> squaresMm;
    };
    const QString hp = QStringLiteral("drv:///hpcups.drv/hp-envy_6000_series.ppd");
    const QString brother = QStringLiteral("drv:///brlaser.drv/brl2300d.ppd");
    const Case cases[] = {
        {"HP Envy 6000, A4", hp, QStringLiteral("PageSize=A4"), {210, 297}, {{20, 30, 10, 10}, {150, 250, 5, 5}}},
        {"HP Envy 6000, 105 × 235 mm", hp, QStringLiteral("PageSize=Custom.105x235mm"), {105, 235},
         {{10, 12, 8, 8}, {80, 200, 5, 5}}},
        {"Brother HL-L2300D, A4", brother, QStringLiteral("PageSize=A4"), {210, 297},
         {{20, 30, 10, 10}, {150, 250, 5, 5}}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString ppd = dir.filePath(QStringLiteral("driver.ppd"));
        REQUIRE(DriverPpd(c.model, ppd), c.what << ": no such driver (printer-driver-hpcups, printer-driver-brlaser)");
        QString log;
        const auto pages = FilterToRaster(ppd, Squares(dir, c.pageMm, c.squaresMm), {c.size}, &log);
        ASSERT_TRUE(pages) << c.what << ": " << qPrintable(log.right(2000));
        ASSERT_EQ(pages->size(), 1u) << c.what;
        const RasterPage& page = pages->front();
        EXPECT_NEAR(page.pagePoints.width(), c.pageMm.width() * kPointsPerMm, 0.5) << c.what;
        EXPECT_NEAR(page.pagePoints.height(), c.pageMm.height() * kPointsPerMm, 0.5) << c.what;
        ASSERT_TRUE(page.inkMm) << c.what;
        EXPECT_NEAR(page.inkMm->left(), c.squaresMm.front().left(), 0.2) << c.what;
        EXPECT_NEAR(page.inkMm->top(), c.squaresMm.front().top(), 0.2) << c.what;
        ExpectMarks(InkMarks(page.ink, page.cellMm), c.squaresMm, c.what);
    }
}
