#include "window_system.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xlib.h>

namespace vessa::window_system {
namespace {

Display* x_display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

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

}  // namespace vessa::window_system
