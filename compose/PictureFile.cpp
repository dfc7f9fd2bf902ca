#include "compose/PictureFile.h"

#include "compose/SysUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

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
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull()) {
        throw EInvalidGraphic(
            QStringLiteral("背景の画像ファイル「%1」を読み込めません: %2").arg(fileName, reader.errorString()));
    }
    return image;
}
