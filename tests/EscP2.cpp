/*
 * Turns an ESC/P2 byte stream into pages with ink bounds and a coarse bitmap, and splits such a
 * bitmap into separate marks. The reader walks the stream once, keeping the units, the print
 * position and the inked lines as state that each command reads or changes. Commands that set
 * units have to come before the moves and sizes measured in them, since values are worked out as
 * they are read. A form feed turns the lines gathered so far into a page. Finding marks is a
 * separate pass that needs only the finished bitmap.
 */
#include "EscP2.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace {

constexpr double kMmPerInch = 25.4;

// Unaligned little-endian read with no bounds check: the caller makes sure that two bytes remain
// at this offset.
quint16 U16(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

qint32 I32(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<qint32>(data.constData() + at);
}

// One page's raster lines as they are read: where each was put and which of
// its dots carry ink. Kept until the page ends, as the row pitch that sizes
// a dot is known only once every line's position is.
struct Line {
    qint64 row = 0; // vertical units from the page's start
    qint64 at = 0;  // horizontal units of its first dot
    // Indices counted from the block's left edge, in ascending order and never empty once stored,
    // so front and back are the line's outermost dots.
    std::vector<int> dots;
};

// State machine over one stream. Position and paper start afresh with each page, while units, dot
// pitches and top margin carry over until the stream sets them again.
class Reader {
public:
    Reader(const QByteArray& stream, double cellMm) : data_(stream), cellMm_(cellMm) {}

    // Meant to be called once per reader, as it moves the finished pages out. Bytes that belong to
    // no command are skipped one at a time.
    std::vector<EscP2Page> Pages()
    {
        qsizetype i = 0;
        const qsizetype n = data_.size();
        while (i < n) {
            const char c = data_[i];
            // A form feed yields a page even when nothing was printed on it, so blank pages keep
            // their place in the result.
            if (c == '\x0c') {
                EndPage();
                ++i;
            } else if (c == '\r') {
                // Only the column goes back: colours printed over one another on the same row each
                // start again from the left.
                column_ = 0;
                ++i;
            } else if (c != '\x1b' || i + 1 >= n) {
                ++i;
            } else {
                i = Command(i);
            }
        }
        // A stream cut short after its last line still says where that ink was.
        if (!lines_.empty()) EndPage();
        return std::move(pages_);
    }

private:
    // Takes the offset of an ESC with at least one byte after it and returns the offset just past
    // the whole command. A result at or beyond the stream's end stops the caller's loop, which is
    // how a truncated command ends decoding.
    qsizetype Command(qsizetype i)
    {
        const qsizetype n = data_.size();
        const char k = data_[i + 1];
        switch (k) {
        case '(': {
            // ESC, the bracket, the letter and a two-byte length make five bytes before the
            // parameters start.
            if (i + 5 > n) return n;
            const char what = data_[i + 2];
            const int length = U16(data_, i + 3);
            const qsizetype at = i + 5;
            if (at + length > n) return n;
            Parameters(what, at, length);
            // The bytes after this command are remote packets, not ESC/P2, so they must be stepped
            // over before normal parsing goes on.
            if (what == 'R') return RemoteMode(at + length);
            return at + length;
        }
        case 'i':
            return Raster(i);
        case '@':
            // Reset, as between pages and at the job's end: the units and the
            // page's settings are whatever follows.
            return i + 2;
        case 'U':
        case 'r':
            return i + 3;
        case '$':
            if (i + 4 <= n) column_ = U16(data_, i + 2);
            return i + 4;
        case '\\':
            // The move is signed: 0xFFF6 steps back 10 units.
            if (i + 4 <= n) column_ += qint16(U16(data_, i + 2));
            return i + 4;
        case '\x01': {
            // Epson's job language (EJL) runs as text up to the next escape.
            const qsizetype next = data_.indexOf('\x1b', i + 2);
            return next < 0 ? n : next;
        }
        default:
            return i + 2;
        }
    }

    // Remote mode: packets of two letters, a length and that many bytes,
    // up to ESC 0 0 0; the bytes it sends may look like anything else.
    qsizetype RemoteMode(qsizetype i)
    {
        const qsizetype n = data_.size();
        while (i + 4 <= n) {
            if (data_.mid(i, 4) == QByteArray("\x1b\0\0\0", 4)) return i + 4;
            // Jumping by the packet's own length keeps an ESC inside its data from being taken for
            // the terminator.
            i += 4 + U16(data_, i + 2);
        }
        return n;
    }

    void Parameters(char what, qsizetype at, int length)
    {
        switch (what) {
        case 'U':
            if (length == 1) {
                // The one-byte form counts in 1/3600 inch: 10 gives 360 units per inch for all
                // three. The longer form divides its own base by one byte each, so 1440 with 2, 1,
                // 1 gives 720, 1440 and 1440. A zero divisor is read as 1.
                pageUnit_ = verticalUnit_ = horizontalUnit_ = 3600 / std::max<int>(quint8(data_[at]), 1);
            } else if (length >= 5) {
                const int base = U16(data_, at + 3);
                pageUnit_ = base / std::max<int>(quint8(data_[at]), 1);
                verticalUnit_ = base / std::max<int>(quint8(data_[at + 1]), 1);
                horizontalUnit_ = base / std::max<int>(quint8(data_[at + 2]), 1);
            }
            break;
        case 'D':
            if (length >= 4) {
                const int base = U16(data_, at);
                // With a base of 14400, bytes 120 and 10 give 120 nozzles and 1440 dots per inch.
                nozzlesPerInch_ = base / std::max<int>(quint8(data_[at + 2]), 1);
                dotsPerInch_ = base / std::max<int>(quint8(data_[at + 3]), 1);
            }
            break;
        case 'S':
            // Converted with the page unit in force now, so 5953 at 720 per inch becomes 210 mm.
            if (length >= 8) paper_ = QSizeF(I32(data_, at), I32(data_, at + 4)) * (kMmPerInch / pageUnit_);
            break;
        case 'C':
            // Gives a length only. The width of 0 leaves the size counting as empty, so a later
            // ESC ( S still replaces it, whereas a size already set by ESC ( S is kept.
            if (length >= 4 && paper_.isEmpty()) paper_ = QSizeF(0, I32(data_, at) * kMmPerInch / pageUnit_);
            break;
        case 'c':
            if (length >= 8) top_ = I32(data_, at) * kMmPerInch / pageUnit_;
            else if (length >= 4) top_ = qint16(U16(data_, at)) * kMmPerInch / pageUnit_;
            break;
        case 'v':
            // Vertical moves add up from the page's start; the four-byte form is signed, the
            // two-byte form is not.
            row_ += length >= 4 ? I32(data_, at) : length >= 2 ? U16(data_, at) : 0;
            break;
        case '$':
            if (length >= 4) column_ = I32(data_, at);
            break;
        case '\\':
            if (length >= 4) column_ += I32(data_, at);
            break;
        default:
            break;
        }
    }

    // ESC i colour compression bits nL nH mL mH: m lines of n bytes each,
    // run-length coded as TIFF's PackBits when compression is 1.
    qsizetype Raster(qsizetype i)
    {
        const qsizetype n = data_.size();
        if (i + 9 > n) return n;
        const int compression = quint8(data_[i + 3]);
        const int bits = std::max<int>(quint8(data_[i + 4]), 1);
        const int width = U16(data_, i + 5);
        const int lines = U16(data_, i + 7);
        qsizetype at = i + 9;
        // Vertical units between neighbouring lines of the block: 720 units and 120 nozzles per
        // inch put them 6 apart.
        const int nozzle = verticalUnit_ / std::max(nozzlesPerInch_, 1);
        QByteArray line;
        for (int l = 0; l < lines; ++l) {
            line.clear();
            if (compression == 1) {
                while (line.size() < width && at < n) {
                    const int head = quint8(data_[at++]);
                    if (head < 128) {
                        line.append(data_.mid(at, head + 1));
                        at += head + 1;
                    } else if (head > 128) {
                        // A head of 254 repeats the next byte 3 times, one below 128 copies head +
                        // 1 bytes as they are, and 128 itself does nothing.
                        if (at < n) line.append(257 - head, data_[at]);
                        ++at;
                    }
                }
            } else {
                line = data_.mid(at, width);
                at += width;
            }
            Keep(row_ + qint64(l) * nozzle, line, bits);
        }
        // Printing leaves the column after the block but the row where it was: 10 bytes at 2 bits
        // are 40 dots, or 80 units when dots lie 2 units apart.
        column_ += qint64(width) * 8 / bits * Dot();
        return at;
    }

    // Horizontal units from one dot to the next.
    qint64 Dot() const { return horizontalUnit_ / std::max(dotsPerInch_, 1); }

    void Keep(qint64 row, const QByteArray& line, int bits)
    {
        // Blank lines count here too, as their positions help to show the row pitch although they
        // add no ink.
        rows_.insert(row);
        Line kept{row, column_, {}};
        // Any non-zero dot size counts as ink. At 2 bits, byte 3 holding 0x18 has the dot values
        // 0, 1, 2, 0 and so yields dots 13 and 14.
        const int mask = (1 << bits) - 1;
        const int perByte = 8 / bits;
        for (qsizetype b = 0; b < line.size(); ++b) {
            const int byte = quint8(line[b]);
            if (byte == 0) continue;
            for (int d = 0; d < perByte; ++d)
                if ((byte >> (8 - bits * (d + 1))) & mask) kept.dots.push_back(int(b * perByte + d));
        }
        if (!kept.dots.empty()) lines_.push_back(std::move(kept));
    }

    void EndPage()
    {
        EscP2Page page;
        page.pageUnit = pageUnit_;
        page.verticalUnit = verticalUnit_;
        page.horizontalUnit = horizontalUnit_;
        page.nozzlesPerInch = nozzlesPerInch_;
        page.dotsPerInch = dotsPerInch_;
        page.paperMm = paper_;
        page.topMarginMm = top_;
        page.cellMm = cellMm_;
        // A dot is as tall as the finest step between the page's lines: the
        // weave's passes fill in between one another's nozzles.
        qint64 pitch = 0;
        // Rows 0, 4, 6 and 10 give a pitch of 2. Distances are taken from the lowest row, so where
        // the page starts does not matter; a single row leaves 0 and falls back to the nozzle
        // pitch below.
        for (auto r = rows_.begin(); r != rows_.end(); ++r) pitch = std::gcd(pitch, *r - *rows_.begin());
        if (pitch == 0) pitch = verticalUnit_ / std::max(nozzlesPerInch_, 1);
        const double vMm = kMmPerInch / std::max(verticalUnit_, 1);
        const double hMm = kMmPerInch / std::max(horizontalUnit_, 1);
        const double dotMm = Dot() * hMm;
        const double rowMm = pitch * vMm;
        QRectF ink;
        for (const Line& line : lines_) {
            const double top = line.row * vMm;
            const QRectF span(line.at * hMm + line.dots.front() * dotMm, top,
                              (line.dots.back() - line.dots.front() + 1) * dotMm, rowMm);
            ink = ink.isNull() ? span : ink.united(span);
        }
        if (!lines_.empty()) {
            page.inkMm = ink;
            // The bitmap reaches from (0,0) to the ink's far edges, rounded up: ink ending at
            // 50.83 mm with 0.1 mm cells needs 509 columns. Ink whose cell index is negative is
            // left out of it, yet still counts in inkMm.
            page.ink = QImage(std::max(1, int(std::ceil(ink.right() / cellMm_))),
                              std::max(1, int(std::ceil(ink.bottom() / cellMm_))), QImage::Format_Grayscale8);
            page.ink.fill(255);
            for (const Line& line : lines_) {
                const int y = int(line.row * vMm / cellMm_);
                if (y < 0 || y >= page.ink.height()) continue;
                uchar* cells = page.ink.scanLine(y);
                for (int dot : line.dots) {
                    // Each dot blackens just the cell its top left corner falls in, however large
                    // the dot is.
                    const int x = int((line.at * hMm + dot * dotMm) / cellMm_);
                    if (x >= 0 && x < page.ink.width()) cells[x] = 0;
                }
            }
        }
        pages_.push_back(std::move(page));
        lines_.clear();
        rows_.clear();
        row_ = 0;
        column_ = 0;
        paper_ = QSizeF();
    }

    // Held by reference, so the stream must outlive the reader.
    const QByteArray& data_;
    const double cellMm_;
    // ESC/P2's defaults until the stream sets its own.
    int pageUnit_ = 360;
    int verticalUnit_ = 360;
    int horizontalUnit_ = 360;
    int nozzlesPerInch_ = 360;
    int dotsPerInch_ = 360;
    QSizeF paper_;
    double top_ = 0;
    qint64 row_ = 0;
    qint64 column_ = 0;
    std::vector<Line> lines_;
    // Passes and colours revisit the same rows; a set keeps each once and sorted, so its first
    // entry is the lowest.
    std::set<qint64> rows_;
    std::vector<EscP2Page> pages_;
};

} // namespace

