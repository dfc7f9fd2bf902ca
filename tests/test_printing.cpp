// Printer setup and printing: the page geometry rules against a printer that
// reports the sizes it is told, then a few jobs through the real spooler.

#include "ComposeFixture.h"
#include "SetupDialog.h"
#include "Spooler.h"
#include "print/PageSetup.h"
#include "print/Printer.h"
#include "mainwindow/PrinterSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QLibraryInfo>
#include <QTranslator>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

#include <cups/cups.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// A small file system of its own, to run out of room on.
struct SmallDisk {
    QTemporaryDir dir;
    bool mounted = false;
    explicit SmallDisk(const char* size = "16k")
    {
        mounted = QProcess::execute(QStringLiteral("mount"),
                                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                     QStringLiteral("size=%1").arg(QLatin1String(size)), QStringLiteral("pochifude-test"),
                                     dir.path()}) == 0;
        // All but one page taken, by a file that is not the test's.
        if (mounted) {
            QFile filler(QDir(dir.path()).filePath(QStringLiteral(".filler")));
            if (filler.open(QIODevice::WriteOnly)) filler.write(QByteArray(12 * 1024, 'x'));
        }
    }
    ~SmallDisk()
    {
        if (mounted) QProcess::execute(QStringLiteral("umount"), {dir.path()});
    }
    // What is on it besides the filler.
    QStringList Files() const
    {
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        files.removeAll(QStringLiteral(".filler"));
        return files;
    }
};

#define REQUIRE_MOUNTED(disk)                                                              \
    do {                                                                                   \
        if (!(disk).mounted) {                                                             \
            if (qgetenv("CI") == "true") QFAIL("cannot mount a small tmpfs");              \
            QSKIP("cannot mount a small tmpfs (needs root)");                              \
        }                                                                                  \
    } while (false)

QString JobTitle(int jobId)
{
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    QString title = QStringLiteral("<none>");
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == jobId) title = QString::fromUtf8(jobs[i].title ? jobs[i].title : "");
    cupsFreeJobs(n, jobs);
    return title;
}

