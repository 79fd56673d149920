// Controls: views that send actions to targets on touch events, with the enabled, selected
// and highlighted states. Targets are held weakly: a control never keeps its owner alive.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/draw/UiImage.h"
#include "platform/ui/text/Label.h"

namespace platform::ui {

enum ControlEvent : unsigned {
  TouchDown = 1u << 0,
  TouchUpInside = 1u << 6,
  TouchUpOutside = 1u << 7,
  TouchCancel = 1u << 8,
  ValueChanged = 1u << 12,
  EditingChanged = 1u << 17,
  EditingDidEndOnExit = 1u << 19,
};

enum ControlState : unsigned {
  StateNormal = 0,
  StateHighlighted = 1,
  StateDisabled = 2,
  StateSelected = 4,
};

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;

  Control() = default;
  explicit Control(Rect frame) : View(frame) {}
  const char* className() const override { return "Control"; }

  bool enabled() const { return mEnabled; }
  void setEnabled(bool on) { mEnabled = on; setNeedsDisplay(); }
  bool selected() const { return mSelected; }
  void setSelected(bool on) { mSelected = on; setNeedsDisplay(); }
  bool highlighted() const { return mHighlighted; }
  void setHighlighted(bool on) { mHighlighted = on; setNeedsDisplay(); }
  unsigned state() const;

  // The action runs for the events while the target lives; `target` may be empty for an
  // action that needs none.
  void addTarget(std::weak_ptr<void> target, unsigned events, Action action);
  void addAction(unsigned events, Action action) { addTarget({}, events, std::move(action)); }
  void removeAllTargets() { mTargets.clear(); }
  void sendActions(unsigned event);

  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch& t) override;

  // The keyboard: an enabled control takes the focus, and Space or Return activates it as a
  // tap does (a button sends TouchUpInside, a switch flips).
  bool canBecomeFocused() const override { return mEnabled; }
  virtual void activate() { sendActions(TouchUpInside); }
  // The pointer: a hand over an enabled control; hovering redraws it.
  Cursor cursor() const override { return mEnabled ? Cursor::Hand : Cursor::Arrow; }
  void hoverChanged(bool hovering) override;

 private:
  struct Target {
    std::weak_ptr<void> target;
    bool hasTarget;
    unsigned events;
    Action action;
  };
  bool mEnabled = true;
  bool mSelected = false;
  bool mHighlighted = false;
  bool mTracking = false;
  std::vector<Target> mTargets;
};

// A button: a title, an image and a background image for each state; the normal state's
// values stand in for states that have none. A button given nothing of its own for pressed
// or disabled still looks it: darkened while pressed (lighter while the pointer is over it),
// faded while disabled.
class Button : public Control {
 public:
  Button() = default;
  explicit Button(Rect frame) : Control(frame) {}
  const char* className() const override { return "Button"; }

  void setTitle(std::string title, unsigned state = StateNormal);
  void setTitleColor(Color color, unsigned state = StateNormal);
  void setImage(std::shared_ptr<UiImage> image, unsigned state = StateNormal);
  void setBackgroundImage(std::shared_ptr<UiImage> image, unsigned state = StateNormal);
  void setFont(Font f) { mFont = std::move(f); setNeedsDisplay(); }
  // Room between the image and the title (points).
  void setImageTitleSpacing(double points) {
    mSpacing = points;
    setNeedsDisplay();
  }

  std::string titleForState(unsigned state) const;
  std::string currentTitle() const { return titleForState(state()); }
  std::shared_ptr<UiImage> imageForState(unsigned state) const;
  std::shared_ptr<UiImage> backgroundImageForState(unsigned state) const;
  Color titleColorForState(unsigned state) const;

  Size sizeThatFits(Size size) const override;
  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override { return currentTitle(); }
  std::string imageName() const override;

 private:
  template <class T>
  static std::optional<T> lookup(const std::map<unsigned, T>& m, unsigned state);
  // Whether art or a colour was given for a state with that bit.
  bool hasLookFor(unsigned state) const;
  std::map<unsigned, std::string> mTitles;
  std::map<unsigned, Color> mTitleColors;
  std::map<unsigned, std::shared_ptr<UiImage>> mImages;
  std::map<unsigned, std::shared_ptr<UiImage>> mBackgrounds;
  Font mFont{"Sans", 15, false};
  double mSpacing = 0;
  mutable TextLayoutCache mTitleLayout;
};

// An on/off switch; a tap flips it and sends ValueChanged.
class Switch : public Control {
 public:
  Switch() : Control(Rect{0, 0, 51, 31}) {}
  explicit Switch(Rect frame) : Control(frame) {}
  const char* className() const override { return "Switch"; }
  bool isOn() const { return mOn; }
  void setOn(bool on, bool animated = false);
  Color onTintColor = Color::rgb(76, 217, 100);

  void touchesEnded(const Touch& t) override;
  void activate() override;
  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override { return mOn ? "on" : "off"; }

 private:
  bool mOn = false;
};

}  // namespace platform::ui
