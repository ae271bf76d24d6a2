#include "crash/client_options.h"

#include "http/curl.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace crash {
namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_dir() {
    if (auto home = env("HOME")) return home;
    // getpwuid_r would be kinder to threads, but this runs once during start-up.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir)
        return std::string(entry->pw_dir);
    return std::nullopt;
}

// An option the caller set to "" means "no proxy", like an empty variable does for libcurl.
std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::filesystem::path> default_database_path() {
    std::filesystem::path base;
    if (auto cache = env("XDG_CACHE_HOME"); cache && std::filesystem::path(*cache).is_absolute())
        base = *cache;
    else if (auto home = home_dir())
        base = std::filesystem::path(*home) / ".cache";
    else
        return std::nullopt;
    return base / PARLANDO_IDENTIFIER / "crash-reports";
}

ResolvedOptions resolve_options(const ClientOptions& options) {
    ResolvedOptions resolved;
    resolved.dsn = options.dsn;
    resolved.release = options.release;
    // Set means set: an empty variable names the empty environment, it does not fall back.
    if (options.environment) {
        resolved.environment = *options.environment;
    } else if (const char* environment = std::getenv("SENTRY_ENVIRONMENT")) {
        resolved.environment = environment;
    } else {
        resolved.environment = "production";
    }
    resolved.sample_rate = options.sample_rate;
    resolved.traces_sample_rate = options.traces_sample_rate;
    resolved.max_breadcrumbs = options.max_breadcrumbs;
    resolved.auto_session_tracking = options.auto_session_tracking;
    resolved.session_mode = options.session_mode;
    resolved.shutdown_timeout = options.shutdown_timeout;
    resolved.debug = options.debug;

    // What the caller left unset follows the program's one proxy rule.
    const http::Proxy for_http = http::proxy_from_environment("http");
    resolved.http_proxy = options.http_proxy ? non_empty(options.http_proxy) : for_http.url;
    resolved.https_proxy =
        options.https_proxy ? non_empty(options.https_proxy) : http::proxy_from_environment("https").url;
    resolved.no_proxy = for_http.no_proxy;

    resolved.database_path = options.database_path ? options.database_path : default_database_path();
    resolved.capture_fatal_errors = options.capture_fatal_errors;
    resolved.queue_capacity = options.queue_capacity == 0 ? 1 : options.queue_capacity;
    return resolved;
}

}  // namespace crash
