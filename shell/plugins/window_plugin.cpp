/*
 * Answers page commands about the program's windows, the monitors and the cursor. handles() claims
 * a command when it is a getter, an action or one of the commands that need no window. invoke()
 * serves the last group first, then finds the window through target(), tries the getters and
 * finally goes through the actions. A bad argument or target leaves as an exception, while other
 * results go through the Reply. Sizes and positions are multiplied by the scale factor before they
 * are sent.
 */
#include "plugins/window_plugin.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <functional>
#include <map>
#include <stdexcept>

#include "shell.h"
#include "webview_window.h"

namespace vessa {
namespace {

using json = nlohmann::json;

// The conversion to int cuts the fraction off: a width of 101 at scale 1.25 is 126.25 and is sent
// as 126.
json size_json(QSize s, qreal scale) { return {{"width", int(s.width() * scale)}, {"height", int(s.height() * scale)}}; }
json point_json(QPoint p, qreal scale) { return {{"x", int(p.x() * scale)}, {"y", int(p.y() * scale)}}; }

json monitor_json(const QScreen* screen) {
    // No screen is a normal case, sent to the page as null.
    if (!screen) return nullptr;
    const qreal scale = screen->devicePixelRatio();
    return {{"name", screen->name().toStdString()},
            {"size", size_json(screen->geometry().size(), scale)},
            {"position", point_json(screen->geometry().topLeft(), scale)},
            {"scaleFactor", scale}};
}

// Names must match exactly, including case. A corner is two edges combined, so "NorthEast" moves
// the top and the right edge together. An unknown name throws instead of picking a default edge.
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
    if (it == kDirections.end()) throw ArgumentError("invalid argument `value`: unknown resize direction `" + value + "`");
    return it->second;
}

// Commands that read one property of the target window.
using Getter = std::function<json(WebviewWindow&)>;
// An entry here is all a new read-only command needs, since both handles() and invoke() consult
// this table. The std::less<> comparator lets handles() look up a string_view without building a
// string. The table is built at the first call and shared afterwards.
const std::map<std::string, Getter, std::less<>>& getters() {
    static const std::map<std::string, Getter, std::less<>> kGetters = {
        {"title", [](WebviewWindow& w) -> json { return w.windowTitle().toStdString(); }},
        {"scale_factor", [](WebviewWindow& w) -> json { return w.devicePixelRatioF(); }},
        {"inner_size", [](WebviewWindow& w) { return size_json(w.size(), w.devicePixelRatioF()); }},
        {"outer_size", [](WebviewWindow& w) { return size_json(w.frameGeometry().size(), w.devicePixelRatioF()); }},
        {"inner_position", [](WebviewWindow& w) { return point_json(w.geometry().topLeft(), w.devicePixelRatioF()); }},
        {"outer_position", [](WebviewWindow& w) { return point_json(w.frameGeometry().topLeft(), w.devicePixelRatioF()); }},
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

// A name added here also needs its own branch in invoke(). Without one it would reach the end of
// that method and be treated as a resize.
constexpr std::string_view kActions[] = {"close",          "destroy",        "set_focus", "set_decorations",
                                         "start_dragging", "start_resize_dragging", "internal_toggle_maximize"};
// These are answered before target() is called, so they take no `label`. A name added here without
// a branch in invoke() would go on to target() and need one.
constexpr std::string_view kGlobal[] = {"get_all_windows", "primary_monitor", "available_monitors",
                                        "monitor_from_point", "cursor_position"};

}  // namespace

// `caller` is the window that asks, `label` the one to act on. The scope is checked before the
// window is looked up, so a caller without permission gets the scope's refusal and not "not
// found".
WebviewWindow& WindowPlugin::target(Shell& shell, std::string_view caller, const nlohmann::json& args) {
    const auto label = required_arg<std::string>(args, "label");
    if (auto allowed = shell.window_scope().check_target(caller, label); !allowed)
        throw std::runtime_error(allowed.error().message);
    WebviewWindow* w = shell.window(label);
    if (!w) throw ArgumentError("window `" + label + "` not found");
    return *w;
}

bool WindowPlugin::handles(std::string_view command) const {
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), command) != std::end(list); };
    return getters().count(command) || in(kActions) || in(kGlobal);
}

void WindowPlugin::invoke(const InvokeRequest& request, Reply reply) {
    const std::string& c = request.command;
    const json& args = request.args;

    if (c == "get_all_windows") {
        json list = json::array();
        for (WebviewWindow* w : m_shell.windows()) list.push_back(w->label().toStdString());
        return reply.resolve(list);
    }
    if (c == "primary_monitor") return reply.resolve(monitor_json(QGuiApplication::primaryScreen()));
    if (c == "available_monitors") {
        json list = json::array();
        for (const QScreen* s : QGuiApplication::screens()) list.push_back(monitor_json(s));
        return reply.resolve(list);
    }
    if (c == "monitor_from_point") {
        const QPoint p(int(required_arg<double>(args, "x")), int(required_arg<double>(args, "y")));
        // The first screen containing the point wins, and a point outside all of them gives null,
        // not the nearest screen.
        for (const QScreen* s : QGuiApplication::screens())
            if (s->geometry().contains(p)) return reply.resolve(monitor_json(s));
        return reply.resolve(nullptr);
    }
    if (c == "cursor_position") {
        const QPoint p = QCursor::pos();
        // A position that lies on no screen has no scale factor to take, so 1.0 leaves it
        // unscaled.
        const QScreen* s = QGuiApplication::screenAt(p);
        return reply.resolve(point_json(p, s ? s->devicePixelRatio() : 1.0));
    }

    // From here on each command needs a `label`. The reference must not be used after close() or
    // destroy_now(), which is why those branches return at once.
    WebviewWindow& w = target(m_shell, request.window_label, args);
    if (auto getter = getters().find(c); getter != getters().end()) return reply.resolve(getter->second(w));

    if (c == "close") {
        // A close request: held back (and raised to the pages) while a page listens for it. The
        // window may go while this runs, so the answer goes first.
        reply.resolve(nullptr);
        // close() returns a bool; the comma with void() drops it, so the call can stand in the
        // return of a void method.
        return w.close(), void();
    }
    if (c == "destroy") {
        // Answered first for the same reason as in "close"; this path does not ask the window with
        // a close request.
        reply.resolve(nullptr);
        return w.destroy_now();
    }
    if (c == "set_focus") {
        w.focus_window();
        return reply.resolve(nullptr);
    }
    if (c == "set_decorations") {
        w.set_decorated(required_arg<bool>(args, "value"));
        return reply.resolve(nullptr);
    }
    if (c == "internal_toggle_maximize") {
        // For a window that is not resizable or not maximizable this does nothing, and the page
        // still gets a plain null, not an error.
        if (w.resizable() && w.options().maximizable) w.toggle_maximized();
        return reply.resolve(nullptr);
    }
    // Only "start_dragging" and "start_resize_dragging" are left here. The handle is null while
    // the window has no native window, and the test comes first in both cases, so the command is
    // then rejected below. For a resize this also means that `value` is read only when there is a
    // handle.
    QWindow* handle = w.windowHandle();
    const bool started = c == "start_dragging"
                             ? handle && handle->startSystemMove()
                             : handle && handle->startSystemResize(resize_direction(required_arg<std::string>(args, "value")));
    // Both Qt calls return false when the platform does not support the operation, and the page is
    // told so. A null answer means the move or resize has started, not that it has ended.
    if (!started) return reply.reject("the window system did not start the " + std::string(c == "start_dragging" ? "move" : "resize"));
    reply.resolve(nullptr);
}

}  // namespace vessa