QRect InkBox(const QImage& image, QRect area)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (IsDark(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class PrintingTest : public QObject {
    Q_OBJECT

private slots:
    void setupSizesPreviewAndWindow_data();
    void setupSizesPreviewAndWindow();
    void cancelledSetupStillTakesThePage();
    void noPrinterChangesNothing();
    void printReplaysThePictureOverThePage();
    void printBeforeAnyCompositionIsABlankPage();
    void failedJobIsDropped();
    void pageThatCannotBeComposedCancelsTheJob();

    void setupDialogChoosesQueuePaperAndOrientation();
    void setupDialogCancelKeepsThePrinter();
    void setupDialogShowsPapersInJapaneseWithTheirSizes();
    void spoolerPrintsOnePagePerPress();
    void spoolerPrintsTheChosenPaper_data();
    void spoolerPrintsTheChosenPaper();
    void queueDefaultChangedAfterSetupChangesNothing();
    void pdfPressesNeverOverwrite();
    void pdfToAFullDiskIsAnErrorAndLeavesNothing();
    void spoolFileOnAFullDiskIsNotSubmitted();
    void unreachableSpoolerFailsQuickly();
    void setupDialogRefusesAnUnusablePdfPath();
    void spoolerRefusalIsAnError_data();
    void spoolerRefusalIsAnError();
};

void PrintingTest::setupSizesPreviewAndWindow_data()
{
    QTest::addColumn<QSize>("page");
    QTest::addColumn<QSize>("preview");
    QTest::addColumn<QSize>("window");
    QTest::addRow("A4 portrait") << QSize(4800, 7000) << QSize(480, 700) << QSize(856, 752);
    QTest::addRow("preview 720 high") << QSize(4800, 7200) << QSize(480, 720) << QSize(856, 752);
    QTest::addRow("preview 750 high") << QSize(4800, 7500) << QSize(480, 750) << QSize(856, 800);
    QTest::addRow("landscape") << QSize(7000, 4800) << QSize(700, 480) << QSize(1076, 752);
    QTest::addRow("not a multiple of ten") << QSize(4805, 7009) << QSize(480, 700) << QSize(856, 752);
    QTest::addRow("preview 741 high") << QSize(4800, 7419) << QSize(480, 741) << QSize(856, 752);
    QTest::addRow("preview 742 high") << QSize(4800, 7420) << QSize(480, 742) << QSize(856, 792);
    QTest::addRow("empty page") << QSize(0, 0) << QSize(0, 0) << QSize(376, 752);
}

void PrintingTest::setupSizesPreviewAndWindow()
{
    QFETCH(QSize, page);
    QFETCH(QSize, preview);
    QFETCH(QSize, window);
    ComposeFixture f;
    ScriptedPrinter printer;
    printer.width = page.width();
    printer.height = page.height();
    f.dialogs.printerAnswers.push_back([](TPrinter&) { return true; });
    const int before = CompositionCount();
    f.form.Button6Click(&f.form);
    QCOMPARE(PaperWidth, page.width());
    QCOMPARE(PaperHeight, page.height());
    QCOMPARE(f.form.Image1->size(), preview);
    QCOMPARE(f.form.Image1->pos(), QPoint(360, -1));
    // Offscreen there is no frame: the outer size is the client size.
    QCOMPARE(f.form.size(), window);
    QVERIFY(f.form.Button3->isEnabled());
    QVERIFY(f.form.Button4->isEnabled());
    QCOMPARE(PreviewReady, 255);
    QCOMPARE(CompositionCount(), before + 1);
    QCOMPARE(PreviewMetafile->Width(), preview.width());
    QCOMPARE(PreviewMetafile->Height(), preview.height());
}

void PrintingTest::cancelledSetupStillTakesThePage()
{
    ComposeFixture f;
    ScriptedPrinter printer;
    f.form.Button6Click(&f.form); // no answer scripted: Cancel
    QCOMPARE(f.dialogs.printerSetups, 1);
    QCOMPARE(PaperWidth, 4960);
    QCOMPARE(PaperHeight, 7015);
    QCOMPARE(f.form.Image1->size(), QSize(496, 701));
    QCOMPARE(PreviewReady, 255);
    QVERIFY(f.form.Button4->isEnabled());
}

void PrintingTest::noPrinterChangesNothing()
{
    ComposeFixture f;
    ScriptedPrinter printer;
    printer.usable = false;
    const QSize image = f.form.Image1->size();
    const QSize window = f.form.size();
    QTest::mouseClick(f.form.Button6, Qt::LeftButton);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QCOMPARE(f.dialogs.errors[0].text, QStringLiteral("プリンターが見つかりません."));
    QCOMPARE(PaperWidth, 0);
    QCOMPARE(PaperHeight, 0);
    QCOMPARE(PreviewReady, 0);
    QCOMPARE(f.form.Image1->size(), image);
    QCOMPARE(f.form.size(), window);
    QVERIFY(!f.form.Button3->isEnabled());
}

void PrintingTest::printReplaysThePictureOverThePage()
{
    ComposeFixture f;
    ScriptedPrinter printer;
    f.form.Button6Click(&f.form);
    // Texts changed afterwards without composing are not printed.
    f.form.Edit1->SetText(QStringLiteral("変えた"));
    printer.calls.clear();
    printer.width = 4970; // the printer now reports another page
    const int compositions = CompositionCount();
    f.form.Button4Click(&f.form);
    QCOMPARE(printer.calls, (QStringList{"PageHeight", "PageWidth", "BeginDoc", "StretchDraw", "EndDoc"}));
    QCOMPARE(printer.drawnRects.back(), (TRect{0, 0, 4970, 7015}));
    QCOMPARE(printer.drawnPictures.back(), PreviewMetafile.get());
    QCOMPARE(DrawRect, (TRect{0, 0, 4970, 7015}));
    QCOMPARE(CompositionCount(), compositions);
    QCOMPARE(FromAnsi(TitleText), QStringLiteral("お年玉"));
    // The next composition puts the preview's rectangle back.
    ComposePreview();
    QCOMPARE(DrawRect, (TRect{0, 0, 496, 701}));
}

void PrintingTest::printBeforeAnyCompositionIsABlankPage()
{
    ComposeFixture f;
    ScriptedPrinter printer;
    f.form.Button4Click(&f.form);
    QCOMPARE(printer.drawnPictures.back(), nullptr);
    QCOMPARE(printer.calls.back(), QStringLiteral("EndDoc"));
    QVERIFY(f.dialogs.errors.empty());
}

void PrintingTest::failedJobIsDropped()
{
    ComposeFixture f;
    struct FailingPrinter : ScriptedPrinter {
        void EndDoc() override
        {
            ScriptedPrinter::EndDoc();
            throw EPrinter(QStringLiteral("紙詰まり"));
        }
    } printer;
    QTest::mouseClick(f.form.Button4, Qt::LeftButton); // disabled: nothing
    QVERIFY(printer.calls.isEmpty());
    f.form.Button4->setEnabled(true);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QCOMPARE(printer.calls.back(), QStringLiteral("Abort"));
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QCOMPARE(f.dialogs.errors[0].text, QStringLiteral("紙詰まり."));
}

void PrintingTest::pageThatCannotBeComposedCancelsTheJob()
{
    // Pages are composed as the job reaches them: one that fails cancels the
    // whole job, on the printer as in a PDF, and nothing is left behind.
    const auto picture = std::make_shared<const TMetafile>(10, 10);
    const PageSource secondFails = [&](int i) -> std::shared_ptr<const TMetafile> {
        if (i == 1) throw EFontError(QStringLiteral("書体がありません"));
        return picture;
    };
    {
        ScriptedPrinter printer;
        QVERIFY_THROWS_EXCEPTION(EFontError, PrintPages(printer, TRect{0, 0, 100, 100}, 3, secondFails));
        QCOMPARE(printer.calls, (QStringList{"BeginDoc", "StretchDraw", "NewPage", "Abort"}));
    }
    QTemporaryDir dir;
    TPrinter pdf;
    SetUpPrinter(pdf, PrintTarget{QString(), dir.filePath(QStringLiteral("three.pdf"))}, QPageSize(QPageSize::A6),
                 QPageLayout::Portrait);
    QVERIFY_THROWS_EXCEPTION(EFontError, PrintPages(pdf, PageOf(pdf).Page(), 3, secondFails));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void PrintingTest::setupDialogChoosesQueuePaperAndOrientation()
{
    REQUIRE_SPOOLER();
    TPrinter printer;
    QStringList papers;
    const bool ok = RunSetup(printer, [&](QDialog* d) {
        auto* printers = d->findChild<QComboBox*>(QStringLiteral("printers"));
        printers->setCurrentIndex(printers->findData(QStringLiteral("PochifudeTestSmall")));
        auto* paperBox = d->findChild<QComboBox*>(QStringLiteral("papers"));
        for (int i = 0; i < paperBox->count(); ++i) papers << paperBox->itemText(i);
        paperBox->setCurrentIndex(paperBox->count() - 1); // a size of our own
        d->findChild<QDoubleSpinBox*>(QStringLiteral("paperWidth"))->setValue(95);
        d->findChild<QDoubleSpinBox*>(QStringLiteral("paperHeight"))->setValue(165);
        d->findChild<QRadioButton*>(QStringLiteral("landscape"))->setChecked(true);
        d->accept();
    });
    QVERIFY(ok);
    QCOMPARE(printer.QueueName(), QStringLiteral("PochifudeTestSmall"));
    QCOMPARE(papers.mid(0, 5), (QStringList{"長形3号", "長形4号", "角形2号", "角形3号", "洋形4号"}));
    QVERIFY(papers.contains(QStringLiteral("ポチ袋 60 × 95 mm")));
    QVERIFY(papers.contains(QStringLiteral("A6")));
    QCOMPARE(printer.PageLayout().orientation(), QPageLayout::Landscape);
    // 165 × 95 mm at 600 per inch, less the queue's margins.
    QVERIFY(printer.PageWidth() > 3700 && printer.PageWidth() <= 3898);
    QVERIFY(printer.PageHeight() > 2000 && printer.PageHeight() <= 2244);
}

void PrintingTest::setupDialogCancelKeepsThePrinter()
{
    TPrinter printer;
    printer.SetPdfFile(QStringLiteral("/tmp/kept.pdf"), QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Portrait, QMarginsF()));
    const bool ok = RunSetup(printer, [](QDialog* d) {
        d->findChild<QComboBox*>(QStringLiteral("papers"))->setCurrentIndex(0);
        d->findChild<QRadioButton*>(QStringLiteral("landscape"))->setChecked(true);
        d->reject();
    });
    QVERIFY(!ok);
    QCOMPARE(printer.PdfFileName(), QStringLiteral("/tmp/kept.pdf"));
    QVERIFY(printer.PageLayout().pageSize().isEquivalentTo(QPageSize(QPageSize::A5)));
    QCOMPARE(printer.PageLayout().orientation(), QPageLayout::Portrait);
}

void PrintingTest::setupDialogShowsPapersInJapaneseWithTheirSizes()
{
    REQUIRE_SPOOLER();
    QTranslator japanese;
    QVERIFY(japanese.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QCoreApplication::installTranslator(&japanese);
    TPrinter printer;
    printer.SetQueue(QStringLiteral("PochifudeTestA4"), QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    struct Shown {
        QString name;
        bool typable;
        QSizeF mm;
    };
    QStringList papers;
    std::vector<Shown> shown;
    auto choose = [&shown](QDialog* d, int index) {
        auto* paperBox = d->findChild<QComboBox*>(QStringLiteral("papers"));
        auto* width = d->findChild<QDoubleSpinBox*>(QStringLiteral("paperWidth"));
        auto* height = d->findChild<QDoubleSpinBox*>(QStringLiteral("paperHeight"));
        paperBox->setCurrentIndex(index < 0 ? paperBox->count() + index : index);
        shown.push_back({paperBox->currentText(), width->isEnabled(), QSizeF(width->value(), height->value())});
    };
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        auto* paperBox = d->findChild<QComboBox*>(QStringLiteral("papers"));
        for (int i = 0; i < paperBox->count(); ++i) papers << paperBox->itemText(i);
        choose(d, -1);
        d->findChild<QDoubleSpinBox*>(QStringLiteral("paperWidth"))->setValue(70);
        d->findChild<QDoubleSpinBox*>(QStringLiteral("paperHeight"))->setValue(100);
        choose(d, 0);
        choose(d, -1);
        choose(d, 0);
        d->accept();
    }));
    // Later in the run, one's own size is still there.
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        choose(d, -1);
        d->reject();
    }));
    QCoreApplication::removeTranslator(&japanese);

    // The queue's English names give way to Japanese ones.
    QVERIFY(papers.contains(QStringLiteral("C5 封筒")));
    QVERIFY(!papers.contains(QStringLiteral("Envelope C5")));
    QCOMPARE(papers.count(QStringLiteral("A4")), 1);
    QCOMPARE(shown.size(), std::size_t(5));
    QCOMPARE(shown[1].name, QStringLiteral("長形3号"));
    QVERIFY(!shown[1].typable);
    QCOMPARE(shown[1].mm, QSizeF(120, 235));
    for (std::size_t i : {std::size_t(2), std::size_t(4)}) {
        QVERIFY(shown[i].typable);
        QCOMPARE(shown[i].mm, QSizeF(70, 100));
    }
    QVERIFY(printer.PageLayout().pageSize().isEquivalentTo(QPageSize(QSizeF(120, 235), QPageSize::Millimeter)));
}

