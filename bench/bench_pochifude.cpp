// How long a press of "印刷" takes, up to the job handed to the spooler.
// Slider steps against Pango are in bench_envelope.cpp, background
// pictures against Qt's own reader in bench_picture.cpp.

#include "mainwindow/ComposePreview.h"
#include "compose/CompositionState.h"
#include "mainwindow/Dialogs.h"
#include "mainwindow/Unit1.h"
#include "print/Printer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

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

// The window on an A4 page with file ticked as the background and one slider
// step taken; prints the process's peak resident memory in kilobytes.
// The window on an A4 page with file ticked as the background and a few
// slider steps taken; prints the process's peak resident memory in kB.
int PeakMemoryMain(const QString& file)
{
    Envelope e;
    e.dialogs.file = file;
    e.form.CheckBox1->setChecked(true);
    for (int i = 0; i < 5; ++i) e.Step(i);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) std::printf("%s\n", line.mid(6).trimmed().split(' ').first().constData());
    return 0;
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Run as its own process by the picture benchmarks, so that the peak
    // is the window's alone.
    if (argc == 3 && QByteArray(argv[1]) == "--peak-memory") return PeakMemoryMain(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
