#pragma once
#include "compose/Envelope.h"
#include "compose/Metafile.h"

// Rebuilds the envelope front from the window's controls into a new
// PreviewMetafile and shows it in Image1.
void ComposePreview();

// How many compositions have started in this run.
int CompositionCount();

// The background for this composition: -1 when the user cancelled the file
// choice, 1 otherwise, with BackgroundBitmap holding the picture read
// (none for an extension the program does not read). device: the pixels
// of the rectangle it will be drawn in on the preview.
int LoadBackground(QSize device);
