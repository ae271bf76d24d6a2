/*
 * Answers page commands that read or change windows, and describes the screens and the cursor.
 * Three helpers in the constructor set the path: global handlers see only the arguments, window
 * handlers run once target() has checked the caller's scope and found the window, and ending
 * handlers answer the page before they act. Simple property reads come from one table, whose
 * entries each become a command. Sizes and positions are turned from Qt's logical pixels into
 * physical ones on the way out.
 */
#include "builtin/window_plugin.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <functional>
#include <map>

#include "shell.h"
#include "webview_window.h"
#include "window_system.h"

namespace vessa {
namespace {

using json = nlohmann::json;

// The cast drops the fraction: a width of 801 at scale 1.25 is 1001.25 and is reported as 1001.
json size_json(QSize s, qreal scale) {
    return {{"width", int(s.width() * scale)}, {"height", int(s.height() * scale)}};
}
// Places can be negative on a screen left of or above the origin, and the cast cuts toward zero:
// -3 at scale 1.5 is -4.5 and becomes -4.
json point_json(QPoint p, qreal scale) { return {{"x", int(p.x() * scale)}, {"y", int(p.y() * scale)}}; }

// A null screen becomes JSON null, so callers may pass on what Qt returns without testing it. The
// position is multiplied by this screen's own scale: a left edge at 1920 with scale 2 is reported
// as 3840.
json monitor_json(const QScreen* screen) {
    if (!screen) return nullptr;
    const qreal scale = screen->devicePixelRatio();
    return {{"name", screen->name().toStdString()},
            {"size", size_json(screen->geometry().size(), scale)},
            {"position", point_json(screen->geometry().topLeft(), scale)},
            {"scaleFactor", scale}};
}

// Names must match exactly, including case. A corner combines two edges, so "NorthWest" gives top
// and left together; an unknown name returns an Error that quotes it.
Result<Qt::Edges> resize_direction(const std::string& value) {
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
    if (it == kDirections.end()) return Error{"invalid argument `value`: unknown resize direction `" + value + "`"};
    return it->second;
}

// Commands that read one property of the target window.
using Getter = std::function<json(WebviewWindow&)>;
// The table is built on first use and then shared. A new entry here becomes a command without
// further code, because the constructor registers whatever the table holds. The "inner" entries
// measure the window without its frame, and the "outer" ones use frameGeometry(), which includes
// it.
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

// The scope check comes before the lookup, so a caller that may not act on a label gets the same
// refusal whether or not such a window exists. On success the pointer is not null; it is borrowed
// from the shell and must not be deleted by the caller.
Result<WebviewWindow*> WindowPlugin::target(Shell& shell, std::string_view caller, const nlohmann::json& args) {
    const auto label = required_arg<std::string>(args, "label");
    if (auto allowed = shell.window_scope().check_target(caller, label); !allowed) return allowed.error();
    WebviewWindow* w = shell.window(label);
    if (!w) return Error{"window `" + label + "` not found"};
    return w;
}

WindowPlugin::WindowPlugin(Shell& shell) : m_shell(shell) {
    using Global = std::function<Result<json>(const json& args)>;
    // For commands that name no window. The caller's label is not passed on, so a handler that
    // needs to know who asked cannot be registered this way.
    auto global = [this](const char* name, Global handler) {
        m_commands.on(name,
                      [handler = std::move(handler)](const InvokeRequest& request) { return handler(request.args); });
    };
    // Commands on the window the `label` argument names.
    using WindowHandler = std::function<Result<json>(WebviewWindow & w, const json& args)>;
    // The handler is moved into the registered command and runs only after target() succeeded, so
    // it can use the window without testing it. Commands registered through here all need a
    // `label` argument, even when a page asks about its own window.
    auto on_window = [this](const std::string& name, WindowHandler handler) {
        m_commands.on(name, [this, handler = std::move(handler)](const InvokeRequest& request) -> Result<json> {
            auto w = target(m_shell, request.window_label, request.args);
            if (!w) return w.error();
            return handler(*w.value(), request.args);
        });
    };
    // Commands that end with the window gone: the answer goes out first.
    using Ending = std::function<void(WebviewWindow & w)>;
    auto ending = [this](const std::string& name, Ending end) {
        m_commands.on_reply(
            name, [this, end = std::move(end)](const InvokeRequest& request, const Reply& reply) -> Result<void> {
                auto w = target(m_shell, request.window_label, request.args);
                if (!w) return w.error();
                // Resolving before the action means that null tells the page the request was
                // accepted, not that the window is gone: a close may still be held back. If the
                // target is refused, the reply is left unresolved and the error is returned
                // instead.
                reply.resolve(nullptr);
                end(*w.value());
                return {};
            });
    };

    global("get_all_windows", [this](const json&) -> Result<json> {
        json list = json::array();
        for (WebviewWindow* w : m_shell.windows()) list.push_back(w->label().toStdString());
        return list;
    });
    global("primary_monitor",
           [](const json&) -> Result<json> { return monitor_json(QGuiApplication::primaryScreen()); });
    global("available_monitors", [](const json&) -> Result<json> {
        json list = json::array();
        for (const QScreen* s : QGuiApplication::screens()) list.push_back(monitor_json(s));
        return list;
    });
    global("monitor_from_point", [](const json& args) -> Result<json> {
        // Fractions are cut before the test, so x = 1919.9 counts as 1919 and still lies on a
        // screen that covers 0 to 1919.
        const QPoint p(int(required_arg<double>(args, "x")), int(required_arg<double>(args, "y")));
        for (const QScreen* s : QGuiApplication::screens())
            if (s->geometry().contains(p)) return monitor_json(s);
        // A point in a gap between screens or outside them all is answered with null, not with an
        // error.
        return nullptr;
    });
    global("cursor_position", [](const json&) -> Result<json> {
        const QPoint p = QCursor::pos();
        // No screen may contain the point; a scale of 1.0 then reports the position unscaled
        // instead of reading through a null pointer.
        const QScreen* s = QGuiApplication::screenAt(p);
        return point_json(p, s ? s->devicePixelRatio() : 1.0);
    });

    // Each getter is copied into its handler, and as window commands these reads go through the
    // same scope check as commands that change a window.
    for (const auto& [name, getter] : getters())
        on_window(name, [getter = getter](WebviewWindow& w, const json&) -> Result<json> { return getter(w); });

    // A close request: held back (and raised to the pages) while a page listens for it.
    ending("close", [](WebviewWindow& w) { w.close(); });
    ending("destroy", [](WebviewWindow& w) { w.destroy_now(); });
    on_window("set_focus", [](WebviewWindow& w, const json&) -> Result<json> {
        // Focusing a minimized window brings it back first, as it was (maximized or not).
        if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
        w.focus_window();
        return nullptr;
    });
    on_window("set_decorations", [](WebviewWindow& w, const json& args) -> Result<json> {
        w.set_decorated(required_arg<bool>(args, "value"));
        return nullptr;
    });
    on_window("internal_toggle_maximize", [](WebviewWindow& w, const json&) -> Result<json> {
        // A window that may not be resized or maximized is left as it is, and the page still gets
        // null, so the answer does not show whether anything changed.
        if (w.resizable() && w.options().maximizable) w.toggle_maximized();
        return nullptr;
    });
    on_window("start_dragging", [](WebviewWindow& w, const json&) -> Result<json> {
        // The page asks on the first pointer move after a press, so the request may come after the
        // button was released. The window manager ends a move when the button is released; a move
        // it starts after that follows the pointer until the next click.
        if (!window_system::left_button_held()) return Error{"the left mouse button is not held"};
        QWindow* handle = w.windowHandle();
        // A window has no handle until its native window exists, so the null test must come first.
        // startSystemMove() returns false when the platform cannot start the move.
        if (!handle || !handle->startSystemMove()) return Error{"the window system did not start the move"};
        // Released while the request was on its way: end the move this started. A move the window
        // manager already ended on the release is not affected.
        if (!window_system::left_button_held()) window_system::cancel_move_resize(*handle);
        return nullptr;
    });
    on_window("start_resize_dragging", [](WebviewWindow& w, const json& args) -> Result<json> {
        // One message serves both ways to fail: no native window yet, or a platform that declines
        // the resize. The handle is tested before `value` is parsed, so without a native window
        // this error comes even when the direction is wrong too.
        const Error not_started{"the window system did not start the resize"};
        QWindow* handle = w.windowHandle();
        if (!handle) return not_started;
        auto edges = resize_direction(required_arg<std::string>(args, "value"));
        if (!edges) return edges.error();
        // The edges tell the window system which sides follow the pointer: "SouthEast" passes
        // bottom and right, so the top-left corner stays in place.
        if (!handle->startSystemResize(edges.value())) return not_started;
        return nullptr;
    });
}

}  // namespace vessa
