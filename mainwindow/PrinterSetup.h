#pragma once
class QWidget;
class TPrinter;

// The printer setup dialog: printer (every CUPS queue and a PDF file), paper
// and orientation, OK or Cancel. OK applies the choice to printer; Cancel
// leaves it as it was.
bool RunPrinterSetupDialog(QWidget* parent, TPrinter& printer);
