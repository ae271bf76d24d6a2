/*
 * Turns the opener's untyped scope values into compiled URL patterns and checks addresses against
 * them.
 */
#include "core/access_opener_scope.h"

#include <algorithm>

namespace vessa {
namespace {

Result<std::vector<Glob>> url_patterns(const std::vector<nlohmann::json>& values) {
    std::vector<Glob> out;
    for (const auto& v : values) {
        // Exactly one member is accepted, so an entry with an extra key is refused rather than
        // partly obeyed.
        if (!v.is_object() || v.size() != 1 || !v.contains("url") || !v["url"].is_string())
            return Error{"opener scope value is not {\"url\": pattern}: " + v.dump()};
        auto glob = Glob::compile(v["url"].get<std::string>());
        if (!glob) return glob.error();
        out.push_back(glob.take());
    }
    return out;
}

}  // namespace

Result<OpenerScope> OpenerScope::from_scope(const Scope& scope) {
    auto allowed = url_patterns(scope.allow);
    if (!allowed) return allowed.error();
    auto denied = url_patterns(scope.deny);
    if (!denied) return denied.error();
    return OpenerScope{allowed.take(), denied.take()};
}

// A denied pattern wins over an allowed one. With no allowed patterns nothing passes; with no
// denied ones the allowed list alone decides.
bool OpenerScope::allows(std::string_view url) const {
    auto match = [url](const Glob& g) { return g.matches(url); };
    return std::any_of(allowed_urls.begin(), allowed_urls.end(), match) &&
           std::none_of(denied_urls.begin(), denied_urls.end(), match);
}

}  // namespace vessa