std::vector<EscP2Page> DecodeEscP2(const QByteArray& stream, double cellMm)
{
    return Reader(stream, cellMm).Pages();
}

// Flood fill over an image of one byte per pixel, where values below 128 are ink. An image without
// pixels gives no marks.
std::vector<QRectF> InkMarks(const QImage& ink, double cellMm, double gapMm)
{
    const int w = ink.width();
    const int h = ink.height();
    // The gap in whole cells, rounded up and applied as a square, diagonals included: 0.5 mm at
    // 0.1 mm cells reaches 5 cells each way, bridging up to 4 blank ones.
    const int reach = std::max(1, int(std::ceil(gapMm / cellMm)));
    std::vector<int> mark(size_t(w) * h, -1);
    std::vector<QRect> bounds;
    // An explicit stack, so that a large inked area does not deepen the call stack.
    std::vector<QPoint> open;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (ink.constScanLine(y)[x] >= 128 || mark[size_t(y) * w + x] >= 0) continue;
            const int id = int(bounds.size());
            QRect box(x, y, 1, 1);
            mark[size_t(y) * w + x] = id;
            open.push_back({x, y});
            while (!open.empty()) {
                const QPoint p = open.back();
                open.pop_back();
                box = box.united(QRect(p, QSize(1, 1)));
                for (int dy = -reach; dy <= reach; ++dy) {
                    const int yy = p.y() + dy;
                    if (yy < 0 || yy >= h) continue;
                    const uchar* cells = ink.constScanLine(yy);
                    for (int dx = -reach; dx <= reach; ++dx) {
                        const int xx = p.x() + dx;
                        if (xx < 0 || xx >= w || cells[xx] >= 128 || mark[size_t(yy) * w + xx] >= 0) continue;
                        // Claimed when pushed rather than when popped, so no cell enters the stack
                        // twice.
                        mark[size_t(yy) * w + xx] = id;
                        open.push_back({xx, yy});
                    }
                }
            }
            bounds.push_back(box);
        }
    }
    std::vector<QRectF> marks;
    for (const QRect& box : bounds)
        marks.emplace_back(box.x() * cellMm, box.y() * cellMm, box.width() * cellMm, box.height() * cellMm);
    // The scan meets marks by the first inked cell of their top row, which need not be at their
    // left edge, so marks with equal tops still need sorting by left.
    std::sort(marks.begin(), marks.end(), [](const QRectF& a, const QRectF& b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    return marks;
}
