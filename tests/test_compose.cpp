// The envelope front as the family will print it: where each column stands,
// how wide it is, what it hides, and what a failure leaves behind.

#include "ComposeFixture.h"

#include <QTest>

#include <QtMath>

#include <climits>

class ComposeTest : public QObject {
    Q_OBJECT

private slots:
    void columnsAtTheirHomePositions();
    void offsetsMoveTheirOwnText_data();
    void offsetsMoveTheirOwnText();
    void oneNameStaysOnItsHomeColumn();
    void sizeLabelIsTheColumnWidth();
    void laterStripHidesWhatItOverlaps();
    void longTextIsCutNotWrapped();
    void offsetsWrapAroundWithoutHarm();
    void readingFailureChangesNothing();
    void drawingFailureLeavesAnEmptyPicture();
    void namesAreDrawnAsTyped();
    void previewButtonComposes();
    void previewIsDrawnAtDevicePixels_data();
    void previewIsDrawnAtDevicePixels();
    void backgroundIsReadAtTheScreensPixels();
};

void ComposeTest::columnsAtTheirHomePositions()
{
    ComposeFixture f;
    f.UseRedBackground();
    ComposePreview();
    QCOMPARE(DrawRect, (TRect{0, 0, 496, 701}));
    const QImage image = f.Preview();
    // Title: right edge on 248, 20 wide, from y = 50 down.
    QCOMPARE(WhiteRun(image, 60), std::make_pair(228, 248));
    QCOMPARE(FirstNonRedRow(image, 238), 50);
    // Names from y = 450, name 1 one "あ" to the right, name 2 one to the left.
    const int shift = f.NameShift();
    QVERIFY(shift > 5 && shift < 20);
    QCOMPARE(FirstNonRedRow(image, 248 + shift - 10), 450);
    const auto name2 = WhiteRun(image, 460);
    QCOMPARE(name2, std::make_pair(248 - shift - 20, 248 - shift));
    QCOMPARE(WhiteRun(image, 460, name2.second), std::make_pair(248 + shift - 20, 248 + shift));
    // Ink in the strips, black.
    int dark = 0;
    for (int y = 50; y < 100; ++y)
        for (int x = 228; x < 248; ++x) dark += IsDark(image.pixel(x, y));
    QVERIFY(dark > 20);
}

void ComposeTest::offsetsMoveTheirOwnText_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("titleRight");
    QTest::addColumn<int>("titleTop");
    QTest::addColumn<int>("name1Top");
    QTest::addRow("title right by 30") << "Edit5" << 30 << 278 << 50 << 450;
    QTest::addRow("title left by 150") << "Edit5" << -150 << 98 << 50 << 450;
    QTest::addRow("title down by 20") << "Edit4" << 20 << 248 << 70 << 450;
    QTest::addRow("title partly above the picture") << "Edit4" << -60 << 248 << 0 << 450;
    QTest::addRow("name 1 down by 40") << "Edit6" << 40 << 248 << 50 << 490;
    QTest::addRow("typed beyond the slider") << "Edit5" << 200 << 448 << 50 << 450;
}

void ComposeTest::offsetsMoveTheirOwnText()
{
    QFETCH(QString, box);
    QFETCH(int, value);
    QFETCH(int, titleRight);
    QFETCH(int, titleTop);
    QFETCH(int, name1Top);
    ComposeFixture f;
    f.UseRedBackground();
    f.form.findChild<TEdit*>(box)->SetText(IntToStr(value));
    ComposePreview();
    const QImage image = f.Preview();
    QCOMPARE(WhiteRun(image, titleTop + 5).second, titleRight);
    QCOMPARE(FirstNonRedRow(image, titleRight - 10), titleTop);
    QCOMPARE(FirstNonRedRow(image, 248 + f.NameShift() - 10), name1Top);
}

void ComposeTest::oneNameStaysOnItsHomeColumn()
{
    ComposeFixture f;
    f.UseRedBackground();
    f.form.Edit3->SetText(QString());
    f.form.Edit8->SetText(QStringLiteral("300"));
    f.form.Edit9->SetText(QStringLiteral("-300"));
    ComposePreview();
    const QImage image = f.Preview();
    QCOMPARE(WhiteRun(image, 460), std::make_pair(228, 248));
    QCOMPARE(WhiteRun(image, 460, 248).first, -1);

    // A single space is a second name: name 1 moves right.
    f.form.Edit3->SetText(QStringLiteral(" "));
    f.dialogs.fileAnswers.clear();
    ComposePreview();
    QCOMPARE(WhiteRun(f.Preview(), 460).second, 248 + f.NameShift());
}

