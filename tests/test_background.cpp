// The background picture: which files are read and how, when the file
// dialog opens, what a missing or replaced file does, and where the picture
// lands on the page.

#include "ComposeFixture.h"
#include "SetupDialog.h"
#include "compose/FileExt.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

QImage Solid(QColor color, QSize size = {40, 30})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The background drawn by the latest composition, if any.
const draw::StretchImage* DrawnBackground()
{
    for (const draw::Command& c : PreviewMetafile->Commands())
        if (const auto* s = std::get_if<draw::StretchImage>(&c)) return s;
    return nullptr;
}

// A JPEG as a camera writes it when the camera was held turned: the pixels
// as the sensor saw them, and an EXIF orientation saying how to show them.
QByteArray JpegWithOrientation(const QImage& image, quint16 orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 95);
    // APP1 "Exif", a big-endian TIFF header and one IFD with one entry:
    // tag 0x0112 (orientation), type SHORT, count 1.
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                  0, 0, 0, 1, quint8(orientation >> 8), quint8(orientation), 0, 0, 0, 0, 0, 0};
    QByteArray segment("\xFF\xE1", 2);
    const int length = int(sizeof exif) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(reinterpret_cast<const char*>(exif), sizeof exif);
    jpeg.insert(2, segment); // right after the start-of-image marker
    return jpeg;
}

// The top left pixel of the background drawn, at the picture's own size.
QColor DrawnCorner()
{
    const auto& picture = DrawnBackground()->picture;
    return QColor(picture->ImageFor(picture->Size(), false).pixel(0, 0));
}

// A picture as busy as a photo, so that its file has data all through.
QImage Photo()
{
    QImage photo(480, 320, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb((x * x + y * 7) % 256, (x * 13 + y * y) % 256, (x * y / 5) % 256));
    return photo;
}

} // namespace

class BackgroundTest : public QObject {
    Q_OBJECT

private slots:
    void decoderByExtension_data();
    void decoderByExtension();
    void contentNeverPicksTheDecoder();
    void cancelAsksAgainAtTheNextComposition();
    void changeAsksAtOnceWithTheLastFileOffered();
    void tickingBeforeSetupComposesNothing();
    void removedFileFailsUntilAnotherIsChosen();
    void replacedFileShowsItsNewContent();
    void changesThatMakeTheFileReadAgain_data();
    void changesThatMakeTheFileReadAgain();
    void pathsThatCannotBeWatchedAreLookedAt();
    void tooLargeAPictureFailsClearly();
    void cutOffPictureIsRefused_data();
    void cutOffPictureIsRefused();
    void pictureDamagedInsideIsRefused_data();
    void pictureDamagedInsideIsRefused();
    void placement_data();
    void placement();
    void beforeSetupThePictureCoversThePreview();
    void printedAtFullResolution();
    void guideCoversTheWholePaper();
    void guideIsAPrintingSetting();
    void onlyRegularFilesAreOpened_data();
    void onlyRegularFilesAreOpened();
    void largePhotoIsDrawn();
    void exifOrientationIsApplied();
    void previewCopyIsKeptAndReleased();
    void screenShowsEverySliderStepWhole();
};

void BackgroundTest::decoderByExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format"); // how the file is written
    QTest::addColumn<bool>("drawn");
    QTest::addRow("photo.jpg") << "photo.jpg" << QByteArray("jpeg") << true;
    QTest::addRow("photo.JPG") << "photo.JPG" << QByteArray("jpeg") << true;
    QTest::addRow("photo.Jpg") << "photo.Jpg" << QByteArray("jpeg") << true;
    QTest::addRow("photo.jpeg is not read") << "photo.jpeg" << QByteArray("jpeg") << false;
    QTest::addRow("scan.bmp") << "scan.bmp" << QByteArray("bmp") << true;
    QTest::addRow("logo.png") << "logo.png" << QByteArray("png") << true;
    QTest::addRow("anim.gif") << "anim.gif" << QByteArray("gif") << true;
    QTest::addRow("no extension") << "picture" << QByteArray("png") << false;
    QTest::addRow("dot only in a folder") << "a.b/file" << QByteArray("png") << false;
}

