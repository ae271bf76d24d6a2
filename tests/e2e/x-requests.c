/* Requests to the window manager and questions to the X server that the tests need and xdotool
 * does not offer. Usage (with DISPLAY set):
 *   x-requests close WINDOW     asks the window manager to close WINDOW, as its close button does
 *   x-requests maximize WINDOW  asks the window manager to maximize WINDOW
 *   x-requests add-state|remove-state WINDOW STATE [STATE]
 *                               asks the window manager to add _NET_WM_STATE_<STATE> (MAXIMIZED_VERT,
 *                               MAXIMIZED_HORZ, FULLSCREEN …) to WINDOW's states, or to remove it
 *   x-requests sync             returns once the window manager has handled every request that
 *                               reached the server before this one
 *   x-requests grabbed          prints "grabbed" while some client holds the pointer, else "free" */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

static void send_to_wm(Display* d, Window w, const char* type, long l0, long l1, long l2, long l3) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

/* The window manager answers a frame-extents request by setting a property on the asking window; it
 * handles requests in order, so once the answer is there, so are the effects of earlier ones. */
static int wm_sync(Display* d) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XSelectInput(d, w, PropertyChangeMask);
    send_to_wm(d, w, "_NET_REQUEST_FRAME_EXTENTS", 0, 0, 0, 0);
    XFlush(d);
    for (int waited = 0; waited < 600;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.atom == extents) return 0;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        struct timeval tv = {0, 50000};
        if (select(ConnectionNumber(d) + 1, &fds, NULL, NULL, &tv) == 0) ++waited;
    }
    fprintf(stderr, "the window manager did not answer\n");
    return 1;
}

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (!d || argc < 2) {
        fprintf(stderr, "usage: %s close|maximize WINDOW | add-state|remove-state WINDOW STATE [STATE] | sync | grabbed\n", argv[0]);
        return 2;
    }
    int status = 0;
    if (!strcmp(argv[1], "close") && argc == 3) {
        send_to_wm(d, (Window)strtoul(argv[2], NULL, 0), "_NET_CLOSE_WINDOW", CurrentTime, 2, 0, 0);
    } else if (!strcmp(argv[1], "maximize") && argc == 3) {
        send_to_wm(d, (Window)strtoul(argv[2], NULL, 0), "_NET_WM_STATE", 1,
                   (long)XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                   (long)XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False), 2);
    } else if ((!strcmp(argv[1], "add-state") || !strcmp(argv[1], "remove-state")) && (argc == 4 || argc == 5)) {
        long states[2] = {0, 0};
        for (int i = 3; i < argc; ++i) {
            char name[128];
            snprintf(name, sizeof name, "_NET_WM_STATE_%s", argv[i]);
            states[i - 3] = (long)XInternAtom(d, name, False);
        }
        send_to_wm(d, (Window)strtoul(argv[2], NULL, 0), "_NET_WM_STATE", !strcmp(argv[1], "add-state"), states[0],
                   states[1], 2);
    } else if (!strcmp(argv[1], "sync")) {
        status = wm_sync(d);
    } else if (!strcmp(argv[1], "grabbed")) {
        int result = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                  None, CurrentTime);
        if (result == GrabSuccess) XUngrabPointer(d, CurrentTime);
        puts(result == AlreadyGrabbed ? "grabbed" : "free");
    } else {
        fprintf(stderr, "unknown request %s\n", argv[1]);
        status = 2;
    }
    XSync(d, False);
    XCloseDisplay(d);
    return status;
}
