#pragma once
// The window follows each job it hands to a printer without waiting for
// it: the 印刷 button's tooltip says where the job is, and a job the printer
// cannot print is told once in an error box.

#include <QString>

class QWidget;

// Follows job id on queue from now on, writing its state into button's
// tooltip (待機中, 印刷中, 完了, or the problem). An earlier job of the
// window's still waiting is named in the tooltip and in any box.
void FollowPrintJob(QWidget* button, const QString& queue, int id);
