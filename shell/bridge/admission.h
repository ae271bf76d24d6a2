#pragma once
// The grants check of every command call, in one place: the bridge asks only this.
#include <string_view>

#include "core/context.h"
#include "core/navigation.h"
#include "core/result.h"

namespace vessa {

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
