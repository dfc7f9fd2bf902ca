#include "print/Spooler.h"

#include <cups/cups.h>
#include <cups/pwg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include <QFile>
#include <QRegularExpression>

namespace {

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

QPageLayout A4Portrait()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// The spooler's own words follow ours, for whoever reads them to a helper.
QString SpoolerDetail()
{
    const QString detail = QString::fromUtf8(cupsLastErrorString());
    return detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail);
}

using HttpPtr = SpoolerConnection;
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// The spooler as a person would name it: a socket's path, or host:port.
QString SpoolerName()
{
    const QString server = QString::fromUtf8(cupsServer());
    return server.startsWith(u'/') ? server : QStringLiteral("%1:%2").arg(server).arg(ippPort());
}

EPrinter NoSpooler()
{
    return EPrinter(QStringLiteral("印刷の管理サービス (CUPS) に接続できません。プリンターの設定を確認してください%1")
                        .arg(SpoolerDetail()),
                    EPrinter::Kind::NoSpooler, SpoolerName());
}

// A connection of our own, with time limits: the spooler's default one
// waits a minute for each answer, and its look-ups try again on their own.
// A connection of our own, with time limits: the spooler's default one
// waits a minute for each answer, and its look-ups try again on their own.
HttpPtr Connect(double answerSeconds)
{
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMilliseconds,
                              nullptr));
    if (!http) throw NoSpooler();
    httpSetTimeout(http.get(), answerSeconds, nullptr, nullptr);
    return http;
}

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
IppPtr Ask(http_t* http, IppPtr request, std::chrono::milliseconds limit = kLookUpDeadline)
{
    IppPtr answer;
    {
        const Deadline deadline(http, limit);
        answer.reset(cupsDoRequest(http, request.release(), "/")); // takes the request
    }
    if (!answer) {
        throw EPrinter(QStringLiteral("印刷の管理サービス (CUPS) から応答がありません"), EPrinter::Kind::NoSpooler,
                       SpoolerName());
    }
    return answer;
}

void WantAttributes(ipp_t* request, std::initializer_list<const char*> names)
{
    const std::vector<const char*> wanted(names);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(wanted.size()), nullptr,
                  wanted.data());
}

// The attributes names of queue, in one request over http: nothing when the
// spooler has no such queue. Raises EPrinter when it cannot be asked.
std::optional<IppPtr> QueueAttributes(http_t* http, const QString& queue, std::initializer_list<const char*> names)
{
    // An lpoptions instance ("queue/instance") prints on its queue.
    const QByteArray name = queue.section(u'/', 0, 0).toUtf8();
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name.constData());
    IppPtr request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    WantAttributes(request.get(), names);
    IppPtr answer = Ask(http, std::move(request));
    const ipp_status_t status = ippGetStatusCode(answer.get());
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) throw NoSpooler();
    return answer;
}

struct DestsFree {
    int count = 0;
    void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};

struct Queues {
    QStringList names;
    std::optional<QString> defaultQueue;
};

Queues AskQueues()
{
    const HttpPtr http = Connect(kLookUpAnswerSeconds);
    // CUPS's own list asks two questions and waits out each in turn; one
    // question of ours first finds out whether the spooler answers at all.
    IppPtr request(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
    WantAttributes(request.get(), {"printer-name"});
    const IppPtr answer = Ask(http.get(), std::move(request));
    const ipp_status_t status = ippGetStatusCode(answer.get());
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
        throw EPrinter(QStringLiteral("プリンターの一覧を取得できません%1").arg(SpoolerDetail()), EPrinter::Kind::NoSpooler,
                       SpoolerName());
    }
    Queues queues;
    for (ipp_attribute_t* name = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME); name;
         name = ippFindNextAttribute(answer.get(), "printer-name", IPP_TAG_NAME))
        queues.names << QString::fromUtf8(ippGetString(name, 0, nullptr));
    // The default as the user's own settings and the spooler's give it.
    cups_dest_t* list = nullptr;
    int count = 0;
    {
        const Deadline deadline(http.get(), kLookUpDeadline);
        count = cupsGetDests2(http.get(), &list);
    }
    const std::unique_ptr<cups_dest_t, DestsFree> dests(list, DestsFree{count});
    if (const cups_dest_t* dest = cupsGetDest(nullptr, nullptr, count, dests.get()))
        queues.defaultQueue = QString::fromUtf8(dest->name);
    return queues;
}

