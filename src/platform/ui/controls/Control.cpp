/*
 * Turns touches into actions for registered targets, and draws buttons and switches from the state
 * those touches leave. A touch on an enabled control starts tracking, a move updates the
 * highlight, and a lift or cancel ends tracking before its event is sent. Enabled, highlighted and
 * selected combine into one bit mask, which a button uses as the key into its titles, colours and
 * images. A switch builds on the same touch path but flips its value before the events go out.
 */
#include "platform/ui/controls/Control.h"

#include <cmath>

#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"

namespace platform::ui {
namespace {

// A touch that leaves the control by more than this still counts as inside when it lifts.
constexpr double kTouchSlop = 70;

}  // namespace

unsigned Control::state() const {
  unsigned s = StateNormal;
  if (mHighlighted) s |= StateHighlighted;
  if (!mEnabled) s |= StateDisabled;
  if (mSelected) s |= StateSelected;
  return s;
}

void Control::addTarget(std::weak_ptr<void> target, unsigned events, Action action) {
  // Noted now, because later an empty weak pointer and one whose target has died look the same.
  bool has = !target.expired();
  mTargets.push_back({std::move(target), has, events, std::move(action)});
}

void Control::sendActions(unsigned event) {
  checkUiThread("Control::sendActions");
  // An action may drop the last outside reference to this control, so it holds itself until the
  // loop ends. This needs a control owned by a shared_ptr.
  auto keep = shared_from_this();
  auto targets = mTargets;  // an action may change the list
  for (auto& t : targets) {
    if (!(t.events & event)) continue;
    // The lock also keeps the target alive while its action runs.
    std::shared_ptr<void> alive = t.target.lock();
    if (t.hasTarget && !alive) continue;
    t.action(*this);
  }
}

void Control::hoverChanged(bool) {
  if (mEnabled) setNeedsDisplay();
}

void Control::touchesBegan(const Touch&) {
  // A disabled control still takes the touch (it is hit) and does nothing with it.
  if (!mEnabled) return;
  mTracking = true;
  setHighlighted(true);
  sendActions(TouchDown);
}

void Control::touchesMoved(const Touch& t) {
  // Without a began that was accepted, as on a disabled control, later touch calls do nothing.
  if (!mTracking) return;
  Point p = convertPointFromView(t.location, nullptr);
  setHighlighted(bounds().inset(-kTouchSlop, -kTouchSlop).contains(p));
}

void Control::touchesEnded(const Touch& t) {
  if (!mTracking) return;
  // Cleared before the actions run, so they see a control already at rest.
  mTracking = false;
  setHighlighted(false);
  Point p = convertPointFromView(t.location, nullptr);
  sendActions(bounds().inset(-kTouchSlop, -kTouchSlop).contains(p) ? TouchUpInside
                                                                    : TouchUpOutside);
}

void Control::touchesCancelled(const Touch&) {
  if (!mTracking) return;
  mTracking = false;
  setHighlighted(false);
  sendActions(TouchCancel);
}

// The first key present wins: state 5 (selected and highlighted) tries 5, 4, 1, then 0. A stored
// null image counts as present and ends the search. With no match the callers supply their own
// fallback.
template <class T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& m, unsigned state) {
  // Exact state, then selected or highlighted alone, then disabled alone, then normal.
  for (unsigned s : {state, state & StateSelected, state & StateHighlighted,
                     state & StateDisabled, unsigned(StateNormal)}) {
    auto it = m.find(s);
    if (it != m.end()) return it->second;
  }
  return std::nullopt;
}

void Button::setTitle(std::string title, unsigned state) {
  checkUiThread("Button::setTitle");
  mTitles[state] = std::move(title);
  setNeedsDisplay();
}

void Button::setTitleColor(Color color, unsigned state) {
  mTitleColors[state] = color;
  setNeedsDisplay();
}

void Button::setImage(std::shared_ptr<UiImage> image, unsigned state) {
  mImages[state] = std::move(image);
  setNeedsDisplay();
}

void Button::setBackgroundImage(std::shared_ptr<UiImage> image, unsigned state) {
  mBackgrounds[state] = std::move(image);
  setNeedsDisplay();
}

std::string Button::titleForState(unsigned state) const {
  return lookup(mTitles, state).value_or("");
}

std::shared_ptr<UiImage> Button::imageForState(unsigned state) const {
  return lookup(mImages, state).value_or(nullptr);
}

std::shared_ptr<UiImage> Button::backgroundImageForState(unsigned state) const {
  return lookup(mBackgrounds, state).value_or(nullptr);
}

Color Button::titleColorForState(unsigned state) const {
  return lookup(mTitleColors, state).value_or(Color::rgb(0, 122, 255));
}

std::string Button::imageName() const {
  auto img = imageForState(state());
  if (!img) img = backgroundImageForState(state());
  return img ? img->name() : "";
}

Size Button::sizeThatFits(Size) const {
  TextStyle st;
  st.font = mFont;
  Size t = measureUiText(currentTitle(), st, 0);
  auto img = imageForState(state());
  Size i = img ? img->size() : Size{};
  const double gap = img && !currentTitle().empty() ? mSpacing : 0;
  // A title 40 wide, an image 20 wide and a spacing of 5 give 40 + 20 + 5 + 12 = 77; the height is
  // at least 30.
  return {t.width + i.width + gap + 12, std::max({t.height, i.height, 30.0})};
}

