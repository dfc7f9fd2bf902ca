#pragma once
// The list of names a batch prints: UTF-8 text, RFC 4180 quoting, one
// envelope per record, "name1[,name2]".

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct NameRow {
    int line = 0;   // where the record starts, from 1
    QString name1;
    QString name2;  // empty: one name
};

struct NameList {
    std::vector<NameRow> rows;
    // Records of nothing but blanks (",", "\"\"", spaces, tabs): skipped,
    // as an empty line is, but worth a note, since they may be a mistake.
    std::vector<int> blankLines;
};

// A list that cannot be read: what is wrong, and on which line.
struct NamesError {
    enum class Kind {
        InvalidUtf8,
        TooManyFields,
        UnclosedQuote,
        CharacterAfterQuote,
        BlankFirstName,   // a second name without a first
        ControlCharacter, // character: which
    };
    Kind kind;
    int line;
    char32_t character = 0;
};

// Reads the rows one at a time, so that a long list is held as its text
// alone while it is printed. Copies share the text and read on from where
// the copy was made.
class NamesReader {
public:
    // Raises NamesError when the bytes are not UTF-8.
    explicit NamesReader(const QByteArray& data);
    // The next row of data, or nothing at the end. Raises NamesError.
    std::optional<NameRow> Next();
    // The blank records passed so far.
    const std::vector<int>& BlankLines() const { return blankLines_; }
    // Beyond white space, what else counts as a blank name: one that draws
    // nothing in the font it is set in. Copies made after share it.
    void SetDrawsNothing(std::function<bool(const QString&)> test) { drawsNothing_ = std::move(test); }

private:
    QString text_;
    qsizetype position_ = 0;
    int line_ = 1;
    std::vector<int> blankLines_;
    std::function<bool(const QString&)> drawsNothing_;
};

// Every row at once: the rows of data, a UTF-8 byte order mark accepted and
// empty lines skipped. A line ends at LF, CR LF or a lone CR, inside quotes as outside,
// and every line number counts them so. A name is kept exactly as written,
// blanks included, unless it is blank: a blank second name is no second
// name. A line break inside quotes is kept; any other control character in
// a name is an error. Raises NamesError.
NameList ParseNames(const QByteArray& data);
