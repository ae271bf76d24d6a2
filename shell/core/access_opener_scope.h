#pragma once
// The opener's scope in typed form: the URL patterns an address must match to be opened.
#include <string_view>
#include <vector>

#include "core/access_rules.h"
#include "core/result.h"

namespace vessa {

struct OpenerScope {
    std::vector<Glob> allowed_urls;
    std::vector<Glob> denied_urls;

    /// Reads scope values of the form {"url": pattern}; fails on any other value or a bad pattern.
    static Result<OpenerScope> from_scope(const Scope& scope);
    /// Whether the URL matches an allowed pattern and no denied one.
    bool allows(std::string_view url) const;
};

}  // namespace vessa
