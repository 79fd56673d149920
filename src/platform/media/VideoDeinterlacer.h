// Deinterlacing of decoded pictures by the yadif filter: one picture out for each picture
// in (after one picture of delay), interlaced pictures rebuilt from both fields, others
// passed through.
#pragma once

#include <functional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

struct AVFilterGraph;
struct AVFilterContext;

class VideoDeinterlacer {
 public:
  VideoDeinterlacer() = default;
  ~VideoDeinterlacer() { stop(); }
  VideoDeinterlacer(const VideoDeinterlacer&) = delete;
  VideoDeinterlacer& operator=(const VideoDeinterlacer&) = delete;

  // Builds the filter for pictures of the size and format of `first`, time stamps in
  // `timeBase`; false when the filter cannot be made.
  bool start(const AVFrame* first, AVRational timeBase);
  bool running() const { return mGraph != nullptr; }
  // Feeds one picture (none: the end, the held picture comes out) and hands each picture
  // that comes out to `deliver`; its time stamps are in best_effort_timestamp. A picture
  // of another size or format restarts the filter first.
  void push(AVFrame* picture, const std::function<void(AVFrame*)>& deliver);
  // Drops the filter and the picture it holds (after a seek, at the end, on close).
  void stop();

 private:
  AVFilterGraph* mGraph = nullptr;
  AVFilterContext* mSource = nullptr;
  AVFilterContext* mSink = nullptr;
  AVFrame* mOut = nullptr;
  AVRational mTimeBase{1, 25};
  int mWidth = 0;
  int mHeight = 0;
  int mFormat = -1;
};