void ComposeTest::sizeLabelIsTheColumnWidth()
{
    ComposeFixture f;
    f.UseRedBackground();
    f.form.Label2->SetCaption(QStringLiteral("33"));
    ComposePreview();
    QCOMPARE(WhiteRun(f.Preview(), 60), std::make_pair(248 - 33, 248));
}

void ComposeTest::laterStripHidesWhatItOverlaps()
{
    ComposeFixture f;
    f.form.Edit2->SetText(QStringLiteral("一一一一"));
    f.form.Edit3->SetText(QStringLiteral("　　")); // two ideographic spaces: a blank strip
    // Name 2 moved onto name 1's column: its white strip covers name 1's top.
    f.form.Edit9->SetText(IntToStr(2 * f.NameShift()));
    ComposePreview();
    const QImage image = f.Preview();
    const int right = 248 + f.NameShift();
    auto darkIn = [&](int top, int bottom) {
        int dark = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = right - 20; x < right; ++x) dark += IsDark(image.pixel(x, y));
        return dark;
    };
    const int stripLength = 2 * f.NameShift(); // two em-wide spaces, about
    QCOMPARE(darkIn(450, 450 + stripLength - 1), 0);
    QVERIFY(darkIn(450 + stripLength + 1, 450 + 4 * f.NameShift()) > 0);
}

void ComposeTest::longTextIsCutNotWrapped()
{
    ComposeFixture f;
    f.UseRedBackground();
    f.form.Edit1->SetText(QString(200, QChar(u'永')));
    ComposePreview();
    const QImage image = f.Preview();
    // One column to the bottom edge and nothing beside it.
    QCOMPARE(WhiteRun(image, 700), std::make_pair(228, 248));
    QCOMPARE(WhiteRun(image, 300), std::make_pair(228, 248));
}

void ComposeTest::offsetsWrapAroundWithoutHarm()
{
    ComposeFixture f;
    f.UseRedBackground();
    f.form.Edit5->SetText(QStringLiteral("2147483647"));
    ComposePreview();
    // 2147483647 + 248 wraps to a large negative x: the title is outside.
    QCOMPARE(WhiteRun(f.Preview(), 60).first, -1);
}

void ComposeTest::readingFailureChangesNothing()
{
    ComposeFixture f;
    ComposePreview();
    const auto before = PreviewMetafile;
    const TRect rectBefore = DrawRect;
    f.form.Edit1->SetText(QStringLiteral("新しい題"));
    f.form.Edit4->SetText(QStringLiteral("four"));
    f.form.Edit7->SetText(QStringLiteral("seven"));
    f.form.Edit8->SetText(QStringLiteral("eight"));
    try {
        ComposePreview();
        QFAIL("no error");
    } catch (const EConvertError& e) {
        // Edit7 is read before Edit4 and Edit8.
        QCOMPARE(e.Message, QStringLiteral("''seven'' は整数ではありません"));
    }
    QCOMPARE(PreviewMetafile, before);
    QCOMPARE(f.form.Image1->Picture(), std::shared_ptr<const TMetafile>(before));
    QCOMPARE(DrawRect, rectBefore);
    QCOMPARE(FromAnsi(TitleText), QStringLiteral("お年玉"));
}

void ComposeTest::drawingFailureLeavesAnEmptyPicture()
{
    ComposeFixture f;
    ComposePreview();
    const auto shown = f.form.Image1->Picture();
    f.form.Edit1->SetText(QStringLiteral("新しい題"));
    f.form.Image1->resize(300, 400);
    f.form.Label4->SetCaption(QStringLiteral("大"));
    QVERIFY_THROWS_EXCEPTION(EConvertError, ComposePreview());
    QVERIFY(PreviewMetafile != shown);
    QVERIFY(PreviewMetafile->Empty());
    QCOMPARE(PreviewMetafile->Width(), 300);
    QCOMPARE(PreviewMetafile->Height(), 400);
    QCOMPARE(DrawRect, (TRect{0, 0, 300, 400}));
    QCOMPARE(FromAnsi(TitleText), QStringLiteral("新しい題"));
    QCOMPARE(f.form.Image1->Picture(), shown);
}

