#include "FlvTagHiding.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace platform {

namespace {

// Three kinds of FLV make the FLV demuxer fail although their pictures
// play, and what makes it fail is changed as it reads the file:
// - A picture that starts long after its sound. The demuxer stops waiting for
//   a video stream once it has read 6 s of sound without one, and from then on
//   drops every video tag: the file would play as sound only and be refused.
//   Playing starts at the first picture, so the sound tags before it are never
//   heard: they are hidden, by giving their type byte a value it skips.
// - Sound in a format the demuxer cannot describe (FLV's reserved ones): its
//   streaming thread stops with an error at the first such tag. Every tag of
//   that sound is hidden and the picture plays without it.
// - Times that go backwards. The demuxer files each key frame under its time
//   as it reads, and a seek looks there: one filed out of order sends seeks
//   near the start. A tag earlier than the one before it of its stream goes
//   on from there, a tag's time after it, as do the ones after it while
//   they would be earlier still; the file then plays its tags in order, as
//   long as they are.
// And a length in the metadata beyond the file's last tag is cut to it: the
// bar would span a length that holds no pictures.
constexpr uint8_t kFlvAudioTag = 8;
constexpr uint8_t kFlvVideoTag = 9;
constexpr uint8_t kFlvScriptTag = 18;
constexpr uint8_t kFlvSkippedTag = 0;
constexpr int kFlvAac = 10;
constexpr int kFlvAvc = 7;
constexpr uint32_t kFlvLeadLimitMs = 5000; // some margin below the demuxer's 6 s
constexpr int kFlvScanTags = 100000;       // about an hour of sound tags
constexpr int kFlvSoundSearchTags = 1000;  // tags after the first picture that may come before the sound
constexpr qint64 kFlvBlock = 65536;         // tag headers are read a block at a time: sound tags are small
// A file up to this size is read through at the start, tag header by tag
// header: its length is its last tag's time, times corrected. A bigger one
// is read as the demuxer reads it, and its length is the time its last tag
// gives.
constexpr qint64 kFlvWholeScanBytes = 64LL << 20;
// A metadata length this far beyond the last tag is taken as wrong.
constexpr double kFlvLengthSlackS = 1.0;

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

// One stream's times as they go on, corrected where they go back.
struct FlvTimeline {
  bool started = false;
  int64_t last = 0;   // the previous tag's time, corrected
  int64_t stride = 0; // the last step forward between two tags
  int64_t shift = 0;  // added to the times since they last went back

