// The envelope's photo as a guide: each mark of a known design, photographed
// on a table at an angle, turned, in uneven light and as a JPEG, lands in the
// straightened guide where it is on the envelope.

#include "FontFixture.h"
#include "compose/Envelope.h"
#include "compose/Guide.h"
#include "compose/Metafile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPolygonF>
#include <QTransform>
#include <QtMath>

#include <functional>
#include <random>

namespace {

// A mark of the design: where it is, as fractions of the envelope's width
// and height, and how it is told from everything else in a picture.
struct Mark {
    const char* name;
    QPointF at;
    QColor colour;
    std::function<bool(QRgb)> is;
};

const std::vector<Mark>& Marks()
{
    static const std::vector<Mark> marks{
        {"red", {0.22, 0.14}, QColor(215, 25, 25), [](QRgb p) { return qRed(p) > 70 && qRed(p) > 2 * qGreen(p) && qRed(p) > 2 * qBlue(p); }},
        {"green", {0.80, 0.22}, QColor(20, 170, 40), [](QRgb p) { return qGreen(p) > 60 && qGreen(p) > 2 * qRed(p) && qGreen(p) > 2 * qBlue(p); }},
        {"blue", {0.50, 0.52}, QColor(25, 40, 210), [](QRgb p) { return qBlue(p) > 70 && qBlue(p) > 2 * qRed(p) && qBlue(p) > 2 * qGreen(p); }},
        {"yellow", {0.27, 0.84}, QColor(225, 205, 10), [](QRgb p) { return qRed(p) > 80 && qRed(p) > 3 * qBlue(p) && qGreen(p) > 3 * qBlue(p); }},
        {"magenta", {0.76, 0.78}, QColor(200, 20, 190), [](QRgb p) { return qRed(p) > 70 && qRed(p) > 2 * qGreen(p) && qBlue(p) > 2 * qGreen(p); }},
    };
    return marks;
}

// The envelope's design: cream paper, a printed border and a pattern, and
// the marks.
QImage Design(QSize size)
{
    QImage design(size, QImage::Format_RGB32);
    design.fill(QColor(242, 232, 205));
    QPainter p(&design);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 110, 70), size.width() / 60.0));
    p.drawRect(QRectF(design.rect()).adjusted(size.width() * 0.06, size.width() * 0.06, -size.width() * 0.06, -size.width() * 0.06));
    for (int i = 1; i < 6; ++i)
        p.drawLine(QPointF(size.width() * 0.1, size.height() * i / 6.0), QPointF(size.width() * 0.3, size.height() * i / 6.0 + 20));
    p.setPen(Qt::NoPen);
    for (const Mark& m : Marks()) {
        p.setBrush(m.colour);
        p.drawEllipse(QPointF(m.at.x() * size.width(), m.at.y() * size.height()), size.width() * 0.035, size.width() * 0.035);
    }
    return design;
}

// A wooden table: dark grain and noise, the same for the same number.
QImage Table(QSize size, unsigned which)
{
    QImage table(size, QImage::Format_RGB32);
    std::mt19937 random(which);
    std::uniform_int_distribution<int> noise(-14, 14);
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(table.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double grain = 12 * std::sin(y * 0.05 + std::sin(x * 0.004) * 3);
            const int v = 62 + int(grain) + noise(random);
            line[x] = qRgb(std::clamp(v + 18, 0, 255), std::clamp(v + 6, 0, 255), std::clamp(v - 6, 0, 255));
        }
    }
    return table;
}

struct Shot {
    double turn = 0;     // degrees, clockwise
    double tilt = 0.85;  // how much shorter the far (top) edge looks than the near one
    double fill = 0.6;   // the envelope's height over the photo's
};

