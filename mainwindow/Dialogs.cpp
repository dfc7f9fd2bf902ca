/*
 * Puts up the modal dialogs and hands back the user's answer. Font, printer and file requests from
 * the small Execute wrappers pass through Dialogs(), which picks the installed object or a shared
 * default one, and end in its virtual methods. Choices return through reference arguments, the
 * bool telling whether one was made.
 */
#include "mainwindow/Dialogs.h"

#include "compose/SysUtils.h"
#include "mainwindow/FontDialog.h"
#include "print/Printer.h"
#include "mainwindow/PrinterSetup.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

TDialogs* installed = nullptr;

} // namespace

int TFont::Size() const
{
    // A negative em height becomes positive points: Height -16 at 96 pixels per inch gives -(-16 *
    // 72 / 96) = 12.
    return -MulDiv(Height, 72, PixelsPerInch);
}

void TDialogs::ErrorBox(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

void TDialogs::WarningBox(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

bool TDialogs::Ask(QWidget* parent, const QString& caption, const QString& text, const QString& yes, const QString& no)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::NoButton, parent);
    QPushButton* yesButton = box.addButton(yes, QMessageBox::AcceptRole);
    QPushButton* noButton = box.addButton(no, QMessageBox::RejectRole);
    box.setDefaultButton(noButton);
    box.setEscapeButton(noButton);
    box.exec();
    return box.clickedButton() == yesButton;
}

bool TDialogs::ChooseFont(QWidget* parent, TFont& font)
{
    return RunFontDialog(parent, font);
}

bool TDialogs::SetupPrinter(QWidget* parent, TPrinter& printer)
{
    return RunPrinterSetupDialog(parent, printer);
}

bool TDialogs::OpenFile(QWidget* parent, QString& fileName)
{
    const QString chosen = QFileDialog::getOpenFileName(parent, QString(), fileName);
    // Cancelling yields an empty string, and fileName then keeps what the caller passed in.
    if (chosen.isEmpty()) return false;
    fileName = chosen;
    return true;
}

TDialogs& Dialogs()
{
    // Looked up on each call, so an installed object must stay alive until SetDialogs replaces it.
    if (installed) return *installed;
    static TDialogs real;
    return real;
}

void SetDialogs(TDialogs* dialogs)
{
    installed = dialogs;
}

bool TPrinterSetupDialog::Execute(QWidget* parent)
{
    return Dialogs().SetupPrinter(parent, Printer());
}
