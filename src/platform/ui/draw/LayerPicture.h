// A view's drawing kept as a picture in the pixels it covers, so that a view which only turns
// (a spinning disc) is shown by turning the picture rather than by drawing it again. The
// picture belongs to its view and is made again whenever the view asks to be redrawn
// (View::setNeedsDisplay: every change of what it shows comes with one) or its size, or the
// pixels it covers, change.
#pragma once

#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;

namespace platform::ui {

class LayerPicture {
 public:
  // What the picture was drawn for: its pixels, the view's size in points and the count of
  // the view's redraw requests when it was drawn.
  struct Key {
    int width = 0, height = 0;
    double pointWidth = 0, pointHeight = 0;
    std::uint64_t content = 0;
    bool operator==(const Key&) const = default;
  };
  // Larger pictures are not kept: a view that big is drawn as it is, each time.
  static constexpr long long kMaxPixels = 2048LL * 2048LL;  // 16 MiB

  LayerPicture() = default;
  ~LayerPicture();
  LayerPicture(const LayerPicture&) = delete;
  LayerPicture& operator=(const LayerPicture&) = delete;

  // The picture drawn for that key, or null when it must be drawn anew.
  cairo_surface_t* find(const Key& key) const;
  // A transparent picture for the key, replacing the one kept (null when it cannot be made).
  cairo_surface_t* remake(const Key& key);
  // How many times a picture was made (tests: a turn alone makes none).
  std::uint64_t made() const { return mMade; }

 private:
  cairo_surface_t* mSurface = nullptr;
  Key mKey;
  std::uint64_t mMade = 0;
};

}  // namespace platform::ui
