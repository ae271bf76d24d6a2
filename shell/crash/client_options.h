#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace crash {

enum class SessionMode {
    // One session from init to close, covering the whole process run.
    Application,
    // Sessions per request: a server's mode; this client starts none on its own.
    Request,
};

// What the program may set. Every field left alone keeps the client's default; the defaults that
// depend on the environment are filled in by the client itself (see resolve_options).
struct ClientOptions {
    std::string dsn;
    std::string release;
    // Unset: the variable SENTRY_ENVIRONMENT when set, else "production".
    std::optional<std::string> environment;
    double sample_rate = 1.0;
    double traces_sample_rate = 0.0;
    std::size_t max_breadcrumbs = 100;
    bool auto_session_tracking = true;
    SessionMode session_mode = SessionMode::Application;
    std::chrono::milliseconds shutdown_timeout{2000};
    bool debug = false;
    // Unset: the program's proxy rule (http/curl.h) for http and https addresses; "" for none.
    std::optional<std::string> http_proxy;
    std::optional<std::string> https_proxy;
    // Where fatal crash records wait for the next start. Unset: $XDG_CACHE_HOME (else ~/.cache)
    // + "/<application identifier>/crash-reports".
    std::optional<std::filesystem::path> database_path;
    // Signal and std::terminate handlers that record fatal crashes.
    bool capture_fatal_errors = true;
    // Envelopes waiting for the sender thread; beyond this new ones are dropped.
    std::size_t queue_capacity = 64;
};

// The options with every environment-dependent default filled in.
struct ResolvedOptions {
    std::string dsn;
    std::string release;
    std::string environment;
    double sample_rate = 1.0;
    double traces_sample_rate = 0.0;
    std::size_t max_breadcrumbs = 100;
    bool auto_session_tracking = true;
    SessionMode session_mode = SessionMode::Application;
    std::chrono::milliseconds shutdown_timeout{2000};
    bool debug = false;
    std::optional<std::string> http_proxy;
    std::optional<std::string> https_proxy;
    // NO_PROXY, else no_proxy: handed to libcurl with the proxy, so a proxy never defeats it.
    std::optional<std::string> no_proxy;
    std::optional<std::filesystem::path> database_path;
    bool capture_fatal_errors = true;
    std::size_t queue_capacity = 64;
};

// Reads the environment for the defaults the caller left unset.
ResolvedOptions resolve_options(const ClientOptions& options);

// $XDG_CACHE_HOME (else ~/.cache) + "/<application identifier>/crash-reports"; none without a home.
std::optional<std::filesystem::path> default_database_path();

}  // namespace crash
