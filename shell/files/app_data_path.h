#pragma once
// Where the profile files live: the application-data folder named by the application identifier,
// and the store names that pages pass, resolved inside it.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace vessa {

// The window-state file, beside the stores in the application-data folder.
inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// `$XDG_DATA_HOME/<identifier>/`, or `$HOME/.local/share/<identifier>/` when XDG_DATA_HOME is
// unset, empty or relative (relative values are invalid there and are ignored).
Result<std::filesystem::path> app_data_folder(std::string_view identifier);
// The same from given values, for callers that already hold them; a null pointer means unset.
Result<std::filesystem::path> app_data_folder(std::string_view identifier, const char* xdg_data_home, const char* home);

// The file a page means by the store name `name`, inside `folder`. Pages are not trusted to stay
// inside that folder, so a name is refused when it is empty, holds a NUL byte, is absolute, names
// the folder itself or a sub-folder, climbs out of the folder with "..", has a part that begins with
// a dot (the program's own files), or passes through a symbolic link (the files are used with no
// link followed). Sub-folders inside are fine. The file need not exist.
// The result is the lexical path `folder/<normalised name>`, the same for every spelling of a name.
Result<std::filesystem::path> resolve_store_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace vessa
