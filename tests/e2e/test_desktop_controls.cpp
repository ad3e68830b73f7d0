// The desktop's media controls, end to end: the real program on a private
// session bus, driven with playerctl and dbus-send as a desktop or a script
// would, and checked through the program's own control requests and the
// settings it saves, not only through what it answers on the bus.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rig/dbus.h"
#include "rig/files.h"
#include "rig/lumeta_run.h"
#include "rig/process.h"
#include "rig/sound.h"
#include "rig/wav.h"

namespace e2e {
namespace {

using namespace rig;

constexpr int TOOL_TIMEOUT_MS = 10000;
constexpr int APPEAR_TIMEOUT_MS = 10000;
const std::string DEST = "org.mpris.MediaPlayer2.lumeta";
const std::string PATH = "/org/mpris/MediaPlayer2";
const std::string PLAYER = "org.mpris.MediaPlayer2.Player";

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

class DesktopControlsTest : public ::testing::Test {
  public:
    void SetUp() override
    {
        if (!sessionBusInstalled() || findProgram("playerctl").empty() ||
            findProgram("dbus-send").empty())
            GTEST_SKIP() << "dbus-daemon, dbus-send or playerctl is not installed";
        ASSERT_TRUE(startSessionBus(bus)) << "the private session bus did not start";
        ASSERT_TRUE(prepareRun(run));
        // The controls are what is tested, not the sound: the simulated
        // device plays by the wall clock.
        run.audio = "sim";
        run.sessionBus = bus.address;
        file = run.dir + "/tone.wav";
        ASSERT_TRUE(writeFile(file, wavOf(sineFrames(20.0, 440.0))));
    }
    void TearDown() override
    {
        finishRun(run);
        stopSessionBus(bus);
    }

    ToolRun tool(const std::vector<std::string> &args)
    {
        ToolRun r;
        const std::string out = run.dir + "/tool.out", err = run.dir + "/tool.err";
        writeFile(err, std::string());
        EnvOverrides env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address}};
        const std::optional<int> status =
            runToEnd(Launch{args, env, out, err, {}}, TOOL_TIMEOUT_MS);
        r.status = status.value_or(-1);
        r.out = readFile(out);
        r.err = readFile(err);
        while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' '))
            r.out.pop_back();
        return r;
    }
    ToolRun playerctl(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"playerctl", "--player=lumeta"};
        all.insert(all.end(), args.begin(), args.end());
        return tool(all);
    }
    ToolRun call(const std::string &member, const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"dbus-send",      "--session", "--print-reply",
                                        "--dest=" + DEST, PATH,        member};
        all.insert(all.end(), args.begin(), args.end());
        return tool(all);
    }
    ToolRun setProperty(const std::string &name, const std::string &value)
    {
        return call("org.freedesktop.DBus.Properties.Set",
                    {"string:" + PLAYER, "string:" + name, "variant:" + value});
    }

    // Starts the program on the file and waits until it is on the bus.
    void start(const std::string &settingsFile, unsigned speed = 100)
    {
        writeSettings(run, false, settingsFile, 0, 0, speed);
        ASSERT_GT(startLumeta(run, nullptr, file), 0);
        ASSERT_TRUE(waitForInstance(run, nullptr, APPEAR_TIMEOUT_MS));
        const auto t0 = Clock::now();
        while (playerctl({"status"}).out.empty()) {
            ASSERT_LT(secondsSince(t0) * 1000, APPEAR_TIMEOUT_MS) << "lumeta is not on the bus";
            sleepMs(50);
        }
    }
    // Waits until the status reads `want`.
    bool statusBecomes(const std::string &want)
    {
        const auto t0 = Clock::now();
        while (secondsSince(t0) * 1000 < APPEAR_TIMEOUT_MS) {
            if (playerctl({"status"}).out == want)
                return true;
            sleepMs(50);
        }
        return false;
    }
    long positionMs()
    {
        return std::stol(sendToLumeta(run, nullptr, "get-position").value_or("-1"));
    }
    // Quits through the bus and waits for the program to end, so that the
    // settings it saved can be read.
    std::string quitAndReadSettings()
    {
        EXPECT_EQ(call("org.mpris.MediaPlayer2.Quit", {}).status, 0);
        EXPECT_TRUE(waitExit(run.pid, 10000).has_value()) << "Quit did not end the program";
        run.pid = -1;
        return readFile(run.settingsPath());
    }

    SessionBus bus;
    LumetaRun run;
    std::string file;
    std::string other;
};

