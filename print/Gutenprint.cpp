// Gutenprint's library is loaded only for a Gutenprint queue, and only if
// it is there: it comes with the driver, and the program's package does
// not need it otherwise.

#include "print/Gutenprint.h"

#include <gutenprint/gutenprint.h>

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace {

// Takes the first line on which the colon directly follows the keyword: *DefaultMediaType: Plain
// gives Plain, and a quoted value loses its quotes. The keyword goes into the pattern unescaped,
// so it must hold no special characters. Latin-1 maps each byte to one character and back, so a
// value keeps its bytes whatever the PPD's encoding.
QByteArray PpdValue(const QByteArray& ppd, const char* keyword)
{
    // MultilineOption lets the anchors match at each line. The value stops before a quote or line
    // end, and the trailing blanks in the pattern take the carriage return of a file with CRLF
    // ends.
    const QRegularExpression line(QStringLiteral("^\\*%1:\\s*\"?([^\"\\r\\n]*)\"?\\s*$").arg(QLatin1String(keyword)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(ppd));
    return m.hasMatch() ? m.captured(1).trimmed().toLatin1() : QByteArray();
}

// The entry points used from Gutenprint, typed from its header so that the compiler checks the
// calls. A new one needs a field here, a Find in Loaded and a place in Complete.
struct Library {
    void* handle = nullptr;
    decltype(&::stp_init) init = nullptr;
    decltype(&::stp_get_printer_by_driver) printerByDriver = nullptr;
    decltype(&::stp_printer_get_defaults) printerDefaults = nullptr;
    decltype(&::stp_vars_create_copy) copyVars = nullptr;
    decltype(&::stp_vars_destroy) destroyVars = nullptr;
    decltype(&::stp_set_driver) setDriver = nullptr;
    decltype(&::stp_set_string_parameter) setString = nullptr;
    decltype(&::stp_set_boolean_parameter) setBoolean = nullptr;
    decltype(&::stp_set_page_width) setPageWidth = nullptr;
    decltype(&::stp_set_page_height) setPageHeight = nullptr;
    decltype(&::stp_get_media_size) mediaSize = nullptr;
    decltype(&::stp_get_imageable_area) imageableArea = nullptr;
    decltype(&::stp_describe_parameter) describe = nullptr;
    decltype(&::stp_parameter_description_destroy) destroyDescription = nullptr;
    decltype(&::stp_describe_papersize) describePaper = nullptr;

    // The pointers are called without further tests, so a library lacking a single one is not used
    // at all.
    bool Complete() const
    {
        return init && printerByDriver && printerDefaults && copyVars && destroyVars && setDriver && setString &&
               setBoolean && setPageWidth && setPageHeight && mediaSize && imageableArea && describe &&
               destroyDescription && describePaper;
    }
};

// The cast takes its type from the field passed in. A missing symbol leaves null there, which
// Complete then reports.
template <typename Pointer>
void Find(void* handle, Pointer& pointer, const char* name)
{
    pointer = reinterpret_cast<Pointer>(dlsym(handle, name));
}

// Loaded and initialised once for the run, its symbols for all: the
// library loads its printer modules, which take them from it. Its calls
// are not made from two threads at once.
const Library* Loaded(std::unique_lock<std::mutex>& lock)
{
    static std::mutex mutex;
    // The lock goes out to the caller and covers its calls into the library for as long as it
    // lives, also when null is returned. A thread still holding it must not call Loaded again: it
    // would wait for itself.
    lock = std::unique_lock(mutex);
    // A failure is kept as well, so a missing library is not searched for again in this run.
    static const Library* const library = []() -> const Library* {
        static Library l;
        // RTLD_NOW makes a library with unresolved symbols fail here and not in the middle of a
        // later call.
        l.handle = dlopen("libgutenprint.so.9", RTLD_NOW | RTLD_GLOBAL);
        if (!l.handle) return nullptr;
        Find(l.handle, l.init, "stp_init");
        Find(l.handle, l.printerByDriver, "stp_get_printer_by_driver");
        Find(l.handle, l.printerDefaults, "stp_printer_get_defaults");
        Find(l.handle, l.copyVars, "stp_vars_create_copy");
        Find(l.handle, l.destroyVars, "stp_vars_destroy");
        Find(l.handle, l.setDriver, "stp_set_driver");
        Find(l.handle, l.setString, "stp_set_string_parameter");
        Find(l.handle, l.setBoolean, "stp_set_boolean_parameter");
        Find(l.handle, l.setPageWidth, "stp_set_page_width");
        Find(l.handle, l.setPageHeight, "stp_set_page_height");
        Find(l.handle, l.mediaSize, "stp_get_media_size");
        Find(l.handle, l.imageableArea, "stp_get_imageable_area");
        Find(l.handle, l.describe, "stp_describe_parameter");
        Find(l.handle, l.destroyDescription, "stp_parameter_description_destroy");
        Find(l.handle, l.describePaper, "stp_describe_papersize");
        // Complete comes first because init itself may be null. stp_init returns 0 for success.
        if (!l.Complete() || l.init() != 0) return nullptr;
        return &l;
    }();
    return library;
}

// 72 points and 2540 hundredths of a millimetre both make an inch: A4's width of 21000 becomes
// about 595.3 points.
constexpr double kPointsPerHundredth = 72.0 / 2540.0;

} // namespace

// The driver name decides whether this is a Gutenprint PPD. The other values may be empty, and
// GutenprintAreaOf then leaves those settings at the driver's defaults.
std::optional<GutenprintModel> GutenprintModelOf(const QByteArray& ppd)
{
    GutenprintModel model;
    model.driver = PpdValue(ppd, "StpDriverName");
    if (model.driver.isEmpty()) return std::nullopt;
    model.mediaType = PpdValue(ppd, "DefaultMediaType");
    model.inputSlot = PpdValue(ppd, "DefaultInputSlot");
    // The slash or colon ends the keyword, so a longer one that begins the same way does not
    // match.
    static const QRegularExpression fullBleed(QStringLiteral("^\\*OpenUI \\*StpFullBleed[/:]"),
                                              QRegularExpression::MultilineOption);
    model.fullBleed = fullBleed.match(QString::fromLatin1(ppd)).hasMatch();
    return model;
}

std::optional<GutenprintArea> GutenprintAreaOf(const GutenprintModel& model, int width, int length,
                                               const QByteArray& pageSizeName)
{
    // Declared before vars and so destroyed after it: the settings are released while the lock is
    // still held.
    std::unique_lock<std::mutex> lock;
    const Library* stp = Loaded(lock);
    if (!stp) return std::nullopt;
    const stp_printer_t* printer = stp->printerByDriver(model.driver.constData());
    if (!printer) return std::nullopt;
    // A copy, so the settings made below do not change the printer's own defaults for the next
    // query.
    const std::unique_ptr<stp_vars_t, decltype(stp->destroyVars)> vars(stp->copyVars(stp->printerDefaults(printer)),
                                                                      stp->destroyVars);
    if (!vars) return std::nullopt;
    stp_vars_t* v = vars.get();
    stp->setDriver(v, model.driver.constData());
    if (!model.mediaType.isEmpty()) stp->setString(v, "MediaType", model.mediaType.constData());
    if (!model.inputSlot.isEmpty()) stp->setString(v, "InputSlot", model.inputSlot.constData());
    // As the driver sets up a page: a size of its own by name, with its own
    // dimensions; a custom one by the dimensions given.
    stp_dimension_t paperWidth = width * kPointsPerHundredth, paperLength = length * kPointsPerHundredth;
    // A name the library does not know is passed over, and the paper is treated as a custom one
    // with the given dimensions.
    if (!pageSizeName.isEmpty() && stp->describePaper(v, pageSizeName.constData())) {
        stp->setString(v, "PageSize", pageSizeName.constData());
        stp_dimension_t w = 0, h = 0;
        stp->mediaSize(v, &w, &h);
        // A dimension the driver leaves at 0 keeps the given value.
        if (w > 0) paperWidth = w;
        if (h > 0) paperLength = h;
    }
    // Set before the area is asked for, since the driver works it out from the page size.
    stp->setPageWidth(v, paperWidth);
    stp->setPageHeight(v, paperLength);

    // Clipped to the paper: the driver prints nothing past its edges when
    // it keeps the page's scale.
    const auto marginsNow = [&] {
        stp_dimension_t left = 0, right = 0, bottom = 0, top = 0;
        // The four values are positions from the left and top edges, not margins, so right and
        // bottom are subtracted from the paper's size. On paper 595 points wide, left 9 and right
        // 586 both give 9 points, or 3.175 mm.
        stp->imageableArea(v, &left, &right, &bottom, &top);
        const double mm = 25.4 / 72.0;
        return QMarginsF(std::max(0.0, left * mm), std::max(0.0, top * mm), std::max(0.0, (paperWidth - right) * mm),
                         std::max(0.0, (paperLength - bottom) * mm));
    };
    GutenprintArea area;
    area.margins = marginsNow();
    if (model.fullBleed) {
        stp_parameter_t description;
        stp->describe(v, "FullBleed", &description);
        // Read before the description is destroyed on the next line.
        const bool active = description.is_active && description.p_type == STP_PARAMETER_TYPE_BOOLEAN;
        stp->destroyDescription(&description);
        if (active) {
            stp->setBoolean(v, "FullBleed", 1);
            // Asked again with the option on: borderless holds only if all four margins are now
            // zero. area.margins keeps the ordinary ones taken before.
            area.borderless = marginsNow().isNull();
        }
    }
    return area;
}
