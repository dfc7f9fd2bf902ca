// The program's own jobs through the drivers homes print with, read back
// from what each driver made of them and held against the job's own PDF
// as the spooler keeps it: the ink lies on the paper where the PDF has it,
// at its size (the preview is that page, a tenth of its resolution).
// Gutenprint's ESC/P2 is decoded from the bytes its queue sends the
// printer; for hpcups and brlaser the raster their filters hand them is
// read, made from the job's document and options as the queue has them.

#include "CupsRaster.h"
#include "EscP2.h"
#include "SocketPrinter.h"

#include "batch/Batch.h"
#include "print/Papers.h"
#include "print/Spooler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cups/cups.h>

namespace {

constexpr double kPointsPerMm = 72 / 25.4;

class DriverPrint : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QFile names(Path("names.csv"));
        ASSERT_TRUE(names.open(QIODevice::WriteOnly));
        names.write("山田太郎\n");
    }

    // Marks in the corners of the background picture, the rest white,
    // which no driver inks: the ink's extent is the background's.
    QString Marks()
    {
        QImage marks(1000, 1000, QImage::Format_RGB32);
        marks.fill(Qt::white);
        QPainter painter(&marks);
        for (const QPoint corner : {QPoint(0, 0), QPoint(900, 0), QPoint(0, 900), QPoint(900, 900)})
            painter.fillRect(QRect(corner, QSize(100, 100)), Qt::black);
        painter.end();
        const QString path = Path("marks.png");
        return marks.save(path) ? path : QString();
    }

    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // The batch program prints the one row on queue, with the marks behind
    // it, the print shift left at none; the job's id.
    int Print(const QString& queue, const QStringList& paper)
    {
        const BatchResult result =
            RunBatch(ParseBatchArguments(QStringList{QStringLiteral("--printer"), queue, QStringLiteral("--no-wait"),
                                                     QStringLiteral("--shift"), QStringLiteral("0,0"),
                                                     QStringLiteral("--allow-clipping"), QStringLiteral("--background"),
                                                     Marks()} +
                                         paper + QStringList{Path("names.csv")}));
        return result.jobId;
    }

    QTemporaryDir dir_;
};

// Where the job's PDF puts ink on the paper, in mm from its top left, as
// Poppler draws it at the printer's 600 dpi; nothing without any. A
// landscape page goes onto the upright paper turned a quarter
// anticlockwise (orientation-requested 4): its top along the paper's left
// edge, its left along the paper's bottom.
std::optional<QRectF> InkOfPdf(const QString& pdf, const QString& folder)
{
    const QString out = QDir(folder).filePath(QStringLiteral("drawn"));
    QProcess draw;
    draw.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("600"), QStringLiteral("-gray"),
                                            QStringLiteral("-singlefile"), pdf, out});
    if (!draw.waitForFinished(120000) || draw.exitCode() != 0) return std::nullopt;
    const QImage page(out + QStringLiteral(".pgm"));
    QRect ink;
    for (int y = 0; y < page.height(); ++y) {
        const uchar* row = page.constScanLine(y);
        for (int x = 0; x < page.width(); ++x)
            if (row[x] < 128) ink |= QRect(x, y, 1, 1);
    }
    if (ink.isNull()) return std::nullopt;
    const double mm = 25.4 / 600;
    const QRectF onPage(ink.left() * mm, ink.top() * mm, (ink.right() + 1 - ink.left()) * mm,
                        (ink.bottom() + 1 - ink.top()) * mm);
    if (page.width() <= page.height()) return onPage;
    const double width = page.width() * mm;
    return QRectF(QPointF(onPage.top(), width - onPage.right()), QPointF(onPage.bottom(), width - onPage.left()));
}

void ExpectRectangle(const QRectF& ink, const QRectF& preview, const QString& what)
{
    // 0.2 mm in place, 0.2 % in size: a dot of the printer's and the
    // rounding of an edge to it.
    const QByteArray w = what.toUtf8();
    EXPECT_NEAR(ink.left(), preview.left(), 0.2) << w.constData();
    EXPECT_NEAR(ink.top(), preview.top(), 0.2) << w.constData();
    EXPECT_NEAR(ink.right(), preview.right(), 0.2) << w.constData();
    EXPECT_NEAR(ink.bottom(), preview.bottom(), 0.2) << w.constData();
    EXPECT_NEAR(ink.width() / preview.width(), 1.0, 0.002) << w.constData();
    EXPECT_NEAR(ink.height() / preview.height(), 1.0, 0.002) << w.constData();
}

// The job's document as the spooler keeps it, and the options it was
// given, each "name=value", as the filters are handed them.
struct SpooledJob {
    QString document;
    QStringList options;
};

