// The composition core on its own, with no window: what a slider step
// reuses, what it leaves out, and that the screen's fast glyphs are the
// outlines' pixels exactly.

#include "FontFixture.h"
#include "compose/Envelope.h"
#include "compose/SysUtils.h"

#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>

#include <gtest/gtest.h>

#include <climits>

namespace {

// The result has exactly length characters, none of them a surrogate pair, so its size is also the
// expected glyph count. Index 9, 19 and so on get the long vowel mark, and the rest step through
// 80 code points from あ. Zero gives an empty string.
QString LongName(int length)
{
    QString name;
    for (int i = 0; i < length; ++i) name += QChar(i % 10 == 9 ? u'ー' : char16_t(u'あ' + i % 80));
    return name;
}

// Google Test builds a fresh fixture for each test, so each one starts with its own context.
// Within a test, e_ is edited in place and composed again with the same context_, which is what
// lets a later picture reuse earlier work.
class Envelope : public testing::Test {
protected:
    Envelope() : config_(MakePrivateFontConfig({kNotoCjk, kIpaexGothic})), context_(config_.get())
    {
        e_.titleFont.face = e_.namesFont.face = QStringLiteral("@Noto Sans CJK JP");
        e_.name1 = QStringLiteral("名前1");
        e_.name2 = QStringLiteral("名前2");
        e_.paperWidth = 4960;
        e_.paperHeight = 7015;
        e_.previewWidth = 496;
        e_.previewHeight = 701;
    }

    // Replays at the picture's own size, so pixels of two results can be compared one to one. The
    // offset moves the target rectangle without scaling it. The grey fill makes unpainted areas
    // equal in both images.
    static QImage Render(const TMetafile& picture, TMetafile::Glyphs glyphs, QSizeF offset = QSizeF(0, 0))
    {
        QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
        image.fill(Qt::gray);
        QPainter p(&image);
        picture.Replay(p, QRectF(QPointF(offset.width(), offset.height()), QSizeF(picture.Width(), picture.Height())),
                       glyphs);
        // The painter has to be finished before the image it paints on is handed to the caller.
        p.end();
        return image;
    }

    // The pointers lead into the picture's own command list, so the picture must outlive the
    // result. The order is that of the commands: the title first, then the names.
    static std::vector<const draw::TextColumn*> Columns(const TMetafile& picture)
    {
        std::vector<const draw::TextColumn*> columns;
        for (const draw::Command& c : picture.Commands())
            if (const auto* t = std::get_if<draw::TextColumn>(&c)) columns.push_back(t);
        return columns;
    }

