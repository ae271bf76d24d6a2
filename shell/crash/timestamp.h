#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace crash {

using Clock = std::chrono::system_clock;

// "2024-05-01T12:34:56.789Z": the timestamp form of events, sessions and envelope headers.
std::string rfc3339(Clock::time_point when);
// The same for milliseconds since the Unix epoch (what a crash record stores).
std::string rfc3339_from_unix_ms(std::int64_t unix_ms);
std::int64_t to_unix_ms(Clock::time_point when);

}  // namespace crash
