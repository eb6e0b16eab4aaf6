#pragma once
// The facts the information pane shows of a video (its thumbnail, picture
// size, frame rate and duration), read on a thread of their own: reading the
// picture file or opening the video with the decoder can take seconds (a huge
// picture, a file whose length is found only by reading it through), and the
// window must never wait for that. At most one read runs at a time; a newer
// request replaces the one waiting and cancels the one running, whose result
// is then dropped.

#include <QImage>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class TDecoder;

struct TPaneRequest {
  quint64 Id = 0;
  QString Thumb; // the thumbnail file; empty when there is none to show
  QString Video; // the video file; empty when there is none to open
  // The box the thumbnail is shown centred in: of a larger picture only the
  // part that shows is kept, so that the window never converts a huge one.
  QSize Box;
};

struct TPaneFacts {
  quint64 Id = 0;
  bool HasPicture = false; // Picture holds the thumbnail
  QImage Picture;
  bool HasInfo = false; // the video was opened: the fields below hold its facts
  int VideoWidth = 0;
  int VideoHeight = 0;
  double FrameRate = 0;
  int Hours = 0;
  int Minutes = 0;
  int Seconds = 0;
  QString Error; // why the read stopped; empty when it did not
};

class TPaneReader {
public:
  // deliver is called on the reading thread with the facts of every read
  // that was not cancelled.
  explicit TPaneReader(std::function<void(const TPaneFacts &)> deliver);
  ~TPaneReader(); // cancels the read under way and waits for the thread
  TPaneReader(const TPaneReader &) = delete;
  TPaneReader &operator=(const TPaneReader &) = delete;

  void Request(const TPaneRequest &request);
  // Drops the waiting request and cancels the running read.
  void Cancel();

private:
  void Run();
  TPaneFacts Read(const TPaneRequest &request);
  // Cancels the running read; FLock held.
  void CancelRunning();

  std::function<void(const TPaneFacts &)> FDeliver;
  std::mutex FLock;
  std::condition_variable FWake;
  std::optional<TPaneRequest> FPending;
  TDecoder *FDecoder = nullptr; // the running read's, while it has one
  bool FCancelled = false;      // the running read's result is not wanted
  bool FQuit = false;
  std::thread FThread;
};

// The picture at path; false with *error naming the file and why it cannot
// be read.
bool ReadPicture(const QString &path, QImage *picture, QString *error);