    // Declared before context_, which is given its raw pointer: members are built in this order
    // and destroyed in reverse, so the configuration is there for the context's whole life.
    FcConfigPtr config_;
    CompositionContext context_;
    EnvelopeDescription e_;
};

TEST_F(Envelope, ScreenGlyphsAreTheOutlinesPixels)
{
    struct Case {
        const char* what;
        QString name1;
        int titleDy;
        QSizeF offset; // where the picture is replayed, off the pixel grid
    };
    const Case cases[] = {
        {"default envelope", QStringLiteral("名前1"), 0, {0, 0}},
        {"a long name running off the bottom", LongName(200), 0, {0, 0}},
        {"moved by the slider", QStringLiteral("山田太郎"), -37, {0, 0}},
        {"replayed a third of a pixel off", QStringLiteral("佐藤花子"), 5, {0.33, 0.5}},
    };
    for (const Case& c : cases) {
        // The description is not reset between cases, but each case sets both fields that vary, so
        // nothing carries over from the one before.
        e_.name1 = c.name1;
        e_.titleOffset.dy = c.titleDy;
        const auto picture = ComposeEnvelope(e_, context_);
        // Twice: the second replay draws from the cache.
        const QImage outlines = Render(*picture, TMetafile::Glyphs::Outlines, c.offset);
        for (int pass = 0; pass < 2; ++pass) {
            const QImage fast = Render(*picture, TMetafile::Glyphs::Automatic, c.offset);
            // Each pixel that differs at all adds one, so there is no tolerance for rounding or
            // smoothing.
            int differing = 0;
            for (int y = 0; y < fast.height(); ++y)
                for (int x = 0; x < fast.width(); ++x) differing += fast.pixel(x, y) != outlines.pixel(x, y);
            EXPECT_EQ(differing, 0) << c.what << ", pass " << pass;
        }
    }
}

TEST_F(Envelope, OnlyGlyphsInsideThePictureAreDrawn)
{
    // A 200-character name from y = 450 shows about 18 characters of
    // 701 - 450 pixels; its strip still runs its whole length.
    e_.name1 = LongName(200);
    // An empty name yields no column, which leaves the title at index 0 and the long name at index
    // 1.
    e_.name2.clear();
    const auto picture = ComposeEnvelope(e_, context_);
    const auto columns = Columns(*picture);
    ASSERT_EQ(columns.size(), 2u);
    const draw::TextColumn& name = *columns[1];
    EXPECT_EQ(name.line->glyphs.size(), 200u);
    // The bounds leave room around the estimate for glyphs that only partly reach into the
    // picture.
    EXPECT_GE(name.visible.size(), 15u);
    EXPECT_LE(name.visible.size(), 20u);
    EXPECT_NEAR(name.strip.height(), name.line->advance, 1e-9);
    EXPECT_GT(name.strip.bottom(), 701 * 4);

    // Wholly above the picture: nothing is drawn, the strip is kept.
    e_.titleOffset.dy = -10000;
    const auto above = ComposeEnvelope(e_, context_);
    EXPECT_TRUE(Columns(*above)[0]->visible.empty());
    // The title begins at y = 50 when it is not moved, and 50 - 10000 = -9950.
    EXPECT_EQ(Columns(*above)[0]->strip.top(), -9950);
}

TEST_F(Envelope, SliderStepReusesTheShapedLines)
{
    const auto first = ComposeEnvelope(e_, context_);
    e_.titleOffset.dy = 12;
    e_.name2Offset.dx = -40;
    const auto second = ComposeEnvelope(e_, context_);
    const auto a = Columns(*first);
    const auto b = Columns(*second);
    // Asserted before the loop, which indexes both lists with the size of a.
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    // This compares pointers, not glyphs: the second picture must use the very same shaped line as
    // the first.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i]->line, b[i]->line) << "column " << i;
    EXPECT_EQ(b[0]->strip.top(), a[0]->strip.top() + 12);

    // Another text or size is shaped anew.
    e_.name1 = QStringLiteral("名前3");
    e_.namesFont.height = 24;
    // Both the text and the height have changed by now. The first picture is still alive here, as
    // a points into its commands.
    const auto third = ComposeEnvelope(e_, context_);
    EXPECT_NE(Columns(*third)[1]->line, a[1]->line);
}

TEST_F(Envelope, SliderStepRepaintsOnlyWhereAColumnWasOrIs)
{
    // A picture that is not a flat colour, stretched (not copied) onto the
    // preview, so that a clipped repaint would show any seam.
    QImage photo(300, 421, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x * 7 % 256, y * 3 % 256, (x ^ y) % 256));
    e_.background = std::make_shared<const BackgroundPicture>(photo);
    // Copying the description copies the shared pointer to the background, not the picture, so
    // each case starts from the same background object.
    const EnvelopeDescription start = e_;

    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table can't capture anything and work
        // only on the description they are passed.
        void (*change)(EnvelopeDescription&);
        bool whole; // the whole picture must be painted again
    };
    const Case cases[] = {
        {"title moved down", [](EnvelopeDescription& e) { e.titleOffset.dy = 23; }, false},
        {"second name moved sideways by a fraction of a column",
         [](EnvelopeDescription& e) { e.name2Offset.dx = -3; }, false},
        {"first name retyped", [](EnvelopeDescription& e) { e.name1 = QStringLiteral("山田太郎"); }, false},
        {"names' font enlarged", [](EnvelopeDescription& e) { e.namesFont.height = 31; }, false},
        {"another picture", [](EnvelopeDescription& e) { e.background = std::make_shared<const BackgroundPicture>(QImage(10, 10, QImage::Format_RGB32)); }, true},
        {"no picture", [](EnvelopeDescription& e) { e.background = nullptr; }, true},
    };
    for (const Case& c : cases) {
        e_ = start;
        const auto before = ComposeEnvelope(e_, context_);
        c.change(e_);
        const auto after = ComposeEnvelope(e_, context_);
        // Asked of the newer picture about the older one. The region has to cover the places a
        // column left as well as those it now takes.
        const QRegion changed = after->Changed(*before);

        // Starts from the old picture's pixels. Outside the clip they stay, so an area missing
        // from the region shows up as differing pixels below.
        QImage screen = Render(*before, TMetafile::Glyphs::Automatic);
        {
            // As a widget repaints what it was told changed: under the
            // system's clip, its background first, then the picture.
            screen.paintEngine()->setSystemClip(changed);
            // The unnamed painter ends with this statement. That matters because an image can have
            // only one active painter, and p begins on the next line.
            QPainter(&screen).fillRect(screen.rect(), Qt::gray);
            QPainter p(&screen);
            after->Replay(p, QRectF(0, 0, after->Width(), after->Height()));
            p.end();
            // An empty region takes the system clip off again.
            screen.paintEngine()->setSystemClip(QRegion());
        }
        const QImage whole = Render(*after, TMetafile::Glyphs::Automatic);
        int differing = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) differing += screen.pixel(x, y) != whole.pixel(x, y);
        EXPECT_EQ(differing, 0) << c.what;

        // The rectangles of a QRegion don't overlap, so their areas can simply be added. A partial
        // repaint must stay under 496 * 701 / 4 = 86924 pixels.
        qint64 area = 0;
        for (const QRect& r : changed) area += qint64(r.width()) * r.height();
        if (c.whole)
            EXPECT_EQ(changed, QRegion(0, 0, 496, 701)) << c.what;
        else
            EXPECT_LT(area, 496 * 701 / 4) << c.what;
    }
    // Nothing changed, nothing to paint.
    e_ = start;
    // Two separate pictures of the same description are compared, so an empty result can't come
    // from comparing a picture with itself.
    EXPECT_TRUE(ComposeEnvelope(e_, context_)->Changed(*ComposeEnvelope(e_, context_)).isEmpty());
}

