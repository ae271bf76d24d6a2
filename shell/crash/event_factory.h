#pragma once

#include "crash/level.h"
#include "crash/timestamp.h"

#include <nlohmann/json.hpp>
#include <string>

namespace crash {

// Builds the parts every event shares: ids, release, environment, platform, SDK and the os/device
// contexts (gathered once: they do not change while the process runs). No event names the machine
// it comes from: its host name often is the user's own name.
class EventFactory {
public:
    EventFactory(std::string release, std::string environment);

    nlohmann::json make_event(Level level, const std::string& event_id, Clock::time_point timestamp) const;

    // The exception interface for one exception value.
    static nlohmann::json exception(std::string_view type, std::string_view value, const nlohmann::json& mechanism,
                                    nlohmann::json frames);

    const std::string& release() const noexcept { return m_release; }
    const std::string& environment() const noexcept { return m_environment; }

private:
    std::string m_release;
    std::string m_environment;
    nlohmann::json m_contexts;
};

// {"name": ..., "version": ...} of this client.
nlohmann::json sdk_json();

}  // namespace crash
