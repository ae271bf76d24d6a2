#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "plugins/store_plugin.h"
#include "plugins/window_state_plugin.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

// A second copy of the program hands its launch to the running one and ends while the plugins are
// set up, before these two are: whatever exit event it may still deliver must not touch the
// running copy's files.
TEST(ProfilePlugins, WriteNothingAtExitUnlessSetUp) {
    const fs::path folder = fs::temp_directory_path() / ("parlando-profile-plugins-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    {
        StorePlugin store(folder);
        WindowStatePlugin window_state(folder / ".window-state.json");
        store.exit();
        window_state.exit();
    }
    EXPECT_FALSE(fs::exists(folder));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace vessa