void ComposeTest::namesAreDrawnAsTyped()
{
    ComposeFixture f;
    f.form.Edit2->SetText(QStringLiteral("𠮷田"));
    f.form.Edit3->SetText(QStringLiteral("髙橋"));
    ComposePreview();
    QCOMPARE(FromAnsi(Name1Text), QStringLiteral("𠮷田"));
    QCOMPARE(FromAnsi(Name2Text), QStringLiteral("髙橋"));
    // And drawn: every glyph a real one in the default faces, no box.
    for (const QString& name : {QStringLiteral("𠮷田"), QStringLiteral("髙橋"), QStringLiteral("﨑")}) {
        const auto line = DefaultTextEngine().Shape(f.form.Label3->Caption(), 20, name);
        QCOMPARE(line->glyphs.size(), std::size_t(name.toUcs4().size()));
        for (const PlacedGlyph& g : line->glyphs) QVERIFY2(g.glyph != 0, qPrintable(name));
    }
}

void ComposeTest::previewButtonComposes()
{
    ComposeFixture f;
    const int before = CompositionCount();
    f.form.Button3->setEnabled(true);
    QTest::mouseClick(f.form.Button3, Qt::LeftButton);
    QCOMPARE(CompositionCount(), before + 1);
    QVERIFY(f.form.Image1->Picture());
    QCOMPARE(f.form.Image1->Picture(), std::shared_ptr<const TMetafile>(PreviewMetafile));
}

void ComposeTest::previewIsDrawnAtDevicePixels_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addRow("one and a quarter") << 1.25;
    QTest::addRow("one and a half") << 1.5;
    QTest::addRow("double") << 2.0;
    QTest::addRow("triple") << 3.0;
}

void ComposeTest::previewIsDrawnAtDevicePixels()
{
    // The window on a screen of this pixel ratio must show what the picture
    // gives when drawn natively at that many pixels: text masks and the
    // background made for the device, not a 1× preview scaled up.
    QFETCH(double, ratio);
    ComposeFixture f;
    QImage photo(300, 421, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x * 7 % 256, y * 3 % 256, (x ^ y) % 256));
    const QString file = f.dir.filePath(QStringLiteral("photo.png"));
    QVERIFY(photo.save(file));
    f.UseBackground(file);
    f.form.Edit1->SetText(QStringLiteral("御年玉"));
    ComposePreview();
    const TMetafile& picture = *f.form.Image1->Picture();
    const QSize device(qCeil(picture.Width() * ratio), qCeil(picture.Height() * ratio));

    QImage screen(device, QImage::Format_RGB32);
    screen.setDevicePixelRatio(ratio);
    screen.fill(Qt::gray);
    // Without the window's background beneath: what shows through the
    // half-covered last row is then the same grey in both.
    f.form.Image1->render(&screen, QPoint(), QRegion(), QWidget::DrawChildren);
    screen.setDevicePixelRatio(1);

    QImage native(device, QImage::Format_RGB32);
    native.fill(Qt::gray);
    {
        QPainter p(&native);
        picture.Replay(p, QRectF(0, 0, picture.Width() * ratio, picture.Height() * ratio));
    }
    int differing = 0;
    for (int y = 0; y < device.height(); ++y)
        for (int x = 0; x < device.width(); ++x) differing += screen.pixel(x, y) != native.pixel(x, y);
    QCOMPARE(differing, 0);
}

void ComposeTest::backgroundIsReadAtTheScreensPixels()
{
    // The preview's copy of the picture is made once, at the pixels this
    // screen shows it with (CTest runs this also at a ratio of 1.5), so that
    // showing it decodes nothing again.
    ComposeFixture f;
    f.UseRedBackground();
    ComposePreview();
    const draw::StretchImage* background = nullptr;
    for (const draw::Command& c : PreviewMetafile->Commands())
        if (!background) background = std::get_if<draw::StretchImage>(&c);
    QVERIFY(background);
    const qreal ratio = f.form.Image1->devicePixelRatioF();
    const QSize device(qCeil(background->rect.width() * ratio), qCeil(background->rect.height() * ratio));
    // A copy not kept is decoded afresh at each call; the kept one is the
    // same image each time.
    const qint64 kept = background->picture->ImageFor(device, false).cacheKey();
    QCOMPARE(background->picture->ImageFor(device, false).cacheKey(), kept);
    f.form.Image1->grab();
    QCOMPARE(background->picture->ImageFor(device, false).cacheKey(), kept);
}

QTEST_MAIN(ComposeTest)
#include "test_compose.moc"
