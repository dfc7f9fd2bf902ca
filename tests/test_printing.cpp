// Printer setup and printing: the page geometry rules against a printer that
// reports the sizes it is told, then a few jobs through the real spooler.

#include "ComposeFixture.h"
#include "FaultyPrinter.h"
#include "SetupDialog.h"
#include "Spooler.h"
#include "print/PageSetup.h"
#include "print/Papers.h"
#include "print/Printer.h"
#include "mainwindow/PrinterSetup.h"

#include "mainwindow/Controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A small file system of its own, to run out of room on.
struct SmallDisk {
    // Declared as a member so that it outlives the destructor's body: the umount runs first, and
    // QTemporaryDir then removes an ordinary, empty directory instead of a mount point that is
    // still busy.
    QTemporaryDir dir;
    // Stays false when mount cannot be run or gives a non-zero exit code. The destructor then has
    // nothing to unmount, and REQUIRE_MOUNTED decides what happens to the test.
    bool mounted = false;
    // The size is handed to tmpfs as it stands, so it takes that file system's own notation. With
    // the default, 16 KiB less the 12 KiB filler leaves 4 KiB. A larger size would leave more room
    // than one page, because the filler does not grow with it.
    explicit SmallDisk(const char* size = "16k")
    {
        // QProcess::execute waits for the program and returns its exit code, or a negative number
        // when it could not be started or crashed. Comparing with 0 therefore covers a missing
        // mount command as well as a refused mount.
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
        // Hidden files are listed too, since a half-written output may carry a dot name while it
        // is being made. The filler is itself hidden, which is why it has to be taken out by name.
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        files.removeAll(QStringLiteral(".filler"));
        return files;
    }
};

// A macro and not a function, because QFAIL and QSKIP work by returning from the function they
// stand in, which has to be the test itself. On CI a mount that fails is an error, so the disk
// tests cannot drop out unnoticed; elsewhere it is a skip. The do-while makes the whole a single
// statement.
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

// The smallest rectangle around the dark pixels of the area, in the coordinates of the whole image
// and not of the area. With no dark pixel it is a null rectangle, which callers detect with
// isValid(). The area must lie inside the image, as pixel() has no value to give outside it.
QRect InkBox(const QImage& image, QRect area)
{
    QRect box;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the <=
    // in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (IsDark(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the slot of the same name without it. The tests share one process:
// the composition's globals, the printer set with SetPrinter, the CUPS server name and the
// application font outlive a single test, so a test that replaces one of the last three puts it
// back.
class PrintingTest : public QObject {
    Q_OBJECT

private slots:
    void setupSizesPreviewAndWindow_data();
    void setupSizesPreviewAndWindow();
    void cancelledSetupStillTakesThePage();
    void noPrinterChangesNothing();
    void printReplaysThePictureOverThePage();
    void printComposesWhatWasTypedSinceThePreview_data();
    void printComposesWhatWasTypedSinceThePreview();
    void printIsThePreviewOrNothing_data();
    void printIsThePreviewOrNothing();
    void failedJobIsDropped();
    void pageThatCannotBeComposedCancelsTheJob();

    void setupDialogChoosesQueuePaperAndOrientation();
    void setupDialogCancelKeepsThePrinter();
    void setupDialogShowsPapersInJapaneseWithTheirSizes();
    void spoolerPrintsOnePagePerPress();
    void spoolerPrintsTheChosenPaper_data();
    void spoolerPrintsTheChosenPaper();
    void pageIsThePapersExactSize_data();
    void pageIsThePapersExactSize();
    void queueDefaultChangedAfterSetupChangesNothing();
    void printAsksBeforeWhatCannotPrintRight_data();
    void printAsksBeforeWhatCannotPrintRight();
    void missingCharactersAreToldOncePerText();
    void pdfPressesNeverOverwrite();
    void pdfNamesTakenByAnythingAreSkipped_data();
    void pdfNamesTakenByAnythingAreSkipped();
    void tooltipSaysWhereTheLastPressWent();
    void pdfToAFullDiskIsAnErrorAndLeavesNothing();
    void spoolFileOnAFullDiskIsNotSubmitted();
    void unreachableSpoolerFailsQuickly_data();
    void unreachableSpoolerFailsQuickly();
    void setupDialogRefusesAnUnusablePdfPath();
    void setupDialogOpensOnTheQueuesOwnPaper();
    void setupDialogSaysAPrinterIsGone();
    void setupDialogKeepsTheTypedFile();
    void setupDialogMarksPapersThePrinterCannotTake();
    void setupDialogOffersBorderlessWhereListed();
    void windowFollowsItsJob();
    void windowTellsAPrinterThatDoesNotPrint_data();
    void windowTellsAPrinterThatDoesNotPrint();
    void windowTellsHeldDeletedAndCancelledJobs_data();
    void windowTellsHeldDeletedAndCancelledJobs();
    void setupDialogNamesEachPaperOnce_data();
    void setupDialogNamesEachPaperOnce();
    void setupDialogShowsEveryTextWhole_data();
    void setupDialogShowsEveryTextWhole();
    void setupDialogOpensAtOnceWithoutASpooler_data();
    void setupDialogOpensAtOnceWithoutASpooler();
    void spoolerRefusalIsAnError_data();
    void spoolerRefusalIsAnError();
};

// The preview is the page divided by ten with the rest dropped: 4805 × 7009 gives 480 × 700. The
// window is 376 wider than the preview (480 gives 856, 700 gives 1076). Its height stays at 752 up
// to a preview of 741 and is the preview's plus 50 from 742 on, so 742 gives 792; the last rows
// before the empty page stand on either side of that step.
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
    // The scripted answer leaves the printer alone and returns true, as a user who presses OK
    // without changing anything. The page sizes then come from the two fields set above.
    f.dialogs.printerAnswers.push_back([](TPrinter&) { return true; });
    // A running count, so it is read before the press and compared as a difference: setup has to
    // compose exactly one preview, not one for each size it sets.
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
    QCOMPARE(f.form.Button3->toolTip(), QString());
    QCOMPARE(f.form.Button4->toolTip(), QString());
    QCOMPARE(PreviewReady, 255);
    QCOMPARE(CompositionCount(), before + 1);
    // The picture itself is as large as the image that shows it, so the preview is displayed
    // without scaling.
    QCOMPARE(PreviewMetafile->Width(), preview.width());
    QCOMPARE(PreviewMetafile->Height(), preview.height());
}

void PrintingTest::cancelledSetupStillTakesThePage()
{
    ComposeFixture f;
    ScriptedPrinter printer;
    // Cancelling keeps the printer as it was, but the page is read and the preview composed all
    // the same. A user who is content with the present printer gets a usable page this way; 4960 ×
    // 7015 becomes 496 × 701.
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
    // Both sizes are taken before the press, because "unchanged" can be checked only against what
    // was there before.
    const QSize image = f.form.Image1->size();
    const QSize window = f.form.size();
    QTest::mouseClick(f.form.Button6, Qt::LeftButton);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QCOMPARE(f.dialogs.errors[0].text, QStringLiteral("プリンターが見つかりません."));
    // The page is still 0 × 0 and the preview is not marked ready, so the failed setup stopped
    // before it stored anything. The buttons depend on that: 「プレビュー」 is still disabled below.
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
    // Setup has asked the printer for its page as well. Its calls are dropped so that the list
    // compared below holds those of the press alone.
    printer.calls.clear();
    // The preview was made for 4960. A width that differs from it shows which one printing goes
    // by: the rectangle drawn below is 4970 wide, so the page is read again at the press and not
    // taken from setup.
    printer.width = 4970; // the printer now reports another page
    const int compositions = CompositionCount();
    // The address of the picture and not a copy: the comparison below is one of identity, so an
    // equal picture composed afresh would not pass.
    const TMetafile* shown = PreviewMetafile.get();
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // The whole sequence is compared, so the order counts: the page is read before the job begins,
    // and there is one StretchDraw between BeginDoc and EndDoc, with no NewPage.
    QCOMPARE(printer.calls, (QStringList{"PageHeight", "PageWidth", "BeginDoc", "StretchDraw", "EndDoc"}));
    QCOMPARE(printer.drawnRects.back(), (TRect{0, 0, 4970, 7015}));
    QCOMPARE(printer.drawnPictures.back(), shown);
    QCOMPARE(DrawRect, (TRect{0, 0, 4970, 7015}));
    // Nothing typed since: the preview's own picture, not composed again.
    QCOMPARE(CompositionCount(), compositions);
    // The next composition puts the preview's rectangle back.
    ComposePreview();
    // 496 × 701 again and not 4970 × 7015: the rectangle left behind by a print must not carry
    // over into the next preview.
    QCOMPARE(DrawRect, (TRect{0, 0, 496, 701}));
}

void PrintingTest::printComposesWhatWasTypedSinceThePreview_data()
{
    QTest::addColumn<int>("box"); // 1 to 3: Edit1 to Edit3
    QTest::addRow("title") << 1;
    QTest::addRow("first name") << 2;
    QTest::addRow("second name") << 3;
}

void PrintingTest::printComposesWhatWasTypedSinceThePreview()
{
    QFETCH(int, box);
    ComposeFixture f;
    ScriptedPrinter printer;
    f.form.Button6Click(&f.form);
    // The box number of the row picks the edit here and the text global further down. Both chains
    // have to follow the same order: 1 is Edit1 and TitleText, 2 is Edit2 and Name1Text, 3 is
    // Edit3 and Name2Text.
    TEdit* edit = box == 1 ? f.form.Edit1 : box == 2 ? f.form.Edit2 : f.form.Edit3;
    // Typing alone still composes nothing.
    const int compositions = CompositionCount();
    // With everything selected the first key replaces the old text. Without it "Yamada" would be
    // added to whatever the box held, and the comparison with the held text would fail.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Yamada"));
    QCOMPARE(CompositionCount(), compositions);
    printer.calls.clear();
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QVERIFY(f.dialogs.errors.empty());
    // The press itself composes, once, because the text has changed since the preview. The text
    // global is checked next to make sure that the new picture was made from what was typed.
    QCOMPARE(CompositionCount(), compositions + 1);
    const AnsiString& held = box == 1 ? TitleText : box == 2 ? Name1Text : Name2Text;
    QCOMPARE(FromAnsi(held), QStringLiteral("Yamada"));
    // The picture printed is the new one, and the preview shows it.
    QCOMPARE(printer.drawnPictures.back(), PreviewMetafile.get());
    // The window and the global refer to the same picture after the press, so the screen cannot go
    // on showing the old text while the new one is on paper.
    QCOMPARE(f.form.Image1->Picture().get(), PreviewMetafile.get());
    QCOMPARE(printer.calls, (QStringList{"PageHeight", "PageWidth", "BeginDoc", "StretchDraw", "EndDoc"}));
    // Pressed again with nothing new typed: printed as it is.
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QCOMPARE(CompositionCount(), compositions + 1);
}

