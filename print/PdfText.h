#pragma once
// The words of a PDF job as text, kept while its pages are drawn: names and
// titles are drawn as outlines, which no reader can search or copy, so each
// page also gets an invisible line of text over each of them (text render
// mode 3), in a font of empty glyphs whose ToUnicode map gives the
// characters as typed: 髙 and 𠮷 as they are, ー and not the vertical form
// drawn. A column is set in the font's vertical writing mode, upright as
// its characters stand: a text matrix turned a quarter would have
// Ghostscript's PDF printers (cups-pdf among them) turn the page with it.
//
// A page's text is written to a temporary file as the page ends, so a job of
// thousands of envelopes holds one page's words in memory, and the
// characters met, each once.

#include "compose/Metafile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QPointF>
#include <QString>
#include <QStringView>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

// text's UTF-16 units in hex, as a PDF's hex strings and ToUnicode maps
// write them.
QByteArray Utf16Hex(const QString& text);

class PdfText final : public PrintedText {
public:
    // pointsPerPixel: the device's pixel in PDF points; top: the page's top
    // edge in PDF points, where device row 0 lies.
    PdfText(const QPaintDevice* device, double pointsPerPixel, double top);

    void Text(const QString& text, QPointF from, QPointF to, double height) override;
    // The page drawn so far is done; the next text is on the next page.
    void EndPage();

    int Pages() const { return int(pages_.size()); }
    // What page (from 0) draws, into content (its memory reused), as a
    // content stream that expects the page's resources to name the fonts
    // FontName(false) and FontName(true); false when the page has no text
    // or it cannot be read back.
    bool PageContent(int page, QByteArray& content) const;

    bool Empty() const { return clusters_.empty(); }
    // The font across and the font down: Type 0 fonts over one CID font.
    static QByteArrayView FontName(bool downwards);
    static QByteArray Font(bool downwards, int cidFont, int toUnicode);
    static QByteArray CidFont(int descriptor, int cidToGid);
    static QByteArray FontDescriptor(int fontFile);
    // The font program: a TrueType font whose glyphs are all empty.
    static QByteArray EmptyTrueType();
    // Every character's code to the one empty glyph.
    QByteArray CidToGid() const;
    QByteArray ToUnicode() const;

private:
    int CodeOf(QStringView character);

    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    double pointsPerPixel_;
    double top_;
    QByteArray page_;                          // the page being drawn
    std::vector<std::pair<long, int>> pages_;  // where each page's content lies in file_
    std::unique_ptr<std::FILE, FileClose> file_;
    bool failed_ = false;                      // the temporary file could not be written
    std::vector<QString> clusters_;            // each character met, its code its place + 1
    QHash<QString, int> codes_;
    QString key_;                              // the character looked up, its memory kept
    std::vector<unsigned char> finderBuffer_;
    std::vector<qsizetype> bounds_;            // where each character of a text starts
};
