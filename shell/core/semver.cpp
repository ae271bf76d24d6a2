/*
 * Turns version text into a SemVer, writes one back as text and orders two of them. Parsing peels
 * the build part off at the plus sign, then the pre-release at the dash, and what remains must be
 * three dot-separated numbers. Parsing and comparison share one dot splitter and one strict number
 * reader, so pre-release fields that read as numbers are compared by value.
 */
#include "core/semver.h"

#include <charconv>
#include <vector>

namespace vessa {
namespace {

// Refuses empty text, leading zeros ("01", though "0" passes) and non-digits, so from_chars can
// then fail only on overflow: 18446744073709551616 is one too large and gives false.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Also catches a trailing dot: for "a." the next start equals the size, and substr gives
        // an empty view.
        if (id.empty()) return false;
        bool all_digits = true;
        for (char c : id) {
            bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum) return false;
            if (c < '0' || c > '9') all_digits = false;
        }
        // "1.0.0-01" is refused here, while "1.0.0-0a" and "1.0.0+01" pass.
        if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The views point into s, so its characters must outlive the result. Empty text gives one empty
// part, not none.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // The plus is looked for first because build text may hold dashes: "1.2.3+a-b" has the build
    // "a-b" and no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return std::nullopt;
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
        core = core.substr(0, dash);
    }
    auto parts = split_dots(core);
    if (parts.size() != 3) return std::nullopt;
    if (!parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) || !parse_number(parts[2], v.patch))
        return std::nullopt;
    return v;
}

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

int SemVer::compare(const SemVer& o) const {
    if (major != o.major) return major < o.major ? -1 : 1;
    if (minor != o.minor) return minor < o.minor ? -1 : 1;
    if (patch != o.patch) return patch < o.patch ? -1 : 1;
    if (pre.empty() || o.pre.empty()) {
        if (pre.empty() && o.pre.empty()) return 0;
        return pre.empty() ? 1 : -1;  // a pre-release sorts before its release
    }
    auto a = split_dots(pre), b = split_dots(o.pre);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        std::uint64_t na = 0, nb = 0;
        bool da = parse_number(a[i], na) || a[i] == "0", db = parse_number(b[i], nb) || b[i] == "0";
        // By value "rc.2" sorts before "rc.10"; as text it would be the other way round.
        if (da && db) {
            if (na != nb) return na < nb ? -1 : 1;
        } else if (da != db) {
            // A number sorts before a word: "alpha.1" comes before "alpha.beta".
            return da ? -1 : 1;
        } else if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    // When the shared fields are equal, the shorter list sorts first: "alpha" before "alpha.1".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

}  // namespace vessa
