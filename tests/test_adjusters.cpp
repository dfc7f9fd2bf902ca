// The position adjusters and the font choosers: what a key release, a slider
// move or a font choice writes, and how many compositions it starts.

#include "ComposeFixture.h"
#include "mainwindow/FontDialog.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QTest>

namespace {

// The title's column: the first text the latest composition drew.
QRectF TitleStrip()
{
    // Takes the first text column in drawing order and stops there. PreviewMetafile is
    // dereferenced unchecked, so call this only after something has been composed.
    for (const draw::Command& c : PreviewMetafile->Commands())
        if (const auto* text = std::get_if<draw::TextColumn>(&c)) return text->strip;
    // A composition without text gives an empty rectangle, so its width, top and right edge read
    // as 0.
    return {};
}

// The title column's right edge as composed, less its home position.
int ComposedTitleOffset()
{
    // Home puts the column's right edge on the middle of the preview. On a preview 496 wide the
    // middle is 248, so a right edge at 253 gives an offset of 5.
    return int(TitleStrip().right()) - PreviewMetafile->Width() / 2;
}

// Composes once over a background picture that BreakPicture() later turns
// into a file that is no longer a picture.
QString UseBreakableBackground(ComposeFixture& f)
{
    f.form.Button6Click(&f.form);
    const QString file = f.dir.filePath(QStringLiteral("photo.png"));
    // Works on a copy, because BreakPicture() overwrites the file it is given and the fixture's
    // own red picture has to stay readable.
    QFile::copy(f.redPicture, file);
    f.UseBackground(file);
    // Composing while the picture is still good means that a later error can only come from what
    // the test does to the file afterwards.
    ComposePreview();
    return file;
}

// The window hears of a change to its picture file from its event loop,
// which always runs between the change and the user's next action.
void BreakPicture(const QString& file)
{
    // The name keeps its .png ending while the contents become plain text. Closing before
    // processEvents() puts the new contents on disk before the window handles the change.
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write("no longer a picture");
    out.close();
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the slot of the same name. The tests build their own form, but PreviewMetafile and
// the composition count are global, so counts are compared as differences.
class AdjustersTest : public QObject {
    Q_OBJECT

private slots:
    void keyRelease_data();
    void keyRelease();
    void anyKeyComposesOnce();
    void dragFollowsEveryStep();
    void sliderKeysNotifyEvenAtTheEnds();
    void pastedTextWaitsForAKeyRelease();
    void boxesAreIndependent();

    void fontChoiceWritesFaceAndSize();
    void cancelledFontChoiceChangesNothing();
    void eachChooserOpensOnItsOwnFaceAndSize();
    void pointSizeAtEachResolution_data();
    void pointSizeAtEachResolution();
    void fontDialogOffersVerticalForms();
    void fontDialogShowsItsSizeAndTheStandInFace();
    void typingAFaceNameSelectsItInTheList_data();
    void typingAFaceNameSelectsItInTheList();
    void oneKeyReleaseShowsOneError_data();
    void oneKeyReleaseShowsOneError();
    void screenReaderHearsTheChoicesAndThePreview();
    void heldMouseStopsAtTheFirstBox_data();
    void heldMouseStopsAtTheFirstBox();
    void heldKeyStopsAtTheFirstBox_data();
    void heldKeyStopsAtTheFirstBox();
};

// The rows follow one path: the key handler reads the box and moves the slider, and a slider that
// moves writes its position back to the box and composes. After a valid number the key handler
// then composes itself, making two compositions, or one if the slider stood still. Text that is no
// number sets box and slider to 0, and then only a moving slider composes.
void AdjustersTest::keyRelease_data()
{
    QTest::addColumn<int>("sliderBefore");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("boxAfter");
    QTest::addColumn<int>("sliderAfter");
    QTest::addColumn<int>("compositions");
    QTest::addColumn<int>("offset"); // INT_MIN: none composed

    // A mark outside the offsets used in the rows, since 0 is itself a valid composed offset and
    // could not stand for "nothing composed".
    const int none = INT_MIN;
    QTest::addRow("typed 5") << 0 << "5" << "5" << 5 << 2 << 5;
    QTest::addRow("arrow key, nothing typed") << 5 << "5" << "5" << 5 << 1 << 5;
    // 200 is cut to the slider's end at 150. The slider moves from 20, so its handler replaces the
    // box text, and the second composition already reads 150.
    QTest::addRow("clamped to 150") << 20 << "200" << "150" << 150 << 2 << 150;
    // 1500 is also cut to 150, but the slider is there already and does not notify. The box
    // therefore keeps 1500, and the composition uses the box's number, not the slider's.
    QTest::addRow("beyond the end already reached") << 150 << "1500" << "1500" << 150 << 1 << 1500;
    QTest::addRow("below the start already reached") << -150 << "-999" << "-999" << -150 << 1 << -999;
    QTest::addRow("plus sign") << 0 << "+5" << "5" << 5 << 2 << 5;
    // With the slider already at 5 nothing rewrites the box, so the plus sign stays. In the row
    // before, the moving slider replaced it with a plain 5.
    QTest::addRow("plus sign, same position") << 5 << "+5" << "+5" << 5 << 1 << 5;
    QTest::addRow("leading blank") << 7 << " 7" << " 7" << 7 << 1 << 7;
    QTest::addRow("leading zeros") << 0 << "007" << "7" << 7 << 2 << 7;
    // A dollar sign, x or 0x starts a hexadecimal number: $1F is 1 × 16 + 15 = 31. The moved
    // slider writes it back in decimal.
    QTest::addRow("hexadecimal") << 0 << "$1F" << "31" << 31 << 2 << 31;
    QTest::addRow("minus zero") << 0 << "-0" << "-0" << 0 << 1 << 0;
    QTest::addRow("minus alone, slider moved") << 30 << "-" << "0" << 0 << 1 << 0;
    // The slider is already at 0, so its handler does not run and nothing composes, although the
    // box text is still replaced by 0.
    QTest::addRow("minus alone, slider at 0") << 0 << "-" << "0" << 0 << 0 << none;
    QTest::addRow("empty") << 30 << "" << "0" << 0 << 1 << 0;
    QTest::addRow("letters") << 30 << "abc" << "0" << 0 << 1 << 0;
    // A blank before the number is accepted, as in the " 7" row, but one after it makes the text
    // no number.
    QTest::addRow("trailing blank") << 30 << "7 " << "0" << 0 << 1 << 0;
    QTest::addRow("largest integer") << 30 << "2147483647" << "150" << 150 << 2 << 150;
    // 2147483647 is the largest 32-bit integer and is merely cut to 150. One more does not fit, so
    // it counts as no number and gives 0, not 150.
    QTest::addRow("one past the largest") << 30 << "2147483648" << "0" << 0 << 1 << 0;
    QTest::addRow("x10") << 0 << "x10" << "16" << 16 << 2 << 16;
    QTest::addRow("0x10") << 0 << "0x10" << "16" << 16 << 2 << 16;
    QTest::addRow("blank after minus") << 30 << "- 5" << "0" << 0 << 1 << 0;
    QTest::addRow("two minus signs") << 30 << "--5" << "0" << 0 << 1 << 0;
    QTest::addRow("decimal point") << 30 << "1.5" << "0" << 0 << 1 << 0;
    QTest::addRow("exponent") << 30 << "1e3" << "0" << 0 << 1 << 0;
    QTest::addRow("full-width digit") << 30 << "５" << "0" << 0 << 1 << 0;
}

void AdjustersTest::keyRelease()
{
    QFETCH(int, sliderBefore);
    QFETCH(QString, text);
    QFETCH(QString, boxAfter);
    QFETCH(int, sliderAfter);
    QFETCH(int, compositions);
    QFETCH(int, offset);
    ComposeFixture f;
    // The slider goes first: moving it writes its position into the box, which would wipe out the
    // row's text if that were set before.
    f.form.TrackBar2->SetPosition(sliderBefore);
    f.form.Edit5->SetText(text);
    // Cleared so that a metafile found afterwards must come from this key release. The count is
    // read after the slider was placed, because placing it can compose too.
    PreviewMetafile.reset();
    const int before = CompositionCount();
    // Sends a release without a press, so no character enters the box. The handler works on the
    // text already there, whichever key is named.
    QTest::keyRelease(f.form.Edit5, Qt::Key_5);
    QCOMPARE(f.form.Edit5->Text(), boxAfter);
    QCOMPARE(f.form.TrackBar2->Position(), sliderAfter);
    QCOMPARE(CompositionCount() - before, compositions);
    if (offset == INT_MIN) {
        QVERIFY(!PreviewMetafile);
    } else {
        QCOMPARE(ComposedTitleOffset(), offset);
    }
    // Text that is no number is corrected silently on a key release; it does not lead to an error
    // box.
    QVERIFY(f.dialogs.errors.empty());
}

// Keys that change no text still compose. The box and its slider both stay at 0, so the slider's
// handler adds no second composition.
void AdjustersTest::anyKeyComposesOnce()
{
    ComposeFixture f;
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Shift, Qt::Key_Home, Qt::Key_Tab}) {
        const int before = CompositionCount();
        QTest::keyRelease(f.form.Edit4, key);
        QCOMPARE(CompositionCount() - before, 1);
    }
    // Writing a box from the program runs no key handler.
    const int before = CompositionCount();
    f.form.Edit4->SetText(QStringLiteral("12"));
    QCOMPARE(CompositionCount(), before);
}

