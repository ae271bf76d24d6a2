/*
 * Unpacks a gzip-compressed tar into an open folder, entry by entry, and stops at the first entry
 * it refuses. Each name is split into components, its parent folder is reached from the root
 * descriptor one component at a time, and the file, folder or link is then made relative to that
 * parent. Two things wait until all entries are read: links are resolved on the disk, since they
 * may lead through entries that come later, and folder modes are set, since a read-only folder
 * could not be filled. An error leaves what was already unpacked in place.
 */
#include "updater/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {
namespace {

// Lets a unique_ptr free the reader on every return path, the early error returns included.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Sole owner of a file descriptor: it can be moved but not copied, so each descriptor is closed
// once. -1 stands for none, which is also what a failed open returns, so a result can be wrapped
// first and tested with ok() afterwards.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            // The old descriptor is closed before the new one is taken; open_parent relies on this
            // to let go of each folder as it steps into the next.
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

vessa::Error refuse(const std::string& entry, const std::string& why) {
    return vessa::Error{"the update archive's entry \"" + entry + "\" is refused: " + why};
}

// Reads errno as it stands now, so call it before anything else can change it.
std::string errno_text() { return std::strerror(errno); }

// The name's components, or nothing when it is absolute or climbs with "..".
std::optional<std::vector<std::string>> components(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs once more when the name ends in "/", giving an empty part that is skipped. "./bin//app"
    // gives "bin" and "app", and "./" gives an empty list, which is not the same as nothing.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// Where a link at `link_parts` pointing at `target` lands, read without following other links;
// nothing when it leaves the folder. A second, real check follows once everything is unpacked.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // Starts in the folder that holds the link, so `link_parts` must not be empty. For "bin/app"
    // pointing at "../lib/x" the path goes from "bin" to the root and then to "lib/x"; with
    // "../../x" the second ".." finds nothing left to drop and the link is refused.
    std::vector<std::string> at(link_parts.begin(), link_parts.end() - 1);
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
        } else if (!part.empty() && part != ".") {
            at.emplace_back(part);
        }
        start = end + 1;
    }
    return true;
}

// Opens the folder that holds `parts`' last component, creating missing folders, never following a
// link on the way.
vessa::Result<Fd> open_parent(int root, const std::vector<std::string>& parts, const std::string& entry) {
    // A duplicate, so that closing `current` leaves the caller's root open. For a name of one
    // component the loop does not run and this duplicate is the parent.
    Fd current(::dup(root));
    if (!current.ok()) return vessa::Error{"cannot open the unpack folder: " + errno_text()};
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // A folder that already exists is fine here; whether it really is a folder is decided by
        // the open that follows.
        if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return vessa::Error{"cannot create the folder of \"" + entry + "\": " + errno_text()};
        // O_NOFOLLOW guards only the last component of a path, which is why the walk opens one
        // component at a time. If an earlier entry made "lib" a link, "lib/x" fails here and is
        // not written through it.
        Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) return refuse(entry, "its folder \"" + parts[i] + "\" is not a folder (" + errno_text() + ")");
        current = std::move(next);
    }
    return current;
}

vessa::Result<void> write_file(archive* a, int parent, const std::string& name, mode_t mode, const std::string& entry) {
    // O_EXCL makes an existing name an error, be it a file or a link, so no entry overwrites an
    // earlier one. The file is private to its owner until its content is complete.
    Fd out(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) {
        if (errno == EEXIST) return refuse(entry, "it appears twice");
        return vessa::Error{"cannot create \"" + entry + "\": " + errno_text()};
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK)
            return vessa::Error{"the update archive is damaged: " +
                                std::string(archive_error_string(a) ?: "read error")};
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
            // Each block is written at the offset the archive gives, because a sparse file's
            // blocks can leave gaps. pwrite may take fewer bytes than asked, so pointer, size and
            // offset move on by what it took.
            ssize_t w = ::pwrite(out.get(), p, size, offset);
            if (w < 0) {
                if (errno == EINTR) continue;
                return vessa::Error{"cannot write \"" + entry + "\": " + errno_text()};
            }
            p += w;
            size -= std::size_t(w);
            offset += w;
        }
    }
    // Sparse files end in a hole that no block covers.
    if (::ftruncate(out.get(), offset) != 0 && errno != EINVAL) {
    }
    // Set here and not at creation, where the umask would take bits away. The mask keeps the nine
    // permission bits and drops set-id and sticky: 04755 becomes 0755.
    if (::fchmod(out.get(), mode & 0777) != 0)
        return vessa::Error{"cannot set the mode of \"" + entry + "\": " + errno_text()};
    if (::fsync(out.get()) != 0) return vessa::Error{"cannot write \"" + entry + "\": " + errno_text()};
    return {};
}

}  // namespace

