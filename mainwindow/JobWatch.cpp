/*
 * Polls the spooler once a second for the jobs handed over from the window and reports on them in
 * the button's tooltip and in error boxes. FollowPrintJob adds a job to a Watch that is a child of
 * the button, and the first question goes out with the next timer tick. Each tick goes through the
 * unfinished jobs, works out a problem from the spooler's status and the printer's own silence,
 * then closes, reports or merely shows the job. Finished jobs stay in the list but are asked about
 * no more, and the timer stops once none is open.
 */
#include "mainwindow/JobWatch.h"

#include "compose/SysUtils.h"
#include "mainwindow/ErrorBox.h"
#include "print/Spooler.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

// IPP's job states.
constexpr int kPending = 3, kHeld = 4, kProcessing = 5, kStopped = 6, kCancelled = 7, kAborted = 8, kCompleted = 9;
// Asked once a second, each question within the spooler's time limits.
constexpr int kPollMilliseconds = 1000;
// A printer off or unreachable is told once the spooler has said so for
// this long: it says so briefly at every start of a job as well.
constexpr int kUnreachablePolls = 5;

QString ProblemText(PrinterProblem problem, const QString& queue)
{
    switch (problem) {
    case PrinterProblem::Unreachable:
        return QStringLiteral("プリンター「%1」に接続できません。電源が入っているか、ケーブルやネットワークを確かめてください。"
                              "ジョブは待機していて、つながると印刷されます")
            .arg(queue);
    case PrinterProblem::Stopped:
        return QStringLiteral("プリンター「%1」は停止しています。プリンターの管理画面で再開してください").arg(queue);
    case PrinterProblem::MediaEmpty:
        return QStringLiteral("プリンター「%1」の用紙がありません。用紙を入れると印刷が続きます").arg(queue);
    case PrinterProblem::MediaJam:
        return QStringLiteral("プリンター「%1」で紙が詰まっています。詰まった紙を取り除いてください").arg(queue);
    case PrinterProblem::MarkerEmpty:
        return QStringLiteral("プリンター「%1」のインクかトナーがありません。交換してください").arg(queue);
    case PrinterProblem::CoverOpen:
        return QStringLiteral("プリンター「%1」のカバーが開いています。閉じてください").arg(queue);
    case PrinterProblem::NotResponding:
        return QStringLiteral("プリンター「%1」が応答しません。ジョブを受け取った後、問い合わせに答えず、印刷も進んでいません。"
                              "プリンターの電源が入っていて、画面にエラーが出ていないか確かめてから、電源を切って入れ直してください")
            .arg(queue);
    case PrinterProblem::None: break;
    }
    return QString();
}

// What is remembered of a job between polls: unreachable counts polls in a row that found the
// printer unreachable, told is the problem last put in a box, and done ends the questions for
// good.
struct Job {
    QString queue;
    int id = 0;
    int unreachable = 0;
    PrinterProblem told = PrinterProblem::None;
    bool done = false;
    // Its printer asked at its own address, on a thread of its own: the
    // window never waits for a printer that does not answer.
    std::unique_ptr<PrinterSilence> silence = std::make_unique<PrinterSilence>();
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
        jobs_.push_back(Job{queue, id});
        Show(jobs_.back(), QStringLiteral("待機中"));
        // Restarts the second if the timer is running, and wakes it if all earlier jobs had
        // finished.
        timer_.start();
    }

private:
    // The jobs of the window's still waiting before job.
    QString Earlier(const Job& job) const
    {
        // Ids alone decide what came first, whatever the queue; the first match in order of adding
        // is named.
        for (const Job& other : jobs_)
            if (&other != &job && !other.done && other.id < job.id)
                return QStringLiteral("前のジョブ (%1) がまだ待機中です").arg(other.id);
        return QString();
    }

    void Show(const Job& job, const QString& state)
    {
        // Only the newest job writes the tooltip; older ones can still open boxes.
        if (!button_ || &job != &jobs_.back()) return;
        const QString earlier = Earlier(job);
        // The state and the earlier job go in together, so a "%" mark inside a queue's name in
        // state is not taken for a placeholder.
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
            JobStatus status;
            try {
                status = AskJobStatus(job.queue, job.id);
            } catch (const EPrinter&) {
                Show(job, QStringLiteral("状態を確認できません (印刷の管理サービスが応答しません)"));
                // No answer decides nothing: the counters stay and the next tick asks again.
                continue;
            }
            PrinterProblem problem = ProblemIn(status);
            job.silence->Update(status);
            // The spooler's own finding wins; the printer's silence counts only when the spooler
            // sees nothing wrong.
            if (problem == PrinterProblem::None && job.silence->NotResponding()) problem = PrinterProblem::NotResponding;
            // Any other result starts the count over, so four unreachable polls and one good one
            // report nothing; the fifth in a row does.
            job.unreachable = problem == PrinterProblem::Unreachable ? job.unreachable + 1 : 0;
            if (status.state == kCompleted) {
                job.done = true;
                job.silence.reset();
                Show(job, QStringLiteral("完了"));
            } else if (status.state == kCancelled || status.state == kAborted || status.state == 0) {
                // Set before Tell, whose box runs an event loop where the timer may poll again and
                // must find this job closed.
                job.done = true;
                job.silence.reset();
                const QString what = status.state == kAborted ? QStringLiteral("中止") : QStringLiteral("取り消し");
                Show(job, what);
                Tell(job, QStringLiteral("プリンター「%1」のジョブ %2 は%3されました。もう一度印刷してください")
                              .arg(job.queue)
                              .arg(job.id)
                              .arg(what));
            } else if (problem != PrinterProblem::None &&
                       (problem != PrinterProblem::Unreachable || job.unreachable >= kUnreachablePolls)) {
                Show(job, ProblemText(problem, job.queue));
                // One box for each problem, not one each second.
                if (job.told != problem) {
                    // Recorded before the box opens, for the same reason as done above.
                    job.told = problem;
                    Tell(job, ProblemText(problem, job.queue));
                }
            } else {
                // Forgets the problem once it clears, so that its return is told anew.
                job.told = PrinterProblem::None;
                Show(job, status.state == kProcessing                          ? QStringLiteral("印刷中")
                          : status.state == kStopped                          ? QStringLiteral("停止中")
                          : status.state == kPending || status.state == kHeld ? QStringLiteral("待機中")
                                                                              : QStringLiteral("待機中"));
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