namespace {

// What happens to the composition before 「印刷」 is pressed.
enum class Before { NoComposition, PictureUnreadable, PictureMended, BoxNotANumber };

} // namespace

void PrintingTest::printIsThePreviewOrNothing_data()
{
    // The enumeration travels as an int, which Qt Test knows as a column type without any
    // registration. The test casts it back wherever it compares.
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("refusal"); // empty: it prints
    // The refusal is the beginning of the message. For a failed composition it ends in a colon,
    // and the reason that the failed preview gave is expected after it.
    QTest::addRow("no composition yet") << int(Before::NoComposition) << "プレビューがまだないため、印刷できません";
    // The preview still shows the last good picture, and the picture made
    // for the failed composition is empty.
    QTest::addRow("a composition failed half-way")
        << int(Before::PictureUnreadable) << "プレビューを作成できなかったため、印刷できません: ";
    QTest::addRow("a failed composition mended by the next") << int(Before::PictureMended) << "";
    // A box that is not a number stops the composition before it begins:
    // the preview's picture is still the one printed.
    QTest::addRow("a box that is not a number") << int(Before::BoxNotANumber) << "";
}

void PrintingTest::printIsThePreviewOrNothing()
{
    QFETCH(int, before);
    QFETCH(QString, refusal);
    ComposeFixture f;
    QTemporaryDir dir;
    // A printer of the test's own takes the place of the run's, so the file name set here is not
    // left over for the tests that follow. It has to be taken out again before it goes out of
    // scope.
    TPrinter printer;
    SetPrinter(&printer);
    printer.SetPdfFile(dir.filePath(QStringLiteral("お年玉袋.pdf")),
                       QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    f.UseRedBackground();
    if (Before(before) == Before::NoComposition) {
        // No setup has run, so the button is still disabled and a click on it would do nothing.
        // Enabling it by hand lets the press reach the check for a missing composition.
        f.form.Button4->setEnabled(true);
    } else {
        f.form.Button6Click(&f.form);
    }
    QString reason;
    if (Before(before) == Before::PictureUnreadable || Before(before) == Before::PictureMended) {
        // The background picture that setup has just composed with is overwritten with plain text.
        // It still exists under the same name, but it can no longer be read as a picture, so the
        // next composition fails after it has begun.
        QFile picture(f.redPicture);
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write("no longer a picture");
        picture.close();
        QCoreApplication::processEvents(); // where the window hears of the change
        QTest::mouseClick(f.form.Button3, Qt::LeftButton);
        QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
        reason = f.dialogs.errors[0].text;
        // The error box closes its text with a full stop that is not part of the reason. Without
        // it the reason can be looked for in the middle of the message that refuses to print.
        reason.chop(1); // the box's "."
    }
    if (Before(before) == Before::PictureMended) {
        // With the box unchecked the next composition succeeds although the file is still spoiled.
        // An earlier failure must not go on blocking the print once a good preview has been made.
        f.form.CheckBox1->setChecked(false);
        QTest::mouseClick(f.form.Button3, Qt::LeftButton);
    }
    if (Before(before) == Before::BoxNotANumber) {
        f.form.Edit5->SetText(QStringLiteral("右"));
        QTest::mouseClick(f.form.Button3, Qt::LeftButton);
        QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    }
    // The steps above may have shown boxes of their own. Counting from here separates them from
    // what the press on 「印刷」 adds: none when it prints, one when it refuses.
    const std::size_t boxes = f.dialogs.errors.size();
    // A marker put in by hand. After a refusal it must still be there, which shows that the press
    // neither cleared the tooltip nor claimed that a file was saved.
    f.form.Button4->setToolTip(QStringLiteral("earlier"));
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // Taken out before the checks below: a failed check returns from the function at once, and the
    // local printer would then be destroyed while it is still the one in use.
    SetPrinter(nullptr);
    // Hidden files count too, so a refused print that left a temporary file behind would be
    // noticed.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (refusal.isEmpty()) {
        QCOMPARE(f.dialogs.errors.size(), boxes);
        QCOMPARE(files, QStringList{QStringLiteral("お年玉袋.pdf")});
        QCOMPARE(f.form.Button4->toolTip(), QStringLiteral("保存しました: %1").arg(dir.filePath(files[0])));
    } else {
        QCOMPARE(f.dialogs.errors.size(), boxes + 1);
        const QString text = f.dialogs.errors.back().text;
        // Without a failed preview the reason is empty, and every string contains the empty one.
        // The second condition therefore asks something only of the row where a composition failed
        // half-way.
        QVERIFY2(text.startsWith(refusal) && text.contains(reason), qPrintable(text));
        QCOMPARE(files, QStringList());
        QCOMPARE(f.form.Button4->toolTip(), QStringLiteral("earlier"));
    }
}

void PrintingTest::failedJobIsDropped()
{
    ComposeFixture f;
    // Fails at the last step of a job: EndDoc is recorded as usual and throws only then. By that
    // time the page has been drawn, so there is a job to be dropped and not merely one that never
    // began.
    struct FailingPrinter : ScriptedPrinter {
        void EndDoc() override
        {
            ScriptedPrinter::EndDoc();
            throw EPrinter(QStringLiteral("紙詰まり"));
        }
    } printer;
    QTest::mouseClick(f.form.Button4, Qt::LeftButton); // disabled: nothing
    QVERIFY(printer.calls.isEmpty());
    // The preview is composed directly and the button enabled by hand, so there is a picture to
    // print without going through setup.
    ComposePreview();
    f.form.Button4->setEnabled(true);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // Abort has to be the last call. After an EndDoc that threw, it is what gets rid of the job;
    // the exception's text then appears in one box, with the full stop that the box adds.
    QCOMPARE(printer.calls.back(), QStringLiteral("Abort"));
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QCOMPARE(f.dialogs.errors[0].text, QStringLiteral("紙詰まり."));
}

namespace {

// Looks a control up by its object name and type. The type defaults to the combo box, the control
// asked for most often. The result is null when nothing matches, and most callers use it without a
// test, so the object names of the dialog are part of what these tests rely on.
template <typename Widget = QComboBox>
Widget* Find(QDialog* d, const char* name)
{
    return d->findChild<Widget*>(QLatin1String(name));
}

// What a note says; nothing while it is hidden.
QString Said(QDialog* d, const char* name)
{
    // A label that does not exist and one that is hidden give the same empty text. A test that
    // expects a note therefore compares its words, not merely the absence of an error.
    auto* note = d->findChild<QLabel*>(QLatin1String(name));
    return note && note->isVisible() ? note->text() : QString();
}

// Picks the target by the entry's data, which is the queue's name, and not by the text shown. An
// empty string stands for the PDF file. A queue that is not listed gives index -1, which leaves
// the box with no choice at all.
void ChooseTarget(QDialog* d, const QString& queue)
{
    auto* printers = Find(d, "printers");
    printers->setCurrentIndex(printers->findData(queue));
}

// A box's entries as shown, a separator as "—".
QStringList Entries(QComboBox* box)
{
    QStringList entries;
    for (int i = 0; i < box->count(); ++i) {
        // QComboBox marks the entries made by insertSeparator() with this description. Their text
        // is empty, so without the mark a separator could not be told from an entry that has no
        // name.
        const bool separator = box->itemData(i, Qt::AccessibleDescriptionRole).toString() == u"separator";
        entries << (separator ? QStringLiteral("—") : box->itemText(i));
    }
    return entries;
}

// Every text of the dialog that is not shown whole, with what cuts it.
QStringList CutTexts(QDialog* d)
{
    // A change of text or visibility posts a layout request and does not move anything yet.
    // Delivering the posted events first makes the sizes measured below those the user would see.
    QCoreApplication::sendPostedEvents();
    QStringList cut;
    for (QWidget* w : d->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        // Positions are relative to a widget's parent, so they are mapped to the dialog first. A
        // control nested in a group is then compared with the dialog's own rectangle like all the
        // others.
        if (!d->rect().contains(QRect(w->mapTo(d, QPoint(0, 0)), w->size())))
            cut << QStringLiteral("%1 outside the dialog").arg(w->objectName());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // A wrapped text takes the lines it needs, no more.
            const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) == label->height()
                                                : label->sizeHint().width() <= label->width();
            if (!fits) cut << label->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // Scrolled to its end, the text still starts inside the box.
            edit->end(false);
            // The cursor stands at the end of the text, so its position less the width of the text
            // is where the text begins. With the cursor at 180 and a text 200 wide that is -20:
            // the box has scrolled and the start is cut. With the cursor at 210 it is 10, and the
            // whole text shows.
            const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() -
                              edit->fontMetrics().horizontalAdvance(edit->text());
            // The cursor goes back to the start, so that looking at the box does not leave it
            // scrolled for the next look.
            edit->home(false);
            if (start < 0) cut << edit->text();
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            // The style is asked for the part of the box that holds the text. The full width would
            // include the arrow, and a text that runs under the arrow would pass as whole.
            const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, box);
            if (box->fontMetrics().horizontalAdvance(box->currentText()) > field.width()) cut << box->currentText();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // Push buttons, radio buttons and check boxes all come through here. The size hint
            // includes the frame or the indicator, so it is compared with the full width of the
            // button.
            if (button->sizeHint().width() > button->width()) cut << button->text();
        }
    }
    return cut;
}

// A spooler that takes connections and never answers: the kernel accepts
// them on the listening socket, and nobody reads.
struct SilentSpooler {
    // The member has the name of the system call, hence the leading :: on the calls. The
    // close-on-exec flag keeps programs started by a test from inheriting the socket and holding
    // the port open.
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Host and port in the form cupsSetServer takes. It stays empty when any step of the setup
    // failed, and the tests check for that before they use it.
    QByteArray address;
    SilentSpooler()
    {
        // Zeroed, so the port is 0, which asks the kernel for any free one. No fixed port has to
        // be free on the machine that way.
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof where;
        // The three steps depend on one another: only after bind is there a port, only a listening
        // socket has its connections accepted by the kernel, and getsockname writes the port
        // chosen over the 0 in the same structure. The && stops at the first that fails.
        if (::bind(socket, reinterpret_cast<sockaddr*>(&where), size) == 0 && ::listen(socket, 16) == 0 &&
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &size) == 0)
            address = "127.0.0.1:" + QByteArray::number(ntohs(where.sin_port));
    }
    ~SilentSpooler() { ::close(socket); }
};

} // namespace