TEST_F(DesktopControlsTest, PlayPauseAndPositionGoThroughThePlayer)
{
    start(file);
    ASSERT_TRUE(statusBecomes("Playing")) << "the file given did not play";

    ASSERT_EQ(playerctl({"pause"}).status, 0);
    EXPECT_EQ(playerctl({"status"}).out, "Paused");
    const long paused = positionMs();
    sleepMs(300);
    EXPECT_EQ(positionMs(), paused) << "the player did not pause";
    // The desktop shows the position the panel shows.
    EXPECT_NEAR(std::stod(playerctl({"position"}).out) * 1000, paused, 1.0);

    // As with the seek bar: a paused run would resume where it was heard,
    // so a new position stops it there, and Play starts from it.
    ASSERT_EQ(playerctl({"position", "7.5"}).status, 0);
    EXPECT_EQ(positionMs(), 7500);
    EXPECT_EQ(playerctl({"status"}).out, "Stopped") << "a position set must not start playing";

    ASSERT_EQ(playerctl({"play"}).status, 0);
    EXPECT_EQ(playerctl({"status"}).out, "Playing");
    sleepMs(400);
    EXPECT_GT(positionMs(), 7500) << "the play did not go on from the position set";

    // A position set while playing goes on playing from there.
    ASSERT_EQ(playerctl({"position", "2"}).status, 0);
    EXPECT_EQ(playerctl({"status"}).out, "Playing");
    EXPECT_NEAR(positionMs(), 2000, 300);

    ASSERT_EQ(playerctl({"play-pause"}).status, 0);
    EXPECT_EQ(playerctl({"status"}).out, "Paused");
    ASSERT_EQ(playerctl({"stop"}).status, 0);
    EXPECT_EQ(playerctl({"status"}).out, "Stopped");
}

TEST_F(DesktopControlsTest, LoopAndRateAreAutoRepeatAndTheFilesSpeed)
{
    start(file);
    ASSERT_EQ(playerctl({"loop", "Track"}).status, 0);
    EXPECT_EQ(playerctl({"loop"}).out, "Track");
    ASSERT_EQ(playerctl({"loop", "None"}).status, 0);
    EXPECT_EQ(playerctl({"loop"}).out, "None");
    ASSERT_EQ(playerctl({"loop", "Track"}).status, 0);

    ASSERT_EQ(setProperty("Rate", "double:0.5").status, 0);
    const ToolRun rate =
        call("org.freedesktop.DBus.Properties.Get", {"string:" + PLAYER, "string:Rate"});
    EXPECT_NE(rate.out.find("double 0.5"), std::string::npos) << rate.out;

    // What the program keeps: Auto Repeat on, the file's speed 50 %.
    const std::string saved = quitAndReadSettings();
    EXPECT_NE(saved.find("Repeat=1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Speed=50"), std::string::npos) << saved;
}

TEST_F(DesktopControlsTest, OpenUriOpensAndPlaysALocalFile)
{
    start(file);
    const std::string other = run.dir + "/other tone.wav";
    ASSERT_TRUE(writeFile(other, wavOf(sineFrames(3.0, 880.0))));
    ASSERT_EQ(playerctl({"open", "file://" + run.dir + "/other%20tone.wav"}).status, 0);
    EXPECT_TRUE(statusBecomes("Playing"));
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}).out, "other tone.wav");
    EXPECT_EQ(sendToLumeta(run, nullptr, "get-length").value_or(""), "3000");
}

