// The command line: every option declared once, in one table that gives
// the parser, the refusals of what it does not take, and --help.

#include "batch/Batch.h"
#include "batch/BatchText.h"

#include "compose/SysUtils.h"
#include "print/Papers.h"

#include <QCommandLineParser>
#include <QDir>
#include <QHash>
#include <QLocale>

namespace {

// Turns the arguments into a BatchOptions or raises a BatchError. ParseBatchArguments runs
// CheckOptions first, then QCommandLineParser, then the read function of each option in the order
// written; these functions fill one shared BatchOptions through a Reading. Rules between options
// are checked only once all of them are read, so the order on the command line does not decide
// whether a combination is accepted. BatchUsage and BatchOptionNames walk the same kOptions table,
// so a new row reaches the parser, the refusals and the help together.
BatchError UsageError(const QString& japanese, const QString& english)
{
    return BatchError{Tr(japanese, english) + Tr(QStringLiteral(" (--help で使い方を表示します)"),
                                                  QStringLiteral(" (see --help)")),
                      2};
}

// Turns StrToInt's EConvertError into a usage error that names the option; no range is checked
// here, so a caller that needs one, as --wait does, tests the result itself.
int IntegerArgument(const QString& option, const QString& value)
{
    try {
        return StrToInt(value);
    } catch (const EConvertError&) {
        // Both texts go in with one arg() call, which fills the places in a single pass: a value
        // that itself holds "%1" is shown as typed.
        throw UsageError(QStringLiteral("%1 には整数を指定してください: %2").arg(option, value),
                         QStringLiteral("%1 takes a whole number: %2").arg(option, value));
    }
}

// Reads "DY,DX", down first, the reverse of ShiftArgument's right-then-down order. "5,-3" means 5
// down and 3 to the left.
EnvelopeOffset OffsetArgument(const QString& option, const QString& value)
{
    // split() keeps empty parts, so "5" gives one part and "1,2,3" three, and both are refused
    // below; a wrong number inside a pair is refused by IntegerArgument, which quotes that part
    // alone.
    const QStringList parts = value.split(u',');
    if (parts.size() != 2) {
        throw UsageError(QStringLiteral("%1 には DY,DX の形で指定してください: %2").arg(option, value),
                         QStringLiteral("%1 takes DY,DX: %2").arg(option, value));
    }
    // Blanks around the comma as --shift takes them: "5, 5" and "5 ,5" alike.
    return EnvelopeOffset{IntegerArgument(option, parts[0].trimmed()), IntegerArgument(option, parts[1].trimmed())};
}

// Reads "RIGHT,DOWN" in millimetres, fractions included. The range is ValidShift's to judge; a
// wrong count of parts, text that is no number and a value out of range all end in the same
// message.
PageShift ShiftArgument(const QString& option, const QString& value)
{
    // The comma can only separate the two numbers, so a decimal comma does not work: "1,5,2"
    // splits into three parts and is refused.
    const QStringList parts = value.split(u',');
    bool rightOk = false, downOk = false;
    std::optional<PageShift> shift;
    if (parts.size() == 2) {
        // The C locale keeps the decimal point a "." whatever the user's locale is, so the same
        // command line means the same shift everywhere.
        const QLocale c = QLocale::c();
        shift = ValidShift(c.toDouble(parts[0].trimmed(), &rightOk), c.toDouble(parts[1].trimmed(), &downOk));
    }
    if (!shift || !rightOk || !downOk) {
        throw UsageError(QStringLiteral("%1 には -20 から 20 までの mm を 右へ,下へ の形で指定してください: %2").arg(option, value),
                         QStringLiteral("%1 takes RIGHT,DOWN in millimetres from -20 to 20: %2").arg(option, value));
    }
    // Dereferencing is allowed here because an empty shift has been refused above.
    return *shift;
}

// What an option's value does to the options being read; option is how it
// was written ("--paper"), value its value (empty for a switch).
struct Reading {
    BatchOptions& o;
    // Kept apart from the options because the fold marks belong to the net choice, which may not
    // exist yet when --net-fold-ticks comes before --net; ParseBatchArguments joins the two after
    // the last option.
    bool& foldTicks;
    // References to the caller's locals: a Reading serves for one read call and must not be kept
    // after it.
    const QString& option;
    const QString& value;

