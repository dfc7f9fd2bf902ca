#pragma once
// Reading the background picture. The decoder is chosen by the file's
// extension alone and the content never picks another one.

#include "compose/FileWatch.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

// The upper-cased extension a picture file's decoder is chosen by: ".JPG"
// for "photo.jpg", empty for a name without one.
QString PictureExt(const QString& fileName);

// The image format for an upper-cased extension: ".JPG", ".BMP", ".PNG" or
// ".GIF"; nothing for any other, which the program does not open.
std::optional<QByteArray> PictureFormatFor(const QString& upperExt);

// The largest picture file read at all, and the most pixels a picture in a
// format without scaled decoding (anything but JPEG) may have: it is decoded
// whole, 4 bytes a pixel, before it is scaled to the size it is drawn at.
inline constexpr qint64 kMaxPictureFileBytes = 256 * 1024 * 1024;
inline constexpr qint64 kMaxWholePixels = 8192 * 8192;

// A picture as the envelope holds it: the file's compressed bytes, decoded
// at the size it is drawn at, never larger. A photo of 48 megapixels costs
// the preview a few hundred kilobytes and the printer only the pixels the
// printed rectangle has.
class BackgroundPicture {
public:
    // A picture already decoded (drawn as it is, scaled for the device).
    explicit BackgroundPicture(QImage image);
    // The bytes of a file in format; nothing is decoded yet.
    BackgroundPicture(QString fileName, QByteArray format, QByteArray bytes);

    // The picture upright (EXIF orientation applied), at no more than
    // device pixels nor its own size, for a rectangle of device pixels.
    // keep: hold on to it, scaled to exactly the device size, for the next
    // call with the same size (the preview's copy); the printer's copies are
    // not kept. Raises EInvalidGraphic when the bytes cannot be decoded.
    QImage ImageFor(QSize device, bool keep) const;

    // Its size upright, from the header.
    QSize Size() const { return size_; }
    bool IsNull() const { return size_.isEmpty(); }

    // What identified the open file it came from: device, inode, size and
    // both times, so that a file replaced or rewritten is read again.
    struct FileIdentity {
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };
    FileIdentity identity;
    // What vouches that the file still has that identity without looking:
    // set when the picture was read with ChangeCheck::Reported and the file
    // can be watched; renewed by the read that looks again.
    mutable std::unique_ptr<FileWatch> watch;
    QString FileName() const { return fileName_; }
    QByteArray Format() const { return format_; }

private:
    QImage Decode(QSize device) const;

    QString fileName_;
    QByteArray format_;
    QByteArray bytes_;
    QImage image_; // for a picture made from an image
    QSize size_;
    mutable QImage kept_;
};

// How a later read of the same file finds out whether it changed: by asking
// the file system each time, or from the kernel's reports (FileWatch) taken
// by this thread's event loop, where they cover every change; the window
// reads the picture again at every slider step.
enum class ChangeCheck { EachRead, Reported };

// Opens fileName (a regular file only, and without ever blocking: a pipe or
// a device is refused at once), reads it and checks that it decodes as
// format at the size it is drawn at, device pixels. previous: the picture
// this file gave last time, reused when the file is the same one unchanged
// (found out as check says). A file larger than kMaxPictureFileBytes, or one
// that would be decoded whole with more than kMaxWholePixels, is refused
// before it is decoded. Raises EInvalidGraphic, naming the file and the
// reason.
std::shared_ptr<const BackgroundPicture> ReadPicture(const QString& fileName, const QByteArray& format,
                                                     QSize device,
                                                     const std::shared_ptr<const BackgroundPicture>& previous = nullptr,
                                                     ChangeCheck check = ChangeCheck::EachRead);

