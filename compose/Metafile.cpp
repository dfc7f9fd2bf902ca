#include "compose/Metafile.h"

#include "compose/SysUtils.h"
#include "compose/VerticalText.h"

#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
#include <QtMath>

namespace {

const std::vector<draw::Command>& NoCommands()
{
    static const std::vector<draw::Command> none;
    return none;
}

thread_local SharedPrintImages* sharedPrintImages = nullptr;
// Jobs may overlap on a thread and end in any order.
thread_local std::vector<PrintedText*> printedTexts;

// Whether the painter writes a file or a job rather than pixels: then the
// page gets outlines, and the pictures decoded for it are not kept.
bool IsPrinting(const QPainter& p)
{
    const QPaintEngine* engine = p.paintEngine();
    return engine && engine->type() != QPaintEngine::Raster;
}

struct Replayer {
    QPainter& p;
    bool rasterGlyphs;
    bool guides;
    bool* guideShown;

    void operator()(const draw::Rectangle& r) const
    {
        p.fillRect(r.rect, r.brush);
        if (r.pen != r.brush && r.penWidth > 0) {
            const int w = r.penWidth;
            const QRect& q = r.rect;
            p.fillRect(QRect(q.left(), q.top(), q.width(), w), r.pen);
            p.fillRect(QRect(q.left(), q.bottom() + 1 - w, q.width(), w), r.pen);
            p.fillRect(QRect(q.left(), q.top(), w, q.height()), r.pen);
            p.fillRect(QRect(q.right() + 1 - w, q.top(), w, q.height()), r.pen);
        }
    }

    void operator()(const draw::StretchImage& s) const
    {
        if (!s.picture || s.picture->IsNull()) return;
        if (s.guide && (!guides || IsPrinting(p))) return;
        const QRectF target(s.rect);
        // The lengths its edges take on the device, the screen's pixel ratio
        // included (on a 2× screen the copy is decoded at twice the logical
        // size), turned or not: a picture drawn a quarter turn on a printed
        // net is as many pixels across as upright.
        const QTransform toDevice = p.deviceTransform();
        const QPointF corner = toDevice.map(target.topLeft());
        const QSizeF device(QLineF(corner, toDevice.map(target.topRight())).length(),
                            QLineF(corner, toDevice.map(target.bottomLeft())).length());
        try {
            const QSize size(qCeil(device.width()), qCeil(device.height()));
            const QImage image = IsPrinting(p) && sharedPrintImages ? sharedPrintImages->ImageFor(s.picture, size)
                                                                    : s.picture->ImageFor(size, !IsPrinting(p));
            p.drawImage(target, image);
            if (s.guide) *guideShown = true;
        } catch (const Exception&) {
            // It decoded when the picture was composed; bytes that no longer
            // decode at another size leave the rectangle as it is.
        }
    }

    void operator()(const draw::TextColumn& t) const
    {
        // The opaque box in whole device pixels, as a text background is:
        // an antialiased edge came out a level lighter or darker depending
        // on where a repainted rectangle's clip began, so a partly
        // repainted screen differed from the whole picture drawn afresh.
        if (!*guideShown || t.background != QColor(Qt::white)) {
            p.setRenderHint(QPainter::Antialiasing, false);
            p.fillRect(t.strip, t.background);
            p.setRenderHint(QPainter::Antialiasing, true);
        }
        if (!t.line || t.visible.empty()) return;
        if (PrintedText* text = PrintedText::For(p)) {
            // Down the column's middle.
            const QTransform toDevice = p.deviceTransform();
            const double middle = t.strip.center().x();
            const QPointF top = toDevice.map(QPointF(middle, t.strip.top()));
            text->Text(t.line->text, top, toDevice.map(QPointF(middle, t.strip.bottom())),
                       QLineF(top, toDevice.map(QPointF(t.strip.right(), t.strip.top()))).length() * 2);
        }
        if (!rasterGlyphs) {
            p.fillPath(t.line->Outlines(t.origin.x(), t.origin.y(), t.visible), t.color);
            return;
        }
        // Each glyph's mask is made once for where its origin falls within
        // a pixel; a slider step moves by whole pixels and finds it again.
        // Masks are made in the device's own pixels, the screen's pixel ratio
        // included (the world transform leaves it out), and the cache knows
        // them by that transform: on a 1.5× or 2× screen a glyph is drawn
        // sharp at its own size, never a 1× mask blown up.
        const QTransform toDevice = p.deviceTransform();
        const QRgb color = t.color.rgba();
        p.save();
        // Undo what the painter adds beneath the world transform, so that a
        // mask's pixels fall one to one on the device's.
        p.resetTransform();
        p.setWorldTransform(p.deviceTransform().inverted());
        for (std::uint32_t i : t.visible) {
            const PlacedGlyph& g = t.line->glyphs[i];
            const QTransform device = g.Placement(t.origin.x(), t.origin.y()) * toDevice;
            const double wholeX = std::floor(device.dx());
            const double wholeY = std::floor(device.dy());
            const QTransform fraction(device.m11(), device.m12(), device.m21(), device.m22(), device.dx() - wholeX,
                                      device.dy() - wholeY);
            const FontFace::Raster& raster = g.face->Rasterised(g.glyph, fraction, color);
            if (raster.image.isNull()) continue;
            p.drawImage(QPoint(int(wholeX) + raster.offset.x(), int(wholeY) + raster.offset.y()), raster.image);
        }
        p.restore();
    }
};

} // namespace

