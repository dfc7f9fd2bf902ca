#include "compose/VerticalText.h"

#include "compose/TextItemize.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The size a font height of 0 stands for: an em of 12 units.
constexpr double kDefaultEm = 12.0;
// Shaped lines kept: the title and two names, in a few fonts and edits.
constexpr std::size_t kCachedLines = 16;
// Widths kept: the "あ" that spaces two names, in a few fonts.
constexpr std::size_t kCachedWidths = 8;
// An edit is shaped around the characters it changed only when at least
// this many code units of the line stay as they were; a shorter line costs
// no more to shape whole.
constexpr int kMinReused = 32;
// Unchanged clusters on either side of an edit that are shaped again with
// it, for features that look at a glyph's neighbours.
constexpr std::size_t kMargin = 2;
// Characters HarfBuzz reads on either side of a run as its context (for
// joining scripts): a part of the line kept as it was must have as many
// unchanged characters beside it as the run next to it reads.
constexpr int kContext = 5;
// Later cuts tried after an edit when the part shaped again looked past
// the end of it.
constexpr int kRetries = 4;

// Picture units per font unit of the primary face for a font height.
double ScaleFor(const FontFace& face, int height)
{
    if (height > 0) return double(height) / (face.WinAscent() + face.WinDescent());
    if (height < 0) return -double(height) / face.UnitsPerEm();
    return kDefaultEm / face.UnitsPerEm();
}

// One grapheme cluster of a line and the face and script it is set in.
struct Item {
    Cluster cluster;
    // Null for a tab or other control character: it has no glyph to show
    // (it would come out as a box) and takes no room either.
    FontFace* face = nullptr;
    // A cluster that starts with a zero-width or joining character keeps
    // the face before it rather than dragging in a fallback for nothing.
    bool ignorable = false;
    // Its own script, or for punctuation, digits and the like the script
    // of the text before it (after it, at the start of the line). Invalid
    // for a line with no script of its own: HarfBuzz then takes the face's
    // default.
    hb_script_t script = HB_SCRIPT_INVALID;
};

// What one item hands on to the next while a line is itemised.
struct ItemState {
    FontFace* previous = nullptr; // the face an ignorable cluster keeps
    hb_script_t script = HB_SCRIPT_INVALID; // the last script of its own
};

Item MakeItem(const Cluster& c, FontFamily& family, ItemState& state)
{
    Item item{c};
    if (OwnScript(c.script)) state.script = c.script;
    item.script = state.script;
    const auto u = static_cast<UChar32>(c.first);
    if (u_charType(u) == U_CONTROL_CHAR) return item;
    item.ignorable = u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    item.face = item.ignorable ? state.previous : &family.FaceFor(c.first);
    state.previous = item.face;
    return item;
}

// Gives the items before the first one with a script of its own that
// script; returns the index of that first one (the count when there is
// none).
std::size_t ResolveLeading(std::vector<Item>& items)
{
    std::size_t first = 0;
    while (first < items.size() && items[first].script == HB_SCRIPT_INVALID) ++first;
    if (first < items.size())
        for (std::size_t i = 0; i < first; ++i) items[i].script = items[first].script;
    return first;
}

// Whether two neighbouring items are shaped as one run.
bool SameRun(const Item& a, const Item& b)
{
    return a.face && a.face == b.face && a.cluster.turn == b.cluster.turn && a.script == b.script;
}

// Where a glyph came from and how it moves the pen: the start of its
// cluster in the text, HarfBuzz's flags for cutting the line before it, the
// pen before it, its origin down the column from the pen and its advance.
// A glyph kept from an earlier shaping is placed from these by the same
// sums a fresh one is.
struct GlyphSource {
    int cluster = 0;
    hb_glyph_flags_t flags = hb_glyph_flags_t(0);
    double pen = 0;
    double offset = 0;
    double advance = 0;
};

constexpr auto kUnsafeCut = hb_glyph_flags_t(HB_GLYPH_FLAG_UNSAFE_TO_BREAK | HB_GLYPH_FLAG_UNSAFE_TO_CONCAT);

// The column's measures for one face name and height.
struct Geometry {
    double em = 0;
    double baselineX = 0; // relative to the column's right edge
    double centreX = 0;
};

