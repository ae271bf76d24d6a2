// Fuzzes the glob matcher: input is pattern, a zero byte, then the text. Compiling and matching
// must never crash or hang, and for ASCII input the result must agree with a plain dynamic-programming
// matcher written independently here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.h"

namespace {

// One element of a parsed pattern. literal counts only for kind 'l', negated and ranges only for
// '['; a single set member c is stored as the range c to c.
struct RefToken {
    char kind;  // 'l' literal, '?' one, '*' run, '[' set
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
};

// Returns false on a malformed pattern.
bool parse(std::string_view p, std::vector<RefToken>& out) {
    for (size_t i = 0; i < p.size();) {
        char c = p[i++];
        if (c == '*' || c == '?') {
            out.push_back({c});
        } else if (c != '[') {
            out.push_back({'l', c});
        } else {
            RefToken t{'['};
            if (i < p.size() && p[i] == '!') t.negated = true, ++i;
            size_t start = i;
            for (;;) {
                if (i >= p.size()) return false;
                // A "]" closes the set only after at least one member. In "[]]" the first "]" is
                // at start and becomes a member, the second closes; "[]" runs off the end and is
                // malformed.
                if (p[i] == ']' && i > start) break;
                char lo = p[i], hi = lo;
                // A "-" makes a range only between two members. In "[a-]" the character after it
                // is "]", so "a" and "-" are taken one by one.
                if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
                    hi = p[i + 2];
                    if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo)) return false;
                    i += 3;
                } else {
                    i += 1;
                }
                t.ranges.emplace_back(lo, hi);
            }
            ++i;
            out.push_back(t);
        }
    }
    return true;
}

bool accepts(const RefToken& t, char c) {
    if (t.kind == 'l') return t.literal == c;
    if (t.kind == '?') return true;
    bool in = false;
    for (auto [lo, hi] : t.ranges) in |= c >= lo && c <= hi;
    return in != t.negated;
}

// can[i][j]: tokens from i on match text from j on.
bool reference_match(const std::vector<RefToken>& tokens, std::string_view text) {
    const size_t n = tokens.size(), m = text.size();
    std::vector<std::vector<char>> can(n + 1, std::vector<char>(m + 1, 0));
    // With no tokens left, only the end of the text matches; the rest of the last row stays 0.
    can[n][m] = 1;
    // Both loops run backwards because a cell reads the row below and, for "*", the cell to its
    // right. j starts at m so that trailing "*" tokens can match empty text.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m + 1; j-- > 0;) {
            // A "*" either ends here or takes one more character and stays. The other kinds take
            // exactly one, and j < m is tested first to keep text[j] and column j + 1 in range.
            if (tokens[i].kind == '*')
                can[i][j] = can[i + 1][j] || (j < m && can[i][j + 1]);
            else
                can[i][j] = j < m && accepts(tokens[i], text[j]) && can[i + 1][j + 1];
        }
    return can[0][0];
}

bool ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\0');
    // Without a zero byte, substr(0, npos) is the whole input, which then serves as both pattern
    // and text.
    std::string_view pattern = input.substr(0, split);
    std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);

    auto glob = vessa::Glob::compile(pattern);
    bool matched = glob.ok() && glob.value().matches(text);
    if (glob.ok() && glob.value().text() != pattern) std::abort();

    // The reference works byte by byte, while the matcher counts a character such as "é" as one,
    // so they are compared on ASCII only. The size limits keep the table within 65 by 257 cells.
    if (ascii(pattern) && ascii(text) && pattern.size() <= 64 && text.size() <= 256) {
        std::vector<RefToken> tokens;
        bool valid = parse(pattern, tokens);
        if (valid != glob.ok()) std::abort();
        if (valid && reference_match(tokens, text) != matched) std::abort();
    }
    return 0;
}
