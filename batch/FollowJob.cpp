/*
 * Asks the spooler about one job again and again until a phase settles the outcome or the wait is
 * over. Each answer, or the lack of one, goes through a single JobFollower, whose step tells the
 * loop what to say and whether to return. The follower also keeps track of how long the printer
 * has been silent, which chooses the closing message once time has run out.
 */
#include "batch/FollowJob.h"

#include "batch/Batch.h"
#include "batch/BatchText.h"
#include "compose/SysUtils.h"
#include "print/JobFollow.h"
#include "print/Spooler.h"

#include <QElapsedTimer>
#include <QThread>

JobOutcome FollowJob(const QString& queue, int id, std::chrono::seconds wait,
                     const std::function<void(const QString&)>& say)
{
    const QString job = QStringLiteral("%1-%2").arg(queue).arg(id);
    const auto text = [&](const JobStep& step) {
        return JobStepText(step, queue, id, Voice::CommandLine, !JapaneseMessages());
    };
    QElapsedTimer timer;
    timer.start();
    const qint64 limit = qint64(wait.count()) * 1000;
    // Below any real count, so the first Printing step is told even when no sheet is done yet.
    int sheets = -1;
    QString lastMessage;
    JobFollower follower;
    JobStep step;
    for (;;) {
        std::optional<JobStatus> status;
        try {
            // A question that fails does not end the loop: status stays empty, and the follower
            // decides when that amounts to NoAnswer.
            status = AskJobStatus(queue, id);
        } catch (const EPrinter&) {
        }
        step = follower.Step(status);
        switch (step.phase) {
        case JobPhase::NoAnswer: say(text(step)); return JobOutcome::NotPrinting;
        case JobPhase::Completed: say(text(step)); return JobOutcome::Printed;
        case JobPhase::Cancelled:
        case JobPhase::Aborted: say(text(step)); return JobOutcome::Cancelled;
        case JobPhase::Held: say(text(step)); return JobOutcome::Held;
        case JobPhase::Problem: say(text(step)); return JobOutcome::PrinterProblem;
        case JobPhase::Printing:
            if (step.sheets != sheets) {
                sheets = step.sheets;
                say(text(step));
            }
            break;
        case JobPhase::Waiting: break;
        }
        // A message that stays the same is said once, not at every question. An empty one does not
        // clear lastMessage, so the closing text can still quote the last one heard.
        if (!step.printerMessage.isEmpty() && step.printerMessage != lastMessage) {
            lastMessage = step.printerMessage;
            say(Tr(QStringLiteral("プリンター「%1」: %2"), QStringLiteral("printer %1: %2")).arg(queue, lastMessage));
        }
        // Tested after the question, so even a wait of 0 asks once.
        if (timer.elapsed() >= limit) break;
        QThread::msleep(std::min<qint64>(1000, limit - timer.elapsed()));
    }
    const PrinterSilence& silence = follower.Silence();
    // Printing, as far as the spooler can tell. A printer that took the
    // connection and then hung looks the same to it: the printer itself
    // has been asked, where it can be.
    const QString last = lastMessage.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(lastMessage);
    // Comes before the test for Printing: a job the spooler calls printing still ends as
    // NotPrinting when the printer itself has gone silent.
    if (const std::optional<int> silent = silence.SilentSeconds()) {
        say(Tr(QStringLiteral("%1 秒待ちました。プリンター「%2」は %3 秒前から問い合わせに答えていないため、ジョブ %4 "
                              "が印刷されているかは分かりません%5。プリンターを確かめてください"),
               QStringLiteral("waited %1 s: the printer %2 has not answered for %3 s, so whether job %4 is being "
                              "printed is not known%5; check the printer"))
                .arg(wait.count())
                .arg(queue)
                .arg(*silent)
                .arg(job, last));
        return JobOutcome::NotPrinting;
    }
    // Ends as Printed, exit code 0, though completion was not seen; the text tells whether the
    // printer answers or only CUPS says so. The printer's own message goes in with the last arg
    // call, so a percent sign in it is not taken for a marker.
    if (step.phase == JobPhase::Printing) {
        say((silence.Answering()
                 ? Tr(QStringLiteral("%1 秒待ちました。ジョブ %2 は印刷中のままです%3 (プリンターは応答しています)。"
                                     "仕上がりはプリンターで確かめてください"),
                      QStringLiteral("waited %1 s: job %2 is still being printed%3 and the printer answers; check the "
                                     "printer for the result"))
                 : Tr(QStringLiteral("%1 秒待ちました。ジョブ %2 は印刷の管理サービス (CUPS) の上では印刷中のままです%3。"
                                     "プリンターからは何も確認できていません。仕上がりはプリンターで確かめてください"),
                      QStringLiteral("waited %1 s: job %2 is still being printed as far as the print service CUPS "
                                     "knows%3; the printer itself has confirmed nothing; check the printer for the result")))
                .arg(wait.count())
                .arg(job, last));
        return JobOutcome::Printed;
    }
    // The job was still waiting at the last answer, with no problem reported that would have ended
    // the loop.
    say(Tr(QStringLiteral("%1 秒待ちましたが、ジョブ %2 はまだ印刷されていません%3。lpstat -o %4 で確かめてください"),
           QStringLiteral("waited %1 s and job %2 has not printed yet%3: check it with lpstat -o %4"))
            .arg(wait.count())
            .arg(job, last, queue));
    return JobOutcome::NotPrinting;
}
