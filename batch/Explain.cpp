/*
 * Words the failures and findings of a run, mostly with the option or command that helps. The
 * functions that give a BatchError return it for the caller to throw; the clipping and
 * missing-character texts are plain strings, which RunBatch throws when printing and passes to
 * note for a preview. The language is looked up again at each call, through Tr, Failure or
 * JapaneseMessages. An envelope's texts are numbered alike here: 0 is the title, 1 the first name,
 * 2 the second.
 */
#include "batch/Explain.h"

#include "batch/BatchText.h"
#include "print/Papers.h"

#include <algorithm>
#include <climits>

namespace {

// A text as a message quotes it: a name may be as long as the list, and a
// line of a message is not.
QString Quoted(const QString& text)
{
    // Counted in UTF-16 units: a text of 80 comes back whole, one of 81 gives its first 80 and the
    // ellipsis, or 79 when the 80th unit is the first half of a pair.
    constexpr qsizetype kQuoted = 80;
    if (text.size() <= kQuoted) return text;
    // Not between the halves of a surrogate pair.
    const qsizetype cut = text[kQuoted - 1].isHighSurrogate() ? kQuoted - 1 : kQuoted;
    return text.left(cut) + u'…';
}

} // namespace

// The line is mostly the one the record starts on, so an unclosed quote points at its beginning
// and not at the end of the list, where it is noticed. Two kinds differ: bad UTF-8 gives the line
// of the first bad byte, and a character after a quote gives its own line, which is further down
// when the quoted name holds line breaks.
QString NamesErrorText(const NamesError& e, const QString& file)
{
    const QString where = QStringLiteral("%1:%2: ").arg(file).arg(e.line);
    switch (e.kind) {
    case NamesError::Kind::InvalidUtf8:
        return where + Tr(QStringLiteral("UTF-8 ではない文字があります。一覧を UTF-8 で保存し直してください"),
                          QStringLiteral("not valid UTF-8: save the list as UTF-8"));
    case NamesError::Kind::TooManyFields:
        return where + Tr(QStringLiteral("項目が多すぎます (名前1,名前2 の 2 つまで)。"
                                         "コンマを含む名前は \"…\" で囲んでください"),
                          QStringLiteral("too many fields (at most name1,name2): put a name with a comma in "
                                         "double quotes"));
    case NamesError::Kind::UnclosedQuote:
        return where + Tr(QStringLiteral("引用符 \" が閉じていません。名前の後に \" を加えてください"),
                          QStringLiteral("unclosed quote: end the name with \""));
    case NamesError::Kind::CharacterAfterQuote:
        return where + Tr(QStringLiteral("引用符 \" の後に文字があります。名前全体を \"…\" で囲んでください"),
                          QStringLiteral("characters after a closing quote: put the whole name in double quotes"));
    case NamesError::Kind::BlankFirstName:
        return where + Tr(QStringLiteral("名前1 が空で名前2 だけがあります。名前1 をコンマの前に書いてください"),
                          QStringLiteral("a second name without a first: write the first name before the comma"));
    case NamesError::Kind::ControlCharacter:
        // The code is padded to four hex digits and put in capitals: a tab gives U+0009, an escape
        // U+001B. Line breaks inside quotes are allowed in a name and do not raise this.
        return where + Tr(QStringLiteral("名前に制御文字 U+%1 があります。取り除いてください"),
                          QStringLiteral("a name holds the control character U+%1: remove it"))
                           .arg(QStringLiteral("%1").arg(uint(e.character), 4, 16, QChar(u'0')).toUpper());
    }
    // Every case above returns, so this is left for a kind without a case: the place alone, with
    // no reason. A new kind needs its own case.
    return where;
}

// The Japanese reason comes whole from media.Refusal, while the English one is put together here
// from the queue's ranges. Both are built each time, and Tr picks one at the end.
BatchError PaperRefused(const QueueMedia& media, const QPageSize& paper, const QString& queue)
{
    const QSizeF mm = paper.size(QPageSize::Millimeter);
    // Five significant digits without trailing zeros: 210 mm is written 210, and 215.9 stays
    // 215.9.
    const QString size = QStringLiteral("%1 × %2 mm").arg(mm.width(), 0, 'g', 5).arg(mm.height(), 0, 'g', 5);
    QString english;
    const QString refusal = media.Refusal(paper);
    if (media.ranges.empty()) {
        english = QStringLiteral("the printer %1 takes only the sizes it lists, and %2 is not one of them").arg(queue, size);
    } else {
        // The outer limits over all ranges, with width and length each taken on its own. Ranges
        // count in hundredths of a millimetre: minimum widths of 9000 and 10000 leave 9000,
        // written as 90. The starting values give way to the first range, and the branch above has
        // dealt with a queue that has none.
        int minWidth = INT_MAX, minLength = INT_MAX, maxWidth = 0, maxLength = 0;
        for (const MediaRange& range : media.ranges) {
            minWidth = std::min(minWidth, range.minWidth);
            minLength = std::min(minLength, range.minLength);
            maxWidth = std::max(maxWidth, range.maxWidth);
            maxLength = std::max(maxLength, range.maxLength);
        }
        english = QStringLiteral("the printer %1 takes papers from %2 × %3 mm to %4 × %5 mm, not %6")
                      .arg(queue)
                      .arg(minWidth / 100.0)
                      .arg(minLength / 100.0)
                      .arg(maxWidth / 100.0)
                      .arg(maxLength / 100.0)
                      .arg(size);
    }
    // The sheet the remedy names is one the printer takes.
    const QString sheet = !media.Takes(QPageSize(QPageSize::A4)) && media.Takes(QPageSize(QPageSize::Letter))
                              ? QStringLiteral("Letter")
                              : QStringLiteral("A4");
    // The remedies are added to the English text only. arg works on that literal before it is
    // joined to the rest, so nothing in the queue's name is read as a marker at this step, and the
    // one call fills both places of %1 with the sheet.
    return BatchError{Tr(QStringLiteral("プリンター「%1」に印刷できません: %2").arg(queue, refusal),
                         english + QStringLiteral(": tape it onto a carrier sheet with --carrier %1, print it on a net "
                                                  "with --net %1, or save a PDF with --output")
                                       .arg(sheet))};
}

