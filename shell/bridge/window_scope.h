#pragma once
// Which windows a page may act on. The window that holds the grant to destroy windows (the main
// window, which opens and closes every other) may act on any window by its label; every other window
// acts only on itself: its window commands name its own label, it listens only to events of every
// window or of its own, and it never receives or holds back another window's events. The rule is
// read from the grants, never from label names.
#include <string_view>

#include "bridge/event_bus.h"
#include "core/access_authority.h"
#include "core/result.h"

namespace vessa {

/// The grant that lets a window act on other windows.
inline constexpr char kActOnOtherWindowsKey[] = "plugin:window|destroy";

class WindowScope {
public:
    explicit WindowScope(const AccessAuthority& access) : m_access(access) {}

    /// Whether the page in window `label` (one of the program's own pages) may act on other windows.
    bool acts_on_any_window(std::string_view label) const;
    /// A window command of `caller` that names the window `target`.
    Result<void> check_target(std::string_view caller, std::string_view target) const;
    /// A listener that `caller` registers for the events of `target`.
    Result<void> check_listen(std::string_view caller, const EventTarget& target) const;

private:
    const AccessAuthority& m_access;
};

}  // namespace vessa
