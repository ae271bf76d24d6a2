#pragma once

#include <string_view>

namespace crash {

// Severity of an event, as the ingestion service names it.
enum class Level {
    Debug,
    Info,
    Warning,
    Error,
    Fatal,
};

constexpr std::string_view to_string(Level level) noexcept {
    switch (level) {
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info";
        case Level::Warning:
            return "warning";
        case Level::Error:
            return "error";
        case Level::Fatal:
            return "fatal";
    }
    return "error";
}

}  // namespace crash
