#pragma once
// Fonts for the text engine's tests, loaded through a configuration of their
// own so that the results do not depend on what else a machine has installed.

#include "compose/FontMatch.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

inline constexpr const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr const char* kIpaexGothic = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
inline constexpr const char* kIpaexMincho = "/usr/share/fonts/opentype/ipaexfont-mincho/ipaexm.ttf";
inline constexpr const char* kNotoSerifCjk = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
// Faces for scripts that join or reorder, lying in a vertical line.
inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; // Arabic
inline constexpr const char* kLohitDevanagari = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";
inline constexpr const char* kLoma = "/usr/share/fonts/truetype/tlwg/Loma.ttf"; // Thai
// Brush faces, what envelopes are written in.
inline constexpr const char* kKouzanMouhitsu = "/usr/share/fonts/truetype/kouzan-mouhitsu/kouzan-mouhitsu.ttf";
// 衡山毛筆フォント行書: maps 髙 and 﨑 to glyphs with no outline.
inline constexpr const char* kKouzanGyosho = "/usr/share/fonts/truetype/kouzan-mouhitsu/kouzan-mouhitsu-gyosho.ttf";
inline constexpr const char* kAoyagiKouzan = "/usr/share/fonts/truetype/aoyagi-kouzan-t/AoyagiKouzanT.ttf";
inline constexpr const char* kAoyagiSoseki = "/usr/share/fonts/truetype/aoyagi-soseki/aoyagi-soseki.ttf";

// A configuration that holds exactly these files. A file that is missing or
// not a font fails the test that asked for it, saying which.
inline FcConfigPtr MakePrivateFontConfig(std::initializer_list<const char*> files)
{
    FcConfigPtr config(FcConfigCreate());
    for (const char* file : files) {
        if (!std::filesystem::exists(file))
            throw std::runtime_error(std::string("font file missing (see packages.txt): ") + file);
        if (!FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(file)))
            throw std::runtime_error(std::string("fontconfig cannot read the font file: ") + file);
    }
    FcConfigBuildFonts(config.get());
    return config;
}

// A face of its own, family kBlankGlyphFamily, as some brush faces are: its
// character map takes あ and い to a square and 髙, 﨑, the space and the
// ideographic space to a glyph with no outline. Written as a TrueType file
// with just the tables FreeType, fontconfig and HarfBuzz need.
inline constexpr const char* kBlankGlyphFamily = "Pochifude Blank Glyph Test";

inline void WriteBlankGlyphFont(const std::filesystem::path& file)
{
    struct Bytes : std::string {
        Bytes& u16(unsigned v) { return push_back(char(v >> 8)), push_back(char(v)), *this; }
        Bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    };
    // Glyph 0 .notdef and glyph 2 are empty; glyph 1 is the square.
    Bytes glyf;
    glyf.u16(1).u16(100).u16(0).u16(900).u16(800); // one contour and its box
    glyf.u16(3).u16(0);                            // last point, no instructions
    glyf += std::string(4, '\x01');                // four points on the curve
    for (int dx : {100, 0, 800, 0}) glyf.u16(dx & 0xFFFF);
    for (int dy : {0, 800, 0, -800}) glyf.u16(dy & 0xFFFF);
    glyf.resize((glyf.size() + 3) & ~std::size_t(3), '\0');
    Bytes loca;
    loca.u16(0).u16(0).u16(unsigned(glyf.size() / 2)).u16(unsigned(glyf.size() / 2));

    Bytes head;
    head.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(0x000B).u16(1000);
    head.u32(0).u32(0).u32(0).u32(0);                     // created, modified
    head.u16(100).u16(0).u16(900).u16(800);                // the box of all glyphs
    head.u16(0).u16(8).u16(2).u16(0).u16(0);               // style, ppem, direction, short loca
    Bytes hhea;
    hhea.u32(0x00010000).u16(880).u16(-120 & 0xFFFF).u16(0).u16(1000).u16(0).u16(0).u16(900);
    hhea.u16(1).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(3);
    Bytes hmtx;
    hmtx.u16(1000).u16(0).u16(1000).u16(100).u16(1000).u16(0);
    Bytes maxp;
    maxp.u32(0x00010000).u16(3).u16(4).u16(1);
    for (int i = 0; i < 11; ++i) maxp.u16(i == 2 ? 2 : 0); // maxZones 2
    Bytes post;
    post.u32(0x00030000).u32(0).u16(-100 & 0xFFFF).u16(50);
    for (int i = 0; i < 5; ++i) post.u32(0);

    const std::pair<char32_t, unsigned> map[] = {{U' ', 2},  {U'\u3000', 2}, {U'あ', 1},
                                                 {U'い', 1}, {U'髙', 2},      {U'﨑', 2}};
    Bytes cmap;
    cmap.u16(0).u16(1).u16(3).u16(10).u32(12); // one subtable: Windows, full Unicode
    cmap.u16(12).u16(0).u32(16 + 12 * std::size(map)).u32(0).u32(std::size(map));
    for (const auto& [c, glyph] : map) cmap.u32(c).u32(c).u32(glyph);

    Bytes name;
    std::u16string family(kBlankGlyphFamily, kBlankGlyphFamily + std::char_traits<char>::length(kBlankGlyphFamily));
    const std::u16string regular = u"Regular";
    const std::pair<unsigned, std::u16string> names[] = {{1, family}, {2, regular}, {4, family}, {6, u"BlankGlyphTest"}};
    name.u16(0).u16(std::size(names)).u16(6 + 12 * std::size(names));
    Bytes strings;
    for (const auto& [id, text] : names) {
        name.u16(3).u16(1).u16(0x0409).u16(id).u16(unsigned(text.size() * 2)).u16(unsigned(strings.size()));
        for (char16_t c : text) strings.u16(c);
    }
    name += strings;

    const std::pair<const char*, const Bytes*> tables[] = {{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
                                                           {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca},
                                                           {"maxp", &maxp}, {"name", &name}, {"post", &post}};
    Bytes font;
    font.u32(0x00010000).u16(std::size(tables)).u16(128).u16(3).u16(std::size(tables) * 16 - 128);
    std::size_t offset = 12 + 16 * std::size(tables);
    Bytes data;
    for (const auto& [tag, table] : tables) {
        std::uint32_t sum = 0;
        Bytes padded = *table;
        padded.resize((padded.size() + 3) & ~std::size_t(3), '\0');
        for (std::size_t i = 0; i < padded.size(); i += 4)
            sum += std::uint32_t(std::uint8_t(padded[i])) << 24 | std::uint32_t(std::uint8_t(padded[i + 1])) << 16 |
                   std::uint32_t(std::uint8_t(padded[i + 2])) << 8 | std::uint8_t(padded[i + 3]);
        font.append(tag, 4);
        font.u32(sum).u32(std::uint32_t(offset + data.size())).u32(std::uint32_t(table->size()));
        data += padded;
    }
    font += data;
    std::ofstream out(file, std::ios::binary);
    out.write(font.data(), std::streamsize(font.size()));
    if (!out) throw std::runtime_error("cannot write the test font " + file.string());
}
