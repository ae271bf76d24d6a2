// Fuzzes what the running copy does with bytes from its hand-over socket: collect a message in pieces
// (the first input byte sets the piece size), then read its payload. Nothing may crash, hang or grow
// past the bound; the text handed to the callback is always valid UTF-8 without zero bytes; a payload
// that is already valid UTF-8 without "|" or zero bytes comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/handover_message.h"

using namespace vessa::handover;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = std::size_t(data[0]) + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    Decoder decoder;
    for (std::size_t i = 0; i < bytes.size() && decoder.state() == Decoder::State::NeedMore; i += step)
        decoder.feed(bytes.substr(i, step));
    if (decoder.payload().size() > kMaxPayload) std::abort();
    if (decoder.state() == Decoder::State::Complete && bytes.size() >= kHeaderSize &&
        decoder.payload().size() != std::size_t(decode_answer(bytes.substr(4, 4))))
        std::abort();

    const Launch launch = decode_payload(bytes);
    auto clean = [](std::string_view s) {
        return is_valid_utf8(s) && s.find('\0') == std::string_view::npos && s.find('|') == std::string_view::npos;
    };
    if (!clean(launch.cwd)) std::abort();
    for (const auto& arg : launch.args)
        if (!clean(arg)) std::abort();
    if (clean(bytes) && (launch.cwd != bytes || !launch.args.empty())) std::abort();
    if (to_valid_utf8(bytes) != bytes && is_valid_utf8(bytes)) std::abort();
    return 0;
}
