/*
 * Turns the print spooler's answers about a job into steps, and steps into sentences for a window
 * or a command line. JobFollower::Step takes one status at a time: finished and held jobs map
 * straight to a phase, while others are first checked for a printer problem. That check depends on
 * silence_ and unreachableSince_, which last from call to call, so a follower belongs to one job
 * and its calls must come in order of time. JobStepText words the result and passes problems on to
 * PrinterProblemText; neither keeps any state. Window texts are Japanese whatever the language
 * flag says.
 */
#include "print/JobFollow.h"

namespace {

// IPP's job states.
constexpr int kPending = 3, kHeld = 4, kProcessing = 5, kCancelled = 7, kAborted = 8, kCompleted = 9;

// Callers fill in the arguments after the choice, so both texts must use the same numbered places.
// A number missing from one of them would shift or lose an argument.
QString Tr(bool english, const QString& japanese, const QString& englishText)
{
    return english ? englishText : japanese;
}

// The spooler's reason keywords as words; those it has no words for as
// they are.
QString ReasonWords(const QStringList& reasons, bool english)
{
    struct Known {
        const char* keyword;
        const char16_t* japanese;
        const char* english;
    };
    // Several keywords may share one wording. The last entry, job-gone, is set by
    // JobFollower::Step for a job the spooler no longer knows.
    static const Known known[] = {
        {"job-hold-until-specified", u"保留の指定", "held until released"},
        {"job-held-for-authentication", u"認証待ち", "waiting for a login"},
        {"cups-held-for-authentication", u"認証待ち", "waiting for a login"},
        {"job-canceled-by-user", u"利用者による取り消し", "by a user"},
        {"job-canceled-by-operator", u"管理者による取り消し", "by an operator"},
        {"job-canceled-at-device", u"プリンターでの取り消し", "at the printer"},
        {"aborted-by-system", u"印刷の管理サービスによる中止", "by the print service"},
        {"document-format-error", u"プリンターが扱えない文書", "a document the printer cannot take"},
        {"document-unprintable-error", u"プリンターが扱えない文書", "a document the printer cannot take"},
        {"job-gone", u"プリンターの削除か、ジョブの取り消し", "its printer was deleted or the job cancelled"},
    };
    QStringList words;
    for (const QString& reason : reasons) {
        // These describe normal progress and explain nothing to the user. Left out, they yield an
        // empty text, and InBrackets then adds no brackets.
        if (reason == QLatin1String("none") || reason == QLatin1String("job-incoming") ||
            reason == QLatin1String("job-printing") || reason == QLatin1String("processing-to-stop-point") ||
            reason == QLatin1String("job-completed-successfully"))
            continue;
        QString word = reason;
        for (const Known& k : known)
            if (reason == QLatin1String(k.keyword))
                word = english ? QString::fromLatin1(k.english) : QString::fromUtf16(k.japanese);
        // Compared as words and not as keywords: job-held-for-authentication and
        // cups-held-for-authentication together give "waiting for a login" once.
        if (!words.contains(word)) words << word;
    }
    return words.join(english ? QStringLiteral(", ") : QStringLiteral("、"));
}

// The leading space belongs to the brackets, so a sentence such as "job %1 is held%2" has no stray
// space when there is no reason.
QString InBrackets(const QString& words)
{
    return words.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(words);
}

} // namespace

// States that settle the phase return early; only a waiting or printing job reaches the problem
// check and changes the follower's memory.
JobStep JobFollower::Step(const std::optional<JobStatus>& status, std::chrono::steady_clock::time_point now)
{
    JobStep step;
    // No answer leaves the timers alone, so a printer's unreachable time goes on counting across a
    // gap in the spooler's answers.
    if (!status) {
        step.phase = JobPhase::NoAnswer;
        return step;
    }
    // Copied before the switch, so the early returns carry them too.
    step.sheets = status->sheets;
    step.reasons = status->jobReasons;
    step.printerMessage = status->printerMessage;
    switch (status->state) {
    case kCompleted: step.phase = JobPhase::Completed; return step;
    case kCancelled: step.phase = JobPhase::Cancelled; return step;
    case kAborted: step.phase = JobPhase::Aborted; return step;
    case 0:
        // Not known to the spooler: its queue was deleted, or the job
        // cancelled and forgotten. Nothing of it will print.
        step.phase = JobPhase::Cancelled;
        // Replaces whatever reasons came with the status, so that the text can say why the job is
        // gone.
        step.reasons = QStringList{QStringLiteral("job-gone")};
        return step;
    // A held job is reported as held even if its printer has a problem: nothing prints before the
    // job is released.
    case kHeld: step.phase = JobPhase::Held; return step;
    default: break;
    }
    PrinterProblem problem = ProblemIn(*status);
    // Updated whatever problem was found and before NotResponding is asked, so that its answer
    // takes in this status.
    silence_.Update(*status);
    // Silence counts only where the status names no problem, as a named one tells the user more.
    if (problem == PrinterProblem::None && silence_.NotResponding()) problem = PrinterProblem::NotResponding;
    if (problem == PrinterProblem::Unreachable) {
        if (!unreachableSince_) unreachableSince_ = now;
        // A short loss of the printer is hidden: until kUnreachableFor has passed since it was
        // first seen, the step reads as waiting or printing. At exactly that time the problem is
        // shown.
        if (now - *unreachableSince_ < kUnreachableFor) problem = PrinterProblem::None;
    } else {
        // Any other finding, even a different problem, ends the spell, and the next one is timed
        // from its own start.
        unreachableSince_.reset();
    }
    if (problem != PrinterProblem::None) {
        step.phase = JobPhase::Problem;
        step.problem = problem;
    } else {
        // Every state but kProcessing that gets this far counts as waiting, including a number not
        // listed above.
        step.phase = status->state == kProcessing ? JobPhase::Printing : JobPhase::Waiting;
    }
    return step;
}

