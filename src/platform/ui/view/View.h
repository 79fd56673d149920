// The retained view tree. A view has a frame in its superview's points, bounds whose origin is
// the scroll offset of its content, a transform applied about its centre, and draws itself
// with a painter (draw/Painter.h). Views are shared; a superview holds its subviews, a subview
// knows its superview weakly. Every change is made on the main thread (UiThread.h) and asks
// for a new frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/draw/LayerPicture.h"
#include "platform/ui/draw/Painter.h"
#include "platform/ui/view/Geometry.h"

namespace platform::ui {

class UiImage;
class View;
class Window;
class GestureRecognizer;

// A touch as the views see it: where it is (window points) and where it began.
struct Touch {
  Point location;       // window points
  Point startLocation;  // window points
  double timestamp = 0; // seconds on the application's clock
  // 2 for the second press of a double click (at the same place, soon after the first), and
  // so on; 1 otherwise.
  int tapCount = 1;
};

// The keys the views hear of (typed text comes apart, as text). Letters are told only with
// Ctrl or Alt held (shortcuts).
enum class Key {
  Escape,
  Return,
  Backspace,
  Left,
  Right,
  Up,
  Down,
  Tab,
  Delete,
  Home,
  End,
  PageUp,
  PageDown,
  Space,
  Menu,
  A,
  C,
  V,
  X,
  W,
  Q,
  Z,
};
enum KeyModifier : unsigned { ModNone = 0, ModShift = 1, ModCtrl = 2, ModAlt = 4 };

// Pointer shapes a view asks for while the pointer is over it.
enum class Cursor { Arrow, Hand, IBeam };

// What receives touches and keys: a view, a controller, the application. Unhandled events go
// to the next responder.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual Responder* nextResponder() const { return nullptr; }
  // A key, to the focused view first (or the top screen's controller when no view has the
  // focus), then up the chain; true when handled. What nobody handles gets the application's
  // own meaning (Tab moves the focus, Space and Return activate, Escape goes back).
  virtual bool keyDown(Key key, unsigned modifiers) {
    auto* n = nextResponder();
    return n && n->keyDown(key, modifiers);
  }
  virtual void touchesBegan(const Touch& t) { if (auto* n = nextResponder()) n->touchesBegan(t); }
  virtual void touchesMoved(const Touch& t) { if (auto* n = nextResponder()) n->touchesMoved(t); }
  virtual void touchesEnded(const Touch& t) { if (auto* n = nextResponder()) n->touchesEnded(t); }
  virtual void touchesCancelled(const Touch& t) {
    if (auto* n = nextResponder()) n->touchesCancelled(t);
  }
};

enum AutoresizingMask : unsigned {
  AutoresizingNone = 0,
  AutoresizingFlexibleLeftMargin = 1,
  AutoresizingFlexibleWidth = 2,
  AutoresizingFlexibleRightMargin = 4,
  AutoresizingFlexibleTopMargin = 8,
  AutoresizingFlexibleHeight = 16,
  AutoresizingFlexibleBottomMargin = 32,
};

enum class ContentMode { ScaleToFill, AspectFit, AspectFill, Center };

// Where a frame goes when its superview's size changes from `oldSize` to `newSize`: the change
// is shared among the flexible parts of each axis (margin before, size, margin after) in
// proportion to their lengths, equally when all are zero.
Rect autoresizedFrame(const Rect& frame, unsigned mask, Size oldSize, Size newSize);
// The steps of a two-finger pinch.
enum class PinchPhase { Began, Changed, Ended };

class View : public Responder, public std::enable_shared_from_this<View> {
 public:
  View();
  explicit View(Rect frame);
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  template <class T, class... A>
  static std::shared_ptr<T> make(A&&... a) { return std::make_shared<T>(std::forward<A>(a)...); }

  // The name the tree dump and the tests use ("View", "Label", "TableView" ...).
  virtual const char* className() const { return "View"; }

  // Geometry. The frame is derived from the centre, the bounds' size and the transform.
  Rect frame() const;
  void setFrame(const Rect& frame);
  Rect bounds() const { return mBounds; }
  void setBounds(const Rect& bounds);
  Point center() const { return mCenter; }
  void setCenter(Point center);
  Transform transform() const { return mTransform; }
  void setTransform(const Transform& t);

