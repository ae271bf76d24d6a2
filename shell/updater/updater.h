#pragma once
// The updater's work, free of Qt: ask the feed, download an offered archive while checking its
// minisign signature, and swap it into the installation. Every step blocks: run it on a worker.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/semver.h"
#include "minisign/minisign.h"
#include "updater/feed.h"
#include "updater/http_fetch.h"
#include "updater/install_history.h"
#include "updater/installation.h"

namespace updater {

/// The feed is asked with these bounds, so that a feed that never answers cannot hold the user on
/// the update screen: 10 s to connect, 30 s for the whole answer.
HttpLimits default_check_limits();
/// Downloads have no overall bound (archives are large, lines slow) but fail after 30 s without data.
HttpLimits default_download_limits();

/// The longest feed answer read; a feed answer is a few hundred bytes.
inline constexpr std::size_t kMaxFeedAnswer = 1024 * 1024;
/// The largest update archive downloaded (the program's archive is a few tens of MiB). An answer
/// without a length and without an end would otherwise fill the disk beside the installation.
inline constexpr std::uint64_t kMaxDownload = std::uint64_t{512} * 1024 * 1024;

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> progress;
    std::function<void()> finished;
};

/// A downloaded archive whose signature has been verified; its file is removed with the object
/// unless it was installed.
class VerifiedArchive {
public:
    explicit VerifiedArchive(std::filesystem::path path, std::string version = {})
        : m_path(std::move(path)), m_version(std::move(version)) {}
    VerifiedArchive(VerifiedArchive&& other) noexcept
        : m_path(std::exchange(other.m_path, {})), m_version(std::move(other.m_version)) {}
    VerifiedArchive& operator=(VerifiedArchive&&) = delete;
    ~VerifiedArchive();
    const std::filesystem::path& path() const { return m_path; }
    /// The release version its signature names.
    const std::string& version() const { return m_version; }

private:
    std::filesystem::path m_path;
    std::string m_version;
};

class Updater {
public:
    struct Settings {
        std::string endpoint_template;
        std::string pubkey_base64;  // base64 of the minisign public-key file
        std::string current_version;
        Installation installation;
        HttpLimits check_limits = default_check_limits();
        HttpLimits download_limits = default_download_limits();
        /// Downloads longer than this (or than their announced length) fail.
        std::uint64_t max_download = kMaxDownload;
        /// Where the loop breaker keeps the last installation (empty: no loop breaker).
        std::filesystem::path history_file;
    };

    /// Fails when the key or the current version does not parse or the endpoint is not http(s).
    static vessa::Result<Updater> create(Settings settings);

    const std::string& current_version() const { return m_settings.current_version; }
    /// The feed address, filled in for this program.
    std::string endpoint() const;

    /// Asks the feed: nothing when it offers no newer version.
    vessa::Result<std::optional<Offer>> check(const std::atomic<bool>* cancel = nullptr) const;
    /// Downloads the offer's archive beside the installation, checking its signature on the way;
    /// the archive is kept only when the signature holds.
    vessa::Result<VerifiedArchive> download(const Offer& offer, const DownloadEvents& events,
                                            const std::atomic<bool>* cancel = nullptr) const;
    /// Swaps the verified archive's tree into the installation, unless its version was the last one
    /// installed less than a minute ago (see InstallHistory).
    vessa::Result<void> install(const VerifiedArchive& archive) const;

private:
    Updater(Settings settings, PublicKey key, vessa::SemVer current)
        : m_settings(std::move(settings)), m_key(key), m_current(std::move(current)) {}

    Settings m_settings;
    PublicKey m_key;
    vessa::SemVer m_current;
};

}  // namespace updater
