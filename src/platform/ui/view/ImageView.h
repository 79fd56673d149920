// An image view (a named image, a highlighted image, or the picture of a URL with a
// placeholder until it arrives) and the spinning activity indicator.
#pragma once

#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/View.h"

namespace platform::ui {

class ImageView : public View {
 public:
  ImageView() = default;
  explicit ImageView(Rect frame) : View(frame) {}
  explicit ImageView(std::shared_ptr<UiImage> image);
  const char* className() const override { return "ImageView"; }

  std::shared_ptr<UiImage> image() const { return mImage; }
  void setImage(std::shared_ptr<UiImage> image);
  void setHighlightedImage(std::shared_ptr<UiImage> image) { mHighlightedImage = std::move(image); }
  bool highlighted() const { return mHighlighted; }
  void setHighlighted(bool h) { mHighlighted = h; setNeedsDisplay(); }
  ContentMode contentMode() const { return mMode; }
  void setContentMode(ContentMode m) { mMode = m; setNeedsDisplay(); }

  // Shows the placeholder, then the URL's picture when the image fetch delivers it. A picture
  // that arrives after the view was given another URL (or another image) is dropped, so a
  // reused cell never shows the picture of the row it showed before.
  void setImageUrl(const std::string& url, std::shared_ptr<UiImage> placeholder);

  Size sizeThatFits(Size size) const override;
  void draw(Painter& painter, const Rect& bounds) override;
  std::string imageName() const override;

 private:
  std::shared_ptr<UiImage> mImage;
  std::shared_ptr<UiImage> mHighlightedImage;
  bool mHighlighted = false;
  ContentMode mMode = ContentMode::ScaleToFill;
  std::string mUrl;
  std::uint64_t mRequest = 0;
};

class ActivityIndicator : public View {
 public:
  ActivityIndicator() : View(Rect{0, 0, 20, 20}) { setHidden(true); }
  const char* className() const override { return "ActivityIndicator"; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return mAnimating; }
  bool hidesWhenStopped = true;
  Color color = Color::rgb(128, 128, 128);
  void draw(Painter& painter, const Rect& bounds) override;

 private:
  bool mAnimating = false;
};

}  // namespace platform::ui
