#include "batch/Batch.h"

#include "batch/NamesCsv.h"
#include "compose/Envelope.h"
#include "compose/SysUtils.h"
#include "print/CalibrationSheet.h"
#include "print/PageSetup.h"
#include "print/Papers.h"
#include "print/Printer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A failure in the user's language; args fill in %1, %2, ...
template <typename... Args>
BatchError Failure(const QString& japanese, const QString& english, const Args&... args)
{
    if constexpr (sizeof...(args) == 0) {
        return BatchError{Tr(japanese, english)};
    } else {
        return BatchError{Tr(japanese, english).arg(args...)};
    }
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

// Why a file cannot be written, and what to do about it.
QString WriteReason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Tr(QStringLiteral("ディスクの空き容量が足りません。空きを作ってからもう一度実行してください"),
                  QStringLiteral("the disk is full: free some space and run again"));
    case EACCES:
    case EPERM:
    case EROFS:
        return Tr(QStringLiteral("書き込みが許可されていません。別のフォルダーを指定してください"),
                  QStringLiteral("writing there is not allowed: choose another folder"));
    case ENOENT:
        return Tr(QStringLiteral("フォルダーがありません。作ってからもう一度実行してください"),
                  QStringLiteral("the folder does not exist: create it and run again"));
    default:
        return QString::fromLocal8Bit(std::strerror(error ? error : EIO)) +
               Tr(QStringLiteral("。ディスクを確かめてからもう一度実行してください"),
                  QStringLiteral(": check the disk and run again"));
    }
}

BatchError CannotWrite(const QString& fileName, int error)
{
    return Failure(QStringLiteral("%1 に書き込めません: %2"),
                   QStringLiteral("cannot write %1: %2"),
                   fileName, WriteReason(error));
}

BatchError Exists(const QString& fileName)
{
    return Failure(QStringLiteral("%1 は既にあります。別の名前にするか、--force で置き換えてください"),
                   QStringLiteral("%1 exists already: choose another name, or add --force to replace it"),
                   fileName);
}