// PrinterErrorText holds the wording; its third argument asks for English, hence the negation.
BatchError Explain(const EPrinter& e, const QString& sheet)
{
    return BatchError{PrinterErrorText(e, Voice::CommandLine, !JapaneseMessages(), sheet)};
}

BatchError Explain(const EInvalidGraphic& e)
{
    using Kind = EInvalidGraphic::Kind;
    switch (e.kind) {
    // Both kinds carry an errno in e.error. A missing file and a refused permission get their own
    // advice, and any other value is described by strerror, whose bytes are in the locale's
    // encoding and so go through fromLocal8Bit.
    case Kind::CannotOpen:
    case Kind::CannotRead:
        if (e.error == ENOENT) {
            return Failure(QStringLiteral("背景の画像ファイル %1 がありません。名前を確かめてください"),
                           QStringLiteral("the background picture %1 does not exist: check the name"),
                           e.subject);
        }
        if (e.error == EACCES || e.error == EPERM) {
            return Failure(QStringLiteral("背景の画像ファイル %1 を読むことが許可されていません。ファイルの権限を確かめてください"),
                           QStringLiteral("reading the background picture %1 is not allowed: check its permissions"),
                           e.subject);
        }
        return Failure(QStringLiteral("背景の画像ファイル %1 を読めません: %2。ディスクを確かめてください"),
                       QStringLiteral("cannot read the background picture %1: %2: check the disk"),
                       e.subject, QString::fromLocal8Bit(std::strerror(e.error)));
    case Kind::NotAFile:
        return Failure(QStringLiteral("背景の画像 %1 は通常のファイルではありません。画像ファイルを指定してください"),
                       QStringLiteral("the background picture %1 is not a regular file: give a picture file"),
                       e.subject);
    // Failure gives all its arguments to a single arg call, which fills the markers in one pass: a
    // %2 in the file's name stays as it is. That form takes strings only, so numbers are converted
    // first, here and below.
    case Kind::TooManyBytes:
        return Failure(QStringLiteral("背景の画像ファイル %1 は %2 MB を超えています。小さくしてから指定してください"),
                       QStringLiteral("the background picture %1 is larger than %2 MB: make it smaller"),
                       e.subject, QString::number(kMaxPictureFileBytes / (1024 * 1024)));
    // The 8192 is written out in both wordings, unlike the MB figure above, which follows its
    // constant; a change of the pixel limit has to be made here too.
    case Kind::TooManyPixels:
        return Failure(QStringLiteral("背景の画像 %1 は %2 × %3 ピクセルで、読み込める大きさを超えています (PNG、BMP、GIF は "
                                      "8192 × 8192 ピクセルまで)。縮小するか JPEG にしてください"),
                       QStringLiteral("the background picture %1 has %2 × %3 pixels, too many to decode (a PNG, BMP or GIF "
                                      "may have up to 8192 × 8192): scale it down or save it as a JPEG"),
                       e.subject, QString::number(e.size.width()), QString::number(e.size.height()));
    case Kind::Undecodable:
        return Failure(QStringLiteral("背景の画像 %1 を読み込めません (%2)。壊れていないか確かめ、画像ソフトで保存し直して"
                                      "ください"),
                       QStringLiteral("the background picture %1 cannot be decoded (%2): check that it is whole, or save "
                                      "it again with a picture editor"),
                       e.subject, e.detail);
    case Kind::Other: break;
    }
    // For Other, or a kind without a case, the message is all there is to show. Without further
    // arguments Failure calls no arg, so a percent sign in it is kept.
    return Failure(e.Message, QStringLiteral("background picture: %1").arg(e.Message));
}

