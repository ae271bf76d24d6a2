#pragma once
// Whole-file reads and crash-safe whole-file replacement for the files kept in the user's profile.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vessa {

// Replaces `path` with `bytes` so that a reader sees either the old file or the complete new one,
// never a torn or empty file, even when the disk fills up or the process is killed mid-way: the bytes
// go to a uniquely named temporary file in the same folder, are flushed to the disk, and the
// temporary file is renamed over the target, after which the folder itself is flushed. On failure
// the temporary file is removed and the old file is left as it was. The error names the path and
// the system's reason. The new file is readable by its owner only.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates `folder` and any missing parents; an existing folder is fine.
Result<void> create_folders(const std::filesystem::path& folder);

// The whole content of a regular file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vessa
