/*
 * Makes a badge that is visible while the configuration reports a newer version. make subscribes
 * to the discovery notification and sets the first state; later notifications go through
 * discoverNewVersion, which rereads the configuration on the main loop. The badge shows either the
 * caller's image or a built-in "NEW" label on a stretched background.
 */
#include "app/ui/views/BWVersionHintView.h"

#include "app/cloud/BWConfig.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "platform/ui/text/Label.h"

using platform::ui::Label;

std::shared_ptr<BWVersionHintView> BWVersionHintView::make(
    platform::ui::Rect frame, std::shared_ptr<platform::ui::UiImage> image) {
  auto view = std::make_shared<BWVersionHintView>(frame);
  view->setOutlet("versionHint");
  std::weak_ptr<BWVersionHintView> weak = view;
  view->mObserver = platform::notify::NotificationCenter::defaultCenter().addObserver(
      BWConfig::kDiscoverNewVersion, [weak](const platform::notify::Notification&) {
        if (auto v = weak.lock()) v->discoverNewVersion();
      });
  // Read after the observer is added, so a version discovered in between still updates the badge.
  view->setHidden(!BWConfig::defaultConfig()->hasNewVersion());
  // A supplied image replaces the whole built-in look, so no label is added over it.
  if (image) {
    view->setImage(std::move(image));
    return view;
  }
  auto label = std::make_shared<Label>(view->bounds());
  label->setBackgroundColor(platform::ui::Color::clear());
  label->setFont(platform::Font{"Sans", 12, false});
  label->setTextColor(platform::ui::Color::white());
  label->setTextAlignment(platform::ui::TextAlignment::Center);
  label->setText("NEW");
  label->setAutoresizingMask(platform::ui::AutoresizingFlexibleWidth |
                             platform::ui::AutoresizingFlexibleHeight);
  view->addSubview(label);
  view->setImage(platform::ui::UiImage::named("newbg")->stretchable(5, 0));
  return view;
}

void BWVersionHintView::discoverNewVersion() {
  std::weak_ptr<platform::ui::View> weak = weak_from_this();
  // The view may be gone when this runs, hence the weak capture. The state is read at that moment,
  // so repeated notifications settle on the latest value.
  BWThreadUtils::mainAsyncRun([weak] {
    if (auto v = weak.lock()) v->setHidden(!BWConfig::defaultConfig()->hasNewVersion());
  });
}
