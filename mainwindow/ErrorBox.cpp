/*
 * Turns whatever exception is being handled into text and shows it, over the active modal window
 * if there is one and else over Form1.
 */
#include "mainwindow/ErrorBox.h"

#include "mainwindow/Dialogs.h"
#include "mainwindow/Unit1.h"

#include <QApplication>
#include <QFileInfo>

QString ApplicationTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ErrorBoxText(const QString& message)
{
    // Code order puts "!" and ")" before ".", so they gain nothing, while "?" or a kana does.
    if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
    return message;
}

void ShowException(const Exception& e)
{
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = Form1;
    Dialogs().ErrorBox(parent, ApplicationTitle(QCoreApplication::applicationFilePath()), ErrorBoxText(e.Message));
}

QString CurrentExceptionMessage()
{
    try {
        // With no exception being handled, this rethrow would end the program.
        throw;
    } catch (const Exception& e) {
        return e.Message;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

void HandleException()
{
    try {
        throw;
    } catch (const EAbort&) {
    } catch (...) {
        ShowException(Exception(CurrentExceptionMessage()));
    }
}
