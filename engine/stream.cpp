// Streams the data chunk of the open wave file (or the decoded PCM of a
// decoded one) to the output device through a ring of one-second buffers. Buffers are refilled as
// the device hands them back and from the message loop's idle hook.
#include "engine/stream.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "engine/errors.h"
#include "engine/media.h"
#include "engine/player.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "platform/win/win.h"
#include "res/strings.h"
#include "settings/recent.h"
#include "settings/settings.h"

StreamState stream;

namespace {
// A drain gives the device this long, and at least this many looks at the
// queue, to hand back its buffers after a reset.
constexpr DWORD DRAIN_TIMEOUT_MS = 5000;
constexpr int DRAIN_MIN_PASSES = 20;
// The repeat cache is sized in whole kilobytes.
constexpr uint32_t CACHE_GRANULE = 1024;

int usedSlotCount()
{
    return std::clamp<int>(engineFrame.waveBufferCount, 0, MAX_WAVE_BUFFERS);
}

uint32_t roundDownToBlock(uint32_t offset)
{
    const uint32_t align = mediaInfo.blockAlign;
    return align ? offset - offset % align : offset;
}

// The slot holding record among the used ones, or -1. A header handed back
// by the device is only trusted when it names a record we still hold.
int slotOf(const SlotRecord *record)
{
    if (!record)
        return -1;
    for (int i = 0; i < usedSlotCount(); ++i)
        if (stream.bufferSlots[i].record == record)
            return i;
    return -1;
}

// One buffer holds a second of audio, up to a ceiling: the byte rate comes
// from the file's header, and each of up to MAX_WAVE_BUFFERS slots holds a
// buffer of this size. Never less than one block, so that a format with
// blocks longer than a second still streams whole blocks.
size_t bufferCapacity()
{
    const uint32_t ceiling = waveFormatIsUncompressed(waveFile.formatBlock)
                                 ? WAVE_BUFFER_MAX_UNCOMPRESSED
                                 : WAVE_BUFFER_MAX_COMPRESSED;
    return std::max<size_t>(std::min(mediaInfo.avgBytesPerSec, ceiling), mediaInfo.blockAlign);
}

// A probe of the volume fallbacks plays one block; make it silence.
uint8_t silenceByte()
{
    return mediaInfo.bitsPerSample == 8 ? 0x80 : 0x00;
}

SlotRecord *newRecord()
{
    SlotRecord *record = new (std::nothrow) SlotRecord;
    if (!record)
        return nullptr;
    try {
        record->data.resize(bufferCapacity());
    } catch (const std::bad_alloc &) {
        delete record;
        return nullptr;
    }
    return record;
}

// A decoded file keeps the decoded stretch itself: the reads of the first
// run fill it, and each repeat is then served from memory.
void adjustDecodedCache()
{
    const StreamRange &r = stream.range;
    if (r.readByte != r.startByte)
        return;
    WaveFile &w = waveFile;
    const bool wanted = settings.repeat && r.endByte - r.startByte <= w.repeatCacheLimit;
    // A run inside the kept stretch (a resume after a pause) keeps it.
    if (wanted && w.decodedCacheStart <= r.startByte && r.endByte <= w.decodedCacheEnd)
        return;
    std::vector<uint8_t>().swap(w.decodedCache);
    w.decodedCacheStart = r.startByte;
    w.decodedCacheEnd = wanted ? r.endByte : r.startByte;
    stream.cacheEndByte = w.decodedCacheEnd;
    if (!wanted)
        return;
    try {
        w.decodedCache.reserve(w.decodedCacheEnd - w.decodedCacheStart);
    } catch (const std::bad_alloc &) {
        // Repeats then decode again from From, which is only slower.
        w.decodedCacheEnd = w.decodedCacheStart;
        stream.cacheEndByte = w.decodedCacheEnd;
    }
}

void adjustRepeatCache()
{
    if (waveFile.decoded) {
        adjustDecodedCache();
        return;
    }
    const StreamRange &r = stream.range;
    const uint32_t length = r.endByte - r.startByte;
    const uint32_t span = (length + CACHE_GRANULE - 1) / CACHE_GRANULE * CACHE_GRANULE;
    const bool firstFill = r.readByte == r.startByte;

    if (!firstFill && stream.cacheEndByte >= r.endByte)
        return;
    if (firstFill && settings.repeat && span <= waveFile.repeatCacheLimit &&
        span > waveFile.ioBufferDefault) {
        // The whole From..Thru stretch fits in the I/O buffer: every repeat
        // is then served from memory instead of the disk.
        if (waveFile.ioBufferCurrent == span)
            return;
        if (setWaveIoBuffer(span)) {
            stream.cacheEndByte = r.endByte;
        } else {
            recordError(SEVERITY_ERROR, ERR_PROGRAM, IDS_NO_RESOURCES);
        }
        return;
    }
    if (waveFile.ioBufferCurrent == waveFile.ioBufferDefault)
        return;
    if (!setWaveIoBuffer(waveFile.ioBufferDefault))
        recordError(SEVERITY_ERROR, ERR_PROGRAM, IDS_NO_RESOURCES);
}
} // namespace

