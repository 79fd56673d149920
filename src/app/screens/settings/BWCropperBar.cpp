/*
 * Builds a cropper's bottom bar as a plain view whose two buttons each run the callback given for
 * them.
 */
#include "app/screens/settings/BWCropperBar.h"

#include "app/foundation/BWLocalized.h"
#include "platform/ui/Control.h"

namespace ui = platform::ui;

// Both callbacks must be set, since a tap on an empty std::function throws. The buttons keep them
// as long as the bar lives, so a caller that owns the bar should capture itself weakly.
std::shared_ptr<ui::View> BWCropperBar::make(ui::Size in, std::function<void()> cancel,
                                             std::function<void()> ok) {
  auto bar = std::make_shared<ui::View>(ui::Rect{0, in.height - kHeight, in.width, kHeight});
  bar->setOutlet("cropperBar");
  bar->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleTopMargin);
  bar->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.55));
  auto button = [&](const char* outlet, const char* key, ui::Rect frame, unsigned mask,
                    std::function<void()> action) {
    auto b = std::make_shared<ui::Button>(frame);
    b->setOutlet(outlet);
    b->setTitle(BWLocalizedString(key));
    b->setTitleColor(ui::Color::white());
    b->setFont(platform::Font{"Sans", 17, std::string(outlet) == "btnOk"});
    b->setAutoresizingMask(mask);
    b->addAction(ui::TouchUpInside, [action](ui::Control&) { action(); });
    bar->addSubview(b);
  };
  button("btnCancel", "cancel", {8, 6, 96, kHeight - 12}, ui::AutoresizingFlexibleRightMargin,
         std::move(cancel));
  // At width 320 the button runs from 216 to 312, leaving the same 8 points at the right as Cancel
  // has at the left.
  button("btnOk", "ok", {in.width - 104, 6, 96, kHeight - 12}, ui::AutoresizingFlexibleLeftMargin,
         std::move(ok));
  return bar;
}
