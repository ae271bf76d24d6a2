/* A window manager that keeps every maximize and full screen it was asked for, as tiling window
 * managers do: it maps and configures windows as they ask, adds the _NET_WM_STATE states asked for,
 * and answers a request to remove a maximize or full screen by writing the window's states again as
 * they were. Prints "ready" once it manages the screen, then "refused N" for the N-th refusal
 * (stdout flushed each time). Usage (with DISPLAY set): refusing-wm */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

static Atom wm_state, vertical, horizontal, fullscreen;

static int is_kept(Atom state) { return state && (state == vertical || state == horizontal || state == fullscreen); }

/* The window's states, at most 32 of them. */
static int states_of(Display* d, Window w, Atom* out) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = NULL;
    int n = 0;
    if (XGetWindowProperty(d, w, wm_state, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        for (unsigned long i = 0; i < count && i < 32; ++i) out[n++] = ((Atom*)data)[i];
    }
    if (data) XFree(data);
    return n;
}

static int has(const Atom* states, int n, Atom state) {
    for (int i = 0; i < n; ++i)
        if (states[i] == state) return 1;
    return 0;
}

int main(void) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 2;
    Window root = DefaultRootWindow(d);
    wm_state = XInternAtom(d, "_NET_WM_STATE", False);
    vertical = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    horizontal = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);

    Window check = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    Atom supporting = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(d, root, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
    XChangeProperty(d, check, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
    Atom supported[] = {wm_state, vertical, horizontal, fullscreen};
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    (unsigned char*)supported, 4);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);

    unsigned long refused = 0;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapRequest) {
            XMapWindow(d, e.xmaprequest.window);
        } else if (e.type == ConfigureRequest) {
            XConfigureRequestEvent* r = &e.xconfigurerequest;
            XWindowChanges c = {r->x, r->y, r->width, r->height, r->border_width, r->above, r->detail};
            XConfigureWindow(d, r->window, (unsigned int)r->value_mask, &c);
        } else if (e.type == ClientMessage && e.xclient.message_type == wm_state) {
            Window w = e.xclient.window;
            long action = e.xclient.data.l[0];
            Atom asked[2] = {(Atom)e.xclient.data.l[1], (Atom)e.xclient.data.l[2]};
            Atom states[34];
            int n = states_of(d, w, states);
            if (action == 0 && (is_kept(asked[0]) || is_kept(asked[1]))) {
                printf("refused %lu\n", ++refused);
                fflush(stdout);
            } else {
                for (int i = 0; i < 2; ++i) {
                    if (!asked[i]) continue;
                    if (action != 0 && !has(states, n, asked[i])) states[n++] = asked[i];
                    if (action == 0)
                        for (int j = 0; j < n; ++j)
                            if (states[j] == asked[i]) states[j--] = states[--n];
                }
            }
            XChangeProperty(d, w, wm_state, XA_ATOM, 32, PropModeReplace, (unsigned char*)states, n);
        }
        XFlush(d);
    }
}
