// The vertical text engine, stage by stage: matching, clusters and their
// orientation, shaping and the column's geometry.

#include "FontFixture.h"
#include "compose/TextItemize.h"
#include "compose/VerticalText.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// --- Orientation per cluster --------------------------------------------------

TEST(Itemize, OrientationByEastAsianWidth)
{
    struct Case {
        char32_t c;
        Turn turn;
    };
    const Case cases[] = {
        {U'あ', Turn::Upright}, {U'漢', Turn::Upright}, {U'ー', Turn::Upright},  {U'、', Turn::Upright},
        {U'Ａ', Turn::Upright}, {U'－', Turn::Upright}, {U'\u3000', Turn::Upright}, {U'α', Turn::Upright},
        {U'Я', Turn::Upright},  {U'→', Turn::Upright}, {U'°', Turn::Upright},  {U'※', Turn::Upright},
        {U'×', Turn::Upright},  {U'±', Turn::Upright}, {U'℃', Turn::Upright},  {U'…', Turn::Upright},
        {U'‥', Turn::Upright},  {U'―', Turn::Upright}, {U'A', Turn::Sideways}, {U'7', Turn::Sideways},
        {U' ', Turn::Sideways}, {U'-', Turn::Sideways}, {U'ｶ', Turn::Sideways}, {U'é', Turn::Sideways},
        {U'Æ', Turn::Sideways}, // ambiguous, but a Latin letter
    };
    for (const Case& c : cases) EXPECT_EQ(VerticalTurnOf(c.c), c.turn) << std::hex << uint32_t(c.c);
}

TEST(Itemize, ClustersAreNeverSplit)
{
    // か + combining voiced mark, ｶ + half-width voiced mark, 葛 + variation selector.
    const QString text = u"か\u3099ｶﾞ葛\U000E0100A"_qs;
    const auto clusters = ItemizeClusters(text, true);
    ASSERT_EQ(clusters.size(), 4u);
    EXPECT_EQ(clusters[0].end - clusters[0].start, 2);
    EXPECT_EQ(clusters[0].turn, Turn::Upright);
    EXPECT_EQ(clusters[1].end - clusters[1].start, 2);
    EXPECT_EQ(clusters[1].turn, Turn::Sideways);
    EXPECT_EQ(clusters[2].end - clusters[2].start, 3);
    EXPECT_EQ(clusters[2].turn, Turn::Upright);
    EXPECT_EQ(clusters[3].turn, Turn::Sideways);
}

TEST(Itemize, FaceWithoutAtTurnsEverything)
{
    for (const Cluster& c : ItemizeClusters(u"お年玉"_qs, false)) EXPECT_EQ(c.turn, Turn::Sideways);
}

TEST(FaceName, AtAndTheFirst31Characters)
{
    EXPECT_TRUE(ParseFaceName(u"@メイリオ"_qs).vertical);
    EXPECT_EQ(ParseFaceName(u"@メイリオ"_qs).family, u"メイリオ"_qs);
    EXPECT_FALSE(ParseFaceName(u"Tahoma"_qs).vertical);
    const QString longName = u"@"_qs + QString(40, u'x');
    EXPECT_EQ(ParseFaceName(longName).family, QString(30, u'x'));
}

// --- Layout ---------------------------------------------------------------------

class VerticalText : public testing::Test {
protected:
    VerticalText() : config_(MakePrivateFontConfig({kNotoCjk, kIpaexGothic})), engine_(config_.get()) {}

    // Renders one column onto a white image; returns the image.
    QImage Render(const VerticalTextLayout& layout, int w = 200, int h = 400)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(layout.glyphs, Qt::black);
        return image;
    }

    // Noto's character cell in font units (OS/2 win ascent + descent) over
    // its em, as the face itself says.
    double CellPerEm()
    {
        const FontFace& noto = engine_.Fonts().Match(u"Noto Sans CJK JP"_qs).Primary();
        return double(noto.WinAscent() + noto.WinDescent()) / noto.UnitsPerEm();
    }
    double AscentPerCell()
    {
        const FontFace& noto = engine_.Fonts().Match(u"Noto Sans CJK JP"_qs).Primary();
        return double(noto.WinAscent()) / (noto.WinAscent() + noto.WinDescent());
    }

    FcConfigPtr config_;
    VerticalTextEngine engine_;
};

