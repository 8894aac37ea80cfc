/* Asks a top-level window to close the way a window manager's close button does
 * (WM_DELETE_WINDOW): wm-close <window title>. Exits 1 when no such window is mapped.
 * A window whose title ends in " — <window title>" (a document shown in the app) matches too. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

/* The window's UTF-8 title (_NET_WM_NAME), or its plain WM_NAME; free with XFree. */
static char* title_of(Display* display, Window window)
{
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    /* Asks for up to 1024 32-bit units of _NET_WM_NAME typed UTF8_STRING; the data is used as the
       title only when it comes back with that type and 8-bit format, and is otherwise freed before
       trying WM_NAME. */
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success && data) {
        if (type == utf8 && format == 8)
            return (char*)data;
        XFree(data);
    }
    char* name = NULL;
    /* XFetchName returns nonzero on success; the name it allocates is the caller's to XFree. */
    return XFetchName(display, window, &name) ? name : NULL;
}

static int title_matches(const char* name, const char* title)
{
    static const char dash[] = " \xE2\x80\x94 ";
    size_t n = strlen(name), t = strlen(title), d = strlen(dash);
    if (strcmp(name, title) == 0)
        return 1;
    /* With name "report.pdf — Quiverly" (23 bytes: 10 + 5-byte separator + 8) and title
       "Quiverly", the last 8 bytes equal the title and the 5 before them equal the separator, so
       it matches. The n >= t + d test keeps both comparisons inside name. */
    return n >= t + d && strcmp(name + n - t, title) == 0 && strncmp(name + n - t - d, dash, d) == 0;
}

static Window find(Display* display, Window window, const char* title)
{
    XWindowAttributes attributes;
    char* name = title_of(display, window);
    if (name) {
        /* A matching title counts only for a viewable window; otherwise the search goes on into
           its children. */
        int match = title_matches(name, title) && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
        XFree(name);
        if (match)
            return window;
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    Window found = 0;
    /* Depth-first over the whole tree from the root, stopping at the first match, so windows below
       window-manager frames are found too. */
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = find(display, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: wm-close <window title>\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "wm-close: no display\n");
        return 2;
    }
    Window window = find(display, DefaultRootWindow(display), argv[1]);
    if (!window) {
        XCloseDisplay(display);
        return 1;
    }
    XEvent event;
    /* Zeroed so that the unused data words of the message are 0. */
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    /* A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW asks the window's client to close
       it, and the client decides. Exit status 0 means the request was sent, not that the window
       closed. */
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
