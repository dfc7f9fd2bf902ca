#pragma once
// The recorded picture of the envelope front: an extent in preview pixels and
// an ordered list of drawing commands. Once recorded it never changes, so the
// preview, the printer and any number of copies share one command list.

#include "compose/EnvelopeDescription.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>

#include <memory>
#include <variant>
#include <vector>

class QPaintDevice;
class QPainter;
class VerticalTextEngine;
struct ShapedLine;

namespace draw {

// A filled rectangle with a pen outline; covers Left <= x < Right, Top <= y < Bottom.
struct Rectangle {
    QRect rect;
    QColor brush;
    QColor pen;
    int penWidth = 1;
};

// A picture stretched into a rectangle, decoded for each device at the
// size it lands at there. A guide (the bought envelope's own design) is
// shown on the screen and in preview pictures, and never printed.
struct StretchImage {
    QRect rect;
    std::shared_ptr<const BackgroundPicture> picture;
    bool guide = false;
};

// One column of text: the opaque strip, then those of the line's glyphs
// that reach into the picture's extent, the line set at origin.
struct TextColumn {
    QRectF strip;
    QColor background;
    std::shared_ptr<const ShapedLine> line;
    QPointF origin;
    std::vector<std::uint32_t> visible;
    QColor color;
};

using Command = std::variant<Rectangle, StretchImage, TextColumn>;

} // namespace draw

class TMetafile {
public:
    TMetafile(int width, int height) : width_(width), height_(height) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<draw::Command>& Commands() const;
    bool Empty() const { return !commands_ || commands_->empty(); }

    // Maps the extent onto target, x and y scaled independently, and draws
    // the commands in their recorded order, clipped to the extent. On a
    // raster device glyphs come from a cache of rasterised glyphs, exactly
    // as their outlines would fill; a printer or PDF gets the outlines.
    // A guide is drawn only where guides says and never on a printer or
    // PDF; over it, the texts' white strips are left out, as white leaves
    // the envelope's own design on paper.
    enum class Glyphs { Automatic, Outlines };
    enum class Guides { Shown, Left };
    void Replay(QPainter& painter, const QRectF& target, Glyphs glyphs = Glyphs::Automatic,
                Guides guides = Guides::Shown) const;

    // Where, in picture units, this picture's pixels may differ from
    // before's: a slider step moves one column, and only its old and new
    // places need painting again. The whole extent when anything else
    // changed.
    QRegion Changed(const TMetafile& before) const;
    // Replays only over region (in the painter's coordinates, as a widget's
    // paint event gives it), one rectangle at a time:
    // a plain rectangular clip keeps the painter on its fast paths, where a
    // clip of several rectangles would walk every line of each command.
    void Replay(QPainter& painter, const QRectF& target, const QRegion& region, Glyphs glyphs = Glyphs::Automatic) const;

private:
    friend class TMetafileCanvas;
    int width_;
    int height_;
    std::shared_ptr<const std::vector<draw::Command>> commands_;
};

// While one lives (a print job), a background picture printed again at
// the same size is the very same image: a PDF stores it once and refers to
// it from every page, where a copy decoded for each page would be stored
// again on each. One per thread at a time; the images go with it.
class SharedPrintImages {
public:
    SharedPrintImages();
    ~SharedPrintImages();
    SharedPrintImages(const SharedPrintImages&) = delete;
    SharedPrintImages& operator=(const SharedPrintImages&) = delete;

    // The image of picture at device pixels, decoded the first time. (A
    // second one made while the first lives shares nothing.)
    QImage ImageFor(const std::shared_ptr<const BackgroundPicture>& picture, QSize device);

    // An image of the same pixels as image drawn before in this job, or
    // image itself: a PDF stores the pixels of one image once, however
    // often it is drawn.
    QImage Same(const QImage& image);

    // The one the job being printed on this thread made first, if any.
    static SharedPrintImages* Current();

private:
    std::vector<QImage> drawn_; // the latest few, newest last
    struct Entry {
        std::shared_ptr<const BackgroundPicture> picture; // held, so that its address is not reused
        QSize device;
        QImage image;
    };
    std::vector<Entry> images_;
};

// While one lives on a thread (a PDF job being drawn), every text drawn on
// its device is told to it as well as drawn: the PDF then carries the words
// themselves under their outlines, to be searched, copied and read aloud.
class PrintedText {
public:
    explicit PrintedText(const QPaintDevice* device);
    virtual ~PrintedText();
    PrintedText(const PrintedText&) = delete;
    PrintedText& operator=(const PrintedText&) = delete;

    // text set along the line from -> to through the middle of its
    // characters, height across, in the device's pixels; read upright, a
    // line across runs left to right, a column top to bottom.
    virtual void Text(const QString& text, QPointF from, QPointF to, double height) = 0;

    // The one that painter's device has, if any: a picture drawn for a
    // bleed or a preview during a job is no page of it.
    static PrintedText* For(const QPainter& painter);

private:
    const QPaintDevice* device_;
};

struct TBrush { QColor Color = Qt::white; };
struct TPen { QColor Color = Qt::black; int Width = 1; };
struct TCanvasFont {
    QString Name;
    int Height = 0;
    // Tenths of a degree. The envelope is only ever set at 2700, which
    // TextOut draws as a downward column; no other angle is drawn.
    int Orientation = 0;
    QColor Color = Qt::black;
};

// Records into a TMetafile. Nothing reaches the picture until Finish(): a
// recording abandoned half-way by an exception leaves the picture empty.
class TMetafileCanvas {
public:
    TMetafileCanvas(TMetafile& target, VerticalTextEngine& text);
    TMetafileCanvas(const TMetafileCanvas&) = delete;
    TMetafileCanvas& operator=(const TMetafileCanvas&) = delete;

    TBrush Brush;
    TPen Pen;
    TCanvasFont Font;

    void Rectangle(int x1, int y1, int x2, int y2);
    void StretchDraw(const TRect& rect, const QImage& image);
    void StretchDraw(const TRect& rect, std::shared_ptr<const BackgroundPicture> picture);
    void StretchGuide(const TRect& rect, std::shared_ptr<const BackgroundPicture> picture);
    // One line set downwards with (x, y) the column's top right corner.
    void TextOut(int x, int y, const QString& text);
    int TextWidth(const QString& text);
    void Finish();

private:
    TMetafile& target_;
    VerticalTextEngine& text_;
    std::vector<draw::Command> commands_;
};