    // A file or a queue given as nothing: the shell's "$unset" rather than
    // a wish for the default.
    QString File() const
    {
        // Catches both --output= and --output "". Without it the empty string would look the same
        // as an option never given, since ParseBatchArguments tests these fields with isEmpty().
        if (value.isEmpty()) {
            throw UsageError(QStringLiteral("%1 の値が空です").arg(option),
                             QStringLiteral("%1 is given an empty value").arg(option));
        }
        return value;
    }
};

// One row of kOptions. A null value makes the option a switch for the parser and for CheckOptions
// alike; a null japanese text hides the row from BatchUsage and BatchOptionNames while it still
// parses, as for -h. The read function is a plain pointer, so its lambda cannot capture and
// reaches everything through the Reading.
struct KnownOption {
    const char* name;     // without its dashes; one letter is a short option
    const char* value;    // what its value is, as --help shows it; null for a switch
    const char* japanese; // what it does, for --help; null for one --help does not list
    const char* english;
    void (*read)(const Reading&);
};

// In the order --help lists them; a help text's "\n" starts a line under it.
const KnownOption kOptions[] = {
    {"output", "FILE.pdf", "PDF に保存 (既定: ./お年玉袋.pdf; - で標準出力)",
     "save to a PDF (default: ./お年玉袋.pdf; - for standard output)", [](const Reading& r) { r.o.output = r.File(); }},
    {"printer", "QUEUE", "プリンターに送る", "send to a printer", [](const Reading& r) { r.o.printer = r.File(); }},
    {"force", nullptr, "既にある PDF (や PNG) を置き換える (リンクはたどり、その先のファイルを置き換える)",
     "replace an existing PDF (or PNG); a link is followed to the file it leads to",
     [](const Reading& r) { r.o.force = true; }},
    {"preview", "FILE.png", "印刷せずに 1 枚目を画像に保存して配置を確かめる",
     "save the first envelope as a picture to check the layout; print nothing",
     [](const Reading& r) { r.o.preview = r.File(); }},
    {"allow-clipping", nullptr, "用紙からはみ出す文字も切れたまま印刷する",
     "print a text that runs past the page edge, cut off", [](const Reading& r) { r.o.allowClipping = true; }},
    {"paper", "NAME | WxHmm", "用紙 (A4 A5 A6 B5 B6 はがき 長形3号 長形4号 角形2号 洋形4号 ...; 既定 A4)",
     "paper (A4 A5 A6 B5 B6 Postcard Chou3 Chou4 Kaku2 You4 ...; default A4)",
     [](const Reading& r) {
         // The paper is looked up while the options are read, so an unknown name is reported in
         // its turn with the other mistakes on the command line.
         const std::optional<QPageSize> paper = PaperByName(r.value);
         if (!paper) {
             throw UsageError(QStringLiteral("知らない用紙です: %1").arg(r.value),
                              QStringLiteral("unknown paper: %1").arg(r.value));
         }
         r.o.paper = *paper;
     }},
    {"landscape", nullptr, "横向き", "landscape", [](const Reading& r) { r.o.landscape = true; }},
    {"borderless", nullptr, "フチなしで用紙の端まで印刷 (プリンターがその用紙をフチなしで印刷できるとき)",
     "print to the paper's edges (where the printer takes the paper borderless)",
     [](const Reading& r) { r.o.borderless = true; }},
    {"net", "A4|Letter", "表を展開図 (切り抜いて折る袋) にして A4 か Letter の用紙に印刷",
     "print each front on a net to cut out and fold, on A4 or Letter sheets",
     [](const Reading& r) {
         // Each --net builds a fresh NetChoice, so a repeated --net drops whatever the earlier one
         // held; the fold marks are therefore set after all the options are read.
         if (r.value.compare(QLatin1String("A4"), Qt::CaseInsensitive) == 0) {
             r.o.net = NetChoice{QPageSize(QPageSize::A4)};
         } else if (r.value.compare(QLatin1String("Letter"), Qt::CaseInsensitive) == 0) {
             r.o.net = NetChoice{QPageSize(QPageSize::Letter)};
         } else {
             throw UsageError(QStringLiteral("--net には A4 か Letter を指定してください: %1").arg(r.value),
                              QStringLiteral("--net takes A4 or Letter: %1").arg(r.value));
         }
     }},
    {"net-fold-ticks", nullptr, "展開図の折り線を切り取り線の外の目印だけにする",
     "fold lines of a net only as ticks outside the cut outline", [](const Reading& r) { r.foldTicks = true; }},
    {"carrier", "A4|Letter|Postcard", "台紙 (A4、Letter、はがき) に貼った封筒に表を印刷",
     "print each front on an envelope taped onto a carrier sheet",
     [](const Reading& r) {
         // Letter is matched here without asking PaperByName; any other name goes through that
         // lookup.
         const std::optional<QPageSize> paper = r.value.compare(QLatin1String("Letter"), Qt::CaseInsensitive) == 0
                                                    ? QPageSize(QPageSize::Letter)
                                                    : PaperByName(r.value);
         // Two tests, since PaperByName may know a paper that cannot serve as a carrier: such a
         // name is valid for --paper and still refused here.
         if (!paper || !IsCarrierSheet(*paper)) {
             throw UsageError(QStringLiteral("--carrier には A4、Letter、Postcard (はがき) のどれかを指定してください: %1")
                                  .arg(r.value),
                              QStringLiteral("--carrier takes A4, Letter or Postcard: %1").arg(r.value));
         }
         r.o.carrier = CarrierChoice{*paper};
     }},
    {"carrier-guide", nullptr, "名前の一覧の代わりに台紙の見本 (封筒を貼る枠と貼り方) を印刷\n(PDF の既定: ./台紙の見本.pdf)",
     "print the carrier's guide (where and how to tape the envelope) instead\nof a list (default PDF: ./台紙の見本.pdf)",
     [](const Reading& r) { r.o.carrierGuide = true; }},
    {"title", "TEXT", "題 (既定: お年玉)", "title (default: お年玉)", [](const Reading& r) { r.o.envelope.title = r.value; }},
    {"title-font", "FACE", "題の書体 (既定: @メイリオ)", "the title's face (default: @メイリオ)",
     [](const Reading& r) { r.o.envelope.titleFont.face = r.value; }},
    {"title-size", "N", "題の文字の大きさ (既定: 20)", "the title's size (default: 20)",
     [](const Reading& r) { r.o.envelope.titleFont.height = IntegerArgument(r.option, r.value); }},
    {"names-font", "FACE", "名前の書体 (既定: @メイリオ)", "the names' face (default: @メイリオ)",
     [](const Reading& r) { r.o.envelope.namesFont.face = r.value; }},
    {"names-size", "N", "名前の文字の大きさ (既定: 20)", "the names' size (default: 20)",
     [](const Reading& r) { r.o.envelope.namesFont.height = IntegerArgument(r.option, r.value); }},
    {"title-offset", "DY,DX", "題を動かす (プレビューの画素、下へ,右へ)", "move the title (preview pixels, down,right)",
     [](const Reading& r) { r.o.envelope.titleOffset = OffsetArgument(r.option, r.value); }},
    {"name1-offset", "DY,DX", "名前1を動かす", "move the first name",
     [](const Reading& r) { r.o.envelope.name1Offset = OffsetArgument(r.option, r.value); }},
    {"name2-offset", "DY,DX", "名前2を動かす", "move the second name",
     [](const Reading& r) { r.o.envelope.name2Offset = OffsetArgument(r.option, r.value); }},
    {"background", "FILE", "背景の画像 (JPG BMP PNG GIF)", "background picture (JPG BMP PNG GIF)",
     [](const Reading& r) { r.o.background = r.File(); }},
    {"guide", "PHOTO", "買ったポチ袋の写真を下絵にする (プレビューの画像だけに出て、印刷はされない)",
     "a photo of the bought envelope as a guide (in preview pictures only,\nnever printed)",
     [](const Reading& r) { r.o.guide = r.File(); }},
    {"guide-as-is", nullptr, "下絵の写真をまっすぐに直さずにそのまま使う", "use the guide photo as it is, not straightened",
     [](const Reading& r) { r.o.guideAsIs = true; }},
    {"shift", "X,Y", "印刷位置を右へ X mm、下へ Y mm 動かす (-20 から 20;\n既定: プリンター・用紙・向きごとに保存した値)",
     "move the print X mm right and Y mm down (-20 to 20; default: the value\nstored for the printer, paper and orientation)",
     [](const Reading& r) { r.o.shift = ShiftArgument(r.option, r.value); }},
    {"calibration-sheet", nullptr, "名前の一覧の代わりに位置合わせシートを印刷 (PDF の既定: ./位置合わせシート.pdf)",
     "print the calibration sheet instead of a list (default PDF:\n./位置合わせシート.pdf)",
     [](const Reading& r) { r.o.calibrationSheet = true; }},
    {"wait", "SECONDS", "プリンターが印刷し終えるまで待つ最長の秒数 (既定: 120)",
     "wait at most this long for the printer to finish (default: 120)",
     [](const Reading& r) {
         // Stored before it is checked, which does no harm: on a refusal the exception discards
         // the whole BatchOptions. The field is shared with --no-wait, so the later of the two
         // counts: "--no-wait --wait 60" leaves 60.
         r.o.waitSeconds = IntegerArgument(r.option, r.value);
         // 0 is refused because --no-wait stores it to mean no waiting at all; 86400 seconds are
         // one day.
         if (r.o.waitSeconds < 1 || r.o.waitSeconds > 86400) {
             throw UsageError(QStringLiteral("--wait は 1 から 86400 までの秒数で指定してください"),
                              QStringLiteral("--wait takes a number of seconds from 1 to 86400"));
         }
     }},
    {"no-wait", nullptr, "ジョブを渡したら待たずに終わる", "end once the job is handed over",
     [](const Reading& r) { r.o.waitSeconds = 0; }},
    {"help", nullptr, "この使い方を表示する", "show this help", [](const Reading& r) { r.o.help = true; }},
    {"h", nullptr, nullptr, nullptr, [](const Reading& r) { r.o.help = true; }},
    {"version", nullptr, "版を表示する", "show the version", [](const Reading& r) { r.o.version = true; }},
};

// Looks a name up without its dashes, exact and case-sensitive. The pointer leads into the static
// table, so it stays valid; null means there is no such option.
const KnownOption* FindOption(QStringView name)
{
    for (const KnownOption& known : kOptions)
        if (name == QLatin1String(known.name)) return &known;
    return nullptr;
}

// What the parser would take otherwise, refused in the order given and
// worded as written there: an option it does not know ("-output" and "--h"
// among them: long options take two dashes, and -h is the one short one), a
// value given to a switch, a value missing at the end.
void CheckOptions(const QStringList& arguments)
{
    // The index is also moved on inside the loop, past the value of an option that takes one.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) return; // the rest are lists of names
        // Text without a dash is a list of names, and so is a lone "-"; both are left for the
        // parser's positional arguments.
        if (!argument.startsWith(u'-') || argument == QLatin1String("-")) continue;
        // Only the part before the first "=", so that "--title=a=b" is looked up, and named in
        // messages, as "--title".
        const QString option = argument.section(u'=', 0, 0);
        const bool isLong = option.startsWith(QLatin1String("--"));
        const QStringView name = QStringView(option).mid(isLong ? 2 : 1);
        // The dashes must fit the length of the name. "--output" is long with 6 letters and "-h"
        // short with 1, so both are looked up; "-output" and "--h" mismatch and count as unknown
        // even though the table holds those names.
        const KnownOption* known = (name.size() > 1) == isLong ? FindOption(name) : nullptr;
        if (!known) {
            throw UsageError(QStringLiteral("知らないオプションです: %1").arg(option),
                             QStringLiteral("unknown option: %1").arg(option));
        }
        // An empty inline value counts as given: "--title=" passes and sets an empty title, while
        // options that read through File() refuse it later.
        const bool inlineValue = isLong && argument.contains(u'=');
        if (!known->value && inlineValue) {
            // Everything after the first "=", further ones included: "--force=a=b" is reported
            // with "a=b".
            const QString given = argument.section(u'=', 1);
            throw UsageError(QStringLiteral("%1 は値を取りません: %2=%3").arg(option, option, given),
                             QStringLiteral("%1 takes no value: %2=%3").arg(option, option, given));
        }
        if (known->value && !inlineValue) {
            if (i + 1 >= arguments.size()) {
                throw UsageError(QStringLiteral("%1 の後に値がありません").arg(option),
                                 QStringLiteral("%1 needs a value").arg(option));
            }
            // The next argument is the value whatever it looks like, so it must not be checked as
            // an option: in "--title --force" the title is "--force", and in "--shift -1,2" the
            // minus sign is no option's dash.
            ++i;
        }
    }
}

} // namespace

