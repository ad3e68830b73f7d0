// The control panel, with the program running in this process on the
// simulated wave device and the wall clock: how long a Space press takes to
// start (or pause) playback, and which widgets repaint, how often and how
// much, while a file plays. Prints figures only.
//
// The wall clock, not the rig's test clock: the repaints are Qt's update
// requests, which run when the event loop gets to them, and the device's
// notices follow its clock; advancing a virtual clock in steps would pack
// seconds of notices into a few milliseconds of painting and the figures per
// second would mean nothing.

#include "ui/panel.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPushButton>
#include <QRegion>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/frame.h"
#include "bench/bench_inprocess.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "platform/core/testing.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/src/qt_window.h"
#include "res/messages.h"
#include "rig/program.h"

using namespace bench;

namespace {

constexpr int PRESSES = 50;
// Long enough for the run's buffers to come and go between presses.
constexpr double SETTLE_SECONDS = 0.03;
// A press that has not got there by then is reported as not arriving.
constexpr double PRESS_TIMEOUT_SECONDS = 2.0;
constexpr double BASELINE_SECONDS = 2.0;
constexpr double PLAY_SECONDS = 5.0;
// What a start or stop itself repaints is counted apart from the steady
// figures.
constexpr double START_SETTLE_SECONDS = 0.5;

// One Space press and the moments its effects were first seen, from the
// post of the key event.
struct PressWatch {
    bool active = false;
    Clock::time_point pressed;
    PlayState target = PlayState::Playing;
    size_t opensBefore = 0;
    size_t writesBefore = 0;
    std::optional<double> deliveredUs; // the key event reached the focused widget
    std::optional<double> stateUs;     // the player's state became the target
    std::optional<double> openUs;      // the device was opened
    std::optional<double> firstWriteUs;
    std::optional<double> allWritesUs; // every streaming buffer was written
};

PressWatch watch;

bool wantsWrites()
{
    return watch.target == PlayState::Playing;
}

bool pressDone()
{
    return watch.stateUs && (!wantsWrites() || watch.allWritesUs);
}

// Called after every message and idle call (and when the Play button hears
// of a new state), so a step is timed at the end of the message that made it.
void noteProgress()
{
    if (!watch.active)
        return;
    const double t = usSince(watch.pressed);
    if (!watch.stateUs && player.state == watch.target)
        watch.stateUs = t;
    if (!watch.openUs && sim::openCount() > watch.opensBefore)
        watch.openUs = t;
    const size_t written = sim::writeCount() - watch.writesBefore;
    if (!watch.firstWriteUs && written >= 1)
        watch.firstWriteUs = t;
    if (!watch.allWritesUs && written >= static_cast<size_t>(engineFrame.waveBufferCount))
        watch.allWritesUs = t;
}

const char *PANEL_NAME = "panel";

std::string nameOf(const QWidget *w)
{
    if (HWND h = windowOfWidget(w)) {
        Window *win = liveWindow(h);
        if (win && win->kind == WindowKind::Main)
            return win->client == w ? PANEL_NAME : "main window";
        if (win)
            if (const char *name = controlName(win->id))
                return name;
    }
    if (qobject_cast<const QMenuBar *>(w))
        return "menu bar";
    return w->metaObject()->className();
}

// What a control shows, as far as the program can change it; a paint while
// this stays the same repaints what did not change.
std::string shownState(const QWidget *w)
{
    std::string s = w->property("text").toString().toStdString();
    s += w->isEnabled() ? "|on" : "|off";
    s += w->hasFocus() ? "|focus" : "";
    if (auto *slider = qobject_cast<const QAbstractSlider *>(w))
        s += "|" + std::to_string(slider->minimum()) + ".." + std::to_string(slider->maximum()) +
             "@" + std::to_string(slider->value()) + "/" + std::to_string(slider->sliderPosition());
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        s += std::string(button->isChecked() ? "|checked" : "") + (button->isDown() ? "|down" : "");
    if (auto *push = qobject_cast<const QPushButton *>(w))
        s += push->isDefault() ? "|default" : "";
    s += "|" + std::to_string(w->width()) + "x" + std::to_string(w->height());
    return s;
}

struct Tally {
    int paints = 0;
    int64_t area = 0;
    int unchangedPaints = 0;
    int changes = 0;
    // For the panel: the controls its repainted region lay under (a label or
    // bar draws over the panel's background, so Qt repaints that first).
    std::map<std::string, int> beneath;
};

struct Watched {
    QWidget *widget = nullptr;
    std::string name;
    std::string lastShown;   // after the last message
    std::string lastPainted; // at its last paint
};

struct RepaintCount {
    bool counting = false;
    std::vector<Watched> controls;
    std::map<std::string, Tally> tallies;
};

RepaintCount repaints;

int64_t areaOf(const QRegion &region)
{
    int64_t a = 0;
    for (const QRect &r : region)
        a += static_cast<int64_t>(r.width()) * r.height();
    return a;
}

void notePaint(QWidget *w, const QPaintEvent *e)
{
    const std::string name = nameOf(w);
    Tally &t = repaints.tallies[name];
    ++t.paints;
    t.area += areaOf(e->region());
    if (name == PANEL_NAME) {
        for (const Watched &c : repaints.controls)
            if (c.widget && c.widget->isVisible() && e->region().intersects(c.widget->geometry()))
                ++t.beneath[c.name];
        return;
    }
    for (Watched &c : repaints.controls) {
        if (c.widget != w)
            continue;
        const std::string now = shownState(w);
        if (now == c.lastPainted)
            ++t.unchangedPaints;
        c.lastPainted = now;
    }
}

// Counts what the program changed in each control, after every message.
void noteChanges()
{
    if (!repaints.counting)
        return;
    for (Watched &c : repaints.controls) {
        if (!c.widget)
            continue;
        std::string now = shownState(c.widget);
        if (now != c.lastShown) {
            ++repaints.tallies[c.name].changes;
            c.lastShown = std::move(now);
        }
    }
}

void watchControls(HWND window)
{
    repaints.controls.clear();
    for (const ControlName &c : CONTROL_NAMES)
        if (HWND h = GetDlgItem(window, c.id))
            if (Window *w = liveWindow(h); w && w->widget)
                repaints.controls.push_back({w->widget, c.name, {}, {}});
}

void startCounting()
{
    repaints.tallies.clear();
    for (Watched &c : repaints.controls)
        if (c.widget)
            c.lastShown = c.lastPainted = shownState(c.widget);
    repaints.counting = true;
}

// Sees every event of the application before the key routing does (it was
// installed after it), so the delivery of a press is timed before the
// accelerators run.
struct Observer : QObject {
    bool eventFilter(QObject *target, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress && watch.active && !watch.deliveredUs)
            watch.deliveredUs = usSince(watch.pressed);
        if (e->type() == QEvent::Paint && repaints.counting && target->isWidgetType())
            notePaint(static_cast<QWidget *>(target), static_cast<QPaintEvent *>(e));
        return false;
    }
};

