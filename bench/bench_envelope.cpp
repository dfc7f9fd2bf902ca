// A slider step and a keystroke side by side with Pango: the same three
// texts, sizes, positions, white strips and "あ" measurement, composed and
// drawn onto the 496 × 701 preview of an A4 page. Pango lays its texts out
// afresh at every step (gravity east, turned 90°); ours reuses what a change
// leaves unchanged, as the window does.

#include "Repaint.h"
#include "compose/Envelope.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

constexpr int kWidth = 496;
constexpr int kHeight = 701;
constexpr const char* kFamily = "Noto Sans CJK JP";
// A font height of 20 is a character cell 20 pixels tall; Noto's cell is
// 1.448 em (OS/2 win metrics 1160 + 288 over 1000).
constexpr double kCellPerEm = 1.448;
constexpr int kFontHeight = 20;

QString LongName(int length)
{
    QString name;
    for (int i = 0; i < length; ++i) name += QChar(i % 10 == 9 ? u'ー' : char16_t(u'あ' + i % 80));
    return name;
}

struct Case {
    const char* name;
    int length;
    int keystrokes; // iterations of a keystroke benchmark
};
constexpr Case kCases[] = {
    {"default", 0, 2500}, {"name100", 100, 0}, {"name200", 200, 1000}, {"name1000", 1000, 0}, {"name10000", 10000, 100}};

std::size_t CaseIndex(int nameLength)
{
    std::size_t i = 0;
    while (kCases[i].length != nameLength) ++i;
    return i;
}

QString CaseName(int nameLength)
{
    return nameLength == 0 ? QStringLiteral("名前1") : LongName(nameLength);
}

// What each iteration changes: the title's offset (a slider step), or one
// character of name 1 (a keystroke).
enum class Change { SliderStep, Keystroke };

// Characters typed are ideographs never typed before in the run, so no cache
// of whole lines or glyphs can answer for them; each side has its own
// sequence. The iteration counts keep well inside the 20,902 of them.
struct Typist {
    char16_t next = u'\u4E00';
    int i = 0;
    // Name 1 with one of its first 16 characters (those on the preview)
    // replaced by a new one.
    void Type(QString& name)
    {
        name[i++ % std::min<int>(int(name.size()), 16)] = QChar(next);
        next = next == u'\u9FA5' ? u'\u4E00' : char16_t(next + 1);
    }
};

