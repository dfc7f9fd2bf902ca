// pochifude-batch: reading the list, the command line, and the pages it
// writes, which must be the window's pages for the same texts; what it
// refuses to write over, the envelopes it refuses to waste, its messages, and
// the program itself against a silent spooler, an interruption and endless
// input.

#include "FontFixture.h"
#include "PdfContent.h"
#include "ScriptedDialogs.h"
#include "Spooler.h"
#include "batch/Batch.h"
#include "batch/NamesCsv.h"
#include "mainwindow/CompositionState.h"
#include "mainwindow/ComposePreview.h"
#include "mainwindow/Unit1.h"
#include "print/PageSetup.h"
#include "print/Papers.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Replaces whatever the file held before. It returns void because ASSERT_TRUE leaves the function
// with a bare return, which ends only this helper: the test that called it goes on, marked as
// failed. The file is flushed and closed when out is destroyed, so a run started afterwards reads
// all the bytes.
void Write(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// A file that cannot be opened gives a text of its own rather than no bytes, so that a failed
// comparison shows the reason and an unreadable file does not pass for an empty one.
QByteArray Contents(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(cannot read)");
}

// The messages' language for as long as it lives.
class Language {
public:
    // The environment belongs to the whole process, so the setting reaches all code run while the
    // object lives, and objects in nested scopes must end in reverse order, as locals do. A
    // variable that was not set comes back as an empty one, which for LC_ALL counts as not set.
    explicit Language(const char* locale) : saved_(qgetenv("LC_ALL")) { qputenv("LC_ALL", locale); }
    ~Language() { qputenv("LC_ALL", saved_); }

private:
    QByteArray saved_;
};

// A PNG of 16,000 × 16,000 pixels as far as its header goes, which is all
// a reader needs to know what decoding it would cost.
const QByteArray kHugePngHeader = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200003e8000003e800802000000ce1c48890000000c49444154789c6360a00c000000400001b7347cef0000000049454e44ae426082");

// --- The list -------------------------------------------------------------------

TEST(NamesCsv, RowsAsWritten)
{
    // The expected result of one list. Line numbers start at 1 and count lines of the file, not
    // rows, and blankLines holds the rows that are skipped but noted; the default lets the other
    // cases leave it out.
    struct Case {
        const char* what;
        QByteArray csv;
        std::vector<NameRow> rows;
        std::vector<int> blankLines = {};
    };
    const Case cases[] = {
        {"one name and two", "山田太郎\n佐藤一郎,佐藤花子\n", {{1, u"山田太郎"_qs, {}}, {2, u"佐藤一郎"_qs, u"佐藤花子"_qs}}},
        {"CR-only line ends, each a line", "a\rb\r\rc", {{1, u"a"_qs, {}}, {2, u"b"_qs, {}}, {4, u"c"_qs, {}}}},
        {"a quoted CR-only line break counts a line", "\"上\r下\",x\ry", {{1, u"上\r下"_qs, u"x"_qs}, {3, u"y"_qs, {}}}},
        {"rows of blanks skipped and noted", ",\n\"\"\n \n\t\n山田\n\"\",\"\u3000\"",
         {{5, u"山田"_qs, {}}}, {1, 2, 3, 4, 6}},
        {"a blank second name is none", "a, \t\n", {{1, u"a"_qs, {}}}},
        {"byte order mark and CRLF", "\xEF\xBB\xBF" "a,b\r\nc\r\n", {{1, u"a"_qs, u"b"_qs}, {2, u"c"_qs, {}}}},
        {"empty lines skipped, lines still counted", "\n\na\n\n\nb", {{3, u"a"_qs, {}}, {6, u"b"_qs, {}}}},
        {"quotes keep commas, blanks and doubled quotes", "\"鈴木, 一郎\",\" 花子 \"\n\"a\"\"b\"",
         {{1, u"鈴木, 一郎"_qs, u" 花子 "_qs}, {2, u"a\"b"_qs, {}}}},
        {"a quoted line break stays in the name", "\"上\n下\",x\ny", {{1, u"上\n下"_qs, u"x"_qs}, {3, u"y"_qs, {}}}},
        {"a trailing comma is one name", "a,\n", {{1, u"a"_qs, {}}}},
        {"names outside the BMP", "𠮷野家,髙橋﨑\n", {{1, u"𠮷野家"_qs, u"髙橋﨑"_qs}}},
    };
    for (const Case& c : cases) {
        // Kept in a variable of its own because rows on the next line is a reference into it.
        const NameList list = ParseNames(c.csv);
        const std::vector<NameRow>& rows = list.rows;
        EXPECT_EQ(list.blankLines, c.blankLines) << c.what;
        // Asserted, not just expected: the loop below indexes c.rows by the size of the parsed
        // rows and would read past its end if there were more of those.
        ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].line, c.rows[i].line) << c.what;
            EXPECT_EQ(rows[i].name1, c.rows[i].name1) << c.what;
            EXPECT_EQ(rows[i].name2, c.rows[i].name2) << c.what;
        }
    }
}

TEST(NamesCsv, ErrorsNameTheLine)
{
    // One list that must be refused, with the kind of error and the line it names. The character
    // counts only for ControlCharacter and is left at 0 for the other kinds.
    struct Case {
        const char* what;
        QByteArray csv;
        NamesError::Kind kind;
        int line;
        char32_t character = 0;
    };
    const Case cases[] = {
        {"three fields", "a\nb,c,d\n", NamesError::Kind::TooManyFields, 2},
        {"not UTF-8", "a\nb\n\x82\xA0\n", NamesError::Kind::InvalidUtf8, 3},
        {"not UTF-8 after CR-only line ends", "a\rb\r\x82\xA0\r", NamesError::Kind::InvalidUtf8, 3},
        {"not UTF-8 after every kind of line end", "a\r\nb\rc\n\"d\re\"\n\xFF", NamesError::Kind::InvalidUtf8, 6},
        {"unclosed quote", "a\n\"b,c\n", NamesError::Kind::UnclosedQuote, 2},
        {"text after a closing quote", "\"a\"b\n", NamesError::Kind::CharacterAfterQuote, 1},
        {"a second name without a first", "a\n,山田\n", NamesError::Kind::BlankFirstName, 2},
        {"a second name after a blank first", "\" \",山田", NamesError::Kind::BlankFirstName, 1},
        {"an escape sequence", "a\n\x1b[31m赤\n", NamesError::Kind::ControlCharacter, 2, 0x1B},
        {"a NUL after CR-only line ends", QByteArray("a\r\rb\0c", 6), NamesError::Kind::ControlCharacter, 3, 0},
        {"a tab inside a name", "佐藤,山田\t太郎", NamesError::Kind::ControlCharacter, 1, u'\t'},
    };
    for (const Case& c : cases) {
        try {
            // The result is dropped: getting past this call at all is the failure. Only NamesError
            // is caught, so an exception of another type fails the test as well.
            ParseNames(c.csv);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const NamesError& e) {
            // Compared as numbers, which a failure message can print.
            EXPECT_EQ(int(e.kind), int(c.kind)) << c.what;
            EXPECT_EQ(e.line, c.line) << c.what;
            // The kind decides whether the character is compared, not a nonzero value, because 0
            // is itself the expected character in the NUL case.
            if (c.kind == NamesError::Kind::ControlCharacter) {
                EXPECT_EQ(e.character, c.character) << c.what;
            }
        }
    }
}

// --- The command line -------------------------------------------------------------

TEST(BatchArguments, DefaultsAreTheWindows)
{
    // A list name alone is enough for a run; everything else must have a default.
    const BatchOptions o = ParseBatchArguments({u"names.csv"_qs});
    EXPECT_EQ(o.names, u"names.csv"_qs);
    // Only the end of the path is checked, since the folder in front of it depends on who runs the
    // test and where.
    EXPECT_TRUE(o.output.endsWith(u"/お年玉袋.pdf"_qs));
    // isEquivalentTo compares the sizes and leaves the names out, so a paper found under another
    // name still counts as A4.
    EXPECT_TRUE(o.paper.isEquivalentTo(QPageSize(QPageSize::A4)));
    EXPECT_EQ(o.envelope.title, u"お年玉"_qs);
    EXPECT_EQ(o.envelope.titleFont.face, u"@メイリオ"_qs);
    EXPECT_EQ(o.envelope.namesFont.height, 20);
}

TEST(BatchArguments, EveryOption)
{
    const BatchOptions o = ParseBatchArguments(
        {u"--paper"_qs, u"長形3号"_qs, u"--landscape"_qs, u"--title=御年賀"_qs, u"--names-size"_qs, u"-24"_qs,
         u"--name2-offset"_qs, u"-5,12"_qs, u"--output"_qs, u"x.pdf"_qs, u"--force"_qs, u"--allow-clipping"_qs,
         u"--preview=p.png"_qs, u"list.csv"_qs});
    EXPECT_TRUE(o.paper.isEquivalentTo(QPageSize(QPageSize::EnvelopeChou3)));
    EXPECT_TRUE(o.landscape);
    EXPECT_TRUE(o.force);
    EXPECT_TRUE(o.allowClipping);
    EXPECT_EQ(o.preview, u"p.png"_qs);
    EXPECT_EQ(o.envelope.title, u"御年賀"_qs);
    EXPECT_EQ(o.envelope.namesFont.height, -24);
    EXPECT_EQ(o.envelope.name2Offset.dy, -5);
    EXPECT_EQ(o.envelope.name2Offset.dx, 12);
    EXPECT_EQ(o.output, u"x.pdf"_qs);
    EXPECT_TRUE(ParseBatchArguments({u"--paper"_qs, u"60x95mm"_qs, u"a.csv"_qs})
                    .paper.isEquivalentTo(QPageSize(QSizeF(60, 95), QPageSize::Millimeter)));
    // A size a millimetre off a standard one is the size given, not the standard.
    for (const auto& [given, size] : {std::pair{u"101x148mm"_qs, QSizeF(101, 148)}, std::pair{u"211x297mm"_qs, QSizeF(211, 297)}}) {
        const QPageSize paper = ParseBatchArguments({u"--paper"_qs, given, u"a.csv"_qs}).paper;
        EXPECT_EQ(paper.size(QPageSize::Millimeter), size) << given.toStdString();
        EXPECT_EQ(paper.id(), QPageSize::Custom) << given.toStdString();
    }
    EXPECT_FALSE(o.net);
    const BatchOptions nets = ParseBatchArguments({u"--net-fold-ticks"_qs, u"--net=letter"_qs, u"a.csv"_qs});
    ASSERT_TRUE(nets.net);
    EXPECT_TRUE(nets.net->sheet.isEquivalentTo(QPageSize(QPageSize::Letter)));
    EXPECT_EQ(nets.net->folds, FoldMarks::Ticks);
    EXPECT_EQ(ParseBatchArguments({u"--net"_qs, u"A4"_qs, u"a.csv"_qs}).net->folds, FoldMarks::Dashes);
    // After "--" every argument is the list's name, one beginning with a dash too.
    EXPECT_EQ(ParseBatchArguments({u"--force"_qs, u"--"_qs, u"-list.csv"_qs}).names, u"-list.csv"_qs);
    EXPECT_TRUE(ParseBatchArguments({u"-h"_qs}).help);
    EXPECT_FALSE(o.carrier);
    for (const auto& [name, sheet] : {std::pair{u"Postcard"_qs, QPageSize::Postcard}, {u"letter"_qs, QPageSize::Letter},
                                      {u"A4"_qs, QPageSize::A4}, {u"はがき"_qs, QPageSize::Postcard}}) {
        const BatchOptions carrier = ParseBatchArguments({u"--carrier"_qs, name, u"a.csv"_qs});
        ASSERT_TRUE(carrier.carrier);
        EXPECT_TRUE(carrier.carrier->sheet.isEquivalentTo(QPageSize(sheet))) << name.toStdString();
        EXPECT_FALSE(carrier.carrierGuide);
    }
    const BatchOptions guide = ParseBatchArguments({u"--carrier-guide"_qs, u"--carrier=A4"_qs});
    EXPECT_TRUE(guide.carrierGuide);
    EXPECT_TRUE(guide.output.endsWith(u"/台紙の見本.pdf"_qs));
    // Blanks around the comma, either side, as --shift takes them.
    for (const QString& offset : {u"5,-5"_qs, u"5 ,-5"_qs, u"5, -5"_qs, u" 5 , -5 "_qs}) {
        const EnvelopeOffset parsed = ParseBatchArguments({u"--title-offset"_qs, offset, u"a.csv"_qs}).envelope.titleOffset;
        EXPECT_EQ(parsed.dy, 5) << offset.toStdString();
        EXPECT_EQ(parsed.dx, -5) << offset.toStdString();
    }
}