void PrintingTest::spoolerPrintsOnePagePerPress()
{
    REQUIRE_SPOOLER();
    ComposeFixture f;
    TPrinter& printer = Printer();
    f.dialogs.printerAnswers.push_back([](TPrinter& p) {
        p.SetQueue(QStringLiteral("PochifudeTestA4"), DefaultLayoutFor(QStringLiteral("PochifudeTestA4")));
        return true;
    });
    f.form.Button6Click(&f.form);
    QCOMPARE(printer.QueueName(), QStringLiteral("PochifudeTestA4"));
    // About A4 at 600 per inch, less the queue's margins.
    QVERIFY(PaperWidth > 4500 && PaperWidth <= 4961);
    QVERIFY(PaperHeight > 6500 && PaperHeight <= 7016);

    f.form.Button4Click(&f.form);
    const int first = printer.LastJobId();
    QVERIFY(first > 0);
    const QString pdf = JobPdf(first);
    QVERIFY2(!pdf.isEmpty(), "cups-pdf wrote no file");
    f.form.Button4Click(&f.form);
    const int second = printer.LastJobId();
    QVERIFY(second > first); // the spooler is shared: others may come between
    QCOMPARE(JobTitle(first), QString());
    const QString pdf2 = JobPdf(second);
    QVERIFY(!pdf2.isEmpty());
    const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
    // Text goes as outlines, not as a picture of the preview.
    const QString images = Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    QCOMPARE(images.split(u'\n', Qt::SkipEmptyParts).size(), 2); // the two header lines only
    QFile::remove(pdf);
    QFile::remove(pdf2);
    QVERIFY(f.dialogs.errors.empty());
}

