#pragma once
// How the windows are drawn: through the graphics card, or in software straight into the windows.
#include <optional>
#include <string_view>

namespace vessa {

enum class DrawingPath {
    /// OpenGL on a real graphics card: the web views composite on it.
    Gpu,
    /// Plain memory: the engine composites in software and the windows are painted with the CPU.
    Software,
};

/// The drawing path for the machine's OpenGL renderer (its GL_RENDERER text; nullopt when no OpenGL
/// context can be made). An OpenGL that is itself a CPU rasterizer (Mesa's llvmpipe, softpipe and
/// swrast, SwiftShader, the Windows basic render driver) only adds copies and rasterizer threads to
/// every frame of every window, so it counts as no graphics card at all.
DrawingPath drawing_path_for(std::optional<std::string_view> gl_renderer);

}  // namespace vessa