// The options are declared once: --help lists each in both languages, and
// the manual page describes each and no other.
TEST(BatchArguments, HelpAndManualPageNameEveryOption)
{
    const QStringList options = BatchOptionNames();
    ASSERT_GT(options.size(), 20);
    QFile page(QStringLiteral(POCHIFUDE_SOURCE_DIR "/man/pochifude-batch.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(page.readAll()).replace(u"\\-"_qs, u"-"_qs);
    for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
        const Language language(locale);
        const QString help = BatchUsage();
        for (const QString& option : options)
            EXPECT_TRUE(help.contains(u"  "_qs + option + u' ')) << locale << ": " << option.toStdString();
    }
    for (const QString& option : options) {
        EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(option) + u"(?![a-z0-9-])"_qs).match(manual).hasMatch())
            << option.toStdString() << " is not in the manual page";
    }
    const QRegularExpression named(u"(?<![a-z0-9-])--[a-z][a-z0-9-]*"_qs);
    for (auto it = named.globalMatch(manual); it.hasNext();) {
        const QString option = it.next().captured();
        EXPECT_TRUE(options.contains(option)) << "the manual page names " << option.toStdString() << ", no option";
    }
}

TEST(BatchArguments, MistakesAreUsageErrors)
{
    // Each entry is a whole command line with one thing wrong. Some are wrong only as a
    // combination: a file and a printer together, a carrier with a net, fold ticks without a net,
    // or the guide with a list or a preview. The first entry is a run without any argument.
    const QStringList cases[] = {
        {},
        {u"--paper"_qs, u"A9000"_qs, u"a.csv"_qs},
        {u"--title-size"_qs, u"big"_qs, u"a.csv"_qs},
        {u"--title-offset"_qs, u"3"_qs, u"a.csv"_qs},
        {u"--output"_qs, u"a.pdf"_qs, u"--printer"_qs, u"q"_qs, u"a.csv"_qs},
        {u"--colour"_qs, u"a.csv"_qs},
        {u"a.csv"_qs, u"b.csv"_qs},
        {u"a.csv"_qs, u"--output"_qs},
        {u"--net"_qs, u"B5"_qs, u"a.csv"_qs},
        {u"--net-fold-ticks"_qs, u"a.csv"_qs},
        {u"-output"_qs, u"a.pdf"_qs, u"a.csv"_qs},
        {u"--h"_qs},
        {u"--no-wait=1"_qs, u"a.csv"_qs},
        {u"--output"_qs, u"a.pdf"_qs, u"a.csv"_qs, u"--"_qs, u"b.csv"_qs},
        {u"--carrier"_qs, u"A5"_qs, u"a.csv"_qs},
        {u"--carrier"_qs, u"A4"_qs, u"--net"_qs, u"A4"_qs, u"a.csv"_qs},
        {u"--carrier-guide"_qs},
        {u"--carrier-guide=1"_qs, u"--carrier"_qs, u"A4"_qs},
        {u"--carrier-guide"_qs, u"--carrier"_qs, u"A4"_qs, u"a.csv"_qs},
        {u"--carrier-guide"_qs, u"--carrier"_qs, u"A4"_qs, u"--preview"_qs, u"p.png"_qs},
        {u"--carrier"_qs, u"A4"_qs, u"--calibration-sheet"_qs},
        // An empty value is a mistake, never the default.
        {u"--output"_qs, QString(), u"a.csv"_qs},
        {u"--printer="_qs, u"a.csv"_qs},
        {u"--background"_qs, QString(), u"a.csv"_qs},
        {u"--preview="_qs, u"a.csv"_qs},
        {QString()},
        // A switch takes no value.
        {u"--force=1"_qs, u"a.csv"_qs},
        {u"--landscape=no"_qs, u"a.csv"_qs},
        {u"--allow-clipping="_qs, u"a.csv"_qs},
    };
    for (const QStringList& args : cases) {
        try {
            ParseBatchArguments(args);
            ADD_FAILURE() << args.join(u' ').toStdString() << ": accepted";
        } catch (const BatchError& e) {
            // A mistake in the arguments ends with 2, while a run that fails after its arguments
            // were understood ends with 1, as the tests of the pages expect. A calling script can
            // tell the two apart.
            EXPECT_EQ(e.exitCode, 2);
            // The program reports a failure as one line, so the message must not bring a line end
            // of its own.
            EXPECT_FALSE(e.message.contains(u'\n'));
        }
    }
}

// --- The pages ----------------------------------------------------------------------

class BatchPages : public testing::Test {
protected:
    // Each test gets a fixture of its own and so an empty folder, which is removed with all it
    // holds when the test ends. Tests can therefore use the same file names and compare the
    // folder's full contents.
    QTemporaryDir dir_;
    // Gives the full path of a name in the test's folder; the file need not exist. Links made from
    // these paths have absolute targets and so lead to the same file from any working directory.
    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
};

TEST_F(BatchPages, OnePagePerRowOnTheChosenPaper)
{
    Write(Path("names.csv"), "山田太郎,山田花子\n\n佐藤一郎\n鈴木\n");
    BatchOptions o = ParseBatchArguments({u"--paper"_qs, u"A6"_qs, u"--output"_qs, Path("out.pdf"), Path("names.csv")});
    // Each call is packed into one number, done × 100 + total: 103 is the first of three. The
    // total must be known at the first call and counts envelopes, so the empty second line of the
    // list does not make it four.
    std::vector<int> progress;
    EXPECT_EQ(RunBatch(o, [&](int done, int total) { progress.push_back(done * 100 + total); }).envelopes, 3);
    EXPECT_EQ(progress, (std::vector<int>{103, 203, 303}));
    // The leading :: is needed: testing::Test has a private member Run, which would hide the
    // helper that starts a program and returns what it printed.
    const QString info = ::Run(u"pdfinfo"_qs, {Path("out.pdf")});
    EXPECT_TRUE(info.contains(QRegularExpression(u"Pages:\\s+3\\n"_qs))) << info.toStdString();
    // A6 is 105 × 148 mm, which is 297.6 × 419.5 points. The pattern takes the whole number on
    // either side, so it does not matter which way the size was rounded.
    EXPECT_TRUE(info.contains(QRegularExpression(u"Page size:\\s+29[78](\\.\\d+)? x 4(19|20)(\\.\\d+)? pts"_qs))) << info.toStdString();
}

TEST_F(BatchPages, NothingIsWrittenUnlessEverythingReads)
{
    Write(Path("bad.csv"), "a\nb,c,d\n");
    Write(Path("good.csv"), "a\n");
    Write(Path("broken.png"), "not a picture");
    // Each run has one input that cannot be read, and the text that the message must contain, so
    // that the user knows which file to look at; for the list with three fields it includes the
    // line, 2.
    const std::pair<QStringList, const char*> cases[] = {
        {{Path("bad.csv")}, "bad.csv:2"},
        {{u"--background"_qs, Path("broken.png"), Path("good.csv")}, "broken.png"},
        {{u"--background"_qs, Path("missing.jpg"), Path("good.csv")}, "missing.jpg"},
        {{Path("missing.csv")}, "missing.csv"},
    };
    for (const auto& [args, named] : cases) {
        // --output goes in front because each case ends with its list, the one argument that is
        // not an option.
        BatchOptions o = ParseBatchArguments(QStringList{u"--output"_qs, Path("out.pdf")} + args);
        try {
            RunBatch(o);
            ADD_FAILURE() << named << ": no error";
        } catch (const BatchError& e) {
            EXPECT_TRUE(e.message.contains(QString::fromUtf8(named))) << e.message.toStdString();
            EXPECT_EQ(e.exitCode, 1);
        }
        EXPECT_FALSE(QFile::exists(Path("out.pdf"))) << named;
    }
    // The three inputs written above and nothing else. Hidden files are counted too, so a
    // temporary file left by a failed run would make it four.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// A link is followed, never replaced: --force replaces the file it leads
// to, and a link to anything else is refused, forced or not.
TEST_F(BatchPages, AFileOrALinkIsReplacedOnlyWhenForced)
{
    Write(Path("names.csv"), "a\n");
    Write(Path("out.pdf"), "earlier");
    Write(Path("kept.pdf"), "kept");
    ASSERT_TRUE(QFile::link(Path("kept.pdf"), Path("link.pdf")));
    // Both names go through the same steps: refused without force, then the same options with
    // force set, then a readable PDF. The first refusal must leave the target alone, or the second
    // run would not be replacing anything.
    for (const char* name : {"out.pdf", "link.pdf"}) {
        BatchOptions o = ParseBatchArguments({u"--output"_qs, Path(name), Path("names.csv")});
        EXPECT_THROW(RunBatch(o), BatchError) << name;
        o.force = true;
        EXPECT_EQ(RunBatch(o).envelopes, 1) << name;
        EXPECT_TRUE(::Run(u"pdfinfo"_qs, {Path(name)}).contains(u"Pages:"_qs)) << name;
    }
    // The new file must not have been renamed over the link: the link still leads to kept.pdf, and
    // it is kept.pdf that now holds the PDF.
    EXPECT_TRUE(QFileInfo(Path("link.pdf")).isSymLink());
    EXPECT_EQ(QFileInfo(Path("link.pdf")).symLinkTarget(), Path("kept.pdf"));
    EXPECT_TRUE(Contents(Path("kept.pdf")).startsWith("%PDF"));

    // Links to a pipe (as /dev/stdout may be), a folder, a device and to
    // nothing, in a folder of the test's own.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"adir"_qs));
    ASSERT_TRUE(QFile::link(Path("fifo"), Path("to-fifo.pdf")));
    ASSERT_TRUE(QFile::link(Path("adir"), Path("to-dir.pdf")));
    ASSERT_TRUE(QFile::link(u"/dev/null"_qs, Path("to-device.pdf")));
    ASSERT_TRUE(QFile::link(Path("nowhere.pdf"), Path("dangling.pdf")));
    // The expected messages below are in English, so the locale is fixed for the rest of the test.
    const Language english("C");
    // All of these are run with --force, which gives leave to replace a regular file but not to
    // write into something else. Nobody reads the pipe, so a run that opened it in the usual way
    // to write would hang here instead of failing.
    const std::pair<const char*, const char*> refused[] = {
        {"to-fifo.pdf", "is a link to what is not a regular file"},
        {"to-dir.pdf", "is a link to what is not a regular file"},
        {"to-device.pdf", "is a link to what is not a regular file"},
        {"dangling.pdf", "is a symbolic link that leads to no file"},
    };
    for (const auto& [name, message] : refused) {
        // The preview and the PDF are written to names the user gives, so the same refusals are
        // expected of both.
        for (const bool preview : {false, true}) {
            try {
                RunBatch(ParseBatchArguments({u"--force"_qs, preview ? u"--preview"_qs : u"--output"_qs, Path(name),
                                              Path("names.csv")}));
                ADD_FAILURE() << name << ": written";
            } catch (const BatchError& e) {
                EXPECT_TRUE(e.message.contains(QString::fromUtf8(message))) << name << ": " << e.message.toStdString();
            }
            // The link must survive the refusal, for removing it would already be a change to what
            // the user had.
            EXPECT_TRUE(QFileInfo(Path(name)).isSymLink()) << name;
        }
    }
    // Writing through the dangling link would have created its target, and writing beside the
    // folder link's target would have left a file in adir.
    EXPECT_FALSE(QFileInfo::exists(Path("nowhere.pdf")));
    EXPECT_TRUE(QDir(Path("adir")).isEmpty());
    EXPECT_EQ(QDir(dir_.path()).entryList({u".pochifude-*"_qs}, QDir::Files | QDir::Hidden), QStringList());
}

// What the run would write over is refused before a page is composed: the
// list clips on this paper, and composing first would report that instead.
TEST_F(BatchPages, TargetsAreCheckedBeforeAnyPage)
{
    Write(Path("names.csv"), "山田太郎\n");
    // What the picture shows does not matter; it only has to be a file that the run is told both
    // to read and to write over.
    QImage(8, 8, QImage::Format_RGB32).save(Path("pic.png"));
    ASSERT_TRUE(QFile::link(Path("names.csv"), Path("list-link.pdf")));
    // A hard link is the same file under a second name, with no link to follow. Comparing paths
    // cannot find that out; the files themselves have to be compared.
    ASSERT_EQ(::link(QFile::encodeName(Path("names.csv")).constData(), QFile::encodeName(Path("hard.pdf")).constData()), 0);
    ASSERT_TRUE(QFile::link(Path("nowhere"), Path("dangling.pdf")));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"adir"_qs));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo")).constData(), 0600), 0);
    // On this paper the name runs past the bottom edge and no clipping is allowed, so a run that
    // got as far as the page would fail with another message.
    const QStringList clipping{u"--paper"_qs, u"60x95mm"_qs};
    struct Case {
        const char* what;
        QStringList args;
        const char* message;
    };
    // The inputs are protected even with --force, because writing the result would destroy what it
    // is made from. The dangling link comes without --force here and so is reported as existing
    // already; with it, it is refused as a link that leads to no file.
    const Case cases[] = {
        {"the list by another name", {u"--force"_qs, u"--output"_qs, Path("hard.pdf")}, "is the list of names itself"},
        {"the list through a link", {u"--force"_qs, u"--output"_qs, Path("list-link.pdf")}, "is the list of names itself"},
        {"the list as the preview", {u"--force"_qs, u"--preview"_qs, Path("names.csv")}, "is the list of names itself"},
        {"the background picture",
         {u"--force"_qs, u"--background"_qs, Path("pic.png"), u"--output"_qs, Path("pic.png")},
         "is the background picture itself"},
        {"a folder", {u"--output"_qs, Path("adir")}, "adir is a folder: give a file name, for example"},
        {"a folder, forced", {u"--force"_qs, u"--output"_qs, Path("adir")}, "adir is a folder"},
        {"a pipe, forced", {u"--force"_qs, u"--output"_qs, Path("fifo")}, "is not a regular file"},
        {"a dangling link", {u"--output"_qs, Path("dangling.pdf")}, "exists already: choose another name, or add --force"},
        {"a missing folder", {u"--output"_qs, Path("none/out.pdf")}, "does not exist: create it"},
    };
    const Language english("C");
    // QDir::System is needed for the pipe and the dangling link to be listed; without it the
    // comparison at the end would not notice their loss.
    const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const Case& c : cases) {
        try {
            // The list of names comes last in each run, and it is the same file that the first
            // three cases try to write over.
            RunBatch(ParseBatchArguments(clipping + c.args + QStringList{Path("names.csv")}));
            ADD_FAILURE() << c.what << ": written";
        } catch (const BatchError& e) {
            EXPECT_TRUE(e.message.contains(QString::fromUtf8(c.message))) << c.what << ": " << e.message.toStdString();
        }
    }
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    // The folder's listing holds names only, so an overwritten list would still look the same
    // there; its contents are checked separately.
    EXPECT_EQ(Contents(Path("names.csv")), QByteArray("山田太郎\n"));
    EXPECT_TRUE(QFileInfo(Path("fifo")).isFile() == false && QFileInfo::exists(Path("fifo")));
}

