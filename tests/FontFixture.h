#pragma once
// Fonts for the text engine's tests, loaded through a configuration of their
// own so that the results do not depend on what else a machine has installed.

#include "compose/FontMatch.h"

#include <QString>

#include <filesystem>
#include <stdexcept>
#include <string>

inline constexpr const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr const char* kIpaexGothic = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
inline constexpr const char* kIpaexMincho = "/usr/share/fonts/opentype/ipaexfont-mincho/ipaexm.ttf";
inline constexpr const char* kNotoSerifCjk = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
// Brush faces, what envelopes are written in.
inline constexpr const char* kKouzanMouhitsu = "/usr/share/fonts/truetype/kouzan-mouhitsu/kouzan-mouhitsu.ttf";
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
