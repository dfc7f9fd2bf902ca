/*
 * Holds the state that window handlers and compositions share, and one context, reached through
 * PreviewContext, that outlasts each composition.
 */
#include "mainwindow/CompositionState.h"

int PaperWidth = 0;
int PaperHeight = 0;
std::shared_ptr<TMetafile> PreviewMetafile;
TRect DrawRect{0, 0, 0, 0};
TRect BackgroundRect{0, 0, 0, 0};
QString BackgroundFileName;
QString BackgroundExt;
AnsiString TitleText;
AnsiString Name1Text;
AnsiString Name2Text;
std::unique_ptr<TBitmap> BackgroundBitmap;
int PreviewReady = 0;
std::optional<QString> PreviewFailure;

AnsiString ToAnsi(const QString& text)
{
    return text.toLocal8Bit();
}

QString FromAnsi(const AnsiString& text)
{
    return QString::fromLocal8Bit(text);
}

CompositionContext& PreviewContext()
{
    // Built on the first call, then the same object for the rest of the run.
    static CompositionContext context;
    return context;
}

void ResetCompositionState()
{
    // Emptied in place, so references to the context stay valid.
    PreviewContext().Clear();
    PaperWidth = 0;
    PaperHeight = 0;
    PreviewMetafile.reset();
    DrawRect = TRect{};
    BackgroundRect = TRect{};
    // With no name left, the next LoadBackground opens the file dialog again.
    BackgroundFileName.clear();
    BackgroundExt.clear();
    TitleText.clear();
    Name1Text.clear();
    Name2Text.clear();
    BackgroundBitmap.reset();
    PreviewReady = 0;
    PreviewFailure.reset();
}

VerticalTextEngine& DefaultTextEngine()
{
    return PreviewContext().Text();
}