std::optional<SpooledJob> Spooled(int jobId)
{
    SpooledJob job;
    job.document = QStringLiteral("/var/spool/cups/d%1-001").arg(jobId, 5, 10, QLatin1Char('0'));
    if (!QFile::exists(job.document)) return std::nullopt;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    static const char* const wanted[] = {"media", "media-col", "PageSize", "orientation-requested", "print-scaling",
                                         "StpiShrinkOutput", "StpFullBleed"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)), nullptr,
                  wanted);
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!answer) return std::nullopt;
    for (ipp_attribute_t* a = ippFirstAttribute(answer); a; a = ippNextAttribute(answer)) {
        if (ippGetGroupTag(a) != IPP_TAG_JOB || !ippGetName(a)) continue;
        char value[2048];
        ippAttributeString(a, value, sizeof value);
        job.options << QStringLiteral("%1=%2").arg(QString::fromUtf8(ippGetName(a)), QString::fromUtf8(value));
    }
    ippDelete(answer);
    return job;
}

} // namespace

// Gutenprint (Epson XP-860, ESC/P2): the driver keeps the page's scale and
// position, within the area its library gives the model; once it shrank
// every page into that area, some 3 % across.
TEST_F(DriverPrint, GutenprintPrintsThePage)
{
    REQUIRE(QFileInfo(QStringLiteral("/var/spool/cups")).isReadable(),
            "the spooler's own copies of jobs are not readable here (run as root)");
    SocketPrinter printer(QStringLiteral("gutenprint.5.3://escp2-xp860/expert"));
    REQUIRE(printer.Ready(), "no queue of Gutenprint's XP-860 (printer-driver-gutenprint, a running cupsd)");
    // The driver's position 0 is the left edge of the area it prints: 9 pt
    // in on this model, and 7.6 pt out past the paper's edge where it
    // prints borderless; its vertical 0 is where ESC ( c puts it.
    const struct {
        const char* what;
        QStringList paper;
        double originPoints;
    } cases[] = {
        {"長形3号", {QStringLiteral("--paper"), QStringLiteral("Chou3")}, 9},
        {"60 × 95 mm, a custom size", {QStringLiteral("--paper"), QStringLiteral("60x95mm")}, 9},
        {"洋形4号, 0.2 mm wider than this model's own", {QStringLiteral("--paper"), QStringLiteral("You4")}, 9},
        {"長形3号 borderless", {QStringLiteral("--paper"), QStringLiteral("Chou3"), QStringLiteral("--borderless")}, -7.6},
        {"はがき landscape", {QStringLiteral("--paper"), QStringLiteral("Postcard"), QStringLiteral("--landscape")}, 9},
    };
    for (const auto& c : cases) {
        const int jobId = Print(printer.Queue(), c.paper);
        ASSERT_GT(jobId, 0) << c.what;
        const std::optional<QByteArray> sent = printer.NextJob(60000);
        ASSERT_TRUE(sent) << c.what << ": nothing reached the printer";
        const std::optional<SpooledJob> job = Spooled(jobId);
        ASSERT_TRUE(job) << c.what << ": the spooler keeps no copy of job " << jobId;
        const std::optional<QRectF> page = InkOfPdf(job->document, dir_.path());
        ASSERT_TRUE(page) << c.what;
        const std::vector<EscP2Page> pages = DecodeEscP2(*sent);
        ASSERT_EQ(pages.size(), 1u) << c.what;
        ASSERT_TRUE(pages.front().inkMm) << c.what;
        const QRectF ink = pages.front().inkMm->translated(c.originPoints / kPointsPerMm, pages.front().topMarginMm);
        ExpectRectangle(ink, *page, QString::fromUtf8(c.what) + QStringLiteral(": ") + job->options.join(u' '));
    }
}

// A Gutenprint queue whose model this computer's Gutenprint library does
// not know (one served by another computer, say): the page keeps a safe
// distance from every edge, and the user is told so.
TEST_F(DriverPrint, GutenprintUnknownHereKeepsSafeMargins)
{
    const QString ppd = Path("unknown-model.ppd");
    REQUIRE(DriverPpd(QStringLiteral("gutenprint.5.3://escp2-xp860/expert"), ppd),
            "no Gutenprint XP-860 PPD (printer-driver-gutenprint)");
    QFile file(ppd);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    text.replace("\"escp2-xp860\"", "\"escp2-no-such-model\"");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size());
    file.close();
    SocketPrinter printer(ppd);
    REQUIRE(printer.Ready(), "no queue made from a Gutenprint PPD (a running cupsd)");
    const QueueMedia media = MediaOf(printer.Queue());
    EXPECT_TRUE(media.marginsGuessed);
    const std::optional<QMarginsF> margins = media.MarginsFor(QPageSize(QPageSize::EnvelopeChou3));
    ASSERT_TRUE(margins);
    EXPECT_GE(std::min({margins->left(), margins->top(), margins->right(), margins->bottom()}), 6.5);
    const BatchResult result = RunBatch(ParseBatchArguments(
        {QStringLiteral("--printer"), printer.Queue(), QStringLiteral("--no-wait"), QStringLiteral("--shift"),
         QStringLiteral("0,0"), QStringLiteral("--paper"), QStringLiteral("Chou3"), Path("names.csv")}));
    EXPECT_TRUE(result.warnings.join(u'\n').contains(QStringLiteral("6.5 mm"))) << qPrintable(result.warnings.join(u'\n'));
}

