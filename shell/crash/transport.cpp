/*
 * Delivers queued request bodies by HTTP POST from one background thread per transport, keeping
 * the same libcurl handles for the transport's whole life. send() puts a body in the queue, run()
 * takes it out, post() drives the transfer, and the outcome goes to the body's callback. m_mutex
 * guards the queue and the state flags; m_wake tells the sender there is something to do, and
 * m_idle tells waiters that it has finished an item or stopped. shutdown() ends the thread by
 * joining it, while the exit hook parks it for good, so a parked transport must not be joined.
 */
#include "crash/transport.h"

#include "crash/debug_log.h"
#include "crash/sdk_info.h"

#include <curl/curl.h>

#include "http/curl.h"
#include <pthread.h>
#include <array>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdlib>

namespace crash {
namespace {

// ---- process-wide state -------------------------------------------------------------------------
// Only trivially destructible objects here: nothing may run (let alone join) at process exit.

std::once_flag g_exit_hook_once;
std::mutex g_live_mutex;
std::array<Transport*, 16> g_live{};

// The lock is held throughout, so a transport cannot finish unregistering, and so be destroyed,
// while it is being stopped. The waits add up: two busy transports can hold the exit for about
// half a second.
void stop_live_transports_at_exit() {
    const std::lock_guard lock(g_live_mutex);
    for (Transport* transport : g_live) {
        if (transport != nullptr) transport->stop_for_exit();
    }
}

void global_setup() {
    std::call_once(g_exit_hook_once, [] {
        http::init_curl();
        // Registered after libcurl (and through it the TLS library) has registered its own exit
        // hooks, so ours runs first: the sender thread is out of libcurl before TLS is torn down.
        std::atexit(stop_live_transports_at_exit);
    });
}

void register_live(Transport* transport) {
    const std::lock_guard lock(g_live_mutex);
    for (auto& slot : g_live) {
        if (slot == nullptr) {
            slot = transport;
            return;
        }
    }
}

void unregister_live(Transport* transport) {
    const std::lock_guard lock(g_live_mutex);
    for (auto& slot : g_live) {
        if (slot == transport) slot = nullptr;
    }
}

// Claims the whole chunk as consumed; a smaller count makes libcurl fail the transfer, and without
// a callback libcurl would print the body to standard output.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Seconds to stay quiet after a 429: Retry-After, or the first limit of X-Sentry-Rate-Limits.
std::size_t read_retry_header(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t length = size * count;
    std::string_view line(data, length);
    auto* seconds = static_cast<long*>(user);
    for (std::string_view name : {std::string_view("retry-after:"), std::string_view("x-sentry-rate-limits:")}) {
        if (line.size() < name.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < name.size() && match; ++i)
            match = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == name[i];
        if (!match) continue;
        auto value = line.substr(name.size());
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        long parsed = 0;
        // Parsing stops at the first non-digit, so "60:error" gives 60, and a Retry-After holding
        // a date gives nothing. With both headers present the larger number wins: 30 and 60 leave
        // 60.
        if (std::from_chars(value.data(), value.data() + value.size(), parsed).ec == std::errc())
            *seconds = std::max(*seconds, parsed);
    }
    return length;
}

}  // namespace

struct Transport::CurlState {
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    struct EasyDeleter {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    std::array<char, CURL_ERROR_SIZE> error{};
    // Written by read_retry_header during a transfer and read by post() afterwards, both on the
    // sender thread, so no lock is needed.
    long retry_seconds = 0;
};

Transport::Transport(TransportSettings settings)
    : m_settings(std::move(settings)), m_curl(std::make_unique<CurlState>()) {
    global_setup();
    m_curl->multi.reset(curl_multi_init());
    m_curl->easy.reset(curl_easy_init());

    curl_slist* headers = nullptr;
    const std::string auth = "X-Sentry-Auth: " + m_settings.auth_header;
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    // No "Expect: 100-continue" round trip for larger envelopes.
    headers = curl_slist_append(headers, "Expect:");
    m_curl->headers.reset(headers);

    CURL* easy = m_curl->easy.get();
    const std::string user_agent = std::string(kSdkName) + "/" + std::string(kSdkVersion);
    curl_easy_setopt(easy, CURLOPT_URL, m_settings.url.c_str());
    // libcurl keeps only the pointer to this list, so it lives in m_curl as long as the handle
    // does; the URL and user agent strings are copied.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_curl->headers.get());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m_settings.request_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, read_retry_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &m_curl->retry_seconds);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_curl->error.data());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    http::apply_proxy(easy, {m_settings.proxy, m_settings.no_proxy});

    register_live(this);
    m_thread = std::thread([this] { run(); });
}

Transport::~Transport() {
    if (m_thread.joinable()) shutdown(std::chrono::milliseconds(0));
    // Still joinable only when parked for the process exit; owners leak a parked transport rather
    // than destroy it (see Client), this merely avoids std::terminate should one not.
    if (m_thread.joinable()) m_thread.detach();
    unregister_live(this);
}

bool Transport::send(std::string body, Callback on_done) {
    {
        const std::lock_guard lock(m_mutex);
        // The item in flight has already left the queue, so a capacity of 64 allows 64 waiting
        // plus one being sent.
        if (!m_stopping && !m_exiting && m_queue.size() < m_settings.queue_capacity) {
            m_queue.push_back(Pending{std::move(body), std::move(on_done)});
            m_wake.notify_one();
            return true;
        }
    }
    debug_log(m_settings.debug, "envelope dropped: queue full or transport stopping");
    // A refused envelope's callback runs here, on the caller's thread and outside the lock, not on
    // the sender thread.
    if (on_done) on_done(Delivery::Dropped);
    return false;
}

bool Transport::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return (m_queue.empty() && !m_in_flight) || m_finished; });
}

