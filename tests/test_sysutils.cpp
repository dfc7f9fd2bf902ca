// The shared helpers: integer conversion, rounding, the error box's text
// and title, file extensions and the decoder a picture's name chooses.

#include "mainwindow/ErrorBox.h"
#include "compose/PictureFile.h"
#include "compose/FileExt.h"
#include "compose/SysUtils.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

// Pins down small helpers by feeding them fixed inputs and comparing exact results. Each row of
// the conversion table becomes a test of its own: the row reaches the test body through the
// fixture, and whether it holds a value decides if a number or an exception is expected. The other
// helpers are called directly, some from a local table in a loop. The tests are independent except
// for Qt's default locale, which one of them changes and puts back.
struct ConversionCase {
    const char* name;
    QString text;
    std::optional<int> value; // nothing: EConvertError
};

// Only plain blanks in front are skipped; a blank after the number or after the sign is an error.
// Hex is read as a 32-bit pattern and the sign applied afterwards, so $FFFFFFFF is -1 and -$1 is
// -1 too. The limit is on the value and not the digit count: nine digits pass in $000000001 but
// not in $100000000.
const ConversionCase kConversions[] = {
    {"plain", u"5"_qs, 5},
    {"leading zeros", u"007"_qs, 7},
    {"largest", u"2147483647"_qs, INT_MAX},
    {"one past largest", u"2147483648"_qs, std::nullopt},
    {"smallest", u"-2147483648"_qs, INT_MIN},
    {"one past smallest", u"-2147483649"_qs, std::nullopt},
    {"plus sign", u"+5"_qs, 5},
    {"minus zero", u"-0"_qs, 0},
    {"leading blanks", u"   7"_qs, 7},
    {"blank after", u"7 "_qs, std::nullopt},
    {"blank after sign", u"- 5"_qs, std::nullopt},
    {"two signs", u"--5"_qs, std::nullopt},
    {"decimal point", u"1.5"_qs, std::nullopt},
    {"exponent", u"1e3"_qs, std::nullopt},
    {"full-width digit", u"５"_qs, std::nullopt},
    {"tab before", u"\t5"_qs, std::nullopt},
    {"ideographic space before", u"\u30005"_qs, std::nullopt},
    {"dollar hex", u"$1F"_qs, 31},
    {"x hex", u"x10"_qs, 16},
    {"X hex", u"X10"_qs, 16},
    {"0x hex", u"0x10"_qs, 16},
    {"0X hex", u"0X1f"_qs, 31},
    {"eight F is minus one", u"$FFFFFFFF"_qs, -1},
    {"hex high bit", u"$80000000"_qs, INT_MIN},
    {"negated hex", u"-$1"_qs, -1},
    {"hex leading zeros", u"$000000001"_qs, 1},
    {"hex over 32 bits", u"$100000000"_qs, std::nullopt},
    {"prefix alone", u"$"_qs, std::nullopt},
    {"0x alone", u"0x"_qs, std::nullopt},
    {"hex with bad digit", u"$1G"_qs, std::nullopt},
    {"empty", QString(), std::nullopt},
    {"blanks only", u"   "_qs, std::nullopt},
    {"minus alone", u"-"_qs, std::nullopt},
    {"plus alone", u"+"_qs, std::nullopt},
    {"letters", u"abc"_qs, std::nullopt},
};

