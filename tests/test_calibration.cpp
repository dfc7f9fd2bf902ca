// Printer calibration: the stored shift per printer, paper and orientation,
// the printed ink it moves through the real spooler, the calibration sheet,
// the setup dialog's boxes and the batch program's options. Every test has
// a configuration folder of its own.

#include "ComposeFixture.h"
#include "SetupDialog.h"
#include "Spooler.h"
#include "batch/Batch.h"
#include "print/Calibration.h"
#include "print/CalibrationSheet.h"
#include "print/PdfFinish.h"
#include "print/Papers.h"
#include "print/PageSetup.h"

#include <QDialogButtonBox>
#include <QImageReader>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>
#include <QCheckBox>
#include <QRegularExpression>
#include <QPdfWriter>

#include <memory>

#include <sys/wait.h>
#include <unistd.h>

// Registers the type with Qt's meta-type system, through which addColumn and QFETCH carry a
// PageShift from a row of a test table to the test that uses it.
Q_DECLARE_METATYPE(PageShift)

namespace {

// Both the rendering by pdftoppm and the conversion back to millimetres use this one number, so
// they cannot drift apart. One pixel is 25.4 / 600 = 0.042 mm, which makes the tolerance of 0.1 mm
// used below a little over two pixels.
constexpr int kDpi = 600;
constexpr double kMillimetresPerPixel = 25.4 / kDpi;
const QString kQueue = QStringLiteral("PochifudeTestA4");

// Makes the folders above the file first, because a fresh configuration folder has no pochifude
// folder in it yet. Opening with WriteOnly empties an existing file, so the bytes given are the
// whole content afterwards. The file is closed, and so written out, when `out` goes out of scope.
void WriteFile(const QString& file, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// A missing or unreadable file gives an empty array, the same as an empty file, so a check for
// text being absent passes in that case too. Tests that rely on absence pair it with a check for
// something that must still be there.
QByteArray ReadFile(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Goes the way a save goes: read what is stored, change one entry, write it back. An EPrinter from
// Write passes through to the caller, which several tests wait for. A shift of zero takes the
// entry out of the file.
void Store(const QString& queue, const QPageSize& paper, QPageLayout::Orientation orientation, PageShift shift)
{
    Calibration calibration = Calibration::Read();
    calibration.Set(KeyFor(queue, paper, orientation), shift);
    calibration.Write();
}

// A page as the spooler put it out, in grey, upright: a landscape page
// comes back turned a quarter anticlockwise onto the paper, and is turned
// back. Uncompressed: at this resolution a PNG takes longer than the page.
QImage Upright(const QString& pdf, bool landscape, int page = 1)
{
    // The folder and the picture in it are deleted on return; the image has been read into memory
    // by then. With -singlefile the output is named page.pgm without a page number, whichever page
    // was asked for.
    QTemporaryDir dir;
    const QString n = QString::number(page);
    Run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-f"), n,
                                     QStringLiteral("-l"), n, QStringLiteral("-gray"), QStringLiteral("-singlefile"), pdf,
                                     dir.filePath(QStringLiteral("page"))});
    // A grey PGM loads as one byte per pixel, which Dark and InkBox count on when they index a
    // scan line by x. If pdftoppm made nothing, the image is null, InkBox gives an invalid box and
    // the walks in FirstLine find no line.
    const QImage image(dir.filePath(QStringLiteral("page.pgm")));
    return landscape ? image.transformed(QTransform().rotate(90)) : image;
}

// Half grey is the border, so the pale outer pixels of a smoothed edge do not count as ink. The
// pixel must lie inside the image: nothing is checked here, and FirstLine tests the point before
// it calls.
bool Dark(const QImage& image, int x, int y)
{
    return image.constScanLine(y)[x] < 128;
}

// The box of everything printed, in millimetres.
QRectF InkBox(const QImage& image)
{
    // The box starts inside out, so the first dark pixel sets all four sides at once. `right`
    // stays at -1 when the page holds no ink, and that is what the test after the loop looks at.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] >= 128) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return QRectF();
    // The far sides take one pixel more, because a pixel covers the space up to the next one. A
    // single dark pixel at x = 100 gives a box from 100 to 101 pixels, 4.233 to 4.276 mm, and not
    // one of no width.
    return QRectF(QPointF(left, top) * kMillimetresPerPixel, QPointF(right + 1, bottom + 1) * kMillimetresPerPixel);
}

// The middle of the first dark run met walking from `from` by `step`, as a
// distance from `from` in millimetres; -1 when there is none.
double FirstLine(const QImage& image, QPoint from, QPoint step)
{
    // `first` is the step at which the dark run began, and n, once the run is over, is the first
    // light step after it. Dark pixels 236 to 239 give (236 + 240) / 2 = 238 pixels, or 10.08 mm,
    // the middle of the line whatever its thickness. A run that reaches the edge of the image is
    // never closed and counts as none.
    int first = -1;
    QPoint p = from;
    for (int n = 0; image.rect().contains(p); ++n, p += step) {
        const bool dark = Dark(image, p.x(), p.y());
        if (dark && first < 0) first = n;
        if (!dark && first >= 0) return (first + n) / 2.0 * kMillimetresPerPixel;
    }
    return -1;
}

// The four lines of a calibration sheet: their distances from the left, top,
// right and bottom edges, away from the ticks and labels.
struct Lines {
    double left, top, right, bottom;
};
Lines SheetLines(const QImage& page)
{
    const int w = page.width(), h = page.height();
    // The two sideways walks run at three quarters of the height and the two upright ones at a
    // quarter of the width. A mark drawn across one of these paths before the line would be
    // measured in its place, so a change to the sheet's layout has to keep them clear.
    const int y = h * 3 / 4, x = w / 4;
    // Each walk starts on the outermost pixel and goes inwards, so all four numbers are distances
    // from the edge they belong to. A line that is not found gives -1, which fails the comparisons
    // in the tests.
    return Lines{FirstLine(page, QPoint(0, y), QPoint(1, 0)), FirstLine(page, QPoint(x, 0), QPoint(0, 1)),
                 FirstLine(page, QPoint(w - 1, y), QPoint(-1, 0)), FirstLine(page, QPoint(x, h - 1), QPoint(0, -1))};
}

// The PDF the spooler made of a batch run; empty when the run failed.
QString Printed(const QStringList& args)
{
    // Arguments and run go through the same calls as the batch program's, so the tests cover the
    // parsing as well. A BatchError from either step becomes a line in the log and an empty name;
    // callers therefore check isEmpty() before they open the PDF.
    try {
        return JobPdf(RunBatch(ParseBatchArguments(args)).jobId);
    } catch (const BatchError& e) {
        qWarning() << e.message;
        return QString();
    }
}

} // namespace

// Qt runs init() before each test function and again before each row of its data, so no row sees
// another's stored shifts. Tests that print remove the PDFs of their jobs themselves, mostly
// before the last comparisons, so that a failed check leaves less behind.
class CalibrationTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void storedPerPrinterPaperAndOrientation();
    void ownSizeIsReadByItsShortName();
    void damagedLinesAreIgnoredAndToldOnce_data();
    void damagedLinesAreIgnoredAndToldOnce();
    void writingKeepsWhatItDoesNotOwn();
    void savesAtOnceKeepEveryEntry();
    void fileItCannotWriteBackIsLeftAlone_data();
    void fileItCannotWriteBackIsLeftAlone();
    void noHomeNoSave();
    void batchOptions();

    void shiftMovesTheInk_data();
    void shiftMovesTheInk();
    void storedShiftIsPrintedAfterARestart();
    void damagedFileGivesANormalPrintAndOneMessage();
    void batchWarningsFollowTheLocale();
    void sheetMarksAreWhereItSays_data();
    void sheetMarksAreWhereItSays();
    void setupDialogShowsAndKeepsTheShift();
    void setupDialogKeepsWhatIsTypedForEachPaper();
    void setupDialogSaysWhatTheShiftCutsOfEachPaper_data();
    void setupDialogSaysWhatTheShiftCutsOfEachPaper();
    void netJobTakesTheSheetsShift_data();
    void netJobTakesTheSheetsShift();
    void setupDialogWithNetsCalibratesTheSheet();

