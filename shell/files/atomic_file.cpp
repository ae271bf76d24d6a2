#include "files/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

Result<void> sync_folder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return system_error("Cannot open the folder", folder, errno);
    if (::fsync(fd.get()) != 0) return system_error("Cannot flush the folder", folder, errno);
    return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    if (path.filename().empty()) return Error{"Cannot write " + path.string() + ": not a file name"};
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";

    // A dot name keeps the temporary file out of sight; mkostemp makes it unique, so two saves of
    // the same file never share one.
    std::string temp_name = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (fd.get() < 0) return system_error("Cannot create a temporary file for", path, errno);
    const std::filesystem::path temp_path = temp_name;

    auto fail = [&](std::string_view what) -> Error {
        const int error_number = errno;
        ::unlink(temp_path.c_str());
        return system_error(what, path, error_number);
    };
    if (!write_all(fd.get(), bytes)) return fail("Cannot write");
    if (::fsync(fd.get()) != 0) return fail("Cannot flush");
    if (fd.close() != 0) return fail("Cannot write");
    if (::rename(temp_path.c_str(), path.c_str()) != 0) return fail("Cannot replace");
    // Without this the rename itself may not survive a power cut.
    return sync_folder(folder);
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Error{"Cannot create the folder " + folder.string() + ": " + error.message()};
    return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) return content;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace vessa
