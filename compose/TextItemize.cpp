#include "compose/TextItemize.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <memory>

namespace {

icu::BreakIterator& CharacterBreaks()
{
    static std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return *breaks;
}

} // namespace

Turn VerticalTurnOf(char32_t c)
{
    // The en and em dash are drawn horizontally in Japanese fonts, with no
    // vertical form: turned, they run along the column as ― does.
    if (c == U'\u2013' || c == U'\u2014') return Turn::Sideways;
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_FULLWIDTH:
    case U_EA_WIDE:
        return Turn::Upright;
    case U_EA_AMBIGUOUS: {
        UErrorCode status = U_ZERO_ERROR;
        const bool latinLetter = u_isalpha(static_cast<UChar32>(c)) &&
                                 uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_LATIN;
        return latinLetter ? Turn::Sideways : Turn::Upright;
    }
    default:
        return Turn::Sideways;
    }
}

std::vector<Cluster> ItemizeClusters(const QString& text, bool verticalFace)
{
    std::vector<Cluster> clusters;
    if (text.isEmpty()) return clusters;
    const icu::UnicodeString ustr(false, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    icu::BreakIterator& breaks = CharacterBreaks();
    breaks.setText(ustr);
    int32_t start = breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next()) {
        Cluster c;
        c.start = start;
        c.end = end;
        c.first = static_cast<char32_t>(ustr.char32At(start));
        c.turn = verticalFace ? VerticalTurnOf(c.first) : Turn::Sideways;
        clusters.push_back(c);
    }
    return clusters;
}