uint32_t msToStartByte(uint32_t ms)
{
    if (ms <= 1)
        return 0;
    // 64-bit product: a 32-bit one overflows after 24 s of CD-quality audio.
    const uint64_t offset = uint64_t(ms - 1) * mediaInfo.avgBytesPerSec / 1000u;
    return roundDownToBlock(static_cast<uint32_t>(std::min<uint64_t>(offset, UINT32_MAX)));
}

uint32_t msToEndByte(uint32_t ms)
{
    uint32_t offset = waveFile.dataSize;
    if (ms != player.lengthMs) {
        const uint64_t scaled = uint64_t(ms) * mediaInfo.avgBytesPerSec / 1000u;
        offset = static_cast<uint32_t>(std::min<uint64_t>(scaled, waveFile.dataSize));
    }
    return roundDownToBlock(offset);
}

uint32_t bytesToMs(uint64_t offset)
{
    if (mediaInfo.avgBytesPerSec == 0)
        return 0;
    const double ms = double(offset) / double(mediaInfo.avgBytesPerSec) * 1000.0;
    const double whole = static_cast<double>(static_cast<uint64_t>(ms));
    const uint64_t rounded = static_cast<uint64_t>(whole) + (ms - whole >= 0.5 ? 1 : 0);
    return static_cast<uint32_t>(std::min<uint64_t>(rounded, UINT32_MAX));
}

bool heardOffset(uint64_t *offset)
{
    // The device counts from its open or last reset, and every run starts
    // there at startByte. Its bytes are the source's: a speed scales only the
    // rates of the device's format, never its blocks.
    MMTIME time;
    time.wType = TIME_BYTES;
    if (waveOutGetPosition(waveDevice.deviceHandle, &time, sizeof time) != MMSYSERR_NOERROR ||
        time.wType != TIME_BYTES)
        return false;
    *offset = uint64_t{time.cb} + stream.range.startByte;
    return true;
}

bool heardPositionMs(uint32_t *ms)
{
    uint64_t offset = 0;
    if (!heardOffset(&offset))
        return false;
    RunTail &t = stream.tail;
    if (t.active) {
        if (offset > stream.range.startByte) {
            t.active = false;
        } else {
            const uint64_t passed = uint64_t{GetTickCount() - t.tick} * t.speed / 100u;
            const uint32_t left = t.endMs > t.heardMs ? t.endMs - t.heardMs : 0;
            if (passed < left) {
                *ms = t.endMs - static_cast<uint32_t>(left - passed);
                return true;
            }
        }
    }
    *ms = bytesToMs(offset);
    return true;
}

