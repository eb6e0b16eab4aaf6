#pragma once
// The search for the picture a seek asks for. Some demuxers land on the key
// frame after the target whatever they are asked, or on nothing when no key
// frame follows it: the search starts earlier and steps forward to the
// target, a picture at a time. Past the last picture (a video that ends before
// its sound) every try lands on nothing: the last picture lies between the
// latest try that landed on one and the earliest that did not, and is found
// by halving that span. Times are stream times in nanoseconds.

#include <cstdint>
#include <optional>

namespace platform {

class SeekSearch {
public:
  // A search for the picture shown at `target`; toEnd: for the last picture,
  // wherever that is. The first try goes to the target itself.
  void start(int64_t target, bool toEnd);

  int64_t target() const { return target_; }
  bool stepping() const { return stepping_; }

  // After the latest try landed on `landed` (-1: on nothing), with pictures
  // `frame` apart: where to seek next, if another try is due. hasPicture: the
  // file has a picture at all.
  std::optional<int64_t> nextTry(int64_t landed, int64_t frame, bool hasPicture);
  // Whether the landing is to be stepped one picture forward, now that no
  // more tries are due; stepEnded: the latest step went off the last picture.
  bool stepOn(int64_t landed, int64_t frame, bool stepEnded);

private:
  int64_t target_ = -1;
  bool toEnd_ = false;
  int retries_ = 0;     // earlier starts tried before any try landed in time
  int tries_ = 0;       // seeks sent after the first, retries and halvings together
  int64_t try_ = -1;    // where the seek now under way was sent
  int64_t good_ = -1;   // the latest try that landed in time, -1: none yet
  int64_t goodLanded_ = -1; // and the picture it landed on
  int64_t bad_ = -1;    // the earliest try that landed on nothing or too late
  bool stepping_ = false;
  int steps_ = 0;
  int64_t stepLanded_ = -1; // the picture the latest step went from
};

} // namespace platform
