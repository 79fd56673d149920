/*
 * Builds the help panel's views and places them. The caller keeps what addHelpPanel returns and
 * passes it to placeHelpPanel on each layout or change of step.
 */
#include "app/screens/transfer/BWScanHelpPanel.h"

#include <cmath>
#include <utility>

#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Animation.h"

namespace ui = platform::ui;

namespace bwtransfer {

HelpPanel addHelpPanel(ui::View& parent, std::function<void()> onTap) {
  HelpPanel panel;
  panel.view = std::make_shared<ui::View>();
  panel.view->setOutlet("helperView");
  panel.view->setBackgroundColor(ui::Color::rgb(255, 255, 255, 0.96));
  panel.view->setBorder(ui::Color::rgb(215, 220, 226), 1);
  parent.addSubview(panel.view);
  panel.button = std::make_shared<ui::Button>();
  panel.button->setOutlet("btnHelp");
  // Called without a check, so onTap must not be empty.
  panel.button->addAction(ui::TouchUpInside, [onTap = std::move(onTap)](ui::Control&) { onTap(); });
  panel.view->addSubview(panel.button);
  panel.indicator = std::make_shared<ui::ImageView>(ui::UiImage::named("ic_help_arrow"));
  panel.indicator->setOutlet("helperIndicator");
  // The arrow lies over the button, so taps have to pass through it.
  panel.indicator->setUserInteractionEnabled(false);
  panel.view->addSubview(panel.indicator);
  return panel;
}

void placeHelpPanel(const HelpPanel& panel, const ui::Rect& parent, double panelHeight,
                    double shown, bool raised, bool animated) {
  if (!panel.view) return;
  const double width = parent.size.width;
  panel.button->setFrame({0, 0, width, 30});
  panel.indicator->setFrame({width / 2 - 10, 6, 20, 14});
  // Holds its own copy of the panel, whose shared pointers keep the views alive until an animation
  // has run.
  auto apply = [panel, width, height = parent.size.height, panelHeight, shown, raised] {
    panel.view->setBounds({0, 0, width, panelHeight});
    // With a parent 600 tall, 67 shown and a panel of 185, the centre is at 625.5 and the top edge
    // at 533, 67 above the foot.
    panel.view->setCenter({width / 2, height - shown + panelHeight / 2});
    panel.indicator->setTransform(raised ? ui::Transform::rotation(M_PI)
                                         : ui::Transform::identity());
  };
  if (animated) {
    ui::animate(0.3, apply, {}, panel.view.get());
  } else {
    apply();
  }
}

}  // namespace bwtransfer
