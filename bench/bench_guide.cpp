// Straightening a 12-megapixel phone photo of the envelope into a guide,
// against Qt's own reader decoding the same photo whole: the guide is made
// once when the picture or the paper changes, never at a slider step.

#include "compose/Guide.h"

#include <QDir>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>

#include <benchmark/benchmark.h>

namespace {

// An envelope lying on a table, photographed at an angle and turned, at
// 4000 × 3000: the table as busy as a photo, so that the file decodes as
// slowly as one.
QString EnvelopePhoto()
{
    const QString file = QDir::temp().filePath(QStringLiteral("pochifude-bench-guide-4000x3000.jpg"));
    if (QFile::exists(file)) return file;
    QImage photo(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(2027);
    for (int y = 0; y < photo.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            const int n = int(random.generate() & 31);
            line[x] = qRgb(50 + n, 40 + n, 32 + n);
        }
    }
    QImage design(1000, 1480, QImage::Format_RGB32);
    design.fill(QColor(240, 230, 205));
    {
        QPainter p(&design);
        p.setBrush(QColor(200, 30, 30));
        p.drawEllipse(QPointF(500, 400), 200, 200);
    }
    QTransform onto;
    QTransform::quadToQuad(QPolygonF{QPointF(0, 0), QPointF(1000, 0), QPointF(1000, 1480), QPointF(0, 1480)},
                           QPolygonF{QPointF(1500, 500), QPointF(2560, 600), QPointF(2700, 2500), QPointF(1300, 2400)},
                           onto);
    {
        QPainter p(&photo);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(onto);
        p.drawImage(QPointF(0, 0), design);
    }
    photo.save(file, "JPEG", 90);
    return file;
}

void StraightenPhoto(benchmark::State& state)
{
    const QString file = EnvelopePhoto();
    for (auto _ : state) {
        GuideCache guides; // nothing kept: straightened afresh
        const auto photo = ReadPicture(file, "JPEG", QSize(497, 702));
        const GuideCache::Guide guide = guides.For(photo, QSizeF(100, 148));
        benchmark::DoNotOptimize(guide.picture.get());
        if (guide.fit != GuideFit::Straightened) state.SkipWithError("no outline found");
    }
}
BENCHMARK(StraightenPhoto)->Name("Guide/straighten_12mp/pochifude")->Unit(benchmark::kMillisecond)->Iterations(15);

void QtReaderDecodesPhoto(benchmark::State& state)
{
    const QString file = EnvelopePhoto();
    for (auto _ : state) {
        QImageReader reader(file);
        const QImage image = reader.read();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(QtReaderDecodesPhoto)->Name("Guide/straighten_12mp/qt_reader")->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace
