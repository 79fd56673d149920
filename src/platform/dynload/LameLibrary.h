#pragma once

// The MP3 encoder and its tag writer (song export), opened on first use (SharedLibrary.h).

#include <lame/lame.h>

#include "platform/dynload/SharedLibrary.h"

// clang-format off
#define BW_LAME_FUNCTIONS(X)                                                                    \
  X(id3tag_init) X(id3tag_set_album) X(id3tag_set_albumart) X(id3tag_set_artist)                \
  X(id3tag_set_comment) X(id3tag_set_textinfo_utf16) X(id3tag_set_title) X(id3tag_set_track)    \
  X(id3tag_v1_only) X(id3tag_v2_only) X(lame_close) X(lame_get_id3v1_tag) X(lame_get_id3v2_tag) \
  X(lame_init) X(lame_init_params) X(lame_set_write_id3tag_automatic)
// clang-format on

namespace platform::dynload {

struct LameFunctions {
  BW_LAME_FUNCTIONS(BW_DYNLOAD_MEMBER)
};

const LameFunctions& lame();

}  // namespace platform::dynload