SharedPrintImages::SharedPrintImages()
{
    if (!sharedPrintImages) sharedPrintImages = this;
}

SharedPrintImages::~SharedPrintImages()
{
    if (sharedPrintImages == this) sharedPrintImages = nullptr;
}

QImage SharedPrintImages::ImageFor(const std::shared_ptr<const BackgroundPicture>& picture, QSize device)
{
    for (const Entry& entry : images_)
        if (entry.picture == picture && entry.device == device) return entry.image;
    QImage image = picture->ImageFor(device, false);
    images_.push_back(Entry{picture, device, image});
    return image;
}

QImage SharedPrintImages::Same(const QImage& image)
{
    // The images of a job's nets repeat one after another; a few are
    // enough, and each is compared pixel for pixel only when its size and
    // format match.
    constexpr std::size_t kKept = 4;
    for (auto it = drawn_.rbegin(); it != drawn_.rend(); ++it)
        if (it->size() == image.size() && it->format() == image.format() && *it == image) return *it;
    if (drawn_.size() == kKept) drawn_.erase(drawn_.begin());
    drawn_.push_back(image);
    return image;
}

SharedPrintImages* SharedPrintImages::Current()
{
    return sharedPrintImages;
}

const std::vector<draw::Command>& TMetafile::Commands() const
{
    return commands_ ? *commands_ : NoCommands();
}

namespace {

bool Same(const draw::Rectangle& a, const draw::Rectangle& b)
{
    return a.rect == b.rect && a.brush == b.brush && a.pen == b.pen && a.penWidth == b.penWidth;
}

bool Same(const draw::StretchImage& a, const draw::StretchImage& b)
{
    return a.rect == b.rect && a.picture == b.picture && a.guide == b.guide;
}

bool Same(const draw::TextColumn& a, const draw::TextColumn& b)
{
    return a.strip == b.strip && a.background == b.background && a.line == b.line && a.origin == b.origin &&
           a.visible == b.visible && a.color == b.color;
}

// Every pixel a column can touch: its strip and the ink of its glyphs, one
// pixel wider all round for antialiased edges, one more for a rasterised
// glyph's rounding.
QRect Reach(const draw::TextColumn& t)
{
    QRectF reach = t.strip;
    if (t.line)
        for (std::uint32_t i : t.visible) reach |= t.line->glyphs[i].Bounds().translated(t.origin);
    return reach.toAlignedRect().adjusted(-2, -2, 2, 2);
}

} // namespace

QRegion TMetafile::Changed(const TMetafile& before) const
{
    const QRegion all(0, 0, width_, height_);
    if (width_ != before.width_ || height_ != before.height_) return all;
    const std::vector<draw::Command>& now = Commands();
    const std::vector<draw::Command>& then = before.Commands();
    if (now.size() != then.size()) return all;
    QRegion changed;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i].index() != then[i].index()) return all;
        if (const auto* column = std::get_if<draw::TextColumn>(&now[i])) {
            const auto& old = std::get<draw::TextColumn>(then[i]);
            if (!Same(*column, old)) changed += QRegion(Reach(*column)) + QRegion(Reach(old));
            continue;
        }
        const bool same = std::visit(
            [&then, i](const auto& command) {
                return Same(command, std::get<std::decay_t<decltype(command)>>(then[i]));
            },
            now[i]);
        if (!same) return all;
    }
    return changed & all;
}

