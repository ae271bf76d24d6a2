/* Prints the name and serial of the cursor the X server shows now ("left_ptr 3"): a window manager
 * shows its own cursor ("fleur", "right_side" ...) while it holds the pointer to move or resize a
 * window, so this tells without taking the pointer from anyone. Usage: pointer-cursor (DISPLAY set). */
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return 1;
    printf("%s %lu\n", image->name && image->name[0] ? image->name : "-", image->cursor_serial);
    XFree(image);
    XCloseDisplay(display);
    return 0;
}
