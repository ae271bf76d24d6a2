#include "updater/updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace updater {

HttpLimits default_check_limits() {
    HttpLimits limits;
    limits.connect = std::chrono::seconds(10);
    limits.total = std::chrono::seconds(30);
    return limits;
}

HttpLimits default_download_limits() {
    HttpLimits limits;
    limits.connect = std::chrono::seconds(10);
    limits.total = std::chrono::milliseconds(0);
    limits.stall = std::chrono::seconds(30);
    return limits;
}

VerifiedArchive::~VerifiedArchive() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

vessa::Result<Updater> Updater::create(Settings settings) {
    auto key = PublicKey::parse_config(settings.pubkey_base64);
    if (!key) return vessa::Error{"the update key is invalid: " + key.error().message};
    auto current = vessa::SemVer::parse(settings.current_version);
    if (!current) return vessa::Error{"the program's version " + settings.current_version + " is not a semantic version"};
    if (!is_http_url(settings.endpoint_template)) return vessa::Error{"the update endpoint is not an http or https address"};
    return Updater(std::move(settings), key.value(), std::move(*current));
}

std::string Updater::endpoint() const {
    return fill_endpoint(m_settings.endpoint_template, kTarget, build_arch(), m_settings.current_version);
}

vessa::Result<std::optional<Offer>> Updater::check(const std::atomic<bool>* cancel) const {
    auto answer = http_get(endpoint(), m_settings.check_limits, kMaxFeedAnswer, cancel);
    if (!answer) return answer.error();
    return read_feed_answer(answer.value().status, answer.value().body, m_current, platform_key());
}

vessa::Result<VerifiedArchive> Updater::download(const Offer& offer, const DownloadEvents& events,
                                                 const std::atomic<bool>* cancel) const {
    auto signature = Signature::parse(offer.signature);
    if (!signature) return vessa::Error{"the update's signature is invalid: " + signature.error().message};
    // A signature by another key can never verify: no need to download anything.
    if (signature.value().key_id != m_key.key_id)
        return vessa::Error{"the update is signed with another key than this program trusts"};

    int fd = -1;
    auto file = m_settings.installation.make_sibling_file("download", &fd);
    if (!file) return file.error();
    VerifiedArchive archive(file.value());  // removes the file on every early return
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    Verifier verifier(m_key, signature.value());
    std::string write_error;
    StreamHandlers handlers;
    handlers.started = [&](std::optional<std::uint64_t> length) {
        if (events.started) events.started(length);
    };
    handlers.chunk = [&](std::span<const unsigned char> bytes) {
        verifier.update(bytes);
        const unsigned char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                write_error = "cannot write the download: " + std::string(std::strerror(errno));
                return false;
            }
            p += w;
            left -= std::size_t(w);
        }
        if (events.progress) events.progress(bytes.size());
        return true;
    };
    auto fetched = http_stream(offer.url, m_settings.download_limits, handlers, cancel);
    if (!write_error.empty()) return vessa::Error{write_error};
    if (!fetched) return fetched.error();
    if (events.finished) events.finished();

    auto verified = verifier.finish();
    if (!verified) return vessa::Error{"the update's signature does not match: " + verified.error().message};
    if (::fsync(fd) != 0) return vessa::Error{"cannot write the download: " + std::string(std::strerror(errno))};
    return archive;
}

vessa::Result<void> Updater::install(const VerifiedArchive& archive) const {
    return m_settings.installation.replace_with(archive.path());
}

}  // namespace updater
