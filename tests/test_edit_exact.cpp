// A long-lived composition context, as the window and the batch keep one,
// against a brand-new one after every edit: typing reuses shaped lines, and
// whatever it reuses must come out glyph for glyph and pixel for pixel as
// composing the same envelope afresh does. Random edit sequences, each from
// a numbered, repeatable random stream; a sequence that shows a difference
// is shrunk to the fewest edits that still show it. POCHIFUDE_EDIT_STEPS and POCHIFUDE_EDIT_STREAMS run it
// longer by hand.

#include "FontFixture.h"
#include "compose/Envelope.h"

#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>

namespace {

// Pieces the texts are made of: Japanese names and greetings with their
// brackets, quotes, dashes and digits, half-width kana, a variation
// sequence, combining marks, kanji beyond the BMP, emoji sequences, and
// scripts that join or reorder.
const QString kPieces[] = {
    u"山田太郎"_qs, u"あけましておめでとうございます"_qs, u"お年玉"_qs, u"より"_qs, u"さま"_qs, u"髙橋"_qs,
    u"「"_qs, u"」"_qs, u"『"_qs, u"』"_qs, u"（"_qs, u"）"_qs, u"“"_qs, u"”"_qs, u"‘"_qs, u"’"_qs,
    u"—"_qs, u"―"_qs, u"–"_qs, u"ー"_qs, u"〜"_qs, u"…"_qs, u"。"_qs, u"、"_qs, u"！"_qs,
    u"2024"_qs, u"２０２４"_qs, u"12:30"_qs, u"ｶﾞｷﾞｸﾞ"_qs, u"ﾊﾟﾝ"_qs, u"葛\U000E0100城"_qs, u"辻\U000E0101"_qs,
    u"か\u3099"_qs, u"\u3099"_qs, u"e\u0301"_qs, u"𠮷野家"_qs, u"𩸽"_qs,
    u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_qs, u"\U0001F1EF\U0001F1F5"_qs, u"\U0001F1EF"_qs,
    u"\U0001F44D\U0001F3FD"_qs, u"مرحبا"_qs, u"سلام"_qs, u"ا"_qs, u"ل"_qs, u"नमस्ते"_qs, u"क्षि"_qs, u"\u093F"_qs,
    u"สวัสดี"_qs, u"\u0E31"_qs, u"\u1100\u1161\u11A8"_qs, u"한국"_qs, u"\u1100"_qs, u"\u1161"_qs,
    u"AVATAR"_qs, u"Tea"_qs, u"office"_qs, u"ffi"_qs, u" "_qs, u"\u3000"_qs, u"\t"_qs, u"\u200B"_qs,
    u"\u200D"_qs, u"\u200C"_qs,
};

// Edits hold an index into this table. The known cases below use 0, 1 and 2 directly, so
// reordering the entries would silently change what those cases test; new faces belong at the end.
const char* const kFaces[] = {"@Noto Sans CJK JP", "@IPAexGothic", "Noto Sans CJK JP", "@メイリオ", "@IPAex明朝"};
// Picked by index as well. Both signs and zero are in the table, so an edit can switch between
// them on a line that has already been shaped.
const int kHeights[] = {20, 31, -40, 0, 13};
// Upright, lying and square. The first is also the size a run starts from, so a page edit with
// value 0 may change nothing.
const QSize kPages[] = {{4960, 7015}, {7015, 4960}, {3000, 3000}};

// One change to an envelope. Positions are taken modulo the text's length,
// so that any edit applies to any envelope and a sequence can lose edits
// while it is shrunk.
struct Edit {
    // The kind decides which fields count. Insert reads piece and position, Remove position and
    // length, Replace all three, and Retext only piece. Face, Height, Page and Background read
    // value, and Offset reads both values. Fields a kind doesn't read keep their defaults or
    // leftover random values and do no harm.
    enum Kind { Insert, Remove, Replace, Retext, Face, Height, Offset, Page, Background } kind = Insert;
    int text = 0; // title, name 1, name 2; for Offset and Face, Height too
    // Counted in UTF-16 units, not characters, so an edit may fall between the halves of a
    // surrogate pair or between a base and its mark.
    int position = 0;
    int length = 0;
    QString piece;
    // An index into kFaces, kHeights or kPages, a flag for Background, or the first part of an
    // offset. The indices are used unchecked, so they must be in range.
    int value = 0;
    int value2 = 0;
};

// Returns a reference, so that Apply changes the envelope's own string in place. Anything other
// than 0 or 1 means the second name.
QString& TextOf(EnvelopeDescription& e, int which)
{
    return which == 0 ? e.title : which == 1 ? e.name1 : e.name2;
}

// The background every test picture uses: a strip over it shows.
std::shared_ptr<const BackgroundPicture> Picture()
{
    // Built on first use and then shared. Both contexts are handed the same picture object, so a
    // difference in the background can't come from two separately made images.
    static const auto picture = [] {
        QImage image(64, 48, QImage::Format_RGB32);
        // Green reaches 4 * 63 = 252 and blue 5 * 47 = 235, so nothing overflows and no two pixels
        // share a colour. A background drawn shifted by even one pixel therefore has other
        // colours.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(200, 4 * x, 5 * y));
        return std::make_shared<const BackgroundPicture>(image);
    }();
    return picture;
}

// Changes only the description. Composing is left to the caller, so the same edits can be replayed
// from an empty envelope as often as shrinking needs.
void Apply(const Edit& edit, EnvelopeDescription& e)
{
    QString& text = TextOf(e, edit.text);
    // The + 1 makes the end of the text a valid place and keeps the divisor from being zero for an
    // empty text. With 5 units, position 199 becomes 199 % 6 = 1, and position 5 stays 5 and
    // appends.
    const int at = int(edit.position % (text.size() + 1));
    switch (edit.kind) {
    case Edit::Insert: text.insert(at, edit.piece); break;
    // A length reaching past the end is cut to what is there, and at the very end nothing is
    // removed. Replace at the end likewise just appends its piece.
    case Edit::Remove: text.remove(at, edit.length); break;
    case Edit::Replace: text.replace(at, edit.length, edit.piece); break;
    case Edit::Retext: text = edit.piece; break;
    case Edit::Face:
        (edit.text == 0 ? e.titleFont : e.namesFont).face = QString::fromUtf8(kFaces[edit.value]);
        break;
    case Edit::Height: (edit.text == 0 ? e.titleFont : e.namesFont).height = kHeights[edit.value]; break;
    case Edit::Offset: {
        EnvelopeOffset& offset = edit.text == 0 ? e.titleOffset : edit.text == 1 ? e.name1Offset : e.name2Offset;
        offset = {edit.value, edit.value2};
        break;
    }
    case Edit::Page: e.SetPage(kPages[edit.value].width(), kPages[edit.value].height()); break;
    case Edit::Background: e.background = edit.value ? Picture() : nullptr; break;
    }
}

// Shows invisible and combining characters by their code points.
std::string Readable(const QString& text)
{
    std::string out;
    // Going by code points keeps a surrogate pair together, so a kanji beyond the BMP is printed
    // as one character.
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (c < 0x20 || category == QChar::Other_Format || category == QChar::Mark_NonSpacing ||
            category == QChar::Mark_SpacingCombining || (c >= 0xE0100 && c <= 0xE01EF)) {
            // The longest code point gives "<U+10FFFF>", ten characters and the terminator, which
            // fits. A tab comes out as <U+0009>.
            char code[16];
            std::snprintf(code, sizeof code, "<U+%04X>", unsigned(c));
            out += code;
        } else {
            out += QString::fromUcs4(&c, 1).toStdString();
        }
    }
    return out;
}

