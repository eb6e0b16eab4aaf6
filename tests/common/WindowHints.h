#pragma once
// The Motif window manager hints that a top-level window gives the window
// manager (_MOTIF_WM_HINTS): which actions its frame offers. A window system
// reads them without a window manager running. Link the test with libxcb.

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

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
