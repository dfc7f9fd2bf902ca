#pragma once
// The state the window's handlers share, one set for the run.

#include "compose/Metafile.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

// The texts as the composition holds them: bytes in the locale's character
// set, which is UTF-8 here, so every character typed comes back unchanged.
using AnsiString = QByteArray;
using TBitmap = QImage;

AnsiString ToAnsi(const QString& text);
QString FromAnsi(const AnsiString& text);

// Printer pixels per preview pixel: the preview is a tenth of the page.
constexpr int PreviewScale = 10;

extern int PaperWidth;
extern int PaperHeight;
extern std::shared_ptr<TMetafile> PreviewMetafile;
extern TRect DrawRect;
extern TRect BackgroundRect;
extern QString BackgroundFileName;
extern QString BackgroundExt;
extern AnsiString TitleText;
extern AnsiString Name1Text;
extern AnsiString Name2Text;
extern std::unique_ptr<TBitmap> BackgroundBitmap;
extern int PreviewReady;

// Puts every variable back to its value at the start of a run.
void ResetCompositionState();
