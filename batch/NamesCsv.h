#pragma once
// The list of names a batch prints: UTF-8 text, RFC 4180 quoting, one
// envelope per record, "name1[,name2]".

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <vector>

struct NameRow {
    int line = 0;   // where the record starts, from 1
    QString name1;
    QString name2;  // empty: one name
};

// A list that cannot be read: what is wrong, and on which line.
struct NamesError {
    enum class Kind { InvalidUtf8, TooManyFields, UnclosedQuote, CharacterAfterQuote };
    Kind kind;
    int line;
};

// The rows of data, a UTF-8 byte order mark accepted and empty lines
// skipped. Names are kept exactly as written, blanks included. Raises
// NamesError.
std::vector<NameRow> ParseNames(const QByteArray& data);
