#pragma once
// What an envelope front is made of, as plain values: the texts, where they
// go, their faces, the page and the background. Everything that only
// describes an envelope (the batch program's options, the window's reading
// of its controls) needs this header alone, not the text engine's.

#include "compose/PictureFile.h"

#include <QString>

#include <memory>

// Printer pixels per preview pixel: the preview is a tenth of the page.
inline constexpr int kPreviewScale = 10;

// The vertical-writing face the window starts with, for the title and names.
inline const QString kDefaultFace = QStringLiteral("@メイリオ");
inline constexpr int kDefaultFontHeight = 20;
inline const QString kDefaultTitle = QStringLiteral("お年玉");

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

struct EnvelopeFont {
    QString face = kDefaultFace;
    int height = kDefaultFontHeight; // as a font height: positive is the cell
};

// An offset as the position boxes hold it, in preview pixels.
struct EnvelopeOffset {
    int dy = 0;
    int dx = 0;
};

struct EnvelopeDescription {
    QString title = kDefaultTitle;
    QString name1;
    QString name2; // empty: one name
    EnvelopeOffset titleOffset, name1Offset, name2Offset;
    EnvelopeFont titleFont, namesFont;
    // The printable page in printer pixels (0 × 0 before any printer is
    // known) and the preview, the picture's extent, in preview pixels.
    int paperWidth = 0, paperHeight = 0;
    int previewWidth = 0, previewHeight = 0;
    std::shared_ptr<const BackgroundPicture> background; // none: no picture
    // The bought envelope's design over the whole paper, instead of a
    // background: shown, never printed. guideRect: that paper in preview
    // pixels, which may reach past the printable page (empty: the page).
    std::shared_ptr<const BackgroundPicture> guide;
    TRect guideRect;

    // The page in printer pixels, and the preview a tenth of it.
    void SetPage(int width, int height);
};

// Whether the background is laid out as on an upright page: a portrait or
// square page, once the page is known.
bool PortraitPage(int paperWidth, int paperHeight);

// Where the background goes on a portrait or square page of paperWidth ×
// paperHeight printer pixels, in single precision as the envelope was
// always laid out.
TRect PortraitBackgroundRect(int paperWidth, int paperHeight);

// The rectangle the background is stretched over: the whole picture on a
// landscape page (or before the page is known), the centred block on a
// portrait one.
TRect BackgroundTarget(const EnvelopeDescription& envelope);

// The device pixels of a rectangle.
inline QSize RectSize(const TRect& rect)
{
    return QSize(rect.Right - rect.Left, rect.Bottom - rect.Top);
}
