// The program on a Wayland desktop: its own start-up, its window shown by
// the compositor, a composition, a print to a PDF file and a clean end.
// Run by under_wayland.py inside a headless compositor, which also checks
// the app id the window gave the compositor.

#include "ScriptedDialogs.h"
#include "app/Application.h"
#include "mainwindow/CompositionState.h"
#include "mainwindow/Unit1.h"

#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTemporaryDir>
#include <QTest>

class WaylandTest : public QObject {
    Q_OBJECT

private slots:
    void startsAsTheInstalledMenuEntry();
    void composesPrintsAndCloses();
};

void WaylandTest::startsAsTheInstalledMenuEntry()
{
    // Nothing here may pass by falling back to another platform.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    const QString id = QGuiApplication::desktopFileName();
    QVERIFY2(QFile::exists(QStringLiteral(POCHIFUDE_SOURCE_DIR "/resources/%1.desktop").arg(id)), qPrintable(id));
}

void WaylandTest::composesPrintsAndCloses()
{
    ScriptedDialogs dialogs;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("お年玉袋.pdf"));
    dialogs.printerAnswers.push_back([&pdf](TPrinter& printer) {
        printer.SetPdfFile(pdf, QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
        return true;
    });
    TForm1& form = *Form1;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(form.Button6, Qt::LeftButton);
    QVERIFY(dialogs.errors.empty());
    QVERIFY(PreviewMetafile && !PreviewMetafile->Empty());
    // A name as an input method hands it over: composed, then committed.
    form.Edit2->setFocus();
    QInputMethodEvent preedit(QStringLiteral("やまだ"), {});
    QCoreApplication::sendEvent(form.Edit2, &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("山田"));
    QCoreApplication::sendEvent(form.Edit2, &commit);
    QCOMPARE(form.Edit2->Text(), QStringLiteral("名前1山田"));
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    QVERIFY(form.Image1->accessibleDescription().contains(QStringLiteral("山田")));

    QTest::mouseClick(form.Button4, Qt::LeftButton);
    QVERIFY(dialogs.errors.empty());
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY(info.waitForFinished(30000));
    QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\n"))));

    QTest::mouseClick(form.Button5, Qt::LeftButton);
    QTRY_VERIFY(!form.isVisible());
}

int main(int argc, char** argv)
{
    // The program's own start-up, as app/main.cpp runs it.
    TApplication application(argc, argv);
    Application->Initialize();
    Application->CreateForm();
    WaylandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_wayland.moc"
