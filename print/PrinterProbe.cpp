// The printer asked directly, beside the spooler: whether it answers at
// all while a job waits for it.

#include "print/SpoolerExchange.h"

#include <algorithm>

using namespace spooler;

namespace {

// A question to a printer that whoever asked can end at once: the
// connection is shut, and whatever waits on it fails.
struct Canceller {
    std::mutex mutex;
    int fd = -1;
    int cancelled = 0; // as httpConnect2 looks at it while connecting

    void Cancel()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        cancelled = 1;
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
};

struct UriParts {
    QByteArray scheme, host, resource;
    int port = 0;
};

std::optional<UriParts> SplitUri(const QString& uri)
{
    const QByteArray bytes = uri.toUtf8();
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, bytes.constData(), scheme, sizeof scheme, user, sizeof user, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
        return std::nullopt;
    // The backend's options ("?waitjob=false") are not the printer's.
    QByteArray path(resource);
    if (const qsizetype query = path.indexOf('?'); query >= 0) path.truncate(query);
    UriParts parts{QByteArray(scheme), QByteArray(host), path, port};
    if ((parts.scheme != "ipp" && parts.scheme != "ipps") || parts.host.isEmpty() || port <= 0) return std::nullopt;
    return parts;
}

DirectAnswer AskDirectly(const QString& deviceUri, std::chrono::milliseconds limit, Canceller& canceller)
{
    const std::optional<UriParts> uri = SplitUri(deviceUri);
    if (!uri) return DirectAnswer::CannotAsk;
    // TLS comes after the connection, within the question's deadline: a
    // printer that takes the connection and then hangs would otherwise hang
    // the handshake.
    HttpPtr http(httpConnect2(uri->host.constData(), uri->port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                              int(std::min<std::chrono::milliseconds::rep>(limit.count(), kConnectMilliseconds)),
                              &canceller.cancelled));
    if (!http) return DirectAnswer::Unreachable;
    {
        const std::lock_guard<std::mutex> lock(canceller.mutex);
        if (canceller.cancelled) return DirectAnswer::CannotAsk;
        canceller.fd = httpGetFd(http.get());
    }
    // The deadline ends the question, never libcups's own wait.
    httpSetTimeout(http.get(), std::chrono::duration<double>(limit).count() + 1.0, nullptr, nullptr);
    IppPtr answer;
    bool expired = false;
    {
        const Deadline deadline(http.get(), limit);
        if (uri->scheme == "ipps" && httpEncryption(http.get(), HTTP_ENCRYPTION_ALWAYS) != 0) {
            expired = deadline.Expired();
        } else {
            IppPtr request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
            char printerUri[HTTP_MAX_URI];
            httpAssembleURIf(HTTP_URI_CODING_ALL, printerUri, sizeof printerUri, uri->scheme.constData(), nullptr,
                             uri->host.constData(), uri->port, "%s", uri->resource.constData());
            ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
            WantAttributes(request.get(), {"printer-state"});
            answer.reset(cupsDoRequest(http.get(), request.release(), uri->resource.constData()));
            expired = deadline.Expired();
        }
    }
    int cancelled = 0;
    {
        const std::lock_guard<std::mutex> lock(canceller.mutex);
        canceller.fd = -1;
        cancelled = canceller.cancelled;
    }
    if (cancelled) return DirectAnswer::CannotAsk;
    if (answer) return DirectAnswer::Answered;
    // Said nothing until the deadline; one that closed or reset the
    // connection at once has answered in its way.
    return expired ? DirectAnswer::Silent : DirectAnswer::Answered;
}

// What the spooler says of a job and its printer.
QStringList Seen(const JobStatus& status)
{
    return QStringList{QString::number(status.state), QString::number(status.sheets), status.jobReasons.join(u','),
                       QString::number(status.printerState), status.printerReasons.join(u','),
                       status.printerMessage, status.deviceUri};
}

} // namespace

bool CanAskDirectly(const QString& deviceUri)
{
    return SplitUri(deviceUri).has_value();
}

