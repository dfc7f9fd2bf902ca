/*
 * Finds and upper-cases file extensions by plain text work, without touching the disk.
 */
#include "compose/FileExt.h"

QString ExtractFileExt(const QString& fileName)
{
    for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
        const QChar c = fileName[i];
        // "a.tar.gz" gives ".gz", ".png" gives nothing.
        if (c == u'.') return i == 0 ? QString() : fileName.mid(i);
        if (c == u'/' || c == u'\\' || c == u':') return QString();
    }
    return QString();
}

QString UpperCase(const QString& text)
{
    return text.toUpper();
}
