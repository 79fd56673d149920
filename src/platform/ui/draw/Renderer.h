// Draws the windows, lowest level first, into an image at the screen's scale: the same
// drawing for the window on screen and for PNG files. A frame redraws only what changed since
// the last one: each view is compared with what was drawn of it (its place, its opacity,
// whether it asked to be redrawn), and only those parts of the image are drawn again.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/ui/draw/Bitmap.h"
#include "platform/ui/draw/Painter.h"
#include "platform/ui/view/Application.h"

typedef struct _cairo_matrix cairo_matrix_t;

namespace platform::ui {

// A rectangle of the renderer's image, in pixels.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

class Renderer {
 public:
  explicit Renderer(Application& app);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Lays out and draws every visible window; the frame is kept until the next render.
  void render();
  // The last frame's pixels (empty before the first).
  const Bitmap& frame() const { return mFrame; }
  // Draws straight into these pixels (a window's own: rows of 32-bit pixels, red in the third
  // byte) whenever the image has their size, rather than into an image of its own that the
  // presenter then copies; null stops it. They must stay valid until replaced or cleared.
  void setTarget(unsigned char* pixels, int width, int height, int stride);
  // Whether the last frame was drawn into the target's pixels.
  bool drawsIntoTarget() const { return !mFrame.empty() && mOnTarget; }
  int pixelWidth() const;
  int pixelHeight() const;
  // The pixel of the last frame, 0xAARRGGBB (not premultiplied for opaque pixels).
  std::uint32_t pixel(int x, int y) const;
  bool writePng(const std::filesystem::path& path) const;
  std::size_t framesDrawn() const { return mFrames; }
  // The pixels that changed since the presenter last took them (every frame drawn since adds
  // its own), clipped to the image; empty when none did.
  std::vector<PixelRect> takeDamage();
  // The next frame draws everything (the image's size or the scale changed, the window lost
  // its pixels).
  void invalidate() { mInvalid = true; }
  // The pixels the last render() drew anew (0 when nothing had changed).
  std::size_t pixelsRedrawn() const { return mLastRedrawn; }
  // The pixels the last render() moved instead of drawing (a scrolled view's content).
  std::size_t pixelsMoved() const { return mLastMoved; }

  // Draws a view and its subviews; the painter is in the superview's coordinates.
  static void drawTree(Painter& painter, View& view);

  // The focus ring's place (window points): around the focused view's focusRingRect while the
  // keyboard moves the focus; empty when none shows.
  Rect focusRing() const;
  static constexpr double kFocusRingWidth = 2;
  static constexpr double kFocusRingOutset = 3;

 private:
  void ensureSurface(int w, int h);
  void dropSurface();
  void addDamage(const PixelRect& r);
  void drawFocusRing(Painter& painter);
  struct Move;
  struct Collect;
  // Compares each view with what the last frame drew of it, and notes where they differ.
  static void collectDamage(View& view, const cairo_matrix_t& parent, const Rect& clip,
                            double alpha, Collect& c);
  // Whether a scroll view whose offset alone changed can have its pixels moved; if so notes
  // the move and the strips it leaves to draw.
  static bool planMove(View& view, const cairo_matrix_t& m, const Rect& whole, const Rect& clip,
                       Point origin, Collect& c);
  // Settles the planned moves against what lies above them and what else is drawn again.
  static void settleMoves(Collect& c, const Rect& ring);
  // The view's background, content, subviews (when asked), overlay and border, in its bounds'
  // coordinates; `own` false leaves out its own drawing (outside what the frame redraws).
  static void drawLayers(Painter& painter, View& view, const Rect& bounds, bool own, bool subviews);
  // A view that keeps its picture while turned: the picture, made when missing or stale.
  static void drawPicture(Painter& painter, View& view, const Rect& bounds, double alpha);
  void moveArea(const PixelRect& area, int dx, int dy);
  Application& mApp;
  Bitmap mFrame;
  std::size_t mFrames = 0;
  bool mInvalid = true;
  std::vector<PixelRect> mDamage;
  Rect mRingShown;
  std::size_t mLastRedrawn = 0;
  std::size_t mLastMoved = 0;
  double mDrawnScale = 0;  // the scale the image holds
  unsigned char* mTarget = nullptr;
  int mTargetW = 0, mTargetH = 0, mTargetStride = 0;
  bool mOnTarget = false;  // mFrame draws into mTarget
};

}  // namespace platform::ui