void BackgroundTest::decoderByExtension()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(bool, drawn);
    ComposeFixture f;
    QDir(f.dir.path()).mkpath(QStringLiteral("a.b"));
    const QString file = f.dir.filePath(name);
    if (format == "gif") {
        // Qt writes no GIF: a 1 × 1 one, by hand.
        static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0,
                                            0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(gif), sizeof gif);
    } else {
        QVERIFY(Solid(Qt::blue).save(file, format.constData()));
    }
    f.UseBackground(file);
    ComposePreview();
    QVERIFY(f.dialogs.errors.empty());
    QCOMPARE(BackgroundFileName, file);
    QCOMPARE(BackgroundExt, UpperCase(ExtractFileExt(file)));
    QCOMPARE(DrawnBackground() != nullptr, drawn);
    QVERIFY(!BackgroundBitmap); // released after drawing
    // The name is kept: no dialog at the next composition, whatever was read.
    ComposePreview();
    QCOMPARE(f.dialogs.filesOffered.size(), qsizetype(1));
}

void BackgroundTest::contentNeverPicksTheDecoder()
{
    ComposeFixture f;
    const QString file = f.dir.filePath(QStringLiteral("really-a-png.jpg"));
    QVERIFY(Solid(Qt::blue).save(file, "png"));
    f.UseBackground(file);
    f.form.CheckBox1->setChecked(false);
    ComposePreview();
    f.form.CheckBox1->setChecked(true);
    const auto before = f.form.Image1->Picture();
    try {
        ComposePreview();
        QFAIL("a PNG named .jpg was decoded");
    } catch (const EInvalidGraphic& e) {
        QVERIFY2(e.Message.contains(file), qPrintable(e.Message));
    }
    QVERIFY(!BackgroundBitmap);
    QCOMPARE(f.form.Image1->Picture(), before);
}

void BackgroundTest::cancelAsksAgainAtTheNextComposition()
{
    ComposeFixture f;
    f.form.CheckBox1->setChecked(true);
    ComposePreview(); // no answer scripted: Cancel
    QCOMPARE(f.dialogs.filesOffered.size(), qsizetype(1));
    QVERIFY(!DrawnBackground());
    QVERIFY(BackgroundFileName.isEmpty());
    QVERIFY(!BackgroundBitmap);
    f.form.TrackBar1->SetPosition(3);
    QCOMPARE(f.dialogs.filesOffered.size(), qsizetype(2));
    // Unticked: nothing is asked.
    f.form.CheckBox1->setChecked(false);
    f.form.TrackBar1->SetPosition(4);
    QCOMPARE(f.dialogs.filesOffered.size(), qsizetype(2));
}

void BackgroundTest::changeAsksAtOnceWithTheLastFileOffered()
{
    ComposeFixture f;
    f.UseRedBackground();
    ComposePreview();
    QVERIFY(DrawnBackground());
    const int before = CompositionCount();
    QTest::mouseClick(f.form.Button7, Qt::LeftButton); // Cancel this time
    QCOMPARE(CompositionCount() - before, 1);
    QCOMPARE(f.dialogs.filesOffered.size(), qsizetype(2));
    QCOMPARE(f.dialogs.filesOffered.last(), f.redPicture);
    QVERIFY(BackgroundFileName.isEmpty());
    QVERIFY(!DrawnBackground());
}

