// The queues there are, and each queue's media as the spooler publishes
// them: sizes, margins, custom ranges, borderless entries and the default.

#include "print/SpoolerExchange.h"

#include "print/Gutenprint.h"
#include "print/Papers.h"
#include "print/PpdSizes.h"

#include <cups/pwg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <tuple>

#include <QFile>
#include <QUrl>
#include <QRegularExpression>

using namespace spooler;

namespace {

// What the program learnt of a queue beyond what the spooler publishes,
// kept in the answer itself so that a recorded answer carries it too.
constexpr const char* kDriverOptions = "pochifude-driver-options";
constexpr const char* kBorderlessOptions = "pochifude-borderless-options";
constexpr const char* kMarginsGuessed = "pochifude-margins-guessed";
// Each as "NAME WIDTHxLENGTH PAGEWIDTHxPAGELENGTH", in hundredths of a
// millimetre.
constexpr const char* kBorderlessPages = "pochifude-borderless-pages";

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

using Extent = std::pair<int, int>; // a size's dimension: lower and upper

bool IsRange(const Extent& x, const Extent& y)
{
    return x.first != x.second || y.first != y.second;
}

// Each entry of the answer's media-col-database that has a size, with its
// dimensions; visit returns false to stop.
template <typename Visit>
void ForEachMediaEntry(ipp_t* answer, Visit visit)
{
    ipp_attribute_t* database = ippFindAttribute(answer, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
    for (int i = 0; database && i < ippGetCount(database); ++i) {
        ipp_t* entry = ippGetCollection(database, i);
        ipp_attribute_t* size = ippFindAttribute(entry, "media-size", IPP_TAG_BEGIN_COLLECTION);
        if (!size) continue;
        ipp_t* dimensions = ippGetCollection(size, 0);
        const std::optional<Extent> x = Dimension(dimensions, "x-dimension");
        const std::optional<Extent> y = Dimension(dimensions, "y-dimension");
        if (x && y && !visit(entry, *x, *y)) return;
    }
}

// Whether a size is a driver's larger page for printing a paper
// borderless, not a paper.
bool IsLargerPage(const QueueMedia& media, int width, int length)
{
    return std::any_of(media.borderlessPages.begin(), media.borderlessPages.end(), [&](const BorderlessPage& page) {
        return (page.pageWidth != page.width || page.pageLength != page.length) &&
               std::abs(page.pageWidth - width) <= 1 && std::abs(page.pageLength - length) <= 1;
    });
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
    ForEachMediaEntry(answer, [&](ipp_t* entry, const Extent& x, const Extent& y) {
        const QMarginsF margins = MarginsIn(entry);
        if (IsRange(x, y)) {
            if (!rangeEntry || Borderless(*rangeEntry)) rangeEntry = margins;
        } else {
            entries.push_back(MediaSize{x.first, y.first, margins});
        }
        return true;
    });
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
            // Borderless only beside an entry with margins: a driver that
            // gives every size no margins at all (Gutenprint's) has no
            // other way to print it, and a job asking for borderless would
            // be the same job.
            const QMarginsF margins = marginsOf(x->first, y->first);
            const MediaSize size{x->first, y->first, margins, borderlessOf(x->first, y->first) && !Borderless(margins)};
            widest = QMarginsF(std::max(widest.left(), size.margins.left()), std::max(widest.top(), size.margins.top()),
                               std::max(widest.right(), size.margins.right()),
                               std::max(widest.bottom(), size.margins.bottom()));
            media.sizes.push_back(size);
        }
    }
    // Custom sizes take the margins given for them, borderless ones too
    // where no other entry is given (Gutenprint's); only a queue that says
    // nothing at all of them gets the widest of its sizes' margins, the
    // safe side.
    media.rangeMargins = rangeEntry ? *rangeEntry : media.sizes.empty() ? fallback : widest;
    const auto options = [&](const char* name) {
        std::vector<std::pair<QByteArray, QByteArray>> list;
        ipp_attribute_t* attribute = ippFindAttribute(answer, name, IPP_TAG_TEXT);
        for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
            const QByteArray option(ippGetString(attribute, i, nullptr));
            const qsizetype equals = option.indexOf('=');
            if (equals > 0) list.emplace_back(option.left(equals), option.mid(equals + 1));
        }
        return list;
    };
    if (ipp_attribute_t* borderlessPages = ippFindAttribute(answer, kBorderlessPages, IPP_TAG_TEXT)) {
        static const QRegularExpression entry(QStringLiteral("^(\\S+) (\\d+)x(\\d+) (\\d+)x(\\d+)$"));
        for (int i = 0; i < ippGetCount(borderlessPages); ++i) {
            const QRegularExpressionMatch m = entry.match(QString::fromUtf8(ippGetString(borderlessPages, i, nullptr)));
            if (!m.hasMatch()) continue;
            media.borderlessPages.push_back(BorderlessPage{m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                                                   m.captured(5).toInt(), m.captured(1).toLatin1()});
        }
        // A larger page is not a paper of its own to the user.
        std::erase_if(media.sizes, [&](const MediaSize& size) { return IsLargerPage(media, size.width, size.length); });
    }
    media.driverOptions = options(kDriverOptions);
    media.borderlessOptions = options(kBorderlessOptions);
    ipp_attribute_t* guessed = ippFindAttribute(answer, kMarginsGuessed, IPP_TAG_BOOLEAN);
    media.marginsGuessed = guessed && ippGetBoolean(guessed, 0);
    // The default paper's margins are the driver's too, where the answer
    // was given them (its default entry still has the PPD's).
    if (!media.driverOptions.empty()) {
        if (const std::optional<QMarginsF> margins = media.MarginsFor(media.defaultLayout.pageSize())) {
            QPageLayout layout(media.defaultLayout.pageSize(), QPageLayout::Portrait, *margins, QPageLayout::Millimeter,
                               *margins);
            layout.setOrientation(media.defaultLayout.orientation());
            media.defaultLayout = layout;
        }
    }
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
    return ::Millimetres(hundredths / 100.0, Written::Size);
}

} // namespace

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

