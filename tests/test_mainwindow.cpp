// The main window as it opens: every control at its place at 120 and 96
// dots per inch, captions and defaults, tab order, start-up and closing, and
// the error box at a handler's edge.

#include "ScriptedDialogs.h"
#include "SetupDialog.h"
#include "app/Application.h"
#include "mainwindow/ComposePreview.h"
#include "mainwindow/CompositionState.h"
#include "mainwindow/Unit1.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTextLayout>
#include <QTest>
#include <QTimer>
#include <QAbstractButton>
#include <QFontDatabase>
#include <QLineEdit>

#include <random>

// Opens the main window, TForm1, under Qt Test and checks what a user meets: where the controls
// sit, what they say, how focus moves and how the window starts, fails and closes. The slots
// mostly build a form of their own for a given resolution, so nothing on a form carries over
// between them, while the shared composition state is reset before each run. Tests that need the
// opening defaults call FormCreate after the constructor; the geometry tests look at the
// constructor's work alone. Where an error box could open, a ScriptedDialogs made beforehand
// collects its text for the test to read. The slots ending in _data feed rows to the slot of the
// same name.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row.
    // captionsAndDefaults expects a composition count of 0, which would otherwise depend on which
    // tests ran earlier.
    void init() { ResetCompositionState(); }

    void layout_data();
    void layout();
    void windowAtBothResolutions();
    void windowFontLooksAsTahomaAsked();
    void captionsAndDefaults();
    void captionsAreReadableWhole_data();
    void captionsAreReadableWhole();
    void faceStopsShortOfItsSize_data();
    void faceStopsShortOfItsSize();
    void boxesTakeAnyLength();
    void formIsGoneWithItsWindow();
    void tabOrder();
    void enterAndEscapePressNoButton();
    void quitButtonClosesAtOnce();
    void startUpInOrderAndEndOnClose();
    void handlerErrorsReachTheErrorBox();
    void abortIsSilent();
    void setupListsFitTheScreenAndReturnOnlyPicks();
};

// Each control gives two rows, one with the rectangle as listed and one with it scaled to 96 dpi,
// so a failure names both the control and the resolution.
void MainWindowTest::layout_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QRect>("expected");
    const struct {
        const char* name;
        // Left, top, width and height, in the order QRect takes them, relative to the control's
        // parent.
        QRect at120;
    } table[] = {
        {"Button3", {24, 16, 75, 25}},   {"Edit1", {24, 56, 276, 24}},     {"Label7", {26, 90, 45, 16}},
        {"TrackBar1", {77, 86, 86, 20}}, {"Label8", {175, 90, 45, 16}},    {"TrackBar2", {226, 86, 86, 16}},
        {"Edit4", {85, 112, 70, 24}},    {"Edit5", {232, 112, 70, 24}},    {"Button1", {26, 149, 83, 25}},
        {"Edit2", {26, 196, 281, 24}},   {"Label9", {26, 226, 45, 16}},    {"TrackBar3", {77, 226, 86, 16}},
        {"Label10", {181, 230, 45, 16}}, {"TrackBar4", {232, 226, 86, 20}}, {"Edit6", {85, 254, 70, 24}},
        {"Edit7", {242, 254, 70, 24}},   {"Edit3", {26, 306, 281, 24}},    {"Label5", {26, 336, 45, 16}},
        {"TrackBar5", {77, 343, 86, 17}}, {"Label6", {181, 344, 45, 16}},   {"TrackBar6", {232, 344, 86, 16}},
        {"Edit8", {85, 366, 70, 24}},    {"Edit9", {242, 366, 70, 24}},    {"Button2", {26, 417, 83, 25}},
        {"CheckBox1", {26, 480, 97, 17}}, {"Button7", {232, 480, 75, 25}},  {"Button6", {26, 528, 83, 25}},
        {"Button4", {224, 528, 83, 25}}, {"Button5", {24, 600, 83, 25}},   {"Image1", {360, -1, 617, 609}},
    };
    // At 96 every edge is scaled by 0.8 and rounded, halves away from zero.
    auto at96 = [](QRect r) {
        auto s = [](int v) { return MulDiv(v, 96, 120); };
        const int l = s(r.left()), t = s(r.top());
        // The edges are scaled and the size is what lies between them; scaling the width itself
        // can differ by a pixel. TrackBar1: left 77 gives 61.6, so 62; right edge 77 + 86 = 163
        // gives 130.4, so 130; the width is 68, while 86 × 0.8 = 68.8 would give 69. The right
        // edge is left plus width because QRect::right() is one less.
        return QRect(l, t, s(r.left() + r.width()) - l, s(r.top() + r.height()) - t);
    };
    for (const auto& row : table) {
        QTest::addRow("%s at 120 dpi", row.name) << row.name << 120 << row.at120;
        QTest::addRow("%s at 96 dpi", row.name) << row.name << 96 << at96(row.at120);
    }
}