// A text that runs past the page's edge stops the run before anything is
// written, naming the line and the text, unless clipping is allowed; the
// README's example for small envelopes prints them whole.
TEST_F(BatchPages, ClippedTextIsRefused)
{
    Write(Path("names.csv"), "山田太郎,山田花子\n佐藤一郎\n");
    const Language english("C");
    struct Case {
        const char* what;
        QStringList args;
        const char* message; // nullptr: written
    };
    // Offsets are down first, then right, so "0,-120" goes left and "-60,0" goes up. The message
    // names the option that moves the text in question. The two huge values are at or near the
    // smallest 32-bit number: added to a position they must not wrap around, or the text would be
    // reported at the opposite edge or seem to fit.
    const Case cases[] = {
        {"names below the page", {u"--paper"_qs, u"60x95mm"_qs},
         "names.csv:1: 「山田太郎」 runs past the bottom edge of the page: move it with --name1-offset"},
        {"the second name past the left", {u"--paper"_qs, u"A6"_qs, u"--name2-offset"_qs, u"0,-120"_qs},
         "names.csv:1: 「山田花子」 runs past the left edge of the page: move it with --name2-offset"},
        {"a name past the right", {u"--paper"_qs, u"A6"_qs, u"--name1-offset"_qs, u"0,120"_qs},
         "names.csv:1: 「山田太郎」 runs past the right edge"},
        {"the title above the page", {u"--paper"_qs, u"A6"_qs, u"--title-offset"_qs, u"-60,0"_qs},
         "the title 「お年玉」 runs past the top edge of the page: move it with --title-offset"},
        {"the title two thousand million pixels up", {u"--paper"_qs, u"A6"_qs, u"--title-offset"_qs, u"-2000000000,0"_qs},
         "the title 「お年玉」 runs past the top edge of the page"},
        {"a name as far to the left as can be", {u"--paper"_qs, u"A6"_qs, u"--name1-offset"_qs, u"0,-2147483648"_qs},
         "「山田太郎」 runs past the left edge"},
        {"allowed", {u"--paper"_qs, u"60x95mm"_qs, u"--allow-clipping"_qs}, nullptr},
        {"the README's example", {u"--paper"_qs, u"60x95mm"_qs, u"--name1-offset"_qs, u"-90,0"_qs, u"--name2-offset"_qs, u"-90,0"_qs},
         nullptr},
    };
    for (const Case& c : cases) {
        // The runs have no --force, so a PDF left from a case that was written would make the next
        // one fail for existing already.
        QFile::remove(Path("out.pdf"));
        const BatchOptions o = ParseBatchArguments(c.args + QStringList{u"--output"_qs, Path("out.pdf"), Path("names.csv")});
        // A case without a message is one that must be written, with both rows of the list.
        if (!c.message) {
            EXPECT_EQ(RunBatch(o).envelopes, 2) << c.what;
            continue;
        }
        try {
            RunBatch(o);
            ADD_FAILURE() << c.what << ": written";
        } catch (const BatchError& e) {
            EXPECT_TRUE(e.message.contains(QString::fromUtf8(c.message))) << c.what << ": " << e.message.toStdString();
            // Whatever the edge and the text, the message also has to say how to print it as it
            // is.
            EXPECT_TRUE(e.message.contains(u"--allow-clipping"_qs)) << c.what;
        }
        EXPECT_FALSE(QFile::exists(Path("out.pdf"))) << c.what;
    }
    // Only the PDF of the last case, which is allowed to be written, is left beside the list.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{u"names.csv"_qs, u"out.pdf"_qs}));

    // A message quotes the start of a long name, not all of it.
    Write(Path("names.csv"), QString(100000, u'山').toUtf8());
    try {
        RunBatch(ParseBatchArguments({u"--paper"_qs, u"A6"_qs, u"--force"_qs, u"--output"_qs, Path("out.pdf"), Path("names.csv")}));
        ADD_FAILURE() << "a long name: written";
    } catch (const BatchError& e) {
        // 100,000 characters are cut to the first 80 and an ellipsis, still inside the quotation
        // marks.
        EXPECT_TRUE(e.message.contains(u"「"_qs + QString(80, u'山') + u"…」 runs past the bottom edge"_qs)) << e.message.size();
        EXPECT_LT(e.message.size(), 400);
    }
}

// The page is checked as it is printed: moved by the print shift, with
// the printer's printable area.
TEST_F(BatchPages, ThePrintShiftCountsAtTheEdge)
{
    REQUIRE_SPOOLER_GTEST();
    Write(Path("names.csv"), "山田\n");
    const Language english("C");
    // Moved 100 to the right, the title just fits by itself. That makes the outcome depend on the
    // shift alone.
    const QStringList near{u"--paper"_qs, u"A6"_qs, u"--title-offset"_qs, u"0,100"_qs};
    // A front whose net leaves a few millimetres each side of an A4 sheet
    // of this queue.
    const QStringList net{u"--net"_qs, u"A4"_qs, u"--paper"_qs, u"90x130mm"_qs};
    struct Case {
        const char* what;
        QStringList args;
        const char* message; // nullptr: printed
    };
    // --shift is in millimetres, right first, then down: "20,0" is 20 mm to the right, while the
    // same text as an offset would mean down. For a front the message names the text that is cut
    // off and adds the shift in brackets; for a net it names the shift as the cause.
    const Case cases[] = {
        {"near the right edge", near, nullptr},
        {"shifted away from it", near + QStringList{u"--shift"_qs, u"-20,0"_qs}, nullptr},
        {"shifted past it", near + QStringList{u"--shift"_qs, u"20,0"_qs},
         "the title 「お年玉」 runs past the right edge of the page: move it with --title-offset or make it smaller with "
         "--title-size (after the print shift of 20.0 mm right and 0.0 mm down)"},
        {"a net that fits", net, nullptr},
        {"a net shifted past the sheet's edge", net + QStringList{u"--shift"_qs, u"20,0"_qs},
         "the print shift of 20.0 mm right and 0.0 mm down moves a net past the right edge of the sheet"},
    };
    for (const Case& c : cases) {
        try {
            const BatchResult result = RunBatch(ParseBatchArguments(QStringList{u"--printer"_qs, u"PochifudeTestA4"_qs} +
                                                                    c.args + QStringList{Path("names.csv")}));
            // Reaching this line means the job was sent, which is right only for a case without a
            // message.
            EXPECT_FALSE(c.message) << c.what << ": printed";
            // The job's PDF lies outside the test's folder and would not be removed with it.
            QFile::remove(JobPdf(result.jobId));
        } catch (const BatchError& e) {
            // For a case that should have been printed there is no text to compare, so the test
            // stops here and shows the error instead of passing a null pointer on.
            ASSERT_TRUE(c.message) << c.what << ": " << e.message.toStdString();
            EXPECT_TRUE(e.message.contains(QString::fromUtf8(c.message))) << c.what << ": " << e.message.toStdString();
        }
    }
}

// The preview is the first envelope as a picture of the preview's size,
// written instead of printing; a clipped text is noted, not refused.
TEST_F(BatchPages, PreviewShowsTheFirstEnvelope)
{
    Write(Path("names.csv"), "山田太郎\n佐藤一郎\n");
    const Language english("C");
    QStringList notes;
    // --force is there for the second run, which writes over the picture of the first. Notes from
    // both runs go into the same list.
    const auto run = [&](const QString& paper) {
        return RunBatch(ParseBatchArguments({u"--paper"_qs, paper, u"--preview"_qs, Path("preview.png"), u"--force"_qs,
                                             Path("names.csv")}),
                        {}, [&](const QString& note) { notes << note; });
    };
    // The name fits on A6, so this run must add no note; the count after the next run relies on
    // that.
    run(u"A6"_qs);
    EXPECT_TRUE(notes.isEmpty());
    // The expected size is worked out from the paper: the area that can be painted, in the
    // printer's pixels, divided by the preview's scale in whole numbers, so a remainder is
    // dropped.
    const auto previewSize = [](const QPageSize& paper) {
        const QSize page = PaintRectPixels(TargetLayout(QString(), paper, QPageLayout::Portrait)).size();
        return QSize(page.width() / kPreviewScale, page.height() / kPreviewScale);
    };
    const QImage preview(Path("preview.png"));
    EXPECT_EQ(preview.size(), previewSize(QPageSize(QPageSize::A6)));
    // Counts the dark pixels. Without this a white picture of the right size would pass.
    int ink = 0;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x) ink += qGray(preview.pixel(x, y)) < 128;
    EXPECT_GT(ink, 100);

    run(u"60x95mm"_qs);
    // Asserted because the next line reads the first note. Two rows are in the list, but only the
    // first is composed for a preview, so only that one can be noted.
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].contains(u"names.csv:1: 「山田太郎」 runs past the bottom edge"_qs)) << notes[0].toStdString();
    EXPECT_EQ(QImage(Path("preview.png")).size(), previewSize(QPageSize(QSizeF(60, 95), QPageSize::Millimeter)));
    // No PDF and no temporary file, although no --output was given and a run without a preview
    // would have used the default name.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{u"names.csv"_qs, u"preview.png"_qs}));
}

// A row is blank by what it draws: spaces, and zero-width and format
// characters alone (a byte order mark mid-file, as after joining two
// lists), are skipped with a note; a second name that draws nothing is
// none, and a first that draws nothing before a second is an error.
TEST_F(BatchPages, BlankRowsAreNoted)
{
    // Nine lines: the first is wholly empty and gives no note, 2 and 4 to 8 have something in them
    // that draws nothing, and 3 and 9 are the two envelopes.
    Write(Path("names.csv"), "\n,\n山田\n\t\n\u200B\n\uFEFF\n\u2060\u00AD\n\u200D\uFE0F\n佐藤,\u200B\n");
    const Language english("C");
    QStringList notes;
    const BatchOptions o = ParseBatchArguments({u"--paper"_qs, u"A6"_qs, u"--output"_qs, Path("out.pdf"), Path("names.csv")});
    EXPECT_EQ(RunBatch(o, {}, [&](const QString& note) { notes << note; }).envelopes, 2);
    QStringList expected;
    // One note for each blank row, in the order of the list, beginning with the file and line as
    // the errors do.
    for (const int line : {2, 4, 5, 6, 7, 8}) expected << Path("names.csv") + u":%1: a blank row, skipped"_qs.arg(line);
    EXPECT_EQ(notes, expected);

    // The lone name of row 9 is set where a single name goes.
    BatchOptions alone = o;
    // With a preview set the PDF is not written, so these copies of the options do not run into
    // the out.pdf of the first run. Each picture has its own name and needs no --force.
    alone.preview = Path("alone.png");
    Write(Path("names.csv"), "佐藤,\u200B\n");
    RunBatch(alone);
    alone.preview = Path("single.png");
    Write(Path("names.csv"), "佐藤\n");
    RunBatch(alone);
    // A lone name is placed differently from the first of two, so equal pictures show that the
    // second name was dropped before the layout and not just drawn as nothing.
    EXPECT_EQ(QImage(Path("alone.png")), QImage(Path("single.png")));

    Write(Path("names.csv"), "山田\n\u200B\u2060,佐藤\n");
    try {
        // By now out.pdf exists and these options have no force, so the expected message also
        // requires the list's error to come before the one about the existing file.
        RunBatch(o);
        ADD_FAILURE() << "written";
    } catch (const BatchError& e) {
        EXPECT_TRUE(e.message.contains(Path("names.csv") + u":2: a second name without a first"_qs)) << e.message.toStdString();
    }
}

