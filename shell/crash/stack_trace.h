#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace crash {

// Return addresses of the calling thread, innermost first, leaving out `skip` innermost frames
// (the capturing code itself). At most 128.
std::vector<std::uintptr_t> capture_stack(std::size_t skip);

// Stack frames in the service's order (outermost first). With `symbolicate`, each frame also gets
// the function and module names found in this process; only do that for this process's own
// addresses.
nlohmann::json stack_frames(const std::vector<std::uintptr_t>& innermost_first, bool symbolicate);

// The first backtrace() loads the unwinder (dlopen, malloc); do it early so that the call from a
// signal handler finds everything in place.
void prepare_unwinder();

}  // namespace crash
