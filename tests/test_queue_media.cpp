// What a queue's media answer says, read from answers recorded from the
// drivers homes use (tests/fixtures/media, made with record_media): each
// size's margins as the driver gives them, a custom size's from the
// driver's own word for custom sizes, never another size's.

#include "print/Gutenprint.h"
#include "print/PageSetup.h"
#include "print/PpdSizes.h"
#include "print/Papers.h"
#include "print/Printer.h"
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
        // The driver's A6 is 104.9 mm wide, centred on 105: 0.05 mm at
        // either edge gets no ink.
        {"HP: A6, its own entry", "hpcups-envy-6000", QPageSize(QPageSize::A6), QMarginsF(hp + 0.05, hp, hp + 0.05, hp)},
        {"HP: 60 × 95 mm, smaller than its custom sizes", "hpcups-envy-6000", Millimetres(60, 95), std::nullopt},
        // Gutenprint's PPDs say no margins for any size; these are the
        // areas its library gives the models.
        {"Gutenprint Canon: 60 × 95 mm, a custom size", "gutenprint-canon-ts3110", Millimetres(60, 95),
         QMarginsF(3.53, 3.18, 3.53, 5.3)},
        // Its Hagaki Card is 99.84 × 148.17 mm, its 長形3号 119.94 × 234.95.
        {"Gutenprint Epson: はがき, its Hagaki Card", "gutenprint-epson-xp860", *PaperByName(QStringLiteral("はがき")),
         QMarginsF(3.18 + 0.08, 0, 3.18 + 0.08, 3.18)},
        {"Gutenprint Epson: 長形3号", "gutenprint-epson-xp860", QPageSize(QPageSize::EnvelopeChou3),
         QMarginsF(3.18 + 0.03, 0.025, 3.18 + 0.03, 3.18 + 0.025)},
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