void AdjustersTest::dragFollowsEveryStep()
{
    ComposeFixture f;
    QStringList seen;
    // Records the box's text at each notification. The first entry being "1" shows that the box
    // was already written by the time this listener ran.
    connect(f.form.TrackBar1, &TTrackBar::Change, &f.form, [&] { seen << f.form.Edit4->Text(); });
    const int before = CompositionCount();
    f.form.TrackBar1->setSliderDown(true);
    for (int p = 1; p <= 10; ++p) f.form.TrackBar1->setSliderPosition(p);
    f.form.TrackBar1->setSliderDown(false); // the end of the drag notifies too
    // Ten positions plus the end of the drag make 11, although letting go does not change the
    // position.
    QCOMPARE(CompositionCount() - before, 11);
    QCOMPARE(seen.size(), 11);
    QCOMPARE(seen.first(), QStringLiteral("1"));
    QCOMPARE(f.form.Edit4->Text(), QStringLiteral("10"));
    // The title's top stands 10 below its home.
    QCOMPARE(TitleStrip().top(), 60.0);
}

void AdjustersTest::sliderKeysNotifyEvenAtTheEnds()
{
    ComposeFixture f;
    int before = CompositionCount();
    // A page step is 2, so from 0 the slider goes to 2 and its handler writes that into the box.
    QTest::keyClick(f.form.TrackBar3, Qt::Key_PageUp);
    QCOMPARE(f.form.TrackBar3->Position(), 2);
    QCOMPARE(f.form.Edit6->Text(), QStringLiteral("2"));
    QCOMPARE(CompositionCount() - before, 1);
    QTest::keyClick(f.form.TrackBar3, Qt::Key_Home);
    QCOMPARE(f.form.Edit6->Text(), QStringLiteral("-150"));
    // Counted anew, because the first Home moved the slider to -150 and composed. The second moves
    // nothing and still composes once, unlike a box's key release that leaves the slider where it
    // is.
    before = CompositionCount();
    QTest::keyClick(f.form.TrackBar3, Qt::Key_Home);
    QCOMPARE(CompositionCount() - before, 1);
    QCOMPARE(f.form.TrackBar3->Position(), -150);
}