void BackgroundTest::tickingBeforeSetupComposesNothing()
{
    ComposeFixture f;
    const int before = CompositionCount();
    f.form.CheckBox1->click();
    QVERIFY(f.form.CheckBox1->Checked());
    QCOMPARE(CompositionCount(), before);
    QVERIFY(!PreviewMetafile);
    QVERIFY(f.dialogs.filesOffered.isEmpty());
    // After printer setup, ticking composes, and so asks.
    PreviewReady = 255;
    f.form.CheckBox1->click(); // cleared: composes without
    QVERIFY(PreviewMetafile);
    QVERIFY(f.dialogs.filesOffered.isEmpty());
    f.form.CheckBox1->click();
    QCOMPARE(f.dialogs.filesOffered.size(), qsizetype(1));
}

void BackgroundTest::removedFileFailsUntilAnotherIsChosen()
{
    ComposeFixture f;
    const QString file = f.dir.filePath(QStringLiteral("gone.png"));
    QVERIFY(Solid(Qt::green).save(file));
    f.UseBackground(file);
    ComposePreview();
    QVERIFY(QFile::remove(file));
    // The event loop runs between a change to the file and the user's next
    // step: that is where the window hears of it.
    QCoreApplication::processEvents();
    for (int i = 0; i < 2; ++i) {
        QTest::keyRelease(f.form.Edit4, Qt::Key_0);
        QCOMPARE(f.dialogs.errors.size(), std::size_t(i + 1));
        QVERIFY(f.dialogs.errors.back().text.contains(file));
    }
    f.dialogs.fileAnswers.push_back(f.redPicture);
    QTest::mouseClick(f.form.Button7, Qt::LeftButton);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(2));
    QCOMPARE(BackgroundFileName, f.redPicture);
    QVERIFY(DrawnBackground());
}

void BackgroundTest::replacedFileShowsItsNewContent()
{
    ComposeFixture f;
    const QString file = f.dir.filePath(QStringLiteral("card.png"));
    QVERIFY(Solid(Qt::green).save(file));
    f.UseBackground(file);
    ComposePreview();
    QCOMPARE(DrawnCorner(), QColor(Qt::green));
    ComposePreview();
    QCOMPARE(DrawnCorner(), QColor(Qt::green));
    // Same size, same name, rewritten in place.
    QVERIFY(Solid(Qt::blue).save(file));
    QCoreApplication::processEvents();
    ComposePreview();
    QCOMPARE(DrawnCorner(), QColor(Qt::blue));
    // Replaced by another file renamed over it, as many editors save.
    const QString saved = f.dir.filePath(QStringLiteral("card.png.new"));
    QVERIFY(Solid(Qt::yellow).save(saved, "png"));
    QVERIFY(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(file).constData()) == 0);
    QCoreApplication::processEvents();
    f.form.TrackBar1->SetPosition(3);
    QCOMPARE(DrawnCorner(), QColor(Qt::yellow));
}

void BackgroundTest::changesThatMakeTheFileReadAgain_data()
{
    QTest::addColumn<QString>("change"); // a shell command run in the top folder
    QTest::addColumn<bool>("reported");
    QTest::addRow("contents rewritten in place") << "cat a/b/other.png > a/b/card.png" << true;
    QTest::addRow("permissions changed") << "chmod 600 a/b/card.png" << true;
    QTest::addRow("times changed") << "touch a/b/card.png" << true;
    QTest::addRow("removed") << "rm a/b/card.png" << true;
    QTest::addRow("another file renamed over it") << "mv a/b/other.png a/b/card.png" << true;
    QTest::addRow("renamed away") << "mv a/b/card.png a/b/moved.png" << true;
    QTest::addRow("its folder renamed") << "mv a/b a/renamed" << true;
    QTest::addRow("a folder above renamed") << "mv a z" << true;
    QTest::addRow("its folder's permissions changed") << "chmod 700 a/b" << true;
    QTest::addRow("another file in its folder written") << "cat a/b/card.png > a/b/other.png" << false;
    QTest::addRow("a file created beside it") << "touch a/b/new.png" << false;
    QTest::addRow("a file beside it removed") << "rm a/b/other.png" << false;
    QTest::addRow("a folder beside its own renamed") << "mv a/c a/d" << false;
    QTest::addRow("the file read") << "cat a/b/card.png > /dev/null" << false;
}

