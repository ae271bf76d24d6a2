/* Paints the X desktop in one colour the way desktop programs do: a root pixmap that outlives this
 * client, announced in the root properties a compositor draws the desktop from.
 * Usage: desktop-color '#20c020' (with DISPLAY set). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s COLOUR\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    Colormap colormap = DefaultColormap(display, screen);
    XColor colour;
    if (!XParseColor(display, colormap, argv[1], &colour) || !XAllocColor(display, colormap, &colour)) {
        fprintf(stderr, "bad colour %s\n", argv[1]);
        return 1;
    }
    XSetCloseDownMode(display, RetainPermanent);
    Pixmap pixmap = XCreatePixmap(display, root, 1, 1, (unsigned)DefaultDepth(display, screen));
    GC gc = XCreateGC(display, pixmap, 0, NULL);
    XSetForeground(display, gc, colour.pixel);
    XFillRectangle(display, pixmap, gc, 0, 0, 1, 1);
    XFreeGC(display, gc);
    const char* names[] = {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID", "_XSETROOT_ID"};
    for (int i = 0; i < 3; i++) {
        Atom atom = XInternAtom(display, names[i], False);
        XChangeProperty(display, root, atom, XA_PIXMAP, 32, PropModeReplace, (unsigned char*)&pixmap, 1);
    }
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XCloseDisplay(display);
    return 0;
}
