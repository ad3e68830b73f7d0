// A device that plays nothing and does what the test scripted: the media's
// type, length, start, tracks and format, its readiness, faults per command,
// and positions that move with the test clock.
#include "platform/mci/src/scripted_device.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "platform/core/testing.h"
#include "platform/mci/mci_scripted.h"

namespace {

// An `item` of 0 matches whatever item the command asks about; any other value limits the fault to
// that one item.
struct Fault {
    UINT command = 0;
    DWORD item = 0;
    MCIERROR error = 0;
};

struct ScriptedDevice;

// One shared state for the scripting calls and the devices. `open` holds plain pointers it doesn't
// own: a ScriptedDevice adds itself on construction and removes itself on destruction.
struct Script {
    bool armed = false;
    std::map<std::string, mci_script::Media> byExtension; // lower-case keys
    std::map<DWORD, mci_script::Media> byType;
    std::vector<Fault> faults;
    std::vector<mci_script::Command> commands;
    std::vector<ScriptedDevice *> open; // most recent last
};

Script &script()
{
    static Script s;
    return s;
}

// Milliseconds cut to 32 bits, so the value wraps after about 49.7 days. Only the difference of
// two readings means anything, and unsigned subtraction keeps that right across one wrap.
uint32_t nowMs()
{
    if (uint32_t now = 0; testing_hooks::readTestClock(&now))
        return now;
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The first match in list order wins, and 0 means no fault. Callers that pass no item, such as
// play and stop, can only meet faults scripted with item 0.
MCIERROR faultFor(UINT command, DWORD item = 0)
{
    for (const Fault &f : script().faults)
        if (f.command == command && (f.item == 0 || f.item == item))
            return f.error;
    return 0;
}

void record(const mci_script::Command &c)
{
    script().commands.push_back(c);
}

// Callers record before they check for faults or readiness, so refused commands show up in the
// list and in countOf too.
void record(UINT command, DWORD flags = 0, DWORD from = 0, DWORD to = 0, DWORD item = 0,
            DWORD track = 0)
{
    mci_script::Command c;
    c.command = command;
    c.flags = flags;
    c.from = from;
    c.to = to;
    c.item = item;
    c.track = track;
    record(c);
}

// No thread or timer runs here. A play is just a start time and a range: the position is worked
// out from the clock when asked for, and the end is noticed only when something calls settle().
// The media is a copy, so scripting the same extension or type again leaves an open device as it
// was.
struct ScriptedDevice final : mci::Device {
    mci_script::Media media;
    DWORD at = 0; // where the device stands while idle
    struct Play {
        DWORD from = 0;
        DWORD to = 0;
        uint32_t startedMs = 0;
        uint64_t id = 0;
        mci::PlayEnded ended = nullptr;
    };
    std::optional<Play> playing;

    explicit ScriptedDevice(const mci_script::Media &m) : media(m), at(m.startMs)
    {
        script().open.push_back(this);
    }
    // Destroying the device is what counts as MCI_CLOSE; there is no separate close call to
    // record.
    ~ScriptedDevice() override
    {
        record(MCI_CLOSE);
        auto &open = script().open;
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
    }

    DWORD endOfMedia() const { return media.startMs + media.lengthMs; }

    // The start plus the time elapsed, held at the play's end. A play from 1000 to 3000 begun at
    // clock 500 stands at 1700 when the clock reads 1200, and at 3000 from clock 2500 on. The
    // subtraction needs `to` >= `from`, which play() ensures.
    DWORD current() const
    {
        if (!playing)
            return at;
        const uint32_t elapsed = nowMs() - playing->startedMs;
        return playing->from + std::min<uint64_t>(elapsed, playing->to - playing->from);
    }

    // Ends the running play when its time has come; the callback goes out
    // after the state is settled, so it may look at the device.
    void settle()
    {
        // current() never passes `to`, so reaching it is the test for the end. A play of zero
        // length therefore ends at the first settle().
        if (!playing || current() < playing->to)
            return;
        // Copied because reset() destroys the original. Nothing touches the device after the
        // callback, which may start another play on it or close it.
        const Play done = *playing;
        at = done.to;
        playing.reset();
        if (done.ended)
            done.ended(done.id, mci::PlayEnd::ReachedEnd);
    }

    void failPlay()
    {
        if (!playing)
            return;
        const Play done = *playing;
        // Must come before the reset: current() needs `playing` to tell how far the sound got.
        at = current();
        playing.reset();
        if (done.ended)
            done.ended(done.id, mci::PlayEnd::Failed);
    }

    DWORD deviceType() const override
    {
        record(MCI_GETDEVCAPS, 0, 0, 0, MCI_GETDEVCAPS_DEVICE_TYPE);
        return media.deviceType;
    }

    MCIERROR capability(DWORD item, DWORD *answer) override
    {
        record(MCI_GETDEVCAPS, 0, 0, 0, item);
        if (MCIERROR e = faultFor(MCI_GETDEVCAPS, item))
            return e;
        switch (item) {
        case MCI_GETDEVCAPS_CAN_PLAY:
            *answer = media.canPlay ? 1 : 0;
            return 0;
        case MCI_GETDEVCAPS_HAS_AUDIO:
            *answer = 1;
            return 0;
        case MCI_GETDEVCAPS_CAN_RECORD:
        case MCI_GETDEVCAPS_HAS_VIDEO:
            *answer = 0;
            return 0;
        case MCI_GETDEVCAPS_USES_FILES:
            *answer = media.deviceType == MCI_DEVTYPE_CD_AUDIO ? 0 : 1;
            return 0;
        case MCI_GETDEVCAPS_CAN_EJECT:
            *answer = media.deviceType == MCI_DEVTYPE_CD_AUDIO ? 1 : 0;
            return 0;
        default:
            return MCIERR_UNSUPPORTED_FUNCTION;
        }
    }

    // Starts the play and returns at once; the end is reported later, from settle() or failPlay().
    // A fault or a device that isn't ready returns early and leaves a running play as it was.
    MCIERROR play(std::optional<DWORD> from, std::optional<DWORD> to, uint64_t playId,
                  mci::PlayEnded ended) override
    {
        record(MCI_PLAY, (from ? MCI_FROM : 0u) | (to ? MCI_TO : 0u), from.value_or(0),
               to.value_or(0));
        if (MCIERROR e = faultFor(MCI_PLAY))
            return e;
        if (!media.ready)
            return MCIERR_DEVICE_NOT_READY;
        // Without `from` the play goes on from where the device stands, in the middle of a running
        // play or idle. If the end lies before the start, as with 5000 to 2000, the end becomes
        // 5000 and the play has zero length.
        const DWORD start = from.value_or(current());
        const DWORD end = to.value_or(endOfMedia());
        // A running play is replaced without a word of its end.
        playing = Play{start, std::max(start, end), nowMs(), playId, ended};
        return 0;
    }

    MCIERROR stop() override
    {
        record(MCI_STOP);
        if (MCIERROR e = faultFor(MCI_STOP))
            return e;
        // Keeps the place reached, so a later play without `from` resumes there. The stopped
        // play's callback is not called.
        at = current();
        playing.reset();
        return 0;
    }

    MCIERROR seek(DWORD to) override
    {
        record(MCI_SEEK, MCI_TO, 0, to);
        if (MCIERROR e = faultFor(MCI_SEEK))
            return e;
        if (!media.ready)
            return MCIERR_DEVICE_NOT_READY;
        playing.reset();
        at = to;
        return 0;
    }

    // Tracks count from 1, so track 3 is tracks[2]. Zero is refused first, since `track - 1` would
    // wrap around.
    MCIERROR trackStatus(DWORD item, DWORD track, DWORD *answer) const
    {
        if (track == 0 || track > media.tracks.size())
            return MCIERR_OUTOFRANGE;
        const mci_script::Track &t = media.tracks[track - 1];
        if (item == MCI_STATUS_LENGTH)
            *answer = t.lengthMs;
        else if (item == MCI_STATUS_POSITION)
            *answer = t.startMs;
        else
            return MCIERR_UNSUPPORTED_FUNCTION;
        return 0;
    }

    MCIERROR waveStatus(DWORD item, DWORD *answer) const
    {
        if (media.deviceType != MCI_DEVTYPE_WAVEFORM_AUDIO)
            return MCIERR_UNSUPPORTED_FUNCTION;
        switch (item) {
        case MCI_WAVE_OUTPUT:
            *answer = media.waveOutput;
            return 0;
        case MCI_WAVE_STATUS_FORMATTAG:
            *answer = media.formatTag;
            return 0;
        case MCI_WAVE_STATUS_CHANNELS:
            *answer = media.channels;
            return 0;
        case MCI_WAVE_STATUS_SAMPLESPERSEC:
            *answer = media.samplesPerSec;
            return 0;
        case MCI_WAVE_STATUS_AVGBYTESPERSEC:
            *answer = media.avgBytesPerSec;
            return 0;
        case MCI_WAVE_STATUS_BLOCKALIGN:
            *answer = media.blockAlign;
            return 0;
        case MCI_WAVE_STATUS_BITSPERSAMPLE:
            *answer = media.bitsPerSample;
            return 0;
        default:
            return MCIERR_UNSUPPORTED_FUNCTION;
        }
    }

    MCIERROR status(DWORD item, std::optional<DWORD> track, bool start, DWORD *answer) override
    {
        record(MCI_STATUS, (track ? MCI_TRACK : 0u) | (start ? MCI_STATUS_START : 0u), 0, 0, item,
               track.value_or(0));
        if (MCIERROR e = faultFor(MCI_STATUS, item))
            return e;
        // Ends a play whose time is up before answering, so MODE and POSITION agree. The PlayEnded
        // callback can thus run inside a status query.
        settle();
        if (track)
            return trackStatus(item, *track, answer);
        switch (item) {
        case MCI_STATUS_LENGTH:
            *answer = media.lengthMs;
            return 0;
        case MCI_STATUS_POSITION:
            *answer = start ? media.startMs : current();
            return 0;
        case MCI_STATUS_READY:
            *answer = media.ready ? 1 : 0;
            return 0;
        // Not ready outranks a running play.
        case MCI_STATUS_MODE:
            *answer = !media.ready ? MCI_MODE_NOT_READY : playing ? MCI_MODE_PLAY : MCI_MODE_STOP;
            return 0;
        case MCI_STATUS_NUMBER_OF_TRACKS:
            *answer = static_cast<DWORD>(media.tracks.empty() ? 1 : media.tracks.size());
            return 0;
        default:
            return waveStatus(item, answer);
        }
    }
};

// Only what the test scripted, so that every other request meets MCI as it
// is: an extension no device knows, a file that is not there.
bool takes(const mci::OpenRequest &request)
{
    const Script &s = script();
    if (!s.armed)
        return false;
    if (request.element.empty())
        return s.byType.count(request.deviceType) != 0;
    return s.byExtension.count(mci::lowerExtension(request.element)) != 0;
}

// A fault scripted for MCI_OPEN comes before the lookup, and so wins over the media's own
// openError.
std::unique_ptr<mci::Device> open(const mci::OpenRequest &request, MCIERROR *error)
{
    mci_script::Command c;
    c.command = MCI_OPEN;
    c.flags = request.element.empty() ? MCI_OPEN_TYPE_ID : MCI_OPEN_ELEMENT;
    c.element = std::string(request.element);
    c.item = request.deviceType;
    record(c);
    if (MCIERROR e = faultFor(MCI_OPEN)) {
        *error = e;
        return nullptr;
    }
    const mci_script::Media *media = nullptr;
    if (request.element.empty()) {
        auto it = script().byType.find(request.deviceType);
        if (it == script().byType.end()) {
            *error = MCIERR_DEVICE_NOT_INSTALLED;
            return nullptr;
        }
        media = &it->second;
    } else {
        auto it = script().byExtension.find(mci::lowerExtension(request.element));
        if (it == script().byExtension.end()) {
            *error = MCIERR_EXTENSION_NOT_FOUND;
            return nullptr;
        }
        media = &it->second;
    }
    if (media->openError) {
        *error = media->openError;
        return nullptr;
    }
    return std::make_unique<ScriptedDevice>(*media);
}

ScriptedDevice *openDevice()
{
    return script().open.empty() ? nullptr : script().open.back();
}

} // namespace

const mci::DeviceKind mci::SCRIPTED_KIND = {"scripted", takes, open};

void mci_script::reset()
{
    Script &s = script();
    s.armed = false;
    s.byExtension.clear();
    s.byType.clear();
    s.faults.clear();
    s.commands.clear();
}

void mci_script::arm(bool on)
{
    script().armed = on;
}

// The key goes through the same lowerExtension as the lookups in takes() and open(), so the two
// match whatever the case. The extension is given without its dot.
void mci_script::scriptExtension(const std::string &extension, const Media &media)
{
    script().byExtension[mci::lowerExtension("." + extension)] = media;
}

void mci_script::scriptType(DWORD deviceType, const Media &media)
{
    script().byType[deviceType] = media;
}

// Replaces the fault for the same command and item; an error of 0 just removes it. New faults go
// last, so an earlier one with item 0 still hides a later one for a single item.
void mci_script::fail(UINT command, MCIERROR error, DWORD item)
{
    auto &faults = script().faults;
    faults.erase(
        std::remove_if(faults.begin(), faults.end(),
                       [&](const Fault &f) { return f.command == command && f.item == item; }),
        faults.end());
    if (error)
        faults.push_back({command, item, error});
}

// The live list, not a snapshot: later commands add to it and clearCommands() empties it.
const std::vector<mci_script::Command> &mci_script::commands()
{
    return script().commands;
}

void mci_script::clearCommands()
{
    script().commands.clear();
}

size_t mci_script::countOf(UINT command)
{
    const auto &all = script().commands;
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const Command &c) { return c.command == command; }));
}

