#pragma once
// The state the window's handlers share, one set for the run: the window's
// own, kept out of the composition core, which holds no global.

#include "compose/Envelope.h"
#include "compose/Metafile.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

// The texts as the composition holds them: bytes in the locale's character
// set, which is UTF-8 here, so every character typed comes back unchanged.
using AnsiString = QByteArray;

// The background as one composition loads it: the picture read from the
// file, or none for an extension the program does not read.
struct TBitmap {
    std::shared_ptr<const BackgroundPicture> Picture;
};

AnsiString ToAnsi(const QString& text);
QString FromAnsi(const AnsiString& text);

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
// Why PreviewMetafile is not the picture the preview shows: the message of
// the composition that replaced it and then failed, or that failed before
// any picture was made. None once a composition has finished.
extern std::optional<QString> PreviewFailure;

// What the window's compositions keep from one to the next: fonts, shaped
// lines, the last background picture read.
CompositionContext& PreviewContext();

// Puts every variable back to its value at the start of a run and empties
// the composition context.
void ResetCompositionState();

// The text engine of the window's compositions.
VerticalTextEngine& DefaultTextEngine();
