/*
 * Pins the text formats that the crash code writes and reads back: envelopes, breadcrumb lists,
 * ids, timestamps, crash records and session updates. JSON payloads are parsed again before their
 * fields are checked, so key order inside them does not matter. The signal record case goes the
 * whole way: a header and a hand-written detail line go through parse_crash_record, the result
 * goes through crash_envelope, and lines_of splits the outcome for checking. Each case builds its
 * own objects, so the order in which they run is free.
 */
#include "crash/breadcrumb_ring.h"
#include "crash/crash_record.h"
#include "crash/crash_snapshot.h"
#include "crash/envelope.h"
#include "crash/ids.h"
#include "core/json_text.h"
#include "crash/session.h"
#include "crash/signal_safe_writer.h"
#include "crash/timestamp.h"

#include <gtest/gtest.h>
#include <csignal>
#include <regex>

namespace {

// Splits at each '\n' and drops it. The loop stops once start reaches the size, so a final newline
// adds no empty line: "a\nb\n" and "a\nb" both give two lines. An empty line in the middle is
// kept, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Without a further newline, end is npos and the count is far too large; substr cuts it
        // down to what is left of the text.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(Envelope, HeaderThenItemHeadersWithByteLengthsAndPayloads) {
    crash::Envelope envelope(nlohmann::json{{"event_id", "0123456789abcdef0123456789abcdef"}});
    envelope.add_json_item("event", {{"message", {{"formatted", "caf\xc3\xa9"}}}});
    envelope.add_item("attachment", "two\nlines");
    const std::string text = envelope.serialize();
    const auto lines = lines_of(text);
    // One envelope header, a header and a one-line payload for the event, then a header and two
    // lines for the attachment, whose payload contains a newline: 1 + 2 + 3 = 6.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], R"({"event_id":"0123456789abcdef0123456789abcdef"})");
    const auto event_header = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(event_header["type"], "event");
    EXPECT_EQ(event_header["length"], lines[2].size());
    EXPECT_EQ(nlohmann::json::parse(lines[2])["message"]["formatted"], "caf\xc3\xa9");
    const auto attachment_header = nlohmann::json::parse(lines[3]);
    // 3 + 1 + 5 bytes: the newline inside the payload counts, the one that ends the item does not.
    // A reader needs this length because it cannot find the payload's end by looking for a
    // newline.
    EXPECT_EQ(attachment_header["length"], 9);
    EXPECT_EQ(text.back(), '\n');
}

TEST(Envelope, InvalidUtf8DoesNotThrow) {
    crash::Envelope envelope;
    // The byte 0xff never occurs in UTF-8, and nlohmann's dump() throws on it by default. Text of
    // unknown origin can end up in a report, so the envelope has to get past such bytes.
    EXPECT_NO_THROW(envelope.add_json_item("event", {{"message", std::string("bad \xff byte")}}));
    EXPECT_NO_THROW(envelope.serialize());
}

TEST(BreadcrumbRing, KeepsTheLastHundredOldestFirst) {
    crash::BreadcrumbRing ring(100);
    // 150 pushes into 100 places push out crumbs 0 to 49, which leaves 50 at the front and 149 at
    // the back.
    for (int i = 0; i < 150; ++i) ring.push({{"message", "crumb " + std::to_string(i)}});
    const auto values = ring.values();
    ASSERT_EQ(values.size(), 100u);
    EXPECT_EQ(values.front()["message"], "crumb 50");
    EXPECT_EQ(values.back()["message"], "crumb 149");
    EXPECT_EQ(nlohmann::json::parse(ring.values_text()), values);
}

TEST(BreadcrumbRing, ZeroCapacityKeepsNothing) {
    crash::BreadcrumbRing ring(0);
    // With no room at all, a push has to be dropped before any slot is picked; an index taken
    // modulo the capacity would divide by zero.
    ring.push({{"message", "x"}});
    EXPECT_EQ(ring.size(), 0u);
}

TEST(Ids, EventIdsAre32HexDigitsAndUuidsAreHyphenated) {
    const std::regex event_id("^[0-9a-f]{32}$");
    // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, the marks
    // of a random UUID.
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const auto first = crash::new_event_id();
    EXPECT_TRUE(std::regex_match(first, event_id)) << first;
    EXPECT_NE(first, crash::new_event_id());
    const auto sid = crash::new_uuid();
    EXPECT_TRUE(std::regex_match(sid, uuid)) << sid;
}

TEST(Timestamp, Rfc3339WithMilliseconds) {
    EXPECT_EQ(crash::rfc3339_from_unix_ms(0), "1970-01-01T00:00:00.000Z");
    // The last three digits, 789, are the milliseconds, and the rest are whole seconds since 1970.
    // The zero above shows that the fraction is printed even when it is .000.
    EXPECT_EQ(crash::rfc3339_from_unix_ms(1714566896789), "2024-05-01T12:34:56.789Z");
}

TEST(SignalSafeWriter, FormatsNumbers) {
    crash::SignalSafeWriter writer;
    writer.append("n=");
    // Negative and too large for 32 bits, so both the sign and the full 64-bit width are tested.
    writer.append_decimal(-1234567890123);
    writer.append(" z=");
    // Zero is its own case: a loop that divides until nothing is left would write no digit. The
    // hexadecimal zero below checks the same.
    writer.append_decimal(0);
    writer.append(" h=");
    writer.append_hex(0xdeadbeef);
    writer.append(" h0=");
    writer.append_hex(0);
    EXPECT_EQ(writer.text(), "n=-1234567890123 z=0 h=0xdeadbeef h0=0x0");
}