// The shared printing and picture code words its errors in Japanese for the
// window; the batch program says the same in the user's language, with what
// to do.
TEST_F(BatchPages, MessagesFollowTheLocale)
{
    Write(Path("names.csv"), "山田\n");
    Write(Path("huge.png"), kHugePngHeader);
    Write(Path("broken.png"), "not a picture");
    // Folders stand in for each kind of file. The one used as a picture ends in .png, so its name
    // alone gives no reason to refuse it.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"adir"_qs));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"adir.png"_qs));
    struct Case {
        const char* what;
        QStringList args;
        const char* english;
        const char* japanese;
    };
    const QString names = Path("names.csv");
    // Each case is run once in each language and must contain the matching text. The picture of
    // 16,000 × 16,000 pixels has to be refused from its header, because decoding it at four bytes
    // a pixel would take about 1 GB.
    const Case cases[] = {
        {"a picture too large to decode", {u"--background"_qs, Path("huge.png"), names},
         "has 16000 × 16000 pixels, too many to decode (a PNG, BMP or GIF may have up to 8192 × 8192): scale it down",
         "16000 × 16000 ピクセルで、読み込める大きさを超えています"},
        {"a picture that does not decode", {u"--background"_qs, Path("broken.png"), names}, "cannot be decoded",
         "を読み込めません"},
        {"a missing picture", {u"--background"_qs, Path("missing.gif"), names}, "missing.gif does not exist: check the name",
         "missing.gif がありません"},
        {"a folder as the picture", {u"--background"_qs, Path("adir.png"), names}, "is not a regular file: give a picture file",
         "は通常のファイルではありません"},
        {"a folder as the list", {Path("adir")}, "is a folder: give the list's file",
         "はフォルダーです"},
        {"a folder as the output", {u"--output"_qs, Path("adir"), names}, "adir is a folder: give a file name",
         "adir はフォルダーです。ファイル名まで指定してください"},
    };
    for (const Case& c : cases) {
        for (const auto& [locale, expected] : {std::pair{"C.UTF-8", c.english}, std::pair{"ja_JP.UTF-8", c.japanese}}) {
            // Lives for one run only, so the earlier setting is back before the next locale is
            // set.
            const Language language(locale);
            try {
                // The case about the output brings its own --output; the others get one inside the
                // test's folder, so that they do not fall back on the default place.
                RunBatch(ParseBatchArguments(c.args.contains(u"--output"_qs)
                                                 ? c.args
                                                 : QStringList{u"--output"_qs, Path("out.pdf")} + c.args));
                ADD_FAILURE() << c.what << ": no error";
            } catch (const BatchError& e) {
                EXPECT_TRUE(e.message.contains(QString::fromUtf8(expected)))
                    << c.what << " (" << locale << "): " << e.message.toStdString();
            }
        }
    }
}


// The window and the batch give the same page for the same texts.
TEST_F(BatchPages, SamePageAsTheWindow)
{
    struct Case {
        const char* what;
        QPageSize paper;
        bool landscape;
        QString name1, name2;
    };
    const Case cases[] = {
        {"two names on A6", QPageSize(QPageSize::A6), false, u"山田太郎"_qs, u"山田花子"_qs},
        {"one name on a landscape 長形3号", QPageSize(QPageSize::EnvelopeChou3), true, u"𠮷田一郎"_qs, {}},
    };
    for (const Case& c : cases) {
        // The window: printer setup to a PDF file, texts typed, 印刷.
        ResetCompositionState();
        ScriptedDialogs dialogs;
        dialogs.askAnswers.push_back(true);
        TPrinter printer;
        SetPrinter(&printer);
        const QPageLayout layout(c.paper, c.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF());
        printer.SetPdfFile(Path("window.pdf"), layout);
        {
            TForm1 form(nullptr, 120);
            form.FormCreate(&form);
            form.Edit2->SetText(c.name1);
            form.Edit3->SetText(c.name2);
            form.Edit5->SetText(u"7"_qs);
            form.Button6Click(&form);
            form.Button4Click(&form);
        }
        SetPrinter(nullptr);
        ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0].text.toStdString();

        // The batch: the same texts as one row.
        Write(Path("row.csv"), (u"\""_qs + c.name1 + u"\",\""_qs + c.name2 + u"\"\n"_qs).toUtf8());
        QStringList args{u"--paper"_qs,  PaperName(c.paper), u"--title-offset"_qs, u"0,7"_qs,
                         u"--output"_qs, Path("batch.pdf"),  u"--force"_qs,        Path("row.csv")};
        if (c.landscape) args.prepend(u"--landscape"_qs);
        // One rule for both: the window asks before printing what the batch
        // refuses, and prints it cut off when told to, as --allow-clipping.
        bool refused = false;
        try {
            RunBatch(ParseBatchArguments(args));
        } catch (const BatchError&) {
            refused = true;
        }
        EXPECT_EQ(dialogs.questions.size(), refused ? 1u : 0u) << c.what;
        args << u"--allow-clipping"_qs;
        EXPECT_EQ(RunBatch(ParseBatchArguments(args)).envelopes, 1) << c.what;

        const QImage window = Rasterise(printer.LastOutputFile(), 100);
        const QImage batch = Rasterise(Path("batch.pdf"), 100);
        ASSERT_FALSE(window.isNull());
        ASSERT_EQ(window.size(), batch.size()) << c.what;
        int differing = 0, ink = 0;
        for (int y = 0; y < window.height(); ++y)
            for (int x = 0; x < window.width(); ++x) {
                differing += window.pixel(x, y) != batch.pixel(x, y);
                ink += qGray(window.pixel(x, y)) < 128;
            }
        EXPECT_EQ(differing, 0) << c.what;
        EXPECT_GT(ink, 100) << c.what;
        QFile::remove(printer.LastOutputFile());
    }
}

// Rows fill the nets of a sheet, then the next sheet, all in one file.
TEST_F(BatchPages, NetsFillSheetsInReadingOrder)
{
    Write(Path("names.csv"), "山田太郎\n佐藤一郎\n鈴木\n");
    // The name is moved up by 90 because on a front this small it would otherwise run past the
    // bottom edge.
    const BatchOptions o = ParseBatchArguments(
        {u"--paper"_qs, u"60x95mm"_qs, u"--name1-offset"_qs, u"-90,0"_qs, u"--net"_qs, u"A4"_qs, u"--output"_qs,
         Path("nets.pdf"), Path("names.csv")});
    EXPECT_EQ(RunBatch(o).envelopes, 3);
    const std::vector<PdfPage> pages = ReadPdfPages(Path("nets.pdf"));
    ASSERT_EQ(pages.size(), 2u);
    // The expected places are worked out by the same layout function from the size of the front
    // and of the sheet, both in whole pixels. The paper is one net's front and the A4 sheet is
    // what the nets are laid on.
    const QSize front = FullRectPixels(QPageLayout(o.paper, QPageLayout::Portrait, QMarginsF())).size();
    const std::optional<NetLayout> layout =
        LayOutNets(front, FullRectPixels(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF())).size());
    ASSERT_TRUE(layout);
    // The counts below depend on this: with two nets to a sheet, three rows take two on the first
    // sheet and one on the second.
    ASSERT_EQ(layout->places.size(), 2u);
    std::vector<std::vector<QRectF>> outlines;
    for (const PdfPage& page : pages) {
        EXPECT_NEAR(page.points.width(), 595, 1);
        EXPECT_NEAR(page.points.height(), 842, 1);
        outlines.emplace_back();
        // Of all that is on the page, a path drawn with a black stroke is taken to be a net's
        // outline, and its box is kept. Another black stroke added to the sheet would be counted
        // too and break the counts below.
        for (const PdfPath& path : page.paths)
            if (path.paint == PdfPath::Paint::Stroke && path.colour == QColor(Qt::black))
                outlines.back().push_back(path.parts.front().boundingRect());
    }
    // These also guard the lookup of the first outline on the second sheet.
    ASSERT_EQ(outlines[0].size(), 2u);
    ASSERT_EQ(outlines[1].size(), 1u);
    // The third row on the second sheet's first net.
    const QRectF first = layout->places[0].map(layout->net.outline).boundingRect();
    // The centres are compared, with a little room for rounding in the PDF. A third row put in the
    // second place would be off by far more.
    EXPECT_LT(QLineF(outlines[1][0].center(), first.center()).length(), 3);

    Write(Path("one.csv"), "山田太郎\n");
    try {
        RunBatch(ParseBatchArguments({u"--paper"_qs, u"長形3号"_qs, u"--net"_qs, u"A4"_qs, u"--output"_qs,
                                      Path("large.pdf"), Path("one.csv")}));
        ADD_FAILURE() << "a net larger than the sheet was printed";
    } catch (const BatchError& e) {
        // No language is set for this run, so only the size is looked for, which reads the same in
        // both.
        EXPECT_TRUE(e.message.contains(u"95 × 187 mm"_qs)) << e.message.toStdString();
        EXPECT_EQ(e.exitCode, 1);
    }
    {
        // In English too the message names the sheet.
        Language english("C.UTF-8");
        try {
            RunBatch(ParseBatchArguments({u"--paper"_qs, u"長形3号"_qs, u"--net"_qs, u"Letter"_qs, u"--output"_qs,
                                          Path("large.pdf"), Path("one.csv")}));
            ADD_FAILURE() << "a net larger than the sheet was printed";
        } catch (const BatchError& e) {
            EXPECT_TRUE(e.message.contains(u"does not fit on the Letter sheet"_qs)) << e.message.toStdString();
        }
    }
    // Neither of the two refused runs may have begun the file.
    EXPECT_FALSE(QFile::exists(Path("large.pdf")));
}

TEST_F(BatchPages, CarrierPagesAndGuideShareTheOutline)
{
    // One carrier page per row, the front where the guide's outline is; a
    // front larger than the carrier is refused, nothing written.
    Write(Path("names.csv"), "山田太郎\n佐藤一郎\n");
    // The list ends with --output on purpose: the first argument added to it is taken as the
    // file's name.
    const QStringList common{u"--paper"_qs,         u"60x95mm"_qs, u"--name1-offset"_qs, u"-90,0"_qs,
                             u"--name2-offset"_qs, u"-90,0"_qs,   u"--carrier"_qs,      u"Postcard"_qs,
                             u"--output"_qs};
    EXPECT_EQ(RunBatch(ParseBatchArguments(common + QStringList{Path("carrier.pdf"), Path("names.csv")})).envelopes, 2);
    // The guide is one page without names, so it counts no envelopes.
    EXPECT_EQ(RunBatch(ParseBatchArguments(common + QStringList{Path("guide.pdf"), u"--carrier-guide"_qs})).envelopes, 0);
    const std::vector<PdfPage> pages = ReadPdfPages(Path("carrier.pdf"));
    ASSERT_EQ(pages.size(), 2u);
    for (const PdfPage& page : pages) {
        // The page is the whole postcard, 100 × 148 mm, not the front of 60 × 95 mm: about 283.5 ×
        // 419.5 points.
        EXPECT_NEAR(page.points.width(), 100 / 25.4 * 72, 1);
        EXPECT_NEAR(page.points.height(), 148 / 25.4 * 72, 1);
    }
    const std::vector<PdfPage> guide = ReadPdfPages(Path("guide.pdf"));
    ASSERT_EQ(guide.size(), 1u);
    // The front and its place on the carrier are worked out in pixels, independently of what was
    // drawn. CarrierPlace has no result when the front does not fit.
    const QSize front =
        FullRectPixels(QPageLayout(QPageSize(QSizeF(60, 95), QPageSize::Millimeter), QPageLayout::Portrait, QMarginsF()))
            .size();
    const std::optional<QRect> place =
        CarrierPlace(front, QPageLayout(QPageSize(QPageSize::Postcard), QPageLayout::Portrait, QMarginsF()));
    ASSERT_TRUE(place);
    // The guide has other drawing on it, so the outline is searched for: one stroked path of a
    // single part whose box agrees with the expected place in position and size to within a pixel.
    bool outlined = false;
    for (const PdfPath& path : guide[0].paths) {
        if (path.paint != PdfPath::Paint::Stroke || path.parts.size() != 1) continue;
        const QRectF box = path.parts[0].boundingRect();
        outlined = outlined || (std::abs(box.left() - place->left()) < 1 && std::abs(box.top() - place->top()) < 1 &&
                                std::abs(box.width() - front.width()) < 1 && std::abs(box.height() - front.height()) < 1);
    }
    EXPECT_TRUE(outlined);

    try {
        RunBatch(ParseBatchArguments({u"--paper"_qs, u"長形3号"_qs, u"--carrier"_qs, u"Postcard"_qs, u"--output"_qs,
                                      Path("large.pdf"), Path("names.csv")}));
        ADD_FAILURE() << "a front larger than the carrier was printed";
    } catch (const BatchError& e) {
        // The message gives the size in millimetres, which needs no language to be set.
        EXPECT_TRUE(e.message.contains(u"74 × 147 mm"_qs)) << e.message.toStdString();
        EXPECT_EQ(e.exitCode, 1);
    }
    EXPECT_FALSE(QFile::exists(Path("large.pdf")));
}

