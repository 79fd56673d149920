#pragma once

// The filter graph (the video decoder's deinterlacing), opened on first use
// (SharedLibrary.h). It is a family of its own: it pulls in far more than the decoders do.

#include <cstdint>  // before the headers: their C++ guard wants its constant macros

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "platform/dynload/SharedLibrary.h"

// clang-format off
#define BW_AVFILTER_FUNCTIONS(X)                                                                \
  X(av_buffersink_get_frame) X(av_buffersink_get_time_base) X(av_buffersrc_add_frame_flags)     \
  X(avfilter_get_by_name) X(avfilter_graph_alloc) X(avfilter_graph_config)                      \
  X(avfilter_graph_create_filter) X(avfilter_graph_free) X(avfilter_link)
// clang-format on

namespace platform::dynload {

struct AvFilterFunctions {
  BW_AVFILTER_FUNCTIONS(BW_DYNLOAD_MEMBER)
};

const AvFilterFunctions& avfilter();

}  // namespace platform::dynload