void PrintingTest::spoolerPrintsTheChosenPaper_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QPageSize>("paper");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QSizeF>("points"); // the page the spooler puts out
    const QPageSize custom(QSizeF(60, 95), QPageSize::Millimeter);
    QTest::addRow("A6 on an A4 queue") << "PochifudeTestA4" << QPageSize(QPageSize::A6) << false << QSizeF(297.6, 419.5);
    QTest::addRow("長形3号 on an A4 queue")
        << "PochifudeTestA4" << QPageSize(QPageSize::EnvelopeChou3) << false << QSizeF(340.2, 666.1);
    QTest::addRow("60 × 95 mm on an A4 queue") << "PochifudeTestA4" << custom << false << QSizeF(170.1, 269.3);
    // Landscape: the envelope goes in as it is, the page turned onto it.
    QTest::addRow("A6 landscape on an A4 queue") << "PochifudeTestA4" << QPageSize(QPageSize::A6) << true
                                                  << QSizeF(297.6, 419.5);
    QTest::addRow("A5 on a queue with margins") << "PochifudeTestMargins" << QPageSize(QPageSize::A5) << false
                                                << QSizeF(419.5, 595.3);
}

void PrintingTest::spoolerPrintsTheChosenPaper()
{
    QFETCH(QString, queue);
    QFETCH(QPageSize, paper);
    QFETCH(bool, landscape);
    QFETCH(QSizeF, points);
    REQUIRE_SPOOLER();
    ComposeFixture f;
    TPrinter& printer = Printer();
    f.dialogs.printerAnswers.push_back([&](TPrinter& p) {
        SetUpPrinter(p, PrintTarget{queue, QString()}, paper, landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        return true;
    });
    f.form.Button6Click(&f.form);
    QCOMPARE(PaperWidth > PaperHeight, landscape);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QVERIFY2(f.dialogs.errors.empty(), f.dialogs.errors.empty() ? "" : qPrintable(f.dialogs.errors[0].text));
    const QString pdf = JobPdf(printer.LastJobId());
    QVERIFY2(!pdf.isEmpty(), "cups-pdf wrote no file");
    const QSizeF size = PageSizeOf(pdf);
    QVERIFY2(std::abs(size.width() - points.width()) < 2 && std::abs(size.height() - points.height()) < 2,
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));

    // The title stands where the preview has it, not shrunk or moved: on
    // paper at a tenth of the printer's resolution, shifted by the
    // printable area's margin (turned a quarter for landscape).
    const QImage page = Rasterise(pdf, 60);
    QFile::remove(pdf);
    QVERIFY(!page.isNull());
    const QImage preview = f.Preview();
    // Above the names, which start 100 pixels below the centre line.
    const int titleRows = std::min(300, preview.height() / 2 + 90);
    const QRect inPreview = InkBox(preview, QRect(0, 0, preview.width(), titleRows));
    QVERIFY(inPreview.isValid());
    const QRectF margins = printer.PageLayout().paintRectPixels(60);
    if (!landscape) {
        const QRect onPaper = InkBox(page, QRect(0, 0, page.width(), titleRows + int(margins.top())));
        QVERIFY2(std::abs(onPaper.left() - inPreview.left() - int(margins.left())) <= 2, "title moved across");
        QVERIFY2(std::abs(onPaper.top() - inPreview.top() - int(margins.top())) <= 2, "title moved down");
        QVERIFY(std::abs(onPaper.height() - inPreview.height()) <= 2);
    } else {
        // The landscape page turned a quarter anticlockwise onto the
        // upright envelope: the title column now runs across, as long.
        const QRect onPaper = InkBox(page, page.rect());
        QVERIFY(onPaper.isValid());
        QVERIFY2(std::abs(onPaper.width() - InkBox(preview, preview.rect()).height()) <= 3, "shrunk or cut");
    }
}