void BackgroundTest::changesThatMakeTheFileReadAgain()
{
    QFETCH(QString, change);
    QFETCH(bool, reported);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b")) && QDir(dir.path()).mkpath(QStringLiteral("a/c")));
    const QString file = dir.filePath(QStringLiteral("a/b/card.png"));
    QVERIFY(Solid(Qt::green).save(file) && Solid(Qt::blue).save(dir.filePath(QStringLiteral("a/b/other.png"))));
    const auto read = ReadPicture(file, "png", {40, 30}, nullptr, ChangeCheck::Reported);
    // The test's folders are on a local disk, where every change is
    // reported: without a watch every step would ask the file system.
    QVERIFY2(read->watch, qPrintable(dir.path()));
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), change});
    QVERIFY(shell.waitForFinished() && shell.exitCode() == 0);
    QCoreApplication::processEvents();
    QCOMPARE(!read->watch->Unchanged(), reported);
}

void BackgroundTest::pathsThatCannotBeWatchedAreLookedAt()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real")));
    const QString file = dir.filePath(QStringLiteral("real/card.png"));
    QVERIFY(Solid(Qt::green).save(file));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link"))));
    // Through a link, the folders the path names are not the ones watched.
    const QString linked = dir.filePath(QStringLiteral("link/card.png"));
    QVERIFY(!ReadPicture(linked, "png", {40, 30}, nullptr, ChangeCheck::Reported)->watch);
    // Nor in a thread without an event loop to hear the reports.
    std::shared_ptr<const BackgroundPicture> inThread;
    std::thread([&] { inThread = ReadPicture(file, "png", {40, 30}, nullptr, ChangeCheck::Reported); }).join();
    QVERIFY(inThread && !inThread->watch);
    inThread.reset();
    // Then every read looks, and the change counts at once.
    const auto first = ReadPicture(linked, "png", {40, 30}, nullptr, ChangeCheck::Reported);
    QVERIFY(Solid(Qt::blue).save(file));
    const auto second = ReadPicture(linked, "png", {40, 30}, first, ChangeCheck::Reported);
    QCOMPARE(QColor(second->ImageFor({40, 30}, false).pixel(0, 0)), QColor(Qt::blue));
}

void BackgroundTest::tooLargeAPictureFailsClearly()
{
    ComposeFixture f;
    const QString file = f.dir.filePath(QStringLiteral("huge.png"));
    QImage huge(40000, 40000, QImage::Format_Mono);
    huge.fill(0);
    QVERIFY(huge.save(file));
    huge = QImage();
    f.UseBackground(file);
    try {
        ComposePreview();
        QFAIL("decoded");
    } catch (const EInvalidGraphic& e) {
        QVERIFY2(e.Message.contains(QStringLiteral("大きすぎて")), qPrintable(e.Message));
    }
}

// A picture cut off (an interrupted copy or download) is refused, naming
// the file, rather than drawn with its missing part filled in; the whole
// file, and one with its end but not its start of data, are drawn. Photo-
// like pictures: a flat one compresses to almost nothing.
void BackgroundTest::cutOffPictureIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kept"); // bytes kept, per cent of the file
    QTest::addColumn<int>("dropped"); // bytes dropped from the end besides
    QTest::addColumn<bool>("refused");
    for (const char* name : {"photo.jpg", "progressive.jpg", "photo.gif", "photo.png", "photo.bmp"}) {
        QTest::addRow("%s whole", name) << name << 100 << 0 << false;
        QTest::addRow("%s cut in half", name) << name << 50 << 0 << true;
        QTest::addRow("%s without its last byte", name) << name << 100 << 1 << true;
    }
    QTest::addRow("a JPEG whose end is followed by more bytes") << "tail.jpg" << 100 << 0 << false;
}