// The photo of design on a table, taken as shot says, in light that falls
// off across it, saved as a JPEG; where each corner of the design went.
QImage Photograph(const QImage& design, QSize photoSize, const Shot& shot, unsigned table)
{
    QImage photo = Table(photoSize, table);
    const double h = photoSize.height() * shot.fill;
    const double w = h * design.width() / design.height();
    const QPointF centre(photoSize.width() / 2.0, photoSize.height() / 2.0);
    // Upright corners, the top edge shortened by the tilt, then turned.
    QPolygonF quad{QPointF(-w / 2 * shot.tilt, -h / 2), QPointF(w / 2 * shot.tilt, -h / 2), QPointF(w / 2, h / 2),
                   QPointF(-w / 2, h / 2)};
    QTransform turn;
    turn.rotate(shot.turn);
    quad = turn.map(quad).translated(centre);
    QTransform onto;
    const QPolygonF corners{QPointF(0, 0), QPointF(design.width(), 0), QPointF(design.width(), design.height()),
                            QPointF(0, design.height())};
    EXPECT_TRUE(QTransform::quadToQuad(corners, quad, onto));
    {
        QPainter p(&photo);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(onto);
        p.drawImage(QPointF(0, 0), design);
    }
    // Uneven light: from bright on the left to dim on the right.
    for (int y = 0; y < photo.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            const double light = 1.08 - 0.45 * x / photo.width();
            line[x] = qRgb(std::min(255, int(qRed(line[x]) * light)), std::min(255, int(qGreen(line[x]) * light)),
                           std::min(255, int(qBlue(line[x]) * light)));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 85);
    return QImage::fromData(jpeg, "JPEG");
}

// Where the mark is in image, as fractions of its size; nothing when it is
// not there.
std::optional<QPointF> Find(const QImage& image, const Mark& mark)
{
    double sx = 0, sy = 0;
    qint64 n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (mark.is(line[x])) sx += x + 0.5, sy += y + 0.5, ++n;
    }
    if (n < 20) return std::nullopt;
    return QPointF(sx / n / image.width(), sy / n / image.height());
}

void ExpectMarksInPlace(const QImage& guide, const std::string& what)
{
    for (const Mark& mark : Marks()) {
        const std::optional<QPointF> at = Find(guide, mark);
        ASSERT_TRUE(at) << what << ": no " << mark.name << " mark";
        EXPECT_NEAR(at->x(), mark.at.x(), 0.02) << what << ": " << mark.name << " across";
        EXPECT_NEAR(at->y(), mark.at.y(), 0.02) << what << ": " << mark.name << " down";
    }
}

} // namespace

TEST(Guide, PhotoOfTheEnvelopeIsStraightenedOntoThePaper)
{
    struct Case {
        const char* what;
        QSizeF paper;
        Shot shot;
    };
    const Case cases[] = {
        {"from straight above", {100, 148}, {0, 1.0, 0.6}},
        {"at an angle", {100, 148}, {0, 0.82, 0.6}},
        {"turned 8° at an angle", {100, 148}, {8, 0.85, 0.55}},
        {"turned 15° the other way", {100, 148}, {-15, 0.9, 0.5}},
        {"a small ポチ袋, turned", {60, 95}, {10, 0.88, 0.45}},
        {"a landscape paper", {148, 100}, {-6, 0.85, 0.45}},
    };
    unsigned table = 1;
    for (const Case& c : cases) {
        const QSize designSize = c.paper.width() < c.paper.height() ? QSize(int(600 * c.paper.width() / c.paper.height()), 600)
                                                                    : QSize(600, int(600 * c.paper.height() / c.paper.width()));
        const QImage photo = Photograph(Design(designSize), QSize(2000, 1500), c.shot, table++);
        const StraightGuide guide = StraightenGuide(photo, c.paper);
        EXPECT_EQ(guide.fit, GuideFit::Straightened) << c.what;
        const double aspect = double(guide.image.width()) / guide.image.height();
        EXPECT_NEAR(aspect, c.paper.width() / c.paper.height(), 0.01) << c.what;
        ExpectMarksInPlace(guide.image, c.what);
    }
}

