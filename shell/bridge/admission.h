#pragma once
// The grants check of every command call, in one place: the bridge asks only this.
#include <string_view>

#include "core/context.h"
#include "core/result.h"

namespace vessa {

/// The origin of a page by its address: Local exactly for scheme "vessa" and host "localhost"
/// (no user, no port), Remote for everything else.
PageOrigin page_origin(std::string_view url);

class Admission {
public:
    explicit Admission(const Context& context) : m_context(context) {}
    /// Admits or refuses one call; a refusal's message is "Command <key> not allowed by ACL".
    Result<void> admit(std::string_view window_label, std::string_view webview_label, PageOrigin origin,
                       std::string_view key) const {
        return m_context.access.admit(window_label, webview_label, origin, key);
    }

private:
    const Context& m_context;
};

}  // namespace vessa
