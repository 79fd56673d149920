/*
 * Runs decoded pictures through a small libavfilter graph: a source, yadif and a sink. start
 * builds the graph for one picture size and format, push feeds a picture and hands on whatever the
 * graph has ready, and stop frees it all. Source, sink and output frame are valid only while the
 * graph exists, so they are made and dropped together.
 */
#include "platform/media/VideoDeinterlacer.h"

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mathematics.h>
}

#include "platform/dynload/AvFilterLibrary.h"
#include "platform/dynload/FFmpegLibrary.h"

namespace dynload = platform::dynload;

// `first` only describes the pictures to come; it is not fed to the filter, so the caller still
// has to push it. Any earlier graph goes first, and a failure at any step leaves the object
// stopped.
bool VideoDeinterlacer::start(const AVFrame* first, AVRational timeBase) {
  stop();
  if (timeBase.num <= 0 || timeBase.den <= 0) timeBase = AVRational{1, 25};
  mGraph = dynload::avfilter().avfilter_graph_alloc();
  mOut = dynload::ffmpeg().av_frame_alloc();
  if (!mGraph || !mOut) {
    stop();
    return false;
  }
  mGraph->nb_threads = 1;
  const AVRational aspect = first->sample_aspect_ratio.num > 0 ? first->sample_aspect_ratio : AVRational{1, 1};
  // The source filter takes its settings as text, for example
  // video_size=720x576:pix_fmt=0:time_base=1/25:pixel_aspect=1/1. The pixel format goes in as its
  // number.
  const std::string arguments = "video_size=" + std::to_string(first->width) + "x" +
                                std::to_string(first->height) + ":pix_fmt=" +
                                std::to_string(first->format) + ":time_base=" +
                                std::to_string(timeBase.num) + "/" + std::to_string(timeBase.den) +
                                ":pixel_aspect=" + std::to_string(aspect.num) + "/" +
                                std::to_string(aspect.den);
  AVFilterContext* yadif = nullptr;
  // mode 0: one picture per picture; deint 1: only pictures marked interlaced are touched.
  const bool made = dynload::avfilter().avfilter_graph_create_filter(
                        &mSource, dynload::avfilter().avfilter_get_by_name("buffer"), "in",
                        arguments.c_str(), nullptr, mGraph) >= 0 &&
                    dynload::avfilter().avfilter_graph_create_filter(
                        &yadif, dynload::avfilter().avfilter_get_by_name("yadif"), "deinterlace",
                        "mode=0:parity=auto:deint=1", nullptr, mGraph) >= 0 &&
                    dynload::avfilter().avfilter_graph_create_filter(
                        &mSink, dynload::avfilter().avfilter_get_by_name("buffersink"), "out",
                        nullptr, nullptr, mGraph) >= 0 &&
                    dynload::avfilter().avfilter_link(mSource, 0, yadif, 0) >= 0 &&
                    dynload::avfilter().avfilter_link(yadif, 0, mSink, 0) >= 0 &&
                    dynload::avfilter().avfilter_graph_config(mGraph, nullptr) >= 0;
  if (!made) {
    stop();
    return false;
  }
  // Noted only once the graph works: push compares each picture with these to see when the graph
  // no longer fits.
  mTimeBase = timeBase;
  mWidth = first->width;
  mHeight = first->height;
  mFormat = first->format;
  return true;
}

void VideoDeinterlacer::push(AVFrame* picture, const std::function<void(AVFrame*)>& deliver) {
  if (!mGraph) return;
  if (picture && (picture->width != mWidth || picture->height != mHeight || picture->format != mFormat)) {
    push(nullptr, deliver);  // what the old filter holds comes out first
    if (!start(picture, mTimeBase)) {
      deliver(picture);
      return;
    }
  }
  if (picture) {
    // The graph carries pts along and works out its own times from it, so the best time known is
    // put there before feeding.
    picture->pts = picture->best_effort_timestamp;
    // With KEEP_REF the filter takes its own reference and the caller's picture stays usable.
    if (dynload::avfilter().av_buffersrc_add_frame_flags(mSource, picture,
                                                         AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      return;
  } else if (dynload::avfilter().av_buffersrc_add_frame_flags(mSource, nullptr, 0) < 0) {
    return;
  }
  // One picture in may give none out, as yadif waits for the next one, and the end may release the
  // last. With a stream base of 1/25 and a filter base of 1/50, a pts of 6 becomes 3.
  while (dynload::avfilter().av_buffersink_get_frame(mSink, mOut) >= 0) {
    // The filter counts in its own time base (half the input's): back to the stream's.
    mOut->best_effort_timestamp =
        mOut->pts == AV_NOPTS_VALUE
            ? AV_NOPTS_VALUE
            : dynload::ffmpeg().av_rescale_q(
                  mOut->pts, dynload::avfilter().av_buffersink_get_time_base(mSink), mTimeBase);
    // The picture is good only during this call, since its buffers are let go right after. A
    // receiver that wants to keep it must take a reference or copy.
    deliver(mOut);
    dynload::ffmpeg().av_frame_unref(mOut);
  }
}

// The free functions accept null and reset the pointers they are given, so stopping twice, or
// before any start, does no harm.
void VideoDeinterlacer::stop() {
  dynload::avfilter().avfilter_graph_free(&mGraph);  // frees the filters in it
  mSource = nullptr;
  mSink = nullptr;
  dynload::ffmpeg().av_frame_free(&mOut);
  mWidth = mHeight = 0;
  mFormat = -1;
}
