/*
 * Runs one worker thread, started by the constructor, that waits on FWake for a pending request,
 * reads it outside the lock and delivers the facts unless the read was cancelled meanwhile.
 * Request and Cancel, called from any thread, replace or drop FPending under FLock and flag the
 * running read through FCancelled, also cancelling its decoder when it has one. FLock guards
 * FPending, FCancelled, FQuit and FDecoder.
 */
#include "paneReader.h"

#include "_consts.h"
#include "decoder.h"

#include "core/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

bool ReadPicture(const QString &path, QImage *picture, QString *error) {
  // A pipe in the picture's place would wait for ever.
  QFile file;
  QString why;
  // When the file cannot be opened, why holds openRegularFile's reason; when it cannot be decoded,
  // why holds the reader's errorString.
  if (platform::openRegularFile(file, path, QIODevice::ReadOnly, &why)) {
    QImageReader reader(&file);
    *picture = reader.read();
    if (!picture->isNull())
      return true;
    why = reader.errorString();
  }
  *error = QStringLiteral("Unable to read the picture \"%1\": %2").arg(path, why);
  return false;
}

TPaneReader::TPaneReader(std::function<void(const TPaneFacts &)> deliver)
    : FDeliver(std::move(deliver)), FThread([this] { Run(); }) {}

TPaneReader::~TPaneReader() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQuit = true;
    // Under the lock, the woken thread sees FQuit and no leftover request, so it starts no further
    // read.
    FPending.reset();
    CancelRunning();
  }
  FWake.notify_all();
  // join waits for a read that is under way. Because FCancelled is set, that read's result is not
  // delivered.
  FThread.join();
}

void TPaneReader::Request(const TPaneRequest &request) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // A newer request overwrites one still waiting, so only the latest is ever read.
    FPending = request;
    CancelRunning();
  }
  FWake.notify_all();
}

void TPaneReader::Cancel() {
  std::lock_guard<std::mutex> lock(FLock);
  FPending.reset();
  CancelRunning();
}

void TPaneReader::CancelRunning() {
  // A read without a decoder, such as the picture alone, runs to its end, but its result is then
  // dropped.
  FCancelled = true;
  if (FDecoder)
    FDecoder->Cancel();
}

void TPaneReader::Run() {
  for (;;) {
    TPaneRequest request;
    {
      std::unique_lock<std::mutex> lock(FLock);
      // The predicate covers spurious wakeups and a notify that came before the wait began.
      FWake.wait(lock, [this] { return FQuit || FPending; });
      if (FQuit)
        return;
      request = *FPending;
      FPending.reset();
      // A cancel made before this point belongs to the request that was replaced, so the new read
      // starts uncancelled.
      FCancelled = false;
    }
    const TPaneFacts facts = Read(request);
    bool wanted;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // A Request or Cancel made during the read has set FCancelled, so the stale result is
      // dropped and the loop picks up the newer request.
      wanted = !FCancelled;
    }
    // FDeliver runs outside the lock, so a deliver that calls Request does not deadlock.
    if (wanted)
      FDeliver(facts);
  }
}

TPaneFacts TPaneReader::Read(const TPaneRequest &request) {
  TPaneFacts facts;
  facts.Id = request.Id;
  if (!request.Thumb.isEmpty() && QFileInfo(request.Thumb).isFile()) {
    if (!ReadPicture(request.Thumb, &facts.Picture, &facts.Error))
      return facts;
    facts.HasPicture = true;
    // Where a centred picture overhangs, as the label places it.
    const QSize size = facts.Picture.size();
    if (request.Box.isValid() && (size.width() > request.Box.width() || size.height() > request.Box.height())) {
      // For example, an 800 × 600 picture in a 312 × 195 box keeps 312 × 195 from (244, 202). A
      // 200 × 600 picture gets x = 0 and keeps its whole width of 200.
      const int x = std::max(0, -(request.Box.width() - size.width()) / 2);
      const int y = std::max(0, -(request.Box.height() - size.height()) / 2);
      facts.Picture = facts.Picture.copy(x, y, std::min(size.width(), request.Box.width()),
                                         std::min(size.height(), request.Box.height()));
    }
  }
  // The decoder is loaded only when there is a video to read.
  if (request.Video.isEmpty() || !QFileInfo(request.Video).isFile())
    return facts;
  try {
    TDecoder decoder(gAppFolder);
    {
      std::lock_guard<std::mutex> lock(FLock);
      // The cancel check and the registration share one lock. A cancel before this point skips
      // opening the video; a cancel after it reaches this decoder through CancelRunning.
      if (FCancelled)
        return facts;
      FDecoder = &decoder;
    }
    // Its destructor clears FDecoder on every way out, a throw included. Since unregister is
    // declared after decoder, it runs before decoder is destroyed.
    struct Unregister {
      TPaneReader *reader;
      ~Unregister() {
        std::lock_guard<std::mutex> lock(reader->FLock);
        reader->FDecoder = nullptr;
      }
    } unregister{this};
    decoder.Open(request.Video, 0, 0);
    const TDecoderFileInfo *info = decoder.FileInfo();
    // HasInfo is set only after Open returned, so a failed open leaves it false and only Error
    // set.
    facts.HasInfo = true;
    facts.VideoWidth = info->VideoWidth;
    facts.VideoHeight = info->VideoHeight;
    facts.FrameRate = info->FrameRate;
    facts.Hours = info->Hours;
    facts.Minutes = info->Minutes;
    facts.Seconds = info->Seconds;
  } catch (const std::exception &e) {
    facts.Error = QString::fromLocal8Bit(e.what());
  }
  return facts;
}
