#pragma once
// Errors travel as exceptions whose message is what the user reads in the
// error box; EAbort is the one the error box stays silent about.

#include <QSize>
#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : Message(std::move(message)), utf8_(Message.toStdString()) {}
    const char* what() const noexcept override { return utf8_.c_str(); }
    QString Message;

private:
    std::string utf8_;
};

class EConvertError : public Exception { using Exception::Exception; };
class EAbort : public Exception { using Exception::Exception; };
// The errors below also say what failed as a kind, the file or queue it
// concerns and the system's errno where there is one, so that a program with
// messages of its own (the batch program, in the user's language) can word
// them; Message stays the window's Japanese.

// A picture file that cannot be read or decoded.
class EInvalidGraphic : public Exception {
public:
    enum class Kind {
        Other,
        CannotOpen,    // error: errno
        NotAFile,      // not a regular file
        CannotRead,    // error: errno
        TooManyBytes,  // larger than kMaxPictureFileBytes
        TooManyPixels, // size: more pixels than can be decoded
        Undecodable,   // detail: the decoder's words
    };
    explicit EInvalidGraphic(QString message, Kind kind = Kind::Other, QString subject = {}, int error = 0)
        : Exception(std::move(message)), kind(kind), subject(std::move(subject)), error(error)
    {
    }
    Kind kind;
    QString subject; // the file
    int error;
    QSize size;      // TooManyPixels: the picture's
    QString detail;  // Undecodable: why, in the decoder's (English) words
};

// A font that cannot be found or loaded at all.
class EFontError : public Exception {
public:
    enum class Kind { Other, NoFace };
    explicit EFontError(QString message, Kind kind = Kind::Other, QString subject = {})
        : Exception(std::move(message)), kind(kind), subject(std::move(subject))
    {
    }
    Kind kind;
    QString subject; // NoFace: the family asked for
};

// Text to a signed 32-bit integer: leading U+0020 blanks, one optional sign,
// decimal digits or a "$", "x", "X", "0x", "0X" hexadecimal prefix with up to
// 32 bits read as two's complement, nothing after the last digit.
// Anything else raises EConvertError.
int StrToInt(const QString& text);

// "%i": decimal digits, "-" for a negative value, nothing else.
QString IntToStr(int value);

// Signed 32-bit addition that wraps around instead of overflowing.
constexpr int WrapAdd(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

// Signed 32-bit subtraction that wraps around instead of overflowing.
constexpr int WrapSub(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}

// a × b ÷ c rounded to the nearest integer, halves away from zero; -1 when
// c is 0 or the result does not fit in an int.
int MulDiv(int a, int b, int c);