QString GuessedMarginsNote(bool english)
{
    const QString margin = ::Millimetres(kGutenprintSafeMargin, Written::Plain);
    return english ? QStringLiteral("the printer's driver (Gutenprint) cannot be asked on this computer where it prints: "
                                    "the page keeps %1 mm from every edge of the paper")
                         .arg(margin)
                   : QStringLiteral("このプリンターのドライバー (Gutenprint) が印刷できる範囲をこのコンピューターでは"
                                    "調べられないため、用紙の端から %1 mm を余白にしています")
                         .arg(margin);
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
    "media-default",        "media-col-default",    "orientation-requested-default",
    "media-col-database",   "media-size-supported", "media-supported",
    "printer-make-and-model"};

// The queue's PPD as the spooler serves it; empty for a queue without one
// (a driverless queue) or one not read in time.
QByteArray QueuePpd(http_t* http, const QString& queue)
{
    constexpr qsizetype kLongestPpd = 16 * 1024 * 1024;
    const QByteArray resource = "/printers/" + QUrl::toPercentEncoding(queue.section(u'/', 0, 0)) + ".ppd";
    const Deadline deadline(http, kLookUpDeadline);
    httpClearFields(http);
    if (httpGet(http, resource.constData()) != 0) return {};
    http_status_t status;
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    if (status != HTTP_STATUS_OK) {
        httpFlush(http);
        return {};
    }
    QByteArray ppd;
    char buffer[16384];
    for (ssize_t n; (n = httpRead2(http, buffer, sizeof buffer)) > 0;) {
        ppd.append(buffer, n);
        if (ppd.size() > kLongestPpd) return {};
    }
    return ppd;
}

