#include "batch/OutputFiles.h"

#include "batch/BatchText.h"
#include "compose/Metafile.h"
#include "print/Printer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QIODevice>
#include <QPainter>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

BatchError CannotWrite(const QString& fileName, int error)
{
    return BatchError{PrinterErrorText(EPrinter(QString(), EPrinter::Kind::CannotWrite, fileName, error),
                                       Voice::CommandLine, !JapaneseMessages())};
}

BatchError Exists(const QString& fileName)
{
    return BatchError{PrinterErrorText(EPrinter(QString(), EPrinter::Kind::Exists, fileName), Voice::CommandLine,
                                       !JapaneseMessages())};
}

std::optional<FileId> IdOf(const QString& fileName)
{
    struct stat st {};
    if (fileName.isEmpty() || ::stat(QFile::encodeName(fileName).constData(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

namespace {

// The file descriptor closed however the read ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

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

// Whether fileName may take what the run writes, and the file that then
// takes it: never the list or the background; a file replaced with --force
// alone; a symbolic link followed, never replaced, and only to a file (to
// standard output itself where standard output may be, as /dev/stdout
// is). Checked before a page is composed, so that a long run is not lost
// at its end; the write itself refuses once more what appears meanwhile.
QString CheckTarget(const QString& fileName, bool force, const QString& example,
                    const std::vector<std::pair<std::optional<FileId>, BatchError>>& inputs,
                    bool mayBeStandardOutput)
{
    if (const std::optional<FileId> id = IdOf(fileName)) {
        for (const auto& [input, error] : inputs)
            if (input == id) throw error;
    }
    const QByteArray name = QFile::encodeName(fileName);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        struct stat led {}, out {};
        if (::stat(name.constData(), &led) != 0) {
            if (!force) throw Exists(fileName);
            throw Failure(QStringLiteral("%1 はどこにも通じていないシンボリックリンクなので、たどりません。"
                                         "書き込むファイルの名前を指定してください"),
                          QStringLiteral("%1 is a symbolic link that leads to no file and is not followed: give the "
                                         "name of the file to write"),
                          fileName);
        }
        if (mayBeStandardOutput && ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == led.st_dev &&
            out.st_ino == led.st_ino)
            return kStandardOutput;
        if (!S_ISREG(led.st_mode)) {
            throw Failure(QStringLiteral("%1 は通常のファイルではないもの (フォルダー、デバイス、パイプ、ソケット) へのリンク"
                                         "なので書き込みません。別の名前を指定してください"),
                          QStringLiteral("%1 is a link to what is not a regular file (a folder, device, pipe or socket) "
                                         "and is never written: choose another name"),
                          fileName);
        }
        if (!force) throw Exists(fileName);
        const QString file = QFileInfo(fileName).canonicalFilePath();
        if (file.isEmpty()) throw CannotWrite(fileName, errno);
        CheckTarget(file, force, example, {}, false);
        return file;
    }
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
    return fileName;
}

namespace {

// Writes straight to a file descriptor, keeping the errno of the first
// write that failed (a full disk), which a QFile turns into words. What
// follows a failed write is dropped but taken as written: the encoder then
// ends as usual, where an error would make libpng jump out of it, leaving
// what it had allocated behind.
class DescriptorDevice : public QIODevice {
public:
    explicit DescriptorDevice(int fd) : fd_(fd) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    // The errno of the write that failed, 0 when none did.
    int Error() const { return error_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        for (qint64 written = 0; written < size && error_ == 0;) {
            const ssize_t n = ::write(fd_, data + written, std::size_t(size - written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno ? errno : EIO;
            else written += n;
        }
        return size;
    }

private:
    int fd_;
    int error_ = 0;
};

// The preview's temporary file while it is written, for
// RemoveOpenPreviewFile: set only while the flag is clear, so that a
// signal handler never reads it half written.
char openPreviewFile[PATH_MAX];
std::atomic<bool> openPreviewFileSet{false};

} // namespace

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
    if (temporary.size() >= qsizetype(sizeof openPreviewFile)) throw CannotWrite(fileName, ENAMETOOLONG);
    // Known to the handler before it exists: a signal may come the moment
    // it does. The name is this process's own.
    openPreviewFileSet = false;
    std::memcpy(openPreviewFile, temporary.constData(), std::size_t(temporary.size()) + 1);
    openPreviewFileSet = true;
    Descriptor file;
    file.fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd < 0) {
        openPreviewFileSet = false;
        throw CannotWrite(fileName, errno);
    }
    const std::unique_ptr<const char, void (*)(const char*)> remove(temporary.constData(), [](const char* name) {
        openPreviewFileSet = false;
        ::unlink(name);
    });
    // libpng would say what went wrong (a full disk) on standard error in
    // its own words; the write's own error is what the message gives.
    DescriptorDevice out(file.fd);
    bool saved = false;
    {
        const QuietStandardError quiet;
        saved = image.save(&out, "PNG");
    }
    if (out.Error() != 0 || !saved) throw CannotWrite(fileName, out.Error() ? out.Error() : EIO);
    if (::fsync(file.fd) != 0) throw CannotWrite(fileName, errno);
    const QByteArray target = QFile::encodeName(fileName);
    // link() refuses a name taken meanwhile; rename() replaces it, and only
    // a file: not a link, a folder or a device that took the name meanwhile.
    struct stat st {};
    if (force && ::lstat(target.constData(), &st) == 0 && !S_ISREG(st.st_mode)) throw Exists(fileName);
    if ((force ? ::rename(temporary.constData(), target.constData())
               : ::link(temporary.constData(), target.constData())) != 0) {
        if (errno == EEXIST) throw Exists(fileName);
        throw CannotWrite(fileName, errno);
    }
}


// A run ended by SIGKILL or a power cut leaves its temporary file; one
// older than a day is nobody's any more, and goes with the next run in the
// same folder. Only the user's own regular files are touched.
void RemoveStaleTemporaryFiles(const QString& folder)
{
    constexpr time_t kStale = 24 * 60 * 60;
    const time_t now = ::time(nullptr);
    const QStringList names = QDir(folder).entryList({QStringLiteral(".pochifude-*")},
                                                     QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            now - st.st_mtime > kStale)
            ::unlink(path.constData());
    }
}


void RemoveOpenPreviewFile() noexcept
{
    if (openPreviewFileSet) ::unlink(openPreviewFile);
}

