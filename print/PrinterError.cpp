#include "print/PrinterError.h"

#include <cerrno>
#include <cstring>

QString WriteReason(int error, Voice voice, bool english)
{
    // The window's box says what happened; the command line what to do too.
    if (voice == Voice::Window) {
        switch (error) {
        case ENOSPC:
        case EDQUOT: return QStringLiteral("ディスクの空き容量が足りません");
        case EACCES:
        case EPERM:
        case EROFS: return QStringLiteral("書き込みが許可されていません");
        case ENOENT: return QStringLiteral("フォルダーが見つかりません");
        case 0:
        case EIO: return QStringLiteral("書き込み中にエラーが発生しました");
        default: return QString::fromLocal8Bit(std::strerror(error));
        }
    }
    const auto tr = [english](const char16_t* japanese, const char* englishText) {
        return english ? QString::fromLatin1(englishText) : QString::fromUtf16(japanese);
    };
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return tr(u"ディスクの空き容量が足りません。空きを作ってからもう一度実行してください",
                  "the disk is full: free some space and run again");
    case EACCES:
    case EPERM:
    case EROFS:
        return tr(u"書き込みが許可されていません。別のフォルダーを指定してください",
                  "writing there is not allowed: choose another folder");
    case ENOENT:
        return tr(u"フォルダーがありません。作ってからもう一度実行してください",
                  "the folder does not exist: create it and run again");
    default:
        return QString::fromLocal8Bit(std::strerror(error ? error : EIO)) +
               tr(u"。ディスクを確かめてからもう一度実行してください", ": check the disk and run again");
    }
}
