#include "builtin/window_plugin.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <functional>
#include <map>
#include <stdexcept>

#include "shell.h"
#include "webview_window.h"
#include "window_system.h"

namespace vessa {
namespace {

using json = nlohmann::json;

json size_json(QSize s, qreal scale) {
    return {{"width", int(s.width() * scale)}, {"height", int(s.height() * scale)}};
}
json point_json(QPoint p, qreal scale) { return {{"x", int(p.x() * scale)}, {"y", int(p.y() * scale)}}; }

json monitor_json(const QScreen* screen) {
    if (!screen) return nullptr;
    const qreal scale = screen->devicePixelRatio();
    return {{"name", screen->name().toStdString()},
            {"size", size_json(screen->geometry().size(), scale)},
            {"position", point_json(screen->geometry().topLeft(), scale)},
            {"scaleFactor", scale}};
}

Qt::Edges resize_direction(const std::string& value) {
    static const std::map<std::string, Qt::Edges, std::less<>> kDirections = {
        {"East", Qt::RightEdge},
        {"North", Qt::TopEdge},
        {"NorthEast", Qt::TopEdge | Qt::RightEdge},
        {"NorthWest", Qt::TopEdge | Qt::LeftEdge},
        {"South", Qt::BottomEdge},
        {"SouthEast", Qt::BottomEdge | Qt::RightEdge},
        {"SouthWest", Qt::BottomEdge | Qt::LeftEdge},
        {"West", Qt::LeftEdge},
    };
    auto it = kDirections.find(value);
    if (it == kDirections.end())
        throw ArgumentError("invalid argument `value`: unknown resize direction `" + value + "`");
    return it->second;
}

// Commands that read one property of the target window.
using Getter = std::function<json(WebviewWindow&)>;
const std::map<std::string, Getter, std::less<>>& getters() {
    static const std::map<std::string, Getter, std::less<>> kGetters = {
        {"title", [](WebviewWindow& w) -> json { return w.windowTitle().toStdString(); }},
        {"scale_factor", [](WebviewWindow& w) -> json { return w.devicePixelRatioF(); }},
        {"inner_size", [](WebviewWindow& w) { return size_json(w.size(), w.devicePixelRatioF()); }},
        {"outer_size", [](WebviewWindow& w) { return size_json(w.frameGeometry().size(), w.devicePixelRatioF()); }},
        {"inner_position", [](WebviewWindow& w) { return point_json(w.geometry().topLeft(), w.devicePixelRatioF()); }},
        {"outer_position",
         [](WebviewWindow& w) { return point_json(w.frameGeometry().topLeft(), w.devicePixelRatioF()); }},
        {"is_visible", [](WebviewWindow& w) -> json { return w.isVisible(); }},
        {"is_maximized", [](WebviewWindow& w) -> json { return w.isMaximized(); }},
        {"is_minimized", [](WebviewWindow& w) -> json { return w.isMinimized(); }},
        {"is_fullscreen", [](WebviewWindow& w) -> json { return w.isFullScreen(); }},
        {"is_focused", [](WebviewWindow& w) -> json { return w.isActiveWindow(); }},
        {"is_decorated", [](WebviewWindow& w) -> json { return !(w.windowFlags() & Qt::FramelessWindowHint); }},
        {"is_resizable", [](WebviewWindow& w) -> json { return w.resizable(); }},
        {"is_maximizable", [](WebviewWindow& w) -> json { return w.options().maximizable; }},
        {"is_minimizable", [](WebviewWindow& w) -> json { return w.options().minimizable; }},
        {"is_closable", [](WebviewWindow& w) -> json { return w.options().closable; }},
        {"is_enabled", [](WebviewWindow& w) -> json { return w.isEnabled(); }},
        {"is_always_on_top", [](WebviewWindow& w) -> json { return bool(w.windowFlags() & Qt::WindowStaysOnTopHint); }},
        {"theme", [](WebviewWindow&) -> json { return "light"; }},
        {"current_monitor", [](WebviewWindow& w) { return monitor_json(w.screen()); }},
    };
    return kGetters;
}

}  // namespace

WebviewWindow& WindowPlugin::target(Shell& shell, std::string_view caller, const nlohmann::json& args) {
    const auto label = required_arg<std::string>(args, "label");
    if (auto allowed = shell.window_scope().check_target(caller, label); !allowed)
        throw std::runtime_error(allowed.error().message);
    WebviewWindow* w = shell.window(label);
    if (!w) throw ArgumentError("window `" + label + "` not found");
    return *w;
}

WindowPlugin::WindowPlugin(Shell& shell) : m_shell(shell) {
    using Handler = std::function<void(const json& args, const Reply& reply)>;
    auto global = [this](const char* name, Handler handler) {
        m_commands.on(name, [handler = std::move(handler)](const InvokeRequest& request, const Reply& reply) {
            handler(request.args, reply);
        });
    };
    // Commands on the window the `label` argument names.
    using WindowHandler = std::function<void(WebviewWindow & w, const json& args, const Reply& reply)>;
    auto on_window = [this](const std::string& name, WindowHandler handler) {
        m_commands.on(name, [this, handler = std::move(handler)](const InvokeRequest& request, const Reply& reply) {
            handler(target(m_shell, request.window_label, request.args), request.args, reply);
        });
    };

    global("get_all_windows", [this](const json&, const Reply& reply) {
        json list = json::array();
        for (WebviewWindow* w : m_shell.windows()) list.push_back(w->label().toStdString());
        reply.resolve(list);
    });
    global("primary_monitor",
           [](const json&, const Reply& reply) { reply.resolve(monitor_json(QGuiApplication::primaryScreen())); });
    global("available_monitors", [](const json&, const Reply& reply) {
        json list = json::array();
        for (const QScreen* s : QGuiApplication::screens()) list.push_back(monitor_json(s));
        reply.resolve(list);
    });
    global("monitor_from_point", [](const json& args, const Reply& reply) {
        const QPoint p(int(required_arg<double>(args, "x")), int(required_arg<double>(args, "y")));
        for (const QScreen* s : QGuiApplication::screens())
            if (s->geometry().contains(p)) return reply.resolve(monitor_json(s));
        reply.resolve(nullptr);
    });
    global("cursor_position", [](const json&, const Reply& reply) {
        const QPoint p = QCursor::pos();
        const QScreen* s = QGuiApplication::screenAt(p);
        reply.resolve(point_json(p, s ? s->devicePixelRatio() : 1.0));
    });

    for (const auto& [name, getter] : getters())
        on_window(name,
                  [getter = getter](WebviewWindow& w, const json&, const Reply& reply) { reply.resolve(getter(w)); });

    on_window("close", [](WebviewWindow& w, const json&, const Reply& reply) {
        // A close request: held back (and raised to the pages) while a page listens for it. The
        // window may go while this runs, so the answer goes first.
        reply.resolve(nullptr);
        w.close();
    });
    on_window("destroy", [](WebviewWindow& w, const json&, const Reply& reply) {
        reply.resolve(nullptr);
        w.destroy_now();
    });
    on_window("set_focus", [](WebviewWindow& w, const json&, const Reply& reply) {
        // Focusing a minimized window brings it back first, as it was (maximized or not).
        if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
        w.focus_window();
        reply.resolve(nullptr);
    });
    on_window("set_decorations", [](WebviewWindow& w, const json& args, const Reply& reply) {
        w.set_decorated(required_arg<bool>(args, "value"));
        reply.resolve(nullptr);
    });
    on_window("internal_toggle_maximize", [](WebviewWindow& w, const json&, const Reply& reply) {
        if (w.resizable() && w.options().maximizable) w.toggle_maximized();
        reply.resolve(nullptr);
    });
    on_window("start_dragging", [](WebviewWindow& w, const json&, const Reply& reply) {
        // The page asks on the first pointer move after a press, so the request may come after the
        // button was released. The window manager ends a move when the button is released; a move
        // it starts after that follows the pointer until the next click.
        if (!window_system::left_button_held()) return reply.reject("the left mouse button is not held");
        QWindow* handle = w.windowHandle();
        if (!handle || !handle->startSystemMove()) return reply.reject("the window system did not start the move");
        // Released while the request was on its way: end the move this started. A move the window
        // manager already ended on the release is not affected.
        if (!window_system::left_button_held()) window_system::cancel_move_resize(*handle);
        reply.resolve(nullptr);
    });
    on_window("start_resize_dragging", [](WebviewWindow& w, const json& args, const Reply& reply) {
        QWindow* handle = w.windowHandle();
        if (!handle || !handle->startSystemResize(resize_direction(required_arg<std::string>(args, "value"))))
            return reply.reject("the window system did not start the resize");
        reply.resolve(nullptr);
    });
}

}  // namespace vessa