// The same background on every page is one image in the PDF, referred to
// from each page: twenty rows take hardly more than one.
TEST_F(BatchPages, OneBackgroundImageForAllPages)
{
    // Noise, as a photo's detail: it compresses about as badly.
    QImage photo(1500, 2000, QImage::Format_RGB32);
    // A fixed start gives the same picture each time, so the sizes below can be compared between
    // runs of the test.
    quint32 noise = 1;
    for (int y = 0; y < photo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        // A simple multiply-and-add generator that overflows on purpose, which is defined for
        // unsigned numbers. The low bits of such a generator repeat quickly, so the shift drops
        // the lowest eight and takes the colours from those above.
        for (int x = 0; x < photo.width(); ++x) line[x] = (noise = noise * 1664525u + 1013904223u) >> 8;
    }
    ASSERT_TRUE(photo.save(Path("photo.jpg"), "JPEG", 90));
    // Returns the size of the PDF for a list of that many equal rows. --force lets the second call
    // write over the file of the first.
    const auto sizeFor = [&](int rows) {
        QByteArray csv;
        for (int i = 0; i < rows; ++i) csv += "山田太郎\n";
        Write(Path("names.csv"), csv);
        RunBatch(ParseBatchArguments({u"--paper"_qs, u"A6"_qs, u"--background"_qs, Path("photo.jpg"), u"--force"_qs,
                                      u"--output"_qs, Path("out.pdf"), Path("names.csv")}));
        return QFileInfo(Path("out.pdf")).size();
    };
    const qint64 one = sizeFor(1);
    const qint64 twenty = sizeFor(20);
    // The comparison below means something only if the picture makes up most of the file; with a
    // few kilobytes of text alone the sizes would be close anyway.
    EXPECT_GT(one, 500 * 1024) << "the photo is in the PDF";
    // Twenty rows may take a fifth more than one. With a copy of the picture on each page the file
    // would be near twenty times the size.
    EXPECT_LE(twenty, one * 12 / 10) << one << " bytes for one row, " << twenty << " for twenty";

    // The shared image is the one a page decodes for itself: the last page
    // of a run is, pixel for pixel, the page of a run of its row alone, on
    // papers of random sizes (the same ones every run).
    const auto page = [&](const QString& pdf, int number) {
        const QString n = QString::number(number);
        ::Run(u"pdftoppm"_qs, {u"-r"_qs, u"30"_qs, u"-f"_qs, n, u"-l"_qs, n, u"-singlefile"_qs, pdf, Path("page")});
        return QImage(Path("page.ppm"));
    };
    // The papers vary so that the picture is scaled and cut in different ways, which is where a
    // shared image could come out a pixel off.
    std::mt19937 random(28);
    for (int trial = 0; trial < 3; ++trial) {
        const QString paper = u"%1x%2mm"_qs.arg(std::uniform_int_distribution(60, 150)(random))
                                  .arg(std::uniform_int_distribution(90, 220)(random));
        // A random paper may be too small for the names, and that is not what is tested here, so
        // clipping is allowed.
        const auto run = [&](const QByteArray& csv, const char* pdf) {
            Write(Path("names.csv"), csv);
            RunBatch(ParseBatchArguments({u"--paper"_qs, paper, u"--allow-clipping"_qs, u"--background"_qs,
                                          Path("photo.jpg"), u"--force"_qs, u"--output"_qs, Path(pdf), Path("names.csv")}));
        };
        run("山田\n佐藤\n鈴木\n", "all.pdf");
        run("鈴木\n", "alone.pdf");
        const QImage shared = page(Path("all.pdf"), 3);
        // Two pictures that failed to load are both null and compare as equal, so a failure to
        // draw the page would pass the next check.
        ASSERT_FALSE(shared.isNull()) << paper.toStdString();
        EXPECT_EQ(shared, page(Path("alone.pdf"), 1)) << paper.toStdString();
    }
}

TEST_F(BatchPages, PrinterGetsOneJobOfAllPages)
{
    REQUIRE_SPOOLER_GTEST();
    Write(Path("names.csv"), "山田太郎,山田花子\n佐藤一郎\n鈴木\n");
    // The paper is smaller than the A4 in the queue's name, and the pages that arrive must still
    // have the size of the envelope.
    const BatchOptions o = ParseBatchArguments(
        {u"--printer"_qs, u"PochifudeTestA4"_qs, u"--paper"_qs, u"A6"_qs, Path("names.csv")});
    const BatchResult result = RunBatch(o);
    EXPECT_EQ(result.envelopes, 3);
    // The id is needed to find the job's file, so there is no going on without it.
    ASSERT_GT(result.jobId, 0);
    const QString pdf = JobPdf(result.jobId);
    ASSERT_FALSE(pdf.isEmpty());
    const QString info = ::Run(u"pdfinfo"_qs, {pdf});
    // Removed as soon as it has been read, before the checks, so that it does not stay behind
    // whichever way they turn out.
    QFile::remove(pdf);
    EXPECT_TRUE(info.contains(QRegularExpression(u"Pages:\\s+3\\n"_qs))) << info.toStdString();
    // If the size is not found, the captured texts are empty and read as 0 × 0, which the checks
    // below refuse.
    const QSizeF size = [&] {
        const auto m = QRegularExpression(u"Page size:\\s+([\\d.]+) x ([\\d.]+)"_qs).match(info);
        return QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
    }();
    EXPECT_NEAR(size.width(), 297.6, 2);
    EXPECT_NEAR(size.height(), 419.5, 2);
}

TEST_F(BatchPages, ShiftThatMovesTheFrontOffTheCarrierIsRefused)
{
    // The front moves as a whole on its carrier: its names are checked on
    // their own paper, the whole front against the sheet's printable area.
    REQUIRE_SPOOLER_GTEST();
    Write(Path("names.csv"), "山田太郎\n");
    // 70 mm wide, 15 mm from either side of はがき: 20 mm to the right
    // takes it 5 mm past the right edge.
    const QStringList common{u"--printer"_qs,      u"PochifudeTestA4"_qs, u"--paper"_qs,   u"70x95mm"_qs,
                             u"--name1-offset"_qs, u"-90,0"_qs,           u"--carrier"_qs, u"Postcard"_qs};
    try {
        RunBatch(ParseBatchArguments(common + QStringList{u"--shift"_qs, u"20,0"_qs, Path("names.csv")}));
        ADD_FAILURE() << "a front shifted off the carrier was printed";
    } catch (const BatchError& e) {
        // The test sets no language, so either wording is accepted.
        EXPECT_TRUE(e.message.contains(u"right edge of the carrier sheet"_qs) || e.message.contains(u"台紙の右端"_qs))
            << e.message.toStdString();
        EXPECT_EQ(e.exitCode, 1);
    }
    // 10 mm to the left uses part of the 15 mm on that side, and 15 mm down part of the 26.5 mm
    // that a front 95 mm high leaves below it on a sheet of 148 mm. The whole front stays on the
    // carrier, so this one is printed.
    const BatchResult moved =
        RunBatch(ParseBatchArguments(common + QStringList{u"--shift"_qs, u"-10,15"_qs, Path("names.csv")}));
    EXPECT_EQ(moved.envelopes, 1);
    QFile::remove(JobPdf(moved.jobId));
}

TEST_F(BatchPages, PrinterProblemsAreExplained)
{
    REQUIRE_SPOOLER_GTEST();
    Write(Path("names.csv"), "山田\n");
    struct Case {
        const char* queue;
        const char* english;
        const char* japanese;
    };
    const Case cases[] = {
        {"PochifudeTestNone", "there is no printer called PochifudeTestNone: lpstat -e lists the printers",
         "プリンター「PochifudeTestNone」はありません"},
        {"PochifudeTestStopped", "the printer PochifudeTestStopped is stopped: start it with cupsenable",
         "プリンター「PochifudeTestStopped」は停止しています"},
        {"PochifudeTestRefusing", "the printer PochifudeTestRefusing does not accept jobs: let it with cupsaccept",
         "プリンター「PochifudeTestRefusing」は印刷を受け付けていません"},
        {"PochifudeTestRaw", "the printer PochifudeTestRaw is a raw queue, with no driver",
         "プリンター「PochifudeTestRaw」にはドライバーが設定されていません (Raw キュー)"},
    };
    for (const Case& c : cases) {
        for (const auto& [locale, expected] : {std::pair{"C.UTF-8", c.english}, std::pair{"ja_JP.UTF-8", c.japanese}}) {
            const Language language(locale);
            try {
                RunBatch(ParseBatchArguments({u"--printer"_qs, QString::fromUtf8(c.queue), Path("names.csv")}));
                ADD_FAILURE() << c.queue << ": sent";
            } catch (const BatchError& e) {
                EXPECT_TRUE(e.message.contains(QString::fromUtf8(expected))) << locale << ": " << e.message.toStdString();
            }
        }
    }
}

