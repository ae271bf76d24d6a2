#pragma once
// The installed program tree and its replacement by an unpacked update.
//
// The installation is the folder that holds the running executable. An update is unpacked into a
// fresh folder beside it (same parent, so the same file system) and the two folders are exchanged
// with one rename: at every moment the installation's path names either the whole old tree or the
// whole new one. Until that rename nothing in the installation is touched, so a failed update
// leaves the running program as it was.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace updater {

/// The file that packaging puts into the installation folder and into every update archive. Only a
/// folder that holds it is an installation the updater may replace: a program run from a build
/// folder or from /usr/local/bin would otherwise have that whole folder swapped out.
inline constexpr char kInstallationMarker[] = ".parlando-installation";

struct Installation {
    std::filesystem::path folder;  // e.g. /opt/parlando
    std::string executable;        // the program's file name in it, e.g. "parlando"

    /// The installation of the executable at `path` (its folder and its name).
    static Installation of_executable(const std::filesystem::path& path);
    std::filesystem::path executable_path() const { return folder / executable; }

    /// A new, empty folder or file beside the installation ("." + folder name + "-" + purpose + random).
    vessa::Result<std::filesystem::path> make_sibling_folder(const std::string& purpose) const;
    vessa::Result<std::filesystem::path> make_sibling_file(const std::string& purpose, int* fd) const;

    /// Whether the folder holds the installation marker (a regular file, not a link); the error says
    /// why an update cannot replace it.
    vessa::Result<void> check_marker() const;

    /// Removes what an interrupted update left beside the installation: the download files and the
    /// unpacked or set-aside folders of the names make_sibling_* gives. Anything else stays.
    void remove_stale_siblings() const;

    /// Unpacks the (already verified) archive beside the installation, checks that it holds the
    /// program, and swaps it in. On failure the installation is unchanged and nothing is left beside it.
    vessa::Result<void> replace_with(const std::filesystem::path& archive) const;
};

}  // namespace updater
