// X11 (and XWayland): the EWMH states for no taskbar or pager entry, and the SHAPE extension's
// input shape for the part of the window that takes the pointer. Under another Qt platform (a
// native Wayland session) nothing is set.
#include "platform/desktop/windowsystem.h"

#include "core/outline.h"

#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace windowsystem {
namespace {
xcb_connection_t *connectionFor(QWindow *window)
{
    if (!window || !window->handle() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return a;
}

bool hasShape(xcb_connection_t *c)
{
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_shape_id);
    return ext && ext->present;
}
} // namespace

void markSkipTaskbar(QWindow *window)
{
    xcb_connection_t *c = connectionFor(window);
    if (!c)
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t wanted[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    // The window is not mapped yet: the property is ours to write. What is there (Qt merges its
    // own states into it when it maps the window) is kept.
    QList<xcb_atom_t> states;
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        states = QList<xcb_atom_t>(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    for (xcb_atom_t a : wanted)
        if (a != XCB_ATOM_NONE && !states.contains(a))
            states.append(a);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                        states.constData());
    xcb_flush(c);
}

void setInputRegion(QWindow *window, const QRegion &region)
{
    xcb_connection_t *c = connectionFor(window);
    if (!c || !hasShape(c))
        return;
    const auto id = xcb_window_t(window->winId());
    if (region.isEmpty()) {
        // No input shape: the whole window takes the pointer.
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
    } else {
        QList<xcb_rectangle_t> rects;
        for (const QRect &r : outline::scaled(region, window->devicePixelRatio()))
            rects.append({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                             uint32_t(rects.size()), rects.constData());
    }
    xcb_flush(c);
}
} // namespace windowsystem
