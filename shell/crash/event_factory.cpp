/*
 * Builds two JSON pieces: the base object of an event and, apart from it, the exception interface
 * that a caller can attach. The constructor queries the system once, and make_event() copies the
 * cached contexts into each event.
 */
#include "crash/event_factory.h"

#include "crash/sdk_info.h"
#include "crash/system_info.h"

namespace crash {

nlohmann::json sdk_json() { return {{"name", kSdkName}, {"version", kSdkVersion}}; }

EventFactory::EventFactory(std::string release, std::string environment)
    : m_release(std::move(release)),
      m_environment(std::move(environment)),
      m_contexts({{"os", os_context()}, {"device", device_context()}}) {}

nlohmann::json EventFactory::make_event(Level level, const std::string& event_id, Clock::time_point timestamp) const {
    nlohmann::json event = {
        {"event_id", event_id},      {"timestamp", rfc3339(timestamp)},
        {"level", to_string(level)}, {"platform", "native"},
        {"release", m_release},      {"environment", m_environment},
        {"sdk", sdk_json()},         {"contexts", m_contexts},
    };
    return event;
}

nlohmann::json EventFactory::exception(std::string_view type, std::string_view value, const nlohmann::json& mechanism,
                                       nlohmann::json frames) {
    nlohmann::json exception = {{"type", type}, {"value", value}, {"mechanism", mechanism}};
    // Null or empty frames leave the "stacktrace" key out altogether.
    if (frames.is_array() && !frames.empty()) exception["stacktrace"] = {{"frames", std::move(frames)}};
    // The explicit array() keeps the single exception inside a list, giving {"values": [{...}]}.
    return {{"values", nlohmann::json::array({std::move(exception)})}};
}

}  // namespace crash
