// How long a press of "印刷" takes, up to the job handed to the spooler.
// Slider steps against Pango are in bench_envelope.cpp, background
// pictures against Qt's own reader in bench_picture.cpp.

#include "compose/SysUtils.h"
#include "mainwindow/ComposePreview.h"
#include "mainwindow/CompositionState.h"
#include "mainwindow/Dialogs.h"
#include "mainwindow/Unit1.h"
#include "print/Printer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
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
        PreviewMetafile->Replay(p, QRectF(0, 0, PreviewMetafile->Width(), PreviewMetafile->Height()));
    }
};

// Whether the spooler has the test queue; a spooler that cannot be asked
// has none.
bool HasQueue(const QString& queue)
{
    try {
        return PrinterQueues().contains(queue);
    } catch (const EPrinter&) {
        return false;
    }
}

// From the press of "印刷" to the job handed over, to the cups-pdf test
// queue, side by side with handing the same finished PDF to the spooler as
// `lp` does, with the same options; and to a PDF file.
void PressToSpooler(benchmark::State& state)
{
    Envelope e;
    const QString queue = QStringLiteral("PochifudeTestA4");
    if (!HasQueue(queue)) {
        state.SkipWithError("no PochifudeTestA4 queue");
        return;
    }
    Printer().SetQueue(queue, DefaultLayoutFor(queue));
    PaperWidth = Printer().PageWidth();
    PaperHeight = Printer().PageHeight();
    e.form.Image1->resize(PaperWidth / kPreviewScale, PaperHeight / kPreviewScale);
    ComposePreview();
    for (auto _ : state) e.form.Button4Click(&e.form);
}
BENCHMARK(PressToSpooler)->Name("Print/spooler/pochifude")->Unit(benchmark::kMillisecond)->Iterations(20);

void LpSameFile(benchmark::State& state)
{
    Envelope e;
    QTemporaryDir dir;
    const QString queue = QStringLiteral("PochifudeTestA4");
    if (!HasQueue(queue)) {
        state.SkipWithError("no PochifudeTestA4 queue");
        return;
    }
    // The very document a press makes, made once.
    const QString pdf = dir.filePath(QStringLiteral("envelope.pdf"));
    Printer().SetPdfFile(pdf, DefaultLayoutFor(queue));
    PaperWidth = Printer().PageWidth();
    PaperHeight = Printer().PageHeight();
    e.form.Image1->resize(PaperWidth / kPreviewScale, PaperHeight / kPreviewScale);
    ComposePreview();
    e.form.Button4Click(&e.form);
    Printer().SetQueue(queue, DefaultLayoutFor(queue));
    QStringList args{QStringLiteral("-d"), queue, QStringLiteral("-t"), QString()};
    for (const auto& [name, value] : Printer().JobOptions())
        args << QStringLiteral("-o") << QString::fromUtf8(name + '=' + value);
    args << pdf;
    for (auto _ : state) {
        QProcess lp;
        lp.start(QStringLiteral("lp"), args);
        if (!lp.waitForFinished(30000) || lp.exitCode() != 0) state.SkipWithError("lp failed");
    }
}
BENCHMARK(LpSameFile)->Name("Print/spooler/lp")->Unit(benchmark::kMillisecond)->Iterations(20);

void PressToPdfFile(benchmark::State& state)
{
    Envelope e;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("envelope.pdf"));
    Printer().SetPdfFile(pdf, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    PaperWidth = Printer().PageWidth();
    PaperHeight = Printer().PageHeight();
    e.form.Image1->resize(PaperWidth / kPreviewScale, PaperHeight / kPreviewScale);
    ComposePreview();
    for (auto _ : state) e.form.Button4Click(&e.form);
    state.counters["pdf_bytes"] = double(QFileInfo(pdf).size());
}
BENCHMARK(PressToPdfFile)->Name("Print/pdf_file/pochifude")->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

// The window after printer setup on A4 (the PDF target, as the dialog leaves
// it), with file ticked as the background and a few slider steps taken;
// prints the process's peak resident memory in kB.
int PeakMemoryMain(const QString& file)
{
    Envelope e;
    QTemporaryDir dir;
    Printer().SetPdfFile(dir.filePath(QStringLiteral("envelope.pdf")),
                         QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    PaperWidth = Printer().PageWidth();
    PaperHeight = Printer().PageHeight();
    e.form.Image1->resize(PaperWidth / kPreviewScale, PaperHeight / kPreviewScale);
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