bool mci_script::deviceOpen()
{
    return openDevice() != nullptr;
}

DWORD mci_script::position()
{
    ScriptedDevice *d = openDevice();
    return d ? d->current() : 0;
}

// Settles first, so asking may itself deliver the PlayEnded callback.
bool mci_script::isPlaying()
{
    ScriptedDevice *d = openDevice();
    if (!d)
        return false;
    d->settle();
    return d->playing.has_value();
}

void mci_script::eject()
{
    if (ScriptedDevice *d = openDevice()) {
        // Cleared before failPlay() so the callback already finds the device not ready. Only this
        // device's copy changes; the scripted media stays as it was for the next open.
        d->media.ready = false;
        d->failPlay();
    }
}

// The clock jumps once, then each device settles once. If a 100 ms play is restarted by its
// callback during advance(250), the new play starts at the full 250 and gets none of the 150 ms
// left over.
void mci_script::advance(uint32_t ms)
{
    testing_hooks::advanceTestClock(ms);
    // A callback may close a device; work on a copy of the list.
    const std::vector<ScriptedDevice *> devices = script().open;
    // The pointer is looked up in the live list before use, as an earlier callback may have
    // destroyed that device.
    for (ScriptedDevice *d : devices)
        if (std::find(script().open.begin(), script().open.end(), d) != script().open.end())
            d->settle();
}