void PrintingTest::queueDefaultChangedAfterSetupChangesNothing()
{
    REQUIRE_SPOOLER();
    ComposeFixture f;
    TPrinter& printer = Printer();
    // A queue of its own: no other test prints on it while its default changes.
    const QString queue = QStringLiteral("PochifudeTestDefault");
    SetUpPrinter(printer, PrintTarget{queue, QString()}, QPageSize(QPageSize::A6), QPageLayout::Portrait);
    f.form.Button6Click(&f.form);
    // Someone makes A4 the queue's default after setup.
    QCOMPARE(QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue, QStringLiteral("-o"),
                                                           QStringLiteral("PageSize=A4")}),
             0);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue, QStringLiteral("-o"), QStringLiteral("PageSize=A5")});
    QVERIFY(f.dialogs.errors.empty());
    const QString pdf = JobPdf(printer.LastJobId());
    QVERIFY(!pdf.isEmpty());
    const QSizeF size = PageSizeOf(pdf);
    QFile::remove(pdf);
    QVERIFY2(std::abs(size.width() - 297.6) < 2 && std::abs(size.height() - 419.5) < 2,
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
}

void PrintingTest::pdfPressesNeverOverwrite()
{
    ComposeFixture f;
    QTemporaryDir dir;
    TPrinter printer;
    SetPrinter(&printer);
    const QString chosen = dir.filePath(QStringLiteral("お年玉袋.pdf"));
    printer.SetPdfFile(chosen, QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    f.form.Button6Click(&f.form);
    for (int i = 0; i < 3; ++i) QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    SetPrinter(nullptr);
    QVERIFY(f.dialogs.errors.empty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"お年玉袋 (2).pdf", "お年玉袋 (3).pdf", "お年玉袋.pdf"}));
    // Ordinary files of the user's, as any program would save them.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
        QVERIFY(Run(QStringLiteral("pdfinfo"), {dir.filePath(name)}).contains(QStringLiteral("Pages:")));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(name)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0666 & ~mask);
    }
    QCOMPARE(printer.LastOutputFile(), dir.filePath(QStringLiteral("お年玉袋 (3).pdf")));
    QVERIFY(f.form.Button4->toolTip().contains(printer.LastOutputFile()));
}

