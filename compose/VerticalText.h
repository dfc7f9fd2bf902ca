#pragma once
// Sets one line of text downwards, the way the envelope needs it: the column
// covers x - cell height .. x across and y .. y + total advance down, x being
// its right edge on the ascent side.

#include "compose/FontMatch.h"

#include <QPainterPath>
#include <QRectF>
#include <QString>

struct VerticalTextLayout {
    QRectF strip;          // the opaque box of the whole line
    QPainterPath glyphs;   // every glyph outline, in picture units
    double advance = 0;    // total length down the column
};

class VerticalTextEngine {
public:
    explicit VerticalTextEngine(FcConfig* config = nullptr);

    // height: positive n makes the character cell n units tall, negative -n
    // makes the em n units, 0 takes a default size.
    VerticalTextLayout Layout(const QString& faceName, int height, double x, double y, const QString& text);

    // The advance of text as if the line were not turned, rounded to units.
    int TextWidth(const QString& faceName, int height, const QString& text);

    FontLibrary& Fonts() { return fonts_; }

private:
    FontLibrary fonts_;
    HbBufferPtr buffer_;
};

// The engine the program draws with, for the whole run.
VerticalTextEngine& DefaultTextEngine();