private:
    // The folder that XDG_CONFIG_HOME points to. Putting a new one in its place in init() deletes
    // the old one with the calibration file in it.
    std::unique_ptr<QTemporaryDir> config_;
    // One folder for the whole run, unlike config_. What a test writes here, such as a-file or
    // words.pdf, is still there for later tests, which write their files anew before use.
    QTemporaryDir work_;
    // The CSV of names that the print jobs take as input: two lines, the first with two names
    // joined by a comma. The tests count on two pages from it.
    QString names_;
};

void CalibrationTest::init()
{
    // An A4 page at 600 per inch is larger than a picture file is let be.
    QImageReader::setAllocationLimit(512);
    config_ = std::make_unique<QTemporaryDir>();
    // Set anew each time, because some tests point it at a plain file or unset it and do not put
    // it back.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_->path()));
    names_ = work_.filePath(QStringLiteral("names.csv"));
    WriteFile(names_, "山田太郎,山田花子\n佐藤一郎\n");
}

void CalibrationTest::storedPerPrinterPaperAndOrientation()
{
    QCOMPARE(CalibrationFile(), config_->filePath(QStringLiteral("pochifude/calibration")));
    const QPageSize a5(QPageSize::A5);
    Store(kQueue, a5, QPageLayout::Portrait, {5, -3});
    Store(kQueue, a5, QPageLayout::Landscape, {-7, 9});
    Store(QStringLiteral("PochifudeTestSmall"), a5, QPageLayout::Portrait, {1, 1});

    // A person can read it.
    QVERIFY2(ReadFile(CalibrationFile()).contains("\nPochifudeTestA4 iso_a5_148x210mm 縦 5.0 -3.0\n"),
             ReadFile(CalibrationFile()).constData());

    // Another printer object, as after a restart: each entry for its own
    // printer, paper and orientation only; a PDF is never shifted.
    struct Case {
        const char* what;
        QString queue;
        QPageSize paper;
        QPageLayout::Orientation orientation;
        PageShift shift;
    };
    // An empty queue stands for printing into a PDF. A5 given as 148 × 210 mm must find the entry
    // stored for the named A5, since the key is made from the paper's measured name and not from
    // the way the size was chosen. The first field is shown when a row fails.
    const Case cases[] = {
        {"its own", kQueue, a5, QPageLayout::Portrait, {5, -3}},
        {"the same paper by its size", kQueue, QPageSize(QSizeF(148, 210), QPageSize::Millimeter), QPageLayout::Portrait, {5, -3}},
        {"the other orientation", kQueue, a5, QPageLayout::Landscape, {-7, 9}},
        {"another paper", kQueue, QPageSize(QPageSize::A6), QPageLayout::Portrait, {}},
        {"another printer", QStringLiteral("PochifudeTestSmall"), a5, QPageLayout::Portrait, {1, 1}},
        {"a printer with none", QStringLiteral("PochifudeTestMargins"), a5, QPageLayout::Portrait, {}},
        {"a PDF file", QString(), a5, QPageLayout::Portrait, {}},
    };
    for (const Case& c : cases) {
        // A new printer for each case, so a shift left over from the case before cannot make the
        // next one pass.
        TPrinter printer;
        SetUpPrinter(printer, PrintTarget{c.queue, work_.filePath(QStringLiteral("x.pdf"))}, c.paper, c.orientation);
        const PageShift shift = printer.Shift();
        QVERIFY2(shift == c.shift, c.what);
    }

    // No shift takes the entry away.
    Store(kQueue, a5, QPageLayout::Portrait, {});
    // Looks for the text of the removed entry, while the next check reads the landscape entry of
    // the same paper: taking one away must leave its neighbour.
    QVERIFY(!ReadFile(CalibrationFile()).contains("縦 5.0"));
    QVERIFY(Calibration::Read().ShiftFor(KeyFor(kQueue, a5, QPageLayout::Landscape)) == (PageShift{-7, 9}));
}

void CalibrationTest::ownSizeIsReadByItsShortName()
{
    // The line as the manual shows it, and as the program writes it.
    const QPageSize own(QSizeF(60, 95), QPageSize::Millimeter);
    QCOMPARE(MediaName(own), QByteArray("custom_60x95mm_60x95mm"));
    // Both lines use forms that a person may type: the first has a paper name without the repeated
    // size, the second has numbers without a decimal, such as -1. Reading is wider than writing
    // here.
    WriteFile(CalibrationFile(), "PochifudeTestA4 custom_60x95mm 縦 1.5 -2.0\n"
                                 "PochifudeTestA4 custom_80x110mm_80x110mm 横 -1 0.5\n");
    const QPageLayout layout(own, QPageLayout::Portrait, QMarginsF());
    TPrinter printer(work_.filePath(QStringLiteral("x.pdf")), layout);
    // Gives the queue to the printer directly, so that the lookup by the printer's own layout is
    // tested here without SetUpPrinter in between.
    printer.SetQueue(kQueue, layout);
    QVERIFY(printer.Shift() == (PageShift{1.5, -2}));
    const Calibration calibration = Calibration::Read();
    QCOMPARE(calibration.TakeWarning(), QString());
    QVERIFY(calibration.ShiftFor(KeyFor(kQueue, QPageSize(QSizeF(80, 110), QPageSize::Millimeter),
                                        QPageLayout::Landscape)) == (PageShift{-1, 0.5}));
    // Changed, it is written in the program's own form, once.
    Store(kQueue, own, QPageLayout::Portrait, {2, -2});
    const QByteArray file = ReadFile(CalibrationFile());
    QVERIFY2(file.contains("PochifudeTestA4 custom_60x95mm_60x95mm 縦 2.0 -2.0\n") && !file.contains("custom_60x95mm 縦"),
             file.constData());
}

void CalibrationTest::damagedLinesAreIgnoredAndToldOnce_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addRow("comma for a decimal point") << QByteArray("PochifudeTestA4 iso_a5_148x210mm 縦 5,0 -3");
    // 20 mm is the limit either way: 25 is refused here, -20 is accepted in
    // writingKeepsWhatItDoesNotOwn, and the batch option refuses 20.1.
    QTest::addRow("beyond 20 mm") << QByteArray("PochifudeTestA4 iso_a5_148x210mm 縦 25 0");
    // A number parser may well accept "nan", and no comparison with a limit is true for it, so it
    // needs a case of its own.
    QTest::addRow("not a number") << QByteArray("PochifudeTestA4 iso_a5_148x210mm 縦 nan 0");
    QTest::addRow("a value missing") << QByteArray("PochifudeTestA4 iso_a5_148x210mm 縦 5");
    QTest::addRow("no orientation") << QByteArray("PochifudeTestA4 iso_a5_148x210mm portrait 5 -3");
    // The length is given because the bytes begin with a zero, where a QByteArray made from a
    // plain C string would end. The subtraction leaves out the zero that the compiler adds to the
    // literal.
    QTest::addRow("bytes of nothing") << QByteArray("\x00\xff\xfe garbage\x01", sizeof "\x00\xff\xfe garbage\x01" - 1);
}

