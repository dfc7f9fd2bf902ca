#include "compose/PictureFile.h"

#include "compose/FileExt.h"
#include "compose/SysUtils.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one picture may take once decoded, in megabytes: a 100-megapixel PNG
// (which has no scaled decoding) or a full printed page at 600 dpi.
constexpr int kAllocationLimitMb = 1024;

void AllowLargePictures()
{
    static const bool done = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMb);
        return true;
    }();
    (void)done;
}

// The reasons a family meets, in Japanese; the system's own words otherwise.
QString SystemError(int error)
{
    switch (error) {
    case ENOENT: return QStringLiteral("ファイルが見つかりません");
    case EACCES:
    case EPERM: return QStringLiteral("アクセスが拒否されました");
    case EISDIR: return QStringLiteral("通常のファイルではありません");
    case EIO: return QStringLiteral("読み込み中にエラーが発生しました");
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

EInvalidGraphic CannotOpen(const QString& fileName, int error)
{
    return EInvalidGraphic(QStringLiteral("背景の画像ファイル「%1」を開けません: %2").arg(fileName, SystemError(error)),
                           EInvalidGraphic::Kind::CannotOpen, fileName, error);
}

EInvalidGraphic NotAFile(const QString& fileName)
{
    return EInvalidGraphic(QStringLiteral("背景の画像ファイル「%1」を開けません: 通常のファイルではありません").arg(fileName),
                           EInvalidGraphic::Kind::NotAFile, fileName);
}

EInvalidGraphic TooManyPixels(const QString& fileName, QSize size)
{
    EInvalidGraphic e(QStringLiteral("背景の画像ファイル「%1」は大きすぎて読み込めません (%2 × %3 ピクセル)")
                          .arg(fileName)
                          .arg(size.width())
                          .arg(size.height()),
                      EInvalidGraphic::Kind::TooManyPixels, fileName);
    e.size = size;
    return e;
}

// The file descriptor closed however the read ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

bool Transposes(QImageIOHandler::Transformations t)
{
    return t.testFlag(QImageIOHandler::TransformationRotate90);
}

EInvalidGraphic TooManyBytes(const QString& fileName)
{
    return EInvalidGraphic(QStringLiteral("背景の画像ファイル「%1」は大きすぎて読み込めません (%2 MB まで)")
                               .arg(fileName)
                               .arg(kMaxPictureFileBytes / (1024 * 1024)),
                           EInvalidGraphic::Kind::TooManyBytes, fileName);
}

// Whether a picture's bytes run to the end its format marks, so that a
// file cut off (an interrupted copy or download) is refused rather than
// drawn with its missing part filled in by the decoder. Each walks the
// format's own structure; a file that claims a structure it does not have
// is left to the decoder to refuse.
quint8 At(const QByteArray& b, qsizetype i)
{
    return quint8(b[i]);
}

quint32 Little(const QByteArray& b, qsizetype i, int bytes)
{
    quint32 v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | At(b, i + k);
    return v;
}

// JPEG: markers from SOI to EOI; entropy-coded data after each SOS holds
// FF only before 00 (stuffing) or a restart marker.
bool JpegWhole(const QByteArray& b)
{
    qsizetype i = 2;
    while (i + 1 < b.size()) {
        if (At(b, i) != 0xFF) return true; // not a marker where one belongs: the decoder's to judge
        const quint8 marker = At(b, i + 1);
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 3 >= b.size()) return false;
        i += 2 + ((qsizetype(At(b, i + 2)) << 8) | At(b, i + 3));
        if (marker != 0xDA) continue;
        while (i + 1 < b.size() && !(At(b, i) == 0xFF && At(b, i + 1) != 0 && (At(b, i + 1) < 0xD0 || At(b, i + 1) > 0xD7)))
            ++i;
    }
    return false;
}

// GIF: header and colour table, then blocks (extensions and images, each
// with data sub-blocks ending in an empty one) up to the trailer.
bool GifWhole(const QByteArray& b)
{
    if (b.size() < 13) return false;
    qsizetype i = 13;
    if (At(b, 10) & 0x80) i += 3 * (qsizetype(2) << (At(b, 10) & 7));
    const auto subBlocks = [&] {
        while (i < b.size() && At(b, i) != 0) i += 1 + At(b, i);
        ++i; // the empty block
        return i <= b.size();
    };
    while (i < b.size()) {
        const quint8 block = At(b, i);
        if (block == 0x3B) return true;
        if (block == 0x21) {
            i += 2;
            if (!subBlocks()) return false;
        } else if (block == 0x2C) {
            if (i + 10 > b.size()) return false;
            const quint8 flags = At(b, i + 9);
            i += 10;
            if (flags & 0x80) i += 3 * (qsizetype(2) << (flags & 7));
            i += 1; // LZW minimum code size
            if (!subBlocks()) return false;
        } else {
            return true; // no block of GIF's: the decoder's to judge
        }
    }
    return false;
}

// PNG: chunks, each its length, type, data and CRC, up to IEND.
bool PngWhole(const QByteArray& b)
{
    qsizetype i = 8;
    while (i + 8 <= b.size()) {
        const qsizetype length = (qsizetype(At(b, i)) << 24) | (At(b, i + 1) << 16) | (At(b, i + 2) << 8) | At(b, i + 3);
        if (b.mid(i + 4, 4) == "IEND") return i + 12 <= b.size();
        i += 12 + length;
    }
    return false;
}

// BMP: the pixel rows (or, compressed, the image size the header gives)
// after the offset the header gives.
bool BmpWhole(const QByteArray& b)
{
    if (b.size() < 30) return false;
    const qint64 offset = Little(b, 10, 4);
    const quint32 header = Little(b, 14, 4);
    if (header < 12) return true;
    qint64 width, height, bits, compression = 0, image = 0;
    if (header == 12) {
        width = Little(b, 18, 2);
        height = Little(b, 20, 2);
        bits = Little(b, 24, 2);
    } else {
        if (b.size() < 38) return false;
        width = qint32(Little(b, 18, 4));
        height = std::abs(qint64(qint32(Little(b, 22, 4))));
        bits = Little(b, 28, 2);
        compression = Little(b, 30, 4);
        image = Little(b, 34, 4);
    }
    const bool rows = compression == 0 || compression == 3 || compression == 6;
    const qint64 need = rows ? ((width * bits + 31) / 32) * 4 * height : image;
    return offset + need <= b.size();
}

// Only a file that begins as its format does is held to its end: any other
// is the decoder's to refuse, in its own words.
bool EndsWhole(const QByteArray& format, const QByteArray& bytes)
{
    if (format == "jpeg" && bytes.startsWith("\xFF\xD8")) return JpegWhole(bytes);
    if (format == "gif" && bytes.startsWith("GIF8")) return GifWhole(bytes);
    if (format == "png" && bytes.startsWith("\x89PNG\r\n\x1A\n")) return PngWhole(bytes);
    if (format == "bmp" && bytes.startsWith("BM")) return BmpWhole(bytes);
    return true;
}

// What the decoders have to say while this thread decodes: libjpeg goes on
// past damage inside a file ("Corrupt JPEG data: premature end of data
// segment") and hands back a picture with grey where the damage was; its
// words reach only the message handler. Installed once, before any other
// message passes to the handler that was there.
class DecoderWarnings {
public:
    DecoderWarnings()
    {
        static std::once_flag installed;
        std::call_once(installed, [] { previous = qInstallMessageHandler(Handle); });
        outer_ = active;
        active = &words_;
    }
    ~DecoderWarnings() { active = outer_; }
    DecoderWarnings(const DecoderWarnings&) = delete;
    DecoderWarnings& operator=(const DecoderWarnings&) = delete;

    const QStringList& Words() const { return words_; }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        const bool decoder = context.category && std::strncmp(context.category, "qt.gui.imageio", 14) == 0;
        if (active && decoder && (type == QtWarningMsg || type == QtCriticalMsg)) {
            active->append(message);
            return;
        }
        if (previous) previous(type, context, message);
        else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }

    static inline QtMessageHandler previous = nullptr;
    static inline thread_local QStringList* active = nullptr;
    QStringList words_;
    QStringList* outer_ = nullptr;
};

