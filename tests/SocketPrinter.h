#pragma once
// A printer of a test's own behind a PPD queue made as a user makes one
// (lpadmin -m MODEL, the socket backend): the driver's whole output for
// each job, exactly as it would reach the printer, read back by the test.
// The printer is a listener on a loopback port in a thread of the test's
// own process; each connection the backend makes is kept whole, from its
// first byte until the backend closes it. Its queue is named after the
// test's process, so that tests of either build run side by side, and it
// goes, with its jobs, when the test ends.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <cups/cups.h>

#include "QueueReady.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class SocketPrinter {
public:
    // model: a driver's model as lpinfo -m lists it, or a PPD file's path.
    explicit SocketPrinter(const QString& model, const QString& name = QStringLiteral("PochifudeKit"))
        : queue_(QStringLiteral("%1-%2-%3").arg(name).arg(::getpid()).arg(Made()))
    {
        if (!Listen()) return;
        listener_ = std::thread([this] { Serve(); });
        const bool file = model.startsWith(u'/');
        ready_ = Run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue_, QStringLiteral("-E"), QStringLiteral("-v"),
                                                 QStringLiteral("socket://127.0.0.1:%1").arg(port_),
                                                 file ? QStringLiteral("-P") : QStringLiteral("-m"), model}) &&
                 Converts();
    }
    ~SocketPrinter()
    {
        Run(QStringLiteral("cancel"), {QStringLiteral("-a"), queue_});
        Run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue_});
        stop_ = true;
        if (listener_.joinable()) listener_.join();
        if (socket_ >= 0) ::close(socket_);
    }
    SocketPrinter(const SocketPrinter&) = delete;
    SocketPrinter& operator=(const SocketPrinter&) = delete;

    bool Ready() const { return ready_; }
    QString Queue() const { return queue_; }
    int Port() const { return port_; }

    // The bytes of the next connection to have closed; nothing when none
    // closed within the time.
    std::optional<QByteArray> NextJob(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !jobs_.empty(); }))
            return std::nullopt;
        QByteArray job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }

private:
    // lpadmin warns on every queue made from a driver that drivers are
    // going away, which says nothing about the test.
    static bool Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    // A name once deleted is not taken again at once: cupsd may still be
    // busy with the queue that had it.
    static int Made()
    {
        static int made = 0;
        return ++made;
    }

    // Bound before the queue exists and never let go, so that no other
    // test can take the port in between.
    bool Listen()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 4) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        port_ = ntohs(address.sin_port);
        return true;
    }

    // One connection at a time, as a printer takes one job at a time; the
    // backend waits for the printer to close once it has sent everything,
    // so the connection is closed as soon as the backend has shut its side.
    void Serve()
    {
        while (!stop_) {
            pollfd waiting{socket_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            QByteArray job;
            char buffer[65536];
            while (!stop_) {
                pollfd reading{connection, POLLIN, 0};
                if (::poll(&reading, 1, 100) <= 0) continue;
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                job.append(buffer, qsizetype(got));
            }
            ::close(connection);
            if (stop_) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                jobs_.push_back(std::move(job));
            }
            arrived_.notify_all();
        }
    }

    bool Converts() const
    {
        return QueueConverts(
            queue_, [](const char* model) { return !std::strstr(model, "Raw"); },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    }

    QString queue_;
    int socket_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread listener_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<QByteArray> jobs_;
};

// A machine without the drivers skips what needs them; CI, which installs
// them, fails.
#define REQUIRE(condition, message)                                        \
    do {                                                                   \
        if (!(condition)) {                                                \
            if (qgetenv("CI") == "true") FAIL() << message;               \
            GTEST_SKIP() << message;                                       \
        }                                                                  \
    } while (false)
