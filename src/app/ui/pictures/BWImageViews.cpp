// Snapshots of views: the view drawn by the screens' renderer into a picture of its own.
#include <algorithm>
#include <cmath>

#include "app/foundation/system/BWImage.h"
#include "platform/ui/draw/Bitmap.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/View.h"

namespace {

// A picture larger than this on a side is not a snapshot anyone shows; it is cut.
constexpr int kMaxSide = 8192;

}  // namespace

platform::Image BWImage::imageWithView(const platform::ui::View& view) {
  const platform::ui::Size size = view.bounds().size;
  return imageWithViewWithRect(view, platform::ui::Rect{0, 0, size.width, size.height});
}

platform::Image BWImage::imageWithViewWithRect(const platform::ui::View& view,
                                               const platform::ui::Rect& rect) {
  const int w = std::clamp(static_cast<int>(std::ceil(rect.size.width)), 1, kMaxSide);
  const int h = std::clamp(static_cast<int>(std::ceil(rect.size.height)), 1, kMaxSide);
  platform::ui::Bitmap picture(w, h);
  {
    platform::ui::Painter painter(picture);
    // The renderer draws a view in its superview's points, where it is shown now (a screen still
    // sliding in is drawn where the slide has brought it): move the rectangle's corner, in the
    // view's own points, to the picture's origin, so the picture holds the view's own content
    // whether or not it moves.
    platform::ui::Presentation shown{view.center(), view.bounds().size, view.alpha(),
                                     view.transform()};
    platform::ui::presentationOf(view, shown);
    const platform::ui::Rect bounds = view.bounds();
    const double left = shown.center.x + shown.transform.tx - shown.size.width / 2;
    const double top = shown.center.y + shown.transform.ty - shown.size.height / 2;
    painter.translate(-(left - bounds.origin.x + rect.origin.x),
                      -(top - bounds.origin.y + rect.origin.y));
    platform::ui::Renderer::drawTree(painter, const_cast<platform::ui::View&>(view));
  }
  return picture.toImage();
}