// The last answer to which queues there are, failure included, kept a
// moment: the run's printer asks for the default queue and the setup
// dialog for the list right after it, and a spooler that does not answer
// keeps the window waiting once, not twice.
struct QueuesAnswer {
    QByteArray server;
    std::chrono::steady_clock::time_point taken;
    std::optional<Queues> queues;
    std::optional<EPrinter> failure;
};
std::optional<QueuesAnswer> lastQueues;

const Queues& LookUpQueues()
{
    const QByteArray server = QByteArray(cupsServer()) + ':' + QByteArray::number(ippPort());
    if (!lastQueues || lastQueues->server != server ||
        std::chrono::steady_clock::now() - lastQueues->taken >= kLookUpLasts) {
        QueuesAnswer answer{server, {}, std::nullopt, std::nullopt};
        try {
            answer.queues = AskQueues();
        } catch (const EPrinter& e) {
            answer.failure = e;
        }
        answer.taken = std::chrono::steady_clock::now();
        lastQueues = std::move(answer);
    }
    if (lastQueues->failure) throw *lastQueues->failure;
    return *lastQueues->queues;
}

// A paper the spooler gives in hundredths of a millimetre. A size within a
// hair of a standard one is that one, exactly: drivers round A4 to
// 209.9 × 297.04 mm.
QPageSize SpoolerPaper(int width, int length)
{
    const QPageSize size(QSizeF(width / 100.0, length / 100.0), QPageSize::Millimeter);
    return size.id() == QPageSize::Custom ? size : QPageSize(size.id());
}

// A paper by its PWG name ("iso_a5_148x210mm", "custom_148.52x209.9mm_...").
std::optional<QPageSize> PwgPaper(const char* name)
{
    if (!name || qstrncmp(name, "custom_min_", 11) == 0 || qstrncmp(name, "custom_max_", 11) == 0)
        return std::nullopt;
    const pwg_media_t* media = pwgMediaForPWG(name);
    if (!media || media->width <= 0 || media->length <= 0) return std::nullopt;
    return SpoolerPaper(media->width, media->length);
}

int CollectionInteger(ipp_t* collection, const char* name)
{
    ipp_attribute_t* attribute = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return attribute ? ippGetInteger(attribute, 0) : 0;
}

