#pragma once
// The papers a Japanese family picks from: the envelopes first, then the
// common sheets, each under the name it is known by here.

#include <QPageSize>
#include <QString>

#include <optional>
#include <vector>

struct Paper {
    QString name;   // as shown: "長形3号", "ポチ袋 60 × 95 mm", "A4"
    QPageSize size;
    bool envelope = false; // an envelope or ポチ袋, rather than a sheet
};

// Japanese envelopes and the usual ポチ袋 sizes, then the postcard and
// A4 .. B6.
const std::vector<Paper>& CommonPapers();

// Whether size is one of the envelopes or ポチ袋 of CommonPapers().
bool IsEnvelope(const QPageSize& size);

// The paper a name stands for: a name of CommonPapers() ("長形3号", "A6"),
// a B size with its series ("B4 (ISO)"), plain B5 and B6 for the JIS ones,
// its romanised form ("Chou3", "Kaku2", "Postcard"), or a size "WxHmm" such
// as "60x95mm". Nothing for anything else.
std::optional<QPageSize> PaperByName(const QString& name);

// The name a paper goes by here: its Japanese name when it is one of
// CommonPapers(), "B5 (JIS)" or "B5 (ISO)" for the two B series, which
// share their numbers, Qt's (translated) name for another size Qt knows, its
// size in millimetres otherwise.
QString PaperName(const QPageSize& size);

// Millimetres as the program writes them, to a tenth and never "-0.0":
// Plain for files and messages ("-2.5", "12.0"); Sheet with a true minus,
// as on a printed page ("−2.5"); Size without a needless ".0", for a
// paper's sides ("148", "98.6").
enum class Written { Plain, Sheet, Size };
QString Millimetres(double millimetres, Written written = Written::Plain);
