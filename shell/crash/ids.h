#pragma once

#include <string>

namespace crash {

// 32 lower-case hexadecimal digits of fresh randomness: the form of an event id.
std::string new_event_id();
// A random (version 4) UUID in its hyphenated form: the form of a session id.
std::string new_uuid();

}  // namespace crash
