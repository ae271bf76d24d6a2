#include "window_system.h"

#include <QGuiApplication>
#include <QWindow>
#include <array>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vessa::window_system {
namespace {

Display* x_display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// The Motif window-manager hints, the one way a client tells X11 window managers which actions
// (maximize among them) its window allows.
constexpr unsigned long kHintsFunctions = 1UL << 0;
constexpr unsigned long kHintsDecorations = 1UL << 1;
constexpr unsigned long kFunctionAll = 1UL << 0;
constexpr unsigned long kFunctionMaximize = 1UL << 4;
constexpr unsigned long kEveryFunction = 0x3eUL;  // resize, move, minimize, maximize, close
constexpr unsigned long kDecorationAll = 1UL << 0;
constexpr unsigned long kDecorationMaximize = 1UL << 6;
constexpr long kMoveResizeCancel = 11;  // _NET_WM_MOVERESIZE_CANCEL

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
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window.winId());
    event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    event.xclient.format = 32;
    event.xclient.data.l[2] = kMoveResizeCancel;
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = 1;  // from a normal application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

void forbid_maximize(const QWindow& window) {
    Display* display = x_display();
    if (!display) return;
    const Window id = Window(window.winId());
    const Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    // Qt writes these hints from the window flags; keep its decorations and take maximize away.
    std::array<unsigned long, 5> hints{};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, id, atom, 0, 5, False, atom, &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
        for (unsigned long i = 0; i < count && i < hints.size(); ++i)
            hints[i] = reinterpret_cast<unsigned long*>(data)[i];
    if (data) XFree(data);

    unsigned long& flags = hints[0];
    unsigned long& functions = hints[1];
    unsigned long& decorations = hints[2];
    // "All" means every function but those listed; name the allowed ones instead, which every
    // window manager reads the same way.
    unsigned long allowed = kEveryFunction;
    if (flags & kHintsFunctions) allowed = (functions & kFunctionAll) ? kEveryFunction & ~functions : functions;
    functions = allowed & ~kFunctionMaximize;
    flags |= kHintsFunctions;
    if ((flags & kHintsDecorations) && !(decorations & kDecorationAll)) decorations &= ~kDecorationMaximize;
    XChangeProperty(display, id, atom, atom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints.data()),
                    int(hints.size()));
    XFlush(display);
}

}  // namespace vessa::window_system
