#pragma once
// What a PDF written by the program draws, read back from its content
// streams: every stroked and filled path, in printer pixels (600 per inch)
// from the page's top left corner, with its colour, line width and dashes.
// Enough of PDF for the documents Qt writes: pages in file order, one
// content stream each, Flate-compressed; paths of m, l, c, re and h.

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QPolygonF>
#include <QRegularExpression>
#include <QTransform>

#include <zlib.h>

#include <vector>

struct PdfPath {
    enum class Paint { Stroke, Fill } paint = Paint::Stroke;
    QColor colour;
    double width = 0;              // printer pixels
    std::vector<double> dashes;    // empty: solid
    std::vector<QPolygonF> parts;  // each subpath's points (curves by their end points)
    bool closed = false;           // the last subpath ended with h
};

struct PdfPage {
    QSizeF points;                 // the media box
    std::vector<PdfPath> paths;
};

namespace pdfcontent {

inline QByteArray Inflate(const QByteArray& data)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return {};
    QByteArray out;
    char buffer[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        status = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, int(sizeof buffer - zs.avail_out));
    }
    inflateEnd(&zs);
    return status == Z_STREAM_END ? out : QByteArray();
}

// The stream of object `number`, decompressed when it is Flate-encoded.
inline QByteArray ObjectStream(const QByteArray& pdf, int number)
{
    const qsizetype at = pdf.indexOf("\n" + QByteArray::number(number) + " 0 obj");
    if (at < 0) return {};
    const qsizetype start = pdf.indexOf("stream\n", at);
    const qsizetype end = pdf.indexOf("endstream", start);
    if (start < 0 || end < 0) return {};
    const QByteArray dictionary = pdf.mid(at, start - at);
    QByteArray data = pdf.mid(start + 7, end - start - 7);
    return dictionary.contains("/FlateDecode") ? Inflate(data) : data;
}

// Applies a content stream's operators; only what paths need.
inline std::vector<PdfPath> Paths(const QByteArray& content, double pageHeightPoints)
{
    struct State {
        QTransform ctm;
        QColor stroke = Qt::black, fill = Qt::black;
        double width = 1;
        std::vector<double> dashes;
    };
    std::vector<State> stack{State{}};
    std::vector<double> numbers;
    std::vector<double> array;
    bool inArray = false;
    std::vector<QPolygonF> parts;
    bool closed = false;
    std::vector<PdfPath> paths;
    // Points to printer pixels, the page's top left the origin.
    const QTransform toPixels = QTransform(1, 0, 0, -1, 0, pageHeightPoints) * QTransform::fromScale(600.0 / 72, 600.0 / 72);
    auto point = [&](double x, double y) { return (stack.back().ctm * toPixels).map(QPointF(x, y)); };
    auto scale = [&] { const QTransform t = stack.back().ctm * toPixels; return std::sqrt(std::abs(t.determinant())); };
    auto paint = [&](PdfPath::Paint how) {
        PdfPath path;
        path.paint = how;
        path.colour = how == PdfPath::Paint::Stroke ? stack.back().stroke : stack.back().fill;
        path.width = stack.back().width * scale();
        for (double d : stack.back().dashes) path.dashes.push_back(d * scale());
        path.parts = parts;
        path.closed = closed;
        paths.push_back(path);
    };
    qsizetype i = 0;
    const qsizetype n = content.size();
    while (i < n) {
        const char c = content[i];
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        if (c == '[') { inArray = true; array.clear(); ++i; continue; }
        if (c == ']') { inArray = false; ++i; continue; }
        if (c == '/') { // a name: skipped, its operator takes no number we use
            ++i;
            while (i < n && !std::isspace(static_cast<unsigned char>(content[i])) && content[i] != '/' && content[i] != '[') ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && !std::isspace(static_cast<unsigned char>(content[j])) && content[j] != '[' && content[j] != ']' &&
               content[j] != '/')
            ++j;
        const QByteArray token = content.mid(i, j - i);
        i = j;
        bool isNumber = false;
        const double value = token.toDouble(&isNumber);
        if (isNumber) {
            (inArray ? array : numbers).push_back(value);
            continue;
        }
        auto arg = [&](std::size_t k) { return numbers.size() > k ? numbers[numbers.size() - 1 - k] : 0.0; };
        State& s = stack.back();
        if (token == "q") stack.push_back(s);
        else if (token == "Q") { if (stack.size() > 1) stack.pop_back(); }
        else if (token == "cm") s.ctm = QTransform(arg(5), arg(4), arg(3), arg(2), arg(1), arg(0)) * s.ctm;
        else if (token == "w") s.width = arg(0);
        else if (token == "d") s.dashes = array;
        else if (token == "SCN" || token == "RG") s.stroke = QColor::fromRgbF(float(arg(2)), float(arg(1)), float(arg(0)));
        else if (token == "scn" || token == "rg") s.fill = QColor::fromRgbF(float(arg(2)), float(arg(1)), float(arg(0)));
        else if (token == "m") { parts.push_back(QPolygonF{point(arg(1), arg(0))}); closed = false; }
        else if (token == "l" && !parts.empty()) parts.back() << point(arg(1), arg(0));
        else if ((token == "c") && !parts.empty()) parts.back() << point(arg(1), arg(0));
        else if ((token == "v" || token == "y") && !parts.empty()) parts.back() << point(arg(1), arg(0));
        else if (token == "re") {
            const double x = arg(3), y = arg(2), w = arg(1), h = arg(0);
            parts.push_back(QPolygonF{point(x, y), point(x + w, y), point(x + w, y + h), point(x, y + h)});
            closed = true;
        } else if (token == "h") closed = true;
        else if (token == "S" || token == "s") { paint(PdfPath::Paint::Stroke); parts.clear(); }
        else if (token == "f" || token == "f*" || token == "F") { paint(PdfPath::Paint::Fill); parts.clear(); }
        else if (token == "n" || token == "B" || token == "B*" || token == "b" || token == "b*") parts.clear();
        else if (token == "BT") { // text: skipped to its end
            const qsizetype end = content.indexOf("ET", i);
            i = end < 0 ? n : end + 2;
        } else if (token == "BI") {
            const qsizetype end = content.indexOf("EI", i);
            i = end < 0 ? n : end + 2;
        }
        numbers.clear();
    }
    return paths;
}

} // namespace pdfcontent

// Every page of a PDF file the program wrote, in order.
inline std::vector<PdfPage> ReadPdfPages(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray pdf = file.readAll();
    std::vector<PdfPage> pages;
    static const QRegularExpression page(QStringLiteral("/Type /Page\\n(?:[^>]*?)/Contents (\\d+) 0 R(?:[^>]*?)"
                                                        "/MediaBox \\[0 (-?[\\d.]+) ([\\d.]+) ([\\d.]+) *\\]"));
    const QString text = QString::fromLatin1(pdf);
    for (auto it = page.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        PdfPage p;
        // A page's box may start below zero: the drawing hangs from its top.
        const double bottom = m.captured(2).toDouble(), top = m.captured(4).toDouble();
        p.points = QSizeF(m.captured(3).toDouble(), top - bottom);
        p.paths = pdfcontent::Paths(pdfcontent::ObjectStream(pdf, m.captured(1).toInt()), top);
        pages.push_back(std::move(p));
    }
    return pages;
}
