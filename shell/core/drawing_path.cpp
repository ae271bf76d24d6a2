/*
 * Chooses the drawing path by searching the renderer text for names of CPU rasterizers; a missing
 * or empty text counts as software.
 */
#include "core/drawing_path.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace vessa {

DrawingPath drawing_path_for(std::optional<std::string_view> gl_renderer) {
    if (!gl_renderer) return DrawingPath::Software;
    std::string lower(*gl_renderer);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.empty()) return DrawingPath::Software;
    // Entries must be in lower case because the text is lowered first: "LLVMpipe (256 bits)"
    // becomes "llvmpipe (256 bits)" and matches.
    static constexpr std::array<std::string_view, 6> kCpuRasterizers = {
        "llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer", "basic render driver"};
    const bool cpu = std::ranges::any_of(kCpuRasterizers,
                                         [&](std::string_view name) { return lower.find(name) != std::string::npos; });
    return cpu ? DrawingPath::Software : DrawingPath::Gpu;
}

}  // namespace vessa
