/*
 * Finds the folder of the running program, creates temporary siblings next to it and swaps an
 * unpacked update into its place. replace_with checks the current folder first, then unpacks into
 * an "update" sibling, checks the result, and only then exchanges the two, falling back to two
 * renames where the exchange is not supported. All sibling names come from one pattern, which
 * remove_stale_siblings matches to find leftovers.
 */
#include "updater/installation.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "updater/archive_unpack.h"

namespace updater {
namespace {

// Reads errno as it is now, so call it before anything else that may change errno.
std::string errno_text() { return std::strerror(errno); }

// renameat2(RENAME_EXCHANGE): glibc 2.36 has the wrapper, older ones only the system call.
int exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    return int(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// Errors are dropped because cleanup must not change the outcome of an update; a leftover sibling
// can still be removed by a later remove_stale_siblings.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// mkdtemp/mkstemp pattern of a hidden sibling of the installation.
std::vector<char> sibling_pattern(const std::filesystem::path& folder, const std::string& purpose) {
    // For /opt/parlando and "update" this gives /opt/.parlando-update-XXXXXX. The buffer has to be
    // writable and end in a null character, because mkdtemp and mkostemp fill in the X's in place.
    std::string pattern =
        (folder.parent_path() / ("." + folder.filename().string() + "-" + purpose + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return buffer;
}

// Must list each purpose passed to make_sibling_folder or make_sibling_file; leftovers of a
// purpose missing here would never be removed.
const char* const kSiblingPurposes[] = {"download", "update", "previous"};
constexpr std::size_t kSiblingRandomLength = 6;  // the XXXXXX of mkstemp

bool has_marker(const std::filesystem::path& folder) {
    struct stat marker {};
    return ::lstat((folder / kInstallationMarker).c_str(), &marker) == 0 && S_ISREG(marker.st_mode);
}

}  // namespace

vessa::Result<void> Installation::check_marker() const {
    if (has_marker(folder)) return {};
    return vessa::Error{"the folder " + folder.string() + " was not installed from a package (it holds no " +
                        kInstallationMarker + "), so an update may not replace it"};
}

// Matches by name alone and cannot tell a leftover from a sibling in use, so it must not run while
// an update of the same folder is under way.
void Installation::remove_stale_siblings() const {
    const std::filesystem::path parent = folder.parent_path();
    std::error_code ec;
    std::filesystem::directory_iterator it(parent, ec);
    if (ec) return;
    const std::string base = "." + folder.filename().string() + "-";
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        for (const char* purpose : kSiblingPurposes) {
            const std::string prefix = base + purpose + "-";
            // The exact length keeps similar names out: for "parlando" and "update" the prefix has
            // 17 characters, so only names of 23 go on to the alphanumeric test.
            if (name.size() != prefix.size() + kSiblingRandomLength || !name.starts_with(prefix)) continue;
            const std::string random = name.substr(prefix.size());
            if (!std::all_of(random.begin(), random.end(), [](unsigned char c) { return std::isalnum(c); })) continue;
            remove_quietly(entry.path());  // does not follow links
        }
    }
}

// The path needs a folder part: a bare "parlando" would give an empty folder, and replace_with
// would stop at its first check.
Installation Installation::of_executable(const std::filesystem::path& path) {
    return Installation{path.parent_path(), path.filename().string()};
}

vessa::Result<std::filesystem::path> Installation::make_sibling_folder(const std::string& purpose) const {
    auto buffer = sibling_pattern(folder, purpose);
    if (!::mkdtemp(buffer.data()))
        return vessa::Error{"cannot create a folder beside the installation " + folder.string() + ": " + errno_text()};
    return std::filesystem::path(buffer.data());
}

// On success the caller owns both the open descriptor and the file; on failure *fd is -1 and there
// is nothing to close.
vessa::Result<std::filesystem::path> Installation::make_sibling_file(const std::string& purpose, int* fd) const {
    auto buffer = sibling_pattern(folder, purpose);
    *fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (*fd < 0)
        return vessa::Error{"cannot create a file beside the installation " + folder.string() + ": " + errno_text()};
    return std::filesystem::path(buffer.data());
}

vessa::Result<void> Installation::replace_with(const std::filesystem::path& archive) const {
    struct stat current {};
    if (::stat(folder.c_str(), &current) != 0 || !S_ISDIR(current.st_mode))
        return vessa::Error{"the installation " + folder.string() + " is not a folder"};
    if (auto marked = check_marker(); !marked) return marked.error();
    if (::access(folder.parent_path().c_str(), W_OK) != 0)
        return vessa::Error{"no permission to replace the installation " + folder.string() + ": " + errno_text()};

    auto staged = make_sibling_folder("update");
    if (!staged) return staged.error();
    const auto& next = staged.value();
    // The error text is built before this runs, so the removal cannot disturb the errno it
    // reports.
    auto fail = [&](vessa::Error error) -> vessa::Result<void> {
        remove_quietly(next);
        return error;
    };

    if (auto unpacked = unpack_archive(archive, next); !unpacked) return fail(unpacked.error());
    // An archive without the program would leave nothing to start again.
    struct stat program {};
    const auto program_path = next / executable;
    // lstat does not follow links, so a symbolic link under the program's name is refused, as is a
    // file its owner may not execute.
    if (::lstat(program_path.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || !(program.st_mode & S_IXUSR))
        return fail(vessa::Error{"the update archive holds no program \"" + executable + "\""});
    if (!has_marker(next))
        return fail(vessa::Error{"the update archive holds no " + std::string(kInstallationMarker) +
                                 ": it is not an installation made by packaging"});
    // mkdtemp creates the folder with mode 0700; without copying the old mode, other users could
    // no longer enter the installation after the swap.
    if (::chmod(next.c_str(), current.st_mode & 07777) != 0)
        return fail(vessa::Error{"cannot set the mode of the new installation: " + errno_text()});
    ::sync();

    if (exchange(next, folder) == 0) {
        // `next` now holds the old tree; the running program keeps its open files.
        remove_quietly(next);
        return {};
    }
    // These three codes mean the kernel or the file system lacks the exchange; any other one is a
    // real failure that ends the update.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return fail(vessa::Error{"cannot swap in the new installation: " + errno_text()});

    // A file system without the exchange: two renames, and the first undone if the second fails.
    auto old = make_sibling_folder("previous");
    if (!old) return fail(old.error());
    ::rmdir(old.value().c_str());
    // The "previous" folder was created only to obtain an unused name and removed again, so the
    // old tree can take that name.
    if (::rename(folder.c_str(), old.value().c_str()) != 0)
        return fail(vessa::Error{"cannot move the installation aside: " + errno_text()});
    if (::rename(next.c_str(), folder.c_str()) != 0) {
        // Saved first because the rename that undoes the move may overwrite errno.
        const std::string why = errno_text();
        ::rename(old.value().c_str(), folder.c_str());
        return fail(vessa::Error{"cannot move the new installation in place: " + why});
    }
    remove_quietly(old.value());
    return {};
}

}  // namespace updater
