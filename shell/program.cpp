#include "program.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>

namespace vessa {
namespace {

// The new copy must not inherit this one's descriptors: an inherited listening socket (the engine's
// debugging port) or lock would stay held by a process that never uses it.
void close_on_exec_everything() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == own) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace

const std::filesystem::path& program_path() {
    static const std::filesystem::path path = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()) : exe;
    }();
    return path;
}

Result<void> start_program_copy() {
    close_on_exec_everything();
    const QString program = QString::fromStdString(program_path().string());
    if (!QProcess::startDetached(program, {})) return Error{"could not start " + program.toStdString()};
    return {};
}

}  // namespace vessa
