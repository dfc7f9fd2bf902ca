// pochifude-batch: reading the list, the command line, and the pages it
// writes, which must be the window's pages for the same texts.

#include "PdfContent.h"
#include "ScriptedDialogs.h"
#include "Spooler.h"
#include "batch/Batch.h"
#include "batch/NamesCsv.h"
#include "mainwindow/CompositionState.h"
#include "mainwindow/ComposePreview.h"
#include "mainwindow/Unit1.h"
#include "print/Papers.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void Write(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// --- The list -------------------------------------------------------------------

TEST(NamesCsv, RowsAsWritten)
{
    struct Case {
        const char* what;
        QByteArray csv;
        std::vector<NameRow> rows;
    };
    const Case cases[] = {
        {"one name and two", "山田太郎\n佐藤一郎,佐藤花子\n", {{1, u"山田太郎"_qs, {}}, {2, u"佐藤一郎"_qs, u"佐藤花子"_qs}}},
        {"byte order mark and CRLF", "\xEF\xBB\xBF" "a,b\r\nc\r\n", {{1, u"a"_qs, u"b"_qs}, {2, u"c"_qs, {}}}},
        {"empty lines skipped, lines still counted", "\n\na\n\n\nb", {{3, u"a"_qs, {}}, {6, u"b"_qs, {}}}},
        {"quotes keep commas, blanks and doubled quotes", "\"鈴木, 一郎\",\" 花子 \"\n\"a\"\"b\"",
         {{1, u"鈴木, 一郎"_qs, u" 花子 "_qs}, {2, u"a\"b"_qs, {}}}},
        {"a quoted line break stays in the name", "\"上\n下\",x\ny", {{1, u"上\n下"_qs, u"x"_qs}, {3, u"y"_qs, {}}}},
        {"a trailing comma is one name", "a,\n", {{1, u"a"_qs, {}}}},
        {"names outside the BMP", "𠮷野家,髙橋﨑\n", {{1, u"𠮷野家"_qs, u"髙橋﨑"_qs}}},
    };
    for (const Case& c : cases) {
        const std::vector<NameRow> rows = ParseNames(c.csv);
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
    struct Case {
        const char* what;
        QByteArray csv;
        NamesError::Kind kind;
        int line;
    };
    const Case cases[] = {
        {"three fields", "a\nb,c,d\n", NamesError::Kind::TooManyFields, 2},
        {"not UTF-8", "a\nb\n\x82\xA0\n", NamesError::Kind::InvalidUtf8, 3},
        {"unclosed quote", "a\n\"b,c\n", NamesError::Kind::UnclosedQuote, 2},
        {"text after a closing quote", "\"a\"b\n", NamesError::Kind::CharacterAfterQuote, 1},
    };
    for (const Case& c : cases) {
        try {
            ParseNames(c.csv);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const NamesError& e) {
            EXPECT_EQ(int(e.kind), int(c.kind)) << c.what;
            EXPECT_EQ(e.line, c.line) << c.what;
        }
    }
}

// --- The command line -------------------------------------------------------------

TEST(BatchArguments, DefaultsAreTheWindows)
{
    const BatchOptions o = ParseBatchArguments({u"names.csv"_qs});
    EXPECT_EQ(o.names, u"names.csv"_qs);
    EXPECT_TRUE(o.output.endsWith(u"/お年玉袋.pdf"_qs));
    EXPECT_TRUE(o.paper.isEquivalentTo(QPageSize(QPageSize::A4)));
    EXPECT_EQ(o.envelope.title, u"お年玉"_qs);
    EXPECT_EQ(o.envelope.titleFont.face, u"@メイリオ"_qs);
    EXPECT_EQ(o.envelope.namesFont.height, 20);
}

TEST(BatchArguments, EveryOption)
{
    const BatchOptions o = ParseBatchArguments(
        {u"--paper"_qs, u"長形3号"_qs, u"--landscape"_qs, u"--title=御年賀"_qs, u"--names-size"_qs, u"-24"_qs,
         u"--name2-offset"_qs, u"-5,12"_qs, u"--output"_qs, u"x.pdf"_qs, u"--force"_qs, u"list.csv"_qs});
    EXPECT_TRUE(o.paper.isEquivalentTo(QPageSize(QPageSize::EnvelopeChou3)));
    EXPECT_TRUE(o.landscape);
    EXPECT_TRUE(o.force);
    EXPECT_EQ(o.envelope.title, u"御年賀"_qs);
    EXPECT_EQ(o.envelope.namesFont.height, -24);
    EXPECT_EQ(o.envelope.name2Offset.dy, -5);
    EXPECT_EQ(o.envelope.name2Offset.dx, 12);
    EXPECT_EQ(o.output, u"x.pdf"_qs);
    EXPECT_TRUE(ParseBatchArguments({u"--paper"_qs, u"60x95mm"_qs, u"a.csv"_qs})
                    .paper.isEquivalentTo(QPageSize(QSizeF(60, 95), QPageSize::Millimeter)));
    EXPECT_FALSE(o.net);
    const BatchOptions nets = ParseBatchArguments({u"--net-fold-ticks"_qs, u"--net=letter"_qs, u"a.csv"_qs});
    ASSERT_TRUE(nets.net);
    EXPECT_TRUE(nets.net->sheet.isEquivalentTo(QPageSize(QPageSize::Letter)));
    EXPECT_EQ(nets.net->folds, FoldMarks::Ticks);
    EXPECT_EQ(ParseBatchArguments({u"--net"_qs, u"A4"_qs, u"a.csv"_qs}).net->folds, FoldMarks::Dashes);
}

TEST(BatchArguments, MistakesAreUsageErrors)
{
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
    };
    for (const QStringList& args : cases) {
        try {
            ParseBatchArguments(args);
            ADD_FAILURE() << args.join(u' ').toStdString() << ": accepted";
        } catch (const BatchError& e) {
            EXPECT_EQ(e.exitCode, 2);
            EXPECT_FALSE(e.message.contains(u'\n'));
        }
    }
}

