#pragma once
// The real spooler in tests: the cups-pdf test queues, each job followed
// until it is done, and the PDF it left.

#include "compose/SysUtils.h"
#include "print/Printer.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cups/cups.h>

#include <optional>
#include <pwd.h>
#include <unistd.h>

inline bool SpoolerRunning()
{
    QStringList queues;
    try {
        queues = PrinterQueues();
    } catch (const EPrinter&) {
        return false;
    }
    for (const char* queue : {"PochifudeTestA4", "PochifudeTestSmall", "PochifudeTestMargins", "PochifudeTestDefault",
                              "PochifudeTestA5Landscape"})
        if (!queues.contains(QLatin1String(queue))) return false;
    return true;
}

// The spooler is shared with whatever else runs on the machine, and CUPS
// refuses every new job, on every queue, once it holds its limit of active
// jobs (MaxJobs in cupsd.conf, 500 unless set; 0 is none). A test that
// relies on its jobs being taken says so, naming that reason, rather than
// failing later on an expectation the spooler never let it meet. Empty:
// the spooler takes jobs.
inline QString SpoolerRefusesJobs()
{
    int limit = 500;
    QFile conf(qEnvironmentVariable("CUPS_SERVERROOT", QStringLiteral("/etc/cups")) + QStringLiteral("/cupsd.conf"));
    if (conf.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : conf.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() == 2 && words[0] == "MaxJobs") limit = words[1].toInt();
        }
    }
    cups_job_t* jobs = nullptr;
    const int active = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(active, jobs);
    if (limit <= 0 || active < limit) return QString();
    return QStringLiteral("the spooler takes no more jobs: it holds %1 active jobs, its limit (MaxJobs) is %2 "
                          "(\"Too many active jobs\"); cancel them with cancel -a or raise the limit")
        .arg(active)
        .arg(limit);
}

// Under CI a missing test queue is a failure, never a skip.
#define REQUIRE_SPOOLER()                                                                  \
    do {                                                                                   \
        if (!SpoolerRunning()) {                                                           \
            if (qgetenv("CI") == "true") QFAIL("the cups-pdf test queues are missing");    \
            QSKIP("no test queue: run scripts/cups-test-queues");                          \
        }                                                                                  \
        const QString refused = SpoolerRefusesJobs();                                      \
        if (!refused.isEmpty()) QFAIL(qPrintable(refused));                                \
    } while (false)

// A driverless test printer's queue (scripts/cups-test-queues makes them),
// with the spooler: under CI a missing one fails the test, never skips it.
#define REQUIRE_DRIVERLESS_QUEUE(queue)                                                    \
    do {                                                                                   \
        REQUIRE_SPOOLER();                                                                 \
        if (!PrinterQueues().contains(queue)) {                                            \
            if (qgetenv("CI") == "true") QFAIL("the driverless test printers are missing"); \
            QSKIP("no driverless test printer: run scripts/cups-test-queues");             \
        }                                                                                  \
    } while (false)

// The same for a GoogleTest test.
#define REQUIRE_SPOOLER_GTEST()                                                            \
    do {                                                                                   \
        if (!SpoolerRunning()) {                                                           \
            if (qgetenv("CI") == "true") FAIL() << "the cups-pdf test queues are missing"; \
            GTEST_SKIP() << "no test queue: run scripts/cups-test-queues";                 \
        }                                                                                  \
        const QString refused = SpoolerRefusesJobs();                                      \
        if (!refused.isEmpty()) FAIL() << refused.toStdString();                           \
    } while (false)

inline QString Run(const QString& program, const QStringList& args)
{
    QProcess p;
    // Unread, a tool's warnings (pdftoppm's, one a glyph of a spooled page's
    // fonts) would fill the pipe and stall it.
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The state the spooler gives a job once it has finished with it
// (completed, cancelled or aborted); nothing while the job is still to
// print, or when the wait runs out.
inline std::optional<ipp_jstate_t> WaitForJob(int jobId)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        cups_job_t* jobs = nullptr;
        const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_COMPLETED);
        std::optional<ipp_jstate_t> done;
        for (int i = 0; i < n; ++i)
            if (jobs[i].id == jobId) done = jobs[i].state;
        cupsFreeJobs(n, jobs);
        if (done) return done;
        QTest::qWait(50);
    }
    return std::nullopt;
}

// The PDF cups-pdf wrote for a completed job. The test queues' cups-pdf
// instance puts the job's id in every file name, so the file is the job's
// own whatever other jobs ran beside it. Empty, with a warning that says
// why, when there is none.
inline QString JobPdf(int jobId)
{
    const std::optional<ipp_jstate_t> finished = WaitForJob(jobId);
    if (!finished) {
        qWarning("job %d: not finished after 60 s", jobId);
        return QString();
    }
    if (*finished != IPP_JSTATE_COMPLETED) {
        qWarning("job %d: ended in state %d, not completed (see /var/log/cups/error_log)", jobId, int(*finished));
        return QString();
    }
    // cups-pdf writes into the job owner's home as the password file has it.
    const passwd* user = getpwuid(getuid());
    const QDir out(QDir(QString::fromLocal8Bit(user ? user->pw_dir : "/root")).filePath(QStringLiteral("PDF")));
    // "job_12-title.pdf", or "name-job_12.pdf" for a job without a title.
    const QStringList patterns{QStringLiteral("job_%1-*.pdf").arg(jobId), QStringLiteral("*-job_%1.pdf").arg(jobId)};
    QElapsedTimer timer;
    timer.start();
    QStringList seen;
    while (timer.elapsed() < 10000) {
        const QFileInfoList files = out.entryInfoList(patterns, QDir::Files);
        seen.clear();
        for (const QFileInfo& file : files) seen << QStringLiteral("%1 (%2 bytes)").arg(file.fileName()).arg(file.size());
        if (files.size() == 1 && files.first().size() > 0 &&
            Run(QStringLiteral("pdfinfo"), {files.first().filePath()}).contains(QStringLiteral("Pages:")))
            return files.first().filePath();
        QTest::qWait(50);
    }
    qWarning("job %d: completed, but no one whole PDF of it in %s after 10 s: %s", jobId, qPrintable(out.path()),
             seen.isEmpty() ? "no file" : qPrintable(seen.join(QStringLiteral(", "))));
    return QString();
}

inline QSizeF PageSizeOf(const QString& pdf)
{
    const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
    const auto m = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

// One page of a PDF rasterised at dpi.
inline QImage Rasterise(const QString& pdf, int dpi, int page = 1)
{
    QTemporaryDir dir;
    Run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QString::number(page),
                                     QStringLiteral("-l"), QString::number(page), QStringLiteral("-png"),
                                     QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("page"))});
    return QImage(dir.filePath(QStringLiteral("page.png"))).convertToFormat(QImage::Format_RGB32);
}