// The paper a queue starts with, within its printer margins, from the
// media it names as its default (the driver's default page size).
QPageLayout DefaultLayoutIn(ipp_t* answer)
{
    std::optional<QPageSize> paper;
    QMarginsF margins;
    if (ipp_attribute_t* col = ippFindAttribute(answer, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
        ipp_t* media = ippGetCollection(col, 0);
        if (ipp_attribute_t* size = ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
            ipp_t* dimensions = ippGetCollection(size, 0);
            const int width = CollectionInteger(dimensions, "x-dimension");
            const int length = CollectionInteger(dimensions, "y-dimension");
            if (width > 0 && length > 0) paper = SpoolerPaper(width, length);
        }
        margins = QMarginsF(CollectionInteger(media, "media-left-margin"), CollectionInteger(media, "media-top-margin"),
                            CollectionInteger(media, "media-right-margin"),
                            CollectionInteger(media, "media-bottom-margin")) /
                  100.0;
    }
    if (!paper) {
        ipp_attribute_t* name = ippFindAttribute(answer, "media-default", IPP_TAG_ZERO);
        paper = PwgPaper(name ? ippGetString(name, 0, nullptr) : nullptr);
    }
    if (!paper) return A4Portrait();
    // The printer's own margins for the paper: what it can print on.
    QPageLayout layout(*paper, QPageLayout::Portrait, margins, QPageLayout::Millimeter, margins);
    ipp_attribute_t* orientation = ippFindAttribute(answer, "orientation-requested-default", IPP_TAG_ENUM);
    const int turned = orientation ? ippGetInteger(orientation, 0) : IPP_ORIENT_PORTRAIT;
    if (turned == IPP_ORIENT_LANDSCAPE || turned == IPP_ORIENT_REVERSE_LANDSCAPE)
        layout.setOrientation(QPageLayout::Landscape);
    return layout;
}


QMarginsF MarginsIn(ipp_t* media)
{
    return QMarginsF(CollectionInteger(media, "media-left-margin"), CollectionInteger(media, "media-top-margin"),
                     CollectionInteger(media, "media-right-margin"), CollectionInteger(media, "media-bottom-margin")) /
           100.0;
}

// A size's dimension: one value, or a range (lower, upper); nothing when
// the entry has neither.
std::optional<std::pair<int, int>> Dimension(ipp_t* size, const char* name)
{
    ipp_attribute_t* attribute = ippFindAttribute(size, name, IPP_TAG_ZERO);
    if (!attribute) return std::nullopt;
    if (ippGetValueTag(attribute) == IPP_TAG_INTEGER) {
        const int value = ippGetInteger(attribute, 0);
        return std::pair(value, value);
    }
    if (ippGetValueTag(attribute) == IPP_TAG_RANGE) {
        int upper = 0;
        const int lower = ippGetRange(attribute, 0, &upper);
        return std::pair(lower, upper);
    }
    return std::nullopt;
}

bool Borderless(const QMarginsF& margins)
{
    return margins.isNull();
}

// The sizes and ranges a queue lists (media-size-supported), each with the
// margins its media-col-database entry gives. A size listed twice, with
// margins and without, is the paper and its borderless variant: the
// program prints within margins. A range without an entry of its own (CUPS
// publishes none for a queue's custom sizes) takes the widest margins of
// the sizes, so that nothing on a custom paper is cut.
QueueMedia MediaIn(ipp_t* answer)
{
    QueueMedia media;
    media.defaultLayout = DefaultLayoutIn(answer);
    const QMarginsF fallback = media.defaultLayout.minimumMargins();
    std::vector<MediaSize> entries;
    std::optional<QMarginsF> rangeEntry;
    if (ipp_attribute_t* database = ippFindAttribute(answer, "media-col-database", IPP_TAG_BEGIN_COLLECTION)) {
        for (int i = 0; i < ippGetCount(database); ++i) {
            ipp_t* col = ippGetCollection(database, i);
            ipp_attribute_t* size = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
            if (!size) continue;
            ipp_t* dimensions = ippGetCollection(size, 0);
            const auto x = Dimension(dimensions, "x-dimension");
            const auto y = Dimension(dimensions, "y-dimension");
            if (!x || !y) continue;
            const QMarginsF margins = MarginsIn(col);
            if (x->first != x->second || y->first != y->second) {
                if (!rangeEntry || Borderless(*rangeEntry)) rangeEntry = margins;
            } else {
                entries.push_back(MediaSize{x->first, y->first, margins});
            }
        }
    }
    const auto borderlessOf = [&](int width, int length) {
        return std::any_of(entries.begin(), entries.end(), [&](const MediaSize& entry) {
            return entry.width == width && entry.length == length && Borderless(entry.margins);
        });
    };
    // The margins for each size: its entry with margins where it has one.
    auto marginsOf = [&](int width, int length) -> QMarginsF {
        std::optional<QMarginsF> found;
        for (const MediaSize& entry : entries) {
            if (entry.width != width || entry.length != length) continue;
            if (!found || (Borderless(*found) && !Borderless(entry.margins))) found = entry.margins;
        }
        return found.value_or(fallback);
    };
    QMarginsF widest;
    if (ipp_attribute_t* supported = ippFindAttribute(answer, "media-size-supported", IPP_TAG_BEGIN_COLLECTION)) {
        media.listed = ippGetCount(supported) > 0;
        for (int i = 0; i < ippGetCount(supported); ++i) {
            ipp_t* dimensions = ippGetCollection(supported, i);
            const auto x = Dimension(dimensions, "x-dimension");
            const auto y = Dimension(dimensions, "y-dimension");
            if (!x || !y) continue;
            if (x->first != x->second || y->first != y->second) {
                media.ranges.push_back(MediaRange{x->first, x->second, y->first, y->second});
                continue;
            }
            const bool twice = std::any_of(media.sizes.begin(), media.sizes.end(), [&](const MediaSize& s) {
                return s.width == x->first && s.length == y->first;
            });
            if (twice) continue;
            const MediaSize size{x->first, y->first, marginsOf(x->first, y->first), borderlessOf(x->first, y->first)};
            widest = QMarginsF(std::max(widest.left(), size.margins.left()), std::max(widest.top(), size.margins.top()),
                               std::max(widest.right(), size.margins.right()),
                               std::max(widest.bottom(), size.margins.bottom()));
            media.sizes.push_back(size);
        }
    }
    media.rangeMargins = rangeEntry && !Borderless(*rangeEntry) ? *rangeEntry : media.sizes.empty() ? fallback : widest;
    return media;
}

// A paper upright in hundredths of a millimetre, as IPP measures it.
std::pair<int, int> Hundredths(const QPageSize& paper)
{
    const QSizeF mm = paper.size(QPageSize::Millimeter);
    const int a = int(std::lround(mm.width() * 100));
    const int b = int(std::lround(mm.height() * 100));
    return {std::min(a, b), std::max(a, b)};
}

// Drivers round their sizes (A4 as 209.9 × 297.04 mm): a listed size within
// half a millimetre is the paper.
constexpr int kSameSize = 50;

QString Millimetres(int hundredths)
{
    return QString::number(hundredths / 100.0, 'f', 1).remove(QRegularExpression(QStringLiteral("\\.0$")));
}

} // namespace

