#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crash {

// The crash-reporting address: "<scheme>://<public key>@<host>[:port]/<project id>".
class Dsn {
public:
    // Accepts exactly that form: scheme http or https, a non-empty alphanumeric key, a host (name,
    // IPv4 address or bracketed IPv6 address), an optional port 1-65535 and a numeric project id.
    // No path prefix, query, fragment, secret key or trailing slash.
    static std::optional<Dsn> parse(std::string_view text);

    const std::string& scheme() const noexcept { return m_scheme; }
    const std::string& public_key() const noexcept { return m_public_key; }
    const std::string& host() const noexcept { return m_host; }
    std::optional<std::uint16_t> port() const noexcept { return m_port; }
    const std::string& project_id() const noexcept { return m_project_id; }

    // Where envelopes are POSTed: "<scheme>://<host>[:port]/api/<project id>/envelope/".
    std::string envelope_url() const;
    // Value of the X-Sentry-Auth header. Holds the public key: never log it.
    std::string auth_header_value() const;

private:
    Dsn() = default;

    std::string m_scheme;
    std::string m_public_key;
    std::string m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_project_id;
};

}  // namespace crash