// The long options that --help lists, dashes included and in table order; -h stays out because its
// row has no help text.
QStringList BatchOptionNames()
{
    QStringList names;
    for (const KnownOption& known : kOptions)
        if (known.japanese) names << QStringLiteral("--") + QLatin1String(known.name);
    return names;
}

QString BatchVersion()
{
    // QStringLiteral works at compile time, so the build must define POCHIFUDE_VERSION as a quoted
    // string literal.
    return QStringLiteral("pochifude-batch %1").arg(QStringLiteral(POCHIFUDE_VERSION));
}

// Builds the help from the table in one language, chosen once at the top so that the introduction
// and the option texts agree.
QString BatchUsage()
{
    const bool japanese = JapaneseMessages();
    QString usage = japanese ? QStringLiteral("使い方: pochifude-batch [オプション] 名前.csv\n"
                                              "        pochifude-batch --calibration-sheet [オプション]\n"
                                              "        pochifude-batch --carrier A4|Letter|Postcard --carrier-guide [オプション]\n"
                                              "名前.csv の 1 行ごとに 1 枚 (名前1[,名前2]) のお年玉袋を印刷します。\n")
                             : QStringLiteral("Usage: pochifude-batch [options] NAMES.csv\n"
                                              "       pochifude-batch --calibration-sheet [options]\n"
                                              "       pochifude-batch --carrier A4|Letter|Postcard --carrier-guide [options]\n"
                                              "Prints one New Year envelope per row of NAMES.csv (name1[,name2]).\n");
    // The width of the left column in characters. "  --output FILE.pdf" has 19 and is padded with
    // 8 blanks; "  --carrier A4|Letter|Postcard" has 30, so its help starts on the next line. A
    // head of exactly 27 also stands alone, as no blank would be left before the help text.
    constexpr int kColumn = 27;
    const QString indent(kColumn, u' ');
    for (const KnownOption& known : kOptions) {
        if (!known.japanese) continue;
        QString head = QStringLiteral("  --") + QLatin1String(known.name);
        if (known.value) head += u' ' + QString::fromUtf8(known.value);
        // There is always at least one line, since split() returns the whole text when it holds no
        // "\n"; lines[0] below relies on that.
        const QStringList lines = QString::fromUtf8(japanese ? known.japanese : known.english).split(u'\n');
        // A long option and its value stand alone on their line when they
        // reach the help's column.
        usage += head.size() < kColumn ? head.leftJustified(kColumn) + lines[0] + u'\n'
                                       : head + u'\n' + indent + lines[0] + u'\n';
        for (qsizetype i = 1; i < lines.size(); ++i) usage += indent + lines[i] + u'\n';
    }
    return usage;
}

