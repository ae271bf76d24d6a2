#include "files/app_data_path.h"

#include <cstdlib>
#include <string>

namespace vessa {
namespace {

namespace fs = std::filesystem;

bool is_within(const fs::path& base, const fs::path& candidate) {
    const fs::path relative = candidate.lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

Error refused(std::string_view name, std::string_view why) {
    return Error{"Refusing the store name \"" + std::string(name) + "\": " + std::string(why)};
}

}  // namespace

Result<fs::path> app_data_folder(std::string_view identifier) {
    return app_data_folder(identifier, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

Result<fs::path> app_data_folder(std::string_view identifier, const char* xdg_data_home, const char* home) {
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return Error{"Invalid application identifier \"" + std::string(identifier) + "\""};
    }
    fs::path data_home;
    if (xdg_data_home != nullptr && fs::path(xdg_data_home).is_absolute()) {
        data_home = xdg_data_home;
    } else if (home != nullptr && fs::path(home).is_absolute()) {
        data_home = fs::path(home) / ".local" / "share";
    } else {
        return Error{"Cannot find the application-data folder: neither XDG_DATA_HOME nor HOME is set"};
    }
    return (data_home / identifier).lexically_normal();
}

Result<fs::path> resolve_store_path(const fs::path& folder, std::string_view name) {
    if (name.empty()) return refused(name, "it is empty");
    if (name.find('\0') != std::string_view::npos) return refused(name, "it holds a NUL byte");
    const fs::path relative = fs::path(name).lexically_normal();
    if (relative.is_absolute()) return refused(name, "it is an absolute path");
    if (*relative.begin() == "..") return refused(name, "it leads out of the application-data folder");
    if (relative == "." || !relative.has_filename()) return refused(name, "it does not name a file");

    const fs::path base = folder.lexically_normal();
    const fs::path resolved = base / relative;

    // The lexical check above cannot see symbolic links inside the folder; the real paths can.
    std::error_code error;
    const fs::path real_base = fs::weakly_canonical(base, error);
    if (error) return refused(name, "the application-data folder cannot be read: " + error.message());
    const fs::path real_target = fs::weakly_canonical(resolved, error);
    if (error) return refused(name, error.message());
    if (!is_within(real_base, real_target)) return refused(name, "it leads out of the application-data folder");
    // weakly_canonical takes a dangling link for a missing file and keeps it as it is; writing
    // through such a link could create files anywhere, so refuse it.
    fs::path prefix = base;
    for (const fs::path& part : relative) {
        prefix /= part;
        const fs::file_status link = fs::symlink_status(prefix, error);
        if (error || !fs::exists(link)) break;
        if (fs::is_symlink(link) && !fs::exists(fs::status(prefix, error))) {
            return refused(name, "it passes through a broken symbolic link");
        }
    }
    return resolved;
}

}  // namespace vessa