void CalibrationTest::damagedLinesAreIgnoredAndToldOnce()
{
    QFETCH(QByteArray, line);
    const CalibrationKey key = KeyFor(kQueue, QPageSize(QPageSize::A5), QPageLayout::Portrait);
    const CalibrationKey other = KeyFor(kQueue, QPageSize(QPageSize::A6), QPageLayout::Portrait);
    // The damaged line is the third, after a comment and a good entry. The comment is counted too,
    // so the warning must say 3, the number an editor shows, and the good entry must still be
    // read.
    WriteFile(CalibrationFile(), "# mine\nPochifudeTestA4 iso_a6_105x148mm 縦 1.5 2\n" + line + "\n");
    const Calibration calibration = Calibration::Read();
    QVERIFY(calibration.ShiftFor(key) == PageShift{});
    QVERIFY(calibration.ShiftFor(other) == (PageShift{1.5, 2}));
    const QString warning = calibration.TakeWarning();
    QVERIFY2(warning.contains(CalibrationFile()) && warning.contains(QStringLiteral(" 3 行目")), qPrintable(warning));
    // Taking the warning empties it. The next line reads the same file into a new object and
    // expects silence as well, so what has been told is remembered outside the object, for as long
    // as the program runs.
    QCOMPARE(calibration.TakeWarning(), QString());
    QCOMPARE(Calibration::Read().TakeWarning(), QString());
}

void CalibrationTest::writingKeepsWhatItDoesNotOwn()
{
    // Four lines of different kinds go through one save of the last: a remark, another paper's
    // entry, a line that cannot be read and the entry that changes. Order and wording of the first
    // three must come out as the comparison spells them.
    const QPageSize a5(QPageSize::A5);
    WriteFile(CalibrationFile(), "# 自分のメモ\nPochifudeTestA4 iso_a6_105x148mm 横 1.5 2\nbroken line\n"
                                 "PochifudeTestA4 iso_a5_148x210mm 縦 1 1\n");
    // 0.25 comes out as 0.3, since the file keeps one decimal, and -20 is just within the limit.
    // The A6 line is not touched and keeps its own spelling, "1.5 2", while the unreadable line
    // stays in its place behind a comment sign.
    Store(kQueue, a5, QPageLayout::Portrait, {0.25, -20});
    const QString text = QString::fromUtf8(ReadFile(CalibrationFile()));
    QVERIFY2(text.contains(QStringLiteral("# 自分のメモ\nPochifudeTestA4 iso_a6_105x148mm 横 1.5 2\n# 読めない行: broken line\n"
                                          "PochifudeTestA4 iso_a5_148x210mm 縦 0.3 -20.0\n")),
             qPrintable(text));
    // Replaced whole: nothing else is left in the folder.
    QCOMPARE(QDir(QFileInfo(CalibrationFile()).path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("calibration"), QStringLiteral("calibration.lock")}));
    // The damaged line, now a comment, is not reported again or read.
    QCOMPARE(Calibration::Read().TakeWarning(), QString());

    // A folder in the file's place: no shift, one warning, left alone.
    QVERIFY(QFile::remove(CalibrationFile()) && QDir().mkdir(CalibrationFile()));
    // The save that follows must throw and leave the folder as it is. A write that replaces the
    // file by a rename would otherwise have to do away with the folder first.
    const Calibration folder = Calibration::Read();
    QVERIFY(folder.ShiftFor(KeyFor(kQueue, a5, QPageLayout::Portrait)) == PageShift{});
    QVERIFY(folder.TakeWarning().contains(QStringLiteral("補正なしで印刷します")));
    QCOMPARE(Calibration::Read().TakeWarning(), QString());
    QVERIFY_THROWS_EXCEPTION(EPrinter, Store(kQueue, a5, QPageLayout::Portrait, {1, 1}));
    QVERIFY(QFileInfo(CalibrationFile()).isDir());

    // A folder that cannot be made: a readable reason, and nothing lost.
    const QString file = work_.filePath(QStringLiteral("a-file"));
    WriteFile(file, "x");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(file));
    QVERIFY_THROWS_EXCEPTION(EPrinter, Store(kQueue, a5, QPageLayout::Portrait, {1, 1}));
    QCOMPARE(ReadFile(file), QByteArray("x"));
}

// Processes saving at the same time, each its own entries: every entry
// of every save is in the file at the end.
void CalibrationTest::savesAtOnceKeepEveryEntry()
{
    // 4 processes with 50 saves each make 200 entries. If a save wrote back just what its own Read
    // had seen, it would drop the entries others had added since, and the count at the end would
    // fall short.
    constexpr int kProcesses = 4, kSaves = 50;
    WriteFile(CalibrationFile(), "# mine\n");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            int status = 0;
            for (int i = 0; i < kSaves; ++i) {
                // No exception may leave this loop: it would carry the child back into the test
                // framework, and two processes would then go on running the same tests. A failed
                // save is noted in the status, and the remaining saves are still tried.
                try {
                    Calibration calibration = Calibration::Read();
                    // Process number and save number make each key different, so no save
                    // overwrites another and a missing entry can only be a lost one. The names
                    // need not be real queues or papers, because nothing is printed.
                    calibration.Set(CalibrationKey{QStringLiteral("Q%1").arg(p), QStringLiteral("m%1").arg(i),
                                                   QPageLayout::Portrait},
                                    PageShift{1, 1});
                    calibration.Write();
                } catch (const std::exception&) {
                    status = 1;
                }
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = -1;
        // Waits for each child before the file is read, so that the count is made after the last
        // save. A child that was killed or had a save fail is reported here, apart from entries
        // that got lost.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Calibration calibration = Calibration::Read();
    int kept = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kSaves; ++i)
            kept += calibration.ShiftFor(CalibrationKey{QStringLiteral("Q%1").arg(p), QStringLiteral("m%1").arg(i),
                                                        QPageLayout::Portrait}) == PageShift{1, 1};
    QCOMPARE(kept, kProcesses * kSaves);
    // The comment from before the first save has gone through 200 rewrites and must still stand on
    // a line of its own.
    QVERIFY(ReadFile(CalibrationFile()).contains("\n# mine\n"));
}

void CalibrationTest::fileItCannotWriteBackIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // "# 自分のメモ" in Shift_JIS.
    QTest::addRow("a Shift_JIS comment")
        << QByteArray("# \x8e\xa9\x95\xaa\x82\xcc\x83\x81\x83\x82\nPochifudeTestA4 iso_a5_148x210mm 縦 5.0 -3.0\n")
        << QStringLiteral("UTF-8");
    // A line end of CR alone is read, since the first entry has to be found, but it stops a save
    // just as a foreign encoding does.
    QTest::addRow("lone CR line ends")
        << QByteArray("# mine\rPochifudeTestA4 iso_a5_148x210mm 縦 5.0 -3.0\rPochifudeTestA4 iso_a6_105x148mm 縦 1 1\r")
        << QStringLiteral("CR");
}