std::string Describe(const Edit& edit)
{
    static const char* const kTexts[] = {"title", "name 1", "name 2"};
    std::ostringstream s;
    // Looked up before the switch for every kind, so text must be 0 to 2 even in edits that ignore
    // it, such as Page.
    const char* text = kTexts[edit.text];
    switch (edit.kind) {
    // Positions are printed as stored, before the modulo. A report may therefore name position 150
    // in a text of 20 units, and Apply puts the edit at 150 % 21 = 3.
    case Edit::Insert: s << text << ": insert \"" << Readable(edit.piece) << "\" at " << edit.position; break;
    case Edit::Remove: s << text << ": remove " << edit.length << " at " << edit.position; break;
    case Edit::Replace:
        s << text << ": replace " << edit.length << " at " << edit.position << " by \"" << Readable(edit.piece) << '"';
        break;
    case Edit::Retext: s << text << " := \"" << Readable(edit.piece) << '"'; break;
    case Edit::Face: s << (edit.text ? "names" : "title") << " face := " << kFaces[edit.value]; break;
    case Edit::Height: s << (edit.text ? "names" : "title") << " height := " << kHeights[edit.value]; break;
    case Edit::Offset: s << text << " offset := (" << edit.value << ", " << edit.value2 << ')'; break;
    case Edit::Page: s << "page := " << kPages[edit.value].width() << "x" << kPages[edit.value].height(); break;
    case Edit::Background: s << "background " << (edit.value ? "on" : "off"); break;
    }
    return s.str();
}

