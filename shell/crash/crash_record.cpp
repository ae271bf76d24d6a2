/*
 * Turns what is known of a fatal crash into two lines of JSON text and back, and builds the
 * envelope that reports it. The writing side splices already serialised event and image text into
 * the first line. On the way back, parse_crash_record() insists on a usable first line but
 * tolerates a lost second one, and crash_envelope() then merges the detail into the event and
 * closes the session as crashed.
 */
#include "crash/crash_record.h"

#include "crash/envelope.h"
#include "crash/event_factory.h"
#include "core/json_text.h"

#include <csignal>

namespace crash {
namespace {

std::string signal_description(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
            return "Segmentation fault";
        case SIGABRT:
            return "Aborted";
        case SIGBUS:
            return "Bus error";
        case SIGFPE:
            return "Floating-point exception";
        case SIGILL:
            return "Illegal instruction";
        default:
            return "Fatal signal";
    }
}

// Reverses the order, as event stack traces list the outermost call first: ["0x3","0x2","0x1"]
// becomes frames 0x1, 0x2, 0x3. Entries that are not strings are skipped, and input that is no
// array gives no frames.
nlohmann::json frames_from_addresses(const nlohmann::json& innermost_first) {
    auto frames = nlohmann::json::array();
    if (!innermost_first.is_array()) return frames;
    for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
        if (it->is_string()) frames.push_back({{"instruction_addr", *it}});
    }
    return frames;
}

nlohmann::json signal_exception(const nlohmann::json& detail) {
    const int number = detail.value("signal", 0);
    const std::string name = signal_name(number);
    std::string value = signal_description(number);
    // Only these two signals get the address appended, as in "Segmentation fault at address 0x10";
    // for the others the description stands alone.
    if ((number == SIGSEGV || number == SIGBUS) && detail.contains("fault_address"))
        value += " at address " + detail.value("fault_address", std::string("?"));
    nlohmann::json mechanism = {
        {"type", "signalhandler"},
        {"handled", false},
        {"synthetic", true},
        {"meta", {{"signal", {{"number", number}, {"code", detail.value("code", 0)}, {"name", name}}}}},
    };
    return EventFactory::exception(name, value, mechanism,
                                   frames_from_addresses(detail.value("frames", nlohmann::json())));
}

// Unlike the raw addresses of a signal, the frames here are passed on in the order they were
// recorded, so the writer must already have put the outermost first. Missing fields fall back to
// generic texts.
nlohmann::json terminate_exception(const nlohmann::json& detail) {
    const nlohmann::json mechanism = {{"type", "terminate"}, {"handled", false}};
    return EventFactory::exception(detail.value("type", std::string("std::terminate")),
                                   detail.value("value", std::string("std::terminate was called")), mechanism,
                                   detail.value("frames", nlohmann::json::array()));
}

}  // namespace

std::string signal_name(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        default:
            return "signal " + std::to_string(signal_number);
    }
}

// Joins text without parsing it, so event_json must be one complete JSON object and neither text
// may hold a raw newline: parse_crash_record() ends the header at the first one.
std::string crash_record_header(std::string_view event_json, std::string_view images_json,
                                const nlohmann::json& session) {
    std::string line = R"({"version":1,"session":)";
    line += vessa::to_json_text(session);
    line += R"(,"event":)";
    line += event_json;
    line += R"(,"images":)";
    // Empty text would leave "images": without a value and make the whole line unreadable.
    line += images_json.empty() ? std::string_view("[]") : images_json;
    line += "}\n";
    return line;
}

std::string crash_record_detail(const nlohmann::json& detail) { return vessa::to_json_text(detail) + "\n"; }

std::optional<CrashRecord> parse_crash_record(std::string_view text) {
    const auto first_end = text.find('\n');
    // With exceptions turned off, malformed text gives a discarded value, which fails the
    // is_object() test below. Without a newline, substr() takes the whole text as the header.
    const auto header = nlohmann::json::parse(text.substr(0, first_end), nullptr, false);
    if (!header.is_object() || header.value("version", 0) != 1 || !header.contains("event") ||
        !header["event"].is_object())
        return std::nullopt;

    CrashRecord record;
    record.event = header["event"];
    record.session = header.value("session", nlohmann::json());
    record.images = header.value("images", nlohmann::json::array());
    if (first_end != std::string_view::npos) {
        auto rest = text.substr(first_end + 1);
        const auto second_end = rest.find('\n');
        auto detail = nlohmann::json::parse(rest.substr(0, second_end), nullptr, false);
        // A missing or cut-off second line leaves detail null, and crash_envelope() copes with
        // that.
        if (detail.is_object()) record.detail = std::move(detail);
    }
    return record;
}

std::string crash_envelope(const CrashRecord& record, Clock::time_point sent_at) {
    nlohmann::json event = record.event;
    const nlohmann::json& detail = record.detail;
    // A null detail gives an empty kind, which leads to the last branch of the exception choice
    // below.
    const std::string kind = detail.is_object() ? detail.value("kind", std::string()) : std::string();

    // Stays unset without a numeric time in the detail; the event then keeps the timestamp it was
    // prepared with, and the session takes the sending time.
    std::optional<std::string> crashed_at;
    if (detail.is_object() && detail.contains("timestamp_ms") && detail["timestamp_ms"].is_number())
        crashed_at = rfc3339_from_unix_ms(detail["timestamp_ms"].get<std::int64_t>());

    event["level"] = "fatal";
    // Records written by earlier releases named the machine.
    event.erase("server_name");
    if (crashed_at) event["timestamp"] = *crashed_at;
    if (kind == "signal") {
        event["exception"] = signal_exception(detail);
    } else if (kind == "terminate") {
        event["exception"] = terminate_exception(detail);
    } else if (!event.contains("exception")) {
        // The process died again while writing what went wrong: report what is known.
        const nlohmann::json mechanism = {{"type", "crash_record"}, {"handled", false}};
        event["exception"] = EventFactory::exception("crash", "The process ended with a fatal error", mechanism,
                                                     nlohmann::json::array());
    }
    // Skipped when no modules were recorded, so that the event carries no empty image list.
    if (record.images.is_array() && !record.images.empty()) event["debug_meta"] = {{"images", record.images}};

    Envelope envelope(
        {{"event_id", event.value("event_id", std::string())}, {"sent_at", rfc3339(sent_at)}, {"sdk", sdk_json()}});
    envelope.add_json_item("event", event);

    // Without a "sid" there is no session to update, and the envelope holds the event alone.
    if (record.session.is_object() && record.session.contains("sid")) {
        nlohmann::json session = record.session;
        // This updates a session that already began, so it must not be announced as a new one.
        session["init"] = false;
        session["status"] = "crashed";
        // The crash itself counts as an error: a recorded 0 becomes 1, while a recorded 3 stays 3.
        session["errors"] = std::max<std::int64_t>(1, session.value("errors", std::int64_t{0}));
        session["timestamp"] = crashed_at.value_or(rfc3339(sent_at));
        envelope.add_json_item("session", session);
    }
    return envelope.serialize();
}

}  // namespace crash
