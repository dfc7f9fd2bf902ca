#include "compose/FontMatch.h"

#include "compose/SysUtils.h"

#include <QPainter>

#include <hb-ot.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// fontconfig refuses nothing for a missing family: it hands back its best
// guess for the language, which is how メイリオ becomes an installed
// Japanese face here.
constexpr const char* kLanguage = "ja";
// The length of a face name that counts, as a LOGFONT holds it.
constexpr int kFaceNameChars = 31;

void MoveTo(hb_draw_funcs_t*, void* path, hb_draw_state_t*, float x, float y, void*)
{
    static_cast<QPainterPath*>(path)->moveTo(x, y);
}
void LineTo(hb_draw_funcs_t*, void* path, hb_draw_state_t*, float x, float y, void*)
{
    static_cast<QPainterPath*>(path)->lineTo(x, y);
}
void QuadTo(hb_draw_funcs_t*, void* path, hb_draw_state_t*, float cx, float cy, float x, float y, void*)
{
    static_cast<QPainterPath*>(path)->quadTo(cx, cy, x, y);
}
void CubicTo(hb_draw_funcs_t*, void* path, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
             float y, void*)
{
    static_cast<QPainterPath*>(path)->cubicTo(c1x, c1y, c2x, c2y, x, y);
}
void Close(hb_draw_funcs_t*, void* path, hb_draw_state_t*, void*)
{
    static_cast<QPainterPath*>(path)->closeSubpath();
}