  int64_t follow(int64_t raw) {
    if (!started) {
      started = true;
      last = raw;
      return raw;
    }
    int64_t at = raw;
    if (raw >= last) {
      shift = 0;
    } else if (raw + shift > last) {
      at = raw + shift; // still behind by the same jump
    } else {
      at = last + stride;
      shift = at - raw;
    }
    if (at > last)
      stride = at - last;
    last = at;
    return at;
  }
};

// Reads an FLV file's tag headers and tells which bytes to change as the
// demuxer reads them. Called from the streaming threads, one at a time.
class FlvTagScan {
public:
  explicit FlvTagScan(const QString &fileName) : file_(fileName) {
    if (file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
      decide();
    if (!lazy_)
      file_.close();
    std::sort(changes_.begin(), changes_.end());
  }

  bool changesAny() const { return lazy_ || !changes_.empty(); }

  // The bytes to change in [from, to): file offset and new value, sorted.
  std::vector<std::pair<guint64, uint8_t>> changesIn(guint64 from, guint64 to) {
    if (lazy_ && to <= scanAt_ + guint64(kFlvWholeScanBytes))
      scanTo(to);
    std::vector<std::pair<guint64, uint8_t>> found;
    for (auto it = std::lower_bound(changes_.begin(), changes_.end(), std::make_pair(from, uint8_t(0)));
         it != changes_.end() && it->first < to; ++it)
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
      block_ = file_.read(std::max(kFlvBlock, count));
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

  // From the first tags: the sound tags before a late picture, and whether
  // the sound can be read at all; then the rest as set out above.
  void decide() {
    const uchar *b = bytesAt(0, 9);
    if (!b || std::memcmp(b, "FLV", 3) != 0 || !(b[4] & 1))
      return; // the header announces no video
    const bool hasSound = b[4] & 4;
    start_ = guint64(readBe32(b + 5)) + 4; // past the header and the first tag size
    scanAt_ = start_;
    bool soundSeen = !hasSound, pictureSeen = false;
    int afterPicture = 0;
    uint32_t firstSoundMs = 0, lastSoundMs = 0;
    std::vector<guint64> early;
    Tag t;
    guint64 at = start_;
    for (int n = 0; n < kFlvScanTags && !(soundSeen && pictureSeen) && afterPicture < kFlvSoundSearchTags &&
                    tagAt(at, &t);
         ++n, at += 11 + t.size + 4) {
      if (t.type == kFlvScriptTag && metadataAt_ == 0)
        metadataAt_ = at;
      if (isSound(t) && !std::exchange(soundSeen, true))
        unreadable_ = !flvSoundReadable(t.first >> 4);
      if (pictureSeen)
        ++afterPicture;
      if (isPicture(t) && !std::exchange(pictureSeen, true) && lastSoundMs - firstSoundMs > kFlvLeadLimitMs)
        early_ = early;
      if (!pictureSeen && isSound(t) && !t.setUp) {
        if (early.empty())
          firstSoundMs = t.ms;
        lastSoundMs = std::max(lastSoundMs, t.ms);
        early.push_back(at);
      }
    }
    const qint64 size = file_.size();
    if (size <= kFlvWholeScanBytes) {
      scanTo(guint64(size));
      cutLength(std::max(end_, lastTagMs(size)));
    } else {
      lazy_ = true;
      scanTo(metadataAt_ + 1); // the changes stay in order
      cutLength(lastTagMs(size));
    }
  }

  // The time of the file's last tag, found from the size written after it;
  // -1 when that does not lead to a tag.
  int64_t lastTagMs(qint64 size) {
    const uchar *b = size >= 4 ? bytesAt(guint64(size - 4), 4) : nullptr;
    const qint64 tagSize = b ? qint64(readBe32(b)) : 0;
    Tag t;
    if (tagSize < 11 || size - 4 - tagSize < qint64(start_) || !tagAt(guint64(size - 4 - tagSize), &t) ||
        qint64(t.size) + 11 != tagSize)
      return -1;
    return t.ms;
  }

  // Changes the length in the metadata to the file's when it claims more.
  void cutLength(int64_t endMs) {
    Tag t;
    if (endMs < 0 || metadataAt_ == 0 || !tagAt(metadataAt_, &t) || t.size > (1u << 20))
      return;
    const uchar *data = bytesAt(metadataAt_ + 11, t.size);
    if (!data)
      return;
    static const char name[] = "\x00\x08" "duration" "\x00"; // the name, then a number
    const QByteArray tag = QByteArray::fromRawData(reinterpret_cast<const char *>(data), t.size);
    const qsizetype at = tag.indexOf(QByteArray::fromRawData(name, 11));
    if (at < 0 || at + 11 + 8 > tag.size())
      return;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
      bits = bits << 8 | uint8_t(tag[at + 11 + i]);
    double claimed = 0;
    std::memcpy(&claimed, &bits, 8);
    const double held = double(endMs) / 1000;
    if (!(claimed > held + kFlvLengthSlackS))
      return;
    std::memcpy(&bits, &held, 8);
    const guint64 from = metadataAt_ + 11 + guint64(at) + 11;
    for (int i = 0; i < 8; ++i)
      changes_.emplace_back(from + i, uint8_t(bits >> (56 - 8 * i)));
  }

  // Reads the tag headers that start before `to`, noting what to change.
  void scanTo(guint64 to) {
    Tag t;
    while (scanAt_ < to && tagAt(scanAt_, &t)) {
      const guint64 at = scanAt_;
      // A tag whose size is not written after it: the headers are lost
      // from here, and nothing more is changed.
      const uchar *after = bytesAt(at + 11 + t.size, 4);
      if (after && readBe32(after) != 11 + t.size) {
        scanAt_ = std::numeric_limits<guint64>::max();
        return;
      }
      scanAt_ += 11 + t.size + 4;
      if (isSound(t) && (unreadable_ ? !flvSoundReadable(t.first >> 4)
                                     : std::binary_search(early_.begin(), early_.end(), at))) {
        changes_.emplace_back(at, kFlvSkippedTag);
        continue;
      }
      if (t.type != kFlvAudioTag && t.type != kFlvVideoTag)
        continue;
      const int64_t ms = (t.type == kFlvAudioTag ? sound_ : pictures_).follow(t.ms);
      end_ = std::max(end_, ms);
      if (ms == int64_t(t.ms))
        continue;
      const uint32_t v = uint32_t(ms);
      for (const auto &[offset, value] : {std::pair<int, uint8_t>{4, v >> 16}, {5, v >> 8}, {6, v}, {7, v >> 24}})
        changes_.emplace_back(at + offset, value);
    }
  }

  QFile file_;
  QByteArray block_;
  qint64 blockAt_ = 0;
  guint64 start_ = 0;
  guint64 scanAt_ = 0;
  guint64 metadataAt_ = 0;
  bool unreadable_ = false;    // every sound tag of an unreadable format is hidden
  bool lazy_ = false;          // read as the demuxer reads
  std::vector<guint64> early_; // sound tags before a late picture, sorted
  FlvTimeline sound_, pictures_;
  int64_t end_ = -1; // the latest tag time, corrected
  std::vector<std::pair<guint64, uint8_t>> changes_; // sorted as found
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
    if (!hiding->scan->changesAny())
      return GST_PAD_PROBE_REMOVE;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
      return GST_PAD_PROBE_OK;
    const guint64 offset = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_PULL) ? GST_PAD_PROBE_INFO_OFFSET(info)
                                                                                     : GST_BUFFER_OFFSET(buffer);
    if (offset == GST_BUFFER_OFFSET_NONE)
      return GST_PAD_PROBE_OK;
    QMutexLocker lock(&hiding->mutex);
    const auto changes = hiding->scan->changesIn(offset, offset + gst_buffer_get_size(buffer));
    lock.unlock();
    if (changes.empty())
      return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    for (const auto &[at, value] : changes)
      gst_buffer_fill(buffer, gsize(at - offset), &value, 1);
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
