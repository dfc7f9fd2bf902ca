#pragma once
// The start of a run, its end, and the error box every escaping error ends in.

#include "compose/SysUtils.h"

#include <QString>

#include <memory>

class QApplication;

// The name the error box carries: the executable's file name cut at its
// first dot, every character after the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// The error box's text: the message, with "." added when it is not empty
// and its last character comes after "." in code order.
QString ErrorBoxText(const QString& message);

// Shows e in the error box.
void ShowException(const Exception& e);

// Called from a catch block at a handler's edge: EAbort is dropped, any other
// error is shown and the program goes on.
void HandleException();

class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();

    // Qt itself, with its Japanese messages and buttons.
    void Initialize();
    bool MainFormOnTaskBar = false;
    // Builds Form1, then runs FormCreate.
    void CreateForm();
    // Shows the main window and dispatches events until it closes.
    void Run();

private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
};

extern TApplication* Application;
