#pragma once
#include "mainwindow/Dialogs.h"

#include <QStringList>

class QWidget;

// Face names the font dialog offers: every installed family, and beside each
// one that can set Japanese its vertical "@" form.
QStringList FontDialogFaces();

// Opens on font; OK replaces its face and height with the choice.
bool RunFontDialog(QWidget* parent, TFont& font);