void TMetafile::Replay(QPainter& painter, const QRectF& target, Glyphs glyphs, Guides guides) const
{
    if (Empty() || width_ <= 0 || height_ <= 0 || target.isEmpty()) return;
    painter.save();
    painter.translate(target.topLeft());
    painter.scale(target.width() / width_, target.height() / height_);
    painter.setClipRect(QRectF(0, 0, width_, height_), Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    bool guideShown = false;
    const Replayer replay{painter, glyphs == Glyphs::Automatic && !IsPrinting(painter), guides == Guides::Shown,
                          &guideShown};
    for (const auto& command : *commands_) std::visit(replay, command);
    painter.restore();
}

void TMetafile::Replay(QPainter& painter, const QRectF& target, const QRegion& region, Glyphs glyphs) const
{
    // Each rectangle is widened to whole pixels of the device: on a screen
    // of a fractional pixel ratio its edges would cut through pixels, and a
    // pixel the window repaints but the clip leaves out, or lets in in part,
    // would keep something of the picture before.
    const QTransform toDevice = painter.deviceTransform();
    const QTransform fromDevice = toDevice.inverted();
    for (const QRect& part : region) {
        painter.save();
        painter.setClipRect(fromDevice.mapRect(QRectF(toDevice.mapRect(QRectF(part)).toAlignedRect())),
                            Qt::IntersectClip);
        Replay(painter, target, glyphs);
        painter.restore();
    }
}

PrintedText::PrintedText(const QPaintDevice* device) : device_(device)
{
    printedTexts.push_back(this);
}

PrintedText::~PrintedText()
{
    std::erase(printedTexts, this);
}

PrintedText* PrintedText::For(const QPainter& painter)
{
    for (PrintedText* t : printedTexts)
        if (t->device_ == painter.device()) return t;
    return nullptr;
}

TMetafileCanvas::TMetafileCanvas(TMetafile& target, VerticalTextEngine& text) : target_(target), text_(text)
{
}

void TMetafileCanvas::StretchGuide(const TRect& r, std::shared_ptr<const BackgroundPicture> picture)
{
    if (!picture || picture->IsNull()) return;
    commands_.push_back(draw::StretchImage{QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)),
                                           std::move(picture), true});
}

void TMetafileCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    commands_.push_back(draw::Rectangle{QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)), Brush.Color, Pen.Color, Pen.Width});
}

void TMetafileCanvas::StretchDraw(const TRect& r, const QImage& image)
{
    if (image.isNull()) return;
    StretchDraw(r, std::make_shared<const BackgroundPicture>(image));
}

void TMetafileCanvas::StretchDraw(const TRect& r, std::shared_ptr<const BackgroundPicture> picture)
{
    if (!picture || picture->IsNull()) return;
    commands_.push_back(
        draw::StretchImage{QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)), std::move(picture)});
}

void TMetafileCanvas::TextOut(int x, int y, const QString& text)
{
    std::shared_ptr<const ShapedLine> line = text_.Shape(Font.Name, Font.Height, text);
    // Only what can be seen is drawn, on the screen and on paper alike: a
    // long name far below the picture's edge costs its strip and nothing more.
    const QRectF extent(0, 0, target_.Width(), target_.Height());
    std::vector<std::uint32_t> visible = line->VisibleGlyphs(x, y, extent);
    const QRectF strip = line->Strip(x, y);
    commands_.push_back(
        draw::TextColumn{strip, Brush.Color, std::move(line), QPointF(x, y), std::move(visible), Font.Color});
}

int TMetafileCanvas::TextWidth(const QString& text)
{
    return text_.TextWidth(Font.Name, Font.Height, text);
}

void TMetafileCanvas::Finish()
{
    target_.commands_ = std::make_shared<const std::vector<draw::Command>>(std::move(commands_));
    commands_.clear();
}