void PrintingTest::pageThatCannotBeComposedCancelsTheJob()
{
    // Pages are composed as the job reaches them: one that fails cancels the
    // whole job, on the printer as in a PDF, and nothing is left behind.
    const auto picture = std::make_shared<const TMetafile>(10, 10);
    // Three pages are asked for below and the index starts at 0, so the first is delivered and the
    // second throws. The third must never be reached.
    const PageSource secondFails = [&](int i) -> std::shared_ptr<const TMetafile> {
        if (i == 1) throw EFontError(QStringLiteral("書体がありません"));
        return picture;
    };
    {
        ScriptedPrinter printer;
        QVERIFY_THROWS_EXCEPTION(EFontError, PrintPages(printer, TRect{0, 0, 100, 100}, 3, secondFails));
        // NewPage comes before the failure, which shows that a page is composed once the job has
        // moved on to it. No second StretchDraw follows, and Abort stands where EndDoc would.
        QCOMPARE(printer.calls, (QStringList{"BeginDoc", "StretchDraw", "NewPage", "Abort"}));
    }
    QTemporaryDir dir;
    TPrinter pdf;
    // An empty queue name in the target selects the PDF file. The same source then fails on a real
    // printer, where something could be left on the disk.
    SetUpPrinter(pdf, PrintTarget{QString(), dir.filePath(QStringLiteral("three.pdf"))}, QPageSize(QPageSize::A6),
                 QPageLayout::Portrait);
    QVERIFY_THROWS_EXCEPTION(EFontError, PrintPages(pdf, PageOf(pdf).Page(), 3, secondFails));
    // Neither the chosen file nor a hidden temporary one may remain, although the first page had
    // been drawn by then.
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
        // The names are collected before the paper is changed, so they are the list as the chosen
        // queue offers it. They are compared only after the dialog has closed.
        for (int i = 0; i < paperBox->count(); ++i) papers << paperBox->itemText(i);
        // The last entry is the one that opens the two size boxes for typing. The sizes are set
        // after it has been chosen.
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
    // 165 × 95 mm at 600 per inch, whole: a cups-pdf queue has no margins.
    QCOMPARE(printer.PageWidth(), 3898);
    QCOMPARE(printer.PageHeight(), 2244);
}

void PrintingTest::setupDialogCancelKeepsThePrinter()
{
    TPrinter printer;
    // Nothing is written to this path. It only gives the printer a state to lose: the file, the A5
    // paper and the portrait orientation are each compared after the cancel.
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
    // Qt's own translation is loaded because it supplies the Japanese names of its standard
    // papers. The test would have nothing to compare without it, so a missing file fails here.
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
    // A negative index counts from the end, so -1 is the last entry, one's own size, however many
    // papers the queue adds. What the size boxes then show is recorded after each choice, together
    // with whether they can be typed in.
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
        // Recorded in order: one's own size as first offered, then 70 × 100 typed in, 長形3号, one's
        // own size again, 長形3号 again. The second dialog adds a fifth record. That is why entries 2
        // and 4 must both read 70 × 100, the one within the dialog and the other across two of
        // them.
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
    // The queue lists A4 as well as the program. The two must come out as one entry.
    QCOMPARE(papers.count(QStringLiteral("A4")), 1);
    QCOMPARE(shown.size(), std::size_t(5));
    QCOMPARE(shown[1].name, QStringLiteral("長形3号"));
    // For a paper with a name the boxes show its size but cannot be typed in. Switching to 長形3号
    // overwrites what they display with 120 × 235, so the typed size has to be kept somewhere else
    // for the way back.
    QVERIFY(!shown[1].typable);
    QCOMPARE(shown[1].mm, QSizeF(120, 235));
    for (std::size_t i : {std::size_t(2), std::size_t(4)}) {
        QVERIFY(shown[i].typable);
        QCOMPARE(shown[i].mm, QSizeF(70, 100));
    }
    // The last choice before OK was 長形3号, and that is what the printer keeps. Neither the size
    // typed on the way nor the second, cancelled dialog changes it.
    QVERIFY(printer.PageLayout().pageSize().isEquivalentTo(QPageSize(QSizeF(120, 235), QPageSize::Millimeter)));
}

void PrintingTest::spoolerPrintsOnePagePerPress()
{
    REQUIRE_SPOOLER();
    ComposeFixture f;
    TPrinter& printer = Printer();
    // The answer does the work of the dialog: it puts the printer on the test queue and returns
    // true. The page that setup reads afterwards is then that queue's.
    f.dialogs.printerAnswers.push_back([](TPrinter& p) {
        p.SetQueue(QStringLiteral("PochifudeTestA4"), DefaultLayoutFor(QStringLiteral("PochifudeTestA4")));
        return true;
    });
    f.form.Button6Click(&f.form);
    QCOMPARE(printer.QueueName(), QStringLiteral("PochifudeTestA4"));
    // A4 at 600 per inch, whole: a cups-pdf queue has no margins.
    QVERIFY2(std::abs(PaperWidth - 4961) <= 3, qPrintable(QString::number(PaperWidth)));
    QVERIFY2(std::abs(PaperHeight - 7016) <= 3, qPrintable(QString::number(PaperHeight)));

    f.form.Button4Click(&f.form);
    const int first = printer.LastJobId();
    // A job number above 0 says that the spooler took the job. The file of the first press is
    // awaited before the second one, so each number is tied to a file of its own.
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
    // The files lie in the output folder of cups-pdf and not in a temporary directory, so nothing
    // else removes them.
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
    // Points are millimetres × 72 / 25.4: A6 is 105 × 148 mm, so 297.6 × 419.5. All but the last
    // row use a queue whose default is another paper, so a job that did not say its size would
    // come out as A4, 595 × 842.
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
    // The default layout runs past a small front's edge: printed as it is.
    f.dialogs.askAnswers.push_back(true);
    TPrinter& printer = Printer();
    // Captures by reference, which is fine because the answer is used by the press on the next
    // lines, while the row's values still exist.
    f.dialogs.printerAnswers.push_back([&](TPrinter& p) {
        SetUpPrinter(p, PrintTarget{queue, QString()}, paper, landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        return true;
    });
    f.form.Button6Click(&f.form);
    // Landscape has to show in the page the window works with, though the paper that comes out
    // below stays upright.
    QCOMPARE(PaperWidth > PaperHeight, landscape);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QVERIFY2(f.dialogs.errors.empty(), f.dialogs.errors.empty() ? "" : qPrintable(f.dialogs.errors[0].text));
    const QString pdf = JobPdf(printer.LastJobId());
    QVERIFY2(!pdf.isEmpty(), "cups-pdf wrote no file");
    const QSizeF size = PageSizeOf(pdf);
    // cups-pdf writes its pages in whole points, whatever it was sent.
    QVERIFY2(std::abs(size.width() - points.width()) < 1 && std::abs(size.height() - points.height()) < 1,
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));

    // The title stands where the preview has it, not shrunk or moved: on
    // paper at a tenth of the printer's resolution, shifted by the
    // printable area's margin (turned a quarter for landscape).
    const QImage page = Rasterise(pdf, 60);
    QFile::remove(pdf);
    QVERIFY(!page.isNull());
    // The page is rasterised at 60 per inch and the preview is a tenth of 600, so the two images
    // have the same scale and their pixels can be compared directly.
    const QImage preview = f.Preview();
    // Above the names, which start 100 pixels below the centre line.
    const int titleRows = std::min(300, preview.height() / 2 + 90);
    const QRect inPreview = InkBox(preview, QRect(0, 0, preview.width(), titleRows));
    QVERIFY(inPreview.isValid());
    // The preview starts at the corner of the printable area and the paper at its own edge. The
    // left and top of this rectangle are the distance between the two, in the pixels of the
    // rasterised page.
    const QRectF margins = PaintRectPixels(printer.PageLayout(), 60);
    if (!landscape) {
        // The band is made higher by the top margin, because everything on the paper lies that
        // much further down than in the preview.
        const QRect onPaper = InkBox(page, QRect(0, 0, page.width(), titleRows + int(margins.top())));
        // Two pixels at 60 per inch are under a millimetre. They allow for the rounding of both
        // images, while a page scaled to fit the margins would shift the title by more or change
        // its height, which is checked too.
        QVERIFY2(std::abs(onPaper.left() - inPreview.left() - int(margins.left())) <= 2, "title moved across");
        QVERIFY2(std::abs(onPaper.top() - inPreview.top() - int(margins.top())) <= 2, "title moved down");
        QVERIFY(std::abs(onPaper.height() - inPreview.height()) <= 2);
    } else {
        // The landscape page turned a quarter anticlockwise onto the
        // upright envelope: the title column now runs across, as long.
        const QRect onPaper = InkBox(page, page.rect());
        QVERIFY(onPaper.isValid());
        // After the quarter turn the height of the ink in the preview is its width on the paper.
        // The whole image is searched, since the turn moves the title out of the band used above.
        QVERIFY2(std::abs(onPaper.width() - InkBox(preview, preview.rect()).height()) <= 3, "shrunk or cut");
    }
}

void PrintingTest::pageIsThePapersExactSize_data()
{
    QTest::addColumn<QPageSize>("paper");
    QTest::addColumn<bool>("landscape");
    // In the order of QMarginsF: left, top, right, bottom. The last two rows have margins that
    // differ from side to side, so a pair that was swapped would show.
    QTest::addColumn<QMarginsF>("margins"); // mm
    const QPageSize pochi(QSizeF(60, 95), QPageSize::Millimeter);
    QTest::addRow("はがき") << QPageSize(QPageSize::Postcard) << false << QMarginsF();
    QTest::addRow("はがき landscape") << QPageSize(QPageSize::Postcard) << true << QMarginsF();
    QTest::addRow("60 × 95 mm") << pochi << false << QMarginsF();
    QTest::addRow("L判") << QPageSize(QSizeF(89, 127), QPageSize::Millimeter) << false << QMarginsF();
    QTest::addRow("長形3号 within envelope margins")
        << QPageSize(QPageSize::EnvelopeChou3) << false << QMarginsF(3, 5, 3, 12.7);
    QTest::addRow("60 × 95 mm landscape within margins") << pochi << true << QMarginsF(3.3, 4.2, 2.9, 6.1);
}

