// Starts a program and prints the milliseconds from its start to the mapping of
// its top-level window of the given title; then ends it. Waits on the X server's
// events, so it costs nothing while the program starts (xdotool's --sync looks
// only every half second).
// Usage: window_watch TITLE PROGRAM [ARGUMENTS...]   (on $DISPLAY)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <xcb/xcb.h>

// posix_spawn is given this process's environment, so the program inherits DISPLAY and everything
// else.
extern char** environ;

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// xcb replies and events are malloc'd and owned by the caller. This frees them with free on every
// path.
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* x, const char* name) {
    // only_if_exists is 0, so the atom is created if the server does not yet know it.
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, uint16_t(std::char_traits<char>::length(name)), name), nullptr));
    // A failed request gives XCB_ATOM_NONE, whose property lookups then come back empty.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::string title(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       size_t(xcb_get_property_value_length(reply.get())));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_watch TITLE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const std::string wanted = argv[1];
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // SubstructureNotify on the root delivers a MapNotify for every top-level window that is
    // mapped.
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t netName = atom(x, "_NET_WM_NAME");
    // Flushed before the spawn, so the selection is in place before the program can map anything.
    xcb_flush(x);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    if (posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[2]);
        return 1;
    }
    double ms = -1;
    // A null event means the connection broke; ms then stays -1 and the exit status is 1.
    while (xcb_generic_event_t* raw = xcb_wait_for_event(x)) {
        const Reply<xcb_generic_event_t> event(raw);
        // Masking with 0x7f drops the bit that marks events sent by SendEvent, so those match too.
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        // Both the EWMH name and the older WM_NAME are checked, since a window may set either one.
        if (title(x, map->window, netName) == wanted ||
            title(x, map->window, XCB_ATOM_WM_NAME) == wanted) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
            break;
        }
    }
    // The program is ended and reaped whether or not its window was seen.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    xcb_disconnect(x);
    if (ms < 0)
        return 1;
    std::printf("%.1f\n", ms);
    return 0;
}
