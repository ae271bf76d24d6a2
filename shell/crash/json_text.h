#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace crash {

// Compact JSON text. Texts from pages or exception messages may hold invalid UTF-8; a report with a
// replacement character beats an exception thrown from inside error reporting.
inline std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace crash
