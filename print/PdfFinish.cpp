#include "print/PdfFinish.h"

#include <QByteArray>
#include <QList>
#include <QRectF>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>
#include <unistd.h>

namespace {

constexpr double kPointsPerMillimetre = 72.0 / 25.4;
// Qt writes a page's dictionary, and the document information, in far
// less than this.
constexpr qsizetype kLongestObject = 4096;

// Reads size bytes at at into bytes, reusing its memory: the objects of a
// long job are read one after another into the one buffer.
bool ReadInto(int fd, off_t at, qsizetype size, QByteArray& bytes)
{
    bytes.resize(size);
    qsizetype filled = 0;
    while (filled < size) {
        const ssize_t n = ::pread(fd, bytes.data() + filled, std::size_t(size - filled), at + off_t(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        filled += n;
    }
    bytes.resize(filled);
    return true;
}

QByteArray ReadAt(int fd, off_t at, qsizetype size)
{
    QByteArray bytes;
    return ReadInto(fd, at, size, bytes) ? bytes : QByteArray();
}

bool WriteAt(int fd, off_t at, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, std::size_t(bytes.size() - done), at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// An object's dictionary, its keys at the top level and where each value
// lies in the object's text (start, end), from "N G obj <<".
struct Dictionary {
    // Keys as views of the object's text, which outlives the dictionary.
    std::vector<std::pair<QByteArrayView, std::pair<qsizetype, qsizetype>>> entries;

    std::optional<std::pair<qsizetype, qsizetype>> Value(QByteArrayView key) const
    {
        for (const auto& [k, where] : entries)
            if (k == key) return where;
        return std::nullopt;
    }
};

// The end of the value that starts at i: a name, number, reference's
// first number, string, array or dictionary.
qsizetype ValueEnd(const QByteArray& t, qsizetype i)
{
    if (i >= t.size()) return -1;
    const char c = t[i];
    if (c == '(') {
        int depth = 0;
        for (; i < t.size(); ++i) {
            if (t[i] == '\\') { ++i; continue; }
            if (t[i] == '(') ++depth;
            if (t[i] == ')' && --depth == 0) return i + 1;
        }
        return -1;
    }
    if (c == '<' && i + 1 < t.size() && t[i + 1] != '<') {
        const qsizetype end = t.indexOf('>', i);
        return end < 0 ? -1 : end + 1;
    }
    if (c == '[' || c == '<') {
        // Arrays and dictionaries nest; strings inside them are skipped whole.
        int depth = 0;
        while (i < t.size()) {
            const char d = t[i];
            if (d == '(' || (d == '<' && i + 1 < t.size() && t[i + 1] != '<')) {
                i = ValueEnd(t, i);
                if (i < 0) return -1;
                continue;
            }
            if (d == '[' || (d == '<' && t[i + 1] == '<')) ++depth, i += d == '[' ? 1 : 2;
            else if (d == ']' || (d == '>' && i + 1 < t.size() && t[i + 1] == '>')) {
                i += d == ']' ? 1 : 2;
                if (--depth == 0) return i;
            } else ++i;
        }
        return -1;
    }
    while (i < t.size() && !IsSpace(t[i]) && !QByteArrayView("/[]<>()").contains(t[i])) ++i;
    if (c == '/') {
        // A name: the slash, then its characters.
        ++i;
        while (i < t.size() && !IsSpace(t[i]) && !QByteArrayView("/[]<>()").contains(t[i])) ++i;
    }
    return i;
}

// The dictionary of the object whose text t starts with "number G obj",
// into dictionary (its memory reused); false when t is no such object.
bool ParseObject(const QByteArray& t, int number, Dictionary& dictionary)
{
    dictionary.entries.clear();
    char head[16];
    const int headLength = std::snprintf(head, sizeof head, "%d ", number);
    if (!QByteArrayView(t).startsWith(QByteArrayView(head, headLength))) return false;
    qsizetype i = t.indexOf("obj", headLength);
    if (i < 0 || i > 32) return false;
    i += 3;
    while (i < t.size() && IsSpace(t[i])) ++i;
    if (!QByteArrayView(t).sliced(i).startsWith("<<")) return false;
    i += 2;
    for (;;) {
        while (i < t.size() && IsSpace(t[i])) ++i;
        if (i + 1 >= t.size()) return false;
        if (t[i] == '>' && t[i + 1] == '>') return true;
        if (t[i] != '/') return false;
        const qsizetype keyEnd = ValueEnd(t, i);
        if (keyEnd < 0) return false;
        const QByteArrayView key = QByteArrayView(t).sliced(i, keyEnd - i);
        i = keyEnd;
        while (i < t.size() && IsSpace(t[i])) ++i;
        qsizetype end = ValueEnd(t, i);
        if (end < 0) return false;
        // A reference: "N G R" is one value.
        if (t[i] >= '0' && t[i] <= '9') {
            qsizetype j = end;
            const auto word = [&](qsizetype from) {
                while (from < t.size() && IsSpace(t[from])) ++from;
                return from;
            };
            j = word(j);
            const qsizetype gen = ValueEnd(t, j);
            if (gen > j && t[j] >= '0' && t[j] <= '9') {
                const qsizetype r = word(gen);
                if (r < t.size() && t[r] == 'R') end = r + 1;
            }
        }
        dictionary.entries.push_back({key, {i, end}});
        i = end;
    }
}

// The offsets of objects 0 .. n-1 from the file's last cross-reference
// table (Qt writes one, at the end); nothing when there is none.
struct Trailer {
    off_t xref = 0;       // where the table starts
    QByteArray entries;   // the trailer dictionary's entries, without << >>
    int info = 0;         // the document information's object number
    int size = 0;         // the objects' count, /Size
};

std::optional<std::vector<off_t>> CrossReference(int fd, off_t size, Trailer* last)
{
    const off_t tailAt = std::max<off_t>(0, size - 1024);
    const QByteArray tail = ReadAt(fd, tailAt, qsizetype(size - tailAt));
    const qsizetype s = tail.lastIndexOf("startxref");
    if (s < 0) return std::nullopt;
    bool ok = false;
    const off_t xref = tail.mid(s + 9).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
    if (!ok || xref <= 0 || xref >= size) return std::nullopt;
    const QByteArray header = ReadAt(fd, xref, 64);
    if (!header.startsWith("xref")) return std::nullopt;
    const QList<QByteArray> words = header.mid(4).simplified().split(' ');
    if (words.size() < 2 || words[0] != "0") return std::nullopt;
    const int count = words[1].toInt(&ok);
    if (!ok || count <= 0) return std::nullopt;
    // The entries, 20 bytes each, after the line "0 count".
    const qsizetype first = header.indexOf('\n', header.indexOf(words[1], 4)) + 1;
    if (first <= 0) return std::nullopt;
    const QByteArray table = ReadAt(fd, xref + first, qsizetype(count) * 20);
    if (table.size() != qsizetype(count) * 20) return std::nullopt;
    std::vector<off_t> offsets(std::size_t(count), 0);
    for (int n = 0; n < count; ++n) {
        const QByteArray entry = table.mid(qsizetype(n) * 20, 20);
        if (entry.size() < 18 || entry[17] != 'n') continue;
        offsets[std::size_t(n)] = entry.left(10).toLongLong();
    }
    const QByteArray trailer = ReadAt(fd, xref + first + qsizetype(count) * 20, 512);
    const qsizetype open = trailer.indexOf("<<"), close = trailer.indexOf(">>");
    if (!trailer.startsWith("trailer") || open < 0 || close < open || trailer.contains("/Prev")) return std::nullopt;
    last->xref = xref;
    last->entries = trailer.mid(open + 2, close - open - 2);
    // The update gives its own size.
    const qsizetype sizeAt = last->entries.indexOf("/Size");
    if (sizeAt < 0) return std::nullopt;
    qsizetype sizeEnd = sizeAt + 5;
    while (sizeEnd < last->entries.size() && IsSpace(last->entries[sizeEnd])) ++sizeEnd;
    while (sizeEnd < last->entries.size() && last->entries[sizeEnd] >= '0' && last->entries[sizeEnd] <= '9') ++sizeEnd;
    last->size = last->entries.mid(sizeAt + 5, sizeEnd - sizeAt - 5).trimmed().toInt(&ok);
    if (!ok || last->size < count) return std::nullopt;
    last->entries.remove(sizeAt, sizeEnd - sizeAt);
    const qsizetype info = last->entries.indexOf("/Info");
    if (info >= 0) last->info = last->entries.mid(info + 5).simplified().split(' ').value(0).toInt();
    return offsets;
}

// The four numbers of a box "[a b c d]", read where they stand.
std::optional<std::array<double, 4>> BoxNumbers(QByteArrayView box)
{
    if (box.size() < 2 || box.front() != '[' || box.back() != ']') return std::nullopt;
    std::array<double, 4> numbers{};
    int count = 0;
    for (qsizetype i = 1; i < box.size() - 1;) {
        while (i < box.size() - 1 && IsSpace(box[i])) ++i;
        qsizetype j = i;
        while (j < box.size() - 1 && !IsSpace(box[j])) ++j;
        if (j > i) {
            bool ok = false;
            if (count == 4) return std::nullopt;
            numbers[std::size_t(count++)] = box.sliced(i, j - i).toDouble(&ok);
            if (!ok) return std::nullopt;
        }
        i = j;
    }
    if (count != 4) return std::nullopt;
    return numbers;
}

// text as a PDF text string: UTF-16, in hex.
QByteArray HexString(const QString& text)
{
    return "<FEFF" + Utf16Hex(text) + '>';
}

// What is changed beyond a value's own length goes in an update appended
// to the file: new objects, and new versions of old ones, in their own
// cross-reference section and a trailer pointing back. Everything before
// stays where it is. Each object is written as it is made, so a long job's
// update is never held whole.
class Update {
public:
    Update(int fd, off_t end, int size) : fd_(fd), end_(end), size_(size) {}

    int New() { return size_++; }

    // Written in pieces, each where the last ended: a page's objects cost
    // the update no memory.
    bool Object(int number, QByteArrayView body)
    {
        offsets_.push_back({number, end_ + 1});
        char head[32];
        return Append(QByteArrayView(head, std::snprintf(head, sizeof head, "\n%d 0 obj\n", number))) && Append(body) &&
               Append("\nendobj\n");
    }

    bool Stream(int number, QByteArrayView data, QByteArrayView entries = {})
    {
        offsets_.push_back({number, end_ + 1});
        char head[64];
        const int length = std::snprintf(head, sizeof head, "\n%d 0 obj\n<< /Length %lld%s", number,
                                         static_cast<long long>(data.size()), entries.isEmpty() ? "" : " ");
        return Append(QByteArrayView(head, length)) && Append(entries) && Append(" >>\nstream\n") && Append(data) &&
               Append("\nendstream\nendobj\n");
    }

    void Expect(std::size_t objects) { offsets_.reserve(offsets_.size() + objects); }

    bool Finish(const Trailer& last)
    {
        if (offsets_.empty()) return true;
        std::sort(offsets_.begin(), offsets_.end());
        const off_t xrefAt = end_;
        // The table is written a block at a time: a job of thousands of
        // pages has thousands of entries.
        char block[8192];
        int used = 0;
        const auto put = [&](const char* format, auto... values) {
            if (used > int(sizeof block) - 64) {
                if (!Append(QByteArrayView(block, used))) return false;
                used = 0;
            }
            used += std::snprintf(block + used, sizeof block - std::size_t(used), format, values...);
            return true;
        };
        bool ok = put("xref\n");
        for (std::size_t i = 0; ok && i < offsets_.size();) {
            std::size_t j = i + 1;
            while (j < offsets_.size() && offsets_[j].first == offsets_[j - 1].first + 1) ++j;
            ok = put("%d %zu\n", offsets_[i].first, j - i);
            for (; ok && i < j; ++i) ok = put("%010lld 00000 n \n", static_cast<long long>(offsets_[i].second));
        }
        return ok && Append(QByteArrayView(block, used)) &&
               Append("trailer\n<<" + last.entries + "\n/Size " + QByteArray::number(size_) + "\n/Prev " +
                      QByteArray::number(qlonglong(last.xref)) + "\n>>\nstartxref\n" +
                      QByteArray::number(qlonglong(xrefAt)) + "\n%%EOF\n");
    }

private:
    bool Append(QByteArrayView bytes)
    {
        if (!WriteAt(fd_, end_, bytes)) return false;
        end_ += off_t(bytes.size());
        return true;
    }

    int fd_;
    off_t end_;
    int size_;
    std::vector<std::pair<int, off_t>> offsets_;
};

// The document information again, its producer the program's: Qt's
// producer is written where no value of another length fits.
bool Information(Update& update, int number, const QByteArray& text, const Dictionary& information)
{
    QByteArray dictionary = "<<";
    for (const auto& [key, where] : information.entries) {
        if (key == "/Producer") continue;
        dictionary += '\n' + key.toByteArray() + ' ' + text.mid(where.first, where.second - where.first);
    }
    return update.Object(number, dictionary + "\n/Producer " + HexString(kPdfCreator) + "\n>>");
}

// The object number a value "N 0 R" refers to; 0 when it is no reference.
int Reference(QByteArrayView value)
{
    if (!value.endsWith("R")) return 0;
    bool ok = false;
    const int number = value.first(value.indexOf(' ') < 0 ? 0 : value.indexOf(' ')).toInt(&ok);
    return ok ? number : 0;
}

// The objects every page's words share: their fonts, and the two streams
// that keep what Qt's drawing leaves set (a transform, a clip) from
// reaching them.
struct TextObjects {
    int save = 0, restore = 0;
    QByteArray resources; // the fonts as entries of a /Font dictionary
};

std::optional<TextObjects> WriteTextObjects(Update& update, const PdfText& text)
{
    if (text.Empty()) return std::nullopt;
    TextObjects o;
    o.save = update.New();
    o.restore = update.New();
    const int program = update.New(), descriptor = update.New(), cidToGid = update.New(), cidFont = update.New(),
              toUnicode = update.New();
    const QByteArray font = PdfText::EmptyTrueType();
    if (!update.Stream(o.save, "q") || !update.Stream(o.restore, "Q") ||
        !update.Stream(program, font, "/Length1 " + QByteArray::number(font.size())) ||
        !update.Object(descriptor, PdfText::FontDescriptor(program)) || !update.Stream(cidToGid, text.CidToGid()) ||
        !update.Object(cidFont, PdfText::CidFont(descriptor, cidToGid)) || !update.Stream(toUnicode, text.ToUnicode()))
        return std::nullopt;
    for (const bool downwards : {false, true}) {
        const int number = update.New();
        if (!update.Object(number, PdfText::Font(downwards, cidFont, toUnicode))) return std::nullopt;
        o.resources += " /" + PdfText::FontName(downwards).toByteArray() + ' ' + QByteArray::number(number) + " 0 R";
    }
    return o;
}

// What each page's words take, kept from page to page.
struct Scratch {
    QByteArray resourceText, resources, page, content;
    Dictionary resourceDictionary;
};

void AppendNumber(QByteArray& out, long long n)
{
    char digits[24];
    out.append(digits, std::snprintf(digits, sizeof digits, "%lld", n));
}

// The page's words drawn after its own drawing: a new version of the page
// with its contents wrapped in q .. Q and the words' stream after them, and
// of its resources with the fonts added. A page laid out otherwise than Qt
// lays one out is left without.
bool AddText(Update& update, int fd, const std::vector<off_t>& objects, int number, const QByteArray& page,
             const Dictionary& dictionary, const QByteArray* box, const TextObjects& shared, Scratch& s)
{
    const auto contents = dictionary.Value("/Contents");
    const auto resourcesAt = dictionary.Value("/Resources");
    if (!contents || !resourcesAt) return true;
    const int resources = Reference(QByteArrayView(page).sliced(resourcesAt->first, resourcesAt->second - resourcesAt->first));
    if (resources <= 0 || std::size_t(resources) >= objects.size() || objects[std::size_t(resources)] <= 0) return true;
    if (!ReadInto(fd, objects[std::size_t(resources)], kLongestObject, s.resourceText) ||
        !ParseObject(s.resourceText, resources, s.resourceDictionary))
        return true;
    s.resources.resize(0);
    s.resources.append("<<");
    bool fonts = false;
    for (const auto& [key, where] : s.resourceDictionary.entries) {
        const QByteArrayView value = QByteArrayView(s.resourceText).sliced(where.first, where.second - where.first);
        s.resources.append('\n').append(key).append(' ');
        if (key == "/Font") {
            if (!value.startsWith("<<")) return true;
            s.resources.append("<<").append(shared.resources).append(' ').append(value.sliced(2));
            fonts = true;
        } else {
            s.resources.append(value);
        }
    }
    if (!fonts) s.resources.append("\n/Font <<").append(shared.resources).append(" >>");
    s.resources.append("\n>>");
    QByteArrayView inner = QByteArrayView(page).sliced(contents->first, contents->second - contents->first).trimmed();
    if (inner.startsWith('[') && inner.endsWith(']')) inner = inner.sliced(1, inner.size() - 2).trimmed();
    const int words = update.New();
    s.page.resize(0);
    s.page.append("<<");
    for (const auto& [key, where] : dictionary.entries) {
        s.page.append('\n').append(key).append(' ');
        if (key == "/Contents") {
            s.page.append('[');
            AppendNumber(s.page, shared.save);
            s.page.append(" 0 R ").append(inner).append(' ');
            AppendNumber(s.page, shared.restore);
            s.page.append(" 0 R ");
            AppendNumber(s.page, words);
            s.page.append(" 0 R]");
        } else if (key == "/MediaBox" && box) {
            s.page.append(*box);
        } else {
            s.page.append(QByteArrayView(page).sliced(where.first, where.second - where.first));
        }
    }
    s.page.append("\n>>");
    return update.Stream(words, s.content) && update.Object(resources, s.resources) && update.Object(number, s.page);
}

} // namespace

bool FinishPdf(int fd, const QPageLayout& layout, const PdfText* words)
{
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0) return false;
    Trailer last;
    const std::optional<std::vector<off_t>> objects = CrossReference(fd, size, &last);
    if (!objects) {
        errno = EIO;
        return false;
    }
    const QRect whole = layout.fullRectPoints();
    const QSizeF exact = layout.fullRect(QPageLayout::Millimeter).size() * kPointsPerMillimetre;
    // Qt puts the top of the drawing at its whole-point height: the exact
    // page keeps that top and the left edge, and ends where the paper does
    // below and to the right.
    const QByteArray exactBox = "[0 " + QByteArray::number(whole.height() - exact.height(), 'f', 4) + ' ' +
                                QByteArray::number(exact.width(), 'f', 4) + ' ' + QByteArray::number(whole.height());
    Update update(fd, size, last.size);
    std::optional<TextObjects> shared;
    if (words) {
        shared = WriteTextObjects(update, *words);
        if (!words->Empty() && !shared) return false;
    }
    int page = 0;
    QByteArray text, replaced;
    Dictionary object;
    Scratch scratch;
    // Three objects a page at most: the words, the resources, the page.
    if (shared) update.Expect(std::size_t(words->Pages()) * 3 + 1);
    for (std::size_t n = 1; n < objects->size(); ++n) {
        const off_t at = (*objects)[n];
        if (at <= 0 || at >= size) continue;
        if (!ReadInto(fd, at, kLongestObject, text)) return false;
        if (!ParseObject(text, int(n), object)) continue;
        if (int(n) == last.info) {
            if (!Information(update, int(n), text, object)) return false;
            continue;
        }
        const auto type = object.Value("/Type");
        const auto media = object.Value("/MediaBox");
        if (!type || !media || QByteArrayView(text).sliced(type->first, type->second - type->first) != "/Page") continue;
        // Qt numbers the pages' objects in the order of the pages.
        const bool content = shared && words->PageContent(page, scratch.content);
        ++page;
        const QByteArrayView box = QByteArrayView(text).sliced(media->first, media->second - media->first);
        const std::optional<std::array<double, 4>> numbers = BoxNumbers(box);
        // Only the box Qt wrote for this paper; anything else is left.
        const bool qtBox = numbers && (*numbers)[0] == 0 && (*numbers)[1] == 0 &&
                           std::lround((*numbers)[2]) == whole.width() && std::lround((*numbers)[3]) == whole.height();
        if (qtBox) {
            if (exactBox.size() + 1 > box.size()) return false;
            // Blanks fill what the shorter numbers leave; every page's box is
            // as long as the last one's.
            if (replaced.size() != box.size()) replaced = exactBox + QByteArray(box.size() - exactBox.size() - 1, ' ') + ']';
            if (!WriteAt(fd, at + off_t(media->first), replaced)) return false;
        }
        if (content && !AddText(update, fd, *objects, int(n), text, object, qtBox ? &replaced : nullptr, *shared, scratch))
            return false;
    }
    return update.Finish(last);
}