DirectAnswer AskPrinterDirectly(const QString& deviceUri, std::chrono::milliseconds limit)
{
    Canceller canceller;
    return AskDirectly(deviceUri, limit, canceller);
}

// One question under way on a thread of its own. Ended early, it is
// cancelled: a connection shut returns at once, but finding the printer's
// address (a .local name asked of the network) cannot be cut short, and
// whoever ended the question does not wait for it: the thread is let go
// and ends on its own with what it shares.
struct PrinterSilence::Question {
    struct Shared {
        Canceller canceller;
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        DirectAnswer answer = DirectAnswer::CannotAsk;
    };

    Question(const QString& uri, std::chrono::milliseconds limit)
        : started(std::chrono::steady_clock::now()), shared(std::make_shared<Shared>())
    {
        thread = std::thread([shared = shared, uri, limit] {
            const DirectAnswer answer = AskDirectly(uri, limit, shared->canceller);
            {
                const std::lock_guard<std::mutex> lock(shared->mutex);
                shared->answer = answer;
                shared->done = true;
            }
            shared->ended.notify_all();
        });
    }
    ~Question()
    {
        shared->canceller.Cancel();
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            done = shared->ended.wait_for(lock, std::chrono::milliseconds(500), [this] { return shared->done; });
        }
        if (done) thread.join();
        else thread.detach();
    }
    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;

    std::optional<DirectAnswer> Answer() const
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->done ? std::optional<DirectAnswer>(shared->answer) : std::nullopt;
    }

    std::chrono::steady_clock::time_point started;
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

PrinterSilence::PrinterSilence(std::chrono::milliseconds answerLimit, std::chrono::milliseconds silenceLimit,
                               int questions)
    : answerLimit_(answerLimit), silenceLimit_(silenceLimit), questions_(questions)
{
}

PrinterSilence::~PrinterSilence() = default;

void PrinterSilence::Reset()
{
    asking_.reset();
    silentSince_.reset();
    unanswered_ = 0;
    answering_ = false;
    lastAsked_.reset();
}

void PrinterSilence::Update(const JobStatus& status)
{
    // Only a job the spooler says it is printing, or one waiting behind
    // it, on a printer that can be asked.
    const bool printing = status.printerState == IPP_PSTATE_PROCESSING &&
                          (status.state == IPP_JSTATE_PROCESSING || status.state == IPP_JSTATE_PENDING);
    if (!printing || !CanAskDirectly(status.deviceUri)) {
        Reset();
        seen_.clear();
        return;
    }
    // Anything the spooler tells that moved is the printer at work.
    const QStringList seen = Seen(status);
    if (seen != seen_) {
        seen_ = seen;
        silentSince_.reset();
        unanswered_ = 0;
        // A question put before says nothing of the printer since: a new
        // one starts now.
        asking_.reset();
        lastAsked_.reset();
    }
    if (const std::optional<DirectAnswer> answer = asking_ ? asking_->Answer() : std::nullopt) {
        answering_ = *answer == DirectAnswer::Answered;
        if (*answer == DirectAnswer::Silent) {
            if (!silentSince_) silentSince_ = asking_->started;
            ++unanswered_;
        } else {
            // It answered; or it cannot be reached, which the spooler
            // tells on its own.
            silentSince_.reset();
            unanswered_ = 0;
        }
        asking_.reset();
    }
    // One question at a time, and one in each answer limit at most: a
    // printer that answers is not asked every second while it prints.
    const auto now = std::chrono::steady_clock::now();
    if (!asking_ && (!lastAsked_ || now - *lastAsked_ >= answerLimit_)) {
        asking_ = std::make_unique<Question>(status.deviceUri, answerLimit_);
        lastAsked_ = now;
    }
}

bool PrinterSilence::NotResponding() const
{
    return silentSince_ && unanswered_ >= questions_ &&
           std::chrono::steady_clock::now() - *silentSince_ >= silenceLimit_;
}

std::optional<int> PrinterSilence::SilentSeconds() const
{
    if (!silentSince_ || unanswered_ == 0) return std::nullopt;
    return int(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *silentSince_).count());
}
