#pragma once

#include "crash/timestamp.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace crash {

// A fatal crash written to disk, to be sent by the next start. The file holds two lines:
//  1. {"version":1,"session":...,"event":...,"images":[...]}: prepared while the process was
//     healthy (the event without its exception, the session as it stood, the loaded modules);
//  2. {"kind":"signal"|"terminate"|"fatal","timestamp_ms":...,...}: what the fatal handler knew
//     (signal number and raw addresses, or the exception and its frames).
// A signal handler writes line 2 by hand with write(2), so it may be missing if the process died
// a second time while writing; the record is still sent.
struct CrashRecord {  // NOLINT(bugprone-exception-escape): the JSON members' moves only check invariants
    nlohmann::json event;
    nlohmann::json session;
    nlohmann::json images;
    nlohmann::json detail;
};

// Line 1, newline included. The event and the module list come as JSON text: the client keeps
// them serialised between refreshes, as a fatal signal can come at any time.
std::string crash_record_header(std::string_view event_json, std::string_view images_json,
                                const nlohmann::json& session);
// Line 2, newline included.
std::string crash_record_detail(const nlohmann::json& detail);

std::optional<CrashRecord> parse_crash_record(std::string_view text);

// The envelope that reports the record: the event at level fatal with its exception, and the
// record's session marked crashed.
std::string crash_envelope(const CrashRecord& record, Clock::time_point sent_at);

// "SIGSEGV" for 11 and so on; "signal <n>" for others.
std::string signal_name(int signal_number);

}  // namespace crash