bool Button::hasLookFor(unsigned state) const {
  auto has = [state](const auto& m) {
    for (const auto& entry : m) {
      // Any key containing the bit counts, so art set for state 5 also turns off the built-in
      // pressed look. Titles are not asked about.
      if (entry.first & state) return true;
    }
    return false;
  };
  return has(mBackgrounds) || has(mImages) || has(mTitleColors);
}

void Button::draw(Painter& p, const Rect& b) {
  const unsigned s = state();
  // Looks of their own where the button was given none: pressed and hovered darken what is
  // drawn, disabled fades it.
  const bool pressedLook = highlighted() && !hasLookFor(StateHighlighted);
  // Left out while pressed, so the two darkenings never add up.
  const bool hoverLook = !highlighted() && hovered() && enabled();
  const bool disabledLook = !enabled() && !hasLookFor(StateDisabled);
  const auto bg = backgroundImageForState(s);
  const auto img = imageForState(s);
  const bool shaped = bg || img;
  const bool group = disabledLook || ((pressedLook || hoverLook) && shaped);
  // Drawn into a layer so that image and title fade as one, and so the finished art can serve as
  // the mask for darkening.
  if (group) p.beginLayer();
  if (!shaped && (pressedLook || hoverLook)) {
    // A title alone: a tint over the button's area.
    p.addRoundedRect(b, cornerRadius());
    p.setColor({0, 0, 0, pressedLook ? 0.12 : 0.05});
    p.fill();
  }
  if (bg) bg->draw(p, b);
  std::string title = titleForState(s);
  TextStyle st;
  st.font = mFont;
  st.color = titleColorForState(s);
  st.alignment = TextAlignment::Center;
  st.lineBreak = LineBreak::TruncateMiddle;
  Size is = img ? img->size() : Size{};
  Size ts = title.empty() ? Size{} : mTitleLayout.measure(title, st, 0);
  const double gap = img && !title.empty() ? mSpacing : 0;
  // Capped at the button's width: content that is too wide starts at the left edge, and the title
  // gets what the image leaves.
  double total = std::min(b.size.width, is.width + gap + ts.width);
  double x = b.minX() + (b.size.width - total) / 2;
  if (img) {
    // On whole pixels where the scale allows: an image drawn at its own size stays sharp.
    double ix = x, iy = b.minY() + (b.size.height - is.height) / 2;
    const Point pixel = p.toDeviceDistance({1, 1});
    const double dx = pixel.x, dy = pixel.y;
    if (dx > 0 && dy > 0) {
      // At 2 device pixels per point, 10.3 becomes 20.6, rounds to 21 and lands on 10.5.
      ix = std::round(ix * dx) / dx;
      iy = std::round(iy * dy) / dy;
    }
    img->draw(p, {ix, iy, is.width, is.height});
    x += is.width + gap;
  }
  if (!title.empty()) {
    double w = std::max(0.0, b.maxX() - x);
    mTitleLayout.draw(p, title, st, {x, b.minY(), std::min(w, ts.width), b.size.height});
  }
  if (!group) return;
  const Painter::Layer content = p.endLayer();
  p.paintLayer(content, disabledLook ? 0.45 : 1);
  if ((pressedLook || hoverLook) && shaped) {
    // Darkened where the art is, not around it.
    p.setColor({0, 0, 0, pressedLook ? 0.22 : 0.08});
    p.maskWith(content);
  }
}

// Sends no event, so setting the value from code does not run ValueChanged actions; the touch and
// activate paths send it themselves.
void Switch::setOn(bool on, bool) {
  mOn = on;
  setNeedsDisplay();
}

void Switch::touchesEnded(const Touch& t) {
  // Read before the base class clears the highlight.
  bool wasTracking = highlighted();
  Point p = convertPointFromView(t.location, nullptr);
  if (wasTracking && enabled() && bounds().inset(-kTouchSlop, -kTouchSlop).contains(p)) {
    // Flipped first, so TouchUpInside actions already see the new value; ValueChanged follows
    // them.
    setOn(!mOn);
    Control::touchesEnded(t);
    sendActions(ValueChanged);
    return;
  }
  Control::touchesEnded(t);
}

void Switch::activate() {
  // As a tap: the new value, then the tap's event and the change.
  setOn(!mOn);
  sendActions(TouchUpInside);
  sendActions(ValueChanged);
}

void Switch::draw(Painter& p, const Rect& b) {
  Rect track{b.minX(), b.midY() - 15.5, 51, 31};
  p.addRoundedRect(track, 15.5);
  Color c = mOn ? onTintColor : Color::rgb(229, 229, 234);
  if (!enabled()) c.a *= 0.5;
  p.setColor(c);
  p.fill();
  // The knob's centre stays 15.5 from either end: for a track starting at 0 it is 15.5 when off
  // and 35.5 when on. Its radius of 13.5 leaves a rim of 2.
  double knobX = mOn ? track.maxX() - 15.5 : track.minX() + 15.5;
  p.addArc(knobX, track.midY(), 13.5, 0, 2 * M_PI);
  p.setColor(Color::white());
  p.fill();
}

}  // namespace platform::ui