// Says what is wrong and what to do about it. None gives an empty text. The window's sentences
// name just the queue, while the command line's also give the job's id for use in commands.
QString PrinterProblemText(PrinterProblem problem, const QString& queue, int id, Voice voice, bool english)
{
    // Queue Office and number 42 give Office-42, the form that lp and cancel take.
    const QString job = QStringLiteral("%1-%2").arg(queue).arg(id);
    if (voice == Voice::Window) {
        // Without a default label the compiler can warn when a new PrinterProblem has no text
        // here; the same goes for the switch below.
        switch (problem) {
        case PrinterProblem::Unreachable:
            return QStringLiteral("プリンター「%1」に接続できません。電源が入っているか、ケーブルやネットワークを確かめてください。"
                                  "ジョブは待機していて、つながると印刷されます")
                .arg(queue);
        case PrinterProblem::Stopped:
            return QStringLiteral("プリンター「%1」は停止しています。プリンターの設定画面で再開するか、cupsenable %1 を実行して"
                                  "ください。再開すると、ジョブが印刷されます")
                .arg(queue);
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
                                  "プリンターの電源が入っていて、画面にエラーが出ていないか確かめてから、電源を切って入れ直して"
                                  "ください")
                .arg(queue);
        case PrinterProblem::None: break;
        }
        return QString();
    }
    switch (problem) {
    case PrinterProblem::Unreachable:
        // Queue and job are filled in by one arg call, which replaces all places in a single pass,
        // so a percent sign in the queue's name is not taken for a place. A number may stand more
        // than once, as %2 does here.
        return Tr(english,
                  QStringLiteral("プリンター「%1」に接続できません。電源と接続を確かめてください。ジョブ %2 は待機していて、"
                                 "つながれば印刷されます (取り消すには cancel %2)"),
                  QStringLiteral("the printer %1 cannot be reached: check that it is on and connected; job %2 waits and "
                                 "prints once it is (cancel %2 to drop it)"))
            .arg(queue, job);
    case PrinterProblem::Stopped:
        return Tr(english, QStringLiteral("プリンター「%1」は停止しています。cupsenable %1 で再開すると、ジョブ %2 が印刷されます"),
                  QStringLiteral("the printer %1 is stopped: start it with cupsenable %1 and job %2 prints"))
            .arg(queue, job);
    case PrinterProblem::MediaEmpty:
        return Tr(english, QStringLiteral("プリンター「%1」の用紙がありません。用紙を入れると、ジョブ %2 が印刷されます"),
                  QStringLiteral("the printer %1 is out of paper: load paper and job %2 prints"))
            .arg(queue, job);
    case PrinterProblem::MediaJam:
        return Tr(english, QStringLiteral("プリンター「%1」で紙が詰まっています。詰まった紙を取り除いてください (ジョブ %2)"),
                  QStringLiteral("paper is jammed in the printer %1: clear it (job %2)"))
            .arg(queue, job);
    case PrinterProblem::MarkerEmpty:
        return Tr(english, QStringLiteral("プリンター「%1」のインクかトナーがありません。交換してください (ジョブ %2)"),
                  QStringLiteral("the printer %1 is out of ink or toner: replace it (job %2)"))
            .arg(queue, job);
    case PrinterProblem::CoverOpen:
        return Tr(english, QStringLiteral("プリンター「%1」のカバーが開いています。閉じてください (ジョブ %2)"),
                  QStringLiteral("a cover of the printer %1 is open: close it (job %2)"))
            .arg(queue, job);
    case PrinterProblem::NotResponding:
        return Tr(english,
                  QStringLiteral("プリンター「%1」が応答しません。ジョブ %2 を受け取った後、問い合わせに答えず、印刷も進んでいません。"
                                 "プリンターの電源が入っていて、画面にエラーが出ていないか確かめてから、電源を切って入れ直してください "
                                 "(ジョブを取り消すには cancel %2)"),
                  QStringLiteral("the printer %1 does not answer: it took job %2 and since then answers no question and "
                                 "prints nothing. Check that it is on and shows no error, then turn it off and on again "
                                 "(cancel %2 to drop the job)"))
            .arg(queue, job);
    case PrinterProblem::None: break;
    }
    return QString();
}

