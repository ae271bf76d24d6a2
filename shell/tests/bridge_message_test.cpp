#include "core/bridge_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vessa {
namespace {

std::string failure_of(std::string_view text) {
    auto decoded = decode_invoke(text);
    return decoded ? "(decoded)" : decoded.error().message;
}

TEST(BridgeMessage, DecodesACall) {
    auto decoded =
        decode_invoke(R"({"cmd":"plugin:window|close","callback":12,"error":13.0,"payload":{"label":"main"}})");
    ASSERT_TRUE(decoded.ok());
    const auto& m = decoded.value();
    EXPECT_EQ(m.key, "plugin:window|close");
    EXPECT_EQ(m.callback, 12u);
    EXPECT_EQ(m.error, 13u);
    EXPECT_EQ(m.args, nlohmann::json({{"label", "main"}}));
    // Left out or null arguments are an empty object.
    for (const char* text :
         {R"({"cmd":"x","callback":1,"error":2})", R"({"cmd":"x","callback":1,"error":2,"payload":null})"}) {
        auto d = decode_invoke(text);
        ASSERT_TRUE(d.ok()) << text;
        EXPECT_EQ(d.value().args, nlohmann::json::object());
    }
}

TEST(BridgeMessage, RefusesWhatItCannotUse) {
    struct Case {
        std::string text;
        std::string message;
        bool answerable;
    };
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    const Case cases[] = {
        {"", "message is not JSON", false},
        {"{\"cmd\":", "message is not JSON", false},
        {"[1]", "message is not a JSON object", false},
        {R"({"error":-1})", "message has no valid `error` callback id", false},
        {R"({"error":9007199254740992})", "message has no valid `error` callback id", false},
        {R"({"error":1.5})", "message has no valid `error` callback id", false},
        {R"({"error":"1"})", "message has no valid `error` callback id", false},
        {R"({"error":9007199254740991})", "message has no valid `callback` id", true},
        {R"({"error":1,"callback":2})", "invalid command key: expected a string", true},
        {R"({"error":1,"callback":2,"cmd":7})", "invalid command key: expected a string", true},
        {"{\"x\":" + deep + "}", "message nested deeper than 128 levels", false},
        {"{\"error\":1,\"callback\":2,\"cmd\":\"k\",\"payload\":{\"x\":" + deep + "}}",
         "message nested deeper than 128 levels", true},
        {std::string("{\"a\":\"\xff\"}"), "message is not JSON", false},
    };
    for (const Case& c : cases) {
        auto decoded = decode_invoke(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().message, c.message) << c.text;
        EXPECT_EQ(decoded.error().error.has_value(), c.answerable) << c.text;
    }
    // A lone surrogate from a page's string becomes U+FFFD; pairs and other escapes stay.
    auto repaired = decode_invoke(
        R"({"error":1,"callback":2,"cmd":"k","payload":{"a":"x\ud800y","b":"\ud83d\ude00","c":"\\ud800","d":"\udc00"}})");
    ASSERT_TRUE(repaired.ok());
    EXPECT_EQ(
        repaired.value().args,
        nlohmann::json({{"a", "x\xEF\xBF\xBDy"}, {"b", "\xF0\x9F\x98\x80"}, {"c", "\\ud800"}, {"d", "\xEF\xBF\xBD"}}));
    // Brackets inside strings are not nesting.
    EXPECT_EQ(failure_of(R"({"error":1,"callback":2,"cmd":"k","payload":{"s":")" + std::string(500, '[') + "\"}}"),
              "(decoded)");
    EXPECT_EQ(failure_of(R"({"error":1,"callback":2,"cmd":"k","payload":{"s":"\"[[[["}})"), "(decoded)");
}

// The grants judge a call before its arguments are read: a call with an empty key or arguments that
// are no object still decodes, and the argument error waits until the call is admitted.
TEST(BridgeMessage, LeavesKeysAndArgumentsToTheGrantsCheck) {
    struct Case {
        const char* text;
        const char* key;
        const char* args_error;  // nullptr: none
    };
    const Case cases[] = {
        {R"({"error":1,"callback":2,"cmd":""})", "", nullptr},
        {R"({"error":1,"callback":2,"cmd":"","payload":[1]})", "", "invalid arguments of : expected an object"},
        {R"({"error":1,"callback":2,"cmd":"k","payload":[]})", "k", "invalid arguments of k: expected an object"},
        {R"({"error":1,"callback":2,"cmd":"k","payload":"x"})", "k", "invalid arguments of k: expected an object"},
        {R"({"error":1,"callback":2,"cmd":"k","payload":{"a":1}})", "k", nullptr},
    };
    for (const Case& c : cases) {
        auto decoded = decode_invoke(c.text);
        ASSERT_TRUE(decoded.ok()) << c.text;
        const auto& m = decoded.value();
        EXPECT_EQ(m.key, c.key) << c.text;
        EXPECT_EQ(m.args_error.value_or(""), c.args_error ? c.args_error : "") << c.text;
        EXPECT_EQ(m.args_error.has_value(), c.args_error != nullptr) << c.text;
    }
}

