#pragma once
// The panel's pictures put straight on its X window (platform::WindowPictures),
// past Qt's backing store. The panel's thread shows the pictures it is given;
// once the panel lets it follow a playing video, each picture is shown on the
// media framework's streaming thread as it comes, the way a video sink shows
// them, and the panel's thread does nothing for it. The panel checks the
// place meanwhile and stops the following before anything else is painted
// there.
#include "media/MediaGraph.h"

#include <QMutex>
#include <QRect>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {
class WindowPictures;
}

class WindowPresenter final : public platform::FramePresenter {
public:
  WindowPresenter();
  ~WindowPresenter() override;

  // ---- The panel's thread
  // Shows the picture now, scaled to fill this place of the X window. False
  // where that window cannot take pictures this way; it is not tried again.
  bool show(const platform::MediaFrame &frame, uint32_t window, const QRect &place);
  // From now on each picture of this display aspect is shown as it comes, at
  // the place of the last show(), until stopFollowing() or a picture that
  // cannot be shown there (that one and the rest go to the panel again).
  bool follow(const QSize &aspect);
  // Whether it was following, or stopped on its own since follow(); a
  // picture being shown is finished first, and has reached the screen
  // before anything the caller paints next.
  bool stopFollowing();
  bool following() const { return FFollowing.load(); }
  // Whether a picture was shown while following since the last call.
  bool takeShown() { return FShown.exchange(false); }
  // Stops following and lets go of the images, which are a picture's size.
  void release();

  // ---- The streaming thread
  bool present(const platform::MediaFrame &frame) override;

private:
  bool showLocked(const platform::MediaFrame &frame, const QRect &place);
  void dropIfBroken();

  QMutex FLock; // the images, the place and the aspect
  std::unique_ptr<platform::WindowPictures> FPictures;
  uint32_t FRefused = 0; // the window that could not take pictures
  QRect FPlace;
  QSize FAspect;
  bool FLapsed = false; // stopped following on its own
  std::atomic_bool FFollowing{false};
  std::atomic_bool FShown{false};
};