// FormCreate is not called, so the places compared are those the constructor gives for the
// resolution.
void MainWindowTest::layout()
{
    QFETCH(QString, control);
    QFETCH(int, dpi);
    QFETCH(QRect, expected);
    TForm1 form(nullptr, dpi);
    // Found by object name, which therefore has to equal the name in the table. A missing control
    // gives null, caught by the next check before its geometry is read.
    QWidget* w = form.findChild<QWidget*>(control);
    QVERIFY2(w, qPrintable(control));
    QCOMPARE(w->geometry(), expected);
}

// The expected sizes follow the same factor of 0.8: 1075 × 0.8 = 860 and 645 × 0.8 = 516.
void MainWindowTest::windowAtBothResolutions()
{
    TForm1 at120(nullptr, 120);
    QCOMPARE(at120.size(), QSize(1075, 645));
    QCOMPARE(at120.font().pixelSize(), 13);
    // "Tahoma" where installed; otherwise the face it ends with anyway first (see
    // windowFontLooksAsTahomaAsked).
    QCOMPARE(at120.font().family(), QFontDatabase::hasFamily(QStringLiteral("Tahoma")) ? QStringLiteral("Tahoma")
                                                                                       : QStringLiteral("Noto Sans CJK JP"));
    TForm1 at96(nullptr, 96);
    QCOMPARE(at96.size(), QSize(860, 516));
    // 13 × 0.8 = 10.4, rounded to 10.
    QCOMPARE(at96.font().pixelSize(), 10);
    // Spot values worked out by hand: 24 × 0.8 = 19.2, 99 × 0.8 = 79.2.
    QCOMPARE(at96.Button3->geometry(), QRect(19, 13, 60, 20));
    // An edge above the window rounds too: top -1 gives -0.8, so -1, and bottom 608 gives 486.4,
    // so 486, which makes the height 487. Across, 360 gives 288 and 977 gives 781.6, so 782, which
    // makes the width 494.
    QCOMPARE(at96.Image1->geometry(), QRect(288, -1, 494, 487));
}

// 144 dpi goes beyond the two resolutions of the layout table: fonts and controls round
// differently there, so a caption that fits at 96 may not fit at 144.
void MainWindowTest::captionsAreReadableWhole_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addRow("96 dpi") << 96;
    QTest::addRow("120 dpi") << 120;
    QTest::addRow("144 dpi") << 144;
}

// Buttons are measured with their own CaptionWidth and may shrink their font to fit; plain labels
// are measured with their font metrics. Edit boxes are left out because their text can scroll.
void MainWindowTest::captionsAreReadableWhole()
{
    QFETCH(int, dpi);
    TForm1 form(nullptr, dpi);
    for (TButton* button : form.findChildren<TButton*>()) {
        QVERIFY2(button->CaptionWidth() <= button->width(),
                 qPrintable(QStringLiteral("%1: %2 > %3").arg(button->text()).arg(button->CaptionWidth()).arg(button->width())));
        // Smaller only where it must be: never below two thirds of the window's font.
        QVERIFY(QFontInfo(button->font()).pixelSize() * 3 >= QFontInfo(form.font()).pixelSize() * 2);
    }
    // Asks for plain widgets, then narrows by cast: what is neither a button, an edit box nor a
    // label, such as a track bar, passes through unmeasured.
    for (QWidget* caption : form.findChildren<QWidget*>()) {
        if (qobject_cast<TButton*>(caption) || qobject_cast<TEdit*>(caption)) continue;
        if (auto* label = qobject_cast<QLabel*>(caption))
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
    }
    // Kanji come from a Gothic face, never from an installed brush face.
    QTextLayout layout(form.Label7->Caption(), form.Label7->font());
    // A QTextLayout has no glyph runs until a line has been created between beginLayout and
    // endLayout.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // A run holds glyphs of a single font, so a character taken from a fallback face appears as a
    // run of its own and is checked by its real family, not by the one asked for.
    for (const QGlyphRun& run : layout.glyphRuns())
        QVERIFY2(QStringList({"Noto Sans CJK JP", "IPAexGothic"}).contains(run.rawFont().familyName()),
                 qPrintable(run.rawFont().familyName()));
    // The layout stays as it is drawn.
    QCOMPARE(form.Button6->geometry(), QRect(MulDiv(26, dpi, 120), MulDiv(528, dpi, 120),
                                             MulDiv(26 + 83, dpi, 120) - MulDiv(26, dpi, 120),
                                             MulDiv(528 + 25, dpi, 120) - MulDiv(528, dpi, 120)));
}

