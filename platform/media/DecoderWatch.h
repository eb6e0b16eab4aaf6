#pragma once
// What the picture decoders are given, watched for a seek's search: whether
// anything still reaches them, and where their pictures end.
//
// A seek far from a key frame decodes every picture on the way to its
// target, which takes seconds for big pictures: while pictures reach the
// decoder it is on its way, not lost.
//
// A decoder keeps its last few pictures until its stream ends. While paused
// that comes only with the end of the file, never when the sound goes on
// for long after the pictures: a seek among the last pictures lands on none,
// and no step reaches them. While a try of a search is under way, a gap in
// the pictures after the try ends them once it has lasted a while past the
// latest picture: the decoder then gives up what it holds. A shorter gap
// after the try is held back, so that the picture's sink does not settle on
// it: a file may store its pictures seconds after their sound, and they are
// still to come.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {

struct DecoderWatch {
  // Coded pictures that reached a decoder.
  std::atomic<int> input{0};
  // Where the try under way went, as stream time; -1: none, a gap is only a gap.
  std::atomic<int64_t> from{-1};
  // The pictures were found to end since the try was sent.
  std::atomic<bool> found{false};

  void tryAt(int64_t streamTime) {
    from = streamTime;
    found = false;
  }
};

// Watches the input of every video decoder the pipeline makes.
void watchDecoders(GstElement *pipeline, const std::shared_ptr<DecoderWatch> &watch);

} // namespace platform
