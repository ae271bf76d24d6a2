#pragma once
// The loop breaker of the updater: the last installed version and when it was installed, kept in a
// small file that outlives the restart. A program that installs version X, starts again and is
// offered X again (a feed that lies, or a package whose program reports another version) would
// otherwise download, swap and restart for ever.
#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace updater {

/// The same version is not installed again within this time of its last installation.
inline constexpr std::chrono::seconds kReinstallPause{60};

class InstallHistory {
public:
    using Clock = std::chrono::system_clock;

    /// Keeps its record in `file` (JSON: {"version": "...", "installed_at": <Unix seconds>}); an
    /// empty path keeps nothing and allows everything.
    explicit InstallHistory(std::filesystem::path file = {}) : m_file(std::move(file)) {}

    /// Refuses `version` when it was the last one installed, less than kReinstallPause before `now`.
    vessa::Result<void> may_install(const std::string& version, Clock::time_point now) const;
    /// Records `version` as installed at `now`. A failure to write is not fatal to the update.
    vessa::Result<void> record(const std::string& version, Clock::time_point now) const;

private:
    std::filesystem::path m_file;
};

}  // namespace updater