// The long face has to be shortened at all three resolutions and the short one at none, so both
// branches of the test run at each.
void MainWindowTest::faceStopsShortOfItsSize_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("face");
    QTest::addColumn<bool>("cut");
    for (int dpi : {96, 120, 144}) {
        QTest::addRow("long face at %d dpi", dpi) << dpi << QStringLiteral("@衡山毛筆フォント行書") << true;
        QTest::addRow("short face at %d dpi", dpi) << dpi << QStringLiteral("@メイリオ") << false;
    }
}

// Follows a long face name through four places: the caption kept, the name a screen reader gets,
// the text shown with its tooltip, and the pixels drawn.
void MainWindowTest::faceStopsShortOfItsSize()
{
    QFETCH(int, dpi);
    QFETCH(QString, face);
    QFETCH(bool, cut);
    TForm1 form(nullptr, dpi);
    form.FormCreate(&form);
    // Label1 and Label3 hold a face, and Label2 and Label4 to their right hold its size.
    for (auto [faceLabel, sizeLabel] : {std::pair{form.Label1, form.Label2}, std::pair{form.Label3, form.Label4}}) {
        faceLabel->SetCaption(face);
        sizeLabel->SetCaption(QStringLiteral("28"));
        // The setting the composition reads stays whole, and so does what a
        // screen reader says after what the label is.
        QCOMPARE(faceLabel->Caption(), face);
        const QString heard = QAccessible::queryAccessibleInterface(faceLabel)->text(QAccessible::Name);
        QVERIFY2(heard.endsWith(QStringLiteral("のフォント：") + face), qPrintable(heard));
        // QRect::right() is the last column inside the label, so being less than the size's x
        // means the two labels do not overlap.
        QVERIFY(faceLabel->geometry().right() < sizeLabel->x());
        const QString shown = faceLabel->ShownCaption();
        QVERIFY(faceLabel->fontMetrics().horizontalAdvance(shown) <= faceLabel->contentsRect().width());
        if (cut) {
            // Cut in the middle: the start and the end that tells 行書 from
            // 草書 both show.
            const qsizetype mark = shown.indexOf(u'…');
            // Text has to stand on both sides of the mark: without one indexOf gives -1, which
            // fails the first condition, and a mark at the very end fails the second. What
            // precedes it must begin the full name and what follows must end it, so nothing but
            // the middle is missing.
            QVERIFY2(mark > 0 && mark < shown.size() - 1 && face.startsWith(shown.left(mark)) &&
                         face.endsWith(shown.mid(mark + 1)) && shown.endsWith(QStringLiteral("行書")),
                     qPrintable(shown));
            // The tooltip carries the whole name only when it was cut; a name shown in full has
            // none.
            QCOMPARE(faceLabel->toolTip(), face);
        } else {
            QCOMPARE(shown, face);
            QCOMPARE(faceLabel->toolTip(), QString());
        }
        // As drawn: blank columns between the face's last ink and the size's first.
        const QRect row(faceLabel->x(), faceLabel->y(), sizeLabel->geometry().right() + 1 - faceLabel->x(),
                        faceLabel->height());
        // Grabbing renders the strip without the window being shown. Image columns count from the
        // face label's left edge, at one image pixel to a form pixel, so form positions below are
        // reduced by row.x().
        const QImage image = form.grab(row).toImage();
        // A column counts as inked when one of its pixels is darker than mid grey; paler
        // antialiased edges do not count.
        auto inked = [&](int x) {
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < 128) return true;
            return false;
        };
        // The search starts at the size label's own left edge, so the face's ink cannot be taken
        // for the size's.
        int sizeInk = sizeLabel->x() - row.x();
        while (sizeInk < image.width() && !inked(sizeInk)) ++sizeInk;
        // Reaching the image's end means the size was not drawn at all; without this check the
        // blank columns before it would prove nothing.
        QVERIFY(sizeInk < image.width());
        QVERIFY2(!inked(sizeInk - 1) && !inked(sizeInk - 2), qPrintable(faceLabel->objectName()));
    }
}

