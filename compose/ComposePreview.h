#pragma once
#include "compose/Metafile.h"

// Rebuilds the envelope front from the window's controls into a new
// PreviewMetafile and shows it in Image1.
void ComposePreview();

// How many compositions have started in this run.
int CompositionCount();

// The background for this composition: -1 when the user cancelled the file
// choice, 1 otherwise, with BackgroundBitmap holding the decoded picture
// (empty for an extension the program does not read).
int LoadBackground();

// Where the background goes on a portrait or square page of paperWidth ×
// paperHeight printer pixels, in single precision as the envelope was
// always laid out.
TRect PortraitBackgroundRect(int paperWidth, int paperHeight);