TEST_F(VerticalText, ColumnGeometry)
{
    // A positive height is the column's width, with x its right edge.
    const VerticalTextLayout layout = engine_.Layout(u"@Noto Sans CJK JP"_qs, 20, 100, 30, u"お年玉"_qs);
    EXPECT_DOUBLE_EQ(layout.strip.right(), 100);
    EXPECT_DOUBLE_EQ(layout.strip.width(), 20);
    EXPECT_DOUBLE_EQ(layout.strip.top(), 30);
    EXPECT_NEAR(layout.strip.height(), layout.advance, 1e-9);
    // Three upright ideographs advance by their em each.
    const double em = 20.0 / CellPerEm();
    EXPECT_NEAR(layout.advance, 3 * em, 0.01);
    const QRectF ink = layout.glyphs.boundingRect();
    EXPECT_GE(ink.left(), 80);
    EXPECT_LE(ink.right(), 100);
    EXPECT_GE(ink.top(), 30);
    EXPECT_LE(ink.bottom(), 30 + layout.advance);
    // Upright glyphs stand centred across the column.
    EXPECT_NEAR((ink.left() + ink.right()) / 2, 90, 1.0);
}

TEST_F(VerticalText, NegativeHeightIsTheEm)
{
    const VerticalTextLayout layout = engine_.Layout(u"@Noto Sans CJK JP"_qs, -20, 100, 0, u"あい"_qs);
    EXPECT_NEAR(layout.advance, 40, 0.01);
    EXPECT_NEAR(layout.strip.width(), 20.0 * CellPerEm(), 0.01);
    EXPECT_EQ(engine_.TextWidth(u"@Noto Sans CJK JP"_qs, -20, u"あ"_qs), 20);
}

TEST_F(VerticalText, LongVowelMarkTakesItsVerticalForm)
{
    const auto upright = engine_.Layout(u"@Noto Sans CJK JP"_qs, 40, 100, 0, u"ー"_qs);
    const auto lying = engine_.Layout(u"Noto Sans CJK JP"_qs, 40, 100, 0, u"ー"_qs);
    // Vertical: a tall thin stroke; turned horizontal glyph: also tall, but a
    // different glyph, so the outlines differ in where they stand.
    const QRectF a = upright.glyphs.boundingRect();
    const QRectF b = lying.glyphs.boundingRect();
    EXPECT_GT(a.height(), a.width() * 3);
    EXPECT_NE(upright.glyphs, lying.glyphs);
    EXPECT_GT(b.height(), b.width() * 3);
}

TEST_F(VerticalText, LatinLiesOnItsSideInAnAtFace)
{
    // "l" is tall and thin upright; turned 90° it is wide and flat.
    const auto layout = engine_.Layout(u"@Noto Sans CJK JP"_qs, 40, 100, 0, u"l"_qs);
    const QRectF ink = layout.glyphs.boundingRect();
    EXPECT_GT(ink.width(), ink.height() * 3);
    // Turned, it stands on its baseline and reaches right, towards the
    // column's ascent side.
    const double baseline = 100 - 40.0 * AscentPerCell();
    EXPECT_NEAR(ink.left(), baseline, 0.5);
    EXPECT_LE(ink.right(), 100);
}

TEST_F(VerticalText, FaceWithoutAtTurnsJapaneseToo)
{
    // 一 is wide and flat upright; lying on its side it is tall and thin.
    const auto upright = engine_.Layout(u"@Noto Sans CJK JP"_qs, 40, 100, 0, u"一"_qs).glyphs.boundingRect();
    const auto lying = engine_.Layout(u"Noto Sans CJK JP"_qs, 40, 100, 0, u"一"_qs).glyphs.boundingRect();
    EXPECT_GT(upright.width(), upright.height() * 3);
    EXPECT_GT(lying.height(), lying.width() * 3);
}

TEST_F(VerticalText, SidewaysDigitsAdvanceByTheirOwnWidth)
{
    const auto layout = engine_.Layout(u"@Noto Sans CJK JP"_qs, -100, 300, 0, u"2027"_qs);
    EXPECT_GT(layout.advance, 200);
    EXPECT_LT(layout.advance, 250);
}