// Paper in exact millimetres: the PDF page, the printable area drawn on it,
// to the device pixel (Qt on its own measures a page in whole points, and
// はがき would come out 100.19 × 147.82 mm).
void PrintingTest::pageIsThePapersExactSize()
{
    QFETCH(QPageSize, paper);
    QFETCH(bool, landscape);
    QFETCH(QMarginsF, margins);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("exact.pdf"));
    // The margins are given twice, the second time as the least the printer allows. The layout
    // then cannot be set to less, as with a real device that has an unprintable edge.
    const QPageLayout layout(paper, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, margins,
                             QPageLayout::Millimeter, margins);
    TPrinter printer(pdf, layout);
    printer.SetExistingFile(TPrinter::ExistingFile::Replace);
    // QPageSize knows a paper upright only, whatever the layout's orientation, so the size is
    // turned by hand to match the page.
    QSizeF mm = paper.size(QPageSize::Millimeter);
    if (landscape) mm.transpose();
    const auto pixels = [](double millimetres) { return int(std::lround(millimetres * 600 / 25.4)); };
    // The edges are rounded and not the width, and QRect includes its last pixel, hence the - 1.
    // For 60 × 95 mm landscape the left edge is 3.3 mm, so 78, and the right edge is 95 - 2.9 =
    // 92.1 mm, so 2176. The area runs from 78 to 2175 and is 2098 wide.
    const QRect printable(QPoint(pixels(margins.left()), pixels(margins.top())),
                          QPoint(pixels(mm.width() - margins.right()) - 1, pixels(mm.height() - margins.bottom()) - 1));
    QCOMPARE(printer.PageWidth(), printable.width());
    QCOMPARE(printer.PageHeight(), printable.height());

    // The printable area filled, a white pixel left in its corners.
    printer.BeginDoc();
    // Painted in the printer's own coordinates, where 0, 0 is the corner of the printable area and
    // not of the paper. The margins must be added on the way to the PDF, and that is what the
    // raster below measures.
    printer.Paint([&](QPainter& p) {
        p.fillRect(QRect(0, 0, printer.PageWidth(), printer.PageHeight()), Qt::black);
        for (const QPoint corner : {QPoint(0, 0), QPoint(printer.PageWidth() - 1, printer.PageHeight() - 1)})
            p.fillRect(QRect(corner, QSize(1, 1)), Qt::white);
    });
    printer.EndDoc();

    const QSizeF points = PageSizeOf(pdf);
    // The tolerance is 0.005 mm, about a seventieth of a point. Rounding to whole points, which is
    // off by up to half a point or 0.18 mm, does not get through.
    QVERIFY2(std::abs(points.width() * 25.4 / 72 - mm.width()) < 0.005 &&
                 std::abs(points.height() * 25.4 / 72 - mm.height()) < 0.005,
             qPrintable(QStringLiteral("%1 x %2 pt").arg(points.width()).arg(points.height())));
    const QImage page = Rasterise(pdf, 600);
    QVERIFY(!page.isNull());
    // Rasterised at the printer's own 600 per inch, so one device pixel is one pixel of the image.
    // The two white corners do not shrink the box, because the remaining pixels on each edge are
    // dark.
    QCOMPARE(InkBox(page, page.rect()), printable);
    // The corner is white and its neighbour dark. A page moved by a single pixel or smoothed by
    // scaling would spoil one of the two, even if the outline still had the right size.
    QVERIFY(!IsDark(page.pixel(printable.topLeft())) && IsDark(page.pixel(printable.topLeft() + QPoint(1, 0))));
    QVERIFY(!IsDark(page.pixel(printable.bottomRight())) && IsDark(page.pixel(printable.bottomRight() - QPoint(1, 0))));
}

void PrintingTest::queueDefaultChangedAfterSetupChangesNothing()
{
    REQUIRE_SPOOLER();
    ComposeFixture f;
    TPrinter& printer = Printer();
    // A queue of its own: no other test prints on it while its default changes.
    const QString queue = QStringLiteral("PochifudeTestDefault");
    SetUpPrinter(printer, PrintTarget{queue, QString()}, QPageSize(QPageSize::A6), QPageLayout::Portrait);
    // No answer is scripted, so the dialog is cancelled, and the paper stays the A6 set just
    // above. Setup still reads the page and makes the preview.
    f.form.Button6Click(&f.form);
    // Someone makes A4 the queue's default after setup.
    QCOMPARE(QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue, QStringLiteral("-o"),
                                                           QStringLiteral("PageSize=A4")}),
             0);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // The default is set to A5 as soon as the press is over and before the checks, so a check that
    // fails does not leave the queue on A4.
    QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue, QStringLiteral("-o"), QStringLiteral("PageSize=A5")});
    QVERIFY(f.dialogs.errors.empty());
    const QString pdf = JobPdf(printer.LastJobId());
    QVERIFY(!pdf.isEmpty());
    const QSizeF size = PageSizeOf(pdf);
    QFile::remove(pdf);
    // These are the points of A6, the paper chosen in setup. A4 would be 595 × 842, far outside
    // the tolerance of 2.
    QVERIFY2(std::abs(size.width() - 297.6) < 2 && std::abs(size.height() - 419.5) < 2,
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
}

void PrintingTest::printAsksBeforeWhatCannotPrintRight_data()
{
    QTest::addColumn<QPageSize>("paper");
    QTest::addColumn<QString>("name1");
    // The two numbers go into the edits as text further down, as a user would type them: down into
    // Edit6, across into Edit7. Negative values move the name up.
    QTest::addColumn<int>("name1Down");
    QTest::addColumn<int>("name1Across");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("said"); // empty: nothing is asked
    const QPageSize pochi(QSizeF(60, 95), QPageSize::Millimeter);
    // The answer here is no, so if a question were asked after all, nothing would be printed and
    // the missing file would give it away.
    QTest::addRow("the default layout on A6 asks nothing")
        << QPageSize(QPageSize::A6) << u"山田"_qs << 0 << 0 << false << QStringList();
    QTest::addRow("names cut by a ポチ袋's bottom, not printed")
        << pochi << u"山田"_qs << 0 << 0 << false
        << QStringList{u"名前1が用紙の下端で切れて印刷されます。名前1の縦補正のスライダーで上へ動かすか"_qs};
    QTest::addRow("names cut by a ポチ袋's bottom, printed when told to")
        << pochi << u"山田"_qs << 0 << 0 << true << QStringList{u"用紙の下端で切れて"_qs};
    QTest::addRow("a name moved past the right edge")
        << QPageSize(QPageSize::A6) << u"山田"_qs << -60 << 200 << false
        << QStringList{u"名前1が用紙の右端で切れて印刷されます。名前1の横補正のスライダーで左へ"_qs};
    // U+F0000 belongs to a private use plane of Unicode, where no character is assigned, so an
    // ordinary font has no glyph for it.
    QTest::addRow("a character no face draws")
        << QPageSize(QPageSize::A6) << u"山\U000F0000田"_qs << 0 << 0 << false
        << QStringList{u"名前1の 「\U000F0000」 を表示できる書体がないため、四角や空白で印刷されます"_qs};
}

// 印刷 asks, with not printing as the answer Enter gives, before a page
// the batch program would refuse: what is wrong, where, and what moves it.
void PrintingTest::printAsksBeforeWhatCannotPrintRight()
{
    QFETCH(QPageSize, paper);
    QFETCH(QString, name1);
    QFETCH(int, name1Down);
    QFETCH(int, name1Across);
    QFETCH(bool, answer);
    QFETCH(QStringList, said);
    ComposeFixture f;
    QTemporaryDir dir;
    TPrinter printer;
    SetPrinter(&printer);
    const QString chosen = dir.filePath(QStringLiteral("お年玉袋.pdf"));
    printer.SetPdfFile(chosen, QPageLayout(paper, QPageLayout::Portrait, QMarginsF()));
    f.form.Button6Click(&f.form);
    // The texts and numbers are entered after setup, so the press has to compose again before it
    // can judge the page. The second name is emptied to leave the first as the only name a message
    // could be about.
    f.form.Edit2->SetText(name1);
    f.form.Edit3->SetText(QString());
    f.form.Edit6->SetText(QString::number(name1Down));
    f.form.Edit7->SetText(QString::number(name1Across));
    // Queued in every row, also where no question is expected. In that case it is simply never
    // used.
    f.dialogs.askAnswers.push_back(answer);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    SetPrinter(nullptr);
    QVERIFY2(f.dialogs.errors.empty(), f.dialogs.errors.empty() ? "" : qPrintable(f.dialogs.errors[0].text));
    if (said.isEmpty()) {
        // No question and a written file together: the page was judged printable and the press
        // went through without holding the user up.
        QVERIFY(f.dialogs.questions.empty());
        QVERIFY(QFile::exists(chosen));
        return;
    }
    QCOMPARE(f.dialogs.questions.size(), 1u);
    for (const QString& words : said)
        QVERIFY2(f.dialogs.questions[0].text.contains(words), qPrintable(f.dialogs.questions[0].text));
    QVERIFY(f.dialogs.questions[0].text.endsWith(u"このまま印刷しますか?"_qs));
    // The file exists exactly when the answer was yes. A no must leave nothing behind, and a yes
    // prints despite the fault that was pointed out.
    QCOMPARE(QFile::exists(chosen), answer);
}

// A character no face draws is told when the preview shows it, once for
// each text, not again at every slider step, and again for a new one.
void PrintingTest::missingCharactersAreToldOncePerText()
{
    ComposeFixture f;
    // The printer is needed for the page size alone: nothing is printed here, so it has no file
    // name and is taken out again right after setup.
    TPrinter printer(QString(), QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    SetPrinter(&printer);
    f.form.Button6Click(&f.form);
    SetPrinter(nullptr);
    QVERIFY(f.dialogs.warnings.empty());
    f.form.Edit2->SetText(u"山\U000F0000田"_qs);
    f.form.Button3Click(&f.form);
    QCOMPARE(f.dialogs.warnings.size(), 1u);
    QVERIFY2(f.dialogs.warnings[0].text.contains(u"名前1の 「\U000F0000」 を表示できる書体がない"_qs),
             qPrintable(f.dialogs.warnings[0].text));
    // Each step moves the slider by one from wherever it stands. The text stays the same, so
    // neither the three steps nor the further press on 「プレビュー」 may add to the single warning.
    for (int step = 0; step < 3; ++step) f.form.TrackBar3->SetPosition(f.form.TrackBar3->Position() + 1);
    f.form.Button3Click(&f.form);
    QCOMPARE(f.dialogs.warnings.size(), 1u);
    f.form.Edit1->SetText(u"\U000F0001お年玉"_qs);
    f.form.Button3Click(&f.form);
    QCOMPARE(f.dialogs.warnings.size(), 2u);
    QVERIFY2(f.dialogs.warnings[1].text.startsWith(u"題の 「\U000F0001」"_qs), qPrintable(f.dialogs.warnings[1].text));
    // The first name still holds its missing character at this point, but it has been told
    // already. The second box speaks of the title alone.
    QVERIFY(!f.dialogs.warnings[1].text.contains(u"名前1"_qs));
    QVERIFY(f.dialogs.errors.empty());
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
    // Three presses on an unchanged preview: the first takes the chosen name, and the following
    // ones count up from 2.
    for (int i = 0; i < 3; ++i) QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    SetPrinter(nullptr);
    QVERIFY(f.dialogs.errors.empty());
    // The list is sorted by character, and a space comes before a full stop. That is why the
    // numbered files stand ahead of the chosen name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"お年玉袋 (2).pdf", "お年玉袋 (3).pdf", "お年玉袋.pdf"}));
    // Ordinary files of the user's, as any program would save them.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // The mask can be read only by setting it, hence the two calls above. With a mask of 022 the
    // mode must be 0644. A file made as a private temporary one and merely renamed would still be
    // 0600 and fail here.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
        QVERIFY(Run(QStringLiteral("pdfinfo"), {dir.filePath(name)}).contains(QStringLiteral("Pages:")));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(name)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0666 & ~mask);
    }
    // The printer and the tooltip name the file really written, not the one chosen, so the user
    // can find the third copy.
    QCOMPARE(printer.LastOutputFile(), dir.filePath(QStringLiteral("お年玉袋 (3).pdf")));
    QVERIFY(f.form.Button4->toolTip().contains(printer.LastOutputFile()));
}

