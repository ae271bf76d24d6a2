#pragma once

#include <cstdio>
#include <string_view>

namespace crash {

// Diagnostics of the client itself, on standard error, only when the debug option is on.
// Callers never pass keys, auth headers or proxy addresses (which may hold credentials).
inline void debug_log(bool enabled, std::string_view text) {
    if (enabled) std::fprintf(stderr, "[crash] %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace crash