TEST(CrashSnapshot, HandsOutTheLastPublishedTextAndStopsChangingOnceFrozen) {
    crash::CrashSnapshot snapshot;
    EXPECT_TRUE(snapshot.freeze().empty());

    // A second object is needed because freezing lasts: the one above can no longer take new text.
    crash::CrashSnapshot live;
    live.publish("one");
    live.publish("two");
    live.publish("three");
    EXPECT_EQ(live.freeze(), "three");
    // A publish after the freeze has no effect, and freezing again hands out the same text as
    // before.
    live.publish("four");
    EXPECT_EQ(live.freeze(), "three");
}

TEST(CrashRecord, SignalRecordBecomesAFatalEventAndACrashedSession) {
    crash::Session session;
    session.sid = "11111111-2222-4333-8444-555555555555";
    session.started = crash::Clock::now();
    session.release = "orvale@0.1.0";
    session.environment = "production";
    const nlohmann::json event = {{"event_id", "0123456789abcdef0123456789abcdef"},
                                  {"level", "fatal"},
                                  {"release", "orvale@0.1.0"},
                                  {"server_name", "anns-laptop"},
                                  {"breadcrumbs", {{"values", {{{"message", "before"}}}}}}};
    // The header takes the event and the image list as JSON text and the session as a JSON value.
    // The signal's detail follows as a separate object that ends with a newline.
    const std::string text =
        crash::crash_record_header(vessa::to_json_text(event),
                                   R"([{"type":"elf","code_file":"/bin/x","image_addr":"0x1000"}])",
                                   session.to_json(session.started)) +
        R"({"kind":"signal","signal":11,"code":1,"fault_address":"0x0","timestamp_ms":1714566896789,"frames":["0x10","0x20"]})" +
        "\n";

    const auto record = crash::parse_crash_record(text);
    ASSERT_TRUE(record);
    const auto lines = lines_of(crash::crash_envelope(*record, crash::Clock::now()));
    // The envelope header, then a header and a payload each for the event and the session.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["event_id"], "0123456789abcdef0123456789abcdef");

    const auto fatal = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(fatal["level"], "fatal");
    // The time comes from timestamp_ms in the detail, not from the clock value passed to
    // crash_envelope, so a report built later still shows when the crash happened.
    EXPECT_EQ(fatal["timestamp"], "2024-05-01T12:34:56.789Z");
    EXPECT_FALSE(fatal.contains("server_name")) << "an earlier release's record names the machine";
    const auto& exception = fatal["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "SIGSEGV");
    EXPECT_EQ(exception["value"], "Segmentation fault at address 0x0");
    EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], SIGSEGV);
    // Outermost first: the crashing instruction comes last.
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["instruction_addr"], "0x20");
    EXPECT_EQ(exception["stacktrace"]["frames"][1]["instruction_addr"], "0x10");
    // The image list from the header ends up inside the event, under debug_meta.
    EXPECT_EQ(fatal["debug_meta"]["images"][0]["code_file"], "/bin/x");
    EXPECT_EQ(fatal["breadcrumbs"]["values"][0]["message"], "before");

    EXPECT_EQ(nlohmann::json::parse(lines[3])["type"], "session");
    const auto crashed = nlohmann::json::parse(lines[4]);
    EXPECT_EQ(crashed["sid"], session.sid);
    EXPECT_EQ(crashed["status"], "crashed");
    // This is an update to a session, not its start, so init is false. The crash itself makes the
    // one error counted below.
    EXPECT_EQ(crashed["init"], false);
    EXPECT_EQ(crashed["errors"], 1);
    EXPECT_EQ(crashed["attrs"]["release"], "orvale@0.1.0");
}

TEST(CrashRecord, TornDetailLineStillGivesAReport) {
    // The detail breaks off in the middle of a string and so cannot be parsed, while the header
    // before it is whole. The null session means that no session item follows.
    const std::string text = crash::crash_record_header(R"({"event_id":"ab"})", "[]", nullptr) + R"({"kind":"sig)";
    const auto record = crash::parse_crash_record(text);
    ASSERT_TRUE(record);
    const auto lines = lines_of(crash::crash_envelope(*record, crash::Clock::now()));
    ASSERT_EQ(lines.size(), 3u);  // no session in this record
    const auto event = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(event["level"], "fatal");
    // Without a readable signal the type falls back to "crash". The level is filled in as well,
    // since the event in the header has only an id.
    EXPECT_EQ(event["exception"]["values"][0]["type"], "crash");
}

TEST(CrashRecord, GarbageIsRefused) {
    EXPECT_FALSE(crash::parse_crash_record(""));
    EXPECT_FALSE(crash::parse_crash_record("not json\n"));
    // Being valid JSON is not enough: this object with version 2 and an empty event is refused
    // too.
    EXPECT_FALSE(crash::parse_crash_record(R"({"version":2,"event":{}})"));
}

TEST(Session, FinalUpdateCarriesStatusAndDuration) {
    crash::Session session;
    session.sid = "sid";
    session.started = crash::Clock::now() - std::chrono::seconds(3);
    session.status = crash::SessionStatus::Exited;
    session.init = false;
    const auto payload = session.to_json(crash::Clock::now());
    EXPECT_EQ(payload["status"], "exited");
    // The start lies three seconds back; the bound is a little lower to leave room for rounding.
    EXPECT_GE(payload["duration"].get<double>(), 2.9);
    EXPECT_FALSE(payload.contains("did"));
}

}  // namespace
