/*
 * Creates windows at a page's request and reports where the web views are and how large. A
 * creation request is parsed into WindowOptions, passes the geometry check and then goes to the
 * shell, stopping at the first error. The two measuring commands find their window through
 * WindowPlugin::target, so the caller's scope is checked there as for window commands.
 */
#include "builtin/webview_plugin.h"

#include <QWebEngineView>

#include "builtin/window_plugin.h"
#include "shell.h"
#include "webview_window.h"

namespace vessa {
namespace {

// Places and size limits the X window system can take (16-bit coordinates); anything else is refused
// before a window exists. The options themselves bound the size.
Result<void> check_geometry(const WindowOptions& o) {
    constexpr double kMax = 32768;
    auto size = [&](const char* key, const std::optional<double>& v) -> Result<void> {
        // An absent value passes, while 0 is refused. NaN is refused too, because it fails both
        // comparisons; the same holds for places.
        if (!v || (*v > 0 && *v <= kMax)) return {};
        return Error{std::string("`") + key + "` must be above 0 and at most 32768"};
    };
    auto place = [&](const char* key, const std::optional<double>& v) -> Result<void> {
        if (!v || (*v >= -kMax && *v <= kMax)) return {};
        return Error{std::string("`") + key + "` must be within +-32768"};
    };
    // All six checks run before the loop starts, and the first failure in this order is the one
    // reported: with x = 40000 and minWidth = 0 the page hears about `x`.
    for (const auto& checked :
         {place("x", o.x), place("y", o.y), size("minWidth", o.min_width), size("minHeight", o.min_height),
          size("maxWidth", o.max_width), size("maxHeight", o.max_height)})
        if (!checked) return checked;
    return {};
}

}  // namespace

WebviewPlugin::WebviewPlugin(Shell& shell) : m_shell(shell) {
    m_commands.on("create_webview_window", [this](const InvokeRequest& request) -> Result<nlohmann::json> {
        auto options = WindowOptions::from_json(required_arg<nlohmann::json>(request.args, "options"));
        if (!options) return Error{"invalid argument `options`: " + options.error().message};
        if (auto valid = check_geometry(options.value()); !valid)
            return Error{"invalid argument `options`: " + valid.error().message};
        // Declared windows are created at start; a page's window exists once it asked for it.
        options.value().create = true;
        auto created = m_shell.create_window(options.value());
        if (!created) return created.error();
        return nullptr;
    });
    m_commands.on("get_all_webviews", [this](const InvokeRequest&) -> Result<nlohmann::json> {
        nlohmann::json list = nlohmann::json::array();
        // A web view has no label of its own here, so both members carry the window's label.
        for (WebviewWindow* w : m_shell.windows())
            list.push_back({{"label", w->label().toStdString()}, {"windowLabel", w->label().toStdString()}});
        return list;
    });
    m_commands.unsupported("internal_toggle_devtools");
    m_commands.on("webview_position", [this](const InvokeRequest& request) -> Result<nlohmann::json> {
        auto w = WindowPlugin::target(m_shell, request.window_label, request.args);
        if (!w) return w.error();
        const qreal scale = w.value()->devicePixelRatioF();
        // Mapping the view's corner into its window gives an offset within the window, not a place
        // on the screen. At scale 1.5 an offset of (0, 31) becomes y = 46, since 46.5 is cut to a
        // whole pixel.
        const QPoint p = w.value()->view()->mapTo(w.value(), QPoint(0, 0));
        return nlohmann::json{{"x", int(p.x() * scale)}, {"y", int(p.y() * scale)}};
    });
    m_commands.on("webview_size", [this](const InvokeRequest& request) -> Result<nlohmann::json> {
        auto w = WindowPlugin::target(m_shell, request.window_label, request.args);
        if (!w) return w.error();
        const qreal scale = w.value()->devicePixelRatioF();
        const QWebEngineView* view = w.value()->view();
        return nlohmann::json{{"width", int(view->width() * scale)}, {"height", int(view->height() * scale)}};
    });
}

}  // namespace vessa
