/*
 * Polls the spooler once a second for each unfinished print job and turns the answers into a
 * tooltip, an error box or a desktop notification. FollowPrintJob hands the job to a Watch owned
 * by the button, whose timer runs while a job is unfinished. On each tick a job's status goes
 * through its follower, which returns the step that decides what is shown. The job remembers what
 * was last told, so that a lasting state does not open a box every second.
 */
#include "mainwindow/JobWatch.h"

#include "compose/SysUtils.h"
#include "mainwindow/ErrorBox.h"
#include "mainwindow/Notify.h"
#include "print/JobFollow.h"
#include "print/Spooler.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Asked once a second, each question within the spooler's time limits.
constexpr int kPollMilliseconds = 1000;

struct Job {
    QString queue;
    int id = 0;
    // What was last told in a box, so that each is told once.
    std::optional<JobPhase> toldPhase = std::nullopt;
    PrinterProblem toldProblem = PrinterProblem::None;
    bool done = false;
    // Its printer asked at its own address, on a thread of its own: the
    // window never waits for a printer that does not answer.
    std::unique_ptr<JobFollower> follower = std::make_unique<JobFollower>();
};

class Watch : public QObject {
public:
    explicit Watch(QWidget* button) : QObject(button), button_(button)
    {
        timer_.setInterval(kPollMilliseconds);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    }

    void Add(const QString& queue, int id)
    {
        // Added before Show, which writes only for the last job in the list. Starting a running
        // timer begins its second afresh, so a new job also puts off the next poll of the older
        // ones.
        jobs_.push_back(Job{queue, id});
        Show(jobs_.back(), QStringLiteral("待機中"));
        timer_.start();
    }

private:
    // The jobs of the window's still waiting before job.
    QString Earlier(const Job& job) const
    {
        // Earlier means a lower id and not yet done: with 41 and 42 both open, 42 names 41, while
        // 41 names nothing.
        for (const Job& other : jobs_)
            if (&other != &job && !other.done && other.id < job.id)
                return QStringLiteral("前のジョブ (%1) がまだ待機中です").arg(other.id);
        return QString();
    }

    void Show(const Job& job, const QString& state)
    {
        // The tooltip belongs to the job added last. Older jobs are still polled, but reach the
        // user through boxes and notifications alone.
        if (!button_ || &job != &jobs_.back()) return;
        const QString earlier = Earlier(job);
        button_->setToolTip(QStringLiteral("プリンター「%1」のジョブ %2: %3%4")
                                .arg(job.queue)
                                .arg(job.id)
                                .arg(state, earlier.isEmpty() ? QString() : QStringLiteral("。") + earlier));
    }

    void Tell(Job& job, const QString& text)
    {
        const QString earlier = Earlier(job);
        ShowException(Exception(earlier.isEmpty() ? text : text + QStringLiteral("。") + earlier));
    }

    void Poll()
    {
        for (Job& job : jobs_) {
            if (job.done) continue;
            // Stays empty when the spooler cannot be asked; the follower takes its step all the
            // same.
            std::optional<JobStatus> status;
            try {
                status = AskJobStatus(job.queue, job.id);
            } catch (const EPrinter&) {
            }
            const JobStep step = job.follower->Step(status);
            const QString text = JobStepText(step, job.queue, job.id, Voice::Window);
            switch (step.phase) {
            case JobPhase::Completed:
                Show(job, text);
                NotifyPrinted(job.queue, job.id);
                break;
            case JobPhase::Cancelled:
            case JobPhase::Aborted:
                Show(job, step.phase == JobPhase::Aborted ? QStringLiteral("中止") : QStringLiteral("取り消し"));
                Tell(job, text);
                break;
            case JobPhase::Held:
                Show(job, QStringLiteral("保留中"));
                // Told once; released, it goes on to be followed.
                if (job.toldPhase != JobPhase::Held) Tell(job, text);
                break;
            case JobPhase::Problem:
                Show(job, text);
                // One box for each problem, not one each second.
                if (job.toldPhase != JobPhase::Problem || job.toldProblem != step.problem) Tell(job, text);
                break;
            case JobPhase::Waiting:
            case JobPhase::Printing:
            case JobPhase::NoAnswer:
                Show(job, text);
                break;
            }
            // Recorded after the switch, which compares with the previous value. NoAnswer is left
            // out, so Held, NoAnswer, Held opens one box, while Held, Printing, Held opens two.
            if (step.phase != JobPhase::NoAnswer) {
                job.toldPhase = step.phase;
                job.toldProblem = step.problem;
            }
            if (step.Finished()) {
                // The follower is gone from here on, so the done check at the top of the loop must
                // keep this job from being stepped again. The entry itself stays in jobs_, which
                // keeps the last job's final state in the tooltip.
                job.done = true;
                job.follower.reset();
            }
        }
        bool waiting = false;
        for (const Job& job : jobs_) waiting = waiting || !job.done;
        if (!waiting) timer_.stop();
    }

    QPointer<QWidget> button_;
    QTimer timer_;
    std::vector<Job> jobs_;
};

} // namespace

void FollowPrintJob(QWidget* button, const QString& queue, int id)
{
    Watch* watch = button->findChild<Watch*>(QString(), Qt::FindDirectChildrenOnly);
    if (!watch) watch = new Watch(button);
    watch->Add(queue, id);
}