// The peak memory of the process, reset: each page is composed when the job
// reaches it and let go once drawn, so a long list costs no more than a
// short one.
qint64 PeakKilobytes()
{
    QFile status(u"/proc/self/status"_qs);
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // Files under /proc report a size of 0, so the loop goes on until a read gives nothing. An
    // empty line in the middle would still have its line end and not stop it.
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// On Linux, writing 5 to this file sets the recorded peak back to what the process uses now.
// Without it the peak would stay at the highest point of any earlier test and no later run would
// show.
void ResetPeak()
{
    QFile clear(u"/proc/self/clear_refs"_qs);
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

TEST_F(BatchPages, MemoryDoesNotGrowWithRows)
{
    // Returns by how many kilobytes a run goes above what was in use when it began. Right after
    // the reset the peak equals the present use, so reading it gives the starting point.
    const auto peakFor = [&](int rows) {
        QByteArray csv;
        // Odd rows have two names and even rows one, so both layouts are used in turn.
        for (int i = 0; i < rows; ++i) csv += i % 2 ? "山田太郎,山田花子\n" : "佐藤一郎\n";
        Write(Path("names.csv"), csv);
        ResetPeak();
        const qint64 before = PeakKilobytes();
        RunBatch(ParseBatchArguments({u"--paper"_qs, u"A6"_qs, u"--force"_qs, u"--output"_qs, Path("out.pdf"), Path("names.csv")}));
        return PeakKilobytes() - before;
    };
    peakFor(100); // the fonts loaded and the caches filled
    const qint64 few = peakFor(100);
    const qint64 many = peakFor(2000);
    ASSERT_GE(few, 0);
    // 20,000 rows may take a tenth more than 100, about 30 MB: 150 bytes a
    // row, and some room for how the allocator rounds. Holding every page
    // composed took 1.7 KB a row; holding every row parsed, 180 bytes.
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator pads, holds freed blocks back and hands
    // memory back to the system on its own schedule: the same run of 100
    // rows was seen to peak 500 KB apart. Every page kept still shows.
    constexpr qint64 allocatorRoom = 1024;
#else
    constexpr qint64 allocatorRoom = 128;
#endif
    // For 1900 more rows the limit is 278 KB plus the room, 406 KB in a plain build. Pages kept at
    // 1.7 KB a row would add about 3200 KB, which is over the limit in either build.
    EXPECT_LT(many - few, (2000 - 100) * 150 / 1024 + allocatorRoom)
        << few << " KB for 100 rows, " << many << " KB for 2000";
}

// --- The program --------------------------------------------------------------------

// A spooler that takes connections and never answers, as a hung cupsd
// does: the kernel completes each connection on its own, nobody accepts it.
class SilentSpooler {
public:
    // Listens on a free port of the local machine: the port is left at 0 in the address, the
    // system picks one, and getsockname reads it back. If any step fails the port stays 0, which a
    // test has to check before using the object.
    SilentSpooler()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // listen is enough for a client to connect: the connection waits in the queue, and what is
        // sent over it gets no answer. The queue has room for several attempts.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentSpooler()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // The address in the form that CUPS_SERVER takes.
    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    int Port() const { return port_; }
    // Whether anyone has connected so far.
    bool Contacted() const
    {
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        // The socket no longer blocks, so accept fails at once when no connection is waiting. A
        // connection that is found is taken off the queue and closed, so it is reported once and
        // the client sees its end; ask only when the run in question is over.
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) return false;
        ::close(connection);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Runs the program as a process of its own, for what can be seen only from outside: its exit code,
// its standard streams and how signals end it. Start and Finish are separate so that a test can
// act while the program runs; Run does both in a row.
class BatchProgram : public BatchPages {
protected:
    // An exit code of -1 means that the program did not end by itself, because a signal ended it
    // or because Finish had to kill it; finished tells these two apart.
    struct Outcome {
        bool finished = false;
        int exitCode = -1;
        QStringList errorLines;
    };

    // Each entry of environment is NAME=value and is set over the inherited one. The process stays
    // the fixture's, and the pointer is good until the next Start.
    QProcess* Start(const QStringList& args, const QStringList& environment = {})
    {
        // A process left from an earlier Start is destroyed here, and QProcess kills one that
        // still runs.
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The tests compare English messages, whatever the language of the machine.
        env.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
        // A runtime folder of its own, as a session gives one.
        QDir(dir_.path()).mkdir(u"runtime"_qs);
        // For the owner only, as a session's runtime folder must be.
        QFile::setPermissions(Path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(u"XDG_RUNTIME_DIR"_qs, Path("runtime"));
        // The name is what comes before the first "=", the value all that follows it, so a value
        // may have the sign in it.
        for (const QString& variable : environment) env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        process_->setProcessEnvironment(env);
        // SIGQUIT dumps core by default: none from these runs.
        process_->setChildProcessModifier([] {
            // This runs in the child, after the fork and before the program is started, so the
            // limit does not touch the test itself.
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
        });
        process_->start(QStringLiteral(POCHIFUDE_BATCH), args);
        // Waiting here makes the process id valid, which tests need to send a signal.
        process_->waitForStarted();
        return process_.get();
    }

    Outcome Finish(int milliseconds)
    {
        Outcome outcome;
        outcome.finished = process_->waitForFinished(milliseconds);
        // A program still running after the time given is killed and waited for, so no test leaves
        // one behind and the values below are final.
        if (!outcome.finished) {
            process_->kill();
            process_->waitForFinished();
        }
        // exitCode means nothing after a signal, so it is replaced by -1 unless the program ended
        // normally.
        outcome.exitCode = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
        // The line end after the last message would otherwise give an empty last line, and the
        // tests count the lines.
        outcome.errorLines = QString::fromUtf8(process_->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        return outcome;
    }

    // Within this class the name hides the helper that runs other programs, which is why that one
    // is called as ::Run.
    Outcome Run(const QStringList& args, const QStringList& environment = {}, int milliseconds = 30000)
    {
        Start(args, environment);
        return Finish(milliseconds);
    }

    std::unique_ptr<QProcess> process_;
};

// A PDF never waits on the spooler, and a printer run gives up on a silent
// one within seconds, saying so.
TEST_F(BatchProgram, SilentSpooler)
{
    Write(Path("names.csv"), "山田\n");
    SilentSpooler spooler;
    ASSERT_GT(spooler.Port(), 0);
    // The variable leads the CUPS library to the silent spooler instead of the machine's own, so
    // this test needs no queue.
    const QStringList environment{u"CUPS_SERVER="_qs + spooler.Server()};

    const Outcome pdf = Run({u"--output"_qs, Path("out.pdf"), Path("names.csv")}, environment);
    EXPECT_EQ(pdf.exitCode, 0) << pdf.errorLines.join(u'\n').toStdString();
    // Has to be asked before the run below, which does connect.
    EXPECT_FALSE(spooler.Contacted());

    QElapsedTimer timer;
    timer.start();
    // The limit of ten seconds is the test: a program that waits longer is killed by Finish and
    // reported as not finished.
    const Outcome printer = Run({u"--printer"_qs, u"PochifudeTestA4"_qs, Path("names.csv")}, environment, 10000);
    EXPECT_TRUE(printer.finished) << "still waiting after " << timer.elapsed() << " ms";
    EXPECT_EQ(printer.exitCode, 1);
    ASSERT_EQ(printer.errorLines.size(), 1);
    // The address in the message shows the user which spooler was tried, useful when CUPS_SERVER
    // is set by mistake.
    EXPECT_TRUE(printer.errorLines[0].contains(u"the print service CUPS ("_qs + spooler.Server() + u") does not answer"_qs))
        << printer.errorLines[0].toStdString();
}

// A print to a printer says which job the spooler made of it, so that it
// can be followed with lpstat and cancelled with cancel.
TEST_F(BatchProgram, SaysTheJobIdItWasGiven)
{
    REQUIRE_SPOOLER_GTEST();
    Write(Path("names.csv"), "山田\n");
    const Outcome outcome = Run({u"--printer"_qs, u"PochifudeTestA4"_qs, u"--paper"_qs, u"A6"_qs, Path("names.csv")});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errorLines.join(u'\n').toStdString();
    const QString said = outcome.errorLines.join(u'\n');
    // The brackets are escaped because they are part of the message; the inner pair captures the
    // id.
    const QRegularExpressionMatch job = QRegularExpression(u"PochifudeTestA4 \\(job (\\d+)\\)"_qs).match(said);
    ASSERT_TRUE(job.hasMatch()) << said.toStdString();
    // The spooler knows the job by that id.
    EXPECT_FALSE(JobPdf(job.captured(1).toInt()).isEmpty()) << said.toStdString();
}

// Whatever goes wrong ends in one line of the program's own, never a
// library's words or an abort.
TEST_F(BatchProgram, EveryFailureIsOneLine)
{
    Write(Path("names.csv"), "山田\n");
    // A PNG cut short: libpng reports it on standard error by itself.
    QImage noise(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb(x * 37 % 256, y * 91 % 256, (x * y) % 256));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "PNG");
    }
    Write(Path("cut.png"), png.left(png.size() / 2));
    // A JPEG cut short decodes without a word from the decoder, its missing
    // part grey: the program tells it.
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "JPEG");
    }
    Write(Path("cut.jpg"), jpeg.left(jpeg.size() / 2));
    // Whole but damaged inside: libjpeg only warns, and draws grey.
    QByteArray damaged = jpeg;
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 200 && i < damaged.size() - 2; ++i) damaged[i] = 0;
    Write(Path("damaged.jpg"), damaged);
    struct Case {
        const char* what;
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {"a picture cut short", {u"--background"_qs, Path("cut.png"), Path("names.csv")}, "cut.png cannot be decoded"},
        {"a JPEG cut short", {u"--background"_qs, Path("cut.jpg"), Path("names.csv")},
         "cut.jpg cannot be decoded (the file ends before the picture does): check that it is whole"},
        {"a JPEG damaged inside", {u"--background"_qs, Path("damaged.jpg"), Path("names.csv")},
         "damaged.jpg cannot be decoded (Corrupt JPEG data"},
        {"a list that never ends", {u"/dev/zero"_qs}, "/dev/zero is larger than 64 MB"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(QStringList{u"--output"_qs, Path("out.pdf")} + c.args);
        EXPECT_EQ(outcome.exitCode, 1) << c.what;
        ASSERT_EQ(outcome.errorLines.size(), 1) << c.what << ": " << outcome.errorLines.join(u'\n').toStdString();
        EXPECT_TRUE(outcome.errorLines[0].startsWith(u"pochifude-batch: "_qs)) << c.what;
        EXPECT_TRUE(outcome.errorLines[0].contains(QString::fromUtf8(c.message))) << outcome.errorLines[0].toStdString();
    }
}

// Each page is the paper's exact size and the document says who made it
// and from which list, read back by other programs than the one that wrote
// it. A picture that holds the very bytes of a page box stays as it was.
TEST_F(BatchProgram, PdfPagesAndInformationAreExact)
{
    Write(Path("names.csv"), "山田\n佐藤\n");
    // Random alpha, which Qt keeps uncompressed in a stored block, beside
    // plain alpha, which makes the stream worth compressing: the box's bytes
    // stand in the file as they are.
    const QByteArray key = "/MediaBox [0 0 284 419]";
    QImage crafted(400, 300, QImage::Format_ARGB32);
    std::mt19937 random(11);
    QByteArray alpha(crafted.width() * crafted.height(), '\0');
    for (qsizetype i = alpha.size() / 2; i < alpha.size(); ++i) alpha[i] = char(random() & 0xFF);
    alpha.replace(alpha.size() * 3 / 4, key.size(), key);
    for (int y = 0; y < crafted.height(); ++y)
        for (int x = 0; x < crafted.width(); ++x)
            crafted.setPixel(x, y, qRgba(200, 30, 30, uchar(alpha[y * crafted.width() + x])));
    ASSERT_TRUE(crafted.save(Path("crafted.png")));
    struct Case {
        const char* what;
        QStringList args;
        const char* size; // pdfinfo's page size, points
    };
    const Case cases[] = {
        {"はがき", {u"--paper"_qs, u"はがき"_qs}, "283.465 x 419.528 pts"},
        {"はがき landscape, over the crafted picture",
         {u"--paper"_qs, u"はがき"_qs, u"--landscape"_qs, u"--background"_qs, Path("crafted.png")},
         "419.528 x 283.465 pts"},
        {"長形3号", {u"--paper"_qs, u"長形3号"_qs}, "340.158 x 666.142 pts"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(QStringList{u"--output"_qs, Path("out.pdf"), u"--force"_qs, u"--allow-clipping"_qs} +
                                    c.args + QStringList{Path("names.csv")});
        ASSERT_EQ(outcome.exitCode, 0) << c.what << ": " << outcome.errorLines.join(u'\n').toStdString();
        const QString info = ::Run(u"pdfinfo"_qs, {u"-l"_qs, u"2"_qs, Path("out.pdf")});
        EXPECT_TRUE(info.contains(u"Title:           names.csv\n"_qs)) << c.what << info.toStdString();
        EXPECT_TRUE(info.contains(u"Creator:         ポチフデ\n"_qs)) << c.what << info.toStdString();
        EXPECT_TRUE(info.contains(u"Producer:        ポチフデ\n"_qs)) << c.what << info.toStdString();
        for (const char* page : {"Page    1 size:  ", "Page    2 size:  "})
            EXPECT_TRUE(info.contains(QString::fromUtf8(page) + QString::fromUtf8(c.size))) << c.what << info.toStdString();
        // Every stream decodes, and the picture's bytes are all there.
        QProcess qpdf;
        qpdf.start(u"qpdf"_qs, {u"--decode-level=generalized"_qs, u"--stream-data=uncompress"_qs, u"--qdf"_qs,
                                Path("out.pdf"), Path("decoded.pdf")});
        ASSERT_TRUE(qpdf.waitForFinished(30000));
        EXPECT_EQ(qpdf.exitCode(), 0) << c.what << ": " << qpdf.readAllStandardError().toStdString();
        if (c.args.contains(Path("crafted.png"))) {
            QFile decoded(Path("decoded.pdf"));
            ASSERT_TRUE(decoded.open(QIODevice::ReadOnly));
            EXPECT_TRUE(decoded.readAll().contains(key)) << c.what;
        }
    }
}

// The title and names are outlines on the page and text beneath them: a
// reader finds each page's words exactly as typed, and the page looks the
// same to the pixel at 600 dpi with the text as without it.
TEST_F(BatchProgram, EveryNameCanBeFoundInThePdf)
{
    // 髙 and 𠮷 (beyond the 16-bit range) as typed; ー drawn as its
    // vertical form; 文, which a font's tables map back to the radical ⽂.
    Write(Path("names.csv"), "𠮷田文子,ルーシー\n髙橋太郎\n");
    using Pages = std::vector<QStringList>; // each page's words, each a word of its own
    const Pages envelopes{{u"お年玉"_qs, u"𠮷田文子"_qs, u"ルーシー"_qs}, {u"お年玉"_qs, u"髙橋太郎"_qs}};
    struct Case {
        const char* what;
        QStringList args;
        Pages pages;
    };
    const Case cases[] = {
        {"はがき", {u"--paper"_qs, u"はがき"_qs}, envelopes},
        {"A5 landscape", {u"--paper"_qs, u"A5"_qs, u"--landscape"_qs}, envelopes},
        {"two nets on one A4 sheet",
         {u"--paper"_qs, u"60x95mm"_qs, u"--net"_qs, u"A4"_qs},
         {envelopes[0] + envelopes[1] + QStringList{u"のりしろ"_qs}}},
        {"on a carrier sheet", {u"--paper"_qs, u"長形4号"_qs, u"--carrier"_qs, u"A4"_qs}, envelopes},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(QStringList{u"--output"_qs, Path("out.pdf"), u"--force"_qs, u"--allow-clipping"_qs} +
                                    c.args + QStringList{Path("names.csv")});
        ASSERT_EQ(outcome.exitCode, 0) << c.what << ": " << outcome.errorLines.join(u'\n').toStdString();
        for (std::size_t page = 0; page < c.pages.size(); ++page) {
            const QString number = QString::number(page + 1);
            const QString text = ::Run(u"pdftotext"_qs, {u"-f"_qs, number, u"-l"_qs, number, Path("out.pdf"), u"-"_qs});
            // Columns side by side may come out as one line.
            const QStringList words = text.split(QRegularExpression(u"\\s+"_qs));
            for (const QString& word : c.pages[page])
                EXPECT_TRUE(words.contains(word)) << c.what << ", page " << page + 1 << ": " << word.toStdString()
                                                  << " in\n" << text.toStdString();
        }
        if (&c != &cases[0]) continue;

        // The same pages without their text: the file as it was before the
        // text was added to it, up to its first end.
        QFile whole(Path("out.pdf"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        const qsizetype end = bytes.indexOf("%%EOF\n");
        ASSERT_GT(end, 0);
        ASSERT_LT(end + 6, bytes.size()) << "no text was added";
        Write(Path("without.pdf"), bytes.left(end + 6));
        for (const auto& [pdf, png] : {std::pair{"out.pdf", "with"}, std::pair{"without.pdf", "without"}})
            ::Run(u"pdftoppm"_qs, {u"-r"_qs, u"600"_qs, u"-f"_qs, u"1"_qs, u"-l"_qs, u"1"_qs, u"-png"_qs,
                                   u"-singlefile"_qs, Path(pdf), Path(png)});
        const QImage with(Path("with.png")), without(Path("without.png"));
        ASSERT_FALSE(with.isNull());
        EXPECT_EQ(with, without);
    }
}

// A photo of a cream envelope with a red mark a quarter down, turned 6° on
// a dark table.
void WriteEnvelopePhoto(const QString& file)
{
    QImage photo(1600, 1200, QImage::Format_RGB32);
    photo.fill(QColor(50, 42, 36));
    {
        QPainter p(&photo);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(800, 600);
        p.rotate(6);
        const QRectF envelope(-270, -400, 540, 800); // はがき's proportions, near enough
        p.fillRect(envelope, QColor(240, 230, 205));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(210, 25, 25));
        p.drawEllipse(QPointF(0, -200), 40, 40);
    }
    ASSERT_TRUE(photo.save(file, "JPEG", 90));
}

// No picture on any page, and nothing but black and grey.
void ExpectTextsAlone(const QString& pdf)
{
    const QString images = ::Run(u"pdfimages"_qs, {u"-list"_qs, pdf});
    EXPECT_EQ(images.split(u'\n', Qt::SkipEmptyParts).size(), 2) << "a picture in the PDF:\n" << images.toStdString();
    const QImage page = Rasterise(pdf, 50);
    ASSERT_FALSE(page.isNull());
    int coloured = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb p = page.pixel(x, y);
            coloured += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 16;
        }
    EXPECT_EQ(coloured, 0);
}

// A photo of the bought envelope: in the preview picture it is the
// envelope, straightened, under the names; in a PDF there is no trace of it.
TEST_F(BatchProgram, GuideShowsInThePreviewOnly)
{
    WriteEnvelopePhoto(Path("photo.jpg"));
    Write(Path("names.csv"), "山田\n");

    Outcome preview = Run({u"--paper"_qs, u"はがき"_qs, u"--guide"_qs, Path("photo.jpg"), u"--preview"_qs,
                           Path("preview.png"), Path("names.csv")});
    ASSERT_EQ(preview.exitCode, 0) << preview.errorLines.join(u'\n').toStdString();
    const QImage shown(Path("preview.png"));
    ASSERT_FALSE(shown.isNull());
    double sx = 0, sy = 0, n = 0, cream = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y);
            if (qRed(p) > 150 && qGreen(p) < 80) sx += x + 0.5, sy += y + 0.5, ++n;
            cream += qRed(p) > 200 && qBlue(p) > 160 && qBlue(p) < 225;
        }
    ASSERT_GT(n, 20);
    EXPECT_NEAR(sx / n / shown.width(), 0.5, 0.02);
    EXPECT_NEAR(sy / n / shown.height(), 0.25, 0.02);
    EXPECT_GT(cream, shown.width() * shown.height() * 0.8) << "the envelope does not fill the paper";

    const Outcome printed = Run({u"--paper"_qs, u"はがき"_qs, u"--guide"_qs, Path("photo.jpg"), u"--output"_qs,
                                 Path("out.pdf"), u"--force"_qs, Path("names.csv")});
    ASSERT_EQ(printed.exitCode, 0) << printed.errorLines.join(u'\n').toStdString();
    EXPECT_TRUE(printed.errorLines.join(u'\n').contains(u"--preview"_qs)) << printed.errorLines.join(u'\n').toStdString();
    ExpectTextsAlone(Path("out.pdf"));

    const Outcome both = Run({u"--guide"_qs, Path("photo.jpg"), u"--background"_qs, Path("photo.jpg"), Path("names.csv")});
    EXPECT_EQ(both.exitCode, 2);
}

