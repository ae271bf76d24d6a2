#pragma once
// The one way the program writes JSON as text.
#include <string>

#include <nlohmann/json.hpp>

namespace vessa {

/// Compact JSON text. Texts from pages or exception messages may hold invalid UTF-8; they come out
/// with replacement characters rather than as an exception (which would be thrown from inside error
/// reporting or the bridge).
inline std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vessa
