#include "print/PdfText.h"

#include <QLineF>
#include <QTextBoundaryFinder>

#include <cmath>
#include <cstdio>

namespace {

// v with up to three decimals, as few as it needs, added to out: a page's
// text is written with no memory of its own.
void AppendNumber(QByteArray& out, double v)
{
    char digits[32];
    int n = std::snprintf(digits, sizeof digits, "%.3f", std::abs(v) < 5e-4 ? 0.0 : v);
    while (n > 0 && digits[n - 1] == '0') --n;
    if (n > 0 && digits[n - 1] == '.') --n;
    out.append(digits, n);
}

void AppendCode(QByteArray& out, unsigned code)
{
    char digits[8];
    out.append(digits, std::snprintf(digits, sizeof digits, "%04X", code & 0xffff));
}

} // namespace

QByteArray Utf16Hex(const QString& text)
{
    QByteArray hex;
    for (const QChar c : text) AppendCode(hex, c.unicode());
    return hex;
}

PdfText::PdfText(const QPaintDevice* device, double pointsPerPixel, double top)
    : PrintedText(device), pointsPerPixel_(pointsPerPixel), top_(top), file_(std::tmpfile())
{
    failed_ = !file_;
}

int PdfText::CodeOf(QStringView character)
{
    // Looked up in a string kept from one character to the next: a
    // character met before costs the look-up nothing.
    key_.resize(character.size());
    std::copy(character.begin(), character.end(), key_.begin());
    if (const auto code = codes_.constFind(key_); code != codes_.constEnd()) return *code;
    clusters_.push_back(key_);
    return *codes_.insert(key_, int(clusters_.size()));
}

void PdfText::Text(const QString& text, QPointF from, QPointF to, double height)
{
    // Each character as the reader sees one: a letter and the marks or
    // variation selector that go with it are one code. The finder works
    // in a buffer kept from one text to the next.
    const std::size_t room = std::size_t(text.size() + 1) * 8;
    if (finderBuffer_.size() < room) finderBuffer_.resize(room);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size(), finderBuffer_.data(),
                               qsizetype(finderBuffer_.size()));
    bounds_.clear();
    bounds_.push_back(0);
    while (finder.toNextBoundary() > 0)
        if (finder.position() > bounds_.back()) bounds_.push_back(finder.position());
    const std::size_t characters = bounds_.size() - 1;
    // Into PDF points, y upwards.
    const QPointF start(from.x() * pointsPerPixel_, top_ - from.y() * pointsPerPixel_);
    const QPointF end(to.x() * pointsPerPixel_, top_ - to.y() * pointsPerPixel_);
    const double length = QLineF(start, end).length();
    if (characters == 0 || length < 0.01 || clusters_.size() + characters > 0xfffe) return;
    // Each character takes an equal share of the line, a square em of it
    // centred on the line: one mark to find and select, over the glyph it
    // stands for.
    const double pitch = length / double(characters);
    const QPointF along = (end - start) / length;
    const QPointF up(-along.y(), along.x());
    const bool downwards = along.y() < 0 && std::abs(along.y()) >= std::abs(along.x());
    // Across, a glyph stands on its baseline from its origin; down, it is
    // centred on its origin (the CID font's vertical metrics).
    const QPointF x = downwards ? up : along;
    const QPointF y = downwards ? -along : up;
    // Across, the glyphs are as tall as the line and squeezed to their
    // share: a space of a full em would part the words it stands between.
    const double size = downwards ? pitch : std::max(pitch, height * pointsPerPixel_);
    const QPointF origin = downwards ? start + along * pitch / 2 : start - up * size / 2;
    page_.append("BT 3 Tr /").append(FontName(downwards)).append(' ');
    AppendNumber(page_, size);
    page_.append(" Tf ");
    if (!downwards) {
        AppendNumber(page_, 100 * pitch / size);
        page_.append(" Tz ");
    }
    for (const double v : {x.x(), x.y(), y.x(), y.y(), origin.x(), origin.y()}) {
        AppendNumber(page_, v);
        page_.append(' ');
    }
    page_.append("Tm <");
    for (std::size_t i = 0; i < characters; ++i)
        AppendCode(page_, unsigned(CodeOf(QStringView(text).sliced(bounds_[i], bounds_[i + 1] - bounds_[i]))));
    page_.append("> Tj ET\n");
}

