/*
 * Compares address prefixes to hold a window's top frame to local pages after its first request.
 */
#include "core/navigation.h"

namespace vessa {

PageOrigin page_origin(std::string_view url) {
    constexpr std::string_view prefix = "vessa://localhost";
    if (url.substr(0, prefix.size()) != prefix) return PageOrigin::Remote;
    if (url.size() == prefix.size()) return PageOrigin::Local;
    const char next = url[prefix.size()];
    return next == '/' || next == '?' || next == '#' ? PageOrigin::Local : PageOrigin::Remote;
}

bool NavigationRule::allows(std::string_view current, std::string_view target, bool main_frame) {
    if (!main_frame) return true;
    // The first top-frame request uses this up, whatever its target.
    if (!m_started) {
        m_started = true;
        if (target == m_start) return true;
    }
    return page_origin(current) == PageOrigin::Local && page_origin(target) == PageOrigin::Local;
}

}  // namespace vessa