void BackgroundTest::cutOffPictureIsRefused()
{
    QFETCH(QString, name);
    QFETCH(int, kept);
    QFETCH(int, dropped);
    QFETCH(bool, refused);
    ComposeFixture f;
    const QImage photo = Photo();
    const QString file = f.dir.filePath(name);
    if (name.endsWith(QLatin1String(".gif"))) {
        // Qt writes no GIF: ImageMagick's, from the PNG.
        const QString png = f.dir.filePath(QStringLiteral("source.png"));
        QVERIFY(photo.save(png));
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/convert"))) {
            if (qgetenv("CI") == "true") QFAIL("ImageMagick is missing (package imagemagick)");
            QSKIP("ImageMagick is missing (package imagemagick)");
        }
        QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/convert"), {png, file}), 0);
    } else {
        QImageWriter writer(file, QFileInfo(file).suffix().toLatin1() == "jpg" ? "jpeg" : QFileInfo(file).suffix().toLatin1());
        writer.setProgressiveScanWrite(name.startsWith(QLatin1String("progressive")));
        QVERIFY2(writer.write(photo), qPrintable(writer.errorString()));
    }
    QFile out(file);
    QVERIFY(out.open(QIODevice::ReadWrite));
    QByteArray bytes = out.readAll();
    if (name.startsWith(QLatin1String("tail"))) bytes.append("\0\0trailing data of another program");
    bytes = bytes.left(bytes.size() * kept / 100 - dropped);
    QVERIFY(out.resize(0) && out.write(bytes) == bytes.size());
    out.close();
    f.UseBackground(file);
    try {
        ComposePreview();
        QVERIFY2(!refused, "a cut-off picture was drawn");
        QVERIFY(DrawnBackground());
    } catch (const EInvalidGraphic& e) {
        QVERIFY2(refused, qPrintable(e.Message));
        QCOMPARE(e.Message, QStringLiteral("背景の画像ファイル「%1」は途中で切れています (ファイルの終わりが欠けています)。"
                                           "コピーやダウンロードをやり直してください")
                                .arg(file));
    }
}

void BackgroundTest::pictureDamagedInsideIsRefused_data()
{
    QTest::addColumn<char>("fill");
    QTest::addColumn<QString>("said");
    // libjpeg reads past zeros and fills the rest grey, warning only.
    QTest::addRow("zeros in the middle of a JPEG") << '\0' << "は壊れています (Corrupt JPEG data";
    QTest::addRow("markers in the middle of a JPEG") << '\xFF' << "を読み込めません";
}

// A whole file damaged inside is refused, naming it, never drawn with a
// made-up part.
void BackgroundTest::pictureDamagedInsideIsRefused()
{
    QFETCH(char, fill);
    QFETCH(QString, said);
    ComposeFixture f;
    const QImage photo = Photo();
    const QString file = f.dir.filePath(QStringLiteral("photo.jpg"));
    QVERIFY(photo.save(file, "jpeg"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::ReadWrite));
    QByteArray bytes = out.readAll();
    for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 400; ++i) bytes[i] = fill;
    QVERIFY(out.seek(0) && out.write(bytes) == bytes.size());
    out.close();
    f.UseBackground(file);
    try {
        ComposePreview();
        QFAIL("a damaged picture was drawn");
    } catch (const EInvalidGraphic& e) {
        QCOMPARE(e.kind, EInvalidGraphic::Kind::Undecodable);
        QVERIFY2(e.Message.startsWith(QStringLiteral("背景の画像ファイル「%1」").arg(file)) && e.Message.contains(said),
                 qPrintable(e.Message));
    }
}

void BackgroundTest::placement_data()
{
    QTest::addColumn<QSize>("page");
    QTest::addColumn<TRect>("expected");
    QTest::addRow("A4 portrait") << QSize(4960, 7015) << TRect{0, 102, 496, 597};
    QTest::addRow("square") << QSize(3000, 3000) << TRect{0, 0, 300, 300};
    QTest::addRow("tall and narrow") << QSize(1000, 3500) << TRect{0, 125, 100, 225};
    QTest::addRow("A4 landscape") << QSize(7015, 4960) << TRect{0, 0, 701, 496};
}