void PdfText::EndPage()
{
    long at = -1;
    if (!page_.isEmpty() && !failed_) {
        at = std::ftell(file_.get());
        failed_ = at < 0 || std::fwrite(page_.constData(), 1, std::size_t(page_.size()), file_.get()) !=
                                std::size_t(page_.size());
    }
    pages_.push_back({failed_ ? -1 : at, int(page_.size())});
    page_.resize(0); // its memory kept for the next page
}

bool PdfText::PageContent(int page, QByteArray& content) const
{
    if (page < 0 || page >= Pages() || failed_) return false;
    const auto [at, size] = pages_[std::size_t(page)];
    if (at < 0 || size == 0) return false;
    content.resize(size);
    if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), at, SEEK_SET) != 0 ||
        std::fread(content.data(), 1, std::size_t(size), file_.get()) != std::size_t(size))
        return false;
    return std::fseek(file_.get(), 0, SEEK_END) == 0;
}

QByteArrayView PdfText::FontName(bool downwards)
{
    return downwards ? QByteArrayView("PochifudeTextDown") : QByteArrayView("PochifudeText");
}

QByteArray PdfText::Font(bool downwards, int cidFont, int toUnicode)
{
    return "<<\n/Type /Font\n/Subtype /Type0\n/BaseFont /PochifudeText\n/Encoding " +
           QByteArray(downwards ? "/Identity-V" : "/Identity-H") + "\n/DescendantFonts [" +
           QByteArray::number(cidFont) + " 0 R]\n/ToUnicode " + QByteArray::number(toUnicode) + " 0 R\n>>";
}

QByteArray PdfText::CidFont(int descriptor, int cidToGid)
{
    // Down, each glyph advances an em and is centred on its origin.
    return "<<\n/Type /Font\n/Subtype /CIDFontType2\n/BaseFont /PochifudeText\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>\n/FontDescriptor " +
           QByteArray::number(descriptor) + " 0 R\n/DW 1000\n/DW2 [500 -1000]\n/CIDToGIDMap " +
           QByteArray::number(cidToGid) + " 0 R\n>>";
}

QByteArray PdfText::FontDescriptor(int fontFile)
{
    return "<<\n/Type /FontDescriptor\n/FontName /PochifudeText\n/Flags 4\n/FontBBox [0 0 1000 1000]\n"
           "/ItalicAngle 0\n/Ascent 1000\n/Descent 0\n/CapHeight 1000\n/StemV 80\n/FontFile2 " +
           QByteArray::number(fontFile) + " 0 R\n>>";
}

namespace {

void Put16(QByteArray& b, unsigned v)
{
    b += char((v >> 8) & 0xff);
    b += char(v & 0xff);
}

void Put32(QByteArray& b, quint32 v)
{
    Put16(b, v >> 16);
    Put16(b, v & 0xffff);
}

quint32 CheckSum(QByteArray data)
{
    while (data.size() % 4) data += '\0';
    quint32 sum = 0;
    for (qsizetype i = 0; i < data.size(); i += 4)
        sum += quint32(quint8(data[i])) << 24 | quint32(quint8(data[i + 1])) << 16 | quint32(quint8(data[i + 2])) << 8 |
               quint32(quint8(data[i + 3]));
    return sum;
}

} // namespace

