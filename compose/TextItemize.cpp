/*
 * Cuts text into grapheme clusters and gives each one its first character, turn and script.
 * ItemizeClusters walks a whole line by feeding the end of each cluster to ClusterBreaks::At as
 * the next start; an edit can begin the same walk at a later boundary. The break iterator is one
 * static object that the ClusterBreaks constructor points at its text, so constructing another
 * redirects the first.
 */
#include "compose/TextItemize.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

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

bool OwnScript(hb_script_t script)
{
    // MakeItem carries the previous script forward when this is false, so punctuation and digits
    // do not end a run by their script.
    return script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN &&
           script != HB_SCRIPT_INVALID;
}

Turn VerticalTurnOf(char32_t c)
{
    // The en and em dash are drawn horizontally in Japanese fonts, with no
    // vertical form: turned, they run along the column as ― does.
    if (c == U'\u2013' || c == U'\u2014') return Turn::Sideways;
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_FULLWIDTH:
    case U_EA_WIDE:
        return Turn::Upright;
    // Both tests are needed: "à" is a Latin letter and lies down, while the Roman numeral "Ⅷ" has
    // the Latin script but is no letter and stands upright, as does the Greek "α".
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

ClusterBreaks::ClusterBreaks(const QString& text, bool verticalFace) : text_(text), verticalFace_(verticalFace)
{
    // The iterator keeps a shallow copy of the UText: it reads the QString's
    // own characters, never a copy of them.
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UText, decltype(&utext_close)> ut(
        utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status), &utext_close);
    CharacterBreaks().setText(ut.get(), status);
}

Cluster ClusterBreaks::At(int start)
{
    Cluster c;
    c.start = start;
    // Looks strictly past start, so the end lies beyond it and a walk from end to end finishes.
    // start must be below the text's size, as its character is read next.
    c.end = CharacterBreaks().following(start);
    if (c.end == icu::BreakIterator::DONE) c.end = static_cast<int>(text_.size());
    c.first = static_cast<char32_t>(QChar::isHighSurrogate(text_[start].unicode()) && start + 1 < text_.size()
                                        ? QChar::surrogateToUcs4(text_[start], text_[start + 1])
                                        : text_[start].unicode());
    c.turn = verticalFace_ ? VerticalTurnOf(c.first) : Turn::Sideways;
    // The same character database HarfBuzz shapes by.
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    // The first character with a script of its own decides: "e" with a combining accent is Latin,
    // while a digit with the same accent finds none and stays common. A surrogate pair is looked
    // up as one code point, and its second half is skipped.
    for (int i = c.start; i < c.end; ++i) {
        char32_t u = text_[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < c.end && text_[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text_[i], text_[i + 1]);
            ++i;
        }
        const hb_script_t script = hb_unicode_script(unicode, u);
        if (OwnScript(script)) {
            c.script = script;
            break;
        }
    }
    return c;
}

std::vector<Cluster> ItemizeClusters(const QString& text, bool verticalFace)
{
    std::vector<Cluster> clusters;
    ClusterBreaks breaks(text, verticalFace);
    // Each cluster starts where the last ended, so together they cover the text without gaps;
    // empty text gives an empty list.
    for (int start = 0; start < text.size(); start = clusters.back().end) clusters.push_back(breaks.At(start));
    return clusters;
}