QString JobStepText(const JobStep& step, const QString& queue, int id, Voice voice, bool english)
{
    // Settled once and used for the reasons as well as the sentence, so that the two cannot end up
    // in different languages.
    const bool en = voice == Voice::CommandLine && english;
    const QString reasons = ReasonWords(step.reasons, en);
    const QString job = QStringLiteral("%1-%2").arg(queue).arg(id);
    if (voice == Voice::Window) {
        switch (step.phase) {
        case JobPhase::Waiting: return QStringLiteral("待機中");
        case JobPhase::Printing: return QStringLiteral("印刷中");
        case JobPhase::Completed: return QStringLiteral("完了");
        case JobPhase::NoAnswer: return QStringLiteral("状態を確認できません (印刷の管理サービスが応答しません)");
        // The language is not passed on, as the window's texts do not depend on it.
        case JobPhase::Problem: return PrinterProblemText(step.problem, queue, id, voice);
        case JobPhase::Held:
            // Each arg call fills the lowest numbers still open: the queue takes %1, the number
            // %2, and the last call the reasons and the full job id for the lp command.
            return QStringLiteral("プリンター「%1」のジョブ %2 は保留されています%3。印刷するには、プリンターの管理画面でジョブを"
                                  "再開するか、lp -i %4 -H resume を実行してください")
                .arg(queue)
                .arg(id)
                .arg(InBrackets(reasons), job);
        case JobPhase::Cancelled:
        case JobPhase::Aborted:
            // Both endings share this sentence: %3 is the word for aborted or cancelled, %4 the
            // reasons in brackets.
            return QStringLiteral("プリンター「%1」のジョブ %2 は%3されました%4。もう一度印刷してください")
                .arg(queue)
                .arg(id)
                .arg(step.phase == JobPhase::Aborted ? QStringLiteral("中止") : QStringLiteral("取り消し"), InBrackets(reasons));
        }
        return QString();
    }
    switch (step.phase) {
    case JobPhase::Waiting: return Tr(en, QStringLiteral("ジョブ %1 は待機中です"), QStringLiteral("job %1 waits")).arg(job);
    case JobPhase::Printing:
        return Tr(en, QStringLiteral("印刷中: %1 枚"), QStringLiteral("printing: %1 sheet(s) done")).arg(step.sheets);
    case JobPhase::Completed: return Tr(en, QStringLiteral("ジョブ %1 を印刷しました"), QStringLiteral("job %1 printed")).arg(job);
    case JobPhase::NoAnswer:
        return Tr(en, QStringLiteral("印刷の管理サービス (CUPS) が応答しないため、ジョブ %1 の結果は分かりません"),
                  QStringLiteral("the print service CUPS does not answer: what became of job %1 is not known"))
            .arg(job);
    case JobPhase::Problem: return PrinterProblemText(step.problem, queue, id, voice, en);
    case JobPhase::Held:
        return Tr(en, QStringLiteral("ジョブ %1 は保留されています%2。印刷するには lp -i %1 -H resume を実行してください"),
                  QStringLiteral("job %1 is held%2: release it with lp -i %1 -H resume"))
            .arg(job, InBrackets(reasons));
    case JobPhase::Cancelled:
        // The numbers follow the order of the arguments, not of the sentence. Queue Office, job 42
        // and the reason job-canceled-by-user give "job Office-42 was cancelled on the printer
        // Office (by a user)".
        return Tr(en, QStringLiteral("ジョブ %2 はプリンター「%1」で取り消されました%3"),
                  QStringLiteral("job %2 was cancelled on the printer %1%3"))
            .arg(queue, job, InBrackets(reasons));
    case JobPhase::Aborted:
        // The printer's own message stands in when no reason is left after ReasonWords, for
        // example when the only one was none. If the message is empty too, the brackets are
        // dropped.
        return Tr(en, QStringLiteral("プリンター「%1」がジョブ %2 を中止しました%3"), QStringLiteral("the printer %1 aborted job %2%3"))
            .arg(queue, job, InBrackets(reasons.isEmpty() ? step.printerMessage : reasons));
    }
    return QString();
}
