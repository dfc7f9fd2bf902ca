#pragma once
#include <QString>

// The extension of a file name, dot included: from the last "." to the end,
// when that dot comes after the last "/", "\" and ":" and is not the name's
// first character; otherwise empty.
QString ExtractFileExt(const QString& fileName);

// Upper case by Unicode's own case mapping, the same whatever the user's locale.
QString UpperCase(const QString& text);
