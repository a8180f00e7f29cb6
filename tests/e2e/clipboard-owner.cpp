// A test X client that owns the CLIPBOARD selection: with --silent it never answers a request
// for its contents (as a hung program would), with --answer TEXT it gives TEXT as UTF-8. It says
// "owning" on stdout once it owns the selection, and runs until it is killed.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Sends the request and waits at once for its reply, so each call costs one round trip to the
// server. The 0 is only_if_exists: a name the server doesn't know yet gets a new atom. A failed
// request gives XCB_ATOM_NONE.
static xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return a;
}

int main(int argc, char **argv)
{
    const bool silent = argc > 1 && std::string(argv[1]) == "--silent";
    const std::string text = argc > 2 ? argv[2] : "";
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for before
    // the setup data is read.
    if (xcb_connection_has_error(c))
        return 2;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // Only a window can own a selection. This one is never mapped; input-only windows need depth
    // 0, which is XCB_COPY_FROM_PARENT, and border 0.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    // Setting the owner has no reply. Asking back sends the queued requests and proves the server
    // has handled them before "owning" is printed.
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    if (!owner || owner->owner != window)
        return 3;
    free(owner);
    printf("owning\n");
    // Stdout into a pipe is buffered in blocks, so without this the waiting test would not see the
    // line.
    fflush(stdout);
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        // The top bit marks events made by another client's SendEvent and is masked off: 0x9e
        // becomes 0x1e, a selection request. With --silent, requests are still read and freed,
        // just not answered.
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST && !silent) {
            const auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
            xcb_selection_notify_event_t notify = {};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            // A notify without a property means refusal; it stays that way for every target but
            // UTF8_STRING.
            notify.property = XCB_ATOM_NONE;
            if (request->target == utf8) {
                // Stored before the notify is sent: the server handles one client's requests in
                // order, so the requestor finds the text when the event arrives. Format 8 makes
                // the length a byte count.
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, utf8, 8,
                                    text.size(), text.data());
                notify.property = request->property;
            }
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
            xcb_flush(c);
        }
        free(event);
    }
    return 0;
}