std::string Describe(const std::vector<Edit>& edits)
{
    std::string out;
    for (const Edit& e : edits) out += "  " + Describe(e) + "\n";
    return out;
}

// Random texts and edits, mostly typing: a character or a piece typed,
// removed or replaced, in lines long enough that an edit reuses the rest.
class EditSource {
public:
    // The stream number is the seed, so a failure named by its stream can be repeated by running
    // that stream again with the same number of steps.
    explicit EditSource(unsigned stream) : random_(stream) {}

    // Joins 4 to 27 pieces, without regard to whether they make sense together: marks may start a
    // text and brackets may stay unpaired.
    QString Text()
    {
        QString text;
        const int pieces = Below(24) + 4;
        for (int i = 0; i < pieces; ++i) text += Piece();
        return text;
    }

    // Of a hundred rolls, 30 insert, 18 remove and 24 replace, so 72 are typing. The rest are 4
    // new texts, 5 faces, 5 heights, 8 offsets, 3 pages and 3 backgrounds.
    Edit Next()
    {
        Edit e;
        // Every draw advances the one generator. Adding, removing or reordering a draw here
        // changes all later edits of each stream, and known stream numbers then stand for other
        // sequences.
        e.text = Below(3);
        e.position = Below(200);
        const int roll = Below(100);
        if (roll < 30) {
            e.kind = Edit::Insert;
            e.piece = Piece();
        } else if (roll < 48) {
            e.kind = Edit::Remove;
            e.length = Below(4) + 1;
        } else if (roll < 72) {
            e.kind = Edit::Replace;
            e.length = Below(3) + 1;
            e.piece = Piece();
        } else if (roll < 76) {
            e.kind = Edit::Retext;
            e.piece = Text();
        } else if (roll < 81) {
            e.kind = Edit::Face;
            // Drawn again from two values, because a font belongs either to the title or to both
            // names.
            e.text = Below(2);
            e.value = Below(int(std::size(kFaces)));
        } else if (roll < 86) {
            e.kind = Edit::Height;
            e.text = Below(2);
            e.value = Below(int(std::size(kHeights)));
        } else if (roll < 94) {
            e.kind = Edit::Offset;
            // From -150 to 150, and below from -30 to 30, with zero included in both.
            e.value = Below(301) - 150;
            e.value2 = Below(61) - 30;
        } else if (roll < 97) {
            e.kind = Edit::Page;
            e.value = Below(int(std::size(kPages)));
        } else {
            e.kind = Edit::Background;
            e.value = Below(2);
        }
        return e;
    }

private:
    // A number from 0 to n - 1; n must be at least 1. The standard leaves the distribution's
    // method to the library, so a stream repeats only with the same standard library.
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    QString Piece()
    {
        // A third of the time a single character, as typed.
        const QString& piece = kPieces[Below(int(std::size(kPieces)))];
        if (Below(3) > 0 || piece.size() < 2) return piece;
        const int at = Below(int(piece.size()));
        // A high surrogate takes its low half along. An index that lands on a low half gives that
        // half alone, so lines also get text that isn't well formed.
        return piece.mid(at, piece[at].isHighSurrogate() ? 2 : 1);
    }

    std::mt19937 random_;
};

// --- Comparing two compositions -----------------------------------------------------

// Faces of two contexts compared by what they are.
bool SameFace(const FontFace* a, const FontFace* b)
{
    // Two missing faces are the same; one missing face differs from any present one.
    if (!a || !b) return a == b;
    // Each context has its own face objects, so pointers would differ even for the same font.
    // Glyph count, index within the font file and the metrics used for layout stand in for
    // identity.
    hb_face_t* fa = hb_font_get_face(a->Font());
    hb_face_t* fb = hb_font_get_face(b->Font());
    return hb_face_get_glyph_count(fa) == hb_face_get_glyph_count(fb) && hb_face_get_index(fa) == hb_face_get_index(fb) &&
           a->UnitsPerEm() == b->UnitsPerEm() && a->WinAscent() == b->WinAscent() &&
           a->WinDescent() == b->WinDescent() && a->InkReach() == b->InkReach();
}

