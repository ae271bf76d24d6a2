#include "core/glob.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace vessa {
namespace {

// Bytes that are not valid UTF-8 map above the Unicode range, each to a value of its own, so they
// still match only themselves.
constexpr char32_t kRawByteBase = 0x110000;

/// Decodes the character at `at` and advances `at` past it.
char32_t next_char(std::string_view s, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || at + length > s.size()) {
        ++at;
        return kRawByteBase + lead;
    }
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return kRawByteBase + lead;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    bool valid =
        (length != 3 || c >= 0x800) && (length != 4 || (c >= 0x10000 && c <= 0x10FFFF)) && (c < 0xD800 || c > 0xDFFF);
    if (!valid) {
        ++at;
        return kRawByteBase + lead;
    }
    at += length;
    return c;
}

}  // namespace

bool Glob::Token::accepts(char32_t c) const {
    switch (kind) {
        case Kind::Literal:
            return c == literal;
        case Kind::AnyOne:
        case Kind::AnyRun:
            return true;
        case Kind::Set: {
            bool in =
                std::any_of(ranges.begin(), ranges.end(), [c](const Range& r) { return c >= r.first && c <= r.last; });
            return in != negated;
        }
    }
    return false;
}

Result<Glob> Glob::compile(std::string_view pattern) {
    Glob glob;
    glob.m_text = pattern;
    std::size_t at = 0;
    while (at < pattern.size()) {
        std::size_t start = at;
        char32_t c = next_char(pattern, at);
        Token token{};
        if (c == '*') {
            // A run of stars is one star: they match the same texts.
            if (!glob.m_tokens.empty() && glob.m_tokens.back().kind == Token::Kind::AnyRun) continue;
            token.kind = Token::Kind::AnyRun;
        } else if (c == '?') {
            token.kind = Token::Kind::AnyOne;
        } else if (c == '[') {
            token.kind = Token::Kind::Set;
            if (at < pattern.size() && pattern[at] == '!') {
                token.negated = true;
                ++at;
            }
            // A "]" right after the opening (or after "!") belongs to the set.
            bool first = true;
            bool closed = false;
            while (at < pattern.size()) {
                char32_t lo = next_char(pattern, at);
                if (lo == ']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                char32_t hi = lo;
                if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
                    ++at;
                    hi = next_char(pattern, at);
                    if (hi < lo)
                        return Error{"invalid range in glob pattern \"" + std::string(pattern) + "\" at " +
                                     std::to_string(start)};
                }
                token.ranges.push_back({lo, hi});
            }
            if (!closed)
                return Error{"unclosed \"[\" in glob pattern \"" + std::string(pattern) + "\" at " +
                             std::to_string(start)};
        } else {
            token.kind = Token::Kind::Literal;
            token.literal = c;
        }
        glob.m_tokens.push_back(std::move(token));
    }
    return glob;
}

bool Glob::matches(std::string_view text) const {
    // Greedy matching that remembers only the latest star: since a star matches anything, an earlier
    // star never needs to take more once a later one is reached, so each text position is retried
    // at most once per star and there is no exponential backtracking.
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::AnyRun) {
            star_p = ++p;
            star_t = t;
            continue;
        }
        std::size_t after = t;
        char32_t c = next_char(text, after);
        if (p < m_tokens.size() && m_tokens[p].accepts(c)) {
            ++p;
            t = after;
            continue;
        }
        if (star_p == std::string_view::npos) return false;
        // Let the latest star take one more character and retry from just after it.
        p = star_p;
        next_char(text, star_t);
        t = star_t;
    }
    while (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::AnyRun) ++p;
    return p == m_tokens.size();
}

}  // namespace vessa
