#pragma once
// The words of the printed sheets (the calibration sheet, the carrier
// sheet's guide), laid out as QPainter::drawText lays out a rectangle of
// text, and drawn as outlines. A PDF's own subset of a font maps its
// glyphs back to characters as the font's tables allow: 文 came out as the
// radical ⽂, and "10" and the 4 of "A4" as nothing. Outlines look the
// same, and the words reach a PDF job's text as they are written.

#include <QRectF>
#include <QString>

class QPainter;

// Where text would be drawn in rect with flags (Qt::Alignment and
// Qt::TextWordWrap), in the painter's font.
QRectF SheetTextBounds(QPainter& p, const QRectF& rect, int flags, const QString& text);

// Draws it with the pen's colour; bounds, when given, gets where it went.
void DrawSheetText(QPainter& p, const QRectF& rect, int flags, const QString& text, QRectF* bounds = nullptr);
