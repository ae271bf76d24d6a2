#pragma once
// Glob patterns for window labels and URLs, matched against the whole text, case-sensitively.
// "*" matches any run of characters ("/" included), "?" one character, "[...]" one character of a
// set (ranges "a-z", a leading "!" inverts it); every other character matches only itself.
// Characters are Unicode code points of UTF-8 text; a byte that is not valid UTF-8 stands for
// itself. Matching runs in O(pattern x text) time at worst, whatever the pattern.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vessa {

class Glob {
public:
    /// Compiles a pattern; fails on an unclosed "[" or a range whose bounds are reversed.
    static Result<Glob> compile(std::string_view pattern);
    /// Whether the whole text matches.
    bool matches(std::string_view text) const;
    /// The pattern as written.
    const std::string& text() const { return m_text; }

private:
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        enum class Kind { Literal, AnyOne, AnyRun, Set } kind;
        char32_t literal = 0;       // Literal
        bool negated = false;       // Set
        std::vector<Range> ranges;  // Set
        bool accepts(char32_t c) const;
    };

    Glob() = default;
    std::string m_text;
    std::vector<Token> m_tokens;
};

}  // namespace vessa