// QLineEdit stops at 32767 characters unless told otherwise, so 40000 shows that the limit has
// been raised in each box.
void MainWindowTest::boxesTakeAnyLength()
{
    TForm1 form(nullptr, 120);
    const QString name(40000, u'あ');
    for (TEdit* box : form.findChildren<TEdit*>()) {
        box->SetText(name);
        QCOMPARE(box->Text().size(), name.size());
    }
}

// The constructor sets the global Form1 and the destructor clears it. The form is on the heap so
// that it can be destroyed while the test still runs and the pointer be looked at afterwards.
void MainWindowTest::formIsGoneWithItsWindow()
{
    auto* form = new TForm1(nullptr, 120);
    QCOMPARE(Form1, form);
    delete form;
    QCOMPARE(Form1, nullptr);
}

namespace {

// Face, style, glyphs and their places of a text laid out in one line.
QString Shaped(const QFont& font, const QString& text)
{
    // No line width is set, so the text stays in one line and positions in two results can be
    // compared directly.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QString out;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        // A glyph number means something only within its face, so face and style go in front. A
        // run reads face/style:glyph@x,y and ends with a bar, which makes two strings equal only
        // when runs, glyphs and places agree.
        out += run.rawFont().familyName() + u'/' + run.rawFont().styleName() + u':';
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size(); ++i)
            out += QStringLiteral("%1@%2,%3 ").arg(glyphs[i]).arg(positions[i].x()).arg(positions[i].y());
        out += u'|';
    }
    return out;
}

} // namespace

// The window asks for a missing "Tahoma" only after the face it stands in
// for, to spare fontconfig queries at start-up; every text must still come out in the faces and glyphs that the
// font asked with "Tahoma" gives: the window's captions, then random texts
// over many scripts (the same ones every run; a mismatch is cut down to a shortest text).
void MainWindowTest::windowFontLooksAsTahomaAsked()
{
    // Both fonts are shaped as text rather than compared as settings, because their family lists
    // may differ while what is drawn must not.
    TForm1 form(nullptr, 96);
    const QFont shortcut = form.font();
    QFont asked = shortcut;
    // A copy of the window's font with only the families replaced, so size and weight cannot cause
    // a difference.
    asked.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAexGothic")});
    QStringList texts;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) texts << edit->text();
    }
    // Split at spaces, so a space never gets into a random text. Entries that are combining marks,
    // joiners or modifiers can land after any other entry, which is where the choice of a fallback
    // face is most delicate.
    const QStringList pool = QStringLiteral(
                                 "a Z 0 9 , . @ ½ — “ ” ‘ ’ 〜 ・ お 年 玉 縦 補 正 ー ｱ ﾊ ﾟ 𠮷 葛 󠄀 ゛ が か "
                                 "م ر ح ب ا ל ש ד न म स ् त े ส ว ั ด ี 안 가 ᄀ ᅡ П р Ω λ 😀 👍 🏽 ☃ ✓ ́ \u200b")
                                 .split(u' ');
    // The numbers of std::mt19937 for a given seed are fixed by the standard. The remainder is
    // used instead of a distribution, whose results may differ between libraries.
    std::mt19937 random(29);
    for (int i = 0; i < 150; ++i) {
        QString text;
        // One to eight entries: the remainder is 0 to 7, plus one.
        for (int n = int(random() % 8) + 1; n > 0; --n) text += pool[int(random() % pool.size())];
        texts << text;
    }
    // A copy of each text, because a differing one is shortened in place.
    for (QString text : texts) {
        if (Shaped(shortcut, text) == Shaped(asked, text)) continue;
        // Cut the text down while it still differs.
        for (qsizetype k = text.size() - 1; k >= 0; --k) {
            // Going from the end, a removal leaves the positions still to be tried unchanged. If
            // only "b" of "abc" matters, "c" goes first, "b" is kept because "a" alone agrees,
            // then "a" goes and "b" is reported.
            QString shorter = text;
            shorter.remove(k, 1);
            if (Shaped(shortcut, shorter) != Shaped(asked, shorter)) text = shorter;
        }
        // QFAIL leaves the function, so only the first differing text is reported.
        QFAIL(qPrintable(QStringLiteral("%1: %2 against %3").arg(text, Shaped(shortcut, text), Shaped(asked, text))));
    }
}