void SpoolerConnectionClose::operator()(_http_s* http) const
{
    httpClose(http);
}

SpoolerConnection ConnectToSpooler()
{
    return Connect(kAnswerSeconds);
}

EPrinter QueueNotFound(const QString& queue)
{
    return EPrinter(QStringLiteral("プリンター「%1」が見つかりません。プリンター設定で選び直してください").arg(queue),
                    EPrinter::Kind::QueueNotFound, queue);
}

QByteArray MediaName(const QPageSize& size)
{
    const QSizeF mm = size.size(QPageSize::Millimeter);
    const int w = int(std::lround(std::min(mm.width(), mm.height()) * 100));
    const int h = int(std::lround(std::max(mm.width(), mm.height()) * 100));
    if (const pwg_media_t* media = pwgMediaForSize(w, h)) return QByteArray(media->pwg);
    char name[64];
    pwgFormatSizeName(name, sizeof name, "custom", nullptr, w, h, nullptr);
    return QByteArray(name);
}

QByteArray CustomPageSize(const QPageSize& size)
{
    const auto [width, length] = Hundredths(size);
    const auto millimetres = [](int hundredths) {
        QByteArray text = QByteArray::number(hundredths / 100.0, 'f', 2);
        while (text.endsWith('0')) text.chop(1);
        if (text.endsWith('.')) text.chop(1);
        return text;
    };
    return "Custom." + millimetres(width) + 'x' + millimetres(length) + "mm";
}

