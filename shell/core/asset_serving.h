#pragma once
// How the shell answers a page's request for an embedded file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset_table.h"
#include "core/result.h"

namespace vessa {

struct ServedAsset {
    std::string path;  // the table key that answered
    std::string mime_type;
    std::vector<std::uint8_t> bytes;
};

/// Percent-decodes `text`; escapes that are not two hex digits stay as they are, and byte sequences
/// that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

/// The content type for a served file, by its name.
std::string mime_type_for(std::string_view path);

/// Serves the request path of a URL (query and fragment, if present, are ignored here and stay with
/// the page): the path itself, then + ".html", then + "/index.html", then "/index.html".
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace vessa
