/* Answers whether an X selection has an owner: exit 0 if it has, 1 if not. A compositing manager
 * owns _NET_WM_CM_S<screen> once it composites, which is how the tests know it has started.
 * Usage: selection-owned _NET_WM_CM_S0 (with DISPLAY set). */
#include <X11/Xlib.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SELECTION\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, argv[1], False));
    XCloseDisplay(display);
    return owner == None ? 1 : 0;
}