void AdjustersTest::pastedTextWaitsForAKeyRelease()
{
    ComposeFixture f;
    // Stands in for a paste: text set by the program runs no key handler, so the bad text remains
    // for the button to find.
    f.form.Edit6->SetText(QStringLiteral("oops"));
    // A click on a disabled button does nothing, so the button is enabled by hand here.
    f.form.Button3->setEnabled(true);
    QTest::mouseClick(f.form.Button3, Qt::LeftButton);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    QCOMPARE(f.dialogs.errors[0].text, QStringLiteral("''oops'' は整数ではありません."));
    QTest::keyRelease(f.form.Edit6, Qt::Key_S);
    QCOMPARE(f.form.Edit6->Text(), QStringLiteral("0"));
}

// Edit7 belongs to TrackBar4. The two loops go through the other five sliders and the other five
// boxes, which must still be at 0.
void AdjustersTest::boxesAreIndependent()
{
    ComposeFixture f;
    f.form.Edit7->SetText(QStringLiteral("40"));
    QTest::keyRelease(f.form.Edit7, Qt::Key_0);
    QCOMPARE(f.form.TrackBar4->Position(), 40);
    for (TTrackBar* s : {f.form.TrackBar1, f.form.TrackBar2, f.form.TrackBar3, f.form.TrackBar5, f.form.TrackBar6})
        QCOMPARE(s->Position(), 0);
    for (TEdit* b : {f.form.Edit4, f.form.Edit5, f.form.Edit6, f.form.Edit8, f.form.Edit9})
        QCOMPARE(b->Text(), QStringLiteral("0"));
}