void PrintingTest::pdfNamesTakenByAnythingAreSkipped_data()
{
    // Names as numbers: 1 is the chosen name itself, n is "name (n).pdf".
    QTest::addColumn<QList<int>>("files");
    QTest::addColumn<int>("danglingFrom");
    QTest::addColumn<int>("danglingTo");
    QTest::addColumn<int>("taken"); // 0: refused
    // A dangling link looks like a free name to a check that follows links, as QFile::exists does.
    // The link must count as taken, so the print goes to number 2.
    QTest::addRow("a dangling link at the chosen name") << QList<int>{} << 1 << 1 << 2;
    QTest::addRow("a dangling link at the first numbered name") << QList<int>{1} << 2 << 2 << 3;
    // The chosen name is a file and the numbers from 2 up to the last one tried are links. No name
    // is left, and the press has to end with an error instead of going on.
    QTest::addRow("every name taken") << QList<int>{1} << 2 << kLastPdfNumber << 0;
}

void PrintingTest::pdfNamesTakenByAnythingAreSkipped()
{
    QFETCH(QList<int>, files);
    QFETCH(int, danglingFrom);
    QFETCH(int, danglingTo);
    QFETCH(int, taken);
    ComposeFixture f;
    QTemporaryDir dir;
    auto name = [&dir](int n) {
        return dir.filePath(n == 1 ? QStringLiteral("お年玉袋.pdf") : QStringLiteral("お年玉袋 (%1).pdf").arg(n));
    };
    // Opened for writing and closed at the end of each turn: an empty file is enough to take a
    // name.
    for (int n : files) {
        QFile file(name(n));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The target's folder does not exist either, so it cannot come into being unless something
    // goes through a link and makes it.
    const QString nowhere = dir.filePath(QStringLiteral("nowhere/gone.pdf"));
    for (int n = danglingFrom; n <= danglingTo; ++n) QVERIFY(QFile::link(nowhere, name(n)));
    TPrinter printer;
    SetPrinter(&printer);
    printer.SetPdfFile(name(1), QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    f.form.Button6Click(&f.form);
    // QDir leaves broken links out of a listing unless System is asked for. They are counted here
    // along with the files, so the comparison afterwards sees one that was added or removed.
    const int before = int(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size());
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    SetPrinter(nullptr);
    const QStringList after = QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden);
    // The links still point where they did: none was replaced by a file. The check after it makes
    // sure that nothing was written through one either.
    for (int n = danglingFrom; n <= danglingTo; ++n) QCOMPARE(QFile::symLinkTarget(name(n)), nowhere);
    QVERIFY(!QFileInfo::exists(nowhere));
    if (taken) {
        QVERIFY2(f.dialogs.errors.empty(), f.dialogs.errors.empty() ? "" : qPrintable(f.dialogs.errors[0].text));
        QCOMPARE(printer.LastOutputFile(), name(taken));
        QVERIFY(Run(QStringLiteral("pdfinfo"), {name(taken)}).contains(QStringLiteral("Pages:")));
        QCOMPARE(after.size(), before + 1);
    } else {
        // The message names the path chosen and the last number tried, and it tells the user where
        // to pick another place. As many entries as before means that no temporary file stayed
        // behind.
        QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
        QCOMPARE(f.dialogs.errors[0].text,
                 QStringLiteral("「%1」に保存できません: 番号 (9999) までのどの名前も使われています。"
                                "プリンター設定で別の保存先を選んでください.")
                     .arg(name(1)));
        QCOMPARE(after.size(), before);
    }
}

void PrintingTest::tooltipSaysWhereTheLastPressWent()
{
    REQUIRE_SPOOLER();
    ComposeFixture f;
    QTemporaryDir dir;
    TPrinter printer;
    SetPrinter(&printer);
    printer.SetPdfFile(dir.filePath(QStringLiteral("お年玉袋.pdf")),
                       QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    f.form.Button6Click(&f.form);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // The tooltip is copied after each press, since the next one replaces it. The copies are
    // compared at the end, when the local printer is no longer in use.
    const QString saved = f.form.Button4->toolTip();
    SetUpPrinter(printer, PrintTarget{QStringLiteral("PochifudeTestA4"), QString()}, QPageSize(QPageSize::A6),
                 QPageLayout::Portrait);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    const QString sent = f.form.Button4->toolTip();
    // A press that fails says nothing new.
    printer.SetQueue(QStringLiteral("PochifudeTestRefusing"), printer.PageLayout());
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    SetPrinter(nullptr);
    // The refused press brought no new job number, so this is still the job on the A4 queue, and
    // it is that job's file which gets removed.
    QFile::remove(JobPdf(printer.LastJobId()));
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QCOMPARE(saved, QStringLiteral("保存しました: %1").arg(dir.filePath(QStringLiteral("お年玉袋.pdf"))));
    QVERIFY2(sent == QStringLiteral("プリンター「PochifudeTestA4」のジョブ %1: 待機中").arg(printer.LastJobId()),
             qPrintable(sent));
    // Still the job sent, which the window follows on.
    QVERIFY(f.form.Button4->toolTip().startsWith(sent.section(u':', 0, 0)));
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
    // Seven bytes are enough to take the last free page, given pages of 4 KiB: three are the
    // filler's and this is the fourth. The new PDF finds no room at all.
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
    // The message must say both which file could not be saved and why, as the user chose the place
    // and is the one who can clear it.
    QVERIFY2(f.dialogs.errors[0].text.contains(chosen), qPrintable(f.dialogs.errors[0].text));
    QVERIFY2(f.dialogs.errors[0].text.contains(QStringLiteral("ディスクの空き容量が足りません")),
             qPrintable(f.dialogs.errors[0].text));
    // The earlier file alone: no numbered second file, and no temporary one under a hidden name.
    // Its content is compared afterwards, so a file cut to nothing under the same name would not
    // pass.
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
    // Taken before the press: the printer is the run's own and may hold the number of a job from
    // an earlier test.
    const int lastJob = printer.LastJobId();
    const QByteArray tmpdir = qgetenv("TMPDIR");
    // The page is written to a temporary file before it goes to the spooler, and TMPDIR decides
    // where. Pointing it at the small disk makes just that step run out of room, while the queue
    // itself is in order.
    qputenv("TMPDIR", QFile::encodeName(disk.dir.path()));
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // Put back straight after the press, before any check can return. A variable that was not set
    // is removed again and not set to an empty value, which is a different state.
    if (tmpdir.isNull()) qunsetenv("TMPDIR"); else qputenv("TMPDIR", tmpdir);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QVERIFY2(f.dialogs.errors[0].text.contains(QStringLiteral("ディスクの空き容量が足りません")),
             qPrintable(f.dialogs.errors[0].text));
    // The same number as before the press: half a page was not handed to the spooler as a job.
    QCOMPARE(printer.LastJobId(), lastJob);
    QVERIFY(disk.Files().isEmpty());
}

void PrintingTest::unreachableSpoolerFailsQuickly_data()
{
    QTest::addColumn<bool>("silent"); // else nobody listens
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("limit"); // milliseconds
    // The two rows fail in different ways. Where nobody listens the connection is refused at once;
    // the silent one accepts it, and only a time limit on the answer ends the wait. That is why
    // the second is allowed twice as long.
    QTest::addRow("unreachable spooler") << false << "印刷の管理サービス (CUPS) に接続できません" << 5000;
    QTest::addRow("silent spooler")
        << true << "プリンター「PochifudeTestA4」の状態を確認できません: 印刷の管理サービス (CUPS) から応答がありません"
        << 10000;
}

void PrintingTest::unreachableSpoolerFailsQuickly()
{
    QFETCH(bool, silent);
    QFETCH(QString, message);
    QFETCH(int, limit);
    SilentSpooler spooler;
    QVERIFY(!spooler.address.isEmpty());
    ComposeFixture f;
    TPrinter printer;
    SetPrinter(&printer);
    printer.SetQueue(QStringLiteral("PochifudeTestA4"), QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    // The preview is made and the printer set before the server is changed, so the time measured
    // below is that of the press alone.
    ComposePreview();
    // Applies to the whole process and not just to this printer. It is put back with a null
    // pointer right after the press, or the following tests would talk to the dead address.
    cupsSetServer(silent ? spooler.address.constData() : "127.0.0.1:1");
    QElapsedTimer timer;
    timer.start();
    f.form.Button4->setEnabled(true);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // The click returns when its handler has finished, so the time read here is how long the
    // window was blocked.
    const qint64 waited = timer.elapsed();
    cupsSetServer(nullptr);
    SetPrinter(nullptr);
    QVERIFY2(waited < limit, qPrintable(QString::number(waited)));
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QVERIFY2(f.dialogs.errors[0].text.startsWith(message), qPrintable(f.dialogs.errors[0].text));
}

void PrintingTest::setupDialogRefusesAnUnusablePdfPath()
{
    TPrinter printer;
    printer.SetQueue(QStringLiteral("PochifudeTestA4"), QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QTemporaryDir dir;
    // Each flag starts as the opposite of what is expected. If the dialog never ran the steps
    // below, the checks would fail instead of passing on untouched values.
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
        // Read while the printer is still the target. Choosing a file makes no sense then, and the
        // button must be greyed.
        seen.browseForQueue = d->findChild<QPushButton*>(QStringLiteral("browse"))->isEnabled();
        printers->setCurrentIndex(printers->findData(QString()));
        seen.offered = file->text();
        file->setText(QString());
        seen.okWhenEmpty = okButton->isEnabled();
        // The reason is read while the name is empty. The following texts would replace it or make
        // it disappear.
        seen.why = d->findChild<QLabel*>(QStringLiteral("pdfProblem"))->text();
        file->setText(dir.filePath(QStringLiteral("no-such-folder/x.pdf")));
        seen.okInMissingFolder = okButton->isEnabled();
        file->setText(good);
        seen.okWhenGood = okButton->isEnabled();
        // A real click and not accept(): a disabled button ignores it, so the dialog closes as
        // accepted only if OK was available.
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
    // An empty queue name is how the printer shows that it now writes to a file. Accepting the
    // dialog replaced the queue set at the start.
    QVERIFY(printer.QueueName().isEmpty());
}

void PrintingTest::setupDialogOpensOnTheQueuesOwnPaper()
{
    REQUIRE_SPOOLER();
    // The run's printer on that queue before anyone chose a paper: the
    // queue starts on A5, turned.
    const QString queue = QStringLiteral("PochifudeTestA5Landscape");
    TPrinter printer;
    printer.SetQueue(queue, DefaultLayoutFor(queue));
    QStringList shown;
    // Joins the paper and the orientation into one text, so each step is a single entry in the
    // list compared at the end.
    auto record = [&shown](QDialog* d) {
        shown << Find(d, "papers")->currentText() +
                     (Find<QRadioButton>(d, "landscape")->isChecked() ? QStringLiteral(" 横") : QStringLiteral(" 縦"));
    };
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        record(d);
        // Nobody chose it: the paper follows each target's own.
        ChooseTarget(d, QString());
        record(d);
        ChooseTarget(d, queue);
        record(d);
        // Chosen: it stays whatever the printer.
        Find(d, "papers")->setCurrentIndex(0);
        ChooseTarget(d, QStringLiteral("PochifudeTestA4"));
        record(d);
        d->reject();
    }));
    // In turn: the queue's own A5 turned, the PDF file's A4 upright, A5 turned again on returning.
    // Then 長形3号 is chosen by hand and survives the change to the A4 queue, whose own paper would
    // be another.
    QCOMPARE(shown, (QStringList{"A5 横", "A4 縦", "A5 横", "長形3号 横"}));
}

void PrintingTest::setupDialogSaysAPrinterIsGone()
{
    REQUIRE_SPOOLER();
    TPrinter printer;
    printer.SetQueue(QStringLiteral("PochifudeTestGone"),
                     QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Portrait, QMarginsF()));
    struct Seen {
        QString note;
        QColor colour;
        int chosen = 0;
        bool okAtFirst = true, okOnceChosen = false, noteOnceChosen = true;
        QString paper;
    } seen;
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        // The dialog must open even though its printer no longer exists. Everything seen at that
        // moment is collected first; only then is another printer chosen, to see the note go and
        // OK come back.
        QPushButton* ok = Find<QDialogButtonBox>(d, "")->button(QDialogButtonBox::Ok);
        seen.note = Said(d, "printerNote");
        if (auto* note = Find<QLabel>(d, "printerNote")) seen.colour = note->palette().color(note->foregroundRole());
        seen.chosen = Find(d, "printers")->currentIndex();
        seen.okAtFirst = ok->isEnabled();
        seen.paper = Find(d, "papers")->currentText();
        ChooseTarget(d, QStringLiteral("PochifudeTestA4"));
        seen.okOnceChosen = ok->isEnabled();
        seen.noteOnceChosen = !Said(d, "printerNote").isEmpty();
        d->reject();
    }));
    QVERIFY2(seen.note.startsWith(QStringLiteral("プリンター「PochifudeTestGone」が見つかりません")), qPrintable(seen.note));
    // Bounds instead of an exact colour: much red and little green reads as a warning without
    // tying the test to one shade.
    QVERIFY2(seen.colour.red() > 150 && seen.colour.green() < 60, qPrintable(seen.colour.name()));
    // Nothing is selected. Falling back to the first printer in the list would let a user print on
    // a machine they never chose.
    QCOMPARE(seen.chosen, -1);
    QVERIFY(!seen.okAtFirst);
    // The paper belonged to the missing printer and is kept, so choosing another printer does not
    // cost the user that choice as well.
    QCOMPARE(seen.paper, QStringLiteral("A5"));
    QVERIFY(seen.okOnceChosen);
    QVERIFY(!seen.noteOnceChosen);
    QCOMPARE(printer.QueueName(), QStringLiteral("PochifudeTestGone"));
}

