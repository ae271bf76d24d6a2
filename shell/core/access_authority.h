#pragma once
// The run-time form of the access rules: one object shared by every window, consulted on every
// command call a page makes. The data never changes once built (the context that holds it is
// read-only from then on), so calls from any thread read it without a lock.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "core/access_opener_scope.h"
#include "core/access_rules.h"
#include "core/result.h"

namespace vessa {

class AccessAuthority {
public:
    /// Admits nothing but the channel-data key.
    AccessAuthority() = default;
    /// Takes the rules over unchanged. Not explicit, so the context builder can assign the rules.
    /// Throws std::invalid_argument if the opener's scope is malformed.
    AccessAuthority(AccessRules rules);

    /// Admits or refuses one call. Refusal text: "Command " + key + " not allowed by ACL", key
    /// exactly as sent.
    Result<void> admit(std::string_view window_label, std::string_view webview_label, PageOrigin origin,
                       std::string_view key) const;

    const std::map<std::string, PermissionManifest>& manifests() const { return m_rules.manifests; }
    const std::map<std::string, CommandGrant>& granted() const { return m_rules.granted; }
    const std::map<std::string, CommandGrant>& denied() const { return m_rules.denied; }
    const std::map<std::string, Scope>& global_scopes() const { return m_rules.global_scopes; }
    /// The opener's URL scope (empty, allowing nothing, when the rules give the opener none).
    const OpenerScope& opener_scope() const { return m_opener; }
    /// Number of permissions over all manifests.
    std::size_t permission_count() const;

private:
    AccessRules m_rules;
    OpenerScope m_opener;
};

}  // namespace vessa
