/*
 * Shows pictures in an X window by writing them into one of two System V shared-memory segments
 * and sending them with the MIT-SHM put-image request on a private xcb connection. open checks the
 * display, the extension and the window's pixel layout and makes a graphics context. For each
 * picture, image() hands out a free segment's QImage; the caller draws into it, and show() sends
 * it and marks the segment busy until its completion event comes back through readEvents. Any
 * failure sets FBroken, after which image() and show() do nothing.
 */
#include "WindowPictures.h"

#include <QGuiApplication>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <limits>
#include <utility>

// Last: its macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace platform {

namespace {

// Owns one malloc-allocated xcb reply or error and frees it on scope exit, so every early return
// in open and allocate lets go of it.
template <class T> struct Reply {
  T *p;
  explicit Reply(T *r) : p(r) {}
  ~Reply() { std::free(p); }
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  T *operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Whether the window's pixels are what QImage::Format_RGB32 holds: 32 bits,
// red, green and blue in the low three bytes, in this machine's byte order.
bool isXrgb32(const xcb_setup_t *setup, uint8_t depth, xcb_visualid_t visual) {
  const uint8_t hostOrder =
      Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST;
  if (setup->image_byte_order != hostOrder)
    return false;
  bool format = false;
  // The format for this depth must hold each pixel in 32 bits with rows padded to 32 bits, so a
  // row is exactly width × 4 bytes, the stride image() gives QImage.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth)
      format = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
  if (!format)
    return false;
  // The visual must sit under the same depth and put red, green and blue in bits 16–23, 8–15 and
  // 0–7.
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == visual)
          return d.data->depth == depth &&
                 (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                 v.data->red_mask == 0xFF0000 && v.data->green_mask == 0x00FF00 && v.data->blue_mask == 0x0000FF;
  return false;
}

} // namespace

QByteArray WindowPictures::qtDisplay() {
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display *display = x11 ? x11->display() : nullptr;
  return display ? QByteArray(DisplayString(display)) : QByteArray();
}

std::unique_ptr<WindowPictures> WindowPictures::open(const QByteArray &display, uint32_t window) {
  if (display.isEmpty() || window == 0)
    return nullptr;
  std::unique_ptr<WindowPictures> w(new WindowPictures);
  w->FConnection = xcb_connect(display.constData(), nullptr);
  xcb_connection_t *c = w->FConnection;
  // A failed connect still yields a connection object; it is stored first so the destructor
  // disconnects it on each early return.
  if (xcb_connection_has_error(c))
    return nullptr;
  const xcb_query_extension_reply_t *shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (!shm || !shm->present)
    return nullptr;
  // Both requests go out before either reply is awaited, so they cost one round trip.
  const auto geometryCookie = xcb_get_geometry(c, window);
  const auto attributesCookie = xcb_get_window_attributes(c, window);
  const Reply geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  const Reply attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
  // Depth 24 only: a window with alpha would take the pictures' fourth byte
  // for it.
  if (!geometry || !attributes || geometry->depth != 24 ||
      !isXrgb32(xcb_get_setup(c), geometry->depth, attributes->visual))
    return nullptr;
  w->FWindow = window;
  w->FDepth = geometry->depth;
  w->FCompletion = uint8_t(shm->first_event + XCB_SHM_COMPLETION);
  w->FGc = xcb_generate_id(c);
  const uint32_t noExposures = 0;
  // The checked request waits for the server's answer, so a window already gone fails here and not
  // on the first picture.
  if (Reply error(xcb_request_check(c, xcb_create_gc_checked(c, w->FGc, window, XCB_GC_GRAPHICS_EXPOSURES,
                                                              &noExposures)));
      error)
    return nullptr;
  return w;
}

WindowPictures::~WindowPictures() {
  for (Segment &s : FSegments)
    release(s);
  if (FConnection) {
    if (FGc)
      xcb_free_gc(FConnection, FGc);
    xcb_disconnect(FConnection);
  }
}

void WindowPictures::readEvents() {
  // One read of the socket, then what it brought.
  for (xcb_generic_event_t *e = xcb_poll_for_event(FConnection); e; e = xcb_poll_for_queued_event(FConnection)) {
    // The top bit only marks events sent by another client; masked off, 0 is an error and any
    // other value an event code.
    const uint8_t type = e->response_type & 0x7F;
    if (type == FCompletion) {
      const auto *done = reinterpret_cast<const xcb_shm_completion_event_t *>(e);
      for (Segment &s : FSegments)
        if (s.seg == done->shmseg)
          s.busy = false;
    } else if (type == 0) {
      // An error: the window is gone, or a picture was refused.
      FBroken = true;
    }
    std::free(e);
  }
  if (xcb_connection_has_error(FConnection))
    FBroken = true;
}

void WindowPictures::sync() {
  if (FBroken)
    return;
  xcb_generic_error_t *error = nullptr;
  // An input-focus query returns a reply, and once that reply is in, the server has handled every
  // request sent before it.
  std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), &error));
  if (error || xcb_connection_has_error(FConnection))
    FBroken = true;
  std::free(error);
}

