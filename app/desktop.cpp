// The desktop's media controls (and through them the media keys and
// scripts that speak MPRIS): each request is carried out by the panel's own
// commands and the control messages other programs send the main window, so
// the two can never disagree; what the desktop is shown is read from the
// player as it stands.
#include <cmath>
#include <string>

#include "app/frame.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "platform/mpris/mpris.h"
#include "res/messages.h"
#include "settings/recent.h"
#include "settings/settings.h"
#include "ui/panel.h"
#include "ui/status.h"

namespace {

constexpr double VOLUME_TOP_STEP = 15.0;

LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return SendMessage(panelWindow.window, message, wParam, lParam);
}

void command(UINT id)
{
    send(WM_COMMAND, id);
}

mpris::State desktopState()
{
    mpris::State s;
    s.hasMedia = isMediaOpen();
    s.status = player.state == PlayState::Playing  ? mpris::Status::Playing
               : player.state == PlayState::Paused ? mpris::Status::Paused
                                                   : mpris::Status::Stopped;
    s.loop = settings.repeat != 0;
    s.runNumber = player.runsStarted;
    if (!s.hasMedia)
        return s;
    s.path = currentRecentFile().path;
    s.lengthMs = player.lengthMs;
    uint16_t lowest = 0, highest = 0;
    if (player.kind == MediaKind::Wave && mediaInfo.speedAvailable &&
        speedRange(&lowest, &highest)) {
        s.rate = currentRecentFile().speed / 100.0;
        s.minimumRate = lowest / 100.0;
        s.maximumRate = highest / 100.0;
    }
    s.hasVolume = mediaInfo.volumeAvailable != 0;
    s.volume = volumeState.volumeStep / VOLUME_TOP_STEP;
    return s;
}

uint32_t positionMs()
{
    return static_cast<uint32_t>(send(UM_GET_POSITION));
}

void playPause()
{
    command(CMD_PLAY);
}

void play()
{
    if (player.state != PlayState::Playing)
        command(CMD_PLAY);
}

void pause()
{
    if (player.state == PlayState::Playing)
        command(CMD_PLAY);
}

void stop()
{
    command(CMD_STOP);
}

// A position set from outside stops the player, as the control message
// does; a player that was playing goes on from there, as it does after a
// drag of the seek bar. At the end there is nothing left to play: it stays
// stopped there, as at the end of a play (a play from the end would start
// again at From).
bool setPositionMs(uint32_t ms)
{
    const bool playing = player.state == PlayState::Playing;
    if (send(UM_SET_POSITION, 0, static_cast<LPARAM>(ms)) != 0)
        return false;
    if (playing && ms < player.lengthMs)
        command(CMD_PLAY);
    return true;
}

// As a second start hands its file over: opened whole, then played.
bool openFile(const std::string &path)
{
    const instance::SharedBlock block{path.data(), path.size()};
    if (send(UM_HANDOFF_FILE, path.size(), reinterpret_cast<LPARAM>(&block)) != 0)
        return false;
    command(CMD_PLAY);
    return true;
}

bool setRate(double rate)
{
    const long percent = std::lround(rate * 100.0);
    if (percent <= 0 || percent > 0xFFFF)
        return false;
    return send(UM_SET_SPEED, static_cast<WPARAM>(percent)) == 0;
}

bool setLoop(bool on)
{
    return send(UM_SET_REPEAT, on ? 1 : 0) == 0;
}

// The volume moves in the panel's steps, one command a step.
bool setVolume(double volume)
{
    const auto target = static_cast<uint16_t>(std::lround(volume * VOLUME_TOP_STEP));
    while (volumeState.volumeStep != target) {
        const uint16_t before = volumeState.volumeStep;
        command(before < target ? CMD_VOLUME_UP : CMD_VOLUME_DOWN);
        if (volumeState.volumeStep == before)
            return false; // the device took no step
    }
    return true;
}

void raise()
{
    instance::Request r;
    r.kind = instance::RequestKind::Raise;
    deliverRequest(panelWindow.window, r, {});
}

// Posted: the caller's reply goes out before the program ends.
void quit()
{
    PostMessage(panelWindow.window, WM_COMMAND, CMD_EXIT, 0);
}

} // namespace

void startDesktopControls()
{
    mpris::Requests r;
    r.state = desktopState;
    r.positionMs = positionMs;
    r.playPause = playPause;
    r.play = play;
    r.pause = pause;
    r.stop = stop;
    r.setPositionMs = setPositionMs;
    r.openFile = openFile;
    r.setRate = setRate;
    r.setLoop = setLoop;
    r.setVolume = setVolume;
    r.raise = raise;
    r.quit = quit;
    mpris::start(r);
}

void publishDesktopState()
{
    mpris::refresh();
}

void stopDesktopControls()
{
    mpris::stop();
}
