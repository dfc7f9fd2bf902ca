/*
 * Asks the spooler about one job again and again, and turns the answers into lines for the user
 * and finally into one outcome. Each answer is read in a fixed order: ended states first, then
 * printer problems, then progress, so a job that has ended is not reported as stuck. Some memory
 * passes from one round to the next: since when the printer is unreachable, whether it answers,
 * and the last sheet count and message told. Once the wait is over, that memory and the last state
 * decide the closing message and the outcome.
 */
#include "batch/FollowJob.h"

#include "batch/Batch.h"
#include "compose/SysUtils.h"
#include "print/Spooler.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// The placeholders are filled in after the choice, so both texts of a pair must give the same
// number to the same value, even where their word order differs.
QString Tr(const QString& japanese, const QString& english)
{
    return JapaneseMessages() ? japanese : english;
}

// IPP's job states.
constexpr int kProcessing = 5, kCancelled = 7, kAborted = 8, kCompleted = 9;

// A printer off or unreachable is told once the spooler has said so for a
// few seconds: it says so briefly at every start of a job as well.
constexpr qint64 kUnreachableMilliseconds = 5000;

// Fills %1 with the queue and %2 with the job's full name, which the user can paste into cancel.
// FollowJob returns right after saying this text, so it has to tell the user what to do next.
QString ProblemText(PrinterProblem problem, const QString& queue, const QString& job)
{
    switch (problem) {
    case PrinterProblem::Unreachable:
        return Tr(QStringLiteral("プリンター「%1」に接続できません。電源と接続を確かめてください。ジョブ %2 は待機していて、"
                                 "つながれば印刷されます (取り消すには cancel %2)"),
                  QStringLiteral("the printer %1 cannot be reached: check that it is on and connected; job %2 waits and "
                                 "prints once it is (cancel %2 to drop it)"))
            .arg(queue, job);
    case PrinterProblem::Stopped:
        return Tr(QStringLiteral("プリンター「%1」は停止しています。cupsenable %1 で再開すると、ジョブ %2 が印刷されます"),
                  QStringLiteral("the printer %1 is stopped: start it with cupsenable %1 and job %2 prints"))
            .arg(queue, job);
    case PrinterProblem::MediaEmpty:
        return Tr(QStringLiteral("プリンター「%1」の用紙がありません。用紙を入れると、ジョブ %2 が印刷されます"),
                  QStringLiteral("the printer %1 is out of paper: load paper and job %2 prints"))
            .arg(queue, job);
    case PrinterProblem::MediaJam:
        return Tr(QStringLiteral("プリンター「%1」で紙が詰まっています。詰まった紙を取り除いてください (ジョブ %2)"),
                  QStringLiteral("paper is jammed in the printer %1: clear it (job %2)"))
            .arg(queue, job);
    case PrinterProblem::MarkerEmpty:
        return Tr(QStringLiteral("プリンター「%1」のインクかトナーがありません。交換してください (ジョブ %2)"),
                  QStringLiteral("the printer %1 is out of ink or toner: replace it (job %2)"))
            .arg(queue, job);
    case PrinterProblem::CoverOpen:
        return Tr(QStringLiteral("プリンター「%1」のカバーが開いています。閉じてください (ジョブ %2)"),
                  QStringLiteral("a cover of the printer %1 is open: close it (job %2)"))
            .arg(queue, job);
    case PrinterProblem::NotResponding:
        return Tr(QStringLiteral("プリンター「%1」が応答しません。ジョブ %2 を受け取った後、問い合わせに答えず、印刷も進んでいません。"
                                 "プリンターの電源が入っていて、画面にエラーが出ていないか確かめてから、電源を切って入れ直してください "
                                 "(ジョブを取り消すには cancel %2)"),
                  QStringLiteral("the printer %1 does not answer: it took job %2 and since then answers no question and "
                                 "prints nothing. Check that it is on and shows no error, then turn it off and on again "
                                 "(cancel %2 to drop the job)"))
            .arg(queue, job);
    // Has no text, since FollowJob asks for one only when there is a problem. Without a default
    // label, a compiler's switch warning can point out a new problem that lacks a case.
    case PrinterProblem::None: break;
    }
    return QString();
}

} // namespace

