#pragma once
// The Motif window manager hints that a top-level window gives the window
// manager (_MOTIF_WM_HINTS): which actions its frame offers. A window system
// reads them without a window manager running. Then what a running window
// manager makes of a window. Link the test with libxcb.

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QList>
#include <QStringList>
#include <QWidget>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace testing {

struct MotifHints {
  enum : uint32_t { FunctionsGiven = 1 };
  enum : uint32_t { All = 1, Resize = 2, Move = 4, Minimise = 8, Maximise = 16, Close = 32 };
  bool read = false;
  uint32_t flags = 0, functions = 0;
  // The actions the window offers: every one unless it names some.
  bool offers(uint32_t action) const {
    return !(flags & FunctionsGiven) || (functions & All) ? true : (functions & action) != 0;
  }
};

inline MotifHints motifHints(QWidget *window) {
  MotifHints hints;
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !window->windowHandle())
    return hints;
  xcb_connection_t *c = x11->connection();
  static const char name[] = "_MOTIF_WM_HINTS";
  xcb_intern_atom_reply_t *property = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  if (!property)
    return hints;
  xcb_get_property_reply_t *value = xcb_get_property_reply(
      c, xcb_get_property(c, 0, xcb_window_t(window->winId()), property->atom, XCB_ATOM_ANY, 0, 5), nullptr);
  std::free(property);
  if (value && value->format == 32 && xcb_get_property_value_length(value) >= 8) {
    const auto *fields = static_cast<const uint32_t *>(xcb_get_property_value(value));
    hints.read = true;
    hints.flags = fields[0];
    hints.functions = fields[1];
  }
  std::free(value);
  return hints;
}

} // namespace testing

// ---- what the window manager makes of a window, and what it is asked

namespace testing {

inline xcb_connection_t *xConnection() {
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

inline xcb_atom_t xAtom(const char *name) {
  xcb_connection_t *c = xConnection();
  xcb_intern_atom_reply_t *reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return atom;
}

// The 32-bit values of a window's property.
inline QList<uint32_t> xProperty(xcb_window_t window, xcb_atom_t property) {
  xcb_connection_t *c = xConnection();
  QList<uint32_t> values;
  xcb_get_property_reply_t *reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, 0, 1024), nullptr);
  if (reply && reply->format == 32) {
    const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
    for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
      values.append(data[i]);
  }
  std::free(reply);
  return values;
}

// Whether a window manager has taken the display on (it says so on the root
// window).
inline bool windowManagerRuns() {
  xcb_connection_t *c = xConnection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  return !xProperty(root, xAtom("_NET_SUPPORTING_WM_CHECK")).isEmpty();
}

// Waits for the window manager that starts beside the test; skips the test
// without an X display.
inline void awaitWindowManager() {
  if (!xConnection())
    QSKIP("needs an X display");
  QTRY_VERIFY_WITH_TIMEOUT(windowManagerRuns(), 20000);
}

// The window a window is transient for (WM_TRANSIENT_FOR); 0 when none.
inline xcb_window_t transientFor(const QWidget *window) {
  const QList<uint32_t> values = xProperty(xcb_window_t(window->winId()), XCB_ATOM_WM_TRANSIENT_FOR);
  return values.isEmpty() ? 0 : values.first();
}

// Whether the window and all its ancestors are mapped: it is on the screen.
inline bool viewable(const QWidget *window) {
  xcb_connection_t *c = xConnection();
  xcb_get_window_attributes_reply_t *reply =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(window->winId())), nullptr);
  const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return shown;
}

// The actions the window manager offers on the window
// (_NET_WM_ALLOWED_ACTIONS), by their names.
inline QStringList allowedActions(const QWidget *window) {
  xcb_connection_t *c = xConnection();
  QStringList names;
  for (const uint32_t atom : xProperty(xcb_window_t(window->winId()), xAtom("_NET_WM_ALLOWED_ACTIONS"))) {
    xcb_get_atom_name_reply_t *name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (name)
      names << QString::fromLatin1(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
    std::free(name);
  }
  return names;
}

// Asks the window manager, as a task bar or pager asks it, for something
// about the window: a client message to the root window.
inline void askWindowManager(const QWidget *window, const char *message, uint32_t first, uint32_t second = 0) {
  xcb_connection_t *c = xConnection();
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = xcb_window_t(window->winId());
  event.type = xAtom(message);
  event.data.data32[0] = first;
  event.data.data32[1] = second;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char *>(&event));
  xcb_flush(c);
}

// Asks the window manager until done() holds; false when it still does not
// after a generous while.
template <class Done>
bool askUntil(const QWidget *window, const char *message, uint32_t first, uint32_t second, Done done) {
  QDeadlineTimer deadline(20000);
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    askWindowManager(window, message, first, second);
    QTest::qWait(100);
  }
  return true;
}

// A modal window under a window manager stands over the window it blocks,
// Owner: minimised, it takes its owner down with it and comes back with it;
// one of fixed size is offered no maximising.
inline void checkStandsOverOwner(const QWidget *modal, const QWidget *owner, bool fixedSize) {
  // Once the window manager has taken the window on.
  QTRY_VERIFY_WITH_TIMEOUT(viewable(modal) && !allowedActions(modal).isEmpty(), 20000);
  QVERIFY(viewable(owner));
  const QStringList actions = allowedActions(modal);
  if (fixedSize) {
    QVERIFY2(!actions.contains("_NET_WM_ACTION_MAXIMIZE_HORZ") && !actions.contains("_NET_WM_ACTION_MAXIMIZE_VERT"),
             qPrintable(actions.join(' ')));
  }
  if (actions.contains("_NET_WM_ACTION_MINIMIZE")) {
    // Asked again while nothing has changed: a window manager busy with the
    // window's first moves may pass over a request.
    QVERIFY(askUntil(modal, "WM_CHANGE_STATE", 3 /* IconicState */, 0, [&] { return !viewable(modal); }));
    QVERIFY2(!viewable(owner), "the modal window went alone; its owner stays blocked on the screen");
    QVERIFY(askUntil(modal, "_NET_ACTIVE_WINDOW", 2 /* from a pager */, XCB_CURRENT_TIME,
                     [&] { return viewable(modal) && viewable(owner); }));
  }
  QCOMPARE(transientFor(modal), xcb_window_t(owner->winId()));
}

} // namespace testing