TEST_F(VerticalText, ZeroWidthSpaceDrawsNothingAndTakesNoLength)
{
    const auto plain = engine_.Layout(u"@Noto Sans CJK JP"_qs, 20, 100, 0, u"あい"_qs);
    const auto spaced = engine_.Layout(u"@Noto Sans CJK JP"_qs, 20, 100, 0, u"あ\u200Bい"_qs);
    EXPECT_NEAR(spaced.advance, plain.advance, 1e-9);
    EXPECT_EQ(spaced.glyphs.boundingRect(), plain.glyphs.boundingRect());
}

TEST_F(VerticalText, MissingFaceFallsBackToAJapaneseFace)
{
    const auto layout = engine_.Layout(u"@メイリオ"_qs, 20, 100, 0, u"お年玉"_qs);
    EXPECT_FALSE(layout.glyphs.isEmpty());
    EXPECT_DOUBLE_EQ(layout.strip.width(), 20);
}

TEST_F(VerticalText, CharacterTheFaceLacksComesFromAnother)
{
    // IPAex has no Hangul; Noto CJK has. Whoever draws it, it is no box:
    // the glyph drawn is the one from the face that has it.
    FontFamily& ipa = engine_.Fonts().Match(u"IPAexGothic"_qs);
    ASSERT_FALSE(ipa.Primary().HasChar(U'한'));
    EXPECT_TRUE(ipa.FaceFor(U'한').HasChar(U'한'));
    const auto layout = engine_.Layout(u"@IPAexGothic"_qs, -40, 100, 0, u"한"_qs);
    const auto noto = engine_.Layout(u"@Noto Sans CJK KR"_qs, -40, 100, 0, u"한"_qs);
    EXPECT_NEAR(layout.glyphs.boundingRect().width(), noto.glyphs.boundingRect().width(), 1.0);
}

TEST_F(VerticalText, FaceNameIsAFamilyNotAPattern)
{
    // A name with pattern syntax matches nothing and falls back, rather
    // than changing what is asked of fontconfig.
    const auto layout = engine_.Layout(u"@Noto Sans CJK JP:weight=200"_qs, 20, 100, 0, u"あ"_qs);
    EXPECT_FALSE(layout.glyphs.isEmpty());
}

TEST_F(VerticalText, IpaexGlyphsAreCentredAcrossTheColumn)
{
    const auto layout = engine_.Layout(u"@IPAexGothic"_qs, 40, 100, 0, u"口"_qs);
    const QRectF ink = layout.glyphs.boundingRect();
    EXPECT_NEAR((ink.left() + ink.right()) / 2, 80, 1.5);
}

TEST_F(VerticalText, DashesRunAlongTheColumn)
{
    // ― has a vertical form; the en and em dash are turned to match it.
    for (const char16_t* dash : {u"\u2015", u"\u2014", u"\u2013"}) {
        const QRectF ink =
            engine_.Layout(u"@Noto Sans CJK JP"_qs, 40, 100, 0, QString::fromUtf16(dash)).glyphs.boundingRect();
        EXPECT_GT(ink.height(), ink.width() * 3) << QString::fromUtf16(dash).toStdString();
    }
}

TEST_F(VerticalText, ControlCharactersDrawNothingAndTakeNoLength)
{
    const auto plain = engine_.Layout(u"@Noto Sans CJK JP"_qs, 20, 100, 0, u"あい"_qs);
    for (const char16_t* text : {u"あ\tい", u"あ\u0007い", u"\nあい\r"}) {
        const auto layout = engine_.Layout(u"@Noto Sans CJK JP"_qs, 20, 100, 0, QString::fromUtf16(text));
        EXPECT_NEAR(layout.advance, plain.advance, 1e-9);
        EXPECT_EQ(layout.glyphs.boundingRect(), plain.glyphs.boundingRect());
    }
    EXPECT_EQ(engine_.TextWidth(u"@Noto Sans CJK JP"_qs, 20, u"\t"_qs), 0);
}

