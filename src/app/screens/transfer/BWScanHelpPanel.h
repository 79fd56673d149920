// The help panel both scan screens keep at their foot: a white panel, a little see-through,
// with a button across its top that pulls it up or lets it down, and an arrow that points the
// way it goes next. Each screen adds its own text to it and chooses how much of it shows.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/controls/Control.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/View.h"

namespace bwtransfer {

struct HelpPanel {
  std::shared_ptr<platform::ui::View> view;            // outlet helperView
  std::shared_ptr<platform::ui::Button> button;        // outlet btnHelp
  std::shared_ptr<platform::ui::ImageView> indicator;  // outlet helperIndicator
};

// Adds the panel, without text, to `parent`; a tap on its button calls `onTap`.
HelpPanel addHelpPanel(platform::ui::View& parent, std::function<void()> onTap);

// Lays the panel out `panelHeight` tall across a parent of bounds `parent`, with `shown` points
// of it above the parent's foot; `raised` turns the arrow to point down (the panel goes down
// next). Animated, the panel and its arrow move together.
void placeHelpPanel(const HelpPanel& panel, const platform::ui::Rect& parent, double panelHeight,
                    double shown, bool raised, bool animated);

}  // namespace bwtransfer
