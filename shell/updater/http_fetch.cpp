/*
 * Performs one blocking libcurl GET per call and delivers the body either into a capped string or
 * piece by piece to a handler. Both entry points fill a Transfer and pass it to perform, which
 * sets up the handle and registers three callbacks that share that Transfer through their user
 * pointer. In stream mode on_body depends on the started flag, which on_header sets once it
 * accepts an answer. A callback stops the transfer by storing its reason in error and returning a
 * value curl treats as failure; perform then returns that reason instead of curl's own.
 */
#include "updater/http_fetch.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

#include "http/curl.h"
#include "updater/feed.h"

namespace updater {
namespace {

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Whole seconds are shown as seconds, anything else stays in milliseconds so nothing is rounded
// away: 30000 gives "30 s", 1500 gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
    return std::to_string(ms.count()) + " ms";
}

// One transfer's shared state for the callbacks.
struct Transfer {
    const std::atomic<bool>* cancel = nullptr;
    std::string error;  // set by a callback that aborts
    // Headers of the answer being read (a redirect's answer is followed by the next one).
    long status = 0;
    bool has_location = false;
    std::optional<std::uint64_t> content_length;
    bool started = false;
    // Exactly one of stream and body is set by the entry points. on_body tests stream first and
    // otherwise dereferences body without a check, so a new caller has to set one of them.
    const StreamHandlers* stream = nullptr;
    std::string* body = nullptr;
    std::size_t max_body = 0;
};

// Only the line is lowered, so the prefix must be given in lower case; "Location:" in the prefix
// would never match.
bool iequals_prefix(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (iequals_prefix(line, "http/")) {
        // A new answer begins: forget the previous one's headers.
        t.status = 0;
        // The status is the three characters after the first space: "HTTP/1.1 302 Found" and
        // "HTTP/2 302" both give 302. Without a space it stays 0, which the stream check below
        // rejects as not 2xx.
        auto space = line.find(' ');
        if (space != std::string_view::npos)
            t.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        t.has_location = false;
        t.content_length.reset();
    } else if (iequals_prefix(line, "location:")) {
        t.has_location = true;
    } else if (iequals_prefix(line, "content-length:")) {
        // 15 is the length of "content-length:"; the trim also drops the line end that curl passes
        // along with each header.
        auto value = trim(line.substr(15));
        std::uint64_t length = 0;
        bool ok = !value.empty();
        for (char c : value) {
            // The bound is tested before multiplying, so length * 10 + 9 still fits in 64 bits. A
            // value with a sign, a letter or too many digits leaves content_length empty rather
            // than wrong.
            if (!std::isdigit(static_cast<unsigned char>(c)) || length > (UINT64_MAX - 9) / 10) {
                ok = false;
                break;
            }
            length = length * 10 + std::uint64_t(c - '0');
        }
        if (ok) t.content_length = length;
    } else if (trim(line).empty() && t.stream) {
        // End of one answer's headers. Informational answers and redirects curl follows are not the
        // download; anything else is, and only a 2xx one may hand out a body.
        const bool informational = t.status >= 100 && t.status < 200;
        // A 3xx without a Location header gives curl nothing to follow, so it counts as a final
        // answer and fails below as not 2xx.
        const bool redirect = t.status >= 300 && t.status < 400 && t.has_location;
        if (!informational && !redirect && !t.started) {
            if (t.status < 200 || t.status >= 300) {
                t.error = "the update download answered HTTP " + std::to_string(t.status);
                // Returning fewer bytes than were passed in makes curl abort, so the body of an
                // error answer never reaches the chunk handler.
                return 0;
            }
            // Set before the handler is called and never cleared, so a later blank header line
            // cannot report a second start.
            t.started = true;
            if (t.stream->started) t.stream->started(t.content_length);
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.stream) {
        if (!t.started) {
            t.error = "the update download sent a body before its headers ended";
            return 0;
        }
        if (!t.stream->chunk(std::span(reinterpret_cast<const unsigned char*>(data), n))) {
            if (t.error.empty()) t.error = "the download was stopped";
            return 0;
        }
        return n;
    }
    // Tested before appending, so the string never grows past the cap; a body of exactly max_body
    // bytes still passes.
    if (t.body->size() + n > t.max_body) {
        t.error = "the answer is longer than " + std::to_string(t.max_body) + " bytes";
        return 0;
    }
    t.body->append(data, n);
    return n;
}

// Curl calls this regularly even while no data arrives, so a cancel request also ends a transfer
// that is waiting. A nonzero return aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.cancel && t.cancel->load()) {
        t.error = "cancelled";
        return 1;
    }
    return 0;
}

// Returns the status of the last answer, whatever it is; an error means the exchange itself failed
// or a callback stopped it. The callbacks keep the address of t, so it must outlive the call.
vessa::Result<long> perform(const std::string& url, const HttpLimits& limits, Transfer& t) {
    if (!is_http_url(url)) return vessa::Error{"not an http or https address: " + url};
    http::init_curl();
    Easy curl(curl_easy_init());
    if (!curl) return vessa::Error{"could not start an HTTP transfer"};
    // Starts zeroed so that an empty first character later means curl wrote no detail, and the
    // general text for the code is used instead.
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limits.total.count()));
    // Together with the next option this is the stall limit: a transfer averaging under 1 byte per
    // second for limits.stall seconds is aborted as timed out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(limits.stall.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "parlando-updater");
    http::apply_proxy(c, http::proxy_from_environment(iequals_prefix(url, "https:") ? "https" : "http"));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Curl leaves progress reporting off by default; without this line on_progress would not run
    // and cancel would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        // Checked first because a callback's abort reaches us as a generic curl write or abort
        // code, which would hide the real reason.
        if (!t.error.empty()) return vessa::Error{t.error};
        if (code == CURLE_OPERATION_TIMEDOUT) {
            const bool whole = limits.total.count() > 0;
            return vessa::Error{whole ? "no complete answer from " + url + " within " + seconds_text(limits.total)
                                      : "the transfer from " + url + " stalled or timed out: " + error_buffer};
        }
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        return vessa::Error{"request to " + url + " failed: " + detail};
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

vessa::Result<HttpAnswer> http_get(const std::string& url, const HttpLimits& limits, std::size_t max_body,
                                   const std::atomic<bool>* cancel) {
    HttpAnswer answer;
    Transfer t;
    t.cancel = cancel;
    t.body = &answer.body;
    t.max_body = max_body;
    auto status = perform(url, limits, t);
    if (!status) return status.error();
    answer.status = status.value();
    return answer;
}

vessa::Result<void> http_stream(const std::string& url, const HttpLimits& limits, const StreamHandlers& handlers,
                                const std::atomic<bool>* cancel) {
    Transfer t;
    t.cancel = cancel;
    t.stream = &handlers;
    auto status = perform(url, limits, t);
    if (!status) return status.error();
    // Curl may report success although on_header accepted no answer; without this check a download
    // that delivered nothing would pass as complete.
    if (!t.started) return vessa::Error{"the update download answered HTTP " + std::to_string(status.value())};
    return {};
}

}  // namespace updater