void BackgroundTest::placement()
{
    QFETCH(QSize, page);
    QFETCH(TRect, expected);
    ComposeFixture f;
    ScriptedPrinter printer;
    printer.width = page.width();
    printer.height = page.height();
    f.UseRedBackground();
    f.form.Button6Click(&f.form);
    const draw::StretchImage* drawn = DrawnBackground();
    QVERIFY(drawn);
    QCOMPARE(drawn->rect, QRect(QPoint(expected.Left, expected.Top), QPoint(expected.Right - 1, expected.Bottom - 1)));
    if (page.width() <= page.height()) {
        QCOMPARE(BackgroundRect, expected);
        QCOMPARE(PortraitBackgroundRect(page.width(), page.height()), expected);
    } else {
        QCOMPARE(DrawRect, expected);
    }
}

void BackgroundTest::beforeSetupThePictureCoversThePreview()
{
    // With no printer set up the page is unknown; the picture covers the
    // whole preview and no error is shown.
    ComposeFixture f;
    f.UseRedBackground();
    QTest::mouseClick(f.form.Button7, Qt::LeftButton);
    QVERIFY(f.dialogs.errors.empty());
    QCOMPARE(DrawnBackground()->rect, QRect(0, 0, 496, 701));
    const QImage image = f.Preview();
    QVERIFY(IsRed(image.pixel(5, 5)));
    QVERIFY(IsRed(image.pixel(490, 695)));
}

void BackgroundTest::printedAtFullResolution()
{
    ComposeFixture f;
    ScriptedPrinter printer;
    // Finer than the preview: one-pixel stripes, 2000 wide.
    QImage stripes(2000, 1400, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y) stripes.setPixel(x, y, x % 2 ? 0xff000000u : 0xffffffffu);
    const QString file = f.dir.filePath(QStringLiteral("stripes.bmp"));
    QVERIFY(stripes.save(file));
    f.UseBackground(file);
    printer.width = 7000;
    printer.height = 4900; // landscape: the picture fills the page
    f.form.Button6Click(&f.form);
    f.form.Button4Click(&f.form);
    const TMetafile* printed = printer.drawnPictures.back();
    QCOMPARE(printed, PreviewMetafile.get());
    // Replayed at the page's size, the stripes are still there.
    QImage page(7000 / 5, 4900 / 5, QImage::Format_RGB32);
    {
        QPainter p(&page);
        p.scale(0.2, 0.2);
        printed->Replay(p, QRectF(0, 0, 7000, 4900));
    }
    // At 1/5 of the page, 2000 stripes over 1400 pixels are finer than a
    // pixel, but the preview (700 wide) would be blurred grey; compare
    // against the picture itself at full page size.
    QCOMPARE(DrawnBackground()->picture->Size(), QSize(2000, 1400));
    QImage full(2000, 1400, QImage::Format_RGB32);
    {
        QPainter p(&full);
        printed->Replay(p, QRectF(0, 0, 2000, 1400));
    }
    int sharp = 0;
    for (int x = 100; x < 300; ++x) sharp += qGray(full.pixel(x, 1000)) < 20 || qGray(full.pixel(x, 1000)) > 235;
    QVERIFY2(sharp > 190, qPrintable(QString::number(sharp)));
}

