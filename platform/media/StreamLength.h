#pragma once
// The length of a video stream with no container around it (a bare MPEG-2
// or H.264 stream). Nothing in such a file says how long it is: the parser
// guesses from the bit rate of the pictures it has read, often seconds off,
// and a seek past that guess would be taken for one to the end. The file is
// parsed through once instead, on a worker thread, with the parser the
// player uses, which times every picture.

#include <gst/gst.h>

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// The video parser of a pipeline that has no demuxer: the stream's own
// parser, which only guesses its length. Null for a file in a container.
// The caller owns the reference returned.
GstElementFactory *bareStreamParser(GstBin *pipeline);

// Parses the file through on a worker thread and calls done there with the
// stream time where its last picture ends (-1: not found), unless stopped
// before. Setting the flag returned stops it.
std::shared_ptr<std::atomic_bool> scanStreamLength(const QByteArray &fileName, GstElementFactory *parser,
                                                    std::function<void(int64_t)> done);

} // namespace platform
