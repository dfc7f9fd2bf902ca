// Draws the program's icon, a gift box tied with a red cord, at each size
// asked for: ICON_DIR SIZE... writes ICON_DIR/SIZE/pochifude.png.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) return 2;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 128.0, size / 128.0);
        const QColor paper(0xf6, 0xdf, 0xa8), edge(0x8a, 0x5a, 0x2b), cord(0xc8, 0x1e, 0x28);
        p.setPen(QPen(edge, 4));
        p.setBrush(paper);
        p.drawRect(QRectF(22, 50, 84, 64));   // the box
        p.drawRect(QRectF(14, 34, 100, 20));  // its lid
        p.setPen(Qt::NoPen);
        p.setBrush(cord);
        p.drawRect(QRectF(58, 34, 12, 80));   // the cord down the middle
        p.drawRect(QRectF(14, 70, 100, 8));   // and around
        QPainterPath bow;
        bow.moveTo(64, 34);
        bow.cubicTo(30, 0, 40, 30, 64, 34);
        bow.moveTo(64, 34);
        bow.cubicTo(98, 0, 88, 30, 64, 34);
        p.setPen(QPen(cord, 6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(bow);
        p.end();
        QDir().mkpath(out.filePath(QString::number(size)));
        if (!image.save(out.filePath(QStringLiteral("%1/pochifude.png").arg(size)))) return 1;
    }
    return 0;
}
