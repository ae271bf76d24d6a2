#pragma once

#include <string_view>

namespace crash {

// Severity of an event, as the ingestion service names it.
enum class Level {
    debug,
    info,
    warning,
    error,
    fatal,
};

constexpr std::string_view to_string(Level level) noexcept {
    switch (level) {
        case Level::debug:
            return "debug";
        case Level::info:
            return "info";
        case Level::warning:
            return "warning";
        case Level::error:
            return "error";
        case Level::fatal:
            return "fatal";
    }
    return "error";
}

}  // namespace crash
