#pragma once

#include "crash/timestamp.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace crash {

enum class SessionStatus {
    Ok,
    Exited,
    Crashed,
    Abnormal,
};

std::string_view to_string(SessionStatus status) noexcept;

// One release-health session: in application mode it covers the whole process run.
struct Session {
    std::string sid;
    std::optional<std::string> did;
    Clock::time_point started;
    SessionStatus status = SessionStatus::Ok;
    std::uint32_t errors = 0;
    std::string release;
    std::string environment;
    // True until the first update has been produced: the service learns of the session from it.
    bool init = true;

    // The payload of a "session" item as of `timestamp`; a final update (any status but ok) also
    // carries the duration in seconds.
    nlohmann::json to_json(Clock::time_point timestamp) const;
};

}  // namespace crash