  bool hidden() const { return mHidden; }
  virtual void setHidden(bool hidden);
  double alpha() const { return mAlpha; }
  void setAlpha(double alpha);
  int tag() const { return mTag; }
  void setTag(int tag) { mTag = tag; }
  bool clipsToBounds() const { return mClips; }
  void setClipsToBounds(bool clips);
  bool userInteractionEnabled() const { return mInteraction; }
  void setUserInteractionEnabled(bool on) { mInteraction = on; }
  unsigned autoresizingMask() const { return mAutoresizing; }
  void setAutoresizingMask(unsigned mask) { mAutoresizing = mask; }
  Color backgroundColor() const { return mBackground; }
  void setBackgroundColor(Color c);
  // A picture repeated over the whole view from its top left corner, over the background
  // colour (a pattern colour); null for none.
  const std::shared_ptr<UiImage>& backgroundPattern() const { return mBackgroundPattern; }
  void setBackgroundPattern(std::shared_ptr<UiImage> image);
  double cornerRadius() const { return mCornerRadius; }
  void setCornerRadius(double r);
  Color borderColor() const { return mBorderColor; }
  double borderWidth() const { return mBorderWidth; }
  void setBorder(Color color, double width);

  // The outlet name given by the code that built the view (tests and the tree dump find
  // views by it).
  const std::string& outlet() const { return mOutlet; }
  void setOutlet(std::string name) { mOutlet = std::move(name); }