// Blocks the calling thread until an outcome is known. The returns inside the loop are for a job
// that ended or met a problem; the break leads to the closing messages for a wait that ran out.
JobOutcome FollowJob(const QString& queue, int id, std::chrono::seconds wait,
                     const std::function<void(const QString&)>& say)
{
    // The name that lpstat and cancel take: queue "office" and id 42 give "office-42".
    const QString job = QStringLiteral("%1-%2").arg(queue).arg(id);
    QElapsedTimer timer;
    timer.start();
    const qint64 limit = qint64(wait.count()) * 1000;
    // Valid only during an unbroken run of unreachable answers; a fresh QElapsedTimer starts out
    // invalid.
    QElapsedTimer unreachableFor;
    // No real count, so that the first answer of a job being processed is told even at 0 sheets.
    int sheets = -1;
    QString lastMessage;
    JobStatus status;
    PrinterSilence silence;
    for (;;) {
        try {
            // A single failure ends the following; there is no retry.
            status = AskJobStatus(queue, id);
        } catch (const EPrinter&) {
            say(Tr(QStringLiteral("印刷の管理サービス (CUPS) が応答しないため、ジョブ %1 の結果は分かりません"),
                   QStringLiteral("the print service CUPS does not answer: what became of job %1 is not known"))
                    .arg(job));
            return JobOutcome::NotPrinting;
        }
        if (status.state == kCompleted) {
            say(Tr(QStringLiteral("ジョブ %1 を印刷しました"), QStringLiteral("job %1 printed")).arg(job));
            return JobOutcome::Printed;
        }
        // 0 is none of IPP's job states, which start at 3; here it stands for a job the spooler
        // does not list.
        if (status.state == 0) {
            say(Tr(QStringLiteral("ジョブ %1 は印刷の管理サービス (CUPS) の一覧にありません。lpstat -W all -o で確かめてください"),
                   QStringLiteral("job %1 is no longer known to the print service CUPS: check with lpstat -W all -o"))
                    .arg(job));
            return JobOutcome::NotPrinting;
        }
        if (status.state == kCancelled || status.state == kAborted) {
            // Carries its own leading space and brackets, so that %3 leaves no trace when the
            // printer gave no reason.
            const QString why = status.printerMessage.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(status.printerMessage);
            say((status.state == kAborted
                     ? Tr(QStringLiteral("プリンター「%1」がジョブ %2 を中止しました%3"),
                          QStringLiteral("the printer %1 aborted job %2%3"))
                     : Tr(QStringLiteral("ジョブ %2 はプリンター「%1」で取り消されました%3"),
                          QStringLiteral("job %2 was cancelled on the printer %1%3")))
                    .arg(queue, job, why));
            return JobOutcome::Cancelled;
        }
        PrinterProblem problem = ProblemIn(status);
        // Updated even when the spooler already names a problem, so the record has no gaps. The
        // spooler's problem wins, being more precise than mere silence.
        silence.Update(status);
        if (problem == PrinterProblem::None && silence.NotResponding()) problem = PrinterProblem::NotResponding;
        if (problem == PrinterProblem::Unreachable) {
            // Started once per run and not restarted: unreachable at 0 s and still so at 5 s is
            // reported, while a different answer at 3 s begins the count anew. With a wait under 5
            // s the run can't get that long, and the closing messages below apply instead.
            if (!unreachableFor.isValid()) unreachableFor.start();
        } else {
            unreachableFor.invalidate();
        }
        if (problem != PrinterProblem::None &&
            (problem != PrinterProblem::Unreachable || unreachableFor.elapsed() >= kUnreachableMilliseconds)) {
            say(ProblemText(problem, queue, job));
            return JobOutcome::PrinterProblem;
        }
        if (status.sheets != sheets && status.state == kProcessing) {
            sheets = status.sheets;
            say(Tr(QStringLiteral("印刷中: %1 枚"), QStringLiteral("printing: %1 sheet(s) done")).arg(sheets));
        }
        // An empty message does not clear the last one, so the closing text can still quote it,
        // and the same message coming back after a gap is not repeated.
        if (!status.printerMessage.isEmpty() && status.printerMessage != lastMessage) {
            lastMessage = status.printerMessage;
            say(Tr(QStringLiteral("プリンター「%1」: %2"), QStringLiteral("printer %1: %2")).arg(queue, lastMessage));
        }
        // Tested after the answer has been dealt with, so even a wait of 0 asks once.
        if (timer.elapsed() >= limit) break;
        QThread::msleep(std::min<qint64>(1000, limit - timer.elapsed()));
    }
    // Printing, as far as the spooler can tell. A printer that took the
    // connection and then hung looks the same to it: the printer itself
    // has been asked, where it can be.
    const QString last = lastMessage.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(lastMessage);
    // Must come before the test for processing: a hung printer's job can still be in that state,
    // and would otherwise count as printed.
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
    // Both wordings return Printed, hence exit code 0; whether the printer answers changes only
    // what the user is told.
    if (status.state == kProcessing) {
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
    // What remains is a job not being processed at the last answer, such as one queued behind
    // others.
    say(Tr(QStringLiteral("%1 秒待ちましたが、ジョブ %2 はまだ印刷されていません%3。lpstat -o %4 で確かめてください"),
           QStringLiteral("waited %1 s and job %2 has not printed yet%3: check it with lpstat -o %4"))
            .arg(wait.count())
            .arg(job, last, queue));
    return JobOutcome::NotPrinting;
}
