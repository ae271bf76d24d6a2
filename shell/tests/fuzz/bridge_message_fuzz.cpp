// Fuzzes the decoding of one message a page sends over the bridge. Decoding must never crash, hang
// or throw, and whatever it accepts must satisfy what the shell relies on afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = vessa::decode_invoke(text);
    if (decoded) {
        const vessa::InvokeMessage& message = decoded.value();
        // Any text is a key, the empty one included (the grants refuse it by name).
        if (!message.args.is_object()) std::abort();
        if (message.callback > vessa::kMaxCallbackId || message.error > vessa::kMaxCallbackId) std::abort();
        // What the shell does next with an accepted message: split its key, write values back.
        if (auto key = vessa::parse_command_key(message.key)) {
            if (key->plugin.empty() || key->command.empty()) std::abort();
            if (key->plugin.find('|') != std::string_view::npos || key->command.find('|') != std::string_view::npos)
                std::abort();
        }
        (void)vessa::encode_delivery(message.error, vessa::to_json_text(message.args));
    } else {
        const auto& failure = decoded.error();
        if (failure.message.empty()) std::abort();
        if (failure.error && *failure.error > vessa::kMaxCallbackId) std::abort();
    }
    // The key parser on its own, on any bytes.
    (void)vessa::parse_command_key(text);
    return 0;
}
