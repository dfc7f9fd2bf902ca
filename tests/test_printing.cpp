// Printer setup and printing: the page geometry rules against a printer that
// reports the sizes it is told, then a few jobs through the real spooler.

#include "ComposeFixture.h"
#include "print/Printer.h"
#include "print/PrinterSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QTimer>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cups/cups.h>
#include <pwd.h>
#include <unistd.h>

namespace {

bool SpoolerRunning()
{
    return PrinterQueues().contains(QStringLiteral("PochifudeTestA4"));
}

// The PDF cups-pdf wrote for a job, waited for up to ten seconds.
QString WaitForJobPdf(int jobId)
{
    // cups-pdf writes into the job owner's home as the password file has it.
    const passwd* user = getpwuid(getuid());
    const QDir out(QDir(QString::fromLocal8Bit(user ? user->pw_dir : "/root")).filePath(QStringLiteral("PDF")));
    QElapsedTimer timer;
    timer.start();
    const QString suffix = QStringLiteral("job_%1.pdf").arg(jobId);
    while (timer.elapsed() < 10000) {
        for (const QFileInfo& file : out.entryInfoList(QDir::Files))
            if (file.fileName().endsWith(suffix) && file.size() > 0) {
                QTest::qWait(200); // let cups-pdf finish writing
                return file.filePath();
            }
        QTest::qWait(100);
    }
    return QString();
}

QString Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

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

    void setupDialogChoosesQueuePaperAndOrientation();
    void setupDialogCancelKeepsThePrinter();
    void spoolerPrintsOnePagePerPress();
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

namespace {

// Runs the real setup dialog, letting act fill it in once it is open.
bool RunSetup(TPrinter& printer, std::function<void(QDialog*)> act)
{
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog) act(dialog);
    });
    return RunPrinterSetupDialog(nullptr, printer);
}

} // namespace

void PrintingTest::setupDialogChoosesQueuePaperAndOrientation()
{
    if (!SpoolerRunning()) QSKIP("no test queue: run scripts/cups-test-queues");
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
    QVERIFY2(papers.contains(QPageSize(QPageSize::EnvelopeChou3).name()), qPrintable(papers.join(u',')));
    QVERIFY(papers.contains(QPageSize(QPageSize::A6).name()));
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

void PrintingTest::spoolerPrintsOnePagePerPress()
{
    if (!SpoolerRunning()) QSKIP("no test queue: run scripts/cups-test-queues");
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
    f.form.Button4Click(&f.form);
    const int second = printer.LastJobId();
    QVERIFY(first > 0);
    QCOMPARE(second, first + 1);
    QCOMPARE(JobTitle(first), QString());

    const QString pdf = WaitForJobPdf(first);
    QVERIFY2(!pdf.isEmpty(), "cups-pdf wrote no file");
    QVERIFY(!WaitForJobPdf(second).isEmpty());
    const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts"))),
             qPrintable(info));
    // Text goes as outlines, not as a picture of the preview.
    const QString images = Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    QCOMPARE(images.split(u'\n', Qt::SkipEmptyParts).size(), 2); // the two header lines only

    // Rasterised at a tenth of the printer's resolution, the title stands
    // where the preview has it, shifted by the printable area's margin.
    QTemporaryDir dir;
    Run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-png"),
                                     QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("page"))});
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    QVERIFY(!page.isNull());
    const QImage preview = f.Preview();
    const QRectF margins = DefaultLayoutFor(QStringLiteral("PochifudeTestA4")).paintRectPixels(60);
    const QRect inPreview = InkBox(preview, QRect(0, 0, preview.width(), 300));
    const QRect onPaper = InkBox(page, QRect(0, 0, page.width(), 300 + int(margins.top())));
    QVERIFY(inPreview.isValid());
    QVERIFY2(std::abs(onPaper.left() - inPreview.left() - int(margins.left())) <= 2, "title moved across");
    QVERIFY2(std::abs(onPaper.top() - inPreview.top() - int(margins.top())) <= 2, "title moved down");
    QVERIFY(std::abs(onPaper.height() - inPreview.height()) <= 2);
    QVERIFY(f.dialogs.errors.empty());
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
    if (!SpoolerRunning()) QSKIP("no test queue: run scripts/cups-test-queues");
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
