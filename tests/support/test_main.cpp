// Test entry: a Qt application on the offscreen platform, the simulated wave
// device, and private runtime and settings directories for this process.
#include <QApplication>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Unit tests always run on the simulated device; the sound tests start
    // their programs with a backend of their own.
    setenv("LUMETA_AUDIO", "sim", 1);
    const std::string runtime = testenv::makeTempDir() + "/runtime";
    const std::string config = testenv::makeTempDir() + "/config";
    const std::string cache = testenv::makeTempDir() + "/cache";
    if (!rig::makeDirs(runtime) || !rig::makeDirs(config))
        std::abort();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Waveforms of the files the tests open stay out of the user's cache.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    testenv::runtimeDir = runtime;
    testenv::configDir = config;

    QApplication qapp(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
