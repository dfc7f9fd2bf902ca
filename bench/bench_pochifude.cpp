// How long the things a family waits for take: a slider step with a
// background photo, and a press of "印刷" up to the job handed to the
// spooler. The plain slider steps, against Pango, are in bench_envelope.cpp.

#include "mainwindow/ComposePreview.h"
#include "compose/CompositionState.h"
#include "mainwindow/Dialogs.h"
#include "mainwindow/Unit1.h"
#include "print/Printer.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct FixedFile : TDialogs {
    QString file;
    bool OpenFile(QWidget*, QString& fileName) override
    {
        fileName = file;
        return true;
    }
    void ErrorBox(QWidget*, const QString&, const QString& text) override
    {
        qFatal("error box: %s", qPrintable(text));
    }
};

struct Envelope {
    TForm1 form{nullptr, 120};
    QImage screen{496, 701, QImage::Format_ARGB32_Premultiplied};
    FixedFile dialogs;

    Envelope()
    {
        ResetCompositionState();
        SetDialogs(&dialogs);
        form.FormCreate(&form);
        form.Image1->resize(496, 701);
        PaperWidth = 4960;
        PaperHeight = 7015;
    }
    ~Envelope() { SetDialogs(nullptr); }

    // One slider step: compose, then replay onto the screen.
    void Step(int offset)
    {
        form.Edit4->SetText(QString::number(offset));
        ComposePreview();
        QPainter p(&screen);
        PreviewMetafile->Replay(p, QRectF(0, 0, 496, 701));
    }
};

void ComposeWithPicture(benchmark::State& state, QSize size, const char* format, const char* name)
{
    QTemporaryDir dir;
    QImage photo(size, QImage::Format_RGB32);
    QPainter p(&photo);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, Qt::red);
    g.setColorAt(1, Qt::blue);
    p.fillRect(photo.rect(), g);
    p.end();
    const QString file = dir.filePath(QString::fromLatin1(name));
    photo.save(file, format, 90);
    photo = QImage();
    Envelope e;
    e.dialogs.file = file;
    e.form.CheckBox1->setChecked(true);
    // The first composition decodes the file; the steps of a drag follow it.
    e.Step(0);
    int i = 0;
    for (auto _ : state) e.Step(i++ % 300 - 150);
    state.counters["file_bytes"] = double(QFileInfo(file).size());
}

void BM_ComposeWithJpeg6000x4000(benchmark::State& state)
{
    ComposeWithPicture(state, QSize(6000, 4000), "jpeg", "photo.jpg");
}
BENCHMARK(BM_ComposeWithJpeg6000x4000)->Unit(benchmark::kMillisecond)->MinTime(0.3);

void BM_ComposeWithPng1000x700(benchmark::State& state)
{
    ComposeWithPicture(state, QSize(1000, 700), "png", "card.png");
}
BENCHMARK(BM_ComposeWithPng1000x700)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// From the press of "印刷" to the job handed over: to the cups-pdf test
// queue when the spooler has it, and to a PDF file, whose size is the size
// of what reaches CUPS.
void Print(benchmark::State& state, bool spooler)
{
    Envelope e;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("envelope.pdf"));
    const QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());
    if (spooler) {
        if (!PrinterQueues().contains(QStringLiteral("PochifudeTestA4"))) {
            state.SkipWithError("no PochifudeTestA4 queue");
            return;
        }
        Printer().SetQueue(QStringLiteral("PochifudeTestA4"), DefaultLayoutFor(QStringLiteral("PochifudeTestA4")));
    } else {
        Printer().SetPdfFile(pdf, a4);
    }
    PaperWidth = Printer().PageWidth();
    PaperHeight = Printer().PageHeight();
    e.form.Image1->resize(PaperWidth / 10, PaperHeight / 10);
    ComposePreview();
    for (auto _ : state) e.form.Button4Click(&e.form);
    if (!spooler) state.counters["pdf_bytes"] = double(QFileInfo(pdf).size());
}

void BM_PrintToSpooler(benchmark::State& state) { Print(state, true); }
BENCHMARK(BM_PrintToSpooler)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PrintToPdfFile(benchmark::State& state) { Print(state, false); }
BENCHMARK(BM_PrintToPdfFile)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