// Read as far as it can be, never rewritten: the save says why and what to
// do, naming the file.
void CalibrationTest::fileItCannotWriteBackIsLeftAlone()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    WriteFile(CalibrationFile(), bytes);
    const QPageSize a5(QPageSize::A5);
    // Reading comes first and must succeed: the entry is usable although the comment in front of
    // it, or the line ends, cannot be written back.
    QVERIFY(Calibration::Read().ShiftFor(KeyFor(kQueue, a5, QPageLayout::Portrait)) == (PageShift{5, -3}));
    try {
        Store(kQueue, QPageSize(QPageSize::A4), QPageLayout::Portrait, {1, 1});
        // Reached when Store returned without an exception, which would mean the file was
        // rewritten. The comparison of the bytes at the end shows that the refusal came before
        // anything was changed.
        QFAIL("written");
    } catch (const EPrinter& e) {
        QVERIFY2(e.Message.contains(CalibrationFile()) && e.Message.contains(reason) &&
                     e.Message.contains(QStringLiteral("保存し直す")),
                 qPrintable(e.Message));
    }
    QCOMPARE(ReadFile(CalibrationFile()), bytes);
}

// Without a home or a configuration folder nothing is written anywhere
// (not to /.config), and the save says what to set.
void CalibrationTest::noHomeNoSave()
{
    // Kept so that HOME can be put back on either way out of the try below, before a check can
    // leave the function: later tests and the programs they start need it. XDG_CONFIG_HOME needs
    // no such care, as init() sets it again.
    const QByteArray home = qgetenv("HOME");
    qunsetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    // The folder may exist on the machine already, so the test compares before and after and does
    // not insist that it is absent.
    const bool rootConfigBefore = QFileInfo::exists(QStringLiteral("/.config/pochifude"));
    QCOMPARE(CalibrationFile(), QString());
    QVERIFY(Calibration::Read().ShiftFor(KeyFor(kQueue, QPageSize(QPageSize::A5), QPageLayout::Portrait)) == PageShift{});
    try {
        Store(kQueue, QPageSize(QPageSize::A5), QPageLayout::Portrait, {1, 1});
        qputenv("HOME", home);
        QFAIL("written");
    } catch (const EPrinter& e) {
        qputenv("HOME", home);
        QVERIFY2(e.Message.contains(QStringLiteral("XDG_CONFIG_HOME")), qPrintable(e.Message));
    }
    QCOMPARE(QFileInfo::exists(QStringLiteral("/.config/pochifude")), rootConfigBefore);
}

void CalibrationTest::batchOptions()
{
    const BatchOptions shifted =
        ParseBatchArguments({QStringLiteral("--printer"), kQueue, QStringLiteral("--shift=5,-3"), QStringLiteral("a.csv")});
    // `shift` is optional, and leaving it out is not the same as 0,0. Without it the stored shift
    // is used, as storedShiftIsPrintedAfterARestart shows; with it the typed one counts.
    QVERIFY(shifted.shift && *shifted.shift == (PageShift{5, -3}));
    QVERIFY(!ParseBatchArguments({QStringLiteral("--printer"), kQueue, QStringLiteral("a.csv")}).shift);
    const BatchOptions sheet = ParseBatchArguments({QStringLiteral("--calibration-sheet")});
    QVERIFY(sheet.calibrationSheet);
    // Without a printer the sheet becomes a PDF, and its file name is filled in without --output
    // being given.
    QVERIFY(sheet.output.endsWith(QStringLiteral("/位置合わせシート.pdf")));

    // One case for each way to go wrong: a single value, a value beyond 20 mm, letters, a shift
    // without a printer, and the sheet together with a file of names. Each must end with exit code
    // 2, before any job is made.
    const QStringList mistakes[] = {
        {"--printer", "q", "--shift", "5", "a.csv"},
        {"--printer", "q", "--shift", "20.1,0", "a.csv"},
        {"--printer", "q", "--shift", "a,b", "a.csv"},
        {"--shift", "1,2", "a.csv"}, // a PDF has no shift
        {"--calibration-sheet", "a.csv"},
    };
    for (const QStringList& args : mistakes) {
        try {
            ParseBatchArguments(args);
            QFAIL(qPrintable(args.join(u' ') + QStringLiteral(": accepted")));
        } catch (const BatchError& e) {
            QCOMPARE(e.exitCode, 2);
        }
    }
    // Each language has its own help text, so an option added to one and forgotten in the other is
    // caught here.
    for (const QString& language : {QStringLiteral("ja_JP.UTF-8"), QStringLiteral("C")}) {
        qputenv("LC_ALL", language.toUtf8());
        QVERIFY(BatchUsage().contains(QStringLiteral("--shift X,Y")));
        QVERIFY(BatchUsage().contains(QStringLiteral("--calibration-sheet")));
    }
    qunsetenv("LC_ALL");
}

void CalibrationTest::shiftMovesTheInk_data()
{
    QTest::addColumn<QString>("paper");
    QTest::addColumn<bool>("landscape");
    QTest::addRow("A5, a paper the queue lists") << "A5" << false;
    QTest::addRow("A5 landscape") << "A5" << true;
    QTest::addRow("60 × 95 mm, a size of one's own") << "60x95mm" << false;
    QTest::addRow("60 × 95 mm landscape") << "60x95mm" << true;
}

void CalibrationTest::shiftMovesTheInk()
{
    QFETCH(QString, paper);
    QFETCH(bool, landscape);
    REQUIRE_SPOOLER();
    // The names run past the small paper's edge; the shift is what is measured.
    QStringList args{QStringLiteral("--printer"), kQueue, QStringLiteral("--paper"), paper, QStringLiteral("--allow-clipping")};
    if (landscape) args << QStringLiteral("--landscape");
    // The comparison job asks for 0,0 outright, so the two jobs differ in the value of the option
    // alone.
    const QString plain = Printed(args + QStringList{QStringLiteral("--shift"), QStringLiteral("0,0"), names_});
    const QString shifted = Printed(args + QStringList{QStringLiteral("--shift"), QStringLiteral("5,-3"), names_});
    QVERIFY(!plain.isEmpty() && !shifted.isEmpty());
    // The ink moves on the paper; the paper itself must keep its size, or the distances from its
    // edges would mean nothing.
    QCOMPARE(PageSizeOf(shifted), PageSizeOf(plain));
    // Both pages: the shift is the page's, not the first page's only.
    for (int page : {1, 2}) {
        const QRectF before = InkBox(Upright(plain, landscape, page));
        const QRectF after = InkBox(Upright(shifted, landscape, page));
        QVERIFY(before.isValid());
        const QString moved = QStringLiteral("page %1: %2,%3 .. %4,%5 mm")
                                  .arg(page)
                                  .arg(after.left() - before.left())
                                  .arg(after.top() - before.top())
                                  .arg(after.right() - before.right())
                                  .arg(after.bottom() - before.bottom());
        // Down is -3, so the ink goes up: a top edge at 20 mm moves to 17, and 17 - 20 + 3 = 0.
        // Comparing all four sides tells a page that was moved from one that was also scaled,
        // since scaling would move opposite sides by different amounts.
        QVERIFY2(std::abs(after.left() - before.left() - 5) <= 0.1 && std::abs(after.right() - before.right() - 5) <= 0.1 &&
                     std::abs(after.top() - before.top() + 3) <= 0.1 && std::abs(after.bottom() - before.bottom() + 3) <= 0.1,
                 qPrintable(moved));
    }
    QFile::remove(plain);
    QFile::remove(shifted);
}