  // Tree.
  View* superview() const { return mSuperview; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return mSubviews; }
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
  void insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const View* view);
  bool isDescendantOf(const View* ancestor) const;
  // The window the view is in, or null.
  virtual Window* window() const;
  // The first view of the subtree (this one included) with the tag, outlet or class.
  View* viewWithTag(int tag);
  View* viewWithOutlet(const std::string& outlet);

  // Layout.
  void setNeedsLayout();
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual Size sizeThatFits(Size size) const { (void)size; return mBounds.size; }
  void sizeToFit();

  // Conversion between this view's coordinates and another view's (null: the window).
  Point convertPointToView(Point p, const View* other) const;
  Point convertPointFromView(Point p, const View* other) const;
  Rect convertRectToView(const Rect& r, const View* other) const;
  // Into and out of the superview's coordinates.
  Point pointToSuperview(Point p) const;
  Point pointFromSuperview(Point p) const;

  // Hit testing in this view's coordinates: the deepest visible, interactive view under the
  // point. Hidden views, views with alpha below 0.01 and views with interaction off (with all
  // they hold) are never hit; nor is any part of a subview outside its superview's bounds.
  virtual View* hitTest(Point p);
  virtual bool pointInside(Point p) const;

  // Drawing: the view's own content in its bounds' coordinates (the background, corners and
  // border are drawn for it before, the subviews after).
  virtual void draw(Painter& painter, const Rect& bounds);
  // True when draw() may clear what it drew over (Blend::Clear): the view and its
  // subviews are then drawn on a layer of their own first, so a cleared part shows the views
  // behind it rather than punching through them.
  virtual bool drawsInOwnLayer() const { return false; }
  // While the view is drawn turned (its transform, or an ancestor's, rotates or shears it), its
  // drawing (background, content, border) is made once into a picture at the pixels it covers
  // and each frame turns that picture: a view that only turns draws nothing again. Only for a
  // view without subviews (one with subviews is drawn as usual) that draws inside its bounds
  // (the picture is their size); upright, it is drawn as usual.
  void setRasterizesWhenTurned(bool on);
  bool rasterizesWhenTurned() const { return mRasterizesWhenTurned; }
  // How many pictures of the view were made (0 when none was needed).
  std::uint64_t picturesMade() const;
  // Drawn after the subviews, over them (scroll indicators).
  virtual void drawOverlay(Painter& painter, const Rect& bounds) {
    (void)painter;
    (void)bounds;
  }
  // What the view draws changed: the next frame redraws it. Every change of what draw()
  // shows must come with one; the view's own setters call it.
  void setNeedsDisplay();
  // Only that part (view coordinates) changed (a blinking caret).
  void setNeedsDisplayInRect(const Rect& rect);

  // Responder: a view's controller (when it is a controller's view) comes next, else the
  // superview.
  Responder* nextResponder() const override;
  void setViewDelegate(Responder* controller) { mViewDelegate = controller; }
  Responder* viewDelegate() const { return mViewDelegate; }

  // Gestures attached to the view.
  void addGestureRecognizer(std::shared_ptr<GestureRecognizer> g);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const {
    return mGestures;
  }

  // Dragging: a touch that moves 10 points or more is offered to the views under it, deepest
  // first; the first that accepts takes the rest of the drag, and the view that got the touch
  // is cancelled. Translations and velocities are in window points (per second).
  virtual bool acceptsPan(Point start, Point translation) { (void)start; (void)translation; return false; }
  virtual void panChanged(Point translation) { (void)translation; }
  virtual void panEnded(Point translation, Point velocity) { (void)translation; (void)velocity; }
  // The mouse wheel over the view: true when the view scrolled.
  virtual bool scrollByWheel(double dx, double dy) { (void)dx; (void)dy; return false; }
  // Two fingers pinching over the view: the midpoint (window points) and the scale since they
  // went down (1 at Began). True at Began when the view zooms with them: it then gets the
  // pinch's Changed and its Ended.
  virtual bool pinch(PinchPhase phase, Point center, double scale) {
    (void)phase;
    (void)center;
    (void)scale;
    return false;
  }
  // The wheel with Ctrl held over the point (window points): a positive step zooms in. True
  // when the view zooms.
  virtual bool zoomByWheel(Point p, double steps) {
    (void)p;
    (void)steps;
    return false;
  }
  // Keys: a view that takes text becomes the focused view when tapped.
  virtual bool acceptsTextInput() const { return false; }
  virtual void insertText(const std::string& text) { (void)text; }
  virtual void deleteBackward() {}
  virtual void returnPressed() {}
  // The composition of an input method, shown where the text would go until it is committed
  // (insertText) or given up (empty text); the cursor is a byte offset into it.
  virtual void setMarkedText(const std::string& text, int cursor) {
    (void)text;
    (void)cursor;
  }
  // Where the text goes (view coordinates): the input method puts its window beside it.
  virtual Rect textInputRect() const { return bounds(); }
  // A view that takes text handles Backspace and Return; anything else goes up the chain.
  bool keyDown(Key key, unsigned modifiers) override;

  // Keyboard focus. Tab and Shift+Tab move it over the views that can take it (visible, on
  // screen, not covered), in reading order; the focused view hears keys first and the
  // renderer draws the focus ring around its focusRingRect while the keyboard moves it.
  virtual bool canBecomeFocused() const { return false; }
  bool isFocused() const;
  virtual Rect focusRingRect() const { return bounds(); }
  // The focus came (true) or went; byKeyboard when Tab brought it.
  virtual void focusChanged(bool focused, bool byKeyboard) {
    (void)focused;
    (void)byKeyboard;
  }

  // The pointer: the shape it takes over the view, and hovering (the deepest view under the
  // pointer and its ancestors hover; a view that draws a hover look redraws here).
  virtual Cursor cursor() const { return Cursor::Arrow; }
  bool hovered() const { return mHovered; }
  virtual void hoverChanged(bool hovering) { (void)hovering; }

  // Called once an interface file has built the view and wired its outlets.
  virtual void awakeFromNib() {}
  // Called when the view moves into or out of a window.
  virtual void didMoveToWindow() {}
  virtual void didMoveToSuperview() {}
  // Text shown by the view, for the tree dump and the tests ("" when none).
  virtual std::string textContent() const { return {}; }
  // Name of the image shown, for the tree dump ("" when none).
  virtual std::string imageName() const { return {}; }

 protected:
  // The bounds' size changed from the old size: resizes subviews by their masks.
  virtual void boundsSizeChanged(Size old);

 private:
  void resizeSubviewsWithOldSize(Size old);
  void detach();
  void notifyMovedToWindow();

  Point mCenter;
  Rect mBounds;
  Transform mTransform;
  bool mHidden = false;
  double mAlpha = 1;
  int mTag = 0;
  bool mClips = false;
  bool mInteraction = true;
  unsigned mAutoresizing = AutoresizingNone;
  bool mNeedsLayout = true;
  Color mBackground = Color::clear();
  std::shared_ptr<UiImage> mBackgroundPattern;
  double mCornerRadius = 0;
  Color mBorderColor = Color::clear();
  double mBorderWidth = 0;
  std::string mOutlet;
  View* mSuperview = nullptr;
  bool mHovered = false;
  friend class Application;
  // What the last frame drew of the view, and what changed since (the renderer redraws only
  // the changed parts of the window).
  friend class Renderer;
  void damageDrawnSubtree();
  bool mContentDirty = true;
  // Counts the redraw requests: a picture made at one count stands until the next.
  std::uint64_t mContentVersion = 0;
  bool mRasterizesWhenTurned = false;
  std::unique_ptr<LayerPicture> mPicture;
  Rect mDirtyRect;
  bool mDrawnValid = false;
  Rect mDrawnRect;  // window points, inside what clips it
  Rect mDrawnWhole;  // window points, unclipped: where it moved tells a scrolled view apart
  Point mDrawnOrigin;  // the bounds' origin it was drawn at (a scroll view's offset)
  double mDrawnAlpha = 1;
  // The turn and scale it was drawn with (the linear part of its matrix to the window): a
  // square turned a quarter keeps its bounding box but not its pixels.
  double mDrawnLinear[4] = {1, 0, 0, 1};
  std::vector<std::shared_ptr<View>> mSubviews;
  Responder* mViewDelegate = nullptr;
  std::vector<std::shared_ptr<GestureRecognizer>> mGestures;
};

// A view that runs a handler whenever it lays its subviews out (its size changed): the root of
// a screen that places its controls in code.
class LayoutView : public View {
 public:
  using View::View;
  std::function<void()> onLayout;
  void layoutSubviews() override {
    if (onLayout) onLayout();
  }
};

// Asks the running application (if any) to draw a new frame.
void requestDisplay();

}  // namespace platform::ui
