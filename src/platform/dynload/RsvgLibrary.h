#pragma once

// The SVG renderer of the screens' artwork, opened on first use (SharedLibrary.h): a command
// that draws no screen never maps it.

#include <librsvg/rsvg.h>

#include "platform/dynload/SharedLibrary.h"

// clang-format off
#define BW_RSVG_FUNCTIONS(X)                                                                    \
  X(rsvg_handle_new_from_data) X(rsvg_handle_get_intrinsic_size_in_pixels)                      \
  X(rsvg_handle_render_document) X(rsvg_handle_set_dpi)
// clang-format on

namespace platform::dynload {

struct RsvgFunctions {
  BW_RSVG_FUNCTIONS(BW_DYNLOAD_MEMBER)
};

const RsvgFunctions& rsvg();

}  // namespace platform::dynload
