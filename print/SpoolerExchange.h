#pragma once
// The time-limited exchange with the spooler that every question and job of
// the print layer goes through: a connection of our own with time limits, a
// deadline on each whole exchange, one request and its answer. For print/
// alone; the rest of the program sees print/Spooler.h.

#include "print/Spooler.h"

#include <cups/cups.h>

#include <QPageLayout>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>

namespace spooler {

// How long the spooler may keep the window waiting, connecting and then
// for each answer, before the press fails with a message.
constexpr int kConnectMilliseconds = 3000;
constexpr double kAnswerSeconds = 5.0;
// A look-up is a small question, answered at once or not at all. CUPS
// waits a further second for each question's go-ahead, so an unanswered
// look-up ends after about three seconds.
constexpr double kLookUpAnswerSeconds = 2.0;
// The whole of a look-up, however the answer comes.
constexpr std::chrono::milliseconds kLookUpDeadline(4000);
// The whole of the hand-over of a job: its creation, then its document at
// no less than a megabyte in four seconds, then the confirmation.
constexpr std::chrono::milliseconds kJobDeadline(10000);
constexpr qint64 kBytesPerSecond = 256 * 1024;

using HttpPtr = SpoolerConnection;
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

QPageLayout A4Portrait();

// The spooler's own words follow ours, for whoever reads them to a helper.
QString SpoolerDetail();
// The spooler as a person would name it: a socket's path, or host:port.
QString SpoolerName();
EPrinter NoSpooler();

// A connection of our own, with time limits: the spooler's default one
// waits a minute for each answer, and its look-ups try again on their own.
HttpPtr Connect(double answerSeconds);

// A limit on a whole exchange with the spooler. libcups limits each wait
// for data, and a spooler that trickles its answer, a byte at a time, would
// keep every wait short and the exchange going without end: past the limit
// the connection is shut, and whatever waits on it fails at once.
class Deadline {
public:
    Deadline(http_t* http, std::chrono::milliseconds limit) : fd_(httpGetFd(http))
    {
        watch_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
                expired_ = true;
                if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
            }
        });
    }
    ~Deadline()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        watch_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool Expired() const { return expired_; }

private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::atomic<bool> expired_{false};
    std::thread watch_;
};

// One request and its answer, which may be an IPP error. Raises EPrinter
// when no answer comes in time.
IppPtr Ask(http_t* http, IppPtr request, std::chrono::milliseconds limit = kLookUpDeadline);

void WantAttributes(ipp_t* request, std::initializer_list<const char*> names);

// The attributes names of queue, in one request over http: nothing when the
// spooler has no such queue. Raises EPrinter when it cannot be asked.
std::optional<IppPtr> QueueAttributes(http_t* http, const QString& queue, std::initializer_list<const char*> names);

} // namespace spooler
