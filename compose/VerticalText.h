#pragma once
// Sets one line of text downwards, the way the envelope needs it: the column
// covers x - cell height .. x across and y .. y + total advance down, x being
// its right edge on the ascent side.

#include "compose/FontMatch.h"

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <list>
#include <memory>
#include <vector>

// One glyph of a shaped line, placed relative to the column's top right
// corner (x, y).
struct PlacedGlyph {
    const FontFace* face = nullptr;
    hb_codepoint_t glyph = 0;
    bool upright = true;
    double scale = 1;   // picture units per font unit of this face
    QPointF origin;     // the glyph origin, relative to (x, y)

    // Font units to picture units with the column at (x, y).
    QTransform Placement(double x, double y) const;
    // A box in font units placed with the column at (0, 0).
    QRectF Place(const QRectF& box) const;
    // Its ink, relative to (x, y), a pixel wider all round; empty for a
    // blank. Asked only of glyphs that may be seen.
    QRectF Bounds() const;
};

// A line shaped once for a face name, height and text; placing it at another
// position is a translation, so a slider step never shapes again, and an
// edit shapes again only the runs around the characters it changed.
struct ShapedLine {
    std::vector<PlacedGlyph> glyphs;
    double advance = 0; // total length down the column
    double cell = 0;    // the column's width
    QString text;       // as typed: what a PDF carries under the outlines
    // Each character, once and in the order met, that no face could draw
    // (fallbacks included): set as the primary face's missing glyph, a box
    // or a blank cell, never what was typed.
    QString missing;
    // Keeps every face a glyph points to alive as long as the line.
    std::vector<std::shared_ptr<const FontFace>> faces;

    QRectF Strip(double x, double y) const { return QRectF(x - cell, y, cell, advance); }
    // Indices of the glyphs whose ink reaches into extent with the column
    // at (x, y): the only ones worth outlining or rasterising.
    std::vector<std::uint32_t> VisibleGlyphs(double x, double y, const QRectF& extent) const;
    // Whether no glyph of the line has any ink: spaces, zero-width and
    // format characters, glyphs without an outline.
    bool DrawsNothing() const;
    // The outlines of the given glyphs at (x, y), as one path.
    QPainterPath Outlines(double x, double y, const std::vector<std::uint32_t>& which) const;
};

struct VerticalTextLayout {
    QRectF strip;          // the opaque box of the whole line
    QPainterPath glyphs;   // every glyph outline, in picture units
    double advance = 0;    // total length down the column
};

class VerticalTextEngine {
public:
    explicit VerticalTextEngine(FcConfig* config = nullptr);

    // height: positive n makes the character cell n units tall, negative -n
    // makes the em n units, 0 takes a default size. The result is shared
    // with later calls for the same face name, height and text.
    std::shared_ptr<const ShapedLine> Shape(const QString& faceName, int height, const QString& text);

    // The whole line at (x, y) with every glyph outlined.
    VerticalTextLayout Layout(const QString& faceName, int height, double x, double y, const QString& text);

    // The advance of text as if the line were not turned, rounded to units
    // and held within the range of an int.
    int TextWidth(const QString& faceName, int height, const QString& text);

    FontLibrary& Fonts() { return fonts_; }

    // Forgets every shaped line and every loaded face.
    void Clear();

    // What a shaped line was made of, for an edit of its text, and what it
    // is shaped from.
    struct Shaping;
    struct LineInput;

private:
    struct CachedLine {
        QString faceName;
        int height;
        QString text;
        std::shared_ptr<const ShapedLine> line;
        std::shared_ptr<const Shaping> shaping;
    };
    struct CachedWidth {
        QString faceName;
        int height;
        QString text;
        int width;
    };

    // The cached line of the same face name and height whose text has the
    // most in common with text, when an edit of it is worth shaping.
    const CachedLine* Base(const QString& faceName, int height, const QString& text) const;
    // Shapes a line as an edit of base; false where that could differ from
    // shaping it whole.
    bool ShapeEdit(const CachedLine& base, const LineInput& in, ShapedLine& line, Shaping& shaping);

    FontLibrary fonts_;
    HbBufferPtr buffer_;
    std::list<CachedLine> lines_; // most recently used first
    std::list<CachedWidth> widths_;
};