bool fillBuffer(HMMIO file, int slot)
{
    BufferSlot &s = stream.bufferSlots[slot];
    StreamRange &r = stream.range;
    const HWAVEOUT device = waveDevice.deviceHandle;

    if (file && r.readByte >= r.endByte) {
        if (!s.record)
            return true;
        return releaseBuffer(s.record, true);
    }

    SlotRecord *record = s.record;
    if (record) {
        // A buffer that came back: reuse its blocks.
        if (MMRESULT err = waveOutUnprepareHeader(device, &record->header, sizeof(WAVEHDR))) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_WAVE, err);
            releaseBuffer(record, true);
            return false;
        }
    } else {
        record = newRecord();
        if (!record) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_NO_RESOURCES);
            return false;
        }
        s.record = record;
    }

    uint32_t count = 0;
    if (!file) {
        count = mediaInfo.blockAlign;
        record->endOffset = r.readByte;
        std::fill_n(record->data.begin(), std::min<size_t>(count, record->data.size()),
                    silenceByte());
    } else {
        adjustRepeatCache();
        count = roundDownToBlock(
            static_cast<uint32_t>(std::min<size_t>(r.endByte - r.readByte, bufferCapacity())));
    }
    if (file && waveFile.decoded) {
        if (!readDecodedData(r.readByte, record->data.data(), count)) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_WAVE_OUTPUT_ERROR);
            releaseBuffer(record, false);
            return false;
        }
        record->endOffset = r.readByte + count;
    } else if (file) {
        // Beyond 2 GiB in a large file; the sum may even pass 4 GiB.
        const int64_t at = int64_t{waveFile.dataOffset} + r.readByte;
        if (mmioSeek(file, at, SEEK_SET) != at) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_WAVE_OUTPUT_ERROR);
            releaseBuffer(record, false);
            return false;
        }
        if (mmioRead(file, record->data.data(), static_cast<int32_t>(count)) !=
            static_cast<int32_t>(count)) {
            recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_WAVE_OUTPUT_ERROR);
            releaseBuffer(record, false);
            return false;
        }
        record->endOffset = r.readByte + count;
    }

    WAVEHDR &h = record->header;
    h = WAVEHDR{};
    h.lpData = record->data.data();
    h.dwBufferLength = count;
    h.dwUser = reinterpret_cast<uintptr_t>(record);
    if (waveOutPrepareHeader(device, &h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_WAVE_OUTPUT_ERROR);
        releaseBuffer(record, false);
        return false;
    }
    if (const MMRESULT err = waveOutWrite(device, &h, sizeof(WAVEHDR))) {
        releaseBuffer(record, true);
        if (err == MMSYSERR_NODRIVER && file) {
            // The sound server went away (stopped, or restarting for an
            // update). The file is fine: say why it fell silent, with the
            // server's own reason, and keep it open.
            stream.deviceLost = true;
            recordError(SEVERITY_ERROR, ERR_WAVE, err);
            return false;
        }
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_WAVE_OUTPUT_ERROR);
        return false;
    }
    if (file)
        r.readByte += count;
    s.state = SlotState::Queued;
    return true;
}

bool releaseBuffer(SlotRecord *record, bool unprepare)
{
    if (!record) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_NOT_RELEASED);
        return false;
    }
    if (unprepare && waveOutUnprepareHeader(waveDevice.deviceHandle, &record->header,
                                            sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        // The driver may still hold the audio: keep the blocks rather than
        // free memory it could read.
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_ERROR);
        return false;
    }
    const int slot = slotOf(record);
    delete record;
    if (slot >= 0)
        stream.bufferSlots[slot].record = nullptr;
    return true;
}

int allocatedBufferCount()
{
    int count = 0;
    for (int i = 0; i < usedSlotCount(); ++i)
        if (stream.bufferSlots[i].record)
            ++count;
    return count;
}

void endRunAt(uint32_t endByte)
{
    stream.range.endByte = endByte;
}

bool resetAndDrain()
{
    stream.tail.active = false;
    if (MMRESULT err = waveOutReset(waveDevice.deviceHandle)) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_WAVE, err);
        return false;
    }
    if (allocatedBufferCount() == 0) {
        // Nothing is queued, which is how every run ends. Empty slots left
        // waiting to be filled would keep the idle hook busy until the next
        // play, so mark them idle.
        for (BufferSlot &s : stream.bufferSlots)
            s.state = SlotState::Queued;
        return true;
    }
    for (int i = 0; i < usedSlotCount(); ++i) {
        BufferSlot &s = stream.bufferSlots[i];
        if (s.state == SlotState::NeedsFill && s.record && !releaseBuffer(s.record, true))
            return false;
    }
    for (BufferSlot &s : stream.bufferSlots)
        s.state = SlotState::Queued;

    DWORD start = GetTickCount();
    DWORD now = start;
    int passes = 0;
    while (now - start < DRAIN_TIMEOUT_MS || passes < DRAIN_MIN_PASSES) {
        if (allocatedBufferCount() == 0)
            break;
        MSG msg;
        if (PeekMessage(&msg, engineFrame.window, MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE)) {
            if (static_cast<HWAVEOUT>(msg.wParam) == waveDevice.deviceHandle) {
                const auto *header = reinterpret_cast<const WAVEHDR *>(msg.lParam);
                auto *record = header ? reinterpret_cast<SlotRecord *>(header->dwUser) : nullptr;
                if (slotOf(record) >= 0 && !releaseBuffer(record, true))
                    return false;
            }
        } else {
            // Sleeps until the device posts a buffer back, rather than
            // spinning through the rest of the time.
            const DWORD used = now - start;
            WaitForMessage(engineFrame.window, MM_WOM_DONE, MM_WOM_DONE,
                           used < DRAIN_TIMEOUT_MS ? DRAIN_TIMEOUT_MS - used : 1);
        }
        now = GetTickCount();
        if (now < start)
            start = now;
        ++passes;
    }
    if (allocatedBufferCount() != 0) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_TIMEOUT);
        return false;
    }
    return true;
}

