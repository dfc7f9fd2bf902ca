// The window on a screen smaller than the paper's preview would need: run
// on a laptop's 1366 × 768 and on 1920 × 1080 at 150 % (offscreen screens
// of those sizes, given by the test entry).

#include "ScriptedDialogs.h"
#include "SetupDialog.h"
#include "mainwindow/CompositionState.h"
#include "mainwindow/Unit1.h"

#include <QDialog>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

class ScreenFitTest : public QObject {
    Q_OBJECT

private slots:
    void windowNeverLargerThanTheScreen_data();
    void windowNeverLargerThanTheScreen();
    void setupDialogFitsTheScreen();
};

void ScreenFitTest::windowNeverLargerThanTheScreen_data()
{
    QTest::addColumn<QPageSize>("paper");
    QTest::addColumn<bool>("landscape");
    QTest::addRow("角形2号") << QPageSize(QPageSize::EnvelopeKaku2) << false;
    QTest::addRow("A3") << QPageSize(QPageSize::A3) << false;
    QTest::addRow("A3 landscape") << QPageSize(QPageSize::A3) << true;
    QTest::addRow("ポチ袋 60 × 95 mm") << QPageSize(QSizeF(60, 95), QPageSize::Millimeter) << false;
}

// The printer setup dialog, with every row it has, fits the screen's free
// area too: OK and Cancel are never below the screen's edge.
void ScreenFitTest::setupDialogFitsTheScreen()
{
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QTemporaryDir dir;
    TPrinter printer;
    printer.SetPdfFile(dir.filePath(QStringLiteral("a.pdf")),
                       QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QSize outer;
    RunSetup(printer, [&](QDialog* d) {
        outer = d->frameGeometry().size();
        d->reject();
    });
    QVERIFY2(!outer.isEmpty() && outer.width() <= room.width() && outer.height() <= room.height(),
             qPrintable(QStringLiteral("dialog %1 × %2 on %3 × %4")
                            .arg(outer.width()).arg(outer.height()).arg(room.width()).arg(room.height())));
}

// The window fits the screen's free area with the whole preview in it; the
// preview keeps the page's proportions, the controls their places, and the
// composition its own pixels, so that the print is the one a large screen
// gives.
void ScreenFitTest::windowNeverLargerThanTheScreen()
{
    QFETCH(QPageSize, paper);
    QFETCH(bool, landscape);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    ResetCompositionState();
    ScriptedDialogs dialogs;
    TPrinter printer(QString(), QPageLayout(paper, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
    SetPrinter(&printer);
    TForm1 form(nullptr, 96);
    form.FormCreate(&form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect print = form.Button4->geometry(), setup = form.Button6->geometry(), names = form.Edit2->geometry();
    form.Button6Click(&form);
    SetPrinter(nullptr);
    QVERIFY2(dialogs.errors.empty(), dialogs.errors.empty() ? "" : qPrintable(dialogs.errors[0].text));
    const QSize extent(PaperWidth / kPreviewScale, PaperHeight / kPreviewScale);

    const QSize outer = form.frameGeometry().size();
    QVERIFY2(outer.width() <= room.width() && outer.height() <= room.height(),
             qPrintable(QStringLiteral("window %1 × %2 on %3 × %4")
                            .arg(outer.width()).arg(outer.height()).arg(room.width()).arg(room.height())));
    const QRect shown = form.Image1->geometry();
    // The preview stands a pixel above the window's top, as laid out.
    QVERIFY2(shown.right() < form.width() && shown.bottom() < form.height(),
             qPrintable(QStringLiteral("preview to %1, %2 in a window of %3 × %4")
                            .arg(shown.right()).arg(shown.bottom()).arg(form.width()).arg(form.height())));
    const bool fits = extent.width() + 376 <= room.width() && extent.height() + 50 <= room.height();
    if (fits) QCOMPARE(shown.size(), extent);
    QVERIFY(shown.width() <= extent.width() && shown.height() <= extent.height());
    // Proportions to the pixel: each side is the other's by the page's ratio.
    QVERIFY2(std::abs(shown.width() - double(shown.height()) * extent.width() / extent.height()) <= 1.0,
             qPrintable(QStringLiteral("%1 × %2 for %3 × %4")
                            .arg(shown.width()).arg(shown.height()).arg(extent.width()).arg(extent.height())));
    QCOMPARE(form.Button4->geometry(), print);
    QCOMPARE(form.Button6->geometry(), setup);
    QCOMPARE(form.Edit2->geometry(), names);

    // The composition and what is printed keep the page's tenth.
    const std::shared_ptr<const TMetafile> picture = form.Image1->Picture();
    QVERIFY(picture);
    QCOMPARE(QSize(picture->Width(), picture->Height()), extent);
    // The whole page is drawn in the smaller box: the names near its
    // bottom are on screen.
    const QImage grabbed = form.Image1->grab().toImage();
    int ink = 0;
    for (int y = 0; y < grabbed.height(); ++y)
        for (int x = 0; x < grabbed.width(); ++x) ink += qGray(grabbed.pixel(x, y)) < 128;
    QVERIFY(ink > 50);
}

QTEST_MAIN(ScreenFitTest)
#include "test_screen_fit.moc"
