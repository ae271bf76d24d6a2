#pragma once
// Whole-file reads and crash-safe whole-file replacement for the files kept in the user's profile.
#include <cstddef>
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

// The longest profile file read: stores and the window-state file hold a few kilobytes, and a page
// must not make the program read a huge file into memory.
inline constexpr std::size_t kMaxProfileFileBytes = std::size_t{16} * 1024 * 1024;

// The whole content of a regular file, or nothing when it is missing, cannot be read, is a symbolic
// link, is no regular file (a FIFO or a device is never opened for a blocking read) or is longer
// than `max_bytes`.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = kMaxProfileFileBytes);

// The same two operations on `relative` inside `folder`, reached through a descriptor of the folder
// with no symbolic link followed below it: a folder swapped for a link between a check of the name
// and a later write cannot send the write elsewhere. `relative` is a normalised relative path
// without "." or ".." parts; the writer creates missing sub-folders.
Result<void> write_file_atomically_in(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                      std::string_view bytes);
std::optional<std::string> read_whole_file_in(const std::filesystem::path& folder,
                                              const std::filesystem::path& relative,
                                              std::size_t max_bytes = kMaxProfileFileBytes);

}  // namespace vessa
