#pragma once
// Pictures shown in a place of an X window through shared memory, on an X
// connection of our own. Qt's backing store waits for the X server before it
// paints again into memory it has just sent; here two images take turns
// instead, and one is written again only once the server has said (by an
// event nobody waits for) that it finished reading it. A playing video then
// costs no round trip per picture, and Qt's event thread never wakes for it.
#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QSize>

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace platform {

class WindowPictures {
public:
  // For the X window `window` on `display`: null where there is no such
  // display or window, the server has no shared memory, or the window's
  // pixels are not 24 bits of depth kept as 32-bit xRGB in this machine's
  // byte order.
  static std::unique_ptr<WindowPictures> open(const QByteArray &display, uint32_t window);
  // The display Qt shows its windows on; empty where that is not X.
  static QByteArray qtDisplay();

  ~WindowPictures();
  WindowPictures(const WindowPictures &) = delete;
  WindowPictures &operator=(const WindowPictures &) = delete;

  uint32_t window() const { return FWindow; }
  // An image of this size (xRGB) to write the next picture into; null while
  // the server still reads both images, or once the connection failed.
  QImage *image(const QSize &size);
  // Puts the image image() gave at this place of the window.
  bool show(const QPoint &at);
  // Waits until the server has carried out every picture sent so far, so
  // that what another connection (Qt's) draws next lands on top of them.
  void sync();
  // The window went away, the server refused a picture or its memory, or the
  // connection broke: nothing shows through this any more.
  bool broken() const { return FBroken; }

private:
  struct Segment {
    uint32_t seg = 0;
    int shmId = -1;
    uint8_t *data = nullptr;
    size_t bytes = 0;
    bool busy = false; // the server has not yet said it read it
    QImage image;
  };
  WindowPictures() = default;
  void readEvents();
  bool allocate(Segment &s, size_t bytes);
  void release(Segment &s);

  xcb_connection_t *FConnection = nullptr;
  uint32_t FWindow = 0;
  uint32_t FGc = 0;
  uint8_t FDepth = 0;
  uint8_t FCompletion = 0; // the completion event's code
  Segment FSegments[2];
  int FCurrent = -1; // the segment image() handed out
  int FLast = 1;     // the segment shown last
  bool FBroken = false;
};

} // namespace platform
