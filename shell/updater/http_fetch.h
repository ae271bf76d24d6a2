#pragma once
// HTTP(S) GET with libcurl for the updater: bounded waits, http/https only (also after a redirect),
// proxies by the program's proxy rule (http/curl.h).
// Blocking: run it on a worker thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"

namespace updater {

struct HttpLimits {
    /// Longest wait for the connection (name lookup, TCP, TLS).
    std::chrono::milliseconds connect{10'000};
    /// Longest time for the whole exchange; zero for no limit (downloads, which the stall limit bounds).
    std::chrono::milliseconds total{0};
    /// A transfer that receives nothing for this long fails.
    std::chrono::seconds stall{30};
    long max_redirects = 10;
};

struct HttpAnswer {
    long status = 0;
    std::string body;
};

/// GETs `url` into memory; a body longer than `max_body` fails. Any status is an answer.
vessa::Result<HttpAnswer> http_get(const std::string& url, const HttpLimits& limits, std::size_t max_body,
                                   const std::atomic<bool>* cancel = nullptr);

struct StreamHandlers {
    /// Once, when the final answer's headers are in: its Content-Length, if it gave one.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    /// Every piece of the body in order; returning false aborts the transfer.
    std::function<bool(std::span<const unsigned char> bytes)> chunk;
};

/// GETs `url`, handing the body over piece by piece; anything but a 2xx answer fails before the
/// body is handed over. A body shorter than its announced length fails.
vessa::Result<void> http_stream(const std::string& url, const HttpLimits& limits, const StreamHandlers& handlers,
                                const std::atomic<bool>* cancel = nullptr);

}  // namespace updater