void AdjustersTest::fontChoiceWritesFaceAndSize()
{
    ComposeFixture f;
    TFont chosen = f.form.FontDialog1->Font;
    chosen.Name = QStringLiteral("@Noto Sans CJK JP");
    // A negative height is the character height in pixels: 32 × 72 / 96 = 24 points.
    chosen.Height = -32; // 24 points at 96 dpi
    chosen.PixelsPerInch = 96;
    chosen.Bold = true;
    // The answer is queued before the click, because the scripted dialog answers while the click
    // is being handled.
    f.dialogs.fontAnswers.push_back(chosen);
    const int before = CompositionCount();
    QTest::mouseClick(f.form.Button1, Qt::LeftButton);
    QCOMPARE(f.form.Label1->Caption(), QStringLiteral("@Noto Sans CJK JP"));
    QCOMPARE(f.form.Label2->Caption(), QStringLiteral("24"));
    QCOMPARE(f.form.Label3->Caption(), QStringLiteral("@メイリオ"));
    // Face and size are two labels but one choice, so they cost one composition together.
    QCOMPARE(CompositionCount() - before, 1);
    QVERIFY(f.dialogs.errors.empty());
    // The title column is now 24 wide.
    QCOMPARE(TitleStrip().width(), 24.0);
}

void AdjustersTest::cancelledFontChoiceChangesNothing()
{
    ComposeFixture f;
    const int before = CompositionCount();
    QTest::mouseClick(f.form.Button2, Qt::LeftButton); // no answer: Cancel
    // Shows that the chooser did open, so the unchanged labels come from Cancel and not from a
    // click that did nothing.
    QCOMPARE(f.dialogs.fontsOffered.size(), std::size_t(1));
    QCOMPARE(f.form.Label3->Caption(), QStringLiteral("@メイリオ"));
    QCOMPARE(f.form.Label4->Caption(), QStringLiteral("20"));
    QCOMPARE(CompositionCount(), before);
}

