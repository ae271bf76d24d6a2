/*
 * Pins down the glob language through tables of pattern, text and expected result. Patterns are
 * compiled first, and malformed ones must fail there with an error, so matching itself only
 * answers yes or no. The last test uses long texts to show that matching time stays bounded.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/glob.h"

using vessa::Glob;

namespace {

Glob compiled(const std::string& pattern) {
    auto g = Glob::compile(pattern);
    EXPECT_TRUE(g.ok()) << pattern;
    return g.take();
}

struct Case {
    const char* pattern;
    const char* text;
    bool matches;
};

// The pattern must cover the text from end to end: "a*b*c" fails on "abcabd" because the final "d"
// is left over. "*" and "?" also match "/", so paths get no special treatment.
TEST(Glob, MatchesWholeTextCaseSensitively) {
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "any/thing at all", true},
        {"overlay:*", "overlay:", true},
        {"overlay:*", "overlay:translation-ko", true},
        {"overlay:*", "overlay", false},
        {"overlay:*", "Overlay:x", false},
        {"https://*", "https://a.example/path/to?q=1", true},
        {"https://*", "http://a.example", false},
        {"a*b*c", "a/b/c", true},
        {"a*b*c", "abcabd", false},
        {"a*b", "aXbYb", true},
        {"a**b", "ab", true},
        {"?", "", false},
        {"?", "/", true},
        {"??", "a", false},
        {"a?c", "abc", true},
        {"?", "é", true},  // one character, two bytes
        {"??", "é", false},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "cx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]", "d", true},
        {"[!a-c]", "b", false},
        {"[!a-c]", "", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[!]]", "a", true},
        {"[a-]", "-", true},
        {"[-z]", "-", true},
        {"[*?]", "*", true},
        {"[*?]", "x", false},
        {"[à-ÿ]", "é", true},
        {"\\*", "\\x", true},    // no escapes: a backslash is an ordinary character
        {"\xff", "\xff", true},  // bytes that are not UTF-8 match only themselves
        {"\xff", "\xfe", false},
        {"?", "\xff", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compiled(c.pattern).matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// "[]" and "x[!]" are malformed because a "]" in first place is a member, which leaves the set
// unclosed. "a[z-a]" has its range reversed. The error must quote the pattern.
TEST(Glob, RejectsMalformedPatterns) {
    for (const char* bad : {"[", "[abc", "[!", "[]", "a[z-a]", "x[!]"}) {
        auto g = Glob::compile(bad);
        ASSERT_FALSE(g.ok()) << bad;
        EXPECT_NE(g.error().message.find(bad), std::string::npos);
    }
}

TEST(Glob, KeepsItsText) { EXPECT_EQ(compiled("overlay:*").text(), "overlay:*"); }

// Patterns of this shape make a backtracking matcher take exponential time; here they must come
// back at once (the test would hang otherwise).
TEST(Glob, PathologicalPatternsFinish) {
    // The text has no "b", so the first and third patterns can fail only after every way of
    // placing the stars is ruled out. The second has the same shape but ends in "a" and matches.
    const std::string text(20000, 'a');
    EXPECT_FALSE(compiled("*a*a*a*a*a*a*a*a*b").matches(text));
    EXPECT_TRUE(compiled("*a*a*a*a*a*a*a*a*a").matches(text));
    EXPECT_FALSE(compiled("*?*?*?*?*?*?*[b]").matches(text));
}

}  // namespace
