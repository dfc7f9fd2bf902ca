// The yardstick for start-up: a plain Qt Widgets window with one Japanese
// label, built as the program is.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("お年玉"));
    label.show();
    return app.exec();
}
