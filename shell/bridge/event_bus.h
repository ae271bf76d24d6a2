#pragma once
// The listeners of every page and who receives an event. Plain C++: how a message reaches a page is
// given to it once, by whoever owns the pages.
//
// An event has a target: every window (emit) or one window by label (emit_to, and the shell's own
// window events such as "vessa://close-requested" of that window). A listener names a target too:
// Any receives every event of its name; a window label receives the events of that name whose target
// is that window, and every event sent to all windows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace vessa {

/// Whom an event is for / which events a listener wants.
struct EventTarget {
    std::optional<std::string> label;  // nullopt: any window
    static EventTarget any() { return {}; }
    static EventTarget window(std::string label) { return {std::move(label)}; }
    /// Reads {kind: "Any"} or {kind: "WebviewWindow" | "Window" | "Webview", label}.
    static Result<EventTarget> from_json(const nlohmann::json& value);
};

/// Whether `name` may be an event name: non-empty, letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

class EventBus {
public:
    /// Runs the page function `handler` of the window `owner` with the JSON text `message`.
    using Deliver = std::function<void(const std::string& owner, std::uint64_t handler, const std::string& message)>;
    /// Whether the page of window `owner` may hear the events sent to other windows.
    using HearsOtherWindows = std::function<bool(std::string_view owner)>;

    /// An event sent to one window reaches the listeners of that window and of the windows this
    /// says yes for; with none set, every window's listeners (as to every window).
    void set_hears_other_windows(HearsOtherWindows rule) { m_hears_other_windows = std::move(rule); }
    /// How a message reaches a listener's page; until one is set, events reach no page.
    void set_deliver(Deliver deliver) { m_deliver = std::move(deliver); }

    /// Registers a listener of window `owner`; answers the listener's id.
    std::uint64_t listen(std::string owner, std::string event, EventTarget target, std::uint64_t handler);
    /// Removes a listener of `owner` (a page cannot remove another page's listeners).
    bool unlisten(std::string_view owner, std::string_view event, std::uint64_t id);
    /// Drops every listener of a window whose page is gone or started again.
    void drop_owner(std::string_view owner);
    /// Whether an event `event` for window `label` would reach any listener (a close request is held
    /// back only by a listener that may hear it).
    bool has_listener(std::string_view event, std::string_view label) const;
    /// Delivers `payload_json` (JSON text, passed on as it is: the shell never reads a payload) to
    /// every listener the event reaches, in the order they were registered. Each delivery names the
    /// window that raised the event as `sender`: the label of the page that emitted it, known from its
    /// transport, or for the shell's own window events the window they are about. A page cannot set
    /// it, so a listener can tell the main window's events from another page's copies.
    void publish(std::string_view event, const EventTarget& target, std::string_view sender,
                 std::string_view payload_json = "null") const;

    std::size_t size() const { return m_listeners.size(); }

private:
    struct Listener {
        std::uint64_t id;
        std::string owner;
        std::string event;
        EventTarget target;
        std::uint64_t handler;
    };
    bool reaches(const Listener& l, std::string_view event, const EventTarget& target) const;
    std::vector<Listener> m_listeners;
    HearsOtherWindows m_hears_other_windows;
    Deliver m_deliver;
    std::uint64_t m_next_id = 1;
};

}  // namespace vessa