// hpcups, brlaser and Epson's ESC/P-R: the raster they are handed from the
// job's document and options has the ink where the PDF has it; a
// borderless page is the driver's own, by its PPD's name (HP's larger
// Hagaki.FB, Epson's TA4).
TEST_F(DriverPrint, DriversAreHandedThePage)
{
    REQUIRE(QFileInfo(QStringLiteral("/var/spool/cups")).isReadable(),
            "the spooler's own copies of jobs are not readable here (run as root)");
    const QString hp = QStringLiteral("drv:///hpcups.drv/hp-envy_6000_series.ppd");
    const QString brother = QStringLiteral("drv:///brlaser.drv/brl2300d.ppd");
    const QString epson = QStringLiteral("escpr:0/cups/model/epson-inkjet-printer-escpr/Epson-XP-860_Series-epson-escpr-en.ppd");
    const struct {
        const char* what;
        QString model;
        QStringList paper;
        QSizeF pagePoints; // the page the driver is handed
        QString pageSizeName;
    } cases[] = {
        {"HP: はがき", hp, {QStringLiteral("--paper"), QStringLiteral("Postcard")}, QSizeF(283.46, 419.53),
         QStringLiteral("Hagaki")},
        {"HP: はがき borderless", hp, {QStringLiteral("--paper"), QStringLiteral("Postcard"), QStringLiteral("--borderless")},
         QSizeF(296.42, 430.12), QStringLiteral("Hagaki.FB")},
        // Exact: asked for in millimetres, not as the whole points CUPS
        // would make of a named size the printer does not list.
        {"HP: はがき landscape", hp, {QStringLiteral("--paper"), QStringLiteral("Postcard"), QStringLiteral("--landscape")},
         QSizeF(283.46, 419.53), QStringLiteral("Hagaki")},
        {"HP: 洋形4号, a custom size", hp, {QStringLiteral("--paper"), QStringLiteral("You4")},
         QSizeF(105 * kPointsPerMm, 235 * kPointsPerMm), QString()},
        {"Brother: A4", brother, {QStringLiteral("--paper"), QStringLiteral("A4")}, QSizeF(595, 842), QStringLiteral("A4")},
        {"Epson ESC/P-R: A4", epson, {QStringLiteral("--paper"), QStringLiteral("A4")}, QSizeF(595.2, 841.8),
         QStringLiteral("A4")},
        {"Epson ESC/P-R: A4 borderless, its TA4", epson,
         {QStringLiteral("--paper"), QStringLiteral("A4"), QStringLiteral("--borderless")}, QSizeF(595.2, 841.8),
         QStringLiteral("TA4")},
    };
    for (const auto& c : cases) {
        SocketPrinter printer(c.model);
        REQUIRE(printer.Ready(), c.what << ": no queue of " << qPrintable(c.model) << " (its driver, a running cupsd)");
        const QString ppd = Path("driver.ppd");
        ASSERT_TRUE(DriverPpd(c.model, ppd)) << c.what;
        const int jobId = Print(printer.Queue(), c.paper);
        ASSERT_GT(jobId, 0) << c.what;
        ASSERT_TRUE(printer.NextJob(60000)) << c.what << ": nothing reached the printer";
        const std::optional<SpooledJob> job = Spooled(jobId);
        ASSERT_TRUE(job) << c.what << ": the spooler keeps no copy of job " << jobId;
        const std::optional<QRectF> drawn = InkOfPdf(job->document, dir_.path());
        ASSERT_TRUE(drawn) << c.what;
        QString log;
        const auto pages = FilterToRaster(ppd, job->document, job->options, &log);
        ASSERT_TRUE(pages) << c.what << ": " << qPrintable(log.right(2000));
        ASSERT_EQ(pages->size(), 1u) << c.what;
        const RasterPage& page = pages->front();
        EXPECT_NEAR(page.pagePoints.width(), c.pagePoints.width(), 0.5) << c.what;
        EXPECT_NEAR(page.pagePoints.height(), c.pagePoints.height(), 0.5) << c.what;
        if (!c.pageSizeName.isEmpty()) {
            EXPECT_EQ(page.pageSizeName, c.pageSizeName) << c.what;
        }
        ASSERT_TRUE(page.inkMm) << c.what;
        ExpectRectangle(*page.inkMm, *drawn, QString::fromUtf8(c.what) + QStringLiteral(": ") + job->options.join(u' '));
    }
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
