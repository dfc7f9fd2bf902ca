/*
 * Translates both ways between a paper's size and the name it goes by, and writes lengths in
 * millimetres as text. The table in CommonPapers() is searched first in both directions, so its
 * names win over the rules after it. Those rules are the photo size, the B series and a bare
 * "width × height mm", with romanised names accepted as input only. What PaperName builds for the
 * photo size and the B series has to stay in a form PaperByName accepts.
 */
#include "print/Papers.h"

#include <QRegularExpression>
#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace {

// Exactly the size given: Qt would otherwise take a size within about a
// millimetre of a standard one for it (101 × 148 mm for はがき's 100 × 148).
QPageSize Millimetres(double w, double h)
{
    return QPageSize(QSizeF(w, h), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
}

struct Alias {
    const char* name;
    QPageSize::PageSizeId id;
};
// Compared as Latin-1 and without regard to case. Two names may share one size, as Postcard and
// Hagaki do.
const Alias kAliases[] = {
    {"Chou3", QPageSize::EnvelopeChou3}, {"Chou4", QPageSize::EnvelopeChou4}, {"Kaku2", QPageSize::EnvelopeKaku2},
    {"Kaku3", QPageSize::EnvelopeKaku3}, {"You4", QPageSize::EnvelopeYou4},   {"Postcard", QPageSize::Postcard},
    {"Hagaki", QPageSize::Postcard},     {"B5", QPageSize::JisB5},             {"B6", QPageSize::JisB6},
};

// Japan's B series and ISO's share the names B0 .. B10 and differ in size
// (JIS B5 is 182 × 257 mm, ISO B5 176 × 250 mm): each says which it is.
struct SeriesB {
    QPageSize::PageSizeId jis, iso;
};
// A row's position is its B number: SeriesBName prints the index, so row 5 must hold the two B5
// sizes.
const SeriesB kSeriesB[] = {
    {QPageSize::JisB0, QPageSize::B0}, {QPageSize::JisB1, QPageSize::B1}, {QPageSize::JisB2, QPageSize::B2},
    {QPageSize::JisB3, QPageSize::B3}, {QPageSize::JisB4, QPageSize::B4}, {QPageSize::JisB5, QPageSize::B5},
    {QPageSize::JisB6, QPageSize::B6}, {QPageSize::JisB7, QPageSize::B7}, {QPageSize::JisB8, QPageSize::B8},
    {QPageSize::JisB9, QPageSize::B9}, {QPageSize::JisB10, QPageSize::B10},
};

// JisB5 is found in row 5 and gives "B5 (JIS)"; an id outside the table gives nothing, so only ids
// taken from it may be dereferenced unchecked.
std::optional<QString> SeriesBName(QPageSize::PageSizeId id)
{
    for (std::size_t n = 0; n < std::size(kSeriesB); ++n) {
        if (id == kSeriesB[n].jis) return QStringLiteral("B%1 (JIS)").arg(n);
        if (id == kSeriesB[n].iso) return QStringLiteral("B%1 (ISO)").arg(n);
    }
    return std::nullopt;
}

} // namespace

// Built on the first call and kept until the program ends, so references into it stay valid.
const std::vector<Paper>& CommonPapers()
{
    static const std::vector<Paper> papers = {
        {QStringLiteral("長形3号"), QPageSize(QPageSize::EnvelopeChou3), true},
        {QStringLiteral("長形4号"), QPageSize(QPageSize::EnvelopeChou4), true},
        {QStringLiteral("角形2号"), QPageSize(QPageSize::EnvelopeKaku2), true},
        {QStringLiteral("角形3号"), QPageSize(QPageSize::EnvelopeKaku3), true},
        {QStringLiteral("洋形4号"), QPageSize(QPageSize::EnvelopeYou4), true},
        {QStringLiteral("ポチ袋 60 × 95 mm"), Millimetres(60, 95), true},
        {QStringLiteral("ポチ袋 80 × 110 mm"), Millimetres(80, 110), true},
        {QStringLiteral("はがき"), QPageSize(QPageSize::Postcard)},
        {QStringLiteral("A4"), QPageSize(QPageSize::A4)},
        {QStringLiteral("A5"), QPageSize(QPageSize::A5)},
        {QStringLiteral("A6"), QPageSize(QPageSize::A6)},
        {*SeriesBName(QPageSize::JisB5), QPageSize(QPageSize::JisB5)},
        {*SeriesBName(QPageSize::JisB6), QPageSize(QPageSize::JisB6)},
    };
    return papers;
}

