/*
 * Turns a session's state into the JSON payload of one update. to_json() is const and leaves
 * `init` as it is, so whoever sends the first update has to clear it.
 */
#include "crash/session.h"

namespace crash {

std::string_view to_string(SessionStatus status) noexcept {
    switch (status) {
        case SessionStatus::Ok:
            return "ok";
        case SessionStatus::Exited:
            return "exited";
        case SessionStatus::Crashed:
            return "crashed";
        case SessionStatus::Abnormal:
            return "abnormal";
    }
    return "ok";
}

nlohmann::json Session::to_json(Clock::time_point timestamp) const {
    nlohmann::json payload = {
        {"sid", sid},
        {"init", init},
        {"started", rfc3339(started)},
        {"timestamp", rfc3339(timestamp)},
        {"status", to_string(status)},
        {"errors", errors},
        {"attrs", {{"release", release}, {"environment", environment}}},
    };
    // Without a `did` the key is absent, not null.
    if (did) payload["did"] = *did;
    if (status != SessionStatus::Ok) {
        const auto elapsed = std::chrono::duration<double>(timestamp - started).count();
        // If `timestamp` lies before `started`, the duration is reported as 0, not as a negative
        // number.
        payload["duration"] = elapsed < 0 ? 0.0 : elapsed;
    }
    return payload;
}

}  // namespace crash