// Shapes text[start, end) as one run, the rest of the line as its context.
void ShapeRun(hb_buffer_t* buffer, const QString& text, int start, int end, hb_direction_t direction,
              hb_script_t script, hb_font_t* font)
{
    static const hb_language_t japanese = hb_language_from_string("ja", -1);
    hb_buffer_clear_contents(buffer);
    // Flags where text changed on one side of a glyph could change the
    // other: an edit keeps a line's glyphs only across a cut without them.
    hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_PRODUCE_UNSAFE_TO_CONCAT);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.utf16()), static_cast<int>(text.size()),
                        static_cast<unsigned>(start), end - start);
    hb_buffer_set_direction(buffer, direction);
    if (script != HB_SCRIPT_INVALID) hb_buffer_set_script(buffer, script);
    hb_buffer_set_language(buffer, japanese);
    hb_shape(font, buffer, nullptr, 0);
}

// Shapes items run by run from pen down the column, appending their glyphs;
// returns the pen after the last.
double ShapeItems(hb_buffer_t* buffer, const QString& text, const Geometry& geometry, const Item* first,
                  const Item* last, double pen, std::vector<PlacedGlyph>& glyphs, std::vector<GlyphSource>& sources)
{
    for (const Item* run = first; run != last;) {
        const Item* end = run + 1;
        while (end != last && SameRun(end[-1], *end)) ++end;
        if (!run->face) {
            run = end;
            continue;
        }
        const FontFace& face = *run->face;
        const double s = geometry.em / face.UnitsPerEm();
        const bool upright = run->cluster.turn == Turn::Upright;
        ShapeRun(buffer, text, run->cluster.start, end[-1].cluster.end, upright ? HB_DIRECTION_TTB : HB_DIRECTION_LTR,
                 run->script, face.Font());

        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned i = 0; i < count; ++i) {
            PlacedGlyph g;
            g.face = &face;
            g.glyph = info[i].codepoint;
            g.upright = upright;
            g.scale = s;
            GlyphSource source{static_cast<int>(info[i].cluster), hb_glyph_info_get_glyph_flags(&info[i]), pen};
            if (upright) {
                // Centred across the column by the glyph's own horizontal
                // advance: some fonts' vertical metrics would push it aside.
                g.origin.setX(geometry.centreX - s * face.HAdvance(g.glyph) / 2);
                source.offset = -(s * pos[i].y_offset);
                source.advance = -(s * pos[i].y_advance);
            } else {
                g.origin.setX(geometry.baselineX + s * pos[i].y_offset);
                source.offset = s * pos[i].x_offset;
                source.advance = s * pos[i].x_advance;
            }
            g.origin.setY(pen + source.offset);
            glyphs.push_back(g);
            sources.push_back(source);
            pen += source.advance;
        }
        run = end;
    }
    return pen;
}

// The items of a whole line.
std::vector<Item> Itemize(const QString& text, bool verticalFace, FontFamily& family)
{
    std::vector<Item> items;
    ItemState state{&family.Primary()};
    for (const Cluster& c : ItemizeClusters(text, verticalFace)) items.push_back(MakeItem(c, family, state));
    return items;
}

// Code points in text[from, to), counted up to kContext.
int CodePoints(const QString& text, int from, int to)
{
    int n = 0;
    for (int i = std::max(from, 0); i < to && n < kContext; ++i) n += !text[i].isLowSurrogate() || i == from;
    return n;
}

} // namespace

struct VerticalTextEngine::Shaping {
    std::vector<Item> items;
    std::vector<GlyphSource> sources; // one for each glyph of the line
    std::size_t firstOwnScript = 0;   // the first item with a script of its own

    // The first glyph at or after position in the text.
    std::size_t GlyphAt(int position) const
    {
        return std::partition_point(sources.begin(), sources.end(),
                                    [position](const GlyphSource& g) { return g.cluster < position; }) -
               sources.begin();
    }
    // Whether the line may be cut before item i, keeping the glyphs on
    // either side as they are whatever changes on the other side: between
    // runs, or where HarfBuzz says no lookup looked across.
    bool SafeCut(std::size_t i) const
    {
        if (i == 0 || i >= items.size() || !SameRun(items[i - 1], items[i])) return true;
        const std::size_t g = GlyphAt(items[i].cluster.start);
        return g < sources.size() && sources[g].cluster == items[i].cluster.start && !(sources[g].flags & kUnsafeCut);
    }
    // The face an ignorable cluster at item i takes.
    FontFace* FaceBefore(std::size_t i, FontFace* primary) const
    {
        for (std::size_t k = i; k-- > 0;)
            if (items[k].face) return items[k].face;
        return primary;
    }
};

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