QByteArray BorderlessMediaCol(const QPageSize& size)
{
    const auto [width, length] = Hundredths(size);
    return QByteArray("{media-size={x-dimension=") + QByteArray::number(width) + " y-dimension=" +
           QByteArray::number(length) +
           "} media-bottom-margin=0 media-left-margin=0 media-right-margin=0 media-top-margin=0}";
}

QStringList PrinterQueues()
{
    return LookUpQueues().names;
}

std::optional<QString> DefaultQueue()
{
    return LookUpQueues().defaultQueue;
}

namespace {

const std::initializer_list<const char*> kMediaAttributes = {
    "media-default",      "media-col-default",    "orientation-requested-default",
    "media-col-database", "media-size-supported", "media-supported"};

} // namespace

QueuePapers PapersOf(const QString& queue)
{
    const HttpPtr http = Connect(kLookUpAnswerSeconds);
    const std::optional<IppPtr> attributes = QueueAttributes(http.get(), queue, kMediaAttributes);
    if (!attributes) throw QueueNotFound(queue);
    ipp_t* answer = attributes->get();
    QueuePapers papers;
    if (ipp_attribute_t* supported = ippFindAttribute(answer, "media-supported", IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(supported); ++i) {
            const std::optional<QPageSize> paper = PwgPaper(ippGetString(supported, i, nullptr));
            if (paper && std::none_of(papers.papers.begin(), papers.papers.end(),
                                      [&](const QPageSize& p) { return p.isEquivalentTo(*paper); }))
                papers.papers.append(*paper);
        }
    }
    papers.media = MediaIn(answer);
    papers.defaultLayout = papers.media.defaultLayout;
    return papers;
}

std::optional<QueueMedia> QueueMediaOf(const QString& queue)
{
    const HttpPtr http = Connect(kLookUpAnswerSeconds);
    const std::optional<IppPtr> attributes = QueueAttributes(http.get(), queue, kMediaAttributes);
    if (!attributes) return std::nullopt;
    return MediaIn(attributes->get());
}

QueueMedia MediaOf(const QString& queue)
{
    std::optional<QueueMedia> media = QueueMediaOf(queue);
    if (!media) throw QueueNotFound(queue);
    return std::move(*media);
}

std::optional<QPageLayout> QueueDefaultLayout(const QString& queue)
{
    const HttpPtr http = Connect(kLookUpAnswerSeconds);
    const std::optional<IppPtr> attributes =
        QueueAttributes(http.get(), queue, {"media-default", "media-col-default", "orientation-requested-default"});
    if (!attributes) return std::nullopt;
    return DefaultLayoutIn(attributes->get());
}

QPageLayout DefaultLayoutFor(const QString& queue)
{
    const std::optional<QPageLayout> layout = QueueDefaultLayout(queue);
    if (!layout) throw QueueNotFound(queue);
    return *layout;
}

namespace {

// The listed size that is paper: within half a millimetre, the nearest.
const MediaSize* ListedSize(const std::vector<MediaSize>& sizes, const QPageSize& paper)
{
    const auto [width, length] = Hundredths(paper);
    const MediaSize* nearest = nullptr;
    for (const MediaSize& size : sizes) {
        const int off = std::max(std::abs(size.width - width), std::abs(size.length - length));
        if (off <= kSameSize &&
            (!nearest || off < std::max(std::abs(nearest->width - width), std::abs(nearest->length - length))))
            nearest = &size;
    }
    return nearest;
}

} // namespace

bool QueueMedia::TakesBorderless(const QPageSize& paper) const
{
    const MediaSize* size = listed ? ListedSize(sizes, paper) : nullptr;
    return size && size->borderless;
}

std::optional<QMarginsF> QueueMedia::MarginsFor(const QPageSize& paper) const
{
    if (!listed) return defaultLayout.minimumMargins();
    const auto [width, length] = Hundredths(paper);
    if (const MediaSize* size = ListedSize(sizes, paper)) return size->margins;
    for (const MediaRange& range : ranges)
        if (width >= range.minWidth && width <= range.maxWidth && length >= range.minLength && length <= range.maxLength)
            return rangeMargins;
    return std::nullopt;
}

