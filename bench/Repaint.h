#pragma once
// A step on the screen as the window paints it: only where the picture
// changed, the widget's background first.

#include "compose/Metafile.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

inline void RepaintChanged(QImage& screen, const TMetafile& next, const TMetafile& shown)
{
    const QRegion changed = next.Changed(shown);
    screen.paintEngine()->setSystemClip(changed);
    QPainter(&screen).fillRect(screen.rect(), Qt::lightGray);
    {
        QPainter p(&screen);
        next.Replay(p, QRectF(screen.rect()), changed);
    }
    screen.paintEngine()->setSystemClip(QRegion());
}
