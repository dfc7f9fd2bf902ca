#pragma once
// Matching a face name to installed fonts (fontconfig) and loading them
// (HarfBuzz). Everything costly is cached for the run: a composition never
// parses a font file or asks fontconfig again for a face it has seen.

#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

template <auto Destroy>
struct Destroyer {
    template <typename T>
    void operator()(T* p) const { Destroy(p); }
};
using HbBlobPtr = std::unique_ptr<hb_blob_t, Destroyer<hb_blob_destroy>>;
using HbFacePtr = std::unique_ptr<hb_face_t, Destroyer<hb_face_destroy>>;
using HbFontPtr = std::unique_ptr<hb_font_t, Destroyer<hb_font_destroy>>;
using HbBufferPtr = std::unique_ptr<hb_buffer_t, Destroyer<hb_buffer_destroy>>;
using FcPatternPtr = std::unique_ptr<FcPattern, Destroyer<FcPatternDestroy>>;
using FcFontSetPtr = std::unique_ptr<FcFontSet, Destroyer<FcFontSetDestroy>>;
using FcConfigPtr = std::unique_ptr<FcConfig, Destroyer<FcConfigDestroy>>;

// One face of one font file, at a scale of one unit per font unit.
class FontFace {
public:
    FontFace(const QByteArray& file, int index); // throws EFontError

    hb_font_t* Font() const { return font_.get(); }
    int UnitsPerEm() const { return upem_; }
    // OS/2 usWinAscent and usWinDescent: the character cell Windows measures.
    int WinAscent() const { return winAscent_; }
    int WinDescent() const { return winDescent_; }
    // Whether the face draws c: a glyph in its character map that draws
    // nothing counts as missing, unless c is white space or a format
    // character, which rightly draw nothing.
    bool HasChar(char32_t c) const;
    int HAdvance(hb_codepoint_t glyph) const { return hb_font_get_glyph_h_advance(font_.get(), glyph); }
    // The glyph's outline in font units, y up, non-zero winding.
    const QPainterPath& Outline(hb_codepoint_t glyph) const;
    // The glyph's ink box in font units, y up; empty for a blank glyph.
    // Kept: an outline font's extents are dear to compute.
    const QRectF& InkBounds(hb_codepoint_t glyph) const;
    // A box, in font units, that holds the ink of every glyph of the face.
    const QRectF& InkReach() const { return reach_; }

    // The glyph filled in color under device, whose translation is the
    // fraction of a pixel the origin lies off the pixel grid: the coverage
    // image, premultiplied, with the offset of its top left corner from the
    // whole pixel the origin lies in. Kept for the next slider step.
    struct Raster {
        QImage image;
        QPoint offset;
    };
    const Raster& Rasterised(hb_codepoint_t glyph, const QTransform& device, QRgb color) const;

private:
    struct RasterKey {
        hb_codepoint_t glyph;
        QRgb color;
        double m11, m12, m21, m22, dx, dy;
        friend bool operator==(const RasterKey&, const RasterKey&) = default;
    };
    struct RasterKeyHash {
        std::size_t operator()(const RasterKey& k) const noexcept;
    };

    HbFacePtr face_;
    HbFontPtr font_;
    int upem_ = 1000;
    int winAscent_ = 0;
    int winDescent_ = 0;
    QRectF reach_;
    mutable std::unordered_map<hb_codepoint_t, QPainterPath> outlines_;
    mutable std::unordered_map<hb_codepoint_t, QRectF> inks_;
    mutable std::unordered_map<RasterKey, Raster, RasterKeyHash> rasters_;
};

class FontLibrary;

// The faces a face name stands for: the best match first, then the others
// fontconfig proposes, each tried in turn for a character the first lacks.
class FontFamily {
public:
    FontFace& Primary() const { return *primary_; }
    // The family the primary face belongs to, by its Japanese name where
    // it has one: what actually stands in for a face name not installed.
    QString PrimaryFamilyName() const { return primaryName_; }
    // Whether name is one of the primary family's names, in any language:
    // the face asked for is installed.
    bool IsInstalledAs(const QString& name) const { return primaryNames_.contains(name, Qt::CaseInsensitive); }
    // The first face in the fallback order that has c; the primary face
    // when none has it. Answered once per character.
    FontFace& FaceFor(char32_t c);

private:
    friend class FontLibrary;
    FontLibrary* library_ = nullptr;
    FontFace* primary_ = nullptr;
    QString primaryName_;
    QStringList primaryNames_;
    FcFontSetPtr candidates_;
    // Whether a character the primary face lacks is asked of Mincho (serif)
    // faces first: so for a Mincho or a brush primary face, whose missing
    // character should not turn up in a Gothic one when a Mincho one has it.
    // Otherwise Gothic faces are asked first, and never a brush face before.
    bool serif_ = false;
    std::unordered_map<char32_t, FontFace*> byChar_;
};

class FontLibrary {
public:
    // config: fontconfig configuration to match in; null means the current one.
    explicit FontLibrary(FcConfig* config = nullptr);
    ~FontLibrary();

    // The faces for a family name, without its "@" (see ParseFaceName).
    FontFamily& Match(const QString& familyName);
    FontFace& Load(const QByteArray& file, int index);
    // The shared owner of a face this library loaded, for whatever must
    // outlive the library's own caches (a recorded picture).
    std::shared_ptr<const FontFace> Owner(const FontFace& face) const;
    // Forgets every family and face; pictures keep the faces they use.
    void Clear();

private:
    FcFontSetPtr Sorted(const QByteArray& family) const;

    FcConfig* config_;
    std::map<QString, std::unique_ptr<FontFamily>> families_;
    std::map<std::pair<QByteArray, int>, std::shared_ptr<FontFace>> faces_;
    std::unordered_map<const FontFace*, std::shared_ptr<FontFace>> owners_;
};

// What a face name asks for: the family to match and whether it is the
// vertical "@" form.
struct FaceRequest {
    QString family;
    bool vertical = false;
};
FaceRequest ParseFaceName(const QString& faceName);

// A font's family name in Japanese where it has one, its first otherwise.
QString DisplayFamilyName(FcPattern* font);

// Installed outline font families, sorted, each once under its Japanese
// name where fontconfig knows one ("IPAex明朝"), its first name otherwise;
// japanese marks those that can set Japanese text. Either name works as a
// face name.
struct InstalledFamily {
    QString name;
    bool japanese = false;
};
std::vector<InstalledFamily> InstalledFamilies(FcConfig* config = nullptr);
