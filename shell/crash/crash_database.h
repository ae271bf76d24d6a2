#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace crash {

// The folder where fatal crash records wait for the next start.
//
// A record is "<event id>.crash". A process that takes it on for sending renames it to
// "<event id>.crash.sending.<pid>", so that two copies of the program starting together do not
// both send it; a claim left behind by a process that no longer runs is taken over.
class CrashDatabase {
public:
    struct Claimed {
        std::filesystem::path path;
        std::string contents;
    };

    explicit CrashDatabase(std::filesystem::path folder);

    const std::filesystem::path& folder() const noexcept { return m_folder; }

    // Creates the folder (private to the user) if needed.
    bool prepare() const;

    // Where a signal handler of this process writes its record.
    std::filesystem::path record_path(std::string_view event_id) const;
    // A record this process writes and sends at once (already claimed by it).
    std::filesystem::path claimed_path(std::string_view event_id) const;

    // Claims every waiting record, and every claim of a process that is gone, and reads them.
    std::vector<Claimed> claim_pending() const;
    // Puts a claimed record back for a later start (delivery failed).
    void release(const std::filesystem::path& claimed) const;
    // Forgets a record (delivered, or refused by the service for good).
    void remove(const std::filesystem::path& path) const;

    // Writes a whole file and makes it durable before returning (not for signal handlers).
    static bool write_file(const std::filesystem::path& path, std::string_view contents);

private:
    std::filesystem::path m_folder;
};

}  // namespace crash