vessa::Result<void> unpack_archive(const std::filesystem::path& archive_path, const std::filesystem::path& folder) {
    Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.ok()) return vessa::Error{"cannot open the unpack folder " + folder.string() + ": " + errno_text()};

    std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 256 * 1024) != ARCHIVE_OK)
        return vessa::Error{"cannot read the update archive: " + std::string(archive_error_string(a.get()) ?: "")};

    struct Dir {
        std::string name;
        mode_t mode;
    };
    std::vector<Dir> folders;  // modes applied last, so a read-only folder can still be filled
    std::vector<std::vector<std::string>> links;
    std::size_t count = 0;
    archive_entry* e = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        // A warning still leaves a usable header; any other result ends the unpacking.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return vessa::Error{"the update archive is damaged: " +
                                std::string(archive_error_string(a.get()) ?: "read error")};
        ++count;
        const char* raw_name = archive_entry_pathname(e);
        const std::string entry = raw_name ? raw_name : "";
        auto parts = components(entry);
        if (!parts)
            return refuse(entry, entry.empty() || entry.front() == '/' ? "its name is absolute or empty"
                                                                       : "its name climbs out with \"..\"");
        // Tested before the type, since a hard link can carry the type of a regular file and would
        // otherwise be unpacked as one.
        if (archive_entry_hardlink(e)) return refuse(entry, "hard links are not accepted");
        const mode_t type = archive_entry_filetype(e);
        const mode_t mode = archive_entry_perm(e);
        if (parts->empty()) {
            if (type == AE_IFDIR) continue;  // the folder itself ("./")
            return refuse(entry, "it names the folder itself");
        }
        auto parent = open_parent(root.get(), *parts, entry);
        if (!parent) return parent.error();
        const std::string& leaf = parts->back();
        std::string rel;
        // Joined again from the components, so "./bin//tools/" becomes "bin/tools".
        for (const auto& p : *parts) rel += (rel.empty() ? "" : "/") + p;

        switch (type) {
            case AE_IFREG:
                if (auto w = write_file(a.get(), parent.value().get(), leaf, mode, entry); !w) return w.error();
                break;
            case AE_IFDIR: {
                // The owner gets full access for now, so that later entries can be put inside; the
                // archive's own mode follows at the end.
                if (::mkdirat(parent.value().get(), leaf.c_str(), 0700) != 0) {
                    struct stat st {};
                    // A folder may already be there because a file below it came first and
                    // open_parent made it. AT_SYMLINK_NOFOLLOW keeps a link to a folder from
                    // passing as one.
                    if (errno != EEXIST ||
                        ::fstatat(parent.value().get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !S_ISDIR(st.st_mode))
                        return refuse(entry, "it cannot be made a folder (" + errno_text() + ")");
                }
                folders.push_back({rel, mode});
                break;
            }
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(e);
                // Refuses by the text alone before the link is made; the check on the disk comes
                // after the last entry.
                if (!target || !link_stays_inside(*parts, target))
                    return refuse(entry, "it is a link pointing outside the program's folder");
                if (::symlinkat(target, parent.value().get(), leaf.c_str()) != 0)
                    return refuse(entry, errno == EEXIST ? "it appears twice"
                                                         : "it cannot be made a link (" + errno_text() + ")");
                links.push_back(*parts);
                break;
            }
            default:
                return refuse(entry, "devices, fifos and sockets are not accepted");
        }
    }
    if (count == 0) return vessa::Error{"the update archive is empty"};

    // A link may pass through another link; only the fully resolved target tells where it lands.
    std::error_code ec;
    // Resolved itself, so that it can be compared with the resolved links even if the path to the
    // folder contains links.
    const auto base = std::filesystem::canonical(folder, ec);
    if (ec) return vessa::Error{"cannot resolve the unpack folder: " + ec.message()};
    // Say "a/b/s" points at "../.." and "t" at "a/b/s/..". Read as text, "t" lands in "a/b", but
    // "s" is really the root, so "t" resolves to the folder above it and is refused here.
    for (const auto& parts : links) {
        std::filesystem::path link = base;
        for (const auto& p : parts) link /= p;
        auto resolved = std::filesystem::weakly_canonical(link, ec);
        std::string entry;
        for (const auto& p : parts) entry += (entry.empty() ? "" : "/") + p;
        // Relative to the base, a path outside begins with "..", while a link to the folder itself
        // gives "." and is accepted.
        auto rel = resolved.lexically_relative(base);
        if (ec || rel.empty() || *rel.begin() == "..")
            return refuse(entry, "it is a link pointing outside the program's folder");
    }
    // Backwards, so that a folder listed after its parent gets its mode first; a parent that lost
    // its search permission would block the path to it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (::fchmodat(root.get(), it->name.c_str(), it->mode & 0777, 0) != 0)
            return vessa::Error{"cannot set the mode of \"" + it->name + "\": " + errno_text()};
    }
    return {};
}

}  // namespace updater
