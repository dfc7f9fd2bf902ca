#include "compose/VerticalText.h"

#include "compose/TextItemize.h"

#include <unicode/uchar.h>

#include <climits>
#include <cmath>

namespace {

// The size a font height of 0 stands for: an em of 12 units.
constexpr double kDefaultEm = 12.0;
// Shaped lines kept: the title and two names, in a few fonts and edits.
constexpr std::size_t kCachedLines = 16;

// Picture units per font unit of the primary face for a font height.
double ScaleFor(const FontFace& face, int height)
{
    if (height > 0) return double(height) / (face.WinAscent() + face.WinDescent());
    if (height < 0) return -double(height) / face.UnitsPerEm();
    return kDefaultEm / face.UnitsPerEm();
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
        // A tab or other control character has no glyph to show: it would
        // come out as a box. It takes no room either.
        if (u_charType(static_cast<UChar32>(c.first)) == U_CONTROL_CHAR) continue;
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

void ShapeRun(hb_buffer_t* buffer, const QString& text, int start, int end, hb_direction_t direction, hb_font_t* font)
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

// Font units have y going up from the glyph origin; the picture has y going
// down. This is the only place the flip happens.
//
// Upright: the glyph's horizontal origin sits at the origin. Sideways, turned
// 90° clockwise: the font's +x runs down the picture and its +y runs right,
// towards the column's ascent side.
QTransform PlacedGlyph::Placement(double x, double y) const
{
    const double ox = x + origin.x();
    const double oy = y + origin.y();
    return upright ? QTransform(scale, 0, 0, -scale, ox, oy) : QTransform(0, scale, scale, 0, ox, oy);
}

std::vector<std::uint32_t> ShapedLine::VisibleGlyphs(double x, double y, const QRectF& extent) const
{
    std::vector<std::uint32_t> visible;
    for (std::uint32_t i = 0; i < glyphs.size(); ++i) {
        const QRectF& b = glyphs[i].bounds;
        if (!b.isEmpty() && b.translated(x, y).intersects(extent)) visible.push_back(i);
    }
    return visible;
}

QPainterPath ShapedLine::Outlines(double x, double y, const std::vector<std::uint32_t>& which) const
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (std::uint32_t i : which) {
        const PlacedGlyph& g = glyphs[i];
        path.addPath(g.Placement(x, y).map(g.face->Outline(g.glyph)));
    }
    return path;
}

VerticalTextEngine::VerticalTextEngine(FcConfig* config) : fonts_(config), buffer_(hb_buffer_create())
{
}

void VerticalTextEngine::Clear()
{
    lines_.clear();
    fonts_.Clear();
}

std::shared_ptr<const ShapedLine> VerticalTextEngine::Shape(const QString& faceName, int height, const QString& text)
{
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (it->height == height && it->faceName == faceName && it->text == text) {
            lines_.splice(lines_.begin(), lines_, it);
            return it->line;
        }
    }

    const FaceRequest request = ParseFaceName(faceName);
    FontFamily& family = fonts_.Match(request.family);
    const FontFace& primary = family.Primary();
    const double scale = ScaleFor(primary, height);
    const double em = scale * primary.UnitsPerEm();

    auto line = std::make_shared<ShapedLine>();
    line->cell = scale * (primary.WinAscent() + primary.WinDescent());
    // Relative to the column's right edge x.
    const double baselineX = -scale * primary.WinAscent();
    const double centreX = -line->cell / 2;
    double pen = 0; // distance down the column from y

    for (const Run& run : MakeRuns(ItemizeClusters(text, request.vertical), family)) {
        const FontFace& face = *run.face;
        std::shared_ptr<const FontFace> owner = fonts_.Owner(face);
        if (std::find(line->faces.begin(), line->faces.end(), owner) == line->faces.end())
            line->faces.push_back(std::move(owner));
        const double s = em / face.UnitsPerEm();
        const bool upright = run.turn == Turn::Upright;
        hb_buffer_t* buffer = buffer_.get();
        ShapeRun(buffer, text, run.start, run.end, upright ? HB_DIRECTION_TTB : HB_DIRECTION_LTR, face.Font());

        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned i = 0; i < count; ++i) {
            PlacedGlyph g;
            g.face = &face;
            g.glyph = info[i].codepoint;
            g.upright = upright;
            g.scale = s;
            if (upright) {
                // Centred across the column by the glyph's own horizontal
                // advance: some fonts' vertical metrics would push it aside.
                g.origin = QPointF(centreX - s * face.HAdvance(g.glyph) / 2, pen - s * pos[i].y_offset);
            } else {
                g.origin = QPointF(baselineX + s * pos[i].y_offset, pen + s * pos[i].x_offset);
            }
            const QRectF ink = face.InkBounds(g.glyph);
            if (!ink.isEmpty()) g.bounds = g.Placement(0, 0).mapRect(ink).adjusted(-1, -1, 1, 1);
            line->glyphs.push_back(g);
            pen += upright ? -s * pos[i].y_advance : s * pos[i].x_advance;
        }
    }
    line->advance = pen;

    lines_.push_front(CachedLine{faceName, height, text, line});
    if (lines_.size() > kCachedLines) lines_.pop_back();
    return line;
}

VerticalTextLayout VerticalTextEngine::Layout(const QString& faceName, int height, double x, double y,
                                              const QString& text)
{
    const std::shared_ptr<const ShapedLine> line = Shape(faceName, height, text);
    std::vector<std::uint32_t> all(line->glyphs.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    VerticalTextLayout layout;
    layout.glyphs = line->Outlines(x, y, all);
    layout.advance = line->advance;
    layout.strip = line->Strip(x, y);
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
        ShapeRun(buffer_.get(), text, run.start, run.end, HB_DIRECTION_LTR, run.face->Font());
        unsigned count = 0;
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_.get(), &count);
        for (unsigned i = 0; i < count; ++i) width += em / run.face->UnitsPerEm() * pos[i].x_advance;
    }
    // A huge height (the size box takes any integer) must not overflow the
    // integer the caller adds to a position.
    const double rounded = std::round(width);
    if (!(rounded < double(INT_MAX))) return rounded > 0 ? INT_MAX : 0;
    if (rounded < double(INT_MIN)) return INT_MIN;
    return static_cast<int>(rounded);
}
