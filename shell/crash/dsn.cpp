/*
 * Cuts a crash-reporting address into its parts from left to right and gives up with nullopt at
 * the first part that does not fit. The default constructor is private, so a Dsn comes from a
 * successful parse() and the two builders can join the parts without checking them again.
 */
#include "crash/dsn.h"

#include "crash/sdk_info.h"

#include <algorithm>
#include <charconv>

namespace crash {
namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale as std::isalnum
// would.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view text, bool (*predicate)(char)) { return std::all_of(text.begin(), text.end(), predicate); }

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool is_host_name(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return is_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

bool is_ipv6_literal(std::string_view host) {
    // The shortest address that fits is "[::]", four characters with its brackets.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    const auto inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
}

}  // namespace

std::optional<Dsn> Dsn::parse(std::string_view text) {
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::string scheme = lower(text.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = text.substr(scheme_end + 3);

    const auto at = rest.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view key = rest.substr(0, at);
    // A key with a secret part, "key:secret", fails here because of the colon.
    if (key.empty() || !all_of(key, is_alnum)) return std::nullopt;
    rest = rest.substr(at + 1);

    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    const std::string_view project = rest.substr(slash + 1);
    // Everything after the first slash must be digits, which also rules out "42/", "path/42" and
    // "42?x=1".
    if (project.empty() || !all_of(project, is_digit)) return std::nullopt;

    std::optional<std::uint16_t> port;
    std::string_view host = authority;
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    // Only a colon after the closing bracket starts a port: "[::1]" has none, while "[::1]:8080"
    // splits into host "[::1]" and port 8080.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        const std::string_view port_text = authority.substr(colon + 1);
        // Five digits at most keep the value within 99999, so from_chars() cannot overflow; the
        // range check below then rejects 0 and anything above 65535.
        if (port_text.empty() || port_text.size() > 5 || !all_of(port_text, is_digit)) return std::nullopt;
        unsigned value = 0;
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (value == 0 || value > 65535) return std::nullopt;
        port = static_cast<std::uint16_t>(value);
    }
    if (!is_host_name(host) && !is_ipv6_literal(host)) return std::nullopt;

    Dsn dsn;
    dsn.m_scheme = scheme;
    dsn.m_public_key = std::string(key);
    dsn.m_host = std::string(host);
    dsn.m_port = port;
    dsn.m_project_id = std::string(project);
    return dsn;
}

std::string Dsn::envelope_url() const {
    std::string url = m_scheme + "://" + m_host;
    if (m_port) url += ":" + std::to_string(*m_port);
    url += "/api/" + m_project_id + "/envelope/";
    return url;
}

std::string Dsn::auth_header_value() const {
    std::string value = "Sentry sentry_version=7, sentry_key=";
    value += m_public_key;
    value += ", sentry_client=";
    value += kSdkName;
    value += "/";
    value += kSdkVersion;
    return value;
}

}  // namespace crash
