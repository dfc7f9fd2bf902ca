// Following a job: one step for each answer of the spooler, one meaning for
// each, and the words the window and the command line give it.

#include "print/JobFollow.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

JobStatus Status(int state, QStringList jobReasons = {}, QString printerMessage = {}, QStringList printerReasons = {})
{
    JobStatus s;
    s.state = state;
    s.jobReasons = std::move(jobReasons);
    s.printerMessage = std::move(printerMessage);
    s.printerReasons = std::move(printerReasons);
    s.printerState = 3;
    return s;
}

} // namespace

// Each answer as one step, and the words each voice gives it. A row: what
// the spooler says, the phase, and what the command line and the window
// say (every part given must be in the sentence; a part after "!" must not).
TEST(JobFollow, EachAnswerHasOneMeaning)
{
    struct Row {
        const char* what;
        std::optional<JobStatus> status;
        JobPhase phase;
        QStringList commandLine, window;
    };
    const Row rows[] = {
        {"completed", Status(9), JobPhase::Completed, {u"job Q-7 printed"_qs}, {u"完了"_qs}},
        {"held by job-hold-until", Status(4, {u"job-hold-until-specified"_qs}), JobPhase::Held,
         {u"job Q-7 is held (held until released): release it with lp -i Q-7 -H resume"_qs},
         {u"ジョブ 7 は保留されています (保留の指定)"_qs, u"lp -i Q-7 -H resume"_qs}},
        {"gone with its queue", Status(0), JobPhase::Cancelled,
         {u"job Q-7 was cancelled on the printer Q (its printer was deleted or the job cancelled)"_qs},
         {u"ジョブ 7 は取り消しされました (プリンターの削除か、ジョブの取り消し)"_qs}},
        {"cancelled, the printer's last words stale", Status(7, {u"job-canceled-by-user"_qs}, u"Connected to printer."_qs),
         JobPhase::Cancelled, {u"job Q-7 was cancelled on the printer Q (by a user)"_qs, u"!Connected"_qs},
         {u"取り消しされました (利用者による取り消し)"_qs, u"!Connected"_qs}},
        {"aborted by a filter", Status(8, {}, u"Filter failed"_qs), JobPhase::Aborted,
         {u"the printer Q aborted job Q-7 (Filter failed)"_qs}, {u"中止されました"_qs}},
        {"stopped printer", Status(3, {}, {}, {u"paused"_qs}), JobPhase::Problem,
         {u"start it with cupsenable Q"_qs}, {u"停止しています"_qs, u"cupsenable Q"_qs}},
        {"the spooler does not answer", std::nullopt, JobPhase::NoAnswer, {u"CUPS does not answer"_qs},
         {u"状態を確認できません"_qs}},
        {"printing", Status(5), JobPhase::Printing, {u"printing: 0 sheet(s) done"_qs}, {u"印刷中"_qs}},
    };
    for (const Row& row : rows) {
        JobFollower follower;
        const JobStep step = follower.Step(row.status);
        EXPECT_EQ(step.phase, row.phase) << row.what;
        const QString line = JobStepText(step, u"Q"_qs, 7, Voice::CommandLine, true);
        const QString box = JobStepText(step, u"Q"_qs, 7, Voice::Window);
        for (const auto& [said, parts] : {std::pair{line, row.commandLine}, std::pair{box, row.window}}) {
            for (const QString& part : parts) {
                if (part.startsWith(u'!')) {
                    EXPECT_FALSE(said.contains(part.mid(1))) << row.what << ": " << said.toStdString();
                } else {
                    EXPECT_TRUE(said.contains(part)) << row.what << ": " << said.toStdString();
                }
            }
        }
    }
}

// A printer the spooler cannot reach counts after five seconds of it in
// both programs, however often they ask; any other answer starts again.
TEST(JobFollow, UnreachableCountsAfterFiveSeconds)
{
    const JobStatus off = Status(3, {}, u"The printer is not responding."_qs);
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    JobFollower follower;
    EXPECT_EQ(follower.Step(off, t0).phase, JobPhase::Waiting);
    EXPECT_EQ(follower.Step(off, t0 + 4900ms).phase, JobPhase::Waiting);
    const JobStep told = follower.Step(off, t0 + 5s);
    EXPECT_EQ(told.phase, JobPhase::Problem);
    EXPECT_EQ(told.problem, PrinterProblem::Unreachable);
    EXPECT_EQ(follower.Step(Status(3), t0 + 6s).phase, JobPhase::Waiting);
    EXPECT_EQ(follower.Step(off, t0 + 7s).phase, JobPhase::Waiting);
    EXPECT_EQ(follower.Step(off, t0 + 12s).phase, JobPhase::Problem);
}
