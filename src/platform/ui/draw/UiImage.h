// Images as the views use them: a decoded picture with its name, its scale (pixels per point)
// and, for a stretchable image, the caps that keep their size while the middle stretches.
// Named images come from the images folder ("images" of the program's resources): an SVG
// document "<name>.svg" first (its size in points is the document's; it is drawn from the
// vector source at the pixels it covers, crisp at every scale), else "<name>@2x.png", else
// "<name>.png"; a missing or unreadable one is a visible placeholder, logged once per name.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/image/Image.h"
#include "platform/ui/draw/Bitmap.h"
#include "platform/ui/view/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform::ui {

class Painter;

class UiImage {
 public:
  UiImage(platform::Image image, std::string name, double scale = 1);
  // A picture drawn straight from a bitmap's pixels (a video picture, made at the pixels it
  // covers so that drawing it is a copy).
  UiImage(Bitmap bitmap, std::string name, double scale = 1);
  ~UiImage();
  UiImage(const UiImage&) = delete;
  UiImage& operator=(const UiImage&) = delete;

  // Reads "<name>@2x.png" (scale 2) or "<name>.png" from the images folder, once per name.
  static std::shared_ptr<UiImage> named(const std::string& name);
  // Pictures above this many pixels on a side are refused (placeholder) rather than decoded.
  static constexpr int kMaxSide = 4096;
  static void setImagesFolder(const std::filesystem::path& folder);
  // Drops the named images nothing else holds.
  static void purgeUnusedNamedImages();
  static std::filesystem::path imagesFolder();
  // A picture decoded from bytes (a thumbnail, a file); null for data that is not a picture.
  static std::shared_ptr<UiImage> fromData(const std::vector<std::uint8_t>& data,
                                           std::string name = {});
  static std::shared_ptr<UiImage> solid(Size points, Color color, double scale = 1);
  // A picture from an SVG document (our own artwork; at most kMaxSvgBytes, kMaxSide points a
  // side); null for data that is not one.
  static std::shared_ptr<UiImage> fromSvg(const std::vector<std::uint8_t>& data, std::string name);
  static constexpr std::size_t kMaxSvgBytes = 1024 * 1024;

  // The same picture stretched between caps (points from the left and top; the right and
  // bottom caps mirror them, as the caller's art is symmetric). The stretched pictures of one
  // image share what they compose: a picture stretched to a size once (rows of a list, all
  // the same size) is drawn at that size again as one copy rather than nine scaled parts.
  std::shared_ptr<UiImage> stretchable(double leftCap, double topCap) const;
  // How many pictures stretched to a size the image and its stretched copies keep: the few
  // last sizes drawn.
  static constexpr std::size_t kComposedSizes = 4;

  const std::string& name() const { return mName; }
  bool isPlaceholder() const { return mPlaceholder; }
  Size size() const;  // points
  double scale() const { return mScale; }
  const EdgeInsets& caps() const { return mCaps; }
  // The picture's pixels (a vector picture's at two pixels a point; a bitmap's copied out the
  // first time they are asked for).
  const platform::Image& image() const;

  // Draws into the rectangle (points): stretched by the caps when it has them, else scaled.
  void draw(Painter& painter, const Rect& rect, double alpha = 1) const;
  // Fills the rectangle (points) with the picture repeated at its own size, the tiles lined up
  // on the origin of the current coordinates.
  void drawTiled(Painter& painter, const Rect& rect, double alpha = 1) const;

 private:
  struct Vector;
  struct Raster {
    cairo_surface_t* surface = nullptr;
    double width = 0, height = 0;  // pixels
    double scale = 1;              // pixels per point
  };
  struct Composed;
  // The pixels to draw the picture from: a bitmap's own; a vector picture's made at the
  // scale asked for (the last one kept).
  Raster raster(double scale) const;
  // Draws the nine parts of a stretchable picture into rect (points).
  void drawNineParts(cairo_t* cr, const Raster& raw, const Rect& rect, double alpha) const;
  cairo_surface_t* surface() const;

  std::shared_ptr<Vector> mVector;
  mutable cairo_surface_t* mVectorSurface = nullptr;
  mutable double mVectorSurfaceScale = 0;
  mutable platform::Image mImage;
  std::string mName;
  double mScale = 1;
  EdgeInsets mCaps;
  bool mPlaceholder = false;
  mutable Bitmap mSurface;
  // A bitmap drawn smaller than its pixels: the picture reduced to the pixels it covers (the
  // last size kept), so that drawing it again is a plain copy rather than a filtered scaling.
  mutable cairo_surface_t* mReduced = nullptr;
  mutable int mReducedW = 0, mReducedH = 0;
  // Shared by an image and the stretchable copies made from it (and theirs).
  mutable std::shared_ptr<Composed> mComposed;
};

// Fetches the picture of a URL for image views (the thumbnail cache serves it); calls done on
// the main loop, with null when there is none.
using ImageFetch =
    std::function<void(const std::string& url, std::function<void(std::shared_ptr<UiImage>)> done)>;
void setImageFetch(ImageFetch fetch);
const ImageFetch& imageFetch();

}  // namespace platform::ui