QString QueueMedia::Refusal(const QPageSize& paper) const
{
    if (Takes(paper)) return QString();
    const auto [width, length] = Hundredths(paper);
    QString limit;
    if (ranges.empty()) {
        limit = QStringLiteral("このプリンターは一覧にある大きさの用紙にしか印刷できません (%1 × %2 mm は一覧にありません)")
                    .arg(Millimetres(width), Millimetres(length));
    } else {
        MediaRange all = ranges.front();
        for (const MediaRange& range : ranges) {
            all.minWidth = std::min(all.minWidth, range.minWidth);
            all.minLength = std::min(all.minLength, range.minLength);
            all.maxWidth = std::max(all.maxWidth, range.maxWidth);
            all.maxLength = std::max(all.maxLength, range.maxLength);
        }
        if (width < all.minWidth || length < all.minLength) {
            limit = QStringLiteral("このプリンターは %1 × %2 mm より小さい用紙に印刷できません")
                        .arg(Millimetres(all.minWidth), Millimetres(all.minLength));
        } else {
            limit = QStringLiteral("このプリンターは %1 × %2 mm より大きい用紙に印刷できません")
                        .arg(Millimetres(all.maxWidth), Millimetres(all.maxLength));
        }
    }
    // A bought ポチ袋 taped onto a sheet comes first: it keeps the envelope
    // the user has, where a net makes a new one.
    return limit + QStringLiteral("。台紙に貼って印刷するか、展開図にして A4 に印刷するか、PDF ファイルに保存してください");
}

