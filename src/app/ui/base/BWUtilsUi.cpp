// The utilities that reach the screens: the idle timer, interface files, the plain alert and
// the standard button look.
#include <memory>

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"

// Does nothing while no application is running, and the request is not remembered for later.
void BWUtils::disableScreenSaver(bool disable) {
  if (auto* app = platform::ui::Application::current()) app->setIdleTimerDisabled(disable);
}

// Answers only the first top-level view of the interface file, or null when the file yields none.
std::shared_ptr<platform::ui::View> BWUtils::loadNibNamed(const std::string& name, void* owner) {
  auto views = platform::ui::Storyboard::shared().loadNibNamed(name, owner);
  return views.empty() ? nullptr : views.front();
}

// The single button has no handler, so callers learn nothing from its being pressed.
void BWUtils::alert(const std::string& message) {
  auto alert = std::make_shared<platform::ui::Alert>(systemDisplayName(), message);
  alert->addAction({BWLocalizedString("known"), platform::ui::AlertActionStyle::Cancel, nullptr});
  alert->show();
}

// Both pictures must be among the resources, because stretchable() is called directly on what
// named() answers. Selected and disabled get no picture of their own here.
void BWUtils::setupButton(platform::ui::Button& button) {
  button.setBackgroundImage(platform::ui::UiImage::named("btn_normal")->stretchable(4, 19),
                            platform::ui::StateNormal);
  button.setBackgroundImage(platform::ui::UiImage::named("btn_pressed")->stretchable(4, 19),
                            platform::ui::StateHighlighted);
}
