// Small helpers the screens and the interface files share: the controller that owns a view,
// the application delegate and the side panel of a controller, texts set from localization
// keys, and the play list handed to the music player a transition opens.
#pragma once

#include <string>

#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/Controller.h"

class BWAppDelegate;
class BWRootController;

namespace platform::ui {
struct Segue;
}

// The first controller on the view's responder chain (from its next responder on); null at
// the end of the chain.
platform::ui::ViewController* BWViewControllerOfView(const platform::ui::View& view);

// The application delegate, registered by it when it starts (null before).
BWAppDelegate* BWApp();
void BWSetApp(BWAppDelegate* delegate);

// The nearest ancestor (by parent controller, the controller itself excluded) that is the
// root side panel; null when there is none.
BWRootController* BWRootControllerOf(const platform::ui::ViewController& controller);

// The label's text, and the button's title for the normal, highlighted, selected and disabled
// state, set to the localized text of the key.
void setTextL(platform::ui::Label& label, const std::string& key);
void setTextN(platform::ui::Button& button, const std::string& key);
void setTextH(platform::ui::Button& button, const std::string& key);
void setTextS(platform::ui::Button& button, const std::string& key);
void setTextD(platform::ui::Button& button, const std::string& key);

// For prepareForSegue of a transition to the music player: its screen takes the play list the
// transition carries (the sender, a BWMusicPlayListPtr*; none when null) and plays it as soon
// as it is shown. A screen that takes no play list is left as it is.
void BWHandOverMusicPlayList(const platform::ui::Segue& segue, const void* sender);
