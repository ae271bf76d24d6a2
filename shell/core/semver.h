#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vessa {

/// A semantic version (major.minor.patch[-pre][+build]).
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;

    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;
    /// Precedence order; build metadata does not take part.
    int compare(const SemVer& other) const;
};

}  // namespace vessa
