// The fixture shared by the tests that drive an MCI device through
// mciSendCommand on the simulated wave device: open, status, the
// notifications posted to the queue, and running the clock until one comes.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/testing.h"
#include "platform/mci/mci.h"
#include "platform/wave/waveout_sim.h"
#include "platform/win/win.h"
#include "tests/support/test_env.h"

namespace mcitest {

class MciDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(wave::selectBackend("sim"));
        testing_hooks::useTestClock(&clock);
        sim::reset();
        dir = testenv::makeTempDir();
        takeNotices();
    }
    void TearDown() override
    {
        mciSendCommand(MCI_ALL_DEVICE_ID, MCI_CLOSE, 0, nullptr);
        takeNotices();
        testing_hooks::useTestClock(nullptr);
    }
    std::vector<WPARAM> takeNotices()
    {
        std::vector<WPARAM> out;
        MSG m;
        while (PeekMessage(&m, nullptr, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE))
            out.push_back(m.wParam);
        return out;
    }
    MCIERROR open(const std::string &path, MCIDEVICEID *id)
    {
        MCI_OPEN_PARMS p;
        p.lpstrElementName = path.c_str();
        const MCIERROR rc = mciSendCommand(0, MCI_OPEN, MCI_OPEN_ELEMENT | MCI_WAIT, &p);
        *id = p.wDeviceID;
        return rc;
    }
    DWORD status(MCIDEVICEID id, DWORD item)
    {
        MCI_STATUS_PARMS s;
        s.dwItem = item;
        EXPECT_EQ(mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, &s), 0u) << item;
        return s.dwReturn;
    }
    // Moves the simulated clock until a notice comes; the device's feeder
    // (and a synthesizer) run on their own thread, so real time passes too.
    std::vector<WPARAM> runUntilNotice(uint32_t maxMs)
    {
        for (uint32_t t = 0; t < maxMs; t += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sim::advance(10);
            std::vector<WPARAM> n = takeNotices();
            if (!n.empty())
                return n;
        }
        return {};
    }

    testing_hooks::TestClock clock;
    std::string dir;
};

} // namespace mcitest
