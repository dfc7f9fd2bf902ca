#include "batch/Batch.h"

#include "batch/BatchText.h"
#include "batch/NamesCsv.h"
#include "batch/OutputFiles.h"
#include "compose/Envelope.h"
#include "compose/SysUtils.h"
#include "print/CalibrationSheet.h"
#include "print/PageSetup.h"
#include "print/Papers.h"
#include "print/Printer.h"
#include "print/PrintCheck.h"

#include <QCoreApplication>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {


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
        return where + Tr(QStringLiteral("名前に制御文字 U+%1 があります。取り除いてください"),
                          QStringLiteral("a name holds the control character U+%1: remove it"))
                           .arg(QStringLiteral("%1").arg(uint(e.character), 4, 16, QChar(u'0')).toUpper());
    }
    return where;
}

// A paper the printer does not take, with its limit and what to do.
BatchError PaperRefused(const QueueMedia& media, const QPageSize& paper, const QString& queue)
{
    const QSizeF mm = paper.size(QPageSize::Millimeter);
    const QString size = QStringLiteral("%1 × %2 mm").arg(mm.width(), 0, 'g', 5).arg(mm.height(), 0, 'g', 5);
    QString english;
    const QString refusal = media.Refusal(paper);
    if (media.ranges.empty()) {
        english = QStringLiteral("the printer %1 takes only the sizes it lists, and %2 is not one of them").arg(queue, size);
    } else {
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
    return BatchError{Tr(QStringLiteral("プリンター「%1」に印刷できません: %2").arg(queue, refusal),
                         english + QStringLiteral(": tape it onto a carrier sheet with --carrier A4, print it on a net "
                                                  "with --net A4, or save a PDF with --output"))};
}

// The printing code's error in the command line's words.
BatchError Explain(const EPrinter& e, const QString& sheet = QString())
{
    return BatchError{PrinterErrorText(e, Voice::CommandLine, !JapaneseMessages(), sheet)};
}

BatchError Explain(const EInvalidGraphic& e)
{
    using Kind = EInvalidGraphic::Kind;
    switch (e.kind) {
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
    case Kind::TooManyBytes:
        return Failure(QStringLiteral("背景の画像ファイル %1 は %2 MB を超えています。小さくしてから指定してください"),
                       QStringLiteral("the background picture %1 is larger than %2 MB: make it smaller"),
                       e.subject, QString::number(kMaxPictureFileBytes / (1024 * 1024)));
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

// A file as the system knows it, whatever name it goes by.
// What of the background picture the print shift moves off the printable
// area, as a note naming the millimetres cut at each edge; empty when
// nothing is cut. A background may be meant to bleed: this is worth
// knowing, never a reason not to print. The picture is placed as the page
// is replayed: its rectangle (preview pixels) cut to the picture's extent,
// stretched over target (device pixels, the printable area) and moved by
// the shift.
QString BackgroundCut(const EnvelopeDescription& e, const QRectF& target, PageShift shift)
{
    if (!e.background || e.previewWidth <= 0 || e.previewHeight <= 0 || shift == PageShift{}) return QString();
    const TRect r = BackgroundTarget(e);
    const QRectF drawn = QRectF(QPointF(r.Left, r.Top), QPointF(r.Right, r.Bottom))
                             .normalized()
                             .intersected(QRectF(0, 0, e.previewWidth, e.previewHeight));
    if (drawn.isEmpty()) return QString();
    const double sx = target.width() / e.previewWidth, sy = target.height() / e.previewHeight;
    const QRectF placed = QRectF(target.left() + drawn.left() * sx, target.top() + drawn.top() * sy, drawn.width() * sx,
                                 drawn.height() * sy)
                              .translated(TPrinter::ShiftPixels(shift));
    constexpr double kMillimetresPerPixel = 25.4 / TPrinter::kDotsPerInch;
    // No more of the picture is cut at an edge than there is of it.
    const auto cut = [&](double pixels, double extent) { return std::clamp(pixels, 0.0, extent) * kMillimetresPerPixel; };
    struct Edge {
        double millimetres;
        const char16_t* japanese;
        const char16_t* english;
    };
    const Edge edges[] = {
        {cut(target.left() - placed.left(), placed.width()), u"左", u"left"},
        {cut(target.top() - placed.top(), placed.height()), u"上", u"top"},
        {cut(placed.right() - target.right(), placed.width()), u"右", u"right"},
        {cut(placed.bottom() - target.bottom(), placed.height()), u"下", u"bottom"},
    };
    QStringList japanese, english;
    for (const Edge& edge : edges) {
        if (edge.millimetres < 0.05) continue;
        const QString mm = QString::number(edge.millimetres, 'f', 1);
        japanese << QStringLiteral("%1端 %2 mm").arg(QString::fromUtf16(edge.japanese), mm);
        english << QStringLiteral("%1 mm at the %2 edge").arg(mm, QString::fromUtf16(edge.english));
    }
    if (japanese.isEmpty()) return QString();
    const QString right = QString::number(shift.right, 'f', 1), down = QString::number(shift.down, 'f', 1);
    return Tr(QStringLiteral("印刷位置の補正 (右へ %1 mm、下へ %2 mm) のため、背景の画像の%3 は印刷されません")
                  .arg(right, down, japanese.join(QStringLiteral(" と"))),
              QStringLiteral("the print shift of %1 mm right and %2 mm down cuts the background picture by %3")
                  .arg(right, down, english.join(QStringLiteral(" and "))));
}

// A text as a message quotes it: a name may be as long as the list, and a
// line of a message is not.
QString Quoted(const QString& text)
{
    constexpr qsizetype kQuoted = 80;
    if (text.size() <= kQuoted) return text;
    // Not between the halves of a surrogate pair.
    const qsizetype cut = text[kQuoted - 1].isHighSurrogate() ? kQuoted - 1 : kQuoted;
    return text.left(cut) + u'…';
}

// shift: the print shift the page was checked with, named when it is one.
QString ClippingText(const CutText& clipping, const BatchOptions& o, const NameRow& row, PageShift shift = {})
{
    QString cut = Tr(QStringLiteral(" (--allow-clipping で切れたまま印刷します)"),
                     QStringLiteral(" (--allow-clipping prints it cut off)"));
    if (shift != PageShift{}) {
        const QString right = QString::number(shift.right, 'f', 1), down = QString::number(shift.down, 'f', 1);
        cut = Tr(QStringLiteral(" (印刷位置の補正 右へ %1 mm、下へ %2 mm で動かした後)"),
                 QStringLiteral(" (after the print shift of %1 mm right and %2 mm down)"))
                  .arg(right, down) +
              cut;
    }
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

// Characters of a text that no installed face draws: they would print as
// boxes or blank cells. text counts as CutText does.
QString MissingText(int text, const QString& missing, const BatchOptions& o, const NameRow& row)
{
    const QString chars = QuotedEach(missing);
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

// A face named on the command line that is not there, or cannot be read,
// is set in another one: said once, as the window's font dialog says it.
QString StandInText(CompositionContext& context, const QString& faceName, const QString& option)
{
    // The default face is the window's name for it; it stands for a
    // Japanese face wherever it is not installed, with nothing to say.
    const FaceRequest request = ParseFaceName(faceName);
    if (request.family.isEmpty() || faceName == kDefaultFace) return QString();
    const FontFamily& family = context.Text().Fonts().Match(request.family);
    if (family.IsInstalledAs(request.family)) return QString();
    return Tr(QStringLiteral("%1 の「%2」はインストールされていないか読めないため、代わりに「%3」で印刷します"),
              QStringLiteral("%1 %2 is not installed or cannot be read: 「%3」 is used instead"))
        .arg(option, request.family, family.PrimaryFamilyName());
}

} // namespace

bool JapaneseMessages()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty()) return value.startsWith("ja");
    }
    return false;
}

BatchResult RunBatch(const BatchOptions& o, const std::function<void(int, int)>& progress,
                     const std::function<void(const QString&)>& note)
{
    // Everything that can be checked is checked before a page is composed:
    // the whole list is read through once, and the rows are read again one
    // by one as the pages are composed, so a long list is held as its text.
    std::optional<FileId> listId;
    std::optional<NamesReader> reader;
    const auto next = [&o](NamesReader& names) {
        try {
            return names.Next();
        } catch (const NamesError& e) {
            throw BatchError{NamesErrorText(e, o.names)};
        }
    };
    int count = 0;
    std::optional<NameRow> first;
    CompositionContext context;
    if (!o.calibrationSheet && !o.carrierGuide) {
        try {
            reader.emplace(ReadList(o.names, listId));
        } catch (const NamesError& e) {
            throw BatchError{NamesErrorText(e, o.names)};
        }
        // A name is blank by what it draws: zero-width and format
        // characters alone would print an envelope with the title only.
        reader->SetDrawsNothing([&context, font = o.envelope.namesFont](const QString& name) {
            const std::shared_ptr<const ShapedLine> line = context.Text().Shape(font.face, font.height, name);
            return line->DrawsNothing() && line->missing.isEmpty();
        });
        NamesReader names = *reader;
        try {
            while (const std::optional<NameRow> row = next(names)) {
                if (!first) first = row;
                ++count;
            }
        } catch (const EFontError& e) {
            throw Explain(e);
        }
        for (const int line : names.BlankLines()) {
            if (note) {
                note(QStringLiteral("%1:%2: ").arg(o.names).arg(line) +
                     Tr(QStringLiteral("空白だけの行を飛ばします"), QStringLiteral("a blank row, skipped")));
            }
        }
        if (note) {
            try {
                const QString title = StandInText(context, o.envelope.titleFont.face, QStringLiteral("--title-font"));
                if (!title.isEmpty()) note(title);
                if (ParseFaceName(o.envelope.namesFont.face).family != ParseFaceName(o.envelope.titleFont.face).family) {
                    const QString names = StandInText(context, o.envelope.namesFont.face, QStringLiteral("--names-font"));
                    if (!names.isEmpty()) note(names);
                }
            } catch (const EFontError& e) {
                throw Explain(e);
            }
        }
        if (!first) {
            throw Failure(QStringLiteral("%1 に名前がありません。1 行に 1 枚分 (名前1[,名前2]) を書いてください"),
                          QStringLiteral("%1 holds no names: write one envelope a line (name1[,name2])"),
                          o.names);
        }
    }

    // What is written never replaces what is read.
    const bool toStandardOutput = o.output == kStandardOutput;
    QString output = o.output.isEmpty() || toStandardOutput ? o.output : QFileInfo(o.output).absoluteFilePath();
    QString target = o.preview.isEmpty() ? output : QFileInfo(o.preview).absoluteFilePath();
    if (!o.preview.isEmpty() || (o.printer.isEmpty() && !toStandardOutput)) {
        target = CheckTarget(
            target, o.force,
            !o.preview.isEmpty()  ? QStringLiteral("preview.png")
            : o.calibrationSheet ? QStringLiteral("位置合わせシート.pdf")
            : o.carrierGuide     ? QStringLiteral("台紙の見本.pdf")
                                 : QStringLiteral("お年玉袋.pdf"),
            {{listId, Failure(QStringLiteral("%1 は名前の一覧そのものです。別の出力ファイルを指定してください"),
                              QStringLiteral("%1 is the list of names itself: choose another output file"),
                              target)},
             {IdOf(o.background),
              Failure(QStringLiteral("%1 は背景の画像そのものです。別の出力ファイルを指定してください"),
                      QStringLiteral("%1 is the background picture itself: choose another output file"),
                      target)}},
            o.preview.isEmpty());
        if (o.preview.isEmpty()) output = target;
    }
    if (!o.preview.isEmpty()) {
        RemoveStaleTemporaryFiles(QFileInfo(target).absolutePath());
    } else if (o.printer.isEmpty() && output != kStandardOutput) {
        RemoveStaleTemporaryFiles(QFileInfo(output).absolutePath());
    } else {
        RemoveStaleTemporaryFiles(QDir::tempPath());
    }
    if (!o.background.isEmpty() && !PictureFormatFor(PictureExt(o.background))) {
        throw Failure(QStringLiteral("背景の画像 %1 は JPG、BMP、PNG、GIF のどれでもありません。拡張子が .jpg .bmp .png "
                                     ".gif のファイルを指定してください"),
                      QStringLiteral("the background %1 is not a JPG, BMP, PNG or GIF file: give a file ending in .jpg, "
                                     ".bmp, .png or .gif"),
                      o.background);
    }

    try {
        // The page as the window's printer setup makes it: a queue's
        // printable area with its own margins, a PDF page whole. A PDF asks
        // the spooler nothing; a queue is asked with time limits.
        const QPageLayout::Orientation orientation = o.landscape ? QPageLayout::Landscape : QPageLayout::Portrait;
        TPrinter printer(output, TargetLayout(QString(), o.paper, orientation));
        PrintTarget where{o.printer, output};
        where.borderless = o.borderless;
        if (!o.printer.isEmpty()) {
            where.media = QueueMediaOf(o.printer);
            if (!where.media) throw EPrinter(QString(), EPrinter::Kind::QueueNotFound, o.printer);
            // A paper the printer cannot take would be cancelled by it: refused
            // here, before anything is composed or sent.
            // The job's pages: the sheets of nets, the carrier sheet, or
            // the envelope itself.
            const QPageSize sheet = o.net ? o.net->sheet : o.carrier ? o.carrier->sheet : o.paper;
            if (!where.media->Takes(sheet)) throw PaperRefused(*where.media, sheet, o.printer);
            if (o.borderless && !where.media->TakesBorderless(o.paper)) {
                throw Failure(QStringLiteral("プリンター「%1」は %2 をフチなしで印刷できません。--borderless を外してください"),
                              QStringLiteral("the printer %1 does not print %2 borderless: leave out --borderless"),
                              o.printer, PaperName(o.paper));
            }
        }
        SetUpPrinter(printer, where, o.paper, orientation, o.net, o.carrier);
        printer.SetExistingFile(o.force ? TPrinter::ExistingFile::Replace : TPrinter::ExistingFile::Refuse);
        printer.SetShift(o.shift);
        printer.SetWarningsInEnglish(!JapaneseMessages());
        // A file of many envelopes is found again by the list it was made from.
        if (!o.calibrationSheet && !o.carrierGuide) printer.Title = QFileInfo(o.names).fileName();
        if (o.calibrationSheet) {
            PrintCalibrationSheet(printer);
            return BatchResult{0, printer.LastJobId(), printer.TakeWarnings()};
        }
        if (o.carrierGuide) {
            PrintCarrierGuide(printer);
            return BatchResult{0, printer.LastJobId(), printer.TakeWarnings()};
        }

        EnvelopeDescription envelope = o.envelope;
        const PageSetup page = PageOf(printer);
        // The page as printed: the printable area as the printer has it,
        // and the shift the job moves everything by (a net moves as a
        // whole on its sheet, its front with it, and so does a front on a
        // carrier).
        const QRectF pageRect(0, 0, page.width, page.height);
        const PageShift printShift = o.net || o.carrier ? PageShift{} : printer.Shift();
        page.ApplyTo(envelope);
        std::optional<QuietStandardError> quiet;
        if (!o.background.isEmpty()) {
            quiet.emplace();
            envelope.background =
                ReadPicture(o.background, *PictureFormatFor(PictureExt(o.background)), RectSize(BackgroundTarget(envelope)));
        }

        auto compose = [&](const NameRow& row) {
            envelope.name1 = row.name1;
            envelope.name2 = row.name2;
            return ComposeEnvelope(envelope, context);
        };
        if (!o.preview.isEmpty()) {
            const std::shared_ptr<TMetafile> picture = compose(*first);
            if (const std::optional<CutText> clipping = ClippedText(*picture, pageRect, QPointF(), pageRect);
                clipping && note)
                note(ClippingText(*clipping, o, *first));
            const std::vector<QString> missing = MissingCharacters(*picture);
            for (std::size_t i = 0; i < missing.size() && note; ++i)
                if (!missing[i].isEmpty()) note(MissingText(int(i), missing[i], o, *first));
            WritePreview(*picture, target, o.force);
            return BatchResult{1, 0, {}};
        }

        if (!o.allowClipping) {
            if (const std::optional<PrintCut> cut = SheetCut(printer, RectSize(page.Page()))) {
                const QString right = QString::number(cut->shift.right, 'f', 1);
                const QString down = QString::number(cut->shift.down, 'f', 1);
                if (cut->what == PrintCut::What::Net) {
                    throw Failure(QStringLiteral("印刷位置の補正 (右へ %1 mm、下へ %2 mm) で展開図が用紙の%3端からはみ出します。"
                                                 "--shift を小さくするか、--paper を小さくしてください"
                                                 " (--allow-clipping で切れたまま印刷します)"),
                                  QStringLiteral("the print shift of %1 mm right and %2 mm down moves a net past the %3 "
                                                 "edge of the sheet: make --shift or --paper smaller (--allow-clipping "
                                                 "prints it cut off)"),
                                  right, down, EdgeName(cut->edge, !JapaneseMessages()));
                }
                throw Failure(QStringLiteral("印刷位置の補正 (右へ %1 mm、下へ %2 mm) で表面が台紙の%3端からはみ出します。"
                                             "--shift を小さくしてください (--allow-clipping で切れたまま印刷します)"),
                              QStringLiteral("the print shift of %1 mm right and %2 mm down moves the front past the "
                                             "%3 edge of the carrier sheet: make --shift smaller (--allow-clipping "
                                             "prints it cut off)"),
                              right, down, EdgeName(cut->edge, !JapaneseMessages()));
            }
        }

        QStringList warnings;
        if (const QString cut = BackgroundCut(envelope, pageRect, printShift); !cut.isEmpty()) warnings << cut;

        // Each page is composed when the job reaches it, so a long list
        // holds one page at a time; a row that cannot be composed whole
        // cancels the job, and nothing is written or sent.
        NamesReader names = *reader;
        PrintPages(
            printer, page.Page(), count,
            [&](int) {
                // The job asks for the pages in order, each once.
                const NameRow row = *next(names);
                std::shared_ptr<TMetafile> picture = compose(row);
                if (!o.allowClipping) {
                    if (const std::optional<PrintCut> cut = TextCut(printer, *picture, RectSize(page.Page())))
                        throw BatchError{ClippingText(CutText{cut->text, cut->edge}, o, row, cut->shift)};
                }
                const std::vector<QString> missing = MissingCharacters(*picture);
                for (std::size_t i = 0; i < missing.size(); ++i)
                    if (!missing[i].isEmpty()) throw BatchError{MissingText(int(i), missing[i], o, row)};
                return picture;
            },
            progress);
        return BatchResult{count, printer.LastJobId(), printer.TakeWarnings() + warnings};
    } catch (const EPrinter& e) {
        throw Explain(e, o.net ? NetSheetName(o.net->sheet) : QString());
    } catch (const EInvalidGraphic& e) {
        throw Explain(e);
    } catch (const EFontError& e) {
        throw Explain(e);
    } catch (const Exception& e) {
        throw BatchError{e.Message};
    }
}
