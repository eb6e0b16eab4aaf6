#include "FlvTagHiding.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace platform {

namespace {

// Two kinds of FLV make the FLV demuxer fail although their pictures play,
// and the tags that make it fail are hidden from it, by giving their type byte
// a value it skips:
// - A picture that starts long after its sound. The demuxer stops waiting for
//   a video stream once it has read 6 s of sound without one, and from then on
//   drops every video tag: the file would play as sound only and be refused.
//   Playing starts at the first picture, so the sound tags before it are never
//   heard.
// - Sound in a format the demuxer cannot describe (FLV's reserved ones): its
//   streaming thread stops with an error at the first such tag. Every tag of
//   that sound is hidden and the picture plays without it.
constexpr uint8_t kFlvAudioTag = 8;
constexpr uint8_t kFlvVideoTag = 9;
constexpr uint8_t kFlvSkippedTag = 0;
constexpr int kFlvAac = 10;
constexpr int kFlvAvc = 7;
constexpr uint32_t kFlvLeadLimitMs = 5000; // some margin below the demuxer's 6 s
constexpr int kFlvScanTags = 100000;       // about an hour of sound tags
constexpr qint64 kFlvBlock = 16384;         // tag headers are read a block at a time: sound tags are small

uint32_t readBe24(const uchar *b) { return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2]); }
uint32_t readBe32(const uchar *b) { return uint32_t(b[0]) << 24 | readBe24(b + 1); }

// The sound formats the demuxer makes a stream of.
bool flvSoundReadable(int format) {
  switch (format) {
  case 9:  // reserved
  case 12: // reserved
  case 13: // reserved
  case 15: // device-specific
    return false;
  default:
    return true;
  }
}