EInvalidGraphic CutOff(const QString& fileName)
{
    EInvalidGraphic e(QStringLiteral("背景の画像ファイル「%1」は途中で切れています (ファイルの終わりが欠けています)。"
                                     "コピーやダウンロードをやり直してください")
                          .arg(fileName),
                      EInvalidGraphic::Kind::Undecodable, fileName);
    e.detail = QStringLiteral("the file ends before the picture does");
    return e;
}

} // namespace

QString PictureExt(const QString& fileName)
{
    return UpperCase(ExtractFileExt(fileName));
}

std::optional<QByteArray> PictureFormatFor(const QString& upperExt)
{
    if (upperExt == QLatin1String(".JPG")) return QByteArray("jpeg");
    if (upperExt == QLatin1String(".BMP")) return QByteArray("bmp");
    if (upperExt == QLatin1String(".PNG")) return QByteArray("png");
    if (upperExt == QLatin1String(".GIF")) return QByteArray("gif");
    return std::nullopt;
}

BackgroundPicture::BackgroundPicture(QImage image) : image_(std::move(image)), size_(image_.size())
{
}

BackgroundPicture::BackgroundPicture(QString fileName, QByteArray format, QByteArray bytes)
    : fileName_(std::move(fileName)), format_(std::move(format)), bytes_(std::move(bytes))
{
    QBuffer buffer(&bytes_);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format_);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    size_ = reader.size();
    if (size_.isValid() && Transposes(reader.transformation())) size_.transpose();
}

