/*
 * Sets up libcurl once and carries the proxy choice from environment variables into a handle.
 * proxy_from_environment builds a Proxy value by falling through the variable names in order, and
 * apply_proxy writes it to the handle.
 */
#include "http/curl.h"

#include <cstdlib>
#include <initializer_list>
#include <mutex>

namespace http {
namespace {

std::optional<std::string> first_set(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

void init_curl() {
    static std::once_flag once;
    // Callers arriving during the first call wait until it has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Proxy proxy_from_environment(std::string_view scheme) {
    Proxy proxy;
    if (scheme == "https") proxy.url = first_set({"HTTPS_PROXY", "https_proxy"});
    // This also runs for https when the lookup above found nothing, so https can end up with the
    // HTTP proxy.
    if (!proxy.url) proxy.url = first_set({"HTTP_PROXY", "http_proxy"});
    if (!proxy.url) proxy.url = first_set({"ALL_PROXY", "all_proxy"});
    proxy.no_proxy = first_set({"NO_PROXY", "no_proxy"});
    return proxy;
}

void apply_proxy(CURL* easy, const Proxy& proxy) {
    // An empty text tells libcurl to use no proxy and to read none from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.url ? proxy.url->c_str() : "");
    if (proxy.no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.no_proxy->c_str());
}

}  // namespace http
