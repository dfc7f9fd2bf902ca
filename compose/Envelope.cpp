/*
 * Lays out an envelope front in preview pixels and records it into a picture. The page size
 * decides the preview's extent, and the page's shape decides the rectangle the background fills.
 * Composing then paints back to front on one canvas, so the description's page fields must be set
 * first. The text engine comes from the caller's context.
 */
#include "compose/Envelope.h"

#include "compose/SysUtils.h"

namespace {

constexpr int kTitleTop = 50;
constexpr int kNamesBelowCentre = 100;
constexpr int kTextOrientation = 2700;
const QColor kWhite(255, 255, 255);

} // namespace

void EnvelopeDescription::SetPage(int width, int height)
{
    paperWidth = width;
    paperHeight = height;
    previewWidth = width / kPreviewScale;
    previewHeight = height / kPreviewScale;
}

bool PortraitPage(int paperWidth, int paperHeight)
{
    // Before any printer setup the page is unknown: the picture covers the
    // preview, as on a landscape page, rather than failing on 0 ÷ 0.
    return paperHeight != 0 && paperWidth <= paperHeight;
}

TRect PortraitBackgroundRect(int paperWidth, int paperHeight)
{
    // Divides by paperHeight, so callers must rule out 0 first, as BackgroundTarget does through
    // PortraitPage. A page of 1005 × 1480 gives a product of about 100.5, cut to s = 100, and t =
    // (148 - 100) / 2 = 24: the rectangle 0, 24, 100, 124.
    const float ratio = static_cast<float>(paperWidth) / static_cast<float>(paperHeight);
    const float product = static_cast<float>(paperHeight / kPreviewScale) * ratio;
    const int s = static_cast<int>(product);
    const int t = (paperHeight / kPreviewScale - paperWidth / kPreviewScale) / 2;
    return TRect{0, t, paperWidth / kPreviewScale, t + s};
}

TRect BackgroundTarget(const EnvelopeDescription& e)
{
    if (!PortraitPage(e.paperWidth, e.paperHeight)) return TRect{0, 0, e.previewWidth, e.previewHeight};
    return PortraitBackgroundRect(e.paperWidth, e.paperHeight);
}

void CompositionContext::Clear()
{
    text_.Clear();
    background_.reset();
    guides_.Clear();
}

void ComposeEnvelope(const EnvelopeDescription& e, CompositionContext& context, TMetafile& picture)
{
    const int w = e.previewWidth;
    const int h = e.previewHeight;
    // The sums wrap around in 32 bits, as the position boxes take any integer.
    const int titleX = WrapAdd(e.titleOffset.dx, w / 2);
    const int name1X = WrapAdd(e.name1Offset.dx, w / 2);
    const int name2X = WrapAdd(e.name2Offset.dx, w / 2);
    const int titleY = WrapAdd(e.titleOffset.dy, kTitleTop);
    const int name1Y = WrapAdd(WrapAdd(e.name1Offset.dy, h / 2), kNamesBelowCentre);
    const int name2Y = WrapAdd(WrapAdd(e.name2Offset.dy, h / 2), kNamesBelowCentre);

    TMetafileCanvas canvas(picture, context.Text());
    // Pen and brush share one colour, so the fill shows no border.
    canvas.Brush.Color = kWhite;
    canvas.Pen.Color = kWhite;
    canvas.Pen.Width = 1;
    canvas.Rectangle(0, 0, w, h);

    // A guide wins over a background; an empty or inverted guideRect falls back to the whole
    // preview.
    if (e.guide) {
        const bool paper = e.guideRect.Right > e.guideRect.Left && e.guideRect.Bottom > e.guideRect.Top;
        canvas.StretchGuide(paper ? e.guideRect : TRect{0, 0, w, h}, e.guide);
    } else if (e.background) {
        canvas.StretchDraw(BackgroundTarget(e), e.background);
    }

    canvas.Font.Height = e.titleFont.height;
    canvas.Font.Name = e.titleFont.face;
    canvas.Font.Orientation = kTextOrientation;
    canvas.TextOut(titleX, titleY, e.title);

    canvas.Font.Height = e.namesFont.height;
    canvas.Font.Name = e.namesFont.face;
    // Measured after the names' font is set, since the shift depends on it.
    const int nameShift = canvas.TextWidth(QStringLiteral("あ"));

    // Two names part by one shift each: with w = 100, no offsets and a shift of 20, name1 goes to
    // x = 70 and name2 to 30. A single name stays unshifted.
    if (!e.name2.isEmpty()) {
        canvas.TextOut(WrapAdd(name1X, nameShift), name1Y, e.name1);
        canvas.TextOut(WrapSub(name2X, nameShift), name2Y, e.name2);
    } else {
        canvas.TextOut(name1X, name1Y, e.name1);
    }
    canvas.Finish();
}

std::shared_ptr<TMetafile> ComposeEnvelope(const EnvelopeDescription& envelope, CompositionContext& context)
{
    auto picture = std::make_shared<TMetafile>(envelope.previewWidth, envelope.previewHeight);
    ComposeEnvelope(envelope, context, *picture);
    return picture;
}