// The words of the printing, picture and font code for the window, in the
// user's language and with what to do from a command line.
BatchError Explain(const EPrinter& e)
{
    using Kind = EPrinter::Kind;
    switch (e.kind) {
    case Kind::NoSpooler:
        return Failure(QStringLiteral("印刷の管理サービス CUPS (%1) が応答しません。動いているか確かめるか (lpstat -r)、"
                                      "--output で PDF に保存してください"),
                       QStringLiteral("the print service CUPS (%1) does not answer: check that it runs (lpstat -r), or "
                                      "save to a PDF with --output"),
                       e.subject);
    case Kind::QueueNotFound:
        return Failure(QStringLiteral("プリンター「%1」はありません。lpstat -e でプリンターの一覧を表示できます"),
                       QStringLiteral("there is no printer called %1: lpstat -e lists the printers"),
                       e.subject);
    case Kind::QueueStopped:
        return Failure(QStringLiteral("プリンター「%1」は停止しています。cupsenable %1 で再開してからもう一度実行してください"),
                       QStringLiteral("the printer %1 is stopped: start it with cupsenable %1 and run again"),
                       e.subject);
    case Kind::QueueRefusing:
        return Failure(QStringLiteral("プリンター「%1」は印刷を受け付けていません。cupsaccept %1 で受け付けるようにしてからもう一度"
                                      "実行してください"),
                       QStringLiteral("the printer %1 does not accept jobs: let it with cupsaccept %1 and run again"),
                       e.subject);
    case Kind::JobRefused:
        return Failure(QStringLiteral("プリンター「%1」が印刷を受け付けませんでした。lpstat -p %1 で状態を確かめてください"),
                       QStringLiteral("the printer %1 did not take the job: check it with lpstat -p %1"),
                       e.subject);
    case Kind::CannotWrite: return CannotWrite(e.subject, e.error);
    case Kind::Exists: return Exists(e.subject);
    case Kind::NotAFile:
        return Failure(QStringLiteral("%1 は通常のファイルではないので置き換えません。別の名前を指定してください"),
                       QStringLiteral("%1 is not a regular file and is never replaced: choose another name"),
                       e.subject);
    case Kind::NetDoesNotFit:
        // The window's words name the sheet and the largest front that fits.
        return BatchError{Tr(e.Message + QStringLiteral("。--paper を小さくするか、--net なしで印刷してください"),
                             QStringLiteral("a net of the front %1 does not fit on the sheet%2: choose a smaller "
                                            "--paper, or print without --net")
                                 .arg(e.subject, e.size.isEmpty() ? QString()
                                                                  : QStringLiteral(" (fronts up to %1 × %2 mm do)")
                                                                        .arg(e.size.width())
                                                                        .arg(e.size.height())))};
    case Kind::CarrierDoesNotFit:
        return BatchError{Tr(e.Message + QStringLiteral("。--paper を小さくするか、--carrier なしで印刷してください"),
                             QStringLiteral("the front %1 does not fit the carrier sheet's printable area%2: choose a "
                                            "smaller --paper, or print without --carrier")
                                 .arg(e.subject, e.size.isEmpty() ? QString()
                                                                  : QStringLiteral(" (fronts up to %1 × %2 mm do)")
                                                                        .arg(e.size.width())
                                                                        .arg(e.size.height())))};
    case Kind::Other: break;
    }
    return Failure(e.Message, QStringLiteral("printing failed: %1").arg(e.Message));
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
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

std::optional<FileId> IdOf(const QString& fileName)
{
    struct stat st {};
    if (fileName.isEmpty() || ::stat(QFile::encodeName(fileName).constData(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The file descriptor closed however the read ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The list's bytes, never more than kMaxNamesBytes (a device or a pipe may
// never end), and which file it is.
QByteArray ReadList(const QString& fileName, std::optional<FileId>& id)
{
    const auto cannotOpen = [&](int error) {
        if (error == ENOENT) {
            return Failure(QStringLiteral("%1 がありません。名前の一覧のファイル名を確かめてください"),
                           QStringLiteral("%1 does not exist: check the name of the list"),
                           fileName);
        }
        if (error == EISDIR) {
            return Failure(QStringLiteral("%1 はフォルダーです。名前の一覧のファイルを指定してください"),
                           QStringLiteral("%1 is a folder: give the list's file"),
                           fileName);
        }
        return Failure(QStringLiteral("%1 を読めません: %2"),
                       QStringLiteral("cannot read %1: %2"),
                       fileName, QString::fromLocal8Bit(std::strerror(error)));
    };
    const auto tooLarge = [&] {
        return Failure(QStringLiteral("%1 は %2 MB を超えています。名前の一覧は %2 MB まで読み込めます。分けて実行してください"),
                       QStringLiteral("%1 is larger than %2 MB, the most a list of names may have: split it"),
                       fileName, QString::number(kMaxNamesBytes / (1024 * 1024)));
    };
    Descriptor file;
    file.fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) throw cannotOpen(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw cannotOpen(errno);
    if (S_ISDIR(st.st_mode)) throw cannotOpen(EISDIR);
    if (S_ISREG(st.st_mode) && st.st_size > kMaxNamesBytes) throw tooLarge();
    id = FileId{st.st_dev, st.st_ino};
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw cannotOpen(errno);
        if (n == 0) return bytes;
        if (bytes.size() + n > kMaxNamesBytes) throw tooLarge();
        bytes.append(chunk, n);
    }
}

// Whether fileName may take what the run writes: never the list or the
// background, only ever a file or a link in place of one, and with --force
// alone. Checked before a page is composed, so that a long run is not lost
// at its end; the write itself refuses once more what appears meanwhile.
void CheckTarget(const QString& fileName, bool force, const QString& example,
                 const std::vector<std::pair<std::optional<FileId>, BatchError>>& inputs)
{
    if (const std::optional<FileId> id = IdOf(fileName)) {
        for (const auto& [input, error] : inputs)
            if (input == id) throw error;
    }
    const QByteArray name = QFile::encodeName(fileName);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw Failure(QStringLiteral("%1 はフォルダーです。ファイル名まで指定してください (例: %2)"),
                          QStringLiteral("%1 is a folder: give a file name, for example %2"),
                          fileName, QDir(fileName).filePath(example));
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            throw Failure(QStringLiteral("%1 は通常のファイルではない (デバイス、パイプ、ソケット) ので置き換えません。"
                                         "別の名前を指定してください"),
                          QStringLiteral("%1 is not a regular file (a device, pipe or socket) and is never replaced: "
                                         "choose another name"),
                          fileName);
        }
        if (!force) throw Exists(fileName);
    } else if (errno != ENOENT) {
        throw CannotWrite(fileName, errno);
    }
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        throw Failure(QStringLiteral("フォルダー %1 がありません。作ってからもう一度実行してください"),
                      QStringLiteral("the folder %1 does not exist: create it and run again"),
                      folder);
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        throw Failure(QStringLiteral("フォルダー %1 に書き込めません。別のフォルダーを指定してください"),
                      QStringLiteral("cannot write in the folder %1: choose another folder"),
                      folder);
    }
}

// What libpng finds wrong in a picture it writes to standard error itself,
// before Qt hears of it and raises it as an error; the batch program says
// what went wrong in its own words, so while pictures are decoded standard
// error leads nowhere. The program's own messages go to a copy of it.
class QuietStandardError {
public:
    QuietStandardError()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStandardError()
    {
        std::fflush(stderr);
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

// A text of a composed envelope that runs past the page's edge: which one
// (0 the title, 1 and 2 the names) and which edge, or nothing.
struct Clipping {
    int text;
    QString edgeJapanese, edgeEnglish;
};

std::optional<Clipping> ClippedText(const TMetafile& page)
{
    const double w = page.Width(), h = page.Height(), far = 1e9;
    struct Edge {
        QRectF beyond;
        const char16_t* japanese;
        const char16_t* english;
    };
    const Edge edges[] = {
        {QRectF(-far, h, 2 * far, far), u"下", u"bottom"},
        {QRectF(-far, -far, 2 * far, far), u"上", u"top"},
        {QRectF(-far, -far, far, 2 * far), u"左", u"left"},
        {QRectF(w, -far, far, 2 * far), u"右", u"right"},
    };
    int text = 0;
    for (const draw::Command& command : page.Commands()) {
        const auto* column = std::get_if<draw::TextColumn>(&command);
        if (!column) continue;
        for (const Edge& edge : edges) {
            if (column->line && !column->line->VisibleGlyphs(column->origin.x(), column->origin.y(), edge.beyond).empty())
                return Clipping{text, QString::fromUtf16(edge.japanese), QString::fromUtf16(edge.english)};
        }
        ++text;
    }
    return std::nullopt;
}

QString ClippingText(const Clipping& clipping, const BatchOptions& o, const NameRow& row)
{
    const QString cut = Tr(QStringLiteral(" (--allow-clipping で切れたまま印刷します)"),
                           QStringLiteral(" (--allow-clipping prints it cut off)"));
    if (clipping.text == 0) {
        return Tr(QStringLiteral("題「%1」が用紙の%2端からはみ出します。--title-offset で動かすか、--title-size で小さく"
                                 "してください"),
                  QStringLiteral("the title 「%1」 runs past the %2 edge of the page: move it with --title-offset or make "
                                 "it smaller with --title-size"))
                   .arg(o.envelope.title, Tr(clipping.edgeJapanese, clipping.edgeEnglish)) +
               cut;
    }
    const QString name = clipping.text == 1 ? row.name1 : row.name2;
    const QString option = clipping.text == 1 ? QStringLiteral("--name1-offset") : QStringLiteral("--name2-offset");
    return QStringLiteral("%1:%2: ").arg(o.names).arg(row.line) +
           Tr(QStringLiteral("「%1」が用紙の%2端からはみ出します。%3 で動かすか、--names-size で小さくするか、大きな"
                             "用紙にしてください"),
              QStringLiteral("「%1」 runs past the %2 edge of the page: move it with %3, make it smaller with "
                             "--names-size, or use larger paper"))
               .arg(name, Tr(clipping.edgeJapanese, clipping.edgeEnglish), option) +
           cut;
}

// Writes the envelope as a PNG of the preview's size under a temporary
// name beside fileName, then moves it there: no half picture is ever left
// under the name.
void WritePreview(const TMetafile& picture, const QString& fileName, bool force)
{
    QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        picture.Replay(painter, QRectF(0, 0, picture.Width(), picture.Height()));
    }
    // Created by open() so that it takes the permissions of any file the
    // user makes; removed however the write ends.
    const QByteArray temporary = QFile::encodeName(QFileInfo(fileName).dir().filePath(
        QStringLiteral(".pochifude-%1.png").arg(QCoreApplication::applicationPid())));
    Descriptor file;
    file.fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd < 0) throw CannotWrite(fileName, errno);
    const std::unique_ptr<const char, void (*)(const char*)> remove(temporary.constData(),
                                                                    [](const char* name) { ::unlink(name); });
    QFile out;
    out.open(file.fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    errno = 0;
    if (!image.save(&out, "PNG") || !out.flush() || ::fsync(file.fd) != 0) throw CannotWrite(fileName, errno);
    const QByteArray target = QFile::encodeName(fileName);
    // link() refuses a name taken meanwhile; rename() replaces it.
    if ((force ? ::rename(temporary.constData(), target.constData())
               : ::link(temporary.constData(), target.constData())) != 0) {
        if (errno == EEXIST) throw Exists(fileName);
        throw CannotWrite(fileName, errno);
    }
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
                  "        pochifude-batch --carrier A4|Letter|Postcard --carrier-guide [オプション]\n"
                  "名前.csv の 1 行ごとに 1 枚 (名前1[,名前2]) のお年玉袋を印刷します。\n"
                  "  --output FILE.pdf        PDF に保存 (既定: ./お年玉袋.pdf)\n"
                  "  --printer QUEUE          プリンターに送る\n"
                  "  --force                  既にある PDF (や PNG) を置き換える\n"
                  "  --preview FILE.png       印刷せずに 1 枚目を画像に保存して配置を確かめる\n"
                  "  --allow-clipping         用紙からはみ出す文字も切れたまま印刷する\n"
                  "  --paper NAME | WxHmm     用紙 (A4 A5 A6 B5 B6 はがき 長形3号 長形4号 角形2号 洋形4号 ...; 既定 A4)\n"
                  "  --landscape              横向き\n"
                  "  --net A4|Letter          表を展開図 (切り抜いて折る袋) にして A4 か Letter の用紙に印刷\n"
                  "  --net-fold-ticks         展開図の折り線を切り取り線の外の目印だけにする\n"
                  "  --carrier A4|Letter|Postcard\n"
                  "                           台紙 (A4、Letter、はがき) に貼った封筒に表を印刷\n"
                  "  --carrier-guide          名前の一覧の代わりに台紙の見本 (封筒を貼る枠と貼り方) を印刷\n"
                  "                           (PDF の既定: ./台紙の見本.pdf)\n"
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
                  "       pochifude-batch --carrier A4|Letter|Postcard --carrier-guide [options]\n"
                  "Prints one New Year envelope per row of NAMES.csv (name1[,name2]).\n"
                  "  --output FILE.pdf        save to a PDF (default: ./お年玉袋.pdf)\n"
                  "  --printer QUEUE          send to a printer\n"
                  "  --force                  replace an existing PDF (or PNG)\n"
                  "  --preview FILE.png       save the first envelope as a picture to check the layout; print nothing\n"
                  "  --allow-clipping         print a text that runs past the page edge, cut off\n"
                  "  --paper NAME | WxHmm     paper (A4 A5 A6 B5 B6 Postcard Chou3 Chou4 Kaku2 You4 ...; default A4)\n"
                  "  --landscape              landscape\n"
                  "  --net A4|Letter          print each front on a net to cut out and fold, on A4 or Letter sheets\n"
                  "  --net-fold-ticks         fold lines of a net only as ticks outside the cut outline\n"
                  "  --carrier A4|Letter|Postcard\n"
                  "                           print each front on an envelope taped onto a carrier sheet\n"
                  "  --carrier-guide          print the carrier's guide (where and how to tape the envelope) instead\n"
                  "                           of a list (default PDF: ./台紙の見本.pdf)\n"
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
        // A file or a queue given as nothing: the shell's "$unset" rather
        // than a wish for the default.
        auto fileValue = [&]() -> QString {
            QString given = value();
            if (given.isEmpty()) {
                throw UsageError(QStringLiteral("%1 の値が空です").arg(option),
                                 QStringLiteral("%1 is given an empty value").arg(option));
            }
            return given;
        };
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) o.help = true;
        else if (option == QLatin1String("--version")) o.version = true;
        else if (option == QLatin1String("--output")) o.output = fileValue();
        else if (option == QLatin1String("--printer")) o.printer = fileValue();
        else if (option == QLatin1String("--preview")) o.preview = fileValue();
        else if (option == QLatin1String("--force")) o.force = true;
        else if (option == QLatin1String("--allow-clipping")) o.allowClipping = true;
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
        else if (option == QLatin1String("--carrier")) {
            const QString sheet = value();
            const std::optional<QPageSize> paper = sheet.compare(QLatin1String("Letter"), Qt::CaseInsensitive) == 0
                                                       ? QPageSize(QPageSize::Letter)
                                                       : PaperByName(sheet);
            if (!paper || !IsCarrierSheet(*paper)) {
                throw UsageError(QStringLiteral("--carrier には A4、Letter、Postcard (はがき) のどれかを指定してください: %1")
                                     .arg(sheet),
                                 QStringLiteral("--carrier takes A4, Letter or Postcard: %1").arg(sheet));
            }
            o.carrier = CarrierChoice{*paper};
        } else if (option == QLatin1String("--carrier-guide")) o.carrierGuide = true;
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
        else if (option == QLatin1String("--background")) o.background = fileValue();
        else if (option == QLatin1String("--shift")) o.shift = ShiftArgument(option, value());
        else if (option == QLatin1String("--calibration-sheet")) o.calibrationSheet = true;
        else if (option.startsWith(u'-') && option != QLatin1String("-")) {
            throw UsageError(QStringLiteral("知らないオプションです: %1").arg(option),
                             QStringLiteral("unknown option: %1").arg(option));
        } else if (option.isEmpty()) {
            throw UsageError(QStringLiteral("名前の一覧のファイル名が空です"), QStringLiteral("the list's name is empty"));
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
    if (o.carrierGuide && !o.carrier) {
        throw UsageError(QStringLiteral("--carrier-guide は --carrier と一緒に指定してください"),
                         QStringLiteral("--carrier-guide goes with --carrier"));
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
    if (o.output.isEmpty() && o.printer.isEmpty()) {
        o.output = QDir::current().filePath(o.calibrationSheet ? QStringLiteral("位置合わせシート.pdf")
                                            : o.carrierGuide   ? QStringLiteral("台紙の見本.pdf")
                                                               : QStringLiteral("お年玉袋.pdf"));
    }
    return o;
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
    if (!o.calibrationSheet && !o.carrierGuide) {
        try {
            reader.emplace(ReadList(o.names, listId));
        } catch (const NamesError& e) {
            throw BatchError{NamesErrorText(e, o.names)};
        }
        NamesReader names = *reader;
        while (const std::optional<NameRow> row = next(names)) {
            if (!first) first = row;
            ++count;
        }
        for (const int line : names.BlankLines()) {
            if (note) {
                note(QStringLiteral("%1:%2: ").arg(o.names).arg(line) +
                     Tr(QStringLiteral("空白だけの行を飛ばします"), QStringLiteral("a blank row, skipped")));
            }
        }
        if (!first) {
            throw Failure(QStringLiteral("%1 に名前がありません。1 行に 1 枚分 (名前1[,名前2]) を書いてください"),
                          QStringLiteral("%1 holds no names: write one envelope a line (name1[,name2])"),
                          o.names);
        }
    }

    // What is written never replaces what is read.
    const QString output = o.output.isEmpty() ? QString() : QFileInfo(o.output).absoluteFilePath();
    const QString target = o.preview.isEmpty() ? output : QFileInfo(o.preview).absoluteFilePath();
    if (!o.preview.isEmpty() || o.printer.isEmpty()) {
        CheckTarget(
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
                      target)}});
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
        if (!o.printer.isEmpty()) {
            where.queueLayout = QueueDefaultLayout(o.printer);
            if (!where.queueLayout) throw EPrinter(QString(), EPrinter::Kind::QueueNotFound, o.printer);
        }
        SetUpPrinter(printer, where, o.paper, orientation, o.net, o.carrier);
        printer.SetExistingFile(o.force ? TPrinter::ExistingFile::Replace : TPrinter::ExistingFile::Refuse);
        printer.SetShift(o.shift);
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
        page.ApplyTo(envelope);
        std::optional<QuietStandardError> quiet;
        if (!o.background.isEmpty()) {
            quiet.emplace();
            envelope.background =
                ReadPicture(o.background, *PictureFormatFor(PictureExt(o.background)), RectSize(BackgroundTarget(envelope)));
        }

        CompositionContext context;
        auto compose = [&](const NameRow& row) {
            envelope.name1 = row.name1;
            envelope.name2 = row.name2;
            return ComposeEnvelope(envelope, context);
        };
        if (!o.preview.isEmpty()) {
            const std::shared_ptr<TMetafile> picture = compose(*first);
            if (const std::optional<Clipping> clipping = ClippedText(*picture); clipping && note)
                note(ClippingText(*clipping, o, *first));
            WritePreview(*picture, target, o.force);
            return BatchResult{1, 0, {}};
        }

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
                    if (const std::optional<Clipping> clipping = ClippedText(*picture))
                        throw BatchError{ClippingText(*clipping, o, row)};
                }
                return picture;
            },
            progress);
        return BatchResult{count, printer.LastJobId(), printer.TakeWarnings()};
    } catch (const EPrinter& e) {
        throw Explain(e);
    } catch (const EInvalidGraphic& e) {
        throw Explain(e);
    } catch (const EFontError& e) {
        throw Explain(e);
    } catch (const Exception& e) {
        throw BatchError{e.Message};
    }
}
