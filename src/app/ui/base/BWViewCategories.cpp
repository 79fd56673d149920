/*
 * Finds controllers by walking chains upward, keeps the application delegate in one process-wide
 * pointer and turns localization keys into control texts. The delegate pointer is atomic but not
 * owning, so whoever registers it must keep the object alive while it is registered.
 */
#include "app/ui/base/BWViewCategories.h"

#include <atomic>

#include "app/foundation/utils/BWLocalized.h"
#include "app/media/BWAutoPlaying.h"
#include "app/media/BWMusicPlayList.h"
#include "app/media/BWMusicPlayListTaking.h"
#include "app/ui/base/BWRootController.h"
#include "platform/ui/view/Storyboard.h"

using platform::ui::Responder;
using platform::ui::ViewController;

ViewController* BWViewControllerOfView(const platform::ui::View& view) {
  for (Responder* r = view.nextResponder(); r; r = r->nextResponder()) {
    if (auto* c = dynamic_cast<ViewController*>(r)) return c;
  }
  return nullptr;
}

namespace {
std::atomic<BWAppDelegate*> gApp{nullptr};
}

BWAppDelegate* BWApp() { return gApp.load(); }
void BWSetApp(BWAppDelegate* delegate) { gApp.store(delegate); }

BWRootController* BWRootControllerOf(const ViewController& controller) {
  for (ViewController* p = controller.parentViewController(); p; p = p->parentViewController()) {
    if (auto* root = dynamic_cast<BWRootController*>(p)) return root;
    // A controller that is its own parent would keep this loop running for ever, so the walk stops
    // there.
    if (p->parentViewController() == p) break;
  }
  return nullptr;
}

void setTextL(platform::ui::Label& label, const std::string& key) {
  label.setText(BWLocalizedString(key));
}

void setTextN(platform::ui::Button& button, const std::string& key) {
  button.setTitle(BWLocalizedString(key), platform::ui::StateNormal);
}

void setTextH(platform::ui::Button& button, const std::string& key) {
  button.setTitle(BWLocalizedString(key), platform::ui::StateHighlighted);
}

void setTextS(platform::ui::Button& button, const std::string& key) {
  button.setTitle(BWLocalizedString(key), platform::ui::StateSelected);
}

void setTextD(platform::ui::Button& button, const std::string& key) {
  button.setTitle(BWLocalizedString(key), platform::ui::StateDisabled);
}

void BWHandOverMusicPlayList(const platform::ui::Segue& segue, const void* sender) {
  // The cast from void is unchecked: a sender of any other type is undefined behaviour, so only
  // transitions carrying a play list may call this.
  const auto* list = static_cast<const BWMusicPlayListPtr*>(sender);
  if (auto* player = dynamic_cast<BWMusicPlayListTaking*>(segue.destination.get());
      player && list) {
    player->setMusicPlayList(*list);
  }
  // Tested apart from the list, so a destination that can play by itself is told to even when the
  // sender is null.
  if (auto* autoPlaying = dynamic_cast<BWAutoPlaying*>(segue.destination.get())) {
    autoPlaying->setAutoPlay(true);
  }
}
