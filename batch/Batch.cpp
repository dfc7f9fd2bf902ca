#include "batch/Batch.h"

#include "batch/NamesCsv.h"
#include "compose/SysUtils.h"
#include "compose/Envelope.h"
#include "print/CalibrationSheet.h"
#include "print/PageSetup.h"
#include "print/Papers.h"
#include "print/Printer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {

QString Tr(const QString& japanese, const QString& english)
{
    return JapaneseMessages() ? japanese : english;
}

BatchError UsageError(const QString& japanese, const QString& english)
{
    return BatchError{Tr(japanese, english) + Tr(QStringLiteral(" (--help で使い方を表示します)"),
                                                  QStringLiteral(" (see --help)")),
                      2};
}

int IntegerArgument(const QString& option, const QString& value)
{
    try {
        return StrToInt(value);
    } catch (const EConvertError&) {
        throw UsageError(QStringLiteral("%1 には整数を指定してください: %2").arg(option, value),
                         QStringLiteral("%1 takes a whole number: %2").arg(option, value));
    }
}

EnvelopeOffset OffsetArgument(const QString& option, const QString& value)
{
    const QStringList parts = value.split(u',');
    if (parts.size() != 2) {
        throw UsageError(QStringLiteral("%1 には DY,DX の形で指定してください: %2").arg(option, value),
                         QStringLiteral("%1 takes DY,DX: %2").arg(option, value));
    }
    return EnvelopeOffset{IntegerArgument(option, parts[0]), IntegerArgument(option, parts[1])};
}

PageShift ShiftArgument(const QString& option, const QString& value)
{
    const QStringList parts = value.split(u',');
    bool rightOk = false, downOk = false;
    std::optional<PageShift> shift;
    if (parts.size() == 2) {
        const QLocale c = QLocale::c();
        shift = ValidShift(c.toDouble(parts[0].trimmed(), &rightOk), c.toDouble(parts[1].trimmed(), &downOk));
    }
    if (!shift || !rightOk || !downOk) {
        throw UsageError(QStringLiteral("%1 には -20 から 20 までの mm を 右へ,下へ の形で指定してください: %2").arg(option, value),
                         QStringLiteral("%1 takes RIGHT,DOWN in millimetres from -20 to 20: %2").arg(option, value));
    }
    return *shift;
}

QString NamesErrorText(const NamesError& e, const QString& file)
{
    switch (e.kind) {
    case NamesError::Kind::InvalidUtf8:
        return Tr(QStringLiteral("%1:%2: UTF-8 ではない文字があります"), QStringLiteral("%1:%2: not valid UTF-8"))
            .arg(file)
            .arg(e.line);
    case NamesError::Kind::TooManyFields:
        return Tr(QStringLiteral("%1:%2: 項目が多すぎます (名前1,名前2 の 2 つまで)"),
                  QStringLiteral("%1:%2: too many fields (at most name1,name2)"))
            .arg(file)
            .arg(e.line);
    case NamesError::Kind::UnclosedQuote:
        return Tr(QStringLiteral("%1:%2: 引用符 \" が閉じていません"), QStringLiteral("%1:%2: unclosed quote"))
            .arg(file)
            .arg(e.line);
    case NamesError::Kind::CharacterAfterQuote:
        return Tr(QStringLiteral("%1:%2: 引用符 \" の後に文字があります"),
                  QStringLiteral("%1:%2: characters after a closing quote"))
            .arg(file)
            .arg(e.line);
    }
    return file;
}