bool pauseIfDeviceLost()
{
    if (!stream.deviceLost)
        return false;
    stream.deviceLost = false;
    // The stream gave every queued buffer back when it failed; the pause
    // takes the position from its last count of what was heard.
    (void)pauseMedia();
    return true;
}

bool streamIdle()
{
    if (player.kind != MediaKind::Wave)
        return false;
    // Once the run has read all it will play, an empty waiting slot has
    // nothing to do until the marks move; reporting it as work would keep
    // the loop spinning through the last seconds of every run.
    const bool nothingLeftToRead =
        player.state == PlayState::Playing && stream.range.readByte >= stream.range.endByte;
    int slot = -1;
    for (int i = 0; i < usedSlotCount() && slot < 0; ++i) {
        const BufferSlot &candidate = stream.bufferSlots[i];
        if (candidate.state == SlotState::NeedsFill && !(nothingLeftToRead && !candidate.record))
            slot = i;
    }
    if (slot < 0)
        return false;

    BufferSlot &s = stream.bufferSlots[slot];
    if (player.state == PlayState::Playing) {
        if (!fillBuffer(waveFile.ioHandle, slot))
            pauseIfDeviceLost();
    } else {
        // Not playing: the slot only waits to give its buffers back. Once it
        // has, it is idle, so the loop can wait instead of polling.
        if (s.record && !releaseBuffer(s.record, true)) {
            flushError(true);
            return true;
        }
        s.state = SlotState::Queued;
    }
    flushError(true);
    return true;
}

LRESULT onWaveDone(HWAVEOUT device, WAVEHDR *header)
{
    if (!waveDevice.isOpen || device != waveDevice.deviceHandle)
        return DefWindowProc(engineFrame.window, MM_WOM_DONE, device,
                             reinterpret_cast<LPARAM>(header));
    auto *record = header ? reinterpret_cast<SlotRecord *>(header->dwUser) : nullptr;
    const int slot = slotOf(record);

    if (player.state != PlayState::Playing) {
        if (slot >= 0)
            releaseBuffer(record, true);
    } else if (slot < 0) {
        recordError(SEVERITY_CLOSES_MEDIA, ERR_PROGRAM, IDS_DEVICE_ERROR);
    } else {
        const uint32_t endOffset = record->endOffset;
        // What is shown is what is heard; the buffer itself came back up to
        // the server's hold ahead of it.
        if (!engineFrame.seekTracking)
            refreshPosition();
        RunTail tail;
        uint64_t heard = 0;
        if (endOffset >= stream.range.endByte && settings.repeat && heardOffset(&heard)) {
            tail.active = true;
            tail.endMs = bytesToMs(stream.range.endByte);
            tail.heardMs = bytesToMs(std::min<uint64_t>(heard, stream.range.endByte));
            tail.tick = GetTickCount();
            tail.speed = currentRecentFile().speed;
        }
        if (endOffset < stream.range.endByte) {
            stream.bufferSlots[slot].state = SlotState::NeedsFill;
            if (!fillBuffer(waveFile.ioHandle, slot))
                pauseIfDeviceLost();
        } else if (releaseBuffer(record, true) && resetAndDrain()) {
            if (settings.repeat) {
                // Releasing a dragged thumb restarts playback itself.
                if (!engineFrame.seekTracking) {
                    setPositions(true, player.lengthMs, player.fromMs, player.fromMs,
                                 player.thruMs);
                    // The resets let the server play out what it holds of
                    // this run before the next is heard.
                    if (playMedia() && player.state == PlayState::Playing)
                        stream.tail = tail;
                }
            } else {
                if (!engineFrame.seekTracking)
                    setPositions(true, player.lengthMs, player.thruMs, player.fromMs,
                                 player.thruMs);
                setPlayState(PlayState::Stopped);
                closeWaveDevice();
            }
        }
    }
    flushError(true);
    return 0;
}
