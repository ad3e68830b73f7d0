// The MCI front end: device ids, parameter records, time format and the
// notifications; the devices behind it only play, stop, seek and answer.
#include "platform/mci/mci.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/core/text.h"
#include "platform/mci/src/mci_device.h"
#include "platform/queue/queue.h"

namespace mci {
namespace {

// Tried in this order; the first kind that takes a request opens it.
const DeviceKind *const DEVICE_KINDS[] = {
    &SEQUENCER_KIND,
    &WAVEAUDIO_KIND,
    &CD_AUDIO_KIND,
};

struct OpenDevice {
    std::unique_ptr<Device> device;
    const DeviceKind *kind = nullptr;
};

// The play a device runs now. Every play has an id, with or without a
// notification, so that the end of an older one is recognised and dropped.
struct Play {
    uint64_t id = 0;
    bool notify = false;
    HWND callback = nullptr;
};

struct Mci {
    // Main thread only.
    std::map<MCIDEVICEID, OpenDevice> devices;
    MCIDEVICEID nextId = 1;
    const DeviceKind *extraKinds = nullptr;
    size_t extraCount = 0;

    // Taken by the main thread and by devices' threads (PlayEnded); never
    // held while calling a device.
    std::mutex mutex;
    std::map<MCIDEVICEID, Play> plays;
    uint64_t nextPlayId = 1;
};

Mci &state()
{
    // Never destroyed: a device thread may still report while the process ends.
    static Mci *s = new Mci;
    return *s;
}

void notify(HWND callback, WPARAM code, MCIDEVICEID id)
{
    if (callback)
        PostMessage(callback, MM_MCINOTIFY, code, static_cast<LPARAM>(id));
}

// Ends the device's current play, if any, telling its window `code` when it
// asked to be told.
void endPlay(MCIDEVICEID id, WPARAM code)
{
    Mci &m = state();
    std::lock_guard lock(m.mutex);
    auto it = m.plays.find(id);
    if (it == m.plays.end())
        return;
    if (it->second.notify)
        notify(it->second.callback, code, id);
    m.plays.erase(it);
}

// PlayEnded: from a device's thread, or from inside one of its main-thread
// entries.
void onPlayEnded(uint64_t playId, PlayEnd how)
{
    Mci &m = state();
    std::lock_guard lock(m.mutex);
    for (auto it = m.plays.begin(); it != m.plays.end(); ++it) {
        if (it->second.id != playId)
            continue;
        if (it->second.notify)
            notify(it->second.callback,
                   how == PlayEnd::ReachedEnd ? MCI_NOTIFY_SUCCESSFUL : MCI_NOTIFY_FAILURE,
                   it->first);
        m.plays.erase(it);
        return;
    }
    // A play that was replaced, stopped or closed: nobody waits for it.
}

const DeviceKind *kindFor(const OpenRequest &request)
{
    Mci &m = state();
    for (size_t i = 0; i < m.extraCount; ++i)
        if (m.extraKinds[i].takes(request))
            return &m.extraKinds[i];
    for (const DeviceKind *k : DEVICE_KINDS)
        if (k->takes(request))
            return k;
    return nullptr;
}

MCIERROR open(DWORD flags, MCI_OPEN_PARMS *p)
{
    if (!p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    OpenRequest request;
    std::string element;
    if (flags & MCI_OPEN_ELEMENT) {
        if (flags & (MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID))
            return MCIERR_FLAGS_NOT_COMPATIBLE;
        if (!p->lpstrElementName || !*p->lpstrElementName)
            return MCIERR_MISSING_PARAMETER;
        element = p->lpstrElementName;
        request.element = element;
    } else if (flags & MCI_OPEN_TYPE) {
        // Device types are asked for by number only.
        if (!(flags & MCI_OPEN_TYPE_ID))
            return MCIERR_UNSUPPORTED_FUNCTION;
        request.deviceType = static_cast<DWORD>(p->lpstrDeviceType & 0xFFFF);
    } else {
        return MCIERR_MISSING_PARAMETER;
    }
    // The extension decides before the file is looked at: a CD track's
    // pseudo-file does not exist, and its caller needs to hear that no
    // device takes the extension.
    const DeviceKind *kind = kindFor(request);
    if (!kind)
        return request.deviceType ? MCIERR_DEVICE_NOT_INSTALLED : MCIERR_EXTENSION_NOT_FOUND;
    if (!element.empty()) {
        struct stat st;
        if (stat(element.c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? MCIERR_FILE_NOT_FOUND
                                                       : MCIERR_INVALID_FILE;
        if (S_ISDIR(st.st_mode))
            return MCIERR_INVALID_FILE;
    }
    MCIERROR error = MCIERR_CANNOT_LOAD_DRIVER;
    std::unique_ptr<Device> device = kind->open(request, &error);
    if (!device)
        return error ? error : MCIERR_CANNOT_LOAD_DRIVER;
    Mci &m = state();
    const MCIDEVICEID id = m.nextId++;
    m.devices[id] = {std::move(device), kind};
    p->wDeviceID = id;
    return 0;
}

MCIERROR close(MCIDEVICEID id)
{
    Mci &m = state();
    auto it = m.devices.find(id);
    if (it == m.devices.end())
        return MCIERR_INVALID_DEVICE_ID;
    endPlay(id, MCI_NOTIFY_ABORTED);
    std::unique_ptr<Device> gone = std::move(it->second.device);
    m.devices.erase(it);
    gone.reset(); // stops and joins whatever the device runs
    return 0;
}

// The device's positions: from its start (MCI_STATUS_START) to start+length.
struct Range {
    DWORD lo = 0;
    DWORD hi = 0;
};

MCIERROR rangeOf(Device &d, Range *r)
{
    DWORD start = 0;
    DWORD length = 0;
    if (d.status(MCI_STATUS_POSITION, std::nullopt, true, &start) != 0)
        start = 0;
    if (const MCIERROR rc = d.status(MCI_STATUS_LENGTH, std::nullopt, false, &length))
        return rc;
    r->lo = start;
    r->hi = start + length;
    return 0;
}

MCIERROR play(MCIDEVICEID id, Device &d, DWORD flags, MCI_PLAY_PARMS *p)
{
    if (!p && (flags & (MCI_FROM | MCI_TO | MCI_NOTIFY)))
        return MCIERR_NULL_PARAMETER_BLOCK;
    std::optional<DWORD> from;
    std::optional<DWORD> to;
    if (flags & (MCI_FROM | MCI_TO)) {
        Range r;
        if (const MCIERROR rc = rangeOf(d, &r))
            return rc;
        if (flags & MCI_FROM)
            from = p->dwFrom;
        if (flags & MCI_TO)
            to = p->dwTo;
        if ((from && (*from < r.lo || *from > r.hi)) || (to && (*to < r.lo || *to > r.hi)) ||
            (from && to && *from > *to))
            return MCIERR_OUTOFRANGE;
    }
    Mci &m = state();
    uint64_t playId;
    {
        std::lock_guard lock(m.mutex);
        playId = m.nextPlayId++;
        auto it = m.plays.find(id);
        if (it != m.plays.end() && it->second.notify)
            notify(it->second.callback,
                   (flags & MCI_NOTIFY) ? MCI_NOTIFY_SUPERSEDED : MCI_NOTIFY_ABORTED, id);
        // Listed before the device starts: a play of nothing may end at once.
        m.plays[id] = {playId, (flags & MCI_NOTIFY) != 0, p ? p->dwCallback : nullptr};
    }
    const MCIERROR rc = d.play(from, to, playId, onPlayEnded);
    if (rc != 0) {
        std::lock_guard lock(m.mutex);
        auto it = m.plays.find(id);
        if (it != m.plays.end() && it->second.id == playId)
            m.plays.erase(it);
    }
    return rc;
}

MCIERROR seek(MCIDEVICEID id, Device &d, DWORD flags, MCI_SEEK_PARMS *p)
{
    const DWORD how = flags & (MCI_TO | MCI_SEEK_TO_START | MCI_SEEK_TO_END);
    if (how == 0)
        return MCIERR_MISSING_PARAMETER;
    if (how != MCI_TO && how != MCI_SEEK_TO_START && how != MCI_SEEK_TO_END)
        return MCIERR_FLAGS_NOT_COMPATIBLE;
    if (how == MCI_TO && !p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    Range r;
    if (const MCIERROR rc = rangeOf(d, &r))
        return rc;
    const DWORD to = how == MCI_SEEK_TO_START ? r.lo
                     : how == MCI_SEEK_TO_END ? r.hi
                                              : std::clamp(p->dwTo, r.lo, r.hi);
    endPlay(id, MCI_NOTIFY_ABORTED);
    return d.seek(to);
}

MCIERROR status(Device &d, DWORD flags, MCI_STATUS_PARMS *p)
{
    if (!p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    if (!(flags & MCI_STATUS_ITEM))
        return MCIERR_MISSING_PARAMETER;
    DWORD answer = 0;
    if (p->dwItem == MCI_STATUS_TIME_FORMAT) {
        answer = MCI_FORMAT_MILLISECONDS;
    } else {
        std::optional<DWORD> track;
        if (flags & MCI_TRACK)
            track = p->dwTrack;
        if (const MCIERROR rc =
                d.status(p->dwItem, track, (flags & MCI_STATUS_START) != 0, &answer))
            return rc;
    }
    p->dwReturn = answer;
    return 0;
}

MCIERROR capabilities(Device &d, DWORD flags, MCI_GETDEVCAPS_PARMS *p)
{
    if (!p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    if (!(flags & MCI_GETDEVCAPS_ITEM))
        return MCIERR_MISSING_PARAMETER;
    DWORD answer = 0;
    if (p->dwItem == MCI_GETDEVCAPS_DEVICE_TYPE) {
        answer = d.deviceType();
    } else if (const MCIERROR rc = d.capability(p->dwItem, &answer)) {
        return rc;
    }
    p->dwReturn = answer;
    return 0;
}

MCIERROR set(DWORD flags, MCI_SET_PARMS *p)
{
    if (!p)
        return MCIERR_NULL_PARAMETER_BLOCK;
    if (!(flags & MCI_SET_TIME_FORMAT))
        return flags & ~(MCI_NOTIFY | MCI_WAIT) ? MCIERR_UNSUPPORTED_FUNCTION
                                                : MCIERR_MISSING_PARAMETER;
    // Milliseconds are the one format every device here speaks.
    return p->dwTimeFormat == MCI_FORMAT_MILLISECONDS ? 0 : MCIERR_BAD_TIME_FORMAT;
}

MCIERROR dispatch(MCIDEVICEID id, Device &d, UINT command, DWORD flags, void *params)
{
    switch (command) {
    case MCI_PLAY:
        return play(id, d, flags, static_cast<MCI_PLAY_PARMS *>(params));
    case MCI_SEEK:
        return seek(id, d, flags, static_cast<MCI_SEEK_PARMS *>(params));
    case MCI_STOP:
        endPlay(id, MCI_NOTIFY_ABORTED);
        return d.stop();
    case MCI_STATUS:
        return status(d, flags, static_cast<MCI_STATUS_PARMS *>(params));
    case MCI_GETDEVCAPS:
        return capabilities(d, flags, static_cast<MCI_GETDEVCAPS_PARMS *>(params));
    case MCI_SET:
        return set(flags, static_cast<MCI_SET_PARMS *>(params));
    case MCI_PAUSE:
        // Pausing is a stop that keeps the position; nothing here resumes.
        return MCIERR_UNSUPPORTED_FUNCTION;
    default:
        return MCIERR_UNRECOGNIZED_COMMAND;
    }
}

} // namespace

std::string lowerExtension(std::string_view element)
{
    const size_t slash = element.find_last_of('/');
    const std::string_view name =
        slash == std::string_view::npos ? element : element.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return {};
    return asciiLower(name.substr(dot + 1));
}

void useExtraDeviceKinds(const DeviceKind *kinds, size_t count)
{
    state().extraKinds = kinds;
    state().extraCount = kinds ? count : 0;
}

} // namespace mci

MCIERROR mciSendCommand(MCIDEVICEID device, UINT command, DWORD flags, void *params)
{
    using namespace mci;
    // Every command but MCI_OPEN and MCI_CLOSE's ones names the callback
    // in the record's first field.
    HWND callback = nullptr;
    if ((flags & MCI_NOTIFY) && params)
        callback = static_cast<MCI_GENERIC_PARMS *>(params)->dwCallback;
    if ((flags & MCI_NOTIFY) && !params)
        return MCIERR_NULL_PARAMETER_BLOCK;

    MCIERROR rc;
    MCIDEVICEID notifyId = device;
    Mci &m = state();
    if (command == MCI_OPEN) {
        auto *p = static_cast<MCI_OPEN_PARMS *>(params);
        rc = open(flags, p);
        if (rc == 0)
            notifyId = p->wDeviceID;
    } else if (command == MCI_CLOSE && device == MCI_ALL_DEVICE_ID) {
        std::vector<MCIDEVICEID> ids;
        for (const auto &[id, d] : m.devices)
            ids.push_back(id);
        for (MCIDEVICEID id : ids)
            close(id);
        rc = 0;
    } else if (command == MCI_CLOSE) {
        rc = close(device);
    } else {
        auto it = m.devices.find(device);
        if (it == m.devices.end())
            return MCIERR_INVALID_DEVICE_ID;
        rc = dispatch(device, *it->second.device, command, flags, params);
        // A play's notification comes when it ends; every other command's
        // when it is done, which is now.
        if (command == MCI_PLAY)
            return rc;
    }
    if (rc == 0 && (flags & MCI_NOTIFY))
        notify(callback, MCI_NOTIFY_SUCCESSFUL, notifyId);
    return rc;
}

// ---- Error texts ---------------------------------------------------------------

namespace {
struct ErrorText {
    uint32_t code;
    const char *text;
};

constexpr ErrorText MCI_TEXTS[] = {
    {MCIERR_INVALID_DEVICE_ID,
     "Invalid MCI device ID. Use the ID returned when opening the MCI device."},
    {MCIERR_UNRECOGNIZED_COMMAND, "The driver cannot recognize the specified command."},
    {MCIERR_HARDWARE, "The specified device is not ready or is not responding."},
    {MCIERR_OUT_OF_MEMORY, "Your system does not have enough memory for this task."},
    {MCIERR_DEVICE_OPEN, "The device name is already being used as an alias by this application."},
    {MCIERR_CANNOT_LOAD_DRIVER, "The specified device driver cannot be loaded."},
    {MCIERR_DRIVER_INTERNAL, "The device driver reported an internal error."},
    {MCIERR_MISSING_PARAMETER, "The specified command requires a parameter that was not given."},
    {MCIERR_UNSUPPORTED_FUNCTION, "The driver cannot perform the requested action."},
    {MCIERR_FILE_NOT_FOUND, "The specified file cannot be found."},
    {MCIERR_DEVICE_NOT_READY, "The device is not ready."},
    {MCIERR_INTERNAL, "An internal error occurred in the media control interface."},
    {MCIERR_EXTENSION_NOT_FOUND, "No media device is known for this kind of file."},
    {MCIERR_OUTOFRANGE, "The specified value is out of range for the command."},
    {MCIERR_FLAGS_NOT_COMPATIBLE, "The specified parameters cannot be used together."},
    {MCIERR_BAD_TIME_FORMAT, "The specified time format is not supported; only milliseconds are."},
    {MCIERR_INVALID_FILE,
     "The file cannot be played: it is damaged, empty or not in a known audio format."},
    {MCIERR_NULL_PARAMETER_BLOCK, "The command was given no parameter record."},
    {MCIERR_DEVICE_NOT_INSTALLED, "No device of the requested type is installed."},
    {MCIERR_WAVE_OUTPUTSUNSUITABLE, "No wave output device can play this format."},
    {MCIERR_SEQ_NOMIDIPRESENT,
     "MIDI files cannot be played: no General MIDI SoundFont was found. Install one (for example "
     "the timgm6mb-soundfont package, at /usr/share/sounds/sf2/default-GM.sf2), or name one with "
     "the LUMETA_SOUNDFONT environment variable."},
};

void copyText(const char *text, char *out, UINT size)
{
    if (size == 0)
        return;
    std::snprintf(out, size, "%s", text);
}
} // namespace

BOOL mciGetErrorString(uint32_t code, char *text, UINT size)
{
    for (const auto &e : MCI_TEXTS) {
        if (e.code == code) {
            copyText(e.text, text, size);
            return TRUE;
        }
    }
    if (size)
        text[0] = '\0';
    return FALSE;
}

// The MIDI output calls are with the synthesizer, in midi_out.cpp.