void AdjustersTest::eachChooserOpensOnItsOwnFaceAndSize()
{
    ComposeFixture f;
    TFont chosen = f.form.FontDialog1->Font;
    chosen.Name = QStringLiteral("@衡山毛筆フォント行書");
    // MulDiv rounds to the nearest whole pixel. At 96 dpi, 28 points become 37.33, so 37 pixels,
    // and back again 27.75, so 28 points.
    chosen.Height = -MulDiv(28, chosen.PixelsPerInch, 72);
    f.dialogs.fontAnswers.push_back(chosen);
    QTest::mouseClick(f.form.Button1, Qt::LeftButton);
    QCOMPARE(f.form.Label2->Caption(), QStringLiteral("28"));
    f.dialogs.fontAnswers.push_back(std::nullopt);
    QTest::mouseClick(f.form.Button2, Qt::LeftButton);
    f.dialogs.fontAnswers.push_back(std::nullopt);
    QTest::mouseClick(f.form.Button1, Qt::LeftButton);
    QCOMPARE(f.dialogs.fontsOffered.size(), std::size_t(3));
    // The title's opens on the default the first time, the names' on
    // theirs after the title's was changed, the title's on its choice.
    const std::pair<QString, int> expected[] = {
        {QStringLiteral("@メイリオ"), 20}, {QStringLiteral("@メイリオ"), 20}, {QStringLiteral("@衡山毛筆フォント行書"), 28}};
    for (std::size_t i = 0; i < 3; ++i) {
        QCOMPARE(f.dialogs.fontsOffered[i].Name, expected[i].first);
        QCOMPARE(f.dialogs.fontsOffered[i].Size(), expected[i].second);
    }
    QCOMPARE(f.form.Label3->Caption(), QStringLiteral("@メイリオ"));
    QCOMPARE(f.form.Label4->Caption(), QStringLiteral("20"));
}

void AdjustersTest::pointSizeAtEachResolution_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addRow("96 dpi") << 96;
    QTest::addRow("120 dpi") << 120;
    QTest::addRow("144 dpi") << 144;
}

// Each size goes through three rounds: Cancel, to learn what the dialog opens with; OK on exactly
// that; and OK with only the face changed to a brush face. The size label must be the same after
// each.
void AdjustersTest::pointSizeAtEachResolution()
{
    QFETCH(int, dpi);
    // Declared before the form so that it is destroyed after it.
    ScriptedDialogs dialogs;
    TForm1 form(nullptr, dpi);
    form.FormCreate(&form);
    // OK on what the dialog opens with changes nothing, at any resolution:
    // only a brush face picked keeps the size.
    for (int size : {20, 7, 9, 11, 13, 28, 72}) {
        form.Label4->SetCaption(IntToStr(size));
        dialogs.fontAnswers.push_back(std::nullopt);
        form.Button2Click(&form);
        // Kept as a copy, since the next click adds another entry to fontsOffered.
        TFont offered = dialogs.fontsOffered.back();
        QCOMPARE(offered.Size(), size);
        dialogs.fontAnswers.push_back(offered);
        form.Button2Click(&form);
        QCOMPARE(form.Label3->Caption(), QStringLiteral("@メイリオ"));
        QCOMPARE(form.Label4->Caption(), IntToStr(size));
        offered.Name = QStringLiteral("@衡山毛筆フォント行書");
        dialogs.fontAnswers.push_back(offered);
        form.Button2Click(&form);
        QCOMPARE(form.Label4->Caption(), IntToStr(size));
        // Puts the face back, because the next size's first two rounds start from it and check for
        // it.
        form.Label3->SetCaption(QStringLiteral("@メイリオ"));
    }
}

// Depends on the fonts installed: the families named here must be present on the machine that runs
// the test.
void AdjustersTest::fontDialogOffersVerticalForms()
{
    const QStringList faces = FontDialogFaces();
    // Japanese families under their Japanese names, with an "@" form.
    for (const char* name : {"IPAex明朝", "IPAexゴシック", "衡山毛筆フォント"}) {
        QVERIFY2(faces.contains(QString::fromUtf8(name)), name);
        QVERIFY2(faces.contains(u'@' + QString::fromUtf8(name)), name);
    }
    QVERIFY(!faces.contains(QStringLiteral("IPAexMincho")));
    // A family with no Japanese name keeps its own; a Latin-only face has
    // no vertical form.
    QVERIFY(faces.contains(QStringLiteral("Noto Sans CJK JP")));
    QVERIFY(faces.contains(QStringLiteral("DejaVu Sans")));
    QVERIFY(!faces.contains(QStringLiteral("@DejaVu Sans")));
    // Both spellings name the same face.
    FontLibrary& fonts = DefaultTextEngine().Fonts();
    // Compares addresses, not names: both spellings must lead to the very same face object.
    QCOMPARE(&fonts.Match(QStringLiteral("IPAexMincho")).Primary(), &fonts.Match(QStringLiteral("IPAex明朝")).Primary());
}