// With the printer set to take the background as a guide, the picture is
// the envelope itself: over the whole paper, not placed as a background.
// One without an envelope's outline is used as it is, said once.
void BackgroundTest::guideCoversTheWholePaper()
{
    ComposeFixture f;
    ScriptedPrinter printer;
    printer.SetBackgroundAsGuide(true);
    f.UseRedBackground();
    f.form.Button6Click(&f.form);
    const draw::StretchImage* drawn = DrawnBackground();
    QVERIFY(drawn);
    QVERIFY(drawn->guide);
    QVERIFY(drawn->rect.contains(QRect(0, 0, PreviewMetafile->Width(), PreviewMetafile->Height())));
    QCOMPARE(f.dialogs.warnings.size(), std::size_t(1));
    QCOMPARE(f.dialogs.warnings[0].text, QStringLiteral("封筒の輪郭が見つからないため、写真をそのまま使います"));
    const std::shared_ptr<const BackgroundPicture> straightened = drawn->picture;
    // A slider step finds the same guide, and says nothing again.
    f.form.TrackBar1->setValue(f.form.TrackBar1->value() + 3);
    QCOMPARE(DrawnBackground()->picture, straightened);
    QCOMPARE(f.dialogs.warnings.size(), std::size_t(1));
    // Taken as a background again, it is placed as one.
    printer.SetBackgroundAsGuide(false);
    f.form.TrackBar1->setValue(f.form.TrackBar1->value() - 3);
    QVERIFY(!DrawnBackground()->guide);
}

// Ticked in the printer setup dialog, kept by OK and shown when it opens
// again; Cancel changes nothing.
void BackgroundTest::guideIsAPrintingSetting()
{
    QTemporaryDir dir;
    TPrinter printer;
    printer.SetPdfFile(dir.filePath(QStringLiteral("a.pdf")),
                       QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    QString caption;
    QVERIFY(RunSetup(printer, [&](QDialog* d) {
        auto* guide = d->findChild<QCheckBox*>(QStringLiteral("backgroundAsGuide"));
        caption = guide->text();
        guide->setChecked(true);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }));
    QCOMPARE(caption, QStringLiteral("背景は下絵にする（印刷しない）"));
    QVERIFY(printer.BackgroundAsGuide());
    bool shown = false;
    RunSetup(printer, [&](QDialog* d) {
        auto* guide = d->findChild<QCheckBox*>(QStringLiteral("backgroundAsGuide"));
        shown = guide->isChecked();
        guide->setChecked(false);
        d->reject();
    });
    QVERIFY(shown);
    QVERIFY(printer.BackgroundAsGuide());
}

void BackgroundTest::onlyRegularFilesAreOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("named pipe") << "fifo";
    QTest::addRow("folder") << "folder";
    QTest::addRow("socket") << "socket";
    QTest::addRow("device") << "device";
}

void BackgroundTest::onlyRegularFilesAreOpened()
{
    // A pipe opened for reading would wait for a writer forever; the
    // composition must fail at once instead, every time.
    QFETCH(QString, kind);
    ComposeFixture f;
    QString file = f.dir.filePath(QStringLiteral("x.jpg"));
    int socketFd = -1;
    if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(file));
    } else if (kind == QLatin1String("socket")) {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(file);
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        QVERIFY(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    } else {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), f.dir.filePath(QStringLiteral("zero.jpg"))));
        file = f.dir.filePath(QStringLiteral("zero.jpg"));
    }
    f.UseBackground(file);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 2; ++i) {
        try {
            ComposePreview();
            QFAIL("composed over a file that is not a regular one");
        } catch (const EInvalidGraphic& e) {
            QVERIFY2(e.Message.contains(file), qPrintable(e.Message));
            QVERIFY2(e.Message.contains(QStringLiteral("通常のファイルではありません")), qPrintable(e.Message));
        }
    }
    QVERIFY(timer.elapsed() < 5000);
    if (socketFd >= 0) ::close(socketFd);
}

