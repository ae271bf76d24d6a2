/*
 * Asks a release feed for an offer, streams the offered archive to a file beside the installation
 * while a minisign verifier is fed, and swaps the result in. An Updater exists only once create
 * has parsed its key and version, so the other methods use both without checking again. The Offer
 * from check goes to download, whose VerifiedArchive goes to install. That object owns the file on
 * disk and carries the version that install looks up in the history.
 */
#include "updater/updater.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "updater/download_writer.h"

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
    // A moved-from archive has an empty path, so only the last owner removes the file.
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

vessa::Result<Updater> Updater::create(Settings settings) {
    auto key = PublicKey::parse_config(settings.pubkey_base64);
    if (!key) return vessa::Error{"the update key is invalid: " + key.error().message};
    auto current = vessa::SemVer::parse(settings.current_version);
    if (!current)
        return vessa::Error{"the program's version " + settings.current_version + " is not a semantic version"};
    if (!is_http_url(settings.endpoint_template))
        return vessa::Error{"the update endpoint is not an http or https address"};
    return Updater(std::move(settings), key.value(), std::move(*current));
}

std::string Updater::endpoint() const {
    return fill_endpoint(m_settings.endpoint_template, kTarget, build_arch(), m_settings.current_version);
}

vessa::Result<std::optional<Offer>> Updater::check(const std::atomic<bool>* cancel) const {
    auto answer = http_get(endpoint(), m_settings.check_limits, kMaxFeedAnswer, cancel);
    if (!answer) return answer.error();
    // The HTTP status is handed on with the body, so an answer that arrived with an error status
    // is judged there and not by the fetch.
    return read_feed_answer(answer.value().status, answer.value().body, m_current, platform_key());
}

vessa::Result<VerifiedArchive> Updater::download(const Offer& offer, const DownloadEvents& events,
                                                 const std::atomic<bool>* cancel) const {
    auto signature = Signature::parse(offer.signature);
    if (!signature) return vessa::Error{"the update's signature is invalid: " + signature.error().message};
    // A signature by another key can never verify: no need to download anything.
    if (signature.value().key_id != m_key.key_id)
        return vessa::Error{"the update is signed with another key than this program trusts"};
    // Refused before anything is downloaded; checked again once the comment's signature is verified.
    if (auto bound = check_release_comment(signature.value().trusted_comment, offer, m_current, platform_key()); !bound)
        return bound.error();
    // Nothing is written beside a folder that an update may not replace.
    if (auto marked = m_settings.installation.check_marker(); !marked) return marked.error();

    int fd = -1;
    auto file = m_settings.installation.make_sibling_file("download", &fd);
    if (!file) return file.error();
    VerifiedArchive archive(file.value(), offer.version);  // removes the file on every early return
    // Declared after the archive, so it is destroyed first: the descriptor is closed before an
    // early return unlinks the file.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    Verifier verifier(m_key, signature.value());
    std::string write_error;
    std::uint64_t limit = m_settings.max_download;
    std::uint64_t received = 0;
    DownloadWriter writer(fd, verifier);
    StreamHandlers handlers;
    handlers.started = [&](std::optional<std::uint64_t> length) {
        // The announced length can only lower the limit: with a maximum of 512 MiB, an announced
        // 40 MiB gives 40 MiB, and an announced 2 GiB leaves 512 MiB.
        if (length) limit = std::min(limit, *length);
        if (events.started) events.started(length);
    };
    handlers.chunk = [&](std::span<const unsigned char> bytes) {
        // Subtracting avoids the overflow that adding the sizes could cause. It relies on received
        // never exceeding limit, so the limit must be settled before the first chunk. With a limit
        // of 100 and 90 received, a chunk of 10 passes and one of 11 is refused before it is
        // written.
        if (bytes.size() > limit - received) {
            write_error = "the update is larger than " + std::to_string(limit) + " bytes" +
                          (limit < m_settings.max_download ? " (its announced length)" : "");
            return false;
        }
        received += bytes.size();
        if (!writer.append(bytes)) {
            write_error = writer.error();
            return false;
        }
        if (events.progress) events.progress(bytes.size());
        return true;
    };
    auto fetched = http_stream(offer.url, m_settings.download_limits, handlers, cancel);
    // Looked at before the fetch's own result, so that a chunk refused above is reported with its
    // real cause.
    if (!write_error.empty()) return vessa::Error{write_error};
    if (!fetched) return fetched.error();
    // The writer was given the verifier too, so it is finished before the verifier is asked for
    // its verdict.
    if (auto written = writer.finish(); !written) return written.error();
    // Tells the listener that the transfer has ended, not that the archive was accepted: the
    // signature checks below can still fail.
    if (events.finished) events.finished();

    auto verified = verifier.finish();
    if (!verified) return vessa::Error{"the update's signature does not match: " + verified.error().message};
    if (auto bound = check_release_comment(verified.value().trusted_comment, offer, m_current, platform_key()); !bound)
        return bound.error();
    // Forces the data to disk before install may use the file, and reports write errors the system
    // had put off.
    if (::fsync(fd) != 0) return vessa::Error{"cannot write the download: " + std::string(std::strerror(errno))};
    return archive;
}

vessa::Result<void> Updater::install(const VerifiedArchive& archive) const {
    const InstallHistory history(m_settings.history_file);
    if (auto allowed = history.may_install(archive.version(), InstallHistory::Clock::now()); !allowed)
        return allowed.error();
    // Recorded only after the swap succeeded, so a failed attempt does not count as an
    // installation and can be retried at once.
    if (auto replaced = m_settings.installation.replace_with(archive.path()); !replaced) return replaced;
    // Not being able to remember it only weakens the loop breaker; the update itself is done.
    (void)history.record(archive.version(), InstallHistory::Clock::now());
    return {};
}

}  // namespace updater