void AdjustersTest::fontDialogShowsItsSizeAndTheStandInFace()
{
    TFont font;
    font.Name = QStringLiteral("@メイリオ");
    font.PixelsPerInch = 96;
    font.Height = -MulDiv(10, 96, 72);
    QString shownSize, markedSize, standIn;
    // RunFontDialog() blocks in the dialog's own event loop, so the timer is set first and fires
    // inside it. The values are stored and compared later, because a failing QCOMPARE would return
    // from the lambda before reject() and leave the dialog open.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("sizes"));
        // In a combo box that can be edited, the text shown and the marked list entry can differ,
        // so both are read.
        shownSize = sizes->currentText();
        markedSize = sizes->itemText(sizes->currentIndex());
        standIn = dialog->findChild<QLabel*>(QStringLiteral("standIn"))->text();
        dialog->reject();
    });
    QVERIFY(!RunFontDialog(nullptr, font));
    QCOMPARE(shownSize, QStringLiteral("10"));
    QCOMPARE(markedSize, QStringLiteral("10"));
    // Asks the font library which family it really uses for the name without its "@". The dialog's
    // note has to name both the face wanted and that family.
    const QString used = DefaultTextEngine().Fonts().Match(QStringLiteral("メイリオ")).PrimaryFamilyName();
    QVERIFY(!used.isEmpty());
    QVERIFY2(standIn.contains(QStringLiteral("メイリオ")) && standIn.contains(used), qPrintable(standIn));
}

void AdjustersTest::typingAFaceNameSelectsItInTheList_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("selected"); // empty: the list stays where it was
    QTest::addRow("a whole name, in other case") << "ipaex明朝" << "IPAex明朝";
    QTest::addRow("a Latin beginning, key by key") << "dejavu serif" << "DejaVu Serif";
    QTest::addRow("the beginning of a vertical form") << "@IPAex明" << "@IPAex明朝";
    QTest::addRow("the beginning of a brush face") << "衡山毛筆" << "衡山毛筆フォント";
    QTest::addRow("nothing any face is called") << "#" << "";
}

void AdjustersTest::typingAFaceNameSelectsItInTheList()
{
    QFETCH(QString, typed);
    QFETCH(QString, selected);
    TFont font;
    font.Name = QStringLiteral("DejaVu Sans");
    QString current, box;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("name"));
        auto* faces = dialog->findChild<QListWidget*>(QStringLiteral("faces"));
        name->setFocus();
        // With the old name selected, the first character typed replaces it instead of being added
        // to it.
        name->selectAll();
        // Latin letters as keys, Japanese as the input method commits them.
        for (const QChar c : typed) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(name, c.toLatin1());
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(c);
                QApplication::sendEvent(name, &commit);
            }
        }
        current = faces->currentItem() ? faces->currentItem()->text() : QString();
        box = name->text();
        // Being current is not enough: the row must lie wholly inside the visible part of the
        // list. This is measured while the dialog is still open.
        shown = faces->currentItem() && faces->viewport()->rect().contains(faces->visualItemRect(faces->currentItem()));
        dialog->reject();
    });
    QVERIFY(!RunFontDialog(nullptr, font));
    // Selecting a face in the list must not complete or correct the text being typed.
    QCOMPARE(box, typed);
    if (selected.isEmpty()) {
        QCOMPARE(current, QStringLiteral("DejaVu Sans"));
        return;
    }
    QCOMPARE(current, selected);
    QVERIFY(shown);
}