bool Transport::shutdown(std::chrono::milliseconds timeout) {
    if (!m_thread.joinable()) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool drained = false;
    {
        std::unique_lock lock(m_mutex);
        if (m_parked) return false;
        m_stopping = true;
        m_wake.notify_all();
        // Empty means tried, not delivered: an envelope whose post failed still counts as drained.
        drained =
            m_idle.wait_until(lock, deadline, [this] { return (m_queue.empty() && !m_in_flight) || m_finished; }) &&
            m_queue.empty() && !m_in_flight;
    }
    // Past the deadline the flag makes post() leave its loop and run() drop the rest; wake_poll()
    // saves the join from waiting out a poll of up to a second.
    m_abort = true;
    m_wake.notify_all();
    wake_poll();
    m_thread.join();
    unregister_live(this);
    return drained;
}

bool Transport::stopped_for_exit() const {
    const std::lock_guard lock(m_mutex);
    return m_parked;
}

void Transport::stop_for_exit() noexcept {
    std::unique_lock lock(m_mutex);
    if (m_finished || m_parked) return;
    // Set under the lock so run() cannot miss it between testing its condition and going to sleep.
    m_exiting = true;
    m_wake.notify_all();
    wake_poll();
    // A transfer in flight notices within one poll round; don't hold up the exit for longer.
    m_idle.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_parked || m_finished; });
}

void Transport::wake_poll() noexcept {
    if (m_curl && m_curl->multi) curl_multi_wakeup(m_curl->multi.get());
}

void Transport::park(std::unique_lock<std::mutex>& lock) {
    // The process is exiting: never touch libcurl again and let exit() take the thread with it.
    m_parked = true;
    m_idle.notify_all();
    // Waiting releases the mutex, so stop_for_exit() and stopped_for_exit() can go on; the
    // condition is never true, so spurious wake-ups change nothing.
    m_wake.wait(lock, [] { return false; });
    std::abort();  // not reached
}

void Transport::run() {
    // SIGPIPE from a peer that hung up must not end the program.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // The mask holds for this thread only. It is needed because CURLOPT_NOSIGNAL also stops
    // libcurl from ignoring SIGPIPE itself.
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

    for (;;) {
        Pending item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_exiting || m_abort || m_stopping || !m_queue.empty(); });
            if (m_exiting) park(lock);
            // When stopping, the loop goes on until the queue is empty; an abort leaves at once
            // with items still queued.
            if (m_abort || m_queue.empty()) break;
            item = std::move(m_queue.front());
            m_queue.pop_front();
            m_in_flight = true;
        }
        const Delivery outcome = post(item.body);
        {
            std::unique_lock lock(m_mutex);
            // An exit that began during the transfer parks the thread here, so this item's
            // callback never runs.
            if (m_exiting) park(lock);
        }
        // Runs without the lock, so the callback may call send(). m_in_flight is cleared only
        // afterwards, so flush() does not return true before the callback is done.
        if (item.on_done) item.on_done(outcome);
        {
            const std::lock_guard lock(m_mutex);
            m_in_flight = false;
        }
        m_idle.notify_all();
    }

    std::deque<Pending> left;
    {
        const std::lock_guard lock(m_mutex);
        left.swap(m_queue);
    }
    for (auto& item : left) {
        if (item.on_done) item.on_done(Delivery::Dropped);
    }
    if (!left.empty()) debug_log(m_settings.debug, "transport stopped with envelopes undelivered");
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_idle.notify_all();
}

Delivery Transport::post(const std::string& body) {
    // m_retry_after is used on the sender thread only. While the quiet period lasts, items fail at
    // once instead of waiting in the queue.
    if (std::chrono::steady_clock::now() < m_retry_after) {
        debug_log(m_settings.debug, "envelope not sent: rate limited");
        return Delivery::Failed;
    }
    CURL* easy = m_curl->easy.get();
    CURLM* multi = m_curl->multi.get();
    m_curl->error[0] = '\0';
    m_curl->retry_seconds = 0;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl does not copy the body, which must therefore live until the handle is removed below;
    // the explicit size lets it hold NUL bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());

    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool aborted = false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_SEND_ERROR;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                finished = true;
            }
        }
        // Tested before the abort flags, so a transfer that completed in this round is still
        // judged by its status.
        if (finished || running == 0) break;
        if (m_abort || m_exiting) {
            aborted = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, easy);

    if (aborted) {
        debug_log(m_settings.debug, "envelope delivery aborted");
        return Delivery::Failed;
    }
    if (result != CURLE_OK) {
        debug_log(m_settings.debug, std::string("envelope delivery failed: ") + curl_easy_strerror(result));
        return Delivery::Failed;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    debug_log(m_settings.debug, "envelope sent, status " + std::to_string(status));
    if (status >= 200 && status < 300) return Delivery::Delivered;
    if (status == 429) {
        // A 429 without a usable header means 60 seconds of quiet; "Retry-After: 30" means 30.
        const long seconds = m_curl->retry_seconds > 0 ? m_curl->retry_seconds : 60;
        m_retry_after = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        return Delivery::Failed;
    }
    if (status >= 400 && status < 500) return Delivery::Rejected;
    return Delivery::Failed;
}

}  // namespace crash
