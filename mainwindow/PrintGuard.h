#pragma once
// What the window says of a page that would not print as its preview
// shows it, by the rules the batch program refuses such a page by: before
// 印刷, a question whose default is not to print; after a composition, a
// word on characters no face draws, once for each text.

#include <QSize>

class QWidget;
class TMetafile;
class TPrinter;

// Whether to go on printing picture, stretched over a page of front pixels,
// on printer as it is set up: true at once when nothing would print wrong,
// else the user's answer, no by default.
bool PrintAnyway(QWidget* parent, const TPrinter& printer, const TMetafile& picture, QSize front);

// Tells, once for each text and what it lacks, the characters of picture
// that no face draws; nothing again while they stay the same.
void TellMissingCharacters(QWidget* parent, const TMetafile& picture);