// The state of a window just opened: built, FormCreate run, no printer chosen and nothing composed
// yet.
void MainWindowTest::captionsAndDefaults()
{
    TForm1 form(nullptr, 120);
    // Checked before FormCreate, so the constructor alone must have set it.
    QCOMPARE(Form1, &form);
    form.FormCreate(&form);
    QCOMPARE(form.windowTitle(), QStringLiteral("ポチフデ        Ver1.00       2013.07.30"));
    QCOMPARE(form.Edit1->Text(), QStringLiteral("お年玉"));
    QCOMPARE(form.Edit2->Text(), QStringLiteral("名前1"));
    QCOMPARE(form.Edit3->Text(), QStringLiteral("名前2"));
    for (TEdit* box : {form.Edit4, form.Edit5, form.Edit6, form.Edit7, form.Edit8, form.Edit9})
        QCOMPARE(box->Text(), QStringLiteral("0"));
    // A box opens as if built with its text: nothing to undo, unmodified,
    // the cursor after the text.
    for (TEdit* box : {form.Edit1, form.Edit2, form.Edit3, form.Edit4}) {
        // Text put in as an edit, as typing does, would leave an undo step and the modified flag
        // behind.
        QVERIFY(!box->isUndoAvailable());
        QVERIFY(!box->isModified());
        QCOMPARE(box->cursorPosition(), box->Text().size());
    }
    // The program's own icon, built into the program.
    QCOMPARE(form.windowIcon().availableSizes(), QList<QSize>{QSize(128, 128)});
    for (TTrackBar* s : {form.TrackBar1, form.TrackBar2, form.TrackBar3, form.TrackBar4, form.TrackBar5, form.TrackBar6}) {
        QCOMPARE(s->Position(), 0);
        QCOMPARE(s->minimum(), -150);
        QCOMPARE(s->maximum(), 150);
        QCOMPARE(s->singleStep(), 1);
        QCOMPARE(s->pageStep(), 2);
        QCOMPARE(s->tickPosition(), QSlider::TicksBelow);
        QCOMPARE(s->tickInterval(), 1);
    }
    QCOMPARE(form.Label1->Caption(), QStringLiteral("@メイリオ"));
    QCOMPARE(form.Label2->Caption(), QStringLiteral("20"));
    QCOMPARE(form.Label3->Caption(), QStringLiteral("@メイリオ"));
    QCOMPARE(form.Label4->Caption(), QStringLiteral("20"));
    QCOMPARE(form.Button1->text(), QStringLiteral("フオント設定"));
    // Characters that look alike are compared by code: this is the full-size オ, not the small ォ
    // (U+30A9), and below the full-width hyphen-minus, not the long vowel mark ー (U+30FC). An edit
    // that swaps one for the other is hard to see in the source.
    QCOMPARE(form.Button1->text().at(1), QChar(0x30AA));
    QCOMPARE(form.Button6->text().at(4), QChar(0xFF0D));
    QCOMPARE(form.Button3->text(), QStringLiteral("PreView"));
    QCOMPARE(form.Button4->text(), QStringLiteral("印刷"));
    QCOMPARE(form.Button5->text(), QStringLiteral("終了"));
    QCOMPARE(form.Button7->text(), QStringLiteral("背景変更"));
    QCOMPARE(form.CheckBox1->text(), QStringLiteral("背景"));
    for (TLabel* l : {form.Label7, form.Label9, form.Label5}) QCOMPARE(l->Caption(), QStringLiteral("縦補正"));
    for (TLabel* l : {form.Label8, form.Label10, form.Label6}) QCOMPARE(l->Caption(), QStringLiteral("横補正"));
    QVERIFY(!form.Button3->isEnabled());
    QVERIFY(!form.Button4->isEnabled());
    // Grey, they say what comes first.
    for (TButton* b : {form.Button3, form.Button4})
        QCOMPARE(b->toolTip(), QStringLiteral("先に「プリンタ－設定」で、プリンターと用紙を選んでください"));
    QVERIFY(!form.CheckBox1->Checked());
    QVERIFY(!form.Image1->Picture());
    QCOMPARE(form.FontDialog1->Font.Name, QStringLiteral("Tahoma"));
    QCOMPARE(form.FontDialog1->Font.Height, -13);
    // Neither building the form nor FormCreate may compose a picture.
    QCOMPARE(CompositionCount(), 0);
}

// The order is not that of the places on the window: Button7, for one, comes between TrackBar4 and
// Edit8. New controls have to be put into this list where Tab reaches them.
void MainWindowTest::tabOrder()
{
    TForm1 form(nullptr, 120);
    const QWidget* expected[] = {form.Edit1, form.Edit2, form.Edit3, form.Button1, form.Button2, form.Button3,
                                 form.Button4, form.Button5, form.Button6, form.CheckBox1, form.Edit4, form.Edit5,
                                 form.Edit6, form.Edit7, form.TrackBar1, form.TrackBar2, form.TrackBar3,
                                 form.TrackBar4, form.Button7, form.Edit8, form.Edit9, form.TrackBar5, form.TrackBar6};
    QWidget* w = form.Edit1;
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        // The chain holds widgets that take no focus too, labels among them; these are passed over
        // until one that accepts focus comes.
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
        QCOMPARE(w, expected[i]);
    }
}

// A QDialog would close on Escape and press a default button on Return; this window must do
// neither, whether an edit box, the quit button or the form itself has the keys.
void MainWindowTest::enterAndEscapePressNoButton()
{
    TForm1 form(nullptr, 120);
    form.FormCreate(&form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Taken after the window is shown, so only compositions set off by the keys would change it.
    const int before = CompositionCount();
    for (QWidget* focus : std::initializer_list<QWidget*>{form.Edit1, form.Button5, &form}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Escape);
    }
    QVERIFY(form.isVisible());
    QCOMPARE(CompositionCount(), before);
}

void MainWindowTest::quitButtonClosesAtOnce()
{
    ScriptedDialogs dialogs;
    TForm1 form(nullptr, 120);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Works without FormCreate: the button's handler is in place once the form is built.
    QTest::mouseClick(form.Button5, Qt::LeftButton);
    QVERIFY(!form.isVisible());
    QVERIFY(dialogs.errors.empty());
}

// Follows the program's own sequence: Initialize, CreateForm, then Run, which shows the window and
// returns once it is closed.
void MainWindowTest::startUpInOrderAndEndOnClose()
{
    int argc = 1;
    char arg0[] = "pochifude";
    char* argv[] = {arg0, nullptr};
    TApplication application(argc, argv);
    application.Initialize();
    application.CreateForm();
    QVERIFY(Form1);
    // FormCreate has run before the window is shown.
    QCOMPARE(Form1->Label1->Caption(), QStringLiteral("@メイリオ"));
    QCOMPARE(Form1->Label4->Caption(), QStringLiteral("20"));
    bool shownWhileRunning = false;
    // A zero timer fires only when an event loop runs, so this happens inside Run. The click is
    // also what ends it; without it Run would keep waiting.
    QTimer::singleShot(0, [&] {
        shownWhileRunning = Form1->isVisible();
        Form1->Button5->click();
    });
    application.Run();
    QVERIFY(shownWhileRunning);
    // The form outlives Run: it is hidden by then, but Form1 still points to it.
    QVERIFY(!Form1->isVisible());
}

void MainWindowTest::handlerErrorsReachTheErrorBox()
{
    ScriptedDialogs dialogs;
    TForm1 form(nullptr, 120);
    form.FormCreate(&form);
    // The button opens disabled and would ignore the click, so it is enabled by hand instead of
    // choosing a printer.
    form.Button3->setEnabled(true);
    form.Edit5->SetText(QStringLiteral("abc"));
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    QCOMPARE(dialogs.errors.size(), std::size_t(1));
    // The text that could not be read is quoted in doubled apostrophes, and the sentence ends in
    // an ASCII full stop.
    QCOMPARE(dialogs.errors[0].text, QStringLiteral("''abc'' は整数ではありません."));
    QCOMPARE(dialogs.errors[0].caption, ApplicationTitle(QCoreApplication::applicationFilePath()));
    // The window goes on: the next press works again.
    form.Edit5->SetText(QStringLiteral("0"));
    // The count stays at one, so this press raised no new error, and the picture now present shows
    // that the handler ran to its end.
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    QCOMPARE(dialogs.errors.size(), std::size_t(1));
    QVERIFY(form.Image1->Picture());
}

