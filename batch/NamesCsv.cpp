#include "batch/NamesCsv.h"

#include <QStringList>

#include <optional>

namespace {

// Whether the character at i ends a line: LF, or a CR not followed by LF
// (the CR of CR LF is not counted, its LF is).
template <typename Text>
bool EndsLine(const Text& text, qsizetype i)
{
    if (text[i] == '\n') return true;
    return text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
}

// The line of the first byte that is not part of well-formed UTF-8 (no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0 when all are.
int FirstInvalidLine(const QByteArray& data)
{
    int line = 1;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (EndsLine(data, i)) ++line;
            ++i;
            continue;
        }
        int length = 0;
        char32_t min = 0, code = 0;
        if ((c & 0xE0) == 0xC0) length = 2, min = 0x80, code = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800, code = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000, code = c & 0x07;
        else return line;
        if (i + length > n) return line;
        for (int k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return line;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return line;
        i += length;
    }
    return 0;
}

bool Blank(const QString& name)
{
    for (const QChar c : name)
        if (!c.isSpace()) return false;
    return true;
}

// The first control character of a name other than a line break (which
// only quotes can put there).
std::optional<char32_t> ControlCharacter(const QString& name)
{
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control && c != u'\n' && c != u'\r') return c.unicode();
    return std::nullopt;
}

} // namespace

NamesReader::NamesReader(const QByteArray& bytes)
{
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    if (const int bad = FirstInvalidLine(data)) throw NamesError{NamesError::Kind::InvalidUtf8, bad};
    text_ = QString::fromUtf8(data.constData(), data.size()); // NULs too
}

std::optional<NameRow> NamesReader::Next()
{
    const QString& text = text_;
    while (position_ < text.size()) {
        QStringList fields;
        QString field;
        const int recordLine = line_;
        bool quoted = false;    // inside quotes
        bool wasQuoted = false; // the field had quotes, now closed
        bool anything = false;  // the record has any character at all
        qsizetype i = position_;
        for (; i < text.size(); ++i) {
            const QChar c = text[i];
            if (quoted) {
                if (c == u'"') {
                    if (i + 1 < text.size() && text[i + 1] == u'"') {
                        field += u'"';
                        ++i;
                    } else {
                        quoted = false;
                        wasQuoted = true;
                    }
                } else {
                    if (EndsLine(text, i)) ++line_;
                    field += c;
                }
                continue;
            }
            if (c == u'\r' && !EndsLine(text, i)) continue;
            if (EndsLine(text, i)) break;
            anything = true;
            if (c == u',') {
                fields << field;
                field.clear();
                wasQuoted = false;
            } else if (c == u'"' && field.isEmpty() && !wasQuoted) {
                quoted = true;
            } else if (wasQuoted) {
                throw NamesError{NamesError::Kind::CharacterAfterQuote, line_};
            } else {
                field += c;
            }
        }
        if (quoted) throw NamesError{NamesError::Kind::UnclosedQuote, recordLine};
        // Past the line's end; at the very end, past the text.
        position_ = i + 1;
        if (i < text.size()) ++line_;
        if (!anything) continue;
        fields << field;
        if (fields.size() > 2) throw NamesError{NamesError::Kind::TooManyFields, recordLine};
        NameRow row{recordLine, fields[0], fields.size() > 1 ? fields[1] : QString()};
        if (Blank(row.name2)) row.name2.clear();
        if (Blank(row.name1)) {
            if (!row.name2.isEmpty()) throw NamesError{NamesError::Kind::BlankFirstName, recordLine};
            blankLines_.push_back(recordLine);
            continue;
        }
        for (const QString& name : {row.name1, row.name2})
            if (const std::optional<char32_t> c = ControlCharacter(name))
                throw NamesError{NamesError::Kind::ControlCharacter, recordLine, *c};
        if (drawsNothing_) {
            if (!row.name2.isEmpty() && drawsNothing_(row.name2)) row.name2.clear();
            if (drawsNothing_(row.name1)) {
                if (!row.name2.isEmpty()) throw NamesError{NamesError::Kind::BlankFirstName, recordLine};
                blankLines_.push_back(recordLine);
                continue;
            }
        }
        return row;
    }
    return std::nullopt;
}

NameList ParseNames(const QByteArray& data)
{
    NamesReader reader(data);
    NameList list;
    while (std::optional<NameRow> row = reader.Next()) list.rows.push_back(*row);
    list.blankLines = reader.BlankLines();
    return list;
}
