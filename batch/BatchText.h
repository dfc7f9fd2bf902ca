#pragma once
// The batch program's words: each message in the locale's language.

#include "batch/Batch.h"

#include <QString>

inline QString Tr(const QString& japanese, const QString& english)
{
    return JapaneseMessages() ? japanese : english;
}

// A failure in the user's language; args fill in %1, %2, ...
template <typename... Args>
inline BatchError Failure(const QString& japanese, const QString& english, const Args&... args)
{
    if constexpr (sizeof...(args) == 0) {
        return BatchError{Tr(japanese, english)};
    } else {
        return BatchError{Tr(japanese, english).arg(args...)};
    }
}