WNDPROC programProc = nullptr;

LRESULT observingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT r = CallWindowProc(programProc, hwnd, message, wParam, lParam);
    noteProgress();
    noteChanges();
    return r;
}

// The Play button hears of every change of the play state, after the state
// is set and before the first buffers are filled; looking there separates
// the two, which happen in one command.
WNDPROC playButtonProc = nullptr;

LRESULT observingPlayButton(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    noteProgress();
    return CallWindowProc(playButtonProc, hwnd, message, wParam, lParam);
}

// What the loop notes after each step: the press's progress and what the
// program changed in the controls.
void noteStep()
{
    noteProgress();
    noteChanges();
}

QWidget *keyTarget = nullptr;

// Posts a Space press and release to the focused widget and runs the loop
// until the press has had its effect, or for PRESS_TIMEOUT_SECONDS.
void pressSpace(PlayState target)
{
    watch = PressWatch{};
    watch.target = target;
    watch.opensBefore = sim::openCount();
    watch.writesBefore = sim::writeCount();
    watch.active = true;
    watch.pressed = Clock::now();
    QCoreApplication::postEvent(
        keyTarget, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
    QCoreApplication::postEvent(
        keyTarget, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
    const auto end = after(PRESS_TIMEOUT_SECONDS);
    while (!pressDone() && Clock::now() < end)
        loopStep(end, noteStep);
    watch.active = false;
}

struct Series {
    std::vector<double> delivered, state, open, firstWrite, allWrites;
    int missed = 0;

    void add()
    {
        if (!pressDone()) {
            ++missed;
            return;
        }
        auto put = [](std::vector<double> &v, const std::optional<double> &x) {
            if (x)
                v.push_back(*x);
        };
        put(delivered, watch.deliveredUs);
        put(state, watch.stateUs);
        put(open, watch.openUs);
        put(firstWrite, watch.firstWriteUs);
        put(allWrites, watch.allWritesUs);
    }
};

void printRow(const char *what, const std::vector<double> &v)
{
    if (v.empty())
        return;
    std::printf("    %-34s median %8.1f  min %8.1f  max %8.1f us  (n=%zu)\n", what, median(v),
                minimum(v), maximum(v), v.size());
}

void printSeries(const char *title, const Series &s, const char *stateName)
{
    std::printf("  %s\n", title);
    printRow("key event delivered", s.delivered);
    printRow(stateName, s.state);
    printRow("device opened", s.open);
    printRow("first buffer written", s.firstWrite);
    const std::string all =
        "all " + std::to_string(engineFrame.waveBufferCount) + " buffers written";
    printRow(all.c_str(), s.allWrites);
    if (s.missed)
        std::printf("    %d presses did not get there within %.0f s\n", s.missed,
                    PRESS_TIMEOUT_SECONDS);
}

void measurePresses(rig::Program &program)
{
    Series first, fromPaused, fromStopped, pause;
    pressSpace(PlayState::Playing);
    first.add();
    runFor(SETTLE_SECONDS, noteStep);
    for (int i = 0; i < PRESSES; ++i) {
        pressSpace(PlayState::Paused);
        pause.add();
        runFor(SETTLE_SECONDS, noteStep);
        pressSpace(PlayState::Playing);
        fromPaused.add();
        runFor(SETTLE_SECONDS, noteStep);
        program.send(WM_COMMAND, CMD_STOP);
        runFor(SETTLE_SECONDS, noteStep);
        pressSpace(PlayState::Playing);
        fromStopped.add();
        runFor(SETTLE_SECONDS, noteStep);
    }
    std::printf("Space press to playback, from the post of the key event (%d presses each)\n",
                PRESSES);
    printSeries("first press after the open", first, "state Playing");
    printSeries("from stopped (after Stop)", fromStopped, "state Playing");
    printSeries("from paused", fromPaused, "state Playing");
    printSeries("pause while playing", pause, "state Paused");
}

// Per second of the phase, or per cycle of presses (unit "cycle").
void printRepaints(double per, const char *unit)
{
    const std::string paintsPer = std::string("paints/") + unit;
    const std::string areaPer = std::string("area px/") + unit;
    const std::string changesPer = std::string("changes/") + unit;
    std::printf("    %-18s %9s %12s %10s %9s\n", "widget", paintsPer.c_str(), areaPer.c_str(),
                changesPer.c_str(), "unchanged");
    int paints = 0;
    int64_t area = 0;
    auto row = [&](const std::string &name, const Tally &t, bool control) {
        std::printf("    %-18s %9.2f %12.0f", name.c_str(), t.paints / per,
                    static_cast<double>(t.area) / per);
        if (control)
            std::printf(" %10.2f %9d\n", t.changes / per, t.unchangedPaints);
        else
            std::printf(" %10s %9s\n", "-", "-");
        paints += t.paints;
        area += t.area;
    };
    // The panel's children in layout order, then whatever else painted.
    for (const Watched &c : repaints.controls)
        if (auto t = repaints.tallies.find(c.name); t != repaints.tallies.end())
            row(c.name, t->second, true);
    for (const auto &[name, t] : repaints.tallies) {
        bool control = false;
        for (const Watched &c : repaints.controls)
            control |= c.name == name;
        if (!control)
            row(name, t, false);
    }
    std::printf("    %-18s %9.2f %12.0f\n", "total", paints / per, static_cast<double>(area) / per);
    if (auto p = repaints.tallies.find(PANEL_NAME); p != repaints.tallies.end())
        for (const auto &[name, n] : p->second.beneath)
            std::printf("    the panel repainted under the %s %d times\n", name.c_str(), n);
}

void countRepaints(const char *title, double seconds)
{
    startCounting();
    const auto t0 = Clock::now();
    runFor(seconds, noteStep);
    const double elapsed = secondsSince(t0);
    repaints.counting = false;
    std::printf("  %s (%.1f s)\n", title, elapsed);
    printRepaints(elapsed, "s");
}

// What the transport's changes repaint: each cycle is a Space from stopped,
// a Space that pauses, a Space that resumes and a Stop.
void countPressRepaints(rig::Program &program)
{
    constexpr int CYCLES = 10;
    constexpr double GAP_SECONDS = 0.1;
    program.send(WM_COMMAND, CMD_STOP);
    runFor(START_SETTLE_SECONDS, noteStep);
    startCounting();
    for (int i = 0; i < CYCLES; ++i) {
        pressSpace(PlayState::Playing);
        runFor(GAP_SECONDS, noteStep);
        pressSpace(PlayState::Paused);
        runFor(GAP_SECONDS, noteStep);
        pressSpace(PlayState::Playing);
        runFor(GAP_SECONDS, noteStep);
        program.send(WM_COMMAND, CMD_STOP);
        runFor(GAP_SECONDS, noteStep);
    }
    repaints.counting = false;
    std::printf("  Space to play, pause and resume, then Stop (%d cycles, %.0f ms apart)\n", CYCLES,
                GAP_SECONDS * 1000);
    printRepaints(CYCLES, "cycle");
}

void measureRepaints(rig::Program &program, const std::string &longFile)
{
    std::printf("Repaints: paint events per widget and the area they cover; 'changes' counts\n"
                "what the program changed in the control, 'unchanged' the paints that showed\n"
                "nothing new\n");
    program.send(WM_COMMAND, CMD_STOP);
    runFor(START_SETTLE_SECONDS, noteStep);
    countRepaints("stopped, file open", BASELINE_SECONDS);

    pressSpace(PlayState::Playing);
    runFor(START_SETTLE_SECONDS, noteStep);
    countRepaints("playing a 20 s file (seek bar in ms)", PLAY_SECONDS);

    pressSpace(PlayState::Paused);
    runFor(START_SETTLE_SECONDS, noteStep);
    countRepaints("paused", BASELINE_SECONDS);

    countPressRepaints(program);

    // The open of another file while one is paused: every display changes.
    startCounting();
    const intptr_t opened = program.open(longFile);
    runFor(START_SETTLE_SECONDS, noteStep);
    repaints.counting = false;
    if (opened != 0 || player.state != PlayState::Stopped) {
        std::printf("  the 60 s file did not open (%ld, state %d)\n", static_cast<long>(opened),
                    static_cast<int>(player.state));
        return;
    }
    std::printf("  opening a 60 s file while the first is paused\n");
    printRepaints(1, "open");
    pressSpace(PlayState::Playing);
    runFor(START_SETTLE_SECONDS, noteStep);
    countRepaints("playing a 60 s file (seek bar in seconds)", PLAY_SECONDS);
    // Nothing of the display runs for a window that cannot be seen.
    ShowWindow(program.window, SW_MINIMIZE);
    runFor(START_SETTLE_SECONDS, noteStep);
    countRepaints("playing, minimized", BASELINE_SECONDS);
    ShowWindow(program.window, SW_RESTORE);
    runFor(START_SETTLE_SECONDS, noteStep);
    program.send(WM_COMMAND, CMD_STOP);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string home = prepareInProcess();
    if (home.empty()) {
        std::fprintf(stderr, "bench_panel: no private directories\n");
        return 1;
    }
    QApplication qapp(argc, argv);
    const std::string shortFile = rig::writeTempFile("twenty.wav", rig::makePcmWav(44100, 2, 20.0));
    const std::string longFile = rig::writeTempFile("sixty.wav", rig::makePcmWav(44100, 2, 60.0));
    {
        rig::Program program;
        // The device follows the wall clock from its open on.
        testing_hooks::useTestClock(nullptr);
        app.accelerators = LoadAccelerators(IDR_ACCELERATORS);
        routeKeysThroughAccelerators(program.window, app.accelerators);
        auto *observer = new Observer;
        qapp.installEventFilter(observer);
        programProc = reinterpret_cast<WNDPROC>(GetWindowLong(program.window, GWL_WNDPROC));
        SetWindowLong(program.window, GWL_WNDPROC, reinterpret_cast<intptr_t>(&observingProc));
        HWND playButton = GetDlgItem(program.window, IDC_PLAY_BUTTON);
        playButtonProc = reinterpret_cast<WNDPROC>(GetWindowLong(playButton, GWL_WNDPROC));
        SetWindowLong(playButton, GWL_WNDPROC, reinterpret_cast<intptr_t>(&observingPlayButton));
        ShowWindow(program.window, SW_SHOWNORMAL);
        UpdateWindow(program.window);
        watchControls(program.window);

        if (program.open(shortFile) != 0 || player.state != PlayState::Stopped) {
            std::fprintf(stderr, "bench_panel: the test file did not open\n");
            return 1;
        }
        Window *main = liveWindow(program.window);
        // As the window system does for a new window: its first control in
        // the focus chain gets the keys.
        main->widget->activateWindow();
        runFor(START_SETTLE_SECONDS, noteStep);
        keyTarget = QApplication::focusWidget();
        if (!keyTarget || keyTarget->window() != main->widget)
            keyTarget = main->widget->focusWidget();
        if (!keyTarget) {
            SetFocus(program.window);
            keyTarget = clientWidget(program.window);
        }
        const QSize panel = clientWidget(program.window)->size();
        std::printf("bench_panel (offscreen: %s, simulated device on the wall clock, %d "
                    "buffers of 1 s; panel %dx%d; keys to the %s)\n",
                    qgetenv("QT_QPA_PLATFORM").constData(), engineFrame.waveBufferCount,
                    panel.width(), panel.height(), nameOf(keyTarget).c_str());

        measurePresses(program);
        measureRepaints(program, longFile);

        for (const testing_hooks::ShownBox &b : program.boxes)
            std::printf("message box: %s\n", b.text.c_str());
        SetWindowLong(program.window, GWL_WNDPROC, reinterpret_cast<intptr_t>(programProc));
        SetWindowLong(playButton, GWL_WNDPROC, reinterpret_cast<intptr_t>(playButtonProc));
        routeKeysThroughAccelerators(nullptr, nullptr);
        qapp.removeEventFilter(observer);
        delete observer;
    }
    for (const std::string &f : {shortFile, longFile})
        std::filesystem::remove_all(std::filesystem::path(f).parent_path());
    std::filesystem::remove_all(home);
    return 0;
}
