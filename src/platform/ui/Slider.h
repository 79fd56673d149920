// A horizontal slider for a value between 0 and 1. A touch moves the thumb to the touched
// place; a continuous slider sends ValueChanged at every move, one that is not sends it once,
// when the touch lifts. While the touch is down the slider's state is highlighted, so its owner
// can tell a touched slider from one it may update.
#pragma once

#include "platform/ui/Control.h"

namespace platform::ui {

class Slider : public Control {
 public:
  Slider() = default;
  explicit Slider(Rect frame) : Control(frame) {}
  const char* className() const override { return "Slider"; }

  float value() const { return mValue; }
  // Limited to 0 .. 1; anything that is not a number counts as 0.
  void setValue(float value);
  bool continuous = true;

  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void draw(cairo_t* cr, const Rect& bounds) override;
  std::string textContent() const override;

 private:
  float valueAt(const Touch& t) const;
  float mValue = 0;
};

}  // namespace platform::ui
