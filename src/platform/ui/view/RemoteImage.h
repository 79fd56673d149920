// Pictures of image views loaded by address. The view shows the placeholder at once and the
// picture when it has come; a later load or a cancel on the same view drops the earlier
// request, so a reused view never shows what an earlier owner asked for. A failed load leaves
// the placeholder.
//
// The fetching is done by an image source; the application installs its default one (the
// process starts with none, and a load without a source keeps the placeholder). Everything
// here runs on the main loop; a source delivers there too.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/view/ImageView.h"

namespace platform::ui {

class ImageSource {
 public:
  // Ends a request: its completion is then never called.
  using Cancel = std::function<void()>;
  // The picture, or null when there is none at the address.
  using Completion = std::function<void(std::shared_ptr<UiImage> picture)>;
  virtual ~ImageSource() = default;
  // May complete before it returns (a cached picture).
  virtual Cancel fetch(const std::string& address, Completion done) = 0;
};

void setDefaultImageSource(std::shared_ptr<ImageSource> source);
std::shared_ptr<ImageSource> defaultImageSource();

// Loads the picture at the address into the view through the source (the default one when
// null), the placeholder showing meanwhile (when given).
void setImageWithUrl(const std::shared_ptr<ImageView>& view, const std::string& address,
                     std::shared_ptr<UiImage> placeholder = {},
                     std::shared_ptr<ImageSource> source = {});
// Drops the view's pending request, if any.
void cancelImageLoad(const ImageView& view);
// Requests not yet answered or dropped.
std::size_t pendingImageLoads();

}  // namespace platform::ui