std::optional<QueueStatus> AskQueueStatus(_http_s* http, const QString& queue)
{
    std::optional<IppPtr> attributes;
    try {
        attributes = QueueAttributes(http, queue, {"printer-state", "printer-is-accepting-jobs", "printer-make-and-model"});
    } catch (const EPrinter& e) {
        throw EPrinter(QStringLiteral("プリンター「%1」の状態を確認できません: %2").arg(queue, e.Message),
                       EPrinter::Kind::NoSpooler, SpoolerName());
    }
    if (!attributes) return std::nullopt;
    QueueStatus status;
    ipp_attribute_t* printerState = ippFindAttribute(attributes->get(), "printer-state", IPP_TAG_ENUM);
    ipp_attribute_t* accepting = ippFindAttribute(attributes->get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    status.stopped = ippGetInteger(printerState, 0) == IPP_PSTATE_STOPPED;
    status.accepting = !accepting || ippGetBoolean(accepting, 0);
    // What CUPS calls a queue without a driver (lpadmin -m raw, or none):
    // it hands the printer the document as it is.
    ipp_attribute_t* model = ippFindAttribute(attributes->get(), "printer-make-and-model", IPP_TAG_TEXT);
    status.raw = model && QString::fromUtf8(ippGetString(model, 0, nullptr)) == QLatin1String("Local Raw Printer");
    return status;
}

namespace {

// A job of queue's as the spooler names it for a request.
void AddPrinter(ipp_t* request, const QString& queue)
{
    const QByteArray name = queue.section(u'/', 0, 0).toUtf8();
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
}

// Cancels a job whose document the spooler did not confirm, over a
// connection of its own (the job's may be shut); whether it was.
bool CancelJob(const QString& queue, int id)
{
    try {
        const HttpPtr http = Connect(kLookUpAnswerSeconds);
        IppPtr request(ippNewRequest(IPP_OP_CANCEL_JOB));
        AddPrinter(request.get(), queue);
        ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        const IppPtr answer = Ask(http.get(), std::move(request));
        return ippGetStatusCode(answer.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    } catch (const EPrinter&) {
        return false;
    }
}

} // namespace

int SubmitJob(_http_s* http, const QString& queue, const QString& fileName, const QString& title,
              const std::vector<std::pair<QByteArray, QByteArray>>& options)
{
    QFile document(fileName);
    if (!document.open(QIODevice::ReadOnly)) {
        throw EPrinter(QStringLiteral("印刷する文書を読めません: %1").arg(document.errorString()), EPrinter::Kind::Other,
                       queue);
    }
    const auto limit = kJobDeadline + std::chrono::milliseconds(document.size() * 1000 / kBytesPerSecond);
    const Deadline deadline(http, limit);

    // Create-Job: the job and its options, without the document.
    cups_option_t* list = nullptr;
    int count = 0;
    for (const auto& [option, value] : options) count = cupsAddOption(option.constData(), value.constData(), count, &list);
    IppPtr create(ippNewRequest(IPP_OP_CREATE_JOB));
    AddPrinter(create.get(), queue);
    const QByteArray titleBytes = title.toUtf8();
    ippAddString(create.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, titleBytes.constData());
    cupsEncodeOptions2(create.get(), count, list, IPP_TAG_OPERATION);
    cupsEncodeOptions2(create.get(), count, list, IPP_TAG_JOB);
    cupsFreeOptions(count, list);
    IppPtr created;
    try {
        created = Ask(http, std::move(create), limit);
    } catch (const EPrinter&) {
        throw EPrinter(QStringLiteral("印刷の管理サービス (CUPS) が応答しませんでした。ジョブは作られていません"),
                       EPrinter::Kind::NoSpooler, SpoolerName());
    }
    ipp_attribute_t* jobId = ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER);
    const int id = jobId ? ippGetInteger(jobId, 0) : 0;
    if (ippGetStatusCode(created.get()) > IPP_STATUS_OK_EVENTS_COMPLETE || id <= 0) {
        EPrinter e(QStringLiteral("プリンター「%1」が印刷を受け付けませんでした%2").arg(queue, SpoolerDetail()),
                   EPrinter::Kind::JobRefused, queue);
        e.detail = QString::fromUtf8(cupsLastErrorString());
        throw e;
    }

    // Send-Document: the job counts as handed over only once the spooler
    // confirms it has the whole document; otherwise it is cancelled, never
    // left waiting for the rest.
    const QByteArray name = queue.section(u'/', 0, 0).toUtf8();
    bool confirmed = false;
    if (cupsStartDocument(http, name.constData(), id, titleBytes.constData(), "application/pdf", 1) ==
        HTTP_STATUS_CONTINUE) {
        bool written = true;
        while (written && !document.atEnd()) {
            const QByteArray chunk = document.read(64 * 1024);
            written = !chunk.isEmpty() &&
                      cupsWriteRequestData(http, chunk.constData(), std::size_t(chunk.size())) == HTTP_STATUS_CONTINUE;
        }
        // The answer itself, not the last status libcups kept: a spooler
        // that never answers leaves that at the Create-Job's success.
        const QByteArray resource = "/printers/" + name;
        const IppPtr answer(cupsGetResponse(http, resource.constData()));
        confirmed = written && answer && !deadline.Expired() &&
                    ippGetStatusCode(answer.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    }
    if (!confirmed) {
        const bool cancelled = CancelJob(queue, id);
        EPrinter e(cancelled ? QStringLiteral("印刷の管理サービス (CUPS) が文書の受け取りを確認しなかったため、"
                                              "プリンター「%1」のジョブ %2 を取り消しました")
                                   .arg(queue)
                                   .arg(id)
                             : QStringLiteral("印刷の管理サービス (CUPS) が文書の受け取りを確認しませんでした。"
                                              "プリンター「%1」のジョブ %2 は取り消せませんでした。"
                                              "cancel %1-%2 で取り消してください")
                                   .arg(queue)
                                   .arg(id),
                   EPrinter::Kind::JobNotConfirmed, queue, id);
        throw e;
    }
    return id;
}

JobStatus AskJobStatus(const QString& queue, int id)
{
    const HttpPtr http = Connect(kLookUpAnswerSeconds);
    JobStatus status;
    IppPtr request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    AddPrinter(request.get(), queue);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    WantAttributes(request.get(), {"job-state", "job-state-reasons", "job-media-sheets-completed"});
    const IppPtr job = Ask(http.get(), std::move(request));
    if (ippGetStatusCode(job.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (ipp_attribute_t* state = ippFindAttribute(job.get(), "job-state", IPP_TAG_ENUM))
            status.state = ippGetInteger(state, 0);
        if (ipp_attribute_t* sheets = ippFindAttribute(job.get(), "job-media-sheets-completed", IPP_TAG_INTEGER))
            status.sheets = ippGetInteger(sheets, 0);
        if (ipp_attribute_t* reasons = ippFindAttribute(job.get(), "job-state-reasons", IPP_TAG_KEYWORD))
            for (int i = 0; i < ippGetCount(reasons); ++i)
                status.jobReasons << QString::fromUtf8(ippGetString(reasons, i, nullptr));
    }
    const std::optional<IppPtr> printer =
        QueueAttributes(http.get(), queue,
                        {"printer-state", "printer-state-reasons", "printer-state-message", "device-uri"});
    if (printer) {
        ipp_t* answer = printer->get();
        ipp_attribute_t* state = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM);
        status.printerState = state ? ippGetInteger(state, 0) : 0;
        status.printerStopped = status.printerState == IPP_PSTATE_STOPPED;
        if (ipp_attribute_t* reasons = ippFindAttribute(answer, "printer-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0; i < ippGetCount(reasons); ++i) {
                const QString reason = QString::fromUtf8(ippGetString(reasons, i, nullptr));
                if (reason != QLatin1String("none")) status.printerReasons << reason;
            }
        }
        if (ipp_attribute_t* message = ippFindAttribute(answer, "printer-state-message", IPP_TAG_TEXT))
            status.printerMessage = QString::fromUtf8(ippGetString(message, 0, nullptr));
        if (ipp_attribute_t* device = ippFindAttribute(answer, "device-uri", IPP_TAG_URI))
            status.deviceUri = QString::fromUtf8(ippGetString(device, 0, nullptr));
    }
    return status;
}

PrinterProblem ProblemIn(const JobStatus& status)
{
    // A reason may end in -report, -warning or -error. A -report tells
    // without a job in hand; CUPS passes a printer's -error on as -warning,
    // so that its queue is not stopped, and the printer is stuck all the same.
    auto has = [&](std::initializer_list<const char*> names) {
        for (const QString& reason : status.printerReasons) {
            if (reason.endsWith(QLatin1String("-report"))) continue;
            for (const char* name : names)
                if (reason.startsWith(QLatin1String(name))) return true;
        }
        return false;
    };
    if (has({"media-empty", "media-needed"})) return PrinterProblem::MediaEmpty;
    if (has({"media-jam"})) return PrinterProblem::MediaJam;
    if (has({"marker-supply-empty", "toner-empty", "marker-waste-full"})) return PrinterProblem::MarkerEmpty;
    if (has({"cover-open", "door-open", "interlock-open"})) return PrinterProblem::CoverOpen;
    if (status.printerStopped || has({"paused", "stopped"})) return PrinterProblem::Stopped;
    // CUPS's backend keeps the job and retries a printer that is off or
    // cannot be reached, saying so in the queue's message.
    static const QRegularExpression unreachable(
        QStringLiteral("unavailable|not responding|unable to connect|will retry|not reachable|offline"),
        QRegularExpression::CaseInsensitiveOption);
    if (has({"offline", "shutdown", "timed-out"}) || unreachable.match(status.printerMessage).hasMatch())
        return PrinterProblem::Unreachable;
    return PrinterProblem::None;
}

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
