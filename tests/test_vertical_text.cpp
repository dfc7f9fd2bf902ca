// The vertical text engine, stage by stage: matching, clusters and their
// orientation, shaping and the column's geometry.

#include "FontFixture.h"
#include "compose/TextItemize.h"
#include "compose/VerticalText.h"

#include <QImage>
#include <QPainter>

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

} // namespace