// Reads an FLV file's tag headers and tells which tags to hide from the
// demuxer. Called from the streaming threads, one at a time.
class FlvTagScan {
public:
  explicit FlvTagScan(const QString &fileName) : file_(fileName) {
    if (file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
      decide();
    if (!hideUnreadable_)
      file_.close();
  }

  bool hidesAny() const { return hideUnreadable_ || !hidden_.empty(); }

  // The offsets of the hidden tags that start in [from, to), sorted.
  std::vector<guint64> hiddenIn(guint64 from, guint64 to) {
    if (hideUnreadable_)
      scanTo(to);
    std::vector<guint64> found;
    for (auto it = std::lower_bound(hidden_.begin(), hidden_.end(), from); it != hidden_.end() && *it < to; ++it)
      found.push_back(*it);
    return found;
  }

private:
  struct Tag {
    uint8_t type = 0;
    uint32_t size = 0;
    uint32_t ms = 0;
    uint8_t first = 0; // the first byte of its data: the codec's
    bool setUp = false; // an AAC or H.264 set-up tag: no sound or picture
  };

  // count bytes from at; null past the end of the file.
  const uchar *bytesAt(guint64 at, qint64 count) {
    if (qint64(at) < blockAt_ || qint64(at) + count > blockAt_ + block_.size()) {
      if (!file_.seek(qint64(at)))
        return nullptr;
      blockAt_ = qint64(at);
      block_ = file_.read(kFlvBlock);
    }
    return qint64(at) + count <= blockAt_ + block_.size()
               ? reinterpret_cast<const uchar *>(block_.constData()) + (qint64(at) - blockAt_)
               : nullptr;
  }

  bool tagAt(guint64 at, Tag *tag) {
    const uchar *b = bytesAt(at, 13);
    if (!b)
      return false;
    tag->type = b[0];
    tag->size = readBe24(b + 1);
    tag->ms = readBe24(b + 4) | uint32_t(b[7]) << 24;
    tag->first = b[11];
    tag->setUp = tag->size >= 2 && b[12] == 0 &&
                 ((b[0] == kFlvVideoTag && (b[11] & 0x0f) == kFlvAvc) || (b[0] == kFlvAudioTag && (b[11] >> 4) == kFlvAac));
    return true;
  }

  static bool isSound(const Tag &t) { return t.type == kFlvAudioTag && t.size > 0; }
  static bool isPicture(const Tag &t) { return t.type == kFlvVideoTag && t.size > 0 && !t.setUp; }

  // From the tags up to the first picture: whether the sound can be read, and
  // the sound tags before a late picture.
  void decide() {
    const uchar *b = bytesAt(0, 9);
    if (!b || std::memcmp(b, "FLV", 3) != 0 || !(b[4] & 1))
      return; // the header announces no video
    start_ = guint64(readBe32(b + 5)) + 4; // past the header and the first tag size
    std::vector<guint64> sound;
    bool soundSeen = false;
    uint32_t firstSoundMs = 0, lastSoundMs = 0;
    Tag t;
    guint64 at = start_;
    for (int n = 0; n < kFlvScanTags && tagAt(at, &t); ++n, at += 11 + t.size + 4) {
      if (isSound(t) && !std::exchange(soundSeen, true) && !flvSoundReadable(t.first >> 4)) {
        hideUnreadable_ = true; // found and hidden as the demuxer reads on
        scanAt_ = start_;
        return;
      }
      if (isPicture(t)) {
        if (lastSoundMs - firstSoundMs > kFlvLeadLimitMs)
          hidden_ = std::move(sound);
        return;
      }
      if (isSound(t) && !t.setUp) {
        if (sound.empty())
          firstSoundMs = t.ms;
        lastSoundMs = std::max(lastSoundMs, t.ms);
        sound.push_back(at);
      }
    }
  }

  // Finds the unreadable sound tags that start before `to`: only as far as
  // the demuxer has read, so a long file costs as it plays.
  void scanTo(guint64 to) {
    Tag t;
    while (scanAt_ < to && tagAt(scanAt_, &t)) {
      if (isSound(t) && !flvSoundReadable(t.first >> 4))
        hidden_.push_back(scanAt_);
      scanAt_ += 11 + t.size + 4;
    }
  }

  QFile file_;
  QByteArray block_;
  qint64 blockAt_ = 0;
  guint64 start_ = 0;
  guint64 scanAt_ = 0;
  bool hideUnreadable_ = false;
  std::vector<guint64> hidden_; // sorted file offsets of the tags to hide
};

// The local file that feeds the pad, asked upstream; empty when not a file.
QString fileBehind(GstPad *pad) {
  GstQuery *query = gst_query_new_uri();
  QString fileName;
  if (gst_pad_peer_query(pad, query)) {
    gchar *uri = nullptr;
    gst_query_parse_uri(query, &uri);
    if (gchar *path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr) {
      fileName = QFile::decodeName(path);
      g_free(path);
    }
    g_free(uri);
  }
  gst_query_unref(query);
  return fileName;
}

struct FlvTagHiding {
  std::once_flag scanned;
  QMutex mutex;
  std::unique_ptr<FlvTagScan> scan;
};

// On the FLV demuxer's input, pulled or pushed. The file is read at the first
// buffer; for the usual file that is a few tags, and the probe goes away.
GstPadProbeReturn hideFlvTags(GstPad *pad, GstPadProbeInfo *info, gpointer data) noexcept {
  auto *hiding = static_cast<FlvTagHiding *>(data);
  try {
    std::call_once(hiding->scanned, [&] { hiding->scan = std::make_unique<FlvTagScan>(fileBehind(pad)); });
    if (!hiding->scan->hidesAny())
      return GST_PAD_PROBE_REMOVE;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
      return GST_PAD_PROBE_OK;
    const guint64 offset = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_PULL) ? GST_PAD_PROBE_INFO_OFFSET(info)
                                                                                     : GST_BUFFER_OFFSET(buffer);
    if (offset == GST_BUFFER_OFFSET_NONE)
      return GST_PAD_PROBE_OK;
    QMutexLocker lock(&hiding->mutex);
    const std::vector<guint64> hidden = hiding->scan->hiddenIn(offset, offset + gst_buffer_get_size(buffer));
    lock.unlock();
    if (hidden.empty())
      return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    for (const guint64 at : hidden) {
      const uint8_t skipped = kFlvSkippedTag;
      gst_buffer_fill(buffer, gsize(at - offset), &skipped, 1);
    }
  } catch (...) {
    return GST_PAD_PROBE_REMOVE; // played as the demuxer sees it
  }
  return GST_PAD_PROBE_OK;
}

} // namespace

void watchFlvDemuxer(GstBin *, GstBin *, GstElement *element, gpointer) {
  GstElementFactory *factory = gst_element_get_factory(element);
  if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "flvdemux") != 0)
    return;
  if (GstPad *pad = gst_element_get_static_pad(element, "sink")) {
    if (auto *hiding = new (std::nothrow) FlvTagHiding)
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &hideFlvTags, hiding,
                        [](gpointer data) { delete static_cast<FlvTagHiding *>(data); });
    gst_object_unref(pad);
  }
}

} // namespace platform
