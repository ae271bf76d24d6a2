#pragma once
// The window-state file: the size, place and flags of every window, by window label, kept across
// runs so that a window opened again under the same label comes back as it was left.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vessa {

struct SavedWindowState {
    std::uint32_t width = 0;  // inner size, physical pixels
    std::uint32_t height = 0;
    std::int32_t x = 0;  // outer top-left corner, physical screen pixels
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // the corner before the last move: where a maximized window goes back to
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const SavedWindowState&) const = default;
    // The state of a window never seen; holding it is the same as holding nothing.
    bool is_empty() const { return *this == SavedWindowState{}; }
};

// Which kinds of state are tracked. Every window tracks all of them.
enum StateFlags : std::uint32_t {
    kStateSize = 1,
    kStatePosition = 2,
    kStateMaximized = 4,
    kStateVisible = 8,
    kStateDecorations = 16,
    kStateFullscreen = 32,
    kStateAll = 63,
};

using WindowStateCache = std::map<std::string, SavedWindowState, std::less<>>;

// Larger inner sizes in a file are cut down to this on reading: no screen is that big, and a
// window asked for a size of billions of pixels would try to allocate it.
inline constexpr std::uint32_t kMaxSavedWindowExtent = 32767;

// The cache kept in the file at `path`. A missing, unreadable or malformed file, or one that is not
// an object, gives an empty cache. So does a file with any entry that is not an object with every
// member above as an integer in its type's range (or a boolean): such a file is malformed.
WindowStateCache load_window_state(const std::filesystem::path& path);
WindowStateCache parse_window_state(std::string_view text);
// Labels in ascending order, members in the order of SavedWindowState, in the profile text form.
std::string serialize_window_state(const WindowStateCache& cache);
// Creates the folder (and missing parents) and replaces the file atomically.
Result<void> save_window_state(const std::filesystem::path& path, const WindowStateCache& cache);

// A monitor's area, or any rectangle in physical screen pixels.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// Whether the saved rectangle overlaps the area of any monitor, that is whether the saved place is
// still on a screen. A rectangle of zero width or height is taken as its line or corner point.
bool on_any_monitor(const SavedWindowState& state, const std::vector<ScreenRect>& monitors);

// Where a restored window is moved: a maximized one to its place before maximizing, so that it
// maximizes on the monitor it was on and un-maximizes to where it was.
ScreenPoint restore_position(const SavedWindowState& state);

// What the shell sees of a window when it records it.
struct ObservedWindow {
    std::uint32_t width = 0;  // inner size
    std::uint32_t height = 0;
    std::int32_t x = 0;  // outer position
    std::int32_t y = 0;
    bool maximized = false;
    bool minimized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

// A window moved to (x, y): the old place becomes the previous one.
void record_move(SavedWindowState& state, std::int32_t x, std::int32_t y);

// A close request (or the exit) refreshes the entry: the flags always, the size only from a window
// that is neither maximized nor minimized and has an area, the position only from a window that is
// neither maximized nor minimized (those report a place that is not the one to come back to).
void refresh_window_state(SavedWindowState& state, const ObservedWindow& window, std::uint32_t flags = kStateAll);

// The first record of a window that has no saved state: everything as it is now.
SavedWindowState first_window_state(const ObservedWindow& window);

}  // namespace vessa