QRectF PlacedGlyph::Place(const QRectF& box) const
{
    const double ox = origin.x();
    const double oy = origin.y();
    if (upright)
        return QRectF(QPointF(ox + scale * box.left(), oy - scale * box.bottom()),
                      QPointF(ox + scale * box.right(), oy - scale * box.top()));
    return QRectF(QPointF(ox + scale * box.top(), oy + scale * box.left()),
                  QPointF(ox + scale * box.bottom(), oy + scale * box.right()));
}

QRectF PlacedGlyph::Bounds() const
{
    const QRectF& ink = face->InkBounds(glyph);
    return ink.isEmpty() ? QRectF() : Place(ink).adjusted(-1, -1, 1, 1);
}

std::vector<std::uint32_t> ShapedLine::VisibleGlyphs(double x, double y, const QRectF& extent) const
{
    // A glyph whose face's reach misses the extent is passed over without
    // asking for its ink: most of a long name lies below the picture.
    const QRectF area = extent.translated(-x, -y);
    std::vector<std::uint32_t> visible;
    for (std::uint32_t i = 0; i < glyphs.size(); ++i) {
        const PlacedGlyph& g = glyphs[i];
        if (!g.Place(g.face->InkReach()).intersects(area)) continue;
        const QRectF b = g.Bounds();
        if (!b.isEmpty() && b.intersects(area)) visible.push_back(i);
    }
    return visible;
}

bool ShapedLine::DrawsNothing() const
{
    return std::all_of(glyphs.begin(), glyphs.end(),
                       [](const PlacedGlyph& g) { return g.face->InkBounds(g.glyph).isEmpty(); });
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
    widths_.clear();
    fonts_.Clear();
}

namespace {

// How much of two texts is the same: the common start and, after it, the
// common end.
struct Common {
    int prefix = 0;
    int suffix = 0;
};

Common CommonParts(const QString& a, const QString& b)
{
    const ushort* pa = a.utf16();
    const ushort* pb = b.utf16();
    const int la = static_cast<int>(a.size());
    const int lb = static_cast<int>(b.size());
    const int shorter = std::min(la, lb);
    Common c;
    while (c.prefix < shorter && pa[c.prefix] == pb[c.prefix]) ++c.prefix;
    while (c.suffix < shorter - c.prefix && pa[la - 1 - c.suffix] == pb[lb - 1 - c.suffix]) ++c.suffix;
    return c;
}

} // namespace

const VerticalTextEngine::CachedLine* VerticalTextEngine::Base(const QString& faceName, int height,
                                                               const QString& text) const
{
    const CachedLine* best = nullptr;
    int most = kMinReused - 1;
    for (const CachedLine& cached : lines_) {
        if (cached.height != height || cached.faceName != faceName) continue;
        const Common common = CommonParts(cached.text, text);
        if (common.prefix + common.suffix > most) {
            best = &cached;
            most = common.prefix + common.suffix;
        }
    }
    return best;
}

struct VerticalTextEngine::LineInput {
    const QString& text;
    bool vertical;
    FontFamily& family;
    Geometry geometry;
};

