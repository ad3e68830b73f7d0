// The panel's painting, with the program running in this process on the
// offscreen platform: how long one paint of the whole panel takes (the
// window's own WM_PAINT alone, with every control drawn over it, and a
// synchronous repaint of the shown window), in the normal and the extended
// view; and how many pixels are repainted per second while a file plays,
// for the panel itself and for each control. The file's waveform is drawn
// under the marks; with LUMETA_NO_WAVEFORM=1 the same figures without it.
// Prints figures only.
//
// The playback runs on the wall clock, as bench_panel's does: Qt's
// repaints happen when its event loop gets to them, and the device's
// notices follow the clock they are timed by.

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/frame.h"
#include "bench/bench_inprocess.h"
#include "engine/player.h"
#include "engine/stream.h"
#include "engine/waveform.h"
#include "platform/core/testing.h"
#include "platform/win/src/qt_window.h"
#include "res/messages.h"
#include "rig/program.h"
#include "settings/settings.h"
#include "ui/panel.h"

using namespace bench;

namespace {

constexpr int PAINTS = 100;
constexpr double SETTLE_SECONDS = 0.5;
constexpr double PLAY_SECONDS = 5.0;

template <typename Paint> std::vector<double> timePaints(Paint paint)
{
    std::vector<double> us;
    paint(); // the first one loads fonts and glyph caches
    for (int i = 0; i < PAINTS; ++i) {
        const auto t0 = Clock::now();
        paint();
        us.push_back(usSince(t0));
    }
    return us;
}

void printTimes(const char *what, const std::vector<double> &us)
{
    std::printf("    %-40s median %8.1f  min %8.1f  max %8.1f us\n", what, median(us), minimum(us),
                maximum(us));
}

void measurePaintTimes(HWND window)
{
    QWidget *client = clientWidget(window);
    for (bool extended : {false, true}) {
        if ((settings.extView != 0) != extended)
            SendMessage(window, WM_COMMAND, CMD_EXTEND_VIEW, 0);
        QApplication::processEvents();
        std::printf("  %s view, panel %dx%d (median of %d paints)\n",
                    extended ? "extended" : "normal", client->width(), client->height(), PAINTS);
        QImage image;
        printTimes("WM_PAINT alone, into an image",
                   timePaints([&] { testing_hooks::renderClient(window, &image, false); }));
        printTimes("with all controls, into an image",
                   timePaints([&] { testing_hooks::renderClient(window, &image, true); }));
        printTimes("repaint() of the shown window", timePaints([&] { client->repaint(); }));
    }
}

struct Tally {
    int paints = 0;
    int64_t area = 0;
};

struct AreaCount : QObject {
    bool counting = false;
    std::map<const QObject *, Tally> tallies;
    bool eventFilter(QObject *target, QEvent *e) override
    {
        if (counting && e->type() == QEvent::Paint) {
            Tally &t = tallies[target];
            ++t.paints;
            for (const QRect &r : static_cast<QPaintEvent *>(e)->region())
                t.area += static_cast<int64_t>(r.width()) * r.height();
        }
        return false;
    }
};

std::string nameOf(HWND window, const QObject *o)
{
    if (o == clientWidget(window))
        return "panel (WM_PAINT)";
    for (const ControlName &c : CONTROL_NAMES)
        if (HWND h = GetDlgItem(window, c.id); h && h->widget == o)
            return c.name;
    return o->metaObject()->className();
}

void measurePlayingArea(rig::Program &program, AreaCount &count)
{
    SendMessage(program.window, WM_COMMAND, CMD_PLAY, 0);
    runFor(SETTLE_SECONDS);
    if (player.state != PlayState::Playing) {
        std::printf("  the file did not play (state %d)\n", static_cast<int>(player.state));
        return;
    }
    count.tallies.clear();
    count.counting = true;
    const auto t0 = Clock::now();
    runFor(PLAY_SECONDS);
    const double elapsed = secondsSince(t0);
    count.counting = false;
    SendMessage(program.window, WM_COMMAND, CMD_STOP, 0);

    const QSize size = clientWidget(program.window)->size();
    std::printf("  playing a 20 s file, extended view (%.1f s; the panel is %d px)\n", elapsed,
                size.width() * size.height());
    std::printf("    %-18s %10s %14s\n", "widget", "paints/s", "area px/s");
    int64_t area = 0;
    int paints = 0;
    for (const auto &[object, t] : count.tallies) {
        std::printf("    %-18s %10.2f %14.0f\n", nameOf(program.window, object).c_str(),
                    t.paints / elapsed, static_cast<double>(t.area) / elapsed);
        area += t.area;
        paints += t.paints;
    }
    std::printf("    %-18s %10.2f %14.0f\n", "total", paints / elapsed,
                static_cast<double>(area) / elapsed);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string home = prepareInProcess();
    if (home.empty()) {
        std::fprintf(stderr, "bench_paint: no private directories\n");
        return 1;
    }
    QApplication qapp(argc, argv);
    const std::string file = rig::writeTempFile("twenty.wav", rig::makePcmWav(44100, 2, 20.0));
    {
        rig::Program program;
        testing_hooks::useTestClock(nullptr);
        app.accelerators = LoadAccelerators(IDR_ACCELERATORS);
        ShowWindow(program.window, SW_SHOWNORMAL);
        UpdateWindow(program.window);
        if (program.open(file) != 0 || player.state != PlayState::Stopped) {
            std::fprintf(stderr, "bench_paint: the test file did not open\n");
            return 1;
        }
        std::printf("bench_paint (offscreen: %s, simulated device on the wall clock)\n",
                    qgetenv("QT_QPA_PLATFORM").constData());
        // The scan's result arrives by message; the figures are of the
        // panel with the waveform drawn.
        const auto scanEnd = after(10.0);
        while (waveform.scanning && Clock::now() < scanEnd)
            runFor(0.01);
        std::printf("Waveform under the marks: %s\n",
                    waveform.ready ? "drawn" : "none (LUMETA_NO_WAVEFORM, or the scan failed)");
        std::printf("Time to paint the whole panel, a file open and stopped\n");
        measurePaintTimes(program.window);

        AreaCount count;
        qapp.installEventFilter(&count);
        std::printf("Area repainted while playing\n");
        measurePlayingArea(program, count);
        qapp.removeEventFilter(&count);
        for (const testing_hooks::ShownBox &b : program.boxes)
            std::printf("message box: %s\n", b.text.c_str());
    }
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
    std::filesystem::remove_all(home);
    return 0;
}
