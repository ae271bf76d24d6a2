#pragma once
// The program's one way into libcurl, shared by crash reports and updates: the process-wide set-up
// and the proxy rule.
//
// The proxy rule: an https address takes HTTPS_PROXY, else https_proxy; an http address (and an
// https one without a proxy of its own) HTTP_PROXY, else http_proxy; then ALL_PROXY, else
// all_proxy. NO_PROXY, else no_proxy, lists the hosts that go direct. An empty variable counts as
// unset. The choice is handed to libcurl whole, so libcurl's own reading of the environment (which
// differs in the details) never decides.
#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace http {

/// libcurl's global set-up; once per process, whoever calls first. Thread-safe.
void init_curl();

struct Proxy {
    std::optional<std::string> url;       // none: a direct connection
    std::optional<std::string> no_proxy;  // hosts that go direct anyway
};

/// The proxy the environment names for an address of `scheme` ("http" or "https").
Proxy proxy_from_environment(std::string_view scheme);

/// Makes `easy` use `proxy` and nothing the environment says.
void apply_proxy(CURL* easy, const Proxy& proxy);

}  // namespace http
