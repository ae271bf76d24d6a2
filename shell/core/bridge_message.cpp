#include "core/bridge_message.h"

namespace vessa {
namespace {

// Nesting depth of a JSON text, counted outside strings; stops early once `limit` is passed.
int nesting_depth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest && (deepest = depth) > limit) return deepest;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at `i` (pointing at the backslash), or -1.
int escaped_unit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        int h = hex(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// A page's JSON.stringify writes a lone UTF-16 surrogate as an escape, which the parser refuses.
// Such escapes become U+FFFD, as invalid text does everywhere else, so the call can still be answered.
// Answers nullopt when the text holds none.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
    if (text.find("\\ud") == std::string_view::npos && text.find("\\uD") == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        const int unit = escaped_unit(text, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escaped_unit(text, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += "\\ufffd";
            i += 6;
            changed = true;
            continue;
        }
        out.append(text.substr(i, 2));  // any other escape, "\\" included, kept whole
        i += 2;
    }
    if (!changed) return std::nullopt;
    return out;
}

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
}

// The end of the JSON string that starts at `i` (its opening quote), just past the closing quote.
std::size_t skip_string(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// The end of the JSON value that starts at `i`.
std::size_t skip_value(std::string_view text, std::size_t i) {
    if (i >= text.size()) return i;
    if (text[i] == '"') return skip_string(text, i);
    if (text[i] != '{' && text[i] != '[') {
        while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
        return i;
    }
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = skip_string(text, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return i;
}

std::optional<std::uint64_t> callback_id(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto id = value.get<std::uint64_t>();
        if (id <= kMaxCallbackId) return id;
    } else if (value.is_number_float()) {
        // JSON.stringify writes whole numbers without a fraction, but accept 12.0 as well.
        double d = value.get<double>();
        if (d >= 0 && d <= double(kMaxCallbackId) && d == double(std::uint64_t(d))) return std::uint64_t(d);
    }
    return std::nullopt;
}

// The error callback a message names at its top level, found by a scan that builds no value: for a
// message that will not be parsed whole (too large, too deep, or refused by the parser, as a number out
// of range is), so that its call is still answered.
std::optional<std::uint64_t> scanned_error_id(std::string_view text) {
    const std::optional<std::string_view> written = member_text(text, "error");
    // An id is at most 16 digits; anything longer is no id and is not worth parsing.
    if (!written || written->size() > 32) return std::nullopt;
    const nlohmann::json value = nlohmann::json::parse(*written, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return callback_id(value);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::optional<std::uint64_t> unread_message_error(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return scanned_error_id(text);
}

Result<InvokeMessage, DecodeFailure> decode_invoke(std::string_view text) {
    // One byte-order mark is allowed and skipped here, so the scans that find a member's own text
    // read the same object as the parser. (The parser would skip one more, which the scans would not.)
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    if (text.starts_with(kByteOrderMark)) return DecodeFailure{"message is not JSON", std::nullopt};
    if (text.size() > kMaxBridgeMessageBytes)
        return DecodeFailure{"message too large: " + std::to_string(text.size()) + " bytes, at most " +
                                 std::to_string(kMaxBridgeMessageBytes),
                             scanned_error_id(text)};
    if (nesting_depth(text, kMaxBridgeMessageDepth) > kMaxBridgeMessageDepth)
        return DecodeFailure{"message nested deeper than " + std::to_string(kMaxBridgeMessageDepth) + " levels",
                             scanned_error_id(text)};
    const std::optional<std::string> repaired = replace_lone_surrogates(text);
    if (repaired) text = *repaired;
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return DecodeFailure{"message is not JSON", scanned_error_id(text)};
    if (!doc.is_object()) return DecodeFailure{"message is not a JSON object", std::nullopt};

    std::optional<std::uint64_t> error;
    if (auto it = doc.find("error"); it != doc.end()) error = callback_id(*it);
    if (!error) return DecodeFailure{"message has no valid `error` callback id", std::nullopt};
    auto fail = [&](std::string message) { return DecodeFailure{std::move(message), error}; };

    InvokeMessage out;
    out.error = *error;
    auto callback = doc.find("callback");
    if (callback == doc.end() || !callback_id(*callback)) return fail("message has no valid `callback` id");
    out.callback = *callback_id(*callback);

    // Any text is a key the grants can judge, the empty one included; only a key that is no text
    // cannot even be named in a refusal.
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) return fail("invalid command key: expected a string");
    out.key = cmd->get<std::string>();

    if (auto payload = doc.find("payload"); payload != doc.end() && !payload->is_null()) {
        if (payload->is_object()) {
            out.args = std::move(*payload);
            out.args_text = std::string(member_text(text, "payload").value_or("{}"));
        } else
            out.args_error = "invalid arguments of " + out.key + ": expected an object";
    }
    return out;
}

std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key) {
    std::optional<std::string_view> found;
    std::size_t i = skip_space(object_text, 0);
    if (i >= object_text.size() || object_text[i] != '{') return found;
    i = skip_space(object_text, i + 1);
    while (i < object_text.size() && object_text[i] == '"') {
        const std::size_t key_end = skip_string(object_text, i);
        std::string_view written = object_text.substr(i + 1, key_end - i - 2);
        bool same = written == key;
        // A key with escapes is compared by what it says ("pay\u006coad" is "payload").
        if (!same && written.find('\\') != std::string_view::npos) {
            const auto decoded = nlohmann::json::parse(object_text.substr(i, key_end - i), nullptr, false);
            same = decoded.is_string() && decoded.get_ref<const std::string&>() == key;
        }
        i = skip_space(object_text, key_end);
        if (i >= object_text.size() || object_text[i] != ':') return found;
        const std::size_t value_start = skip_space(object_text, i + 1);
        const std::size_t value_end = skip_value(object_text, value_start);
        if (same) found = object_text.substr(value_start, value_end - value_start);
        i = skip_space(object_text, value_end);
        if (i < object_text.size() && object_text[i] == ',') i = skip_space(object_text, i + 1);
    }
    return found;
}

std::optional<CommandKey> parse_command_key(std::string_view key) {
    constexpr std::string_view prefix = "plugin:";
    if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = key.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
    if (rest.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
    return CommandKey{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string encode_delivery(std::uint64_t id, std::string_view payload_json) {
    std::string out;
    out.reserve(payload_json.size() + 32);
    out += "{\"id\":";
    out += std::to_string(id);
    out += ",\"payload\":";
    out += payload_json;
    out += '}';
    return out;
}

}  // namespace vessa