void PrintingTest::setupDialogKeepsTheTypedFile()
{
    REQUIRE_SPOOLER();
    QTemporaryDir dir;
    const QString typed = dir.filePath(QStringLiteral("年賀.pdf"));
    TPrinter printer;
    printer.SetPdfFile(QString(), QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    QStringList offered;
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        // The typed name must outlast two things: switching to a printer and back within the
        // dialog, and a dialog accepted with a printer as its target. The second is seen in the
        // next run, where the PDF file is chosen again.
        Find<QLineEdit>(d, "pdfFile")->setText(typed);
        ChooseTarget(d, QStringLiteral("PochifudeTestA4"));
        ChooseTarget(d, QString());
        offered << Find<QLineEdit>(d, "pdfFile")->text();
        ChooseTarget(d, QStringLiteral("PochifudeTestA4"));
        d->accept();
    }));
    QCOMPARE(printer.QueueName(), QStringLiteral("PochifudeTestA4"));
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        ChooseTarget(d, QString());
        offered << Find<QLineEdit>(d, "pdfFile")->text();
        d->reject();
    }));
    QCOMPARE(offered, (QStringList{typed, typed}));
}

// The window follows the job it sent without holding up: the tooltip goes
// from 待機中 to 完了; a printer out of paper is told in one box, which
// names the earlier job still waiting when another is sent.
void PrintingTest::windowFollowsItsJob()
{
    REQUIRE_SPOOLER();
    // A printer of the test's own runs out of paper: none other is touched.
    FaultyPrinter photo(QStringLiteral("PochifudeEveTray"));
    // Where the test printer cannot be started the test is skipped, except on CI. There it fails,
    // since a skip would hide that the test no longer runs.
    if (!photo.Ready()) {
        if (qgetenv("CI") == "true") QFAIL("ippeveprinter or its queue did not start");
        QSKIP("no driverless test printer: install cups-ipp-utils and run scripts/cups-test-queues");
    }
    ComposeFixture f;
    TPrinter printer;
    SetPrinter(&printer);
    SetUpPrinter(printer, PrintTarget{QStringLiteral("PochifudeTestA4"), QString()}, QPageSize(QPageSize::A6),
                 QPageLayout::Portrait);
    f.form.Button6Click(&f.form);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    const int first = printer.LastJobId();
    // Waits with the event loop running, which the window needs to hear of its job. The minute is
    // an upper limit: the wait ends as soon as the tooltip says so.
    QTRY_VERIFY_WITH_TIMEOUT(f.form.Button4->toolTip().endsWith(QStringLiteral("完了")), 60000);
    QFile::remove(JobPdf(first));

    // Its tray emptied through its web page.
    QVERIFY(photo.RunOutOfPaper());
    // Set up for the printer that has no paper, and the window's setup is run again so that the
    // preview matches the new page before it is printed.
    SetUpPrinter(printer, PrintTarget{photo.Queue(), QString()}, QPageSize(QPageSize::Postcard), QPageLayout::Portrait);
    f.form.Button6Click(&f.form);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // The first of two jobs sent to the same printer. It cannot be printed, so it is still waiting
    // when the second is sent, and its number is what the tooltip has to mention.
    const int waiting = printer.LastJobId();
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    const int second = printer.LastJobId();
    QTRY_VERIFY_WITH_TIMEOUT(!f.dialogs.errors.empty(), 30000);
    const QString tip = f.form.Button4->toolTip();
    SetPrinter(nullptr);
    const QString box = f.dialogs.errors.front().text;
    QVERIFY2(box.contains(QStringLiteral("用紙がありません")), qPrintable(box));
    // The tooltip follows the newest job and adds the earlier one by number. The numbers must
    // differ, or one job would be taken for both.
    QVERIFY2(second != waiting &&
                 tip.startsWith(QStringLiteral("プリンター「%1」のジョブ %2: ").arg(photo.Queue()).arg(second)) &&
                 tip.contains(QStringLiteral("前のジョブ (%1) がまだ待機中です").arg(waiting)),
             qPrintable(tip));
}

// The window tells a held, a deleted and a cancelled job as the batch
// program does: what happened, and for a held one how to release it.
void PrintingTest::windowTellsHeldDeletedAndCancelledJobs_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("said");
    // The words in the last column are the part of the message after the job's name. For a held
    // job they run on into how to release it; the other two are over, and there is nothing to
    // release.
    QTest::addRow("held by the queue") << "held" << "保留中" << "は保留されています (保留の指定)。印刷するには";
    QTest::addRow("queue deleted while the job waits") << "deleted" << "取り消し" << "は取り消しされました";
    // The spooler names who cancelled it only once the job has stopped.
    QTest::addRow("cancelled while the printer hangs") << "cancelled" << "取り消し" << "は取り消しされました";
}

