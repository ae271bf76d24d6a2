/*
 * Keeps the listeners of all windows in one vector, in registration order, and matches events to
 * them by name, target and owner. `has_listener` and `publish` share the test in `reaches`, so a
 * question about an event and its delivery follow one rule. Neither `listen` nor `publish` checks
 * names with `valid_event_name`; that is up to the caller.
 */
#include "bridge/event_bus.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/bridge_message.h"

namespace vessa {

// The three labelled kinds give the same target, as only the label is kept. The label is not
// checked against existing windows.
Result<EventTarget> EventTarget::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return Error{"invalid event target: expected an object with `kind`"};
    auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string()) return Error{"invalid event target: missing `kind`"};
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "Any") return any();
    if (k == "WebviewWindow" || k == "Window" || k == "Webview") {
        auto label = value.find("label");
        if (label == value.end() || !label->is_string())
            return Error{"invalid event target: kind `" + k + "` needs a `label` string"};
        return window(label->get<std::string>());
    }
    return Error{"invalid event target: unknown kind `" + k + "`"};
}

// Explicit ASCII ranges keep the result independent of the locale and reject every byte of a
// multi-byte UTF-8 character. "app/tick-1" passes, "app tick" does not.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

// Ids count up and are not reused, so a stale id cannot remove a later listener. Registering the
// same handler twice gives two ids and two deliveries.
std::uint64_t EventBus::listen(std::string owner, std::string event, EventTarget target, std::uint64_t handler) {
    const std::uint64_t id = m_next_id++;
    m_listeners.push_back({id, std::move(owner), std::move(event), std::move(target), handler});
    return id;
}

bool EventBus::unlisten(std::string_view owner, std::string_view event, std::uint64_t id) {
    auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                           [&](const Listener& l) { return l.id == id && l.owner == owner && l.event == event; });
    if (it == m_listeners.end()) return false;
    m_listeners.erase(it);
    return true;
}

void EventBus::drop_owner(std::string_view owner) {
    std::erase_if(m_listeners, [&](const Listener& l) { return l.owner == owner; });
}

// For an event aimed at "main", a listener of "overlay" that wants "overlay" fails on the label;
// one that wants any window passes it but still needs the other-windows rule.
bool EventBus::reaches(const Listener& l, std::string_view event, const EventTarget& target) const {
    if (l.event != event) return false;
    // An event for every window also reaches listeners that named a single label.
    if (!target.label) return true;
    if (l.target.label && *l.target.label != *target.label) return false;
    // Another window's events (its close request, an emit_to meant for it) only for those allowed.
    return l.owner == *target.label || !m_hears_other_windows || m_hears_other_windows(l.owner);
}

bool EventBus::has_listener(std::string_view event, std::string_view label) const {
    const EventTarget target = EventTarget::window(std::string(label));
    return std::any_of(m_listeners.begin(), m_listeners.end(),
                       [&](const Listener& l) { return reaches(l, event, target); });
}

void EventBus::publish(std::string_view event, const EventTarget& target, std::string_view sender,
                       std::string_view payload_json) const {
    if (!m_deliver) return;
    // Each listener gets the payload inside its own envelope.
    std::string head;
    std::string tail;
    bool written = false;
    // Delivery may run page code that registers or removes listeners: walk a copy.
    const std::vector<Listener> listeners = m_listeners;
    // Because of the copy, a listener removed during the loop still gets this event, and one added
    // during it does not.
    for (const Listener& l : listeners) {
        if (!reaches(l, event, target)) continue;
        // The shared parts are encoded at the first match, so an event nobody hears costs no
        // encoding. Only the id differs, as in
        // {"event":"tick","sender":"main","id":7,"payload":null}.
        if (!written) {
            head = "{\"event\":" + to_json_text(std::string(event)) +
                   ",\"sender\":" + to_json_text(std::string(sender)) + ",\"id\":";
            tail = ",\"payload\":";
            // Spliced in unescaped, so it must be complete JSON text; an empty string would break
            // the envelope.
            tail += payload_json;
            tail += '}';
            written = true;
        }
        std::string message = head;
        message += std::to_string(l.id);
        message += tail;
        m_deliver(l.owner, l.handler, message);
    }
}

}  // namespace vessa
