#pragma once
// Unpacks an update archive (tar, gzip-compressed) into a fresh folder, refusing every entry that
// could land outside it or that a program tree has no business holding.
#include <filesystem>

#include "core/result.h"

namespace updater {

/// Unpacks `archive` into `folder`, which must exist and be empty. Entries are files, folders and
/// symbolic links, named relative to the folder ("./" prefixes allowed). Refused, with the entry
/// named: absolute names, ".." components, names passing through a link, symbolic links that
/// resolve outside the folder, hard links, devices, fifos and sockets, and an entry written twice.
/// Set-id bits are dropped. On failure `folder` may hold part of the archive; the caller removes it.
vessa::Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace updater