bool WindowPictures::allocate(Segment &s, size_t bytes) {
  release(s);
  s.shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (s.shmId < 0)
    return false;
  void *data = shmat(s.shmId, nullptr, 0);
  if (data == reinterpret_cast<void *>(-1)) {
    shmctl(s.shmId, IPC_RMID, nullptr);
    s.shmId = -1;
    return false;
  }
  s.data = static_cast<uint8_t *>(data);
  s.bytes = bytes;
  s.seg = xcb_generate_id(FConnection);
  // The final 1 attaches the segment read-only: the server only ever reads pictures from it.
  const Reply error(xcb_request_check(FConnection, xcb_shm_attach_checked(FConnection, s.seg, s.shmId, 1)));
  // Once both sides hold it, it goes when the last of them lets go.
  shmctl(s.shmId, IPC_RMID, nullptr);
  if (error) {
    // Cleared first so release sends no detach for an attach the server refused.
    s.seg = 0;
    release(s);
    return false;
  }
  return true;
}

void WindowPictures::release(Segment &s) {
  s.image = QImage();
  if (s.seg && FConnection)
    xcb_shm_detach(FConnection, s.seg);
  if (s.data)
    shmdt(s.data);
  s = Segment();
}

QImage *WindowPictures::image(const QSize &size) {
  FCurrent = -1;
  // Put-image carries 16-bit sizes and positions, so larger pictures are refused.
  if (FBroken || size.isEmpty() || size.width() > std::numeric_limits<int16_t>::max() ||
      size.height() > std::numeric_limits<int16_t>::max())
    return nullptr;
  // The server is asked what it has read only when both images wait for
  // it: every other picture, as they take turns.
  const auto freeOne = [this] { return !FSegments[FLast ^ 1].busy ? FLast ^ 1 : !FSegments[FLast].busy ? FLast : -1; };
  int i = freeOne();
  if (i < 0) {
    readEvents();
    // readEvents may find the connection broken, and then nothing is handed out even if an event
    // freed a segment.
    i = FBroken ? -1 : freeOne();
  }
  if (i < 0)
    return nullptr;
  Segment &s = FSegments[i];
  const size_t bytes = size_t(size.width()) * size_t(size.height()) * 4;
  // A server on another machine offers shared memory it cannot reach: the
  // first image tells, and nothing is tried again for every picture.
  if (s.bytes < bytes && !allocate(s, bytes)) {
    FBroken = true;
    return nullptr;
  }
  // The QImage wraps the shared memory without copying and is rebuilt only when the size changes.
  if (s.image.size() != size)
    s.image = QImage(s.data, size.width(), size.height(), size.width() * 4, QImage::Format_RGB32);
  FCurrent = i;
  return &s.image;
}

bool WindowPictures::show(const QPoint &at) {
  if (FBroken || FCurrent < 0)
    return false;
  // Clearing FCurrent means a second show() without a new image() sends nothing.
  FLast = std::exchange(FCurrent, -1);
  Segment &s = FSegments[FLast];
  const uint16_t w = uint16_t(s.image.width()), h = uint16_t(s.image.height());
  // send_event 1 asks for the completion event that clears busy in readEvents.
  xcb_shm_put_image(FConnection, FWindow, FGc, w, h, 0, 0, w, h, int16_t(at.x()), int16_t(at.y()), FDepth,
                    XCB_IMAGE_FORMAT_Z_PIXMAP, 1, s.seg, 0);
  s.busy = true;
  // Sends the request now without waiting for any reply; a failed write marks the connection
  // broken.
  if (xcb_flush(FConnection) <= 0)
    FBroken = true;
  return !FBroken;
}

} // namespace platform
