/*
 * Checks how a renderer name reported by OpenGL, or the lack of one, decides between drawing in
 * software and on the graphics card.
 */
#include "core/drawing_path.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(DrawingPath, CpuRasterizersAndNoOpenGlDrawInSoftware) {
    const char* software[] = {
        "llvmpipe (LLVM 15.0.6, 256 bits)",
        "Gallium 0.4 on softpipe",
        "Software Rasterizer",
        "Mesa X11 swrast",
        "Google SwiftShader",
        "ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0)",
        "LLVMPIPE",
        "",
    };
    for (const char* renderer : software) EXPECT_EQ(drawing_path_for(renderer), DrawingPath::Software) << renderer;
    EXPECT_EQ(drawing_path_for(std::nullopt), DrawingPath::Software);
}

TEST(DrawingPath, GraphicsCardsKeepOpenGl) {
    // The AMD name contains "LLVM 15.0.6", as the llvmpipe name above does, so "LLVM" alone must
    // not select software drawing.
    const char* cards[] = {
        "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
        "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
        "NVIDIA GeForce GTX 1050/PCIe/SSE2",
        "virgl (Intel(R) Iris(R) Xe Graphics)",
    };
    for (const char* renderer : cards) EXPECT_EQ(drawing_path_for(renderer), DrawingPath::Gpu) << renderer;
}

}  // namespace
}  // namespace vessa