void PrintingTest::windowTellsHeldDeletedAndCancelledJobs()
{
    QFETCH(QString, fault);
    QFETCH(QString, tip);
    QFETCH(QString, said);
    REQUIRE_SPOOLER();
    FaultyPrinter faulty(QStringLiteral("PochifudeEveHeld"));
    if (!faulty.Ready()) {
        if (qgetenv("CI") == "true") QFAIL("ippeveprinter or its queue did not start");
        QSKIP("no driverless test printer: install cups-ipp-utils and run scripts/cups-test-queues");
    }
    // A default hold on the queue stops the job without any fault in the printer. In the other
    // rows the printer hangs instead, so the job is still unfinished when the queue is deleted or
    // the job cancelled.
    if (fault == QLatin1String("held")) {
        QCOMPARE(QProcess::execute(QStringLiteral("lpadmin"),
                                   {QStringLiteral("-p"), faulty.Queue(), QStringLiteral("-o"),
                                    QStringLiteral("job-hold-until-default=indefinite")}),
                 0);
    } else {
        faulty.Hang();
    }
    ComposeFixture f;
    TPrinter printer;
    SetPrinter(&printer);
    SetUpPrinter(printer, PrintTarget{faulty.Queue(), QString()}, QPageSize(QPageSize::Postcard), QPageLayout::Portrait);
    f.form.Button6Click(&f.form);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    const int job = printer.LastJobId();
    // Sending the job succeeds in every row. The trouble comes later, so a box at this point would
    // belong to the press and not to the following of the job.
    QVERIFY2(job > 0 && f.dialogs.errors.empty(), f.dialogs.errors.empty() ? "" : qPrintable(f.dialogs.errors[0].text));
    if (fault == QLatin1String("deleted")) {
        // The pause puts the deletion after the job has been sent and leaves the spooler time to
        // take it up, so the queue goes while the job is under way.
        QTest::qWait(1500);
        QCOMPARE(QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-x"), faulty.Queue()}), 0);
    }
    if (fault == QLatin1String("cancelled")) {
        QTest::qWait(1500);
        QCOMPARE(QProcess::execute(QStringLiteral("cancel"), {QString::number(job)}), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!f.dialogs.errors.empty(), 15000);
    // Told once, however long it stays so.
    QTest::qWait(2500);
    // The pause above gives the window time for several further looks at the job. One box in total
    // means that a state which lasts is not reported again.
    SetPrinter(nullptr);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    const QString box = f.dialogs.errors.front().text;
    QVERIFY2(box.contains(said), qPrintable(box));
    // The spooler has English messages of its own about the connection and the progress. They must
    // not get into the Japanese box.
    QVERIFY2(!box.contains(QLatin1String("Connected")) && !box.contains(QLatin1String("Printing")), qPrintable(box));
    QVERIFY2(f.form.Button4->toolTip().contains(tip), qPrintable(f.form.Button4->toolTip()));
}

// A printer that does not print the window's job: off (its program ended)
// or hung (stopped once its queue was made: it takes the connection and
// answers nothing, while CUPS says it prints). Each is told in a box that
// says what to do, and in the tooltip; a second press while the first job
// waits says so in its tooltip and its box.
void PrintingTest::windowTellsAPrinterThatDoesNotPrint_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QString>("said");
    // These follow directly on the printer's name in the message. The first asks whether the
    // printer is switched on, the second says that it does not answer, so the rows also check that
    // the two faults are told apart.
    const QString off = QStringLiteral("に接続できません。電源が入っているか");
    const QString hung = QStringLiteral("が応答しません。");
    QTest::addRow("printer ended") << QStringLiteral("end") << 1 << off;
    QTest::addRow("printer stopped (SIGSTOP)") << QStringLiteral("hang") << 1 << hung;
    QTest::addRow("second press while the first job waits") << QStringLiteral("hang") << 2 << hung;
}

void PrintingTest::windowTellsAPrinterThatDoesNotPrint()
{
    QFETCH(QString, fault);
    QFETCH(int, presses);
    QFETCH(QString, said);
    REQUIRE_SPOOLER();
    FaultyPrinter faulty(QStringLiteral("PochifudeEveFaultyWindow"));
    if (!faulty.Ready()) {
        if (qgetenv("CI") == "true") QFAIL("ippeveprinter or its queue did not start");
        QSKIP("no driverless test printer: install cups-ipp-utils and run scripts/cups-test-queues");
    }
    const QString queue = faulty.Queue();
    // The printer is ended or stopped only after its queue exists. The queue therefore looks
    // normal to the spooler, and the fault shows when the job is sent.
    if (fault == QLatin1String("end")) faulty.End();
    if (fault == QLatin1String("hang")) faulty.Hang();
    ComposeFixture f;
    TPrinter printer;
    SetPrinter(&printer);
    SetUpPrinter(printer, PrintTarget{queue, QString()}, QPageSize(QPageSize::Postcard), QPageLayout::Portrait);
    f.form.Button6Click(&f.form);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    const int first = printer.LastJobId();
    if (presses == 2) QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // With a single press this is the first job again. With two it has to be a new number, for
    // otherwise the second press sent nothing.
    const int last = printer.LastJobId();
    QVERIFY2(first > 0 && (presses == 1 || last != first),
             f.dialogs.errors.empty() ? "no job and no box" : qPrintable(f.dialogs.errors.front().text));
    // The window stays usable meanwhile: its event loop never waits on
    // the printer (a question to a hung one takes seconds).
    QElapsedTimer sinceTurn;
    sinceTurn.start();
    // A timer is due every 20 ms, and restart() returns the time since it last fired. Anything
    // that blocks the event loop delays it: a wait of three seconds would show here as about 3000,
    // well over the limit of 1000.
    qint64 longestWait = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] { longestWait = std::max(longestWait, sinceTurn.restart()); });
    turns.start(20);
    // One box is expected for each job, so with two presses the wait goes on until both have been
    // told. Waiting for the first alone would end too early.
    QTRY_VERIFY_WITH_TIMEOUT(f.dialogs.errors.size() >= std::size_t(presses), 25000);
    turns.stop();
    qInfo("told in %lld ms; the event loop waited %lld ms at most", timer.elapsed(), longestWait);
    QVERIFY2(longestWait < 1000, qPrintable(QString::number(longestWait)));
    QTest::qWait(1500); // no further box for the same problem
    const QString tip = f.form.Button4->toolTip();
    SetPrinter(nullptr);
    // Exactly as many boxes as jobs, counted after the extra pause. The wait before accepted more,
    // so this is where a box shown twice is caught.
    QCOMPARE(f.dialogs.errors.size(), std::size_t(presses));
    QStringList boxes;
    for (const auto& box : f.dialogs.errors) boxes << box.text;
    for (const QString& box : boxes)
        QVERIFY2(box.contains(QStringLiteral("プリンター「%1」").arg(queue) + said), qPrintable(box));
    // Only a printer that hangs is helped by switching it off and on again. One that cannot be
    // reached gets the other advice.
    if (fault == QLatin1String("hang"))
        QVERIFY2(boxes.front().contains(QStringLiteral("電源を切って入れ直してください")), qPrintable(boxes.front()));
    // The name occurs twice: first as the printer the job belongs to, then at the start of the
    // problem itself.
    QVERIFY2(tip.startsWith(QStringLiteral("プリンター「%1」のジョブ %2: プリンター「%1」").arg(queue).arg(last) + said),
             qPrintable(tip));
    const QString earlier = QStringLiteral("前のジョブ (%1) がまだ待機中です").arg(first);
    // The comparison works in both directions: after one press the tooltip must not speak of an
    // earlier job, and after two it must.
    QCOMPARE(tip.contains(earlier), presses == 2);
    // The second job's box, not the first's.
    QCOMPARE(boxes.filter(earlier).size(), presses - 1);
}

// A driverless printer that takes only the sizes it lists: the others are
// marked, one chosen says why in red and greys OK, and a printable paper, a
// net on A4 or the PDF file makes OK available again.
void PrintingTest::setupDialogMarksPapersThePrinterCannotTake()
{
    const QString queue = QStringLiteral("PochifudeEveNoCustom");
    REQUIRE_DRIVERLESS_QUEUE(queue);
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{queue, QString()}, QPageSize(QPageSize::A4), QPageLayout::Portrait);
    struct Seen {
        QString chou3Entry, a4Entry, note;
        QColor colour;
        bool okOnChou3 = true, okOnA4 = false, okOnNet = false, okOnPdf = false;
    } seen;
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        QPushButton* ok = Find<QDialogButtonBox>(d, "")->button(QDialogButtonBox::Ok);
        QComboBox* papers = Find(d, "papers");
        // Looked up by the paper itself, because the text of an entry may carry the mark that is
        // being tested here.
        const int chou3 = papers->findData(QVariant::fromValue(QPageSize(QPageSize::EnvelopeChou3)));
        const int a4 = papers->findData(QVariant::fromValue(QPageSize(QPageSize::A4)));
        seen.chou3Entry = papers->itemText(chou3);
        seen.a4Entry = papers->itemText(a4);
        papers->setCurrentIndex(chou3);
        seen.note = Said(d, "paperProblem");
        if (auto* note = Find<QLabel>(d, "paperProblem")) seen.colour = note->palette().color(note->foregroundRole());
        seen.okOnChou3 = ok->isEnabled();
        // A ポチ袋 the printer does not take either, on a net it does.
        papers->setCurrentIndex(papers->findData(QVariant::fromValue(QPageSize(QSizeF(80, 110), QPageSize::Millimeter))));
        // With a net the sheet in the printer is A4 and no longer the envelope, so OK depends on
        // whether A4 can be taken. The net is switched off again before the next step, which tests
        // A4 as a paper of its own.
        Find<QCheckBox>(d, "net")->setChecked(true);
        seen.okOnNet = ok->isEnabled();
        Find<QCheckBox>(d, "net")->setChecked(false);
        papers->setCurrentIndex(a4);
        seen.okOnA4 = ok->isEnabled();
        // The paper that the printer refuses is chosen once more before the target changes. OK can
        // then come back only because a PDF file takes any size.
        papers->setCurrentIndex(chou3);
        ChooseTarget(d, QString());
        // A file that can be written, whatever an earlier test left offered.
        Find<QLineEdit>(d, "pdfFile")->setText(QDir::temp().filePath(QStringLiteral("pochifude-any-size.pdf")));
        seen.okOnPdf = ok->isEnabled();
        d->reject();
    }));
    QCOMPARE(seen.chou3Entry, QStringLiteral("長形3号（このプリンターでは不可）"));
    QCOMPARE(seen.a4Entry, QStringLiteral("A4"));
    // The note gives the reason and also the way out, the net.
    QVERIFY2(seen.note.contains(QStringLiteral("一覧にある大きさの用紙にしか印刷できません")) &&
                 seen.note.contains(QStringLiteral("展開図")),
             qPrintable(seen.note));
    QVERIFY2(seen.colour.red() > 150 && seen.colour.green() < 60, qPrintable(seen.colour.name()));
    QVERIFY(!seen.okOnChou3);
    QVERIFY(seen.okOnNet);
    QVERIFY(seen.okOnA4);
    QVERIFY(seen.okOnPdf);
}

