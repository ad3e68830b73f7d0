// Test entry: a Qt application on the offscreen platform, the simulated wave
// device, and private runtime and settings directories for this process.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {
std::string makePrivateDir(const char *what)
{
    std::string templ = (std::filesystem::temp_directory_path() / "lumeta-test-XXXXXX").string();
    char *made = mkdtemp(templ.data());
    if (!made)
        std::abort();
    std::filesystem::permissions(made, std::filesystem::perms::owner_all);
    return std::string(made) + "/" + what;
}
} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Unit tests always run on the simulated device; the sound tests start
    // their programs with a backend of their own.
    setenv("LUMETA_AUDIO", "sim", 1);
    const std::string runtime = makePrivateDir("runtime");
    const std::string config = makePrivateDir("config");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(config);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    testenv::runtimeDir = runtime;
    testenv::configDir = config;

    QApplication qapp(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
