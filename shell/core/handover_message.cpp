/*
 * Turns a launch into message bytes and back. The sender's encode puts an eight-byte header before
 * the payload; on the receiving side Decoder gathers pieces until the length named in the header
 * is reached, and decode_payload then splits the finished payload. Both UTF-8 functions step
 * through text with valid_sequence, so they agree on what is valid.
 */
#include "core/handover_message.h"

#include <algorithm>

namespace vessa::handover {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xff));
}

// Needs at least four bytes; starts from the last one because the lowest byte comes first.
std::uint32_t get_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[std::size_t(i)]);
    return value;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when none starts there. When none does,
// `invalid` is how many bytes make up the maximal invalid subpart to be replaced by one U+FFFD.
std::size_t valid_sequence(std::string_view s, std::size_t& invalid) {
    // `s` must not be empty, as the lead byte is read unchecked.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    invalid = 1;
    if (lead < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf)
        need = 1;
    else if (lead == 0xe0)
        need = 2, lo = 0xa0;
    else if (lead == 0xed)
        need = 2, hi = 0x9f;  // no surrogates
    else if (lead >= 0xe1 && lead <= 0xef)
        need = 2;
    else if (lead == 0xf0)
        need = 3, lo = 0x90;
    else if (lead >= 0xf1 && lead <= 0xf3)
        need = 3;
    else if (lead == 0xf4)
        need = 3, hi = 0x8f;  // nothing above U+10FFFF
    else
        return 0;
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return 0;
        const unsigned char c = b(i);
        const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xbf;
        if (c < min || c > max) return 0;
        // Bytes accepted so far form one subpart: for E2 82 41 this reaches 2, so E2 82 becomes
        // one U+FFFD and 41 is read again as a character.
        invalid = i + 1;
    }
    return need + 1;
}

}  // namespace

std::string encode(std::uint32_t data_id, std::string_view cwd, const std::vector<std::string>& args) {
    std::string payload(cwd);
    for (const auto& arg : args) {
        payload += '|';
        payload += arg;
    }
    payload.push_back('\0');
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    put_u32(out, data_id);
    put_u32(out, std::uint32_t(payload.size()));
    out += payload;
    return out;
}

std::string encode_answer(std::uint32_t value) {
    std::string out;
    put_u32(out, value);
    return out;
}

// Any other size gives 0, which differs from kAnswer.
std::uint32_t decode_answer(std::string_view four_bytes) { return four_bytes.size() == 4 ? get_u32(four_bytes) : 0; }

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t invalid = 0;
        if (std::size_t n = valid_sequence(text, invalid)) {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        } else {
            out += "\xef\xbf\xbd";
            text.remove_prefix(std::min(invalid, text.size()));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t invalid = 0;
        const std::size_t n = valid_sequence(text, invalid);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

Launch decode_payload(std::string_view payload) {
    // Without a zero byte, find gives npos and the whole payload is kept.
    payload = payload.substr(0, payload.find('\0'));
    const std::string text = to_valid_utf8(payload);
    Launch launch;
    std::size_t start = 0;
    bool first = true;
    // Runs at least once, so an empty payload gives an empty directory and no arguments; "/a|x|"
    // gives "/a" with the arguments "x" and "".
    for (;;) {
        const std::size_t bar = text.find('|', start);
        std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (first)
            launch.cwd = std::move(piece), first = false;
        else
            launch.args.push_back(std::move(piece));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return launch;
}

Decoder::State Decoder::feed(std::string_view bytes) {
    if (m_state != State::NeedMore) return m_state;
    // The header itself may arrive split, so it is collected across calls before either number is
    // read.
    if (m_header.size() < kHeaderSize) {
        const std::size_t take = std::min(bytes.size(), kHeaderSize - m_header.size());
        m_header.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (m_header.size() < kHeaderSize) return m_state;
        m_data_id = get_u32(m_header);
        m_length = get_u32(std::string_view(m_header).substr(4));
        // Checked before reserving, so a header cannot claim more memory than kMaxPayload.
        if (m_length > kMaxPayload) return m_state = State::Invalid;
        m_payload.reserve(m_length);
    }
    // The payload never outgrows m_length, so the subtraction cannot wrap; surplus bytes are
    // dropped. A length of zero completes in the same call as the header.
    const std::size_t take = std::min<std::size_t>(bytes.size(), m_length - m_payload.size());
    m_payload.append(bytes.substr(0, take));
    if (m_payload.size() == m_length) m_state = State::Complete;
    return m_state;
}

}  // namespace vessa::handover
