// A loop recalled from another program while the file repeats its marked
// stretch: through a real sound server, the playback leaves the old stretch
// at once and repeats the loop from its From.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint32_t FROM_MS = 0;
constexpr uint32_t THRU_MS = 3000;
constexpr uint32_t LOOP_FROM_MS = 3300;
constexpr uint32_t LOOP_THRU_MS = 3800;
constexpr int64_t MS_FRAMES = RIG_RATE / 1000;
constexpr int64_t THRU_FRAME = THRU_MS * RIG_RATE / 1000;
constexpr int64_t LOOP_FROM_FRAME = LOOP_FROM_MS * RIG_RATE / 1000;
constexpr int64_t LOOP_THRU_FRAME = LOOP_THRU_MS * RIG_RATE / 1000;
// A run starts 1 ms before From, rounded down to a frame.
constexpr int64_t FROM_SLACK = MS_FRAMES + 1;
constexpr int64_t FIRST_TURN_SLACK = 20 * MS_FRAMES;

bool near(int64_t frame, int64_t expected, int64_t slack)
{
    return frame >= expected - slack && frame <= expected + slack;
}

TEST_F(SoundTest, RecalledLoopRepeatsFromItsFromAtOnce)
{
    const std::string file = fixture("index.wav", indexFrames(4.0));
    writeSettings(run, true, file, FROM_MS, THRU_MS, 100);
    {
        // The file's section is the last one written: its loops follow it.
        std::ofstream out(run.settingsPath(), std::ios::app);
        out << "Loop1=CE4,ED8,end, \xE7\xB5\x82\n";
    }
    play(file);
    // Well into the first turn of the 3 s stretch.
    std::vector<Frame> rec = recordUntil(
        [](const std::vector<Frame> &r) {
            const std::vector<IndexRun> runs = indexRuns(r);
            return !runs.empty() && runs[0].length > RIG_RATE / 2;
        },
        E2E_WAKE_ALLOWANCE_MS + 3000);
    ASSERT_FALSE(indexRuns(rec).empty()) << "nothing was heard";
    EXPECT_EQ(sendToLumeta(run, &server, "recall-loop", "2"), std::optional<std::string>("1"));
    ASSERT_EQ(sendToLumeta(run, &server, "recall-loop", "1"), std::optional<std::string>("0"));

    constexpr size_t LOOP_TURNS = 3;
    const auto loopRuns = [](const std::vector<IndexRun> &runs) {
        size_t n = 0;
        for (const IndexRun &r : runs)
            n += near(r.fileStart, LOOP_FROM_FRAME, FROM_SLACK) ? 1 : 0;
        return n;
    };
    rec = recordUntil(
        [&](const std::vector<Frame> &r) { return loopRuns(indexRuns(r)) > LOOP_TURNS; },
        E2E_WAKE_ALLOWANCE_MS + 6000);
    const std::vector<IndexRun> runs = indexRuns(rec);
    // The jump is a restart of the stream: what the sink had already mixed
    // of the old run can hide the first milliseconds of the new one (up to
    // 7 ms seen), so the first turn may begin a little after From. Every
    // later turn starts on From itself.
    const auto startsTheLoop = [](const IndexRun &r) {
        return r.fileStart >= LOOP_FROM_FRAME - FROM_SLACK &&
               r.fileStart <= LOOP_FROM_FRAME + FIRST_TURN_SLACK;
    };
    size_t first = 0;
    while (first < runs.size() && !startsTheLoop(runs[first]))
        ++first;
    ASSERT_LT(first, runs.size()) << "the loop was never heard from its From";
    ASSERT_GT(first, 0u);
    // The old stretch was left in its first turn, well before its Thru: the
    // recall did not wait for the turn to end.
    EXPECT_LT(runs[first - 1].fileEnd(), THRU_FRAME - RIG_RATE / 2);
    for (size_t k = 0; k < first; ++k)
        EXPECT_LE(runs[k].fileEnd(), THRU_FRAME) << "run " << k << " beyond the old Thru";
    // From then on only the loop, each whole turn cut at its Thru.
    ASSERT_GT(runs.size(), first + LOOP_TURNS);
    for (size_t k = first; k + 1 < runs.size(); ++k) {
        SCOPED_TRACE("loop turn " + std::to_string(k - first + 1));
        if (k > first) {
            EXPECT_TRUE(near(runs[k].fileStart, LOOP_FROM_FRAME, FROM_SLACK))
                << "started at frame " << runs[k].fileStart;
        }
        EXPECT_NEAR(static_cast<double>(runs[k].fileEnd()), LOOP_THRU_FRAME, MS_FRAMES);
    }
}

} // namespace
} // namespace e2e