void PrintingTest::pdfToAFullDiskIsAnErrorAndLeavesNothing()
{
    SmallDisk disk;
    REQUIRE_MOUNTED(disk);
    ComposeFixture f;
    TPrinter printer;
    SetPrinter(&printer);
    // An earlier print is there, and must stay untouched.
    const QString chosen = QDir(disk.dir.path()).filePath(QStringLiteral("お年玉袋.pdf"));
    QFile earlier(chosen);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    printer.SetPdfFile(chosen, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    f.UseRedBackground(); // a picture makes the page larger than the disk
    f.form.Button6Click(&f.form);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    SetPrinter(nullptr);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QVERIFY2(f.dialogs.errors[0].text.contains(chosen), qPrintable(f.dialogs.errors[0].text));
    QVERIFY2(f.dialogs.errors[0].text.contains(QStringLiteral("ディスクの空き容量が足りません")),
             qPrintable(f.dialogs.errors[0].text));
    QCOMPARE(disk.Files(), QStringList{QStringLiteral("お年玉袋.pdf")});
    QFile kept(chosen);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("earlier"));
}

void PrintingTest::spoolFileOnAFullDiskIsNotSubmitted()
{
    REQUIRE_SPOOLER();
    SmallDisk disk;
    REQUIRE_MOUNTED(disk);
    ComposeFixture f;
    TPrinter& printer = Printer();
    printer.SetQueue(QStringLiteral("PochifudeTestA4"), DefaultLayoutFor(QStringLiteral("PochifudeTestA4")));
    f.UseRedBackground();
    f.form.Button6Click(&f.form);
    const int lastJob = printer.LastJobId();
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(disk.dir.path()));
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    if (tmpdir.isNull()) qunsetenv("TMPDIR"); else qputenv("TMPDIR", tmpdir);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QVERIFY2(f.dialogs.errors[0].text.contains(QStringLiteral("ディスクの空き容量が足りません")),
             qPrintable(f.dialogs.errors[0].text));
    QCOMPARE(printer.LastJobId(), lastJob);
    QVERIFY(disk.Files().isEmpty());
}