hb_draw_funcs_t* PathDrawFuncs()
{
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, MoveTo, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, LineTo, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, QuadTo, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, CubicTo, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(f, Close, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

QPainterPath DrawOutline(hb_font_t* font, hb_codepoint_t glyph)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
#if HB_VERSION_ATLEAST(7, 0, 0)
    hb_font_draw_glyph(font, glyph, PathDrawFuncs(), &path);
#else
    hb_font_get_glyph_shape(font, glyph, PathDrawFuncs(), &path);
#endif
    return path;
}

// Fills path (in device pixels) on one scratch image and copies area out:
// a painter begun on each glyph's own image would leave a paint engine
// behind in every image kept.
QImage FillOnScratch(const QPainterPath& path, const QRect& area, QRgb color)
{
    static QImage scratch;
    if (scratch.width() < area.width() || scratch.height() < area.height())
        scratch = QImage(std::max(scratch.width(), area.width()), std::max(scratch.height(), area.height()),
                         QImage::Format_ARGB32_Premultiplied);
    const QRect used(QPoint(0, 0), area.size());
    QPainter p(&scratch);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(used, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.translate(-area.left(), -area.top());
    p.fillPath(path, QColor::fromRgba(color));
    p.end();
    return scratch.copy(used);
}

QString FileNameOf(const QByteArray& file)
{
    return QString::fromLocal8Bit(file);
}

// Rasterised glyphs kept per face before the cache starts afresh: a few
// thousand distinct characters at the sizes of the preview.
constexpr std::size_t kMaxRasters = 8192;

// The look of a family, by its names in any language: Mincho (serif),
// brush-written, or Gothic (sans-serif) and whatever else.
enum class FaceStyle { Mincho, Brush, Gothic };

FaceStyle StyleOf(FcPattern* font)
{
    static const char* const kBrushMarks[] = {"brush", "筆", "行書", "草書", "楷書", "衡山", "疎石",
                                              "kouzan", "soseki", "gyosho", "gyousyo", "sousyo", "kaisho"};
    static const char* const kMinchoMarks[] = {"mincho", "明朝", "serif", "song", "ming"};
    bool mincho = false;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        const QString family = QString::fromUtf8(reinterpret_cast<const char*>(name)).toLower();
        for (const char* mark : kBrushMarks)
            if (family.contains(QString::fromUtf8(mark))) return FaceStyle::Brush;
        if (family.contains(QLatin1String("sans"))) continue;
        for (const char* mark : kMinchoMarks)
            if (family.contains(QString::fromUtf8(mark))) mincho = true;
    }
    return mincho ? FaceStyle::Mincho : FaceStyle::Gothic;
}

// A colour bitmap font (emoji) has no outline to fill: a character from it
// would vanish. Only outline faces serve as fallbacks.
bool IsOutlineFont(FcPattern* font)
{
    FcBool outline = FcTrue;
    FcBool color = FcFalse;
    FcPatternGetBool(font, FC_OUTLINE, 0, &outline);
    FcPatternGetBool(font, FC_COLOR, 0, &color);
    return outline && !color;
}

// Characters a face rightly draws as nothing: white space, and format and
// other default-ignorable characters.
bool DrawsNothing(char32_t c)
{
    const auto u = static_cast<UChar32>(c);
    return u_isUWhiteSpace(u) || u_charType(u) == U_FORMAT_CHAR || u_charType(u) == U_CONTROL_CHAR ||
           u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// The face's own bounding box of all its glyphs (the 'head' table), with an
// em to spare all round for fonts that state it too tightly.
QRectF HeadBox(hb_face_t* face, int upem)
{
    HbBlobPtr head(hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd')));
    unsigned length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(hb_blob_get_data(head.get(), &length));
    QRectF box(0, -upem, upem, 2 * upem);
    if (length >= 44) {
        auto at = [data](int offset) { return double(std::int16_t(data[offset] << 8 | data[offset + 1])); };
        box |= QRectF(QPointF(at(36), at(38)), QPointF(at(40), at(42))).normalized();
    }
    return box.adjusted(-upem, -upem, upem, upem);
}

// Whether every table the face's directory lists lies within the file: a
// font file cut short (an interrupted copy) still opens, and its glyphs
// past the cut come out as scraps or nothing.
bool TablesWhole(hb_blob_t* blob, int index)
{
    unsigned length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(hb_blob_get_data(blob, &length));
    const auto u32 = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
        if (at + 4 > length) return std::nullopt;
        return std::uint64_t(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
    };
    std::uint64_t directory = 0;
    if (u32(0) == 0x74746366u) { // 'ttcf': a collection of faces
        const auto offset = u32(12 + 4 * std::uint64_t(index));
        if (!offset) return false;
        directory = *offset;
    }
    const auto tables = u32(directory + 4);
    if (!tables) return false;
    for (std::uint64_t i = 0, count = *tables >> 16; i < count; ++i) {
        const std::uint64_t record = directory + 12 + 16 * i;
        const auto offset = u32(record + 8), size = u32(record + 12);
        if (!offset || !size || *offset + *size > length) return false;
    }
    return true;
}

} // namespace

FontFace::FontFace(const QByteArray& file, int index)
{
    HbBlobPtr blob(hb_blob_create_from_file_or_fail(file.constData()));
    if (!blob) throw EFontError(QStringLiteral("フォントファイル %1 を読み込めません").arg(FileNameOf(file)));
    face_.reset(hb_face_create(blob.get(), static_cast<unsigned>(index)));
    if (hb_face_get_glyph_count(face_.get()) == 0)
        throw EFontError(QStringLiteral("フォントファイル %1 はフォントとして読めません").arg(FileNameOf(file)));
    if (!TablesWhole(blob.get(), index))
        throw EFontError(QStringLiteral("フォントファイル %1 は途中で切れています").arg(FileNameOf(file)));
    font_.reset(hb_font_create(face_.get()));
    upem_ = static_cast<int>(hb_face_get_upem(face_.get()));
    reach_ = HeadBox(face_.get(), upem_);

    hb_position_t ascent = 0, descent = 0;
    if (hb_ot_metrics_get_position(font_.get(), HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_ASCENT, &ascent) &&
        hb_ot_metrics_get_position(font_.get(), HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_DESCENT, &descent) &&
        ascent + std::abs(descent) > 0) {
        winAscent_ = ascent;
        winDescent_ = std::abs(descent);
    } else {
        hb_font_extents_t extents{};
        hb_font_get_h_extents(font_.get(), &extents);
        winAscent_ = extents.ascender;
        winDescent_ = std::abs(extents.descender);
        if (winAscent_ + winDescent_ <= 0) {
            winAscent_ = upem_ * 4 / 5;
            winDescent_ = upem_ - winAscent_;
        }
    }
}

bool FontFace::HasChar(char32_t c) const
{
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(font_.get(), c, &glyph) || glyph == 0) return false;
    // Some brush faces map kanji they never drew (髙, 﨑) to an empty glyph:
    // the character would print as a blank cell.
    return DrawsNothing(c) || !InkBounds(glyph).isEmpty();
}

const QPainterPath& FontFace::Outline(hb_codepoint_t glyph) const
{
    auto it = outlines_.find(glyph);
    if (it != outlines_.end()) return it->second;
    return outlines_.emplace(glyph, DrawOutline(font_.get(), glyph)).first->second;
}

const QRectF& FontFace::InkBounds(hb_codepoint_t glyph) const
{
    auto it = inks_.find(glyph);
    if (it != inks_.end()) return it->second;
    hb_glyph_extents_t e{};
    QRectF ink;
    if (!hb_font_get_glyph_extents(font_.get(), glyph, &e) || e.width == 0 || e.height == 0) {
        // Extents can be missing where an outline is not: ask the outline.
        ink = Outline(glyph).boundingRect();
    } else {
        // y_bearing is the top, height runs downwards (negative).
        ink = QRectF(QPointF(e.x_bearing, e.y_bearing + e.height), QPointF(e.x_bearing + e.width, e.y_bearing))
                  .normalized();
    }
    return inks_.emplace(glyph, ink).first->second;
}

std::size_t FontFace::RasterKeyHash::operator()(const RasterKey& k) const noexcept
{
    std::size_t h = std::hash<hb_codepoint_t>()(k.glyph) ^ (std::size_t(k.color) << 1);
    for (double v : {k.m11, k.m12, k.m21, k.m22, k.dx, k.dy}) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        h = h * 1099511628211ULL ^ std::hash<std::uint64_t>()(bits);
    }
    return h;
}