class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, MatchesTheRules)
{
    const ConversionCase& c = GetParam();
    if (c.value) {
        EXPECT_EQ(StrToInt(c.text), *c.value);
    } else {
        try {
            StrToInt(c.text);
            // FAIL returns from the test body, so a missing exception is reported once and the
            // handler is not entered.
            FAIL() << "no error for " << c.text.toStdString();
        } catch (const EConvertError& e) {
            // The message quotes the input unchanged, blanks included, between doubled single
            // quotes.
            EXPECT_EQ(e.Message, u"''"_qs + c.text + u"'' は整数ではありません"_qs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Conversion, testing::ValuesIn(kConversions),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // Googletest accepts only letters, digits and underscores in a
                             // parameter's name, so "one past largest" becomes one_past_largest.
                             // Names must stay unique after this replacement.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(MulDiv, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ(MulDiv(13, 96, 120), 10);   // 10.4
    EXPECT_EQ(MulDiv(-13, 144, 120), -16); // -15.6
    EXPECT_EQ(MulDiv(5, 1, 2), 3);        // 2.5
    EXPECT_EQ(MulDiv(-5, 1, 2), -3);      // -2.5
    EXPECT_EQ(MulDiv(-13, 72, 144), -7);  // -6.5
    // The product, 4294967294, does not fit in 32 bits though the quotient does, so the
    // intermediate must be wider than int.
    EXPECT_EQ(MulDiv(INT_MAX, 2, 2), INT_MAX);
    EXPECT_EQ(MulDiv(INT_MIN, INT_MIN, INT_MIN), INT_MIN);
}

// -1 stands for a zero divisor and for a quotient outside int. The last case misses by one:
// 2147483648 is INT_MAX + 1.
TEST(MulDiv, NoResultIsMinusOne)
{
    EXPECT_EQ(MulDiv(13, 96, 0), -1);
    EXPECT_EQ(MulDiv(INT_MAX, INT_MAX, 1), -1);
    EXPECT_EQ(MulDiv(INT_MIN, INT_MIN, -1), -1);
    EXPECT_EQ(MulDiv(INT_MIN, -1, 1), -1);
}

TEST(WrapAdd, WrapsInsteadOfOverflowing)
{
    // INT_MAX + 1 wraps to INT_MIN, which leaves 247 of the 248 to add.
    EXPECT_EQ(WrapAdd(INT_MAX, 248), INT_MIN + 247);
    EXPECT_EQ(WrapAdd(-5, 3), -2);
    EXPECT_EQ(WrapSub(INT_MIN, 1), INT_MAX);
}

TEST(ErrorBox, AddsAFullStopAfterCharactersAboveIt)
{
    EXPECT_EQ(ErrorBoxText(u"''a'' は整数ではありません"_qs), u"''a'' は整数ではありません."_qs);
    EXPECT_EQ(ErrorBoxText(u"done."_qs), u"done."_qs);
    EXPECT_EQ(ErrorBoxText(u"what?"_qs), u"what?."_qs); // '?' comes after '.'
    EXPECT_EQ(ErrorBoxText(u"a-"_qs), u"a-"_qs);         // '-' comes before '.'
    EXPECT_EQ(ErrorBoxText(u"end!"_qs), u"end!"_qs);
    EXPECT_EQ(ErrorBoxText(QString()), QString());
}

// The title is the file name up to its first dot, so ".Tool.exe" goes entirely. The first letter
// keeps its case and the rest become lower case: "pochifude" stays as it is, "ABC" gives "Abc".
TEST(ErrorBox, TitleFromTheExecutableName)
{
    EXPECT_EQ(ApplicationTitle(u"/usr/bin/pochifude"_qs), u"pochifude"_qs);
    EXPECT_EQ(ApplicationTitle(u"/opt/PochiFude.Tool.exe"_qs), u"Pochifude"_qs);
    EXPECT_EQ(ApplicationTitle(u"/x/ABC"_qs), u"Abc"_qs);
}

// The dot is part of the result. A dot at the very start of the whole string does not count, yet
// one right after a separator does: ".jpg" has no extension, "/home/k/.jpg" has one.
TEST(FileExt, LastDotAfterTheLastSeparator)
{
    const std::pair<QString, QString> cases[] = {
        {u"/home/k/photo.jpg"_qs, u".jpg"_qs},
        {u"/home/k/photo.tar.jpg"_qs, u".jpg"_qs},
        {u"/home/k/a.b/file"_qs, QString()},
        {u"/home/k/file"_qs, QString()},
        {u".jpg"_qs, QString()},
        {u"/home/k/.jpg"_qs, u".jpg"_qs},
        {u"C:\\pics\\scan.bmp"_qs, u".bmp"_qs},
        {u"C:\\a.b\\file"_qs, QString()},
        {u"c:file"_qs, QString()},
        {u"photo."_qs, u"."_qs},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(ExtractFileExt(name), ext) << name.toStdString();
}

TEST(FileExt, UpperCaseIgnoresTheLocale)
{
    // Under a Turkish locale a locale-aware upper-casing turns i into İ,
    // and ".gif" would no longer be read as a GIF.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    // Proves that the Turkish rules are in force; otherwise the checks below would pass without
    // testing anything.
    ASSERT_EQ(QLocale().toUpper(u"i"_qs), u"İ"_qs);
    EXPECT_EQ(UpperCase(u".jpg"_qs), u".JPG"_qs);
    EXPECT_EQ(UpperCase(u".Jpg"_qs), u".JPG"_qs);
    EXPECT_EQ(UpperCase(u".gif"_qs), u".GIF"_qs);
    EXPECT_EQ(UpperCase(u".bmp"_qs), u".BMP"_qs);
    // The default locale belongs to the whole process, so later tests would inherit the Turkish
    // one.
    QLocale::setDefault(before);
}

// Case does not matter, but the extension must match whole: ".Png" selects png, while ".jpeg"
// selects nothing even though ".jpg" gives "jpeg".
TEST(PictureExt, ChoosesTheDecoderByTheLastExtensionOnly)
{
    // The window and the batch program take a background's decoder from
    // its name by this one rule.
    const std::pair<QString, std::optional<QByteArray>> cases[] = {
        {u"/home/k/photo.jpg"_qs, QByteArray("jpeg")},
        {u"/home/k/Photo.Tar.Png"_qs, QByteArray("png")},
        {u"/home/k/photo.jpeg"_qs, std::nullopt},
        {u"/home/k/a.gif/photo"_qs, std::nullopt},
        {u"/home/k/.bmp"_qs, QByteArray("bmp")},
        {u"photo."_qs, std::nullopt},
    };
    for (const auto& [name, format] : cases) EXPECT_EQ(PictureFormatFor(PictureExt(name)), format) << name.toStdString();
}

} // namespace
