#include "compose/VerticalText.h"

#include "compose/TextItemize.h"

#include <QTransform>

#include <unicode/uchar.h>

#include <cmath>

namespace {

// The size a font height of 0 stands for: an em of 12 units.
constexpr double kDefaultEm = 12.0;

// Picture units per font unit of the primary face for a font height.
double ScaleFor(const FontFace& face, int height)
{
    if (height > 0) return double(height) / (face.WinAscent() + face.WinDescent());
    if (height < 0) return -double(height) / face.UnitsPerEm();
    return kDefaultEm / face.UnitsPerEm();
}

// Font units have y going up from the glyph origin; the picture has y going
// down. These two transforms are the only place the flip happens.
//
// Upright: the glyph's horizontal origin sits at (originX, originY).
QTransform UprightGlyph(double scale, double originX, double originY)
{
    return QTransform(scale, 0, 0, -scale, originX, originY);
}
// Sideways, turned 90° clockwise: the font's +x runs down the picture and its
// +y runs right, towards the column's ascent side. The baseline lies at
// baselineX, the glyph origin at originY down the column.
QTransform SidewaysGlyph(double scale, double baselineX, double originY)
{
    return QTransform(0, scale, scale, 0, baselineX, originY);
}

struct Run {
    int start = 0;
    int end = 0;
    Turn turn = Turn::Sideways;
    FontFace* face = nullptr;
};

std::vector<Run> MakeRuns(const std::vector<Cluster>& clusters, FontFamily& family)
{
    std::vector<Run> runs;
    FontFace* previous = &family.Primary();
    for (const Cluster& c : clusters) {
        // A cluster that starts with a zero-width or joining character keeps
        // the face before it rather than dragging in a fallback for nothing.
        FontFace* face = u_hasBinaryProperty(static_cast<UChar32>(c.first), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)
                             ? previous
                             : &family.FaceFor(c.first);
        previous = face;
        if (!runs.empty() && runs.back().turn == c.turn && runs.back().face == face && runs.back().end == c.start) {
            runs.back().end = c.end;
        } else {
            runs.push_back(Run{c.start, c.end, c.turn, face});
        }
    }
    return runs;
}

void Shape(hb_buffer_t* buffer, const QString& text, int start, int end, hb_direction_t direction, hb_font_t* font)
{
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.utf16()), static_cast<int>(text.size()),
                        static_cast<unsigned>(start), end - start);
    hb_buffer_guess_segment_properties(buffer);
    hb_buffer_set_direction(buffer, direction);
    hb_buffer_set_language(buffer, hb_language_from_string("ja", -1));
    hb_shape(font, buffer, nullptr, 0);
}

} // namespace

VerticalTextEngine::VerticalTextEngine(FcConfig* config) : fonts_(config), buffer_(hb_buffer_create())
{
}

VerticalTextLayout VerticalTextEngine::Layout(const QString& faceName, int height, double x, double y,
                                              const QString& text)
{
    const FaceRequest request = ParseFaceName(faceName);
    FontFamily& family = fonts_.Match(request.family);
    const FontFace& primary = family.Primary();
    const double scale = ScaleFor(primary, height);
    const double em = scale * primary.UnitsPerEm();
    const double cell = scale * (primary.WinAscent() + primary.WinDescent());
    const double baselineX = x - scale * primary.WinAscent();
    const double centreX = x - cell / 2;

    VerticalTextLayout layout;
    layout.glyphs.setFillRule(Qt::WindingFill);
    double pen = 0; // distance down the column from y

    for (const Run& run : MakeRuns(ItemizeClusters(text, request.vertical), family)) {
        const FontFace& face = *run.face;
        const double s = em / face.UnitsPerEm();
        const bool upright = run.turn == Turn::Upright;
        hb_buffer_t* buffer = buffer_.get();
        Shape(buffer, text, run.start, run.end, upright ? HB_DIRECTION_TTB : HB_DIRECTION_LTR, face.Font());

        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned i = 0; i < count; ++i) {
            const QPainterPath& outline = face.Outline(info[i].codepoint);
            if (!outline.isEmpty()) {
                QTransform place;
                if (upright) {
                    // Centred across the column by the glyph's own horizontal
                    // advance: some fonts' vertical metrics would push it aside.
                    const double originX = centreX - s * face.HAdvance(info[i].codepoint) / 2;
                    const double originY = y + pen - s * pos[i].y_offset;
                    place = UprightGlyph(s, originX, originY);
                } else {
                    place = SidewaysGlyph(s, baselineX + s * pos[i].y_offset, y + pen + s * pos[i].x_offset);
                }
                layout.glyphs.addPath(place.map(outline));
            }
            pen += upright ? -s * pos[i].y_advance : s * pos[i].x_advance;
        }
    }

    layout.advance = pen;
    layout.strip = QRectF(x - cell, y, cell, pen);
    return layout;
}

int VerticalTextEngine::TextWidth(const QString& faceName, int height, const QString& text)
{
    const FaceRequest request = ParseFaceName(faceName);
    FontFamily& family = fonts_.Match(request.family);
    const FontFace& primary = family.Primary();
    const double em = ScaleFor(primary, height) * primary.UnitsPerEm();
    double width = 0;
    for (const Run& run : MakeRuns(ItemizeClusters(text, false), family)) {
        Shape(buffer_.get(), text, run.start, run.end, HB_DIRECTION_LTR, run.face->Font());
        unsigned count = 0;
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_.get(), &count);
        for (unsigned i = 0; i < count; ++i) width += em / run.face->UnitsPerEm() * pos[i].x_advance;
    }
    return static_cast<int>(std::lround(width));
}

VerticalTextEngine& DefaultTextEngine()
{
    static VerticalTextEngine engine;
    return engine;
}
