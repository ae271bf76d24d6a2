/*
 * Works out the folder that holds an application's files and turns a store name into a path inside
 * it. Both steps answer an Error instead of a path when the input does not fit.
 * resolve_store_path() first judges the name as text, after normalising it, and only then looks at
 * the disk for symbolic links; it creates nothing.
 */
#include "files/app_data_path.h"

#include <cstdlib>
#include <string>

namespace vessa {
namespace {

namespace fs = std::filesystem;

Error refused(std::string_view name, std::string_view why) {
    return Error{"Refusing the store name \"" + std::string(name) + "\": " + std::string(why)};
}

}  // namespace

Result<fs::path> app_data_folder(std::string_view identifier) {
    return app_data_folder(identifier, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

Result<fs::path> app_data_folder(std::string_view identifier, const char* xdg_data_home, const char* home) {
    // The view is given its length of 2 because the literal would otherwise end at its NUL and
    // only the slash would be looked for.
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
    // Normalising a relative path leaves any ".." at its front, so the first part tells enough:
    // "a/../../b" has become "../b", while "a/../b" is just "b".
    if (*relative.begin() == "..") return refused(name, "it leads out of the application-data folder");
    if (relative == "." || !relative.has_filename()) return refused(name, "it does not name a file");

    // Dot names are the program's own: the window-state file, the temporary files of a save.
    for (const fs::path& part : relative)
        if (part.string().starts_with('.')) return refused(name, "names beginning with a dot are reserved");

    const fs::path base = folder.lexically_normal();
    const fs::path resolved = base / relative;

    // Files are read and written with no symbolic link followed below the folder, so a name that
    // passes through one could never be used: say so now.
    std::error_code error;
    fs::path prefix = base;
    for (const fs::path& part : relative) {
        prefix /= part;
        const fs::file_status status = fs::symlink_status(prefix, error);
        // Nothing can lie below a missing part, so the walk ends there and a file yet to be
        // created is accepted.
        if (error || !fs::exists(status)) break;
        if (fs::is_symlink(status)) return refused(name, "it passes through a symbolic link");
    }
    return resolved;
}

}  // namespace vessa
