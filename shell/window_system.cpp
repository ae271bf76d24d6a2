/*
 * Reads the pointer and a window's _NET_WM_STATE over the X connection Qt already has, and sends
 * requests to the window manager as client messages. is_state_change picks the relevant events out
 * of the native stream; the two functions on maximized states then read the property afresh, so
 * nothing is cached between calls. Changes are only asked for: the window manager acts on them
 * later or not at all, so a state can still be there when a call returns.
 */
#include "window_system.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

#include <QByteArray>
#include <algorithm>
#include <array>
#include <vector>

namespace vessa::window_system {
namespace {

// Null without an application object or on a platform other than X11. The connection belongs to
// Qt, so callers must not close it.
Display* x_display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

constexpr long kMoveResizeCancel = 11;  // _NET_WM_MOVERESIZE_CANCEL
constexpr long kStateRemove = 0;        // _NET_WM_STATE_REMOVE

// The message goes to the root window with both substructure masks, which is where a window
// manager listens. Format 32 makes Xlib take the data as longs, even where a long has 64 bits.
// Without the flush the request could wait in Xlib's output buffer.
void send_to_window_manager(Display* display, const QWindow& window, const char* type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window.winId());
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

// Reads at most 64 atoms. A window without the property gives an empty list, as does a failed read
// or an unexpected type or format.
std::vector<Atom> states_of(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int read = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False,
                                        XA_ATOM, &type, &format, &count, &after, &data);
    std::vector<Atom> states;
    if (read == Success && data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        states.assign(atoms, atoms + count);
    }
    if (data) XFree(data);
    return states;
}

}  // namespace

bool left_button_held() {
    Display* display = x_display();
    if (!display) return QGuiApplication::mouseButtons() & Qt::LeftButton;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
    return mask & Button1Mask;
}

void cancel_move_resize(const QWindow& window) {
    Display* display = x_display();
    if (!display) return;
    // The zeros are the root position, unused for a cancel; the last 1 marks the sender as a
    // normal application.
    send_to_window_manager(display, window, "_NET_WM_MOVERESIZE", {0, 0, kMoveResizeCancel, Button1, 1});
}

bool is_state_change(const QByteArray& event_type, const void* message) {
    if (event_type != "xcb_generic_event_t" || !message || !x_display()) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, so 156 (28 + 128) also counts as property
    // notify, 28.
    if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    // True only looks the atom up; if nobody has created it, the result is None, which matches no
    // notify.
    return notify->atom == XInternAtom(x_display(), "_NET_WM_STATE", True);
}

namespace {

struct MaximizedStates {
    Atom vertical = 0;
    Atom horizontal = 0;
    Atom fullscreen = 0;
    std::vector<Atom> held;
    bool holds(Atom state) const { return std::find(held.begin(), held.end(), state) != held.end(); }
    bool any() const { return holds(vertical) || holds(horizontal) || holds(fullscreen); }
};

MaximizedStates maximized_states(Display* display, const QWindow& window) {
    const auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
    // The order must follow the fields of MaximizedStates.
    return {atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"),
            atom("_NET_WM_STATE_FULLSCREEN"), states_of(display, Window(window.winId()))};
}

}  // namespace

bool holds_maximized_states(const QWindow& window) {
    Display* display = x_display();
    return display && maximized_states(display, window).any();
}

// One message carries two states, so both axes share one and full screen needs its own: with only
// vertical held, a single message goes out naming both axes.
void leave_maximized_states(const QWindow& window) {
    Display* display = x_display();
    if (!display) return;
    const MaximizedStates states = maximized_states(display, window);
    const Atom vertical = states.vertical;
    const Atom horizontal = states.horizontal;
    const Atom fullscreen = states.fullscreen;
    const auto held = [&states](Atom state) { return states.holds(state); };
    // Asked only when held: a request for a state the window does not have still makes some window
    // managers write the property again, and each write comes back here as a state change.
    if (held(vertical) || held(horizontal))
        send_to_window_manager(display, window, "_NET_WM_STATE",
                               {kStateRemove, long(vertical), long(horizontal), 1, 0});
    if (held(fullscreen))
        send_to_window_manager(display, window, "_NET_WM_STATE", {kStateRemove, long(fullscreen), 0, 1, 0});
}

}  // namespace vessa::window_system