// 「（フチなし）」 only where the driver prints a size both ways: listed
// with margins and without, or (Gutenprint's) with margins its library
// gives and to the edges when asked.
TEST(QueueMedia, BorderlessOnlyBesideTheSizeWithMargins)
{
    struct Case {
        const char* what;
        const char* fixture;
        QPageSize paper;
        bool borderless;
    };
    const Case cases[] = {
        {"Gutenprint Epson: 長形3号, full bleed", "gutenprint-epson-xp860", QPageSize(QPageSize::EnvelopeChou3), true},
        {"Gutenprint Canon: A4, full bleed", "gutenprint-canon-ts3110", QPageSize(QPageSize::A4), true},
        {"Gutenprint Epson: 105 × 148 mm, a size with wider margins, none to the edges", "gutenprint-epson-xp860",
         Millimetres(104.78, 148.17), false},
        {"Epson ESC/P-R: A4, and A4 (Borderless)", "escpr-epson-xp860", QPageSize(QPageSize::A4), true},
        {"Epson ESC/P-R: A5, with margins only", "escpr-epson-xp860", QPageSize(QPageSize::A5), false},
        {"Brother: A4, a laser", "brlaser-hl-l2300d", QPageSize(QPageSize::A4), false},
        {"HP: はがき, on its larger Hagaki.FB page", "hpcups-envy-6000", *PaperByName(QStringLiteral("はがき")), true},
        {"HP: 洋形4号, a custom size, no larger page", "hpcups-envy-6000", Millimetres(105, 235), false},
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

// Every job on a Gutenprint queue asks its driver to keep the page's scale,
// a borderless one to print to the edges; other drivers are told nothing.
TEST(QueueMedia, GutenprintIsToldToKeepThePage)
{
    using Options = std::vector<std::pair<QByteArray, QByteArray>>;
    const Options crop = {{"StpiShrinkOutput", "Crop"}};
    const Options fullBleed = {{"StpFullBleed", "True"}};
    const struct {
        const char* fixture;
        Options always, borderless;
    } cases[] = {
        {"gutenprint-epson-xp860", crop, fullBleed},
        {"gutenprint-canon-ts3110", crop, fullBleed},
        {"escpr-epson-xp860", {}, {}},
        {"hpcups-envy-6000", {}, {}},
    };
    for (const auto& c : cases) {
        const std::optional<QueueMedia> media = RecordedMedia(Fixture(c.fixture));
        ASSERT_TRUE(media) << c.fixture;
        EXPECT_EQ(media->driverOptions, c.always) << c.fixture;
        EXPECT_EQ(media->borderlessOptions, c.borderless) << c.fixture;
        EXPECT_FALSE(media->marginsGuessed) << c.fixture;
    }
    // The queue's default paper takes the driver's area too.
    const std::optional<QueueMedia> epson = RecordedMedia(Fixture("gutenprint-epson-xp860"));
    EXPECT_NEAR(epson->defaultLayout.minimumMargins().left(), 3.18, 0.01);
}

// The area as Gutenprint's own library gives it for the models, read from
// the PPD as the driver reads it.
TEST(Gutenprint, AreaFromTheDriversLibrary)
{
    const QByteArray ppd = "*StpDriverName:\t\"bjc-PIXMA-TS3110\"\n"
                           "*DefaultMediaType: Plain\n*DefaultInputSlot: Rear\n"
                           "*OpenUI *StpFullBleed/Borderless: PickOne\n"
                           "*PageSize w283h420/Hagaki Card:\t\"<</PageSize[283.000 420.000]/ImagingBBox null>>setpagedevice\"\n";
    const std::optional<GutenprintModel> model = GutenprintModelOf(ppd);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->driver, "bjc-PIXMA-TS3110");
    EXPECT_EQ(model->inputSlot, "Rear");
    EXPECT_TRUE(model->fullBleed);
    EXPECT_EQ(PpdPageSizeName(PpdPageSizes(ppd), 9984, 14817), "w283h420");
    EXPECT_EQ(PpdPageSizeName(PpdPageSizes(ppd), 14817, 9984), "w283h420");
    EXPECT_EQ(PpdPageSizeName(PpdPageSizes(ppd), 10000, 14800), "w283h420");
    EXPECT_EQ(PpdPageSizeName(PpdPageSizes(ppd), 10500, 23500), "");
    EXPECT_FALSE(GutenprintModelOf("*NickName: \"HP Envy 6000 Series, hpcups 3.22.10\"\n"));

    const std::optional<GutenprintArea> hagaki = GutenprintAreaOf(*model, 9984, 14817, "w283h420");
    if (!hagaki && qgetenv("CI") != "true") GTEST_SKIP() << "Gutenprint's library is not installed";
    ASSERT_TRUE(hagaki) << "Gutenprint's library (libgutenprint9) is missing";
    EXPECT_NEAR(hagaki->margins.left(), 10 * 25.4 / 72, 0.01);
    EXPECT_NEAR(hagaki->margins.top(), 9 * 25.4 / 72, 0.01);
    EXPECT_NEAR(hagaki->margins.bottom(), 15 * 25.4 / 72, 0.01);
    EXPECT_TRUE(hagaki->borderless);
    const std::optional<GutenprintArea> custom = GutenprintAreaOf(*model, 6000, 9500, "");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->margins, hagaki->margins);
    GutenprintModel unknown = *model;
    unknown.driver = "no-such-model";
    EXPECT_FALSE(GutenprintAreaOf(unknown, 9984, 14817, "w283h420"));
    GutenprintModel noBleed = *model;
    noBleed.fullBleed = false;
    EXPECT_FALSE(GutenprintAreaOf(noBleed, 9984, 14817, "w283h420")->borderless);
}