// Nor does a job to a printer carry it.
TEST_F(BatchProgram, GuideNeverReachesAJob)
{
    REQUIRE_SPOOLER_GTEST();
    WriteEnvelopePhoto(Path("photo.jpg"));
    Write(Path("names.csv"), "山田\n");
    const Outcome outcome = Run({u"--printer"_qs, u"PochifudeTestA4"_qs, u"--paper"_qs, u"A6"_qs, u"--guide"_qs,
                                 Path("photo.jpg"), Path("names.csv")});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errorLines.join(u'\n').toStdString();
    const QString said = outcome.errorLines.join(u'\n');
    const QRegularExpressionMatch job = QRegularExpression(u"PochifudeTestA4 \\(job (\\d+)\\)"_qs).match(said);
    ASSERT_TRUE(job.hasMatch()) << said.toStdString();
    const QString pdf = JobPdf(job.captured(1).toInt());
    ASSERT_FALSE(pdf.isEmpty());
    ExpectTextsAlone(pdf);
}

// A custom size is laid out within the margins the driver gives custom
// sizes (a PPD's *HWMargins), never another size's: the widest of the
// listed sizes' would be whole paper here.
TEST_F(BatchProgram, CustomSizeTakesTheDriversMarginsForCustomSizes)
{
    REQUIRE_SPOOLER_GTEST();
    Write(Path("names.csv"), "山田\n");
    const auto preview = [&](const QString& queue, const QString& paper) {
        const Outcome outcome = Run({u"--printer"_qs, queue, u"--paper"_qs, paper, u"--preview"_qs, Path("p.png"),
                                     u"--force"_qs, Path("names.csv")});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errorLines.join(u'\n').toStdString();
        return QImage(Path("p.png")).size();
    };
    // 105 × 235 mm less 9 points all round, a tenth of 600 dpi.
    EXPECT_EQ(preview(u"PochifudeTestCustomMargins"_qs, u"105x235mm"_qs), QSize(233, 540));
}

// A job the spooler refuses is told with the spooler's own reason, as the
// window tells it.
TEST_F(BatchProgram, RefusedJobKeepsTheSpoolersReason)
{
    REQUIRE_SPOOLER_GTEST();
    Write(Path("names.csv"), "山田\n");
    const Outcome outcome =
        Run({u"--printer"_qs, u"PochifudeTestDenied"_qs, u"--paper"_qs, u"A6"_qs, Path("names.csv")});
    EXPECT_EQ(outcome.exitCode, 1);
    const QString said = outcome.errorLines.join(u'\n');
    EXPECT_TRUE(said.contains(u"did not take the job (Not allowed to print.)"_qs)) << said.toStdString();
    EXPECT_TRUE(said.contains(u"lpstat -p PochifudeTestDenied"_qs)) << said.toStdString();
}

// The sheets' own words read back as written: "A4", not "A"; "10 mm",
// not " mm"; 文字, not ⽂字.
TEST_F(BatchProgram, SheetsReadBackAsWritten)
{
    struct Case {
        const char* what;
        QStringList args;
        std::vector<const char*> words;
    };
    const Case cases[] = {
        {"calibration sheet",
         {u"--calibration-sheet"_qs, u"--paper"_qs, u"A4"_qs},
         {"↑10 mm", "位置合わせシート", "PDF ファイル ／ A4 縦", "文字が読める向きに置き、定規で測ります。",
          "① 用紙の左の端から左の線まで"}},
        {"carrier guide",
         {u"--carrier-guide"_qs, u"--paper"_qs, u"長形4号"_qs, u"--carrier"_qs, u"A4"_qs},
         {"台紙の見本", "用紙 (台紙): A4", "表面: 長形4号 (90 × 205 mm)", "↑ 封筒の上"}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(QStringList{u"--output"_qs, Path("sheet.pdf"), u"--force"_qs} + c.args);
        ASSERT_EQ(outcome.exitCode, 0) << c.what << ": " << outcome.errorLines.join(u'\n').toStdString();
        const QString text = ::Run(u"pdftotext"_qs, {Path("sheet.pdf"), u"-"_qs});
        for (const char* word : c.words)
            EXPECT_TRUE(text.contains(QString::fromUtf8(word))) << c.what << ": " << word << " in\n" << text.toStdString();
        EXPECT_FALSE(text.contains(u"⽂"_qs) || text.contains(u"⽤"_qs) || text.contains(u"⾒"_qs)) << text.toStdString();
    }
}

// A photo behind the names is stored once in a file of nets, as in one of
// plain pages: twenty rows cost little more than two.
TEST_F(BatchProgram, NetsStoreTheirPictureOnce)
{
    QImage photo(1200, 1600, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb((x * x / 7 + y) % 256, (x * 3 + y * y / 11) % 256, (x * y / 13) % 256));
    ASSERT_TRUE(photo.save(Path("photo.jpg"), "JPEG", 90));
    QString two, twenty;
    for (int i = 0; i < 20; ++i) (i < 2 ? two : twenty) += u"山田%1\n"_qs.arg(i);
    twenty.prepend(two);
    Write(Path("two.csv"), two.toUtf8());
    Write(Path("twenty.csv"), twenty.toUtf8());
    qint64 sizes[2] = {};
    for (int i = 0; i < 2; ++i) {
        const QString list = Path(i == 0 ? "two.csv" : "twenty.csv");
        const Outcome outcome = Run({u"--paper"_qs, u"80x110mm"_qs, u"--net"_qs, u"A4"_qs, u"--background"_qs,
                                     Path("photo.jpg"), u"--name1-offset=-120,0"_qs, u"--output"_qs, Path("nets.pdf"),
                                     u"--force"_qs, list});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errorLines.join(u'\n').toStdString();
        sizes[i] = QFileInfo(Path("nets.pdf")).size();
    }
    EXPECT_LE(double(sizes[1]), 1.3 * double(sizes[0])) << sizes[0] << " bytes for 2 rows, " << sizes[1] << " for 20";
}

// What the faces installed cannot draw is never printed as boxes or blank
// cells, and a face named that is damaged is said to be replaced: each
// with fonts of its own, as a machine without Japanese fonts has them.
TEST_F(BatchProgram, CharactersNoFaceDrawsAreRefused)
{
    Write(Path("names.csv"), "山田\n");
    // Mapped by the face below to glyphs with no outline: not a blank row.
    Write(Path("blank.csv"), "髙﨑\n");
    QDir().mkpath(Path("plain"));
    QDir().mkpath(Path("damaged"));
    QDir().mkpath(Path("blank"));
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(kDejaVuSans), Path("plain/DejaVuSans.ttf")));
    // A brush face cut off by an interrupted copy: its table directory
    // still reads, its glyphs past the cut do not.
    QFile brush(QString::fromUtf8(kKouzanMouhitsu));
    ASSERT_TRUE(brush.open(QIODevice::ReadOnly));
    Write(Path("damaged/kouzan-mouhitsu.ttf"), brush.read(brush.size() / 4));
    WriteBlankGlyphFont(Path("blank/blank.ttf").toStdString());
    const auto config = [&](const char* name, const QStringList& dirs) {
        QString xml = u"<?xml version=\"1.0\"?><fontconfig>"_qs;
        for (const QString& dir : dirs) xml += u"<dir>"_qs + dir + u"</dir>"_qs;
        xml += u"<cachedir>"_qs + Path("cache") + u"</cachedir></fontconfig>"_qs;
        Write(Path(name), xml.toUtf8());
        return u"FONTCONFIG_FILE="_qs + Path(name);
    };
    struct Case {
        const char* what;
        QString fonts;
        QStringList args;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {"no Japanese face", config("plain.conf", {Path("plain")}), {u"--title"_qs, u"Otoshidama"_qs}, 1,
         "names.csv:1: no installed face draws 「山」「田」 of 「山田」, which would print as boxes or blanks"},
        {"the title too", config("plain.conf", {Path("plain")}), {}, 1,
         "no installed face draws 「お」「年」「玉」 of the title 「お年玉」"},
        {"a face that maps them to blank glyphs", config("blank.conf", {Path("blank")}),
         {u"--names-font"_qs, QString::fromUtf8(kBlankGlyphFamily), u"--title"_qs, u"あい"_qs, Path("blank.csv")}, 1,
         "blank.csv:1: no installed face draws 「髙」「﨑」 of 「髙﨑」"},
        {"a damaged brush face", config("damaged.conf", {Path("damaged"), u"/usr/share/fonts/opentype/ipaexfont-mincho"_qs}),
         {u"--names-font"_qs, u"衡山毛筆フォント"_qs}, 0,
         "--names-font 衡山毛筆フォント is not installed or cannot be read: 「IPAex明朝」 is used instead"},
    };
    for (const Case& c : cases) {
        const Outcome outcome =
            Run(QStringList{u"--output"_qs, Path("out.pdf"), u"--force"_qs} + c.args +
                    (!c.args.isEmpty() && c.args.last().endsWith(u".csv"_qs) ? QStringList() : QStringList{Path("names.csv")}),
                {c.fonts});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.what << ": " << outcome.errorLines.join(u'\n').toStdString();
        EXPECT_TRUE(outcome.errorLines.join(u'\n').contains(QString::fromUtf8(c.said)))
            << c.what << ": " << outcome.errorLines.join(u'\n').toStdString();
        if (c.exitCode != 0) {
            EXPECT_EQ(outcome.errorLines.size(), 1) << c.what;
        }
    }
}

