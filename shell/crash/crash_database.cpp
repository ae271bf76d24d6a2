/*
 * Keeps crash records as files whose names carry their state, so that moving a record between
 * waiting and claimed is a single rename. claim_pending() renames and reads records, after which
 * each returned path goes to release() for another try or to remove(). No state is held beyond the
 * folder path.
 */
#include "crash/crash_database.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace crash {
namespace {

constexpr std::string_view kRecordSuffix = ".crash";
constexpr std::string_view kClaimMarker = ".crash.sending.";

bool process_alive(pid_t pid) {
    // kill() treats zero and negative numbers as process groups, so they would not answer for one
    // process.
    if (pid <= 0) return false;
    // Signal 0 only checks that the process exists; EPERM means it does, but may not be signalled
    // by this user.
    return kill(pid, 0) == 0 || errno == EPERM;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

}  // namespace

CrashDatabase::CrashDatabase(std::filesystem::path folder) : m_folder(std::move(folder)) {}

bool CrashDatabase::prepare() const {
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    if (error) return false;
    // Also narrows a folder that already existed, whose mode create_directories() leaves alone.
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    return std::filesystem::is_directory(m_folder, error);
}

std::filesystem::path CrashDatabase::record_path(std::string_view event_id) const {
    return m_folder / (std::string(event_id) + std::string(kRecordSuffix));
}

std::filesystem::path CrashDatabase::claimed_path(std::string_view event_id) const {
    return m_folder / (std::string(event_id) + std::string(kClaimMarker) + std::to_string(getpid()));
}

std::vector<CrashDatabase::Claimed> CrashDatabase::claim_pending() const {
    std::vector<Claimed> claimed;
    std::error_code error;
    // The error_code overloads do not throw: a missing folder gives an empty list, and an error
    // midway ends the scan with what was claimed so far.
    for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::string event_id;
        if (name.size() > kRecordSuffix.size() && name.ends_with(kRecordSuffix)) {
            event_id = name.substr(0, name.size() - kRecordSuffix.size());
        } else if (const auto marker = name.find(kClaimMarker); marker != std::string::npos && marker > 0) {
            const std::string pid_text = name.substr(marker + kClaimMarker.size());
            char* end_of_number = nullptr;
            const long pid = std::strtol(pid_text.c_str(), &end_of_number, 10);
            // For "ab.crash.sending.4321" the claim is taken over only if 4321 no longer runs.
            // Skipping our own pid also passes over files renamed earlier in this loop, which the
            // iterator may still return.
            if (pid_text.empty() || *end_of_number != '\0' || pid == getpid() || process_alive(static_cast<pid_t>(pid)))
                continue;
            event_id = name.substr(0, marker);
        } else {
            continue;
        }
        const auto target = claimed_path(event_id);
        // rename() is atomic: of two processes claiming the same record, one wins.
        if (::rename(it->path().c_str(), target.c_str()) != 0) continue;
        // Read only after the rename, so that the contents belong to the process that won the
        // claim.
        claimed.push_back(Claimed{target, read_file(target)});
    }
    return claimed;
}

void CrashDatabase::release(const std::filesystem::path& claimed) const {
    const std::string name = claimed.filename().string();
    const auto marker = name.find(kClaimMarker);
    if (marker == std::string::npos) return;
    // Cuts at the marker: "ab.crash.sending.4321" becomes "ab.crash" again, which the next
    // claim_pending() picks up.
    const auto target = m_folder / (name.substr(0, marker) + std::string(kRecordSuffix));
    ::rename(claimed.c_str(), target.c_str());
}

void CrashDatabase::remove(const std::filesystem::path& path) const {
    std::error_code error;
    std::filesystem::remove(path, error);
}

bool CrashDatabase::write_file(const std::filesystem::path& path, std::string_view contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* cursor = contents.data();
    std::size_t left = contents.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, left);
        if (written < 0 && errno == EINTR) continue;
        // write() may take only part of the data, hence the loop; a zero result counts as failure,
        // as retrying could spin forever.
        if (written <= 0) {
            ok = false;
            break;
        }
        cursor += written;
        left -= static_cast<std::size_t>(written);
    }
    // The call stands before "&& ok" so that it runs even after a failed write; the same order
    // below ensures the descriptor is closed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

}  // namespace crash
