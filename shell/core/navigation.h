#pragma once
// Where a page comes from, and where a window's top frame may go.
#include <string>
#include <string_view>

#include "core/access_rules.h"

namespace vessa {

/// The origin of a page by its address: Local exactly for scheme "vessa" and host "localhost"
/// (no user, no port), Remote for everything else.
PageOrigin page_origin(std::string_view url);

/// The navigation rule of one window: its start page loads whatever it is, once; after that the top
/// frame moves only between the program's own pages. Frames inside the page go where they like (the
/// grants keep them from the commands).
class NavigationRule {
public:
    explicit NavigationRule(std::string start) : m_start(std::move(start)) {}

    /// Whether the window may go from `current` to `target`. The first top-frame request counts as
    /// the start page's load when it asks for the start address.
    bool allows(std::string_view current, std::string_view target, bool main_frame);

private:
    std::string m_start;
    bool m_started = false;
};

}  // namespace vessa