// Expects the arguments without the program's name. Returns options whose combinations have been
// checked, except after --help or --version, and raises BatchError for the first mistake it meets.
BatchOptions ParseBatchArguments(const QStringList& arguments)
{
    // Must come before the parser, which would by default read "-output" as a row of one-letter
    // options and word its errors in its own way.
    CheckOptions(arguments);
    QCommandLineParser parser;
    // An option after the list of names is still an option.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // Declares each row to the parser; whether it takes a value follows the same field that
    // CheckOptions tests, so the two agree on which argument is a value. The word "value" is not
    // seen in the help, which BatchUsage writes itself.
    for (const KnownOption& known : kOptions) {
        parser.addOption(known.value ? QCommandLineOption(QLatin1String(known.name), QString(), QStringLiteral("value"))
                                     : QCommandLineOption(QLatin1String(known.name)));
    }
    // The parser takes the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("pochifude-batch")} + arguments))
        throw UsageError(parser.errorText(), parser.errorText());

    BatchOptions o;
    bool foldTicks = false;
    // In the order given, each value of an option given more than once in
    // its turn: the last one counts, and the first mistake is the one told.
    QHash<QString, qsizetype> taken;
    // optionNames() repeats a name for each time it was given, while values() returns all of its
    // values at once, so taken counts which one is due. For "--title A --force --title B" the
    // names are title, force, title; the first title takes index 0, A, and the second index 1, B.
    for (const QString& name : parser.optionNames()) {
        const QString option = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        const QStringList values = parser.values(name);
        const qsizetype index = taken[name]++;
        // A switch has no values, so its index is past the end and it reads an empty string.
        const QString given = index < values.size() ? values[index] : QString();
        if (const KnownOption* known = FindOption(name)) known->read(Reading{o, foldTicks, option, given});
    }
    for (const QString& positional : parser.positionalArguments()) {
        // Refused first because an empty o.names means that no list has been given yet; an empty
        // name stored there would let a second list pass unnoticed.
        if (positional.isEmpty()) {
            throw UsageError(QStringLiteral("名前の一覧のファイル名が空です"), QStringLiteral("the list's name is empty"));
        } else if (o.names.isEmpty()) {
            o.names = positional;
        } else {
            throw UsageError(QStringLiteral("名前の一覧は 1 つだけ指定してください: %1").arg(positional),
                             QStringLiteral("only one list of names: %1").arg(positional));
        }
    }
    // Returns before the rules below, so "--help" works without a list of names. Fields may then
    // conflict and output may be empty: the caller has to look at help and version first. Bad
    // values and surplus lists have already been refused by now.
    if (o.help || o.version) return o;
    if (foldTicks && !o.net) {
        throw UsageError(QStringLiteral("--net-fold-ticks は --net と一緒に指定してください"),
                         QStringLiteral("--net-fold-ticks goes with --net"));
    }
    // Done after the loop so that "--net-fold-ticks --net A4" and "--net A4 --net-fold-ticks" give
    // the same result.
    if (o.net && foldTicks) o.net->folds = FoldMarks::Ticks;
    if (!o.background.isEmpty() && !o.guide.isEmpty()) {
        throw UsageError(QStringLiteral("--background と --guide はどちらか一方だけ指定してください"),
                         QStringLiteral("--background and --guide exclude each other"));
    }
    if (o.guideAsIs && o.guide.isEmpty()) {
        throw UsageError(QStringLiteral("--guide-as-is は --guide と一緒に指定してください"),
                         QStringLiteral("--guide-as-is goes with --guide"));
    }
    // Together with the refusal of --calibration-sheet beside --carrier below, this also keeps the
    // two sheets apart: the guide needs a carrier, and the calibration sheet does not allow one.
    if (o.carrierGuide && !o.carrier) {
        throw UsageError(QStringLiteral("--carrier-guide は --carrier と一緒に指定してください"),
                         QStringLiteral("--carrier-guide goes with --carrier"));
    }
    if (o.borderless && (o.net || o.carrier)) {
        throw UsageError(QStringLiteral("--borderless は --net や --carrier と一緒に指定できません"),
                         QStringLiteral("--borderless does not go with --net or --carrier"));
    }
    if (o.carrier && o.net) {
        throw UsageError(QStringLiteral("--carrier と --net は一緒に指定できません"),
                         QStringLiteral("--carrier and --net exclude each other"));
    }
    if (o.calibrationSheet && o.carrier) {
        throw UsageError(QStringLiteral("--calibration-sheet と --carrier は一緒に指定できません。台紙の位置合わせは "
                                        "--paper に台紙の用紙を指定して行います"),
                         QStringLiteral("--calibration-sheet and --carrier exclude each other: calibrate the carrier "
                                        "with --paper set to its paper"));
    }
    if (o.carrierGuide && !o.preview.isEmpty()) {
        throw UsageError(QStringLiteral("--preview は封筒の 1 枚目を見るためのもので、--carrier-guide とは一緒に指定できません"),
                         QStringLiteral("--preview shows the first envelope and does not go with --carrier-guide"));
    }
    if (o.carrierGuide && !o.names.isEmpty()) {
        throw UsageError(QStringLiteral("--carrier-guide には名前の一覧を指定しません: %1").arg(o.names),
                         QStringLiteral("--carrier-guide takes no list of names: %1").arg(o.names));
    }
    if (o.calibrationSheet && o.net) {
        throw UsageError(QStringLiteral("--calibration-sheet と --net は一緒に指定できません"),
                         QStringLiteral("--calibration-sheet and --net exclude each other"));
    }
    if (o.calibrationSheet && !o.preview.isEmpty()) {
        throw UsageError(QStringLiteral("--preview は封筒の 1 枚目を見るためのもので、--calibration-sheet とは一緒に指定できません"),
                         QStringLiteral("--preview shows the first envelope and does not go with --calibration-sheet"));
    }
    if (o.calibrationSheet && !o.names.isEmpty()) {
        throw UsageError(QStringLiteral("--calibration-sheet には名前の一覧を指定しません: %1").arg(o.names),
                         QStringLiteral("--calibration-sheet takes no list of names: %1").arg(o.names));
    }
    // Only the two sheets print without names; every other run needs its list.
    if (!o.calibrationSheet && !o.carrierGuide && o.names.isEmpty()) {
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
    // Neither was given, so a PDF in the current folder is the default. From here on exactly one
    // of output and printer is set. The default is filled in with --preview too, so a non-empty
    // output does not tell that --output was written.
    if (o.output.isEmpty() && o.printer.isEmpty()) {
        o.output = QDir::current().filePath(o.calibrationSheet ? QStringLiteral("位置合わせシート.pdf")
                                            : o.carrierGuide   ? QStringLiteral("台紙の見本.pdf")
                                                               : QStringLiteral("お年玉袋.pdf"));
    }
    return o;
}