// The margins a PPD gives every size of its own (*HWMargins: left bottom
// right top, in points), as the printer's margins, upright, in hundredths
// of a millimetre; nothing where it gives none.
std::optional<std::array<int, 4>> HardwareMargins(const QByteArray& ppd)
{
    static const QRegularExpression line(
        QStringLiteral("^\\*HWMargins:\\s*([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(ppd));
    if (!m.hasMatch()) return std::nullopt;
    const auto hundredths = [&](int i) { return int(std::lround(m.captured(i).toDouble() * 2540.0 / 72.0)); };
    // left, top, right, bottom
    return std::array<int, 4>{hundredths(1), hundredths(4), hundredths(3), hundredths(2)};
}

// A queue made with a PPD publishes the range of its custom sizes but not
// the margins for them: the PPD's own margins for those sizes are added to
// the answer as the entry a driverless printer gives, so that a custom
// size never takes another size's margins.
void AddCustomMargins(const std::function<const QByteArray&()>& ppd, ipp_t* answer)
{
    ipp_attribute_t* supported = ippFindAttribute(answer, "media-size-supported", IPP_TAG_BEGIN_COLLECTION);
    std::optional<std::array<int, 4>> range; // width and length, lower and upper
    for (int i = 0; supported && i < ippGetCount(supported); ++i) {
        ipp_t* dimensions = ippGetCollection(supported, i);
        const auto x = Dimension(dimensions, "x-dimension");
        const auto y = Dimension(dimensions, "y-dimension");
        if (x && y && (x->first != x->second || y->first != y->second))
            range = std::array<int, 4>{x->first, x->second, y->first, y->second};
    }
    if (!range) return;
    bool given = false; // the printer says already
    ForEachMediaEntry(answer, [&](ipp_t*, const Extent& x, const Extent& y) { return !(given = IsRange(x, y)); });
    if (given) return;
    ipp_attribute_t* database = ippFindAttribute(answer, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
    const std::optional<std::array<int, 4>> margins = HardwareMargins(ppd());
    if (!margins) return;
    IppPtr dimensions(ippNew());
    ippAddRange(dimensions.get(), IPP_TAG_ZERO, "x-dimension", (*range)[0], (*range)[1]);
    ippAddRange(dimensions.get(), IPP_TAG_ZERO, "y-dimension", (*range)[2], (*range)[3]);
    IppPtr entry(ippNew());
    ippAddCollection(entry.get(), IPP_TAG_ZERO, "media-size", dimensions.get());
    const char* names[] = {"media-left-margin", "media-top-margin", "media-right-margin", "media-bottom-margin"};
    for (int i = 0; i < 4; ++i) ippAddInteger(entry.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, names[i], (*margins)[std::size_t(i)]);
    if (database) {
        ippSetCollection(answer, &database, ippGetCount(database), entry.get());
    } else {
        ippAddCollection(answer, IPP_TAG_PRINTER, "media-col-database", entry.get());
    }
}

void SetMargins(ipp_t* entry, const QMarginsF& margins)
{
    const std::pair<const char*, double> sides[] = {{"media-left-margin", margins.left()},
                                                    {"media-top-margin", margins.top()},
                                                    {"media-right-margin", margins.right()},
                                                    {"media-bottom-margin", margins.bottom()}};
    for (const auto& [name, mm] : sides) {
        const int hundredths = int(std::ceil(mm * 100 - 1e-6));
        if (ipp_attribute_t* side = ippFindAttribute(entry, name, IPP_TAG_INTEGER)) {
            ippSetInteger(entry, &side, 0, hundredths);
        } else {
            ippAddInteger(entry, IPP_TAG_ZERO, IPP_TAG_INTEGER, name, hundredths);
        }
    }
}

// A Gutenprint queue publishes every paper without margins, and its driver
// would shrink the page into the area it really prints: the answer gets
// that area for each paper, a borderless entry beside each paper the
// driver prints to its edges, and the options that make the driver keep
// the page as laid out. Without Gutenprint's library here the margins are
// a safe guess, and the answer says so.
void AddDriverAreas(const QByteArray& ppd, ipp_t* answer)
{
    const std::optional<GutenprintModel> model = GutenprintModelOf(ppd);
    if (!model) return;
    const std::vector<PpdPageSize> pages = PpdPageSizes(ppd);
    bool guessed = false;
    std::vector<std::pair<int, int>> borderless;
    ForEachMediaEntry(answer, [&](ipp_t* entry, const Extent& x, const Extent& y) {
        const bool range = IsRange(x, y);
        // A custom size's area as the driver gives one of a common
        // envelope's size: its margins do not change with the size.
        const int width = range ? std::clamp(10000, x.first, x.second) : x.first;
        const int length = range ? std::clamp(14800, y.first, y.second) : y.first;
        const std::optional<GutenprintArea> area =
            GutenprintAreaOf(*model, width, length, range ? QByteArray() : PpdPageSizeName(pages, width, length));
        if (!area) guessed = true;
        const double safe = kGutenprintSafeMargin;
        SetMargins(entry, area ? area->margins : QMarginsF(safe, safe, safe, safe));
        if (area && area->borderless && !range &&
            std::find(borderless.begin(), borderless.end(), std::pair(width, length)) == borderless.end())
            borderless.emplace_back(width, length);
        return true;
    });
    ipp_attribute_t* database = ippFindAttribute(answer, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
    for (const auto& [width, length] : borderless) {
        IppPtr dimensions(ippNew());
        ippAddInteger(dimensions.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", width);
        ippAddInteger(dimensions.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", length);
        IppPtr entry(ippNew());
        ippAddCollection(entry.get(), IPP_TAG_ZERO, "media-size", dimensions.get());
        SetMargins(entry.get(), QMarginsF());
        ippSetCollection(answer, &database, ippGetCount(database), entry.get());
    }
    ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_TEXT, kDriverOptions, nullptr, "StpiShrinkOutput=Crop");
    if (!borderless.empty())
        ippAddString(answer, IPP_TAG_PRINTER, IPP_TAG_TEXT, kBorderlessOptions, nullptr, "StpFullBleed=True");
    if (guessed) ippAddBoolean(answer, IPP_TAG_PRINTER, kMarginsGuessed, 1);
}

// A PPD's own pages for printing its papers borderless: one of the same
// size with no margins beside the paper's (Epson's "TA4" by "A4"), or a
// larger one (HP's "Hagaki.FB", which CUPS publishes only as a custom
// size). The answer names each with its paper, so that a job asks for the
// driver's page by name and never leaves the spooler to guess it.
void AddBorderlessPages(const QByteArray& ppd, ipp_t* answer)
{
    // CUPS's own PPD for a driverless printer: the printer names its sizes.
    static const QRegularExpression driverless(QStringLiteral("^\\*PCFileName:\\s*\"(ippeve|drvless)\\.ppd\""),
                                               QRegularExpression::MultilineOption);
    if (driverless.match(QString::fromLatin1(ppd)).hasMatch()) return;
    const std::vector<PpdPageSize> pages = PpdPageSizes(ppd);
    QList<QByteArray> entries;
    // A page the paper's size within a rounding is the paper's size.
    const auto add = [&](const PpdPageSize& paper, const PpdPageSize& page, bool larger) {
        entries << QStringLiteral("%1 %2x%3 %4x%5")
                       .arg(QString::fromLatin1(page.name))
                       .arg(paper.width)
                       .arg(paper.length)
                       .arg(larger ? page.width : paper.width)
                       .arg(larger ? page.length : paper.length)
                       .toUtf8();
    };
    for (const PpdPageSize& page : pages) {
        if (page.name.endsWith(".FB")) {
            // Larger by a few millimetres either way: a page of its own for
            // the same paper, not another paper.
            for (const PpdPageSize& paper : pages)
                if (paper.name == page.name.chopped(3) && page.width > paper.width && page.length > paper.length &&
                    page.width - paper.width <= 1000 && page.length - paper.length <= 1000)
                    add(paper, page, true);
        } else if (page.toEdges) {
            for (const PpdPageSize& paper : pages)
                if (&paper != &page && !paper.toEdges && std::abs(paper.width - page.width) <= 1 &&
                    std::abs(paper.length - page.length) <= 1)
                    add(paper, page, false);
        }
    }
    if (entries.isEmpty()) return;
    std::vector<const char*> values;
    for (const QByteArray& e : entries) values.push_back(e.constData());
    ippAddStrings(answer, IPP_TAG_PRINTER, IPP_TAG_TEXT, kBorderlessPages, int(values.size()), nullptr, values.data());
}

// Whether the answer lists a size with no margins: a driver's page for
// printing borderless.
bool ListsBorderlessSize(ipp_t* answer)
{
    bool found = false;
    ForEachMediaEntry(answer, [&](ipp_t* entry, const Extent&, const Extent&) { return !(found = Borderless(MarginsIn(entry))); });
    return found;
}

// A queue of Gutenprint's, whose driver must be told how to print a page
// and asked where (AddDriverAreas); its model names the driver.
bool GutenprintQueue(ipp_t* answer)
{
    ipp_attribute_t* model = ippFindAttribute(answer, "printer-make-and-model", IPP_TAG_TEXT);
    return model && QByteArray(ippGetString(model, 0, nullptr)).contains("Gutenprint");
}

// The queue's media attributes, its custom sizes' margins and its driver's
// real printable areas included; nothing when there is no such queue.
std::optional<IppPtr> MediaAttributes(const QString& queue)
{
    const HttpPtr http = Connect(kLookUpAnswerSeconds);
    std::optional<IppPtr> attributes = QueueAttributes(http.get(), queue, kMediaAttributes);
    if (!attributes) return attributes;
    std::optional<QByteArray> ppd;
    const auto queuePpd = [&]() -> const QByteArray& {
        if (!ppd) ppd = QueuePpd(http.get(), queue);
        return *ppd;
    };
    AddCustomMargins(queuePpd, attributes->get());
    // Only a queue made from a PPD has a driver to ask (a driverless one
    // names its printer's own margins).
    if (GutenprintQueue(attributes->get())) {
        AddDriverAreas(queuePpd(), attributes->get());
    } else if (ListsBorderlessSize(attributes->get())) {
        AddBorderlessPages(queuePpd(), attributes->get());
    }
    return attributes;
}

} // namespace

QueuePapers PapersOf(const QString& queue)
{
    const std::optional<IppPtr> attributes = MediaAttributes(queue);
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
    papers.papers.removeIf([&](const QPageSize& paper) {
        const auto [width, length] = Hundredths(paper);
        return IsLargerPage(papers.media, width, length);
    });
    return papers;
}

std::optional<QueueMedia> QueueMediaOf(const QString& queue)
{
    const std::optional<IppPtr> attributes = MediaAttributes(queue);
    if (!attributes) return std::nullopt;
    return MediaIn(attributes->get());
}

std::optional<QueueMedia> RecordedMedia(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    IppPtr answer(ippNew());
    if (!answer || ippReadFile(in.handle(), answer.get()) != IPP_STATE_DATA) return std::nullopt;
    return MediaIn(answer.get());
}

bool RecordMedia(const QString& queue, const QString& file)
{
    const std::optional<IppPtr> attributes = MediaAttributes(queue);
    if (!attributes) return false;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Written as an answer of its own, from its first byte.
    ippSetState(attributes->get(), IPP_STATE_IDLE);
    return ippWriteFile(out.handle(), attributes->get()) == IPP_STATE_DATA && out.flush();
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

std::optional<BorderlessPage> QueueMedia::BorderlessPageFor(const QPageSize& paper) const
{
    if (!listed) return std::nullopt;
    const auto [width, length] = Hundredths(paper);
    for (const BorderlessPage& o : borderlessPages)
        if (std::abs(o.width - width) <= kSameSize && std::abs(o.length - length) <= kSameSize) return o;
    return std::nullopt;
}

bool QueueMedia::Lists(const QPageSize& paper) const
{
    return ListedSize(sizes, paper) != nullptr;
}

bool QueueMedia::TakesBorderless(const QPageSize& paper) const
{
    if (BorderlessPageFor(paper)) return true;
    const MediaSize* size = listed ? ListedSize(sizes, paper) : nullptr;
    return size && size->borderless;
}

std::optional<QMarginsF> QueueMedia::MarginsFor(const QPageSize& paper) const
{
    if (!listed) return defaultLayout.minimumMargins();
    const auto [width, length] = Hundredths(paper);
    if (const MediaSize* size = ListedSize(sizes, paper)) {
        // The spooler centres the page on the size the driver lists: on a
        // listed size a little smaller than the paper (洋形4号 as a
        // printer's 104.78 mm envelope) half the difference at either edge
        // gets no ink, and stays out of the page.
        const double across = std::max(0, width - size->width) / 200.0;
        const double down = std::max(0, length - size->length) / 200.0;
        return size->margins + QMarginsF(across, down, across, down);
    }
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
    const QString sheet = !Takes(QPageSize(QPageSize::A4)) && Takes(QPageSize(QPageSize::Letter)) ? QStringLiteral("Letter")
                                                                                                  : QStringLiteral("A4");
    return limit + QStringLiteral("。台紙に貼って印刷するか、展開図にして %1 に印刷するか、PDF ファイルに保存してください").arg(sheet);
}
