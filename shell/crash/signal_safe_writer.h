#pragma once

#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace crash {

// Formats text into a fixed buffer and writes it with write(2): usable inside a signal handler
// (no allocation, no locale, no stdio). Text beyond the buffer is cut off.
class SignalSafeWriter {
public:
    void append(std::string_view text) noexcept {
        for (const char c : text) {
            if (m_size == m_buffer.size()) return;
            m_buffer[m_size++] = c;
        }
    }

    void append_decimal(std::int64_t value) noexcept {
        std::array<char, 24> digits{};
        std::size_t count = 0;
        const bool negative = value < 0;
        auto magnitude = negative ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) append("-");
        while (count > 0) append(std::string_view(&digits[--count], 1));
    }

    void append_hex(std::uintptr_t value) noexcept {
        static constexpr char hex_digits[] = "0123456789abcdef";
        std::array<char, 2 * sizeof(std::uintptr_t)> digits{};
        std::size_t count = 0;
        do {
            digits[count++] = hex_digits[value & 0x0f];
            value >>= 4;
        } while (value != 0);
        append("0x");
        while (count > 0) append(std::string_view(&digits[--count], 1));
    }

    std::string_view text() const noexcept { return {m_buffer.data(), m_size}; }

    // Writes all of `text` to `fd`, retrying after interruptions and partial writes.
    static bool write_all(int fd, std::string_view text) noexcept {
        const char* cursor = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, cursor, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            cursor += written;
            left -= static_cast<std::size_t>(written);
        }
        return true;
    }

private:
    std::array<char, 4096> m_buffer{};
    std::size_t m_size = 0;
};

}  // namespace crash
