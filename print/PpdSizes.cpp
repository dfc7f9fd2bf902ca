/*
 * Takes page sizes from a PPD's text in two passes, the first collecting names and dimensions, the
 * second marking the sizes whose imageable area reaches the edges. Looking up a name then needs
 * only that list.
 */
#include "print/PpdSizes.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>

std::vector<PpdPageSize> PpdPageSizes(const QByteArray& ppd)
{
    // The multiline option lets ^ match at each line's start; the name ends at a slash, colon or
    // space.
    static const QRegularExpression size(
        QStringLiteral("^\\*PageSize ([^/:\\s]+)[^:\\r\\n]*:\\s*\"<<[^\"]*/PageSize\\s*\\[([\\d.]+) ([\\d.]+)\\]"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression area(
        QStringLiteral("^\\*ImageableArea ([^/:\\s]+)[^:\\r\\n]*:\\s*\"([\\d.]+) ([\\d.]+) ([\\d.]+) ([\\d.]+)\""),
        QRegularExpression::MultilineOption);
    const QString text = QString::fromLatin1(ppd);
    // 595 points become 20990, ten short of A4's 21000, which the look-up's tolerance absorbs.
    const auto hundredths = [](const QString& points) { return int(std::lround(points.toDouble() * 2540.0 / 72.0)); };
    std::vector<PpdPageSize> sizes;
    for (auto it = size.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        sizes.push_back(PpdPageSize{m.captured(1).toLatin1(), hundredths(m.captured(2)), hundredths(m.captured(3)), false});
    }
    for (auto it = area.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QByteArray name = m.captured(1).toLatin1();
        for (PpdPageSize& page : sizes) {
            if (page.name != name) continue;
            const double pt = 72.0 / 2540.0;
            // The far edges get a point of slack, since width and length were rounded on the way
            // in.
            page.toEdges = m.captured(2).toDouble() < 0.01 && m.captured(3).toDouble() < 0.01 &&
                           m.captured(4).toDouble() > page.width * pt - 1 && m.captured(5).toDouble() > page.length * pt - 1;
        }
    }
    return sizes;
}

QByteArray PpdPageSizeName(const std::vector<PpdPageSize>& sizes, int width, int length)
{
    const int shorter = std::min(width, length), longer = std::max(width, length);
    // The first match wins; with the sides sorted, 29700 × 21000 finds a portrait A4.
    for (const PpdPageSize& page : sizes) {
        if (std::abs(std::min(page.width, page.length) - shorter) <= 50 &&
            std::abs(std::max(page.width, page.length) - longer) <= 50)
            return page.name;
    }
    return {};
}