std::vector<NameRow> ReadNames(const QString& names)
{
    QFile file(names);
    if (!file.open(QIODevice::ReadOnly)) {
        throw BatchError{Tr(QStringLiteral("%1 を開けません: %2"), QStringLiteral("cannot open %1: %2"))
                             .arg(names, file.errorString())};
    }
    std::vector<NameRow> rows;
    try {
        rows = ParseNames(file.readAll());
    } catch (const NamesError& e) {
        throw BatchError{NamesErrorText(e, names)};
    }
    if (rows.empty()) {
        throw BatchError{Tr(QStringLiteral("%1 に名前がありません"), QStringLiteral("%1 holds no names")).arg(names)};
    }
    return rows;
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

QString BatchVersion()
{
    return QStringLiteral("pochifude-batch %1").arg(QStringLiteral(POCHIFUDE_VERSION));
}

QString BatchUsage()
{
    return Tr(QStringLiteral(
                  "使い方: pochifude-batch [オプション] 名前.csv\n"
                  "        pochifude-batch --calibration-sheet [オプション]\n"
                  "名前.csv の 1 行ごとに 1 枚 (名前1[,名前2]) のお年玉袋を印刷します。\n"
                  "  --output FILE.pdf        PDF に保存 (既定: ./お年玉袋.pdf)\n"
                  "  --printer QUEUE          プリンターに送る\n"
                  "  --force                  既にある PDF を置き換える\n"
                  "  --paper NAME | WxHmm     用紙 (A4 A5 A6 B5 B6 はがき 長形3号 長形4号 角形2号 洋形4号 ...; 既定 A4)\n"
                  "  --landscape              横向き\n"
                  "  --net A4|Letter          表を展開図 (切り抜いて折る袋) にして A4 か Letter の用紙に印刷\n"
                  "  --net-fold-ticks         展開図の折り線を切り取り線の外の目印だけにする\n"
                  "  --title TEXT             題 (既定: お年玉)\n"
                  "  --title-font FACE  --title-size N   (既定: @メイリオ, 20)\n"
                  "  --names-font FACE  --names-size N\n"
                  "  --title-offset DY,DX  --name1-offset DY,DX  --name2-offset DY,DX   (プレビューの画素)\n"
                  "  --background FILE        背景の画像 (JPG BMP PNG GIF)\n"
                  "  --shift X,Y              印刷位置を右へ X mm、下へ Y mm 動かす (-20 から 20;\n"
                  "                           既定: プリンター・用紙・向きごとに保存した値)\n"
                  "  --calibration-sheet      名前の一覧の代わりに位置合わせシートを印刷 (PDF の既定: ./位置合わせシート.pdf)\n"
                  "  --help, --version\n"),
              QStringLiteral(
                  "Usage: pochifude-batch [options] NAMES.csv\n"
                  "       pochifude-batch --calibration-sheet [options]\n"
                  "Prints one New Year envelope per row of NAMES.csv (name1[,name2]).\n"
                  "  --output FILE.pdf        save to a PDF (default: ./お年玉袋.pdf)\n"
                  "  --printer QUEUE          send to a printer\n"
                  "  --force                  replace an existing PDF\n"
                  "  --paper NAME | WxHmm     paper (A4 A5 A6 B5 B6 Postcard Chou3 Chou4 Kaku2 You4 ...; default A4)\n"
                  "  --landscape              landscape\n"
                  "  --net A4|Letter          print each front on a net to cut out and fold, on A4 or Letter sheets\n"
                  "  --net-fold-ticks         fold lines of a net only as ticks outside the cut outline\n"
                  "  --title TEXT             title (default: お年玉)\n"
                  "  --title-font FACE  --title-size N   (defaults: @メイリオ, 20)\n"
                  "  --names-font FACE  --names-size N\n"
                  "  --title-offset DY,DX  --name1-offset DY,DX  --name2-offset DY,DX   (preview pixels)\n"
                  "  --background FILE        background picture (JPG BMP PNG GIF)\n"
                  "  --shift X,Y              move the print X mm right and Y mm down (-20 to 20; default: the value\n"
                  "                           stored for the printer, paper and orientation)\n"
                  "  --calibration-sheet      print the calibration sheet instead of a list (default PDF:\n"
                  "                           ./位置合わせシート.pdf)\n"
                  "  --help, --version\n"));
}

BatchOptions ParseBatchArguments(const QStringList& arguments)
{
    BatchOptions o;
    bool foldTicks = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString option = arguments[i];
        QString inlineValue;
        bool hasInline = false;
        if (option.startsWith(QLatin1String("--")) && option.contains(u'=')) {
            inlineValue = option.mid(option.indexOf(u'=') + 1);
            option = option.left(option.indexOf(u'='));
            hasInline = true;
        }
        auto value = [&]() -> QString {
            if (hasInline) return inlineValue;
            if (i + 1 >= arguments.size()) {
                throw UsageError(QStringLiteral("%1 の後に値がありません").arg(option),
                                 QStringLiteral("%1 needs a value").arg(option));
            }
            return arguments[++i];
        };
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) o.help = true;
        else if (option == QLatin1String("--version")) o.version = true;
        else if (option == QLatin1String("--output")) o.output = value();
        else if (option == QLatin1String("--printer")) o.printer = value();
        else if (option == QLatin1String("--force")) o.force = true;
        else if (option == QLatin1String("--landscape")) o.landscape = true;
        else if (option == QLatin1String("--net-fold-ticks")) foldTicks = true;
        else if (option == QLatin1String("--net")) {
            const QString sheet = value();
            if (sheet.compare(QLatin1String("A4"), Qt::CaseInsensitive) == 0) {
                o.net = NetChoice{QPageSize(QPageSize::A4)};
            } else if (sheet.compare(QLatin1String("Letter"), Qt::CaseInsensitive) == 0) {
                o.net = NetChoice{QPageSize(QPageSize::Letter)};
            } else {
                throw UsageError(QStringLiteral("--net には A4 か Letter を指定してください: %1").arg(sheet),
                                 QStringLiteral("--net takes A4 or Letter: %1").arg(sheet));
            }
        }
        else if (option == QLatin1String("--paper")) {
            const QString name = value();
            const std::optional<QPageSize> paper = PaperByName(name);
            if (!paper) {
                throw UsageError(QStringLiteral("知らない用紙です: %1").arg(name),
                                 QStringLiteral("unknown paper: %1").arg(name));
            }
            o.paper = *paper;
        } else if (option == QLatin1String("--title")) o.envelope.title = value();
        else if (option == QLatin1String("--title-font")) o.envelope.titleFont.face = value();
        else if (option == QLatin1String("--title-size")) o.envelope.titleFont.height = IntegerArgument(option, value());
        else if (option == QLatin1String("--names-font")) o.envelope.namesFont.face = value();
        else if (option == QLatin1String("--names-size")) o.envelope.namesFont.height = IntegerArgument(option, value());
        else if (option == QLatin1String("--title-offset")) o.envelope.titleOffset = OffsetArgument(option, value());
        else if (option == QLatin1String("--name1-offset")) o.envelope.name1Offset = OffsetArgument(option, value());
        else if (option == QLatin1String("--name2-offset")) o.envelope.name2Offset = OffsetArgument(option, value());
        else if (option == QLatin1String("--background")) o.background = value();
        else if (option == QLatin1String("--shift")) o.shift = ShiftArgument(option, value());
        else if (option == QLatin1String("--calibration-sheet")) o.calibrationSheet = true;
        else if (option.startsWith(u'-') && option != QLatin1String("-")) {
            throw UsageError(QStringLiteral("知らないオプションです: %1").arg(option),
                             QStringLiteral("unknown option: %1").arg(option));
        } else if (o.names.isEmpty()) {
            o.names = option;
        } else {
            throw UsageError(QStringLiteral("名前の一覧は 1 つだけ指定してください: %1").arg(option),
                             QStringLiteral("only one list of names: %1").arg(option));
        }
    }
    if (o.help || o.version) return o;
    if (foldTicks && !o.net) {
        throw UsageError(QStringLiteral("--net-fold-ticks は --net と一緒に指定してください"),
                         QStringLiteral("--net-fold-ticks goes with --net"));
    }
    if (o.net && foldTicks) o.net->folds = FoldMarks::Ticks;
    if (o.calibrationSheet && o.net) {
        throw UsageError(QStringLiteral("--calibration-sheet と --net は一緒に指定できません"),
                         QStringLiteral("--calibration-sheet and --net exclude each other"));
    }
    if (o.calibrationSheet && !o.names.isEmpty()) {
        throw UsageError(QStringLiteral("--calibration-sheet には名前の一覧を指定しません: %1").arg(o.names),
                         QStringLiteral("--calibration-sheet takes no list of names: %1").arg(o.names));
    }
    if (!o.calibrationSheet && o.names.isEmpty()) {
        throw UsageError(QStringLiteral("名前の一覧 (CSV) を指定してください"), QStringLiteral("no list of names given"));
    }
    if (!o.output.isEmpty() && !o.printer.isEmpty()) {
        throw UsageError(QStringLiteral("--output と --printer はどちらか一方だけ指定してください"),
                         QStringLiteral("--output and --printer exclude each other"));
    }
    // A PDF is exact: there is no printer to correct.
    if (o.shift && o.printer.isEmpty()) {
        throw UsageError(QStringLiteral("--shift は --printer と一緒に指定してください"),
                         QStringLiteral("--shift needs --printer"));
    }
    if (o.output.isEmpty() && o.printer.isEmpty()) {
        o.output = QDir::current().filePath(o.calibrationSheet ? QStringLiteral("位置合わせシート.pdf")
                                                               : QStringLiteral("お年玉袋.pdf"));
    }
    return o;
}

