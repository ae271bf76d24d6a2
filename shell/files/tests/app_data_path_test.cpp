/*
 * Checks how the data folder is chosen from two environment values and how a store name becomes a
 * path inside it. The first test passes the values as arguments, so the real environment plays no
 * part. The second builds a real tree with symbolic links in a temporary folder, because the
 * refusal of links depends on what is on the disk.
 */
#include "files/app_data_path.h"

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace vessa {
namespace {

using testing_support::TempFolder;

TEST(AppDataPath, FolderFromTheEnvironment) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;  // nullptr: an error
    };
    // An absolute first value wins, with or without a final slash. Unset, empty or relative, it
    // gives way to .local/share under the home folder; with no home either, the result is an
    // error.
    const Case cases[] = {
        {"/data", "/home/ann", "/data/com.tavelle.parlando"},
        {"/data/", "/home/ann", "/data/com.tavelle.parlando"},
        {nullptr, "/home/ann", "/home/ann/.local/share/com.tavelle.parlando"},
        {"", "/home/ann", "/home/ann/.local/share/com.tavelle.parlando"},
        {"relative/dir", "/home/ann", "/home/ann/.local/share/com.tavelle.parlando"},
        {nullptr, nullptr, nullptr},
        {nullptr, "", nullptr},
    };
    for (const Case& c : cases) {
        const auto folder = app_data_folder("com.tavelle.parlando", c.xdg, c.home);
        if (c.expected == nullptr) {
            EXPECT_FALSE(folder) << (c.home ? c.home : "(unset)");
        } else {
            ASSERT_TRUE(folder) << folder.error().message;
            EXPECT_EQ(folder.value(), c.expected);
        }
    }
    // Both folder values are valid here, so the refusal can come from the identifier alone.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(app_data_folder(bad, "/data", "/home/ann")) << bad;
}

TEST(AppDataPath, StoreNamesResolveOnlyInsideTheFolder) {
    TempFolder root;
    const auto folder = root / "app";
    std::filesystem::create_directories(folder / "existing");
    std::filesystem::create_directories(root / "outside");
    std::filesystem::create_directory_symlink(root / "outside", folder / "escape");
    // This link stays inside the folder, yet "alias/x.json" must be refused too: being a link is
    // enough, wherever it leads.
    std::filesystem::create_directory_symlink(folder / "existing", folder / "alias");
    // The target is not created, so a check that follows links would take this name for a free
    // one.
    std::filesystem::create_symlink(root / "outside" / "secret.json", folder / "dangling.json");

    struct Case {
        std::string name;
        const char* expected;  // relative to the folder; nullptr: refused
    };
    // Names are normalised before they are judged: "a/../b.json" becomes "b.json", while "a/.."
    // comes down to the folder itself and "a/../../b" climbs above it. The explicit length of 3
    // keeps the zero byte in the string.
    const Case cases[] = {
        {"settings.json", "settings.json"},
        {"auth.json", "auth.json"},
        {"./auth.json", "auth.json"},
        {"sub/dir/x.json", "sub/dir/x.json"},
        {"a//b.json", "a/b.json"},
        {"a/../b.json", "b.json"},
        {"existing/x.json", "existing/x.json"},
        {"alias/x.json", nullptr},
        {"", nullptr},
        {"../x", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"a/..", nullptr},
        {"sub/", nullptr},
        {"a/../../b", nullptr},
        {"/etc/passwd", nullptr},
        {std::string("a\0b", 3), nullptr},
        {"escape/x.json", nullptr},
        {"escape", nullptr},
        {"dangling.json", nullptr},
    };
    for (const Case& c : cases) {
        const auto resolved = resolve_store_path(folder, c.name);
        if (c.expected == nullptr) {
            EXPECT_FALSE(resolved) << "'" << c.name << "' resolved to " << resolved.value();
            // EXPECT_FALSE does not end the test, and a result that holds a path has no error to
            // look at.
            if (!resolved) {
                EXPECT_NE(resolved.error().message.find("Refusing the store name"), std::string::npos);
            }
        } else {
            ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().message;
            EXPECT_EQ(resolved.value(), folder / c.expected) << c.name;
        }
    }
    // Nothing is created by resolving, and the folder need not exist yet (a first run).
    EXPECT_FALSE(std::filesystem::exists(folder / "sub"));
    const auto first_run = resolve_store_path(root / "not-yet", "sub/auth.json");
    ASSERT_TRUE(first_run) << first_run.error().message;
    EXPECT_EQ(first_run.value(), root / "not-yet" / "sub" / "auth.json");
}

}  // namespace
}  // namespace vessa
