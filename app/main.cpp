#include "app/Application.h"

int main(int argc, char** argv)
{
    // Only Qt's own platform options are read from the command line.
    TApplication application(argc, argv);
    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->CreateForm();
        Application->Run();
    } catch (const Exception& e) {
        ShowException(e);
    } catch (...) {
        try {
            throw Exception(QString());
        } catch (const Exception& e) {
            ShowException(e);
        }
    }
    return 0;
}
