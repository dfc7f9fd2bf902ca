// Background pictures against Qt's own reader of the same file: the first
// composition with a photo ticked (which decodes it), a later slider step
// (which must not), and the memory the window keeps.

#include "Repaint.h"
#include "compose/Envelope.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QPaintEngine>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 496;
constexpr int kHeight = 701;

// Photo-like content: smooth shapes with fine noise over them, so that the
// file is as large and as slow to decode as a real photo (a flat colour
// compresses to nothing).
QImage PhotoLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(2027);
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = int(random.generate() & 31);
            const int r = (x * 255 / size.width() + n) & 255;
            const int g = (y * 255 / size.height() + 2 * n) & 255;
            const int b = ((x ^ y) / 16 + n) & 255;
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

// The test pictures, made once per run in a folder of their own.
QString Picture(const char* name, QSize size, const char* format)
{
    static const QString folder = [] {
        const QString dir = QDir::temp().filePath(QStringLiteral("pochifude-bench-pictures"));
        QDir().mkpath(dir);
        return dir;
    }();
    const QString file = QDir(folder).filePath(QString::fromLatin1(name));
    if (!QFile::exists(file)) PhotoLike(size).save(file, format, 90);
    return file;
}

QString Jpeg6000x4000() { return Picture("photo-6000x4000.jpg", {6000, 4000}, "jpeg"); }
QString Jpeg8000x6000() { return Picture("photo-8000x6000.jpg", {8000, 6000}, "jpeg"); }
QString Png4000x6000() { return Picture("photo-4000x6000.png", {4000, 6000}, "png"); }

EnvelopeDescription A4Envelope()
{
    EnvelopeDescription e;
    e.name1 = QStringLiteral("名前1");
    e.name2 = QStringLiteral("名前2");
    e.paperWidth = 4960;
    e.paperHeight = 7015;
    e.previewWidth = kWidth;
    e.previewHeight = kHeight;
    return e;
}

QSize PreviewTarget(const EnvelopeDescription& e)
{
    const TRect r = BackgroundTarget(e);
    return QSize(r.Right - r.Left, r.Bottom - r.Top);
}

void Replay(const TMetafile& picture, QImage& screen)
{
    QPainter p(&screen);
    picture.Replay(p, QRectF(0, 0, kWidth, kHeight));
}

// Ticking 背景: the file read and decoded, the envelope composed and shown.
void FirstComposition(benchmark::State& state, QString (*file)(), const char* format)
{
    const QString name = file();
    QImage screen(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    EnvelopeDescription e = A4Envelope();
    CompositionContext context;
    ComposeEnvelope(e, context); // fonts loaded, as in a running window
    for (auto _ : state) {
        e.background = ReadPicture(name, format, PreviewTarget(e));
        Replay(*ComposeEnvelope(e, context), screen);
    }
}

// Qt's own reader of the same file, at the size the preview shows it.
void QtRead(benchmark::State& state, QString (*file)(), const char* format, bool scaled)
{
    const QString name = file();
    const QSize target = PreviewTarget(A4Envelope());
    for (auto _ : state) {
        QImageReader reader(name, format);
        if (scaled) reader.setScaledSize(target);
        benchmark::DoNotOptimize(reader.read());
    }
}

// A later slider step, the picture already read and the file unchanged, as
// the window reads it: the kernel's reports vouch for the file, so a step
// asks the file system nothing (where the file cannot be watched, it looks).
void SliderStep(benchmark::State& state, QString (*file)(), const char* format)
{
    QImage screen(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    EnvelopeDescription e = A4Envelope();
    CompositionContext context;
    const QString name = file ? file() : QString();
    // Ticked before the drag starts: the first read is not a slider step.
    std::shared_ptr<const BackgroundPicture> last =
        file ? ReadPicture(name, format, PreviewTarget(e), nullptr, ChangeCheck::Reported) : nullptr;
    e.background = last;
    std::shared_ptr<const TMetafile> shown = ComposeEnvelope(e, context);
    Replay(*shown, screen);
    int i = 0;
    for (auto _ : state) {
        e.titleOffset.dy = i++ % 300 - 150;
        if (file) last = e.background = ReadPicture(name, format, PreviewTarget(e), last, ChangeCheck::Reported);
        std::shared_ptr<const TMetafile> next = ComposeEnvelope(e, context);
        RepaintChanged(screen, *next, *shown);
        shown = std::move(next);
    }
}

// The window's peak resident memory with the picture ticked, in its own
// process: reported as a counter, in megabytes.
void PeakMemory(benchmark::State& state, QString (*file)())
{
    const QString name = file ? file() : QStringLiteral("/nonexistent/none.txt");
    double megabytes = 0;
    for (auto _ : state) {
        QProcess run;
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak-memory"), name});
        run.waitForFinished(60000);
        megabytes = run.readAllStandardOutput().trimmed().toDouble() / 1024;
    }
    state.counters["peak_rss_mb"] = megabytes;
}

void Register()
{
    auto us = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
    us(benchmark::RegisterBenchmark("Picture/jpeg6000x4000/first/pochifude", FirstComposition, Jpeg6000x4000, "jpeg"));
    us(benchmark::RegisterBenchmark("Picture/jpeg6000x4000/first/qt_scaled_read", QtRead, Jpeg6000x4000, "jpeg", true));
    us(benchmark::RegisterBenchmark("Picture/png4000x6000/first/pochifude", FirstComposition, Png4000x6000, "png"));
    us(benchmark::RegisterBenchmark("Picture/png4000x6000/first/qt_read", QtRead, Png4000x6000, "png", false));
    auto step = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); };
    step(benchmark::RegisterBenchmark("Picture/step/none", SliderStep, nullptr, ""));
    step(benchmark::RegisterBenchmark("Picture/step/jpeg6000x4000", SliderStep, Jpeg6000x4000, "jpeg"));
    step(benchmark::RegisterBenchmark("Picture/step/png4000x6000", SliderStep, Png4000x6000, "png"));
    benchmark::RegisterBenchmark("Picture/memory/none", PeakMemory, nullptr)->Iterations(1);
    benchmark::RegisterBenchmark("Picture/memory/jpeg6000x4000", PeakMemory, Jpeg6000x4000)->Iterations(1);
    benchmark::RegisterBenchmark("Picture/memory/jpeg8000x6000", PeakMemory, Jpeg8000x6000)->Iterations(1);
}

const bool registered = (Register(), true);

} // namespace