// HandleException takes no argument and is called inside the catch block, while the exception is
// still the current one. Two exceptions are thrown and one box is expected: EAbort gives none, and
// a type that is no known exception gives a box with empty text.
void MainWindowTest::abortIsSilent()
{
    ScriptedDialogs dialogs;
    try {
        throw EAbort(QStringLiteral("quiet"));
    } catch (...) {
        HandleException();
    }
    try {
        throw 42;
    } catch (...) {
        HandleException();
    }
    QCOMPARE(dialogs.errors.size(), std::size_t(1));
    QCOMPARE(dialogs.errors[0].text, QString());
}

// The lambda works the dialog while RunSetup has it open and only notes what it sees. The checks
// come afterwards, since a failing QVERIFY inside the lambda would leave the lambda alone and not
// the test.
void MainWindowTest::setupListsFitTheScreenAndReturnOnlyPicks()
{
    // The papers run longer than a small screen is high: the list must stay
    // on the screen and scroll with the wheel, and Return in it must pick,
    // never also press OK, whatever reaches the dialog with it.
    ScriptedDialogs dialogs;
    QTemporaryDir dir;
    // Starts at A6, so that the last check can tell that the paper picked in the list reached the
    // printer.
    TPrinter printer(dir.filePath(QStringLiteral("x.pdf")),
                     QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    struct Seen {
        // Stays at -1 if the list never appears and the lambda returns early, which the first
        // check below then catches.
        int popupHeight = -1, screenHeight = 0;
        bool scrollBar = false, scrolled = false, openAfterReturn = false, picked = false, closed = false;
    } seen;
    int last = -1;
    const bool ok = RunSetup(printer, [&](QDialog* d) {
        auto* papers = d->findChild<QComboBox*>(QStringLiteral("papers"));
        last = papers->count() - 1;
        QAbstractItemView* view = papers->view();
        papers->showPopup();
        if (!QTest::qWaitForWindowExposed(view->window())) return;
        seen.popupHeight = view->window()->height();
        seen.screenHeight = view->window()->screen()->availableGeometry().height();
        papers->hidePopup();
        // As on a screen too small for the papers a printer lists: the
        // list keeps to the rows it is given, and scrolls.
        papers->setMaxVisibleItems(6);
        papers->showPopup();
        if (!QTest::qWaitForWindowExposed(view->window())) return;
        // The list with six rows also has to be lower than when it was first opened, which shows
        // that the limit took effect.
        seen.scrollBar = view->verticalScrollBar()->isVisible() && view->window()->height() < seen.popupHeight;
        const int before = view->verticalScrollBar()->value();
        const QPointF centre = QRectF(view->viewport()->rect()).center();
        // An angle delta of -120 is one notch of an ordinary wheel towards the user, which scrolls
        // down and so raises the scroll bar's value. It goes to the viewport, where an item view
        // receives its wheel events.
        QWheelEvent wheel(centre, view->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        seen.scrolled = view->verticalScrollBar()->value() > before;
        view->setCurrentIndex(view->model()->index(last, 0));
        QTest::keyPress(view, Qt::Key_Return);
        // The same press as the dialog may hear it when the list closes.
        QTest::keyPress(d, Qt::Key_Return);
        QTest::keyRelease(d, Qt::Key_Return);
        // Read before the final Return, which accepts the dialog: at this point both presses must
        // have left it open.
        seen.openAfterReturn = d->isVisible();
        seen.picked = papers->currentIndex() == last;
        seen.closed = !view->isVisible();
        // A Return of its own, in the closed list, is OK.
        QTest::keyClick(papers, Qt::Key_Return);
    });
    QVERIFY(seen.popupHeight > 0);
    // At most half the usable screen height, with 20 pixels allowed over it.
    QVERIFY2(seen.popupHeight <= seen.screenHeight / 2 + 20,
             qPrintable(QStringLiteral("%1 > %2").arg(seen.popupHeight).arg(seen.screenHeight)));
    QVERIFY(seen.scrollBar);
    QVERIFY(seen.scrolled);
    QVERIFY(seen.openAfterReturn);
    QVERIFY(seen.picked);
    QVERIFY(seen.closed);
    QVERIFY(ok);
    QVERIFY(!printer.PageLayout().pageSize().isEquivalentTo(QPageSize(QPageSize::A6)));
}

// Supplies main with a QApplication and runs the slots. The class is defined in a source file, so
// its generated meta-object code has to be included after it.
QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