// The first difference between two pictures' commands, or nothing.
std::string CommandDifference(const TMetafile& kept, const TMetafile& fresh)
{
    // Sizes and counts are compared before the contents, so that the loop below can index both
    // lists with one counter.
    if (kept.Width() != fresh.Width() || kept.Height() != fresh.Height()) return "extent";
    const auto& a = kept.Commands();
    const auto& b = fresh.Commands();
    if (a.size() != b.size()) return "number of commands";
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::ostringstream where;
        where << "command " << i << ": ";
        // This must come first: once the kinds agree, the std::get calls on the other list's
        // command can't throw.
        if (a[i].index() != b[i].index()) return where.str() + "kind";
        if (const auto* r = std::get_if<draw::Rectangle>(&a[i])) {
            const auto& s = std::get<draw::Rectangle>(b[i]);
            if (r->rect != s.rect || r->brush != s.brush || r->pen != s.pen || r->penWidth != s.penWidth)
                return where.str() + "rectangle";
        } else if (const auto* p = std::get_if<draw::StretchImage>(&a[i])) {
            if (p->rect != std::get<draw::StretchImage>(b[i]).rect || p->picture != std::get<draw::StretchImage>(b[i]).picture)
                return where.str() + "picture";
        } else {
            // Whatever is neither a rectangle nor a picture is taken to be a text column; a
            // further kind of command would make std::get throw here and needs its own branch.
            const auto& t = std::get<draw::TextColumn>(a[i]);
            const auto& u = std::get<draw::TextColumn>(b[i]);
            if (t.strip != u.strip) return where.str() + "strip";
            if (t.origin != u.origin || t.background != u.background || t.color != u.color)
                return where.str() + "origin or colours";
            if (t.visible != u.visible) return where.str() + "visible glyphs";
            // A column may have no line. Two empty ones are equal and end the comparison of this
            // command, since everything after this point reads through both pointers.
            if (!t.line || !u.line) {
                if (t.line != u.line) return where.str() + "line";
                continue;
            }
            if (t.line->advance != u.line->advance) return where.str() + "advance";
            if (t.line->cell != u.line->cell) return where.str() + "cell";
            if (t.line->glyphs.size() != u.line->glyphs.size()) return where.str() + "number of glyphs";
            for (std::size_t g = 0; g < t.line->glyphs.size(); ++g) {
                const PlacedGlyph& x = t.line->glyphs[g];
                const PlacedGlyph& y = u.line->glyphs[g];
                std::ostringstream glyph;
                glyph << where.str() << "glyph " << g << ": ";
                // Only the first property that differs is reported, the glyph's id before its face
                // and its place. When all of them agree, the last branch moves on to the next
                // glyph and the return is skipped.
                if (x.glyph != y.glyph) glyph << "id " << x.glyph << " for " << y.glyph;
                else if (!SameFace(x.face, y.face)) glyph << "face";
                else if (x.upright != y.upright) glyph << "orientation";
                else if (x.scale != y.scale) glyph << "scale";
                else if (x.origin != y.origin)
                    glyph << "origin (" << x.origin.x() << ", " << x.origin.y() << ") for (" << y.origin.x() << ", "
                          << y.origin.y() << "), off by " << (x.origin - y.origin).manhattanLength();
                else continue;
                return glyph.str();
            }
        }
    }
    return {};
}