void PrintingTest::unreachableSpoolerFailsQuickly()
{
    ComposeFixture f;
    TPrinter printer;
    SetPrinter(&printer);
    printer.SetQueue(QStringLiteral("PochifudeTestA4"), QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    cupsSetServer("127.0.0.1:1");
    QElapsedTimer timer;
    timer.start();
    f.form.Button4->setEnabled(true);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    const qint64 waited = timer.elapsed();
    cupsSetServer(nullptr);
    SetPrinter(nullptr);
    QVERIFY2(waited < 5000, qPrintable(QString::number(waited)));
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QVERIFY2(f.dialogs.errors[0].text.startsWith(QStringLiteral("印刷の管理サービス (CUPS) に接続できません")),
             qPrintable(f.dialogs.errors[0].text));
}

void PrintingTest::setupDialogRefusesAnUnusablePdfPath()
{
    TPrinter printer;
    printer.SetQueue(QStringLiteral("PochifudeTestA4"), QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QTemporaryDir dir;
    struct Seen {
        QString offered;
        bool okWhenEmpty = true, okInMissingFolder = true, okWhenGood = false;
        QString why;
        bool browseForQueue = true;
    } seen;
    const QString good = dir.filePath(QStringLiteral("封筒.pdf"));
    const bool ok = RunSetup(printer, [&](QDialog* d) {
        auto* printers = d->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = d->findChild<QLineEdit*>(QStringLiteral("pdfFile"));
        auto* box = d->findChild<QDialogButtonBox*>();
        QPushButton* okButton = box->button(QDialogButtonBox::Ok);
        seen.browseForQueue = d->findChild<QPushButton*>(QStringLiteral("browse"))->isEnabled();
        printers->setCurrentIndex(printers->findData(QString()));
        seen.offered = file->text();
        file->setText(QString());
        seen.okWhenEmpty = okButton->isEnabled();
        seen.why = d->findChild<QLabel*>(QStringLiteral("pdfProblem"))->text();
        file->setText(dir.filePath(QStringLiteral("no-such-folder/x.pdf")));
        seen.okInMissingFolder = okButton->isEnabled();
        file->setText(good);
        seen.okWhenGood = okButton->isEnabled();
        okButton->click();
    });
    QVERIFY(ok);
    QVERIFY(seen.offered.endsWith(QStringLiteral("/お年玉袋.pdf")));
    QVERIFY(!seen.browseForQueue);
    QVERIFY(!seen.okWhenEmpty);
    QCOMPARE(seen.why, QStringLiteral("保存先のファイル名を入力してください"));
    QVERIFY(!seen.okInMissingFolder);
    QVERIFY(seen.okWhenGood);
    QCOMPARE(printer.PdfFileName(), good);
    QVERIFY(printer.QueueName().isEmpty());
}

void PrintingTest::spoolerRefusalIsAnError_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("message");
    QTest::addRow("rejecting jobs") << "PochifudeTestRefusing" << "プリンター「PochifudeTestRefusing」は印刷を受け付けていません";
    QTest::addRow("stopped") << "PochifudeTestStopped" << "プリンター「PochifudeTestStopped」は停止しています";
    QTest::addRow("removed") << "PochifudeTestGone" << "プリンター「PochifudeTestGone」が見つかりません。プリンター設定で選び直してください";
}

void PrintingTest::spoolerRefusalIsAnError()
{
    QFETCH(QString, queue);
    QFETCH(QString, message);
    REQUIRE_SPOOLER();
    ComposeFixture f;
    TPrinter& printer = Printer();
    printer.SetQueue(queue, DefaultLayoutFor(QStringLiteral("PochifudeTestA4")));
    const int lastJob = printer.LastJobId();
    f.form.Button4->setEnabled(true);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QCOMPARE(f.dialogs.errors[0].text, message + u'.');
    QCOMPARE(printer.LastJobId(), lastJob);
}

QTEST_MAIN(PrintingTest)
#include "test_printing.moc"
