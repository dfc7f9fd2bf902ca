#pragma once
// Tells what the window has done where the desktop shows notifications
// (org.freedesktop.Notifications on the session bus): a saved PDF, with an
// action that opens it, and a job the printer has printed. Where no such
// service runs, nothing is shown and nothing waits.

#include <QString>

// name: the PDF file written.
void NotifySaved(const QString& fileName);
void NotifyPrinted(const QString& queue, int id);