// --- The pages ----------------------------------------------------------------------

class BatchPages : public testing::Test {
protected:
    QTemporaryDir dir_;
    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
};

TEST_F(BatchPages, OnePagePerRowOnTheChosenPaper)
{
    Write(Path("names.csv"), "山田太郎,山田花子\n\n佐藤一郎\n鈴木\n");
    BatchOptions o = ParseBatchArguments({u"--paper"_qs, u"A6"_qs, u"--output"_qs, Path("out.pdf"), Path("names.csv")});
    std::vector<int> progress;
    EXPECT_EQ(RunBatch(o, [&](int done, int total) { progress.push_back(done * 100 + total); }).envelopes, 3);
    EXPECT_EQ(progress, (std::vector<int>{103, 203, 303}));
    const QString info = ::Run(u"pdfinfo"_qs, {Path("out.pdf")});
    EXPECT_TRUE(info.contains(QRegularExpression(u"Pages:\\s+3\\n"_qs))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(u"Page size:\\s+29[78](\\.\\d+)? x 4(19|20)(\\.\\d+)? pts"_qs))) << info.toStdString();
}

TEST_F(BatchPages, NothingIsWrittenUnlessEverythingReads)
{
    Write(Path("bad.csv"), "a\nb,c,d\n");
    Write(Path("good.csv"), "a\n");
    Write(Path("broken.png"), "not a picture");
    const std::pair<QStringList, const char*> cases[] = {
        {{Path("bad.csv")}, "bad.csv:2"},
        {{u"--background"_qs, Path("broken.png"), Path("good.csv")}, "broken.png"},
        {{u"--background"_qs, Path("missing.jpg"), Path("good.csv")}, "missing.jpg"},
        {{Path("missing.csv")}, "missing.csv"},
    };
    for (const auto& [args, named] : cases) {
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
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(BatchPages, AnExistingFileIsReplacedOnlyWhenForced)
{
    Write(Path("names.csv"), "a\n");
    Write(Path("out.pdf"), "earlier");
    BatchOptions o = ParseBatchArguments({u"--output"_qs, Path("out.pdf"), Path("names.csv")});
    EXPECT_THROW(RunBatch(o), BatchError);
    QFile earlier(Path("out.pdf"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
    o.force = true;
    EXPECT_EQ(RunBatch(o).envelopes, 1);
    EXPECT_TRUE(::Run(u"pdfinfo"_qs, {Path("out.pdf")}).contains(u"Pages:"_qs));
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
        QStringList args{u"--paper"_qs,          PaperName(c.paper), u"--title-offset"_qs, u"0,7"_qs,
                         u"--output"_qs,         Path("batch.pdf"),  u"--force"_qs,        Path("row.csv")};
        if (c.landscape) args.prepend(u"--landscape"_qs);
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
    const BatchOptions o = ParseBatchArguments(
        {u"--paper"_qs, u"60x95mm"_qs, u"--net"_qs, u"A4"_qs, u"--output"_qs, Path("nets.pdf"), Path("names.csv")});
    EXPECT_EQ(RunBatch(o).envelopes, 3);
    const std::vector<PdfPage> pages = ReadPdfPages(Path("nets.pdf"));
    ASSERT_EQ(pages.size(), 2u);
    const QSize front = QPageLayout(o.paper, QPageLayout::Portrait, QMarginsF()).fullRectPixels(600).size();
    const std::optional<NetLayout> layout =
        LayOutNets(front, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()).fullRectPixels(600).size());
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->places.size(), 2u);
    std::vector<std::vector<QRectF>> outlines;
    for (const PdfPage& page : pages) {
        EXPECT_NEAR(page.points.width(), 595, 1);
        EXPECT_NEAR(page.points.height(), 842, 1);
        outlines.emplace_back();
        for (const PdfPath& path : page.paths)
            if (path.paint == PdfPath::Paint::Stroke && path.colour == QColor(Qt::black))
                outlines.back().push_back(path.parts.front().boundingRect());
    }
    ASSERT_EQ(outlines[0].size(), 2u);
    ASSERT_EQ(outlines[1].size(), 1u);
    // The third row on the second sheet's first net.
    const QRectF first = layout->places[0].map(layout->net.outline).boundingRect();
    EXPECT_LT(QLineF(outlines[1][0].center(), first.center()).length(), 3);

    Write(Path("one.csv"), "山田太郎\n");
    try {
        RunBatch(ParseBatchArguments({u"--paper"_qs, u"長形3号"_qs, u"--net"_qs, u"A4"_qs, u"--output"_qs,
                                      Path("large.pdf"), Path("one.csv")}));
        ADD_FAILURE() << "a net larger than the sheet was printed";
    } catch (const BatchError& e) {
        EXPECT_TRUE(e.message.contains(u"95 × 187 mm"_qs)) << e.message.toStdString();
        EXPECT_EQ(e.exitCode, 1);
    }
    EXPECT_FALSE(QFile::exists(Path("large.pdf")));
}

TEST_F(BatchPages, PrinterGetsOneJobOfAllPages)
{
    REQUIRE_SPOOLER_GTEST();
    Write(Path("names.csv"), "山田太郎,山田花子\n佐藤一郎\n鈴木\n");
    const BatchOptions o = ParseBatchArguments(
        {u"--printer"_qs, u"PochifudeTestA4"_qs, u"--paper"_qs, u"A6"_qs, Path("names.csv")});
    const BatchResult result = RunBatch(o);
    EXPECT_EQ(result.envelopes, 3);
    ASSERT_GT(result.jobId, 0);
    const QString pdf = JobPdf(result.jobId);
    ASSERT_FALSE(pdf.isEmpty());
    const QString info = ::Run(u"pdfinfo"_qs, {pdf});
    QFile::remove(pdf);
    EXPECT_TRUE(info.contains(QRegularExpression(u"Pages:\\s+3\\n"_qs))) << info.toStdString();
    const QSizeF size = [&] {
        const auto m = QRegularExpression(u"Page size:\\s+([\\d.]+) x ([\\d.]+)"_qs).match(info);
        return QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
    }();
    EXPECT_NEAR(size.width(), 297.6, 2);
    EXPECT_NEAR(size.height(), 419.5, 2);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
