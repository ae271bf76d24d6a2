#pragma once

#include <string_view>

namespace crash {

// How this client introduces itself to the service (events, envelopes, auth header, user agent).
inline constexpr std::string_view kSdkName = "parlando-native";
inline constexpr std::string_view kSdkVersion = "0.1.0";

}  // namespace crash