void AdjustersTest::oneKeyReleaseShowsOneError_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addRow("a bad offset in another box") << "offset";
    QTest::addRow("a removed background picture") << "picture";
}

void AdjustersTest::oneKeyReleaseShowsOneError()
{
    // The key handler moves the slider; the slider's change handler composes
    // and fails. That ends the key handler too: one box, no second try.
    QFETCH(QString, fault);
    ComposeFixture f;
    f.form.Button6Click(&f.form);
    if (fault == QLatin1String("offset")) {
        // No key handler runs for this box, so the bad text stays until a composition reads the
        // offsets.
        f.form.Edit9->SetText(QStringLiteral("bad"));
    } else {
        const QString file = f.dir.filePath(QStringLiteral("gone.png"));
        QVERIFY(QFile::copy(f.redPicture, file));
        f.UseBackground(file);
        // The picture is read once while it exists, and the event loop runs after its removal so
        // that the window learns of it before the key release.
        ComposePreview();
        QVERIFY(QFile::remove(file));
        QCoreApplication::processEvents();
    }
    f.dialogs.errors.clear();
    const int before = CompositionCount();
    f.form.Edit4->setText(QStringLiteral("5"));
    QTest::keyRelease(f.form.Edit4, Qt::Key_5);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    // The "typed 5" row composes twice for the same input. Here the failure in the slider's
    // composition stops the key handler before its own.
    QCOMPARE(CompositionCount() - before, 1);
    // The failure undoes nothing: slider and box keep the new position.
    QCOMPARE(f.form.TrackBar1->Position(), 5);
    QCOMPARE(f.form.Edit4->Text(), QStringLiteral("5"));
}

void AdjustersTest::heldMouseStopsAtTheFirstBox_data()
{
    QTest::addColumn<bool>("failingAtTheClick");
    QTest::addRow("failing at the click") << true;
    QTest::addRow("failing while the button is held") << false;
}

void AdjustersTest::heldMouseStopsAtTheFirstBox()
{
    // The box opens inside the slider's press or one of its repeated steps
    // and takes the button's release: the slider stops stepping by itself.
    QFETCH(bool, failingAtTheClick);
    ComposeFixture f;
    const QString file = UseBreakableBackground(f);
    QVERIFY(f.dialogs.errors.empty());
    TTrackBar* slider = f.form.TrackBar1;
    if (failingAtTheClick) BreakPicture(file);
    int lastGood = 0;
    // In the groove, right of the handle.
    const QPoint track(slider->width() - 4, 5);
    QTest::mousePress(slider, Qt::LeftButton, {}, track);
    if (!failingAtTheClick) {
        // The press alone gives 2, so reaching 6 proves that the repeats are running. The position
        // is read just before the picture breaks, so the next step is the one that fails.
        QTRY_VERIFY(slider->Position() >= 6);
        lastGood = slider->Position();
        BreakPicture(file);
    }
    QTest::qWait(800); // longer than the wait before a held button repeats
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    // The slider has moved before its composition fails, so the failing step counts: from 6 it
    // stands at 8. Any further step would show here and as a second box.
    QCOMPARE(slider->Position(), lastGood + 2);
    QCOMPARE(f.form.Edit4->Text(), IntToStr(lastGood + 2));
    // A release that reaches the slider after all changes nothing.
    const int before = CompositionCount();
    QTest::mouseRelease(slider, Qt::LeftButton, {}, track);
    QTest::qWait(100);
    QCOMPARE(CompositionCount(), before);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    // The next click is one step again.
    QTest::mouseClick(slider, Qt::LeftButton, {}, track);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(2));
    // One more failing step from lastGood + 2, with its own box, shows that the slider is not left
    // blocked.
    QCOMPARE(slider->Position(), lastGood + 4);
}

