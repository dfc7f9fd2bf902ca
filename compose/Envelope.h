#pragma once
// The envelope front from a plain description: no window, no dialog, no
// global. The window's preview, its print and the batch program all compose
// through here, so a row printed in a batch and the same texts printed from
// the window give the same page.

#include "compose/Metafile.h"
#include "compose/PictureFile.h"
#include "compose/VerticalText.h"

#include <QString>

#include <memory>

// The vertical-writing face the window starts with, for the title and names.
inline const QString kDefaultFace = QStringLiteral("@メイリオ");
inline constexpr int kDefaultFontHeight = 20;
inline const QString kDefaultTitle = QStringLiteral("お年玉");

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
};

// Where the background goes on a portrait or square page of paperWidth ×
// paperHeight printer pixels, in single precision as the envelope was
// always laid out.
TRect PortraitBackgroundRect(int paperWidth, int paperHeight);

// The rectangle the background is stretched over: the whole picture on a
// landscape page (or before the page is known), the centred block on a
// portrait one.
TRect BackgroundTarget(const EnvelopeDescription& envelope);

// What a composition keeps from one to the next: the text engine with its
// fonts and shaped lines, and the last background picture read. Clearing
// it forgets all of that; pictures already composed keep what they use.
class CompositionContext {
public:
    explicit CompositionContext(FcConfig* fonts = nullptr) : text_(fonts) {}

    VerticalTextEngine& Text() { return text_; }
    std::shared_ptr<const BackgroundPicture> LastBackground() const { return background_; }
    void SetLastBackground(std::shared_ptr<const BackgroundPicture> picture) { background_ = std::move(picture); }
    void Clear();

private:
    VerticalTextEngine text_;
    std::shared_ptr<const BackgroundPicture> background_;
};

// Records the envelope into picture, whose extent is the preview: the white
// fill, the background, the title, then one or two names. Raises EFontError
// when no face at all can set a text.
void ComposeEnvelope(const EnvelopeDescription& envelope, CompositionContext& context, TMetafile& picture);

// The same into a new picture of the preview's extent.
std::shared_ptr<TMetafile> ComposeEnvelope(const EnvelopeDescription& envelope, CompositionContext& context);