bool IsEnvelope(const QPageSize& size)
{
    // Equivalence compares dimensions and ignores names, so a queue's own name for 長形3号 doesn't
    // matter. Width and height are not swapped: 95 × 60 mm is no match for 60 × 95.
    for (const Paper& paper : CommonPapers())
        if (paper.envelope && paper.size.isEquivalentTo(size)) return true;
    return false;
}

std::optional<QPageSize> PaperByName(const QString& name)
{
    const QString wanted = name.trimmed();
    for (const Paper& paper : CommonPapers())
        if (paper.name.compare(wanted, Qt::CaseInsensitive) == 0) return paper.size;
    // The prefix lets the longer name from PaperName, "L判 (89 × 127 mm)", be read back.
    if (wanted.compare(QStringLiteral("L判"), Qt::CaseInsensitive) == 0 || wanted.startsWith(QStringLiteral("L判 (")))
        return Millimetres(89, 127);
    for (const Alias& alias : kAliases)
        if (wanted.compare(QLatin1String(alias.name), Qt::CaseInsensitive) == 0) return QPageSize(alias.id);
    for (const SeriesB& series : kSeriesB)
        for (QPageSize::PageSizeId id : {series.jis, series.iso})
            if (SeriesBName(id)->compare(wanted, Qt::CaseInsensitive) == 0) return QPageSize(id);
    // The unit is required and the whole name must match: "60x95mm" gives 60 and 95, while "60x95"
    // gives nothing.
    static const QRegularExpression size(QStringLiteral("^(\\d+(?:\\.\\d+)?)\\s*[x×]\\s*(\\d+(?:\\.\\d+)?)\\s*mm$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = size.match(wanted);
    if (m.hasMatch()) {
        const double w = m.captured(1).toDouble();
        const double h = m.captured(2).toDouble();
        // Both sides must lie within 10 to 2000 mm, limits included; "5x95mm" names no paper.
        if (w >= 10 && h >= 10 && w <= 2000 && h <= 2000) return Millimetres(w, h);
    }
    return std::nullopt;
}

QString PaperName(const QPageSize& size)
{
    for (const Paper& paper : CommonPapers())
        if (paper.size.isEquivalentTo(size)) return paper.name;
    // The photo size as it is known here; printers list it as 3.5 × 5 in.
    const QSizeF mm = size.size(QPageSize::Millimeter);
    // Taking the shorter and longer side accepts either orientation. 3.5 × 5 in is 88.9 × 127 mm,
    // 0.1 mm off and inside the tolerance.
    if (std::abs(std::min(mm.width(), mm.height()) - 89) < 0.2 && std::abs(std::max(mm.width(), mm.height()) - 127) < 0.2)
        return QStringLiteral("L判 (89 × 127 mm)");
    // A queue names its papers in its own PPD's words, mostly English; a size
    // Qt knows goes by Qt's name, which the Japanese catalogue translates.
    if (const std::optional<QString> name = SeriesBName(size.id())) return *name;
    // Made anew from the id, which drops the name the queue gave this size.
    if (size.id() != QPageSize::Custom) return QPageSize(size.id()).name();
    // Four significant digits without trailing zeros: 123.46 becomes "123.5" and 120 stays "120".
    return QStringLiteral("%1 × %2 mm").arg(mm.width(), 0, 'g', 4).arg(mm.height(), 0, 'g', 4);
}

QString Millimetres(double millimetres, Written written)
{
    // Anything that would round to zero becomes a plain zero first, or -0.04 would come out as
    // "-0.0".
    QString text = QString::number(std::abs(millimetres) < 0.05 ? 0.0 : millimetres, 'f', 1);
    if (written == Written::Size && text.endsWith(QStringLiteral(".0"))) text.chop(2);
    if (written == Written::Sheet && text.startsWith(u'-')) text = QStringLiteral("−") + text.mid(1);
    return text;
}
