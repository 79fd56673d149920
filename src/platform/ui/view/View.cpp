/*
 * Keeps the tree of views, their geometry and their marks of what must be laid out or redrawn.
 * Centre, bounds and transform are the stored geometry; frames and point conversions are worked
 * out from them. Setters compare where that is cheap, store the value, mark content or layout as
 * stale and ask for a frame, while the drawing itself happens elsewhere. Tree changes go through
 * insertion and detaching, which keep the subview list and the raw superview pointer in step and
 * then send the move callbacks.
 */
#include "platform/ui/view/View.h"

#include <algorithm>

#include "platform/ui/controls/Gesture.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {

View::View() = default;

// Virtual calls made by setFrame during construction reach View's own boundsSizeChanged, not an
// override in a derived class.
View::View(Rect frame) { setFrame(frame); }

View::~View() {
  // Subviews are shared and may outlive this view, so their raw back pointers are cleared before
  // they dangle.
  for (auto& s : mSubviews) s->mSuperview = nullptr;
}

Rect View::frame() const {
  const double w = mBounds.size.width, h = mBounds.size.height;
  if (mTransform.isIdentity()) return {mCenter.x - w / 2, mCenter.y - h / 2, w, h};
  // The bounding box of the transformed bounds, placed about the centre.
  Point corners[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}};
  // Starts inverted so that the first corner replaces all four limits. Bounds of 100 by 50 turned
  // a quarter give a frame 50 wide and 100 high about the same centre.
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (Point c : corners) {
    Point p = mTransform.apply(c);
    x0 = std::min(x0, p.x); y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x); y1 = std::max(y1, p.y);
  }
  return {mCenter.x + x0, mCenter.y + y0, x1 - x0, y1 - y0};
}

void View::setFrame(const Rect& frame) {
  checkUiThread("View::setFrame");
  if (frame == this->frame()) return;  // nothing moves: no layout, no frame
  Size old = mBounds.size;
  mCenter = frame.center();
  // Under a transform the frame is only a bounding box, so it moves the centre and the bounds keep
  // their size.
  if (mTransform.isIdentity()) mBounds.size = frame.size;
  if (!(old == mBounds.size)) boundsSizeChanged(old);
  if (mSuperview) mSuperview->setNeedsLayout();
  requestDisplay();
}

void View::setBounds(const Rect& bounds) {
  checkUiThread("View::setBounds");
  if (bounds == mBounds) return;
  Size old = mBounds.size;
  mBounds = bounds;
  if (!(old == mBounds.size)) {
    boundsSizeChanged(old);
    setNeedsDisplay();
  } else {
    // A new origin alone moves what the view draws (a scrolled pattern) with its subviews:
    // the renderer compares it with the origin it drew, and may move the pixels it has.
    requestDisplay();
  }
}

void View::setCenter(Point center) {
  checkUiThread("View::setCenter");
  if (center == mCenter) return;
  mCenter = center;
  requestDisplay();
}

void View::setTransform(const Transform& t) {
  checkUiThread("View::setTransform");
  if (t == mTransform) return;
  mTransform = t;
  requestDisplay();
}

void View::setHidden(bool hidden) {
  checkUiThread("View::setHidden");
  if (mHidden == hidden) return;
  mHidden = hidden;
  requestDisplay();
}

void View::setAlpha(double alpha) {
  checkUiThread("View::setAlpha");
  // Clamped before the comparison, so asking for 1.5 on an opaque view counts as no change.
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == mAlpha) return;
  mAlpha = alpha;
  requestDisplay();
}

void View::setClipsToBounds(bool clips) {
  mClips = clips;
  setNeedsDisplay();
}

void View::setBackgroundColor(Color c) {
  checkUiThread("View::setBackgroundColor");
  if (c == mBackground) return;
  mBackground = c;
  setNeedsDisplay();
}

void View::setBackgroundPattern(std::shared_ptr<UiImage> image) {
  checkUiThread("View::setBackgroundPattern");
  if (image == mBackgroundPattern) return;
  mBackgroundPattern = std::move(image);
  setNeedsDisplay();
}

void View::setCornerRadius(double r) {
  mCornerRadius = r;
  setNeedsDisplay();
}