const FontFace::Raster& FontFace::Rasterised(hb_codepoint_t glyph, const QTransform& device, QRgb color) const
{
    const RasterKey key{glyph, color, device.m11(), device.m12(), device.m21(), device.m22(), device.dx(), device.dy()};
    auto it = rasters_.find(key);
    if (it != rasters_.end()) return it->second;
    if (rasters_.size() >= kMaxRasters) rasters_.clear();

    // The glyph's ink box, already known for every glyph drawn, sizes the
    // image; an outline not otherwise needed is not kept.
    const QRectF& ink = InkBounds(glyph);
    Raster raster;
    if (!ink.isEmpty()) {
        const QRectF box = device.mapRect(ink);
        const int left = static_cast<int>(std::floor(box.left())) - 1;
        const int top = static_cast<int>(std::floor(box.top())) - 1;
        const int right = static_cast<int>(std::ceil(box.right())) + 1;
        const int bottom = static_cast<int>(std::ceil(box.bottom())) + 1;
        raster.offset = QPoint(left, top);
        const auto kept = outlines_.find(glyph);
        const QRect area(left, top, right - left, bottom - top);
        raster.image = FillOnScratch(
            device.map(kept != outlines_.end() ? kept->second : DrawOutline(font_.get(), glyph)), area, color);
    }
    return rasters_.emplace(key, std::move(raster)).first->second;
}

FontFace& FontFamily::FaceFor(char32_t c)
{
    auto known = byChar_.find(c);
    if (known != byChar_.end()) return *known->second;

    FontFace* found = primary_->HasChar(c) ? primary_ : nullptr;
    FcFontSet* set = candidates_.get();
    for (const bool sameStyle : {true, false}) {
        for (int i = 0; set && i < set->nfont && !found; ++i) {
            FcCharSet* chars = nullptr;
            const FaceStyle style = StyleOf(set->fonts[i]);
            if ((style == (serif_ ? FaceStyle::Mincho : FaceStyle::Gothic)) != sameStyle ||
                FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch ||
                !FcCharSetHasChar(chars, c) || !IsOutlineFont(set->fonts[i]))
                continue;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            try {
                FontFace& face = library_->Load(QByteArray(reinterpret_cast<const char*>(file)), index);
                if (face.HasChar(c)) found = &face;
            } catch (const EFontError&) {
                // A damaged candidate is skipped; the next one may still have c.
            }
        }
    }
    if (!found) found = primary_;
    byChar_.emplace(c, found);
    return *found;
}

FaceRequest ParseFaceName(const QString& faceName)
{
    QString name = faceName.left(kFaceNameChars);
    FaceRequest request;
    if (name.startsWith(u'@')) {
        request.vertical = true;
        name.remove(0, 1);
    }
    request.family = name;
    return request;
}

FontLibrary::FontLibrary(FcConfig* config) : config_(config)
{
}

