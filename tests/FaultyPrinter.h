#pragma once
// Driverless test printers (CUPS's reference IPP Everywhere printer,
// ippeveprinter): where each keeps what it received, and one of a test's
// own with the photo inkjet's papers.

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <cups/cups.h>

#include "QueueReady.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Where each printer keeps what it received (ippeveprinter -k -d).
inline QDir Received(const QString& queue)
{
    const QByteArray root = qgetenv("POCHIFUDE_PRINTERS");
    return QDir(QDir(root.isEmpty() ? QStringLiteral("/tmp/pochifude-printers") : QString::fromLocal8Bit(root))
                    .filePath(queue));
}

// A driverless printer of a test's own, to be ended, hung or emptied of
// paper: its queue, its jobs and the printer itself go when the test ends.
// Its queue is named after the test's process and its port is one the
// system had free, so that any number of tests, of either build, each have
// their own side by side.
class FaultyPrinter {
public:
    explicit FaultyPrinter(const QString& name = QStringLiteral("PochifudeEveFaulty"))
        : queue_(QStringLiteral("%1-%2-%3").arg(name).arg(::getpid()).arg(Made())), port_(FreePort())
    {
        const QDir root = Received(QString());
        QDir().mkpath(Received(queue_).path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + root.filePath(QStringLiteral("bus.sock")));
        printer_.setProcessEnvironment(env);
        printer_.setStandardOutputFile(QProcess::nullDevice());
        printer_.setStandardErrorFile(QProcess::nullDevice());
        if (port_ == 0) return;
        printer_.start(QStringLiteral("ippeveprinter"),
                       {QStringLiteral("-a"), QStringLiteral(POCHIFUDE_PRINTER_ATTRIBUTES "/photo.conf"),
                        QStringLiteral("-n"), QStringLiteral("localhost"), QStringLiteral("-p"), QString::number(port_),
                        QStringLiteral("-r"), QStringLiteral("off"), QStringLiteral("-k"), QStringLiteral("-d"),
                        Received(queue_).path(), queue_});
        if (!printer_.waitForStarted()) return;
        for (int i = 0; i < 100 && !Answers() && printer_.state() == QProcess::Running; ++i) QTest::qWait(50);
        // The queue is made from the PPD cupsd made for the shared photo
        // printer, which has the same attributes, not with "-m everywhere":
        // cupsd makes that PPD in a thread of its own and adds the queue's
        // filters from it while it converts other queues' jobs, and under a
        // suite printing in parallel a job of another queue then failed to
        // convert ("Unable to convert file 0 to printable format").
        QTemporaryDir ppdDir;
        const QString ppd = ppdDir.filePath(QStringLiteral("photo.ppd"));
        ready_ = Answers() &&
                 QProcess::execute(QStringLiteral("curl"),
                                   {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), ppd,
                                    QStringLiteral("http://localhost:631/printers/PochifudeEvePhoto.ppd")}) == 0 &&
                 QProcess::execute(QStringLiteral("lpadmin"),
                                   {QStringLiteral("-p"), queue_, QStringLiteral("-E"), QStringLiteral("-v"),
                                    QStringLiteral("ipp://localhost:%1/ipp/print").arg(port_), QStringLiteral("-P"),
                                    ppd}) == 0 &&
                 Converts();
    }
    ~FaultyPrinter()
    {
        if (printer_.state() != QProcess::NotRunning) {
            ::kill(pid_t(printer_.processId()), SIGCONT);
            printer_.kill();
            printer_.waitForFinished();
        }
        QProcess::execute(QStringLiteral("cancel"), {QStringLiteral("-a"), queue_});
        QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue_});
        QDir(Received(queue_)).removeRecursively();
    }
    bool Ready() const { return ready_; }
    QString Queue() const { return queue_; }
    void End()
    {
        printer_.kill();
        printer_.waitForFinished();
    }
    void Hang() { ::kill(pid_t(printer_.processId()), SIGSTOP); }
    // Its tray emptied, as through its web page.
    bool RunOutOfPaper()
    {
        return QProcess::execute(QStringLiteral("curl"),
                                 {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-f"),
                                  QStringLiteral("http://localhost:%1/media?size0=iso_a4_210x297mm&type0=stationery&level0=0")
                                      .arg(port_)}) == 0;
    }

private:
    // A name once deleted is not taken again at once: cupsd may still be
    // busy with the queue that had it.
    static int Made()
    {
        static int made = 0;
        return ++made;
    }

    // A port nothing listens on now; ippeveprinter takes it a moment later.
    static int FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        if (fd >= 0) ::close(fd);
        return bound ? ntohs(address.sin_port) : 0;
    }

    bool Converts() const
    {
        return QueueConverts(
            queue_, [](const char* model) { return std::strstr(model, "IPP Everywhere") != nullptr; },
            [] { QTest::qWait(50); });
    }

    bool Answers() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port_));
        const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return answers;
    }

    QString queue_;
    int port_;
    QProcess printer_;
    bool ready_ = false;
};

