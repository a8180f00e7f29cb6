/*
 * Fetches the CLIPBOARD text from its X11 owner over a connection opened for that one read, so the
 * toolkit's own connection and event queue are not touched. systemReader hands out readX11 bound
 * to the display name, or an empty function when the platform is not xcb. readX11 asks the owner
 * to convert the selection into a property on a window of its own, awaitAnswer waits for the
 * notification, and the property is then read back. One deadline is shared by the waits for both
 * text forms.
 */
#include "platform/ui/clipboardreader.h"

#include <QDeadlineTimer>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <xcb/xcb.h>

namespace clipboard::detail {
namespace {
// XCB allocates replies and events with malloc and leaves them to the caller, so they need free,
// not delete.
struct FreeReply {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// The property the owner's answer names, XCB_ATOM_NONE when it refused the form; nothing when
// no answer came in time.
std::optional<xcb_atom_t> awaitAnswer(xcb_connection_t *c, xcb_window_t window, xcb_atom_t selection,
                                      const QDeadlineTimer &deadline)
{
    while (true) {
        // Queued events are drained before polling: XCB may have read them off the socket already
        // while fetching a reply, and poll would then not report them.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const Reply<xcb_generic_event_t> owned(event);
            // The top bit marks an event sent by another client, as a selection owner's answer is;
            // the mask drops it before comparing.
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
            if (notify->requestor == window && notify->selection == selection)
                return notify->property;
        }
        const qint64 left = deadline.remainingTime();
        if (xcb_connection_has_error(c) || left == 0)
            return std::nullopt;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
}
} // namespace

Read readX11(const QByteArray &display, qsizetype maxBytes, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> connection(
        xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber), xcb_disconnect);
    xcb_connection_t *c = connection.get();
    if (xcb_connection_has_error(c))
        return {Outcome::NoAnswer, {}};
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Stops at the last screen, so the iterator never steps past the list.
    for (int i = 0; i < screenNumber && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t *screen = screens.data;

    const xcb_atom_t selection = atom(c, "CLIPBOARD");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t incr = atom(c, "INCR");
    const xcb_atom_t property = atom(c, "ZANBO_CLIPBOARD");
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return {Outcome::NoText, {}};

    // The requestor window is never mapped; it goes when the connection closes.
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    // UTF-8 first, then Latin-1 text from an owner that has only that.
    for (const xcb_atom_t target : {utf8, xcb_atom_t(XCB_ATOM_STRING)}) {
        xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
        xcb_flush(c);
        const std::optional<xcb_atom_t> answer = awaitAnswer(c, window, selection, deadline);
        if (!answer)
            return {Outcome::NoAnswer, {}};
        if (*answer == XCB_ATOM_NONE)
            continue;
        // The length counts 4-byte units, rounded up: maxBytes 10 gives 3 units, so up to 12 bytes
        // may arrive, and the caller's own limit on characters still has to be applied.
        const Reply<xcb_get_property_reply_t> value(xcb_get_property_reply(
            c, xcb_get_property(c, 1, window, *answer, XCB_GET_PROPERTY_TYPE_ANY, 0, uint32_t((maxBytes + 3) / 4)),
            nullptr));
        if (!value)
            return {Outcome::NoAnswer, {}};
        // Text too long for one property comes in pieces (INCR): longer than anything wanted.
        if (value->type == incr || value->bytes_after > 0)
            return {Outcome::TooLarge, {}};
        const char *data = static_cast<const char *>(xcb_get_property_value(value.get()));
        const int length = xcb_get_property_value_length(value.get());
        return {Outcome::Text, target == utf8 ? QString::fromUtf8(data, length) : QString::fromLatin1(data, length)};
    }
    return {Outcome::NoText, {}};
}

std::function<Read(qsizetype, int)> systemReader()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (QGuiApplication::platformName() != QLatin1String("xcb") || display.isEmpty())
        return {};
    // The name is captured by value because the reader runs later, on a worker thread.
    return [display](qsizetype maxBytes, int timeoutMs) { return readX11(display, maxBytes, timeoutMs); };
}
} // namespace clipboard::detail
