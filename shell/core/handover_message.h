#pragma once
// The message a second launch hands to the running copy over the local socket, in the form of the
// copy-data message it replaces: data id (4 bytes, little-endian), payload length (4 bytes, LE), then
// the payload: UTF-8 "cwd|arg0|arg1…" and one zero byte. The running copy answers 1 (4 bytes, LE).
// Plain C++ so the decoding can be tested and fuzzed without a socket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vessa::handover {

/// The data id of a launch hand-over; a message with another id is answered but not acted on.
inline constexpr std::uint32_t kLaunchDataId = 1542;
/// The answer to every complete message.
inline constexpr std::uint32_t kAnswer = 1;
inline constexpr std::size_t kHeaderSize = 8;
/// The most payload a running copy accepts: far above any real command line, far below what would
/// hurt the running copy to hold.
inline constexpr std::uint32_t kMaxPayload = 1u << 20;

/// A second launch's working directory and arguments (its own path first).
struct Launch {
    std::string cwd;
    std::vector<std::string> args;
    bool operator==(const Launch&) const = default;
};

/// The whole message: header and payload. "|" inside the directory or an argument is not escaped.
std::string encode(std::uint32_t data_id, std::string_view cwd, const std::vector<std::string>& args);
/// The four answer bytes.
std::string encode_answer(std::uint32_t value = kAnswer);
/// Reads an answer from exactly four bytes.
std::uint32_t decode_answer(std::string_view four_bytes);

/// Reads the payload up to its first zero byte as UTF-8 (invalid sequences replaced) and splits it at
/// every "|": the first piece is the working directory, the rest are the arguments.
Launch decode_payload(std::string_view payload);

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string to_valid_utf8(std::string_view text);
/// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

/// Collects one message from bytes that arrive in pieces of any size.
class Decoder {
public:
    enum class State { NeedMore, Complete, Invalid };

    /// Takes the next bytes. Once complete or invalid, further bytes are ignored.
    State feed(std::string_view bytes);
    State state() const { return m_state; }
    std::uint32_t data_id() const { return m_data_id; }
    /// The payload of a complete message, exactly as long as its header said.
    const std::string& payload() const { return m_payload; }

private:
    State m_state = State::NeedMore;
    std::string m_header;
    std::uint32_t m_data_id = 0;
    std::uint32_t m_length = 0;
    std::string m_payload;
};

}  // namespace vessa::handover