QImage Render(const TMetafile& picture, double ratio, TMetafile::Glyphs glyphs = TMetafile::Glyphs::Automatic)
{
    // The image has ratio times as many pixels, while the painter still works in the picture's
    // units because of the device pixel ratio. At 1.5×, a width of 101 gives 151.5, rounded to
    // 152.
    QImage image(qRound(picture.Width() * ratio), qRound(picture.Height() * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // Repaint fills with the same grey. With another colour, places the picture leaves uncovered
    // would show up as false differences.
    image.fill(Qt::lightGray);
    QPainter p(&image);
    picture.Replay(p, QRectF(0, 0, picture.Width(), picture.Height()), glyphs);
    return image;
}

// As the window repaints a step: only where the picture changed, under the
// system's clip, its background first.
void Repaint(QImage& screen, const TMetafile& next, const TMetafile& shown)
{
    // A page edit changes the size, and then nothing on the old screen can be kept, so the whole
    // picture is drawn. The rounding must match the one in Render, or every step would end up here
    // and partial repainting would go untested.
    if (screen.size() != QSize(qRound(next.Width() * screen.devicePixelRatio()),
                               qRound(next.Height() * screen.devicePixelRatio()))) {
        screen = Render(next, screen.devicePixelRatio());
        return;
    }
    const QRegion changed = next.Changed(shown);
    if (changed.isEmpty()) return; // no paint event at all
    const QTransform toDevice = QTransform::fromScale(screen.devicePixelRatio(), screen.devicePixelRatio());
    QRegion device;
    // Rounds outwards to whole pixels: at 1.5×, a rectangle from 1 to 2 covers 1.5 to 3 and is
    // repainted from pixel 1 to 3. Its first pixel is then only half inside the changed rectangle.
    for (const QRect& r : changed) device += toDevice.mapRect(QRectF(r)).toAlignedRect();
    // Set on the engine before a painter begins, so that it limits both painters below, the fill
    // as well as the replay.
    screen.paintEngine()->setSystemClip(device);
    // This painter is a temporary and ends with the statement. It has to, because an image can
    // have only one active painter at a time.
    QPainter(&screen).fillRect(QRectF(0, 0, next.Width(), next.Height()), Qt::lightGray);
    {
        QPainter p(&screen);
        next.Replay(p, QRectF(0, 0, next.Width(), next.Height()), changed);
    }
    // The clip stays with the image's engine until it is lifted. The block above ends its painter
    // first, so that nothing is still drawing when the clip goes.
    screen.paintEngine()->setSystemClip(QRegion());
}

// Gives the first differing pixel in reading order, or an empty string for equal images. Both must
// have 32 bits a pixel, as Render's do, since the rows are read as QRgb. No tolerance is allowed.
std::string PixelDifference(const QImage& a, const QImage& b, const char* what)
{
    if (a.size() != b.size()) return std::string(what) + ": size";
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (p[x] != q[x]) {
                std::ostringstream s;
                s << what << ": pixel (" << x << ", " << y << ") " << std::hex << p[x] << " for " << q[x];
                return s.str();
            }
    }
    return {};
}

// Runs an envelope through edits in one context, comparing with a new
// context after each; returns the first difference with the step it came
// at (-1: none).
struct Outcome {
    int step = -1;
    std::string difference;
    int check = -1; // which check found it
};

class Differential {
public:
    // The font configuration is made once and serves every context, so kept and new contexts
    // choose from the same fonts and differ only in what they have composed before.
    Differential()
        : config_(MakePrivateFontConfig({kNotoCjk, kIpaexGothic, kIpaexMincho, kDejaVuSans, kLohitDevanagari, kLoma}))
    {
    }

    // only: the one check to make (while shrinking), or every one (-1).
    Outcome Run(const std::vector<Edit>& edits, int only = -1)
    {
        // Made anew for each run and kept through all its steps. A shortened sequence thus starts
        // without anything left over from the run before it.
        CompositionContext kept(config_.get());
        EnvelopeDescription e;
        e.SetPage(4960, 7015);
        // The picture of the step before, which the screens still show. It is held here because
        // Repaint needs it to find what has changed.
        std::shared_ptr<const TMetafile> shown;
        // The screen at 1× and 2×, and at 1.5×, where a repainted
        // rectangle's edges fall inside pixels.
        const double ratios[] = {1, 2, 1.5};
        QImage screens[std::size(ratios)];
        for (std::size_t r = 0; r < std::size(ratios); ++r) screens[r].setDevicePixelRatio(ratios[r]);
        auto checking = [only](int check) { return only < 0 || only == check; };
        for (std::size_t step = 0; step < edits.size(); ++step) {
            Apply(edits[step], e);
            const std::shared_ptr<const TMetafile> picture = ComposeEnvelope(e, kept);
            std::shared_ptr<const TMetafile> fresh;
            // Checks 2, 5 and 8, the ones with remainder 2, compare the kept picture's repainted
            // screen with its own full drawing. They need no new context, and leaving it out saves
            // a composition per step while shrinking.
            if (only < 0 || only % 3 != 2) {
                CompositionContext brandNew(config_.get());
                fresh = ComposeEnvelope(e, brandNew);
            }
            // Checks: 0 commands, then per ratio 1 + 3r new context's
            // pixels, 2 + 3r the repainted screen's, and 3 + 3r outlines.
            Outcome outcome;
            // Comes before the pixels because it can name the command and glyph. If it finds
            // something, the loop over the ratios doesn't run at all.
            if (checking(0)) outcome = Outcome{int(step), CommandDifference(*picture, *fresh), 0};
            for (std::size_t r = 0; outcome.difference.empty() && r < std::size(ratios); ++r) {
                const int check = 1 + 3 * int(r);
                // The number is printed with six decimals, and three characters of it are kept:
                // 1.500000 becomes 1.5x, and 1 becomes 1.0x.
                const std::string at = " at " + std::to_string(ratios[r]).substr(0, 3) + "x";
                // Drawn once for the two checks that use it, and left null when neither is wanted.
                const QImage whole = checking(check) || checking(check + 1) ? Render(*picture, ratios[r]) : QImage();
                if (checking(check))
                    outcome = Outcome{int(step), PixelDifference(whole, Render(*fresh, ratios[r]), ("new context" + at).c_str()), check};
                // A screen carries over from step to step, so that small errors can pile up as
                // they would in a window. This check must therefore run at every step, not only at
                // the last one.
                if (outcome.difference.empty() && checking(check + 1)) {
                    // Nothing has been shown at the first step, so the screen starts as a full
                    // drawing and its comparison can't fail.
                    if (shown) Repaint(screens[r], *picture, *shown);
                    else screens[r] = whole;
                    outcome = Outcome{int(step), PixelDifference(screens[r], whole, ("repainted" + at).c_str()), check + 1};
                }
                // Outlines are compared at 1× and 1.5× only, so check number 6 is never reported.
                // The number stays reserved to keep the pattern of three per ratio.
                if (outcome.difference.empty() && checking(check + 2) && r != 1)
                    outcome = Outcome{int(step),
                                      PixelDifference(Render(*picture, ratios[r], TMetafile::Glyphs::Outlines),
                                                      Render(*fresh, ratios[r], TMetafile::Glyphs::Outlines),
                                                      ("outlines" + at).c_str()),
                                      check + 2};
            }
            if (!outcome.difference.empty()) return outcome;
            shown = picture;
        }
        return {};
    }

    // The fewest edits, in their order, that still end in a difference:
    // runs of edits are dropped, halves first, then ever shorter runs down
    // to single edits, and the sequence cut after the step that differs,
    // as long as a difference remains.
    std::vector<Edit> Shrink(std::vector<Edit> edits, int check)
    {
        // Edits after the failing step play no part. A difference at step 11 of 30 edits leaves
        // 12, and the loop then tries runs of 6, 3 and 1.
        edits.resize(Run(edits, check).step + 1);
        for (std::size_t run = std::max<std::size_t>(edits.size() / 2, 1);; run /= 2) {
            // Dropping one run can make another droppable that was needed before, so each length
            // is tried until a whole pass drops nothing.
            for (bool dropped = true; dropped;) {
                dropped = false;
                for (std::size_t i = edits.size(); i-- > 0;) {
                    // Near the end a full run no longer fits. This is tested against the current
                    // length, which shrinks as edits are dropped.
                    if (i + run > edits.size()) continue;
                    std::vector<Edit> fewer = edits;
                    fewer.erase(fewer.begin() + std::ptrdiff_t(i), fewer.begin() + std::ptrdiff_t(i + run));
                    const Outcome still = Run(fewer, check);
                    // A shorter sequence may fail earlier than before, so it is cut again after
                    // its own failing step. An empty one can't fail, so at least one edit remains.
                    if (still.step >= 0) {
                        fewer.resize(still.step + 1);
                        edits = std::move(fewer);
                        dropped = true;
                        // The cut may have left fewer edits than i. With 12 edits and a run of 6
                        // dropped at 6, a cut to 4 moves i back to 4, and the loop goes on from 3.
                        i = std::min(i, edits.size());
                    }
                }
            }
            if (run == 1) break;
        }
        return edits;
    }

    // Checks a sequence; on a difference, reports it with the shrunk one.
    void Check(const std::vector<Edit>& edits, const std::string& what)
    {
        const Outcome outcome = Run(edits);
        if (outcome.step < 0) return;
        // Written at once, because shrinking replays the sequence many times and the failure
        // itself is reported only afterwards.
        std::cerr << what << ": a difference after step " << outcome.step << " (" << outcome.difference
                  << "); shrinking\n";
        const std::vector<Edit> shrunk = Shrink(edits, outcome.check);
        // The shrunk sequence may differ at another glyph or pixel than the full one did, so it is
        // run once more to describe its own difference.
        const Outcome last = Run(shrunk, outcome.check);
        // Doesn't end the test, so the remaining cases or streams are still checked.
        ADD_FAILURE() << what << ": the kept context differs from a new one after step " << outcome.step << " ("
                      << outcome.difference << ").\nShrunk to " << shrunk.size() << " edits, differing in "
                      << last.difference << ":\n"
                      << Describe(shrunk);
    }

private:
    FcConfigPtr config_;
};

// Unset, unreadable, zero, negative and too large values all give the default; a value of "0" thus
// doesn't turn the test off.
int FromEnvironment(const char* name, int otherwise)
{
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n > 0 ? n : otherwise;
}

Edit SetText(int which, const QString& text)
{
    Edit e;
    e.kind = Edit::Retext;
    e.text = which;
    e.piece = text;
    return e;
}

// The position is looked up in the text given here, not in the envelope as edited so far. In a
// sequence, earlier replacements must keep their length or lie further on, as in the cases below.
// The text must contain what is searched for. The start skips earlier matches: in the tripled
// greeting, より stands at 34, 70 and 106, and 60 picks the one at 70.
Edit ReplaceIn(int which, const QString& text, const QString& what, const QString& by, int from = 0)
{
    Edit e;
    e.kind = Edit::Replace;
    e.text = which;
    e.position = int(text.indexOf(what, from));
    e.length = int(what.size());
    e.piece = by;
    return e;
}

Edit Face(int which, int face)
{
    Edit e;
    e.kind = Edit::Face;
    e.text = which;
    e.value = face;
    return e;
}

Edit Insert(int which, int position, const QString& piece)
{
    Edit e;
    e.kind = Edit::Insert;
    e.text = which;
    e.position = position;
    e.piece = piece;
    return e;
}

Edit Background(bool on)
{
    Edit e;
    e.kind = Edit::Background;
    e.value = on;
    return e;
}

// Takes dy before dx, the order in which Apply fills the offset.
Edit Offset(int which, int dy, int dx)
{
    Edit e;
    e.kind = Edit::Offset;
    e.text = which;
    e.value = dy;
    e.value2 = dx;
    return e;
}

// --- The cases --------------------------------------------------------------------

// Edits found to change a line kept from before, each as a short sequence.
TEST(EditExact, KnownCases)
{
    // One for all cases, so the fonts are set up once; the cases still don't affect each other,
    // since each run has its own context.
    Differential differential;
    const QString greeting = u"あけましておめでとうございます。2024“お年玉”をどうぞ。山田太郎より"_qs;
    const QString quotes = u"山田太郎さまへ‘ひと言’と“2024年”—お年玉です。あけましておめでとうございます"_qs;
    const QString hangul = u"あけましておめでとうございます。か\u3099한국語の가\u3099ね。おめでとう"_qs;
    const QString arabic = u"あけましておめでとうございます。مرحبا بكم سلام ا。山田太郎より"_qs;
    const QString latin = u"あけましておめでとうございます。AVATAR Tea WAVE office。山田太郎"_qs;
    const QString devanagari = u"あけましておめでとうございます。नमस्ते क्षि दुनिया。山田太郎"_qs;
    const QString controls = u"あけましておめでとうございます한\t\t\t\u200Bい。山田太郎よりおめでとう"_qs;
    const QString thai = u"あけましておめでとうございます。สวัสดีปีใหม่ ᄀ\u1161ᆨ。山田太郎"_qs;
    struct Case {
        const char* what;
        std::vector<Edit> edits;
    };
    // A line must be composed once before an edit can reuse parts of it, so each case first sets
    // its text and changes it afterwards. A face set before the text makes that first composition
    // use it already.
    const Case cases[] = {
        {"a digit in a greeting in the default face: the quotes keep their vertical forms",
         {SetText(0, greeting), ReplaceIn(0, greeting, u"2024"_qs, u"2034"_qs)}},
        {"quotes and a dash in Noto CJK",
         {Face(0, 0), SetText(0, quotes), ReplaceIn(0, quotes, u"2024"_qs, u"2034"_qs),
          ReplaceIn(0, quotes, u"ひと"_qs, u"ふた"_qs)}},
        {"a decomposed が next to Hangul",
         {Face(0, 0), SetText(0, hangul), ReplaceIn(0, hangul, u"語"_qs, u"ご"_qs),
          ReplaceIn(0, hangul, u"한"_qs, u"か"_qs)}},
        {"Arabic joining, upright face and lying",
         {SetText(0, arabic), ReplaceIn(0, arabic, u"بكم"_qs, u"بكا"_qs), Face(0, 2),
          ReplaceIn(0, arabic, u" ا"_qs, u"سا"_qs), ReplaceIn(0, arabic, u"。山"_qs, u"。川"_qs)}},
        {"Latin kerning", {Face(0, 0), SetText(0, latin), ReplaceIn(0, latin, u"Tea"_qs, u"Toa"_qs),
                           ReplaceIn(0, latin, u"WAVE"_qs, u"WAVY"_qs)}},
        {"Devanagari cut before a vowel sign",
         {Face(0, 0), SetText(0, devanagari), ReplaceIn(0, devanagari, u"क्षि"_qs, u"ि"_qs),
          ReplaceIn(0, devanagari, u"नमस्"_qs, u"नम"_qs)}},
        {"a zero-width space after three control characters",
         {Face(0, 1), SetText(0, controls), ReplaceIn(0, controls, u"한"_qs, u"か"_qs)}},
        {"Thai and Hangul jamo",
         {Face(0, 0), SetText(0, thai), ReplaceIn(0, thai, u"\u1161"_qs, u"\u1162"_qs),
          ReplaceIn(0, thai, u"ใหม่"_qs, u"ใ"_qs)}},
        {"a step repainted on a screen of a fractional pixel ratio", {SetText(0, greeting), Offset(1, -89, -11)}},
        {"a name's strip ending in the first column of a repainted rectangle",
         {SetText(0, u"さまᅡ」𩸽12:30あ”よل』ﾊﾟﾝ”。辻\U000E0101 \u0E31\u200D"_qs), Face(1, 2), Background(true),
          Offset(2, -132, -8), Insert(2, 0, u"」"_qs), Insert(0, 48, u"葛"_qs)}},
        {"names' strips over the fringe of the title's glyphs",
         {SetText(0, greeting), SetText(1, u"山田太郎"_qs), SetText(2, u"花子"_qs), Offset(1, -380, -12),
          Offset(1, -379, -12), Offset(2, -300, 14), Offset(1, -378, -11), Offset(2, -299, 13)}},
        {"a long line typed into near its end, every glyph placed again",
         {SetText(1, greeting + greeting + greeting), ReplaceIn(1, greeting + greeting + greeting, u"より"_qs, u"x"_qs, 60)}},
    };
    for (const Case& c : cases) differential.Check(c.edits, c.what);
}

TEST(EditExact, RandomEditSequences)
{
    Differential differential;
    // The total includes the three starting texts: 30 steps are 3 texts and 27 random edits. Fewer
    // than 3 still gives the three texts.
    const int steps = FromEnvironment("POCHIFUDE_EDIT_STEPS", 30);
    const int streams = FromEnvironment("POCHIFUDE_EDIT_STREAMS", 3);
    for (int stream = 1; stream <= streams; ++stream) {
        EditSource source(static_cast<unsigned>(stream));
        std::vector<Edit> edits;
        // All three texts are filled first, so that the random edits meet long lines from the
        // start.
        for (int text = 0; text < 3; ++text) edits.push_back(SetText(text, source.Text()));
        while (int(edits.size()) < steps) edits.push_back(source.Next());
        differential.Check(edits, "random stream " + std::to_string(stream));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before any test runs, since fonts and painting in Qt need it. It takes its own
    // arguments out of the list before the test library reads the rest.
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
