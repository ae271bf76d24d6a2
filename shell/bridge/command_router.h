#pragma once
// Turns a page's message into a command call: decode, grants check, then the plugin that serves it.
#include <QString>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "plugin.h"

namespace vessa {

class PageBridge;

class CommandRouter {
public:
    explicit CommandRouter(const Context& context);

    /// Makes `plugin` the server of "plugin:<its name>|...". The first plugin of a name wins.
    void add(Plugin& plugin);
    /// The plugins that serve commands, one per namespace, by name.
    std::vector<const Plugin*> plugins() const;
    /// Handles one message from `from`'s page; every failure is answered to that page.
    void dispatch(PageBridge& from, const QString& message);
    /// Answers the call in `message` with the refusal `reason` without reading the message.
    void refuse_unread(PageBridge& from, const QString& message, const std::string& reason);

private:
    const AccessAuthority& m_access;
    std::unordered_map<std::string, Plugin*> m_plugins;
};

}  // namespace vessa
