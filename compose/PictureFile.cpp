#include "compose/PictureFile.h"

#include "compose/SysUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <sys/stat.h>

namespace {

// The last picture decoded, with what identified its file then. A slider
// dragged over a large photo would otherwise decode it at every step; the
// identity is taken afresh from the open file each time, so a file replaced
// or rewritten on disk is decoded again.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    friend bool operator==(const FileIdentity& a, const FileIdentity& b)
    {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
               a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

struct DecodedPicture {
    QString fileName;
    QByteArray format;
    FileIdentity identity;
    QImage image;
};

DecodedPicture& LastDecoded()
{
    static DecodedPicture last;
    return last;
}

std::optional<FileIdentity> IdentityOf(const QFile& file)
{
    struct stat st {};
    if (fstat(file.handle(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

} // namespace

std::optional<QByteArray> PictureFormatFor(const QString& upperExt)
{
    if (upperExt == QLatin1String(".JPG")) return QByteArray("jpeg");
    if (upperExt == QLatin1String(".BMP")) return QByteArray("bmp");
    if (upperExt == QLatin1String(".PNG")) return QByteArray("png");
    if (upperExt == QLatin1String(".GIF")) return QByteArray("gif");
    return std::nullopt;
}

QImage ReadPicture(const QString& fileName, const QByteArray& format)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EInvalidGraphic(QStringLiteral("背景の画像ファイル「%1」を開けません: %2").arg(fileName, file.errorString()));
    }
    const std::optional<FileIdentity> identity = IdentityOf(file);
    DecodedPicture& last = LastDecoded();
    if (identity && last.fileName == fileName && last.format == format && last.identity == *identity)
        return last.image;

    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size(); // from the header, before decoding
    QImage image = reader.read();
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (image.isNull() && limit > 0 && size.isValid() && qint64(size.width()) * size.height() * 4 > limit) {
        throw EInvalidGraphic(QStringLiteral("背景の画像ファイル「%1」は大きすぎて読み込めません (%2 × %3 ピクセル)")
                                  .arg(fileName)
                                  .arg(size.width())
                                  .arg(size.height()));
    }
    if (image.isNull()) {
        throw EInvalidGraphic(
            QStringLiteral("背景の画像ファイル「%1」を読み込めません: %2").arg(fileName, reader.errorString()));
    }
    if (identity) last = DecodedPicture{fileName, format, *identity, image};
    return image;
}
