#include "app/ui/BWCaption.h"

#include "platform/ui/controls/TapGesture.h"

namespace ui = platform::ui;

void BWMakeCaption(ui::View& caption, const std::shared_ptr<ui::Control>& control) {
  caption.setUserInteractionEnabled(true);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  std::weak_ptr<ui::Control> weak = control;
  tap->setHandler([weak](ui::GestureRecognizer&) {
    auto target = weak.lock();
    // What the icon would do now: nothing while it is hidden or disabled.
    if (!target || target->hidden() || !target->enabled()) return;
    target->activate();
  });
  caption.addGestureRecognizer(tap);
}