TEST(FontFallback, MinchoFallsBackToAMinchoFace)
{
    // IPAex明朝 lacks 𠮷; Noto Serif CJK has it, and so does Noto Sans CJK.
    FcConfigPtr config = MakePrivateFontConfig({kIpaexMincho, kNotoCjk, kNotoSerifCjk});
    VerticalTextEngine engine(config.get());
    FontFamily& mincho = engine.Fonts().Match(u"IPAex明朝"_qs);
    ASSERT_FALSE(mincho.Primary().HasChar(U'𠮷'));
    FontFace& serif = engine.Fonts().Match(u"Noto Serif CJK JP"_qs).Primary();
    EXPECT_EQ(&mincho.FaceFor(U'𠮷'), &serif);
    // A Gothic face keeps to Gothic faces.
    FontFamily& gothic = engine.Fonts().Match(u"Noto Sans CJK JP"_qs);
    EXPECT_EQ(&gothic.FaceFor(U'𠮷'), &gothic.Primary());
}

TEST(FontFallback, BrushFallsBackToAMinchoFaceAndGothicNeverToABrush)
{
    // 衡山毛筆フォント行書 cannot draw 髙 (its glyph is blank) nor 𠮷; a
    // Gothic face among the candidates must not stand in for them.
    FcConfigPtr config =
        MakePrivateFontConfig({kKouzanGyosho, kKouzanMouhitsu, kIpaexGothic, kIpaexMincho, kNotoCjk, kNotoSerifCjk});
    VerticalTextEngine engine(config.get());
    FontFamily& brush = engine.Fonts().Match(u"衡山毛筆フォント行書"_qs);
    const FontFace* minchos[] = {&engine.Fonts().Match(u"IPAex明朝"_qs).Primary(),
                                 &engine.Fonts().Match(u"Noto Serif CJK JP"_qs).Primary()};
    for (char32_t c : {U'髙', U'𠮷'}) {
        ASSERT_FALSE(brush.Primary().HasChar(c));
        const FontFace* face = &brush.FaceFor(c);
        EXPECT_TRUE(face == minchos[0] || face == minchos[1]) << std::hex << unsigned(c);
    }
    // A Gothic face lacking a character goes to a Gothic face, never to a
    // brush one, even where a brush face has it.
    FontFamily& gothic = engine.Fonts().Match(u"IPAexGothic"_qs);
    ASSERT_FALSE(gothic.Primary().HasChar(U'𠮷'));
    EXPECT_EQ(&gothic.FaceFor(U'𠮷'), &engine.Fonts().Match(u"Noto Sans CJK JP"_qs).Primary());
}

TEST(BrushFaces, SetVerticallyWithTheirVerticalForms)
{
    FcConfigPtr config = MakePrivateFontConfig({kKouzanMouhitsu, kAoyagiKouzan, kAoyagiSoseki});
    VerticalTextEngine engine(config.get());
    for (const char* face : {"衡山毛筆フォント", "青柳衡山フォントT", "青柳疎石フォント2"}) {
        const QString name = QString::fromUtf8(face);
        ASSERT_TRUE(engine.Fonts().Match(name).IsInstalledAs(name)) << face;
        // In the "@" face each of these takes its own vertical glyph, not
        // the horizontal one stood upright.
        for (const char16_t* text : {u"ー", u"「", u"」", u"ぁ", u"っ"}) {
            const QString character = QString::fromUtf16(text);
            const auto vertical = engine.Shape(u'@' + name, 40, character);
            const auto horizontal = engine.Shape(name, 40, character);
            ASSERT_EQ(vertical->glyphs.size(), 1u) << face;
            ASSERT_EQ(horizontal->glyphs.size(), 1u) << face;
            EXPECT_TRUE(vertical->glyphs[0].upright) << face;
            EXPECT_NE(vertical->glyphs[0].glyph, 0u) << face;
            EXPECT_NE(vertical->glyphs[0].glyph, horizontal->glyphs[0].glyph)
                << face << " " << character.toStdString() << ": no vertical form";
        }
        // A whole name runs down the column, one em a character.
        const auto line = engine.Shape(u'@' + name, -40, u"山田太郎"_qs);
        EXPECT_NEAR(line->advance, 160, 4) << face;
    }
}

// --- Glyphs that draw nothing ---------------------------------------------------

