#pragma once
// The crash-report bridge: pages hand their error reports and breadcrumbs to the native client.
#include "plugin.h"

namespace crash {
class Client;
}

namespace parlando {

class SentryPlugin : public vessa::Plugin {
public:
    /// `client` is the running crash-reporting client, lent for the life of the process; null when
    /// crash reporting is off, in which case calls are accepted and dropped.
    explicit SentryPlugin(crash::Client* client);

    std::string name() const override { return "sentry"; }

private:
    crash::Client* m_client;
};

}  // namespace parlando
