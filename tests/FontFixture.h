#pragma once
// Fonts for the text engine's tests, loaded through a configuration of their
// own so that the results do not depend on what else a machine has installed.

#include "compose/FontMatch.h"

#include <QString>

#include <filesystem>

inline constexpr const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr const char* kIpaexGothic = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
inline constexpr const char* kIpaexMincho = "/usr/share/fonts/opentype/ipaexfont-mincho/ipaexm.ttf";
inline constexpr const char* kNotoSerifCjk = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";

inline FcConfigPtr MakePrivateFontConfig(std::initializer_list<const char*> files)
{
    FcConfigPtr config(FcConfigCreate());
    for (const char* file : files) FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(file));
    FcConfigBuildFonts(config.get());
    return config;
}
