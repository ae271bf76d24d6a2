/*
 * Turns the window cache into JSON text and back, and holds the rules for updating one entry and
 * placing a window from it. Loading and parsing both end in decode_cache, which accepts an entry
 * only if decode_entry can read each member, so the two share one notion of a malformed file.
 * Saving writes the text made by serialize_window_state, whose member names must match those that
 * decode_entry looks up. The remaining functions work on values passed in and touch no file.
 */
#include "files/window_state_file.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "files/atomic_file.h"
#include "files/store_file.h"

namespace vessa {
namespace {

// Reads one member into out, which is left untouched when the result is false. Integer must be
// narrow enough for its maximum to fit in std::int64_t, as the 32-bit types used here are.
template <typename Integer>
bool read_integer(const nlohmann::json& entry, const char* member, Integer& out) {
    const auto found = entry.find(member);
    if (found == entry.end() || !found->is_number_integer()) return false;
    // Unsigned and signed JSON integers are compared through the wider types to stay exact.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // For a 32-bit unsigned target 4294967295 passes and 4294967296 does not; without the
        // check the cast would wrap it to 0.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) return false;
        out = static_cast<Integer>(value);
        return true;
    }
    const auto value = found->get<std::int64_t>();
    // The parser stores non-negative integers as unsigned, so parsed text comes here only with
    // negative ones. For an unsigned target the lower bound is 0, which refuses -1.
    if (value < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<Integer>::max())) {
        return false;
    }
    out = static_cast<Integer>(value);
    return true;
}

bool read_bool(const nlohmann::json& entry, const char* member, bool& out) {
    const auto found = entry.find(member);
    if (found == entry.end() || !found->is_boolean()) return false;
    out = found->get<bool>();
    return true;
}

std::optional<SavedWindowState> decode_entry(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    SavedWindowState state;
    // The chain stops at the first member that is absent, of the wrong type or out of range; the
    // half-filled state is then thrown away.
    const bool complete =
        read_integer(entry, "width", state.width) && read_integer(entry, "height", state.height) &&
        read_integer(entry, "x", state.x) && read_integer(entry, "y", state.y) &&
        read_integer(entry, "prev_x", state.prev_x) && read_integer(entry, "prev_y", state.prev_y) &&
        read_bool(entry, "maximized", state.maximized) && read_bool(entry, "visible", state.visible) &&
        read_bool(entry, "decorated", state.decorated) && read_bool(entry, "fullscreen", state.fullscreen);
    if (!complete) return std::nullopt;
    // The cut comes after the range check, so 40000 becomes 32767 and the entry is kept, whereas a
    // number too big for the type has already failed it.
    state.width = std::min(state.width, kMaxSavedWindowExtent);
    state.height = std::min(state.height, kMaxSavedWindowExtent);
    return state;
}

// One entry that cannot be read makes the whole file malformed, and a malformed file gives an empty
// cache: the file is taken or left as one.
WindowStateCache decode_cache(const nlohmann::json& object) {
    WindowStateCache cache;
    for (const auto& [label, entry] : object.items()) {
        std::optional<SavedWindowState> state = decode_entry(entry);
        // Entries decoded so far are dropped with the local cache.
        if (!state) return {};
        cache.emplace(label, *state);
    }
    return cache;
}

// Overlap of [start, start + length) with [other, other + other_length); an empty span is a point.
bool spans_overlap(std::int64_t start, std::int64_t length, std::int64_t other, std::int64_t other_length) {
    // The spans are half-open: a point at 1920 is outside [0, 1920) but inside [1920, 4480). The
    // 64-bit parameters matter, because a 32-bit corner plus an unsigned 32-bit length can pass
    // the 32-bit range.
    if (length == 0) return other <= start && start < other + other_length;
    return start < other + other_length && other < start + length;
}

}  // namespace

WindowStateCache load_window_state(const std::filesystem::path& path) {
    const std::optional<nlohmann::json> object = read_json_object_file(path);
    return object ? decode_cache(*object) : WindowStateCache{};
}

WindowStateCache parse_window_state(std::string_view text) {
    // With exceptions off, a syntax error yields a discarded value, for which is_object() is
    // false, so it takes the same way out as a non-object.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_object() ? decode_cache(value) : WindowStateCache{};
}

std::string serialize_window_state(const WindowStateCache& cache) {
    // ordered_json keeps members as inserted; the plain json type would sort them by name.
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    for (const auto& [label, state] : cache) {
        // Each inner pair starts with a string, so the library builds an object from the list
        // rather than an array of arrays.
        file[label] = {
            {"width", state.width},
            {"height", state.height},
            {"x", state.x},
            {"y", state.y},
            {"prev_x", state.prev_x},
            {"prev_y", state.prev_y},
            {"maximized", state.maximized},
            {"visible", state.visible},
            {"decorated", state.decorated},
            {"fullscreen", state.fullscreen},
        };
    }
    return to_profile_text(file);
}

Result<void> save_window_state(const std::filesystem::path& path, const WindowStateCache& cache) {
    return save_profile_file(path, serialize_window_state(cache));
}

bool on_any_monitor(const SavedWindowState& state, const std::vector<ScreenRect>& monitors) {
    // Both axes must overlap on the same monitor; sharing columns with one and rows with another
    // is not enough. An empty monitor list gives false.
    return std::any_of(monitors.begin(), monitors.end(), [&](const ScreenRect& monitor) {
        return spans_overlap(state.x, state.width, monitor.x, monitor.width) &&
               spans_overlap(state.y, state.height, monitor.y, monitor.height);
    });
}

ScreenPoint restore_position(const SavedWindowState& state) {
    return state.maximized ? ScreenPoint{state.prev_x, state.prev_y} : ScreenPoint{state.x, state.y};
}

void record_move(SavedWindowState& state, std::int32_t x, std::int32_t y) {
    // The old corner has to be saved before x and y are overwritten. Only one step is kept: after
    // moves to (30, 40) and (50, 60) the previous corner is (30, 40).
    state.prev_x = state.x;
    state.prev_y = state.y;
    state.x = x;
    state.y = y;
}

// Updates only the kinds named in flags, and never prev_x or prev_y, which change through
// record_move.
void refresh_window_state(SavedWindowState& state, const ObservedWindow& window, std::uint32_t flags) {
    if (flags & kStateMaximized) state.maximized = window.maximized;
    if (flags & kStateFullscreen) state.fullscreen = window.fullscreen;
    if (flags & kStateDecorations) state.decorated = window.decorated;
    if (flags & kStateVisible) state.visible = window.visible;
    // Size and position also need this: a maximized window at (-8, -8) would otherwise replace the
    // corner and size it had before.
    const bool restored = !window.maximized && !window.minimized;
    if ((flags & kStateSize) && restored && window.width > 0 && window.height > 0) {
        state.width = window.width;
        state.height = window.height;
    }
    if ((flags & kStatePosition) && restored) {
        state.x = window.x;
        state.y = window.y;
    }
}

// The previous corner starts equal to the current one, so restore_position gives a usable point
// even if the window is first seen maximized.
SavedWindowState first_window_state(const ObservedWindow& window) {
    return SavedWindowState{
        .width = window.width,
        .height = window.height,
        .x = window.x,
        .y = window.y,
        .prev_x = window.x,
        .prev_y = window.y,
        .maximized = window.maximized,
        .visible = window.visible,
        .decorated = window.decorated,
        .fullscreen = window.fullscreen,
    };
}

}  // namespace vessa