// "-", and a link to the program's own standard output as /dev/stdout is,
// write the PDF there, whole; the link stays, and nothing else is written.
TEST_F(BatchProgram, StandardOutputTakesThePdf)
{
    Write(Path("names.csv"), "山田\n佐藤\n");
    // /proc/self is resolved for the process that opens the link, so in the program it leads to
    // the program's standard output, here a pipe to the test, and not to the test's own.
    ASSERT_TRUE(QFile::link(u"/proc/self/fd/1"_qs, Path("stdout")));
    for (const QString& output : {u"-"_qs, Path("stdout")}) {
        // Force must change nothing: there is no file to be replaced, and the link is not one
        // either.
        for (const bool force : {false, true}) {
            const QStringList args = QStringList{u"--paper"_qs, u"A6"_qs, u"--output"_qs, output, Path("names.csv")} +
                                     (force ? QStringList{u"--force"_qs} : QStringList());
            Start(args);
            // While waiting, QProcess goes on taking in what the program writes, so a PDF larger
            // than the pipe holds does not block it.
            process_->waitForFinished(30000);
            const QByteArray pdf = process_->readAllStandardOutput();
            // The program has ended already, and waitForFinished answers false for that. So
            // outcome.finished says nothing here; the exit code and the messages still hold.
            const Outcome outcome = Finish(1000);
            EXPECT_EQ(outcome.exitCode, 0) << outcome.errorLines.join(u'\n').toStdString();
            ASSERT_FALSE(outcome.errorLines.isEmpty());
            // The summary goes to standard error, so that standard output carries nothing but the
            // PDF. It names the link as the user gave it, not where it leads.
            EXPECT_EQ(outcome.errorLines.back(), u"2 envelope(s) to "_qs + (output == u"-"_qs ? u"standard output"_qs : output));
            Write(Path("got.pdf"), pdf);
            EXPECT_TRUE(::Run(u"pdfinfo"_qs, {Path("got.pdf")}).contains(QRegularExpression(u"Pages:\\s+2\\n"_qs)))
                << output.toStdString();
            EXPECT_TRUE(QFileInfo(Path("stdout")).isSymLink());
            // The link itself is left out of the listing, which leaves the list of names and the
            // copy made above.
            EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks),
                      (QStringList{u"got.pdf"_qs, u"names.csv"_qs}));
            QFile::remove(Path("got.pdf"));
        }
    }
}

// Ctrl-C or a kill while the job is written leaves nothing behind: not the
// job's temporary file beside the PDF, nor the one for the spooler.
TEST_F(BatchProgram, AnInterruptedRunLeavesNothing)
{
    QByteArray csv;
    // Enough rows that the run is still busy when the signal comes.
    for (int i = 0; i < 5000; ++i) csv += "山田太郎,山田花子\n";
    Write(Path("names.csv"), csv);
    ASSERT_TRUE(QDir(dir_.path()).mkpath(u"out"_qs));
    // Through TMPDIR the spooler's temporary file goes to a folder of the test's own, where it can
    // be watched and nothing else is put.
    ASSERT_TRUE(QDir(dir_.path()).mkpath(u"tmp"_qs));
    struct Case {
        const char* what;
        QStringList args;
        bool needsSpooler;
    };
    const Case cases[] = {
        {"to a PDF", {u"--output"_qs, Path("out/out.pdf")}, false},
        {"to a printer", {u"--printer"_qs, u"PochifudeTestA4"_qs}, true},
    };
    for (const Case& c : cases) {
        if (c.needsSpooler && !SpoolerRunning()) {
            // On a build server the queues are expected to be there, so their absence fails the
            // test; elsewhere the case is passed over and the one for a PDF has still been run.
            if (qgetenv("CI") == "true") ADD_FAILURE() << "the cups-pdf test queues are missing";
            continue;
        }
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            QProcess* batch = Start(c.args + QStringList{u"--paper"_qs, u"A6"_qs, Path("names.csv")},
                                    {u"TMPDIR="_qs + Path("tmp")});
            const QStringList folders{Path("out"), Path("tmp")};
            // Looks in both folders, so the same check serves the file beside the PDF and the one
            // for the spooler.
            const auto jobFiles = [&] {
                QStringList found;
                for (const QString& folder : folders)
                    found += QDir(folder).entryList({u".pochifude-*"_qs}, QDir::Files | QDir::Hidden);
                return found;
            };
            QElapsedTimer timer;
            timer.start();
            // Ends when the file is seen, after 20 seconds, or when the program has ended; the
            // assertion after it tells which of these is a failure.
            while (jobFiles().isEmpty() && timer.elapsed() < 20000 && batch->state() == QProcess::Running)
                QTest::qWait(20);
            ASSERT_FALSE(jobFiles().isEmpty()) << c.what << ": no job file seen";
            // Gives the program time to get into the pages, so that the signal finds a file partly
            // written and not only just created.
            QTest::qWait(200);
            ::kill(pid_t(batch->processId()), signal);
            const Outcome outcome = Finish(10000);
            // Needed beside the next check: a program that ignored the signal would be killed by
            // Finish and also give -1.
            EXPECT_TRUE(outcome.finished) << c.what;
            // After tidying up, the program must still end by the signal instead of exiting with a
            // code, so that a shell running it in a loop knows to stop.
            EXPECT_EQ(outcome.exitCode, -1) << c.what << ": ended by the signal";
            EXPECT_EQ(jobFiles(), QStringList()) << c.what;
            // The PDF gets its name only when it is complete, so an interrupted run must not leave
            // one.
            EXPECT_FALSE(QFile::exists(Path("out/out.pdf"))) << c.what;
        }
    }
}

// A full disk is told in the program's own words, once, with nothing left
// behind: not libpng's "Write Error".
TEST_F(BatchProgram, AFullDiskIsTheProgramsOwnMessage)
{
    QTemporaryDir small;
    // A file system of 16 KB fills up for certain without touching the machine's disk.
    const bool mounted = QProcess::execute(u"mount"_qs, {u"-t"_qs, u"tmpfs"_qs, u"-o"_qs, u"size=16k"_qs,
                                                         u"pochifude-test"_qs, small.path()}) == 0;
    if (!mounted) {
        if (qgetenv("CI") == "true") FAIL() << "cannot mount a small tmpfs";
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
    }
    // Declared after small and so run before the folder is removed, which could not be done while
    // something is mounted on it.
    const auto unmount = qScopeGuard([&] { QProcess::execute(u"umount"_qs, {small.path()}); });
    // All but one page taken.
    Write(QDir(small.path()).filePath(u".filler"_qs), QByteArray(12 * 1024, 'x'));
    Write(Path("names.csv"), "山田太郎,山田花子\n");
    // A picture larger than what a file buffers: libpng meets the error.
    const Outcome outcome = Run({u"--paper"_qs, u"1000x1400mm"_qs, u"--allow-clipping"_qs, u"--preview"_qs,
                                 QDir(small.path()).filePath(u"preview.png"_qs), Path("names.csv")});
    EXPECT_EQ(outcome.exitCode, 1);
    ASSERT_EQ(outcome.errorLines.size(), 1) << outcome.errorLines.join(u'\n').toStdString();
    EXPECT_TRUE(outcome.errorLines[0].contains(u"preview.png: the disk is full: free some space and run again"_qs))
        << outcome.errorLines[0].toStdString();
    // The filler is there because it was written first; a preview cut short or its temporary file
    // would appear beside it.
    EXPECT_EQ(QDir(small.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u".filler"_qs});
}

// A preview being written when a signal ends the program leaves nothing:
// the moment its temporary file appears, the signal is sent.
TEST_F(BatchProgram, AnInterruptedPreviewLeavesNothing)
{
    Write(Path("names.csv"), "山田太郎\n");
    ASSERT_TRUE(QDir(dir_.path()).mkpath(u"out"_qs));
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // The watch is set up before the program starts, so the creation of the file cannot be
        // missed however quickly it comes. Looking every few milliseconds could find the preview
        // already complete.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(Path("out")).constData(), IN_CREATE), 0);
        // A large page makes a large picture, some time in the writing.
        QProcess* batch = Start({u"--paper"_qs, u"1000x1400mm"_qs, u"--allow-clipping"_qs, u"--preview"_qs,
                                 Path("out/preview.png"), Path("names.csv")});
        bool sent = false;
        pollfd events{watch, POLLIN, 0};
        // Each round waits up to 30 seconds for something to be created; if nothing is, the loop
        // ends and the assertion below fails.
        while (!sent && ::poll(&events, 1, 30000) > 0) {
            // The bytes are read as event structures below, so the buffer needs their alignment.
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            // One read can bring several events. If it fails, n is -1 and the loop is not entered.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Only an event with a length has a name. The check of sent keeps a second
                // temporary file in the same buffer from causing a second signal.
                if (!sent && event->len > 0 && QByteArray(event->name).startsWith(".pochifude-")) {
                    ::kill(pid_t(batch->processId()), signal);
                    sent = true;
                }
                // Events differ in size: the name follows the structure and len counts its bytes,
                // padding included, so the next one begins after both.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        ASSERT_TRUE(sent) << "no temporary file seen";
        const Outcome outcome = Finish(10000);
        EXPECT_EQ(outcome.exitCode, -1) << signal << ": ended by the signal";
        // Neither the temporary file nor a preview under its final name.
        EXPECT_EQ(QDir(Path("out")).entryList(QDir::Files | QDir::Hidden), QStringList()) << signal;
    }
}

// Progress and messages to a pipe nobody reads (| head -1) are dropped and
// the run goes on to its end; a day-old temporary file left by a killed
// run goes, a newer one (another run's) stays.
TEST_F(BatchProgram, AClosedPipeDoesNotEndTheRun)
{
    QByteArray csv;
    for (int i = 0; i < 30; ++i) csv += "山田太郎\n";
    Write(Path("names.csv"), csv);
    Write(Path(".pochifude-old.pdf"), "left by a killed run");
    Write(Path(".pochifude-new.pdf"), "another run's");
    // Two days is clearly past the limit of one, and the file just written clearly within it. The
    // two times are for the last access and the last change.
    const timespec twoDaysAgo{::time(nullptr) - 2 * 24 * 60 * 60, 0};
    const timespec times[2] = {twoDaysAgo, twoDaysAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path(".pochifude-old.pdf")).constData(), times, 0), 0);

    int pipe[2];
    // Close-on-exec keeps these descriptors out of the program. It gets the pipe only as its
    // standard output and error, since the copies made below do not carry the flag.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]); // the reader is gone before the first line
    // The child is started by hand because QProcess would hold the reading end open, and this pipe
    // must have no reader at all.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, pipe[1], STDERR_FILENO);
    // As a shell starts it: SIGPIPE as the system has it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A signal that is ignored stays ignored in a started program. If the test process ignored
    // SIGPIPE, the program would inherit that and pass without doing anything about it, so the
    // signal is set back to its default.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // These own the bytes that argv points to and so must live until the program is started.
    const QByteArray program(POCHIFUDE_BATCH), output = QFile::encodeName(Path("out.pdf")),
                     names = QFile::encodeName(Path("names.csv"));
    const char* argv[] = {program.constData(), "--paper", "A6", "--output", output.constData(), names.constData(), nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself, 0 for success, and does not use errno.
    ASSERT_EQ(::posix_spawn(&child, program.constData(), &files, &attributes, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // With SIGPIPE at its default the first write to the pipe would end the program, so the
    // message names the signal if there was one.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    // The closed pipe must not have cut the work short either: all 30 pages are in the file.
    EXPECT_TRUE(::Run(u"pdfinfo"_qs, {Path("out.pdf")}).contains(QRegularExpression(u"Pages:\\s+30\\n"_qs)));
    // This covers the run's own temporary file as well, which would be listed beside the newer
    // one.
    EXPECT_EQ(QDir(dir_.path()).entryList({u".pochifude-*"_qs}, QDir::Files | QDir::Hidden),
              QStringList{u".pochifude-new.pdf"_qs});
}

} // namespace

// The application object has to exist before any test draws text, loads a picture or opens the
// window, and lives until all of them are done. Qt takes its own options from the command line
// first, then GoogleTest its own.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
