// pochifude-batch: a list of 100 names to one PDF, composed, written and
// renamed into place, as a school or a shop would print them.

#include "batch/Batch.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The CSV is written and the arguments parsed once, outside the timed loop, so an iteration
// measures RunBatch alone.
void HundredEnvelopesToPdf(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString names = dir.filePath(QStringLiteral("names.csv"));
    QFile csv(names);
    csv.open(QIODevice::WriteOnly);
    const QStringList family = {QStringLiteral("山田"), QStringLiteral("佐藤"), QStringLiteral("鈴木"), QStringLiteral("髙橋")};
    const QStringList given = {QStringLiteral("太郎"), QStringLiteral("花子"), QStringLiteral("一郎"), QStringLiteral("さくら"),
                               QStringLiteral("健太")};
    for (int i = 0; i < 100; ++i) {
        // Four family and five given names share no factor, so the pairs repeat only after 20
        // rows.
        const QString name1 = family[i % family.size()] + given[i % given.size()];
        // Every third row, from row 0, gets a second column with the same family name and the next
        // given name: row 0 is 山田太郎,山田花子.
        const QString line = i % 3 ? name1 : name1 + u',' + family[i % family.size()] + given[(i + 1) % given.size()];
        csv.write((line + u'\n').toUtf8());
    }
    // Closing flushes buffered rows to disk before RunBatch needs them.
    csv.close();
    // All iterations share one out.pdf path, hence --force for reruns.
    BatchOptions options = ParseBatchArguments(
        {QStringLiteral("--paper"), QStringLiteral("A6"), QStringLiteral("--force"), QStringLiteral("--output"),
         dir.filePath(QStringLiteral("out.pdf")), names});
    for (auto _ : state) benchmark::DoNotOptimize(RunBatch(options));
}
BENCHMARK(HundredEnvelopesToPdf)->Name("Batch/100_envelopes_to_pdf")->Unit(benchmark::kMillisecond);

} // namespace