TEST(BlankGlyphs, ACharacterWhoseGlyphDrawsNothingFallsBack)
{
    QTemporaryDir dir;
    const std::string font = dir.filePath(u"blank.ttf"_qs).toStdString();
    WriteBlankGlyphFont(font);
    FcConfigPtr config = MakePrivateFontConfig({font.c_str(), kIpaexGothic});
    VerticalTextEngine engine(config.get());
    const QString face = QString::fromLatin1(kBlankGlyphFamily);
    FontFamily& family = engine.Fonts().Match(face);
    ASSERT_TRUE(family.IsInstalledAs(face));
    const FontFace& own = family.Primary();
    const FontFace& ipa = engine.Fonts().Match(u"IPAexGothic"_qs).Primary();
    EXPECT_EQ(&family.FaceFor(U'あ'), &own);
    // White space draws nothing by right: the face keeps it.
    EXPECT_EQ(&family.FaceFor(U' '), &own);
    EXPECT_EQ(&family.FaceFor(U'\u3000'), &own);
    EXPECT_FALSE(own.HasChar(U'髙'));
    EXPECT_EQ(&family.FaceFor(U'髙'), &ipa);
    EXPECT_EQ(&family.FaceFor(U'﨑'), &ipa);

    // Every character of the name is inked, and the space keeps its room.
    const auto line = engine.Shape(u'@' + face, -40, u"あ髙\u3000﨑い"_qs);
    ASSERT_EQ(line->glyphs.size(), 5u);
    for (int i : {0, 1, 3, 4}) EXPECT_FALSE(line->glyphs[i].Bounds().isEmpty()) << i;
    EXPECT_EQ(line->glyphs[1].face, &ipa);
    EXPECT_EQ(line->glyphs[3].face, &ipa);
    EXPECT_NEAR(line->advance, 200, 1);
}

TEST(BlankGlyphs, BrushFaceTakesKanjiItNeverDrewFromAnotherFace)
{
    // 衡山毛筆フォント行書 and 青柳衡山フォントT map 髙 and 﨑 to empty
    // glyphs; 衡山毛筆フォント and IPAex draw them.
    FcConfigPtr config = MakePrivateFontConfig({kKouzanGyosho, kAoyagiKouzan, kKouzanMouhitsu, kIpaexGothic});
    VerticalTextEngine engine(config.get());
    const QString face = u"衡山毛筆フォント行書"_qs;
    FontFamily& family = engine.Fonts().Match(face);
    ASSERT_TRUE(family.IsInstalledAs(face));
    const auto line = engine.Shape(u'@' + face, -40, u"髙橋﨑太郎"_qs);
    ASSERT_EQ(line->glyphs.size(), 5u);
    for (const PlacedGlyph& g : line->glyphs) EXPECT_FALSE(g.Bounds().isEmpty());
    EXPECT_NE(line->glyphs[0].face, &family.Primary());
    EXPECT_EQ(line->glyphs[1].face, &family.Primary());
    EXPECT_NE(line->glyphs[2].face, &family.Primary());
    EXPECT_NEAR(line->advance, 200, 4);
}

// --- Edits ----------------------------------------------------------------------

