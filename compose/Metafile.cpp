#include "compose/Metafile.h"

#include "compose/VerticalText.h"

#include <QPainter>
#include <QtMath>

namespace {

const std::vector<draw::Command>& NoCommands()
{
    static const std::vector<draw::Command> none;
    return none;
}

// A bitmap much larger than where it lands is scaled down once and the
// result kept: replaying a photo onto the preview at every slider step must
// not filter millions of pixels each time. The printer, at ten times the
// preview, gets the bitmap itself.
QImage ScaledForDevice(const QImage& image, QSize device)
{
    if (device.width() <= 0 || device.height() <= 0 || image.width() < 2 * device.width() ||
        image.height() < 2 * device.height())
        return image;
    struct Entry {
        qint64 key;
        QSize size;
        QImage scaled;
    };
    static std::vector<Entry> cache; // the few most recent, newest last
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->key == image.cacheKey() && it->size == device) {
            Entry hit = *it;
            cache.erase(it);
            cache.push_back(hit);
            return hit.scaled;
        }
    QImage scaled = image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    cache.push_back(Entry{image.cacheKey(), device, scaled});
    if (cache.size() > 4) cache.erase(cache.begin());
    return scaled;
}

struct Replayer {
    QPainter& p;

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
        if (s.image.isNull()) return;
        const QRectF target(s.rect);
        const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const QSizeF device = p.worldTransform().mapRect(target).size() * ratio;
        p.drawImage(target, ScaledForDevice(s.image, QSize(qCeil(device.width()), qCeil(device.height()))));
    }

    void operator()(const draw::TextColumn& t) const
    {
        p.fillRect(t.strip, t.background);
        p.fillPath(t.glyphs, t.color);
    }
};

} // namespace

const std::vector<draw::Command>& TMetafile::Commands() const
{
    return commands_ ? *commands_ : NoCommands();
}

void TMetafile::Replay(QPainter& painter, const QRectF& target) const
{
    if (Empty() || width_ <= 0 || height_ <= 0 || target.isEmpty()) return;
    painter.save();
    painter.translate(target.topLeft());
    painter.scale(target.width() / width_, target.height() / height_);
    painter.setClipRect(QRectF(0, 0, width_, height_), Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const Replayer replay{painter};
    for (const auto& command : *commands_) std::visit(replay, command);
    painter.restore();
}

TMetafileCanvas::TMetafileCanvas(std::shared_ptr<TMetafile> target, VerticalTextEngine& text)
    : target_(std::move(target)), text_(text)
{
}

void TMetafileCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    commands_.push_back(draw::Rectangle{QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)), Brush.Color, Pen.Color, Pen.Width});
}

void TMetafileCanvas::StretchDraw(const TRect& r, const QImage& image)
{
    if (image.isNull()) return;
    commands_.push_back(draw::StretchImage{QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)), image});
}

void TMetafileCanvas::TextOut(int x, int y, const QString& text)
{
    VerticalTextLayout layout = text_.Layout(Font.Name, Font.Height, x, y, text);
    commands_.push_back(draw::TextColumn{layout.strip, Brush.Color, std::move(layout.glyphs), Font.Color});
}

int TMetafileCanvas::TextWidth(const QString& text)
{
    return text_.TextWidth(Font.Name, Font.Height, text);
}

void TMetafileCanvas::Finish()
{
    target_->commands_ = std::make_shared<const std::vector<draw::Command>>(std::move(commands_));
    commands_.clear();
}
