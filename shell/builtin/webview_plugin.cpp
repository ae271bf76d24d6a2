#include "builtin/webview_plugin.h"

#include <QWebEngineView>

#include "builtin/window_plugin.h"
#include "shell.h"
#include "webview_window.h"

namespace vessa {
namespace {

// Places and size limits the X window system can take (16-bit coordinates); anything else is refused
// before a window exists. The options themselves bound the size.
std::string check_geometry(const WindowOptions& o) {
    constexpr double kMax = 32768;
    auto size = [&](const char* key, double v) {
        return v > 0 && v <= kMax ? std::string() : std::string("`") + key + "` must be above 0 and at most 32768";
    };
    auto place = [&](const char* key, const std::optional<double>& v) {
        return !v || (*v >= -kMax && *v <= kMax) ? std::string() : std::string("`") + key + "` must be within +-32768";
    };
    for (auto error :
         {place("x", o.x), place("y", o.y), o.min_width ? size("minWidth", *o.min_width) : "",
          o.min_height ? size("minHeight", *o.min_height) : "", o.max_width ? size("maxWidth", *o.max_width) : "",
          o.max_height ? size("maxHeight", *o.max_height) : ""})
        if (!error.empty()) return error;
    return {};
}

}  // namespace

WebviewPlugin::WebviewPlugin(Shell& shell) : m_shell(shell) {
    m_commands.on("create_webview_window", [this](const InvokeRequest& request, const Reply& reply) {
        auto options = WindowOptions::from_json(required_arg<nlohmann::json>(request.args, "options"));
        if (!options) throw ArgumentError("invalid argument `options`: " + options.error().message);
        if (auto invalid = check_geometry(options.value()); !invalid.empty())
            throw ArgumentError("invalid argument `options`: " + invalid);
        // Declared windows are created at start; a page's window exists once it asked for it.
        options.value().create = true;
        auto created = m_shell.create_window(options.value());
        if (!created) return reply.reject(created.error().message);
        reply.resolve(nullptr);
    });
    m_commands.on("get_all_webviews", [this](const InvokeRequest&, const Reply& reply) {
        nlohmann::json list = nlohmann::json::array();
        for (WebviewWindow* w : m_shell.windows())
            list.push_back({{"label", w->label().toStdString()}, {"windowLabel", w->label().toStdString()}});
        reply.resolve(list);
    });
    m_commands.unsupported("internal_toggle_devtools");
    m_commands.on("webview_position", [this](const InvokeRequest& request, const Reply& reply) {
        WebviewWindow& w = WindowPlugin::target(m_shell, request.window_label, request.args);
        const qreal scale = w.devicePixelRatioF();
        const QPoint p = w.view()->mapTo(&w, QPoint(0, 0));
        reply.resolve({{"x", int(p.x() * scale)}, {"y", int(p.y() * scale)}});
    });
    m_commands.on("webview_size", [this](const InvokeRequest& request, const Reply& reply) {
        WebviewWindow& w = WindowPlugin::target(m_shell, request.window_label, request.args);
        const qreal scale = w.devicePixelRatioF();
        const QWebEngineView* view = w.view();
        reply.resolve({{"width", int(view->width() * scale)}, {"height", int(view->height() * scale)}});
    });
}

}  // namespace vessa