void AdjustersTest::heldKeyStopsAtTheFirstBox_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("step");
    QTest::addRow("page up") << int(Qt::Key_PageUp) << 2;
    QTest::addRow("page down") << int(Qt::Key_PageDown) << -2;
    QTest::addRow("right arrow") << int(Qt::Key_Right) << 1;
    QTest::addRow("left arrow") << int(Qt::Key_Left) << -1;
}

void AdjustersTest::heldKeyStopsAtTheFirstBox()
{
    QFETCH(int, key);
    QFETCH(int, step);
    ComposeFixture f;
    BreakPicture(UseBreakableBackground(f));
    TTrackBar* slider = f.form.TrackBar3;
    // Builds the event by hand to set its auto-repeat flag, which is what tells a held key from
    // one pressed anew.
    auto press = [&](bool repeat) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(slider, &event);
    };
    // A key held down past the box: its repeats do nothing.
    press(false);
    for (int i = 0; i < 5; ++i) press(true);
    // Letting go ends the hold, so the press further down counts as a new one.
    QTest::keyRelease(slider, Qt::Key(key));
    QCOMPARE(f.dialogs.errors.size(), std::size_t(1));
    // Six presses were sent, one real and five repeats, but the slider moved by one step.
    QCOMPARE(slider->Position(), step);
    QCOMPARE(f.form.Edit6->Text(), IntToStr(step));
    // Pressed again: one more step, with its own box.
    press(false);
    QCOMPARE(f.dialogs.errors.size(), std::size_t(2));
    QCOMPARE(slider->Position(), 2 * step);
}

void AdjustersTest::screenReaderHearsTheChoicesAndThePreview()
{
    // What assistive technology is told follows what the window shows: the
    // face and size chosen, with what they are for, and what the preview
    // now holds.
    ComposeFixture f;
    // Asks for the widget's accessible interface at each call, so it reads what a screen reader
    // would be told at that moment.
    auto told = [](QWidget* widget, QAccessible::Text what) {
        return QAccessible::queryAccessibleInterface(widget)->text(what);
    };
    TFont chosen = f.form.FontDialog1->Font;
    chosen.Name = QStringLiteral("@Noto Serif CJK JP");
    chosen.Height = -32;
    chosen.PixelsPerInch = 96;
    f.dialogs.fontAnswers.push_back(chosen);
    f.form.Button2Click(&f.form);
    QCOMPARE(told(f.form.Label3, QAccessible::Name), QStringLiteral("名前のフォント：@Noto Serif CJK JP"));
    QCOMPARE(told(f.form.Label4, QAccessible::Name), QStringLiteral("名前の文字サイズ：24"));
    // The names' font was changed, so the title's label must still announce its own face.
    QCOMPARE(told(f.form.Label1, QAccessible::Name), QStringLiteral("題のフォント：@メイリオ"));

    ScriptedPrinter printer;
    printer.SetPdfFile(f.dir.filePath(QStringLiteral("envelope.pdf")),
                       QPageLayout(QPageSize(QPageSize::EnvelopeChou3), QPageLayout::Portrait, QMarginsF()));
    // Accepts the printer dialog, so that the setup started by Button6Click goes through.
    f.dialogs.printerAnswers.push_back([](TPrinter&) { return true; });
    f.form.Edit2->SetText(QStringLiteral("山田太郎"));
    // The second name is left empty on purpose: the description checked at the end must then not
    // mention it at all.
    f.form.Edit3->SetText(QString());
    f.UseRedBackground();
    f.form.Button6Click(&f.form);
    QVERIFY(f.dialogs.errors.empty());
    const QString preview = told(f.form.Image1, QAccessible::Description);
    for (const QString& part : {QStringLiteral("長形3号 縦"), QStringLiteral("題「お年玉」"),
                                QStringLiteral("名前1「山田太郎」"), QStringLiteral("red.png")})
        QVERIFY2(preview.contains(part), qPrintable(preview));
    QVERIFY2(!preview.contains(QStringLiteral("名前2")), qPrintable(preview));
}

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AdjustersTest)
#include "test_adjusters.moc"