void View::setBorder(Color color, double width) {
  mBorderColor = color;
  mBorderWidth = width;
  setNeedsDisplay();
}

void View::boundsSizeChanged(Size old) {
  // Reads the new size from mBounds, so callers must store it before calling boundsSizeChanged.
  resizeSubviewsWithOldSize(old);
  setNeedsLayout();
}

namespace {

// Shares the change of the parent's size among the flexible parts of one axis (margin before,
// size, margin after) in proportion to their present lengths; equally when all are zero.
void distribute(double delta, bool flexBefore, bool flexSize, bool flexAfter, double& before,
                double& size, double& after) {
  if (delta == 0 || (!flexBefore && !flexSize && !flexAfter)) return;
  double total = (flexBefore ? before : 0) + (flexSize ? size : 0) + (flexAfter ? after : 0);
  int count = int(flexBefore) + int(flexSize) + int(flexAfter);
  auto share = [&](bool flex, double v) {
    if (!flex) return 0.0;
    // A total of zero or less cannot give proportions, so the flexible parts then share equally.
    return total > 0 ? delta * v / total : delta / count;
  };
  double dBefore = share(flexBefore, before), dSize = share(flexSize, size);
  double dAfter = share(flexAfter, after);
  before += dBefore;
  // A shrinking superview can take more than the view has; the size stops at zero.
  size = std::max(0.0, size + dSize);
  after += dAfter;
}

}  // namespace

// Splits each axis into margin, size and margin, which add up to the old length. With left 20,
// width 60, right 20 and width and right flexible, growing from 100 to 200 shares 100 over 80:
// width becomes 135, right 45, and left stays 20.
Rect autoresizedFrame(const Rect& f, unsigned m, Size old, Size now) {
  if (m == AutoresizingNone) return f;
  double left = f.minX(), width = f.size.width, right = old.width - f.maxX();
  double top = f.minY(), height = f.size.height, bottom = old.height - f.maxY();
  distribute(now.width - old.width, m & AutoresizingFlexibleLeftMargin,
             m & AutoresizingFlexibleWidth, m & AutoresizingFlexibleRightMargin, left, width,
             right);
  distribute(now.height - old.height, m & AutoresizingFlexibleTopMargin,
             m & AutoresizingFlexibleHeight, m & AutoresizingFlexibleBottomMargin, top, height,
             bottom);
  return {left, top, width, height};
}

void View::resizeSubviewsWithOldSize(Size old) {
  const Size now = mBounds.size;
  for (auto& s : mSubviews) {
    if (s->mAutoresizing == AutoresizingNone) continue;
    s->setFrame(autoresizedFrame(s->frame(), s->mAutoresizing, old, now));
  }
}

void View::addSubview(const std::shared_ptr<View>& view) {
  insertSubview(view, mSubviews.size());
}

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
  checkUiThread("View::addSubview");
  // Placing an ancestor inside its own descendant would close a loop, and walks up the superviews
  // would never end.
  if (!view || view.get() == this || isDescendantOf(view.get())) return;
  auto keep = view;  // removing it from its old superview must not free it
  // Taken before the move, to tell afterwards whether the window really changed.
  Window* oldWindow = view->window();
  if (view->mSuperview == this) {
    auto& v = mSubviews;
    auto it = std::find(v.begin(), v.end(), view);
    std::size_t at = std::size_t(it - v.begin());
    v.erase(it);
    // The index counts positions before the erase. Moving A to 2 in [A, B, C] leaves [B, C] and
    // index 1, giving [B, A, C], so A still lands in front of C's old place.
    if (index > at) --index;
  } else {
    view->damageDrawnSubtree();
    view->detach();
  }
  view->mContentDirty = true;  // drawn anew where it lands, above or below its new siblings
  // An index past the end appends.
  index = std::min(index, mSubviews.size());
  mSubviews.insert(mSubviews.begin() + std::ptrdiff_t(index), view);
  view->mSuperview = this;
  view->didMoveToSuperview();
  if (view->window() != oldWindow) view->notifyMovedToWindow();
  setNeedsLayout();
  requestDisplay();
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling) {
  for (std::size_t i = 0; i < mSubviews.size(); ++i) {
    if (mSubviews[i].get() == sibling) return insertSubview(view, i);
  }
  // An unknown sibling puts the view at the very back.
  insertSubview(view, 0);
}