BatchResult RunBatch(const BatchOptions& o, const std::function<void(int, int)>& progress)
{
    // Everything is read and checked before anything is written or sent.
    const std::vector<NameRow> rows = o.calibrationSheet ? std::vector<NameRow>() : ReadNames(o.names);

    const QString output = o.output.isEmpty() ? QString() : QFileInfo(o.output).absoluteFilePath();
    if (!output.isEmpty() && !o.force && QFileInfo::exists(output)) {
        throw BatchError{Tr(QStringLiteral("%1 は既にあります (置き換えるには --force)"),
                            QStringLiteral("%1 exists already (--force replaces it)"))
                             .arg(output)};
    }

    try {
        // The page as the window's printer setup makes it: a queue's
        // printable area with its own margins, a PDF page whole.
        TPrinter printer;
        const QPageLayout::Orientation orientation = o.landscape ? QPageLayout::Landscape : QPageLayout::Portrait;
        if (!o.printer.isEmpty() && !PrinterQueues().contains(o.printer)) {
            throw BatchError{Tr(QStringLiteral("プリンター「%1」が見つかりません"), QStringLiteral("no printer called %1"))
                                 .arg(o.printer)};
        }
        SetUpPrinter(printer, PrintTarget{o.printer, output}, o.paper, orientation, o.net);
        if (o.printer.isEmpty())
            printer.SetExistingFile(o.force ? TPrinter::ExistingFile::Replace : TPrinter::ExistingFile::Refuse);
        printer.SetShift(o.shift);
        if (o.calibrationSheet) {
            PrintCalibrationSheet(printer);
            return BatchResult{0, printer.LastJobId(), printer.TakeWarnings()};
        }

        EnvelopeDescription envelope = o.envelope;
        const PageSetup page = PageOf(printer);
        page.ApplyTo(envelope);
        if (!o.background.isEmpty()) {
            const std::optional<QByteArray> format = PictureFormatFor(PictureExt(o.background));
            if (!format) {
                throw BatchError{Tr(QStringLiteral("背景の画像ファイル「%1」は JPG、BMP、PNG、GIF のどれでもありません"),
                                    QStringLiteral("background %1 is not a JPG, BMP, PNG or GIF file"))
                                     .arg(o.background)};
            }
            envelope.background = ReadPicture(o.background, *format, RectSize(BackgroundTarget(envelope)));
        }

        // Each page is composed when the job reaches it; a row that cannot
        // be composed cancels the job, so nothing is written or sent.
        CompositionContext context;
        PrintPages(
            printer, page.Page(), int(rows.size()),
            [&](int i) {
                envelope.name1 = rows[std::size_t(i)].name1;
                envelope.name2 = rows[std::size_t(i)].name2;
                return ComposeEnvelope(envelope, context);
            },
            progress);
        return BatchResult{int(rows.size()), printer.LastJobId(), printer.TakeWarnings()};
    } catch (const Exception& e) {
        throw BatchError{e.Message};
    }
}