void CalibrationTest::storedShiftIsPrintedAfterARestart()
{
    REQUIRE_SPOOLER();
    const QStringList args{QStringLiteral("--printer"), kQueue, QStringLiteral("--paper"), QStringLiteral("A5")};
    // Printed before anything is stored, so this is the page without a shift. The second run has
    // the same arguments, and any difference comes from the calibration file.
    const QString plain = Printed(args + QStringList{names_});
    Store(kQueue, QPageSize(QPageSize::A5), QPageLayout::Portrait, {5, -3});
    // Another orientation's entry is not this print's.
    Store(kQueue, QPageSize(QPageSize::A5), QPageLayout::Landscape, {-7, 9});
    const QString shifted = Printed(args + QStringList{names_});
    QVERIFY(!plain.isEmpty() && !shifted.isEmpty());
    const QRectF before = InkBox(Upright(plain, false));
    const QRectF after = InkBox(Upright(shifted, false));
    QFile::remove(plain);
    QFile::remove(shifted);
    QVERIFY2(std::abs(after.left() - before.left() - 5) <= 0.1 && std::abs(after.top() - before.top() + 3) <= 0.1,
             qPrintable(QStringLiteral("%1, %2").arg(after.left() - before.left()).arg(after.top() - before.top())));
}

void CalibrationTest::damagedFileGivesANormalPrintAndOneMessage()
{
    REQUIRE_SPOOLER();
    ComposeFixture f;
    TPrinter& printer = Printer();
    SetUpPrinter(printer, PrintTarget{kQueue, QString()}, QPageSize(QPageSize::A5), QPageLayout::Portrait);
    f.form.Button6Click(&f.form);
    // Written after the printer has been set up, so the warning has to come from a reading made
    // for the print itself. Both lines are damaged, and one message must name both of them.
    WriteFile(CalibrationFile(), "PochifudeTestA4 iso_a5_148x210mm 縦 5,0 -3\n\x01\x02\n");
    f.form.Button4Click(&f.form);
    const QString damaged = JobPdf(printer.LastJobId());
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QVERIFY2(f.dialogs.errors[0].text.contains(QStringLiteral("1、2 行目")), qPrintable(f.dialogs.errors[0].text));
    // Told once: the next print says nothing more.
    f.form.Button4Click(&f.form);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QFile::remove(JobPdf(printer.LastJobId()));
    // The print is the one without any file.
    QFile::remove(CalibrationFile());
    f.form.Button4Click(&f.form);
    const QString none = JobPdf(printer.LastJobId());
    QVERIFY(!damaged.isEmpty() && !none.isEmpty());
    const QRectF a = InkBox(Upright(damaged, false));
    const QRectF b = InkBox(Upright(none, false));
    QFile::remove(damaged);
    QFile::remove(none);
    QVERIFY(a.isValid());
    QVERIFY2(std::abs(a.left() - b.left()) <= 0.1 && std::abs(a.top() - b.top()) <= 0.1,
             qPrintable(QStringLiteral("%1, %2").arg(a.left() - b.left()).arg(a.top() - b.top())));
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
}

// The batch program speaks the locale's language, its warnings too.
void CalibrationTest::batchWarningsFollowTheLocale()
{
    REQUIRE_SPOOLER();
    const QStringList args{QStringLiteral("--printer"), kQueue, QStringLiteral("--paper"), QStringLiteral("A5"), names_};
    const std::pair<QByteArray, QString> cases[] = {
        {"C", QStringLiteral("line 2 of the printer calibration %1 cannot be read and is not used")},
        {"ja_JP.UTF-8", QStringLiteral("印刷位置の補正「%1」の 2 行目は読めないため")},
    };
    for (const auto& [locale, expected] : cases) {
        // Another damaged line for each: each is told once a run.
        WriteFile(CalibrationFile(), "# mine\nPochifudeTestA4 iso_a5_148x210mm 縦 " + locale + "\n");
        // Set just for the run, so that the later checks and tests work in the locale the program
        // was started with.
        qputenv("LC_ALL", locale);
        const BatchResult result = RunBatch(ParseBatchArguments(args));
        qunsetenv("LC_ALL");
        QFile::remove(JobPdf(result.jobId));
        QCOMPARE(result.warnings.size(), 1);
        QVERIFY2(result.warnings[0].contains(expected.arg(CalibrationFile())), qPrintable(result.warnings[0]));
    }
}

void CalibrationTest::sheetMarksAreWhereItSays_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("paper");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<PageShift>("stored");
    QTest::addColumn<QSizeF>("millimetres"); // the paper as it comes out, upright
    QTest::addRow("A5 on a queue with printer margins") << "PochifudeTestMargins" << "A5" << false << PageShift{}
                                                        << QSizeF(148, 210);
    QTest::addRow("ポチ袋 landscape, printed with a stored shift")
        << kQueue << "60x95mm" << true << PageShift{5, -3} << QSizeF(95, 60);
}

void CalibrationTest::sheetMarksAreWhereItSays()
{
    QFETCH(QString, queue);
    QFETCH(QString, paper);
    QFETCH(bool, landscape);
    QFETCH(PageShift, stored);
    QFETCH(QSizeF, millimetres);
    REQUIRE_SPOOLER();
    const QPageSize size = *PaperByName(paper);
    // Stored and not passed as --shift: the sheet has to pick up the stored entry by itself. In
    // the first row the shift is zero, so there is no entry.
    Store(queue, size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, stored);
    QStringList args{QStringLiteral("--calibration-sheet"), QStringLiteral("--printer"), queue, QStringLiteral("--paper"),
                     paper};
    if (landscape) args << QStringLiteral("--landscape");
    const QString pdf = Printed(args);
    QVERIFY(!pdf.isEmpty());
    const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
    const QSizeF points = PageSizeOf(pdf);
    // Compared upright even for a landscape row, because a landscape page is turned onto the paper
    // and the paper in the PDF stays 60 × 95 mm. The image from Upright is turned back, so its
    // width is checked against 95 mm.
    const QSizeF upright = size.size(QPageSize::Point);
    QVERIFY(std::abs(points.width() - upright.width()) < 2 && std::abs(points.height() - upright.height()) < 2);
    const QImage page = Upright(pdf, landscape);
    QFile::remove(pdf);
    QVERIFY(std::abs(page.width() * kMillimetresPerPixel - millimetres.width()) < 0.2);
    // The lines are the inset from each edge, moved by the shift it was
    // printed with.
    const double inset = SheetMarkInset(millimetres);
    QCOMPARE(inset, kSheetMarkInset);
    const Lines lines = SheetLines(page);
    const QString seen =
        QStringLiteral("%1 %2 %3 %4").arg(lines.left).arg(lines.top).arg(lines.right).arg(lines.bottom);
    // The spooler rounds the paper to whole points: the right and bottom
    // edges may be a fifth of a millimetre off what was asked for.
    QVERIFY2(std::abs(lines.left - inset - stored.right) <= 0.1 && std::abs(lines.top - inset - stored.down) <= 0.1 &&
                 std::abs(lines.right - inset + stored.right) <= 0.25 &&
                 std::abs(lines.bottom - inset + stored.down) <= 0.25,
             qPrintable(seen));

    // What it says to type, from what a ruler reads, is what this printer
    // needs: it puts the page exactly, so no shift at all. A PostScript
    // queue's copy keeps no invisible text, so the words are read from the
    // same sheet drawn into a PDF here, its text as a job's gets it.
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{queue, QString()}, size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    const QString words = work_.filePath(QStringLiteral("words.pdf"));
    {
        // The block closes the file and ends the writer before pdftotext opens the PDF.
        QFile file(words);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QPdfWriter writer(&file);
        // The same dots per inch as the printer's, so the sheet is drawn at the size a job has.
        // PdfText gets the matching factor from dots to points, 72 divided by that resolution.
        writer.setResolution(TPrinter::kDotsPerInch);
        writer.setPageLayout(printer.PageLayout());
        PdfText text(&writer, 72.0 / TPrinter::kDotsPerInch, printer.PageLayout().fullRectPoints().height());
        QPainter painter(&writer);
        DrawCalibrationSheet(painter, printer);
        // The order matters: the text of the page is closed while the page is still open, then the
        // painter ends and the writer finishes the PDF, then the file is flushed. FinishPdf works
        // on the bare handle and would not see bytes that still sit in QFile's buffer.
        text.EndPage();
        QVERIFY(painter.end());
        QVERIFY(file.flush());
        QVERIFY(FinishPdf(file.handle(), printer.PageLayout(), &text));
    }
    const QString text = Run(QStringLiteral("pdftotext"), {words, QStringLiteral("-")});
    const auto right = QRegularExpression(QStringLiteral("「右へ」 = ([−\\d.]+) − ①")).match(text);
    const auto down = QRegularExpression(QStringLiteral("「下へ」 = ([−\\d.]+) − ②")).match(text);
    QVERIFY2(right.hasMatch() && down.hasMatch(), qPrintable(text));
    const auto number = [](QString s) { return s.replace(QStringLiteral("−"), QStringLiteral("-")).toDouble(); };
    // The sheet says to type this number minus what the ruler reads. With a stored 5 the line lies
    // at inset + 5, so the sheet must name inset + 5 as well: on a printer that places the page
    // exactly, the difference is 0.
    QVERIFY2(std::abs(number(right.captured(1)) - lines.left) <= 0.1, qPrintable(right.captured(0) + u' ' + seen));
    QVERIFY2(std::abs(number(down.captured(1)) - lines.top) <= 0.1, qPrintable(down.captured(0) + u' ' + seen));
}

