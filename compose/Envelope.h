#pragma once
// The envelope front from a plain description: no window, no dialog, no
// global. The window's preview, its print and the batch program all compose
// through here, so a row printed in a batch and the same texts printed from
// the window give the same page.

#include "compose/EnvelopeDescription.h"
#include "compose/Guide.h"
#include "compose/Metafile.h"
#include "compose/VerticalText.h"

#include <memory>

// What a composition keeps from one to the next: the text engine with its
// fonts and shaped lines, and the last background picture read. Clearing
// it forgets all of that; pictures already composed keep what they use.
class CompositionContext {
public:
    explicit CompositionContext(FcConfig* fonts = nullptr) : text_(fonts) {}

    VerticalTextEngine& Text() { return text_; }
    std::shared_ptr<const BackgroundPicture> LastBackground() const { return background_; }
    void SetLastBackground(std::shared_ptr<const BackgroundPicture> picture) { background_ = std::move(picture); }
    // The guides straightened from the pictures read.
    GuideCache& Guides() { return guides_; }
    void Clear();

private:
    VerticalTextEngine text_;
    std::shared_ptr<const BackgroundPicture> background_;
    GuideCache guides_;
};

// Records the envelope into picture, whose extent is the preview: the white
// fill, the background, the title, then one or two names. Raises EFontError
// when no face at all can set a text.
void ComposeEnvelope(const EnvelopeDescription& envelope, CompositionContext& context, TMetafile& picture);

// The same into a new picture of the preview's extent.
std::shared_ptr<TMetafile> ComposeEnvelope(const EnvelopeDescription& envelope, CompositionContext& context);
