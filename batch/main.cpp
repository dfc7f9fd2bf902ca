// pochifude-batch: prints a list of names, one envelope each.

#include "batch/Batch.h"

#include <QGuiApplication>

#include <cstdio>
#include <unistd.h>

namespace {

void Print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

// Qt's own warnings (a runtime folder not set, a font it guessed) are not
// for the person running a command: only what goes wrong for good is shown.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) Print(stderr, message + u'\n');
}

} // namespace

int main(int argc, char** argv)
{
    // No window: runs on a server or over ssh as well.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietMessages);
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    try {
        const BatchOptions options = ParseBatchArguments(arguments);
        if (options.help) {
            Print(stdout, BatchUsage());
            return 0;
        }
        if (options.version) {
            Print(stdout, BatchVersion() + u'\n');
            return 0;
        }
        // A counter that redraws itself on a terminal; plain lines for a log.
        const bool terminal = isatty(STDERR_FILENO);
        const BatchResult result = RunBatch(options, [terminal](int done, int total) {
            if (terminal) {
                Print(stderr, QStringLiteral("\r%1/%2").arg(done).arg(total));
                if (done == total) Print(stderr, QStringLiteral("\n"));
            } else if (done == total || done % 10 == 0) {
                Print(stderr, QStringLiteral("%1/%2\n").arg(done).arg(total));
            }
        });
        for (const QString& warning : result.warnings)
            Print(stderr, QStringLiteral("pochifude-batch: %1\n").arg(QString(warning).replace(u'\n', u' ')));
        const QString where = options.printer.isEmpty() ? options.output : options.printer;
        if (options.calibrationSheet) {
            Print(stderr, (JapaneseMessages() ? QStringLiteral("位置合わせシートを %1 に出力しました\n")
                                              : QStringLiteral("calibration sheet to %1\n"))
                              .arg(where));
        } else {
            Print(stderr, (JapaneseMessages() ? QStringLiteral("%1 枚を %2 に出力しました\n")
                                              : QStringLiteral("%1 envelope(s) to %2\n"))
                              .arg(result.envelopes)
                              .arg(where));
        }
        return 0;
    } catch (const BatchError& e) {
        Print(stderr, QStringLiteral("pochifude-batch: %1\n").arg(QString(e.message).replace(u'\n', u' ')));
        return e.exitCode;
    }
}
