/*
 * Keeps a one-entry JSON record of the last installed version and uses it to refuse a quick
 * repeat. Both methods take the current time from the caller and do nothing when the path is
 * empty. Each record call replaces the entry, so installing another version forgets the earlier
 * one.
 */
#include "updater/install_history.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace updater {

// Fails open: a missing file, broken JSON or a field of the wrong type allows the installation, so
// a damaged record cannot block updates.
vessa::Result<void> InstallHistory::may_install(const std::string& version, Clock::time_point now) const {
    if (m_file.empty()) return {};
    std::ifstream in(m_file);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    const auto record = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return {};
    const auto last = record.find("version");
    const auto at = record.find("installed_at");
    if (last == record.end() || !last->is_string() || *last != version) return {};
    if (at == record.end() || !at->is_number_integer()) return {};
    // With a 60 s pause, a record 59 s old refuses and one 60 s old allows.
    const auto since = now - Clock::time_point(std::chrono::seconds(at->get<std::int64_t>()));
    // A clock set back counts as "just now": refusing once more is the safe side.
    if (since >= kReinstallPause) return {};
    return vessa::Error{"not installing " + version + " again: it was installed " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count()) +
                        " s ago (the update would repeat for ever)"};
}

vessa::Result<void> InstallHistory::record(const std::string& version, Clock::time_point now) const {
    if (m_file.empty()) return {};
    // A failure to create the folder is not tested here; the stream then cannot open and the flush
    // check reports it.
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
    const auto temp = m_file.parent_path() / (m_file.filename().string() + ".tmp");
    {
        std::ofstream out(temp, std::ios::trunc);
        out << nlohmann::json{{"version", version},
                              {"installed_at",
                               std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()}}
                   .dump();
        // Returning before the rename keeps the previous record in place when the write fails.
        if (!out.flush()) return vessa::Error{"cannot write " + temp.string()};
    }
    std::filesystem::rename(temp, m_file, ec);
    if (ec) return vessa::Error{"cannot write " + m_file.string() + ": " + ec.message()};
    return {};
}

}  // namespace updater
