/*
 * Makes random identifiers: 16 random bytes get the UUID version and variant bits and become hex
 * text, which new_uuid() only splits with hyphens.
 */
#include "crash/ids.h"

#include <sys/random.h>
#include <array>
#include <cstdint>
#include <random>

namespace crash {
namespace {

std::array<std::uint8_t, 16> random_bytes() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // An error or interruption ends the loop too; the fallback below then overwrites all 16
        // bytes, including those already filled.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled < bytes.size()) {
        // No getrandom (old kernel, seccomp): fall back to the library's source.
        std::random_device device;
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
    }
    return bytes;
}

std::string hex(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (const auto byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

}  // namespace

std::string new_event_id() {
    auto bytes = random_bytes();
    // The high nibble becomes 4 (version) and the low one stays random: 0xff turns into 0x4f.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    // The top two bits become 10 (variant): 0xff turns into 0xbf.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return hex(bytes);
}

std::string new_uuid() {
    const std::string plain = new_event_id();
    return plain.substr(0, 8) + "-" + plain.substr(8, 4) + "-" + plain.substr(12, 4) + "-" + plain.substr(16, 4) + "-" +
           plain.substr(20);
}

}  // namespace crash