void CalibrationTest::setupDialogShowsAndKeepsTheShift()
{
    REQUIRE_SPOOLER();
    ScriptedDialogs dialogs;
    // A paper Qt and the queue measure alike in whole points: the spooler
    // centres a page that is a point narrower than its paper.
    const QPageSize a4(QPageSize::A4);
    Store(kQueue, a4, QPageLayout::Portrait, {1.5, -2});
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{kQueue, QString()}, a4, QPageLayout::Portrait);
    // Filled in while the dialog is open and checked after it has closed. A QVERIFY inside the
    // lambda would leave just the lambda and let the test go on. enabledForPdf starts as true, so
    // a step that was never reached counts as a failure.
    struct Seen {
        PageShift shown, landscape, again;
        bool enabledForPdf = true;
        int job = 0;
    } seen;
    const bool ok = RunSetup(printer, [&](QDialog* d) {
        auto* right = d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftRight"));
        auto* down = d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftDown"));
        auto* printers = d->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* landscape = d->findChild<QRadioButton*>(QStringLiteral("landscape"));
        auto shown = [&] { return PageShift{right->value(), down->value()}; };
        seen.shown = shown();
        landscape->setChecked(true);
        seen.landscape = shown();
        // The portrait button is found by its label. Checking it unchecks landscape, since the two
        // exclude each other.
        for (QRadioButton* b : d->findChildren<QRadioButton*>())
            if (b->text() == QStringLiteral("縦")) b->setChecked(true);
        // The entry with empty data is the PDF. There neither the boxes nor the sheet button may
        // be usable, because a PDF is never shifted; going back to the queue must bring its stored
        // values again.
        printers->setCurrentIndex(printers->findData(QString()));
        seen.enabledForPdf = right->isEnabled() || d->findChild<QPushButton*>(QStringLiteral("calibrationSheet"))->isEnabled();
        printers->setCurrentIndex(printers->findData(kQueue));
        seen.again = shown();
        right->setValue(3.2);
        down->setValue(0.4);
        // The sheet at once, with what is typed.
        d->findChild<QPushButton*>(QStringLiteral("calibrationSheet"))->click();
        const QString sent = d->findChild<QLabel*>(QStringLiteral("calibrationSheetSent"))->text();
        // The job's number is read from the message shown to the user. Without a match it becomes
        // 0, and the PDF check after the dialog then has no real job to find.
        seen.job = QRegularExpression(QStringLiteral("ジョブ (\\d+)")).match(sent).captured(1).toInt();
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QVERIFY(ok);
    QVERIFY2(dialogs.errors.empty(), dialogs.errors.empty() ? "" : qPrintable(dialogs.errors[0].text));
    QVERIFY(seen.shown == (PageShift{1.5, -2}));
    QVERIFY(seen.landscape == PageShift{});
    QVERIFY(!seen.enabledForPdf);
    QVERIFY(seen.again == (PageShift{1.5, -2}));
    QVERIFY(Calibration::Read().ShiftFor(KeyFor(kQueue, a4, QPageLayout::Portrait)) == (PageShift{3.2, 0.4}));
    // The sheet went at once, with the typed shift.
    const QString pdf = JobPdf(seen.job);
    // The button was pressed before OK, when the file still held {1.5, -2}. Lines at 3.2 and 0.4
    // therefore prove that the sheet used the boxes and not the stored entry.
    QVERIFY(!pdf.isEmpty());
    const Lines lines = SheetLines(Upright(pdf, false));
    QFile::remove(pdf);
    QVERIFY2(std::abs(lines.left - kSheetMarkInset - 3.2) <= 0.1 && std::abs(lines.top - kSheetMarkInset - 0.4) <= 0.1,
             qPrintable(QStringLiteral("%1 %2").arg(lines.left).arg(lines.top)));

    // Cancel keeps nothing typed; a file that cannot be written keeps the
    // dialog open with the reason.
    QVERIFY(!RunSetup(printer, [](QDialog* d) {
        d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftRight"))->setValue(-4);
        d->reject();
    }));
    QVERIFY(Calibration::Read().ShiftFor(KeyFor(kQueue, a4, QPageLayout::Portrait)) == (PageShift{3.2, 0.4}));
    const QString file = work_.filePath(QStringLiteral("a-file"));
    WriteFile(file, "x");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(file));
    bool stayed = false;
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftRight"))->setValue(-4);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        // Seen right after OK: the save has failed, and the dialog must still be open with the
        // typed value. The reject that follows is what closes it, and so RunSetup returns false.
        stayed = d->isVisible();
        d->reject();
    }));
    QVERIFY(stayed);
    QCOMPARE(dialogs.errors.size(), std::size_t(1));
    QVERIFY2(dialogs.errors[0].text.startsWith(QStringLiteral("印刷位置の補正を")), qPrintable(dialogs.errors[0].text));
}

namespace {

// Types text into a box as a person does: all of it chosen, then keys.
void Type(QDoubleSpinBox* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
}

} // namespace