// Arguments the shell only passes on (an event's payload) keep the page's member order and forms.
TEST(BridgeMessage, KeepsTheArgumentsAsThePageWroteThem) {
    const std::string payload =
        R"({"type":"input_audio_buffer.speech_started","item_id":"i1","event_id":"e1","audio_start_ms":0,)"
        R"("nested":{"z":[1.50,{"y":"}]\"x"}],"a":null},"text":"\u00fc\ud83c\udf10"})";
    auto decoded = decode_invoke(R"({"cmd":"plugin:event|emit","callback":1,"error":2,"payload":{"event":"k:x",)"
                                 R"( "payload" : )" +
                                 payload + R"( ,"after":true}})");
    ASSERT_TRUE(decoded.ok());
    const auto& m = decoded.value();
    EXPECT_EQ(member_text(m.args_text, "payload"), payload);
    EXPECT_EQ(nlohmann::json::parse(*member_text(m.args_text, "payload")), m.args["payload"]);

    struct Case {
        const char* object;
        const char* key;
        std::optional<std::string_view> text;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"payload":1})", "payload", "1"},
             {R"( { "a" : "payload" , "payload" : [ 1 , 2 ] } )", "payload", "[ 1 , 2 ]"},
             {R"({"pay\u006coad":"escaped key"})", "payload", R"("escaped key")"},
             {R"({"payload":1,"payload":{"b":2,"a":1}})", "payload", R"({"b":2,"a":1})"},  // the last, as parsed
             {R"({"other":{"payload":1}})", "payload", std::nullopt},                      // not a nested one
             {R"({})", "payload", std::nullopt},
             {R"({"payload":-1.5e3})", "payload", "-1.5e3"},
             {R"({"payload":"a\"}b"})", "payload", R"("a\"}b")"},
         })
        EXPECT_EQ(member_text(c.object, c.key), c.text) << c.object;
}

// A message the parser cannot take whole is still answered when it names an error callback at its
// top level: every call a page makes through the bridge gets an answer or a refusal.
TEST(BridgeMessage, AnswersMessagesItCannotParseWhole) {
    struct Case {
        std::string text;
        std::string message;
        std::optional<std::uint64_t> answered_at;
    };
    const std::string call = R"({"error":7,"callback":8,"cmd":"plugin:event|emit","payload":{"event":"k:x","payload":)";
    const std::string large = "\"" + std::string(kMaxBridgeMessageBytes, 'x') + "\"";
    const Case cases[] = {
        {call + "1e400}}", "message is not JSON", 7},
        {call + "-1e400}}", "message is not JSON", 7},
        {R"({"error":7,"callback":1e400,"cmd":"k"})", "message is not JSON", 7},
        {R"({"callback":8,"error":1e400,"cmd":"k"})", "message is not JSON", std::nullopt},
        {call + "1,}}", "message is not JSON", 7},
        {call + large + "}}",
         "message too large: " + std::to_string(call.size() + large.size() + 2) + " bytes, at most 1048576", 7},
        {std::string(kMaxBridgeMessageBytes + 1, ' '), "message too large: 1048577 bytes, at most 1048576",
         std::nullopt},
        {call + std::string(200, '[') + std::string(200, ']') + "}}", "message nested deeper than 128 levels", 7},
        // The id is only read where the page's own bridge script writes it: the top level.
        {R"({"payload":{"error":7},"x":1e400})", "message is not JSON", std::nullopt},
        {R"({"error":"7","x":1e400})", "message is not JSON", std::nullopt},
    };
    for (const Case& c : cases) {
        auto decoded = decode_invoke(c.text);
        ASSERT_FALSE(decoded) << c.text.substr(0, 120);
        EXPECT_EQ(decoded.error().message, c.message) << c.text.substr(0, 120);
        EXPECT_EQ(decoded.error().error, c.answered_at) << c.text.substr(0, 120);
    }
}

// A message may start with a byte-order mark: it is read as if it had none, arguments and the
// passed-on payload text included.
TEST(BridgeMessage, ReadsAMessageThatStartsWithAByteOrderMark) {
    const std::string payload = R"({"type":"translation_complete","translated_text":"\uFEFF안녕"})";
    auto decoded = decode_invoke(
        "\xEF\xBB\xBF"
        R"({"error":1,"callback":2,"cmd":"plugin:event|emit","payload":)"
        R"({"event":"k:x","payload":)" +
        payload + "}}");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().key, "plugin:event|emit");
    EXPECT_EQ(member_text(decoded.value().args_text, "payload"), payload);
    // Only one, and only at the start.
    EXPECT_EQ(failure_of("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "message is not JSON");
    EXPECT_EQ(failure_of(" \xEF\xBB\xBF{}"), "message is not JSON");
}

TEST(BridgeMessage, SplitsCommandKeys) {
    auto key = parse_command_key("plugin:clipboard-manager|write_text");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->plugin, "clipboard-manager");
    EXPECT_EQ(key->command, "write_text");
    for (const char* bad :
         {"", "plugin:", "plugin:|x", "plugin:x|", "plugin:x", "plugins:x|y", "Plugin:x|y", "plugin:a|b|c", "x|y"})
        EXPECT_FALSE(parse_command_key(bad)) << bad;
}

TEST(BridgeMessage, WritesDeliveriesAndSurvivesBadText) {
    EXPECT_EQ(encode_delivery(5, R"({"a":1})"), R"({"id":5,"payload":{"a":1}})");
    EXPECT_EQ(to_json_text(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vessa
