#pragma once

// The demuxers, decoders, scaler and resampler, opened on first use (SharedLibrary.h).

#include <cstdint>  // before the headers: their C++ guard wants its constant macros

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/dynload/SharedLibrary.h"

// Every function of these libraries the program calls. A call of one not listed fails to
// link, since the program links none of them.
// clang-format off
#define BW_FFMPEG_FUNCTIONS(X)                                                                  \
  X(av_find_best_stream) X(av_probe_input_buffer2) X(av_read_frame) X(av_seek_frame)            \
  X(av_stream_get_side_data) X(avformat_alloc_context) X(avformat_close_input)                  \
  X(avformat_find_stream_info) X(avformat_network_init) X(avformat_open_input)                  \
  X(avformat_seek_file) X(avio_closep) X(avio_open2)                                            \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(avcodec_alloc_context3)             \
  X(avcodec_decode_subtitle2) X(avcodec_descriptor_get) X(avcodec_find_decoder)                 \
  X(avcodec_flush_buffers) X(avcodec_free_context) X(avcodec_open2)                             \
  X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_send_packet)              \
  X(avcodec_string) X(avsubtitle_free)                                                          \
  X(av_channel_layout_copy) X(av_channel_layout_default) X(av_channel_layout_uninit)            \
  X(av_cpu_max_align)                                                                           \
  X(av_dict_count) X(av_dict_free) X(av_dict_get) X(av_dict_set) X(av_display_rotation_get)    \
  X(av_frame_alloc) X(av_frame_clone) X(av_frame_free) X(av_frame_unref) X(av_log_set_callback) \
  X(av_log_format_line2) X(av_log_set_level) X(av_match_list) X(av_rescale_q)                   \
  X(sws_freeContext) X(sws_getCachedContext) X(sws_getContext) X(sws_scale)                     \
  X(swr_alloc_set_opts2) X(swr_close) X(swr_convert) X(swr_free) X(swr_get_out_samples)        \
  X(swr_init)
// clang-format on

namespace platform::dynload {

struct FFmpegFunctions {
  BW_FFMPEG_FUNCTIONS(BW_DYNLOAD_MEMBER)
};

// The table, filled by the first call from any thread.
const FFmpegFunctions& ffmpeg();

}  // namespace platform::dynload
