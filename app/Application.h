#pragma once
// The start of a run and its end.

#include "mainwindow/ErrorBox.h"

#include <QString>

#include <memory>

class QApplication;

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
