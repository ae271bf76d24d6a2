/*
 * Carries a page's message through decoding, the grants check, key parsing and plugin lookup to
 * the plugin's `invoke`. Once a message is decoded, every stage that stops the call rejects the
 * same `Reply`; before that there is none, so failures are sent straight to the page bridge.
 * Plugins and the context's access rules are held by pointer and reference, so both must outlive
 * the router.
 */
#include "bridge/command_router.h"

#include <QDebug>
#include <exception>

#include "bridge/page_bridge.h"
#include "bridge/reply_state.h"
#include "core/bridge_message.h"
#include "core/navigation.h"

namespace vessa {

CommandRouter::CommandRouter(const Context& context) : m_access(context.access) {}

void CommandRouter::add(Plugin& plugin) { m_plugins.emplace(plugin.name(), &plugin); }

// The order is the hash map's own, so callers cannot rely on it.
std::vector<const Plugin*> CommandRouter::plugins() const {
    std::vector<const Plugin*> out;
    for (const auto& [name, plugin] : m_plugins) out.push_back(plugin);
    return out;
}

// Sends nothing when no error callback can be found in the message.
void CommandRouter::refuse_unread(PageBridge& from, const QString& message, const std::string& reason) {
    const QByteArray utf8 = message.toUtf8();
    if (auto error = unread_message_error(std::string_view(utf8.constData(), std::size_t(utf8.size()))))
        from.send(encode_delivery(*error, to_json_text(reason)));
}

void CommandRouter::dispatch(PageBridge& from, const QString& message) {
    const QByteArray utf8 = message.toUtf8();
    auto decoded = decode_invoke(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!decoded) {
        const DecodeFailure& failure = decoded.error();
        // Without an error callback the page has nothing to be answered on, so the failure is only
        // logged.
        if (failure.error)
            from.send(encode_delivery(*failure.error, to_json_text(failure.message)));
        else
            qWarning("vessa: dropped a message from window \"%s\": %s", qUtf8Printable(from.window_label()),
                     failure.message.c_str());
        return;
    }
    InvokeMessage& call = decoded.value();
    // The QPointer turns null when the bridge is destroyed, so a reply kept beyond the page holds
    // no dangling pointer.
    Reply reply(std::make_shared<ReplyState>(QPointer<PageBridge>(&from), call.key, call.callback, call.error));

    const std::string label = from.window_label().toStdString();
    std::string url = from.page_url();
    // The label and URL come from the bridge, not from the message, so a page cannot claim another
    // identity. This check precedes the argument and lookup errors, so a refused page never
    // reaches those answers.
    if (auto admitted = m_access.admit(label, label, page_origin(url), call.key); !admitted) {
        reply.reject(admitted.error().message);
        return;
    }
    if (call.args_error) {
        reply.reject(*call.args_error);
        return;
    }

    auto key = parse_command_key(call.key);
    if (!key) {
        reply.reject("unknown command " + call.key);
        return;
    }
    auto plugin = m_plugins.find(std::string(key->plugin));
    // The grants name namespaces this program has no plugin for; their calls get a plain answer.
    if (plugin == m_plugins.end()) {
        reply.reject("command " + call.key + " is not supported");
        return;
    }
    if (!plugin->second->handles(key->command)) {
        reply.reject("unknown command " + call.key);
        return;
    }
    // `call.key` is not moved from, because the handler for unknown exceptions below still names
    // it.
    InvokeRequest request{
        label, label, std::move(url), std::string(key->command), std::move(call.args), std::move(call.args_text)};
    // The command table answers what its handlers return; this only keeps a fault in one of them
    // (an exception) from reaching the event loop or leaving the page without an answer.
    try {
        plugin->second->invoke(request, reply);
    } catch (const std::exception& e) {
        reply.reject(e.what());
    } catch (...) {
        reply.reject("command " + call.key + " failed");
    }
}

}  // namespace vessa
