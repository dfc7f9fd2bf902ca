/*
 * Warns of print that would be cut off and of characters that no face can draw. PrintAnyway
 * gathers the problems of one page into a single question before printing, while
 * TellMissingCharacters reports missing characters alone and remembers them between calls. Both
 * build their lines with the same helpers, so a text's number, its place in kTextNames, must mean
 * the same in every check.
 */
#include "mainwindow/PrintGuard.h"

#include "mainwindow/Dialogs.h"
#include "print/Papers.h"
#include "mainwindow/ErrorBox.h"
#include "print/PrintCheck.h"
#include "print/Printer.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <array>

namespace {

// The texts in the order they are drawn, as the checks count them.
const char16_t* const kTextNames[] = {u"題", u"名前1", u"名前2"};

QString TextName(int text)
{
    // Clamped to the three names, so a number out of range, such as 5, gives the last one instead
    // of reading past the array.
    return QString::fromUtf16(kTextNames[std::clamp(text, 0, 2)]);
}

QString MissingLine(int text, const QString& missing)
{
    return QStringLiteral("%1の %2 を表示できる書体がないため、四角や空白で印刷されます。フオント設定で、その文字のある"
                          "書体を選んでください。")
        .arg(TextName(text), QuotedEach(missing));
}

QString AfterShift(PageShift shift)
{
    // No shift, no clause: the sentence then starts directly with what is cut.
    if (shift == PageShift{}) return QString();
    return QStringLiteral("印刷位置の補正 (右へ %1 mm、下へ %2 mm) で動かすと、")
        .arg(Millimetres(shift.right), Millimetres(shift.down));
}

QString CutLine(const PrintCut& cut)
{
    const QString edge = EdgeName(cut.edge);
    // Net and Carrier return their own advice; only a cut text goes on to the slider advice below.
    switch (cut.what) {
    case PrintCut::What::Net:
        return AfterShift(cut.shift) + QStringLiteral("展開図が用紙の%1端で切れて印刷されます。プリンタ－設定で補正を小さく"
                                                      "するか、小さな用紙を選んでください。")
                                           .arg(edge);
    case PrintCut::What::Carrier:
        return AfterShift(cut.shift) +
               QStringLiteral("表面が台紙の%1端で切れて印刷されます。プリンタ－設定で補正を小さくしてください。").arg(edge);
    case PrintCut::What::Text: break;
    }
    // Which slider moves the text back onto the page, and which way.
    const bool down = cut.edge == PageEdge::Top || cut.edge == PageEdge::Bottom;
    // The way is opposite to the cut edge. Text 1 cut at the bottom gives 名前1, the 縦補正 slider and
    // 上.
    const QString way = cut.edge == PageEdge::Bottom ? QStringLiteral("上")
                        : cut.edge == PageEdge::Top  ? QStringLiteral("下")
                        : cut.edge == PageEdge::Left ? QStringLiteral("右")
                                                     : QStringLiteral("左");
    return AfterShift(cut.shift) +
           QStringLiteral("%1が用紙の%2端で切れて印刷されます。%1の%3のスライダーで%4へ動かすか、文字を小さくしてください。")
               .arg(TextName(cut.text), edge, down ? QStringLiteral("縦補正") : QStringLiteral("横補正"), way);
}

// What each text lacked when it was last told.
std::array<QString, 3> told;

} // namespace

bool PrintAnyway(QWidget* parent, const TPrinter& printer, const TMetafile& picture, QSize front)
{
    QStringList problems;
    if (const std::optional<PrintCut> cut = SheetCut(printer, front)) problems << CutLine(*cut);
    if (const std::optional<PrintCut> cut = TextCut(printer, picture, front)) problems << CutLine(*cut);
    const std::vector<QString> missing = MissingCharacters(picture);
    // The position in missing is the text's number, so empty entries are skipped rather than
    // removed.
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (!missing[i].isEmpty()) problems << MissingLine(int(i), missing[i]);
    if (problems.isEmpty()) return true;
    problems << QStringLiteral("このまま印刷しますか?");
    return Dialogs().Ask(parent, ApplicationTitle(QCoreApplication::applicationFilePath()), problems.join(u'\n'),
                         QStringLiteral("このまま印刷"), QStringLiteral("印刷しない"));
}

void TellMissingCharacters(QWidget* parent, const TMetafile& picture)
{
    const std::vector<QString> missing = MissingCharacters(picture);
    QStringList lines;
    for (std::size_t i = 0; i < told.size(); ++i) {
        // A shorter list counts as nothing missing for the texts it leaves out.
        const QString now = i < missing.size() ? missing[i] : QString();
        if (now != told[i] && !now.isEmpty()) lines << MissingLine(int(i), now);
        // Stored even when empty. If a text lacks 髙, it is told once and then not again; once the
        // character is gone the memory clears, so its return is told anew.
        told[i] = now;
    }
    if (!lines.isEmpty())
        Dialogs().WarningBox(parent, ApplicationTitle(QCoreApplication::applicationFilePath()), lines.join(u'\n'));
}
