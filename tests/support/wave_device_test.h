// Small pieces shared by the tests that drive a wave output device directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wave/waveout.h"
#include "platform/win/win.h"

namespace wavetest {

// The `fmt ` chunk of 16-bit stereo PCM at rate.
inline std::vector<uint8_t> stereo16(uint32_t rate)
{
    std::vector<uint8_t> c(18, 0);
    EXPECT_TRUE(writeWaveFormat(c, WAVEFORMAT{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4}));
    c[14] = 16;
    return c;
}

// Waits for the next MM_WOM_DONE; null after timeoutMs.
inline WAVEHDR *waitDone(uint32_t timeoutMs = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    MSG m;
    do {
        if (PeekMessage(&m, nullptr, MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE))
            return reinterpret_cast<WAVEHDR *>(m.lParam);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    return nullptr;
}

} // namespace wavetest
