// What views draw with: a painter over a target (the window's image, a layer picture, a
// bitmap), in the target's current coordinates. It keeps the one drawing library's model: a
// path is built and then filled, stroked or clipped to; a colour or gradient is the source of
// what is painted; save and restore bracket changes of the state (transform, clip, line,
// source). The drawing concern (this folder) is the only place that reaches the library
// itself; views, controls and screens draw through this.
#pragma once

#include <vector>

#include "platform/ui/view/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace platform::ui {

class Bitmap;

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
// How what is painted meets what is there: laid over it, or clearing it to transparent (a
// hole in a view drawn on a layer of its own, View::drawsInOwnLayer).
enum class Blend { Over, Clear };

struct GradientStop {
  double offset = 0;  // 0 at the gradient's start, 1 at its end
  Color color;
};

class Painter {
 public:
  // Drawing made aside and then put down as a whole: faded, or as a mask for a colour.
  class Layer {
   public:
    Layer() = default;
    ~Layer();
    Layer(Layer&& other) noexcept;
    Layer& operator=(Layer&& other) noexcept;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

   private:
    friend class Painter;
    explicit Layer(cairo_pattern_t* pattern) : mPattern(pattern) {}
    cairo_pattern_t* mPattern = nullptr;
  };

  // Draws into the context as it stands (the drawing concern's own files hand it in).
  explicit Painter(cairo_t* context);
  // Draws into the bitmap, in its pixels, from a fresh state; its rows hold the drawing once
  // the painter is gone. An empty bitmap takes nothing.
  explicit Painter(Bitmap& target);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  void save();
  void restore();
  void translate(double x, double y);
  void scale(double sx, double sy);
  void rotate(double radians);
  // Followed by the transform (x' = a*x + c*y + tx, y' = b*x + d*y + ty).
  void transform(const Transform& t);
  // How far a distance in the current coordinates reaches on the target's pixels.
  Point toDeviceDistance(Point distance) const;

  void newPath();
  // Starts a new piece of the path without a line from where the last one ended.
  void newSubPath();
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void closePath();
  void addRect(const Rect& r);
  // A rectangle with corners of the given radius (cut to half the shorter side; 0 or less gives
  // square corners).
  void addRoundedRect(const Rect& r, double radius);
  // An arc about the centre, clockwise on the screen from angle `from` to `to` (radians, 0
  // pointing right); joined by a line to the path's current point, if any.
  void addArc(double cx, double cy, double radius, double from, double to);

  void setColor(const Color& c);
  // A gradient along the line from `from` to `to`, in the current coordinates.
  void setLinearGradient(Point from, Point to, const std::vector<GradientStop>& stops);
  void setLineWidth(double width);
  void setLineCap(LineCap cap);
  void setLineJoin(LineJoin join);
  void setBlend(Blend blend);

  // Fill, stroke and clip use up the path; the preserving forms keep it.
  void fill();
  void fillPreserve();
  void stroke();
  void strokePreserve();
  void clip();
  // Paints the source everywhere inside the clip.
  void paint(double alpha = 1);

  // Draws what follows aside, until endLayer hands it back.
  void beginLayer();
  Layer endLayer();
  void paintLayer(const Layer& layer, double alpha = 1);
  // Paints the source where the layer has something, as much as it covers.
  void maskWith(const Layer& layer);

  // The bitmap's pixels with their top left corner at the point, one pixel a unit of the
  // current coordinates. `padEdges` extends its edge pixels past its sides, so that a scaled
  // bitmap keeps hard edges rather than fading into transparency.
  void paintBitmap(const Bitmap& bitmap, Point origin, bool padEdges = false);

  // The library's context, for the drawing concern's own files.
  cairo_t* context() const { return mCr; }

 private:
  cairo_t* mCr;
  bool mOwned = false;
};

}  // namespace platform::ui
