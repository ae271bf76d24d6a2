#pragma once
// The bridge's wire format between a page and the shell, as plain C++ so it can be tested and fuzzed
// without a display.
//
// Page -> shell, one JSON text per call:
//   {"cmd": "<command key>", "callback": <id>, "error": <id>, "payload": {<arguments>}}
// `callback` and `error` are ids of page functions registered with transformCallback: the shell answers
// by running exactly one of them.
//
// Shell -> page, one JSON text per delivery: {"id": <callback id>, "payload": <value>}; the bridge
// sends the deliveries of one event-loop turn together as a JSON array of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/result.h"

namespace vessa {

/// Largest message a page may send. Messages are read on the GUI thread, so this keeps one message to
/// a few milliseconds there; larger ones are never parsed (the bridge script refuses them in the page,
/// and the shell answers one that gets through with a refusal, found by a scan that builds nothing).
inline constexpr std::size_t kMaxBridgeMessageBytes = 1024 * 1024;
/// Most calls, and most bytes of them (unless it is a single call), in one post from a page. The
/// bridge sends a page's next post only once the shell has answered the previous one, so these bound
/// how long one window's burst holds the GUI thread, and how much of it a listening window must read
/// at once, before another window's calls are read.
inline constexpr std::size_t kMaxBridgeBatchCalls = 64;
inline constexpr std::size_t kMaxBridgeBatchBytes = 256 * 1024;
/// Largest event payload (JSON text) a page may emit: captions and states are a few kilobytes, and
/// every listening page receives its own copy.
inline constexpr std::size_t kMaxEventPayloadBytes = 64 * 1024;
/// Deepest nesting of arrays and objects in a message; deeper ones are refused before parsing, so
/// no later recursive walk over the value (dump, comparison) can exhaust the stack.
inline constexpr int kMaxBridgeMessageDepth = 128;
/// Callback ids are JavaScript numbers: whole and at most 2^53 - 1.
inline constexpr std::uint64_t kMaxCallbackId = (std::uint64_t{1} << 53) - 1;

/// The command key of every message that carries channel data; it is not subject to the grants.
inline constexpr std::string_view kChannelFetchKey = "plugin:__VESSA_CHANNEL__|fetch";

struct InvokeMessage {
    std::string key;
    std::uint64_t callback = 0;
    std::uint64_t error = 0;
    nlohmann::json args = nlohmann::json::object();
    /// The arguments object as the page wrote it: values the shell only passes on (an event's
    /// payload) go on in the page's own member order and number forms.
    std::string args_text = "{}";
    /// Why the arguments cannot be used. Reported only once the call has been admitted, so that a
    /// refused call learns nothing about how its arguments would have been read.
    std::optional<std::string> args_error;
};

/// A message that could not be decoded. `error` is the page's error callback when the message named
/// a usable one, so the page can still be answered.
struct DecodeFailure {
    std::string message;
    std::optional<std::uint64_t> error;
};

/// Decodes one message a page sent. Never throws.
Result<InvokeMessage, DecodeFailure> decode_invoke(std::string_view text);

/// The text of member `key` of the JSON object `object_text` exactly as written, or nullopt when
/// there is none. `object_text` must be a text the parser accepted; of a key written twice the last
/// counts, as in the parsed value.
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key);

/// "plugin:<plugin>|<command>" split into its two names; nullopt for any other form (either name
/// empty, or a second "|").
struct CommandKey {
    std::string_view plugin;
    std::string_view command;
};
std::optional<CommandKey> parse_command_key(std::string_view key);

/// The shell -> page message that runs callback `id` with `payload_json` (already JSON text).
std::string encode_delivery(std::uint64_t id, std::string_view payload_json);

/// The error callback a message names, found by a scan that builds no value: for a message that will
/// not be read, so that its call is still answered.
std::optional<std::uint64_t> unread_message_error(std::string_view text);

}  // namespace vessa