FontLibrary::~FontLibrary() = default;

FontFace& FontLibrary::Load(const QByteArray& file, int index)
{
    auto key = std::make_pair(file, index);
    auto it = faces_.find(key);
    if (it != faces_.end()) return *it->second;
    auto face = std::make_shared<FontFace>(file, index);
    owners_.emplace(face.get(), face);
    return *faces_.emplace(std::move(key), std::move(face)).first->second;
}

std::shared_ptr<const FontFace> FontLibrary::Owner(const FontFace& face) const
{
    auto it = owners_.find(&face);
    return it == owners_.end() ? nullptr : it->second;
}

void FontLibrary::Clear()
{
    families_.clear();
    owners_.clear();
    faces_.clear();
}

FcFontSetPtr FontLibrary::Sorted(const QByteArray& family) const
{
    FcPatternPtr pattern(FcPatternCreate());
    // The name goes in as a value, never through FcNameParse: a name such as
    // "Sans:weight=200" stays a family name.
    if (!family.isEmpty())
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.constData()));
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(kLanguage));
    FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    return FcFontSetPtr(FcFontSort(config_, pattern.get(), FcFalse, nullptr, &result));
}

FontFamily& FontLibrary::Match(const QString& familyName)
{
    auto it = families_.find(familyName);
    if (it != families_.end()) return *it->second;

    auto matched = std::make_unique<FontFamily>();
    matched->library_ = this;
    matched->candidates_ = Sorted(familyName.toUtf8());

    for (int i = 0; matched->candidates_ && i < matched->candidates_->nfont && !matched->primary_; ++i) {
        FcPattern* candidate = matched->candidates_->fonts[i];
        FcBool outline = FcTrue;
        FcPatternGetBool(candidate, FC_OUTLINE, 0, &outline);
        FcChar8* file = nullptr;
        int index = 0;
        if (!outline || FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(candidate, FC_INDEX, 0, &index);
        try {
            matched->primary_ = &Load(QByteArray(reinterpret_cast<const char*>(file)), index);
            // A brush face is closer in look to a Mincho face than to a
            // Gothic one.
            matched->serif_ = StyleOf(candidate) != FaceStyle::Gothic;
            matched->primaryName_ = DisplayFamilyName(candidate);
            FcChar8* name = nullptr;
            for (int n = 0; FcPatternGetString(candidate, FC_FAMILY, n, &name) == FcResultMatch; ++n)
                matched->primaryNames_ << QString::fromUtf8(reinterpret_cast<const char*>(name));
        } catch (const EFontError&) {
        }
    }
    if (!matched->primary_)
        throw EFontError(QStringLiteral("フォント「%1」に使える書体が見つかりません").arg(familyName),
                         EFontError::Kind::NoFace, familyName);
    return *families_.emplace(familyName, std::move(matched)).first->second;
}

QString DisplayFamilyName(FcPattern* font)
{
    FcChar8* family = nullptr;
    FcChar8* lang = nullptr;
    QString first;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(family));
        if (i == 0) first = name;
        if (FcPatternGetString(font, FC_FAMILYLANG, i, &lang) == FcResultMatch &&
            QByteArray(reinterpret_cast<const char*>(lang)) == kLanguage)
            return name;
    }
    return first;
}

std::vector<InstalledFamily> InstalledFamilies(FcConfig* config)
{
    using FcObjectSetPtr = std::unique_ptr<FcObjectSet, Destroyer<FcObjectSetDestroy>>;
    std::map<QString, bool> families;
    FcPatternPtr pattern(FcPatternCreate());
    FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
    FcObjectSetPtr objects(FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_LANG, nullptr));
    FcFontSetPtr fonts(FcFontList(config, pattern.get(), objects.get()));
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcLangSet* langs = nullptr;
        const bool japanese = FcPatternGetLangSet(fonts->fonts[i], FC_LANG, 0, &langs) == FcResultMatch &&
                              FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(kLanguage)) == FcLangEqual;
        // One name a family: the others are the same face in other languages.
        const QString family = DisplayFamilyName(fonts->fonts[i]);
        if (family.isEmpty()) continue;
        bool& known = families[family];
        known = known || japanese;
    }
    std::vector<InstalledFamily> result;
    for (const auto& [name, japanese] : families) result.push_back(InstalledFamily{name, japanese});
    return result;
}
