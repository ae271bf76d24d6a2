#include "core/access_authority.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/bridge_message.h"

namespace vessa {
namespace {

OpenerScope typed_opener_scope(const AccessRules& rules) {
    auto it = rules.global_scopes.find("opener");
    if (it == rules.global_scopes.end()) return {};
    auto scope = OpenerScope::from_scope(it->second);
    if (!scope) throw std::invalid_argument(scope.error().message);
    return scope.take();
}

bool entry_matches(const GrantEntry& entry, std::string_view window_label, std::string_view webview_label,
                   PageOrigin origin) {
    // Only the program's own pages are ever granted anything.
    if (origin != PageOrigin::Local || entry.context != PageOrigin::Local) return false;
    auto matches = [](std::string_view label) { return [label](const Glob& g) { return g.matches(label); }; };
    return std::any_of(entry.webviews.begin(), entry.webviews.end(), matches(webview_label)) ||
           std::any_of(entry.windows.begin(), entry.windows.end(), matches(window_label));
}

}  // namespace

AccessAuthority::AccessAuthority(AccessRules rules)
    : m_rules(std::move(rules)), m_opener(typed_opener_scope(m_rules)) {}

Result<void> AccessAuthority::admit(std::string_view window_label, std::string_view webview_label, PageOrigin origin,
                                    std::string_view key) const {
    // The channel-data key carries the data of channels that admitted commands opened; it names no
    // command of its own.
    if (key == kChannelFetchKey) return {};
    // Keys without the "plugin:" prefix get no exemption: the program has no commands of its own,
    // and such a key is simply not granted.
    const std::string lookup(key);
    auto matches_in = [&](const std::map<std::string, CommandGrant>& grants) {
        auto it = grants.find(lookup);
        return it != grants.end() &&
               std::any_of(it->second.entries.begin(), it->second.entries.end(),
                           [&](const GrantEntry& e) { return entry_matches(e, window_label, webview_label, origin); });
    };
    if (!matches_in(m_rules.denied) && matches_in(m_rules.granted)) return {};
    return Error{"Command " + lookup + " not allowed by ACL"};
}

std::size_t AccessAuthority::permission_count() const {
    std::size_t n = 0;
    for (const auto& [name, manifest] : m_rules.manifests) n += manifest.permissions.size();
    return n;
}

}  // namespace vessa
