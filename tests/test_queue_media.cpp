// What a queue's media answer says, read from answers recorded from the
// drivers homes use (tests/fixtures/media, made with record_media): each
// size's margins as the driver gives them, a custom size's from the
// driver's own word for custom sizes, never another size's.

#include "print/Papers.h"
#include "print/Spooler.h"

#include <gtest/gtest.h>

#include <QPageSize>

namespace {

QString Fixture(const char* name)
{
    return QStringLiteral(POCHIFUDE_FIXTURES "/media/%1.ipp").arg(QString::fromLatin1(name));
}

QPageSize Millimetres(double width, double height)
{
    return QPageSize(QSizeF(width, height), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
}

} // namespace

TEST(QueueMedia, EachSizeTakesTheDriversOwnMargins)
{
    struct Case {
        const char* what;
        const char* fixture;
        QPageSize paper;
        std::optional<QMarginsF> margins; // left, top, right, bottom, mm; nothing: refused
    };
    const double hp = 9 * 25.4 / 72; // HWMargins 9 9 9 9
    const Case cases[] = {
        {"HP: 洋形4号, a custom size, within the PPD's margins for custom sizes", "hpcups-envy-6000",
         Millimetres(105, 235), QMarginsF(hp, hp, hp, hp)},
        {"HP: A6, its own entry", "hpcups-envy-6000", QPageSize(QPageSize::A6), QMarginsF(hp, hp, hp, hp)},
        {"HP: 60 × 95 mm, smaller than its custom sizes", "hpcups-envy-6000", Millimetres(60, 95), std::nullopt},
        {"Gutenprint Canon: 60 × 95 mm, a custom size with no margins", "gutenprint-canon-ts3110", Millimetres(60, 95),
         QMarginsF()},
        {"Gutenprint Epson: はがき, its Hagaki Card", "gutenprint-epson-xp860", *PaperByName(QStringLiteral("はがき")),
         QMarginsF()},
        {"Brother: 60 × 95 mm, no custom sizes", "brlaser-hl-l2300d", Millimetres(60, 95), std::nullopt},
        {"Epson ESC/P-R: はがき, not listed", "escpr-epson-xp860", *PaperByName(QStringLiteral("はがき")), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QueueMedia> media = RecordedMedia(Fixture(c.fixture));
        ASSERT_TRUE(media) << c.what << ": the fixture cannot be read";
        const std::optional<QMarginsF> margins = media->MarginsFor(c.paper);
        ASSERT_EQ(margins.has_value(), c.margins.has_value()) << c.what;
        if (!margins) {
            EXPECT_FALSE(media->Refusal(c.paper).isEmpty()) << c.what;
            continue;
        }
        EXPECT_NEAR(margins->left(), c.margins->left(), 0.02) << c.what;
        EXPECT_NEAR(margins->top(), c.margins->top(), 0.02) << c.what;
        EXPECT_NEAR(margins->right(), c.margins->right(), 0.02) << c.what;
        EXPECT_NEAR(margins->bottom(), c.margins->bottom(), 0.02) << c.what;
    }
}

// 「（フチなし）」 only where the driver prints a size both ways: a driver
// that gives every size no margins (Gutenprint's) is sent the same job
// either way.
TEST(QueueMedia, BorderlessOnlyBesideTheSizeWithMargins)
{
    struct Case {
        const char* what;
        const char* fixture;
        QPageSize paper;
        bool borderless;
    };
    const Case cases[] = {
        {"Gutenprint Epson: 長形3号, no margins at all", "gutenprint-epson-xp860", QPageSize(QPageSize::EnvelopeChou3), false},
        {"Gutenprint Canon: A4, no margins at all", "gutenprint-canon-ts3110", QPageSize(QPageSize::A4), false},
        {"Epson ESC/P-R: A4, and A4 (Borderless)", "escpr-epson-xp860", QPageSize(QPageSize::A4), true},
        {"Epson ESC/P-R: A5, with margins only", "escpr-epson-xp860", QPageSize(QPageSize::A5), false},
        {"Brother: A4, a laser", "brlaser-hl-l2300d", QPageSize(QPageSize::A4), false},
    };
    for (const Case& c : cases) {
        const std::optional<QueueMedia> media = RecordedMedia(Fixture(c.fixture));
        ASSERT_TRUE(media) << c.what;
        EXPECT_TRUE(media->Takes(c.paper)) << c.what;
        EXPECT_EQ(media->TakesBorderless(c.paper), c.borderless) << c.what;
    }
}

// The carrier and net sheets: A4 and Letter on every one of these printers,
// and a refusal names the sheet the printer takes.
TEST(QueueMedia, SheetsEveryPrinterTakes)
{
    for (const char* fixture :
         {"hpcups-envy-6000", "gutenprint-canon-ts3110", "gutenprint-epson-xp860", "brlaser-hl-l2300d", "escpr-epson-xp860"}) {
        const std::optional<QueueMedia> media = RecordedMedia(Fixture(fixture));
        ASSERT_TRUE(media) << fixture;
        EXPECT_TRUE(media->Takes(QPageSize(QPageSize::A4))) << fixture;
        EXPECT_TRUE(media->Takes(QPageSize(QPageSize::Letter))) << fixture;
    }
    const std::optional<QueueMedia> brother = RecordedMedia(Fixture("brlaser-hl-l2300d"));
    EXPECT_TRUE(brother->Refusal(Millimetres(60, 95)).contains(QStringLiteral("展開図にして A4 に印刷"))) << qPrintable(brother->Refusal(Millimetres(60, 95)));
    EXPECT_FALSE(RecordedMedia(Fixture("no-such-fixture")));
}