void View::detach() {
  if (!mSuperview) return;
  auto& v = mSuperview->mSubviews;
  auto it = std::find_if(v.begin(), v.end(), [&](auto& s) { return s.get() == this; });
  // Cleared before the erase, which may destroy this object.
  mSuperview = nullptr;
  if (it != v.end()) v.erase(it);  // may release this view: nothing after this line
}

void View::removeFromSuperview() {
  checkUiThread("View::removeFromSuperview");
  if (!mSuperview) return;
  // The superview may hold the last reference; this one keeps the view alive through the callbacks
  // below. It requires that a shared_ptr owns the view.
  auto keep = shared_from_this();
  damageDrawnSubtree();
  // Must be asked before detach, which cuts the path up to the window.
  bool hadWindow = window() != nullptr;
  detach();
  didMoveToSuperview();
  if (hadWindow) notifyMovedToWindow();
  requestDisplay();
}

void View::notifyMovedToWindow() {
  didMoveToWindow();
  // The copy keeps the loop valid and the subviews alive if a callback changes the tree.
  auto copy = mSubviews;
  for (auto& s : copy) s->notifyMovedToWindow();
}

void View::bringSubviewToFront(const View* view) {
  auto it = std::find_if(mSubviews.begin(), mSubviews.end(),
                         [&](auto& s) { return s.get() == view; });
  if (it == mSubviews.end()) return;
  // Taken before the rotation, after which the iterator points at a different view. Bringing B
  // forward in [A, B, C] gives [A, C, B].
  View* moved = it->get();
  std::rotate(it, it + 1, mSubviews.end());
  moved->setNeedsDisplay();  // it now covers what covered it
}

bool View::isDescendantOf(const View* ancestor) const {
  for (const View* v = this; v; v = v->mSuperview) {
    if (v == ancestor) return true;
  }
  return false;
}

Window* View::window() const {
  const View* top = this;
  while (top->mSuperview) top = top->mSuperview;
  // The topmost view answers through its virtual window(); a plain View at the top gives null,
  // which also ends the recursion.
  return top == this ? nullptr : top->window();
}

View* View::viewWithTag(int tag) {
  // Tags start at 0, so a search for 0 finds an untagged view, often this one.
  if (mTag == tag) return this;
  for (auto& s : mSubviews) {
    if (View* v = s->viewWithTag(tag)) return v;
  }
  return nullptr;
}

View* View::viewWithOutlet(const std::string& outlet) {
  if (mOutlet == outlet) return this;
  for (auto& s : mSubviews) {
    if (View* v = s->viewWithOutlet(outlet)) return v;
  }
  return nullptr;
}

void View::setNeedsLayout() {
  if (mNeedsLayout) return;
  mNeedsLayout = true;
  requestDisplay();
}

void View::layoutIfNeeded() {
  if (mNeedsLayout) {
    // Cleared before the call, so a request made during layout survives for the next pass. Moving
    // a subview in layoutSubviews makes such a request; it dies out once the frames repeat,
    // because setFrame then returns early.
    mNeedsLayout = false;
    layoutSubviews();
  }
  auto copy = mSubviews;  // layout may add or remove subviews
  for (auto& s : copy) s->layoutIfNeeded();
}

void View::sizeToFit() {
  Size s = sizeThatFits({0, 0});
  Rect f = frame();
  setFrame({f.origin.x, f.origin.y, s.width, s.height});
}

// Measures the point from the middle of the bounds, transforms it, then adds the centre. With
// bounds at (0, 20) sized 100 by 100, centre (50, 50) and no transform, (10, 30) becomes (10, 10).
Point View::pointToSuperview(Point p) const {
  Point local{p.x - mBounds.origin.x - mBounds.size.width / 2,
              p.y - mBounds.origin.y - mBounds.size.height / 2};
  Point t = mTransform.apply(local);
  return {t.x + mCenter.x, t.y + mCenter.y};
}

// Undoes pointToSuperview step by step in the opposite order.
Point View::pointFromSuperview(Point p) const {
  Point t = mTransform.inverted().apply({p.x - mCenter.x, p.y - mCenter.y});
  return {t.x + mBounds.origin.x + mBounds.size.width / 2,
          t.y + mBounds.origin.y + mBounds.size.height / 2};
}