// An edit of a line already shaped keeps that line's items and glyphs up
// to a safe cut a little before the first character changed, and from a
// safe cut a little after the last; only what lies between is itemised and
// shaped again. Whatever is kept is what shaping the new line whole would
// give, glyph for glyph and to the last bit of every position; where that
// cannot be told, the edit is refused (false) and the line shaped whole.
bool VerticalTextEngine::ShapeEdit(const CachedLine& base, const LineInput& in, ShapedLine& line, Shaping& shaping)
{
    const QString& text = in.text;
    const Shaping& old = *base.shaping;
    const ShapedLine& oldLine = *base.line;
    FontFace* primary = &in.family.Primary();
    const int size = static_cast<int>(text.size());
    const Common common = CommonParts(base.text, text);

    // The cut before: kMargin unchanged clusters and the context of the
    // run after it before the first change, after the first item with a
    // script of its own (those before take their script from it).
    std::size_t keep = 0; // items of old kept before the edit
    if (common.prefix > 0) {
        const auto holding = std::partition_point(old.items.begin(), old.items.end(), [&](const Item& i) {
            return i.cluster.start <= common.prefix - 1;
        });
        keep = static_cast<std::size_t>(holding - old.items.begin()) - 1;
    }
    keep = keep > kMargin ? keep - kMargin : 0;
    while (keep > 0 &&
           (!old.SafeCut(keep) || CodePoints(text, old.items[keep].cluster.start, common.prefix) < kContext))
        --keep;
    if (keep <= old.firstOwnScript) keep = 0;

    ItemState state{primary};
    double pen = 0;
    int from = 0;
    if (keep > 0) {
        from = old.items[keep].cluster.start;
        const std::size_t g = old.GlyphAt(from);
        shaping.items.assign(old.items.begin(), old.items.begin() + keep);
        line.glyphs.assign(oldLine.glyphs.begin(), oldLine.glyphs.begin() + g);
        shaping.sources.assign(old.sources.begin(), old.sources.begin() + g);
        shaping.firstOwnScript = old.firstOwnScript;
        pen = g < old.sources.size() ? old.sources[g].pen : oldLine.advance;
        state.previous = old.FaceBefore(keep, primary);
        state.script = old.items[keep - 1].script;
    }

    // Items from the cut on, until the old line can take over again: at a
    // cluster boundary both texts share, past the edit by kMargin clusters
    // and the context of the run before it that are the same in both, with
    // the same face, script and turn before it and the same state handed on.
    const int unchangedFrom = size - common.suffix;
    const int shift = size - static_cast<int>(base.text.size());
    std::size_t resume = 0; // the old item the line goes on with; 0: none
    std::size_t unchanged = 0;
    const std::size_t windowStart = shaping.items.size();
    const std::size_t firstGlyph = line.glyphs.size();
    const double penBefore = pen;
    ClusterBreaks breaks(text, in.vertical);
    int position = from;
    auto takeCluster = [&] {
        const Cluster cluster = breaks.At(position);
        shaping.items.push_back(MakeItem(cluster, in.family, state));
        if (cluster.start >= unchangedFrom) ++unchanged;
        position = cluster.end;
    };
    for (int attempt = 0;; ++attempt) {
        resume = 0;
        while (position < size) {
            if (unchanged >= kMargin && state.script != HB_SCRIPT_INVALID &&
                CodePoints(text, unchangedFrom, position) >= kContext) {
                const int oldPosition = position - shift;
                const auto at = std::partition_point(old.items.begin(), old.items.end(),
                                                     [&](const Item& i) { return i.cluster.start < oldPosition; });
                const std::size_t j = static_cast<std::size_t>(at - old.items.begin());
                if (at != old.items.end() && at->cluster.start == oldPosition && j > old.firstOwnScript) {
                    const Item& last = shaping.items.back();
                    const Item& before = old.items[j - 1];
                    if (last.cluster.start - shift == before.cluster.start && last.face == before.face &&
                        last.cluster.turn == before.cluster.turn && last.script == before.script &&
                        state.previous == old.FaceBefore(j, primary) && old.SafeCut(j)) {
                        resume = j;
                        break;
                    }
                }
            }
            takeCluster();
        }
        if (keep == 0) shaping.firstOwnScript = ResolveLeading(shaping.items);

        line.glyphs.resize(firstGlyph);
        shaping.sources.resize(firstGlyph);
        pen = ShapeItems(buffer_.get(), text, in.geometry, shaping.items.data() + windowStart,
                         shaping.items.data() + shaping.items.size(), penBefore, line.glyphs, shaping.sources);
        // Where a cut falls inside a run, the part shaped again must not
        // have looked across it either: then neither side depends on the
        // other. Past the end, the next cut may do; before the start, the
        // line is shaped whole.
        if (keep > 0 && SameRun(old.items[keep - 1], old.items[keep]) &&
            (firstGlyph == line.glyphs.size() ||
             (shaping.sources[firstGlyph].flags & HB_GLYPH_FLAG_UNSAFE_TO_CONCAT)))
            return false;
        if (resume > 0 && SameRun(shaping.items.back(), old.items[resume]) &&
            (firstGlyph == line.glyphs.size() || (shaping.sources.back().flags & HB_GLYPH_FLAG_UNSAFE_TO_CONCAT))) {
            if (attempt == kRetries) return false;
            takeCluster();
            continue;
        }
        break;
    }

    if (resume > 0) {
        // The rest of the old line, placed on from the pen by the same sums
        // a fresh shaping makes.
        for (auto it = old.items.begin() + resume; it != old.items.end(); ++it) {
            Item item = *it;
            item.cluster.start += shift;
            item.cluster.end += shift;
            shaping.items.push_back(item);
        }
        for (std::size_t i = old.GlyphAt(old.items[resume].cluster.start); i < old.sources.size(); ++i) {
            PlacedGlyph glyph = oldLine.glyphs[i];
            GlyphSource source = old.sources[i];
            source.cluster += shift;
            source.pen = pen;
            glyph.origin.setY(pen + source.offset);
            line.glyphs.push_back(glyph);
            shaping.sources.push_back(source);
            pen += source.advance;
        }
    }
    line.advance = pen;
    return true;
}

