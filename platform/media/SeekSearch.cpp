#include "SeekSearch.h"

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

constexpr int64_t kSecondNs = 1000000000;
// A seek stepped forward from an earlier key frame takes this many steps at most.
constexpr int kMaxSeekSteps = 250;
// A seek that lands on a key frame after its target is tried again from
// this much earlier, then from the start, and stepped forward.
constexpr int64_t kSeekMarginsNs[] = {kSecondNs, 5 * kSecondNs};
// Between a try that landed on a picture and a later one that landed on
// nothing or too late, the point between them is tried until they are this
// many pictures apart; the rest is stepped. Halving keeps the number of
// seeks bounded however far the pictures end before the sound.
constexpr int kSeekStepSpan = 25;
// Seeks one seek may take at all, retries and halvings together.
constexpr int kMaxSeekTries = 40;

} // namespace

void SeekSearch::start(int64_t target, bool toEnd) {
  *this = {};
  target_ = target;
  toEnd_ = toEnd;
  try_ = target;
}

std::optional<int64_t> SeekSearch::nextTry(int64_t landed, int64_t frame, bool hasPicture) {
  const bool late = landed < 0 || landed > target_ + frame / 4;
  if (!late) {
    good_ = try_;
    goodLanded_ = landed;
  } else {
    if (bad_ < 0 || try_ < bad_)
      bad_ = try_;
  }
  int64_t next = -1;
  if (good_ < 0) {
    // Before the first picture is fine: the demuxer goes to the nearest
    // key frame it finds, at last the start of the file.
    if (retries_ <= int(std::size(kSeekMarginsNs)) && hasPicture)
      next = retries_ < int(std::size(kSeekMarginsNs)) ? std::max<int64_t>(target_ - kSeekMarginsNs[retries_], 0)
                                                       : 0;
    ++retries_;
  } else if (const int64_t from = std::max(good_, goodLanded_);
             bad_ > from + kSeekStepSpan * frame && tries_ < kMaxSeekTries) {
    next = from + (bad_ - from) / 2;
  } else if (late && try_ != good_) {
    next = good_; // the last halving missed: back to the picture before
  }
  if (next < 0) {
    if ((retries_ > 0 || toEnd_) && !late)
      stepping_ = true;
    return std::nullopt;
  }
  ++tries_;
  try_ = next;
  return next;
}

bool SeekSearch::stepOn(int64_t landed, int64_t frame, bool stepEnded) {
  // A step that brings no new picture is at the end too: after a stop the
  // sink may report steps without one, and then one that never comes.
  const bool offTheEnd = stepEnded || (steps_ > 0 && landed == stepLanded_);
  if (!stepping_ || offTheEnd || landed < 0 || (!toEnd_ && landed + frame / 2 > target_) || steps_ >= kMaxSeekSteps)
    return false;
  ++steps_;
  stepLanded_ = landed;
  return true;
}

} // namespace platform
