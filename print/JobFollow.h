#pragma once
// Following a job once the spooler has it, for the window and the batch
// program alike: each answer of the spooler is one step, and a step has one
// meaning wherever it is told. The words for it are here too, in the
// window's voice or the command line's.

#include "print/Spooler.h"

#include <QString>

#include <chrono>
#include <optional>

enum class JobPhase {
    Waiting,   // queued, nothing keeping it
    Printing,  // the printer has it
    Held,      // the queue holds it until released (job-hold-until, authentication)
    Problem,   // a printer problem keeps it from printing
    Completed,
    Cancelled, // by someone, or gone with its queue
    Aborted,   // by the printer or the spooler
    NoAnswer,  // the spooler did not answer this time
};

struct JobStep {
    JobPhase phase = JobPhase::Waiting;
    PrinterProblem problem = PrinterProblem::None; // for Problem
    int sheets = 0;
    // The spooler's own words for a held, cancelled or aborted job (its
    // reason keywords), and the printer's message while it prints.
    QStringList reasons;
    QString printerMessage;

    bool Finished() const
    {
        return phase == JobPhase::Completed || phase == JobPhase::Cancelled || phase == JobPhase::Aborted;
    }
};

class JobFollower {
public:
    // A printer off or unreachable counts once the spooler has said so for
    // this long: it says so briefly at every start of a job as well.
    static constexpr std::chrono::seconds kUnreachableFor{5};

    // The step for one answer (nothing: the spooler did not answer), taken
    // at now. Asks the printer itself, without waiting, while the spooler
    // says it prints.
    JobStep Step(const std::optional<JobStatus>& status,
                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    const PrinterSilence& Silence() const { return silence_; }

private:
    std::optional<std::chrono::steady_clock::time_point> unreachableSince_;
    PrinterSilence silence_;
};

// What a step means for job id on queue, as a sentence: a problem, a held,
// cancelled or aborted job, or where the job is. english only for the
// command line.
QString JobStepText(const JobStep& step, const QString& queue, int id, Voice voice, bool english = false);
// What keeps a printer from printing, and what to do.
QString PrinterProblemText(PrinterProblem problem, const QString& queue, int id, Voice voice, bool english = false);
