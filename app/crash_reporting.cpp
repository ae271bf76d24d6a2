#include "crash_reporting.h"

#include "crash/client.h"

namespace parlando {

CrashReporting::CrashReporting(std::unique_ptr<crash::ClientHandle> handle) : m_handle(std::move(handle)) {}

CrashReporting::~CrashReporting() = default;

std::unique_ptr<CrashReporting> CrashReporting::start(const std::string& address, const std::string& release) {
    if (!crash::Dsn::parse(address)) return nullptr;
    // Everything else keeps the client's defaults: environment from SENTRY_ENVIRONMENT (else
    // "production"), every error sent, no traces, 100 breadcrumbs, proxies from the environment,
    // a release-health session for the whole run, 2 s to deliver at shutdown.
    crash::ClientOptions options;
    options.dsn = address;
    options.release = release;
    auto handle = crash::init(options);
    if (!handle) return nullptr;
    return std::unique_ptr<CrashReporting>(
        new CrashReporting(std::make_unique<crash::ClientHandle>(std::move(handle.value()))));
}

void CrashReporting::record_fatal(const std::string& message) {
    if (auto* c = client()) c->capture_fatal(message);
}

crash::Client* CrashReporting::client() const { return m_handle ? m_handle->get() : nullptr; }

}  // namespace parlando
