/*
 * Pins down the window-state code from three sides: the exact JSON text, the reading of good and
 * malformed input, and the geometry and update rules. The file tests work inside a TempFolder,
 * while the others call the functions on plain values. Table-driven tests run small Case rows
 * through one loop and sit on the edges of ranges, where a changed comparison would show first.
 * The expected texts and numbers are written out by hand, so a change to the format or to a limit
 * has to be made here too.
 */
#include "files/window_state_file.h"

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace vessa {
namespace {

using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;

// Every member differs from its default except visible and fullscreen. The negative x stands for a
// place left of the origin, and prev_x and prev_y differ from x and y so that a test can tell
// which pair was used.
const SavedWindowState kMain{.width = 1280,
                             .height = 720,
                             .x = -1920,
                             .y = 40,
                             .prev_x = 100,
                             .prev_y = 50,
                             .maximized = true,
                             .visible = true,
                             .decorated = false,
                             .fullscreen = false};

TEST(WindowStateFile, TextFormKeepsTheMemberOrder) {
    EXPECT_EQ(serialize_window_state({}), "{}");
    const WindowStateCache cache{{"main", kMain}, {"overlay:translation-de", SavedWindowState{}}};
    // "main" sorts before "overlay:...", and the second entry shows the defaults: visible and
    // decorated are written as true although nothing set them. The text ends at the closing brace,
    // without a line feed.
    EXPECT_EQ(serialize_window_state(cache),
              "{\n"
              "  \"main\": {\n"
              "    \"width\": 1280,\n    \"height\": 720,\n    \"x\": -1920,\n    \"y\": 40,\n"
              "    \"prev_x\": 100,\n    \"prev_y\": 50,\n    \"maximized\": true,\n    \"visible\": true,\n"
              "    \"decorated\": false,\n    \"fullscreen\": false\n"
              "  },\n"
              "  \"overlay:translation-de\": {\n"
              "    \"width\": 0,\n    \"height\": 0,\n    \"x\": 0,\n    \"y\": 0,\n"
              "    \"prev_x\": 0,\n    \"prev_y\": 0,\n    \"maximized\": false,\n    \"visible\": true,\n"
              "    \"decorated\": true,\n    \"fullscreen\": false\n"
              "  }\n"
              "}");
    EXPECT_TRUE(SavedWindowState{}.is_empty());
    EXPECT_FALSE(kMain.is_empty());
    EXPECT_EQ(kStateSize | kStatePosition | kStateMaximized | kStateVisible | kStateDecorations | kStateFullscreen,
              kStateAll);
    // 1 + 2 + 4 + 8 + 16 + 32 = 63, so a new flag needs a new kStateAll.
    EXPECT_EQ(kStateAll, 63u);
}

TEST(WindowStateFile, SaveAndLoadRoundTrip) {
    TempFolder folder;
    // The "profile" folder does not exist yet, so saving has to create it.
    const auto path = folder / "profile" / ".window-state.json";
    WindowStateCache cache{{"main", kMain}, {"qr-code-window", SavedWindowState{.width = 300, .height = 340}}};
    // These values sit on the limits: 32767 is the largest width that loading leaves uncut, and
    // the corners use both ends of the signed 32-bit range.
    cache["extreme"] = SavedWindowState{
        .width = 32767, .height = 1, .x = INT32_MIN, .y = INT32_MAX, .prev_x = INT32_MAX, .prev_y = INT32_MIN};
    ASSERT_TRUE(save_window_state(path, cache));
    EXPECT_EQ(read_text(path), serialize_window_state(cache));
    EXPECT_EQ(load_window_state(path), cache);
}

TEST(WindowStateFile, BadFilesGiveAnEmptyCache) {
    TempFolder folder;
    EXPECT_TRUE(load_window_state(folder / "missing.json").empty());
    // Loading must not create the file it failed to find.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.json"));
    // A folder given in place of a file counts as unreadable, not as an error to the caller.
    EXPECT_TRUE(load_window_state(folder.path()).empty());
    // "[]" and "42" are valid JSON but not objects; the others fail to parse, the last because
    // 1e400 is beyond the range of a double.
    for (const char* text : {"", "{", "[]", "42", "{\"main\": {\"width\": 1,}}", "{\"main\": {\"width\": 1e400}}"}) {
        write_text(folder / "bad.json", text);
        EXPECT_TRUE(load_window_state(folder / "bad.json").empty()) << text;
    }
}

// Each entry replaces one member of a good entry beside another good one; big sizes are cut, and
// one bad entry makes the whole file malformed: nothing of it is kept.
TEST(WindowStateFile, OneBadEntryMakesTheWholeFileMalformed) {
    // Width is left out here because each case puts its own in front.
    const std::string good_members =
        "\"height\": 600, \"x\": 1, \"y\": 2, \"prev_x\": 3, \"prev_y\": 4, "
        "\"maximized\": false, \"visible\": true, \"decorated\": true, \"fullscreen\": false";
    struct Case {
        const char* width;
        bool kept;
        std::uint32_t expected_width;
    };
    // 4294967295 still fits the unsigned 32-bit type and is then cut to 32767, while 4294967296 is
    // one too many and is refused. 800.0 is refused as well, since JSON numbers with a fraction
    // part are stored as floating point.
    const Case cases[] = {
        {"800", true, 800},     {"0", true, 0},        {"4294967295", true, kMaxSavedWindowExtent},
        {"40000", true, 32767}, {"-1", false, 0},      {"4294967296", false, 0},
        {"800.0", false, 0},    {"\"800\"", false, 0}, {"null", false, 0},
        {"true", false, 0},
    };
    for (const Case& c : cases) {
        const auto cache = parse_window_state("{\"w\": {\"width\": " + std::string(c.width) + ", " + good_members +
                                              "}, \"ok\": {\"width\": 5, " + good_members + "}}");
        EXPECT_EQ(cache.contains("w"), c.kept) << c.width;
        // The sound neighbour shares the fate of "w": it is kept or lost together with it.
        EXPECT_EQ(cache.contains("ok"), c.kept) << c.width;
        if (c.kept && cache.contains("w")) {
            EXPECT_EQ(cache.at("w").width, c.expected_width);
        }
    }
    // Each entry is bad in its own way: not an object, x one above the signed maximum, members
    // absent, and a number for a boolean. The repeated "x" and "visible" work because the parser
    // keeps the last value of a duplicate member. Decoding gives up at the first bad entry.
    const auto other = parse_window_state("{\"a\": 1, \"b\": {\"width\": 1, " + good_members +
                                          ", \"x\": 2147483648}"
                                          ", \"c\": {\"height\": 1}, \"d\": {\"width\": 1, " +
                                          good_members + ", \"visible\": 1}}");
    EXPECT_TRUE(other.empty());
}

TEST(WindowStateFile, MonitorTestAndRestorePosition) {
    // Two monitors side by side: the second covers x from 1920 to 4479 and y from 0 to 1439, so it
    // reaches lower than the first.
    const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    struct Case {
        std::int32_t x, y;
        std::uint32_t width, height;
        bool on_screen;
    };
    // At x = -799 a width of 800 ends just before 1 and shares column 0 with the first monitor; at
    // -800 it ends just before 0 and shares nothing. The last two rows would overflow 32-bit sums:
    // INT32_MIN + UINT32_MAX is 2147483647, so that rectangle covers both monitors.
    const Case cases[] = {
        {100, 100, 800, 600, true},
        {-799, 0, 800, 600, true},
        {-800, 0, 800, 600, false},
        {4480, 0, 800, 600, false},
        {4479, 1439, 10, 10, true},
        {0, 1080, 800, 600, false},
        {1920, 1080, 800, 600, true},
        {0, 1440, 800, 600, false},
        {3000, 2000, 0, 0, false},
        {500, 500, 0, 0, true},
        {INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX, false},
        {INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX, true},
    };
    for (const Case& c : cases) {
        const SavedWindowState state{.width = c.width, .height = c.height, .x = c.x, .y = c.y};
        EXPECT_EQ(on_any_monitor(state, monitors), c.on_screen) << c.x << "," << c.y << " " << c.width;
    }
    EXPECT_FALSE(on_any_monitor(kMain, {}));
    // kMain is maximized, so its previous corner is used; with the flag cleared below, its current
    // corner is.
    EXPECT_EQ(restore_position(kMain), (ScreenPoint{100, 50}));
    SavedWindowState normal = kMain;
    normal.maximized = false;
    EXPECT_EQ(restore_position(normal), (ScreenPoint{-1920, 40}));
}

TEST(WindowStateFile, MovesAndRefreshes) {
    SavedWindowState state = first_window_state({.width = 800, .height = 600, .x = 10, .y = 20});
    EXPECT_EQ(state, (SavedWindowState{.width = 800, .height = 600, .x = 10, .y = 20, .prev_x = 10, .prev_y = 20}));
    record_move(state, 30, 40);
    EXPECT_EQ(restore_position(state), (ScreenPoint{30, 40}));
    EXPECT_EQ(state.prev_x, 10);
    EXPECT_EQ(state.prev_y, 20);

    struct Case {
        ObservedWindow window;
        SavedWindowState expected;
    };
    const SavedWindowState before{.width = 800, .height = 600, .x = 30, .y = 40, .prev_x = 10, .prev_y = 20};
    // In order: a normal window updates everything but the previous corner; a maximized one
    // changes only the flag; a minimized one changes nothing, as its other flags match; a zero
    // width keeps the old size but still takes the new position.
    const Case cases[] = {
        {{.width = 900, .height = 700, .x = 50, .y = 60, .visible = false, .decorated = false, .fullscreen = true},
         {.width = 900,
          .height = 700,
          .x = 50,
          .y = 60,
          .prev_x = 10,
          .prev_y = 20,
          .visible = false,
          .decorated = false,
          .fullscreen = true}},
        {{.width = 2560, .height = 1400, .x = -8, .y = -8, .maximized = true},
         {.width = 800, .height = 600, .x = 30, .y = 40, .prev_x = 10, .prev_y = 20, .maximized = true}},
        {{.width = 160, .height = 28, .x = -32000, .y = -32000, .minimized = true}, before},
        {{.width = 0, .height = 700, .x = 50, .y = 60},
         {.width = 800, .height = 600, .x = 50, .y = 60, .prev_x = 10, .prev_y = 20}},
    };
    for (const Case& c : cases) {
        SavedWindowState refreshed = before;
        refresh_window_state(refreshed, c.window);
        EXPECT_EQ(refreshed, c.expected);
    }
    SavedWindowState untouched = before;
    // The observed window differs in nearly everything, yet with this mask only visible may
    // change.
    refresh_window_state(untouched, cases[0].window, kStateVisible);
    EXPECT_EQ(untouched,
              (SavedWindowState{
                  .width = 800, .height = 600, .x = 30, .y = 40, .prev_x = 10, .prev_y = 20, .visible = false}));
}

}  // namespace
}  // namespace vessa
