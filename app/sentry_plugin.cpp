#include "sentry_plugin.h"

#include "crash/client.h"

namespace parlando {

SentryPlugin::SentryPlugin(crash::Client* client) : m_client(client) {
    m_commands.on("envelope", [this](const vessa::InvokeRequest& request) -> vessa::Result<nlohmann::json> {
        // The page's envelope goes out as it is: its header already names the page's own event.
        auto envelope = vessa::required_arg<std::string>(request.args, "envelope");
        // A full send queue drops the report; that is no reason for the page to stop forwarding.
        if (m_client) m_client->send_envelope_raw(std::move(envelope));
        return nullptr;
    });
    m_commands.on("breadcrumb", [this](const vessa::InvokeRequest& request) -> vessa::Result<nlohmann::json> {
        auto breadcrumb = vessa::required_arg<nlohmann::json>(request.args, "breadcrumb");
        if (!breadcrumb.is_object()) return vessa::Error{"invalid argument `breadcrumb`: expected an object"};
        if (m_client) m_client->add_breadcrumb(std::move(breadcrumb));
        return nullptr;
    });
}

}  // namespace parlando