void CalibrationTest::setupDialogKeepsWhatIsTypedForEachPaper()
{
    REQUIRE_SPOOLER();
    ScriptedDialogs dialogs;
    const QPageSize a5(QPageSize::A5), a4(QPageSize::A4);
    // An entry for a paper and orientation that the dialog passes by without typing. It must come
    // through the save unchanged.
    Store(kQueue, a4, QPageLayout::Portrait, {0.5, 0.5});
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{kQueue, QString()}, a5, QPageLayout::Portrait);
    PageShift backPortrait, backLandscape;
    QString note;
    const bool ok = RunSetup(printer, [&](QDialog* d) {
        auto* right = d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftRight"));
        auto* down = d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftDown"));
        auto* papers = d->findChild<QComboBox*>(QStringLiteral("papers"));
        auto* landscape = d->findChild<QRadioButton*>(QStringLiteral("landscape"));
        QRadioButton* portrait = nullptr;
        for (QRadioButton* b : d->findChildren<QRadioButton*>())
            if (b->text() == QStringLiteral("縦")) portrait = b;
        auto* noteLabel = d->findChild<QLabel*>(QStringLiteral("shiftNote"));
        note = noteLabel && noteLabel->isVisible() ? noteLabel->text() : QString();
        Type(right, QStringLiteral("1.5"));
        Type(down, QStringLiteral("-2"));
        landscape->click();

        // Now A5 landscape, which has nothing stored and starts at 0, 0. Only the right box is
        // typed, so the pair to keep is {-0.7, 0}.
        Type(right, QStringLiteral("-0.7"));
        // The paper changes and landscape stays, so the 3 typed next belongs to A4 landscape. The
        // paper is found by the start of its entry, as the text in the list may say more than the
        // name.
        papers->setCurrentIndex(papers->findText(PaperName(a4), Qt::MatchStartsWith));
        Type(down, QStringLiteral("3"));
        papers->setCurrentIndex(papers->findText(PaperName(a5), Qt::MatchStartsWith));
        // Read back after going away and returning, before OK: what was typed for a paper has to
        // be remembered while the dialog is open, not just saved at the end.
        backLandscape = PageShift{right->value(), down->value()};
        portrait->click();
        backPortrait = PageShift{right->value(), down->value()};
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QVERIFY(ok);
    QVERIFY(dialogs.errors.empty());
    QVERIFY2(note.contains(QStringLiteral("OK")) && note.contains(QStringLiteral("保存")), qPrintable(note));
    QVERIFY(backPortrait == (PageShift{1.5, -2}));
    QVERIFY(backLandscape == (PageShift{-0.7, 0}));
    const Calibration stored = Calibration::Read();
    // One OK saves three pairs: A5 portrait, A5 landscape and A4 landscape, though just one of
    // them is on show when it is pressed.
    QVERIFY(stored.ShiftFor(KeyFor(kQueue, a5, QPageLayout::Portrait)) == (PageShift{1.5, -2}));
    QVERIFY(stored.ShiftFor(KeyFor(kQueue, a5, QPageLayout::Landscape)) == (PageShift{-0.7, 0}));
    QVERIFY(stored.ShiftFor(KeyFor(kQueue, a4, QPageLayout::Landscape)) == (PageShift{0, 3}));
    // Nothing typed for it: what was stored stays.
    QVERIFY(stored.ShiftFor(KeyFor(kQueue, a4, QPageLayout::Portrait)) == (PageShift{0.5, 0.5}));
}

// A shift larger than the chosen paper's own margin on its side is told in
// the dialog with what it cuts: on a driverless printer whose envelopes
// lose 5 mm at the top and 12.7 mm at the bottom and whose A4 loses 3 mm,
// and on a photo inkjet with 3 mm all round.
void CalibrationTest::setupDialogSaysWhatTheShiftCutsOfEachPaper_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QPageSize>("paper");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<PageShift>("shift");
    QTest::addColumn<QString>("cut"); // empty: nothing said
    QTest::addColumn<bool>("carrier"); // the front on an A4 carrier sheet
    const QString envelope = QStringLiteral("PochifudeEveEnvelope"), photo = QStringLiteral("PochifudeEvePhoto");
    const QPageSize chou3(QPageSize::EnvelopeChou3), a4(QPageSize::A4);
    QTest::addRow("長形3号 12.5 mm down on the envelope printer")
        << envelope << chou3 << false << PageShift{0, 12.5} << QString() << false;
    // The cut is the shift less the margin on the side it moves towards: 13.9 - 12.7 = 1.2 mm. The
    // row above, at 12.5 mm, stays within the margin, so nothing is said.
    QTest::addRow("長形3号 13.9 mm down on the envelope printer")
        << envelope << chou3 << false << PageShift{0, 13.9} << QStringLiteral("1.2") << false;
    // The same shift on the same envelope cuts more here, 13.9 - 3 = 10.9 mm, which shows that the
    // margins are the chosen queue's.
    QTest::addRow("長形3号 13.9 mm down on the photo inkjet")
        << photo << chou3 << false << PageShift{0, 13.9} << QStringLiteral("10.9") << false;
    // The same queue with another paper: 12.5 - 3 = 9.5 mm, where the envelope had room for it.
    QTest::addRow("A4 12.5 mm down on the envelope printer")
        << envelope << a4 << false << PageShift{0, 12.5} << QStringLiteral("9.5") << false;
    // Exactly as large as the top margin of 5 mm. Nothing is cut at the limit, so nothing is said.
    QTest::addRow("長形3号 5 mm up on the envelope printer")
        << envelope << chou3 << false << PageShift{0, -5} << QString() << false;
    // Up is measured against the top margin, 6.2 - 5 = 1.2 mm; against the bottom one of 12.7 mm
    // there would be no cut.
    QTest::addRow("長形3号 6.2 mm up on the envelope printer")
        << envelope << chou3 << false << PageShift{0, -6.2} << QStringLiteral("1.2") << false;
    // Landscape, the paper's bottom lies along the page's left.
    QTest::addRow("長形3号 landscape 12.5 mm left on the envelope printer")
        << envelope << chou3 << true << PageShift{-12.5, 0} << QString() << false;
    // To the left the paper's bottom margin counts: 13.9 - 12.7 = 1.2 mm.
    QTest::addRow("長形3号 landscape 13.9 mm left on the envelope printer")
        << envelope << chou3 << true << PageShift{-13.9, 0} << QStringLiteral("1.2") << false;
    // To the right lies the paper's top, with 5 mm of margin: 6 - 5 = 1.0 mm. The decimal is
    // written out even when it is zero.
    QTest::addRow("長形3号 landscape 6 mm right on the envelope printer")
        << envelope << chou3 << true << PageShift{6, 0} << QStringLiteral("1.0") << false;
    // On a carrier the paper fed is the sheet, upright, with its own margins.
    QTest::addRow("長形3号 on an A4 carrier 13.9 mm down on the envelope printer")
        << envelope << chou3 << false << PageShift{0, 13.9} << QStringLiteral("10.9") << true;
    // 5 - 3 = 2.0 mm with the margin of the A4 sheet. The envelope's own bottom margin of 12.7 mm
    // would have hidden this cut.
    QTest::addRow("長形3号 on an A4 carrier 5 mm down on the envelope printer")
        << envelope << chou3 << false << PageShift{0, 5} << QStringLiteral("2.0") << true;
}

void CalibrationTest::setupDialogSaysWhatTheShiftCutsOfEachPaper()
{
    QFETCH(QString, queue);
    QFETCH(QPageSize, paper);
    QFETCH(bool, landscape);
    QFETCH(PageShift, shift);
    QFETCH(QString, cut);
    QFETCH(bool, carrier);
    REQUIRE_DRIVERLESS_QUEUE(queue);
    ScriptedDialogs dialogs;
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{queue, QString()}, paper,
                 landscape ? QPageLayout::Landscape : QPageLayout::Portrait, std::nullopt,
                 carrier ? std::optional<CarrierChoice>(CarrierChoice{QPageSize(QPageSize::A4)}) : std::nullopt);
    struct Seen {
        QString paper, said;
        bool landscape = false, carrier = false;
    } seen;
    // Rejected at the end, so RunSetup returns false and the shift typed for the row is not saved.
    // The label is asked with isHidden, which tells whether it was hidden itself, whatever the
    // state of the widgets around it.
    QVERIFY(!RunSetup(printer, [&](QDialog* d) {
        seen.paper = d->findChild<QComboBox*>(QStringLiteral("papers"))->currentText();
        seen.landscape = d->findChild<QRadioButton*>(QStringLiteral("landscape"))->isChecked();
        seen.carrier = d->findChild<QCheckBox*>(QStringLiteral("carrier"))->isChecked();
        d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftRight"))->setValue(shift.right);
        d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftDown"))->setValue(shift.down);
        auto* problem = d->findChild<QLabel*>(QStringLiteral("shiftProblem"));
        seen.said = problem && !problem->isHidden() ? problem->text() : QString();
        d->reject();
    }));
    // Makes sure that the dialog opened with the paper, orientation and carrier of the row. With
    // others, the message checked last would be about different margins.
    QVERIFY2(seen.paper.startsWith(PaperName(paper)), qPrintable(seen.paper));
    QCOMPARE(seen.landscape, landscape);
    QCOMPARE(seen.carrier, carrier);
    QCOMPARE(seen.said,
             cut.isEmpty() ? QString() : QStringLiteral("補正が余白より大きいため、端の %1 mm は印刷されません").arg(cut));
}

