#pragma once
// After the hand-over: the batch follows its job until the printer has
// printed it, a problem stops it, or the wait ends.

#include <QString>

#include <chrono>
#include <functional>

// What following a job ended with; the values are the program's exit codes.
enum class JobOutcome {
    Printed = 0,        // completed, or printing without a problem when the wait ended
    Cancelled = 3,      // cancelled or aborted, by someone or by the printer
    PrinterProblem = 4, // off or unreachable, stopped, out of paper, jammed, out of ink, cover open
    NotPrinting = 5,    // the wait ended before the printer printed it (queued behind others, or hung)
    Held = 6,           // the queue holds it until it is released
};

// Follows job id on queue for at most wait, asking the spooler every
// second: say(text) for each change worth telling (sheets done, the
// printer's state), and the outcome's message last. A spooler that stops
// answering ends it as NotPrinting.
JobOutcome FollowJob(const QString& queue, int id, std::chrono::seconds wait, const std::function<void(const QString&)>& say);
