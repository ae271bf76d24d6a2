#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace crash {

// How one envelope fared.
enum class Delivery {
    Delivered,  // the service answered 2xx
    Rejected,   // the service refused it for good (4xx other than 429)
    Failed,     // network error, 5xx, rate limit, time-out or abort: worth trying at a later start
    Dropped,    // never tried: queue full, or the transport stopped first
};

struct TransportSettings {
    std::string url;
    // The X-Sentry-Auth value. Holds the key: never logged.
    std::string auth_header;
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;
    std::size_t queue_capacity = 64;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds request_timeout{30'000};
    bool debug = false;
};

// Sends envelopes from a background thread, one at a time, over libcurl.
//
// Three ways to end:
//  - shutdown(): waits up to a time-out for the queue to empty, then aborts the transfer in flight
//    at once (the poll is woken, not timed out) and joins the thread;
//  - the process exits with the transport still running (std::exit with the client handle alive):
//    an exit hook stops the thread from touching libcurl again before the TLS library's own exit
//    hook tears it down, waiting a fraction of a second at most; the thread then sleeps until the
//    process is gone, and nothing joins it;
//  - _exit: nothing runs at all, which is fine.
class Transport {
public:
    using Callback = std::function<void(Delivery)>;

    explicit Transport(TransportSettings settings);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Queues an envelope. False (and `on_done(dropped)`) when the queue is full or stopping.
    // `on_done` runs on the sender thread after the attempt.
    bool send(std::string body, Callback on_done = {});
    // Waits until everything queued so far has been tried. False on time-out.
    bool flush(std::chrono::milliseconds timeout);
    // Tries to deliver what is queued until the time-out, then gives up on the rest; returns with
    // the thread joined. False when something was left undelivered.
    bool shutdown(std::chrono::milliseconds timeout);
    // True once the process-exit hook has stopped the thread: the transport can then be neither
    // joined nor destroyed.
    bool stopped_for_exit() const;

    // The process-exit hook's part; not for other callers.
    void stop_for_exit() noexcept;

private:
    struct Pending {
        std::string body;
        Callback on_done;
    };
    struct CurlState;

    void run();
    Delivery post(const std::string& body);
    [[noreturn]] void park(std::unique_lock<std::mutex>& lock);
    void wake_poll() noexcept;

    TransportSettings m_settings;
    std::unique_ptr<CurlState> m_curl;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Pending> m_queue;
    bool m_in_flight = false;
    bool m_stopping = false;
    bool m_parked = false;
    bool m_finished = false;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_exiting{false};
    std::chrono::steady_clock::time_point m_retry_after{};

    std::thread m_thread;
};

}  // namespace crash
