// pochifude-batch: prints a list of names, one envelope each.

#include "batch/Batch.h"
#include "batch/FollowJob.h"
#include "print/Printer.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <new>
#include <unistd.h>

namespace {

// Standard error as the program found it: what the program says goes here
// even while standard error itself is quietened (see RunBatch).
FILE* messages = stderr;

void Print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Qt's own warnings (a runtime folder not set, a font it guessed) are not
// for the person running a command: only what goes wrong for good is shown.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) Print(messages, message + u'\n');
}

// Ctrl-C, a kill, a closed terminal or any other signal that ends the
// program while a job or a preview is written or handed to the spooler: the
// half-made file goes, and the program ends as the signal asks.
void Interrupted(int signal)
{
    RemoveOpenJobFile();
    RemoveOpenPreviewFile();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Every signal whose default is to end the program, but SIGPIPE (see
// main) and SIGKILL and SIGSTOP, which cannot be caught. The faults a
// sanitizer reports are left to it.
constexpr int kEndingSignals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
    SIGPWR, SIGSTKFLT, SIGABRT,
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
#endif
};

QString Tr(const char* japanese, const char* english)
{
    return QString::fromUtf8(JapaneseMessages() ? japanese : english);
}

} // namespace

int main(int argc, char** argv)
{
    for (const int signal : kEndingSignals) {
        struct sigaction action {};
        action.sa_handler = Interrupted;
        sigemptyset(&action.sa_mask);
        // A second signal while the files go waits for the first to end it.
        for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
    // Progress and messages to a pipe whose reader has gone (| head) are
    // lost, and the run goes on; a PDF to such a pipe fails with a message.
    std::signal(SIGPIPE, SIG_IGN);
    if (const int copy = ::dup(STDERR_FILENO); copy >= 0) {
        if (FILE* stream = ::fdopen(copy, "w")) messages = stream;
    }
    // No window: runs on a server or over ssh as well.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietMessages);
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    const auto fail = [](const QString& message, int exitCode) {
        Print(messages, QStringLiteral("pochifude-batch: %1\n").arg(QString(message).replace(u'\n', u' ')));
        return exitCode;
    };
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
        const auto progress = [terminal](int done, int total) {
            if (terminal) {
                Print(messages, QStringLiteral("\r%1/%2").arg(done).arg(total));
                if (done == total) Print(messages, QStringLiteral("\n"));
            } else if (done == total || done % 10 == 0) {
                Print(messages, QStringLiteral("%1/%2\n").arg(done).arg(total));
            }
        };
        const auto note = [](const QString& text) {
            Print(messages, QStringLiteral("pochifude-batch: %1\n").arg(QString(text).replace(u'\n', u' ')));
        };
        const BatchResult result = RunBatch(options, progress, note);
        for (const QString& warning : result.warnings) note(warning);
        QString where = !options.printer.isEmpty()            ? options.printer
                        : options.output == kStandardOutput ? Tr("標準出力", "standard output")
                                                            : options.output;
        // The spooler's id for the job, to follow or cancel it with lpstat
        // and cancel.
        if (!options.printer.isEmpty() && result.jobId > 0)
            where += Tr(" (ジョブ %1)", " (job %1)").arg(result.jobId);
        if (!options.preview.isEmpty()) {
            Print(messages, Tr("1 枚目を %1 に保存しました\n", "the first envelope is in %1\n").arg(options.preview));
        } else if (options.calibrationSheet) {
            Print(messages, Tr("位置合わせシートを %1 に出力しました\n", "calibration sheet to %1\n").arg(where));
        } else if (options.carrierGuide) {
            Print(messages, Tr("台紙の見本を %1 に出力しました\n", "carrier guide to %1\n").arg(where));
        } else {
            Print(messages, Tr("%1 枚を %2 に出力しました\n", "%1 envelope(s) to %2\n").arg(result.envelopes).arg(where));
        }
        if (result.jobId > 0) {
            // The job's id on its own line, as lp gives it; then the job is
            // followed until the printer has it, unless told not to wait.
            Print(stdout, QStringLiteral("%1-%2\n").arg(options.printer).arg(result.jobId));
            if (options.waitSeconds > 0)
                return int(FollowJob(options.printer, result.jobId, std::chrono::seconds(options.waitSeconds), note));
        }
        return 0;
    } catch (const BatchError& e) {
        return fail(e.message, e.exitCode);
    } catch (const std::bad_alloc&) {
        return fail(Tr("メモリーが足りません。一覧を分けるか、ほかのプログラムを閉じてからもう一度実行してください",
                       "out of memory: split the list or close other programs, and run again"),
                    1);
    } catch (const std::exception& e) {
        return fail(Tr("予期しないエラーです: %1", "unexpected error: %1").arg(QString::fromLocal8Bit(e.what())), 1);
    }
}