BatchError Explain(const EFontError& e)
{
    if (e.kind == EFontError::Kind::NoFace) {
        return Failure(QStringLiteral("フォント「%1」に使える書体がありません。--title-font、--names-font で別のフォントを"
                                      "指定してください (fc-list :lang=ja で一覧を表示できます)"),
                       QStringLiteral("no installed face can set the font %1: choose another with --title-font or "
                                      "--names-font (fc-list :lang=ja lists them)"),
                       e.subject);
    }
    return Failure(e.Message, QStringLiteral("font: %1").arg(e.Message));
}

// Put together from the end: first the hint about --allow-clipping, then the shift in front of it,
// and both follow the main sentence.
QString ClippingText(const CutText& clipping, const BatchOptions& o, const NameRow& row, PageShift shift)
{
    QString cut = Tr(QStringLiteral(" (--allow-clipping で切れたまま印刷します)"),
                     QStringLiteral(" (--allow-clipping prints it cut off)"));
    // A zero shift is left out; a preview passes none, so its message does not speak of one.
    if (shift != PageShift{}) {
        const QString right = Millimetres(shift.right), down = Millimetres(shift.down);
        cut = Tr(QStringLiteral(" (印刷位置の補正 右へ %1 mm、下へ %2 mm で動かした後)"),
                 QStringLiteral(" (after the print shift of %1 mm right and %2 mm down)"))
                  .arg(right, down) +
              cut;
    }
    // The title belongs to the whole run and not to a row, so its message has no file and line in
    // front, as those for the names do.
    if (clipping.text == 0) {
        return Tr(QStringLiteral("題「%1」が用紙の%2端からはみ出します。--title-offset で動かすか、--title-size で小さく"
                                 "してください"),
                  QStringLiteral("the title 「%1」 runs past the %2 edge of the page: move it with --title-offset or make "
                                 "it smaller with --title-size"))
                   .arg(Quoted(o.envelope.title), EdgeName(clipping.edge, !JapaneseMessages())) +
               cut;
    }
    const QString name = clipping.text == 1 ? row.name1 : row.name2;
    const QString option = clipping.text == 1 ? QStringLiteral("--name1-offset") : QStringLiteral("--name2-offset");
    return QStringLiteral("%1:%2: ").arg(o.names).arg(row.line) +
           Tr(QStringLiteral("「%1」が用紙の%2端からはみ出します。%3 で動かすか、--names-size で小さくするか、大きな"
                             "用紙にしてください"),
              QStringLiteral("「%1」 runs past the %2 edge of the page: move it with %3, make it smaller with "
                             "--names-size, or use larger paper"))
               .arg(Quoted(name), EdgeName(clipping.edge, !JapaneseMessages()), option) +
           cut;
}

// missing must hold at least one character, since its first one goes into the hint; RunBatch skips
// the empty strings.
QString MissingText(int text, const QString& missing, const BatchOptions& o, const NameRow& row)
{
    const QString chars = QuotedEach(missing);
    // The fc-list command looks for the first missing character only, by its code point in hex.
    // toUcs4 joins surrogate pairs, so U+20BB7 gives 20bb7 and not half of a pair.
    const QString hint = Tr(QStringLiteral("その文字のあるフォントを入れるか (fc-list :charset=%1 で探せます)、%2 で別の"
                                           "フォントを指定してください"),
                            QStringLiteral("install a font that has them (fc-list :charset=%1 finds one) or choose "
                                           "another with %2"))
                             .arg(QString::number(missing.toUcs4().front(), 16),
                                  text == 0 ? QStringLiteral("--title-font") : QStringLiteral("--names-font"));
    if (text == 0) {
        return Tr(QStringLiteral("題「%1」の %2 を描ける書体がなく、四角や空白で印刷されてしまいます。"),
                  QStringLiteral("no installed face draws %2 of the title 「%1」, which would print as boxes or blanks: "))
                   .arg(Quoted(o.envelope.title), chars) +
               hint;
    }
    return QStringLiteral("%1:%2: ").arg(o.names).arg(row.line) +
           Tr(QStringLiteral("「%1」の %2 を描ける書体がなく、四角や空白で印刷されてしまいます。"),
              QStringLiteral("no installed face draws %2 of 「%1」, which would print as boxes or blanks: "))
               .arg(Quoted(text == 1 ? row.name1 : row.name2), chars) +
           hint;
}

QString StandInText(CompositionContext& context, const QString& faceName, const QString& option)
{
    // The default face is the window's name for it; it stands for a
    // Japanese face wherever it is not installed, with nothing to say.
    const FaceRequest request = ParseFaceName(faceName);
    if (request.family.isEmpty() || faceName == kDefaultFace) return QString();
    // Match gives some family even for a name that is not there, so IsInstalledAs has to tell
    // whether it is the one asked for or a replacement to be named.
    const FontFamily& family = context.Text().Fonts().Match(request.family);
    if (family.IsInstalledAs(request.family)) return QString();
    return Tr(QStringLiteral("%1 の「%2」はインストールされていないか読めないため、代わりに「%3」で印刷します"),
              QStringLiteral("%1 %2 is not installed or cannot be read: 「%3」 is used instead"))
        .arg(option, request.family, family.PrimaryFamilyName());
}