QImage BackgroundPicture::Decode(QSize device) const
{
    if (!image_.isNull()) {
        if (device.width() >= image_.width() && device.height() >= image_.height()) return image_;
        return image_.scaled(device.boundedTo(image_.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    AllowLargePictures();
    QByteArray bytes = bytes_; // shared, not copied
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format_);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    const QSize header = reader.size();
    if (header.isValid()) {
        // The scaled size is asked in the file's own orientation; a JPEG then
        // decodes at 1/2, 1/4 or 1/8 straight from its DCT.
        QSize want = device.boundedTo(size_);
        if (Transposes(reader.transformation())) want.transpose();
        if (want != header && !want.isEmpty()) reader.setScaledSize(want);
    }
    const DecoderWarnings warnings;
    QImage image = reader.read();
    if (!image.isNull() && !warnings.Words().isEmpty()) {
        // Decoded past damage: part of the picture is made up.
        EInvalidGraphic e(QStringLiteral("背景の画像ファイル「%1」は壊れています (%2)。コピーやダウンロードをやり直すか、画像編集"
                                         "ソフトで保存し直してください")
                              .arg(fileName_, warnings.Words().first()),
                          EInvalidGraphic::Kind::Undecodable, fileName_);
        e.detail = warnings.Words().first();
        throw e;
    }
    if (image.isNull()) {
        const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
        if (limit > 0 && header.isValid() && qint64(header.width()) * header.height() * 4 > limit)
            throw TooManyPixels(fileName_, header);
        EInvalidGraphic e(QStringLiteral("背景の画像ファイル「%1」を読み込めません: %2").arg(fileName_, reader.errorString()),
                          EInvalidGraphic::Kind::Undecodable, fileName_);
        e.detail = reader.errorString();
        throw e;
    }
    return image;
}

QImage BackgroundPicture::ImageFor(QSize device, bool keep) const
{
    device = device.expandedTo(QSize(1, 1));
    if (!kept_.isNull() && kept_.size() == device) return kept_;
    QImage image = Decode(device);
    if (keep) {
        // Kept in the format screens paint fastest and at the very size it
        // is drawn, so that a slider step copies pixels one to one rather
        // than converting or scaling them again; a copy also repaints any
        // part of the preview exactly as the whole.
        if (image.size() != device) image = image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        kept_ = image;
    }
    return image;
}

std::shared_ptr<const BackgroundPicture> ReadPicture(const QString& fileName, const QByteArray& format, QSize device,
                                                     const std::shared_ptr<const BackgroundPicture>& previous,
                                                     ChangeCheck check)
{
    const bool same = previous && previous->FileName() == fileName && previous->Format() == format;
    if (same && previous->watch && previous->watch->Unchanged()) {
        previous->ImageFor(device, true);
        return previous;
    }
    // Armed before the look, so that a change after it is reported.
    std::unique_ptr<FileWatch> watch = check == ChangeCheck::Reported ? FileWatch::Arm(fileName) : nullptr;
    // Non-blocking, so that opening a named pipe returns at once instead of
    // waiting for a writer; only a regular file is read at all.
    // A socket cannot even be opened: ask what the name is first.
    Descriptor file;
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) throw CannotOpen(fileName, errno);
    if (!S_ISREG(st.st_mode)) throw NotAFile(fileName);
    auto identityOf = [](const struct stat& s) {
        return BackgroundPicture::FileIdentity{quint64(s.st_dev),         quint64(s.st_ino),
                                               qint64(s.st_size),         qint64(s.st_mtim.tv_sec),
                                               qint64(s.st_mtim.tv_nsec), qint64(s.st_ctim.tv_sec),
                                               qint64(s.st_ctim.tv_nsec)};
    };
    // The file a slider step finds as it was: the same file, same contents
    // and same permissions (any change to these moves its change time), so
    // what was read from it stands. A removed file fails here at once.
    if (same && previous->identity == identityOf(st)) {
        previous->ImageFor(device, true);
        previous->watch = std::move(watch);
        return previous;
    }
    file.fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) throw CannotOpen(fileName, errno);
    // What was opened may have been put there after the look above.
    if (::fstat(file.fd, &st) != 0) throw CannotOpen(fileName, errno);
    if (!S_ISREG(st.st_mode)) throw NotAFile(fileName);
    if (st.st_size > kMaxPictureFileBytes) throw TooManyBytes(fileName);
    const BackgroundPicture::FileIdentity identity = identityOf(st);

    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            throw EInvalidGraphic(
                QStringLiteral("背景の画像ファイル「%1」を読み込めません: %2").arg(fileName, SystemError(error)),
                EInvalidGraphic::Kind::CannotRead, fileName, error);
        }
        if (n == 0) break;
        // A file still growing is held to the same limit.
        if (bytes.size() + n > kMaxPictureFileBytes) throw TooManyBytes(fileName);
        bytes.append(chunk, n);
    }
    if (!EndsWhole(format, bytes)) throw CutOff(fileName);
    auto picture = std::make_shared<BackgroundPicture>(fileName, format, std::move(bytes));
    picture->identity = identity;
    picture->watch = std::move(watch);
    // Only a JPEG decodes straight to a smaller size; any other format is
    // decoded whole before it is scaled, so its pixels are bounded before a
    // single one is decoded.
    if (format != "jpeg" && qint64(picture->Size().width()) * picture->Size().height() > kMaxWholePixels)
        throw TooManyPixels(fileName, picture->Size());
    // Decoded now, at the preview's size, so that a file that does not
    // decode fails this composition rather than the drawing.
    picture->ImageFor(device, true);
    return picture;
}
