#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace crash {

// The "os" context: distribution name and version, kernel release and build.
nlohmann::json os_context();
// The "device" context: architecture, memory, processor count, boot time.
nlohmann::json device_context();

// The loaded ELF modules in the form of debug_meta images (file, load address, size, build id),
// so that the service can match raw instruction addresses to binaries.
nlohmann::json debug_images();
// How reports name the module loaded from `loaded_path`: the program itself by its file name only
// (its full path may hold the user's home folder), every other module by its path.
std::string reported_module_name(const char* loaded_path);
// Changes whenever a module is loaded or unloaded; cheap to ask, so the module list is rebuilt
// only when it has really changed.
std::uint64_t module_generation();

}  // namespace crash
