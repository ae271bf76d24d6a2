/*
 * Decides whether one window may act on another or hear its events. Both checks pass a window
 * acting on itself at once and consult the grants only when the labels differ.
 */
#include "bridge/window_scope.h"

#include <string>

namespace vessa {

bool WindowScope::acts_on_any_window(std::string_view label) const {
    return bool(m_access.admit(label, label, PageOrigin::Local, kActOnOtherWindowsKey));
}

Result<void> WindowScope::check_target(std::string_view caller, std::string_view target) const {
    if (caller == target || acts_on_any_window(caller)) return {};
    return Error{"window `" + std::string(caller) + "` may act only on itself, not on window `" + std::string(target) +
                 "`"};
}

Result<void> WindowScope::check_listen(std::string_view caller, const EventTarget& target) const {
    // A target without a label names no single window, so any caller may listen to it.
    if (!target.label || *target.label == caller || acts_on_any_window(caller)) return {};
    return Error{"window `" + std::string(caller) +
                 "` may listen only to its own events and to those of every window, not to the events of window `" +
                 *target.label + "`"};
}

}  // namespace vessa