// A paper the printer also lists without margins is offered borderless,
// right below it; chosen, the page is the whole paper and the printer is
// asked for no margins; the dialog opens on it again.
void PrintingTest::setupDialogOffersBorderlessWhereListed()
{
    for (const char* queue : {"PochifudeEvePhoto", "PochifudeEveEnvelope"}) REQUIRE_DRIVERLESS_QUEUE(QLatin1String(queue));
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{QStringLiteral("PochifudeEvePhoto"), QString()}, QPageSize(QPageSize::Postcard),
                 QPageLayout::Portrait);
    QStringList entries;
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        QComboBox* papers = Find(d, "papers");
        // Separators are added as well, as empty texts. The positions in this list are therefore
        // those in the box, and the index found by name can be used directly.
        for (int i = 0; i < papers->count(); ++i) entries << papers->itemText(i);
        papers->setCurrentIndex(entries.indexOf(QStringLiteral("はがき（フチなし）")));
        d->accept();
    }));
    const qsizetype plain = entries.indexOf(QStringLiteral("はがき"));
    QVERIFY(plain >= 0);
    QCOMPARE(entries.value(plain + 1), QStringLiteral("はがき（フチなし）"));
    QCOMPARE(entries.filter(QStringLiteral("フチなし")).size(), 1); // only what the printer lists so
    QVERIFY(printer.Borderless());
    // 100 mm × 600 / 25.4 is 2362.2 and 148 mm gives 3496.1. With the usual margins both would be
    // smaller.
    QCOMPARE(printer.PageWidth(), 2362);  // 100 mm, whole
    QCOMPARE(printer.PageHeight(), 3496); // 148 mm
    const auto options = printer.JobOptions();
    // The page size alone does not make a print borderless: the printer would still put its own
    // margins on it. The request for a margin of 0 has to go out with the job.
    QVERIFY(std::any_of(options.begin(), options.end(), [](const auto& option) {
        return option.first == "media-col" && option.second.contains("media-top-margin=0");
    }));

    QString shown, onEnvelopePrinter;
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        QComboBox* papers = Find(d, "papers");
        shown = papers->currentText();
        // The second printer lists no paper without margins. The entries must be built anew for
        // it, although the first printer's borderless paper was selected.
        ChooseTarget(d, QStringLiteral("PochifudeEveEnvelope"));
        for (int i = 0; i < papers->count(); ++i) onEnvelopePrinter += papers->itemText(i) + u' ';
        d->reject();
    }));
    QCOMPARE(shown, QStringLiteral("はがき（フチなし）"));
    QVERIFY2(!onEnvelopePrinter.contains(QStringLiteral("フチなし")), qPrintable(onEnvelopePrinter));
}

void PrintingTest::setupDialogNamesEachPaperOnce_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addRow("PDF file") << QString();
    QTest::addRow("a queue with both B5") << "PochifudeTestMargins";
}

void PrintingTest::setupDialogNamesEachPaperOnce()
{
    QFETCH(QString, queue);
    // The PDF row needs no spooler and runs on any machine.
    if (!queue.isEmpty()) REQUIRE_SPOOLER();
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{queue, QString()}, QPageSize(QPageSize::A4), QPageLayout::Portrait);
    QStringList papers;
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        papers = Entries(Find(d, "papers"));
        d->reject();
    }));
    // The envelopes this queue cannot take (it has no custom sizes) are
    // marked; the names are the same.
    for (QString& paper : papers) paper.remove(QStringLiteral("（このプリンターでは不可）"));
    QCOMPARE(papers.mid(0, 9), (QStringList{"長形3号", "長形4号", "角形2号", "角形3号", "洋形4号", "ポチ袋 60 × 95 mm",
                                            "ポチ袋 80 × 110 mm", "—", "はがき"}));
    QCOMPARE(papers.count(QStringLiteral("—")), 1);
    QVERIFY2(papers.contains(QStringLiteral("B5 (JIS)")) && papers.contains(QStringLiteral("B5 (ISO)")),
             qPrintable(papers.join(u' ')));
    // Counts doubles by putting the names into a set, where equal ones fall together. The
    // separators become a single member there, so the others are added back: with one separator
    // that adds 0, and the two sizes agree only if no name occurs twice.
    QCOMPARE(QSet<QString>(papers.begin(), papers.end()).size() + papers.count(QStringLiteral("—")) - 1,
             papers.size());
    // The names read back as the papers they name.
    QVERIFY(PaperByName(QStringLiteral("B5 (ISO)"))->isEquivalentTo(QPageSize(QPageSize::B5)));
    QVERIFY(PaperByName(QStringLiteral("B5 (JIS)"))->isEquivalentTo(QPageSize(QPageSize::JisB5)));
    // Without an addition B5 means the JIS size, 182 × 257 mm, which is larger than the ISO one.
    QVERIFY(PaperByName(QStringLiteral("B5"))->isEquivalentTo(QPageSize(QPageSize::JisB5)));
}

void PrintingTest::setupDialogShowsEveryTextWhole_data()
{
    // The window's font at the sizes the screen's resolution gives it.
    QTest::addColumn<double>("scale");
    QTest::addRow("96 dpi") << 1.0;
    QTest::addRow("120 dpi") << 1.25;
    QTest::addRow("144 dpi") << 1.5;
}

void PrintingTest::setupDialogShowsEveryTextWhole()
{
    QFETCH(double, scale);
    REQUIRE_SPOOLER();
    const QFont original = QApplication::font();
    // The size is multiplied after the font has been chosen. The dialog takes the application font
    // when it is made, so this has to be set before RunSetup.
    QFont font = WithJapaneseGothic(original);
    font.setPointSizeF(original.pointSizeF() * scale);
    QApplication::setFont(font);
    QTemporaryDir dir;
    TPrinter printer;
    printer.SetQueue(QStringLiteral("PochifudeTestGone"),
                     QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QStringList cut;
    QList<int> widths;
    int plain = 0, noted = 0, after = 0;
    // Notes the cut texts together with the situation they occurred in, and the width of the
    // dialog. The texts are gathered and compared only once the font is back, so one run reports
    // all of them.
    auto look = [&](QDialog* d, const QString& when) {
        for (const QString& text : CutTexts(d)) cut << when + QStringLiteral(": ") + text;
        widths << d->width();
    };
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        look(d, QStringLiteral("printer gone"));
        ChooseTarget(d, QString());
        auto* file = Find<QLineEdit>(d, "pdfFile");
        file->setText(DefaultPdfFile());
        look(d, QStringLiteral("the default file"));
        plain = d->height();
        // A long folder name that does not exist brings up a note with much text. The dialog must
        // grow for it, and it must shrink to the old height once the name is good again.
        file->setText(dir.filePath(QStringLiteral("年賀状と一緒に送るお年玉袋の置き場所/お年玉袋.pdf")));
        look(d, QStringLiteral("a folder missing"));
        noted = d->height();
        file->setText(DefaultPdfFile());
        look(d, QStringLiteral("the folder found"));
        after = d->height();
        // Another long note: the flat net of the largest envelope in the list. The check is about
        // how its text fits, not about what it says.
        Find(d, "papers")->setCurrentIndex(Find(d, "papers")->findText(QStringLiteral("角形2号")));
        Find<QCheckBox>(d, "net")->setChecked(true);
        look(d, QStringLiteral("a net too large"));
        Find<QCheckBox>(d, "net")->setChecked(false);
        ChooseTarget(d, QStringLiteral("PochifudeTestMargins"));
        look(d, QStringLiteral("another queue"));
        ChooseTarget(d, QStringLiteral("PochifudeEvePhoto"));
        Find(d, "papers")->setCurrentIndex(Find(d, "papers")->findText(QStringLiteral("はがき（フチなし）")));
        look(d, QStringLiteral("a borderless paper"));
        d->reject();
    }));
    printer.SetPdfFile(QString(), QPageLayout(QPageSize(QPageSize::EnvelopeChou3), QPageLayout::Portrait, QMarginsF()));
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        look(d, QStringLiteral("opened again"));
        d->reject();
    }));
    // Put back before the checks: the font belongs to the application, and a failed check would
    // leave the enlarged one to the tests that follow.
    QApplication::setFont(original);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    QVERIFY(noted > plain);
    QCOMPARE(after, plain);
    // All widths in the set are one and the same, so the dialog grew in height alone and nothing
    // moved sideways under the user's pointer.
    QCOMPARE(QSet<int>(widths.begin(), widths.end()).size(), 1);
}

void PrintingTest::setupDialogOpensAtOnceWithoutASpooler_data()
{
    QTest::addColumn<bool>("silent"); // else nobody listens
    QTest::addRow("unreachable spooler") << false;
    QTest::addRow("silent spooler") << true;
}

void PrintingTest::setupDialogOpensAtOnceWithoutASpooler()
{
    QFETCH(bool, silent);
    SilentSpooler spooler;
    QVERIFY(!spooler.address.isEmpty());
    // The printer chosen earlier, while the spooler answered.
    TPrinter printer;
    // The printer is set before the server is changed, and the paper is given outright. The test
    // is about a dialog that opens on a choice it can no longer confirm.
    printer.SetQueue(QStringLiteral("PochifudeTestA4"),
                     QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    cupsSetServer(silent ? spooler.address.constData() : "127.0.0.1:1");
    QElapsedTimer timer;
    timer.start();
    // The run's printer is made when the dialog is first asked for.
    TPrinter fresh;
    // Stays at -1 if the dialog never appears, which the check below tells apart from one that
    // opened within the limit.
    qint64 opened = -1;
    QStringList printers;
    QString target, note;
    const bool ok = RunSetup(printer, [&](QDialog* d) {
        // Taken as the first thing in the open dialog. The time includes making the second printer
        // above, as in a first press on the setup button.
        opened = timer.elapsed();
        printers = Entries(Find(d, "printers"));
        target = Find(d, "printers")->currentText();
        note = Said(d, "printerNote");
        Find<QLineEdit>(d, "pdfFile")->setText(QDir::temp().filePath(QStringLiteral("お年玉袋.pdf")));
        d->accept();
    });
    cupsSetServer(nullptr);
    QVERIFY2(opened >= 0 && opened < 5000, qPrintable(QString::number(opened)));
    QVERIFY(fresh.QueueName().isEmpty());
    // One entry is left, and it is selected although the printer had a queue. Saving to a file
    // needs no spooler, so the dialog stays usable; accepting it then clears the queue.
    QCOMPARE(printers, QStringList{QStringLiteral("PDF ファイルに保存")});
    QCOMPARE(target, QStringLiteral("PDF ファイルに保存"));
    QVERIFY2(note.startsWith(QStringLiteral("印刷の管理サービス (CUPS) ")) &&
                 note.endsWith(QStringLiteral("PDF ファイルには保存できます")),
             qPrintable(note));
    QVERIFY(ok);
    QVERIFY(printer.QueueName().isEmpty());
}

void PrintingTest::spoolerRefusalIsAnError_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("message");
    // Three ways in which a queue cannot take a job: it exists and refuses, it exists and is
    // stopped, or it is no longer there. Each has its own message, since the remedy differs.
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
    // The layout is that of the A4 queue in all rows: it has to come from a queue that exists, and
    // one of those tested does not.
    printer.SetQueue(queue, DefaultLayoutFor(QStringLiteral("PochifudeTestA4")));
    const int lastJob = printer.LastJobId();
    ComposePreview();
    f.form.Button4->setEnabled(true);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QCOMPARE(f.dialogs.errors[0].text, message + u'.');
    // The number is compared with the one before the press, since the run's printer may have sent
    // jobs already. Unchanged, it shows that nothing was submitted.
    QCOMPARE(printer.LastJobId(), lastJob);
}

// Makes a QApplication, which the widgets need, and runs the slots. The generated file has to be
// included after the class, because the class with its Q_OBJECT is defined here and not in a
// header.
QTEST_MAIN(PrintingTest)
#include "test_printing.moc"
