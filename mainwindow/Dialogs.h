#pragma once
// Every dialog the program shows goes through one seam: the program uses the
// real Qt dialogs, a test installs its own answers.

#include <QString>

class QWidget;
class TPrinter;

// The font the font dialog opens on and returns.
struct TFont {
    QString Name = QStringLiteral("Tahoma");
    int Height = -13;             // pixels; negative: the em height
    int PixelsPerInch = 96;       // the screen's, read when the font was made
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    unsigned Color = 0;           // 0x00BBGGRR, window text by default

    // Whole points: -MulDiv(Height, 72, PixelsPerInch).
    int Size() const;
};

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // The error box: modal, error icon, one OK button.
    virtual void ErrorBox(QWidget* parent, const QString& caption, const QString& text);
    // A warning that asks nothing: modal, one OK button.
    virtual void WarningBox(QWidget* parent, const QString& caption, const QString& text);
    // A question whose safe answer is no: true only for yes, the button
    // named yes; Enter and Escape answer no.
    virtual bool Ask(QWidget* parent, const QString& caption, const QString& text, const QString& yes,
                     const QString& no);
    // true for OK, with font replaced by the choice.
    virtual bool ChooseFont(QWidget* parent, TFont& font);
    // true for OK, with the printer, paper and orientation applied to printer.
    virtual bool SetupPrinter(QWidget* parent, TPrinter& printer);
    // true for OK, with fileName the chosen full path; fileName is offered first.
    virtual bool OpenFile(QWidget* parent, QString& fileName);
};

// The dialogs in use; the real ones unless a test has installed others.
TDialogs& Dialogs();
// Installs dialogs (not owned); null goes back to the real ones.
void SetDialogs(TDialogs* dialogs);

class TFontDialog {
public:
    TFont Font;
    bool Execute(QWidget* parent) { return Dialogs().ChooseFont(parent, Font); }
};

class TPrinterSetupDialog {
public:
    bool Execute(QWidget* parent);
};

class TOpenDialog {
public:
    QString FileName;
    bool Execute(QWidget* parent) { return Dialogs().OpenFile(parent, FileName); }
};
