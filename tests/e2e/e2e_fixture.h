// A test fixture that owns one private sound server, a recorder on its sink
// and one run of the program, and ends all three whatever the test does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rig/files.h"
#include "rig/lumeta_run.h"
#include "rig/pulse.h"
#include "rig/sound.h"
#include "rig/wav.h"

namespace e2e {

using namespace rig;

// An idle null sink may take up to 2 s to read a new stream; the rest is
// what the test itself waits for.
constexpr int E2E_WAKE_ALLOWANCE_MS = 3000;

class SoundTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!soundServerInstalled())
            GTEST_SKIP() << "pulseaudio or parec is not installed";
        ASSERT_TRUE(startPulse(server)) << "the private PulseAudio did not start";
        ASSERT_TRUE(prepareRun(run));
    }

    void TearDown() override
    {
        finishRun(run);
        stopRecorder(recorder);
        stopPulse(server);
    }

    std::string fixture(const std::string &name, const std::vector<Frame> &frames)
    {
        const std::string path = run.dir + "/" + name;
        EXPECT_TRUE(writeFile(path, wavOf(frames)));
        return path;
    }

    // Starts the recorder, then the program on file.
    void play(const std::string &file)
    {
        ASSERT_TRUE(startRecorder(recorder, server, run.dir + "/sink.raw"));
        ASSERT_GT(startLumeta(run, &server, file), 0);
    }

    // Reads the recording until done(recording) holds or timeoutMs pass.
    std::vector<Frame> recordUntil(const std::function<bool(const std::vector<Frame> &)> &done,
                                   int timeoutMs)
    {
        const auto t0 = Clock::now();
        std::vector<Frame> rec;
        while (secondsSince(t0) * 1000 < timeoutMs) {
            sleepMs(100);
            rec = loadRaw(recorder.path);
            if (done(rec))
                break;
        }
        return rec;
    }

    // Waits until the recording holds `seconds` of sound.
    std::vector<Frame> recordSound(double seconds)
    {
        const auto needed = static_cast<size_t>(seconds * RIG_RATE);
        return recordUntil(
            [&](const std::vector<Frame> &r) { return soundSpan(r).size() >= needed; },
            E2E_WAKE_ALLOWANCE_MS + static_cast<int>(seconds * 1000) + 2000);
    }

    PulseServer server;
    Recorder recorder;
    LumetaRun run;
};

} // namespace e2e
