/*
 * Reads integers from text, writes them back as text, and scales a number by a ratio. StrToInt
 * moves one index past blanks, sign and prefix, then on through a hexadecimal or a decimal loop; a
 * refusal at any stage goes through NotAnInteger, which throws with the whole input quoted.
 * Nothing is kept between calls.
 */
#include "compose/SysUtils.h"

#include <climits>
#include <cstdint>

namespace {

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
}

[[noreturn]] void NotAnInteger(const QString& text)
{
    throw EConvertError(QStringLiteral("''%1'' は整数ではありません").arg(text));
}

} // namespace

int StrToInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }

    // Blanks, a sign or a prefix with no digit after them stop here, so both loops below start
    // with a character to read.
    if (i == n) NotAnInteger(text);

    if (hex) {
        std::uint32_t value = 0;
        for (; i < n; ++i) {
            const int d = HexDigit(text[i]);
            // A bit set in the top four would be lost by the shift. Leading zeros are free:
            // "$00000000F" gives 15, "$100000000" is refused at its last digit.
            if (d < 0 || (value >> 28) != 0) NotAnInteger(text);
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
        // Two's complement: FFFFFFFF is -1, and a leading "-" negates that.
        if (negative) value = 0u - value;
        return static_cast<int>(value);
    }

    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9') NotAnInteger(text);
        value = value * 10 + (u - u'0');
        // Checked at each digit, so value cannot overflow however long the text is. The extra 1
        // admits 2147483648, valid only after "-"; the range check below refuses it without one.
        if (value > std::int64_t(INT32_MAX) + 1) NotAnInteger(text);
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) NotAnInteger(text);
    return static_cast<int>(value);
}

QString IntToStr(int value)
{
    return QString::number(value);
}

int MulDiv(int a, int b, int c)
{
    // As the system call it stands in for: -1 when c is 0 or the result
    // does not fit. 128 bits hold 2|a·b| + |c| for every int.
    if (c == 0) return -1;
    const __int128 p = __int128(a) * b;
    const __int128 q = c;
    const __int128 ap = p < 0 ? -p : p;
    const __int128 aq = q < 0 ? -q : q;
    // Adding half the divisor before truncating rounds halves up, on magnitudes so that the sign
    // cannot skew it: 5 × 1 ÷ 2 gives (10 + 2) / 4 = 3, and -5 gives -3.
    const __int128 r = (2 * ap + aq) / (2 * aq);
    const __int128 result = ((p < 0) != (q < 0)) ? -r : r;
    if (result > INT_MAX || result < INT_MIN) return -1;
    return static_cast<int>(result);
}
