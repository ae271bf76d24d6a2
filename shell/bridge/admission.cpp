#include "bridge/admission.h"

namespace vessa {

PageOrigin page_origin(std::string_view url) {
    constexpr std::string_view prefix = "vessa://localhost";
    if (url.substr(0, prefix.size()) != prefix) return PageOrigin::Remote;
    if (url.size() == prefix.size()) return PageOrigin::Local;
    const char next = url[prefix.size()];
    return next == '/' || next == '?' || next == '#' ? PageOrigin::Local : PageOrigin::Remote;
}

}  // namespace vessa