TEST(LineEdits, AnEditSetsTheLineAsShapingItWholeWould)
{
    FcConfigPtr config = MakePrivateFontConfig({kIpaexGothic, kNotoCjk});
    // Kana and kanji, brackets with vertical forms, Latin lying on its side,
    // a tab, Hangul from a fallback face, an emoji family, two flags, an
    // accent on a letter and a zero-width space.
    const QString mixed = u"山田太郎「お年玉」ーabc 123\t한국\U0001F468\u200D\U0001F469\u200D\U0001F467"
                          u"\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8e\u0301あ\u200Bい"_qs +
                          QString(40, u'あ') + u"おわり"_qs;
    // Noto CJK's Latin has ligatures (ffi) and kerned pairs (AV, Ta).
    const QString latin = u"Tea AVATAR of ice WAVE 山田"_qs + QString(40, u'あ');
    auto at = [](const QString& text, const QString& what) { return int(text.indexOf(what)); };
    struct Edit {
        const char* what;
        const char* face;
        const QString& text;
        int position;
        int removed;
        QString inserted;
    };
    const Edit edits[] = {
        {"a kanji replaced in the middle", "@IPAexGothic", mixed, at(mixed, u"太"_qs), 1, u"次"_qs},
        {"a character added at the start", "@IPAexGothic", mixed, 0, 0, u"新"_qs},
        {"the last character removed", "@IPAexGothic", mixed, int(mixed.size()) - 1, 1, QString()},
        {"a Hangul syllable the face lacks typed among kana", "@IPAexGothic", mixed, at(mixed, u"あ"_qs) + 3, 0,
         u"한"_qs},
        {"a Latin letter typed among kanji", "@IPAexGothic", mixed, at(mixed, u"郎"_qs), 0, u"x"_qs},
        {"an accent added to a letter", "@IPAexGothic", mixed, at(mixed, u"abc"_qs) + 3, 0, u"\u0301"_qs},
        {"a flag letter that pairs the flags after it anew", "@IPAexGothic", mixed, at(mixed, u"\U0001F1EF"_qs), 0,
         u"\U0001F1EB"_qs},
        {"a joiner between two emoji", "@IPAexGothic", mixed, at(mixed, u"\U0001F1EF"_qs), 0, u"\u200D"_qs},
        {"a tab typed", "@IPAexGothic", mixed, at(mixed, u"お年"_qs), 0, u"\t"_qs},
        {"a zero-width space after Hangul", "@IPAexGothic", mixed, at(mixed, u"국"_qs) + 1, 0, u"\u200B"_qs},
        {"a Hangul syllable before a zero-width space replaced by kana", "@IPAexGothic", mixed,
         at(mixed, u"국"_qs), 1, u"か"_qs},
        {"a bracket typed, its vertical form", "@IPAexGothic", mixed, at(mixed, u"ー"_qs), 0, u"」"_qs},
        {"half the line removed", "@IPAexGothic", mixed, 10, int(mixed.size()) / 2, QString()},
        {"a space removed, making a ligature", "@Noto Sans CJK JP", latin, at(latin, u"f "_qs) + 1, 1, QString()},
        {"a letter typed into a ligature", "@Noto Sans CJK JP", latin, at(latin, u"of"_qs) + 2, 0, u"fi"_qs},
        {"a letter replaced in a kerned word", "@Noto Sans CJK JP", latin, at(latin, u"VAT"_qs) + 1, 1, u"V"_qs},
        {"a letter replaced after a kerned pair", "@Noto Sans CJK JP", latin, at(latin, u"Tea"_qs) + 2, 1, u"o"_qs},
    };
    // Faces of two engines compared by what they are.
    auto same = [](const FontFace* a, const FontFace* b) {
        return hb_face_get_glyph_count(hb_font_get_face(a->Font())) ==
                   hb_face_get_glyph_count(hb_font_get_face(b->Font())) &&
               a->UnitsPerEm() == b->UnitsPerEm() && a->WinAscent() == b->WinAscent();
    };
    for (const Edit& e : edits) {
        const QString face = QString::fromUtf8(e.face);
        const QString text = QString(e.text).replace(e.position, e.removed, e.inserted);
        VerticalTextEngine editing(config.get());
        editing.Shape(face, 40, e.text);
        const auto edited = editing.Shape(face, 40, text);
        VerticalTextEngine whole(config.get());
        const auto fresh = whole.Shape(face, 40, text);
        ASSERT_EQ(edited->glyphs.size(), fresh->glyphs.size()) << e.what;
        EXPECT_NEAR(edited->advance, fresh->advance, 1e-9) << e.what;
        for (std::size_t i = 0; i < fresh->glyphs.size(); ++i) {
            const PlacedGlyph& a = edited->glyphs[i];
            const PlacedGlyph& b = fresh->glyphs[i];
            EXPECT_EQ(a.glyph, b.glyph) << e.what << ", glyph " << i;
            EXPECT_TRUE(same(a.face, b.face)) << e.what << ", glyph " << i;
            EXPECT_EQ(a.upright, b.upright) << e.what << ", glyph " << i;
            EXPECT_NEAR(a.origin.x(), b.origin.x(), 1e-9) << e.what << ", glyph " << i;
            EXPECT_NEAR(a.origin.y(), b.origin.y(), 1e-9) << e.what << ", glyph " << i;
        }
    }
}

} // namespace
