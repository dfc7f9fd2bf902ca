/*
 * Words a printing failure as one message for whoever reads it. An EPrinter goes in with its kind,
 * subject, error, size and detail. For the window its Message comes out unchanged; for the command
 * line the kind picks a Japanese or English sentence with the command or option that helps. A
 * failed write takes its reason from WriteReason, which turns an errno into words and can also be
 * called on its own. Nothing is kept between calls.
 */
#include "print/PrinterError.h"

#include <cerrno>
#include <cstring>

// english counts only for the command line: the window's branch returns before it is looked at.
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
        // 0 means the errno is unknown. It shares EIO's words because strerror(0) would describe a
        // success.
        case 0:
        case EIO: return QStringLiteral("書き込み中にエラーが発生しました");
        // strerror answers in the language and encoding of the process's locale, hence
        // fromLocal8Bit.
        default: return QString::fromLocal8Bit(std::strerror(error));
        }
    }
    // The English goes through fromLatin1, so a character outside Latin-1 in it would come out
    // garbled.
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
    // EIO and 0 both land here, 0 being worded as EIO. Only the advice follows english; the reason
    // keeps the locale's language. In the C locale, 0 in English gives "Input/output error: check
    // the disk and run again".
    default:
        return QString::fromLocal8Bit(std::strerror(error ? error : EIO)) +
               tr(u"。ディスクを確かめてからもう一度実行してください", ": check the disk and run again");
    }
}

QString PrinterErrorText(const EPrinter& e, Voice voice, bool english, const QString& sheet)
{
    // The window's words are the error's own: they say what to do in the
    // window, where it was raised.
    if (voice == Voice::Window) return e.Message;
    // Both languages get the same arguments in the same order, so %1 and %2 must mean the same in
    // either text.
    const auto say = [english](const QString& japanese, const QString& englishText, const auto&... args) {
        const QString text = english ? englishText : japanese;
        // With no arguments the text is returned untouched, so a % inside a Message is not taken
        // for a placeholder.
        if constexpr (sizeof...(args) == 0) {
            return text;
        } else {
            // All arguments go in at once: a file name that contains "%2" is not filled in again
            // by the second one.
            return text.arg(args...);
        }
    };
    const QString shown = e.subject == QStringLiteral("-") ? say(QStringLiteral("標準出力"), QStringLiteral("standard output"))
                                                          : e.subject;
    // Starts with a space so that it can follow a word directly, and is empty when no front fits.
    // A size of 90 by 169 gives " (fronts up to 90 × 169 mm do)".
    const QString largestFront =
        e.size.isEmpty() ? QString()
                         : QStringLiteral(" (fronts up to %1 × %2 mm do)").arg(e.size.width()).arg(e.size.height());
    using Kind = EPrinter::Kind;
    // There is no default, so a compiler that checks enum switches can point out a new Kind
    // without words here.
    switch (e.kind) {
    case Kind::NoSpooler:
        return say(QStringLiteral("印刷の管理サービス CUPS (%1) が応答しません。動いているか確かめるか (lpstat -r)、"
                                  "--output で PDF に保存してください"),
                   QStringLiteral("the print service CUPS (%1) does not answer: check that it runs (lpstat -r), or "
                                  "save to a PDF with --output"),
                   e.subject);
    case Kind::QueueNotFound:
        return say(QStringLiteral("プリンター「%1」はありません。lpstat -e でプリンターの一覧を表示できます"),
                   QStringLiteral("there is no printer called %1: lpstat -e lists the printers"),
                   e.subject);
    case Kind::QueueStopped:
        return say(QStringLiteral("プリンター「%1」は停止しています。cupsenable %1 で再開してからもう一度実行してください"),
                   QStringLiteral("the printer %1 is stopped: start it with cupsenable %1 and run again"),
                   e.subject);
    case Kind::QueueRefusing:
        return say(QStringLiteral("プリンター「%1」は印刷を受け付けていません。cupsaccept %1 で受け付けるようにしてからもう一度"
                                  "実行してください"),
                   QStringLiteral("the printer %1 does not accept jobs: let it with cupsaccept %1 and run again"),
                   e.subject);
    // %2 brings its own brackets and leading space, so an empty detail leaves no gap in the
    // sentence.
    case Kind::JobRefused:
        // The spooler's own reason ("Too many active jobs") is kept.
        return say(QStringLiteral("プリンター「%1」が印刷を受け付けませんでした%2。lpstat -p %1 で状態を確かめてください"),
                   QStringLiteral("the printer %1 did not take the job%2: check it with lpstat -p %1"),
                   e.subject, e.detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(e.detail));
    case Kind::RawQueue:
        return say(QStringLiteral("プリンター「%1」にはドライバーが設定されていません (Raw キュー)。このままではプリンターに PDF "
                                  "がそのまま送られます。lpadmin -p %1 -m で機種のドライバーを設定するか、プリンターの設定で"
                                  "設定し直してください"),
                   QStringLiteral("the printer %1 is a raw queue, with no driver: it would be sent the PDF as it is; "
                                  "give it its model's driver (lpadmin -p %1 -m MODEL, or the printer settings)"),
                   e.subject);
    // error is the job's id here, not an errno, and must not reach WriteReason.
    case Kind::JobNotConfirmed:
        return say(QStringLiteral("印刷の管理サービス CUPS が文書の受け取りを確認しなかったため、プリンター「%1」のジョブ %2 を"
                                  "取り消しました。lpstat -r で CUPS が動いているか確かめてから、もう一度実行してください"),
                   QStringLiteral("the print service CUPS did not confirm it had the document, so job %2 on %1 was "
                                  "cancelled: check that CUPS runs (lpstat -r) and run again"),
                   e.subject, QString::number(e.error));
    // For the subject "-" and ENOSPC the English reads "cannot write standard output: the disk is
    // full: free some space and run again".
    case Kind::CannotWrite:
        return say(QStringLiteral("%1 に書き込めません: %2"), QStringLiteral("cannot write %1: %2"), shown,
                   WriteReason(e.error, Voice::CommandLine, english));
    case Kind::Exists:
        return say(QStringLiteral("%1 は既にあります。別の名前にするか、--force で置き換えてください"),
                   QStringLiteral("%1 exists already: choose another name, or add --force to replace it"), e.subject);
    case Kind::NotAFile:
        return say(QStringLiteral("%1 は通常のファイルではないので置き換えません。別の名前を指定してください"),
                   QStringLiteral("%1 is not a regular file and is never replaced: choose another name"),
                   e.subject);
    // The English is filled in before say gets it, so that Message goes through without
    // placeholders being replaced. An empty sheet reads "the chosen sheet".
    case Kind::NetDoesNotFit:
        // The window's words name the sheet and the largest front that fits.
        return say(e.Message + QStringLiteral("。--paper を小さくするか、--net なしで印刷してください"),
                   QStringLiteral("a net of the front %1 does not fit on the %2 sheet%3: choose a smaller --paper, or "
                                  "print without --net")
                       .arg(e.subject, sheet.isEmpty() ? QStringLiteral("chosen") : sheet, largestFront));
    case Kind::CarrierDoesNotFit:
        return say(e.Message + QStringLiteral("。--paper を小さくするか、--carrier なしで印刷してください"),
                   QStringLiteral("the front %1 does not fit the carrier sheet's printable area%2: choose a smaller "
                                  "--paper, or print without --carrier")
                       .arg(e.subject, largestFront));
    case Kind::Other: break;
    }
    // Message is passed on as raised in either language; english changes only the words before it.
    return say(e.Message, QStringLiteral("printing failed: %1").arg(e.Message));
}
