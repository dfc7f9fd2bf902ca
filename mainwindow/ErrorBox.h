#pragma once
// The error box every escaping error ends in, for the window's handlers and
// for start-up alike.

#include "compose/SysUtils.h"

#include <QString>

// The name the error box carries: the executable's file name cut at its
// first dot, every character after the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// The error box's text: the message, with "." added when it is not empty
// and its last character comes after "." in code order.
QString ErrorBoxText(const QString& message);

// Shows e in the error box.
void ShowException(const Exception& e);

// The message of the exception being handled; called from a catch block.
QString CurrentExceptionMessage();

// Called from a catch block at a handler's edge: EAbort is dropped, any other
// error is shown and the program goes on.
void HandleException();