Point View::convertPointToView(Point p, const View* other) const {
  // Up to the root of this tree (window coordinates), then down to the other view.
  const View* v = this;
  for (; v->mSuperview; v = v->mSuperview) p = v->pointToSuperview(p);
  if (!other) return p;
  return other->convertPointFromView(p, nullptr);
}

Point View::convertPointFromView(Point p, const View* other) const {
  if (other) p = other->convertPointToView(p, nullptr);
  // Collected from this view upwards but applied in reverse, since the point comes down from the
  // root.
  std::vector<const View*> chain;
  for (const View* v = this; v->mSuperview; v = v->mSuperview) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->pointFromSuperview(p);
  return p;
}

Rect View::convertRectToView(const Rect& r, const View* other) const {
  Point a = convertPointToView(r.origin, other);
  Point b = convertPointToView({r.maxX(), r.maxY()}, other);
  // A flip can swap the two corners; the minimum and the absolute difference keep the origin and
  // size in order.
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

bool View::pointInside(Point p) const { return mBounds.contains(p); }

View* View::hitTest(Point p) {
  if (mHidden || mAlpha < 0.01 || !mInteraction) return nullptr;
  if (!pointInside(p)) return nullptr;
  // The last subview is the frontmost, so it is asked first.
  for (auto it = mSubviews.rbegin(); it != mSubviews.rend(); ++it) {
    if (View* hit = (*it)->hitTest((*it)->pointFromSuperview(p))) return hit;
  }
  return this;
}

void View::draw(Painter&, const Rect&) {}

void View::setNeedsDisplay() {
  mContentDirty = true;
  // Tells a picture made at an earlier count that it is out of date.
  ++mContentVersion;
  requestDisplay();
}

void View::setRasterizesWhenTurned(bool on) {
  if (on == mRasterizesWhenTurned) return;
  mRasterizesWhenTurned = on;
  // The count of pictures goes with it, so picturesMade returns to 0.
  if (!on) mPicture.reset();
  setNeedsDisplay();
}

std::uint64_t View::picturesMade() const { return mPicture ? mPicture->made() : 0; }

// Leaves mContentDirty alone and grows one rectangle around the changed parts: (10, 10, 5, 5) and
// then (30, 10, 5, 5) become (10, 10, 25, 5).
void View::setNeedsDisplayInRect(const Rect& r) {
  if (r.isEmpty()) return;
  ++mContentVersion;
  // An empty rectangle is replaced, not joined, or its origin would stretch the result.
  if (mDirtyRect.isEmpty()) {
    mDirtyRect = r;
  } else {
    const double x0 = std::min(mDirtyRect.minX(), r.minX()),
                 y0 = std::min(mDirtyRect.minY(), r.minY());
    const double x1 = std::max(mDirtyRect.maxX(), r.maxX()),
                 y1 = std::max(mDirtyRect.maxY(), r.maxY());
    mDirtyRect = {x0, y0, x1 - x0, y1 - y0};
  }
  requestDisplay();
}

void View::damageDrawnSubtree() {
  // What goes away leaves its place to redraw.
  auto* app = Application::current();
  if (mDrawnValid && app) app->addDamage(mDrawnRect);
  // Marked as not drawn, so a second call adds no damage for the same place.
  mDrawnValid = false;
  for (auto& s : mSubviews) s->damageDrawnSubtree();
}

bool View::keyDown(Key key, unsigned modifiers) {
  // With any modifier held, Backspace and Return go up the responder chain instead.
  if (acceptsTextInput() && modifiers == ModNone) {
    if (key == Key::Backspace) {
      deleteBackward();
      return true;
    }
    if (key == Key::Return) {
      returnPressed();
      return true;
    }
  }
  return Responder::keyDown(key, modifiers);
}

bool View::isFocused() const {
  auto* app = Application::current();
  return app && app->focusedView() == this;
}

Responder* View::nextResponder() const {
  // The delegate takes the superview's place, and the chain goes on from its own nextResponder.
  if (mViewDelegate) return mViewDelegate;
  return mSuperview;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> g) {
  // Attached before the pointer is moved away; it must not be null.
  g->attach(this);
  mGestures.push_back(std::move(g));
}

}  // namespace platform::ui