TEST(Guide, ScanOrPhotoWithoutAnEnvelopeIsUsedAsItIs)
{
    // A scan: the design filling the picture, already straight.
    const QImage scan = Design(QSize(500, 740));
    const StraightGuide scanned = StraightenGuide(scan, QSizeF(100, 148));
    EXPECT_EQ(scanned.fit, GuideFit::AsScanned);
    ExpectMarksInPlace(scanned.image, "a straight scan");

    // The table alone.
    const StraightGuide table = StraightenGuide(Table(QSize(1600, 1200), 7), QSizeF(100, 148));
    EXPECT_EQ(table.fit, GuideFit::AsTaken);
    EXPECT_EQ(table.image.size(), QSize(1081, 1600));

    // Asked to take it as it is, a photo is not straightened.
    const QImage photo = Photograph(Design(QSize(405, 600)), QSize(1600, 1200), Shot{5, 0.85, 0.6}, 3);
    const StraightGuide asIs = StraightenGuide(photo, QSizeF(100, 148), 1600, true);
    EXPECT_EQ(asIs.fit, GuideFit::AsScanned);
    EXPECT_EQ(asIs.image, photo.scaled(QSize(1081, 1600), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32));
}

// A guide found again for the same photo and paper is exactly the one
// straightened afresh; another paper or photo is straightened anew.
TEST(Guide, KeptGuideIsTheFreshOne)
{
    std::mt19937 random(2027);
    const QSizeF papers[] = {{100, 148}, {60, 95}, {148, 100}, {90, 205}};
    std::vector<std::shared_ptr<const BackgroundPicture>> photos;
    for (unsigned i = 0; i < 3; ++i)
        photos.push_back(std::make_shared<const BackgroundPicture>(
            Photograph(Design(QSize(400, 590)), QSize(1200, 900), Shot{double(int(random() % 21) - 10), 0.85, 0.6}, 40 + i)));
    GuideCache cache;
    for (int step = 0; step < 40; ++step) {
        const auto& photo = photos[random() % photos.size()];
        const QSizeF paper = papers[random() % std::size(papers)];
        const bool asIs = random() % 5 == 0;
        const GuideCache::Guide kept = cache.For(photo, paper, asIs);
        const StraightGuide fresh = StraightenGuide(GuidePhoto(*photo), paper, 1600, asIs);
        ASSERT_EQ(kept.fit, fresh.fit) << "step " << step;
        ASSERT_EQ(kept.picture->ImageFor(fresh.image.size(), false), fresh.image) << "step " << step;
    }
}

// The guide is the envelope itself: the preview shows it over the whole
// paper, with no white strips behind the names, and a printer or a PDF gets
// the texts alone.
TEST(Guide, ShownInThePreviewAndNeverPrinted)
{
    QImage red(300, 400, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    EnvelopeDescription e;
    e.SetPage(1000, 1480);
    e.name1 = QStringLiteral("山田");
    e.guide = std::make_shared<const BackgroundPicture>(red);
    const FcConfigPtr fonts = MakePrivateFontConfig({kNotoCjk});
    CompositionContext context(fonts.get());
    const std::shared_ptr<TMetafile> picture = ComposeEnvelope(e, context);

    QImage preview(picture->Width(), picture->Height(), QImage::Format_RGB32);
    preview.fill(Qt::white);
    {
        QPainter p(&preview);
        picture->Replay(p, QRectF(0, 0, preview.width(), preview.height()));
    }
    qint64 white = 0, redPixels = 0;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x) {
            const QRgb p = preview.pixel(x, y);
            white += p == qRgb(255, 255, 255);
            redPixels += qRed(p) > 200 && qGreen(p) < 40;
        }
    EXPECT_EQ(white, 0) << "the names' strips hide the guide";
    EXPECT_GT(redPixels, qint64(preview.width()) * preview.height() * 9 / 10);

    const auto printed = [](const TMetafile& page) {
        QByteArray pdf;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        {
            QPdfWriter writer(&buffer);
            writer.setResolution(600);
            QPainter p(&writer);
            page.Replay(p, QRectF(0, 0, 1000, 1480));
        }
        return pdf;
    };
    const QByteArray pdf = printed(*picture);
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    EXPECT_FALSE(pdf.contains("/Subtype /Image")) << "the guide was printed";
    // The same picture as a background is printed.
    e.background = e.guide;
    e.guide.reset();
    EXPECT_TRUE(printed(*ComposeEnvelope(e, context)).contains("/Subtype /Image"));
}