void BackgroundTest::largePhotoIsDrawn()
{
    // 48 megapixels, as a phone takes them: decoded at the preview's size.
    ComposeFixture f;
    QImage photo(8000, 6000, QImage::Format_RGB32);
    photo.fill(Qt::red);
    const QString file = f.dir.filePath(QStringLiteral("phone.jpg"));
    QVERIFY(photo.save(file, "jpeg", 80));
    photo = QImage();
    f.UseBackground(file);
    ComposePreview();
    QVERIFY(f.dialogs.errors.empty());
    QCOMPARE(DrawnBackground()->picture->Size(), QSize(8000, 6000));
    const QImage preview = f.Preview();
    QVERIFY(IsRed(preview.pixel(5, 5)));
    QVERIFY(IsRed(preview.pixel(490, 695)));
}

void BackgroundTest::exifOrientationIsApplied()
{
    // The sensor's picture: red on the left, blue on the right. Orientation
    // 6 says: turn it 90° clockwise to show it, red on top.
    QImage sensor(60, 40, QImage::Format_RGB32);
    sensor.fill(Qt::blue);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 30; ++x) sensor.setPixel(x, y, qRgb(255, 0, 0));
    ComposeFixture f;
    const QString file = f.dir.filePath(QStringLiteral("turned.jpg"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(JpegWithOrientation(sensor, 6));
    out.close();
    f.UseBackground(file);
    ComposePreview();
    QVERIFY(f.dialogs.errors.empty());
    QCOMPARE(DrawnBackground()->picture->Size(), QSize(40, 60));
    const QImage preview = f.Preview();
    QVERIFY(IsRed(preview.pixel(248, 10)));
    const QRgb bottom = preview.pixel(248, 690);
    QVERIFY(qBlue(bottom) > 200 && qRed(bottom) < 60);
}

void BackgroundTest::previewCopyIsKeptAndReleased()
{
    ComposeFixture f;
    QImage card(1000, 700, QImage::Format_RGB32);
    card.fill(Qt::red);
    const QString file = f.dir.filePath(QStringLiteral("card.png"));
    QVERIFY(card.save(file));
    f.UseBackground(file);
    ComposePreview();
    const auto picture = DrawnBackground()->picture;
    const QImage first = picture->ImageFor(QSize(496, 701), true);
    // A slider step reads the file again, finds it unchanged, and neither
    // decodes nor rescales.
    f.form.TrackBar1->SetPosition(5);
    QCOMPARE(DrawnBackground()->picture, picture);
    QCOMPARE(picture->ImageFor(QSize(496, 701), true).cacheKey(), first.cacheKey());
    // Unticked, the next composition lets go of it.
    f.form.CheckBox1->setChecked(false);
    ComposePreview();
    QVERIFY(!PreviewContext().LastBackground());
}

void BackgroundTest::screenShowsEverySliderStepWhole()
{
    // The window repaints only where a column was and now is; what the
    // screen then shows must be the whole preview, old places wiped.
    ComposeFixture f;
    QImage photo(300, 421, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x * 7 % 256, y * 3 % 256, (x ^ y) % 256));
    const QString file = f.dir.filePath(QStringLiteral("photo.png"));
    QVERIFY(photo.save(file));
    f.UseBackground(file);
    f.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    ComposePreview();
    QCoreApplication::processEvents();
    for (int step : {5, 17, -40, 41, 150, -3}) {
        f.form.TrackBar1->SetPosition(step);
        f.form.TrackBar6->SetPosition(-step / 2);
        QCoreApplication::processEvents();
    }
    QVERIFY(f.dialogs.errors.empty());
    const QRect visible = f.form.Image1->geometry() & f.form.rect();
    const QImage shown = f.form.screen()
                             ->grabWindow(f.form.winId(), visible.x(), visible.y(), visible.width(), visible.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage whole = f.form.Image1->grab(visible.translated(-f.form.Image1->pos()))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), whole.size());
    // Blending an antialiased edge under a clip may round one step apart;
    // a place not wiped differs by far more.
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = whole.pixel(x, y);
            differing += std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                         std::abs(qBlue(a) - qBlue(b)) > 2;
        }
    QCOMPARE(differing, 0);
}

QTEST_MAIN(BackgroundTest)
#include "test_background.moc"
