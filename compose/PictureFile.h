#pragma once
// Reading the background picture. The decoder is chosen by the file's
// extension alone and the content never picks another one.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// The image format for an upper-cased extension: ".JPG", ".BMP", ".PNG" or
// ".GIF"; nothing for any other, which the program does not open.
std::optional<QByteArray> PictureFormatFor(const QString& upperExt);

// Decodes fileName as format (the first frame of a GIF). Raises
// EInvalidGraphic, naming the file and the reason, when it cannot be opened
// or decoded, or is too large to decode.
QImage ReadPicture(const QString& fileName, const QByteArray& format);