void CalibrationTest::netJobTakesTheSheetsShift_data()
{
    QTest::addColumn<bool>("window");
    QTest::addRow("the batch program") << false;
    QTest::addRow("the window") << true;
}

void CalibrationTest::netJobTakesTheSheetsShift()
{
    QFETCH(bool, window);
    REQUIRE_SPOOLER();
    const QPageSize front(QSizeF(60, 95), QPageSize::Millimeter);
    // Prints the same net job by one of the two ways and gives the PDF's name, or an empty one on
    // failure. It runs twice, first without any entry and then with both, and the window way
    // builds a new form each time.
    auto print = [&]() -> QString {
        if (!window) {
            return Printed({QStringLiteral("--printer"), kQueue, QStringLiteral("--paper"), QStringLiteral("60x95mm"),
                            QStringLiteral("--net"), QStringLiteral("A4"), QStringLiteral("--allow-clipping"), names_});
        }
        ComposeFixture f;
        // The default layout runs past a small front's edge: printed as it is.
        f.dialogs.askAnswers.push_back(true);
        // Stands in for the user at the printer dialog: the function sets up the printer with a
        // net and returns true, as if OK had been pressed.
        f.dialogs.printerAnswers.push_back([&](TPrinter& p) {
            SetUpPrinter(p, PrintTarget{kQueue, QString()}, front, QPageLayout::Portrait, NetChoice{});
            return true;
        });
        f.form.Button6Click(&f.form);
        QTest::mouseClick(f.form.Button4, Qt::LeftButton);
        if (!f.dialogs.errors.empty()) qWarning() << f.dialogs.errors[0].text;
        return f.dialogs.errors.empty() ? JobPdf(Printer().LastJobId()) : QString();
    };
    const QString plain = print();
    // The sheet's entry counts; the front's own is for printing fronts.
    Store(kQueue, QPageSize(QPageSize::A4), QPageLayout::Portrait, {5, -3});
    Store(kQueue, front, QPageLayout::Portrait, {-7, 9});
    // The sheet's entry moves the ink 5 mm right and 3 mm up. The front's entry, if it were used
    // or added, would pull it to the left and down.
    const QString shifted = print();
    QVERIFY(!plain.isEmpty() && !shifted.isEmpty());
    const QRectF before = InkBox(Upright(plain, false));
    const QRectF after = InkBox(Upright(shifted, false));
    QFile::remove(plain);
    QFile::remove(shifted);
    QVERIFY(before.isValid());
    QVERIFY2(std::abs(after.left() - before.left() - 5) <= 0.1 && std::abs(after.top() - before.top() + 3) <= 0.1 &&
                 std::abs(after.right() - before.right() - 5) <= 0.1,
             qPrintable(QStringLiteral("%1, %2").arg(after.left() - before.left()).arg(after.top() - before.top())));
}

void CalibrationTest::setupDialogWithNetsCalibratesTheSheet()
{
    REQUIRE_SPOOLER();
    ScriptedDialogs dialogs;
    const QPageSize front(QSizeF(60, 95), QPageSize::Millimeter), a4(QPageSize::A4);
    Store(kQueue, a4, QPageLayout::Portrait, {1.5, -2});
    Store(kQueue, front, QPageLayout::Portrait, {-7, 9});
    TPrinter printer;
    SetUpPrinter(printer, PrintTarget{kQueue, QString()}, front, QPageLayout::Portrait);
    PageShift shownWithNet, shownWithout;
    QString note;
    int job = 0;
    const bool ok = RunSetup(printer, [&](QDialog* d) {
        auto* right = d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftRight"));
        auto* down = d->findChild<QDoubleSpinBox*>(QStringLiteral("shiftDown"));
        auto* net = d->findChild<QCheckBox*>(QStringLiteral("net"));
        // With nets on, the boxes must change from the front's entry to that of the A4 sheet, the
        // paper that is fed. The note beside them has to name that sheet.
        net->click();
        shownWithNet = PageShift{right->value(), down->value()};
        if (auto* noteLabel = d->findChild<QLabel*>(QStringLiteral("shiftNote"))) note = noteLabel->text();
        Type(right, QStringLiteral("2.5"));
        d->findChild<QPushButton*>(QStringLiteral("calibrationSheet"))->click();
        const QString sent = d->findChild<QLabel*>(QStringLiteral("calibrationSheetSent"))->text();
        job = QRegularExpression(QStringLiteral("ジョブ (\\d+)")).match(sent).captured(1).toInt();
        // Off and on again: the front's own values come back in between, and the 2.5 typed for the
        // sheet has to survive the round trip until OK.
        net->click();
        shownWithout = PageShift{right->value(), down->value()};
        net->click();
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QVERIFY(ok);
    QVERIFY2(dialogs.errors.empty(), dialogs.errors.empty() ? "" : qPrintable(dialogs.errors[0].text));
    QVERIFY(shownWithNet == (PageShift{1.5, -2}));
    QVERIFY(shownWithout == (PageShift{-7, 9}));
    QVERIFY2(note.contains(QStringLiteral("A4")), qPrintable(note));
    // Just the right value was typed, so the down value stays as stored. The front's entry was
    // shown but not changed, and the next check expects it as it was.
    QVERIFY(Calibration::Read().ShiftFor(KeyFor(kQueue, a4, QPageLayout::Portrait)) == (PageShift{2.5, -2}));
    QVERIFY(Calibration::Read().ShiftFor(KeyFor(kQueue, front, QPageLayout::Portrait)) == (PageShift{-7, 9}));
    // The calibration sheet went on the sheet, with the typed shift.
    const QString pdf = JobPdf(job);
    QVERIFY(!pdf.isEmpty());
    const QSizeF points = PageSizeOf(pdf);
    // A4 is 595 × 842 points. The front would be about 170 × 269, so this tells which of the two
    // papers the calibration sheet was made for.
    QVERIFY2(std::abs(points.width() - 595) < 2 && std::abs(points.height() - 842) < 2,
             qPrintable(QStringLiteral("%1 x %2").arg(points.width()).arg(points.height())));
    const Lines lines = SheetLines(Upright(pdf, false));
    QFile::remove(pdf);
    QVERIFY2(std::abs(lines.left - kSheetMarkInset - 2.5) <= 0.1 && std::abs(lines.top - kSheetMarkInset + 2) <= 0.1,
             qPrintable(QStringLiteral("%1 %2").arg(lines.left).arg(lines.top)));
}

// Makes the main function with the application object that the dialogs need. The moc file is
// included below because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(CalibrationTest)
#include "test_calibration.moc"