QByteArray PdfText::EmptyTrueType()
{
    // Two glyphs, .notdef and the one every code shows, both an em wide and
    // without an outline.
    constexpr unsigned kGlyphs = 2, kEm = 1000;
    std::vector<std::pair<QByteArray, QByteArray>> tables;
    QByteArray cmap; // one segment, the one that ends every format 4 table
    Put16(cmap, 0), Put16(cmap, 1), Put16(cmap, 3), Put16(cmap, 1), Put32(cmap, 12);
    Put16(cmap, 4), Put16(cmap, 24), Put16(cmap, 0), Put16(cmap, 2), Put16(cmap, 2), Put16(cmap, 0), Put16(cmap, 0);
    Put16(cmap, 0xffff), Put16(cmap, 0), Put16(cmap, 0xffff), Put16(cmap, 1), Put16(cmap, 0);
    tables.push_back({"cmap", cmap});
    tables.push_back({"glyf", QByteArray(4, '\0')});
    QByteArray head;
    Put32(head, 0x00010000), Put32(head, 0x00010000), Put32(head, 0), Put32(head, 0x5F0F3CF5);
    Put16(head, 0x000B), Put16(head, kEm);
    head += QByteArray(16, '\0'); // created, modified
    Put16(head, 0), Put16(head, 0), Put16(head, kEm), Put16(head, kEm);
    Put16(head, 0), Put16(head, 8), Put16(head, 2), Put16(head, 0), Put16(head, 0);
    tables.push_back({"head", head});
    QByteArray hhea;
    Put32(hhea, 0x00010000), Put16(hhea, kEm), Put16(hhea, 0), Put16(hhea, 0), Put16(hhea, kEm);
    Put16(hhea, 0), Put16(hhea, 0), Put16(hhea, kEm), Put16(hhea, 1), Put16(hhea, 0), Put16(hhea, 0);
    hhea += QByteArray(8, '\0');
    Put16(hhea, 0), Put16(hhea, kGlyphs);
    tables.push_back({"hhea", hhea});
    QByteArray hmtx;
    for (unsigned g = 0; g < kGlyphs; ++g) Put16(hmtx, kEm), Put16(hmtx, 0);
    tables.push_back({"hmtx", hmtx});
    tables.push_back({"loca", QByteArray(2 * (kGlyphs + 1), '\0')});
    QByteArray maxp;
    Put32(maxp, 0x00010000), Put16(maxp, kGlyphs);
    for (int i = 0; i < 13; ++i) Put16(maxp, i == 4 ? 2 : 0); // maxZones 2
    tables.push_back({"maxp", maxp});
    QByteArray name;
    Put16(name, 0), Put16(name, 0), Put16(name, 6);
    tables.push_back({"name", name});
    QByteArray post;
    Put32(post, 0x00030000);
    post += QByteArray(28, '\0');
    tables.push_back({"post", post});

    QByteArray font;
    const unsigned count = unsigned(tables.size());
    unsigned power = 1, log = 0;
    while (power * 2 <= count) power *= 2, ++log;
    Put32(font, 0x00010000), Put16(font, count), Put16(font, power * 16), Put16(font, log),
        Put16(font, count * 16 - power * 16);
    quint32 offset = 12 + 16 * count;
    QByteArray body;
    for (const auto& [tag, data] : tables) {
        font += tag;
        Put32(font, CheckSum(data)), Put32(font, offset + quint32(body.size())), Put32(font, quint32(data.size()));
        body += data;
        while (body.size() % 4) body += '\0';
    }
    font += body;
    // The head table's checkSumAdjustment makes the whole font sum to the
    // number the format fixes.
    const quint32 adjustment = 0xB1B0AFBA - CheckSum(font);
    const qsizetype headAt = 12 + 16 * count;
    qsizetype at = headAt;
    for (const auto& [tag, data] : tables) {
        if (tag == "head") break;
        at += (data.size() + 3) / 4 * 4;
    }
    QByteArray fix;
    Put32(fix, adjustment);
    font.replace(at + 8, 4, fix);
    return font;
}

QByteArray PdfText::CidToGid() const
{
    QByteArray map;
    Put16(map, 0);
    for (std::size_t i = 0; i < clusters_.size(); ++i) Put16(map, 1);
    return map;
}

QByteArray PdfText::ToUnicode() const
{
    QByteArray map = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                     "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                     "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // At most a hundred entries a block.
    for (std::size_t i = 0; i < clusters_.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, clusters_.size() - i);
        map += QByteArray::number(qulonglong(n)) + " beginbfchar\n";
        for (std::size_t j = i; j < i + n; ++j)
            map += '<' + QByteArray::number(qulonglong(j + 1), 16).rightJustified(4, '0') + "> <" + Utf16Hex(clusters_[j]) + ">\n";
        map += "endbfchar\n";
    }
    return map + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}
