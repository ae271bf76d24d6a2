#pragma once
// The running program's own executable, and starting a fresh copy of it.
#include <filesystem>

#include "core/result.h"

namespace vessa {

/// The running program's executable as it was at start. Taken once, early: an update may move the
/// running file away, and a restart must start the installed program, not the replaced file.
const std::filesystem::path& program_path();

/// Starts a new copy of the program, detached, with none of this process's descriptors.
Result<void> start_program_copy();

}  // namespace vessa
