#pragma once

// A host's top-level X11 window into which a plug-in embeds its editor. Include it last: Xlib
// defines macros (None, Bool, Status) that clash with C++ names.

#include "ext/gui.h"

#include <cstdlib>
#include <unistd.h>

#include <X11/Xlib.h>

namespace claptest
{
inline int xErrors = 0;

// Like a real host, count X errors instead of letting Xlib's default handler end the process.
inline int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

// A top-level window of the host into which the plug-in embeds its editor.
class HostWindow
{
public:
    // A window at the given place on the screen.
    explicit HostWindow (int x = 0, int y = 0)
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        // A busy virtual server may refuse a connection for a moment.
        for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt)
            if ((display = XOpenDisplay (nullptr)) == nullptr)
                usleep (100000);
        if (display == nullptr)
            return;
        XSetErrorHandler (countXError);
        xErrors = 0;

        // A desktop session has these atoms from its window manager; a bare virtual server
        // lacks them, and JUCE uses them when it creates an embedded window.
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), x, y, 800, 600, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    int childCount() const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XSync (display, False);
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return -1;
        if (children != nullptr)
            XFree (children);
        return (int) count;
    }

    clap_window_t clapWindow() const
    {
        clap_window_t w {};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = window;
        return w;
    }

    static bool displayExpected() { return std::getenv ("DISPLAY") != nullptr; }

    Display* display = nullptr;
    Window window = 0;
};
} // namespace claptest
