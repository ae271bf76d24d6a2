#include "files/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <ctime>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace vessa {
namespace {

Error system_error(std::string_view what, const std::filesystem::path& path, int error_number) {
    return Error{std::string(what) + " " + path.string() + ": " + std::strerror(error_number)};
}

// Closes a descriptor unless it was handed over; keeps the early returns below leak-free.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closing can report a late write error (on network file systems in particular), so the
    // writer closes explicitly and looks at the result.
    int close() {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

Result<void> sync_folder(int folder_fd, const std::filesystem::path& folder) {
    if (::fsync(folder_fd) != 0) return system_error("Cannot flush the folder", folder, errno);
    return {};
}

// A name for a temporary file that nobody else has: eight random letters.
std::string random_suffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto seed = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 4));
    }
    std::string suffix;
    for (unsigned char byte : random) suffix.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    return suffix;
}

// Replaces the file `name` of the open folder `folder_fd`; `path` names it in errors.
Result<void> replace_in_folder(int folder_fd, const std::string& name, std::string_view bytes,
                               const std::filesystem::path& path) {
    // A dot name keeps the temporary file out of sight; O_EXCL makes it unique, so two saves of the
    // same file never share one, and O_NOFOLLOW keeps a planted link from being written through.
    std::string temp_name;
    int raw_fd = -1;
    for (int attempt = 0; attempt < 16 && raw_fd < 0; ++attempt) {
        temp_name = "." + name + ".tmp-" + random_suffix();
        raw_fd = ::openat(folder_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (raw_fd < 0 && errno != EEXIST) break;
    }
    FileDescriptor fd(raw_fd);
    if (fd.get() < 0) return system_error("Cannot create a temporary file for", path, errno);

    auto fail = [&](std::string_view what) -> Error {
        const int error_number = errno;
        ::unlinkat(folder_fd, temp_name.c_str(), 0);
        return system_error(what, path, error_number);
    };
    if (!write_all(fd.get(), bytes)) return fail("Cannot write");
    if (::fsync(fd.get()) != 0) return fail("Cannot flush");
    if (fd.close() != 0) return fail("Cannot write");
    if (::renameat(folder_fd, temp_name.c_str(), folder_fd, name.c_str()) != 0) return fail("Cannot replace");
    // Without this the rename itself may not survive a power cut.
    return sync_folder(folder_fd, path.parent_path());
}

// Opens `folder`/`relative`'s parent folder, following no symbolic link below `folder` and, when
// `create` is set, creating missing sub-folders. Answers the descriptor or -1 with errno set.
int open_parent_in(const std::filesystem::path& folder, const std::filesystem::path& relative, bool create) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    const std::filesystem::path parent = relative.parent_path();
    for (const std::filesystem::path& part : parent) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "..") {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        if (create && ::mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error_number = errno;
            ::close(fd);
            errno = error_number;
            return -1;
        }
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error_number = errno;
        ::close(fd);
        if (next < 0) {
            errno = error_number;
            return -1;
        }
        fd = next;
    }
    return fd;
}

// Reads the regular file `name` of `folder_fd` (AT_FDCWD for a path). Non-blocking, so a FIFO or a
// device planted under the name never stalls the caller; O_NOFOLLOW, so a link is not read through.
std::optional<std::string> read_regular_at(int folder_fd, const char* name, std::size_t max_bytes) {
    FileDescriptor fd(::openat(folder_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::nullopt;
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) return content;
        // The file may grow after the size was looked at.
        if (content.size() + static_cast<std::size_t>(count) > max_bytes) return std::nullopt;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    if (path.filename().empty()) return Error{"Cannot write " + path.string() + ": not a file name"};
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0) return system_error("Cannot open the folder", folder, errno);
    return replace_in_folder(folder_fd.get(), path.filename().string(), bytes, path);
}

Result<void> write_file_atomically_in(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                      std::string_view bytes) {
    const std::filesystem::path path = folder / relative;
    if (relative.empty() || relative.is_absolute() || !relative.has_filename() || relative.filename() == "." ||
        relative.filename() == "..")
        return Error{"Cannot write " + path.string() + ": not a file name inside the folder"};
    FileDescriptor folder_fd(open_parent_in(folder, relative, /*create=*/true));
    if (folder_fd.get() < 0) return system_error("Cannot open the folder of", path, errno);
    return replace_in_folder(folder_fd.get(), relative.filename().string(), bytes, path);
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Error{"Cannot create the folder " + folder.string() + ": " + error.message()};
    return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    return read_regular_at(AT_FDCWD, path.c_str(), max_bytes);
}

std::optional<std::string> read_whole_file_in(const std::filesystem::path& folder,
                                              const std::filesystem::path& relative, std::size_t max_bytes) {
    if (relative.empty() || relative.is_absolute() || !relative.has_filename()) return std::nullopt;
    FileDescriptor folder_fd(open_parent_in(folder, relative, /*create=*/false));
    if (folder_fd.get() < 0) return std::nullopt;
    return read_regular_at(folder_fd.get(), relative.filename().c_str(), max_bytes);
}

}  // namespace vessa
