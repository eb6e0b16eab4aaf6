#include "WindowPresenter.h"

#include "media/WindowPictures.h"

#include <QImage>
#include <QMutexLocker>
#include <utility>

WindowPresenter::WindowPresenter() = default;
WindowPresenter::~WindowPresenter() = default;

bool WindowPresenter::show(const platform::MediaFrame &frame, uint32_t window, const QRect &place) {
  QMutexLocker hold(&FLock);
  if (!FPictures || FPictures->window() != window) {
    FFollowing = false;
    FPictures.reset();
    if (window == FRefused)
      return false;
    FPictures = platform::WindowPictures::open(platform::WindowPictures::qtDisplay(), window);
    if (!FPictures) {
      FRefused = window;
      return false;
    }
  }
  if (!showLocked(frame, place))
    return false;
  FPlace = place;
  return true;
}

bool WindowPresenter::follow(const QSize &aspect) {
  QMutexLocker hold(&FLock);
  FAspect = aspect;
  FShown = false;
  FLapsed = false;
  FFollowing = FPictures && FPlace.isValid();
  return FFollowing;
}

bool WindowPresenter::stopFollowing() {
  QMutexLocker hold(&FLock);
  if (!FFollowing.exchange(false) && !std::exchange(FLapsed, false))
    return false;
  // The server takes each connection's requests in its own order: the
  // panel repaints through Qt's once the last picture has landed.
  if (FPictures) {
    FPictures->sync();
    dropIfBroken();
  }
  return true;
}

void WindowPresenter::release() {
  QMutexLocker hold(&FLock);
  FFollowing = false;
  FPictures.reset();
}

bool WindowPresenter::present(const platform::MediaFrame &frame) {
  QMutexLocker hold(&FLock);
  if (!FFollowing)
    return false;
  // A picture of another shape changes the black bars, which the panel
  // paints; one the server is too slow for goes the ordinary way.
  if (frame.aspect() != FAspect || !showLocked(frame, FPlace)) {
    FFollowing = false;
    FLapsed = true;
    return false;
  }
  FShown = true;
  return true;
}

bool WindowPresenter::showLocked(const platform::MediaFrame &frame, const QRect &place) {
  QImage *image = FPictures ? FPictures->image(place.size()) : nullptr;
  const bool shown = image && frame.convertInto(image, QRect(QPoint(0, 0), place.size())) &&
                     FPictures->show(place.topLeft());
  dropIfBroken();
  return shown;
}

// A window whose pictures failed once keeps to the backing store.
void WindowPresenter::dropIfBroken() {
  if (FPictures && FPictures->broken()) {
    FRefused = FPictures->window();
    FPictures.reset();
  }
}