TEST_F(Envelope, PictureOutlivesAClearedContext)
{
    const auto picture = ComposeEnvelope(e_, context_);
    const QImage before = Render(*picture, TMetafile::Glyphs::Outlines);
    // The picture has to keep what it draws with by itself. The outlines drawn before the clearing
    // are the reference for the automatic glyphs drawn after it.
    context_.Clear();
    EXPECT_EQ(Render(*picture, TMetafile::Glyphs::Automatic), before);
}

TEST_F(Envelope, ExtremeSizesAndOffsetsStaySound)
{
    // The size and position boxes take any integer; nothing may overflow.
    e_.namesFont.height = INT_MIN;
    // The two fonts take opposite limits. INT_MIN has no positive counterpart in an int, so
    // negating such a height in int arithmetic would overflow.
    e_.titleFont.height = INT_MAX;
    e_.name1Offset = {INT_MAX, INT_MIN};
    e_.name2Offset = {INT_MIN, INT_MAX};
    const auto picture = ComposeEnvelope(e_, context_);
    EXPECT_EQ(Columns(*picture).size(), 3u);
    // The pixels are not looked at; what counts is that the replay gets through such coordinates
    // too.
    Render(*picture, TMetafile::Glyphs::Automatic);
}

// Needs no fixture, since the target follows from the paper and preview sizes alone, without fonts
// or a context.
TEST(BackgroundTarget, PortraitBlockAndLandscapeWhole)
{
    EnvelopeDescription e;
    e.previewWidth = 496;
    e.previewHeight = 701;
    e.paperWidth = 4960;
    e.paperHeight = 7015;
    EXPECT_EQ(BackgroundTarget(e), (TRect{0, 102, 496, 597}));
    // Only the paper is turned; the preview keeps its upright 496 by 701.
    e.paperWidth = 7015;
    e.paperHeight = 4960;
    EXPECT_EQ(BackgroundTarget(e), (TRect{0, 0, 496, 701}));
    e.paperWidth = e.paperHeight = 0; // before any printer setup
    EXPECT_EQ(BackgroundTarget(e), (TRect{0, 0, 496, 701}));
}

} // namespace

// Qt's font classes need an application object, so it is created before the tests run and outlives
// them all. InitGoogleTest takes its own flags out of argv.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