// The job a driver is given: its page, where the front lies on it, and
// the options that make the driver print that page as laid out.
TEST(QueueMedia, JobAsTheDriverPrintsIt)
{
    const QPageSize hagaki = *PaperByName(QStringLiteral("はがき"));
    struct Case {
        const char* what;
        const char* fixture;
        QPageSize paper;
        QPageLayout::Orientation orientation;
        bool borderless;
        QSizeF page;    // the job's page, mm, as oriented
        QRectF front;   // the printable front on it, mm
        std::vector<std::pair<QByteArray, QByteArray>> options; // among the job's
    };
    const double hp = 9 * 25.4 / 72;
    const Case cases[] = {
        {"HP: はがき borderless, on its larger Hagaki.FB page, centred", "hpcups-envy-6000", hagaki,
         QPageLayout::Portrait, true, QSizeF(104.57, 151.74), QRectF(2.285, 1.87, 100, 148),
         {{"PageSize", "Hagaki.FB"}}},
        {"HP: はがき borderless, landscape", "hpcups-envy-6000", hagaki, QPageLayout::Landscape, true,
         QSizeF(151.74, 104.57), QRectF(1.87, 2.285, 148, 100), {{"PageSize", "Hagaki.FB"}}},
        {"HP: はがき within its margins", "hpcups-envy-6000", hagaki, QPageLayout::Portrait, false, QSizeF(100, 148),
         QRectF(hp, hp, 100 - 2 * hp, 148 - 2 * hp), {{"media", "jpn_hagaki_100x148mm"}}},
        {"Epson ESC/P-R: A4 borderless, its TA4", "escpr-epson-xp860", QPageSize(QPageSize::A4), QPageLayout::Portrait,
         true, QSizeF(210, 297), QRectF(0, 0, 210, 297), {{"PageSize", "TA4"}}},
        {"Gutenprint Epson: 長形3号 within the driver's area, the page kept", "gutenprint-epson-xp860",
         QPageSize(QPageSize::EnvelopeChou3), QPageLayout::Portrait, false, QSizeF(120, 235),
         QRectF(3.21, 0.025, 119.94 - 6.36, 234.95 - 3.18), {{"StpiShrinkOutput", "Crop"}}},
        {"Gutenprint Epson: 長形3号 borderless", "gutenprint-epson-xp860", QPageSize(QPageSize::EnvelopeChou3),
         QPageLayout::Portrait, true, QSizeF(120, 235), QRectF(0, 0, 120, 235),
         {{"StpiShrinkOutput", "Crop"}, {"StpFullBleed", "True"}}},
    };
    for (const Case& c : cases) {
        const std::optional<QueueMedia> media = RecordedMedia(Fixture(c.fixture));
        ASSERT_TRUE(media) << c.what;
        TPrinter printer(QStringLiteral("/dev/null"), QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        PrintTarget target{QStringLiteral("PochifudeRecorded"), QString(), media, c.borderless};
        SetUpPrinter(printer, target, c.paper, c.orientation);
        EXPECT_EQ(printer.Borderless(), c.borderless) << c.what;
        const QPageLayout job = printer.JobLayout();
        const QSizeF page = job.fullRect(QPageLayout::Millimeter).size();
        const QRectF front = job.paintRect(QPageLayout::Millimeter);
        EXPECT_NEAR(page.width(), c.page.width(), 0.01) << c.what;
        EXPECT_NEAR(page.height(), c.page.height(), 0.01) << c.what;
        EXPECT_NEAR(front.left(), c.front.left(), 0.01) << c.what;
        EXPECT_NEAR(front.top(), c.front.top(), 0.01) << c.what;
        EXPECT_NEAR(front.width(), c.front.width(), 0.02) << c.what;
        EXPECT_NEAR(front.height(), c.front.height(), 0.02) << c.what;
        const auto options = printer.JobOptions();
        for (const auto& option : c.options)
            EXPECT_NE(std::find(options.begin(), options.end(), option), options.end())
                << c.what << ": " << option.first.constData() << "=" << option.second.constData();
    }
    // The driver's larger pages are not papers of their own.
    const std::optional<QueueMedia> envy = RecordedMedia(Fixture("hpcups-envy-6000"));
    EXPECT_TRUE(std::none_of(envy->sizes.begin(), envy->sizes.end(),
                             [](const MediaSize& size) { return size.width == 10457 && size.length == 15174; }));
}
