/*
 * Holds at most one cached surface together with the key it was made for.
 */
#include "platform/ui/draw/LayerPicture.h"

#include <cairo.h>

namespace platform::ui {

LayerPicture::~LayerPicture() {
  if (mSurface) cairo_surface_destroy(mSurface);
}

cairo_surface_t* LayerPicture::find(const Key& key) const {
  return mSurface && key == mKey ? mSurface : nullptr;
}

cairo_surface_t* LayerPicture::remake(const Key& key) {
  // The old picture goes first, so after a failure find() returns null for every key.
  if (mSurface) cairo_surface_destroy(mSurface);
  mSurface = nullptr;
  if (key.width <= 0 || key.height <= 0 ||
      static_cast<long long>(key.width) * key.height > kMaxPixels) {
    return nullptr;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, key.width, key.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  mSurface = s;
  mKey = key;
  ++mMade;
  return mSurface;
}

}  // namespace platform::ui