// A seek that would go past the end stops at the end, as the play would
// have, whatever the offset: the sum saturates rather than wrapping round to
// a position before the start. A position set at the end while playing
// stops there too.
TEST_F(DesktopControlsTest, ASeekPastTheEndStopsAtTheEnd)
{
    start(file);
    ASSERT_TRUE(statusBecomes("Playing"));
    struct Case {
        const char *what;
        std::vector<std::string> args; // of Seek, or of SetPosition with the track id
        bool setPosition;
    };
    const Case cases[] = {
        {"a minute on", {"int64:60000000"}, false},
        {"the largest offset", {"int64:9223372036854775807"}, false},
        {"the end itself", {"int64:20000000"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(playerctl({"position", "5"}).status, 0);
        ASSERT_EQ(playerctl({"play"}).status, 0);
        ASSERT_TRUE(statusBecomes("Playing"));
        std::vector<std::string> args = c.args;
        if (c.setPosition) {
            std::string track = playerctl({"metadata", "mpris:trackid"}).out;
            std::erase(track, '\'');
            args.insert(args.begin(), "objpath:" + track);
        }
        const ToolRun r = call(PLAYER + (c.setPosition ? ".SetPosition" : ".Seek"), args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(playerctl({"status"}).out, "Stopped");
        EXPECT_EQ(positionMs(), 20000);
    }
    // The largest step back goes to the start.
    ASSERT_EQ(playerctl({"position", "5"}).status, 0);
    ASSERT_EQ(call(PLAYER + ".Seek", {"int64:-9223372036854775808"}).status, 0);
    EXPECT_EQ(positionMs(), 0);
}

// A desktop that draws the position carries it on by the rate: each
// repeat's return to From must reach it as a Seeked signal.
TEST_F(DesktopControlsTest, EachRepeatIsAnnouncedAsASeek)
{
    const std::string log = run.dir + "/signals.txt";
    const pid_t monitor = spawn(
        {"dbus-monitor", "--session", "type='signal',interface='" + PLAYER + "',member='Seeked'"},
        {{"DBUS_SESSION_BUS_ADDRESS", bus.address}}, log);
    ASSERT_GT(monitor, 0);
    writeSettings(run, true, file, 1000, 1400);
    ASSERT_GT(startLumeta(run, nullptr, file), 0);
    ASSERT_TRUE(waitForInstance(run, nullptr, APPEAR_TIMEOUT_MS));
    ASSERT_TRUE(statusBecomes("Playing"));
    sleepMs(1500); // three seams at least
    endProcess(monitor);
    const std::string signals = readFile(log);
    size_t seeks = 0;
    for (size_t at = signals.find("int64 "); at != std::string::npos;
         at = signals.find("int64 ", at + 1)) {
        const long long us = std::stoll(signals.substr(at + 6));
        EXPECT_NEAR(us, 1000000, 150000) << "a seek announced away from From";
        ++seeks;
    }
    EXPECT_GE(seeks, 3u) << signals;
}

// What the player tells the desktop it opens is what its desktop entry
// says, so a file manager and the media controls agree.
TEST_F(DesktopControlsTest, SupportedMimeTypesAreTheDesktopEntrys)
{
    start(file);
    const ToolRun got = call("org.freedesktop.DBus.Properties.Get",
                             {"string:org.mpris.MediaPlayer2", "string:SupportedMimeTypes"});
    ASSERT_EQ(got.status, 0) << got.err;
    const std::string entry = readFile(std::string(LUMETA_SOURCE_DIR) + "/res/lumeta.desktop");
    const size_t at = entry.find("\nMimeType=");
    ASSERT_NE(at, std::string::npos);
    const std::string line = entry.substr(at + 10, entry.find('\n', at + 1) - at - 10);
    size_t listed = 0;
    for (size_t from = 0; from < line.size();) {
        const size_t end = line.find(';', from);
        const std::string type = line.substr(from, end - from);
        if (!type.empty()) {
            EXPECT_NE(got.out.find("\"" + type + "\""), std::string::npos) << type;
            ++listed;
        }
        from = end == std::string::npos ? line.size() : end + 1;
    }
    EXPECT_EQ(static_cast<size_t>(std::count(got.out.begin(), got.out.end(), '"')), listed * 2)
        << got.out;
}

// Each refused call gets an error of the bus, and the player is as it was:
// paused at the same place, the same speed, the same file.
TEST_F(DesktopControlsTest, ABadArgumentIsAnErrorAndChangesNothing)
{
    other = run.dir + "/other.wav";
    ASSERT_TRUE(writeFile(other, wavOf(sineFrames(3.0, 880.0))));
    start(file);
    ASSERT_EQ(playerctl({"position", "5"}).status, 0);
    ASSERT_EQ(playerctl({"pause"}).status, 0);
    const long before = positionMs();
    // playerctl quotes an object path.
    std::string track = playerctl({"metadata", "mpris:trackid"}).out;
    std::erase(track, '\'');
    ASSERT_EQ(track.rfind("/org/", 0), 0u) << track;

    struct Case {
        const char *what;
        ToolRun (*run)(DesktopControlsTest &t, const std::string &track);
    } cases[] = {
        {"a negative position",
         [](DesktopControlsTest &t, const std::string &track) {
             return t.call(PLAYER + ".SetPosition", {"objpath:" + track, "int64:-5000000"});
         }},
        {"a position past the end",
         [](DesktopControlsTest &t, const std::string &track) {
             return t.call(PLAYER + ".SetPosition", {"objpath:" + track, "int64:99000000"});
         }},
        {"a rate of 0", [](DesktopControlsTest &t,
                           const std::string &) { return t.setProperty("Rate", "double:0"); }},
        {"a rate beyond the range",
         [](DesktopControlsTest &t, const std::string &) {
             return t.setProperty("Rate", "double:40");
         }},
        {"a URI that is not a file",
         [](DesktopControlsTest &t, const std::string &) {
             return t.call(PLAYER + ".OpenUri", {"string:http://example.com/tone.wav"});
         }},
        {"a file that is not there",
         [](DesktopControlsTest &t, const std::string &) {
             return t.call(PLAYER + ".OpenUri", {"string:file:///no/such/file.wav"});
         }},
        // The player's own folder is no folder the caller meant.
        {"a relative file: URI",
         [](DesktopControlsTest &t, const std::string &) {
             const std::string relative =
                 std::filesystem::relative(t.other, std::filesystem::current_path()).string();
             return t.call(PLAYER + ".OpenUri", {"string:file:" + relative});
         }},
        {"an overlong URI",
         [](DesktopControlsTest &t, const std::string &) {
             return t.call(PLAYER + ".OpenUri", {"string:file:///" + std::string(5000, 'a')});
         }},
        {"an overlong property name",
         [](DesktopControlsTest &t, const std::string &) {
             return t.call("org.freedesktop.DBus.Properties.Get",
                           {"string:" + PLAYER, "string:" + std::string(5000, 'b')});
         }},
        {"a loop over a playlist",
         [](DesktopControlsTest &t, const std::string &) {
             return t.setProperty("LoopStatus", "string:Playlist");
         }},
        {"a read-only property",
         [](DesktopControlsTest &t, const std::string &) {
             return t.setProperty("PlaybackStatus", "string:Playing");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = c.run(*this, track);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("Error org.freedesktop.DBus.Error."), std::string::npos) << r.err;
        // An error tells what was wrong without echoing a long argument.
        EXPECT_LT(r.err.size(), 1000u) << r.err.substr(0, 200);
        EXPECT_EQ(playerctl({"status"}).out, "Paused");
        EXPECT_EQ(positionMs(), before);
        EXPECT_EQ(playerctl({"metadata", "xesam:title"}).out, "tone.wav");
        const ToolRun rate =
            call("org.freedesktop.DBus.Properties.Get", {"string:" + PLAYER, "string:Rate"});
        EXPECT_NE(rate.out.find("double 1"), std::string::npos) << rate.out;
    }
}

} // namespace
} // namespace e2e