namespace {

void ShapeWhole(hb_buffer_t* buffer, const VerticalTextEngine::LineInput& in, ShapedLine& line, VerticalTextEngine::Shaping& shaping)
{
    shaping.items = Itemize(in.text, in.vertical, in.family);
    shaping.firstOwnScript = ResolveLeading(shaping.items);
    line.advance = ShapeItems(buffer, in.text, in.geometry, shaping.items.data(),
                              shaping.items.data() + shaping.items.size(), 0, line.glyphs, shaping.sources);
}

} // namespace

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

    auto line = std::make_shared<ShapedLine>();
    line->text = text;
    auto shaping = std::make_shared<Shaping>();
    line->cell = scale * (primary.WinAscent() + primary.WinDescent());
    const LineInput in{text, request.vertical, family,
                       Geometry{scale * primary.UnitsPerEm(), -scale * primary.WinAscent(), -line->cell / 2}};
    const CachedLine* base = Base(faceName, height, text);
    if (!base || !ShapeEdit(*base, in, *line, *shaping)) {
        line->glyphs.clear();
        *shaping = Shaping();
        ShapeWhole(buffer_.get(), in, *line, *shaping);
    }

    for (const Item& item : shaping->items) {
        if (!item.face || item.ignorable || item.face->HasChar(item.cluster.first)) continue;
        const QString c = QString::fromUcs4(&item.cluster.first, 1);
        if (!line->missing.contains(c)) line->missing += c;
    }

    const FontFace* seen = nullptr;
    for (const PlacedGlyph& g : line->glyphs) {
        if (g.face == seen) continue;
        seen = g.face;
        std::shared_ptr<const FontFace> owner = fonts_.Owner(*g.face);
        if (std::find(line->faces.begin(), line->faces.end(), owner) == line->faces.end())
            line->faces.push_back(std::move(owner));
    }

    lines_.push_front(CachedLine{faceName, height, text, line, std::move(shaping)});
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
    for (auto it = widths_.begin(); it != widths_.end(); ++it) {
        if (it->height == height && it->faceName == faceName && it->text == text) {
            widths_.splice(widths_.begin(), widths_, it);
            return it->width;
        }
    }

    const FaceRequest request = ParseFaceName(faceName);
    FontFamily& family = fonts_.Match(request.family);
    const FontFace& primary = family.Primary();
    std::vector<Item> items = Itemize(text, false, family);
    ResolveLeading(items);
    // Laid out as a horizontal line: every item lies on its side.
    std::vector<PlacedGlyph> glyphs;
    std::vector<GlyphSource> sources;
    const double width = ShapeItems(buffer_.get(), text, Geometry{ScaleFor(primary, height) * primary.UnitsPerEm()},
                                    items.data(), items.data() + items.size(), 0, glyphs, sources);
    // A huge height (the size box takes any integer) must not overflow the
    // integer the caller adds to a position.
    const double rounded = std::round(width);
    int result = 0;
    if (!(rounded < double(INT_MAX)))
        result = rounded > 0 ? INT_MAX : 0;
    else if (rounded < double(INT_MIN))
        result = INT_MIN;
    else
        result = static_cast<int>(rounded);

    widths_.push_front(CachedWidth{faceName, height, text, result});
    if (widths_.size() > kCachedWidths) widths_.pop_back();
    return result;
}
