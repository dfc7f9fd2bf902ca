#include "app/Application.h"

#include "mainwindow/Controls.h"
#include "mainwindow/Dialogs.h"
#include "mainwindow/Unit1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv)
{
    Application = this;
}

TApplication::~TApplication()
{
    delete Form1;
    Form1 = nullptr;
    app_.reset();
    Application = nullptr;
}

void TApplication::Initialize()
{
    if (!QCoreApplication::instance()) app_ = std::make_unique<QApplication>(argc_, argv_);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    QApplication::setFont(WithJapaneseGothic(QApplication::font()));
    QApplication::setWindowIcon(ProgramIcon());
    // The installed menu entry's id: on Wayland it is the window's app id,
    // which gives the window its name and icon in the panel.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.pochifude.Pochifude"));
}

void TApplication::CreateForm()
{
    try {
        new TForm1;
    } catch (...) {
        // The half-built window has already been taken apart.
        Form1 = nullptr;
        throw;
    }
    try {
        Form1->FormCreate(Form1);
    } catch (...) {
        HandleException();
    }
}

void TApplication::Run()
{
    Form1->show();
    QApplication::exec();
}
