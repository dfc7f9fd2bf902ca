#pragma once
// The real printer setup dialog in a test: act fills it in once it is open.

#include "mainwindow/PrinterSetup.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

inline bool RunSetup(TPrinter& printer, std::function<void(QDialog*)> act)
{
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        act(dialog);
        // A check that failed half-way leaves it open.
        if (dialog->isVisible()) dialog->reject();
    });
    return RunPrinterSetupDialog(nullptr, printer);
}