void Pochifude(benchmark::State& state, int nameLength, Change change)
{
    CompositionContext context;
    EnvelopeDescription e;
    e.titleFont.face = e.namesFont.face = QStringLiteral("@") + QString::fromLatin1(kFamily);
    e.name1 = CaseName(nameLength);
    e.name2 = nameLength == 0 ? QStringLiteral("名前2") : QString();
    e.paperWidth = 4960;
    e.paperHeight = 7015;
    e.previewWidth = kWidth;
    e.previewHeight = kHeight;
    QImage screen(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    static Typist typist[std::size(kCases)];
    Typist& typing = typist[CaseIndex(nameLength)];
    std::shared_ptr<const TMetafile> shown = ComposeEnvelope(e, context);
    int i = 0;
    for (auto _ : state) {
        if (change == Change::SliderStep) {
            e.titleOffset.dy = i++ % 300 - 150;
            const std::shared_ptr<TMetafile> picture = ComposeEnvelope(e, context);
            QPainter p(&screen);
            picture->Replay(p, QRectF(0, 0, kWidth, kHeight));
            continue;
        }
        typing.Type(e.name1);
        std::shared_ptr<const TMetafile> next = ComposeEnvelope(e, context);
        RepaintChanged(screen, *next, *shown);
        shown = std::move(next);
    }
    state.counters["chars"] = double(e.name1.size());
}

template <typename T, void (*Destroy)(T*)>
struct Deleter {
    void operator()(T* p) const { Destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;

void GObjectUnref(PangoLayout* layout) { g_object_unref(layout); }
using Layout = std::unique_ptr<PangoLayout, Deleter<PangoLayout, GObjectUnref>>;

// One vertical line with its top right corner at (x, y): the white strip,
// then the text turned 90° clockwise with east gravity.
void PangoColumn(cairo_t* cr, const PangoFontDescription* font, double x, double y, const QByteArray& text)
{
    Layout layout(pango_cairo_create_layout(cr));
    pango_context_set_base_gravity(pango_layout_get_context(layout.get()), PANGO_GRAVITY_EAST);
    pango_context_set_gravity_hint(pango_layout_get_context(layout.get()), PANGO_GRAVITY_HINT_STRONG);
    pango_layout_context_changed(layout.get());
    pango_layout_set_font_description(layout.get(), font);
    pango_layout_set_text(layout.get(), text.constData(), int(text.size()));
    int length = 0, cell = 0;
    pango_layout_get_pixel_size(layout.get(), &length, &cell);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, x - kFontHeight, y, kFontHeight, length);
    cairo_fill(cr);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, G_PI / 2);
    cairo_set_source_rgb(cr, 0, 0, 0);
    pango_cairo_update_layout(cr, layout.get());
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

void Pango(benchmark::State& state, int nameLength, Change change)
{
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight));
    Cairo cr(cairo_create(surface.get()));
    FontDescription font(pango_font_description_new());
    pango_font_description_set_family(font.get(), kFamily);
    pango_font_description_set_absolute_size(font.get(), kFontHeight / kCellPerEm * PANGO_SCALE);
    const QByteArray title = QStringLiteral("お年玉").toUtf8();
    QString typed = CaseName(nameLength);
    QByteArray name1 = typed.toUtf8();
    const QByteArray name2 = nameLength == 0 ? QStringLiteral("名前2").toUtf8() : QByteArray();
    const QByteArray a = QStringLiteral("あ").toUtf8();
    static Typist typist[std::size(kCases)];
    Typist& typing = typist[CaseIndex(nameLength)];
    int i = 0;
    for (auto _ : state) {
        int dy = 0;
        if (change == Change::SliderStep) {
            dy = i++ % 300 - 150;
        } else {
            typing.Type(typed);
            name1 = typed.toUtf8();
        }
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        PangoColumn(cr.get(), font.get(), kWidth / 2, 50 + dy, title);
        Layout measure(pango_cairo_create_layout(cr.get()));
        pango_layout_set_font_description(measure.get(), font.get());
        pango_layout_set_text(measure.get(), a.constData(), int(a.size()));
        int shift = 0;
        pango_layout_get_pixel_size(measure.get(), &shift, nullptr);
        const int namesY = kHeight / 2 + 100;
        if (!name2.isEmpty()) {
            PangoColumn(cr.get(), font.get(), kWidth / 2 + shift, namesY, name1);
            PangoColumn(cr.get(), font.get(), kWidth / 2 - shift, namesY, name2);
        } else {
            PangoColumn(cr.get(), font.get(), kWidth / 2, namesY, name1);
        }
        cairo_surface_flush(surface.get());
    }
}

void Register()
{
    for (const Case& c : kCases) {
        const std::string base = std::string("Envelope/") + c.name;
        benchmark::RegisterBenchmark((base + "/pochifude").c_str(), Pochifude, c.length, Change::SliderStep)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((base + "/pango").c_str(), Pango, c.length, Change::SliderStep)
            ->Unit(benchmark::kMicrosecond);
    }
    // A fixed number of keystrokes, so that every character typed is new.
    for (const Case& c : kCases) {
        if (c.keystrokes == 0) continue;
        const std::string base = std::string("Typing/") + c.name;
        benchmark::RegisterBenchmark((base + "/pochifude").c_str(), Pochifude, c.length, Change::Keystroke)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(c.keystrokes);
        benchmark::RegisterBenchmark((base + "/pango").c_str(), Pango, c.length, Change::Keystroke)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(c.keystrokes);
    }
}

const bool registered = (Register(), true);

} // namespace
