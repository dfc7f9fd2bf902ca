#include "compose/Metafile.h"

#include "compose/VerticalText.h"

#include <QPainter>

namespace {

const std::vector<draw::Command>& NoCommands()
{
    static const std::vector<draw::Command> none;
    return none;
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
        if (!s.image.isNull()) p.drawImage(QRectF(s.rect), s.image);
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
