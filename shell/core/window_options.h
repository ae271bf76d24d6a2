#pragma once
// A window's declaration: the same record declares "main" in the configuration and is the options
// argument of a page's window-creation call. Every key left out takes the default below.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace vessa {

struct WindowOptions {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::string title = "Vessa App";
    double width = 800;
    double height = 600;
    bool center = false;
    std::optional<double> x, y;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool shadow = true;
    std::optional<std::string> parent;
    bool drag_drop_enabled = true;
    std::optional<bool> devtools;
    std::optional<std::string> theme;
    std::optional<std::array<std::uint8_t, 4>> background_color;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool use_https_scheme = false;
    bool allow_link_preview = true;

    /// Reads the record as pages and the configuration write it (camelCase keys). Keys left out keep
    /// their defaults; a key of the wrong type is an error that names it.
    static Result<WindowOptions> from_json(const nlohmann::json& value);
};

}  // namespace vessa
